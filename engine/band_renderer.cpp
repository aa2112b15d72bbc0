// The raster generator: picks a painter and the shift kernels for the run, then lets the
// line-mode or dot-mode painters draw every row of cells into one reused strip.
#include "band_renderer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bar_painters.h"
#include "dot_painters.h"
#include "mark_stamps.h"

namespace latentra {

void DrawBar(BandStrip& strip, std::int32_t x, std::int32_t dotWidth, std::int32_t halfPitch) {
    if (dotWidth < 0) return;
    const raster::BarStamp bar = raster::makeBarStamp(dotWidth);
    const std::vector<raster::RowView> rows = raster::rowViews(strip);
    const std::int64_t bottom = 2 * std::int64_t{halfPitch};  // the box's bottom outline row
    const std::int64_t left = std::int64_t{x} - 1;
    for (std::int64_t k = 0; k <= bottom && k < strip.height(); ++k)
        raster::drawMarkRow(rows[static_cast<std::size_t>(k)], left, k == bottom ? bar.Outline : bar.Body);
}

void DrawDot(BandStrip& strip, std::int32_t x, std::int32_t y, std::int32_t dotWidth) {
    raster::stampDot(raster::rowViews(strip), raster::makeDotStamp(dotWidth), x, y);
}

bool PainterFits(const RenderInputs& inputs, Painter painter) {
    if (painter == Painter::Auto) return true;
    return inputs.Mode == ExportMode::DotMode ? raster::DotPainterFits(painter, inputs)
                                              : raster::BarPainterFits(painter, inputs);
}

void RenderBands(const RenderInputs& inputs, BandSink& sink, RenderChoice choice) {
    const CellGrid& grid = inputs.Grid;
    if (grid.Columns <= 0 || grid.Rows <= 0) return;
    if (!PainterFits(inputs, choice.Painting))
        throw std::invalid_argument("RenderBands: the painter chosen cannot draw these marks");
    const bool dots = inputs.Mode == ExportMode::DotMode;
    // A bar has ink only where it is at least a pixel wide and its rows fall on the strip (a
    // Pitch of 1 gives HalfPitch 0: no bar rows); without ink the shifts change no pixel.
    const bool inklessBars = !dots && (inputs.DotWidth <= 0 || std::min<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, grid.Pitch) <= 0);
    if (grid.Pitch <= 0 || grid.OutputWidth <= 0 || inklessBars) {
        // Cells without pixels, or bars without ink: every strip is empty. The picture's last
        // row of cells is still read, so that the whole picture is read and a damaged file is
        // refused as it would be with ink.
        for (SampleRows* rows : {inputs.Rows1, dots ? inputs.Rows2 : nullptr})
            if (rows != nullptr && rows->columns() > 0 && rows->rows() > 0) {
                std::vector<std::uint8_t> last(static_cast<std::size_t>(rows->columns()));
                rows->read(rows->rows() - 1, 1, last.data());
            }
        const BandStrip strip(grid.OutputWidth, grid.Pitch);
        for (std::int32_t r = 0; r < grid.Rows; ++r) sink.consumeBand(r, strip);
        return;
    }
    const bool vector = choice.Kernel == Kernels::Auto;
    // Whole grids are handed out a block of rows at a time, as a picture's rows would be.
    std::optional<GridRows> grid1, grid2;
    SampleRows* rows1 = inputs.Rows1;
    SampleRows* rows2 = inputs.Rows2;
    if (rows1 == nullptr) rows1 = &grid1.emplace(*inputs.Picture1);
    if (dots && rows2 == nullptr) rows2 = &grid2.emplace(*inputs.Picture2);
    if (dots) {
        const Painter painter = choice.Painting == Painter::Auto ? raster::PickDotPainter(inputs) : choice.Painting;
        raster::PaintDots(inputs, *rows1, *rows2, painter, vector, choice.Workers, sink);
    } else {
        const Painter painter = choice.Painting == Painter::Auto ? raster::PickBarPainter(inputs) : choice.Painting;
        raster::PaintLines(inputs, *rows1, painter, vector, choice.Workers, sink);
    }
}

}  // namespace latentra
