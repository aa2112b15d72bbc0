// One row of cells of the artwork as 1-bit pixels: OutputWidth pixels wide, Pitch rows high.
//
// Layout: bit 1 is a mark (ink), bit 0 background (paper). A row is handed out packed into
// rowBytes() = ceil(width / 8) bytes; pixel x stands in byte x / 8 at bit 7 - (x mod 8), so the
// leftmost pixel is the most significant bit of the first byte; the bits after the last pixel
// of the row are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace latentra {

// Clears the bits after the last of `width` pixels in a packed row's last byte, which the
// layout above promises are 0; a row of whole bytes is left as it is.
inline void ClearPaddingBits(std::uint8_t* row, std::int64_t width) {
    if (width % 8 != 0) row[width / 8] &= static_cast<std::uint8_t>(0xFF00u >> (width % 8));
}

class BandStrip {
public:
    BandStrip(std::int32_t width, std::int32_t height);
    // A strip holding bytes of its own for its first ownRows rows only (at most height); the
    // others are shown blank, or as one of those, and are never drawn into: for strips whose
    // rows mostly repeat (bars) or are blank.
    BandStrip(std::int32_t width, std::int32_t height, std::int32_t ownRows);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t ownRows() const { return ownRows_; }
    std::size_t rowBytes() const { return rowBytes_; }

    // Strip row k (0 is the top row), rowBytes() bytes, packed as above, as readers see it.
    std::span<const std::uint8_t> row(std::int32_t k) const {
        return {bits_.data() + shown_[static_cast<std::size_t>(k)] + shownFrom_, rowBytes_};
    }
    // The strip's own bytes of row k, to draw into; they are what row(k) const shows unless
    // the row is shown as another below.
    std::span<std::uint8_t> row(std::int32_t k) {
        return {bits_.data() + static_cast<std::size_t>(k) * stride_, rowBytes_};
    }

    // Row k is shown as row `source` (line mode: every bar row alike), or as a blank row, so
    // that alike rows are neither copied nor cleared; showOwnRows() undoes both (rows past
    // ownRows() shown blank).
    void showRowAs(std::int32_t k, std::int32_t source) {
        shown_[static_cast<std::size_t>(k)] = static_cast<std::size_t>(source) * stride_;
    }
    void showBlank(std::int32_t k) { shown_[static_cast<std::size_t>(k)] = static_cast<std::size_t>(ownRows_) * stride_; }
    void showOwnRows();
    // The row whose own bytes row k shows (k itself, or the row it is shown as), or -1 where it
    // is shown blank.
    std::int32_t shownRow(std::int32_t k) const {
        if (stride_ == 0) return k;
        const auto source = static_cast<std::int32_t>(shown_[static_cast<std::size_t>(k)] / stride_);
        return source == ownRows_ ? -1 : source;
    }

    // Readers see only pixels first (a multiple of 8) to first + width - 1 of every row, as a
    // strip `width` pixels wide (a column window of a wider band), without copying; the pixels
    // after them in the last byte shown must be 0. showAllColumns() undoes it; the drawing side
    // (row(k) of a strip not const, width(), rowBytes()) must only be used while all are shown.
    void showColumns(std::int32_t first, std::int32_t width);
    void showAllColumns();

    // Clears every row's own bytes and shows each row as itself (past ownRows(), blank).
    void clear();
    bool pixel(std::int32_t x, std::int32_t y) const;

private:
    std::int32_t width_;
    std::int32_t height_;
    std::size_t rowBytes_;
    std::size_t stride_;  // bytes from one row to the next (rowBytes_ rounded up to whole words)
    std::int32_t ownWidth_;
    std::size_t shownFrom_ = 0;  // the first byte of each row readers see
    std::int32_t ownRows_;
    std::vector<std::uint8_t> bits_;  // ownRows_ rows, then one blank row that stays 0
    std::vector<std::size_t> shown_;  // [row]: where the row shown lies in bits_
};

}  // namespace latentra
