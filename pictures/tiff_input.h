// The one way TIFF files are read: libtiff over an InputFile, with messages kept per file, every
// size the file claims checked against a stated memory cap before anything is allocated, and the
// rows handed out top to bottom, in order, so every compression reads (none is asked to seek).
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pictures/input_file.h"

namespace latentra {

// The most one TIFF file's layout may make a reader hold at once: a decoded strip, a row of
// tiles, or the compressed bytes of one strip (which libtiff reads whole); also the largest
// single allocation libtiff may make for the file (never below 1 MiB, for its own tables).
// Files needing more are refused, not read.
inline constexpr std::uint64_t kTiffMemoryCap = std::uint64_t{64} << 20;

class TiffInput {
public:
    // Opens the first image of `path`. Failures are Errors "PREFIXPATH: REASON", the reason
    // libtiff's own words where it has some (without the file's name, said once in front).
    TiffInput(const std::filesystem::path& path, std::string messagePrefix, std::uint64_t memoryCap = kTiffMemoryCap);
    ~TiffInput();
    TiffInput(const TiffInput&) = delete;
    TiffInput& operator=(const TiffInput&) = delete;

    TIFF* tiff() const { return tiff_.get(); }
    const InputFile& file() const { return file_; }
    std::uint64_t memoryCap() const { return memoryCap_; }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint16_t bitsPerSample() const { return bitsPerSample_; }
    std::uint16_t samplesPerPixel() const { return samplesPerPixel_; }
    std::uint16_t compression() const { return compression_; }
    bool separatePlanes() const { return separatePlanes_; }

    // Warnings libtiff gave while reading the file's header (unknown tags and the like): the
    // picture reads, but a caller may show them. Warnings while decoding pixels are errors.
    const std::vector<std::string>& headerWarnings() const { return headerWarnings_; }

    std::string message(const std::string& reason) const { return file_.message(reason); }
    [[noreturn]] void fail(const std::string& reason) const { file_.fail(reason); }
    // Fails with libtiff's last error, or `fallback` when it gave none.
    [[noreturn]] void failTiff(const std::string& fallback) const;
    // Fails when libtiff reported an error or warning since the last call; called after each
    // strip or tile is decoded, so a damaged one is never taken for pixels.
    void checkDecoded();

private:
    struct Messages;
    friend struct Messages;
    static int keepError(TIFF*, void* self, const char* module, const char* format, va_list arguments);
    static int keepWarning(TIFF*, void* self, const char* module, const char* format, va_list arguments);
    std::string clean(const char* format, va_list arguments) const;

    struct CloseTiff {
        void operator()(TIFF* tiff) const { TIFFClose(tiff); }
    };

    InputFile file_;
    std::uint64_t memoryCap_;
    std::int64_t position_ = 0;  // libtiff's read position in the file
    std::string lastError_;
    std::string decodeWarning_;
    bool opened_ = false;
    std::vector<std::string> headerWarnings_;
    std::unique_ptr<TIFF, CloseTiff> tiff_;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint16_t bitsPerSample_ = 1;
    std::uint16_t samplesPerPixel_ = 1;
    std::uint16_t compression_ = COMPRESSION_NONE;
    bool separatePlanes_ = false;
};

// The image's rows from the top, each as the file stores it after libtiff's decoding: samples
// packed at bitsPerSample (MSB first whatever the fill order; 16-bit and wider samples in this
// machine's byte order). With separate planes a row holds plane 0's bytes, then plane 1's, and
// so on. At most one strip (or one row of tiles) is held; uncompressed strips are read row by
// row where they lie, by any number of threads at once (readDirect).
class TiffRows {
public:
    // Throws Error when the layout needs more than the input's memory cap.
    explicit TiffRows(TiffInput& input);

    std::size_t rowBytes() const { return rowBytes_ * planes_; }
    std::uint32_t nextRow() const { return next_; }
    // Reads row nextRow() into `out` (rowBytes() bytes), then moves on by one. The strips (or rows
    // of tiles) a forward move passed over are checked first, as finish() checks those below.
    void read(std::uint8_t* out);
    // Moves on to `row`, decoding what lies between; an earlier row starts again from the top.
    void seek(std::uint32_t row);
    // Checks the rows below those read or checked, so a file damaged below the rows read fails
    // (Error) as reading them would: compressed strips and tiles are decoded by libtiff, which
    // checks them; uncompressed strips are checked against the file's size, not read (their
    // bytes can be missing, not wrong). Rows may be read after, as before.
    void finish();

    // Uncompressed strips: any row at any time, safe on several threads at once.
    bool direct() const { return mode_ == Mode::Direct; }
    void readDirect(std::uint32_t row, std::uint8_t* out) const;

private:
    enum class Mode { Direct, Strips, Scanlines, Tiles };
    void loadStrip(std::uint32_t strip);
    void loadTileRow(std::uint32_t tileRow);
    // Checks every strip or row of tiles from checked_ up to `unit` (excluded) not read yet.
    void checkUpTo(std::uint32_t unit);
    void checkDirectStrip(std::uint32_t strip, std::int64_t fileSize) const;
    void afterRead(std::uint8_t* row, std::size_t bytes) const;

    TiffInput& input_;
    Mode mode_ = Mode::Direct;
    std::uint32_t planes_ = 1;
    std::size_t rowBytes_ = 0;     // of one plane
    std::uint32_t rowsPerStrip_ = 1;
    std::uint32_t stripsPerPlane_ = 1;
    std::uint32_t tileWidth_ = 0;
    std::uint32_t tileHeight_ = 0;
    bool reverseBits_ = false;     // direct reads: the file's fill order is LSB first
    int swabBytes_ = 0;            // direct reads: byte-swapped samples of this many bytes
    std::uint32_t next_ = 0;
    std::uint32_t loaded_ = UINT32_MAX;  // the strip or tile row in buffer_
    std::uint32_t checked_ = 0;          // strips or tile rows above this one are read or checked
    std::vector<std::uint8_t> buffer_;   // a strip of every plane, or a row of tiles as rows
    std::vector<std::uint8_t> tile_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint64_t> sizes_;
};

}  // namespace latentra
