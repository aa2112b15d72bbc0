// latentra-cli reveal: a bilevel TIFF seen through its decoder film, one grey pixel per cell.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QImage>
#include <QSaveFile>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/error.h"
#include "engine/number_text.h"
#include "engine/reveal_sink.h"
#include "export/tiff_reveal.h"

namespace latentra::cli {

void WriteRevealPng(const RevealView& view, const std::filesystem::path& file) {
    QImage image(view.Columns, view.Rows, QImage::Format_Grayscale8);
    if (image.isNull()) throw Error("Cannot write " + file.string() + ": the view is too large for a PNG file");
    for (std::int32_t r = 0; r < view.Rows; ++r) {
        std::memcpy(image.scanLine(r), view.Grey.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(view.Columns),
                    static_cast<std::size_t>(view.Columns));
    }
    // Written beside the target and renamed over it once complete.
    QSaveFile out(FromPath(file));
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit()) {
        throw Error("Cannot write " + file.string() + ": " + ToUtf8(out.errorString()));
    }
}

void PrintContrast(const RevealView& view) {
    std::printf("contrast %.4f at phase %d (without the film %.4f)\n", view.Contrast, view.Phase,
                view.ReferenceContrast);
}

int RunReveal(const QStringList& arguments) {
    return RunCommand([&] {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            "Simulates the decoder film laid over a 1-bit TIFF artwork (this program's or another's)\n"
            "and writes what it shows as a PNG picture with one grey pixel per cell, dark where ink\n"
            "shows through the film's clear lines. Prints the contrast found: the spread of the cells'\n"
            "visible ink over the artwork's mean ink share (0 for an even view, about 1 for a picture\n"
            "half black, half white), with the same measure without the film, then the path written.\n"
            "The file is read a row of cells at a time.");
        parser.addPositionalArgument("ARTWORK.tif", "The bilevel TIFF to look at.");
        parser.addOptions({
            {"line-width", "Side of one cell in pixels, the pitch of the film's lines, 2 to 255. Required.", "PX"},
            {"axis",
             "x: vertical film lines, which reveal picture 1 (the horizontal shifts); y: horizontal lines, "
             "which reveal picture 2 of a dot-mode artwork (default x).",
             "x|y"},
            {"phase",
             "Offset of the film in pixels, 0 to the pitch less 1: its lines cover pixels PHASE to "
             "PHASE + opaque - 1 of every cell (default: the offset of strongest contrast).",
             "PX"},
            {"opaque", "Width of each film line in pixels (default: half the pitch, rounded down).", "PX"},
            {"output", "PNG file to write (default: ARTWORK-reveal-x.png or -y.png beside the artwork).", "FILE"},
        });
        if (!ParseOptions(parser, "reveal", arguments)) return kExitDone;
        const QStringList positional = parser.positionalArguments();
        if (positional.isEmpty()) throw UsageError{"missing ARTWORK.tif"};
        if (positional.size() > 1) throw UsageError{"unexpected argument '" + positional[1] + "'"};
        const QString lineWidth = RequiredValue(parser, "line-width");

        FilmSettings film;
        film.Axis = parser.isSet("axis") ? ParseAxis(parser.value("axis")) : FilmAxis::X;
        film.Pitch = parseInteger(ToUtf8(lineWidth));
        film.Opaque = parser.isSet("opaque") ? parseInteger(ToUtf8(parser.value("opaque")))
                                             : DefaultOpaqueWidth(film.Pitch);
        if (parser.isSet("phase")) film.Phase = parseInteger(ToUtf8(parser.value("phase")));
        CheckFilmSettings(film);

        const std::filesystem::path artwork = ToPath(positional[0]);
        std::filesystem::path output;
        if (parser.isSet("output")) {
            output = ToPath(parser.value("output"));
        } else {
            output = artwork;
            output.replace_filename(artwork.stem().string() + (film.Axis == FilmAxis::X ? "-reveal-x.png" : "-reveal-y.png"));
        }
        const RevealView view = RevealTiff(artwork, film);
        WriteRevealPng(view, output);
        PrintContrast(view);
        std::printf("%s\n", output.c_str());
        return kExitDone;
    });
}

}  // namespace latentra::cli
