// Packed 1-bit rows as the raster painters handle them: bit helpers on bytes and on 64-bit
// words (the leftmost pixel in the most significant bit), and rows of words with margins.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "band_strip.h"

namespace latentra::raster {

// Widest mark whose row is held as one 64-bit mask; it may straddle two aligned words.
constexpr std::int64_t kWordMarkLimit = 63;

inline void storeBigEndian(std::uint8_t* p, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(p, &word, sizeof word);
}

// Bits [begin, end) of a word whose most significant bit is column 0; end - begin < 64.
inline std::uint64_t wordMask(std::int64_t begin, std::int64_t end) {
    if (end <= begin) return 0;
    return ((std::uint64_t{1} << (end - begin)) - 1) << (64 - end);
}

// Pixels [begin, end) of a packed row, 0 <= begin < end <= row width.
inline void setBits(std::uint8_t* row, std::int64_t begin, std::int64_t end) {
    const std::int64_t first = begin >> 3;
    const std::int64_t last = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (begin & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] |= static_cast<std::uint8_t>(head & tail);
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
    row[last] |= tail;
}

inline void clearBits(std::uint8_t* row, std::int64_t begin, std::int64_t end) {
    const std::int64_t first = begin >> 3;
    const std::int64_t last = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (begin & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] &= static_cast<std::uint8_t>(~(head & tail));
        return;
    }
    row[first] &= static_cast<std::uint8_t>(~head);
    std::memset(row + first + 1, 0, static_cast<std::size_t>(last - first - 1));
    row[last] &= static_cast<std::uint8_t>(~tail);
}

// A strip row as the drawing routines see it.
struct RowView {
    std::uint8_t* Bits;
    std::int64_t Width;     // pixels
};

// Rows of pixels as native 64-bit words, the leftmost pixel in the most significant bit, with
// one spare word before pixel 0 and spare words after the last mark's reach: marks that start
// at pixel -1 or run past the right edge need no clipping while they are drawn.
constexpr std::int64_t kMargin = 64;

class WordRows {
public:
    WordRows(std::int64_t width, std::int64_t reach, std::int64_t rows)
        : width_(width),
          wordsPerRow_((kMargin + std::max(width, reach)) / 64 + 3),
          words_(static_cast<std::size_t>(wordsPerRow_ * std::max<std::int64_t>(rows, 0)), 0) {}

    std::uint64_t* row(std::int64_t k) { return words_.data() + k * wordsPerRow_; }
    void clear(std::int64_t firstRow, std::int64_t count) {
        std::fill_n(row(firstRow), static_cast<std::size_t>(count * wordsPerRow_), 0);
    }

    // Packs one row into the strip's byte layout; the bits after the last pixel end up 0.
    void pack(std::int64_t k, std::uint8_t* out, std::size_t rowBytes) {
        const std::uint64_t* words = row(k) + 1;
        const std::size_t whole = rowBytes / 8;
        for (std::size_t q = 0; q < whole; ++q) storeBigEndian(out + 8 * q, words[q]);
        if (const std::size_t rest = rowBytes % 8; rest != 0) {
            std::uint8_t last[8];
            storeBigEndian(last, words[whole]);
            std::memcpy(out + 8 * whole, last, rest);
        }
        ClearPaddingBits(out, width_);
    }

private:
    std::int64_t width_;
    std::int64_t wordsPerRow_;
    std::vector<std::uint64_t> words_;
};

// One row of a mark at pixel bit (counted from the row's first word, margin included): the
// masks are shifted into the word that holds the mark's left edge and the word after it.
inline void applyMark(std::uint64_t& first, std::uint64_t& second, std::int64_t bit,
                      std::uint64_t fill, std::uint64_t inner) {
    const int shift = static_cast<int>(bit & 63);
    const int back = 63 - shift;  // (mask << 1) << back is mask << (64 - shift), also for shift 0
    first = (first & ~(fill >> shift)) | (inner >> shift);
    second = (second & ~((fill << 1) << back)) | ((inner << 1) << back);
}

}  // namespace latentra::raster
