// The round dot as rows of pixel spans: one rasterisation of the circle inscribed in a square
// box, shared by the dot tile and by the dots of the artwork.
#pragma once

#include <cstdint>
#include <vector>

namespace latentra {

// One row of the figure, in box columns, ends exclusive. The filled span [FillBegin, FillEnd)
// is the outline plus the interior; the interior [InnerBegin, InnerEnd) may be empty
// (InnerBegin == InnerEnd), and the outline is the rest of the filled span.
struct DotRow {
    std::int32_t FillBegin = 0;
    std::int32_t FillEnd = 0;
    std::int32_t InnerBegin = 0;
    std::int32_t InnerEnd = 0;
};

// The circle inscribed in a box of `side` x `side` pixels: one row per box row, top first.
// Every row's filled span is centred, the rows are mirrored top to bottom, and the middle
// rows and columns reach all four sides of the box. The outline is one pixel wide: a filled
// pixel belongs to it when one of its four neighbours lies outside the figure.
// A side of 0 or less gives no rows.
std::vector<DotRow> DotRows(std::int32_t side);

}  // namespace latentra
