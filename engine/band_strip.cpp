// One row of cells as packed 1-bit rows, kept for a whole run and cleared between rows of cells.
#include "band_strip.h"

#include <algorithm>
#include <cstring>

namespace latentra {

BandStrip::BandStrip(std::int32_t width, std::int32_t height) : BandStrip(width, height, height) {}

BandStrip::BandStrip(std::int32_t width, std::int32_t height, std::int32_t ownRows)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      rowBytes_((static_cast<std::size_t>(width_) + 7) / 8),
      // Whole 64-bit words per row let the renderer touch a mark's pixels with one load and
      // one store; the spare bytes after each row stay 0.
      stride_((rowBytes_ + 7) / 8 * 8),
      ownWidth_(width_),
      ownRows_(std::clamp(ownRows, 0, height_)),
      bits_(stride_ * (static_cast<std::size_t>(ownRows_) + 1), 0),
      shown_(static_cast<std::size_t>(height_)) {
    showOwnRows();
}

void BandStrip::showOwnRows() {
    const auto own = static_cast<std::size_t>(ownRows_);
    for (std::size_t k = 0; k < shown_.size(); ++k) shown_[k] = std::min(k, own) * stride_;
}

void BandStrip::showColumns(std::int32_t first, std::int32_t width) {
    shownFrom_ = static_cast<std::size_t>(first / 8);
    width_ = width;
    rowBytes_ = (static_cast<std::size_t>(width) + 7) / 8;
}

void BandStrip::showAllColumns() {
    shownFrom_ = 0;
    width_ = ownWidth_;
    rowBytes_ = (static_cast<std::size_t>(width_) + 7) / 8;
}

void BandStrip::clear() {
    std::memset(bits_.data(), 0, bits_.size());
    showOwnRows();
}

bool BandStrip::pixel(std::int32_t x, std::int32_t y) const {
    const std::uint8_t byte = row(y)[static_cast<std::size_t>(x) / 8];
    return (byte >> (7 - x % 8) & 1) != 0;
}

}  // namespace latentra
