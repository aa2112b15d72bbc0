// The raster generator: packed strip bytes, the shift rules of both modes, clipping, the sink's
// calls, and the word-level drawing against a plain per-pixel reference.
#include "engine/band_renderer.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dot_shape.h"
#include "engine/nearest.h"
#include "engine/picture.h"
#include "engine/sample_grid.h"
#include "tests/support/cell_grids.h"

namespace latentra {
namespace {

// Keeps a copy of every strip it is given, with the row of cells it was given for.
class RecordingSink final : public BandSink {
public:
    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        rows.push_back(row);
        std::vector<std::vector<std::uint8_t>> band;
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto bytes = strip.row(k);
            band.emplace_back(bytes.begin(), bytes.end());
        }
        bands.push_back(std::move(band));
    }
    std::vector<std::int32_t> rows;
    std::vector<std::vector<std::vector<std::uint8_t>>> bands;  // [row of cells][strip row][byte]

    bool pixel(std::size_t band, std::size_t k, std::int64_t x) const {
        return (bands[band][k][static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1) != 0;
    }
};

SampleGrid uniform(std::int32_t columns, std::int32_t rows, std::uint8_t v) {
    return {columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns * rows), v)};
}

// Rows of samples given as text: '0' black, '1' white.
SampleGrid fromText(const std::vector<std::string>& lines) {
    SampleGrid grid{static_cast<std::int32_t>(lines[0].size()),
                    static_cast<std::int32_t>(lines.size()), {}};
    for (const std::string& line : lines)
        for (const char c : line) grid.Samples.push_back(c == '1' ? 255 : 0);
    return grid;
}

RenderInputs inputsOf(const CellGrid& grid, std::int32_t dotWidth, std::int32_t shiftRange,
                     const SampleGrid& picture1, const SampleGrid* picture2) {
    RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = dotWidth;
    inputs.ShiftRange = shiftRange;
    inputs.Mode = picture2 ? ExportMode::DotMode : ExportMode::LineMode;
    inputs.Picture1 = &picture1;
    inputs.Picture2 = picture2;
    return inputs;
}

RecordingSink render(const CellGrid& grid, std::int32_t dotWidth, std::int32_t shiftRange,
                     const SampleGrid& picture1, const SampleGrid* picture2 = nullptr, RenderChoice choice = {}) {
    RecordingSink sink;
    RenderBands(inputsOf(grid, dotWidth, shiftRange, picture1, picture2), sink, choice);
    return sink;
}

// Every painter of the mode that can draw the inputs, each with the vector and the portable
// shift kernels, Auto included.
std::vector<RenderChoice> choicesFor(const RenderInputs& inputs) {
    const bool dots = inputs.Mode == ExportMode::DotMode;
    std::vector<RenderChoice> choices;
    const std::vector<Painter> painters =
        dots ? std::vector<Painter>{Painter::Auto, Painter::ApartDots, Painter::WordDots, Painter::RunDots,
                                    Painter::StartDots}
             : std::vector<Painter>{Painter::Auto, Painter::ApartBars, Painter::StartBars, Painter::WordBars,
                                    Painter::RunBars};
    for (const Painter painter : painters)
        if (PainterFits(inputs, painter))
            for (const Kernels kernels : {Kernels::Auto, Kernels::Portable}) choices.push_back({painter, kernels});
    return choices;
}

std::string describe(RenderChoice choice) {
    static const char* const names[] = {"Auto",    "ApartBars", "StartBars", "WordBars", "RunBars",
                                        "ApartDots", "WordDots", "RunDots",  "StartDots"};
    return std::string(names[static_cast<int>(choice.Painting)]) +
           (choice.Kernel == Kernels::Portable ? " portable" : " vector");
}

// How many times each painter x kernels pair was compared with the reference.
using PairCounts = std::map<std::pair<Painter, Kernels>, int>;

struct StripBytesCase {
    const char* name;
    std::int32_t pitch, columns, dotWidth, shiftRange;
    std::uint8_t sample;
    std::vector<std::vector<std::uint8_t>> expectedRows;  // one per strip row
};

class LineStripBytesTest : public ::testing::TestWithParam<StripBytesCase> {};

TEST_P(LineStripBytesTest, PacksEveryStripRow) {
    const StripBytesCase& c = GetParam();
    const SampleGrid picture = uniform(c.columns, 3, c.sample);
    const RecordingSink sink = render(test::GridOf(c.pitch, c.columns, 3), c.dotWidth, c.shiftRange, picture);
    ASSERT_EQ(sink.bands.size(), 3u);
    for (const auto& band : sink.bands) EXPECT_EQ(band, c.expectedRows);
}

std::vector<std::vector<std::uint8_t>> repeated(std::size_t n, std::vector<std::uint8_t> row) {
    return std::vector<std::vector<std::uint8_t>>(n, row);
}

std::vector<std::vector<std::uint8_t>> withEmptyLast(std::size_t n, std::vector<std::uint8_t> row) {
    auto rows = repeated(n, row);
    rows.back().assign(row.size(), 0);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStripBytesTest,
    ::testing::Values(
        // Bars at pixel columns 3-5 and 15-17.
        StripBytesCase{"white", 12, 2, 3, 3, 255, repeated(12, {0x1C, 0x01, 0xC0})},
        // Bars at pixel columns 0-2 and 12-14.
        StripBytesCase{"black", 12, 2, 3, 3, 0, repeated(12, {0xE0, 0x0E, 0x00})},
        // Three cells of Pitch 5: 15 pixels in 2 bytes, the last bit 0; strip row 4 stays empty.
        StripBytesCase{"pitch5White", 5, 3, 2, 3, 255, withEmptyLast(5, {0x18, 0xC6})},
        StripBytesCase{"pitch5Black", 5, 3, 4, 0, 0, withEmptyLast(5, {0xF7, 0xBC})},
        // Bars reaching past the last cell are cut at the strip's right edge.
        StripBytesCase{"pitch6Clipped", 6, 2, 4, 3, 255, repeated(6, {0x1E, 0x70})},
        StripBytesCase{"pitch7", 7, 2, 2, 1, 255, repeated(7, {0x60, 0xC0})},
        // Pitch 1: a bar with no pixels.
        StripBytesCase{"pitch1", 1, 9, 1, 0, 0, repeated(1, {0x00, 0x00})},
        // Bars wider than the cell: each bar's left outline cuts into its left neighbour.
        StripBytesCase{"overlapping", 4, 3, 5, 0, 0, repeated(4, {0xEE, 0xF0})}),
    [](const ::testing::TestParamInfo<StripBytesCase>& param) { return std::string(param.param.name); });

// The shift of every bar in a row of cells, read back from the strip: the first ink pixel in
// the cell, less the cell's left edge.
std::vector<std::int32_t> barShifts(const RecordingSink& sink, std::size_t band,
                                    std::int32_t pitch, std::int32_t columns) {
    std::vector<std::int32_t> shifts;
    for (std::int32_t j = 0; j < columns; ++j) {
        std::int32_t s = -1;
        for (std::int32_t x = j * pitch; x < (j + 1) * pitch; ++x)
            if (sink.pixel(band, 0, x)) {
                s = x - j * pitch;
                break;
            }
        shifts.push_back(s);
    }
    return shifts;
}

struct ShiftSequenceCase {
    const char* name;
    std::vector<std::string> picture1;
    std::vector<std::string> picture2;  // empty in line mode
    std::vector<std::vector<std::int32_t>> across;  // expected shift per row of cells
    std::vector<std::vector<std::int32_t>> down;    // dot mode only
};

class ShiftSequenceTest : public ::testing::TestWithParam<ShiftSequenceCase> {};

TEST_P(ShiftSequenceTest, LimitsEveryStepToOnePixel) {
    const ShiftSequenceCase& c = GetParam();
    const SampleGrid picture1 = fromText(c.picture1);
    const bool dots = !c.picture2.empty();
    const SampleGrid picture2 = dots ? fromText(c.picture2) : SampleGrid{};
    constexpr std::int32_t kPitch = 12;
    const CellGrid grid = test::GridOf(kPitch, picture1.Columns, picture1.Rows);
    const RecordingSink sink = render(grid, 3, 3, picture1, dots ? &picture2 : nullptr);
    ASSERT_EQ(sink.bands.size(), c.across.size());
    for (std::size_t r = 0; r < c.across.size(); ++r) {
        if (!dots) {
            EXPECT_EQ(barShifts(sink, r, kPitch, grid.Columns), c.across[r]) << "row " << r;
            continue;
        }
        // A 3-pixel dot: find the top-left of its ink in each cell.
        std::vector<std::int32_t> across, down;
        for (std::int32_t j = 0; j < grid.Columns; ++j) {
            std::int32_t u = -1, w = -1;
            for (std::int32_t k = 0; k < kPitch && w < 0; ++k)
                for (std::int32_t x = j * kPitch; x < (j + 1) * kPitch; ++x)
                    if (sink.pixel(r, static_cast<std::size_t>(k), x)) {
                        w = k;
                        break;
                    }
            for (std::int32_t x = j * kPitch; x < (j + 1) * kPitch && u < 0; ++x)
                for (std::int32_t k = 0; k < kPitch; ++k)
                    if (sink.pixel(r, static_cast<std::size_t>(k), x)) {
                        u = x - j * kPitch;
                        break;
                    }
            across.push_back(u);
            down.push_back(w);
        }
        EXPECT_EQ(across, c.across[r]) << "row " << r;
        EXPECT_EQ(down, c.down[r]) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftSequenceTest,
    ::testing::Values(
        // Column 1 stays at 1: entry 0 keeps the top row's 0 all run long.
        ShiftSequenceCase{"lineTopBlackThenWhite",
                          {"0000", "1111", "1111", "1111", "1111", "1111"},
                          {},
                          {{0, 0, 0, 0}, {3, 1, 1, 1}, {3, 1, 2, 2}, {3, 1, 2, 3}, {3, 1, 2, 3}, {3, 1, 2, 3}},
                          {}},
        // Row 0 is limited sideways only; column 0 always takes its own shift.
        ShiftSequenceCase{"lineRowZeroSideways", {"1111", "0000", "1111"}, {},
                          {{3, 3, 3, 3}, {0, 2, 2, 2}, {3, 3, 3, 3}}, {}},
        // Limited first against the entry above (here the row's own unlimited shift), then
        // against the left neighbour, which wins: the other order would give 0 2 3 3.
        ShiftSequenceCase{"lineBlackThenWhiteAcross", {"0111"}, {}, {{0, 1, 2, 3}}, {}},
        // Column 1 is limited against the top row's entry 0, not against the bar beside it.
        ShiftSequenceCase{"lineEntryZeroKeepsTopRow", {"11", "10", "00"}, {},
                          {{3, 3}, {3, 2}, {0, 2}}, {}},
        // Sideways 0 1 2 3 from a row 0 1 1 1; downwards 0 1 2 3 3 for a column black at the top.
        ShiftSequenceCase{"dotAcrossAndDown",
                          {"0111", "0111", "0111", "0111", "0111"},
                          {"0000", "1111", "1111", "1111", "1111"},
                          {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}},
                          {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {3, 3, 3, 3}}},
        // Row 0 takes every vertical shift unlimited; every row starts afresh sideways.
        ShiftSequenceCase{"dotRowZeroUnlimited",
                          {"1000", "0000"},
                          {"1010", "0000"},
                          {{3, 2, 1, 0}, {0, 0, 0, 0}},
                          {{3, 0, 3, 0}, {2, 0, 2, 0}}}),
    [](const ::testing::TestParamInfo<ShiftSequenceCase>& param) { return std::string(param.param.name); });

TEST(RenderBandsTest, CallsTheSinkOncePerRowOfCellsInOrder) {
    for (const bool dots : {false, true}) {
        const SampleGrid picture = uniform(5, 7, 255);
        const RecordingSink sink = render(test::GridOf(9, 5, 7), 3, 2, picture, dots ? &picture : nullptr);
        EXPECT_EQ(sink.rows, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6}));
        for (const auto& band : sink.bands) {
            ASSERT_EQ(band.size(), 9u);
            for (const auto& row : band) EXPECT_EQ(row.size(), 6u);  // 45 pixels
        }
    }
}

TEST(RenderBandsTest, CellsWithoutPixelsGiveEmptyStrips) {
    for (const bool dots : {false, true}) {
        const SampleGrid picture = uniform(4, 3, 255);
        const RecordingSink sink = render(test::GridOf(0, 4, 3), 3, 3, picture, dots ? &picture : nullptr);
        EXPECT_EQ(sink.rows, (std::vector<std::int32_t>{0, 1, 2}));
        for (const auto& band : sink.bands) EXPECT_TRUE(band.empty());
    }
}

TEST(RenderBandsTest, AnExceptionFromTheSinkEndsTheRun) {
    struct FailingSink final : BandSink {
        int calls = 0;
        void consumeBand(std::int32_t, const BandStrip&) override {
            if (++calls == 2) throw std::runtime_error("disk full");
        }
    } sink;
    const SampleGrid picture = uniform(3, 5, 0);
    RenderInputs inputs;
    inputs.Grid = test::GridOf(12, 3, 5);
    inputs.DotWidth = 3;
    inputs.ShiftRange = 3;
    inputs.Picture1 = &picture;
    EXPECT_THROW(RenderBands(inputs, sink), std::runtime_error);
    EXPECT_EQ(sink.calls, 2);
}

TEST(DrawDotTest, IsCutAtTheStripsBottomEdge) {
    // Pitch 12, dot width 10, shifted down 3: the dot's rows 3 to 12 are cut at strip row 11.
    BandStrip whole(12, 20);
    BandStrip strip(12, 12);
    DrawDot(whole, 1, 3, 10);
    DrawDot(strip, 1, 3, 10);
    for (std::int32_t y = 0; y < 12; ++y)
        for (std::int32_t x = 0; x < 12; ++x) EXPECT_EQ(strip.pixel(x, y), whole.pixel(x, y)) << x << "," << y;
    bool inkInRow11 = false, inkBelow = false;
    for (std::int32_t x = 0; x < 12; ++x) {
        inkInRow11 |= whole.pixel(x, 11);
        inkBelow |= whole.pixel(x, 12);
    }
    EXPECT_TRUE(inkInRow11);
    EXPECT_TRUE(inkBelow);  // the part that the 12-row strip drops
}

TEST(DrawDotTest, EveryDotIsSymmetricAndInsideItsSquare) {
    for (std::int32_t d = 1; d <= 40; ++d) {
        const std::int32_t x0 = 5, y0 = 4;
        BandStrip strip(d + 13, d + 10);
        DrawDot(strip, x0, y0, d);
        std::int32_t ink = 0;
        for (std::int32_t y = 0; y < strip.height(); ++y)
            for (std::int32_t x = 0; x < strip.width(); ++x) {
                if (!strip.pixel(x, y)) continue;
                ++ink;
                ASSERT_TRUE(x >= x0 && x < x0 + d && y >= y0 && y < y0 + d) << d << ": " << x << "," << y;
                const std::int32_t mx = 2 * x0 + d - 1 - x, my = 2 * y0 + d - 1 - y;
                ASSERT_TRUE(strip.pixel(mx, y)) << d;
                ASSERT_TRUE(strip.pixel(x, my)) << d;
            }
        // Each side of the visible square is touched: the dot is d pixels across.
        EXPECT_TRUE(strip.pixel(x0, y0 + d / 2) && strip.pixel(x0 + d - 1, y0 + d / 2)) << d;
        EXPECT_TRUE(strip.pixel(x0 + d / 2, y0) && strip.pixel(x0 + d / 2, y0 + d - 1)) << d;
        EXPECT_GT(ink, 0);
    }
}

TEST(DrawBarTest, ClearsItsOutlineOverEarlierInk) {
    BandStrip strip(16, 4);
    DrawBar(strip, 2, 10, 2);   // ink on columns 2..11
    DrawBar(strip, 6, 2, 2);    // outline on 5 and 8 cuts the earlier bar
    for (std::int32_t y = 0; y < 4; ++y) {
        std::string row;
        for (std::int32_t x = 0; x < 16; ++x) row += strip.pixel(x, y) ? '#' : '.';
        EXPECT_EQ(row, "..###.##.###....") << y;
    }
}

// ---------------------------------------------------------------------------------------
// The oracle: every pixel worked out on its own, straight from the drawing rules.

class PixelCanvas {
public:
    PixelCanvas(std::int32_t width, std::int32_t height)
        : width_(width), height_(height), ink_(static_cast<std::size_t>(width * height), false) {}
    void put(std::int64_t x, std::int64_t y, bool ink) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        ink_[static_cast<std::size_t>(y * width_ + x)] = ink;
    }
    std::vector<std::vector<std::uint8_t>> packed() const {
        std::vector<std::vector<std::uint8_t>> rows;
        for (std::int32_t y = 0; y < height_; ++y) {
            std::vector<std::uint8_t> row(static_cast<std::size_t>((width_ + 7) / 8), 0);
            for (std::int32_t x = 0; x < width_; ++x)
                if (ink_[static_cast<std::size_t>(y * width_ + x)])
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    std::int32_t width_, height_;
    std::vector<bool> ink_;
};

std::int32_t referenceShift(std::uint8_t v, std::int32_t range) {
    return (2 * range * v + 255) / 510;  // round(range x v / 255); never a tie
}

std::int32_t referenceLimit(std::int32_t s, std::int32_t ref) {
    if (s > ref + 1) return ref + 1;
    if (s < ref - 1) return ref - 1;
    return s;
}

void referenceBar(PixelCanvas& canvas, std::int64_t x, std::int32_t dotWidth, std::int32_t halfPitch) {
    const std::int64_t left = x - 1, right = x + dotWidth + 1, top = -1, bottom = 2 * halfPitch + 1;
    for (std::int64_t py = top; py < bottom; ++py)
        for (std::int64_t px = left; px < right; ++px) {
            const bool outline = px == left || px == right - 1 || py == top || py == bottom - 1;
            canvas.put(px, py, !outline);
        }
}

void referenceDot(PixelCanvas& canvas, std::int64_t x, std::int64_t y, std::int32_t dotWidth) {
    const std::vector<DotRow> rows = DotRows(dotWidth + 2);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::int32_t c = rows[i].FillBegin; c < rows[i].FillEnd; ++c) {
            const bool inside = c >= rows[i].InnerBegin && c < rows[i].InnerEnd;
            canvas.put(x - 1 + c, y - 1 + static_cast<std::int64_t>(i), inside);
        }
}

// Random samples of one of three kinds, chosen at random: any grey, black and white, or white
// with two black samples in every `whiteRun` on average.
SampleGrid randomSamples(std::mt19937& random, std::int32_t columns, std::int32_t rows, int whiteRun) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    SampleGrid grid{columns, rows, {}};
    const int style = pick(0, 2);
    for (std::int32_t i = 0; i < columns * rows; ++i)
        grid.Samples.push_back(style == 0   ? static_cast<std::uint8_t>(pick(0, 255))
                               : style == 1 ? static_cast<std::uint8_t>(pick(0, 1) * 255)
                                            : static_cast<std::uint8_t>(pick(0, whiteRun - 1) < whiteRun - 2 ? 255 : 0));
    return grid;
}

std::vector<std::vector<std::vector<std::uint8_t>>> referenceRender(
    const CellGrid& grid, std::int32_t dotWidth, std::int32_t range, const SampleGrid& p1,
    const SampleGrid* p2) {
    std::vector<std::vector<std::vector<std::uint8_t>>> bands;
    std::vector<std::int32_t> map(static_cast<std::size_t>(grid.Columns));
    for (std::int32_t j = 0; j < grid.Columns; ++j)
        map[static_cast<std::size_t>(j)] = referenceShift((p2 ? *p2 : p1).at(j, 0), range);
    for (std::int32_t r = 0; r < grid.Rows; ++r) {
        PixelCanvas canvas(grid.OutputWidth, grid.Pitch);
        if (!p2) {
            referenceBar(canvas, referenceShift(p1.at(0, r), range), dotWidth, grid.HalfPitch);
            for (std::int32_t j = 1; j < grid.Columns; ++j) {
                auto& entry = map[static_cast<std::size_t>(j)];
                std::int32_t s = referenceShift(p1.at(j, r), range);
                s = referenceLimit(s, entry);
                s = referenceLimit(s, map[static_cast<std::size_t>(j - 1)]);
                entry = s;
                referenceBar(canvas, std::int64_t{j} * grid.Pitch + s, dotWidth, grid.HalfPitch);
            }
        } else {
            std::int32_t prev = referenceShift(p1.at(0, r), range);
            for (std::int32_t j = 0; j < grid.Columns; ++j) {
                const std::int32_t u = referenceLimit(referenceShift(p1.at(j, r), range), prev);
                prev = u;
                auto& entry = map[static_cast<std::size_t>(j)];
                entry = referenceLimit(referenceShift(p2->at(j, r), range), entry);
                referenceDot(canvas, std::int64_t{j} * grid.Pitch + u, entry, dotWidth);
            }
        }
        bands.push_back(canvas.packed());
    }
    return bands;
}

// Renders with every painter x kernels pair that can draw the inputs and compares each with the
// per-pixel reference; counts the pairs compared.
void expectEveryChoiceMatches(const CellGrid& grid, std::int32_t dotWidth, std::int32_t range, const SampleGrid& p1,
                              const SampleGrid* p2, PairCounts& counts) {
    const auto expected = referenceRender(grid, dotWidth, range, p1, p2);
    for (const RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, p1, p2))) {
        const RecordingSink sink = render(grid, dotWidth, range, p1, p2, choice);
        ASSERT_EQ(sink.bands, expected) << "pitch " << grid.Pitch << ", dot width " << dotWidth << ", J " << range
                                        << ", " << grid.Columns << " x " << grid.Rows
                                        << (p2 ? ", dots, " : ", lines, ") << describe(choice);
        ++counts[{choice.Painting, choice.Kernel}];
    }
}

// Every painter named, with both kernels, was compared at least once.
void expectReached(const PairCounts& counts, const std::vector<Painter>& painters) {
    for (const Painter painter : painters)
        for (const Kernels kernels : {Kernels::Auto, Kernels::Portable})
            EXPECT_GT(counts.count({painter, kernels}), 0u) << describe({painter, kernels}) << " never ran";
}

const std::vector<Painter> kEveryPainter = {Painter::ApartBars, Painter::StartBars, Painter::WordBars,
                                            Painter::RunBars,   Painter::ApartDots, Painter::WordDots,
                                            Painter::RunDots,   Painter::StartDots};

TEST(RenderBandsOracleTest, EqualsThePerPixelReferenceOnRandomGrids) {
    std::mt19937 random(20261231);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::int32_t pitch = pick(1, 20);
        const std::int32_t dotWidth = pick(1, pitch + 3);
        const std::int32_t range = pick(0, 6);
        // Enough columns that some rows are wider than a word and most are no multiple of 8.
        const std::int32_t columns = pick(1, 14);
        const std::int32_t rows = pick(1, 5);
        const bool dots = trial % 2 == 1;
        const SampleGrid p1 = randomSamples(random, columns, rows, 10);
        const SampleGrid p2 = randomSamples(random, columns, rows, 10);
        ASSERT_NO_FATAL_FAILURE(expectEveryChoiceMatches(test::GridOf(pitch, columns, rows), dotWidth, range, p1,
                                                         dots ? &p2 : nullptr, counts))
            << "trial " << trial;
    }
    expectReached(counts, kEveryPainter);
}

TEST(RenderBandsOracleTest, EqualsTheReferenceOnTallWideGrids) {
    // Many rows of cells, so that line shifts are limited in blocks and against the block
    // above; rows many words wide; wide shift ranges, so that a mark reaches across several
    // cells; cells both wider than the mark's box (marks only added) and narrower (outlines
    // cutting into neighbours).
    std::mt19937 random(20261232);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 400; ++trial) {
        const bool dots = trial % 2 == 1;
        const std::int32_t pitch = pick(1, 24);
        const std::int32_t dotWidth = pick(dots ? 1 : 0, pitch + 2);
        const std::int32_t range = trial % 3 == 0 ? pick(0, 255) : pick(0, 9);
        const std::int32_t columns = pick(1, 90);
        const std::int32_t rows = pick(1, dots ? 20 : 50);
        const SampleGrid p1 = randomSamples(random, columns, rows, 20);
        const SampleGrid p2 = randomSamples(random, columns, rows, 20);
        ASSERT_NO_FATAL_FAILURE(expectEveryChoiceMatches(test::GridOf(pitch, columns, rows), dotWidth, range, p1,
                                                         dots ? &p2 : nullptr, counts))
            << "trial " << trial;
    }
    expectReached(counts, kEveryPainter);
}

TEST(RenderBandsOracleTest, EqualsTheReferenceForTheWidestShiftRange) {
    // J 255 moves marks across many cells; wide cells with wide dots make the tables of ready
    // masks large enough that dots are drawn one by one instead.
    std::mt19937 random(255);
    auto sample = [&] { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random)); };
    struct Shape { std::int32_t pitch, dotWidth; };
    PairCounts counts;
    for (const Shape shape : {Shape{12, 3}, Shape{60, 40}, Shape{70, 66}})
        for (const bool dots : {false, true}) {
            SampleGrid p1{9, 18, {}}, p2{9, 18, {}};
            for (int i = 0; i < 9 * 18; ++i) {
                p1.Samples.push_back(sample());
                p2.Samples.push_back(sample());
            }
            ASSERT_NO_FATAL_FAILURE(expectEveryChoiceMatches(test::GridOf(shape.pitch, 9, 18), shape.dotWidth, 255,
                                                             p1, dots ? &p2 : nullptr, counts));
        }
    // The painter from box lefts' bit rows takes shifts up to 7 only.
    expectReached(counts, {Painter::ApartBars, Painter::StartBars, Painter::WordBars, Painter::RunBars,
                           Painter::ApartDots, Painter::WordDots, Painter::RunDots});
}

TEST(RenderBandsOracleTest, EqualsTheReferenceForWideDots) {
    // Boxes wider than a machine word, in cells that leave room between marks and in cells
    // where each mark's outline cuts into its neighbour (the byte-run path).
    PairCounts counts;
    for (const std::int32_t dotWidth : {55, 56, 60, 70})
        for (const std::int32_t pitch : {dotWidth + 2, dotWidth - 3}) {
            const CellGrid grid = test::GridOf(pitch, 3, 2);
            const SampleGrid p1 = fromText({"011", "110"});
            const SampleGrid p2 = fromText({"101", "011"});
            for (const bool dots : {false, true})
                ASSERT_NO_FATAL_FAILURE(expectEveryChoiceMatches(grid, dotWidth, 4, p1, dots ? &p2 : nullptr, counts));
        }
    expectReached(counts, {Painter::ApartBars, Painter::StartBars, Painter::RunBars, Painter::ApartDots,
                           Painter::RunDots});
}

TEST(RenderBandsOracleTest, EqualsTheReferenceForBarsMuchWiderThanTheirCells) {
    // Bars 62 pixels and more wider than the cell, moved far: the last bars reach past the
    // row's end, and what they leave in the last byte's padding must be cleared. Row widths
    // that are no multiple of 8 keep padding bits in every row.
    std::mt19937 random(62);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 60; ++trial) {
        const std::int32_t pitch = pick(1, 12);
        const std::int32_t dotWidth = pitch + pick(62, 90);
        const std::int32_t range = pick(30, 255);
        const std::int32_t columns = pick(2, 40);
        const SampleGrid p1 = randomSamples(random, columns, 3, 8);
        ASSERT_NO_FATAL_FAILURE(
            expectEveryChoiceMatches(test::GridOf(pitch, columns, 3), dotWidth, range, p1, nullptr, counts))
            << "trial " << trial;
    }
    expectReached(counts, {Painter::RunBars});
}

TEST(RenderBandsOracleTest, EqualsTheReferenceForDotsMuchWiderThanTheirCells) {
    // Dots up to 14 pixels across in cells of 2 to 4: a pixel lies in the boxes of several
    // dots, and the nearest box whose row fills it (a narrow top or bottom row often does not)
    // decides it over the ink of boxes farther left.
    std::mt19937 random(14);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 80; ++trial) {
        const std::int32_t pitch = pick(2, 4);
        const std::int32_t dotWidth = pick(5, 14);
        const std::int32_t range = pick(1, 7);
        const std::int32_t columns = pick(2, 40);
        const SampleGrid p1 = randomSamples(random, columns, 6, 6);
        const SampleGrid p2 = randomSamples(random, columns, 6, 6);
        ASSERT_NO_FATAL_FAILURE(
            expectEveryChoiceMatches(test::GridOf(pitch, columns, 6), dotWidth, range, p1, &p2, counts))
            << "trial " << trial;
    }
    expectReached(counts, {Painter::WordDots, Painter::RunDots, Painter::StartDots});
}

TEST(RenderBandsOracleTest, PaintingAheadOnWorkersGivesTheSameBands) {
    // Rows of cells painted on other threads reach the sink in order and equal the reference,
    // for every painter, with a block count that leaves some slots idle and some reused.
    std::mt19937 random(4);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 24; ++trial) {
        const bool dots = trial % 2 == 1;
        const std::int32_t pitch = pick(2, 14);
        const std::int32_t dotWidth = pick(1, pitch + 2);
        const std::int32_t range = pick(0, 12);
        const std::int32_t columns = pick(1, 40);
        const std::int32_t rows = pick(1, 130);
        const SampleGrid p1 = randomSamples(random, columns, rows, 12);
        const SampleGrid p2 = randomSamples(random, columns, rows, 12);
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const auto expected = referenceRender(grid, dotWidth, range, p1, dots ? &p2 : nullptr);
        for (RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, p1, dots ? &p2 : nullptr))) {
            choice.Workers = 1 + trial % 4;
            const RecordingSink sink = render(grid, dotWidth, range, p1, dots ? &p2 : nullptr, choice);
            std::vector<std::int32_t> order(static_cast<std::size_t>(rows));
            for (std::int32_t r = 0; r < rows; ++r) order[static_cast<std::size_t>(r)] = r;
            ASSERT_EQ(sink.rows, order) << "trial " << trial << ", " << describe(choice);
            ASSERT_EQ(sink.bands, expected) << "trial " << trial << ", " << describe(choice);
            ++counts[{choice.Painting, choice.Kernel}];
        }
    }
    expectReached(counts, kEveryPainter);
}

TEST(RenderBandsOracleTest, ShiftsWorkedOutOnSeveralThreadsAtOnceGiveTheSameBands) {
    // Rows thousands of cells wide, so that each block of rows waits for the block above
    // several times along the row while other blocks are worked out on other threads, and
    // enough blocks that the places kept for their last rows are reused.
    std::mt19937 random(11);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 4; ++trial) {
        const bool dots = trial % 2 == 1;
        const std::int32_t pitch = pick(2, 4);
        const std::int32_t dotWidth = pick(1, 4);
        const std::int32_t range = pick(1, 6);
        const std::int32_t columns = pick(2100, 2600);
        const std::int32_t rows = pick(130, 160);
        const SampleGrid p1 = randomSamples(random, columns, rows, 12);
        const SampleGrid p2 = randomSamples(random, columns, rows, 12);
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const auto expected = referenceRender(grid, dotWidth, range, p1, dots ? &p2 : nullptr);
        for (RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, p1, dots ? &p2 : nullptr))) {
            choice.Workers = 2 + trial % 4;
            const RecordingSink sink = render(grid, dotWidth, range, p1, dots ? &p2 : nullptr, choice);
            ASSERT_EQ(sink.bands, expected) << "trial " << trial << ", " << describe(choice);
            ++counts[{choice.Painting, choice.Kernel}];
        }
    }
    expectReached(counts, {Painter::StartBars, Painter::WordBars, Painter::RunBars, Painter::WordDots,
                           Painter::RunDots, Painter::StartDots});
}

TEST(RenderBandsOracleTest, DotsFromPicturesWhoseRowsRepeatGiveTheSameBandsOnSeveralThreads) {
    // Pictures far shorter than the grid, read as the export reads them (a thread reading
    // ahead, each repeated row once), in rows thousands of cells wide: the downward shifts are
    // limited a chunk of columns at a time on several threads, each block behind the one above.
    std::mt19937 random(21);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto pictureOf = [&](std::int32_t width, std::int32_t height) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (auto& p : pixels) p = static_cast<std::uint8_t>(pick(0, 3) * 85);
        return MemoryPicture(width, height, std::move(pixels));
    };
    PairCounts counts;
    for (int trial = 0; trial < 3; ++trial) {
        const std::int32_t pitch = pick(2, 3);
        const std::int32_t dotWidth = pick(1, 4);
        const std::int32_t range = pick(1, 6);
        const std::int32_t columns = pick(2100, 2600);
        const std::int32_t rows = pick(130, 160);
        MemoryPicture picture1 = pictureOf(pick(20, 60), pick(5, 12));
        MemoryPicture picture2 = pictureOf(pick(20, 60), pick(5, 12));
        const PictureFit fit = trial == 1 ? PictureFit::Contain : PictureFit::Stretch;
        const SampleGrid p1 = SamplePicture(picture1, columns, rows, fit);
        const SampleGrid p2 = SamplePicture(picture2, columns, rows, fit);
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const auto expected = referenceRender(grid, dotWidth, range, p1, &p2);
        for (RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, p1, &p2))) {
            choice.Workers = 2 + trial;
            PictureRows direct1(picture1, columns, rows, fit);
            PictureRows direct2(picture2, columns, rows, fit);
            BackgroundRows rows1(direct1);
            BackgroundRows rows2(direct2);
            RenderInputs inputs = inputsOf(grid, dotWidth, range, p1, &p2);
            inputs.Picture1 = nullptr;
            inputs.Picture2 = nullptr;
            inputs.Rows1 = &rows1;
            inputs.Rows2 = &rows2;
            RecordingSink sink;
            RenderBands(inputs, sink, choice);
            ASSERT_EQ(sink.bands, expected) << "trial " << trial << ", " << describe(choice);
            ++counts[{choice.Painting, choice.Kernel}];
        }
    }
    expectReached(counts, {Painter::WordDots, Painter::RunDots, Painter::StartDots});
}

// A grid's rows handed out as the picture readers hand them: a row equal to the row above is
// not written again.
class RepeatedRows final : public SampleRows {
public:
    explicit RepeatedRows(const SampleGrid& grid) : grid_(grid) {}
    std::int32_t columns() const override { return grid_.Columns; }
    std::int32_t rows() const override { return grid_.Rows; }
    void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override {
        std::copy_n(rowAt(first), static_cast<std::size_t>(count) * width(), out);
    }
    std::int32_t readDistinct(std::int32_t first, std::int32_t count, std::uint8_t* out,
                              std::int32_t* rowOf) override {
        std::int32_t written = 0;
        for (std::int32_t k = 0; k < count; ++k) {
            if (k == 0 || !std::equal(rowAt(first + k), rowAt(first + k) + width(), rowAt(first + k - 1)))
                std::copy_n(rowAt(first + k), width(), out + static_cast<std::size_t>(written++) * width());
            rowOf[k] = written - 1;
        }
        return written;
    }

private:
    std::size_t width() const { return static_cast<std::size_t>(grid_.Columns); }
    const std::uint8_t* rowAt(std::int32_t r) const { return grid_.Samples.data() + static_cast<std::size_t>(r) * width(); }
    const SampleGrid& grid_;
};

TEST(RenderBandsOracleTest, DotsInCellsOfOnePixelGiveTheSameBandsOnSeveralThreads) {
    // Cells of one pixel, rows thousands wide, runs of equal rows of samples: blocks that read
    // one or two rows of samples (whose sideways shifts a thread keeps from its last block
    // where the samples are the same, in the same row or another), blocks that read several,
    // the same row again after blocks of other rows, and a row that differs from it in its
    // last sample only; on the caller's thread and on several workers.
    std::mt19937 random(1);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 4; ++trial) {
        const std::int32_t columns = pick(2050, 2300);
        const std::int32_t range = pick(1, 6);
        const std::int32_t dotWidth = pick(1, 4);
        // Rows of samples X, Y, Z and W, which is X but for its last sample.
        std::vector<SampleGrid> kinds;
        for (int i = 0; i < 3; ++i) kinds.push_back(randomSamples(random, columns, 1, 12));
        kinds.push_back(kinds[0]);
        kinds[3].Samples.back() = kinds[0].Samples.back() == 255 ? 0 : 255;
        // Runs of rows of cells (kind, rows) for the sideways samples, block by block first,
        // then at random; the downward samples in runs at random.
        // After the last row of a block of two rows of samples, the same row first in the next
        // block, alone or with another.
        std::vector<std::pair<int, std::int32_t>> acrossRuns = {{0, 16}, {1, 8}, {2, 8}, {0, 16}, {3, 16}, {0, 16},
                                                                {2, 3},  {0, 13}, {0, 16}, {1, 8}, {2, 16}, {1, 8},
                                                                {2, 16}, {3, 8}, {1, 8}, {3, 5}, {1, 3}};
        for (int i = 0; i < 8; ++i) acrossRuns.emplace_back(pick(0, 3), pick(0, 2) == 0 ? pick(1, 3) : pick(16, 40));
        SampleGrid p1{columns, 0, {}}, p2{columns, 0, {}};
        for (const auto& [kind, run] : acrossRuns)
            for (std::int32_t k = 0; k < run; ++k) {
                const auto& row = kinds[static_cast<std::size_t>(kind)].Samples;
                p1.Samples.insert(p1.Samples.end(), row.begin(), row.end());
                ++p1.Rows;
            }
        const std::int32_t rows = p1.Rows;
        while (p2.Rows < rows) {
            const std::int32_t run = std::min(rows - p2.Rows, pick(0, 2) == 0 ? pick(1, 3) : pick(16, 40));
            const auto& row = kinds[static_cast<std::size_t>(pick(0, 3))].Samples;
            for (std::int32_t k = 0; k < run; ++k, ++p2.Rows) p2.Samples.insert(p2.Samples.end(), row.begin(), row.end());
        }
        const CellGrid grid = test::GridOf(1, columns, rows);
        const auto expected = referenceRender(grid, dotWidth, range, p1, &p2);
        for (RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, p1, &p2)))
            for (const int workers : {0, 1 + trial}) {
                choice.Workers = workers;
                RepeatedRows rows1(p1), rows2(p2);
                RenderInputs inputs = inputsOf(grid, dotWidth, range, p1, &p2);
                inputs.Picture1 = nullptr;
                inputs.Picture2 = nullptr;
                inputs.Rows1 = &rows1;
                inputs.Rows2 = &rows2;
                RecordingSink sink;
                RenderBands(inputs, sink, choice);
                ASSERT_EQ(sink.bands, expected) << "trial " << trial << ", " << workers << " workers, " << describe(choice);
                ++counts[{choice.Painting, choice.Kernel}];
            }
    }
    expectReached(counts, {Painter::WordDots, Painter::RunDots, Painter::StartDots});
}

TEST(RenderBandsOracleTest, BarsFromRowsThatRepeatGiveTheSameBandsOnSeveralThreads) {
    // Rows of samples in runs (as a picture far shorter than the grid gives them), each run
    // written once by its source: the lanes of a block load the rows its rows read, rows whose
    // shifts settle to the row above's are not painted again, and a row that differs from the
    // one above in its last sample only, or in the first, is. Rows thousands of cells wide, so
    // that blocks wait for the block above along the row; on the caller's thread and on workers.
    std::mt19937 random(5);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 4; ++trial) {
        const std::int32_t columns = pick(2050, 2300);
        const std::int32_t pitch = pick(2, 6);
        const std::int32_t range = pick(1, 6);
        const std::int32_t dotWidth = pick(1, pitch + 2);
        // Rows of samples X, Y, Z, W (X but for its last sample) and V (X but for its first).
        std::vector<SampleGrid> kinds;
        for (int i = 0; i < 3; ++i) kinds.push_back(randomSamples(random, columns, 1, 12));
        kinds.push_back(kinds[0]);
        kinds[3].Samples.back() = kinds[0].Samples.back() == 255 ? 0 : 255;
        kinds.push_back(kinds[0]);
        kinds[4].Samples.front() = kinds[0].Samples.front() == 255 ? 0 : 255;
        std::vector<std::pair<int, std::int32_t>> runs = {{0, 16}, {1, 8}, {2, 8}, {0, 16}, {3, 16}, {0, 3},
                                                          {4, 13}, {0, 16}, {2, 3}, {1, 40}, {3, 1}, {0, 1}};
        for (int i = 0; i < 8; ++i) runs.emplace_back(pick(0, 4), pick(0, 2) == 0 ? pick(1, 3) : pick(16, 40));
        SampleGrid p1{columns, 0, {}};
        for (const auto& [kind, run] : runs)
            for (std::int32_t k = 0; k < run; ++k, ++p1.Rows) {
                const auto& row = kinds[static_cast<std::size_t>(kind)].Samples;
                p1.Samples.insert(p1.Samples.end(), row.begin(), row.end());
            }
        const CellGrid grid = test::GridOf(pitch, columns, p1.Rows);
        const auto expected = referenceRender(grid, dotWidth, range, p1, nullptr);
        for (RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, p1, nullptr)))
            for (const int workers : {0, 1 + trial}) {
                choice.Workers = workers;
                RepeatedRows rows1(p1);
                RenderInputs inputs = inputsOf(grid, dotWidth, range, p1, nullptr);
                inputs.Picture1 = nullptr;
                inputs.Rows1 = &rows1;
                RecordingSink sink;
                RenderBands(inputs, sink, choice);
                ASSERT_EQ(sink.bands, expected) << "trial " << trial << ", " << workers << " workers, " << describe(choice);
                ++counts[{choice.Painting, choice.Kernel}];
            }
        // The same grid's rows from a picture, read as the export reads them.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pick(20, 60)) * 7);
        for (auto& p : pixels) p = static_cast<std::uint8_t>(pick(0, 3) * 85);
        const auto width = static_cast<std::int32_t>(pixels.size() / 7);
        MemoryPicture picture(width, 7, pixels);
        const PictureFit fit = trial == 1 ? PictureFit::Contain : PictureFit::Stretch;
        const SampleGrid sampled = SamplePicture(picture, columns, grid.Rows, fit);
        const auto fromPicture = referenceRender(grid, dotWidth, range, sampled, nullptr);
        for (RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, sampled, nullptr))) {
            choice.Workers = 2 + trial;
            PictureRows direct(picture, columns, grid.Rows, fit);
            BackgroundRows rows1(direct);
            RenderInputs inputs = inputsOf(grid, dotWidth, range, sampled, nullptr);
            inputs.Picture1 = nullptr;
            inputs.Rows1 = &rows1;
            RecordingSink sink;
            RenderBands(inputs, sink, choice);
            ASSERT_EQ(sink.bands, fromPicture) << "trial " << trial << ", picture, " << describe(choice);
            ++counts[{choice.Painting, choice.Kernel}];
        }
    }
    expectReached(counts, {Painter::ApartBars, Painter::StartBars, Painter::WordBars, Painter::RunBars});
}

// Lays the strips of column windows into whole bands, checking the order the window sink's
// contract promises (windows from the left, each down every row of cells) and that every pixel
// comes exactly once.
class WindowImage final : public WindowSink {
public:
    explicit WindowImage(const CellGrid& grid)
        : grid_(grid),
          bands(static_cast<std::size_t>(grid.Rows),
                std::vector<std::vector<std::uint8_t>>(static_cast<std::size_t>(grid.Pitch),
                                                       std::vector<std::uint8_t>((static_cast<std::size_t>(grid.OutputWidth) + 7) / 8, 0))),
          seen_(static_cast<std::size_t>(grid.OutputWidth) * static_cast<std::size_t>(grid.OutputHeight), 0) {}

    void consumeWindow(std::int32_t row, const ColumnWindow& window, const BandStrip& strip) override {
        if (row == 0) {
            ASSERT_EQ(window.Left, nextLeft_) << "windows from the left, each once";
            nextLeft_ = window.Left + window.Width;
        }
        ASSERT_EQ(row, nextRow_) << "rows of cells in order";
        nextRow_ = (row + 1) % grid_.Rows;
        ASSERT_EQ(strip.width(), window.Width);
        ASSERT_EQ(strip.height(), grid_.Pitch);
        ASSERT_EQ(window.Left % 8, 0);
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto bytes = strip.row(k);
            ASSERT_EQ(bytes.size(), (static_cast<std::size_t>(window.Width) + 7) / 8);
            if (window.Width % 8 != 0) {
                EXPECT_EQ(bytes.back() & (0xFF >> (window.Width % 8)), 0) << "padding bits of row " << k;
            }
            auto& out = bands[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)];
            std::copy(bytes.begin(), bytes.end(), out.begin() + window.Left / 8);
            const std::int64_t y = std::int64_t{row} * grid_.Pitch + k;
            for (std::int64_t x = window.Left; x < window.Left + window.Width; ++x)
                ++seen_[static_cast<std::size_t>(y * grid_.OutputWidth + x)];
        }
    }
    void expectEveryPixelOnce() const {
        EXPECT_EQ(std::count(seen_.begin(), seen_.end(), 1), static_cast<std::ptrdiff_t>(seen_.size()));
        EXPECT_EQ(nextLeft_, grid_.OutputWidth);
    }

private:
    CellGrid grid_;

public:
    std::vector<std::vector<std::vector<std::uint8_t>>> bands;  // [row of cells][strip row][byte]

private:
    std::vector<std::uint8_t> seen_;
    std::int64_t nextLeft_ = 0;
    std::int32_t nextRow_ = 0;
};

// Draws the grid in column windows with every painter x kernels pair that can draw it and
// compares each with the per-pixel reference.
void expectEveryChoiceMatchesInWindows(const CellGrid& grid, std::int32_t dotWidth, std::int32_t range,
                                       const SampleGrid& p1, const SampleGrid* p2, std::int64_t pieceWidth,
                                       std::int64_t windowWidth, int workers, PairCounts& counts) {
    const auto expected = referenceRender(grid, dotWidth, range, p1, p2);
    const RenderInputs inputs = inputsOf(grid, dotWidth, range, p1, p2);
    const ColumnWindows windows(grid, pieceWidth, windowWidth, range + dotWidth);
    for (RenderChoice choice : choicesFor(inputs)) {
        choice.Workers = workers;
        WindowImage image(grid);
        RenderWindows(inputs, windows, image, choice);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << describe(choice);
        image.expectEveryPixelOnce();
        ASSERT_EQ(image.bands, expected) << "pitch " << grid.Pitch << ", dot width " << dotWidth << ", J " << range
                                         << ", " << grid.Columns << " x " << grid.Rows << ", windows of "
                                         << windowWidth << " in pieces of " << pieceWidth
                                         << (p2 ? ", dots, " : ", lines, ") << describe(choice) << ", "
                                         << workers << " workers";
        ++counts[{choice.Painting, choice.Kernel}];
    }
}

TEST(RenderWindowsOracleTest, ColumnWindowsEqualThePerPixelReference) {
    // Windows a few bytes wide, so that they begin and end inside words and inside marks (of
    // marks reaching across several cells too), the chain along each row carried from window to
    // window; rows of cells past one block, so that a window's blocks wait for the block above
    // and for the window to their left; on the caller's thread and on several workers.
    std::mt19937 random(20261233);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 250; ++trial) {
        const bool dots = trial % 2 == 1;
        const std::int32_t pitch = pick(dots ? 1 : 2, 20);
        const std::int32_t dotWidth = pick(1, pitch + 3);
        const std::int32_t range = trial % 5 == 0 ? pick(0, 80) : pick(0, 7);
        const std::int32_t columns = pick(2, 120);
        const std::int32_t rows = pick(1, trial % 4 == 0 ? 40 : 6);
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const std::int64_t windowWidth = 8 * pick(1, 12);
        const std::int64_t pieceWidth = windowWidth * pick(1, 3);
        const SampleGrid p1 = randomSamples(random, columns, rows, 10);
        const SampleGrid p2 = randomSamples(random, columns, rows, 10);
        ASSERT_NO_FATAL_FAILURE(expectEveryChoiceMatchesInWindows(grid, dotWidth, range, p1, dots ? &p2 : nullptr,
                                                                  pieceWidth, windowWidth, trial % 3 == 0 ? 3 : 0,
                                                                  counts))
            << "trial " << trial;
    }
    expectReached(counts, kEveryPainter);
}

TEST(RenderWindowsOracleTest, BarsOfRowsThatRepeatInWindowsEqualTheReference) {
    // Rows of cells reading one or two rows of samples, whose shifts settle to the row above's
    // a few rows down, so that rows are not painted again; in windows whose chains are guessed
    // and mended (rows of cells within one block) and in windows that wait for the carry, so a
    // row is taken for the row above's only as mended.
    std::mt19937 random(31);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < 12; ++trial) {
        const std::int32_t pitch = pick(2, 10);
        const std::int32_t dotWidth = pick(1, pitch + 2);
        const std::int32_t range = pick(2, 9);
        const std::int32_t columns = pick(60, 160);
        const std::int32_t rows = trial % 3 == 2 ? pick(17, 40) : pick(6, 16);
        const SampleGrid x = randomSamples(random, columns, 1, 6);
        const SampleGrid y = randomSamples(random, columns, 1, 6);
        const std::int32_t change = pick(1, rows - 1);
        SampleGrid p1{columns, rows, {}};
        for (std::int32_t r = 0; r < rows; ++r) {
            const auto& row = r < change ? x.Samples : y.Samples;
            p1.Samples.insert(p1.Samples.end(), row.begin(), row.end());
        }
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const std::int64_t windowWidth = 8 * pick(1, 12);
        ASSERT_NO_FATAL_FAILURE(expectEveryChoiceMatchesInWindows(grid, dotWidth, range, p1, nullptr,
                                                                  windowWidth * pick(1, 3), windowWidth,
                                                                  trial % 2 == 0 ? 3 : 0, counts))
            << "trial " << trial;
    }
    expectReached(counts, {Painter::ApartBars, Painter::StartBars, Painter::WordBars, Painter::RunBars});
}

TEST(RenderWindowsOracleTest, WindowsWhoseFirstCellIsCarriedFromFarLeftEqualTheReference) {
    // Rows whose shifts climb from the left for hundreds of cells under a wide shift range, so
    // that the shift a window starts from is known only through the windows before it, and
    // windows narrower than a mark's reach, so that one window's first cell lies in the window
    // before the one to its left.
    std::mt19937 random(7);
    PairCounts counts;
    // Rows of cells within one block (each window's chain guessed, then mended) and past it.
    for (const bool dots : {false, true})
        for (const std::int32_t pitch : {2, 3, 8})
          for (const std::int32_t rows : {12, 20}) {
            const std::int32_t columns = 400;
            SampleGrid p1{columns, rows, {}}, p2{columns, rows, {}};
            for (std::int32_t r = 0; r < rows; ++r)
                for (std::int32_t c = 0; c < columns; ++c) {
                    // White on the right half of each row, black on the left, from a column that
                    // moves with the row: the chain climbs one pixel a cell for up to 200 cells.
                    p1.Samples.push_back(c > 150 + 3 * r ? 255 : 0);
                    p2.Samples.push_back(static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random)));
                }
            const CellGrid grid = test::GridOf(pitch, columns, rows);
            for (const int workers : {0, 2})
                ASSERT_NO_FATAL_FAILURE(expectEveryChoiceMatchesInWindows(grid, 1, 255, p1, dots ? &p2 : nullptr, 64,
                                                                          16, workers, counts));
        }
}

// Pictures of a few pixels over grids of thousands of cells, read as the export reads them
// (runs of cells on one picture column), in windows far narrower than a picture's pixel: most
// windows have the window before's samples and place, and are given its strips again where they
// carry in the same shifts. The given pitches, which do not divide the windows' width, put alike
// samples at another place in the window; under a wide shift range the chain climbs for hundreds
// of cells after each edge, so windows alike but for what they carry in follow one another;
// pictures contained leave white columns beside them. Dots read a second picture.
void expectWindowsLikeTheWindowBeforeMatch(bool dots, std::uint32_t seed, int trials,
                                           std::span<const std::pair<std::int32_t, std::int64_t>> given,
                                           const std::function<std::int32_t(int trial, std::mt19937&)>& pitchOf,
                                           const std::vector<Painter>& painters) {
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    PairCounts counts;
    for (int trial = 0; trial < trials; ++trial) {
        const bool set = trial < static_cast<int>(given.size());
        const std::int32_t pitch = set ? given[trial].first : pitchOf(trial, random);
        const std::int32_t dotWidth = pick(1, pitch + 3);
        const std::int32_t range = trial % 4 == 1 ? 255 : pick(1, 7);
        const std::int32_t columns = pick(600, 1500);
        const std::int32_t rows = pick(1, 16);  // windows of a single block
        const std::int64_t windowWidth = set ? given[trial].second : 8 * pick(2, 9);
        const std::int64_t pieceWidth = windowWidth * pick(1, 3);
        const PictureFit fit = trial % 5 == 2 ? PictureFit::Contain : PictureFit::Stretch;
        auto pictureOf = [&] {
            const std::int32_t width = pick(1, 5), height = pick(1, 4);
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
            for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(pick(0, 4) * 255 / 4);
            return MemoryPicture(width, height, std::move(pixels));
        };
        MemoryPicture picture1 = pictureOf();
        std::optional<MemoryPicture> picture2;
        if (dots) picture2.emplace(pictureOf());
        const CellGrid grid = test::GridOf(pitch, columns, rows);
        const SampleGrid p1 = SamplePicture(picture1, columns, rows, fit);
        const std::optional<SampleGrid> p2 =
            dots ? std::optional<SampleGrid>(SamplePicture(*picture2, columns, rows, fit)) : std::nullopt;
        const SampleGrid* second = p2 ? &*p2 : nullptr;
        const auto expected = referenceRender(grid, dotWidth, range, p1, second);
        const ColumnWindows windows(grid, pieceWidth, windowWidth, range + dotWidth);
        for (RenderChoice choice : choicesFor(inputsOf(grid, dotWidth, range, p1, second)))
            for (const int workers : {0, 3}) {
                choice.Workers = workers;
                PictureRows rows1(picture1, columns, rows, fit);
                std::optional<PictureRows> rows2;
                if (dots) rows2.emplace(*picture2, columns, rows, fit);
                RenderInputs inputs = inputsOf(grid, dotWidth, range, p1, second);
                inputs.Picture1 = nullptr;
                inputs.Picture2 = nullptr;
                inputs.Rows1 = &rows1;
                inputs.Rows2 = rows2 ? &*rows2 : nullptr;
                WindowImage image(grid);
                RenderWindows(inputs, windows, image, choice);
                ASSERT_FALSE(::testing::Test::HasFatalFailure()) << describe(choice);
                image.expectEveryPixelOnce();
                ASSERT_EQ(image.bands, expected)
                    << "trial " << trial << ": pitch " << pitch << ", dot width " << dotWidth << ", J " << range
                    << ", " << columns << " x " << rows << ", windows of " << windowWidth << " in pieces of "
                    << pieceWidth << ", " << describe(choice) << ", " << workers << " workers";
                ++counts[{choice.Painting, choice.Kernel}];
            }
    }
    expectReached(counts, painters);
}

TEST(RenderWindowsOracleTest, BarWindowsLikeTheWindowBeforeEqualTheReference) {
    const std::pair<std::int32_t, std::int64_t> given[] = {{3, 16}, {5, 24}, {3, 40}, {7, 16}, {6, 16}, {2, 16}};
    expectWindowsLikeTheWindowBeforeMatch(
        false, 20261232, 18, given,
        [](int, std::mt19937& random) { return std::uniform_int_distribution<std::int32_t>(2, 8)(random); },
        {Painter::ApartBars, Painter::StartBars, Painter::WordBars, Painter::RunBars});
}

TEST(RenderWindowsOracleTest, WindowsLikeTheWindowBeforeEqualTheReference) {
    // Cells of one pixel among the pitches, each third trial. The seed gives alike windows that
    // carry in other shifts than the window before (trial 13), which a check of the carry skipped
    // draws as the window before.
    const std::pair<std::int32_t, std::int64_t> given[] = {{3, 16}, {5, 24}, {3, 40}, {7, 16}, {6, 16}, {1, 16}};
    expectWindowsLikeTheWindowBeforeMatch(
        true, 20261232, 24, given,
        [](int trial, std::mt19937& random) {
            return trial % 3 == 0 ? 1 : std::uniform_int_distribution<std::int32_t>(1, 6)(random);
        },
        {Painter::ApartDots, Painter::WordDots, Painter::RunDots, Painter::StartDots});
}

TEST(RenderBandsTest, AnExceptionFromTheSinkEndsARunPaintedAhead) {
    struct FailingSink final : BandSink {
        int calls = 0;
        void consumeBand(std::int32_t, const BandStrip&) override {
            if (++calls == 40) throw std::runtime_error("disk full");
        }
    } sink;
    const SampleGrid picture = uniform(30, 200, 255);
    for (const bool dots : {false, true}) {
        sink.calls = 0;
        RenderChoice choice;
        choice.Workers = 3;
        EXPECT_THROW(RenderBands(inputsOf(test::GridOf(6, 30, 200), 7, 3, picture, dots ? &picture : nullptr), sink,
                                 choice),
                     std::runtime_error);
        EXPECT_EQ(sink.calls, 40);
    }
}

TEST(RenderBandsTest, APainterThatCannotDrawTheMarksIsRefused) {
    const SampleGrid picture = uniform(4, 2, 255);
    // Cells of 4 pixels leave no room between bars 3 wide, and a box of 72 pixels is no word.
    RecordingSink sink;
    EXPECT_THROW(RenderBands(inputsOf(test::GridOf(4, 4, 2), 3, 3, picture, nullptr), sink, {Painter::ApartBars}),
                 std::invalid_argument);
    EXPECT_THROW(RenderBands(inputsOf(test::GridOf(80, 4, 2), 70, 3, picture, &picture), sink, {Painter::WordDots}),
                 std::invalid_argument);
    EXPECT_THROW(RenderBands(inputsOf(test::GridOf(12, 4, 2), 3, 3, picture, nullptr), sink, {Painter::RunDots}),
                 std::invalid_argument);
    EXPECT_TRUE(sink.rows.empty());
}

}  // namespace
}  // namespace latentra
