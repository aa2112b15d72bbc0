// A BMP file read as a Picture without ever holding it whole: each readPixels reads only the rows
// asked for and keeps only the requested pixels, so pictures tens of thousands of pixels a side
// cost one row buffer plus the output, whichever way their rows are stored.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/picture.h"
#include "pictures/input_file.h"

namespace latentra {

// Reads 1, 2, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8, bit fields (5-5-5 by default for
// 16 bits), bottom-up and top-down rows, and the Windows (40 to 124 bytes) and OS/2 (12, 16 and
// 64 bytes) headers. Brightness goes by colour: (299 R + 587 G + 114 B) / 1000 rounded, so black
// is 0 and white 255 whatever the palette order. Where bit fields give an alpha mask (V3 to V5
// headers, or compression 6), transparency is paper: each channel c is composited over white,
// (c a + 255 (255 - a)) / 255 rounded, a the alpha widened to 8 bits, before the brightness.
//
// RLE pictures are walked once when opened, which checks the whole stream and notes where rows
// start (at most MaxRleCheckpoints places); a row is then decoded from the nearest place before
// it, so reading rows in any order costs the rows between, never the whole stream again.
//
// Pixels that an RLE stream leaves out (skipped by a delta, or after an early end of line or end
// of picture) take palette index 0, as common readers do.
//
// Every failure is an Error "Cannot read picture FILE: REASON". The constructor reads and checks
// the headers and palette against the file's size, so a file that is not a usable BMP fails
// before anything is written; faults inside the pixel data (a bad RLE stream, a palette index out
// of range in a row that is read) surface from readPixels. finishReading checks that the file
// still holds all its pixel data, so one cut short while it was being read (rows below those
// sampled included) is refused, not taken for whole: a size check. Where the palette is shorter
// than the indices can reach, finishReading also reads the rows the sampling passed over and
// refuses an index past it in any of them, naming the row.
class BmpPicture final : public Picture {
public:
    // Largest width or height accepted; the row buffer stays a few megabytes at most.
    static constexpr std::int32_t MaxSide = 1'000'000;
    // Places noted in an RLE stream: 24 bytes each, 1.5 MiB at most.
    static constexpr std::int64_t MaxRleCheckpoints = 65536;

    explicit BmpPicture(const std::filesystem::path& path);
    ~BmpPicture() override;
    BmpPicture(const BmpPicture&) = delete;
    BmpPicture& operator=(const BmpPicture&) = delete;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;
    void finishReading() override;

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

    // Where an RLE stream stands: the next code's offset, the row and column it applies to, or
    // the end of the picture (every pixel after it is index 0).
    struct RleState {
        std::int64_t offset = 0;
        std::int64_t y = 0;
        std::int64_t x = 0;
        bool ended = false;
    };

    [[noreturn]] void fail(const std::string& reason) const;
    void readHeaders();
    std::vector<RowRequest> plan(std::span<const std::int32_t> ys) const;
    void readPlain(std::span<const std::int32_t> xs, const std::vector<RowRequest>& rows,
                   std::span<std::uint8_t> out);
    void readRle(std::span<const std::int32_t> xs, const std::vector<RowRequest>& rows,
                 std::span<std::uint8_t> out);
    void walkRle();
    // Decodes codes from `state` until the stream reaches row `row`; with `xs` and `levels`,
    // then decodes row `row` itself into the levels of the columns xs.
    void decodeRle(RleState& state, std::int64_t row, std::span<const std::int32_t> xs, std::uint8_t* levels);
    // Refuses a row read with an index past a short palette, and notes it checked.
    void checkPaletteIndices(const std::uint8_t* row, std::int64_t storedRow);
    bool paletteIndicesFit(const std::uint8_t* row) const;
    std::uint8_t plainPixel(const std::uint8_t* row, std::int32_t x) const;

    InputFile file_;
    InputStream stream_;
    std::int64_t fileSize_ = 0;

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool bottomUp_ = true;
    int bitsPerPixel_ = 0;
    Encoding encoding_ = Encoding::Plain;
    std::int64_t dataOffset_ = 0;
    std::int64_t rowBytes_ = 0;
    std::int64_t dataEnd_ = 0;  // where the pixel data (an RLE stream: its last code read) ends

    // Brightness of each palette index; indices at or past paletteSize_ are refused.
    std::array<std::uint8_t, 256> paletteLevels_{};
    int paletteSize_ = 0;
    // With a palette shorter than the indices can reach: the stored rows already checked.
    std::vector<bool> rowChecked_;
    std::array<Channel, 3> channels_{};
    Channel alpha_{};  // mask 0: opaque

    std::int64_t checkpointRows_ = 1;   // rows between noted places
    std::vector<RleState> checkpoints_;  // the state on first reaching row i x checkpointRows_
    RleState cursor_;                    // where the last read stopped
};

}  // namespace latentra
