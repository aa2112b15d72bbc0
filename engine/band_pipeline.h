// Rows of cells painted ahead of the sink on worker threads: the shifts of each block of rows
// are worked out in order on the caller's thread (each block needs the one above), the blocks
// are painted on other cores, and the strips reach the sink in order on the caller's thread,
// as BandSink promises. A bounded number of blocks is in flight, so memory stays a few bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "band_renderer.h"
#include "band_strip.h"

namespace latentra::raster {

// One block of up to kBlockRows rows of cells with its shifts, copied out for the painters in
// the layout the mode's painters read.
struct ShiftBlockCopy {
    std::int32_t Top = 0;
    std::size_t Rows = 0;
    std::vector<std::uint8_t> Across;
    std::vector<std::uint8_t> Down;  // dot mode: row k's downward shifts at [k x Columns]
};

// Fills the copy with the shifts of rows top to top + rows - 1; called for each block in order.
using ProduceBlock = std::function<void(std::int32_t top, std::size_t rows, ShiftBlockCopy& block)>;

// Paints row k of the block into the strip, completely (every strip row written or left as this
// painter last left it). Each worker thread makes its own, so painters keep their scratch apart.
using PaintRow = std::function<void(const ShiftBlockCopy& block, std::size_t k, BandStrip& strip)>;
using MakePaintRow = std::function<PaintRow()>;

// How many workers paint ahead for a band of `bandBytes` bytes: none on one core or where the
// blocks in flight would not fit the memory kept for them.
int PipelineWorkers(std::size_t bandBytes, std::int32_t rows);

// Runs the rows of cells of `grid` through produce, paint and the sink; workers 0 paints on the
// caller's thread. An exception from any of them ends the run and reaches the caller.
void RunBandPipeline(const CellGrid& grid, const ProduceBlock& produce, const MakePaintRow& makePainter,
                     int workers, BandSink& sink);

}  // namespace latentra::raster
