// A JPEG file read as a Picture through libjpeg-turbo, scanline by scanline; a photo much larger
// than the grid is decoded reduced by the codec's own DCT scaling (1/8 to 7/8), which also saves
// most of the decoding time. Progressive files keep every coefficient while they are read, so
// they are read within a stated cap; so are photos that their EXIF orientation turns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engine/picture.h"

namespace latentra {

struct RasterHint;

// Grey, YCbCr, RGB, CMYK and YCCK; brightness is the luma of the colour (for YCbCr the Y the
// file holds). The EXIF orientation (tag 274 of the first IFD, as a camera writes it) is applied:
// the picture is seen the right way up, and its width and height are those it shows. Every
// failure is an Error "Cannot read picture FILE: REASON" in libjpeg's words; a file that ends
// early is refused, not padded with grey, below the rows sampled too (finishReading).
//
// Upright and mirrored left to right (orientations 1 and 2) the rows stream from the file. Any
// other orientation asks for the file's rows out of order (upside down, or a row of the picture
// from a column of the file), so the decoded picture is held whole, one byte a pixel at its
// reduced size, up to MaxTurnedBytes; larger ones are refused with their size.
class JpegPicture final : public Picture {
public:
    // The most a progressive (multi-scan) file may make the decoder hold.
    static constexpr std::int64_t MaxProgressiveBytes = std::int64_t{64} << 20;
    // The most a picture turned by its orientation may take, held whole.
    static constexpr std::int64_t MaxTurnedBytes = std::int64_t{64} << 20;
    // Scans beyond this many are refused: a hostile file can have thousands, each a pass over
    // all the coefficients.
    static constexpr int MaxScans = 1000;

    // `hint` gives the size the picture will be sampled at: the largest reduction that still
    // keeps at least that many pixels across and down is chosen.
    JpegPicture(const std::filesystem::path& path, const RasterHint& hint);
    ~JpegPicture() override;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    // Scanlines are decoded (or skipped) forward; an earlier row starts the file again.
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;
    // Reads on past the rows sampled to the end-of-image marker, so that a file damaged or cut
    // below them is refused too; the rows are skipped, not turned into pixels.
    void finishReading() override;

    // Eighths the picture is decoded at: 8 is full size.
    int scaleEighths() const { return eighths_; }
    // The EXIF orientation applied, 1 (as stored) to 8; 1 for a file without one.
    int orientation() const { return orientation_; }

    struct Decoder;

private:
    void restart();
    void advanceTo(std::int32_t y);
    std::uint8_t brightnessAt(std::int32_t x) const;  // of column x of the row decoded last
    void decodeWhole();
    // The stored pixel that (x, y) of the picture as shown comes from.
    std::int32_t storedX(std::int32_t x, std::int32_t y) const;
    std::int32_t storedY(std::int32_t x, std::int32_t y) const;

    std::filesystem::path path_;
    std::int32_t wantColumns_ = 0;
    std::int32_t wantRows_ = 0;
    std::unique_ptr<Decoder> decoder_;
    int eighths_ = 8;
    std::int32_t width_ = 0;   // as shown
    std::int32_t height_ = 0;
    std::int32_t storedWidth_ = 0;  // as decoded, before the orientation
    std::int32_t storedHeight_ = 0;
    int orientation_ = 1;
    std::vector<std::uint8_t> whole_;  // the decoded brightness, stored rows, for a turned picture
    int components_ = 1;  // of a decoded pixel: 1 grey, 4 CMYK
    bool inverted_ = false;  // CMYK as Adobe writes it, 0 for full ink
    std::int32_t current_ = -1;
    std::vector<std::uint8_t> row_;
};

}  // namespace latentra
