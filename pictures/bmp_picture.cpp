// Streaming BMP reader: headers checked up front, pixel data read once per request.
#include "pictures/bmp_picture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

#include "engine/error.h"

namespace latentra {
namespace {

constexpr std::int64_t FileHeaderSize = 14;
constexpr std::int64_t CoreHeaderSize = 12;        // OS/2 1.x: 16-bit width and height
constexpr std::int64_t InfoHeaderSize = 40;        // Windows 3 and later share this prefix
constexpr std::int64_t MaxHeaderSize = 124;        // Windows V5
constexpr std::size_t StreamBufferSize = 256 * 1024;
static_assert(sizeof(long) >= 8, "offsets past 2 GiB are passed to fseek as long");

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

}  // namespace

std::uint8_t BmpPicture::Channel::level(std::uint32_t pixel) const {
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

BmpPicture::BmpPicture(const std::filesystem::path& path) : path_(path) {
    file_.reset(std::fopen(path_.c_str(), "rb"));
    if (!file_) fail(std::strerror(errno));
    streamBuffer_.resize(StreamBufferSize);
    std::setvbuf(file_.get(), streamBuffer_.data(), _IOFBF, streamBuffer_.size());
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) fail("cannot read the file");
    const long end = std::ftell(file_.get());
    if (end < 0) fail("cannot read the file");
    fileSize_ = end;
    position_ = -1;
    seekTo(0);
    readHeaders();
}

BmpPicture::~BmpPicture() = default;

void BmpPicture::fail(const std::string& reason) const {
    throw Error("Cannot read picture " + path_.string() + ": " + reason);
}

void BmpPicture::seekTo(std::int64_t offset) {
    if (offset == position_) return;
    if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) fail("cannot read the file");
    position_ = offset;
}

void BmpPicture::readBytes(void* into, std::size_t size) {
    if (position_ + static_cast<std::int64_t>(size) > fileSize_) fail("file is truncated");
    if (std::fread(into, 1, size, file_.get()) != size) {
        position_ = -1;
        fail(std::ferror(file_.get()) ? "cannot read the file" : "file is truncated");
    }
    position_ += static_cast<std::int64_t>(size);
}

// Rows of uncompressed data are read exactly, without the stream: the rows a sampling picks are
// often further apart than a buffer, which would read the whole file for them.
void BmpPicture::readAt(std::int64_t offset, void* into, std::size_t size) {
    if (offset + static_cast<std::int64_t>(size) > fileSize_) fail("file is truncated");
    auto* bytes = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(::fileno(file_.get()), bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read the file");
        if (got == 0) fail("file is truncated");
        bytes += got;
        offset += got;
        size -= static_cast<std::size_t>(got);
    }
}

void BmpPicture::readHeaders() {
    std::uint8_t head[FileHeaderSize + 4];
    if (fileSize_ < 2) fail("not a BMP file");
    readBytes(head, std::min<std::size_t>(sizeof head, static_cast<std::size_t>(fileSize_)));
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
    readBytes(h + 4, static_cast<std::size_t>(headerSize - 4));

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
        std::uint32_t masks[3];
        if (headerSize >= 52) {
            for (int c = 0; c < 3; ++c) masks[c] = le32(h + 40 + 4 * c);
        } else {
            const std::int64_t maskBytes = compression == AlphaBitFields ? 16 : 12;
            if (tableStart + maskBytes > fileSize_) fail("file is truncated");
            std::uint8_t m[16];
            readBytes(m, static_cast<std::size_t>(maskBytes));
            for (int c = 0; c < 3; ++c) masks[c] = le32(m + 4 * c);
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
        readBytes(table, static_cast<std::size_t>(paletteSize_ * entryBytes));
        for (int i = 0; i < paletteSize_; ++i) {
            const std::uint8_t* e = table + i * entryBytes;
            paletteLevels_[static_cast<std::size_t>(i)] = luma(e[2], e[1], e[0]);
        }
    }

    const std::int64_t available = fileSize_ - dataOffset_;
    if (imageSize != 0 && static_cast<std::int64_t>(imageSize) > available) fail("file is truncated");
    rowBytes_ = (width * bpp + 31) / 32 * 4;
    if (encoding_ == Encoding::Plain && rowBytes_ * height > available) fail("file is truncated");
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
    if (out.size() != xs.size() * ys.size()) throw std::invalid_argument("readPixels: output size");
    for (std::size_t k = 0; k < xs.size(); ++k)
        if (xs[k] < 0 || xs[k] >= width_ || (k > 0 && xs[k] < xs[k - 1]))
            throw std::invalid_argument("readPixels: columns");
    for (std::size_t i = 0; i < ys.size(); ++i)
        if (ys[i] < 0 || ys[i] >= height_ || (i > 0 && ys[i] < ys[i - 1]))
            throw std::invalid_argument("readPixels: rows");
    if (ys.empty()) return;

    const std::vector<RowRequest> rows = plan(ys);
    if (encoding_ == Encoding::Plain)
        readPlain(xs, rows, out);
    else
        readRle(xs, rows, out);
}

void BmpPicture::checkPaletteIndices(const std::uint8_t* row) const {
    if (paletteSize_ >= (1 << bitsPerPixel_)) return;
    for (std::int32_t x = 0; x < width_; ++x) {
        const int shift = 8 - bitsPerPixel_ - static_cast<int>((std::int64_t{x} * bitsPerPixel_) % 8);
        const int index = (row[std::int64_t{x} * bitsPerPixel_ / 8] >> shift) & ((1 << bitsPerPixel_) - 1);
        if (index >= paletteSize_) fail("palette index out of range");
    }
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
        readAt(dataOffset_ + r.storedRow * rowBytes_, row.data(), row.size());
        std::uint8_t* first = out.data() + r.firstOut * n;
        if (indexed) {
            checkPaletteIndices(row.data());
            for (std::size_t k = 0; k < n; ++k) first[k] = paletteLevels_[(row[byteOf[k]] >> shiftOf[k]) & mask];
        } else {
            for (std::size_t k = 0; k < n; ++k) first[k] = plainPixel(row.data(), xs[k]);
        }
        for (std::size_t c = 1; c < r.count; ++c) std::memcpy(first + c * n, first, n);
    }
}

void BmpPicture::readRle(std::span<const std::int32_t> xs, const std::vector<RowRequest>& rows,
                         std::span<std::uint8_t> out) {
    const std::size_t n = xs.size();
    const bool four = encoding_ == Encoding::Rle4;
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width_), 0);
    std::size_t next = 0;  // the next request to fill, in stored order

    // Hands the finished stored row y to the requests that want it and clears the buffer.
    auto finishRow = [&](std::int64_t y) {
        if (next < rows.size() && rows[next].storedRow == y) {
            const RowRequest& r = rows[next++];
            std::uint8_t* first = out.data() + r.firstOut * n;
            for (std::size_t k = 0; k < n; ++k) first[k] = paletteLevels_[indices[static_cast<std::size_t>(xs[k])]];
            for (std::size_t c = 1; c < r.count; ++c) std::memcpy(first + c * n, first, n);
        }
        std::fill(indices.begin(), indices.end(), std::uint8_t{0});
    };
    auto byte = [&]() {
        std::uint8_t b;
        readBytes(&b, 1);
        return b;
    };
    auto put = [&](std::int64_t x, int index) {
        if (index >= paletteSize_) fail("palette index out of range");
        indices[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(index);
    };

    seekTo(dataOffset_);
    std::int64_t x = 0;
    std::int64_t y = 0;
    const std::int64_t lastWanted = rows.back().storedRow;
    while (y <= lastWanted) {
        const int count = byte();
        const int value = byte();
        if (count > 0) {
            if (x + count > width_) fail("invalid compressed data");
            for (int i = 0; i < count; ++i) put(x + i, four ? ((i % 2 == 0) ? value >> 4 : value & 0x0F) : value);
            x += count;
        } else if (value == 0) {  // end of line
            finishRow(y++);
            x = 0;
        } else if (value == 1) {  // end of picture: the rest keeps index 0
            while (y <= lastWanted) finishRow(y++);
        } else if (value == 2) {  // delta: move right and down, leaving index 0 behind
            const int dx = byte();
            const int dy = byte();
            if (x + dx > width_ || y + dy >= height_) fail("invalid compressed data");
            for (int i = 0; i < dy && y <= lastWanted; ++i) finishRow(y++);
            x += dx;
        } else {  // a literal run of `value` pixels, padded to whole 16-bit words
            if (x + value > width_) fail("invalid compressed data");
            const int bytes = four ? (value + 1) / 2 : value;
            std::uint8_t literal[255];
            readBytes(literal, static_cast<std::size_t>(bytes));
            for (int i = 0; i < value; ++i)
                put(x + i, four ? ((i % 2 == 0) ? literal[i / 2] >> 4 : literal[i / 2] & 0x0F) : literal[i]);
            if (bytes % 2 != 0) byte();
            x += value;
        }
    }
}

}  // namespace latentra
