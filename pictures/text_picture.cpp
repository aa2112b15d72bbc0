// Typed text laid out once at its final size and drawn band by band as the sampler asks.
#include "pictures/text_picture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/error.h"

namespace latentra {

namespace {

// Bands of this many bytes: a few megabytes whatever the grid.
constexpr std::size_t kBandBytes = 4 * 1024 * 1024;
// The size the text is first laid out at to measure its ink, which scales exactly.
constexpr double kMeasureSize = 256;
constexpr std::int32_t kMaxSide = 1 << 30;

// A long text is named by its first characters, so a message about megabytes of text stays a
// line; the cut falls between UTF-8 sequences.
std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    std::size_t characters = 0, end = 0;
    for (; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (characters++ == kShown) return std::string(text.substr(0, end)) + "...";
    }
    return std::string(text);
}

}  // namespace

std::int32_t TextPicture::Margin(std::int32_t columns, std::int32_t rows) {
    return std::max<std::int32_t>(1, std::min(columns, rows) / 20);
}

TextPicture::TextPicture(std::string_view text, std::string_view family, std::int32_t columns, std::int32_t rows)
    : width_(columns), height_(rows) {
    const auto fail = [&](const std::string& reason) {
        throw Error("Cannot show the text \"" + Quoted(text) + "\": " + reason);
    };
    if (columns <= 0 || rows <= 0 || columns > kMaxSide || rows > kMaxSide) fail("no room to draw it");
    try {
        const TextLayout measure(text, family, kMeasureSize);
        if (measure.ink().empty()) fail("it has nothing to show");
        const std::int32_t margin = Margin(columns, rows);
        const double roomX = std::max(1, columns - 2 * margin);
        const double roomY = std::max(1, rows - 2 * margin);
        const double size = kMeasureSize * std::min(roomX / measure.ink().width(), roomY / measure.ink().height());
        layout_ = std::make_unique<TextLayout>(text, family, size);
    } catch (const Error& e) {
        if (std::string(e.what()).rfind("Cannot show the text", 0) == 0) throw;
        fail(e.what());
    }
    const TextBox& ink = layout_->ink();
    originX_ = columns / 2.0 - (ink.Left + ink.Right) / 2;
    originY_ = rows / 2.0 - (ink.Top + ink.Bottom) / 2;
    bandRows_ = static_cast<std::int32_t>(
        std::clamp<std::size_t>(kBandBytes / static_cast<std::size_t>(columns), 1, static_cast<std::size_t>(rows)));
}

TextPicture::~TextPicture() = default;

void TextPicture::drawBand(std::int32_t top) {
    bandTop_ = top;
    band_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(bandRows_), 0);
    const std::int32_t rows = std::min(bandRows_, height_ - top);
    layout_->draw(band_, width_, top, rows, originX_, originY_);
}

void TextPicture::readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                             std::span<std::uint8_t> out) {
    if (out.size() != xs.size() * ys.size()) throw std::invalid_argument("readPixels: output size");
    std::size_t k = 0;
    for (const std::int32_t y : ys) {
        if (bandTop_ < 0 || y < bandTop_ || y >= bandTop_ + bandRows_) drawBand(y);
        const std::uint8_t* row = band_.data() + static_cast<std::size_t>(y - bandTop_) * static_cast<std::size_t>(width_);
        for (const std::int32_t x : xs) out[k++] = static_cast<std::uint8_t>(255 - row[x]);
    }
}

}  // namespace latentra
