// Which marks can reach each 64-pixel word of a row when marks are only added: the lookup
// plan the painters that OR ready masks share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace latentra::raster {

// Marks looked up per word for which the painters unroll their lookups; past this, a word
// costs a loop over its marks.
constexpr std::int64_t kUnrolledSlots = 8;

// For each 64-pixel word of a row, the columns whose marks can reach it when marks are
// only added. A column j mark lies within pixels j x Pitch to j x Pitch + spread - 1, spread
// being the largest shift plus the mark's width. Every word looks up Slots columns from its
// first; those past its last candidate start beyond the word, and those past the last column
// only beyond the row's end.
struct WordSchedule {
    std::vector<std::size_t> First;  // [word]: the first column looked up
    std::vector<std::size_t> Base;   // [word]: that column's start at shift 0 in the word, plus Bias
    std::int64_t Slots = 0;
    std::int64_t Bias = 0;           // the spread: a mark's start in a word plus Bias is at least 1

    WordSchedule(std::int64_t width, std::int64_t pitch, std::int64_t columns, std::int64_t spread,
                 std::int64_t firstColumn)
        : Bias(spread) {
        for (std::int64_t q = 0; q < (width + 63) / 64; ++q) {
            const std::int64_t reach = 64 * q - spread + 1;  // a mark must end at or after it
            const std::int64_t lowest = reach >= 0 ? (reach + pitch - 1) / pitch : -(-reach / pitch);
            const std::int64_t first = std::max(lowest, firstColumn);
            const std::int64_t last = std::min(columns - 1, (64 * q + 63) / pitch);
            Slots = std::max(Slots, last - first + 1);
            First.push_back(static_cast<std::size_t>(first));
            Base.push_back(static_cast<std::size_t>(first * pitch - 64 * q + Bias));
        }
    }

    // One past the largest column any word looks up.
    std::size_t readColumns() const {
        std::size_t most = 0;
        for (const std::size_t first : First) most = std::max(most, first + static_cast<std::size_t>(Slots));
        return most;
    }
    // One past the largest mask index a mark at shift at most largestShift can need.
    std::int64_t indexLimit(std::int64_t pitch, std::int64_t largestShift) const {
        std::int64_t most = 0;
        for (const std::size_t base : Base) most = std::max(most, static_cast<std::int64_t>(base));
        return most + std::max<std::int64_t>(Slots - 1, 0) * pitch + largestShift + 1;
    }
};

}  // namespace latentra::raster
