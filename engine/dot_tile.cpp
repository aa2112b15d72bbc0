// The dot tile and the share of a cell that one dot blackens.
#include "dot_tile.h"

#include <string>

#include "dot_shape.h"
#include "error.h"
#include "number_text.h"

namespace latentra {

DotTile DrawDotTile(std::int32_t dotWidth) {
    DotTile tile;
    if (dotWidth <= 0) return tile;
    // The tile is held whole, a byte per pixel, and redrawn at every keystroke in the field:
    // a mistyped width of 100000 would ask for ten gigabytes.
    if (dotWidth > kLargestDotTile)
        throw Error("The dot width is too large: at most " + std::to_string(kLargestDotTile) +
                    " pixels");
    tile.Side = dotWidth;
    const auto side = static_cast<std::size_t>(dotWidth);
    tile.Black.assign(side * side, 0);
    if (dotWidth <= 2) {
        // Too small for a round figure: the whole tile is the dot.
        tile.Black.assign(side * side, 1);
    } else {
        // Outline and inside are both black here.
        const std::vector<DotRow> rows = DotRows(dotWidth);
        for (std::size_t y = 0; y < side; ++y) {
            const DotRow& row = rows[y];
            for (std::int32_t x = row.FillBegin; x < row.FillEnd; ++x)
                tile.Black[y * side + static_cast<std::size_t>(x)] = 1;
        }
    }
    for (std::int32_t y = 0; y < tile.Side; ++y)
        for (std::int32_t x = 0; x < tile.Side; ++x)
            if (tile.black(x, y)) ++tile.BlackPixelCount;
    return tile;
}

std::int64_t CoveragePercent(std::int32_t blackPixelCount, std::int32_t lineWidth) {
    return nearest(divide(divide(blackPixelCount, lineWidth), lineWidth) * 100);
}

}  // namespace latentra
