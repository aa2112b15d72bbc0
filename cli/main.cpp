// latentra-cli: the export pipeline from the command line, one subcommand per job.
#include <QCoreApplication>
#include <QStringList>
#include <clocale>
#include <cstdio>

#include "cli/cli_support.h"
#include "cli/commands.h"

namespace {

QByteArray Usage() {
    QString text =
        "Usage: latentra-cli COMMAND [OPTIONS]\n"
        "\n"
        "Commands:\n";
    for (const latentra::cli::Command& c : latentra::cli::Commands()) {
        text += "  " + c.Name.leftJustified(15) + c.Summary + "\n";
    }
    text +=
        "\n"
        "Options:\n"
        "  -h, --help     Show this help.\n"
        "  -V, --version  Show the program's version.\n"
        "\n"
        "'latentra-cli COMMAND --help' explains the options of a command.\n";
    return text.toUtf8();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Qt takes the C library's numeric locale from the user's; the pipeline never reads numbers
    // through it, but libraries that print numbers (libtiff's messages) should see a point.
    std::setlocale(LC_NUMERIC, "C");

    // From argv itself: QCoreApplication::arguments() turns bytes that are no UTF-8 into U+FFFD.
    QStringList arguments = latentra::cli::ArgumentsOf(argc, argv);
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        std::fputs(Usage().constData(), stderr);
        return latentra::cli::kExitUsage;
    }
    const QString command = arguments.takeFirst();
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage().constData(), stdout);
        return latentra::cli::kExitDone;
    }
    if (command == "--version" || command == "-V") {
        std::printf("%s\n", latentra::cli::VersionText().toUtf8().constData());
        return latentra::cli::kExitDone;
    }
    if (const latentra::cli::Command* found = latentra::cli::FindCommand(command)) {
        return latentra::cli::RunCommand(*found, arguments);
    }
    std::fprintf(stderr, "latentra-cli: unknown command '%s'\n\n%s", command.toUtf8().constData(), Usage().constData());
    return latentra::cli::kExitUsage;
}
