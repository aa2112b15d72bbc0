// Dot mode: the painters of one row of dots, and the loop that hands each band to the sink.
#pragma once

#include "band_pipeline.h"
#include "band_renderer.h"
#include "sample_grid.h"

namespace latentra::raster {

// Whether a dot-mode painter can draw dots of this grid, width and shift range.
bool DotPainterFits(Painter painter, const RenderInputs& inputs);

// The fastest dot-mode painter that fits.
Painter PickDotPainter(const RenderInputs& inputs);

// Draws every row of cells of every window with `painter` (one that fits), shifted sideways by
// `across` and downwards by `down`, and hands each to consume; `vector` picks the vector shift
// kernels. With windows, the pictures are read with readPart, each window its own columns.
void PaintDots(const RenderInputs& inputs, const ColumnWindows& windows, SampleRows& across, SampleRows& down,
               Painter painter, bool vector, int workers, const ConsumeRow& consume);

}  // namespace latentra::raster
