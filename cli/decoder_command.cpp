// latentra-cli decoder: the line grating that reveals an artwork made from the same values.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <cstdio>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/cell_grid.h"
#include "engine/design_parameters.h"
#include "engine/nearest.h"
#include "engine/number_text.h"
#include "engine/reveal_sink.h"
#include "export/decoder_film.h"

namespace latentra::cli {

namespace {

constexpr char kSeparator = '.';

std::string Millimetres(const std::string& centimetres) {
    return std::to_string(nearest(parseReal(centimetres, kSeparator) * 10));
}

}  // namespace

FilmAxis ParseAxis(const QString& text) {
    if (text == "x" || text == "X") return FilmAxis::X;
    if (text == "y" || text == "Y") return FilmAxis::Y;
    throw UsageError{"--axis takes x or y, not '" + text + "'"};
}

int RunDecoder(const QStringList& arguments) {
    return RunCommand([&] {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            "Writes the decoder film for an artwork made with the same size, resolution and line\n"
            "width: a 1-bit TIFF of exactly the artwork's size whose black lines, one every line\n"
            "width, cover the first --opaque pixels of every cell. Printed on clear film and laid\n"
            "over the printed artwork, it shows the hidden picture; slide it sideways (or up and\n"
            "down) to find the strongest view. Numbers use a point as decimal separator. Prints the\n"
            "path of the file written.");
        const DefaultFieldTexts d = kDefaultFieldTexts;
        parser.addOptions({
            {"width", QString("Print width in centimetres, as for the artwork (default %1).").arg(d.width), "CM"},
            {"height", QString("Print height in centimetres, as for the artwork (default %1).").arg(d.height), "CM"},
            {"dpi", QString("Output resolution in dots per inch (default %1).").arg(d.dpi), "DPI"},
            {"line-width", QString("Side of one cell in output pixels: the pitch of the lines (default %1).")
                               .arg(d.lineWidth),
             "PX"},
            {"axis",
             "x: vertical lines, which reveal picture 1 (the horizontal shifts); y: horizontal lines, which "
             "reveal picture 2 of a dot-mode artwork (default x).",
             "x|y"},
            {"opaque", "Width of each black line in pixels, 1 to the pitch less 1 (default: half the pitch, "
                       "rounded down).",
             "PX"},
            {"output",
             "File to write (default: e.g. 160x110mm1200dpi-12-decoder-x.tif in the current folder). An "
             "existing file is replaced once the new one is complete.",
             "FILE"},
        });
        if (!ParseOptions(parser, "decoder", arguments)) return kExitDone;
        if (!parser.positionalArguments().isEmpty()) {
            throw UsageError{"unexpected argument '" + parser.positionalArguments().first() + "'"};
        }
        const auto text = [&](const char* name, const char* fallback) {
            return parser.isSet(name) ? ToUtf8(parser.value(name)) : std::string(fallback);
        };
        const std::string width = text("width", d.width);
        const std::string height = text("height", d.height);
        const std::string dpiText = text("dpi", d.dpi);
        const std::string lineWidthText = text("line-width", d.lineWidth);
        const FilmAxis axis = parser.isSet("axis") ? ParseAxis(parser.value("axis")) : FilmAxis::X;

        // The artwork's own steps, so that film and artwork come out the same size.
        DecoderFilmJob job;
        job.Dpi = toFixed4(parseReal(dpiText, kSeparator));
        const std::int32_t lineWidth = parseInteger(lineWidthText);
        job.Grid = DeriveCellGrid(FormatLpi(job.Dpi, lineWidth, kSeparator), width, height,
                                  parseReal(lineWidthText, kSeparator), kSeparator);
        job.Axis = axis;
        job.Opaque = parser.isSet("opaque") ? parseInteger(ToUtf8(parser.value("opaque")))
                                            : DefaultOpaqueWidth(job.Grid.Pitch);
        job.Output = parser.isSet("output")
                         ? ToPath(parser.value("output"))
                         : std::filesystem::path(Millimetres(width) + "x" + Millimetres(height) + "mm" + dpiText +
                                                 "dpi-" + lineWidthText + "-decoder-" +
                                                 (axis == FilmAxis::X ? "x" : "y") + ".tif");
        WriteDecoderFilm(job, TerminalProgress("decoder"));
        std::printf("%s\n", job.Output.c_str());
        return kExitDone;
    });
}

}  // namespace latentra::cli
