// A typed text as a picture: black on white, centred, as large as fits with a small margin,
// drawn a band of rows at a time so even a grid of tens of thousands of cells costs a few
// megabytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/picture.h"
#include "pictures/text_layout.h"

namespace latentra {

class TextPicture final : public Picture {
public:
    // The picture is columns x rows pixels (a grid's cells); the margin on every side is a
    // twentieth of the shorter side, at least one pixel. Throws Error "Cannot show the text
    // "TEXT": REASON" for text without ink, bad UTF-8 or an unknown font.
    TextPicture(std::string_view text, std::string_view family, std::int32_t columns, std::int32_t rows);
    ~TextPicture() override;

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override;

    // The margin this picture keeps free on every side, in pixels.
    static std::int32_t Margin(std::int32_t columns, std::int32_t rows);

    // The pixel size and origin that place the text as this picture places it.
    double pixelSize() const { return layout_->pixelSize(); }

private:
    void drawBand(std::int32_t top);

    std::int32_t width_;
    std::int32_t height_;
    std::unique_ptr<TextLayout> layout_;
    double originX_ = 0;
    double originY_ = 0;
    std::int32_t bandTop_ = -1;
    std::int32_t bandRows_ = 0;
    std::vector<std::uint8_t> band_;  // coverage of rows bandTop_ .. bandTop_ + bandRows_ - 1
};

}  // namespace latentra
