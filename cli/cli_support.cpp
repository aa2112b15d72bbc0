#include "cli/cli_support.h"

#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <exception>

#include "engine/error.h"

namespace latentra::cli {

bool ParseOptions(QCommandLineParser& parser, const QString& command, const QStringList& arguments) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    QStringList all = arguments;
    all.prepend("latentra-cli " + command);
    if (!parser.parse(all)) throw UsageError{parser.errorText()};
    if (parser.isSet(help)) {
        // Qt names the program as it was started; the usage line names it with its command.
        QString text = parser.helpText();
        const qsizetype options = text.indexOf(" [options]");
        if (text.startsWith("Usage: ") && options > 0) text.replace(7, options - 7, "latentra-cli " + command);
        std::fputs(text.toUtf8().constData(), stdout);
        return false;
    }
    return true;
}

QString RequiredValue(const QCommandLineParser& parser, const QString& name) {
    if (!parser.isSet(name)) throw UsageError{"missing --" + name};
    return parser.value(name);
}

int RunCommand(const std::function<int()>& body) {
    try {
        return body();
    } catch (const UsageError& usage) {
        std::fprintf(stderr, "latentra-cli: %s\nTry 'latentra-cli --help'.\n",
                     usage.message.toUtf8().constData());
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "latentra-cli: %s\n", error.what());
        return kExitError;
    }
}

std::filesystem::path ToPath(const QString& text) { return std::filesystem::path(QFile::encodeName(text).toStdString()); }

QString FromPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

std::function<void(int)> TerminalProgress(const QString& label) {
    if (::isatty(STDERR_FILENO) == 0) return {};
    const QByteArray prefix = label.toUtf8();
    return [prefix, last = -1](int position) mutable {
        // After 100 the run is over; the closing 0 only resets a window's bar.
        if (position == last || last == 100) return;
        last = position;
        std::fprintf(stderr, "\r%s %3d%%", prefix.constData(), position);
        if (position == 100) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
}

}  // namespace latentra::cli
