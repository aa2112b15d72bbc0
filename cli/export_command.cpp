// latentra-cli export: the window's export without the window, for batch work and scripts.
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/cell_grid.h"
#include "engine/design_parameters.h"
#include "engine/dot_tile.h"
#include "engine/number_text.h"
#include "engine/reveal_sink.h"
#include "export/decoder_preview.h"
#include "export/export_artwork.h"
#include "export/standard_output.h"
#include "pictures/text_layout.h"

namespace latentra::cli {

namespace {

// Turns the command line into one ExportJob and runs it, writing the artwork and, with --reveal, a
// simulated view through the film in the same pass. RunExport fills two records side by side: the
// job with numbers for the engine, and ExportNameFields with texts for the proposed name. The grid
// must exist before the reveal is set up, and the reveal sink must be attached to the job before
// ExportArtwork runs. Only after that are the streams flushed, the PNG completed and the messages
// printed.
constexpr DefaultFieldTexts d = kDefaultFieldTexts;
// For a value bounded above only by its type, so that integer() can still be given a maximum.
constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();

// Counts the black pixels of the tile as drawn and relates them to the cell's size, so the
// percentage follows the rasterised mark and not an ideal circle.
std::string Coverage(std::int32_t dotWidth, std::int32_t lineWidth) {
    return std::to_string(CoveragePercent(DrawDotTile(dotWidth).BlackPixelCount, lineWidth));
}

// The name the defaults give, for the help.
QString DefaultNameExample() {
    ExportNameFields fields;
    // Coverage is derived from the numeric defaults, so it is set apart from the loop, which
    // copies only the fields that have a default text of their own.
    fields.Coverage = Coverage(kDesignDefaults.DotWidth, kDesignDefaults.LineWidth);
    // Only the first pair names its type; it fixes the element type of the list, and the braces
    // after it are converted to that. The pointers let the loop body assign into the record.
    for (auto [field, text] : {std::pair{&fields.Width, d.width}, {&fields.Height, d.height}, {&fields.Dpi, d.dpi},
                               {&fields.DotWidth, d.dotWidth}, {&fields.LineWidth, d.lineWidth},
                               {&fields.ShiftRange, d.shiftRange}}) {
        *field = text;
    }
    return QString::fromStdString(DefaultExportName(fields));
}

// Matches small letters only, unlike ParseAxis, so "Cover" is a usage error.
PictureFit ParseFit(const QString& text) {
    if (text == "stretch") return PictureFit::Stretch;
    if (text == "contain") return PictureFit::Contain;
    if (text == "cover") return PictureFit::Cover;
    throw UsageError{"--fit takes stretch, contain or cover, not '" + text + "'"};
}

int RunExport(const Arguments& args) {
    args.argument();
    // Both choices are checked before a number is parsed, so naming a file and a text for the same
    // picture is reported first.
    CheckPictureChoice(args, "picture1", "text1");
    CheckPictureChoice(args, "picture2", "text2");
    // Picture 1 is the only one that must be given; the empty string for a typed text is not used
    // later, since the same --text1 test picks the branch that fills the job.
    const QString picture1 = args.has("text1") ? QString() : args.required("picture1");
    ExportNameFields fields;
    fields.Width = args.centimetres("width", d.width);
    fields.Height = args.centimetres("height", d.height);
    fields.Dpi = args.text("dpi", d.dpi);
    fields.DecimalSeparator = '.';

    // The same steps as the window: lines per inch and coverage from the resolution and the
    // widths, then the grid from the lines per inch and the print size.
    ExportJob job;
    // Scaled by 10 000, so 1200 dpi is held as 12000000; the name keeps the typed text instead.
    job.Dpi = args.dpi(d.dpi);
    // With --lpi this is a quotient that must be whole: 1200 dpi at 100 lines per inch gives 12,
    // while 70 lines per inch gives about 17.14 and is refused.
    const std::int32_t lineWidth = args.lineWidth(job.Dpi, d.lineWidth);
    fields.LineWidth = args.has("lpi") ? std::to_string(lineWidth) : args.text("line-width", d.lineWidth);
    job.DotWidth = args.integer("dot-width", d.dotWidth, 1, kLargest, "the dot width");
    fields.DotWidth = args.text("dot-width", d.dotWidth);
    job.ShiftRange = args.integer("shift", d.shiftRange, 0, 255, "the shift range");
    fields.ShiftRange = args.text("shift", d.shiftRange);
    // Needs both widths, so it comes after they are parsed and before the proposed name is built
    // from the fields.
    fields.Coverage = Coverage(job.DotWidth, lineWidth);
    job.Grid = args.grid(fields.Width, fields.Height, job.Dpi, lineWidth);

    const bool artworkOut = args.has("output") && Arguments::IsStandardStream(args.value("output"));
    const bool revealOut = args.has("reveal") && Arguments::IsStandardStream(args.value("reveal"));
    // Two files on one stream would run into each other, so this is refused before standard input
    // is read or an output is opened.
    if (artworkOut && revealOut) throw UsageError{"only one file can go to standard output ('-')"};
    std::optional<StandardOutputStream> standardOutput;
    if (artworkOut) {
        standardOutput.emplace();
        job.Stream = &*standardOutput;
    } else {
        job.Output = args.has("output") ? ToPath(args.value("output"))
                                        : args.proposedName(DefaultExportName(fields));
    }
    // Must follow the choice of job.Output, whose extension counts; a contradicting --format is
    // refused here, before any picture is read.
    job.Format = &args.format(job.Output);
    if (args.has("text1")) {
        job.Text1 = TypedText(args.value("text1"));
    } else {
        // For "-" this copies standard input to a temporary file, so it waits until the sizes and
        // the output form have been accepted.
        job.Picture1 = args.inputFile(picture1);
    }
    // Giving a second picture in either form is what selects dot mode; with neither, the job keeps
    // the mode it was constructed with.
    if (args.has("text2")) {
        job.Mode = ExportMode::DotMode;
        job.Text2 = TypedText(args.value("text2"));
    } else if (args.has("picture2")) {
        job.Mode = ExportMode::DotMode;
        job.Picture2 = args.inputFile(args.value("picture2"));
    }
    if (args.has("font")) job.Font = ToUtf8(args.value("font"));
    if (args.has("fit")) job.Fit = ParseFit(args.value("fit"));

    // Declared outside the block because the job will point at the sink, and both objects are
    // still needed after the export to complete the view.
    std::optional<RevealSink> reveal;
    std::optional<RevealPng> png;
    if (args.has("reveal")) {
        job.ExtraSinkOption = "--reveal";
        CheckExportLimits(job);
        try {
            CheckRevealSize(job.Grid.OutputWidth, job.Grid.OutputHeight, job.Grid.Pitch);
        } catch (const Error& e) {
            throw Error(std::string("The artwork is too large to reveal: ") + e.what());
        }
        // The pictures are opened before any output exists.
        JobPictures pictures(job);
        // Opens the destination at once, so a bad path fails before the export starts. The input
        // paths go along so that the PNG cannot replace a picture being read.
        png.emplace(ToPath(args.value("reveal")), std::vector{job.Picture1, job.Picture2});
        // The phase is chosen first, so the view needs nothing per cell during the export.
        FilmSettings film{FilmAxis::X, job.Grid.Pitch, DefaultOpaqueWidth(job.Grid.Pitch), {}};
        // The film has the cell's pitch, vertical lines and the default opaque width, as the
        // decoder command makes it without --axis and --opaque; only its phase has to be searched
        // for.
        film.Phase = FindFilmPhase(job, pictures, film);
        // The view's rows go straight to the PNG as the export makes them.
        reveal.emplace(job.Grid.OutputWidth, job.Grid.OutputHeight, film, *png);
        job.ExtraSink = &*reveal;
    }
    // With a sink attached, this one call also drives the view's rows into the PNG, so nothing is
    // rendered twice.
    ExportArtwork(job, args.progress("export"));
    if (standardOutput) standardOutput->flush();
    // If either file went to standard output, the messages move to stderr so that they do not mix
    // with its bytes.
    std::FILE* messages = MessageStream(artworkOut || revealOut);
    if (reveal) {
        // The sink is finished first, as the PNG may be completed only after its last row. The
        // contrast is printed last, once the PNG has its final name.
        const RevealView view = reveal->finish();
        png->finish();
        PrintContrast(view, messages);
    }
    if (!artworkOut) std::fprintf(messages, "%s\n", job.Output.c_str());
    return kExitDone;
}

}  // namespace

Command ExportCommand() {
    Command c;
    c.Name = "export";
    c.Summary = "write the hidden-image artwork as a 1-bit TIFF file";
    c.Description =
        "Hides picture 1 (and, with --picture2, picture 2) in a field of marks and writes the\n"
        "artwork as a 1-bit TIFF file (uncompressed unless --compression says otherwise) or, for an\n"
        "output name ending in .pdf, as a one-page PDF of exactly the print size. With picture 1\n"
        "only, every mark is a vertical bar moved to the right where picture 1 is white; with\n"
        "picture 2 every mark is a round dot, also moved down where picture 2 is white. Numbers use\n"
        "a point as decimal separator. Prints the path of the file written.";
    c.Options = {
        Option({"picture1"}, "FILE",
               "Picture 1 (BMP, PNG, TIFF, JPEG or SVG, known by its content), hidden in the horizontal shifts; - "
               "reads standard input. Required unless --text1 is given.").files(),
        Option({"picture2"}, "FILE", "Picture 2 (as picture 1), hidden in the vertical shifts; selects round dots.")
            .files(),
        Option({"fit"}, "FIT",
               "How the pictures lie on the grid of cells: stretch fills it (proportions not kept), contain keeps "
               "the proportions with white around, cover keeps them and crops (default stretch).")
            .choices({"stretch", "contain", "cover"}),
        Option({"width"}, "LENGTH",
         QString("Print width: centimetres, or a number followed by mm, cm, in or pt (default %1).").arg(d.width)),
        Option({"height"}, "LENGTH", QString("Print height, as for --width (default %1).").arg(d.height)),
        Option({"dpi"}, "DPI", QString("Output resolution in dots per inch (default %1).").arg(d.dpi)),
        Option({"line-width"}, "PX",
         QString("Side of one cell in output pixels; the decoder's line pitch (default %1).").arg(d.lineWidth)),
        Option({"lpi"}, "LPI", "Lines per inch instead of --line-width: the line width is the resolution over LPI, "
                         "which must come out a whole number of pixels."),
        Option({"dot-width"}, "PX", QString("Width of a bar or diameter of a dot in pixels (default %1).").arg(d.dotWidth)),
        Option({"shift"}, "PX", QString("Largest shift of a mark in pixels, 0 to 255 (default %1).").arg(d.shiftRange)),
        Option({"o", "output"}, "FILE",
         "File to write; - writes standard output (default: the proposed name, e.g. " + DefaultNameExample() +
             ", in the current folder; a name ending in .pdf writes a PDF). An existing file is replaced once the new "
             "one is complete.").files("*.[tTpP][iIdD][fF]"),
        CompressionOption("artwork"),
        FormatOption(),
        Option({"reveal"}, "FILE.png",
         "Also write, in the same pass, the artwork as seen through its decoder film with vertical lines "
         "(see 'latentra-cli reveal --help') as a PNG file, and print its contrast.").files("*.[pP][nN][gG]"),
    };
    // Held in a variable because insert needs both iterators from the same vector; two calls of
    // TextOptions() would return two separate ones.
    const std::vector<Option> texts = TextOptions();
    // Position 2 puts the text options right after --picture1 and --picture2 and ahead of --fit,
    // so it must change if rows are added or moved at the top of the table.
    c.Options.insert(c.Options.begin() + 2, texts.begin(), texts.end());
    c.Run = RunExport;
    return c;
}

}  // namespace latentra::cli
