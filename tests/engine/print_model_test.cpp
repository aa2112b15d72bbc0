// The print model: the halftone laws, the ink spread's bit planes against a per-pixel
// reference on random bands, edges and gaps of known widths, and the settings it refuses.
#include "engine/print_model.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/error.h"

namespace latentra {
namespace {

struct LawCase {
    const char* name;
    // The cases fill this in the order ink spread in micrometres, paper reflectance, ink
    // reflectance, Yule-Nielsen factor. A quarter covered, {0, 0.81, 0.01, 2} gives (0.75 x 0.9 +
    // 0.25 x 0.1) squared = 0.7 squared = 0.49.
    PrintModel model;
    // A fraction of the area, held to at most 1: unclamped, 1.5 would give 0.85 - 1.5 x 0.82 =
    // -0.38, a negative reflectance.
    double coverage;
    double reflectance;
};

class HalftoneLawTest : public ::testing::TestWithParam<LawCase> {};

TEST_P(HalftoneLawTest, GivesTheReflectanceOfTheLaw) {
    const LawCase& c = GetParam();
    EXPECT_NEAR(HalftoneReflectance(c.model, c.coverage), c.reflectance, 1e-12);
}

// Worked by hand: Murray-Davies is linear; Yule-Nielsen with n = 2, Rp = 0.81 and Ri = 0.01
// mixes the square roots 0.9 and 0.1.
INSTANTIATE_TEST_SUITE_P(Cases, HalftoneLawTest, ::testing::Values(
    LawCase{"MurrayDaviesPaper", {0, 0.85, 0.03, 1}, 0, 0.85},
    LawCase{"MurrayDaviesSolid", {0, 0.85, 0.03, 1}, 1, 0.03},
    LawCase{"MurrayDaviesQuarter", {0, 0.85, 0.03, 1}, 0.25, 0.645},
    LawCase{"IdealHalf", kIdealPrint, 0.5, 0.5},
    LawCase{"YuleNielsenHalf", {0, 0.81, 0.01, 2}, 0.5, 0.25},
    LawCase{"YuleNielsenQuarter", {0, 0.81, 0.01, 2}, 0.25, 0.49},
    LawCase{"CoverageAboveOneIsSolid", {0, 0.85, 0.03, 1}, 1.5, 0.03}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SpreadPixelsTest, ConvertsMicrometresAtTheResolution) {
    // An inch is 25400 micrometres, so at 4800 pixels an inch one pixel is 25400 / 4800, about
    // 5.29 micrometres.
    EXPECT_NEAR(SpreadPixels(25400.0 / 4800, 4800), 1.0, 1e-12);
    EXPECT_NEAR(SpreadPixels(20, 2400), 20 * 2400 / 25400.0, 1e-12);
    EXPECT_EQ(SpreadPixels(0, 4800), 0);
}

struct RefusedCase {
    const char* name;
    PrintModel model;
    const char* message;
};

class PrintModelRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PrintModelRefusedTest, NamesTheValue) {
    const RefusedCase& c = GetParam();
    try {
        CheckPrintModel(c.model);
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// Each model breaks one rule and keeps the others, so the message does not depend on the order of
// the checks. Ink equal to the paper is refused because the bound is strict.
INSTANTIATE_TEST_SUITE_P(Cases, PrintModelRefusedTest, ::testing::Values(
    RefusedCase{"NegativeSpread", {-1, 0.85, 0.03, 1}, "The ink spread must be 0 to 100 um, not -1"},
    RefusedCase{"HugeSpread", {150, 0.85, 0.03, 1}, "The ink spread must be 0 to 100 um, not 150"},
    RefusedCase{"NotANumber", {NAN, 0.85, 0.03, 1}, "The ink spread must be 0 to 100 um, not nan"},
    RefusedCase{"PaperAboveOne", {0, 1.2, 0.03, 1}, "The paper's reflectance must be above 0 and at most 1, not 1.2"},
    RefusedCase{"InkAsBrightAsPaper", {0, 0.5, 0.5, 1}, "The ink's reflectance must be 0 or more and below the paper's, not 0.5"},
    RefusedCase{"FactorBelowOne", {0, 0.85, 0.03, 0.5}, "The Yule-Nielsen factor must be 1 to 10, not 0.5"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PrintModelTest, AcceptsTheDefaultsAndTheIdealPrint) {
    EXPECT_NO_THROW(CheckPrintModel(PrintModel{}));
    EXPECT_NO_THROW(CheckPrintModel(kIdealPrint));
}

// A band of `height` rows with the margin around it, as one bitmap of 0/1 bytes.
struct Band {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t margin = 0;
    // Index 0 holds row y = -margin, so row y is found at y + margin.
    std::vector<std::vector<std::uint8_t>> pixels;  // height + 2 margin rows
    std::vector<bool> outside;                      // rows beyond the artwork: null

    // Pixels beside the band and in rows marked outside count as blank. The bounds are tested
    // first because the lookups below would otherwise index out of range.
    bool ink(std::int32_t x, std::int32_t y) const {  // y from -margin
        if (x < 0 || x >= width || y < -margin || y >= height + margin) return false;
        if (outside[static_cast<std::size_t>(y + margin)]) return false;
        return pixels[static_cast<std::size_t>(y + margin)][static_cast<std::size_t>(x)] != 0;
    }
    // Eight pixels a byte, the leftmost in the top bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
    // Bits past the width stay 0.
    std::vector<std::uint8_t> packed(std::int32_t y) const {
        std::vector<std::uint8_t> row(static_cast<std::size_t>((width + 7) / 8), 0);
        for (std::int32_t x = 0; x < width; ++x)
            if (ink(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        return row;
    }
};

// The coverage of pixel (x, y) straight from its definition.
double ReferenceCoverage(const Band& b, double radius, std::int32_t x, std::int32_t y) {
    // Radius 2.75 splits into n = 2 whole pixels and f = 0.75. Ink up to n away covers the pixel
    // fully; ink exactly n + 1 away covers it in part.
    const auto n = static_cast<std::int32_t>(std::floor(radius));
    const double f = radius - n;
    bool full = false, edge = false, left = false, right = false, above = false, below = false, corner = false;
    for (std::int32_t dy = -n - 1; dy <= n + 1; ++dy)
        for (std::int32_t dx = -n - 1; dx <= n + 1; ++dx) {
            if (!b.ink(x + dx, y + dy)) continue;
            const bool nearX = std::abs(dx) <= n, nearY = std::abs(dy) <= n;
            // The reach is a square, not a circle: within n on both axes is full, within n on one
            // and at n + 1 on the other is an edge, at n + 1 on both is a corner.
            if (nearX && nearY) full = true;
            else if (nearX || nearY) edge = true;
            else corner = true;
            if (nearY && dx == -n - 1) left = true;
            if (nearY && dx == n + 1) right = true;
            if (nearX && dy == -n - 1) above = true;
            if (nearX && dy == n + 1) below = true;
        }
    if (full) return 1;
    if (f == 0) return 0;
    // Ink on opposite sides covers separate strips, so they add up: f = 0.3 gives 0.6, f = 0.75 is
    // capped at 1. Edges that meet on adjacent sides still count f once.
    if (edge) return (left && right) || (above && below) ? std::min(1.0, 2 * f) : f;
    return corner ? f * f : 0;
}

double PlaneCoverage(const InkSpread& spread, std::int32_t x, std::int32_t k) {
    double coverage = 0;
    for (std::int32_t p = 0; p < spread.planes(); ++p) {
        const std::uint8_t* row = spread.row(p, k);
        // The leftmost pixel is the top bit, as in Band::packed; the weights of the planes with
        // this bit set add up to the coverage.
        if ((row[x / 8] >> (7 - x % 8)) & 1) coverage += spread.weight(p);
    }
    return coverage;
}

class InkSpreadOracleTest : public ::testing::TestWithParam<double> {};

TEST_P(InkSpreadOracleTest, EqualsThePerPixelDefinitionOnRandomBands) {
    const double radius = GetParam();
    // Seeded from the radius, so a failing trial comes back on the next run; radius 2.75 gives
    // seed 2757.
    std::mt19937 random(static_cast<unsigned>(radius * 1000) + 7);
    // The last trials are rows of several groups of four words, as the vector loop takes them.
    for (int trial = 0; trial < 50; ++trial) {
        Band b;
        b.width = trial < 40 ? 1 + static_cast<std::int32_t>(random() % 150) : 250 + static_cast<std::int32_t>(random() % 600);
        b.height = 1 + static_cast<std::int32_t>(random() % 9);
        InkSpread spread(b.width, radius);
        // The spread decides how many rows it needs above and below, so it is made before the rows
        // are filled.
        b.margin = spread.margin();
        const int density = 2 + static_cast<int>(random() % 20);
        for (std::int32_t y = 0; y < b.height + 2 * b.margin; ++y) {
            std::vector<std::uint8_t> row(static_cast<std::size_t>(b.width));
            for (auto& p : row) p = random() % static_cast<unsigned>(density) == 0 ? 1 : 0;
            b.pixels.push_back(row);
            // A band without margin is read as given: its rows are never null.
            b.outside.push_back(b.margin > 0 && random() % 5 == 0);
        }
        std::vector<std::vector<std::uint8_t>> packed;
        std::vector<const std::uint8_t*> rows;
        for (std::int32_t y = -b.margin; y < b.height + b.margin; ++y) packed.push_back(b.packed(y));
        for (std::int32_t y = -b.margin; y < b.height + b.margin; ++y) {
            // A null row must act like a blank one, which is how ink() treats it. The other
            // pointers lead into packed, which has to live while apply reads them.
            rows.push_back(b.outside[static_cast<std::size_t>(y + b.margin)] ? nullptr : packed[static_cast<std::size_t>(y + b.margin)].data());
        }
        // apply gets the address of row 0 and reaches the upper margin through negative indices,
        // down to -margin.
        spread.apply(rows.data() + b.margin, b.height);
        for (std::int32_t k = 0; k < b.height; ++k)
            for (std::int32_t x = 0; x < b.width; ++x)
                ASSERT_NEAR(PlaneCoverage(spread, x, k), ReferenceCoverage(b, radius, x, k), 1e-12)
                    << "trial " << trial << " width " << b.width << " at " << x << "," << k;
        // The sparse planes' words with ink: each the OR of the plane's rows there.
        for (std::int32_t p = 2; p < spread.planes(); ++p) {
            // Words hold 64 pixels, the leftmost in the top bit: x = 70 is bit 57 of word 1.
            const std::uint64_t* inked = spread.inkedWords(p);
            ASSERT_NE(inked, nullptr);
            for (std::int32_t x = 0; x < b.width; ++x) {
                bool any = false;
                for (std::int32_t k = 0; k < b.height; ++k) any = any || ((spread.row(p, k)[x / 8] >> (7 - x % 8)) & 1) != 0;
                ASSERT_EQ(((inked[x / 64] >> (63 - x % 64)) & 1) != 0, any) << "trial " << trial << " plane " << p << " at " << x;
            }
        }
        if (spread.planes() == 1) {
            EXPECT_EQ(spread.inkedWords(2), nullptr);
        }
        // A plane called empty has no pixel in the band (those not called empty may or may not).
        for (std::int32_t p = 0; p < spread.planes(); ++p) {
            if (!spread.empty(p)) continue;
            for (std::int32_t k = 0; k < b.height; ++k)
                for (std::size_t i = 0; i < spread.rowBytes(); ++i)
                    ASSERT_EQ(spread.row(p, k)[i], 0) << "trial " << trial << " plane " << p;
        }
    }
}

// 0 and 1.0 have no fraction; with 0.4 and 1.3 opposite edges add up to less than 1, with 4.5 to
// exactly 1, and with 2.75 and 12.6 they reach the cap.
INSTANTIATE_TEST_SUITE_P(Radii, InkSpreadOracleTest, ::testing::Values(0.0, 0.4, 1.0, 1.3, 2.75, 4.5, 12.6));

struct GapCase {
    std::int32_t gap;
    double radius;
};

class InkSpreadGapTest : public ::testing::TestWithParam<GapCase> {};

// Two bars three pixels wide: the outer edges move out by the radius, the gap between them
// shrinks by twice the radius and is closed once that reaches it.
TEST_P(InkSpreadGapTest, EdgesMoveByTheRadiusAndGapsClose) {
    const GapCase& c = GetParam();
    const std::int32_t width = 80;
    std::vector<std::uint8_t> row(10, 0);
    const std::int32_t first = 30;
    for (std::int32_t x : {first, first + 1, first + 2, first + 3 + c.gap, first + 4 + c.gap, first + 5 + c.gap})
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    InkSpread spread(width, c.radius);
    // The same row serves as the whole margin, so the bars run on above and below and the spread
    // shows sideways alone.
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(1 + 2 * spread.margin()), row.data());
    spread.apply(rows.data() + spread.margin(), 1);
    double total = 0, inGap = 0;
    for (std::int32_t x = 0; x < width; ++x) {
        const double coverage = PlaneCoverage(spread, x, 0);
        total += coverage;
        if (x >= first + 3 && x < first + 3 + c.gap) inGap += coverage;
    }
    // Gap 5 with radius 2.4: two pixels from each bar are full and the middle one gets 2 x 0.4, in
    // all 4.8. Gap 2 with radius 1.5 is closed and stops at 2.
    EXPECT_NEAR(inGap, std::min<double>(c.gap, 2 * c.radius), 1e-12);
    // Six inked pixels, one radius at each outer edge, and the gap: 6 + 4.8 + 4.8 = 15.6 for gap 5
    // and radius 2.4. The bars stand far enough from the row's ends that no spread is cut off.
    EXPECT_NEAR(total, 6 + 2 * c.radius + std::min<double>(c.gap, 2 * c.radius), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, InkSpreadGapTest, ::testing::Values(
    GapCase{9, 0}, GapCase{9, 1.5}, GapCase{3, 1.5}, GapCase{2, 1.5}, GapCase{1, 0.25}, GapCase{5, 2.4},
    GapCase{4, 2.0}, GapCase{8, 3.7}));

}  // namespace
}  // namespace latentra
