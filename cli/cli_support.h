// What every subcommand of latentra-cli shares: the table a command declares its options in,
// parsing, values read with messages that name the option, exit codes, standard input and
// output, and progress on a terminal.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cell_grid.h"
#include "engine/nearest.h"
#include "export/artwork_format.h"

namespace latentra::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// "-" as a file: standard input for a picture read, standard output for a file written.
inline constexpr const char* kStandardStream = "-";

// Thrown for an unknown option, a missing option value, a missing or stray argument.
struct UsageError {
    QString message;
};

// What the shell completes after an option or in place of the command's argument.
enum class Completion { None, File, Choice };

// One row of a command's option table. Names: an optional one-letter short name, then the long
// name ({"o", "output"}); the long name is the one the command reads the value by. An empty
// value name makes a flag. For example:
//     Option({"o", "output"}, "FILE", "File to write.").files("*.tif")
struct Option {
    Option(QStringList names, QString valueName, QString help)
        : Names(std::move(names)), ValueName(std::move(valueName)), Help(std::move(help)) {}
    // The shell completes a file name (matching `pattern`, when given) after the option.
    Option& files(QString pattern = {}) {
        Complete = Completion::File;
        FilePattern = std::move(pattern);
        return *this;
    }
    // The shell offers these values after the option.
    Option& choices(QStringList values) {
        Complete = Completion::Choice;
        Choices = std::move(values);
        return *this;
    }

    QStringList Names;
    QString ValueName;
    QString Help;
    Completion Complete = Completion::None;
    QStringList Choices;
    QString FilePattern;
};

class Arguments;

// A subcommand: its table of options and what runs it. Help, the man page and the shell
// completions are all made from this table. Every command also takes -h/--help, -V/--version
// and -q/--quiet.
struct Command {
    QString Name;
    QString Summary;             // one line in the program's list of commands
    QString Description;         // the paragraph at the top of the command's help
    QString Argument;            // e.g. "ARTWORK.tif"; empty when the command takes none
    QString ArgumentHelp;
    Completion ArgumentComplete = Completion::None;
    QString ArgumentPattern;
    std::vector<Option> Options;
    std::function<int(const Arguments&)> Run;
};

// Every subcommand, in the order the help lists them.
const std::vector<Command>& Commands();
const Command* FindCommand(const QString& name);

// The options every command takes besides its own.
std::vector<Option> CommonOptions();

// --compression and --format, as every command that writes an artwork-like file offers them.
Option CompressionOption(const QString& ofWhat);
Option FormatOption();

// A typed text as the user means it: "\\n" starts a new line, "\\\\" is one backslash.
std::string TypedText(const QString& typed);
// The text options' shared forms: --text1, --text2 and --font, as the export describes them.
std::vector<Option> TextOptions();

// "latentra-cli 10.1".
QString VersionText();

// The parsed command line of one command, and its values read as numbers and files. Value
// errors throw Error naming the option ("--dpi: the resolution must be above 0").
class Arguments {
public:
    Arguments(const Command& command, const QCommandLineParser& parser) : command_(command), parser_(parser) {}

    const Command& command() const { return command_; }
    bool has(const QString& name) const { return parser_.isSet(name); }
    QString value(const QString& name) const { return parser_.value(name); }
    // The value as typed, or `fallback`.
    std::string text(const QString& name, const char* fallback) const;
    // The value of a required option, or UsageError "missing --NAME".
    QString required(const QString& name) const;
    // The command's argument (required when the command has one); a stray one is a UsageError.
    QString argument() const;

    // A whole number from `minimum` to `maximum`; `what` names it in the message
    // ("--shift: the shift range must lie between 0 and 255 pixels").
    std::int32_t integer(const QString& name, const char* fallback, std::int32_t minimum, std::int32_t maximum,
                         const char* what) const;
    // A decimal number with a point as separator.
    Real number(const QString& name, const char* fallback) const;
    // The resolution as dots per inch x 10 000, above 0 and within what a TIFF can tag.
    std::int64_t dpi(const char* fallback) const;
    // A print length: a bare number is centimetres; 210mm, 21cm, 8.5in and 595pt are taken too.
    // Returned as the centimetres' text, unchanged when typed in centimetres. Above 0.
    std::string centimetres(const QString& name, const char* fallback) const;
    // The side of a cell in pixels: --line-width, or --lpi (lines per inch) at `dpi`, which must
    // give a whole number of pixels.
    std::int32_t lineWidth(std::int64_t dpi, const char* fallback) const;
    // The pitch of a decoder film, 2 to 255 pixels: --line-width (required unless --lpi is
    // given), or --lpi at the resolution `artworkDpi` gives (dots per inch x 10 000), which is
    // asked for only then.
    std::int32_t filmPitch(const std::function<std::int64_t()>& artworkDpi) const;
    // The cell grid of --width and --height (as centimetres' texts) at this resolution and line
    // width, derived as the window does; a size that gives no cell, or more pixels than a side
    // may hold, is refused naming its option.
    CellGrid grid(const std::string& widthCm, const std::string& heightCm, std::int64_t dpi,
                  std::int32_t lineWidth) const;

    // The output form --format, --compression and the output's name choose: --format pdf or a
    // name ending in .pdf makes a PDF (deflate or g4), anything else a TIFF (none, the plain file,
    // unless told otherwise). A --format the name's extension contradicts is refused.
    const ArtworkFormat& format(const std::filesystem::path& output) const;
    // A command's proposed file name with the extension of --format when it is given.
    std::filesystem::path proposedName(std::filesystem::path name) const;

    // A file to write; "-" gives standard output.
    static bool IsStandardStream(const QString& file) { return file == kStandardStream; }
    // The path of a file to read as typed, or for "-" the path of a temporary copy of standard
    // input (once a run; messages about it name "standard input").
    std::filesystem::path inputFile(const QString& typed) const;

    // Progress on stderr while it is a terminal and --quiet was not given; else nothing.
    std::function<void(int)> progress(const QString& label) const;

private:
    const Command& command_;
    const QCommandLineParser& parser_;
};

// A picture file or a typed text, one of the two: both, or an empty text, is a usage error.
void CheckPictureChoice(const Arguments& args, const QString& file, const QString& typed);

// Runs the command with `arguments` (without the program and command names): --help and
// --version print and return 0; errors are printed as "latentra-cli: MESSAGE", a usage error
// followed by "Try 'latentra-cli COMMAND --help'.".
int RunCommand(const Command& command, const QStringList& arguments);

// The help text of a command as --help prints it.
QString HelpText(const Command& command);

// Arguments and paths keep every byte: bytes that are no UTF-8 stand in the text as the lone
// surrogates U+DC80 to U+DCFF (one per byte) and turn back into the same bytes, so that
// "caf\xe9.bmp" reaches the file system as typed and "one\xe9.tif" and "one\xff.tif" stay two
// files. Qt's own conversions would make both U+FFFD.
QString FromBytes(std::string_view bytes);
std::string ToBytes(const QString& text);
QStringList ArgumentsOf(int argc, char** argv);
std::filesystem::path ToPath(const QString& text);
QString FromPath(const std::filesystem::path& path);
std::string ToUtf8(const QString& text);

// Where messages meant for the user's eyes go: stdout, or stderr while stdout carries a file.
std::FILE* MessageStream(bool stdoutCarriesFile);

// Shows "LABEL NN%" on stderr while stderr is a terminal; does nothing otherwise.
std::function<void(int)> TerminalProgress(const QString& label);

}  // namespace latentra::cli
