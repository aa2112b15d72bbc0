// The raster generator: picks a painter and the shift kernels for the run, then lets the
// line-mode or dot-mode painters draw every row of cells into one reused strip.
#include "band_renderer.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bar_painters.h"
#include "dot_painters.h"
#include "mark_stamps.h"

namespace latentra {

namespace {

// The rows of samples the painters read: the caller's, or whole grids handed out a block of
// rows at a time, as a picture's rows would be.
struct RowsToPaint {
    RowsToPaint(const RenderInputs& inputs, bool dots) : rows1(inputs.Rows1), rows2(inputs.Rows2) {
        if (rows1 == nullptr) rows1 = &grid1.emplace(*inputs.Picture1);
        if (dots && rows2 == nullptr) rows2 = &grid2.emplace(*inputs.Picture2);
    }
    RowsToPaint(const RowsToPaint&) = delete;
    RowsToPaint& operator=(const RowsToPaint&) = delete;
    std::optional<GridRows> grid1, grid2;
    SampleRows* rows1;
    SampleRows* rows2;
};

}  // namespace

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

void RenderBands(const RenderInputs& given, BandSink& sink, RenderChoice choice) {
    RenderInputs inputs = given;
    inputs.SinkBytes = std::max(inputs.SinkBytes, sink.keptBytes());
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
    RowsToPaint samples(inputs, dots);
    SampleRows* rows1 = samples.rows1;
    SampleRows* rows2 = samples.rows2;
    const ColumnWindows whole(grid);
    const raster::ConsumeRow consume = [&sink](std::size_t, std::int32_t row, BandStrip& strip) {
        sink.consumeBand(row, strip);
    };
    if (dots) {
        const Painter painter = choice.Painting == Painter::Auto ? raster::PickDotPainter(inputs) : choice.Painting;
        raster::PaintDots(inputs, whole, *rows1, *rows2, painter, vector, choice.Workers, consume);
    } else {
        const Painter painter = choice.Painting == Painter::Auto ? raster::PickBarPainter(inputs) : choice.Painting;
        raster::PaintLines(inputs, whole, *rows1, painter, vector, choice.Workers, consume);
    }
}

ColumnWindows::ColumnWindows(const CellGrid& grid)
    : grid_(grid), pieceWidth_(std::max(grid.OutputWidth, 0)), width_(pieceWidth_) {}

ColumnWindows::ColumnWindows(const CellGrid& grid, std::int64_t pieceWidth, std::int64_t width, std::int64_t reach)
    : grid_(grid),
      pieceWidth_(std::max<std::int64_t>(pieceWidth / 8 * 8, 8)),
      width_(std::clamp<std::int64_t>(width / 8 * 8, 8, pieceWidth_)),
      reach_(reach) {
    perPiece_ = static_cast<std::size_t>((pieceWidth_ + width_ - 1) / width_);
    const std::int64_t artwork = std::max<std::int64_t>(grid.OutputWidth, 1);
    const std::int64_t pieces = (artwork + pieceWidth_ - 1) / pieceWidth_;
    const std::int64_t last = artwork - (pieces - 1) * pieceWidth_;
    count_ = static_cast<std::size_t>(pieces - 1) * perPiece_ + static_cast<std::size_t>((last + width_ - 1) / width_);
}

std::int32_t ColumnWindows::mostColumns() const {
    if (count_ == 1) return grid_.Columns;
    // The cells a window's pixels cover, those whose marks reach in, and the few more that put
    // its column 0 on a whole byte, however the window lies.
    const std::int64_t pitch = std::max(grid_.Pitch, 1);
    const std::int64_t most = width_ / pitch + (reach_ + 1) / pitch + 8 + 3;
    return static_cast<std::int32_t>(std::min<std::int64_t>(grid_.Columns, most));
}

std::int64_t ColumnWindows::leftOf(std::size_t window) const {
    return static_cast<std::int64_t>(window / perPiece_) * pieceWidth_ +
           static_cast<std::int64_t>(window % perPiece_) * width_;
}

std::pair<std::int32_t, bool> ColumnWindows::start(std::size_t window) const {
    if (window == 0 || count_ == 1) return {0, false};
    const std::int64_t pitch = std::max(grid_.Pitch, 1);
    const std::int64_t left = leftOf(window);
    // The first cell whose box (pixels j x Pitch - 1 to j x Pitch + reach) can reach the window.
    const std::int64_t reached = left - reach_ - 1;
    const std::int64_t low = std::max<std::int64_t>(0, (reached >= 0 ? reached / pitch : -((-reached + pitch - 1) / pitch)) + 1);
    // Column 0 is the cell left of it, or further left so that it begins on a whole byte: the
    // pixels shown are then whole bytes of the window's rows.
    const std::int64_t step = 8 / std::gcd<std::int64_t>(pitch, 8);
    const std::int64_t first = low <= 1 ? 0 : (low - 1) / step * step;
    return {static_cast<std::int32_t>(first), first > 0};
}

ColumnWindow ColumnWindows::at(std::size_t window) const {
    ColumnWindow w;
    w.Grid = grid_;
    if (count_ == 1) {
        w.Width = std::max(grid_.OutputWidth, 0);
        return w;
    }
    const auto [first, carried] = start(window);
    const std::int64_t pitch = std::max(grid_.Pitch, 1);
    const std::int64_t left = leftOf(window);
    const std::int64_t pieceEnd = (left / pieceWidth_ + 1) * pieceWidth_;
    const std::int64_t right = std::min<std::int64_t>({left + width_, pieceEnd, grid_.OutputWidth});
    // The last cell whose box can reach pixel right - 1: its box begins at most at its left edge less one.
    const std::int64_t last = std::min<std::int64_t>(grid_.Columns - 1, right / pitch);
    w.First = first;
    w.Carried = carried;
    // Every window but those at the artwork's right edge takes as many cells as the widest can
    // need, so that their grids are alike and each worker's painter serves them all: the cells
    // past `last` reach no pixel the window shows.
    const std::int64_t columns = std::max<std::int64_t>(last - first + 1, std::min<std::int64_t>(mostColumns(), grid_.Columns - first));
    w.Grid.Columns = static_cast<std::int32_t>(columns);
    w.Grid.OutputWidth = static_cast<std::int32_t>(columns * pitch);
    w.Left = left;
    w.Width = static_cast<std::int32_t>(right - left);
    if (window + 1 < count_) {
        const auto [next, nextCarried] = start(window + 1);
        if (nextCarried) w.CarryColumn = next - first;
    }
    return w;
}

void RenderWindows(const RenderInputs& inputs, const ColumnWindows& windows, WindowSink& sink, RenderChoice choice) {
    const CellGrid& grid = inputs.Grid;
    if (grid.Columns <= 0 || grid.Rows <= 0 || grid.Pitch <= 0 || grid.OutputWidth <= 0) return;
    const bool dots = inputs.Mode == ExportMode::DotMode;
    if (!dots && (inputs.DotWidth <= 0 || std::min<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, grid.Pitch) <= 0))
        throw std::invalid_argument("RenderWindows: bars without ink");
    // The painter is chosen for the windows' cells as drawn.
    RenderInputs drawn = inputs;
    drawn.Grid = windows.at(0).Grid;
    if (!PainterFits(drawn, choice.Painting))
        throw std::invalid_argument("RenderWindows: the painter chosen cannot draw these marks");
    const bool vector = choice.Kernel == Kernels::Auto;
    RowsToPaint samples(inputs, dots);
    SampleRows* rows1 = samples.rows1;
    SampleRows* rows2 = samples.rows2;
    const bool windowed = windows.count() > 1;
    const raster::ConsumeRow consume = [&](std::size_t w, std::int32_t row, BandStrip& strip) {
        const ColumnWindow window = windows.at(w);
        if (windowed) strip.showColumns(static_cast<std::int32_t>(window.shownFrom()), window.Width);
        // Shown as the whole strip again however the sink returns.
        struct Restore {
            BandStrip& strip;
            ~Restore() { strip.showAllColumns(); }
        } restore{strip};
        sink.consumeWindow(row, window, strip);
    };
    if (dots) {
        const Painter painter = choice.Painting == Painter::Auto ? raster::PickDotPainter(drawn) : choice.Painting;
        raster::PaintDots(inputs, windows, *rows1, *rows2, painter, vector, choice.Workers, consume);
    } else {
        const Painter painter = choice.Painting == Painter::Auto ? raster::PickBarPainter(drawn) : choice.Painting;
        raster::PaintLines(inputs, windows, *rows1, painter, vector, choice.Workers, consume);
    }
}

}  // namespace latentra
