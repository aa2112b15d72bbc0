// The shared parts of latentra-cli's commands: option tables, values, standard streams, messages.
#include "cli/cli_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "engine/error.h"
#include "engine/number_text.h"
#include "pictures/text_layout.h"

#ifndef LATENTRA_VERSION
// Used when the build defines no version; VersionText then reads "latentra-cli unknown".
#define LATENTRA_VERSION "unknown"
#endif

namespace latentra::cli {

namespace {

constexpr char kSeparator = '.';  // the command line always writes numbers with a point
constexpr Real kCmPerInch = 2.54L;
// As a maximum passed to Arguments::integer this also means "no upper limit worth naming" in the
// message.
constexpr std::int32_t kLargestSide = std::numeric_limits<std::int32_t>::max();
// A picture from a pipe is copied to a temporary file first (the readers take regular files
// only); this bounds the copy. The largest artwork a 1-bit TIFF strip may hold is 4 GiB.
constexpr std::uint64_t kStandardInputLimit = std::uint64_t{4} << 30;

// The temporary copy of standard input, made at most once a run and kept open until the end.
std::string spooledPath;

QString Quoted(const QString& text) { return "'" + text + "'"; }

// For a value that is refused; it only builds the error, and the caller throws it. A command line
// that is itself wrong gets a UsageError instead, which RunCommand answers with a pointer to the
// help.
Error OptionError(const QString& name, const QString& message) {
    return Error(ToUtf8("--" + name + ": " + message));
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    return text;
}

QString Number(Real value, int digits = 6) { return QString::fromStdString(formatGeneral(value, kSeparator, digits)); }

// Copies standard input to an unnamed temporary file and returns a path that opens it.
std::string SpoolStandardInput() {
    const char* folder = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    // O_TMPFILE makes a file without a name, which vanishes with its last descriptor, so no
    // cleanup is needed at exit.
    int descriptor = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        // Folders whose file system has no unnamed files: a named one, removed at once.
        std::string name = std::string(folder) + "/latentra-stdin-XXXXXX";
        // mkstemp writes the final name over the X's, so it needs the string's own buffer. After
        // the unlink the file lives on through the descriptor alone.
        descriptor = ::mkstemp(name.data());
        if (descriptor < 0) throw Error(std::string("Cannot copy standard input: ") + std::strerror(errno));
        ::unlink(name.c_str());
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal may interrupt the call before any byte arrives; that is no failure, so the
            // read is repeated.
            if (errno == EINTR) continue;
            throw Error(std::string("Cannot read standard input: ") + std::strerror(errno));
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // Tested before the block is written, so the copy never grows beyond the limit; exactly 4
        // GiB still passes.
        if (total > kStandardInputLimit) {
            throw Error("Standard input holds more than 4 GiB: give the file's name instead");
        }
        // write may take fewer bytes than offered, so the loop goes on from where the last call
        // stopped until the whole block is stored.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(descriptor, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw Error(std::string("Cannot copy standard input: ") + std::strerror(errno));
            done += put;
        }
    }
    if (total == 0) throw Error("Standard input is empty");
    // Opening this path starts at the beginning of the file, although the descriptor itself stands
    // at its end. The descriptor is left open on purpose: the file has no other name, and closing
    // it would make the path useless.
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// A message about the temporary copy names what the user gave: standard input.
std::string ForUser(std::string message) {
    // Without this test the loop below would never end, since an empty string is found in every
    // message.
    if (spooledPath.empty()) return message;
    for (std::size_t at; (at = message.find(spooledPath)) != std::string::npos;) {
        message.replace(at, spooledPath.size(), "standard input");
    }
    return message;
}

// Both HelpText and RunCommand set up their parsers here, so the help lists just the options that
// parsing accepts.
void Configure(QCommandLineParser& parser, const Command& command) {
    // A word after a single dash is one long option: -lpi means --lpi, not -l -p -i. Short flags
    // can therefore not be run together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(command.Description);
    if (!command.Argument.isEmpty()) parser.addPositionalArgument(command.Argument, command.ArgumentHelp);
    // An empty ValueName makes the option a flag that takes no value.
    for (const Option& o : command.Options) parser.addOption(QCommandLineOption(o.Names, o.Help, o.ValueName));
    for (const Option& o : CommonOptions()) parser.addOption(QCommandLineOption(o.Names, o.Help, o.ValueName));
}

}  // namespace

// The match is exact, upper and lower case included, and an unknown name gives null. The pointer
// leads into the table behind Commands(), so that table must outlive its use.
const Command* FindCommand(const QString& name) {
    for (const Command& c : Commands()) {
        if (c.Name == name) return &c;
    }
    return nullptr;
}

std::vector<Option> CommonOptions() {
    return {
        Option({"q", "quiet"}, {}, "Show no progress (progress shows only on a terminal anyway)."),
        Option({"h", "help"}, {}, "Show this help."),
        Option({"V", "version"}, {}, "Show the program's version."),
    };
}

QString VersionText() { return QString("latentra-cli ") + LATENTRA_VERSION; }

// The fallback stands in only for an option that was not given; one given with an empty value
// yields the empty text. The fallback may not be null.
std::string Arguments::text(const QString& name, const char* fallback) const {
    return has(name) ? ToUtf8(value(name)) : std::string(fallback);
}

// Only presence is tested; an empty value is passed on for the caller to judge.
QString Arguments::required(const QString& name) const {
    if (!has(name)) throw UsageError{"missing --" + name};
    return value(name);
}

// A command without an argument in its table refuses any and returns an empty string; the others
// take exactly one. The message names the first word too many.
QString Arguments::argument() const {
    const QStringList positional = parser_.positionalArguments();
    if (command_.Argument.isEmpty()) {
        if (!positional.isEmpty()) throw UsageError{"unexpected argument " + Quoted(positional.first())};
        return {};
    }
    if (positional.isEmpty()) throw UsageError{"missing " + command_.Argument};
    if (positional.size() > 1) throw UsageError{"unexpected argument " + Quoted(positional[1])};
    return positional.first();
}

// The four names appear in the value name, the help, the choices and the message in
// Arguments::format, while ParseCompression decides what is accepted. All must change together.
Option CompressionOption(const QString& ofWhat) {
    return Option({"compression"}, "none|g4|packbits|deflate",
                  "Compression of a TIFF " + ofWhat + ": none (the default: uncompressed, in one strip), g4 "
                  "(CCITT Group 4), packbits or deflate. A PDF (an output name ending in .pdf) takes deflate (the "
                  "default) or g4.")
        .choices({"none", "g4", "packbits", "deflate"});
}

// A typed text as the user means it: "\\n" starts a new line, "\\\\" is one backslash.
std::string TypedText(const QString& typed) {
    QString text;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        // Any other backslash stays as typed, also one at the very end. Both characters of a pair
        // are consumed, so a typed \\n gives a backslash and an n, not a new line.
        if (typed[i] == '\\' && i + 1 < typed.size() && (typed[i + 1] == 'n' || typed[i + 1] == '\\')) {
            text += typed[i + 1] == 'n' ? QChar('\n') : QChar('\\');
            ++i;
        } else {
            text += typed[i];
        }
    }
    return ToUtf8(text);
}

// A picture file or a typed text, one of the two.
void CheckPictureChoice(const Arguments& args, const QString& file, const QString& typed) {
    // Giving neither passes; whether a picture is needed at all is left to the caller.
    if (args.has(file) && args.has(typed)) throw UsageError{"give --" + file + " or --" + typed + ", not both"};
    if (args.has(typed) && args.value(typed).isEmpty()) throw UsageError{"--" + typed + " is empty"};
}

std::vector<Option> TextOptions() {
    return {
        Option({"text1"}, "TEXT",
               "A text hidden instead of picture 1: black on white, centred, as large as fits; \\n starts a new "
               "line."),
        Option({"text2"}, "TEXT", "A text hidden instead of picture 2; selects round dots."),
        Option({"font"}, "FAMILY",
               QString("Font of the texts, a fontconfig name such as \"DejaVu Serif:bold\" (default %1).")
                   .arg(QString::fromUtf8(kDefaultTextFont.data(), static_cast<qsizetype>(kDefaultTextFont.size())))),
    };
}

Option FormatOption() {
    return Option({"format"}, "tiff|pdf",
                  "Form of the file written: tiff or pdf (default: pdf for an output name ending in .pdf, tiff "
                  "for any other name and for standard output).")
        .choices({"tiff", "pdf"});
}

const ArtworkFormat& Arguments::format(const std::filesystem::path& output) const {
    // Both choices stay empty when their option is absent, which leaves the decision to the
    // functions called at the end.
    std::optional<Compression> coding;
    if (has("compression")) {
        coding = ParseCompression(ToUtf8(value("compression")));
        if (!coding) throw OptionError("compression", Quoted(value("compression")) + " is not none, g4, packbits or deflate");
    }
    std::optional<Container> kind;
    if (has("format")) {
        const QString form = value("format");
        if (form != "tiff" && form != "pdf") throw OptionError("format", Quoted(form) + " is not tiff or pdf");
        kind = form == "pdf" ? Container::Pdf : Container::Tiff;
        // A name that says the other form would mislead whoever opens the file by its name.
        const std::optional<Container> named = ContainerNamed(output);
        // A name for which ContainerNamed finds no form goes with either one.
        if (named && *named != *kind)
            throw OptionError("format", form + " does not match the name " + Quoted(QString::fromStdString(output.string())));
    }
    try {
        // Without --format the output's name decides the form.
        return kind ? ArtworkFormatOf(*kind, coding, output) : ArtworkFormatFor(output, coding);
    } catch (const Error&) {
        // The original error is replaced, so every Error thrown above reaches the user as this one
        // about PDF compression.
        throw OptionError("compression", "a PDF takes deflate or g4, not " + Quoted(value("compression")));
    }
}

std::filesystem::path Arguments::proposedName(std::filesystem::path name) const {
    // Only "pdf" is recognised here and any other value gives .tif; refusing a wrong value is the
    // job of format(). Just the last extension changes, so art.v2.tif becomes art.v2.pdf.
    if (has("format")) name.replace_extension(value("format") == "pdf" ? ".pdf" : ".tif");
    return name;
}

std::int32_t Arguments::integer(const QString& name, const char* fallback, std::int32_t minimum,
                                std::int32_t maximum, const char* what) const {
    const std::string typed = text(name, fallback);
    std::int32_t result = 0;
    try {
        result = parseInteger(typed);
    } catch (const ConversionError&) {
        throw OptionError(name, Quoted(QString::fromStdString(typed)) + " is not a whole number");
    }
    // Both bounds are allowed values.
    if (result < minimum || result > maximum) {
        const QString unit = minimum == 1 && maximum == kLargestSide ? " pixel" : " pixels";
        // No std::int32_t can exceed kLargestSide, so only the minimum can have been missed. That
        // is also why "pixel" in the singular occurs only for a minimum of 1.
        if (maximum == kLargestSide) {
            throw OptionError(name, QString("%1 must be at least %2%3").arg(what).arg(minimum).arg(unit));
        }
        throw OptionError(name, QString("%1 must lie between %2 and %3%4").arg(what).arg(minimum).arg(maximum).arg(unit));
    }
    return result;
}

// Checks the form only; each caller tests the range it needs.
Real Arguments::number(const QString& name, const char* fallback) const {
    const std::string typed = text(name, fallback);
    try {
        return parseReal(typed, kSeparator);
    } catch (const ConversionError&) {
        throw OptionError(name, Quoted(QString::fromStdString(typed)) + " is not a number");
    }
}

std::int64_t Arguments::dpi(const char* fallback) const {
    const Real value = number("dpi", fallback);
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(value > 0)) throw OptionError("dpi", "the resolution must be above 0");
    // The resolution is kept in ten-thousandths of a dpi and has to fit 32 unsigned bits:
    // 4294967295 / 10000 = 429496.7295.
    const Real largest = static_cast<Real>(std::numeric_limits<std::uint32_t>::max()) / 10000;
    // The second test catches what would round to zero: 0.00004 dpi is 0.4 ten-thousandths and is
    // refused.
    if (value > largest || nearest(value * 10000) < 1) {
        throw OptionError("dpi", "the resolution must lie between 0.0001 and 429496.7295 dpi");
    }
    return toFixed4(value);
}

// Returns the length as text in centimetres without a unit, which grid() parses again. 8.5in gives
// 8.5 * 2.54 = 21.59, and 21cm gives 21.
std::string Arguments::centimetres(const QString& name, const char* fallback) const {
    const std::string typed = Trimmed(text(name, fallback));
    struct Unit {
        const char* Suffix;
        Real Centimetres;
    };
    static constexpr Unit kUnits[] = {{"mm", 0.1L}, {"cm", 1}, {"in", kCmPerInch}, {"pt", kCmPerInch / 72}};
    std::string number = typed;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
        const std::size_t n = std::strlen(u.Suffix);
        // The size must exceed the suffix, so a bare "mm" is left whole and fails as a number
        // below. The suffixes are equally long and all different, so at most one matches and the
        // loop needs no break. Trimming again allows a space, as in "210 mm".
        if (typed.size() > n && typed.compare(typed.size() - n, n, u.Suffix) == 0) {
            unit = &u;
            number = Trimmed(typed.substr(0, typed.size() - n));
        }
    }
    Real value = 0;
    try {
        value = parseReal(number, kSeparator);
    } catch (const ConversionError&) {
        throw OptionError(name, Quoted(QString::fromStdString(typed)) +
                                    " is not a length: a number of centimetres, or a number followed by mm, cm, "
                                    "in or pt");
    }
    if (!(value > 0)) throw OptionError(name, "the print size must be above 0");
    // Centimetres stay as typed, so that the file name shows what the user wrote.
    if (unit == nullptr || unit->Centimetres == 1) return number;
    return formatGeneral(value * unit->Centimetres, kSeparator);
}

// Gives the width in whole pixels, either as typed or as dpi / lpi: 600 dpi at 100 lpi makes 6.
// The dpi comes in ten-thousandths, as dpi() returns it.
std::int32_t Arguments::lineWidth(std::int64_t dpi, const char* fallback) const {
    if (!has("lpi")) return integer("line-width", fallback, 1, kLargestSide, "the line width");
    if (has("line-width")) throw UsageError{"give --line-width or --lpi, not both"};
    const Real lpi = number("lpi", "");
    if (!(lpi > 0)) throw OptionError("lpi", "the lines per inch must be above 0");
    const Real dots = fromFixed4(dpi);
    const Real pixels = dots / lpi;
    const QString at = "at " + Number(dots, 15) + " dpi";
    // Must come before the rounding, so that a huge or infinite quotient never reaches the
    // conversion to an integer.
    if (!(pixels < kLargestSide)) throw OptionError("lpi", Number(lpi) + " lines per inch are too few " + at);
    const std::int64_t whole = nearest(pixels);
    // 2400 lpi at 600 dpi would be 0.25 pixels, which rounds to 0; the message then offers 600 lpi
    // as the finest.
    if (whole < 1) {
        throw OptionError("lpi", Number(lpi) + " lines per inch " + at + " would be " + Number(pixels) +
                                     " pixels wide; the finest is 1 pixel (" + Number(dots) + " lpi)");
    }
    // The tolerance is relative and absorbs the rounding of the division only. 130 lpi at 600 dpi
    // gives about 4.615 pixels and is refused, with 4 pixels (150 lpi) and 5 pixels (120 lpi)
    // proposed.
    if (std::fabs(pixels - static_cast<Real>(whole)) > 1e-9L * pixels) {
        const std::int64_t below = static_cast<std::int64_t>(std::floor(pixels));
        QString nearest = QString("%1 pixels (%2 lpi)").arg(below + 1).arg(Number(dots / (below + 1)));
        // Between half a pixel and one, below is 0: there is no narrower line to propose, and dots
        // / below would divide by zero.
        if (below >= 1) nearest = QString("%1 pixels (%2 lpi) and ").arg(below).arg(Number(dots / below)) + nearest;
        throw OptionError("lpi", Number(lpi) + " lines per inch " + at + " give lines " + Number(pixels) +
                                     " pixels wide, not a whole number; the nearest are " + nearest);
    }
    return static_cast<std::int32_t>(whole);
}

// The resolution comes as a function because only --lpi needs it; with --line-width it is never
// called.
std::int32_t Arguments::filmPitch(const std::function<std::int64_t()>& artworkDpi) const {
    if (!has("lpi")) {
        // Called for its exception alone: with neither option given, the user is told that
        // --line-width is missing.
        required("line-width");
        return integer("line-width", "", 2, 255, "the line width");
    }
    if (has("line-width")) throw UsageError{"give --line-width or --lpi, not both"};
    const std::int64_t dpi = artworkDpi();
    const std::int32_t pitch = lineWidth(dpi, "");
    // lineWidth() accepts anything from 1 pixel up, so the film's narrower range is tested again:
    // 600 lpi at 600 dpi gives 1 and is refused here.
    if (pitch < 2 || pitch > 255) {
        throw OptionError("lpi", Number(number("lpi", "")) + " lines per inch at " + Number(fromFixed4(dpi), 15) +
                                     " dpi give lines " + QString::number(pitch) + (pitch == 1 ? " pixel" : " pixels") +
                                     " wide; the film's lines lie 2 to 255 pixels apart");
    }
    return pitch;
}

// Both lengths must already be plain numbers of centimetres, as centimetres() returns them; a
// failed conversion is not turned into an option's message here.
CellGrid Arguments::grid(const std::string& widthCm, const std::string& heightCm, std::int64_t dpi,
                         std::int32_t lineWidth) const {
    const Real dots = fromFixed4(dpi);
    const auto check = [&](const QString& name, const std::string& centimetres, const char* across) {
        // 21 cm at 600 dpi is 21 / 2.54 * 600, about 4960.6 pixels.
        const Real pixels = parseReal(centimetres, kSeparator) / kCmPerInch * dots;
        // The message repeats what the user typed, unit included, and falls back on the
        // centimetres when the option was not given.
        const QString typed = has(name) ? value(name) : QString::fromStdString(centimetres);
        if (!(pixels <= kLargestSide)) {
            throw OptionError(name, typed + " would make the artwork more than 2147483647 pixels " + across +
                                        " at " + Number(dots, 15) + " dpi");
        }
        // The number of cells is rounded, so 2 pixels with cells of 6 give 0.33, hence none, and
        // are refused.
        if (nearest(pixels / lineWidth) < 1) {
            throw OptionError(name, typed + " is less than one cell of " + QString::number(lineWidth) +
                                        " pixels at " + Number(dots, 15) +
                                        " dpi: enlarge the print size or reduce the line width");
        }
    };
    check("width", widthCm, "wide");
    check("height", heightCm, "high");
    return DeriveCellGrid(FormatLpi(dpi, lineWidth, kSeparator), widthCm, heightCm, lineWidth, kSeparator);
}

std::filesystem::path Arguments::inputFile(const QString& typed) const {
    if (!IsStandardStream(typed)) return ToPath(typed);
    // Standard input can be read only once, so a path already set means that an earlier file took
    // it.
    if (!spooledPath.empty()) throw UsageError{"only one file can come from standard input ('-')"};
    spooledPath = SpoolStandardInput();
    return spooledPath;
}

std::function<void(int)> Arguments::progress(const QString& label) const {
    // An empty function means no progress at all. Whoever holds it must test it before calling,
    // since calling an empty std::function throws.
    if (has("quiet")) return {};
    return TerminalProgress(label);
}

QString HelpText(const Command& command) {
    QCommandLineParser parser;
    Configure(parser, command);
    // Qt names the program as it was started; the usage line names it with its command.
    QString text = parser.helpText();
    // Replaces what stands between "Usage: ", 7 characters long, and " [options]". If Qt words the
    // line differently, the text is left as it is.
    const qsizetype options = text.indexOf(" [options]");
    if (text.startsWith("Usage: ") && options > 0) text.replace(7, options - 7, "latentra-cli " + command.Name);
    return text;
}

// Exceptions from parsing and from the command itself end here and become an exit status and one
// message on standard error.
int RunCommand(const Command& command, const QStringList& arguments) {
    try {
        QCommandLineParser parser;
        Configure(parser, command);
        QStringList all = arguments;
        // parse() takes the first entry for the program's name and skips it, so without this the
        // first real argument would be lost.
        all.prepend("latentra-cli " + command.Name);
        // parse() only reports a mistake, whereas QCommandLineParser::process() would end the
        // program itself and bypass the messages below.
        if (!parser.parse(all)) throw UsageError{parser.errorText()};
        // Answered before the command runs, so --help works without the required options; it also
        // wins over --version.
        if (parser.isSet("help")) {
            std::fputs(HelpText(command).toUtf8().constData(), stdout);
            return kExitDone;
        }
        if (parser.isSet("version")) {
            std::printf("%s\n", VersionText().toUtf8().constData());
            return kExitDone;
        }
        return command.Run(Arguments(command, parser));
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "latentra-cli: %s\nTry 'latentra-cli %s --help'.\n", usage.message.toUtf8().constData(),
                     command.Name.toUtf8().constData());
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "latentra-cli: %s\n", ForUser(error.what()).c_str());
        return kExitError;
    }
}

// File names may hold bytes that are not UTF-8. Each such byte becomes a lone low surrogate,
// 0xDC00 plus the byte, which ToBytes turns back: 0xFF is kept as U+DCFF.
QString FromBytes(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        // Leads that fit no branch keep length 0 and so count as invalid: 0x80 to 0xBF are
        // continuation bytes, 0xC0 and 0xC1 start only overlong forms, and 0xF5 upwards lies
        // beyond Unicode.
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4, code = lead & 0x07, least = 0x10000;
        }
        // The length is tested first, so the loop never reads past the end of a sequence that is
        // cut short.
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points beyond Unicode are no UTF-8.
        if (valid && (code < least || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF)) valid = false;
        if (!valid) {
            // Only the lead is consumed, so C3 41 gives U+DCC3 and then a plain A. ASCII is always
            // valid, hence these units lie in 0xDC80 to 0xDCFF, the range ToBytes looks for.
            text.append(QChar(static_cast<char16_t>(0xDC00 + lead)));
            ++i;
            continue;
        }
        const char32_t one[] = {code};
        text.append(QString::fromUcs4(one, 1));
        i += length;
    }
    return text;
}

std::string ToBytes(const QString& text) {
    std::string bytes;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        // The same value after a high surrogate is the second half of an ordinary pair and not a
        // kept byte.
        const bool escaped = unit >= 0xDC80 && unit <= 0xDCFF && (i == 0 || !text[i - 1].isHighSurrogate());
        if (escaped) {
            bytes.push_back(static_cast<char>(unit - 0xDC00));
            continue;
        }
        qsizetype end = i + 1;
        // A pair is converted in one piece, as neither half has a UTF-8 form alone.
        if (text[i].isHighSurrogate() && end < n && text[end].isLowSurrogate()) ++end;
        bytes += QStringView(text).mid(i, end - i).toUtf8().toStdString();
        // One less than the end, because the loop's own step adds one.
        i = end - 1;
    }
    return bytes;
}

// argv[0] is included, so the program's name comes first in the list.
QStringList ArgumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << FromBytes(argv[i]);
    return arguments;
}

// For file names: the bytes taken in by FromBytes come out unchanged, which ToUtf8 does not
// promise for bytes that were no UTF-8.
std::filesystem::path ToPath(const QString& text) { return std::filesystem::path(ToBytes(text)); }

QString FromPath(const std::filesystem::path& path) { return FromBytes(path.native()); }

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Keeps messages out of the file when its bytes go to standard output.
std::FILE* MessageStream(bool stdoutCarriesFile) { return stdoutCarriesFile ? stderr : stdout; }

std::function<void(int)> TerminalProgress(const QString& label) {
    if (::isatty(STDERR_FILENO) == 0) return {};
    const QByteArray prefix = label.toUtf8();
    // The last position lives in the function object, so each run needs a new one: after 100 it
    // stays silent. It starts at -1 so that 0 is shown.
    return [prefix, last = -1](int position) mutable {
        // After 100 the run is over; the closing 0 only resets a window's bar.
        if (position == last || last == 100) return;
        last = position;
        // The carriage return rewrites the same line, and the fixed width of the number covers the
        // digits before it; the line is ended only at 100.
        std::fprintf(stderr, "\r%s %3d%%", prefix.constData(), position);
        if (position == 100) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
}

}  // namespace latentra::cli
