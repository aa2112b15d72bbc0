// latentra-cli chart and chart-decoder: the calibration sheet of patches and its films.
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/design_parameters.h"
#include "engine/error.h"
#include "engine/nearest.h"
#include "engine/number_text.h"
#include "export/chart.h"
#include "export/export_artwork.h"
#include "export/standard_output.h"

namespace latentra::cli {
namespace {

// Turns the command line into a ChartJob and has it written as a calibration chart or as the films
// for one. Both commands build the job through ChartJobFromOptions, so equal options describe
// equal patches, which is what lets the films fit the chart. Each command then settles the output
// name, takes the format from it, opens standard output if asked, and writes the sheet. The path
// is printed only when the sheet went to a file, and the chart can also save its layout as JSON.
constexpr char kSeparator = '.';

// "8,12,16" as whole numbers.
std::vector<std::int32_t> ParseList(const Arguments& args, const char* name, const char* fallback) {
    // The fallback goes through the same parser as typed text, so it must be a valid list too.
    const QString text = args.has(name) ? args.value(name) : QString(fallback);
    std::vector<std::int32_t> values;
    for (const QString& item : text.split(',')) {
        try {
            // Blanks around an item are dropped, so "8, 12" gives 8 and 12. Order and duplicates
            // are kept as typed.
            values.push_back(parseInteger(ToUtf8(item.trimmed())));
        } catch (const Error&) {
            // Replaces the parser's Error with a UsageError that names the option and quotes the
            // whole list, not just the bad item.
            throw UsageError{QString("--%1 takes whole numbers separated by commas, not '%2'").arg(name, text)};
        }
    }
    return values;
}

// The chart's own test figure, shipped with the sample pictures.
std::filesystem::path ChartFigure() {
    const QString here = QCoreApplication::applicationDirPath();
    // The sample folder beside the program is tried first, then the path set at build time; the
    // first that holds the figure wins.
    for (const QString& folder : {here + "/sample", here + "/" LATENTRA_SAMPLE_FROM_PROGRAM}) {
        const QString file = QDir(folder).filePath("chart_figure.bmp");
        if (QFileInfo::exists(file)) return ToPath(file);
    }
    throw Error("Cannot find the chart's test figure chart_figure.bmp beside the program: give --picture1");
}

// The two commands share all options but the last: the films take an axis, the chart a layout
// file. The flag also changes the wording of the compression help.
std::vector<Option> ChartOptions(bool decoder) {
    std::vector<Option> options = {
        Option({"width"}, "LENGTH", "Sheet width: centimetres, or a number followed by mm, cm, in or pt (default 21)."),
        Option({"height"}, "LENGTH", "Sheet height, as for --width (default 29.7)."),
        Option({"dpi"}, "DPI", "Output resolution in dots per inch (default 2400)."),
        Option({"line-widths"}, "LIST", "Line widths to try, in pixels, separated by commas (default 8,12,16)."),
        Option({"dot-widths"}, "LIST", "Dot widths to try, in pixels (default 2,3,4)."),
        Option({"shifts"}, "LIST", "Largest shifts to try, in pixels (default 1,2,3,4)."),
        Option({"dots"}, {}, "Round dots (dot mode) instead of vertical bars."),
        CompressionOption(decoder ? "sheet of films" : "chart"),
        FormatOption(),
        Option({"picture1"}, "FILE", "Picture 1 hidden in every patch (default: the built-in test figure).")
            .files("*.[bB][mM][pP]"),
        Option({"picture2"}, "FILE", "Picture 2, for dot mode (default: the built-in test figure); selects dots.")
            .files("*.[bB][mM][pP]"),
        Option({"o", "output"}, "FILE", "File to write; - writes standard output (default e.g. 210x297mm2400dpi-chart.tif).").files("*.[tT][iI][fF]"),
    };
    const std::vector<Option> texts = TextOptions();
    // Puts the text options just before --output, which is still the last entry here. Doing this
    // after the axis or layout option is appended would place them behind --output instead.
    options.insert(options.end() - 1, texts.begin(), texts.end());
    if (decoder) {
        options.push_back(AxisOption());
    } else {
        options.push_back(Option({"layout"}, "FILE", "Also write the patches' places, values and predicted contrast as JSON.")
                              .files("*.json"));
    }
    return options;
}

ChartJob ChartJobFromOptions(const Arguments& args) {
    args.argument();
    ChartJob job;
    job.Width = args.centimetres("width", "21");
    job.Height = args.centimetres("height", "29.7");
    args.dpi("2400");
    // The job keeps the resolution as text, and the proposed file names reuse it; the number
    // parsed on the line before is not stored.
    job.DpiText = args.text("dpi", "2400");
    job.LineWidths = ParseList(args, "line-widths", "8,12,16");
    job.DotWidths = ParseList(args, "dot-widths", "2,3,4");
    job.Shifts = ParseList(args, "shifts", "1,2,3,4");
    CheckPictureChoice(args, "picture1", "text1");
    CheckPictureChoice(args, "picture2", "text2");
    // Giving a second picture or text is enough to select dots, so --dots is needed only when
    // picture 2 is to be the built-in figure.
    job.Mode = args.has("dots") || args.has("picture2") || args.has("text2") ? ExportMode::DotMode
                                                                               : ExportMode::LineMode;
    if (args.has("text1")) {
        job.Text1 = TypedText(args.value("text1"));
    } else {
        // The built-in figure is looked up only when neither a text nor a file was given, so a
        // missing figure does not stop a run that brings its own.
        job.Picture1 = args.has("picture1") ? args.inputFile(args.value("picture1")) : ChartFigure();
    }
    // In line mode the second picture and text stay unset.
    if (job.Mode == ExportMode::DotMode) {
        if (args.has("text2")) {
            job.Text2 = TypedText(args.value("text2"));
        } else {
            job.Picture2 = args.has("picture2") ? args.inputFile(args.value("picture2")) : ChartFigure();
        }
    }
    if (args.has("font")) job.Font = ToUtf8(args.value("font"));
    // The local date of the run, as year, month and day, so the same options give a different job
    // on another day.
    job.Date = QDate::currentDate().toString(Qt::ISODate).toStdString();
    return job;
}

// "-o -": the sheet goes to standard output, in order.
bool ToStandardOutput(const Arguments& args) {
    // Without --output this is false, because the proposed name is then a file.
    return args.has("output") && Arguments::IsStandardStream(args.value("output"));
}

int RunChart(const Arguments& args) {
    ChartJob job = ChartJobFromOptions(args);
    const std::filesystem::path layoutFile = args.has("layout") ? ToPath(args.value("layout")) : "";
    // With the defaults, 21 by 29.7 cm at 2400 dpi, the name is 210x297mm2400dpi-chart.tif.
    job.Output = args.has("output") ? ToPath(args.value("output"))
                                    : args.proposedName(NameMillimetres(job.Width, kSeparator) + "x" +
                                                        NameMillimetres(job.Height, kSeparator) + "mm" +
                                                        job.DpiText + "dpi-chart.tif");
    // The format is chosen from the output path, so Output has to be set first.
    job.Format = &args.format(job.Output);
    // Lives in the function and not in the if below, because job.Stream points into it while the
    // sheet is written. It stays empty when the sheet goes to a file.
    std::optional<StandardOutputStream> standardOutput;
    if (ToStandardOutput(args)) job.Stream = &standardOutput.emplace();
    const ChartLayout layout = WriteChart(job, args.progress("chart"));
    // Buffered output is pushed out before the layout is written and before success is returned,
    // so a failure to flush is not left to the destructor.
    if (standardOutput) standardOutput->flush();
    // Comes after the chart because it needs the layout WriteChart returns; if the chart throws,
    // no layout file is written.
    if (!layoutFile.empty()) WriteChartLayout(layoutFile, layout, job);
    // Left out for standard output, where the path would be appended to the image data.
    if (!standardOutput) std::printf("%s\n", job.Output.c_str());
    return kExitDone;
}

int RunChartDecoder(const Arguments& args) {
    ChartJob job = ChartJobFromOptions(args);
    // The axis also goes into the proposed name as -x or -y, so films for both directions can lie
    // in one folder without one replacing the other.
    const FilmAxis axis = args.has("axis") ? ParseAxis(args.value("axis")) : FilmAxis::X;
    job.Output = args.has("output") ? ToPath(args.value("output"))
                                    : args.proposedName(NameMillimetres(job.Width, kSeparator) + "x" +
                                                        NameMillimetres(job.Height, kSeparator) + "mm" +
                                                        job.DpiText + "dpi-chart-decoder-" +
                                                        (axis == FilmAxis::X ? "x" : "y") + ".tif");
    job.Format = &args.format(job.Output);
    std::optional<StandardOutputStream> standardOutput;
    if (ToStandardOutput(args)) job.Stream = &standardOutput.emplace();
    // No layout is kept here: the films' places follow from the job, so the sizes and lists must
    // be those given for the chart.
    WriteChartDecoder(job, axis, args.progress("chart-decoder"));
    if (standardOutput) {
        standardOutput->flush();
    } else {
        std::printf("%s\n", job.Output.c_str());
    }
    return kExitDone;
}

}  // namespace

Command ChartCommand() {
    Command c;
    c.Name = "chart";
    c.Summary = "write a calibration chart: a patch for every line width, dot width and shift";
    c.Description =
        "Writes a calibration chart: one patch for every combination of line width, dot width\n"
        "and shift (rows: line width x dot width; columns: shift), each exactly the artwork that\n"
        "'latentra-cli export' makes with the patch's values, labelled, with crop and registration\n"
        "marks. Print it, lay the films of 'latentra-cli chart-decoder' over it, and choose the\n"
        "values the press holds. Prints the path of the file written.";
    // False selects the chart's variant of the options, with --layout and without --axis.
    c.Options = ChartOptions(false);
    c.Run = RunChart;
    return c;
}

Command ChartDecoderCommand() {
    Command c;
    c.Name = "chart-decoder";
    c.Summary = "write the films for a calibration chart";
    c.Description =
        "Writes the films for a calibration chart made with the same options: over each patch the\n"
        "line grating of its line width, exactly as 'latentra-cli decoder' writes it for the\n"
        "patch's size, with the chart's labels and marks for alignment. Prints the path of the\n"
        "file written.";
    // True swaps --layout for --axis; RunChartDecoder reads the axis, and RunChart the layout.
    c.Options = ChartOptions(true);
    c.Run = RunChartDecoder;
    return c;
}

}  // namespace latentra::cli
