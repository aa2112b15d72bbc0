// A BMP file read as a Picture without ever holding it whole: each readPixels streams the pixel
// data once and keeps only the requested pixels, so pictures tens of thousands of pixels a side
// cost one row buffer plus the output.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/picture.h"

namespace latentra {

// Reads 1, 2, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8, bit fields (5-5-5 by default for
// 16 bits), bottom-up and top-down rows, and the Windows (40 to 124 bytes) and OS/2 (12, 16 and
// 64 bytes) headers. Brightness goes by colour: (299 R + 587 G + 114 B) / 1000 rounded, so black
// is 0 and white 255 whatever the palette order; alpha is ignored.
//
// Pixels that an RLE stream leaves out (skipped by a delta, or after an early end of line or end
// of picture) take palette index 0, as common readers do.
//
// Every failure is an Error "Cannot read picture FILE: REASON". The constructor reads and checks
// the headers and palette against the file's size, so a file that is not a usable BMP fails
// before anything is written; faults inside the pixel data (a bad RLE stream, a palette index out
// of range in a row that is read) surface from readPixels.
class BmpPicture final : public Picture {
public:
    // Largest width or height accepted; the row buffer stays a few megabytes at most.
    static constexpr std::int32_t MaxSide = 1'000'000;

    explicit BmpPicture(const std::filesystem::path& path);
    ~BmpPicture() override;
    BmpPicture(const BmpPicture&) = delete;
    BmpPicture& operator=(const BmpPicture&) = delete;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;

private:
    enum class Encoding { Plain, Rle4, Rle8 };

    // One channel of a bit-field pixel: where it sits and how to widen it to 8 bits.
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        std::uint32_t max = 0;
        std::uint8_t level(std::uint32_t pixel) const;
    };

    // A requested picture row in the order the file stores it, and the output rows it fills.
    struct RowRequest {
        std::int64_t storedRow;
        std::size_t firstOut;
        std::size_t count;
    };

    [[noreturn]] void fail(const std::string& reason) const;
    void readHeaders();
    void readBytes(void* into, std::size_t size);
    void readAt(std::int64_t offset, void* into, std::size_t size);
    void seekTo(std::int64_t offset);
    std::vector<RowRequest> plan(std::span<const std::int32_t> ys) const;
    void readPlain(std::span<const std::int32_t> xs, const std::vector<RowRequest>& rows,
                   std::span<std::uint8_t> out);
    void readRle(std::span<const std::int32_t> xs, const std::vector<RowRequest>& rows,
                 std::span<std::uint8_t> out);
    void checkPaletteIndices(const std::uint8_t* row) const;
    std::uint8_t plainPixel(const std::uint8_t* row, std::int32_t x) const;

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::filesystem::path path_;
    std::vector<char> streamBuffer_;  // declared first: it must outlive the stream using it
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::int64_t fileSize_ = 0;
    std::int64_t position_ = 0;

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool bottomUp_ = true;
    int bitsPerPixel_ = 0;
    Encoding encoding_ = Encoding::Plain;
    std::int64_t dataOffset_ = 0;
    std::int64_t rowBytes_ = 0;

    // Brightness of each palette index; indices at or past paletteSize_ are refused.
    std::array<std::uint8_t, 256> paletteLevels_{};
    int paletteSize_ = 0;
    std::array<Channel, 3> channels_{};
};

}  // namespace latentra
