// A picture reduced to one 8-bit sample per cell, and the shift rules applied to the samples.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "picture.h"

namespace latentra {

// Columns x Rows samples, row by row from the top: black 0, white 255.
struct SampleGrid {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    std::vector<std::uint8_t> Samples;

    std::uint8_t at(std::int32_t column, std::int32_t row) const {
        return Samples[static_cast<std::size_t>(row) * static_cast<std::size_t>(Columns) + static_cast<std::size_t>(column)];
    }
};

// Room for rows of samples that is not cleared when made: a reader that writes only the rows
// that differ (readDistinct) leaves the rest of a large buffer untouched, and the system gives
// untouched pages no memory. Its bytes are unset until written; resize() keeps none of them.
class RowBuffer {
public:
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    // At least `size` bytes, their contents unset.
    void resize(std::size_t size) {
        if (size <= capacity_) return;
        bytes_.reset();
        bytes_.reset(new std::uint8_t[size]);
        capacity_ = size;
    }
    void swap(RowBuffer& other) noexcept {
        bytes_.swap(other.bytes_);
        std::swap(capacity_, other.capacity_);
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

// Length cells of the same sample.
struct SampleRun {
    std::uint32_t Length = 0;
    std::uint8_t Value = 0;
    friend bool operator==(const SampleRun&, const SampleRun&) = default;
};

// Runs laid out cell by cell: count cells into out.
void LayOutRuns(const SampleRun* runs, std::size_t runCount, std::uint8_t* out);

// Rows of samples handed out as the generator reaches them, so that a whole grid of samples
// need never be held: read() is called with rows ascending across calls (a call's first row is
// never below the previous call's last row).
class SampleRows {
public:
    virtual ~SampleRows() = default;
    virtual std::int32_t columns() const = 0;
    virtual std::int32_t rows() const = 0;
    // Rows first to first + count - 1, Columns samples each, into out, row by row.
    virtual void read(std::int32_t first, std::int32_t count, std::uint8_t* out) = 0;

    // The same rows, each row that is known to repeat the row above it (it samples the same
    // picture row, or is white beside the picture as that one is) not written again: returns
    // how many rows were written to out, and rowOf[k] is the written row that row first + k
    // reads (rowOf[0] is 0; each entry the one before or one more). A row may be written again
    // all the same. At fine pitches many rows of cells sample one picture row, and copying each
    // of them is what costs. This one writes every row.
    virtual std::int32_t readDistinct(std::int32_t first, std::int32_t count, std::uint8_t* out,
                                      std::int32_t* rowOf);
    // The most rows readDistinct() writes for any `count` rows in a row (at most count): what
    // a block of rows keeps of them at its most. This one: count.
    virtual std::int32_t mostDistinct(std::int32_t count) const { return count; }

    // Columns column to column + count - 1 of one row, for a row of cells drawn in pieces (a
    // row too wide to hold). Within a column piece its calls have rows ascending; the next
    // piece starts again from row 0. A source is read either by read() or by readPart(),
    // never both. This one reads the whole row and keeps the part: sources that can hold
    // such a row only.
    virtual void readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out);

    // The same part as runs of cells alike, appended to `runs` (their lengths add up to count),
    // where the source has them at hand and they are few: false, and nothing read, where it
    // has not (this one). Cells far smaller than the picture's pixels make long runs, which
    // cost little to hand on and are laid out cell by cell on the thread that needs them.
    virtual bool readPartRuns(std::int32_t row, std::int32_t column, std::int32_t count, std::vector<SampleRun>& runs);
};

// The rows of a grid held whole (the previews' small grids, tests).
class GridRows final : public SampleRows {
public:
    explicit GridRows(const SampleGrid& grid) : grid_(grid) {}
    std::int32_t columns() const override { return grid_.Columns; }
    std::int32_t rows() const override { return grid_.Rows; }
    void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override;
    void readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out) override;

private:
    const SampleGrid& grid_;
};

// How a picture is laid over the grid: Stretch fills the grid, each axis on its own (the aspect
// ratio is not kept); Contain keeps the proportions, as large as fits, centred, white around it;
// Cover keeps them, fills the grid and crops what lies beyond it, centred.
enum class PictureFit { Stretch, Contain, Cover };

// The picture pixel each cell samples along both axes under `fit`; -1 for a cell beside the
// picture (Contain only), which samples white. Each list ascends apart from its -1 ends.
struct CellMapping {
    std::vector<std::int32_t> Xs;  // per column of cells
    std::vector<std::int32_t> Ys;  // per row of cells
};
CellMapping MapCellsToPicture(std::int32_t columns, std::int32_t rows, std::int32_t width, std::int32_t height,
                              PictureFit fit);

// One axis of that mapping, worked out cell by cell, so that neither axis is held whole (an
// artwork may have 2^31 cells along one of them).
class AxisMapping {
public:
    AxisMapping() = default;
    // `count` cells along an axis of `extent` pixels, scaled by num / den cells per pixel
    // (Contain, Cover) or stretched (num 0).
    AxisMapping(std::int32_t count, std::int32_t extent, std::int64_t num, std::int64_t den);
    // As MapCellsToPicture: the pixel of cell `index`, or -1 beside the picture.
    std::int32_t position(std::int32_t index) const;
    // The positions of cells begin to end - 1 (all on the picture) as runs: each pixel once in
    // `pixels`, in order, and in `runs` how many cells in a row take it. Two divisions a run
    // rather than one a cell, so a picture far narrower than the grid costs little per cell.
    void runs(std::int32_t begin, std::int32_t end, std::vector<std::int32_t>& pixels,
              std::vector<std::int32_t>& runs) const;
    // The cells on the picture form one block: first() to end() - 1.
    std::int32_t first() const { return first_; }
    std::int32_t end() const { return end_; }
    // The most pixels any `count` cells in a row on the picture take (at most count, and at
    // most the cells on the picture).
    std::int32_t mostPixels(std::int32_t count) const;

private:
    std::int32_t count_ = 0;
    std::int32_t extent_ = 0;
    std::int64_t num_ = 0;
    std::int64_t den_ = 0;
    std::int32_t first_ = 0;
    std::int32_t end_ = 0;
};

// Both axes of the mapping under `fit`.
struct CellAxes {
    AxisMapping Across;
    AxisMapping Down;
};
CellAxes MapCellAxes(std::int32_t columns, std::int32_t rows, std::int32_t width, std::int32_t height, PictureFit fit);

// The rows of a picture laid onto columns x rows samples as SamplePicture does, read from the
// picture only when asked: the picture sees its rows requested top to bottom, once each, and
// finishReading() once the last row of cells on it is read (by read(), or by the readPart() of
// the part that reaches the picture's last column), or a row below it is asked first.
class PictureRows final : public SampleRows {
public:
    // Throws Error for a picture without pixels.
    PictureRows(Picture& picture, std::int32_t columns, std::int32_t rows, PictureFit fit = PictureFit::Stretch);
    std::int32_t columns() const override { return columns_; }
    std::int32_t rows() const override { return rows_; }
    void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override;
    // Rows of cells on the same picture row, and the white rows above or below it, once.
    std::int32_t readDistinct(std::int32_t first, std::int32_t count, std::uint8_t* out,
                              std::int32_t* rowOf) override;
    // The picture rows `count` rows of cells can take, and white above and below the picture.
    std::int32_t mostDistinct(std::int32_t count) const override;
    // Only the part's own picture columns are worked out and read.
    void readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out) override;
    // Runs where several cells take each picture column.
    bool readPartRuns(std::int32_t row, std::int32_t column, std::int32_t count, std::vector<SampleRun>& runs) override;

private:
    Picture& picture_;
    std::int32_t columns_;
    std::int32_t rows_;
    CellAxes axes_;
    std::vector<std::int32_t> xs_;         // the picture columns of the cells on the picture, once read() runs
    std::vector<std::int32_t> partXs_;     // the picture columns of the last part's cells partBegin_ on, each once
    std::vector<std::int32_t> partRuns_;   // how many cells in a row take each of them
    std::int32_t partBegin_ = -1;
    std::int32_t partEnd_ = -1;
    std::vector<std::int32_t> ys_;         // the picture rows of the last call
    std::vector<std::int32_t> keys_;       // readDistinct: the picture row of each row written, -1 white
    std::vector<std::int32_t> runXs_;      // readDistinct: the picture columns of the cells on it, each once
    std::vector<std::int32_t> runLengths_; // how many cells in a row take each of them
    std::int32_t runBegin_ = -1;
    std::vector<std::uint8_t> block_;      // the last call's samples, where white surrounds them
    bool finished_ = false;                // finishReading() called
    // readPartRuns: the few pixels parts took of the last kKeptRows picture rows read (each
    // replacing the oldest). Column windows of fine cells each ask every row of cells again for
    // the same one or two picture columns; a reader asked again reads its file again.
    static constexpr std::size_t kKeptRows = 16;
    static constexpr std::size_t kMostKeptColumns = 64;
    struct KeptPixels {
        std::int32_t Y = -1;
        std::vector<std::int32_t> Xs;
        std::vector<std::uint8_t> Levels;
    };
    KeptPixels kept_[kKeptRows];
    std::size_t nextKept_ = 0;

    void finish();
};

// Rows of another source read ahead about kReadAheadBytes of samples at a time (at least the
// rows asked), so that a picture reader that starts afresh at each call is called rarely while
// the samples held stay small; a row is never asked of the source twice.
class ReadAheadRows final : public SampleRows {
public:
    static constexpr std::size_t kReadAheadBytes = std::size_t{1} << 20;

    explicit ReadAheadRows(SampleRows& source) : source_(source) {}
    std::int32_t columns() const override { return source_.columns(); }
    std::int32_t rows() const override { return source_.rows(); }
    void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override;
    // Straight from the source: a part is read once.
    void readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out) override {
        source_.readPart(row, column, count, out);
    }
    bool readPartRuns(std::int32_t row, std::int32_t column, std::int32_t count,
                      std::vector<SampleRun>& runs) override {
        return source_.readPartRuns(row, column, count, runs);
    }

private:
    SampleRows& source_;
    std::vector<std::uint8_t> ahead_;  // rows aheadFirst_ to aheadFirst_ + aheadRows_ - 1
    std::int32_t aheadFirst_ = 0;
    std::int32_t aheadRows_ = 0;
};

// Rows of another source read a chunk ahead on a thread of its own (about kReadAheadBytes of
// samples a chunk, at least 16 rows), so the picture is decoded while the caller works on the
// chunk before. One thread serves the whole reading, started at the first chunk read ahead and
// joined when this goes, after the chunk it is reading (if any) is done: it holds one chunk at
// most besides the caller's. Only that thread touches the source while a chunk is being read,
// one chunk after another, top to bottom; an error it meets reaches the caller at the next
// read. A row asked past the chunk read ahead is read with its chunk at once, the chunks
// between never.
class BackgroundRows final : public SampleRows {
public:
    explicit BackgroundRows(SampleRows& source);
    ~BackgroundRows() override;
    BackgroundRows(const BackgroundRows&) = delete;
    BackgroundRows& operator=(const BackgroundRows&) = delete;
    std::int32_t columns() const override { return source_.columns(); }
    std::int32_t rows() const override { return source_.rows(); }
    void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override;
    // The chunks hold their rows as the source's readDistinct() gave them.
    std::int32_t readDistinct(std::int32_t first, std::int32_t count, std::uint8_t* out,
                              std::int32_t* rowOf) override;
    // A block across two chunks has the row at their meeting written by each.
    std::int32_t mostDistinct(std::int32_t count) const override {
        return std::min(count, source_.mostDistinct(count) + 1);
    }
    // Straight from the source on the caller's thread: read() never started the reading
    // thread, since a source is read one way only.
    void readPart(std::int32_t row, std::int32_t column, std::int32_t count, std::uint8_t* out) override {
        source_.readPart(row, column, count, out);
    }
    bool readPartRuns(std::int32_t row, std::int32_t column, std::int32_t count,
                      std::vector<SampleRun>& runs) override {
        return source_.readPartRuns(row, column, count, runs);
    }

private:
    std::int32_t chunkFirst(std::int64_t chunk) const;
    // Asks the reading thread for chunk current_ + 1 (starting the thread the first time).
    void startNext();
    // Waits for the chunk asked; rethrows what the reading thread met.
    void collect();
    // Makes chunk current_ the one that holds row `first`; the rows of it from `first` on.
    std::int32_t advanceTo(std::int32_t first);
    void serve();  // the reading thread

    SampleRows& source_;
    std::int32_t chunkRows_;
    std::int64_t current_ = -1;           // the chunk in held_
    // The rows of chunk current_ as written by readDistinct(), and which one each row reads.
    RowBuffer held_;
    std::vector<std::int32_t> heldOf_;
    // Chunk asked_, the reading thread's while pending_ and not ready_.
    RowBuffer next_;
    std::vector<std::int32_t> nextOf_;

    std::mutex mutex_;
    std::condition_variable asked_for_;  // the thread waits here for a chunk or the stop
    std::condition_variable read_;       // the caller waits here for the chunk
    std::int64_t asked_ = -1;
    bool pending_ = false;               // a chunk asked and not yet collected
    bool ready_ = false;                 // that chunk read, or failed with error_
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;                 // joined by the destructor before any buffer goes
};

// Columns first to first + count - 1 of another source, as a source of their own, read with
// its readPart (a column window of a grid too wide to hold). Row 0, which the shifts ask for
// before the rows of the first block, is handed out again rather than read twice.
class PartRows final : public SampleRows {
public:
    PartRows(SampleRows& source, std::int32_t first, std::int32_t count)
        : source_(source), first_(first), count_(count) {}
    std::int32_t columns() const override { return count_; }
    std::int32_t rows() const override { return source_.rows(); }
    void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override;
    // Rows first to first + count - 1 as runs, where the source gives them for the first row
    // (false, and nothing read, where it does not): row k's runs from runs[starts[k]] to
    // runs[starts[k + 1]] - 1.
    bool readRuns(std::int32_t first, std::int32_t count, std::vector<SampleRun>& runs,
                  std::vector<std::uint32_t>& starts);

private:
    SampleRows& source_;
    std::int32_t first_;
    std::int32_t count_;
    std::int32_t lastRow_ = -1;
    std::vector<std::uint8_t> last_;
    std::vector<SampleRun> lastRuns_;  // row 0 as runs, where the source gave it so
    bool lastAsRuns_ = false;
};

// Picture pixel that sample `index` of `count` takes along an axis of `extent` pixels: one
// pixel inside the span the cell covers when the picture is stretched over the grid.
std::int32_t SamplePosition(std::int32_t index, std::int32_t count, std::int32_t extent);

// Nearest-neighbour sampling of the picture onto columns x rows samples through
// MapCellsToPicture; a smaller picture is enlarged by repeating pixels.
SampleGrid SamplePicture(Picture& picture, std::int32_t columns, std::int32_t rows,
                         PictureFit fit = PictureFit::Stretch);

// round(J x v / 255), half to even: 0 for black, J for white.
std::int32_t SampleToShift(std::uint8_t v, std::int32_t shiftRange);

// s brought to within one pixel of ref.
constexpr std::int32_t LimitStep(std::int32_t s, std::int32_t ref) {
    return s > ref + 1 ? ref + 1 : (s < ref - 1 ? ref - 1 : s);
}

}  // namespace latentra
