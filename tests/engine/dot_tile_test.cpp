// The dot tile, its coverage, and the shape every dot of the artwork shares.
#include "engine/dot_tile.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/dot_shape.h"
#include "engine/error.h"

namespace latentra {
namespace {

// Checks the dot in its two forms: the square tile of black flags with its count, from
// DrawDotTile, and the spans of filled and inner pixels per row, from DotRows. CoveragePercent
// sees only the tile's count and the line width, so the count must agree with the flags. The
// larger shapes are tested by properties such as symmetry, reach and area, not against stored
// pictures, so they hold over a range of sizes.
struct CoverageCase {
    std::int32_t dotWidth;
    std::int32_t lineWidth;
    std::int64_t expected;
};

class CoverageTest : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(CoverageTest, IsTheShareOfACellThatTheTileBlackens) {
    const CoverageCase& c = GetParam();
    // The share is the black count over the line width squared, in percent and rounded. It is not
    // capped: 4 black pixels in a cell of 1 give 400.
    EXPECT_EQ(CoveragePercent(DrawDotTile(c.dotWidth).BlackPixelCount, c.lineWidth), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, CoverageTest,
                         ::testing::Values(CoverageCase{1, 12, 1},    // 0.69
                                           CoverageCase{2, 12, 3},    // 4 pixels: 2.78
                                           CoverageCase{2, 1, 400},   // wider than the line
                                           CoverageCase{0, 12, 0},
                                           CoverageCase{-3, 12, 0}));

// The expected value comes from the drawn count, so the test does not fix the pattern of the
// 3-pixel dot. Although llround sends halves away from zero, no count up to 9 gives a half here; 9
// of 144 is 6.25.
TEST(CoverageTest, DefaultDotFollowsTheDrawnPattern) {
    const DotTile tile = DrawDotTile(3);
    const auto expected = static_cast<std::int64_t>(
        std::llround(static_cast<double>(tile.BlackPixelCount) / 144.0 * 100.0));
    EXPECT_EQ(CoveragePercent(tile.BlackPixelCount, 12), expected);
}

TEST(CoverageTest, HalfwayGoesToEven) {
    // 18 black pixels in a 24 x 24 cell: 3.125 % -> 3; 9 in 12 x 12: 6.25 -> 6; 18 / 16 x 100 = 112.5 -> 112.
    EXPECT_EQ(CoveragePercent(18, 24), 3);
    EXPECT_EQ(CoveragePercent(9, 12), 6);
    // This is the exact half of the three: rounding half up would give 113.
    EXPECT_EQ(CoveragePercent(18, 4), 112);
}

TEST(CoverageTest, LineWidthZeroIsADivisionByZero) {
    // A line width of 0 leaves a cell of no area, which is reported as an error instead of a
    // percentage.
    EXPECT_THROW(CoveragePercent(4, 0), ConversionError);
}

// Counts the flags independently of the stored BlackPixelCount; any non-zero byte is black.
std::int32_t countBlack(const DotTile& tile) {
    std::int32_t count = 0;
    for (const std::uint8_t b : tile.Black) count += b != 0;
    return count;
}

// At these widths no corner is left white, which is why the round-shape tests below start at 3.
TEST(DotTileTest, SmallTilesAreWhollyBlack) {
    for (const std::int32_t d : {1, 2}) {
        const DotTile tile = DrawDotTile(d);
        ASSERT_EQ(tile.Side, d);
        EXPECT_EQ(tile.BlackPixelCount, d * d);
        EXPECT_EQ(countBlack(tile), d * d);
    }
}

TEST(DotTileTest, RefusesATileTooLargeToHold) {
    // The limit is inclusive: a tile of exactly the largest side must still be drawn.
    EXPECT_EQ(DrawDotTile(kLargestDotTile).Side, kLargestDotTile);
    try {
        DrawDotTile(100000);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "The dot width is too large: at most 4096 pixels");
    }
}

TEST(DotTileTest, WidthZeroGivesAnEmptyTile) {
    const DotTile tile = DrawDotTile(0);
    // An empty tile with a count of 0 is what lets the coverage cases for widths 0 and -3 come out
    // as 0.
    EXPECT_EQ(tile.Side, 0);
    EXPECT_TRUE(tile.Black.empty());
    EXPECT_EQ(tile.BlackPixelCount, 0);
}

class DotTileShapeTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(DotTileShapeTest, IsABlackDotOnWhiteTouchingAllFourSides) {
    const std::int32_t d = GetParam();
    const DotTile tile = DrawDotTile(d);
    ASSERT_EQ(tile.Side, d);
    ASSERT_EQ(tile.Black.size(), static_cast<std::size_t>(d) * static_cast<std::size_t>(d));
    EXPECT_EQ(tile.BlackPixelCount, countBlack(tile));
    bool top = false, bottom = false, left = false, right = false;
    for (std::int32_t i = 0; i < d; ++i) {
        // One black pixel anywhere along a side is enough to set its flag, so the flags gather
        // over the whole loop and are checked after it.
        top |= tile.black(i, 0);
        bottom |= tile.black(i, d - 1);
        left |= tile.black(0, i);
        right |= tile.black(d - 1, i);
    }
    EXPECT_TRUE(top && bottom && left && right);
    // Round, not square: the corners stay white, the centre is black.
    EXPECT_FALSE(tile.black(0, 0));
    EXPECT_FALSE(tile.black(d - 1, d - 1));
    EXPECT_TRUE(tile.black(d / 2, d / 2));
    EXPECT_LT(tile.BlackPixelCount, d * d);
    // Symmetric in both axes and about the diagonal.
    for (std::int32_t y = 0; y < d; ++y)
        for (std::int32_t x = 0; x < d; ++x) {
            // The mirror of column x is d - 1 - x: with d = 5, column 1 pairs with column 3 and
            // column 2 with itself.
            EXPECT_EQ(tile.black(x, y), tile.black(d - 1 - x, y)) << x << "," << y;
            EXPECT_EQ(tile.black(x, y), tile.black(x, d - 1 - y)) << x << "," << y;
            EXPECT_EQ(tile.black(x, y), tile.black(y, x)) << x << "," << y;
        }
}

// The end of the range is excluded, so the widths run from 3 to 40.
INSTANTIATE_TEST_SUITE_P(Widths, DotTileShapeTest, ::testing::Range(3, 41));

TEST(DotTileShapeTest, CoversRoughlyTheAreaOfItsCircle) {
    // A filled circle of diameter d covers pi d^2 / 4 pixels.
    for (const std::int32_t d : {10, 25, 60, 200}) {
        const double area = 3.14159265358979 * d * d / 4;
        // For d = 10 the area is 78.5 and the tolerance 6.3, so counts from 73 to 84 pass.
        EXPECT_NEAR(DrawDotTile(d).BlackPixelCount, area, 0.08 * area) << d;
    }
}

// Every figure the dot routine gives: inside its box, symmetric, one-pixel outline.
class DotRowsTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(DotRowsTest, IsSymmetricInsideItsBoxWithAThinOutline) {
    const std::int32_t n = GetParam();
    const std::vector<DotRow> rows = DotRows(n);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    // Pixels outside the box count as unfilled. A dot pixel on the box's edge therefore lacks a
    // neighbour and belongs to the outline.
    auto filled = [&](std::int32_t x, std::int32_t y) {
        if (x < 0 || y < 0 || x >= n || y >= n) return false;
        const DotRow& row = rows[static_cast<std::size_t>(y)];
        return x >= row.FillBegin && x < row.FillEnd;
    };
    auto inner = [&](std::int32_t x, std::int32_t y) {
        const DotRow& row = rows[static_cast<std::size_t>(y)];
        return x >= row.InnerBegin && x < row.InnerEnd;
    };
    for (std::int32_t y = 0; y < n; ++y) {
        const DotRow& row = rows[static_cast<std::size_t>(y)];
        const DotRow& mirror = rows[static_cast<std::size_t>(n - 1 - y)];
        EXPECT_GE(row.FillBegin, 0);
        EXPECT_LE(row.FillEnd, n);
        EXPECT_LT(row.FillBegin, row.FillEnd) << "row " << y << " is empty";
        // Begin is included and end excluded, so a centred span has ends that sum to n: in a row
        // of 5, pixels 1 to 3 are the span from 1 to 4.
        EXPECT_EQ(row.FillBegin + row.FillEnd, n) << "row " << y << " is off centre";
        EXPECT_EQ(row.FillBegin, mirror.FillBegin);
        EXPECT_EQ(row.InnerBegin, mirror.InnerBegin);
        EXPECT_EQ(row.InnerEnd, mirror.InnerEnd);
        EXPECT_LE(row.InnerBegin, row.InnerEnd);
        // A row may have no inner pixels, as the top row does; its two ends are then equal and
        // their position is not checked.
        if (row.InnerBegin < row.InnerEnd) {
            EXPECT_EQ(row.InnerBegin + row.InnerEnd, n);
            EXPECT_GT(row.InnerBegin, row.FillBegin);
            EXPECT_LT(row.InnerEnd, row.FillEnd);
        }
        for (std::int32_t x = 0; x < n; ++x) {
            if (!filled(x, y)) continue;
            const bool allNeighbours =
                filled(x - 1, y) && filled(x + 1, y) && filled(x, y - 1) && filled(x, y + 1);
            // Inner pixels are exactly the filled ones whose four edge neighbours are filled too.
            // The rest form the outline, so a single pixel at n = 1 is all outline.
            EXPECT_EQ(inner(x, y), allNeighbours) << x << "," << y;
            EXPECT_EQ(filled(x, y), filled(y, x)) << x << "," << y;
        }
    }
    // The middle row and column reach the box's edges.
    EXPECT_EQ(rows[static_cast<std::size_t>(n / 2)].FillBegin, 0);
    // Widths grow towards the middle: the figure is convex.
    for (std::int32_t y = 1; y <= (n - 1) / 2; ++y)
        EXPECT_LE(rows[static_cast<std::size_t>(y)].FillBegin,
                  rows[static_cast<std::size_t>(y - 1)].FillBegin);
}

// Sides from 1 to 69 take in both odd and even boxes, down to the single pixel.
INSTANTIATE_TEST_SUITE_P(Sides, DotRowsTest, ::testing::Range(1, 70));

TEST(DotRowsTest, NoSideGivesNoRows) {
    EXPECT_TRUE(DotRows(0).empty());
    // A negative side is treated like zero and gives an empty list, not an error.
    EXPECT_TRUE(DotRows(-4).empty());
}

}  // namespace
}  // namespace latentra
