// latentra-cli reveal: a bilevel TIFF seen through its decoder film, one grey pixel per cell.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <span>
#include <vector>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "engine/error.h"
#include "engine/number_text.h"
#include "engine/reveal_sink.h"
#include "pictures/tiff_reveal.h"

namespace latentra::cli {

namespace {

void PutBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// One PNG chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::string& out, const char* type, const char* data, std::size_t size) {
    PutBigEndian(out, static_cast<std::uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.append(type, 4);
    out.append(data, size);
    const auto* crcFrom = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    PutBigEndian(out, static_cast<std::uint32_t>(crc32(0, crcFrom, static_cast<uInt>(4 + size))));
}

}  // namespace

// Rows deflated as they come, each behind its filter byte 0 (none); the compressed data leaves
// in IDAT chunks of up to kChunk bytes, so the encoder holds one chunk, never the picture.
class RevealPng::Encoder {
public:
    Encoder() : chunk_(kChunk) {
        // The view is mostly long runs of a few greys: run-length deflate packs them well, fast.
        if (deflateInit2(&z_, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) throw Error("the PNG encoder failed");
        z_.next_out = chunk_.data();
        z_.avail_out = static_cast<uInt>(kChunk);
    }
    ~Encoder() { deflateEnd(&z_); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    std::string header(std::int32_t columns, std::int32_t rows) {
        columns_ = columns;
        std::string png("\x89PNG\r\n\x1a\n", 8);
        std::string fields;
        PutBigEndian(fields, static_cast<std::uint32_t>(columns));
        PutBigEndian(fields, static_cast<std::uint32_t>(rows));
        fields += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no filter choice, no interlace
        PutChunk(png, "IHDR", fields.data(), fields.size());
        return png;
    }
    // What the row adds to the file: whole IDAT chunks, often nothing.
    std::string row(std::span<const std::uint8_t> grey) {
        if (grey.size() != static_cast<std::size_t>(columns_)) throw Error("a row of the view has the wrong width");
        std::string out;
        const Bytef none = 0;
        feed(&none, 1, Z_NO_FLUSH, out);
        feed(grey.data(), grey.size(), Z_NO_FLUSH, out);
        return out;
    }
    std::string end() {
        std::string out;
        feed(nullptr, 0, Z_FINISH, out);
        PutChunk(out, "IDAT", reinterpret_cast<const char*>(chunk_.data()), kChunk - z_.avail_out);
        PutChunk(out, "IEND", "", 0);
        return out;
    }

private:
    static constexpr std::size_t kChunk = 256 * 1024;

    void feed(const Bytef* data, std::size_t size, int flush, std::string& out) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            if (z_.avail_out == 0) {
                PutChunk(out, "IDAT", reinterpret_cast<const char*>(chunk_.data()), kChunk);
                z_.next_out = chunk_.data();
                z_.avail_out = static_cast<uInt>(kChunk);
            }
            const int result = deflate(&z_, flush);
            if (result == Z_STREAM_ERROR) throw Error("the PNG encoder failed");
            if (flush == Z_FINISH ? result == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return;
        }
    }

    z_stream z_{};
    std::vector<Bytef> chunk_;
    std::int32_t columns_ = 0;
};

RevealPng::RevealPng(const std::filesystem::path& file, const std::vector<std::filesystem::path>& inputs)
    : name_(file) {
    if (file == kStandardStream) {
        standardOutput_.emplace();
        name_ = "standard output";
        return;
    }
    try {
        out_ = std::make_unique<AtomicFile>(file, inputs);
    } catch (const FileError& e) {
        if (e.code() == 0) throw;
        throw Error("Cannot write " + file.string() + ": " + e.reason());
    }
}

RevealPng::~RevealPng() = default;

void RevealPng::put(const std::string& bytes) {
    if (bytes.empty()) return;
    if (standardOutput_) {
        standardOutput_->write(bytes.data(), bytes.size());
        return;
    }
    try {
        out_->write(bytes.data(), bytes.size());
    } catch (const FileError& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.reason());
    }
}

void RevealPng::viewBegins(std::int32_t columns, std::int32_t rows) {
    if (encoder_) throw Error("Cannot write " + name_.string() + ": the view began twice");
    try {
        encoder_ = std::make_unique<Encoder>();
    } catch (const Error& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.what());
    }
    rows_ = rows;
    put(encoder_->header(columns, rows));
}

void RevealPng::viewRow(std::int32_t row, std::span<const std::uint8_t> grey) {
    if (!encoder_ || row != rowsWritten_) throw Error("Cannot write " + name_.string() + ": rows of the view out of order");
    std::string bytes;
    try {
        bytes = encoder_->row(grey);
    } catch (const Error& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.what());
    }
    put(bytes);
    ++rowsWritten_;
}

void RevealPng::finish() {
    if (!encoder_ || rowsWritten_ != rows_) throw Error("Cannot write " + name_.string() + ": the view is incomplete");
    std::string bytes;
    try {
        bytes = encoder_->end();
    } catch (const Error& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.what());
    }
    put(bytes);
    if (standardOutput_) {
        standardOutput_->flush();
        return;
    }
    try {
        out_->commit();
    } catch (const FileError& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.reason());
    }
}

void RevealPng::write(const RevealView& view) {
    viewBegins(view.Columns, view.Rows);
    const auto columns = static_cast<std::size_t>(view.Columns);
    for (std::int32_t r = 0; r < view.Rows; ++r) {
        viewRow(r, std::span(view.Grey).subspan(static_cast<std::size_t>(r) * columns, columns));
    }
    finish();
}

void PrintContrast(const RevealView& view, std::FILE* to) {
    std::fprintf(to, "contrast %.4f at phase %d (without the film %.4f)\n", view.Contrast, view.Phase,
                 view.ReferenceContrast);
}

namespace {

int RunReveal(const Arguments& args) {
    const QString typed = args.argument();
    FilmSettings film;
    film.Axis = args.has("axis") ? ParseAxis(args.value("axis")) : FilmAxis::X;
    const bool fromStandardInput = Arguments::IsStandardStream(typed);
    std::filesystem::path output;
    if (args.has("output")) {
        output = ToPath(args.value("output"));
    } else if (fromStandardInput) {
        throw UsageError{"give --output when the artwork comes from standard input"};
    } else {
        const std::filesystem::path artwork = ToPath(typed);
        output = artwork;
        output.replace_filename(artwork.stem().string() + (film.Axis == FilmAxis::X ? "-reveal-x.png" : "-reveal-y.png"));
    }
    const std::filesystem::path artwork = args.inputFile(typed);
    film.Pitch = FilmPitch(args, artwork);
    film.Opaque = args.has("opaque") ? args.integer("opaque", "", 1, film.Pitch - 1, "the opaque width")
                                     : DefaultOpaqueWidth(film.Pitch);
    if (args.has("phase")) film.Phase = args.integer("phase", "", 0, film.Pitch - 1, "the phase");
    CheckFilmSettings(film);
    RevealPng png(output, {artwork});  // a bad destination fails before the artwork is read
    RevealView view;
    if (PrintModelGiven(args)) {
        // As printed: the marks grown by the spread, the cells' reflectance by the halftone law.
        AssessmentSettings settings;
        settings.Film = film;
        settings.Model = ParsePrintModel(args);
        settings.Dpi = ArtworkDpi(args);
        settings.KeepPictures = true;
        const Assessment printed = AssessTiffFile(artwork, settings).Figures;
        view.Columns = printed.ViewColumns;
        view.Rows = printed.ViewRows;
        view.Grey = printed.View;
        view.Contrast = printed.Contrast;
        view.ReferenceContrast = printed.PlainContrast;
        view.Phase = printed.Phase;
        png.write(view);
    } else {
        view = RevealTiff(artwork, film, png);
        png.finish();
    }
    std::FILE* messages = MessageStream(png.toStandardOutput());
    PrintContrast(view, messages);
    if (!png.toStandardOutput()) std::fprintf(messages, "%s\n", output.c_str());
    return kExitDone;
}

}  // namespace

Command RevealCommand() {
    Command c;
    c.Name = "reveal";
    c.Summary = "show a 1-bit TIFF artwork as seen through its decoder film, as a PNG file";
    c.Description =
        "Simulates the decoder film laid over a 1-bit TIFF artwork (this program's or another's)\n"
        "and writes what it shows as a PNG picture with one grey pixel per cell, dark where ink\n"
        "shows through the film's clear lines. Prints the contrast found: the spread of the cells'\n"
        "visible ink over the artwork's mean ink share (0 for an even view, about 1 for a picture\n"
        "half black, half white), with the same measure without the film, then the path written.\n"
        "With --ink-spread, --paper, --ink or --yule-nielsen the artwork is seen as printed: the\n"
        "marks grown by the spread and the cells' reflectance by the halftone law (as 'assess').\n"
        "The file is read a row of cells at a time.";
    c.Argument = "ARTWORK.tif";
    c.ArgumentHelp = "The bilevel TIFF to look at; - reads standard input.";
    c.ArgumentComplete = Completion::File;
    c.ArgumentPattern = "*.[tT][iI][fF]*";
    c.Options = FilmPitchOptions();
    c.Options.insert(c.Options.end(), {
        AxisOption(),
        Option({"phase"}, "PX",
         "Offset of the film in pixels, 0 to the pitch less 1: its lines cover pixels PHASE to "
         "PHASE + opaque - 1 of every cell (default: the offset of strongest contrast)."),
        Option({"opaque"}, "PX", "Width of each film line in pixels (default: half the pitch, rounded down)."),
        Option({"o", "output"}, "FILE",
         "PNG file to write; - writes standard output, the contrast then going to standard error (default: "
         "ARTWORK-reveal-x.png or -y.png beside the artwork).").files("*.[pP][nN][gG]"),
    });
    for (Option& o : PrintModelOptions()) c.Options.push_back(o);
    c.Run = RunReveal;
    return c;
}

}  // namespace latentra::cli
