// PNG through libpng, row by row. libpng reports errors by longjmp: every call that may fail
// runs in a small function holding nothing that needs destroying, and the message it leaves
// becomes the Error thrown afterwards.
#include "pictures/png_picture.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "engine/error.h"
#include "pictures/brightness.h"

namespace latentra {

// One reading of the file from its first byte: the open input, libpng's two structs and the
// messages its callbacks leave. libpng holds this object's address as its error pointer and its
// read pointer, so it must not move while in use and cannot be copied. The destructor also serves
// a half-built decoder, since png_destroy_read_struct accepts structs that are still null.
struct PngPicture::Decoder {
    explicit Decoder(const std::filesystem::path& path) : file(path, "Cannot read picture "), stream(file) {}
    ~Decoder() { png_destroy_read_struct(&png, &info, nullptr); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    InputFile file;
    InputStream stream;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char error[256] = {};
    char readError[512] = {};  // the input file's own message, whole
};

namespace {

using Decoder = PngPicture::Decoder;

// libpng requires that its error function does not return. The message is copied into the decoder
// first, because its text need not outlive the jump; control then lands in the setjmp of
// ReadHeader, ReadRow or ReadEnd, whichever is running.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
    std::snprintf(d->error, sizeof d->error, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, std::size_t length) {
    auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
    // The failure is noted in a flag and raised after the catch block: a C++ exception must not
    // unwind through libpng's C frames, and a longjmp out of the handler would leave the caught
    // exception undestroyed.
    bool failed = false;
    try {
        d->stream.read(data, length);
    } catch (const std::exception& e) {
        std::snprintf(d->readError, sizeof d->readError, "%s", e.what());
        failed = true;
    }
    if (failed) png_error(png, "read error");
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
    int depth = 8;
    int channels = 0;
    std::size_t rowBytes = 0;
    bool interlaced = false;
    // The pointers lead into memory owned by the decoder's info struct, so restart copies what it
    // needs while that decoder lives.
    png_colorp palette = nullptr;
    int paletteSize = 0;
    png_bytep paletteAlpha = nullptr;
    int paletteAlphas = 0;
    png_color_16p key = nullptr;
};

// Reads the chunks before the pixels; rows are then handed out as stored (samples packed below
// 8 bits, 16-bit samples big-endian). False when libpng failed.
bool ReadHeader(Decoder* d, Header* h, png_uint_32 maxSide) {
    // The jump target is set anew in each function that calls libpng for reading, since a longjmp
    // into a function that has returned is undefined.
    if (setjmp(png_jmpbuf(d->png))) return false;
    png_set_user_limits(d->png, maxSide, maxSide);
    // Only the chunks that make the pixels are read (IHDR, PLTE, tRNS, IDAT, IEND): every other
    // chunk is skipped unread, so a thousand small zTXt chunks cannot make libpng hold gigabytes
    // of inflated text that nothing here looks at.
    png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(d->png, d, OnRead);
    png_read_info(d->png, d->info);
    h->interlaced = png_get_interlace_type(d->png, d->info) == PNG_INTERLACE_ADAM7;
    // No transformation and no interlace handling is asked for, so the layout read below is the
    // stored one, and an interlaced file yields the narrow rows of its passes, which
    // decodeInterlaced puts in place.
    png_read_update_info(d->png, d->info);
    h->width = png_get_image_width(d->png, d->info);
    h->height = png_get_image_height(d->png, d->info);
    h->colourType = png_get_color_type(d->png, d->info);
    h->depth = png_get_bit_depth(d->png, d->info);
    h->channels = png_get_channels(d->png, d->info);
    h->rowBytes = png_get_rowbytes(d->png, d->info);
    if (png_get_valid(d->png, d->info, PNG_INFO_PLTE) != 0) png_get_PLTE(d->png, d->info, &h->palette, &h->paletteSize);
    if (png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0)
        png_get_tRNS(d->png, d->info, &h->paletteAlpha, &h->paletteAlphas, &h->key);
    return true;
}

// A sample of `depth` bits widened to 8, rounding as libpng does.
std::uint32_t Eight(std::uint32_t v, int depth) {
    switch (depth) {
    case 1: return v * 255;
    case 2: return v * 85;
    case 4: return v * 17;
    case 8: return v;
    // For 16 bits this is division by 257, rounded to the nearest: 128 gives 65535 >> 16 = 0, 129
    // gives 65790 >> 16 = 1, and 65535 gives 255.
    default: return (v * 255 + 32895) >> 16;
    }
}

bool ReadRow(Decoder* d, png_bytep row) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    png_read_row(d->png, row, nullptr);
    return true;
}

// The chunks after the pixel data, up to IEND, with their checksums.
bool ReadEnd(Decoder* d) {
    if (setjmp(png_jmpbuf(d->png))) return false;
    png_read_end(d->png, nullptr);
    return true;
}

// The input file's message goes first and unchanged, because it is already whole; libpng knows
// such a failure just as "read error".
[[noreturn]] void Fail(const Decoder& d) {
    if (d.readError[0] != '\0') throw Error(d.readError);
    d.file.fail(d.error[0] != '\0' ? d.error : "cannot be decoded");
}

}  // namespace

PngPicture::PngPicture(const std::filesystem::path& path) : path_(path) { restart(); }

PngPicture::~PngPicture() = default;

// The new decoder is built in a local and stored last, so a throw on the way leaves decoder_ null
// and the next request starts from the top. A width_ of 0 marks the first call, which fills the
// fields; later calls check the header against them, since palette_ and key_ are kept from that
// first reading.
void PngPicture::restart() {
    decoder_.reset();
    current_ = -1;
    auto d = std::make_unique<Decoder>(path_);
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d.get(), OnError, OnWarning);
    if (d->png == nullptr) d->file.fail("out of memory");
    d->info = png_create_info_struct(d->png);
    if (d->info == nullptr) d->file.fail("out of memory");
    Header h;
    if (!ReadHeader(d.get(), &h, MaxSide)) Fail(*d);
    // level computes its offsets from this layout, so a row of another length is refused. Ten
    // pixels of one 1-bit channel need (10 + 7) / 8 = 2 bytes.
    if (h.channels < 1 || h.channels > 4 ||
        h.rowBytes != (std::size_t{h.width} * static_cast<std::size_t>(h.channels * h.depth) + 7) / 8)
        d->file.fail("unsupported pixel layout");
    if (width_ != 0) {
        if (h.width != static_cast<png_uint_32>(width_) || h.height != static_cast<png_uint_32>(height_) ||
            h.colourType != colourType_ || h.depth != depth_)
            d->file.fail("the file changed while it was read");
    } else {
        width_ = static_cast<std::int32_t>(h.width);
        height_ = static_cast<std::int32_t>(h.height);
        colourType_ = h.colourType;
        depth_ = h.depth;
        channels_ = h.channels;
        if (colourType_ == PNG_COLOR_TYPE_PALETTE) {
            // Indices past the palette read as black, as libpng's own expansion gives them.
            for (int i = 0; i < h.paletteSize && i < 256; ++i) {
                // tRNS may list fewer alphas than the palette has entries; the remaining entries
                // are opaque.
                const std::uint32_t alpha = i < h.paletteAlphas ? h.paletteAlpha[i] : 255;
                palette_[i] = LumaOverWhite(h.palette[i].red, h.palette[i].green, h.palette[i].blue, alpha);
            }
        } else if (h.key != nullptr) {
            keyed_ = true;
            key_[0] = colourType_ == PNG_COLOR_TYPE_GRAY ? h.key->gray : h.key->red;
            key_[1] = h.key->green;
            key_[2] = h.key->blue;
        }
        interlaced_ = h.interlaced;
        // Counted in 64 bits, as two sides of MaxSide multiply to 10^12. 8192 x 8192 is exactly 64
        // << 20 and passes; one more row is refused.
        if (interlaced_ && std::int64_t{width_} * height_ > MaxInterlacedPixels)
            d->file.fail("an interlaced picture of " + std::to_string(width_) + " x " + std::to_string(height_) +
                         " pixels needs more than the " + std::to_string(MaxInterlacedPixels >> 20) +
                         " MB this program gives one; save it without interlacing");
    }
    row_.resize(h.rowBytes);
    decoder_ = std::move(d);
}

std::uint8_t PngPicture::level(const std::uint8_t* row, std::int32_t x) const {
    const auto index = static_cast<std::size_t>(x) * static_cast<std::size_t>(channels_);
    const auto sample = [&](std::size_t s) -> std::uint32_t {
        const std::size_t i = index + s;
        switch (depth_) {
        case 8: return row[i];
        case 16: return static_cast<std::uint32_t>(row[2 * i] << 8 | row[2 * i + 1]);
        default: {
            // Samples below 8 bits are packed from the high bits down: at 2 bits, x = 5 starts at
            // bit 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            const std::size_t bit = i * static_cast<std::size_t>(depth_);
            return (row[bit / 8] >> (8 - depth_ - static_cast<int>(bit % 8))) & ((1u << depth_) - 1);
        }
        }
    };
    switch (colourType_) {
    case PNG_COLOR_TYPE_PALETTE:
        return palette_[sample(0)];
    case PNG_COLOR_TYPE_GRAY: {
        const std::uint32_t v = sample(0);
        // The key is compared at the stored depth, before widening: different 16-bit greys can
        // widen to the same 8 bits, and just one of them is clear. Clear over white is 255.
        return keyed_ && v == key_[0] ? 255 : static_cast<std::uint8_t>(Eight(v, depth_));
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return OverWhite(Eight(sample(0), depth_), Eight(sample(1), depth_));
    case PNG_COLOR_TYPE_RGB: {
        const std::uint32_t r = sample(0), g = sample(1), b = sample(2);
        if (keyed_ && r == key_[0] && g == key_[1] && b == key_[2]) return 255;
        return Luma(Eight(r, depth_), Eight(g, depth_), Eight(b, depth_));
    }
    default:
        return LumaOverWhite(Eight(sample(0), depth_), Eight(sample(1), depth_), Eight(sample(2), depth_),
                             Eight(sample(3), depth_));
    }
}

// Leaves row y in row_. With row 5 held, y = 9 decodes rows 6 to 9, y = 5 decodes nothing, and y =
// 3 starts the file again and decodes rows 0 to 3.
void PngPicture::advanceTo(std::int32_t y) {
    if (decoder_ == nullptr || y < current_) restart();
    while (current_ < y) {
        if (!ReadRow(decoder_.get(), row_.data())) {
            // libpng cannot go on after an error: the next request starts the file again.
            const std::unique_ptr<Decoder> spent = std::move(decoder_);
            Fail(*spent);
        }
        ++current_;
    }
}

void PngPicture::decodeInterlaced() {
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 255);
    const auto w = static_cast<png_uint_32>(width_), h = static_cast<png_uint_32>(height_);
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
        // libpng itself passes over empty passes, so a row read here would belong to a later one.
        // A picture 4 pixels wide has no columns in pass 1, which starts at column 4.
        if (columns == 0 || rows == 0) continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            if (!ReadRow(decoder_.get(), row_.data())) {
                const std::unique_ptr<Decoder> spent = std::move(decoder_);
                Fail(*spent);
            }
            // In pass 6, r = 2 is picture row 5; in pass 1, c = 1 is picture column 12.
            std::uint8_t* out = whole.data() + std::size_t{PNG_ROW_FROM_PASS_ROW(r, pass)} * w;
            for (png_uint_32 c = 0; c < columns; ++c)
                out[PNG_COL_FROM_PASS_COL(c, pass)] = level(row_.data(), static_cast<std::int32_t>(c));
        }
    }
    // Every row is decoded: the file's end is checked at once.
    if (!ReadEnd(decoder_.get())) {
        const std::unique_ptr<Decoder> spent = std::move(decoder_);
        Fail(*spent);
    }
    // Stored after the file's end has been checked, so a damaged file leaves whole_ empty and the
    // next readPixels decodes it again instead of serving a partial picture.
    whole_ = std::move(whole);
    decoder_.reset();
}

void PngPicture::finishReading() {
    // Interlaced pictures were read to the end as they were decoded; nothing read, nothing sampled.
    if (interlaced_ || decoder_ == nullptr) return;
    // current_ is at most height_ - 1, so this moves forward and does not restart the file.
    advanceTo(height_ - 1);
    if (!ReadEnd(decoder_.get())) {
        const std::unique_ptr<Decoder> spent = std::move(decoder_);
        Fail(*spent);
    }
    // The file is read: a row asked for later starts it again.
    decoder_.reset();
}

// Fills out row by row in the order of ys, and within a row in the order of xs. Repeated indices
// are allowed; ascending ys let a picture that is not interlaced be decoded in one run.
void PngPicture::readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                            std::span<std::uint8_t> out) {
    if (out.size() != xs.size() * ys.size()) throw std::invalid_argument("readPixels: output size");
    for (const std::int32_t x : xs)
        if (x < 0 || x >= width_) throw std::invalid_argument("readPixels: columns");
    for (const std::int32_t y : ys)
        if (y < 0 || y >= height_) throw std::invalid_argument("readPixels: rows");
    if (interlaced_ && whole_.empty()) {
        if (decoder_ == nullptr) restart();
        decodeInterlaced();
    }
    std::size_t k = 0;
    for (const std::int32_t y : ys) {
        if (interlaced_) {
            const std::uint8_t* row = whole_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
            for (const std::int32_t x : xs) out[k++] = row[x];
            continue;
        }
        advanceTo(y);
        for (const std::int32_t x : xs) out[k++] = level(row_.data(), x);
    }
}

}  // namespace latentra
