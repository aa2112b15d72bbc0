// The dot tile: one dot of DotWidth pixels a side, shown enlarged in the window, whose black
// pixels give the coverage percentage.
#pragma once

#include <cstdint>
#include <vector>

namespace latentra {

struct DotTile {
    std::int32_t Side = 0;              // DotWidth; 0 (or less) gives an empty tile
    std::vector<std::uint8_t> Black;    // Side x Side, row by row: 1 black, 0 white
    std::int32_t BlackPixelCount = 0;   // number of black pixels

    bool black(std::int32_t x, std::int32_t y) const { return Black[static_cast<std::size_t>(y) * static_cast<std::size_t>(Side) + static_cast<std::size_t>(x)] != 0; }
};

// The widest tile drawn; a wider dot width throws Error.
inline constexpr std::int32_t kLargestDotTile = 4096;

// A white tile with a filled black dot touching all four sides; 1 and 2 give an all-black tile.
DotTile DrawDotTile(std::int32_t dotWidth);

// nearest(blackPixelCount / lineWidth / lineWidth x 100); lineWidth 0 throws "Division by zero".
std::int64_t CoveragePercent(std::int32_t blackPixelCount, std::int32_t lineWidth);

}  // namespace latentra
