// The hidden-image raster generator: draws the artwork one row of cells at a time into one
// reused BandStrip and hands each finished strip to a sink.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "band_strip.h"
#include "cell_grid.h"
#include "kernels.h"
#include "sample_grid.h"
#include "shift_blocks.h"

namespace latentra {

enum class ExportMode {
    LineMode,  // picture 1 only: vertical bars moved to the right
    DotMode,   // pictures 1 and 2: round dots moved right by picture 1 and down by picture 2
};

// The sink's contract. RenderBands calls consumeBand exactly Rows times, on the caller's
// thread, for row of cells r = 0, 1, ... Rows - 1 in that order, each time once the strip holds
// the complete row of cells r (strip row k is artwork row r x Pitch + k). The strip belongs to
// the generator: the sink reads its Pitch rows before it returns and keeps no reference, since
// the next row of cells clears and redraws the same strip. An exception thrown by the sink
// ends the run and reaches RenderBands' caller unchanged.
class BandSink {
public:
    virtual ~BandSink() = default;
    virtual void consumeBand(std::int32_t row, const BandStrip& strip) = 0;
    // The most memory the sink keeps while the bands come (strips waiting to be coded); the
    // generator paints ahead within what is left of its budget.
    virtual std::size_t keptBytes() const { return 0; }
};

struct RenderInputs {
    CellGrid Grid;                          // Pitch, Columns, Rows, OutputWidth, HalfPitch
    std::int32_t DotWidth = 0;              // width of a bar, diameter of a dot
    std::int32_t ShiftRange = 0;            // J, 0 to 255
    ExportMode Mode = ExportMode::LineMode;
    const SampleGrid* Picture1 = nullptr;   // always present, unless Rows1 is given
    const SampleGrid* Picture2 = nullptr;   // present in DotMode only, unless Rows2 is given
    // Samples read a block of rows at a time as the generator reaches them, in place of the
    // whole grids above; two different sources in dot mode.
    SampleRows* Rows1 = nullptr;
    SampleRows* Rows2 = nullptr;
    // What the sink keeps meanwhile (BandSink::keptBytes, which RenderBands takes from its
    // sink); the painting ahead keeps within what is left of its budget.
    std::size_t SinkBytes = 0;
};

// How the marks are drawn. Every painter gives the same bytes where it can draw the inputs at
// all; Auto picks the fastest that can.
enum class Painter {
    Auto,
    ApartBars,  // line mode, cells two pixels wider than the bar: every word the OR of ready masks
    StartBars,  // line mode, bars whose box fits a word (up to 61 pixels): each pixel from the nearest bar start
    WordBars,   // line mode, bars whose box fits a word: bar by bar in words
    RunBars,    // line mode, any bar: runs of bits
    ApartDots,  // dot mode, cells two pixels wider than the dot: ready masks
    WordDots,   // dot mode, dots whose box fits a word: dot by dot in words
    RunDots,    // dot mode, any dot: runs of bits
    StartDots,  // dot mode, cells of 2 to 16 pixels, boxes up to 16, shifts up to 7 and 4 cells: from bit rows of the box lefts
};

struct RenderChoice {
    Painter Painting = Painter::Auto;
    Kernels Kernel = Kernels::Auto;  // for the shift limiting
    // Threads that paint rows of cells ahead of the sink: -1 as many as pay on this machine
    // for this artwork, 0 none (everything on the caller's thread). The bytes are the same.
    int Workers = -1;
};

// Whether `painter` can draw these inputs (Auto always can).
bool PainterFits(const RenderInputs& inputs, Painter painter);

// Runs the generator over the whole grid. Inputs are not checked: the caller validates them
// (Columns and Rows at least 1, J from 0 to 255, grids of Columns x Rows). A painter chosen
// that cannot draw the inputs throws std::invalid_argument.
void RenderBands(const RenderInputs& inputs, BandSink& sink, RenderChoice choice = {});

// A row of cells too wide to hold cut into column windows, each drawn by the same painters as a
// whole band: window w shows the artwork's pixels Left to Left + Width - 1 (Width pixels from
// w x the windows' width), drawn as a grid of its own of the cells whose marks can reach them and
// a few more to their left, so that the pixels shown begin on a whole byte of that grid. The
// shift chain along each row of cells runs through all the cells left of a window, so a window
// whose column 0 is not the artwork's carries that cell's limited shift in from the window to
// its left, row by row, rather than working it out.
struct ColumnWindow {
    CellGrid Grid;                  // the window's cells (Columns, OutputWidth = Columns x Pitch)
    std::int32_t First = 0;         // the artwork's cell at the window's column 0
    bool Carried = false;           // column 0's shift is carried in (First > 0)
    std::int32_t CarryColumn = -1;  // the column whose shift the next window carries in; -1 none
    std::int64_t Left = 0;          // the first pixel shown, a multiple of 8
    std::int32_t Width = 0;         // pixels shown
    // Where the pixels shown begin in the window's own rows: a multiple of 8.
    std::int64_t shownFrom() const { return Left - std::int64_t{First} * Grid.Pitch; }
};

class ColumnWindows {
public:
    // One window, the whole grid.
    explicit ColumnWindows(const CellGrid& grid);
    // The artwork cut into pieces `pieceWidth` pixels wide from the left (a multiple of 8; the
    // last one ends at the artwork's right edge), each cut into windows `width` pixels wide (a
    // multiple of 8; the last of a piece ends with it), over a grid whose marks reach `reach`
    // pixels right of their cell's left edge at most (the largest shift plus the mark's width).
    ColumnWindows(const CellGrid& grid, std::int64_t pieceWidth, std::int64_t width, std::int64_t reach);
    std::size_t count() const { return count_; }
    // Windows of each piece (the last piece may have fewer).
    std::size_t perPiece() const { return perPiece_; }
    // The most cells any window has.
    std::int32_t mostColumns() const;
    ColumnWindow at(std::size_t window) const;
    // Drawn block by block (RunWindowPipeline's blockByBlock): each block of rows of cells of
    // every window from the left before the next block, so that a sink can gather whole rows
    // of a single column piece in file order, a block of rows of cells at a time; blockRows
    // rows of cells a block (1 to kBlockRows; fewer than kBlockRows in dot mode only).
    void drawBlockByBlock(bool on, std::size_t blockRows = raster::kBlockRows) {
        blockByBlock_ = on;
        blockRows_ = std::clamp<std::size_t>(blockRows, 1, raster::kBlockRows);
    }
    bool blockByBlock() const { return blockByBlock_; }
    std::size_t blockRows() const { return blockRows_; }
    // How many windows' shifts a painter keeps at once, `workers` painting: every window's where
    // the windows are drawn block by block, else a few more than the blocks in flight.
    std::size_t windowsKept(int workers) const {
        const std::size_t ring = static_cast<std::size_t>(std::max(workers, 0)) + 3;
        return blockByBlock_ ? std::max(ring, count_) : ring;
    }

private:
    // The first pixel of window w.
    std::int64_t leftOf(std::size_t window) const;
    // The first cell of window w (its column 0) and whether its shift is carried in.
    std::pair<std::int32_t, bool> start(std::size_t window) const;
    CellGrid grid_;
    std::int64_t pieceWidth_ = 0;
    std::int64_t width_ = 0;
    std::int64_t reach_ = 0;
    std::size_t perPiece_ = 1;
    std::size_t count_ = 1;
    bool blockByBlock_ = false;
    std::size_t blockRows_ = raster::kBlockRows;
};

// The window sink's contract: consumeWindow is called on the caller's thread for each window
// from the left, for each row of cells r = 0 ... Rows - 1 in order (drawn block by block: for
// each block of blockRows() rows of cells from the top, for each window from the left, for
// each row of the block in order), with a strip of the window's pixels (strip row k is artwork
// row r x Pitch + k, strip pixel 0 the artwork's pixel Left). The strip belongs to the
// generator, as BandSink's does.
class WindowSink {
public:
    virtual ~WindowSink() = default;
    virtual void consumeWindow(std::int32_t row, const ColumnWindow& window, const BandStrip& strip) = 0;
};

// Runs the generator over the grid window by window, giving the pixels RenderBands gives. The
// samples are read with SampleRows::readPart (whole grids through GridRows), each window reading
// its columns of every row again from the top. Marks with ink only: bars without pixels or bar
// rows are the caller's (every strip blank). Inputs and choice as for RenderBands.
void RenderWindows(const RenderInputs& inputs, const ColumnWindows& windows, WindowSink& sink,
                   RenderChoice choice = {});

// One bar whose visible part begins at pixel column x: outline cleared, interior set.
void DrawBar(BandStrip& strip, std::int32_t x, std::int32_t dotWidth, std::int32_t halfPitch);

// One dot whose visible square begins at pixel column x, row y of the strip.
void DrawDot(BandStrip& strip, std::int32_t x, std::int32_t y, std::int32_t dotWidth);

}  // namespace latentra
