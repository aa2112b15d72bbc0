// Reading and writing vemo10.ini. The text is positional: a token reader for the seven numbers of
// line 1, then five whole lines. Files are read and written with plain POSIX calls so that every
// step's errno reaches the user's message.
#include "app/settings_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "engine/number_text.h"
#include "export/atomic_file.h"

namespace latentra {
namespace {

constexpr const char* kLineEnd = "\r\n";

[[noreturn]] void invalidNumber() { throw SettingsError("Invalid numeric input"); }

// The user's message for a failed system call.
[[noreturn]] void failed(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            throw SettingsError("File access denied");
        case ENOSPC:
        case EDQUOT:
            throw SettingsError("Disk full");
        default:
            throw SettingsError("I/O error " + std::to_string(error));
    }
}

// Every byte up to the space counts as whitespace, control characters and line ends alike.
// Bytes from 0x7F up are not whitespace: they end up inside a token and make it invalid.
bool isSeparator(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Walks through the file's text once: first the tokens of the numbers, then whole lines.
class SettingsReader {
public:
    explicit SettingsReader(std::string_view content) : content_(content) {}

    // The next token, or an empty view at the end of the text.
    std::string_view token() {
        while (position_ < content_.size() && isSeparator(content_[position_])) ++position_;
        const std::size_t start = position_;
        while (position_ < content_.size() && !isSeparator(content_[position_])) ++position_;
        return content_.substr(start, position_ - start);
    }

    // A real in fixed point with four decimals; 0 past the end of the text.
    std::int64_t fixed4() {
        const std::string_view text = token();
        if (text.empty()) return 0;
        try {
            return toFixed4(parseReal(text, '.'));
        } catch (const ConversionError&) {
            // Not a number, or a number too large for the fixed-point form.
            invalidNumber();
        }
    }

    std::int32_t integer() {
        const std::string_view text = token();
        if (text.empty()) return 0;
        try {
            return parseInteger(text);
        } catch (const ConversionError&) {
            invalidNumber();
        }
    }

    // Everything up to and including the next LF.
    void skipLine() {
        const std::size_t end = content_.find('\n', position_);
        position_ = end == std::string_view::npos ? content_.size() : end + 1;
    }

    // One line without its end; a line ends at LF or CR LF. A lone CR is part of the text, so
    // that the text comes back byte for byte. Past the end of the file the line is empty.
    std::string line() {
        const std::size_t end = content_.find('\n', position_);
        std::size_t stop = end == std::string_view::npos ? content_.size() : end;
        const std::size_t start = position_;
        position_ = end == std::string_view::npos ? content_.size() : end + 1;
        if (end != std::string_view::npos && stop > start && content_[stop - 1] == '\r') --stop;
        return std::string(content_.substr(start, stop - start));
    }

private:
    std::string_view content_;
    std::size_t position_ = 0;
};

// Closes a descriptor on every path that does not close it on purpose.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the outcome: a failed close may mean lost data.
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) failed(errno);
    }

private:
    int fd_;
};

// Creates a new, uniquely named file in `folder`, open for writing; its path goes to `path`.
int createTemporary(const std::filesystem::path& folder, std::string& path) {
    path = (folder / ".vemo10.ini.XXXXXX").string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) failed(errno);
    return fd;
}

// True when a new file can be created in `folder`: tried, since access() says yes to root even
// where the file system refuses. An unnamed file leaves nothing even if the program is killed.
bool canCreateIn(const std::filesystem::path& folder) {
    if (const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); unnamed >= 0) {
        ::close(unnamed);
        return true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;
    }
    std::string probe;
    try {
        const Descriptor fd(createTemporary(folder, probe));
    } catch (const SettingsError&) {
        return false;
    }
    ::unlink(probe.c_str());
    return true;
}

std::filesystem::path userConfigFolder() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || home[0] == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] == '\0') failed(ENOENT);
    return std::filesystem::path(home) / ".config";
}

}  // namespace

Settings DefaultSettings() {
    return Settings{kDesignDefaults,
                    {"https://latentra.example/", "Latentra team", "+00 000 000 000",
                     "team@latentra.example", "000000"}};
}

std::string FormatSettingsReal(long double value) {
    // A value that the reader could not take back is never written.
    if (!std::isfinite(value)) invalidNumber();
    if (value == 0) return " 0.00000000000000E+0000";  // negative zero too: no sign
    // to_chars is locale-independent and rounds correctly: "1.60000000000000e+01".
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
    if (error != std::errc()) invalidNumber();
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string result(1, value < 0 ? '-' : ' ');
    result.append(text.substr(0, e));
    result.push_back('E');
    result.push_back(text[e + 1]);
    // Long double exponents stay within 4951, so four digits always suffice.
    const std::string_view digits = text.substr(e + 2);
    result.append(4 - digits.size(), '0');
    result.append(digits);
    return result;
}

Settings ParseSettings(std::string_view content) {
    SettingsReader reader(content);
    Settings settings;
    DesignParameters& p = settings.Parameters;
    p.WidthCm = reader.fixed4();
    p.HeightCm = reader.fixed4();
    p.DotWidth = reader.integer();
    p.LineWidth = reader.integer();
    p.ShiftRange = reader.integer();
    p.Dpi = reader.fixed4();
    p.CaptionLanguage = reader.integer();
    reader.skipLine();
    for (std::string& text : settings.Contacts) text = reader.line();
    return settings;
}

std::string FormatSettings(const Settings& settings) {
    const DesignParameters& p = settings.Parameters;
    std::string out;
    out += FormatSettingsReal(fromFixed4(p.WidthCm));
    out += ' ';
    out += FormatSettingsReal(fromFixed4(p.HeightCm));
    out += ' ';
    out += std::to_string(p.DotWidth);
    out += ' ';
    out += std::to_string(p.LineWidth);
    out += ' ';
    out += std::to_string(p.ShiftRange);
    out += ' ';
    out += FormatSettingsReal(fromFixed4(p.Dpi));
    out += ' ';
    out += std::to_string(p.CaptionLanguage);
    out += kLineEnd;
    for (const std::string& text : settings.Contacts) {
        out += text;
        out += kLineEnd;
    }
    return out;
}

namespace {

// The file's bytes: a regular file only, opened without blocking (a FIFO would wait for a
// writer), read to at most the limit.
std::string ReadSettingsBytes(const std::filesystem::path& file) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) failed(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) failed(errno);
    if (S_ISDIR(info.st_mode)) failed(EISDIR);
    if (!S_ISREG(info.st_mode)) throw SettingsError("Not a regular file: " + file.string());
    const auto tooLarge = [&] {
        throw SettingsError("Too large for a settings file: " + file.string() + " (at most " +
                            std::to_string(kSettingsFileLimit) + " bytes)");
    };
    if (static_cast<std::uint64_t>(info.st_size) > kSettingsFileLimit) tooLarge();
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            failed(errno);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (content.size() > kSettingsFileLimit) tooLarge();
    }
    fd.close();
    return content;
}

}  // namespace

Settings ReadSettingsFile(const std::filesystem::path& file) { return ParseSettings(ReadSettingsBytes(file)); }

Settings SalvageSettingsFile(const std::filesystem::path& file) {
    Settings kept = DefaultSettings();
    std::string content;
    try {
        content = ReadSettingsBytes(file);
    } catch (const SettingsError&) {
        return kept;
    }
    // The texts stand on lines 2 to 6 whatever line 1 holds.
    SettingsReader reader(content);
    reader.skipLine();
    for (std::string& text : kept.Contacts) text = reader.line();
    return kept;
}

void WriteSettingsFile(const std::filesystem::path& file, const Settings& settings) {
    // Formatted first, so that nothing is created for settings that cannot be written.
    const std::string content = FormatSettings(settings);
    try {
        AtomicFile out(file);
        out.write(content.data(), content.size());
        out.commit();
    } catch (const FileError& error) {
        if (error.code() == 0) throw SettingsError(error.what());
        failed(error.code());
    }
}

std::filesystem::path LocateSettingsFile(const std::filesystem::path& programDirectory) {
    // The program's own folder when a new file can be created there: the file is always written
    // through a temporary file beside it, so the folder, not the file, must be writable.
    if (canCreateIn(programDirectory)) return programDirectory / kSettingsFileName;
    const std::filesystem::path folder = userConfigFolder() / "latentra";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) failed(error.value());
    return folder / kSettingsFileName;
}

}  // namespace latentra
