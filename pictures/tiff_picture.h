// A TIFF file read as a Picture: the first image, through the shared TIFF input layer, a strip
// (or a row of tiles) at a time, so memory stays within the layer's cap whatever the picture's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engine/picture.h"

namespace latentra {

class TiffInput;
class TiffRows;

// Grey (MinIsBlack or MinIsWhite), palette, RGB, CMYK and JPEG-compressed YCbCr, 1 to 16 bits
// per sample, with or without alpha (premultiplied or not), pixels interleaved or in planes,
// strips or tiles, every compression libtiff decodes. Brightness by the brightness rule,
// transparency over white. Every failure is an Error "Cannot read picture FILE: REASON".
class TiffPicture final : public Picture {
public:
    explicit TiffPicture(const std::filesystem::path& path);
    ~TiffPicture() override;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    // Rows are decoded forward; an earlier row starts the file again from the top.
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;
    // The strips (or tiles) below the last row read are read too, so damage there is refused.
    void finishReading() override;

private:
    enum class Colour { Grey, InvertedGrey, Palette, Rgb, Cmyk };
    std::uint32_t sample(const std::uint8_t* row, std::int32_t x, int s) const;
    std::uint32_t eight(std::uint32_t value) const;
    std::uint8_t level(const std::uint8_t* row, std::int32_t x) const;

    std::unique_ptr<TiffInput> input_;
    std::unique_ptr<TiffRows> rows_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    Colour colour_ = Colour::Grey;
    int bits_ = 8;
    int samples_ = 1;
    int colourSamples_ = 1;
    int alpha_ = -1;            // the alpha sample, or -1
    bool premultiplied_ = false;
    bool planes_ = false;
    std::size_t planeBytes_ = 0;
    std::vector<std::uint8_t> palette_;  // brightness of each index
    std::int32_t current_ = -1;
    std::vector<std::uint8_t> row_;
};

}  // namespace latentra
