// The hidden-image raster generator: draws the artwork one row of cells at a time into one
// reused BandStrip and hands each finished strip to a sink.
#pragma once

#include <cstdint>

#include "band_strip.h"
#include "cell_grid.h"
#include "kernels.h"
#include "sample_grid.h"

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

// One bar whose visible part begins at pixel column x: outline cleared, interior set.
void DrawBar(BandStrip& strip, std::int32_t x, std::int32_t dotWidth, std::int32_t halfPitch);

// One dot whose visible square begins at pixel column x, row y of the strip.
void DrawDot(BandStrip& strip, std::int32_t x, std::int32_t y, std::int32_t dotWidth);

}  // namespace latentra
