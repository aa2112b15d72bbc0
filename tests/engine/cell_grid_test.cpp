// Lines per inch, the cell grid cut from the print size, and the errors a bad field gives.
#include "engine/cell_grid.h"

#include <gtest/gtest.h>

#include "engine/error.h"

namespace latentra {
namespace {

struct LpiCase {
    std::int64_t dpi;
    std::int32_t lineWidth;
    char separator;
    const char* expected;
};

class FormatLpiTest : public ::testing::TestWithParam<LpiCase> {};

TEST_P(FormatLpiTest, WritesFifteenSignificantDigits) {
    const LpiCase& c = GetParam();
    EXPECT_EQ(FormatLpi(c.dpi, c.lineWidth, c.separator), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatLpiTest,
    ::testing::Values(LpiCase{12000000, 12, '.', "100"},
                      LpiCase{25400000, 12, '.', "211.666666666667"},
                      LpiCase{24000000, 7, '.', "342.857142857143"},
                      LpiCase{25400000, 12, ',', "211,666666666667"},
                      LpiCase{48000000, 12, '.', "400"},
                      LpiCase{12005000, 1, '.', "1200.5"},
                      LpiCase{12000000, -12, '.', "-100"}));

TEST(FormatLpiTest, LineWidthZeroIsADivisionByZero) {
    try {
        FormatLpi(12000000, 0, '.');
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "Division by zero");
    }
}

struct GridCase {
    const char* name;
    const char* lpi;
    const char* width;
    const char* height;
    Real lineWidth;
    char separator;
    CellGrid expected;
};

class DeriveCellGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(DeriveCellGridTest, CutsThePrintSizeIntoWholeCells) {
    const GridCase& c = GetParam();
    const CellGrid grid = DeriveCellGrid(c.lpi, c.width, c.height, c.lineWidth, c.separator);
    EXPECT_EQ(grid.Pitch, c.expected.Pitch);
    EXPECT_EQ(grid.Columns, c.expected.Columns);
    EXPECT_EQ(grid.Rows, c.expected.Rows);
    EXPECT_EQ(grid.OutputWidth, c.expected.OutputWidth);
    EXPECT_EQ(grid.OutputHeight, c.expected.OutputHeight);
    EXPECT_EQ(grid.HalfPitch, c.expected.HalfPitch);
    EXPECT_EQ(grid.PreviewWidth, c.expected.PreviewWidth);
    EXPECT_EQ(grid.PreviewHeight, c.expected.PreviewHeight);
}

// A size of 2.54 cm is one inch exactly, so the width in pixels is lpi x line width with no
// rounding error, which puts the quotients exactly on the halves.
INSTANTIATE_TEST_SUITE_P(
    Values, DeriveCellGridTest,
    ::testing::Values(
        // 16 x 11 cm at 1200 dpi: 7559.06 / 12 and 5196.85 / 12 px.
        GridCase{"defaults", "100", "16", "11", 12, '.', {12, 630, 433, 7560, 5196, 6, 300, 206}},
        GridCase{"columnsHalfDown", "156.5", "2.54", "2.54", 12, '.',
                 {12, 156, 156, 1872, 1872, 6, 300, 300}},
        GridCase{"columnsHalfUp", "157.5", "2.54", "2.54", 12, '.',
                 {12, 158, 158, 1896, 1896, 6, 300, 300}},
        // 8 x 3 cells: 300 / 8 x 3 = 112.5 goes to the even 112.
        GridCase{"preview8x3", "8", "2.54", "0.9525", 12, '.', {12, 8, 3, 96, 36, 6, 300, 112}},
        // 40 x 1 cells: 7.5 goes to 8.
        GridCase{"preview40x1", "40", "2.54", "0.0635", 12, '.', {12, 40, 1, 480, 12, 6, 300, 8}},
        GridCase{"commaSeparator", "211,666666666667", "2,54", "5,08", 12, ',',
                 {12, 212, 423, 2544, 5076, 6, 300, 599}},
        // A4 at 2540 dpi: 21000 / 12 and 29700 / 12 px, a hair above the whole numbers as the
        // lines per inch are shown rounded; the preview 300 x 424.29.
        GridCase{"a4At2540Dpi", "211.666666666667", "21", "29.7", 12, '.',
                 {12, 1750, 2475, 21000, 29700, 6, 300, 424}},
        GridCase{"pitch7", "100", "2.54", "2.54", 7, '.', {7, 100, 100, 700, 700, 4, 300, 300}},
        GridCase{"pitch5", "100", "2.54", "2.54", 5, '.', {5, 100, 100, 500, 500, 2, 300, 300}},
        GridCase{"pitch1", "100", "2.54", "2.54", 1, '.', {1, 100, 100, 100, 100, 0, 300, 300}}),
    [](const ::testing::TestParamInfo<GridCase>& param) { return std::string(param.param.name); });

TEST(GeometryCalculatorTest, GivesBackTheChosenResolution) {
    // The lines per inch as shown, times the line width, is the resolution again: the artwork
    // prints at its size to within half a cell.
    const std::string lpi = FormatLpi(25400000, 12, '.');
    const GeometryResult result = GeometryCalculator(lpi, "21", "29.7", 12, '.');
    EXPECT_EQ(result.pitch, 12);
    EXPECT_NEAR(static_cast<double>(result.width), 21.0 / 2.54 * 2540, 1e-6);
    EXPECT_NEAR(static_cast<double>(result.height), 29.7 / 2.54 * 2540, 1e-6);
}

struct FailureCase {
    const char* name;
    const char* lpi;
    const char* width;
    const char* height;
    Real lineWidth;
    const char* message;
};

class DeriveCellGridFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeriveCellGridFailureTest, ThrowsTheUsersMessage) {
    const FailureCase& c = GetParam();
    try {
        DeriveCellGrid(c.lpi, c.width, c.height, c.lineWidth, '.');
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DeriveCellGridFailureTest,
    ::testing::Values(
        FailureCase{"pitchZero", "100", "16", "11", 0, "Division by zero"},
        FailureCase{"pitchBelowHalf", "100", "16", "11", 0.4L, "Division by zero"},
        FailureCase{"columnsZero", "100", "0", "11", 12, "Division by zero"},
        FailureCase{"widthNotANumber", "100", "16cm", "11", 12, "'16cm' is not a valid floating point value"},
        FailureCase{"heightEmpty", "100", "16", "", 12, "'' is not a valid floating point value"},
        FailureCase{"lpiWithWrongSeparator", "211,5", "16", "11", 12, "'211,5' is not a valid floating point value"},
        // Wider than 32 bits of pixels: refused rather than wrapped.
        FailureCase{"widthBeyondThirtyTwoBits", "100", "1e9", "11", 12, "Number out of range"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace latentra
