// Streaming BMP reader: headers checked up front, pixel data read once per request.
#include "pictures/bmp_picture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/error.h"

namespace latentra {
namespace {

constexpr std::int64_t FileHeaderSize = 14;
constexpr std::int64_t CoreHeaderSize = 12;        // OS/2 1.x: 16-bit width and height
constexpr std::int64_t InfoHeaderSize = 40;        // Windows 3 and later share this prefix
constexpr std::int64_t MaxHeaderSize = 124;        // Windows V5
constexpr std::size_t StreamBufferSize = 64 * 1024;

// Pictures claim at most this many pixels per metre (about 100 000 dpi); anything beyond is a
// corrupt header, not a real scan.
constexpr std::int32_t MaxDensity = 4'000'000;

enum Compression : std::uint32_t {
    Rgb = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,
    AlphaBitFields = 6,
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t les32(const std::uint8_t* p) { return static_cast<std::int32_t>(le32(p)); }

std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// A channel over white paper through alpha a (0 clear ... 255 opaque).
std::uint32_t overWhite(std::uint32_t c, std::uint32_t a) { return (c * a + 255 * (255 - a) + 127) / 255; }

}  // namespace

std::uint8_t BmpPicture::Channel::level(std::uint32_t pixel) const {
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

BmpPicture::BmpPicture(const std::filesystem::path& path)
    : file_(path, "Cannot read picture "), stream_(file_, StreamBufferSize), fileSize_(file_.size()) {
    readHeaders();
    if (encoding_ != Encoding::Plain) walkRle();
}

BmpPicture::~BmpPicture() = default;

void BmpPicture::fail(const std::string& reason) const { file_.fail(reason); }

void BmpPicture::readHeaders() {
    std::uint8_t head[FileHeaderSize + 4];
    if (fileSize_ < 2) fail("not a BMP file");
    stream_.read(head, std::min<std::size_t>(sizeof head, static_cast<std::size_t>(fileSize_)));
    if (head[0] != 'B' || head[1] != 'M') fail("not a BMP file");
    if (fileSize_ < static_cast<std::int64_t>(sizeof head)) fail("file is truncated");

    dataOffset_ = le32(head + 10);
    const std::int64_t headerSize = le32(head + 14);

    const bool core = headerSize == CoreHeaderSize;
    const bool os2v2 = headerSize == 16 || headerSize == 64;
    if (!core && !os2v2 && headerSize != InfoHeaderSize && headerSize != 52 && headerSize != 56 &&
        headerSize != 108 && headerSize != MaxHeaderSize)
        fail("unsupported header");
    if (FileHeaderSize + headerSize > fileSize_) fail("file is truncated");

    std::uint8_t h[MaxHeaderSize] = {};
    std::memcpy(h, head + FileHeaderSize, 4);
    stream_.read(h + 4, static_cast<std::size_t>(headerSize - 4));

    std::int64_t width = 0;
    std::int64_t height = 0;
    int planes = 0;
    std::uint32_t compression = Rgb;
    std::uint32_t colorsUsed = 0;
    std::uint32_t imageSize = 0;
    if (core) {
        width = le16(h + 4);
        height = le16(h + 6);
        planes = le16(h + 8);
        bitsPerPixel_ = le16(h + 10);
    } else {
        width = les32(h + 4);
        height = les32(h + 8);
        planes = le16(h + 12);
        bitsPerPixel_ = le16(h + 14);
        if (headerSize >= InfoHeaderSize) {
            compression = le32(h + 16);
            imageSize = le32(h + 20);
            const std::int32_t densityX = les32(h + 24);
            const std::int32_t densityY = les32(h + 28);
            if (densityX < 0 || densityY < 0 || densityX > MaxDensity || densityY > MaxDensity)
                fail("invalid resolution");
            colorsUsed = le32(h + 32);
        }
    }

    if (planes != 1) fail("invalid header");
    if (width <= 0 || height == 0) fail("invalid picture size");
    bottomUp_ = height > 0;
    if (height < 0) height = -height;
    if (width > MaxSide || height > MaxSide) fail("picture too large");
    width_ = static_cast<std::int32_t>(width);
    height_ = static_cast<std::int32_t>(height);

    // OS/2 2.x gives codes 3 and 4 to Huffman and 24-bit RLE, which are not read.
    bool bitFields = false;
    if (compression == Rle8 || compression == Rle4) {
        encoding_ = compression == Rle8 ? Encoding::Rle8 : Encoding::Rle4;
        if (bitsPerPixel_ != (compression == Rle8 ? 8 : 4)) fail("invalid header");
        if (!bottomUp_) fail("unsupported compression");
    } else if ((compression == BitFields || compression == AlphaBitFields) && !os2v2) {
        bitFields = true;
        if (bitsPerPixel_ != 16 && bitsPerPixel_ != 32) fail("invalid header");
    } else if (compression != Rgb) {
        fail("unsupported compression");
    }
    const int bpp = bitsPerPixel_;
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        fail("unsupported bit depth");

    std::int64_t tableStart = FileHeaderSize + headerSize;
    if (bitFields) {
        // Red, green, blue and alpha; the alpha mask only where the header or the code has one.
        std::uint32_t masks[4] = {};
        if (headerSize >= 52) {
            for (int c = 0; c < (headerSize >= 56 ? 4 : 3); ++c) masks[c] = le32(h + 40 + 4 * c);
        } else {
            const std::int64_t maskBytes = compression == AlphaBitFields ? 16 : 12;
            if (tableStart + maskBytes > fileSize_) fail("file is truncated");
            std::uint8_t m[16];
            stream_.read(m, static_cast<std::size_t>(maskBytes));
            for (int c = 0; c < maskBytes / 4; ++c) masks[c] = le32(m + 4 * c);
            tableStart += maskBytes;
        }
        const std::uint64_t limit = bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        std::uint32_t seen = 0;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t mask = masks[c];
            Channel& ch = channels_[c];
            ch.mask = mask;
            if (mask == 0 || mask > limit || (mask & seen) != 0) fail("invalid bit fields");
            ch.shift = std::countr_zero(mask);
            const std::uint32_t run = mask >> ch.shift;
            if ((run & (run + 1)) != 0) fail("invalid bit fields");
            ch.max = run;
            seen |= mask;
        }
        if (masks[3] != 0) {
            const std::uint32_t mask = masks[3];
            if (mask > limit || (mask & seen) != 0) fail("invalid bit fields");
            alpha_.mask = mask;
            alpha_.shift = std::countr_zero(mask);
            const std::uint32_t run = mask >> alpha_.shift;
            if ((run & (run + 1)) != 0) fail("invalid bit fields");
            alpha_.max = run;
        }
    } else if (bpp == 16) {
        channels_ = {Channel{0x7C00, 10, 31}, Channel{0x03E0, 5, 31}, Channel{0x001F, 0, 31}};
    } else if (bpp == 32) {
        channels_ = {Channel{0xFF0000, 16, 255}, Channel{0x00FF00, 8, 255}, Channel{0x0000FF, 0, 255}};
    }

    if (dataOffset_ < tableStart) fail("invalid header");
    if (dataOffset_ >= fileSize_) fail("file is truncated");

    if (bpp <= 8) {
        const std::int64_t entryBytes = core ? 3 : 4;
        const std::int64_t maxEntries = std::int64_t{1} << bpp;
        const std::int64_t room = (dataOffset_ - tableStart) / entryBytes;
        std::int64_t claimed = colorsUsed == 0 ? maxEntries : static_cast<std::int64_t>(colorsUsed);
        // OS/2 1.x headers have no count: the table runs up to the pixel data.
        if (core) claimed = std::min(maxEntries, room);
        if (claimed > room) fail("invalid palette");
        paletteSize_ = static_cast<int>(std::min(claimed, maxEntries));
        std::uint8_t table[256 * 4];
        stream_.seek(tableStart);
        stream_.read(table, static_cast<std::size_t>(paletteSize_ * entryBytes));
        for (int i = 0; i < paletteSize_; ++i) {
            const std::uint8_t* e = table + i * entryBytes;
            paletteLevels_[static_cast<std::size_t>(i)] = luma(e[2], e[1], e[0]);
        }
    }

    const std::int64_t available = fileSize_ - dataOffset_;
    if (imageSize != 0 && static_cast<std::int64_t>(imageSize) > available) fail("file is truncated");
    rowBytes_ = (width * bpp + 31) / 32 * 4;
    if (encoding_ == Encoding::Plain && rowBytes_ * height > available) fail("file is truncated");
    // Rows are checked against a short palette as they are read, the rest when the reading ends.
    if (encoding_ == Encoding::Plain && bpp <= 8 && paletteSize_ < (1 << bpp))
        rowChecked_.assign(static_cast<std::size_t>(height), false);
    dataEnd_ = dataOffset_ + (encoding_ == Encoding::Plain ? rowBytes_ * height : 0);
    // The file size field is often too small (old writers); only a claim of more than the file
    // holds shows a cut-off file.
    if (static_cast<std::int64_t>(le32(head + 2)) > fileSize_) fail("file is truncated");
}

std::vector<BmpPicture::RowRequest> BmpPicture::plan(std::span<const std::int32_t> ys) const {
    std::vector<RowRequest> rows;
    for (std::size_t i = 0; i < ys.size();) {
        std::size_t j = i;
        while (j < ys.size() && ys[j] == ys[i]) ++j;
        const std::int64_t stored = bottomUp_ ? std::int64_t{height_} - 1 - ys[i] : ys[i];
        rows.push_back({stored, i, j - i});
        i = j;
    }
    if (bottomUp_) std::reverse(rows.begin(), rows.end());
    return rows;
}

void BmpPicture::readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                            std::span<std::uint8_t> out) {
    // A caller's fault, reported as the interface promises, as an Error.
    if (out.size() != xs.size() * ys.size()) fail("pixels asked into an output of the wrong size");
    for (std::size_t k = 0; k < xs.size(); ++k)
        if (xs[k] < 0 || xs[k] >= width_ || (k > 0 && xs[k] < xs[k - 1])) fail("columns asked outside the picture or out of order");
    for (std::size_t i = 0; i < ys.size(); ++i)
        if (ys[i] < 0 || ys[i] >= height_ || (i > 0 && ys[i] < ys[i - 1])) fail("rows asked outside the picture or out of order");
    if (ys.empty() || xs.empty()) return;

    const std::vector<RowRequest> rows = plan(ys);
    if (encoding_ == Encoding::Plain)
        readPlain(xs, rows, out);
    else
        readRle(xs, rows, out);
}

void BmpPicture::finishReading() {
    // Every byte was there when the file was opened (the RLE stream was walked whole then): only
    // a file cut short since can lack rows, and its size shows it without reading them.
    if (file_.currentSize() < dataEnd_) fail("file is truncated");
    // A palette shorter than its indices reach: the rows the sampling passed over are read now,
    // in runs of rows a megabyte or so at a time, so an index past it anywhere is refused.
    if (rowChecked_.empty()) return;
    const std::int64_t chunkRows = std::max<std::int64_t>(1, (std::int64_t{1} << 20) / rowBytes_);
    std::vector<std::uint8_t> chunk;
    for (std::int64_t stored = 0; stored < height_;) {
        if (rowChecked_[static_cast<std::size_t>(stored)]) {
            ++stored;
            continue;
        }
        std::int64_t end = stored + 1;
        while (end < height_ && end - stored < chunkRows && !rowChecked_[static_cast<std::size_t>(end)]) ++end;
        chunk.resize(static_cast<std::size_t>((end - stored) * rowBytes_));
        file_.readAt(dataOffset_ + stored * rowBytes_, chunk.data(), chunk.size());
        for (std::int64_t r = stored; r < end; ++r) {
            if (!paletteIndicesFit(chunk.data() + (r - stored) * rowBytes_)) {
                const std::int64_t fromTop = bottomUp_ ? std::int64_t{height_} - 1 - r : r;
                fail("palette index out of range in row " + std::to_string(fromTop + 1) + " of " +
                     std::to_string(height_) + " (from the top)");
            }
            rowChecked_[static_cast<std::size_t>(r)] = true;
        }
        stored = end;
    }
}

bool BmpPicture::paletteIndicesFit(const std::uint8_t* row) const {
    // Whole bytes by their largest index (loops the compiler makes wide), the last part byte
    // pixel by pixel.
    const std::int64_t wholeBytes = std::int64_t{width_} * bitsPerPixel_ / 8;
    const auto limit = static_cast<unsigned>(paletteSize_);
    unsigned largest = 0;
    switch (bitsPerPixel_) {
    case 8:
        for (std::int64_t i = 0; i < wholeBytes; ++i) largest = std::max<unsigned>(largest, row[i]);
        break;
    case 4:
        for (std::int64_t i = 0; i < wholeBytes; ++i)
            largest = std::max(largest, std::max<unsigned>(row[i] >> 4, row[i] & 0x0Fu));
        break;
    default:
        for (std::int64_t i = 0; i < wholeBytes; ++i)
            for (int shift = 0; shift < 8; shift += bitsPerPixel_)
                largest = std::max(largest, (row[i] >> shift) & ((1u << bitsPerPixel_) - 1));
        break;
    }
    if (largest >= limit) return false;
    for (std::int64_t x = wholeBytes * 8 / bitsPerPixel_; x < width_; ++x) {
        const int shift = 8 - bitsPerPixel_ - static_cast<int>((x * bitsPerPixel_) % 8);
        if (static_cast<unsigned>((row[x * bitsPerPixel_ / 8] >> shift) & ((1 << bitsPerPixel_) - 1)) >= limit)
            return false;
    }
    return true;
}

void BmpPicture::checkPaletteIndices(const std::uint8_t* row, std::int64_t storedRow) {
    if (rowChecked_.empty()) return;
    if (!paletteIndicesFit(row)) fail("palette index out of range");
    rowChecked_[static_cast<std::size_t>(storedRow)] = true;
}

std::uint8_t BmpPicture::plainPixel(const std::uint8_t* row, std::int32_t x) const {
    const std::int64_t bit = std::int64_t{x} * bitsPerPixel_;
    const std::uint8_t* p = row + bit / 8;
    switch (bitsPerPixel_) {
    case 1:
    case 2:
    case 4: {
        const int shift = 8 - bitsPerPixel_ - static_cast<int>(bit % 8);
        return paletteLevels_[static_cast<std::size_t>((*p >> shift) & ((1 << bitsPerPixel_) - 1))];
    }
    case 8:
        return paletteLevels_[*p];
    case 24:
        return luma(p[2], p[1], p[0]);
    default: {
        const std::uint32_t v = bitsPerPixel_ == 16 ? le16(p) : le32(p);
        if (alpha_.mask != 0) {
            const std::uint32_t a = alpha_.level(v);
            return luma(overWhite(channels_[0].level(v), a), overWhite(channels_[1].level(v), a),
                        overWhite(channels_[2].level(v), a));
        }
        return luma(channels_[0].level(v), channels_[1].level(v), channels_[2].level(v));
    }
    }
}

void BmpPicture::readPlain(std::span<const std::int32_t> xs, const std::vector<RowRequest>& rows,
                           std::span<std::uint8_t> out) {
    const std::size_t n = xs.size();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes_));
    // Palette pictures: every row picks the same columns, so where each column's index stands
    // is worked out once.
    const bool indexed = bitsPerPixel_ <= 8;
    std::vector<std::uint32_t> byteOf;
    std::vector<std::uint8_t> shiftOf;
    if (indexed) {
        byteOf.resize(n);
        shiftOf.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::int64_t bit = std::int64_t{xs[k]} * bitsPerPixel_;
            byteOf[k] = static_cast<std::uint32_t>(bit / 8);
            shiftOf[k] = static_cast<std::uint8_t>(8 - bitsPerPixel_ - bit % 8);
        }
    }
    const auto mask = static_cast<std::uint8_t>((1u << std::min(bitsPerPixel_, 8)) - 1);
    for (const RowRequest& r : rows) {
        file_.readAt(dataOffset_ + r.storedRow * rowBytes_, row.data(), row.size());
        std::uint8_t* first = out.data() + r.firstOut * n;
        if (indexed) {
            checkPaletteIndices(row.data(), r.storedRow);
            for (std::size_t k = 0; k < n; ++k) first[k] = paletteLevels_[(row[byteOf[k]] >> shiftOf[k]) & mask];
        } else {
            for (std::size_t k = 0; k < n; ++k) first[k] = plainPixel(row.data(), xs[k]);
        }
        for (std::size_t c = 1; c < r.count; ++c) std::memcpy(first + c * n, first, n);
    }
}

// The walk when opening: checks every code and notes the state on first reaching every
// checkpointRows_-th row, so that any row can later be decoded from a nearby place.
void BmpPicture::walkRle() {
    checkpointRows_ = std::max<std::int64_t>(1, (std::int64_t{height_} + MaxRleCheckpoints - 1) / MaxRleCheckpoints);
    const auto count = static_cast<std::size_t>((std::int64_t{height_} + checkpointRows_ - 1) / checkpointRows_);
    checkpoints_.reserve(count);
    RleState state{dataOffset_, 0, 0, false};
    checkpoints_.push_back(state);
    while (checkpoints_.size() < count) {
        // Decodes up to the next checkpoint's row; every state reached there (even past it, after
        // a delta or the end) stands for the rows up to it, which hold index 0 before it.
        const auto next = static_cast<std::int64_t>(checkpoints_.size()) * checkpointRows_;
        decodeRle(state, next, {}, nullptr);
        while (checkpoints_.size() < count && (state.ended || static_cast<std::int64_t>(checkpoints_.size()) * checkpointRows_ <= state.y))
            checkpoints_.push_back(state);
    }
    // The last rows' codes are checked too, so a damaged stream fails when opened.
    if (!state.ended && state.y < height_) decodeRle(state, height_, {}, nullptr);
    dataEnd_ = state.offset;
    cursor_ = checkpoints_.front();
}

void BmpPicture::decodeRle(RleState& state, std::int64_t row, std::span<const std::int32_t> xs, std::uint8_t* levels) {
    const bool four = encoding_ == Encoding::Rle4;
    const bool checking = levels == nullptr;  // the walk checks indices; reads trust it
    const std::size_t n = xs.size();
    std::size_t k = 0;  // the first sampled column at or right of x
    if (levels != nullptr) std::fill(levels, levels + n, paletteLevels_[0]);
    if (state.ended || state.y > row) return;
    const auto index = [&](int value) {
        if (value >= paletteSize_) fail("palette index out of range");
        return paletteLevels_[static_cast<std::size_t>(value)];
    };
    stream_.seek(state.offset);
    std::int64_t x = state.x;
    std::int64_t y = state.y;
    const bool wanted = levels != nullptr;
    while (y < row || (wanted && y == row)) {
        const int count = stream_.byte();
        const int value = stream_.byte();
        if (count > 0) {
            if (x + count > width_) fail("invalid compressed data");
            if (checking) {
                index(four ? value >> 4 : value);
                if (four && count > 1) index(value & 0x0F);
            }
            if (wanted && y == row) {
                while (k < n && xs[k] < x) ++k;  // left of x after a delta: index 0
                for (; k < n && xs[k] < x + count; ++k) {
                    const std::int64_t i = xs[k] - x;
                    levels[k] = index(four ? ((i % 2 == 0) ? value >> 4 : value & 0x0F) : value);
                }
            }
            x += count;
        } else if (value == 0) {  // end of line
            ++y;
            x = 0;
        } else if (value == 1) {  // end of picture: the rest keeps index 0
            state = {stream_.position(), height_, 0, true};
            return;
        } else if (value == 2) {  // delta: move right and down, leaving index 0 behind
            const int dx = stream_.byte();
            const int dy = stream_.byte();
            if (x + dx > width_ || y + dy >= height_) fail("invalid compressed data");
            x += dx;
            y += dy;
        } else {  // a literal run of `value` pixels, padded to whole 16-bit words
            if (x + value > width_) fail("invalid compressed data");
            const int bytes = four ? (value + 1) / 2 : value;
            const int padded = bytes + bytes % 2;
            if (checking || (wanted && y == row)) {
                std::uint8_t literal[256];
                stream_.read(literal, static_cast<std::size_t>(padded));
                const auto pixel = [&](std::int64_t i) {
                    return four ? ((i % 2 == 0) ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F) : literal[i];
                };
                if (checking)
                    for (int i = 0; i < value; ++i) index(pixel(i));
                if (wanted && y == row) {
                    while (k < n && xs[k] < x) ++k;
                    for (; k < n && xs[k] < x + value; ++k) levels[k] = index(pixel(xs[k] - x));
                }
            } else {
                stream_.seek(stream_.position() + padded);
            }
            x += value;
        }
        if (y >= height_) {  // the last row ended; what follows is not read
            state = {stream_.position(), height_, 0, true};
            return;
        }
    }
    state = {stream_.position(), y, x, false};
}

void BmpPicture::readRle(std::span<const std::int32_t> xs, const std::vector<RowRequest>& rows,
                         std::span<std::uint8_t> out) {
    const std::size_t n = xs.size();
    for (const RowRequest& r : rows) {
        // From the cursor when it stands at or before the row and no further than a checkpoint
        // gap away; from the nearest checkpoint otherwise.
        const RleState& near = checkpoints_[static_cast<std::size_t>(r.storedRow / checkpointRows_)];
        const bool cursorUsable = !cursor_.ended && cursor_.y <= r.storedRow && cursor_.y >= near.y;
        RleState state = cursorUsable ? cursor_ : near;
        std::uint8_t* first = out.data() + r.firstOut * n;
        decodeRle(state, r.storedRow, xs, first);
        cursor_ = state;
        for (std::size_t c = 1; c < r.count; ++c) std::memcpy(first + c * n, first, n);
    }
}

}  // namespace latentra
