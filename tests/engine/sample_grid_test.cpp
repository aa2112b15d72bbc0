// Sampling pictures onto the grid of cells, the preview that shows the same samples, and the
// shift a sample gives.
#include "engine/sample_grid.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/preview.h"

namespace latentra {
namespace {

TEST(RowBufferTest, GrowsToWhatIsAskedAndKeepsItsRoomOtherwise) {
    // The room read ahead into: asking for less keeps the room (and what was written there,
    // which the caller does not rely on), asking for more gives new room, swapping exchanges.
    RowBuffer a, b;
    a.resize(100);
    std::uint8_t* first = a.data();
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 100; ++i) first[i] = static_cast<std::uint8_t>(i);
    a.resize(40);
    EXPECT_EQ(a.data(), first);
    a.resize(4096);
    ASSERT_NE(a.data(), nullptr);
    // Every byte of the new room is there to be written and read back.
    for (int i = 0; i < 4096; ++i) a.data()[i] = static_cast<std::uint8_t>(i * 7);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(a.data()[i], static_cast<std::uint8_t>(i * 7));
    std::uint8_t* grown = a.data();
    b.resize(10);
    std::uint8_t* small = b.data();
    a.swap(b);
    EXPECT_EQ(a.data(), small);
    EXPECT_EQ(b.data(), grown);
    // The swapped room keeps its size: no new room for what fits.
    b.resize(4096);
    EXPECT_EQ(b.data(), grown);
    a.resize(11);
    for (int i = 0; i < 11; ++i) a.data()[i] = 1;
    EXPECT_EQ(a.data()[10], 1);
}

TEST(SamplePositionTest, PicksAPixelInsideTheSpanTheCellCovers) {
    for (std::int32_t count = 1; count <= 40; ++count)
        for (std::int32_t extent = 1; extent <= 40; ++extent)
            for (std::int32_t index = 0; index < count; ++index) {
                const std::int32_t p = SamplePosition(index, count, extent);
                ASSERT_GE(p, 0);
                ASSERT_LT(p, extent);
                // Pixel [p, p + 1) and cell [index, index + 1) x extent / count overlap.
                ASSERT_LT(std::int64_t{p} * count, (std::int64_t{index} + 1) * extent)
                    << index << "/" << count << " of " << extent;
                ASSERT_GT((std::int64_t{p} + 1) * count, std::int64_t{index} * extent)
                    << index << "/" << count << " of " << extent;
                if (index > 0) {
                    ASSERT_GE(p, SamplePosition(index - 1, count, extent));
                }
            }
}

TEST(SamplePositionTest, ReachesBothEndsOfALargePicture) {
    EXPECT_EQ(SamplePosition(0, 3, 60000), 10000);
    EXPECT_EQ(SamplePosition(2, 3, 60000), 50000);
    EXPECT_EQ(SamplePosition(49999, 50000, 50000), 49999);
}

struct ShiftCase {
    std::uint8_t v;
    std::int32_t range;
    std::int32_t expected;
};

class SampleToShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(SampleToShiftTest, ScalesTheSampleToTheShiftRange) {
    EXPECT_EQ(SampleToShift(GetParam().v, GetParam().range), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, SampleToShiftTest,
                         ::testing::Values(ShiftCase{0, 3, 0}, ShiftCase{255, 3, 3},
                                           ShiftCase{128, 3, 2},   // 1.506
                                           ShiftCase{127, 3, 1},   // 1.494
                                           ShiftCase{255, 0, 0}, ShiftCase{255, 255, 255},
                                           ShiftCase{1, 255, 1}, ShiftCase{200, 6, 5}));

// A picture that records how it is read, over a MemoryPicture.
class RecordingPicture final : public Picture {
public:
    explicit RecordingPicture(MemoryPicture inner) : inner_(std::move(inner)) {}
    std::int32_t width() const override { return inner_.width(); }
    std::int32_t height() const override { return inner_.height(); }
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override {
        ++calls;
        xsAscending = std::is_sorted(xs.begin(), xs.end());
        ysAscending = std::is_sorted(ys.begin(), ys.end());
        lastRow = ys.empty() ? lastRow : ys.back();
        inner_.readPixels(xs, ys, out);
    }
    void finishReading() override {
        ++finished;
        callsWhenFinished = calls;
        lastRowWhenFinished = lastRow;
    }
    int calls = 0;
    int finished = 0;
    int callsWhenFinished = -1;
    std::int32_t lastRow = -1;
    std::int32_t lastRowWhenFinished = -1;
    bool xsAscending = false;
    bool ysAscending = false;

private:
    MemoryPicture inner_;
};

// A picture of blocks: pixel (x, y) is white when (x / blockW + y / blockH) is odd.
MemoryPicture checkerPicture(std::int32_t width, std::int32_t height, std::int32_t blockW,
                             std::int32_t blockH) {
    std::vector<std::uint8_t> pixels;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            pixels.push_back((x / blockW + y / blockH) % 2 ? 255 : 0);
    return MemoryPicture(width, height, std::move(pixels));
}

struct StretchCase {
    const char* name;
    std::int32_t columns, rows;        // the grid
    std::int32_t blocksAcross, blocksDown;
    std::int32_t blockW, blockH;       // picture pixels per block
};

class SamplePictureTest : public ::testing::TestWithParam<StretchCase> {};

// The picture is cut into blocks, and the grid into the same number of blocks of cells:
// whatever the scale either way, every sample takes the colour of its block.
TEST_P(SamplePictureTest, FillsTheWholeGridWithoutBlending) {
    const StretchCase& c = GetParam();
    RecordingPicture picture(
        checkerPicture(c.blocksAcross * c.blockW, c.blocksDown * c.blockH, c.blockW, c.blockH));
    const SampleGrid grid = SamplePicture(picture, c.columns, c.rows);
    ASSERT_EQ(grid.Columns, c.columns);
    ASSERT_EQ(grid.Rows, c.rows);
    ASSERT_EQ(grid.Samples.size(), static_cast<std::size_t>(c.columns * c.rows));
    EXPECT_EQ(picture.calls, 1);
    EXPECT_TRUE(picture.xsAscending);
    EXPECT_TRUE(picture.ysAscending);
    const std::int32_t cellsW = c.columns / c.blocksAcross;
    const std::int32_t cellsH = c.rows / c.blocksDown;
    for (std::int32_t r = 0; r < c.rows; ++r)
        for (std::int32_t j = 0; j < c.columns; ++j) {
            const std::uint8_t expected = (j / cellsW + r / cellsH) % 2 ? 255 : 0;
            ASSERT_EQ(grid.at(j, r), expected) << j << "," << r;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SamplePictureTest,
    ::testing::Values(
        StretchCase{"sameSize", 6, 4, 3, 2, 2, 2},            // 6 x 4 picture
        StretchCase{"reduced", 6, 4, 3, 2, 10, 20},           // 30 x 40 picture
        StretchCase{"enlarged", 60, 40, 3, 2, 1, 1},          // 3 x 2 picture
        StretchCase{"tallPictureWideGrid", 80, 6, 4, 3, 1, 9},  // 4 x 27 picture
        StretchCase{"widePictureTallGrid", 5, 90, 5, 3, 7, 1},  // 35 x 3 picture
        StretchCase{"onePixel", 7, 3, 1, 1, 1, 1},
        StretchCase{"oneCell", 1, 1, 1, 1, 13, 9}),
    [](const ::testing::TestParamInfo<StretchCase>& param) { return std::string(param.param.name); });

// The runs a part of an axis is read as hold every cell's own pixel, for enlargement,
// reduction and both scaled fits, from any cell to any other on the picture, and for an axis
// two billion cells long (where a product of index and extent leaves 64 bits only just).
TEST(AxisRunsTest, HoldEveryCellsPosition) {
    struct Axis {
        std::int32_t count, extent;
        std::int64_t num, den;
    };
    const std::vector<Axis> axes = {
        {1, 1, 0, 1},        {7, 3, 0, 1},          {3, 7, 0, 1},      {40, 40, 0, 1},       {1000, 33, 0, 1},
        {33, 1000, 0, 1},    {97, 13, 97, 20},      {97, 13, 60, 13},  {50, 200, 50, 300},   {50, 200, 80, 200},
        {2078740152 / 12, 330, 0, 1}, {2078740152, 467, 0, 1}, {2000000000, 330, 1999999999, 467},
    };
    std::uint32_t seed = 12345;
    auto next = [&seed](std::int32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(below));
    };
    std::vector<std::int32_t> pixels, runs;
    for (const Axis& a : axes) {
        const AxisMapping axis(a.count, a.extent, a.num, a.den);
        ASSERT_LT(axis.first(), axis.end()) << a.count << " over " << a.extent;
        const std::int32_t span = axis.end() - axis.first();
        for (int trial = 0; trial < 40; ++trial) {
            // Short parts, so that even the longest axis is checked cell by cell here and there.
            std::int32_t begin = axis.first() + next(span);
            std::int32_t end = std::min(axis.end(), begin + 1 + next(std::min(span, 5000)));
            if (trial == 0) begin = axis.first(), end = std::min(axis.end(), axis.first() + 5000);
            if (trial == 1) begin = std::max(axis.first(), axis.end() - 5000), end = axis.end();
            axis.runs(begin, end, pixels, runs);
            ASSERT_EQ(pixels.size(), runs.size());
            std::int32_t j = begin;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                ASSERT_GT(runs[i], 0);
                if (i > 0) {
                    ASSERT_GT(pixels[i], pixels[i - 1]);
                }
                for (std::int32_t k = 0; k < runs[i]; ++k, ++j)
                    ASSERT_EQ(pixels[i], axis.position(j)) << "cell " << j << " of " << a.count << " over " << a.extent;
            }
            ASSERT_EQ(j, end);
        }
    }
}

TEST(AxisRunsTest, MostPixelsBoundsTheDistinctPixelsOfEveryStretchOfCells) {
    // Every stretch of `count` cells on the picture, cell by cell, enlarged, reduced and scaled:
    // no more distinct pixels than the bound, which is at most one more than the most found.
    struct Axis {
        std::int32_t count, extent;
        std::int64_t num, den;
    };
    const std::vector<Axis> axes = {{1, 1, 0, 1},    {7, 3, 0, 1},      {3, 7, 0, 1},     {40, 40, 0, 1},
                                    {1000, 33, 0, 1}, {1000, 467, 0, 1}, {33, 1000, 0, 1}, {97, 13, 97, 20},
                                    {97, 13, 60, 13}, {50, 200, 50, 300}, {50, 200, 80, 200}, {9448, 467, 0, 1}};
    for (const Axis& a : axes)
        for (const std::int32_t count : {1, 2, 5, 16}) {
            const AxisMapping axis(a.count, a.extent, a.num, a.den);
            std::int32_t most = 0;
            for (std::int32_t j = axis.first(); j + count <= axis.end(); ++j) {
                std::int32_t distinct = 1;
                for (std::int32_t k = 1; k < count; ++k) distinct += axis.position(j + k) != axis.position(j + k - 1);
                most = std::max(most, distinct);
            }
            if (axis.end() - axis.first() < count) continue;
            EXPECT_LE(most, axis.mostPixels(count)) << count << " of " << a.count << " cells over " << a.extent;
            EXPECT_LE(axis.mostPixels(count), std::min(count, most + 1))
                << count << " of " << a.count << " cells over " << a.extent;
        }
}

TEST(PictureRowsTest, MostDistinctBoundsWhatReadDistinctWritesForAnyRowsInARow) {
    // The rows of cells as the reader writes them (each row whose picture row, or white beside
    // the picture, differs from the row above), over every stretch of rows, under every fit.
    for (const auto& [width, height] : std::vector<std::pair<std::int32_t, std::int32_t>>{{6, 40}, {40, 6}})
    for (const PictureFit fit : {PictureFit::Stretch, PictureFit::Contain, PictureFit::Cover})
        for (const auto& [columns, rows] : std::vector<std::pair<std::int32_t, std::int32_t>>{
                 {5, 300}, {60, 300}, {600, 300}, {30, 41}, {900, 2000}, {3, 17}})
            for (const std::int32_t count : {1, 3, 16}) {
                const CellMapping mapping = MapCellsToPicture(columns, rows, width, height, fit);
                const bool onPicture = std::any_of(mapping.Xs.begin(), mapping.Xs.end(), [](std::int32_t x) { return x >= 0; });
                auto key = [&](std::int32_t r) { return onPicture ? mapping.Ys[static_cast<std::size_t>(r)] : -1; };
                std::int32_t most = 0;
                for (std::int32_t r = 0; r + count <= rows; ++r) {
                    std::int32_t written = 1;
                    for (std::int32_t k = 1; k < count; ++k) written += key(r + k) != key(r + k - 1);
                    most = std::max(most, written);
                }
                MemoryPicture picture(width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), 128));
                const PictureRows reader(picture, columns, rows, fit);
                const std::int32_t bound = reader.mostDistinct(count);
                EXPECT_LE(most, bound) << width << " x " << height << ", fit " << static_cast<int>(fit) << ", "
                                       << columns << " x " << rows << ", " << count << " rows";
                EXPECT_LE(bound, std::min(count, most + 3)) << "fit " << static_cast<int>(fit) << ", " << columns
                                                            << " x " << rows << ", " << count << " rows";
                // And as readDistinct writes them, block by block from the top.
                PictureRows blocks(picture, columns, rows, fit);
                std::vector<std::uint8_t> out(static_cast<std::size_t>(columns) * static_cast<std::size_t>(count));
                std::vector<std::int32_t> rowOf(static_cast<std::size_t>(count));
                for (std::int32_t top = 0; top + count <= rows; top += count)
                    EXPECT_LE(blocks.readDistinct(top, count, out.data(), rowOf.data()), bound) << "rows from " << top;
                // And read ahead a chunk at a time (chunks of a megabyte of samples, so 900
                // columns put a chunk's end inside a block), where a block across two chunks
                // has the row where they meet written by each.
                PictureRows source(picture, columns, rows, fit);
                BackgroundRows ahead(source);
                const std::int32_t aheadBound = ahead.mostDistinct(count);
                EXPECT_LE(aheadBound, std::min(count, bound + 1));
                for (std::int32_t top = 0; top + count <= rows; top += count)
                    EXPECT_LE(ahead.readDistinct(top, count, out.data(), rowOf.data()), aheadBound)
                        << "read ahead, rows from " << top << ", " << columns << " x " << rows;
            }
}

struct FinishCase {
    const char* name;
    std::int32_t columns, rows;  // the grid, over a picture of 30 x 20 pixels
    PictureFit fit;
    std::int32_t step;           // rows a call; 0: the rows in column parts of 4 cells
};
void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class FinishReadingTest : public ::testing::TestWithParam<FinishCase> {};

// The picture hears once, right after the last row of cells on it is read, that the sampling
// is done, however the rows are asked for.
TEST_P(FinishReadingTest, ComesOnceAfterTheLastRowOnThePicture) {
    const FinishCase& c = GetParam();
    RecordingPicture picture(checkerPicture(30, 20, 3, 2));
    PictureRows rows(picture, c.columns, c.rows, c.fit);
    const CellAxes axes = MapCellAxes(c.columns, c.rows, 30, 20, c.fit);
    const std::int32_t lastOnPicture = axes.Down.position(axes.Down.end() - 1);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.columns) * static_cast<std::size_t>(c.rows));
    int callsAtLastRow = -1;
    if (c.step > 0) {
        for (std::int32_t r = 0; r < c.rows; r += c.step) {
            rows.read(r, std::min(c.step, c.rows - r), out.data());
            if (picture.lastRow == lastOnPicture && callsAtLastRow < 0) callsAtLastRow = picture.calls;
            EXPECT_EQ(picture.finished, r + c.step >= axes.Down.end() ? 1 : 0) << "after row " << r;
        }
    } else {
        for (std::int32_t column = 0; column < c.columns; column += 4)
            for (std::int32_t r = 0; r < c.rows; ++r) rows.readPart(r, column, std::min(4, c.columns - column), out.data());
        callsAtLastRow = picture.calls;
    }
    EXPECT_EQ(picture.finished, 1);
    EXPECT_EQ(picture.callsWhenFinished, callsAtLastRow);
    EXPECT_EQ(picture.lastRowWhenFinished, lastOnPicture);
}

INSTANTIATE_TEST_SUITE_P(Reads, FinishReadingTest, ::testing::Values(
    FinishCase{"StretchedInSteps", 12, 10, PictureFit::Stretch, 3},
    FinishCase{"StretchedAtOnce", 12, 10, PictureFit::Stretch, 10},
    FinishCase{"ContainedWithPaperBelow", 12, 40, PictureFit::Contain, 5},
    FinishCase{"CoveredAndCropped", 40, 12, PictureFit::Cover, 4},
    FinishCase{"InColumnParts", 10, 8, PictureFit::Stretch, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SamplePictureTest, KeepsGreyValuesAsBrightness) {
    MemoryPicture picture(2, 1, {17, 200});
    const SampleGrid grid = SamplePicture(picture, 4, 2);
    EXPECT_EQ(grid.Samples, (std::vector<std::uint8_t>{17, 17, 200, 200, 17, 17, 200, 200}));
}

TEST(SamplePictureTest, RefusesAPictureWithoutPixels) {
    MemoryPicture picture(0, 0, {});
    EXPECT_THROW(SamplePicture(picture, 3, 3), Error);
}

// A picture whose every pixel is its own value, so each sample tells which pixel it took.
MemoryPicture numberedPicture(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> pixels;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint8_t>(y * width + x));
    return MemoryPicture(width, height, std::move(pixels));
}

struct FitCase {
    const char* name;
    PictureFit fit;
    std::int32_t columns, rows, width, height;
    std::vector<std::int32_t> xs, ys;  // the pixel each column and row of cells takes; -1 white
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, MapsEachCellToThePixelUnderItsCentre) {
    const FitCase& c = GetParam();
    const CellMapping map = MapCellsToPicture(c.columns, c.rows, c.width, c.height, c.fit);
    EXPECT_EQ(map.Xs, c.xs);
    EXPECT_EQ(map.Ys, c.ys);
    // The samples follow the mapping, white where it leaves the picture.
    MemoryPicture picture = numberedPicture(c.width, c.height);
    const SampleGrid grid = SamplePicture(picture, c.columns, c.rows, c.fit);
    for (std::int32_t r = 0; r < c.rows; ++r)
        for (std::int32_t j = 0; j < c.columns; ++j) {
            const std::int32_t x = c.xs[static_cast<std::size_t>(j)], y = c.ys[static_cast<std::size_t>(r)];
            const int expected = x < 0 || y < 0 ? 255 : y * c.width + x;
            ASSERT_EQ(grid.at(j, r), expected) << j << "," << r;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitTest,
    ::testing::Values(
        // A 2 x 2 picture on 6 x 2 cells: stretched, each pixel three cells wide; contained, a
        // 2 x 2 block in the middle with two white columns either side; covered, 6 x 6 cells
        // of which the middle two rows show.
        FitCase{"stretchWide", PictureFit::Stretch, 6, 2, 2, 2, {0, 0, 0, 1, 1, 1}, {0, 1}},
        FitCase{"containWide", PictureFit::Contain, 6, 2, 2, 2, {-1, -1, 0, 1, -1, -1}, {0, 1}},
        FitCase{"coverWide", PictureFit::Cover, 6, 2, 2, 2, {0, 0, 0, 1, 1, 1}, {0, 1}},
        // A 4 x 2 picture on 2 x 4 cells: contained it is 2 x 1 cells between white rows above
        // and below (it holds rows 1.5 up to 2.5, so row 1's centre falls on its top edge);
        // covered it is 8 x 4 cells of which columns 3 .. 4 of the 8 show.
        FitCase{"containTall", PictureFit::Contain, 2, 4, 4, 2, {1, 3}, {-1, 0, -1, -1}},
        FitCase{"coverTall", PictureFit::Cover, 2, 4, 4, 2, {1, 2}, {0, 0, 1, 1}},
        // Same proportions: every fit is the stretch.
        FitCase{"containSameShape", PictureFit::Contain, 4, 2, 8, 4, {1, 3, 5, 7}, {1, 3}},
        FitCase{"coverSameShape", PictureFit::Cover, 4, 2, 8, 4, {1, 3, 5, 7}, {1, 3}},
        // An odd margin: a 1 x 1 picture contained in 4 x 1 cells covers cells 1.5 up to 2.5,
        // its left edge included, its right edge not.
        FitCase{"containOddMargin", PictureFit::Contain, 4, 1, 1, 1, {-1, 0, -1, -1}, {0}}),
    [](const ::testing::TestParamInfo<FitCase>& param) { return std::string(param.param.name); });

// Bars without ink ask only for the grid's last row of cells; where that row lies below the
// picture (Contain), the picture still hears that the sampling is done, so that it is read to
// its end, and only once.
TEST(FinishReadingTest, ComesWhenOnlyARowBelowThePictureIsAsked) {
    const CellAxes axes = MapCellAxes(40, 60, 30, 20, PictureFit::Contain);
    ASSERT_LT(axes.Down.end(), 60);
    std::vector<std::uint8_t> out(40);
    {
        RecordingPicture picture(checkerPicture(30, 20, 3, 2));
        PictureRows rows(picture, 40, 60, PictureFit::Contain);
        rows.read(59, 1, out.data());
        EXPECT_EQ(picture.calls, 0);
        EXPECT_EQ(picture.finished, 1);
        rows.read(59, 1, out.data());
        EXPECT_EQ(picture.finished, 1);
        EXPECT_EQ(out, std::vector<std::uint8_t>(40, 255));
    }
    {
        RecordingPicture picture(checkerPicture(30, 20, 3, 2));
        PictureRows rows(picture, 40, 60, PictureFit::Contain);
        rows.readPart(59, 0, 4, out.data());
        EXPECT_EQ(picture.finished, 0) << "a part short of the picture's last column";
        rows.readPart(59, 36, 4, out.data());
        EXPECT_EQ(picture.finished, 1);
    }
}

TEST(FitTest, ContainsAndCoversPicturesOfExtremeProportions) {
    // A line of a picture, contained: one row of cells holds it, the others are white.
    const CellMapping contain = MapCellsToPicture(3, 3, 1'000'000, 1, PictureFit::Contain);
    EXPECT_EQ(contain.Xs, (std::vector<std::int32_t>{166666, 500000, 833333}));
    EXPECT_EQ(contain.Ys, (std::vector<std::int32_t>{-1, 0, -1}));
    const CellMapping cover = MapCellsToPicture(3, 3, 1'000'000, 10, PictureFit::Cover);
    // Ten pixels fill the three rows, so a cell is 3.33 pixels wide about the middle column.
    EXPECT_EQ(cover.Xs, (std::vector<std::int32_t>{499996, 500000, 500003}));
    EXPECT_EQ(cover.Ys, (std::vector<std::int32_t>{1, 5, 8}));
}

TEST(MemoryPictureTest, RefusesPixelsThatDoNotMatchTheSize) {
    EXPECT_THROW(MemoryPicture(3, 2, std::vector<std::uint8_t>(5)), Error);
}

TEST(PreviewTest, ResetMakesAWhiteBitmapOfTheGivenSize) {
    PreviewBitmap preview;
    ResetPreview(preview, 300, 112);
    EXPECT_EQ(preview.Width, 300);
    EXPECT_EQ(preview.Height, 112);
    ASSERT_EQ(preview.Pixels.size(), 300u * 112u);
    EXPECT_TRUE(std::all_of(preview.Pixels.begin(), preview.Pixels.end(),
                            [](std::uint8_t p) { return p == 255; }));
    ResetPreview(preview, 300, 8);
    EXPECT_EQ(preview.Pixels.size(), 300u * 8u);
}

TEST(PreviewTest, ShowsExactlyWhatTheExportSamples) {
    MemoryPicture picture = checkerPicture(37, 23, 5, 3);
    PreviewBitmap preview;
    ResetPreview(preview, 300, 112);
    StretchIntoPreview(picture, preview);
    const SampleGrid samples = SamplePicture(picture, 300, 112);
    EXPECT_EQ(preview.Width, 300);
    EXPECT_EQ(preview.Height, 112);
    EXPECT_EQ(preview.Pixels, samples.Samples);
    EXPECT_NE(std::count(preview.Pixels.begin(), preview.Pixels.end(), 0), 0);
    EXPECT_NE(std::count(preview.Pixels.begin(), preview.Pixels.end(), 255), 0);
}

TEST(PreviewTest, AnEmptyPreviewStaysEmpty) {
    MemoryPicture picture = checkerPicture(4, 4, 1, 1);
    PreviewBitmap preview;
    StretchIntoPreview(picture, preview);
    EXPECT_TRUE(preview.Pixels.empty());
}

}  // namespace
}  // namespace latentra
