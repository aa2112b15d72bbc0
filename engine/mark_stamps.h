// The marks as rows of spans: a bar's box and a dot's box, each row cleared over its filled span
// (the outline) and set over its inner span, drawn into packed rows with clipping.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "band_strip.h"
#include "bit_rows.h"
#include "dot_shape.h"

namespace latentra::raster {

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

inline MarkRow makeMarkRow(std::int64_t fillBegin, std::int64_t fillEnd, std::int64_t innerBegin,
                    std::int64_t innerEnd, std::int64_t boxWidth) {
    MarkRow row{fillBegin, fillEnd, innerBegin, innerEnd, 0, 0};
    if (boxWidth <= kWordMarkLimit) {
        row.FillMask = wordMask(fillBegin, fillEnd);
        row.InnerMask = wordMask(innerBegin, innerEnd);
    }
    return row;
}

inline void drawMarkRow(const RowView& row, std::int64_t left, const MarkRow& mark) {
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

inline DotStamp makeDotStamp(std::int32_t dotWidth) {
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

inline std::vector<RowView> rowViews(BandStrip& strip) {
    std::vector<RowView> rows;
    rows.reserve(static_cast<std::size_t>(strip.height()));
    for (std::int32_t k = 0; k < strip.height(); ++k)
        rows.push_back({strip.row(k).data(), strip.width()});
    return rows;
}

inline void stampDot(const std::vector<RowView>& rows, const DotStamp& stamp, std::int64_t x,
              std::int64_t y) {
    const std::int64_t left = x - 1;
    const std::int64_t top = y - 1;
    const auto height = static_cast<std::int64_t>(rows.size());
    for (std::int64_t i = 0; i < stamp.Side; ++i) {
        const std::int64_t k = top + i;
        if (k < 0) continue;
        if (k >= height) break;  // cut at the strip's bottom edge
        drawMarkRow(rows[static_cast<std::size_t>(k)], left, stamp.Rows[static_cast<std::size_t>(i)]);
    }
}

// A bar's box is one pixel wider than the bar on each side; its interior rows are all alike.
struct BarStamp {
    std::int64_t Side = 0;
    MarkRow Body;     // rows 0 to 2 x HalfPitch - 1: outline columns, interior between them
    MarkRow Outline;  // the box's top and bottom rows
};

inline BarStamp makeBarStamp(std::int32_t dotWidth) {
    BarStamp stamp;
    stamp.Side = std::int64_t{dotWidth} + 2;
    stamp.Body = makeMarkRow(0, stamp.Side, 1, stamp.Side - 1, stamp.Side);
    stamp.Outline = makeMarkRow(0, stamp.Side, 0, 0, stamp.Side);
    return stamp;
}

}  // namespace latentra::raster
