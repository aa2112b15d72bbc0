// Rows of cells painted ahead of the sink on worker threads: the samples of each block of rows
// are read in order on the caller's thread, the blocks' shifts worked out and painted on other
// cores (each block a little behind the one above), and the strips reach the sink in order on
// the caller's thread, as BandSink promises. A bounded number of blocks is in flight, so
// memory stays a few bands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "band_renderer.h"
#include "band_strip.h"
#include "cell_grid.h"
#include "sample_grid.h"
#include "shift_blocks.h"

namespace latentra::raster {

// One block of up to kBlockRows rows of cells with its shifts, in the layout the mode's
// painters read; what the caller's thread reads in order, and what the painting thread works
// out of it. The shifts (Across, Down, AcrossRows) belong to the thread that paints the block:
// it lends them to each block it prepares and takes them back once the block is painted, so
// memory holds one set of shifts a painting thread rather than one a block in flight (in cells
// of one pixel those outweigh the strips many times). Produce leaves them alone; prepare finds
// them sized as MakePrepare left them and holding what the same thread's last block left.
struct ShiftBlockCopy {
    std::int32_t Top = 0;
    std::size_t Rows = 0;
    std::size_t Index = 0;              // Top / the run's rows a block (kBlockRows unless fewer)
    std::size_t Window = 0;             // the column window the block lies in (0 for whole bands)
    // Samples the painting thread turns into shifts: room for every row of the block, of which
    // only the rows written are touched (and take memory).
    RowBuffer Samples;
    // Column windows: the samples (and dot mode's downward ones) as runs where the pictures give
    // them so, which the painting thread lays out into Samples (DownSamples), row k's runs from
    // [Starts[k]] on; empty where the samples were read cell by cell.
    std::vector<SampleRun> Runs, DownRuns;
    std::vector<std::uint32_t> RunStarts, DownRunStarts;
    std::vector<std::int32_t> SampleRowOf;  // dot mode: the row of Samples that row k reads
    std::vector<std::uint8_t> Across;   // dot mode: the sideways lanes; line mode: each row's column 0
    std::vector<std::uint8_t> Down;     // dot mode: row k's downward shifts at [k x Columns]
    RowBuffer DownSamples;              // dot mode: what the painting thread turns into Down
    std::vector<std::int32_t> DownRowOf;    // the row of DownSamples that row k reads
    // Where a painter wants them, the rows of shifts side by side (line mode: always, as
    // LineShifts lays them out).
    std::vector<std::uint8_t> AcrossRows;
    // Dot mode's rows of shifts side by side, in room not cleared: the rows of sideways shifts no
    // row of samples needs (most, where cells are far smaller than the pictures' pixels) take no
    // memory.
    RowBuffer DotRows;
    std::size_t RowStride = 0;             // bytes from one of those rows to the next
    // Bit k (k >= 1): row k has row k - 1's shifts, so its strip is row k - 1's and is not
    // painted again. Set by the preparation; every row is painted where it is 0.
    std::uint32_t RepeatsAbove = 0;
    // Column windows of one block each, in a run that keeps the window before's strips
    // (RunWindowPipeline's keepWindow): set by produce where the block's grid, place and
    // samples are the window before's, so that only what is carried in may differ.
    bool LikeWindowBefore = false;
    // Set by the preparation where the block's strips are the window before's (its carry the
    // same too): it is neither worked out nor painted, and the sink is given those strips again.
    // Windows of fine cells far narrower than the pictures' pixels mostly repeat the one before.
    bool RepeatsWindow = false;
};

// Fills the copy with what is read in order for rows top to top + rows - 1 (Top, Rows, Index
// and Window are set already); called for each block in order on the caller's thread.
using ProduceBlock = std::function<void(std::int32_t top, std::size_t rows, ShiftBlockCopy& block)>;

// Works out, on the thread that paints the block, what produce left to it, before its rows are
// painted. Blocks are prepared on several threads at once; one may wait for an earlier block's
// preparation, never for a later one's (the painters take blocks in order, so every earlier
// block is being prepared or done). Each thread makes its own, so preparations keep their
// scratch apart; it must not throw once made, or a block waiting for it would wait forever.
// Making it sizes the thread's own shifts in `own` (Across, Down, AcrossRows), so that
// preparing a block allocates nothing.
using PrepareBlock = std::function<void(ShiftBlockCopy& block)>;
using MakePrepare = std::function<PrepareBlock(ShiftBlockCopy& own)>;

// Paints row k of the block into the strip, completely (every strip row written or left as this
// painter last left it), from row k's shifts alone. Each worker thread makes its own for the
// grid it paints (the whole grid, or a column window's cells), so painters keep their scratch
// apart; a worker makes another when a block's window has another grid.
using PaintRow = std::function<void(const ShiftBlockCopy& block, std::size_t k, BandStrip& strip)>;
using MakePaintRow = std::function<PaintRow(const CellGrid& grid)>;

// How many workers paint ahead for a band of `bandBytes` bytes: none on one core or where the
// blocks in flight and the workers' shifts would not fit the memory kept for them. blockBytes:
// what each block in flight keeps besides its strips (its samples); workerBytes: what each
// painting thread keeps (the shifts it lends to its blocks, its scratch). Both outweigh the
// strips where rows of cells are narrow and the grid wide. sinkBytes: what the sink keeps
// meanwhile (a compressed writer's strips being coded): the two stay within one budget, 24 MiB,
// the painting alone within 21 MiB.
int PipelineWorkers(std::size_t bandBytes, std::int32_t rows, std::size_t blockBytes = 0,
                    std::size_t workerBytes = 0, std::size_t sinkBytes = 0);

// What each of `renders` renders running at once into one sink that keeps sinkBytes counts as
// kept by its sink (RenderInputs::SinkBytes), so that the sink's bytes are counted once and
// the renders share what is left of the budget equally; one render is told sinkBytes itself.
std::size_t SharedSinkBytes(std::size_t sinkBytes, std::size_t renders);

// The most workers any pipeline paints on, and the blocks it then has in flight at once: one
// painted by each worker, one being consumed, one being produced.
inline constexpr int kMostWorkers = 6;
inline constexpr std::size_t BlocksInFlight(int workers) {
    return workers <= 0 ? 1 : static_cast<std::size_t>(workers) + 2;
}

// The threads a window's shifts keep the edges of blocks in flight for (BlockEdges), `workers`
// painting: drawn block by block across at least as many windows as there are blocks in
// flight, a window's block is consumed before its next one is produced, so one block of it is
// at work at a time and it keeps the fewest (as for no workers).
inline int WindowEdgeThreads(const ColumnWindows& windows, int workers) {
    return windows.blockByBlock() && windows.count() >= BlocksInFlight(workers) ? 0 : workers;
}

// Runs the rows of cells of `grid` through produce, prepare, paint and the sink; workers 0
// prepares and paints on the caller's thread. An exception from produce, paint or the sink
// ends the run and reaches the caller.
void RunBandPipeline(const CellGrid& grid, const ProduceBlock& produce, const MakePrepare& makePrepare,
                     const MakePaintRow& makePainter, int workers, BandSink& sink);

// The same over `windows` column windows, each the rows of cells of gridOf(window) top to
// bottom, the windows left to right: the blocks go through produce, prepare and paint in that
// order (a block may wait in prepare for any block before it, as above), and each row of cells
// reaches consume on the caller's thread in that order, with a strip consume may show part of
// (BandStrip::showColumns) while it has it. blockByBlock: the order is block 0 of every window
// from the left, then block 1 of every window, and so on (so that whole rows can be gathered a
// block at a time); the callers keep every window's state for the whole run. blockRows: rows of
// cells a block, 1 to kBlockRows (fewer hold fewer rows in flight; the shifts' lanes then do
// less at a time), which the callers' shifts must be made for. keepWindow (windows of a single
// block only): the strips of the last window painted are kept, one block's more, so that a block
// the preparation finds RepeatsWindow is given them again.
using ConsumeRow = std::function<void(std::size_t window, std::int32_t row, BandStrip& strip)>;
using WindowGrid = std::function<CellGrid(std::size_t window)>;
void RunWindowPipeline(std::size_t windows, const WindowGrid& gridOf, const ProduceBlock& produce,
                       const MakePrepare& makePrepare, const MakePaintRow& makePainter, int workers,
                       const ConsumeRow& consume, bool blockByBlock = false, std::size_t blockRows = kBlockRows,
                       bool keepWindow = false);

// The shifts carried from one column window into the next, a byte a row of cells: window w
// reads what window w - 1 wrote, block by block, and writes for window w + 1. Window w's block b
// may read once window w - 1 has published block b; blocks are prepared in window order, so the
// one it waits for is being prepared or done.
class WindowCarries {
public:
    // blocks: how many blocks may be in flight at once (mendInOrder); blockRows: rows of cells a
    // block, as the pipeline runs them.
    WindowCarries(std::int32_t rows, std::size_t blocks, std::size_t blockRows = kBlockRows);
    // Every row's carry-in for window w, 16 spare bytes after the last.
    const std::uint8_t* in(std::size_t window) const { return rows_[(window + 1) % 2].data(); }
    std::uint8_t* out(std::size_t window) { return rows_[window % 2].data(); }
    void waitFor(std::size_t window, std::size_t block) const;
    void publish(std::size_t window, std::size_t block);

    // Whether window w carries in, for rows top to top + rows - 1 of block `block`, what window
    // w - 1 carried in: waits until window w - 1 has run its mend for the block (w at least 2,
    // and w - 1 carrying in too). Called before window w's own mend: until that mend writes
    // out(w), out(w) still holds what window w - 1 was given, so where this is true a mend that
    // writes nothing hands on what window w - 1 handed on.
    bool carriesAsBefore(std::size_t window, std::size_t block, std::size_t top, std::size_t rows);

    // Runs `mend` for block `block` of `window` (mend reads in(window), writes out(window) and
    // must not throw) once every window to its left has run its own for that block, and returns
    // once it has run. Mends of one block run in window order, each on whichever thread finds
    // the one before it done (this one, or a thread that comes later and runs the mends left
    // waiting), so the chain never waits for a sleeping thread to wake. At most `blocks` blocks
    // may wait at once, as many as the pipeline has in flight.
    // It is called as mend(context).
    using Mend = void (*)(void* context);
    void mendInOrder(std::size_t window, std::size_t block, Mend mend, void* context);
    // The same for any callable, called with no arguments.
    template <class F>
    void mendInOrder(std::size_t window, std::size_t block, F& mend) {
        mendInOrder(window, block, [](void* f) { (*static_cast<F*>(f))(); }, &mend);
    }

private:
    struct Waiting {
        std::size_t Window = 0;
        std::size_t Block = 0;
        Mend Run = nullptr;
        void* Context = nullptr;
    };
    std::vector<std::uint8_t> rows_[2];
    std::unique_ptr<std::atomic<std::uint64_t>[]> done_;  // [block]: windows published
    std::mutex lock_;
    std::condition_variable mended_;
    std::vector<std::size_t> next_;    // [block]: windows mended
    std::vector<Waiting> waiting_;     // mends whose turn has not come, Run nullptr where free
};

// Lays out a block's rows of runs (ShiftBlockCopy::Runs) into rows x columns samples, with
// kLaneStride bytes to spare after the last.
void LayOutBlockRuns(const std::vector<SampleRun>& runs, const std::vector<std::uint32_t>& starts, std::size_t rows,
                     std::size_t columns, RowBuffer& samples);

// Workers for column windows of `windowBandBytes` a band, `rows` rows of cells, blockBytes
// besides the strips for each block and workerBytes for each worker, as PipelineWorkers counts
// them: up to the cores, as many as the memory kept for the blocks in flight (less sinkBytes) allows.
// keptBytes: what the run keeps besides, once (a window's strips kept, RunWindowPipeline's keepWindow).
int WindowWorkers(std::size_t windowBandBytes, std::int32_t rows, std::size_t blockBytes, std::size_t workerBytes,
                  std::size_t sinkBytes = 0, std::size_t keptBytes = 0);

}  // namespace latentra::raster
