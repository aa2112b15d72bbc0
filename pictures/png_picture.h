// A PNG file read as a Picture through libpng, a row at a time: memory holds one decoded row,
// whatever the picture's size. Rows are taken as the file stores them and only the pixels asked
// for are turned into brightness, so rows the sampling passes over cost only their decoding. Interlaced pictures spread every row over seven passes, so they
// are decoded whole, at one byte a pixel, within a stated cap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/picture.h"
#include "pictures/input_file.h"

namespace latentra {

// Grey, grey with alpha, palette (with or without tRNS), RGB and RGBA, 1 to 16 bits. Colour
// goes by the brightness rule, transparency is laid over white; gamma and colour profiles are
// not applied. Every failure is an Error "Cannot read picture FILE: REASON", with libpng's
// words for a damaged file; the header is checked when the picture is opened, the pixel data
// as rows are read, and the rest of the file when the sampling is done (finishReading).
class PngPicture final : public Picture {
public:
    static constexpr std::int32_t MaxSide = 1'000'000;
    // An interlaced picture may hold at most this many pixels (one byte each while it is read).
    static constexpr std::int64_t MaxInterlacedPixels = std::int64_t{64} << 20;

    explicit PngPicture(const std::filesystem::path& path);
    ~PngPicture() override;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    // Rows are decoded forward from the last one read; asking for an earlier row starts the
    // file again from the top.
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;
    // Decodes the rows below the last one read and the chunks to the end of the file, so that
    // damage there is an Error too; the rows below the sampled ones are few unless the fit crops.
    void finishReading() override;

    struct Decoder;

private:
    void restart();
    void advanceTo(std::int32_t y);
    void decodeInterlaced();
    std::uint8_t level(const std::uint8_t* row, std::int32_t x) const;

    std::filesystem::path path_;
    std::unique_ptr<Decoder> decoder_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    int colourType_ = 0;        // as the file says: grey, RGB, palette, with or without alpha
    int depth_ = 8;             // bits per sample
    int channels_ = 1;
    bool keyed_ = false;        // tRNS: one grey or RGB value stands for clear
    std::uint16_t key_[3] = {};
    std::uint8_t palette_[256] = {};  // brightness of each index, over white
    bool interlaced_ = false;
    std::int32_t current_ = -1;  // the row held in row_
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> whole_;  // interlaced: every pixel's brightness
};

}  // namespace latentra
