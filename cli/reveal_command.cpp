// latentra-cli reveal: a bilevel TIFF seen through its decoder film, one grey pixel per cell.
// The PNG views are written by our own few lines over zlib rather than libpng: a grey picture
// needs only a header and deflated rows, and assess's leak map is deflated in blocks on several
// threads and joined into one stream, which libpng cannot do (it deflates on the one thread).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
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
//
// Or blocks of rows deflated apart on several threads and joined: a deflate stream may be cut
// wherever the compressor was flushed to a byte boundary, and a block deflated on its own and
// flushed so never refers back to data before it, so the blocks' streams laid end to end are one
// stream, closed by an empty last block; the Adler-32 of the whole is combined from the blocks'.
// zlib deflates the blocks; the joining (as pigz does it) is ours, since neither zlib nor libpng
// deflates one stream on several threads.
class RevealPng::Encoder {
public:
    Encoder() : chunk_(kChunk) {
        if (deflateInit2(&z_, kLevel, Z_DEFLATED, 15, 8, kStrategy) != Z_OK) throw Error("the PNG encoder failed");
        z_.next_out = chunk_.data();
        z_.avail_out = static_cast<uInt>(kChunk);
    }
    ~Encoder() {
        deflateEnd(&z_);
        for (z_stream* z : idle_) {
            deflateEnd(z);
            delete z;
        }
    }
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
        if (blocks_) throw Error("rows of the view came both one by one and in blocks");
        rowByRow_ = true;
        if (grey.size() != static_cast<std::size_t>(columns_)) throw Error("a row of the view has the wrong width");
        std::string out;
        const Bytef none = 0;
        feed(&none, 1, Z_NO_FLUSH, out);
        feed(grey.data(), grey.size(), Z_NO_FLUSH, out);
        return out;
    }
    // A block of rows deflated on its own: its Adler-32 (4 bytes, big-endian), then its deflate
    // data, ending on a byte boundary and not the stream's last. Safe on several threads at once.
    std::vector<std::uint8_t> pack(std::int32_t count, std::span<const std::uint8_t> grey) {
        const auto width = static_cast<std::size_t>(columns_);
        if (count < 1 || grey.size() != static_cast<std::size_t>(count) * width) throw Error("a block of the view has the wrong size");
        z_stream* z = deflater();
        // Room for a map of few greys; grown where the block packs less well.
        std::vector<std::uint8_t> out(4 + grey.size() / 16 + 256);
        std::size_t done = 4;
        uLong adler = adler32(0, nullptr, 0);
        const Bytef none = 0;
        const auto feedBlock = [&](const Bytef* data, std::size_t size, int flush) {
            z->next_in = const_cast<Bytef*>(data);
            z->avail_in = static_cast<uInt>(size);
            for (;;) {
                if (done == out.size()) out.resize(2 * out.size());
                z->next_out = out.data() + done;
                z->avail_out = static_cast<uInt>(out.size() - done);
                const int result = deflate(z, flush);
                done = out.size() - z->avail_out;
                if (result == Z_STREAM_ERROR) throw Error("the PNG encoder failed");
                if (z->avail_in == 0 && z->avail_out != 0) return;
            }
        };
        try {
            for (std::int32_t r = 0; r < count; ++r) {
                const Bytef* line = grey.data() + static_cast<std::size_t>(r) * width;
                adler = adler32(adler32(adler, &none, 1), line, static_cast<uInt>(width));
                feedBlock(&none, 1, Z_NO_FLUSH);
                feedBlock(line, width, r + 1 == count ? Z_SYNC_FLUSH : Z_NO_FLUSH);
            }
        } catch (...) {
            release(z);
            throw;
        }
        release(z);
        out.resize(done);
        for (int shift = 24, i = 0; shift >= 0; shift -= 8, ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(adler >> shift);
        return out;
    }
    // What a packed block adds to the file, the blocks taken in order: whole IDAT chunks.
    std::string block(std::int32_t count, const std::vector<std::uint8_t>& packed) {
        if (rowByRow_) throw Error("rows of the view came both one by one and in blocks");
        if (packed.size() < 4) throw Error("a block of the view has the wrong size");
        std::string out;
        if (!blocks_) {
            blocks_ = true;
            const Bytef header[2] = {0x78, 0x01};  // deflate with a 32 KiB window, the fastest level
            put(header, 2, out);
        }
        std::uint32_t adler = 0;
        for (std::size_t i = 0; i < 4; ++i) adler = adler << 8 | packed[i];
        const auto bytes = static_cast<z_off_t>(count) * (columns_ + 1);
        adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, adler, bytes));
        put(packed.data() + 4, packed.size() - 4, out);
        return out;
    }
    std::string end() {
        std::string out;
        if (blocks_) {
            // An empty last block of fixed codes, then the stream's Adler-32.
            const Bytef last[6] = {0x03, 0x00, static_cast<Bytef>(adler_ >> 24), static_cast<Bytef>(adler_ >> 16),
                                   static_cast<Bytef>(adler_ >> 8), static_cast<Bytef>(adler_)};
            put(last, sizeof last, out);
        } else {
            feed(nullptr, 0, Z_FINISH, out);
        }
        PutChunk(out, "IDAT", reinterpret_cast<const char*>(chunk_.data()), kChunk - z_.avail_out);
        PutChunk(out, "IEND", "", 0);
        return out;
    }

private:
    static constexpr std::size_t kChunk = 256 * 1024;
    // The view is mostly long runs of a few greys: run-length deflate packs them well, fast.
    static constexpr int kLevel = 1;
    static constexpr int kStrategy = Z_RLE;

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
    // Deflated bytes into the chunk being filled, as deflate puts them there in feed().
    void put(const Bytef* data, std::size_t size, std::string& out) {
        while (size > 0) {
            if (z_.avail_out == 0) {
                PutChunk(out, "IDAT", reinterpret_cast<const char*>(chunk_.data()), kChunk);
                z_.next_out = chunk_.data();
                z_.avail_out = static_cast<uInt>(kChunk);
            }
            const std::size_t n = std::min<std::size_t>(size, z_.avail_out);
            std::copy_n(data, n, z_.next_out);
            z_.next_out += n;
            z_.avail_out -= static_cast<uInt>(n);
            data += n;
            size -= n;
        }
    }
    // Raw deflate streams for the blocks, one a thread at a time, kept for the next block.
    z_stream* deflater() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                z_stream* z = idle_.back();
                idle_.pop_back();
                if (deflateReset(z) == Z_OK) return z;
                deflateEnd(z);
                delete z;
            }
        }
        auto z = std::make_unique<z_stream>();
        if (deflateInit2(z.get(), kLevel, Z_DEFLATED, -15, 8, kStrategy) != Z_OK) throw Error("the PNG encoder failed");
        return z.release();
    }
    void release(z_stream* z) {
        const std::lock_guard lock(mutex_);
        idle_.push_back(z);
    }

    z_stream z_{};
    std::vector<Bytef> chunk_;
    std::int32_t columns_ = 0;
    bool rowByRow_ = false, blocks_ = false;
    std::uint32_t adler_ = 1;  // of no data
    std::mutex mutex_;
    std::vector<z_stream*> idle_;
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

std::vector<std::uint8_t> RevealPng::packRows(std::int32_t, std::int32_t count, std::span<const std::uint8_t> grey) {
    if (!encoder_) throw Error("Cannot write " + name_.string() + ": rows of the view out of order");
    try {
        return encoder_->pack(count, grey);
    } catch (const Error& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.what());
    }
}

void RevealPng::viewPacked(std::int32_t first, std::int32_t count, std::vector<std::uint8_t> packed) {
    if (!encoder_ || first != rowsWritten_ || count < 1 || count > rows_ - rowsWritten_) {
        throw Error("Cannot write " + name_.string() + ": rows of the view out of order");
    }
    std::string bytes;
    try {
        bytes = encoder_->block(count, packed);
    } catch (const Error& e) {
        throw Error("Cannot write " + name_.string() + ": " + e.what());
    }
    put(bytes);
    rowsWritten_ += count;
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
