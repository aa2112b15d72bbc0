// latentra-cli export: the window's export without the window, for batch work and scripts.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/cell_grid.h"
#include "engine/design_parameters.h"
#include "engine/dot_tile.h"
#include "engine/number_text.h"
#include "engine/reveal_sink.h"
#include "export/decoder_preview.h"
#include "export/export_artwork.h"

namespace latentra::cli {

namespace {

// The command line always writes numbers with a point, whatever the user's locale.
constexpr char kSeparator = '.';

}  // namespace

int RunExport(const QStringList& arguments) {
    return RunCommand([&] {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            "Hides picture 1 (and, with --picture2, picture 2) in a field of marks and writes the\n"
            "artwork as an uncompressed 1-bit TIFF file. With picture 1 only, every mark is a\n"
            "vertical bar moved to the right where picture 1 is white; with picture 2 every mark is a\n"
            "round dot, also moved down where picture 2 is white. Numbers use a point as decimal\n"
            "separator. Prints the path of the file written.");
        const DefaultFieldTexts d = kDefaultFieldTexts;
        parser.addOptions({
            {"picture1", "Picture 1 (BMP), hidden in the horizontal shifts. Required.", "FILE"},
            {"picture2", "Picture 2 (BMP), hidden in the vertical shifts; selects round dots.", "FILE"},
            {"width", QString("Print width in centimetres (default %1).").arg(d.width), "CM"},
            {"height", QString("Print height in centimetres (default %1).").arg(d.height), "CM"},
            {"dpi", QString("Output resolution in dots per inch (default %1).").arg(d.dpi), "DPI"},
            {"line-width",
             QString("Side of one cell in output pixels; the decoder's line pitch (default %1).").arg(d.lineWidth),
             "PX"},
            {"dot-width", QString("Width of a bar or diameter of a dot in pixels (default %1).").arg(d.dotWidth),
             "PX"},
            {"shift", QString("Largest shift of a mark in pixels, 0 to 255 (default %1).").arg(d.shiftRange),
             "PX"},
            {"output",
             "File to write (default: the proposed name, e.g. 160x110mm1200dpi-3-12-3-Z-4.tif, in the "
             "current folder). An existing file is replaced once the new one is complete.",
             "FILE"},
            {"reveal",
             "Also write, in the same pass, the artwork as seen through its decoder film with vertical lines "
             "(see 'latentra-cli reveal --help') as a PNG file, and print its contrast.",
             "FILE.png"},
        });
        if (!ParseOptions(parser, "export", arguments)) return kExitDone;
        if (!parser.positionalArguments().isEmpty()) {
            throw UsageError{"unexpected argument '" + parser.positionalArguments().first() + "'"};
        }
        const QString picture1 = RequiredValue(parser, "picture1");
        const auto text = [&](const char* name, const char* fallback) {
            return parser.isSet(name) ? ToUtf8(parser.value(name)) : std::string(fallback);
        };
        ExportNameFields fields;
        fields.Width = text("width", d.width);
        fields.Height = text("height", d.height);
        fields.Dpi = text("dpi", d.dpi);
        fields.DotWidth = text("dot-width", d.dotWidth);
        fields.LineWidth = text("line-width", d.lineWidth);
        fields.ShiftRange = text("shift", d.shiftRange);
        fields.DecimalSeparator = kSeparator;

        // The same steps as the window: lines per inch and coverage from the resolution and the
        // widths, then the grid from the lines per inch and the print size.
        const std::int64_t dpi = toFixed4(parseReal(fields.Dpi, kSeparator));
        const std::int32_t lineWidth = parseInteger(fields.LineWidth);
        const std::int32_t dotWidth = parseInteger(fields.DotWidth);
        const std::string lpi = FormatLpi(dpi, lineWidth, kSeparator);
        fields.Coverage = std::to_string(CoveragePercent(DrawDotTile(dotWidth).BlackPixelCount, lineWidth));

        ExportJob job;
        job.Grid = DeriveCellGrid(lpi, fields.Width, fields.Height, parseReal(fields.LineWidth, kSeparator),
                                  kSeparator);
        job.DotWidth = dotWidth;
        job.Dpi = dpi;
        job.ShiftRange = parseInteger(fields.ShiftRange);
        job.Picture1 = ToPath(picture1);
        if (parser.isSet("picture2")) {
            job.Mode = ExportMode::DotMode;
            job.Picture2 = ToPath(parser.value("picture2"));
        }
        job.Output = parser.isSet("output") ? ToPath(parser.value("output"))
                                            : std::filesystem::path(DefaultExportName(fields));
        std::optional<RevealSink> reveal;
        std::optional<RevealPng> png;
        if (parser.isSet("reveal")) {
            CheckExportLimits(job);
            png.emplace(ToPath(parser.value("reveal")), std::vector{job.Picture1, job.Picture2});
            // The phase is chosen first, so the view needs one byte a cell during the export.
            FilmSettings film{FilmAxis::X, job.Grid.Pitch, DefaultOpaqueWidth(job.Grid.Pitch), {}};
            film.Phase = FindFilmPhase(job, SampleJobPictures(job), film);
            reveal.emplace(job.Grid.OutputWidth, job.Grid.OutputHeight, film);
            job.ExtraSink = &*reveal;
        }
        ExportArtwork(job, TerminalProgress("export"));
        if (reveal) {
            const RevealView view = reveal->finish();
            png->write(view);
            PrintContrast(view);
        }
        std::printf("%s\n", job.Output.c_str());
        return kExitDone;
    });
}

}  // namespace latentra::cli
