// What every subcommand of latentra-cli shares: option parsing, messages and exit codes,
// paths, and progress on a terminal.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>

namespace latentra::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Thrown for an unknown option, a missing option value or a missing required option.
struct UsageError {
    QString message;
};

// Parses `arguments` (without the program and command names). Returns false when --help was
// given and the help text has been printed. Throws UsageError.
bool ParseOptions(QCommandLineParser& parser, const QString& command, const QStringList& arguments);

// The value of a required option, or UsageError "missing --NAME".
QString RequiredValue(const QCommandLineParser& parser, const QString& name);

// Runs `body` and turns what it throws into the exit code and the message on stderr
// ("latentra-cli: MESSAGE").
int RunCommand(const std::function<int()>& body);

std::filesystem::path ToPath(const QString& text);
QString FromPath(const std::filesystem::path& path);
std::string ToUtf8(const QString& text);

// Shows "LABEL NN%" on stderr while stderr is a terminal; does nothing otherwise.
std::function<void(int)> TerminalProgress(const QString& label);

}  // namespace latentra::cli
