// latentra-cli decoder: the line grating that reveals an artwork made from the same values.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/cell_grid.h"
#include "engine/design_parameters.h"
#include "engine/reveal_sink.h"
#include "export/decoder_film.h"
#include "export/export_artwork.h"
#include "export/standard_output.h"

namespace latentra::cli {

namespace {

// Makes the line grating that reveals an artwork: DecoderCommand supplies the option table, and
// RunDecoder turns the parsed values into one DecoderFilmJob. Each step feeds the next, from
// resolution to line width to grid to opaque width, and the destination and its form are settled
// before WriteDecoderFilm starts. Values that appear in the proposed file name are also kept as
// text. ParseAxis and AxisOption have external linkage because other commands that deal with the
// film share them.
constexpr DefaultFieldTexts d = kDefaultFieldTexts;
constexpr char kSeparator = '.';

int RunDecoder(const Arguments& args) {
    // The command declares no argument, so the result is dropped and the call serves only as a
    // check: a stray argument ends the run before any value is read.
    args.argument();
    const std::string width = args.centimetres("width", d.width);
    const std::string height = args.centimetres("height", d.height);
    const std::string dpiText = args.text("dpi", d.dpi);
    const FilmAxis axis = args.has("axis") ? ParseAxis(args.value("axis")) : FilmAxis::X;

    // The artwork's own steps, so that film and artwork come out the same size.
    DecoderFilmJob job;
    job.Dpi = args.dpi(d.dpi);
    const std::int32_t lineWidth = args.lineWidth(job.Dpi, d.lineWidth);
    // The name shows pixels in both cases: --lpi 100 at 1200 dpi appears as 12, while a typed
    // --line-width appears as typed.
    const std::string lineWidthText = args.has("lpi") ? std::to_string(lineWidth) : args.text("line-width", d.lineWidth);
    job.Grid = args.grid(width, height, job.Dpi, lineWidth);
    job.Axis = axis;
    // At most the pitch less 1, so that each cell keeps a clear pixel: a pitch of 12 allows 1 to
    // 11 and defaults to 6. For a pitch of 1, std::max holds the range at 1 to 1 instead of an
    // empty 1 to 0.
    job.Opaque = args.has("opaque") ? args.integer("opaque", "", 1, std::max(1, job.Grid.Pitch - 1), "the opaque width")
                                    : DefaultOpaqueWidth(job.Grid.Pitch);
    const bool toStandardOutput = args.has("output") && Arguments::IsStandardStream(args.value("output"));
    std::optional<StandardOutputStream> standardOutput;
    if (toStandardOutput) {
        standardOutput.emplace();
        // The job only points at the stream, which is why the optional is declared outside this
        // block: it must live until the film is written and flushed.
        job.Stream = &*standardOutput;
    } else {
        // Only the proposed name follows --format; a name given with --output is taken as it
        // stands. Widths in centimetres become millimetres here, so 16 by 11 gives 160x110mm.
        job.Output = args.has("output") ? ToPath(args.value("output"))
                                        : args.proposedName(NameMillimetres(width, kSeparator) + "x" +
                                                            NameMillimetres(height, kSeparator) + "mm" + dpiText +
                                                            "dpi-" + lineWidthText + "-decoder-" +
                                                            (axis == FilmAxis::X ? "x" : "y") + ".tif");
    }
    // Needs job.Output to be set, since the name's extension takes part in the choice. For
    // standard output the path is still empty, which leaves the choice to --format and
    // --compression.
    job.Format = &args.format(job.Output);
    WriteDecoderFilm(job, args.progress("decoder"));
    if (standardOutput) {
        standardOutput->flush();
    } else {
        // Printed only for a file, because on standard output the path would end up inside the
        // film's own bytes.
        std::printf("%s\n", job.Output.c_str());
    }
    return kExitDone;
}

}  // namespace

// Takes either case, though the shell completion offers only the small letters; an empty value is
// refused like other text.
FilmAxis ParseAxis(const QString& text) {
    if (text == "x" || text == "X") return FilmAxis::X;
    if (text == "y" || text == "Y") return FilmAxis::Y;
    throw UsageError{"--axis takes x or y, not '" + text + "'"};
}

Option AxisOption() {
    return Option({"axis"}, "AXIS",
            "x: vertical lines, which reveal picture 1 (the horizontal shifts); y: horizontal lines, which "
            "reveal picture 2 of a dot-mode artwork (default x).").choices({"x", "y"});
}

Command DecoderCommand() {
    Command c;
    c.Name = "decoder";
    c.Summary = "write the matching decoder film (a line grating) as a 1-bit TIFF file";
    c.Description =
        "Writes the decoder film for an artwork made with the same size, resolution and line\n"
        "width: a 1-bit TIFF of exactly the artwork's size whose black lines, one every line\n"
        "width, cover the first --opaque pixels of every cell. Printed on clear film and laid\n"
        "over the printed artwork, it shows the hidden picture; slide it sideways (or up and\n"
        "down) to find the strongest view. Numbers use a point as decimal separator. Prints the\n"
        "path of the file written.";
    // RunDecoder and the Arguments helpers look values up by these long names, so a renamed row
    // must be renamed there too. The defaults shown come from the same texts the run falls back
    // on.
    c.Options = {
        Option({"width"}, "LENGTH",
         QString("Print width as for the artwork: centimetres, or a number followed by mm, cm, in or pt "
                 "(default %1).")
             .arg(d.width)),
        Option({"height"}, "LENGTH", QString("Print height, as for --width (default %1).").arg(d.height)),
        Option({"dpi"}, "DPI", QString("Output resolution in dots per inch (default %1).").arg(d.dpi)),
        Option({"line-width"}, "PX",
         QString("Side of one cell in output pixels: the pitch of the lines (default %1).").arg(d.lineWidth)),
        Option({"lpi"}, "LPI", "Lines per inch instead of --line-width: the line width is the resolution over LPI, "
                         "which must come out a whole number of pixels."),
        AxisOption(),
        Option({"opaque"}, "PX", "Width of each black line in pixels, 1 to the pitch less 1 (default: half the pitch, "
                           "rounded down)."),
        Option({"o", "output"}, "FILE",
         "File to write; - writes standard output (default: e.g. 160x110mm1200dpi-12-decoder-x.tif in the "
         "current folder; a name ending in .pdf writes a PDF). An existing file is replaced once the new one is "
         "complete.").files("*.[tTpP][iIdD][fF]"),
        CompressionOption("film"),
        FormatOption(),
    };
    c.Run = RunDecoder;
    return c;
}

}  // namespace latentra::cli
