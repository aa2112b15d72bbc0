// The shifts of the marks: samples mapped to shifts, then limited to one pixel a step against
// the row above and the left neighbour, 16 rows of cells at a time. The vector kernels (SSE2)
// and the portable loops give the same bytes in the same layout; which runs is chosen per run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sample_grid.h"

namespace latentra::raster {

using ShiftTable = std::array<std::uint8_t, 256>;

// SampleToShift for every sample value.
ShiftTable MakeShiftTable(std::int32_t shiftRange);

// True where the vector kernels are compiled in (x86-64: always).
bool VectorShiftsBuilt();

// out[c] = shiftOf[in[c]] for count samples; `vector` picks the SSE2 kernel where built.
void MapShifts(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::int32_t shiftRange,
               const ShiftTable& shiftOf, bool vector);

// Moves `from` into `into`, giving `from` the buffer `into` held when it is of the same size
// (its bytes without meaning until they are written again), else a copy.
inline void TakeBuffer(std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& into) {
    if (into.size() == from.size())
        from.swap(into);
    else
        into = from;
}

constexpr std::size_t kBlockRows = 16;
constexpr std::size_t kLaneStride = 16;  // bytes from one column of a row to the next

// Line-mode shifts of up to kBlockRows rows of cells, worked out side by side. Row r + 1's
// column j needs only row r's column j and its own column j - 1, so the rows run as lanes one
// column apart: at step t, lane k works on column 1 + t - k, and one step limits every lane at
// once. Each step's lanes are stored together, so row k's column c lies at [17k + 16c]. Only
// the block's rows of samples and the ShiftMap (one row of shifts) are held.
class LineShiftBlock {
public:
    // readColumns: how many columns of each row the painters read (at least Columns); the
    // columns past the last hold values without meaning. Reads row 0 of the picture for the
    // ShiftMap's first entries.
    LineShiftBlock(SampleRows& picture, std::int32_t shiftRange, bool vector, std::size_t readColumns);

    // Row k of the block: column c at [kLaneStride * c].
    const std::uint8_t* row(std::size_t k) const { return shifts_.data() + 17 * k; }
    // Every row of the block in that layout: row(k) is lanes().data() + 17k.
    const std::vector<std::uint8_t>& lanes() const { return shifts_; }
    // Hands the block's rows over in `into` (row(k) then lies at into.data() + 17k): swapped
    // when `into` is a buffer handed over before, so nothing is copied.
    void takeLanes(std::vector<std::uint8_t>& into) { TakeBuffer(shifts_, into); }

    // Works out rows firstRow to firstRow + rows - 1 (rows at most kBlockRows, blocks in
    // order) and leaves the last one's shifts as the entries the next block is limited against.
    void compute(std::int32_t firstRow, std::size_t rows);

private:
    const std::uint8_t* samples(std::size_t k) const { return samples_.data() + k * columns_; }
    void limitRows(std::size_t rows);
    void limitLanes(std::size_t rows);

    SampleRows& picture_;
    ShiftTable shiftOf_;
    bool vector_;
    std::size_t columns_;
    std::size_t steps_;   // steps of the lanes, whole tiles of 16
    std::size_t stride_;  // bytes per row of padded_
    std::int32_t range_;
    std::vector<std::uint8_t> samples_;  // the block's rows of samples
    std::vector<std::uint8_t> shifts_;
    std::vector<std::uint8_t> padded_;  // the block's shifts before limiting, 16 spare bytes each side
    std::vector<std::uint8_t> above_;   // the ShiftMap, with spare entries for whole loads
};

// Dot-mode shifts. Sideways each row's chain runs along its own columns and starts afresh, so
// kBlockRows rows run side by side as lanes, one column a step: row k's column j lies at
// [k + kLaneStride x j]. Downwards each column follows the row above, 16 columns at a time.
class DotShiftBlock {
public:
    // Reads row 0 of `down` for the ShiftMap's first entries.
    DotShiftBlock(SampleRows& across, SampleRows& down, std::int32_t shiftRange, bool vector);

    // The sideways shifts of rows top to top + rows - 1, rows at most kBlockRows, in order.
    void computeAcross(std::size_t top, std::size_t rows);

    // Row k of the last block worked out sideways.
    const std::uint8_t* acrossRow(std::size_t k) const { return lanes_.data() + k; }
    // Every row of the block in that layout: acrossRow(k) is lanes().data() + k.
    const std::vector<std::uint8_t>& lanes() const { return lanes_; }
    // As LineShiftBlock::takeLanes; valid once the rows' downward shifts are taken too.
    void takeLanes(std::vector<std::uint8_t>& into) { TakeBuffer(lanes_, into); }

    // The downward shifts of row r, limited against the ShiftMap, which then holds them; the
    // rows are taken in order.
    const std::uint8_t* down(std::size_t r);

private:
    SampleRows& across_;
    SampleRows& down_;
    ShiftTable shiftOf_;
    bool vector_;
    std::int32_t range_;
    std::size_t columns_;
    std::size_t width_;  // columns rounded up to whole tiles of 16
    std::vector<std::uint8_t> samples_;  // the block's rows of sideways samples
    std::vector<std::uint8_t> padded_;   // the block's sideways shifts before limiting
    std::vector<std::uint8_t> lanes_;
    std::vector<std::uint8_t> entries_;  // the ShiftMap
    std::vector<std::uint8_t> downRow_;
};

}  // namespace latentra::raster
