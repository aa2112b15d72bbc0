// The print settings file: a few named reals, read leniently and written whole.
#include "app/print_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/number_text.h"
#include "export/atomic_file.h"

namespace latentra {

namespace {

struct Field {
    const char* Name;
    double PrintConditions::*Direct;
    double PrintModel::*InModel;
};

// In the order they are written.
constexpr Field kFields[] = {
    {"ink_spread_um", nullptr, &PrintModel::InkSpreadUm},
    {"paper_reflectance", nullptr, &PrintModel::PaperReflectance},
    {"ink_reflectance", nullptr, &PrintModel::InkReflectance},
    {"yule_nielsen", nullptr, &PrintModel::YuleNielsen},
    {"viewing_distance_cm", &PrintConditions::ViewingDistanceCm, nullptr},
};

double& Slot(PrintConditions& c, const Field& f) { return f.Direct != nullptr ? c.*f.Direct : c.Model.*f.InModel; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The number a value's text (in parseReal's syntax, which throws) stands for, as the double
// nearest it: read through a long double it would be rounded twice and could come out a step
// from that double, and a value saved and read again would then change.
double NearestDouble(std::string_view text) {
    const Real wide = parseReal(text, '.');
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc{} && end == digits.data() + digits.size()) return value;
    return static_cast<double>(wide);  // beyond a double's range, which the checks then refuse
}

bool Acceptable(const PrintConditions& c) {
    try {
        CheckPrintConditions(c);
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

std::filesystem::path PrintSettingsFile(const std::filesystem::path& settingsFile) {
    return settingsFile.parent_path() / kPrintSettingsFileName;
}

void CheckPrintConditions(const PrintConditions& conditions) {
    CheckPrintModel(conditions.Model);
    if (!(conditions.ViewingDistanceCm >= 5 && conditions.ViewingDistanceCm <= 10000)) {
        throw Error("The viewing distance must be 5 to 10000 cm, not " +
                    formatGeneral(static_cast<Real>(conditions.ViewingDistanceCm), '.', 6));
    }
}

PrintConditions ParsePrintSettings(std::string_view content) {
    // The lines that give a known setting a number, in order.
    std::vector<std::pair<const Field*, double>> given;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = Trimmed(line.substr(0, equals));
        const std::string_view text = Trimmed(line.substr(equals + 1));
        for (const Field& f : kFields) {
            if (name != f.Name) continue;
            try {
                given.emplace_back(&f, NearestDouble(text));
            } catch (const Error&) {
            }
            break;
        }
    }
    // Taken whole where they hold together, as a file written by this program does: a value may
    // hold only beside another (the ink's reflectance below the paper's, whichever comes first).
    PrintConditions whole;
    for (const auto& [f, value] : given) Slot(whole, *f) = value;
    if (Acceptable(whole)) return whole;
    // Otherwise each in turn against those kept, so one bad line costs only its setting.
    PrintConditions result;
    for (const auto& [f, value] : given) {
        PrintConditions trial = result;
        Slot(trial, *f) = value;
        if (Acceptable(trial)) result = trial;
    }
    return result;
}

std::string FormatPrintSettings(const PrintConditions& conditions) {
    std::string text;
    PrintConditions c = conditions;
    for (const Field& f : kFields) {
        // The shortest text that reads back as the same double, so a value survives being saved.
        char number[32];
        const auto written = std::to_chars(number, number + sizeof number, Slot(c, f));
        text += std::string(f.Name) + " = " + std::string(number, written.ptr) + "\n";
    }
    return text;
}

PrintConditions ReadPrintSettings(const std::filesystem::path& file) {
    // Opened without blocking and read only if it is a regular file: a FIFO in its place would
    // otherwise hold the window until something wrote to it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    // A settings file of this kind is a few lines: anything longer is not one.
    std::string content(4096, '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(done);
    return ParsePrintSettings(content);
}

void WritePrintSettings(const std::filesystem::path& file, const PrintConditions& conditions) {
    CheckPrintConditions(conditions);
    const std::string content = FormatPrintSettings(conditions);
    AtomicFile out(file);
    out.write(content.data(), content.size());
    out.commit();
}

}  // namespace latentra
