// libtiff over an InputFile: client procedures, per-file messages, checked layouts, ordered rows.
#include "pictures/tiff_input.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/error.h"

namespace latentra {

// libtiff's file procedures, reading through the InputFile so the one read loop serves libtiff too.
struct TiffInput::Messages {
    // Hands libtiff up to `size` bytes from the current position and moves the position by what
    // was really read, so a short count at the end of the file reaches libtiff as it is. An Error
    // becomes -1 here because a C++ exception must not travel through libtiff's C frames.
    static tmsize_t read(thandle_t handle, void* into, tmsize_t size) {
        auto* self = static_cast<TiffInput*>(handle);
        if (size <= 0) return 0;
        try {
            const std::size_t got = self->file_.readUpTo(self->position_, into, static_cast<std::size_t>(size));
            self->position_ += static_cast<std::int64_t>(got);
            return static_cast<tmsize_t>(got);
        } catch (const Error&) {
            return -1;
        }
    }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
    // Only `position_` changes; the file itself isn't touched until the next read. SEEK_SET is the
    // case that leaves `base` at 0.
    static toff_t seek(thandle_t handle, toff_t offset, int whence) {
        auto* self = static_cast<TiffInput*>(handle);
        std::int64_t base = 0;
        if (whence == SEEK_CUR) base = self->position_;
        if (whence == SEEK_END) base = self->file_.size();
        // `offset` is unsigned, so a negative one arrives as a huge number and is refused here,
        // together with sums that would not fit a signed 64-bit position.
        if (offset > static_cast<toff_t>(std::numeric_limits<std::int64_t>::max() - base)) return static_cast<toff_t>(-1);
        self->position_ = base + static_cast<std::int64_t>(offset);
        return static_cast<toff_t>(self->position_);
    }
    // Nothing to close: the file belongs to `file_`, not to libtiff.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return static_cast<toff_t>(static_cast<TiffInput*>(handle)->file_.size()); }
    // Returning 0 tells libtiff that mapping is not available, so it goes through `read`.
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

// Formats one libtiff message; anything beyond 1023 characters is cut off by vsnprintf, which
// still terminates the text.
std::string TiffInput::clean(const char* format, va_list arguments) const {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message = text;
    // The exception's message names the file once, in front.
    const std::string name = file_.path().string() + ": ";
    // An empty path would make `name` just ": " and strip that from ordinary wording, hence the
    // test before the search.
    for (std::size_t at; !file_.path().empty() && (at = message.find(name)) != std::string::npos;) message.erase(at, name.size());
    return message;
}

// Keeps the latest error for failTiff and checkDecoded to report. Returning 1 marks the message as
// handled, so libtiff does not pass it on to its global handler.
int TiffInput::keepError(TIFF*, void* self, const char*, const char* format, va_list arguments) {
    auto* input = static_cast<TiffInput*>(self);
    input->lastError_ = input->clean(format, arguments);
    return 1;
}

// The meaning of a warning depends on when it comes. While the file is being opened it is only
// collected; afterwards the first one is kept and checkDecoded turns it into a failure.
int TiffInput::keepWarning(TIFF*, void* self, const char*, const char* format, va_list arguments) {
    auto* input = static_cast<TiffInput*>(self);
    std::string text = input->clean(format, arguments);
    if (!input->opened_) {
        input->headerWarnings_.push_back(std::move(text));
    } else if (input->decodeWarning_.empty()) {
        input->decodeWarning_ = std::move(text);
    }
    return 1;
}

// `file_` has to be open before the body runs, because TIFFClientOpenExt already calls the
// procedures above, and they use it through the `this` handed over as the handle.
TiffInput::TiffInput(const std::filesystem::path& path, std::string messagePrefix, std::uint64_t memoryCap)
    : file_(path, std::move(messagePrefix)), memoryCap_(memoryCap) {
    // Needed only for the open call; the deleter frees the options on each way out, a throw
    // included.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) fail("out of memory");
    // libtiff's own tables (the directory, a codec's state) take a little besides.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(std::max<std::uint64_t>(memoryCap_, 1 << 20)));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), keepWarning, this);
    // "m": libtiff reads what it needs instead of mapping the whole file.
    tiff_.reset(TIFFClientOpenExt(file_.path().c_str(), "rm", this, Messages::read, Messages::write,
                                  Messages::seek, Messages::close, Messages::size, Messages::map,
                                  Messages::unmap, options.get()));
    if (!tiff_) failTiff("not a TIFF file");
    TIFF* t = tiff_.get();
    // Width and height have no default in TIFF, so a missing tag is an error, while the tags below
    // fall back to libtiff's defaults.
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width_) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height_) != 1)
        failTiff("no image size");
    if (width_ == 0 || height_ == 0) fail("the picture has no pixels");
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bitsPerSample_);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel_);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression_);
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    // With a single sample per pixel both planar layouts store the same bytes, so such a file is
    // treated as interleaved.
    separatePlanes_ = planar == PLANARCONFIG_SEPARATE && samplesPerPixel_ > 1;
    if (bitsPerSample_ == 0 || samplesPerPixel_ == 0) fail("no samples per pixel");
    // From here on keepWarning takes warnings as signs of damaged picture data.
    opened_ = true;
}

TiffInput::~TiffInput() = default;

void TiffInput::failTiff(const std::string& fallback) const { fail(lastError_.empty() ? fallback : lastError_); }

// Has to follow each decoding call, since libtiff can return success after reporting bad data.
void TiffInput::checkDecoded() {
    // libtiff's codecs report bad data and go on, filling what they could not decode.
    if (!lastError_.empty()) fail("the picture data is damaged: " + lastError_);
    if (!decodeWarning_.empty()) fail("the picture data is damaged: " + decodeWarning_);
}

namespace {

// Rounds down to whole units: 1.5 GiB reads "1 GiB", and anything under 1 MiB is given in exact
// bytes.
std::string Bytes(std::uint64_t n) {
    if (n >= (std::uint64_t{1} << 30)) return std::to_string(n >> 30) + " GiB";
    if (n >= (std::uint64_t{1} << 20)) return std::to_string(n >> 20) + " MiB";
    return std::to_string(n) + " bytes";
}

}  // namespace

// Picks the reading mode from the file's layout and checks sizes stated by the file against the
// memory cap before the buffers are allocated, so a tiny file claiming a huge picture is refused
// rather than allocated for.
TiffRows::TiffRows(TiffInput& input) : input_(input) {
    TIFF* tiff = input.tiff();
    const std::uint64_t cap = input.memoryCap();
    auto needs = [&](const std::string& what, std::uint64_t bytes) {
        if (bytes > cap) {
            input.fail(what + " need " + Bytes(bytes) + ", more than the " + Bytes(cap) + " a picture may take");
        }
    };
    planes_ = input.separatePlanes() ? input.samplesPerPixel() : 1;
    // Bits one pixel takes within one plane: three 8-bit samples give 24 when interleaved, 8 when
    // each plane is stored apart.
    const std::uint64_t pixelBits = std::uint64_t{input.bitsPerSample()} * (input.separatePlanes() ? 1 : input.samplesPerPixel());
    // Rows end on a whole byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const std::uint64_t rowBytes = (std::uint64_t{input.width()} * pixelBits + 7) / 8;
    needs("rows of " + std::to_string(input.width()) + " pixels", rowBytes * planes_);
    // The buffers below are sized by this arithmetic but filled by libtiff, so a layout where the
    // two disagree on a row's length must be refused.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != rowBytes) input.failTiff("bad scanline size");
    rowBytes_ = static_cast<std::size_t>(rowBytes);

    if (TIFFIsTiled(tiff) != 0) {
        mode_ = Mode::Tiles;
        // A tile row must fill whole bytes, as loadTileRow places tiles side by side with memcpy:
        // 1-bit tiles 16 pixels wide pass, 20 wide do not.
        if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth_) != 1 || TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight_) != 1 ||
            tileWidth_ == 0 || tileHeight_ == 0 || std::uint64_t{tileWidth_} * pixelBits % 8 != 0) {
            input.fail("bad tile size");
        }
        const std::uint64_t tileRowBytes = std::uint64_t{tileWidth_} * pixelBits / 8;
        const std::string tiles = "tiles of " + std::to_string(tileWidth_) + " x " + std::to_string(tileHeight_) + " pixels";
        needs(tiles, tileRowBytes * tileHeight_);
        if (static_cast<std::uint64_t>(TIFFTileSize64(tiff)) != tileRowBytes * tileHeight_) input.failTiff("bad tile size");
        // Tiles may reach below the picture; a picture of 100 rows in tiles of 256 needs only 100
        // rows held.
        const std::uint32_t rowsHeld = std::min(tileHeight_, input.height());
        needs("rows of " + tiles, std::uint64_t{rowsHeld} * rowBytes * planes_ + tileRowBytes * tileHeight_);
        // The compressed sizes come from the file too, and libtiff needs memory for that data
        // before it can decode it.
        for (std::uint32_t t = 0; t < TIFFNumberOfTiles(tiff); ++t) needs("compressed tiles", TIFFGetStrileByteCount(tiff, t));
        // `tile_` takes one decoded tile at a time; `buffer_` gathers a full row of tiles, plane
        // after plane.
        tile_.resize(static_cast<std::size_t>(tileRowBytes * tileHeight_));
        buffer_.resize(static_cast<std::size_t>(std::uint64_t{rowsHeld} * rowBytes * planes_));
        return;
    }

    rowsPerStrip_ = input.height();
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
    // Without the tag libtiff's default is the largest 32-bit number, which becomes one strip of
    // the full height. A stated 0 becomes 1, which keeps the divisions by it valid.
    rowsPerStrip_ = std::clamp<std::uint32_t>(rowsPerStrip_, 1, input.height());
    // Rounded up for a shorter last strip: 100 rows in strips of 30 make (100 + 29) / 30 = 4.
    stripsPerPlane_ = static_cast<std::uint32_t>((std::uint64_t{input.height()} + rowsPerStrip_ - 1) / rowsPerStrip_);
    if (TIFFNumberOfStrips(tiff) < std::uint64_t{stripsPerPlane_} * planes_) input.fail("strips missing");
    const std::uint64_t stripBytes = std::uint64_t{rowsPerStrip_} * rowBytes;

    // Uncompressed rows are fetched straight from the file, past libtiff, so the bit reversal and
    // byte swapping it would do must be done in afterRead. The strip tables are copied so that
    // readDirect needs no TIFF handle, which AssessApart relies on when several threads call it.
    if (input.compression() == COMPRESSION_NONE) {
        mode_ = Mode::Direct;
        std::uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
        reverseBits_ = fillOrder == FILLORDER_LSB2MSB;
        const std::uint16_t bits = input.bitsPerSample();
        if (TIFFIsByteSwapped(tiff) != 0 && (bits == 16 || bits == 24 || bits == 32 || bits == 64)) swabBytes_ = bits / 8;
        const std::uint32_t strips = stripsPerPlane_ * planes_;
        offsets_.reserve(strips);
        sizes_.reserve(strips);
        for (std::uint32_t i = 0; i < strips; ++i) {
            offsets_.push_back(TIFFGetStrileOffset(tiff, i));
            sizes_.push_back(TIFFGetStrileByteCount(tiff, i));
        }
        return;
    }
    for (std::uint32_t i = 0; i < stripsPerPlane_ * planes_; ++i) needs("compressed strips", TIFFGetStrileByteCount(tiff, i));
    // Strips are decoded whole when one strip of all planes fits the cap.
    if (stripBytes * planes_ <= cap) {
        mode_ = Mode::Strips;
        buffer_.resize(static_cast<std::size_t>(stripBytes * planes_));
    } else if (planes_ == 1) {
        // Too tall to hold decoded: decoded a row at a time, in order, which every codec can do.
        mode_ = Mode::Scanlines;
        buffer_.resize(rowBytes_);
    } else {
        // Always refuses, since this branch is reached only when the total is over the cap.
        // Separate planes cannot fall back to scanlines, because one picture row would need rows
        // from strips far apart.
        needs("strips of " + std::to_string(rowsPerStrip_) + " rows", stripBytes * planes_);
    }
}

// Brings raw file bytes to the order libtiff would have delivered. A `swabBytes_` of 0 leaves the
// bytes alone.
void TiffRows::afterRead(std::uint8_t* row, std::size_t bytes) const {
    if (reverseBits_) TIFFReverseBits(row, static_cast<tmsize_t>(bytes));
    switch (swabBytes_) {
    case 2: TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(row), static_cast<tmsize_t>(bytes / 2)); break;
    case 3: TIFFSwabArrayOfTriples(row, static_cast<tmsize_t>(bytes / 3)); break;
    case 4: TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(row), static_cast<tmsize_t>(bytes / 4)); break;
    case 8: TIFFSwabArrayOfLong8(reinterpret_cast<std::uint64_t*>(row), static_cast<tmsize_t>(bytes / 8)); break;
    default: break;
    }
}

// Reads one row without touching `next_`, `loaded_` or `checked_`, so calls do not depend on each
// other. `out` must hold `planes_` rows, written one after another. With 30 rows a strip and 4
// strips a plane, row 65 of plane 1 is row 5 of strip 1 * 4 + 2 = 6.
void TiffRows::readDirect(std::uint32_t row, std::uint8_t* out) const {
    const std::uint32_t strip = row / rowsPerStrip_;
    const std::uint64_t within = std::uint64_t{row % rowsPerStrip_} * rowBytes_;
    for (std::uint32_t p = 0; p < planes_; ++p) {
        const std::size_t s = std::size_t{p} * stripsPerPlane_ + strip;
        if (within + rowBytes_ > sizes_[s]) {
            input_.fail("Read error at scanline " + std::to_string(row) + ": the strip is shorter than its rows");
        }
        // Stopping at half the signed range leaves headroom for adding `within` to the offset.
        if (offsets_[s] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) input_.fail("bad strip offset");
        std::uint8_t* into = out + std::size_t{p} * rowBytes_;
        if (input_.file().readUpTo(static_cast<std::int64_t>(offsets_[s] + within), into, rowBytes_) != rowBytes_) {
            input_.fail("Read error at scanline " + std::to_string(row) + ": the file ends before the picture does");
        }
        afterRead(into, rowBytes_);
    }
}

// Decodes one strip of every plane into `buffer_`. Planes start a full `rowsPerStrip_` apart even
// for a shorter last strip, and `read` counts on that spacing.
void TiffRows::loadStrip(std::uint32_t strip) {
    TIFF* tiff = input_.tiff();
    const std::uint32_t rows = std::min(rowsPerStrip_, input_.height() - strip * rowsPerStrip_);
    const std::size_t want = std::size_t{rows} * rowBytes_;
    for (std::uint32_t p = 0; p < planes_; ++p) {
        std::uint8_t* into = buffer_.data() + std::size_t{p} * rowsPerStrip_ * rowBytes_;
        const tmsize_t got = TIFFReadEncodedStrip(tiff, p * stripsPerPlane_ + strip, into, static_cast<tmsize_t>(want));
        if (got < 0) input_.failTiff("file is truncated");
        // A short strip would leave rows of the previously loaded strip in the buffer, so it is an
        // error.
        if (static_cast<std::size_t>(got) < want) input_.fail("Read error at strip " + std::to_string(strip) + ": the strip is short");
        input_.checkDecoded();
    }
    loaded_ = strip;
}

// Decodes a row of tiles and joins them into complete picture rows. Planes lie `rows` apart, the
// real number of rows in this tile row, and `read` computes the same number to find them.
void TiffRows::loadTileRow(std::uint32_t tileRow) {
    TIFF* tiff = input_.tiff();
    const std::uint32_t y = tileRow * tileHeight_;
    const std::uint32_t rows = std::min(tileHeight_, input_.height() - y);
    const std::size_t tileRowBytes = tile_.size() / tileHeight_;
    const std::uint64_t pixelBits = std::uint64_t{tileRowBytes} * 8 / tileWidth_;
    for (std::uint32_t p = 0; p < planes_; ++p) {
        for (std::uint32_t x = 0; x < input_.width(); x += tileWidth_) {
            if (TIFFReadTile(tiff, tile_.data(), x, y, 0, static_cast<std::uint16_t>(p)) < 0) input_.failTiff("file is truncated");
            input_.checkDecoded();
            const std::size_t at = static_cast<std::size_t>(std::uint64_t{x} * pixelBits / 8);
            // The last tile may reach past the right edge: with 300-byte rows and 128-byte tiles,
            // the tile at byte 256 gives only 44 bytes.
            const std::size_t take = std::min(tileRowBytes, rowBytes_ - at);
            for (std::uint32_t k = 0; k < rows; ++k) {
                std::memcpy(buffer_.data() + (std::size_t{p} * rows + k) * rowBytes_ + at, tile_.data() + std::size_t{k} * tileRowBytes, take);
            }
        }
    }
    loaded_ = tileRow;
}

// Checks a strip from its offset and size alone, without reading its pixels.
void TiffRows::checkDirectStrip(std::uint32_t strip, std::int64_t fileSize) const {
    const std::uint32_t top = strip * rowsPerStrip_;
    const std::uint32_t rows = std::min(rowsPerStrip_, input_.height() - top);
    for (std::uint32_t p = 0; p < planes_; ++p) {
        const std::size_t s = std::size_t{p} * stripsPerPlane_ + strip;
        if (offsets_[s] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) input_.fail("bad strip offset");
        // The first row the strip or the file leaves out, as readDirect would name it.
        const std::uint64_t inFile = offsets_[s] < static_cast<std::uint64_t>(fileSize)
                                         ? static_cast<std::uint64_t>(fileSize) - offsets_[s] : 0;
        // Complete rows present. With 100-byte rows, a strip stated as 1000 bytes and 450 left in
        // the file, 4 are whole, so row `top` + 4 is the one named.
        const std::uint64_t whole = std::min<std::uint64_t>(sizes_[s], inFile) / rowBytes_;
        if (whole >= rows) continue;
        const std::string scanline = std::to_string(top + whole);
        if (sizes_[s] < inFile) input_.fail("Read error at scanline " + scanline + ": the strip is shorter than its rows");
        input_.fail("Read error at scanline " + scanline + ": the file ends before the picture does");
    }
}

// Checks the strips or tile rows before `unit`, in order, continuing from where the last call
// stopped. In the decoded modes checking means decoding, which replaces what `buffer_` holds.
void TiffRows::checkUpTo(std::uint32_t unit) {
    if (checked_ >= unit) return;
    const std::int64_t fileSize = mode_ == Mode::Direct ? input_.file().currentSize() : 0;
    for (; checked_ < unit; ++checked_) {
        switch (mode_) {
        case Mode::Direct: checkDirectStrip(checked_, fileSize); break;
        case Mode::Strips:
            // The unit in the buffer passed its checks when it was decoded.
            if (checked_ != loaded_) loadStrip(checked_);
            break;
        case Mode::Tiles:
            if (checked_ != loaded_) loadTileRow(checked_);
            break;
        case Mode::Scanlines: break;  // decoded in order anyway
        }
    }
}

// Delivers the row at `next_`, planes one after another. Units skipped by `seek` are checked
// first, so damage higher up is reported before the row asked for.
void TiffRows::read(std::uint8_t* out) {
    const std::uint32_t row = next_;
    if (row >= input_.height()) input_.fail("read past the last row");
    switch (mode_) {
    case Mode::Direct:
        checkUpTo(row / rowsPerStrip_);
        readDirect(row, out);
        checked_ = std::max(checked_, row / rowsPerStrip_ + 1);
        break;
    case Mode::Strips: {
        const std::uint32_t strip = row / rowsPerStrip_;
        checkUpTo(strip);
        // Rows of the same strip are served from the buffer without decoding again.
        if (strip != loaded_) loadStrip(strip);
        checked_ = std::max(checked_, strip + 1);
        for (std::uint32_t p = 0; p < planes_; ++p) {
            std::memcpy(out + std::size_t{p} * rowBytes_,
                        buffer_.data() + (std::size_t{p} * rowsPerStrip_ + row % rowsPerStrip_) * rowBytes_, rowBytes_);
        }
        break;
    }
    case Mode::Scanlines:
        // Sample 0 is enough, as this mode is chosen only for a single plane.
        if (TIFFReadScanline(input_.tiff(), out, row, 0) < 0) input_.failTiff("file is truncated");
        input_.checkDecoded();
        break;
    case Mode::Tiles: {
        const std::uint32_t tileRow = row / tileHeight_;
        checkUpTo(tileRow);
        if (tileRow != loaded_) loadTileRow(tileRow);
        checked_ = std::max(checked_, tileRow + 1);
        const std::uint32_t rows = std::min(tileHeight_, input_.height() - tileRow * tileHeight_);
        for (std::uint32_t p = 0; p < planes_; ++p) {
            std::memcpy(out + std::size_t{p} * rowBytes_, buffer_.data() + (std::size_t{p} * rows + row % tileHeight_) * rowBytes_,
                        rowBytes_);
        }
        break;
    }
    }
    // Moves on only after the row was read without an error.
    next_ = row + 1;
}

// A row equal to the height is allowed and means the end. Modes other than Scanlines just note the
// row, leaving the checks to `read`; Scanlines must decode everything in between, and starts again
// from row 0 to go back.
void TiffRows::seek(std::uint32_t row) {
    if (row > input_.height()) input_.fail("read past the last row");
    if (mode_ != Mode::Scanlines) {
        next_ = row;
        return;
    }
    // Decoded in order: each row once, into the scratch row.
    if (row < next_) next_ = 0;
    while (next_ < row) read(buffer_.data());
}

// Checks the part of the picture below the last row read, so a caller that samples only some rows
// still learns of damage there. Once the last row has been read, `read` has already been through
// the units above it.
void TiffRows::finish() {
    const std::uint32_t height = input_.height();
    if (next_ >= height) return;
    switch (mode_) {
    case Mode::Direct:
    case Mode::Strips:
        checkUpTo(stripsPerPlane_);
        break;
    case Mode::Scanlines:
        // Decodes the remaining rows into the scratch row only for their errors.
        seek(height);
        break;
    case Mode::Tiles:
        checkUpTo((height + tileHeight_ - 1) / tileHeight_);
        break;
    }
}

}  // namespace latentra
