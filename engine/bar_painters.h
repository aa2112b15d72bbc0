// Line mode: the painters of one row of bars, and the loop that hands each band to the sink.
#pragma once

#include "band_renderer.h"
#include "sample_grid.h"

namespace latentra::raster {

// Whether a line-mode painter can draw bars of this grid and width.
bool BarPainterFits(Painter painter, const RenderInputs& inputs);

// The fastest line-mode painter that fits.
Painter PickBarPainter(const RenderInputs& inputs);

// Draws every row of cells with `painter` (one that fits) and hands each band to the sink;
// `vector` picks the vector shift kernels.
void PaintLines(const RenderInputs& inputs, SampleRows& picture, Painter painter, bool vector, int workers,
                BandSink& sink);

}  // namespace latentra::raster
