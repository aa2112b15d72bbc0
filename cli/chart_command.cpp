// latentra-cli chart and chart-decoder: the calibration sheet of patches and its films.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/design_parameters.h"
#include "engine/error.h"
#include "engine/nearest.h"
#include "engine/number_text.h"
#include "export/chart.h"

namespace latentra::cli {
namespace {

constexpr char kSeparator = '.';

// "8,12,16" as whole numbers.
std::vector<std::int32_t> ParseList(const QCommandLineParser& parser, const char* name, const char* fallback) {
    const QString text = parser.isSet(name) ? parser.value(name) : QString(fallback);
    std::vector<std::int32_t> values;
    for (const QString& item : text.split(',')) {
        try {
            values.push_back(parseInteger(ToUtf8(item.trimmed())));
        } catch (const Error&) {
            throw UsageError{QString("--%1 takes whole numbers separated by commas, not '%2'").arg(name, text)};
        }
    }
    return values;
}

// The chart's own test figure, shipped with the sample pictures.
std::filesystem::path ChartFigure() {
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& folder : {here + "/sample", here + "/../share/latentra/sample"}) {
        const QString file = QDir(folder).filePath("chart_figure.bmp");
        if (QFileInfo::exists(file)) return ToPath(file);
    }
    throw Error("Cannot find the chart's test figure chart_figure.bmp beside the program: give --picture1");
}

std::string Millimetres(const std::string& centimetres) {
    return std::to_string(nearest(parseReal(centimetres, kSeparator) * 10));
}

void AddChartOptions(QCommandLineParser& parser, bool decoder) {
    parser.addOptions({
        {"width", "Sheet width in centimetres (default 21).", "CM"},
        {"height", "Sheet height in centimetres (default 29.7).", "CM"},
        {"dpi", "Output resolution in dots per inch (default 2400).", "DPI"},
        {"line-widths", "Line widths to try, in pixels, separated by commas (default 8,12,16).", "LIST"},
        {"dot-widths", "Dot widths to try, in pixels (default 2,3,4).", "LIST"},
        {"shifts", "Largest shifts to try, in pixels (default 1,2,3,4).", "LIST"},
        {"dots", "Round dots (dot mode) instead of vertical bars."},
        {"picture1", "Picture 1 hidden in every patch (default: the built-in test figure).", "FILE"},
        {"picture2", "Picture 2, for dot mode (default: the built-in test figure); selects dots.", "FILE"},
        {"output", "File to write (default e.g. 210x297mm2400dpi-chart.tif).", "FILE"},
    });
    if (decoder) {
        parser.addOption({"axis", "x: vertical lines (picture 1); y: horizontal lines (picture 2) (default x).", "x|y"});
    } else {
        parser.addOption({"layout", "Also write the patches' places, values and predicted contrast as JSON.", "FILE"});
    }
}

ChartJob ChartJobFromOptions(const QCommandLineParser& parser) {
    if (!parser.positionalArguments().isEmpty()) {
        throw UsageError{"unexpected argument '" + parser.positionalArguments().first() + "'"};
    }
    const auto text = [&](const char* name, const char* fallback) {
        return parser.isSet(name) ? ToUtf8(parser.value(name)) : std::string(fallback);
    };
    ChartJob job;
    job.Width = text("width", "21");
    job.Height = text("height", "29.7");
    job.DpiText = text("dpi", "2400");
    job.LineWidths = ParseList(parser, "line-widths", "8,12,16");
    job.DotWidths = ParseList(parser, "dot-widths", "2,3,4");
    job.Shifts = ParseList(parser, "shifts", "1,2,3,4");
    job.Mode = parser.isSet("dots") || parser.isSet("picture2") ? ExportMode::DotMode : ExportMode::LineMode;
    job.Picture1 = parser.isSet("picture1") ? ToPath(parser.value("picture1")) : ChartFigure();
    if (job.Mode == ExportMode::DotMode) {
        job.Picture2 = parser.isSet("picture2") ? ToPath(parser.value("picture2")) : ChartFigure();
    }
    job.Date = QDate::currentDate().toString(Qt::ISODate).toStdString();
    return job;
}

}  // namespace

int RunChart(const QStringList& arguments) {
    return RunCommand([&] {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            "Writes a calibration chart: one patch for every combination of line width, dot width\n"
            "and shift (rows: line width x dot width; columns: shift), each exactly the artwork that\n"
            "'latentra-cli export' makes with the patch's values, labelled, with crop and registration\n"
            "marks. Print it, lay the films of 'latentra-cli chart-decoder' over it, and choose the\n"
            "values the press holds. Prints the path of the file written.");
        AddChartOptions(parser, false);
        if (!ParseOptions(parser, "chart", arguments)) return kExitDone;
        ChartJob job = ChartJobFromOptions(parser);
        const std::filesystem::path layoutFile = parser.isSet("layout") ? ToPath(parser.value("layout")) : "";
        job.Output = parser.isSet("output") ? ToPath(parser.value("output"))
                                            : std::filesystem::path(Millimetres(job.Width) + "x" +
                                                                    Millimetres(job.Height) + "mm" + job.DpiText +
                                                                    "dpi-chart.tif");
        const ChartLayout layout = WriteChart(job, TerminalProgress("chart"));
        if (!layoutFile.empty()) WriteChartLayout(layoutFile, layout, job);
        std::printf("%s\n", job.Output.c_str());
        return kExitDone;
    });
}

int RunChartDecoder(const QStringList& arguments) {
    return RunCommand([&] {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            "Writes the films for a calibration chart made with the same options: over each patch the\n"
            "line grating of its line width, exactly as 'latentra-cli decoder' writes it for the\n"
            "patch's size, with the chart's labels and marks for alignment. Prints the path of the\n"
            "file written.");
        AddChartOptions(parser, true);
        if (!ParseOptions(parser, "chart-decoder", arguments)) return kExitDone;
        ChartJob job = ChartJobFromOptions(parser);
        const FilmAxis axis = parser.isSet("axis") ? ParseAxis(parser.value("axis")) : FilmAxis::X;
        job.Output = parser.isSet("output")
                         ? ToPath(parser.value("output"))
                         : std::filesystem::path(Millimetres(job.Width) + "x" + Millimetres(job.Height) + "mm" +
                                                 job.DpiText + "dpi-chart-decoder-" +
                                                 (axis == FilmAxis::X ? "x" : "y") + ".tif");
        WriteChartDecoder(job, axis, TerminalProgress("chart-decoder"));
        std::printf("%s\n", job.Output.c_str());
        return kExitDone;
    });
}

}  // namespace latentra::cli
