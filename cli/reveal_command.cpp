// latentra-cli reveal: a bilevel TIFF seen through its decoder film, one grey pixel per cell.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <png.h>
#include <zlib.h>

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

namespace {

struct PngOutput {
    QSaveFile* file;
    bool failed;
};

void WritePngBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out->file->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
        out->failed = true;
    }
}

void FlushPng(png_structp) {}

// libpng reports through longjmp; its text goes nowhere, the write simply fails.
void IgnorePngMessage(png_structp, png_const_charp) {}

// Rows of one grey byte a pixel into the open file; false when libpng or the file failed.
// Kept free of objects with destructors, since libpng leaves it by longjmp on an error.
bool EncodePng(const RevealView& view, PngOutput& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, IgnorePngMessage, IgnorePngMessage);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WritePngBytes, FlushPng);
    png_set_IHDR(png, info, static_cast<png_uint_32>(view.Columns), static_cast<png_uint_32>(view.Rows), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The view is mostly long runs of a few greys: run-length deflate without row filters packs it
    // nearly as well as the defaults, in a fraction of their time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (std::int32_t r = 0; r < view.Rows; ++r) {
        png_write_row(png, view.Grey.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(view.Columns));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return !out.failed;
}

}  // namespace

RevealPng::RevealPng(const std::filesystem::path& file) : name_(file), out_(std::make_unique<QSaveFile>(FromPath(file))) {
    if (!out_->open(QIODevice::WriteOnly)) throw Error("Cannot write " + file.string() + ": " + ToUtf8(out_->errorString()));
}

RevealPng::~RevealPng() = default;

void RevealPng::write(const RevealView& view) {
    PngOutput output{out_.get(), false};
    if (!EncodePng(view, output) || !out_->commit()) {
        const QString reason = out_->error() != QFileDevice::NoError ? out_->errorString() : QString("the PNG encoder failed");
        throw Error("Cannot write " + name_.string() + ": " + ToUtf8(reason));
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
        RevealPng png(output);  // a bad destination fails before the artwork is read
        const RevealView view = RevealTiff(artwork, film);
        png.write(view);
        PrintContrast(view);
        std::printf("%s\n", output.c_str());
        return kExitDone;
    });
}

}  // namespace latentra::cli
