// Dot mode: the painters of one row of dots, and the loop that hands each band to the sink.
#pragma once

#include "band_renderer.h"
#include "sample_grid.h"

namespace latentra::raster {

// Whether a dot-mode painter can draw dots of this grid, width and shift range.
bool DotPainterFits(Painter painter, const RenderInputs& inputs);

// The fastest dot-mode painter that fits.
Painter PickDotPainter(const RenderInputs& inputs);

// Draws every row of cells with `painter` (one that fits), shifted sideways by `across` and
// downwards by `down`, and hands each band to the sink; `vector` picks the vector shift kernels.
void PaintDots(const RenderInputs& inputs, SampleRows& across, SampleRows& down, Painter painter, bool vector,
               int workers, BandSink& sink);

}  // namespace latentra::raster
