// latentra-cli: the export pipeline from the command line, one subcommand per job.
#include <QCoreApplication>
#include <QStringList>
#include <clocale>
#include <cstdio>

#include "cli/cli_support.h"
#include "cli/commands.h"

namespace {

constexpr const char* kUsage =
    "Usage: latentra-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  export    write the hidden-image artwork as a 1-bit TIFF file\n"
    "  decoder   write the matching decoder film (a line grating) as a 1-bit TIFF file\n"
    "  reveal    show a 1-bit TIFF artwork as seen through its decoder film, as a PNG file\n"
    "  chart     write a calibration chart: a patch for every line width, dot width and shift\n"
    "  chart-decoder  write the films for a calibration chart\n"
    "\n"
    "'latentra-cli COMMAND --help' explains the options of a command.\n";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Qt takes the C library's numeric locale from the user's; the pipeline never reads numbers
    // through it, but libraries that print numbers (libtiff's messages) should see a point.
    std::setlocale(LC_NUMERIC, "C");

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.isEmpty()) {
        std::fputs(kUsage, stderr);
        return latentra::cli::kExitUsage;
    }
    const QString command = arguments.takeFirst();
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return latentra::cli::kExitDone;
    }
    if (command == "export") return latentra::cli::RunExport(arguments);
    if (command == "decoder") return latentra::cli::RunDecoder(arguments);
    if (command == "reveal") return latentra::cli::RunReveal(arguments);
    if (command == "chart") return latentra::cli::RunChart(arguments);
    if (command == "chart-decoder") return latentra::cli::RunChartDecoder(arguments);
    std::fprintf(stderr, "latentra-cli: unknown command '%s'\n\n%s", command.toUtf8().constData(), kUsage);
    return latentra::cli::kExitUsage;
}
