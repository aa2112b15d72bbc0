// Line mode: the painters of one row of bars, and the loop that hands each band to the sink.
#pragma once

#include "band_pipeline.h"
#include "band_renderer.h"
#include "sample_grid.h"

namespace latentra::raster {

// Whether a line-mode painter can draw bars of this grid and width.
bool BarPainterFits(Painter painter, const RenderInputs& inputs);

// The fastest line-mode painter that fits.
Painter PickBarPainter(const RenderInputs& inputs);

// Draws every row of cells of every window with `painter` (one that fits) and hands each to
// consume; `vector` picks the vector shift kernels. With windows, the picture is read with
// readPart, each window its own columns.
void PaintLines(const RenderInputs& inputs, const ColumnWindows& windows, SampleRows& picture, Painter painter,
                bool vector, int workers, const ConsumeRow& consume);

}  // namespace latentra::raster
