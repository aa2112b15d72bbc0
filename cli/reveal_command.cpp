// latentra-cli reveal: a bilevel TIFF seen through its decoder film, one grey pixel per cell.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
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
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.append(type, 4);
    out += data;
    const auto* crcFrom = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    PutBigEndian(out, static_cast<std::uint32_t>(crc32(0, crcFrom, static_cast<uInt>(4 + data.size()))));
}

// Raw deflate of one run of rows, each behind its filter byte 0 (none). Every run but the last
// ends on a byte boundary (a full flush), so the runs joined make one stream.
struct Piece {
    std::string Deflated;
    uLong Adler = 1;
    uLong Length = 0;
    bool Failed = false;
};

void DeflateRows(const RevealView& view, std::int32_t first, std::int32_t end, bool last, Piece& piece) {
    const auto columns = static_cast<std::size_t>(view.Columns);
    std::string filtered;
    filtered.reserve(static_cast<std::size_t>(end - first) * (columns + 1));
    for (std::int32_t r = first; r < end; ++r) {
        filtered.push_back('\0');
        filtered.append(reinterpret_cast<const char*>(view.Grey.data()) + static_cast<std::size_t>(r) * columns, columns);
    }
    piece.Length = static_cast<uLong>(filtered.size());
    piece.Adler = adler32(1, reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uInt>(filtered.size()));
    z_stream z{};
    // The view is mostly long runs of a few greys: run-length deflate packs them well, fast.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
        piece.Failed = true;
        return;
    }
    piece.Deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(filtered.data());
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.Deflated.data());
    z.avail_out = static_cast<uInt>(piece.Deflated.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    piece.Failed = last ? result != Z_STREAM_END : (result != Z_OK || z.avail_in != 0);
    piece.Deflated.resize(piece.Deflated.size() - z.avail_out);
    deflateEnd(&z);
}

// The whole PNG file of the view, one grey byte a pixel; its rows are compressed in runs on
// several threads, as the view of a large artwork has tens of millions of pixels.
std::string EncodePng(const RevealView& view) {
    const std::int32_t runs = std::clamp<std::int32_t>(view.Rows / 256, 1, 8);
    std::vector<Piece> pieces(static_cast<std::size_t>(runs));
    std::vector<std::thread> threads;
    for (std::int32_t i = 0; i < runs; ++i) {
        const std::int32_t first = static_cast<std::int32_t>(std::int64_t{view.Rows} * i / runs);
        const std::int32_t end = static_cast<std::int32_t>(std::int64_t{view.Rows} * (i + 1) / runs);
        threads.emplace_back(DeflateRows, std::cref(view), first, end, i == runs - 1,
                             std::ref(pieces[static_cast<std::size_t>(i)]));
    }
    for (std::thread& t : threads) t.join();

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBigEndian(header, static_cast<std::uint32_t>(view.Columns));
    PutBigEndian(header, static_cast<std::uint32_t>(view.Rows));
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no filter choice, no interlace
    PutChunk(png, "IHDR", header);
    uLong adler = 1;
    std::string data("\x78\x01", 2);  // zlib stream header: deflate, 32 KiB window
    for (const Piece& piece : pieces) {
        if (piece.Failed) throw Error("the PNG encoder failed");
        adler = adler32_combine(adler, piece.Adler, static_cast<z_off_t>(piece.Length));
        data += piece.Deflated;
    }
    PutBigEndian(data, static_cast<std::uint32_t>(adler));
    PutChunk(png, "IDAT", data);
    PutChunk(png, "IEND", "");
    return png;
}

}  // namespace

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

void RevealPng::write(const RevealView& view) {
    std::string bytes;
    try {
        bytes = EncodePng(view);
    } catch (const Error& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.what());
    }
    if (standardOutput_) {
        standardOutput_->write(bytes.data(), bytes.size());
        standardOutput_->flush();
        return;
    }
    try {
        out_->write(bytes.data(), bytes.size());
        out_->commit();
    } catch (const FileError& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.reason());
    }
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
    args.required("line-width");
    film.Pitch = args.integer("line-width", "", 2, 255, "the line width");
    film.Opaque = args.has("opaque") ? args.integer("opaque", "", 1, film.Pitch - 1, "the opaque width")
                                     : DefaultOpaqueWidth(film.Pitch);
    if (args.has("phase")) film.Phase = args.integer("phase", "", 0, film.Pitch - 1, "the phase");
    CheckFilmSettings(film);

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
    RevealPng png(output, {artwork});  // a bad destination fails before the artwork is read
    const RevealView view = RevealTiff(artwork, film);
    png.write(view);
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
        "The file is read a row of cells at a time.";
    c.Argument = "ARTWORK.tif";
    c.ArgumentHelp = "The bilevel TIFF to look at; - reads standard input.";
    c.ArgumentComplete = Completion::File;
    c.ArgumentPattern = "*.[tT][iI][fF]*";
    c.Options = {
        Option({"line-width"}, "PX", "Side of one cell in pixels, the pitch of the film's lines, 2 to 255. Required."),
        AxisOption(),
        Option({"phase"}, "PX",
         "Offset of the film in pixels, 0 to the pitch less 1: its lines cover pixels PHASE to "
         "PHASE + opaque - 1 of every cell (default: the offset of strongest contrast)."),
        Option({"opaque"}, "PX", "Width of each film line in pixels (default: half the pitch, rounded down)."),
        Option({"o", "output"}, "FILE",
         "PNG file to write; - writes standard output, the contrast then going to standard error (default: "
         "ARTWORK-reveal-x.png or -y.png beside the artwork).").files("*.[pP][nN][gG]"),
    };
    c.Run = RunReveal;
    return c;
}

}  // namespace latentra::cli
