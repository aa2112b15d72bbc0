// The shifts of the marks: samples mapped to shifts, then limited to one pixel a step against
// the row above and the left neighbour, 16 rows of cells at a time. The vector kernels (SSE2)
// and the portable loops give the same bytes in the same layout; which runs is chosen per run.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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

constexpr std::size_t kBlockRows = 16;
constexpr std::size_t kLaneStride = 16;  // bytes from one column of a row to the next

// What blocks of rows worked out on several threads at once (a wavefront) share: the row
// before the first block, and the last row of each block in flight in a ring. The last row of
// block b lies in edge(b); how many of its columns are final is kept as (b + 1) << 32 | columns,
// so a count left by an earlier block in the same place never passes for this one's.
class BlockEdges {
public:
    // Rows of rowBytes bytes, the counts capped at `columns`; enough edges for `threads` blocks
    // in flight, and no more than the grid's `blocks` (a column window of one block keeps one).
    // The first `columns` bytes of each row are unset until written (every window of the
    // widest artwork makes its own, and zeroing them cost the thread that makes them); the
    // bytes past them are 0.
    BlockEdges(std::size_t columns, std::size_t rowBytes, int threads,
               std::size_t blocks = std::numeric_limits<std::size_t>::max());

    std::uint8_t* first() { return first_.data(); }
    const std::uint8_t* above(std::size_t index) const {
        return index == 0 ? first_.data() : edges_[(index - 1) % edges_.size()].data();
    }
    std::uint8_t* edge(std::size_t index) { return edges_[index % edges_.size()].data(); }

    // Waits until the block above `index` has published at least `columns` final columns.
    void waitAbove(std::size_t index, std::size_t columns) const;
    void publish(std::size_t index, std::size_t columns);

private:
    std::size_t columns_;
    RowBuffer first_;
    std::vector<RowBuffer> edges_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
};

// Line-mode shifts, kBlockRows rows of cells at a time. Row r + 1's column j needs only row
// r's column j and its own column j - 1, so the vector kernel runs a block's rows as lanes one
// column apart: at step t, lane k works on column 1 + t - k, and one step limits every lane at
// once; each tile of 16 steps is turned round and stored straight into the rows side by side
// the painters read, so no lanes are kept. A block needs of the block above only its last row,
// column by column, so blocks are worked out on several threads at once, each a little behind
// the one above (a wavefront): every block publishes how far its last row is final, and the
// block below waits for that before it limits against it.
//
// The rows side by side: row k's column c at out[k x stride + kRowLead + c] for columns 1 to
// Columns - 1, and 0xFF everywhere else in the row's stride bytes (column 0 and before, past the
// last column), as the painters that look for bars by their shifts read them; row k's column 0
// at first[k].
constexpr std::size_t kRowLead = 16;

class LineShifts {
public:
    // shiftOf: MakeShiftTable(shiftRange), made once for every window. readColumns: how many
    // columns of each row the painters read (at least Columns); the columns past the last read
    // 0xFF. threads: how many threads may work out blocks at once. Nothing is read here: the
    // ShiftMap's first entries (the top row's shifts) come from block 0's first row.
    LineShifts(SampleRows& picture, const ShiftTable& shiftOf, std::int32_t shiftRange, bool vector,
               std::size_t readColumns, int threads);

    // On one thread, blocks in order: the rows of samples of the block of rows top to
    // top + rows - 1 (rows at most kBlockRows) into `samples`, a row known to repeat the row
    // above written once (row k reads samples row rowOf[k]); only the rows written take memory.
    void read(std::int32_t top, std::size_t rows, RowBuffer& samples, std::vector<std::int32_t>& rowOf);
    // The same from rows of runs (ShiftBlockCopy::Runs), every row its own.
    void layOut(const std::vector<SampleRun>& runs, const std::vector<std::uint32_t>& starts, std::size_t rows,
                RowBuffer& samples, std::vector<std::int32_t>& rowOf) const;
    // Row 0 of the samples read() or layOut() left.
    static const std::uint8_t* samplesOf(const RowBuffer& samples) { return samples.data() + kSamplesLead; }

    // The stride of the rows side by side here, and for a grid of `columns` columns whose
    // painters read readColumns of them and `tail` bytes past the last.
    std::size_t rowStride(std::size_t tail) const { return rowStrideFor(columns_, readColumns_, tail); }
    static std::size_t rowStrideFor(std::size_t columns, std::size_t readColumns, std::size_t tail) {
        const std::size_t steps = stepsFor(columns);
        return (kRowLead + std::max({steps + 16, columns + tail, readColumns + 16}) + 15) / 16 * 16;
    }

    // A column window of a wider grid: column 0 stands for the cell left of the window, whose
    // limited shift in row r is carry[r] (the chain along each row carried in from the window to
    // the left) and is column 1's left neighbour, in place of the first column's own rules.
    // carry holds every row of the grid and 16 bytes more; nullptr: column 0 is the grid's own.
    void carryIn(const std::uint8_t* carry) { carry_ = carry; }

    // A block worked out by compute() from a guess of what is carried in (carryIn(guess)),
    // made what the carry `carry` gives: each row's chain worked out again from column 1 until
    // every row of the block meets the guessed chain at a column, from where on they agree. So
    // a window's chain can be worked out before the window to its left has finished, and only
    // the stretch where the two differ waits for it (usually a few columns: the chains meet once
    // a picture's edge or a run of samples brings them to the same shift). The block's last row
    // is not published again: for windows of a single block, which no block below waits on.
    // guess and carry: the block's rows from its top. Allocates nothing.
    void repair(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf, std::uint8_t* out,
                std::size_t stride, std::uint8_t* first, const std::uint8_t* guess,
                const std::uint8_t* carry) const noexcept;
    // The guess repair() starts from: each row's own shift of column 0.
    void guessCarry(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                    std::uint8_t* guess) const noexcept {
        for (std::size_t k = 0; k < rows; ++k) guess[k] = shiftOf_[samples[static_cast<std::size_t>(rowOf[k]) * columns_]];
    }

    // Works out block `index` (its rows of samples as read() or layOut() left them, from
    // samplesOf()) into the rows side by side `out` (stride at least rowStride() for the
    // painters' tail) and first. Any thread, any number at once, as long as every block above
    // it is being worked out or done: it waits for the last row of the block above as it goes.
    // It allocates nothing and cannot fail, so no block waits for one that has given up.
    void compute(std::size_t index, std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                 std::uint8_t* out, std::size_t stride, std::uint8_t* first) noexcept;

    // Bit k (k >= 1) set where row k's shifts, as compute() and repair() left them, are row
    // k - 1's: its bars are the same.
    std::uint32_t repeats(std::size_t rows, const std::uint8_t* out, std::size_t stride,
                          const std::uint8_t* first) const noexcept;

private:
    // Bytes kept before a block's first row of samples and past its last, which the lanes'
    // loads reach (lanes start up to 15 columns left of a row and end up to 31 past it).
    static constexpr std::size_t kSamplesLead = 16;
    static constexpr std::size_t kSamplesTail = 48;
    static std::size_t stepsFor(std::size_t columns) {
        return columns > 1 ? (columns - 1 + kBlockRows - 1 + 15) / 16 * 16 : 0;
    }
    std::uint8_t* roomFor(std::size_t rows, RowBuffer& samples) const;
    void endRows(std::size_t written, RowBuffer& samples) const;
    void limitRows(std::size_t index, std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                   std::uint8_t* out, std::size_t stride);
    void limitLanes(std::size_t index, std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                    std::uint8_t* out, std::size_t stride);

    ShiftTable shiftOf_;
    bool vector_;
    std::size_t columns_;
    std::size_t readColumns_;
    std::size_t steps_;   // steps of the lanes, whole tiles of 16
    std::int32_t range_;
    SampleRows& picture_;
    const std::uint8_t* carry_ = nullptr;
    // First the ShiftMap before the first block (the top row's shifts); each row with spare
    // entries for whole loads.
    BlockEdges edges_;
};

// Dot-mode shifts. Sideways each row's chain runs along its own columns and starts afresh, so
// kBlockRows rows run side by side as lanes, one column a step: row k's column j lies at
// [k + kLaneStride x j]; blocks need nothing of each other, so any thread works them out.
// Downwards each column follows the row above, so a block needs of the block above only its
// last row: blocks are limited downwards on several threads at once, a chunk of columns at a
// time, each waiting for the block above to publish how far its last row is final (a
// wavefront, as the line-mode shifts are).
class DotShifts {
public:
    struct Scratch {
        std::vector<std::uint8_t> Padded;  // a block's sideways shifts before limiting
        // acrossRows(): the samples whose shifts row LastRow side by side holds (the last row
        // of samples this thread worked out); empty where it holds none of use.
        std::vector<std::uint8_t> Last;
        std::size_t LastRow = 0;
    };

    // Reads row 0 of `down` for the ShiftMap's first entries. threads: how many threads may
    // limit blocks downwards at once.
    DotShifts(SampleRows& across, SampleRows& down, std::int32_t shiftRange, bool vector, int threads);
    // The same from row 0 of `down` as given (Columns samples), which is then not read: a column
    // window's shifts made where its samples came as runs, on the thread that works them out.
    DotShifts(SampleRows& across, SampleRows& down, std::int32_t shiftRange, bool vector, int threads,
              const std::uint8_t* topRow);

    // On one thread, blocks in order: the sideways samples of rows top to top + rows - 1 (rows
    // at most kBlockRows) into `samples`, a row repeated by the rows below it written once
    // (row k reads samples row rowOf[k]), with kLaneStride bytes to spare after the last.
    void readAcross(std::size_t top, std::size_t rows, RowBuffer& samples,
                    std::vector<std::int32_t>& rowOf);

    // lanes: for across(); acrossRows() needs no more than the scratch's first row's samples.
    Scratch makeScratch(bool lanes = true) const;
    // The bytes of the lanes across() fills, and of the downward shifts down() fills for a
    // block of `rows` rows.
    std::size_t lanesSize() const { return width_ * kLaneStride; }
    std::size_t downSize(std::size_t rows) const { return columns_ * rows; }
    // The same for a grid of `columns` columns.
    static std::size_t lanesSizeFor(std::size_t columns) { return (columns + 15) / 16 * 16 * kLaneStride; }
    // Grows scratch made for a narrower grid (another window) to what across() needs here.
    void fitScratch(Scratch& scratch) const {
        if (vector_ && scratch.Padded.size() < width_ * kBlockRows) scratch.Padded.assign(width_ * kBlockRows, 0);
    }

    // The sideways shifts of a block's rows from its samples as readAcross() left them into
    // `lanes`: row k's column j at [k + kLaneStride x j]. Any thread, blocks in any order.
    // carry (a column window of a wider grid): row k's column 0 is the cell left of the window,
    // its sideways shift carry[k] carried in from the window to the left, and column 1 goes on
    // from it; 16 bytes readable. nullptr: each row's chain starts at its own column 0.
    void across(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf, std::uint8_t* lanes,
                Scratch& scratch, const std::uint8_t* carry = nullptr) const;

    // The same shifts side by side, once for each row of samples: those of samples row i at
    // out[i x stride + kRowLead + j] for every column j, which row k then reads at row
    // rowOf[k]; stride at least kRowLead + columns rounded up to whole tiles of 16. The bytes
    // before column 0 and past the last column are left as they are (the caller fills them
    // once). A row of samples that is the last one the same scratch worked out into the same
    // out (in cells much smaller than the picture's pixels a block reads one or two rows of
    // samples, and the next block the same again) is not worked out again: its shifts stay,
    // or are copied to the row they now belong in. Any thread, blocks in any order, each
    // thread its own scratch and out.
    // carry as for across(): row k's column 0 is carry[k]; rows that read one row of samples
    // must carry in the same shift (where rows are written each once, as from PartRows).
    void acrossRows(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf, std::uint8_t* out,
                    std::size_t stride, Scratch& scratch, const std::uint8_t* carry = nullptr) const;

    // The sideways shifts of across() (lanes) or acrossRows() (rows side by side, stride bytes
    // a row; lanes nullptr) worked out from a guess of what is carried in, made what `carry`
    // gives, each row's chain worked out again from column 1 until it meets the guessed one
    // (LineShifts::repair). guess and carry: the block's rows from its top. Allocates nothing.
    void repair(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf, std::uint8_t* lanes,
                std::uint8_t* out, std::size_t stride, const std::uint8_t* guess, const std::uint8_t* carry) const noexcept;
    // The guess repair() starts from: each row's own sideways shift of column 0.
    void guessCarry(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                    std::uint8_t* guess) const noexcept {
        for (std::size_t k = 0; k < rows; ++k) guess[k] = shiftOf_[samples[static_cast<std::size_t>(rowOf[k]) * columns_]];
    }

    // On the same thread as readAcross(), blocks in order: the downward samples of rows top
    // to top + rows - 1 as readAcross() reads the sideways ones.
    void readDown(std::size_t top, std::size_t rows, RowBuffer& samples,
                  std::vector<std::int32_t>& rowOf);

    // The downward shifts of block `index` (its samples as readDown() left them, turned into
    // shifts in place) into out, row k at [k x stride] (stride at least Columns), each row
    // limited against the one above; only each row's Columns bytes are written. Any thread, any number at once, as long as every block above it is being worked
    // out or done: it waits for the last row of the block above as it goes. It allocates
    // nothing and cannot fail, so no block waits for one that has given up. Returns bit k
    // (k >= 1) set where row k's downward shifts are row k - 1's.
    std::uint32_t down(std::size_t index, std::size_t rows, std::uint8_t* samples, const std::int32_t* rowOf,
                       std::uint8_t* out, std::size_t stride) noexcept;

private:
    // Rows are read into one buffer here and only the rows written are kept in the block, so
    // each block in flight holds a few rows of samples rather than all of its rows.
    // Room for `rows` rows of samples with the spare bytes the vector kernels load past the
    // last row's last column; the rows not written stay untouched.
    std::uint8_t* roomFor(std::size_t rows, RowBuffer& samples) const;

    SampleRows& across_;
    SampleRows& down_;
    ShiftTable shiftOf_;
    bool vector_;
    std::int32_t range_;
    std::size_t columns_;
    std::size_t width_;  // columns rounded up to whole tiles of 16
    BlockEdges edges_;  // first the ShiftMap before the first block: the top row's downward shifts
};

}  // namespace latentra::raster
