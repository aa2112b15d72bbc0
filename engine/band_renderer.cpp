// The raster generator. Marks are drawn as runs of bits: a mark's row is one 64-bit load and
// store where it fits in a word, byte masks and memset where it does not. In line mode the
// bar row is drawn once per row of cells and copied down the band.
#include "band_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "dot_shape.h"

namespace latentra {
namespace {

// Widest mark whose row, starting anywhere in a byte, still fits one 64-bit word.
constexpr std::int64_t kWordMarkLimit = 57;

std::uint64_t loadBigEndian(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

void storeBigEndian(std::uint8_t* p, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(p, &word, sizeof word);
}

// Bits [begin, end) of a word whose most significant bit is column 0; end - begin < 64.
std::uint64_t wordMask(std::int64_t begin, std::int64_t end) {
    if (end <= begin) return 0;
    return ((std::uint64_t{1} << (end - begin)) - 1) << (64 - end);
}

// Pixels [begin, end) of a packed row, 0 <= begin < end <= row width.
void setBits(std::uint8_t* row, std::int64_t begin, std::int64_t end) {
    const std::int64_t first = begin >> 3;
    const std::int64_t last = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (begin & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] |= static_cast<std::uint8_t>(head & tail);
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
    row[last] |= tail;
}

void clearBits(std::uint8_t* row, std::int64_t begin, std::int64_t end) {
    const std::int64_t first = begin >> 3;
    const std::int64_t last = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (begin & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] &= static_cast<std::uint8_t>(~(head & tail));
        return;
    }
    row[first] &= static_cast<std::uint8_t>(~head);
    std::memset(row + first + 1, 0, static_cast<std::size_t>(last - first - 1));
    row[last] &= static_cast<std::uint8_t>(~tail);
}

// One row of a mark, in columns of its box: the filled span is cleared (the outline) and the
// inner span then set, which leaves the outline 0 and the interior 1.
struct MarkRow {
    std::int64_t FillBegin = 0;
    std::int64_t FillEnd = 0;
    std::int64_t InnerBegin = 0;
    std::int64_t InnerEnd = 0;
    std::uint64_t FillMask = 0;   // the same spans as word masks, for boxes up to kWordMarkLimit
    std::uint64_t InnerMask = 0;
};

MarkRow makeMarkRow(std::int64_t fillBegin, std::int64_t fillEnd, std::int64_t innerBegin,
                    std::int64_t innerEnd, std::int64_t boxWidth) {
    MarkRow row{fillBegin, fillEnd, innerBegin, innerEnd, 0, 0};
    if (boxWidth <= kWordMarkLimit) {
        row.FillMask = wordMask(fillBegin, fillEnd);
        row.InnerMask = wordMask(innerBegin, innerEnd);
    }
    return row;
}

// A strip row as the drawing routines see it.
struct RowView {
    std::uint8_t* Bits;
    std::int64_t Width;     // pixels
    std::int64_t Bytes;     // packed bytes
};

void drawMarkRow(const RowView& row, std::int64_t left, std::int64_t boxWidth, const MarkRow& mark) {
    const std::int64_t byte = left >> 3;
    if (boxWidth <= kWordMarkLimit && left >= 0 && left + boxWidth <= row.Width &&
        byte + 8 <= row.Bytes) {
        const int shift = static_cast<int>(left & 7);
        std::uint64_t word = loadBigEndian(row.Bits + byte);
        word = (word & ~(mark.FillMask >> shift)) | (mark.InnerMask >> shift);
        storeBigEndian(row.Bits + byte, word);
        return;
    }
    // Near the row's ends (or for very wide marks): clipped runs of bits.
    const std::int64_t fillBegin = std::max<std::int64_t>(left + mark.FillBegin, 0);
    const std::int64_t fillEnd = std::min(left + mark.FillEnd, row.Width);
    if (fillBegin < fillEnd) clearBits(row.Bits, fillBegin, fillEnd);
    const std::int64_t innerBegin = std::max<std::int64_t>(left + mark.InnerBegin, 0);
    const std::int64_t innerEnd = std::min(left + mark.InnerEnd, row.Width);
    if (innerBegin < innerEnd) setBits(row.Bits, innerBegin, innerEnd);
}

// The rows of a dot, worked out once per run.
struct DotStamp {
    std::int64_t Side = 0;  // box side: the dot width plus the outline on both sides
    std::vector<MarkRow> Rows;
};

DotStamp makeDotStamp(std::int32_t dotWidth) {
    DotStamp stamp;
    stamp.Side = std::int64_t{dotWidth} + 2;
    if (stamp.Side <= 0) {
        stamp.Side = 0;
        return stamp;
    }
    for (const DotRow& row : DotRows(static_cast<std::int32_t>(stamp.Side)))
        stamp.Rows.push_back(
            makeMarkRow(row.FillBegin, row.FillEnd, row.InnerBegin, row.InnerEnd, stamp.Side));
    return stamp;
}

std::vector<RowView> rowViews(BandStrip& strip) {
    std::vector<RowView> rows;
    rows.reserve(static_cast<std::size_t>(strip.height()));
    for (std::int32_t k = 0; k < strip.height(); ++k)
        rows.push_back({strip.row(k).data(), strip.width(),
                        static_cast<std::int64_t>(strip.rowBytes())});
    return rows;
}

void stampDot(const std::vector<RowView>& rows, const DotStamp& stamp, std::int64_t x,
              std::int64_t y) {
    const std::int64_t left = x - 1;
    const std::int64_t top = y - 1;
    const auto height = static_cast<std::int64_t>(rows.size());
    for (std::int64_t i = 0; i < stamp.Side; ++i) {
        const std::int64_t k = top + i;
        if (k < 0) continue;
        if (k >= height) break;  // cut at the strip's bottom edge
        drawMarkRow(rows[static_cast<std::size_t>(k)], left, stamp.Side,
                    stamp.Rows[static_cast<std::size_t>(i)]);
    }
}

// A bar's box is one pixel wider than the bar on each side; its interior rows are all alike.
struct BarStamp {
    std::int64_t Side = 0;
    MarkRow Body;     // rows 0 to 2 x HalfPitch - 1: outline columns, interior between them
    MarkRow Outline;  // the box's top and bottom rows
};

BarStamp makeBarStamp(std::int32_t dotWidth) {
    BarStamp stamp;
    stamp.Side = std::int64_t{dotWidth} + 2;
    stamp.Body = makeMarkRow(0, stamp.Side, 1, stamp.Side - 1, stamp.Side);
    stamp.Outline = makeMarkRow(0, stamp.Side, 0, 0, stamp.Side);
    return stamp;
}

using ShiftTable = std::array<std::uint8_t, 256>;

ShiftTable shiftTable(std::int32_t shiftRange) {
    ShiftTable table{};
    for (int v = 0; v < 256; ++v)
        table[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(SampleToShift(static_cast<std::uint8_t>(v), shiftRange));
    return table;
}

void renderLines(const RenderInputs& inputs, const ShiftTable& shiftOf,
                 std::vector<std::uint8_t>& shiftMap, BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    const SampleGrid& picture = *inputs.Picture1;
    BandStrip strip(grid.OutputWidth, grid.Pitch);
    const std::vector<RowView> rows = rowViews(strip);
    const BarStamp bar = makeBarStamp(inputs.DotWidth);
    const std::int64_t pitch = grid.Pitch;
    const std::int32_t barRows =
        std::clamp<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, 0, pitch);
    const auto rowBytes = strip.rowBytes();
    for (std::int32_t r = 0; r < grid.Rows; ++r) {
        if (!rows.empty()) std::memset(rows[0].Bits, 0, rowBytes);
        if (barRows > 0 && inputs.DotWidth >= 0) {
            const RowView& first = rows[0];
            // Column 0 is never limited, and its ShiftMap entry keeps the top row's shift.
            drawMarkRow(first, std::int64_t{shiftOf[picture.at(0, r)]} - 1, bar.Side, bar.Body);
            for (std::int32_t j = 1; j < grid.Columns; ++j) {
                std::int32_t s = shiftOf[picture.at(j, r)];
                s = LimitStep(s, shiftMap[static_cast<std::size_t>(j)]);
                s = LimitStep(s, shiftMap[static_cast<std::size_t>(j) - 1]);
                shiftMap[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(s);
                drawMarkRow(first, j * pitch + s - 1, bar.Side, bar.Body);
            }
            for (std::int32_t k = 1; k < barRows; ++k)
                std::memcpy(rows[static_cast<std::size_t>(k)].Bits, first.Bits, rowBytes);
        }
        // Below the bars (Pitch 4k + 1) the strip stays background.
        for (std::int32_t k = std::max(barRows, 1); k < grid.Pitch; ++k)
            std::memset(rows[static_cast<std::size_t>(k)].Bits, 0, rowBytes);
        sink.consumeBand(r, strip);
    }
}

void renderDots(const RenderInputs& inputs, const ShiftTable& shiftOf,
                std::vector<std::uint8_t>& shiftMap, BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    const SampleGrid& across = *inputs.Picture1;
    const SampleGrid& down = *inputs.Picture2;
    BandStrip strip(grid.OutputWidth, grid.Pitch);
    const std::vector<RowView> rows = rowViews(strip);
    const DotStamp dot = makeDotStamp(inputs.DotWidth);
    const std::int64_t pitch = grid.Pitch;
    for (std::int32_t r = 0; r < grid.Rows; ++r) {
        strip.clear();
        // Sideways each row starts afresh; downwards each column follows the row above.
        std::int32_t previous = shiftOf[across.at(0, r)];
        for (std::int32_t j = 0; j < grid.Columns; ++j) {
            const std::int32_t u = LimitStep(shiftOf[across.at(j, r)], previous);
            previous = u;
            std::uint8_t& entry = shiftMap[static_cast<std::size_t>(j)];
            const std::int32_t w = LimitStep(shiftOf[down.at(j, r)], entry);
            entry = static_cast<std::uint8_t>(w);
            stampDot(rows, dot, j * pitch + u, w);
        }
        sink.consumeBand(r, strip);
    }
}

}  // namespace

void DrawBar(BandStrip& strip, std::int32_t x, std::int32_t dotWidth, std::int32_t halfPitch) {
    if (dotWidth < 0) return;
    const BarStamp bar = makeBarStamp(dotWidth);
    const std::vector<RowView> rows = rowViews(strip);
    const std::int64_t bottom = 2 * std::int64_t{halfPitch};  // the box's bottom outline row
    const std::int64_t left = std::int64_t{x} - 1;
    for (std::int64_t k = 0; k <= bottom && k < strip.height(); ++k)
        drawMarkRow(rows[static_cast<std::size_t>(k)], left, bar.Side,
                    k == bottom ? bar.Outline : bar.Body);
}

void DrawDot(BandStrip& strip, std::int32_t x, std::int32_t y, std::int32_t dotWidth) {
    stampDot(rowViews(strip), makeDotStamp(dotWidth), x, y);
}

void RenderBands(const RenderInputs& inputs, BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    if (grid.Columns <= 0 || grid.Rows <= 0) return;
    const ShiftTable shiftOf = shiftTable(inputs.ShiftRange);
    const bool dots = inputs.Mode == ExportMode::DotMode;
    const SampleGrid& first = dots ? *inputs.Picture2 : *inputs.Picture1;
    std::vector<std::uint8_t> shiftMap(static_cast<std::size_t>(grid.Columns));
    for (std::int32_t j = 0; j < grid.Columns; ++j)
        shiftMap[static_cast<std::size_t>(j)] = shiftOf[first.at(j, 0)];
    if (dots)
        renderDots(inputs, shiftOf, shiftMap, sink);
    else
        renderLines(inputs, shiftOf, shiftMap, sink);
}

}  // namespace latentra
