// The simulated decoder film: the word-level sink against a per-pixel reference on random
// bitmaps, the hidden picture showing through real artworks, flat views of uniform pictures,
// and the settings it refuses.
#include "engine/reveal_sink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cmath>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/picture.h"
#include "tests/decoder/artwork_bitmap.h"
#include "tests/decoder/kept_rows.h"

namespace latentra {
namespace {

using test::Bitmap;

// 255 x part / whole rounded half to even, worked out on exact rationals.
std::uint8_t Rounded255(std::int64_t part, std::int64_t whole) {
    // Whole division rounds down, which is the floor here because both arguments are counts and
    // not negative.
    const std::int64_t lower = 255 * part / whole;
    // Comparing twice the remainder with the divisor finds the half without floating point. For 36
    // of 72: lower is 9180 / 72 = 127, the remainder 36 doubled equals 72, a tie, and 127 is odd,
    // so the result is 128.
    const std::int64_t twiceRest = 2 * (255 * part - lower * whole);
    return static_cast<std::uint8_t>(twiceRest > whole || (twiceRest == whole && lower % 2 == 1) ? lower + 1 : lower);
}

// The film's coverage of one pixel, straight from its definition.
bool Opaque(const FilmSettings& film, std::int32_t phase, std::int32_t x, std::int32_t y) {
    // An X film has lines that run down the picture, so x alone decides the coverage; a Y film
    // looks at y alone.
    const std::int32_t c = film.Axis == FilmAxis::X ? x : y;
    // C++ keeps the sign of the dividend in %, so pixels before the phase need the second step.
    // With pitch 12, phase 6 and c = 3, -3 becomes 9, which is not below an opaque width of 6: the
    // pixel is clear.
    return ((c - phase) % film.Pitch + film.Pitch) % film.Pitch < film.Opaque;
}

// Pixel counts of one cell: seen is the ink that lies under clear film, ink counts covered pixels
// as well. At the right and bottom edges area falls below pitch x pitch, and clear can be 0 when
// the film covers all that is left of a cell.
struct CellCounts {
    std::int64_t ink = 0, seen = 0, area = 0, clear = 0;
};

CellCounts CountCell(const Bitmap& b, const FilmSettings& film, std::int32_t phase, std::int32_t j, std::int32_t r) {
    CellCounts c;
    // The upper bounds cut the cell off at the picture's edge: at width 53 and pitch 10 the sixth
    // cell has 3 columns. The area therefore has to be counted, not taken as the pitch squared.
    for (std::int32_t y = r * film.Pitch; y < std::min(b.Height, (r + 1) * film.Pitch); ++y)
        for (std::int32_t x = j * film.Pitch; x < std::min(b.Width, (j + 1) * film.Pitch); ++x) {
            const bool clear = !Opaque(film, phase, x, y);
            ++c.area;
            c.ink += b.at(x, y);
            c.clear += clear;
            c.seen += clear && b.at(x, y);
        }
    return c;
}

// Every phase tried over every whole cell; the first of the largest variances wins.
std::int32_t BestPhase(const Bitmap& b, const FilmSettings& film) {
    std::int32_t best = 0;
    // Starting below zero lets phase 0 win when no phase shows any spread, as in a picture without
    // ink or one smaller than a single cell.
    long double bestSpread = -1;
    for (std::int32_t p = 0; p < film.Pitch; ++p) {
        long double sum = 0, squares = 0, n = 0;
        // Rounding down leaves partial cells out of the search, since their smaller counts would
        // look like contrast. PerPixelView rounds up instead, so those cells still appear in the
        // view.
        for (std::int32_t r = 0; r < b.Height / film.Pitch; ++r)
            for (std::int32_t j = 0; j < b.Width / film.Pitch; ++j) {
                const long double seen = static_cast<long double>(CountCell(b, film, p, j, r).seen);
                sum += seen;
                squares += seen * seen;
                ++n;
            }
        // This is the variance times n squared. As n is the same for each phase the order is
        // unchanged, and without a division the whole-number counts stay exact, so equal phases
        // really compare equal.
        const long double spread = n * squares - sum * sum;
        // A strict comparison keeps the smallest phase on a tie; with >= the largest would win and
        // the expected phase would change.
        if (spread > bestSpread) {
            best = p;
            bestSpread = spread;
        }
    }
    return best;
}

// Builds the expected view by plain counting, cell by cell in row order, which is also the order
// of Grey and Reference. It shares no counting code with the sink, so agreement between the two
// means something.
RevealView PerPixelView(const Bitmap& b, const FilmSettings& film) {
    RevealView view;
    // Rounded up, so a partial cell gets its own place in the view: width 53 at pitch 10 gives 6
    // columns.
    view.Columns = (b.Width + film.Pitch - 1) / film.Pitch;
    view.Rows = (b.Height + film.Pitch - 1) / film.Pitch;
    view.Phase = film.Phase ? *film.Phase : BestPhase(b, film);
    double sumV = 0, sumV2 = 0, sumU = 0, sumU2 = 0, ink = 0;
    for (std::int32_t r = 0; r < view.Rows; ++r)
        for (std::int32_t j = 0; j < view.Columns; ++j) {
            const CellCounts c = CountCell(b, film, view.Phase, j, r);
            const double u = static_cast<double>(c.ink) / static_cast<double>(c.area);
            // A partial cell can lie wholly under an opaque line: with pitch 10, opaque width 4
            // and phase 0, the last 3 columns of a 53-pixel row are all covered. Such a cell takes
            // its share of ink without the film, which avoids dividing by zero; the grey below
            // follows the same rule.
            const double v = c.clear > 0 ? static_cast<double>(c.seen) / static_cast<double>(c.clear) : u;
            // Grey is the share of white among the clear pixels, so 255 means that no ink is seen
            // and 0 that nothing else is.
            view.Grey.push_back(c.clear > 0 ? Rounded255(c.clear - c.seen, c.clear) : Rounded255(c.area - c.ink, c.area));
            view.Reference.push_back(Rounded255(c.area - c.ink, c.area));
            sumV += v;
            sumV2 += v * v;
            sumU += u;
            sumU2 += u * u;
            ink += static_cast<double>(c.ink);
        }
    const double n = static_cast<double>(view.Grey.size());
    // The mean is taken over pixels, not over cells, so a small partial cell weighs no more than
    // its pixels do.
    const double meanInk = ink / (static_cast<double>(b.Width) * b.Height);
    // A picture without ink would divide by zero here; its contrasts keep the values a new
    // RevealView starts with.
    if (meanInk > 0) {
        // The standard deviation of the cells' ink shares, relative to the mean ink. For nearly
        // equal cells rounding can push the difference just below zero, and the root would then be
        // NaN; max prevents that.
        view.Contrast = std::sqrt(std::max(0.0, sumV2 / n - (sumV / n) * (sumV / n))) / meanInk;
        view.ReferenceContrast = std::sqrt(std::max(0.0, sumU2 / n - (sumU / n) * (sumU / n))) / meanInk;
    }
    return view;
}

// Runs a bitmap through a sink in bands one pitch high, so each band is one row of cells. The
// tests that read Reference go through this helper, which passes true as the fourth argument; the
// streaming tests leave it out and compare Grey and the contrasts.
RevealView Reveal(const Bitmap& b, const FilmSettings& film) {
    RevealSink sink(b.Width, b.Height, film, true);
    test::FeedBands(b, film.Pitch, sink);
    return sink.finish();
}

// The greys come from exact rounding and must match byte for byte. The contrasts are sums of
// doubles, whose last digits depend on the order of adding, so they get a small tolerance.
void ExpectSameView(const RevealView& actual, const RevealView& expected) {
    EXPECT_EQ(actual.Columns, expected.Columns);
    EXPECT_EQ(actual.Rows, expected.Rows);
    EXPECT_EQ(actual.Phase, expected.Phase);
    EXPECT_EQ(actual.Grey, expected.Grey);
    EXPECT_EQ(actual.Reference, expected.Reference);
    EXPECT_NEAR(actual.Contrast, expected.Contrast, 1e-9);
    EXPECT_NEAR(actual.ReferenceContrast, expected.ReferenceContrast, 1e-9);
}

struct OracleCase {
    const char* name;
    FilmAxis axis;
    std::int32_t pitch, opaque;
    // Empty leaves the choice of phase to the sink, which must then agree with BestPhase, ties
    // included.
    std::optional<std::int32_t> phase;
    std::int32_t width, height;
    double density;  // share of ink pixels
};

class RevealOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(RevealOracleTest, MatchesThePerPixelReference) {
    const OracleCase& c = GetParam();
    // Seeding from the case's sizes makes a failure repeatable. The generator runs on through the
    // five rounds, so each round gets a different bitmap.
    std::mt19937 random(static_cast<std::uint32_t>(c.width * 7919 + c.height * 31 + c.pitch));
    std::bernoulli_distribution ink(c.density);
    FilmSettings film{c.axis, c.pitch, c.opaque, c.phase};
    for (int round = 0; round < 5; ++round) {
        Bitmap b{c.width, c.height, {}};
        // Columns of ink of random strength, so that phases differ clearly and rarely tie.
        std::vector<double> strength(static_cast<std::size_t>(std::max(c.width, c.height)));
        for (double& s : strength) s = std::uniform_real_distribution<double>(0, 1)(random);
        for (std::int32_t y = 0; y < c.height; ++y)
            for (std::int32_t x = 0; x < c.width; ++x) {
                // The strength belongs to a line parallel to the film's lines: a column for an X
                // film, a row for a Y film.
                const double s = strength[static_cast<std::size_t>(c.axis == FilmAxis::X ? x : y)];
                // Two draws are joined, so a pixel of strength s is inked with chance 1 - (1 -
                // 2ds)(1 - d); d = 0.2 and s = 0.5 give 0.36. The density must not pass 0.5, or
                // 2ds could exceed 1, which bernoulli_distribution does not allow.
                b.Ink.push_back(std::bernoulli_distribution(c.density * 2 * s)(random) || ink(random) ? 1 : 0);
            }
        SCOPED_TRACE(round);
        // Worked out once for both kernels, since the reference never looks at film.Kernel.
        const RevealView expected = PerPixelView(b, film);
        // The AVX2 counting where the processor has it, and the portable loops on every machine.
        for (const Kernels kernels : {Kernels::Auto, Kernels::Portable}) {
            SCOPED_TRACE(kernels == Kernels::Portable ? "portable" : "vector");
            film.Kernel = kernels;
            ExpectSameView(Reveal(b, film), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RevealOracleTest, ::testing::Values(
    OracleCase{"X_Pitch12_BestPhase", FilmAxis::X, 12, 6, std::nullopt, 96, 60, 0.2},
    OracleCase{"Y_Pitch12_BestPhase", FilmAxis::Y, 12, 6, std::nullopt, 96, 60, 0.2},
    OracleCase{"X_Pitch7_Phase3", FilmAxis::X, 7, 3, 3, 70, 49, 0.3},
    OracleCase{"Y_Pitch7_Phase6", FilmAxis::Y, 7, 2, 6, 70, 49, 0.3},
    OracleCase{"X_PartialCells", FilmAxis::X, 10, 4, std::nullopt, 53, 37, 0.25},
    OracleCase{"Y_PartialCells", FilmAxis::Y, 10, 7, std::nullopt, 53, 37, 0.25},
    OracleCase{"X_PartialCellsFixedPhase", FilmAxis::X, 9, 5, 8, 41, 23, 0.4},
    OracleCase{"Y_WideCells", FilmAxis::Y, 70, 30, std::nullopt, 300, 150, 0.2},
    OracleCase{"X_WideCells", FilmAxis::X, 70, 1, std::nullopt, 300, 150, 0.2},
    OracleCase{"X_Pitch2", FilmAxis::X, 2, 1, std::nullopt, 33, 9, 0.5},
    OracleCase{"Y_SmallerThanOneCell", FilmAxis::Y, 16, 8, std::nullopt, 11, 5, 0.5},
    OracleCase{"X_NoInk", FilmAxis::X, 12, 6, std::nullopt, 48, 48, 0.0}),
    [](const auto& param) { return std::string(param.param.name); });

// Pearson's correlation of two equally long series.
double Correlation(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const double n = static_cast<double>(a.size());
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sa += a[i];
        sb += b[i];
        saa += double(a[i]) * a[i];
        sbb += double(b[i]) * b[i];
        sab += double(a[i]) * b[i];
    }
    // A series of equal values makes the divisor 0 and the result NaN, so both pictures must vary.
    // A NaN fails the GE and LT expectations alike, so it cannot pass unnoticed.
    return (n * sab - sa * sb) / std::sqrt((n * saa - sa * sa) * (n * sbb - sb * sb));
}

// Bi-level pictures whose areas are a dozen cells or more across, several times the J cells
// over which the generator ramps a shift, each different so the axes cannot borrow from one another.
MemoryPicture Blocks(std::int32_t width, std::int32_t height, int kind) {
    // Pixels are added row by row, the order in which MemoryPicture is given them. Each kind
    // scales with the size, so a picture a few pixels larger or smaller than the grid keeps the
    // same design.
    std::vector<std::uint8_t> pixels;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            bool white = false;
            const std::int32_t dx = x - width / 2, dy = y - height / 2, radius = std::min(width, height) / 3;
            if (kind == 0) white = (x * 5 / width + y * 4 / height) % 2 == 0;   // checkerboard
            if (kind == 1) white = dx * dx + dy * dy < radius * radius;        // disc
            if (kind == 2) white = (y * 5 / height) % 2 == 1 || x < width / 6;  // stripes and a bar
            pixels.push_back(white ? 255 : 0);
        }
    return MemoryPicture(width, height, std::move(pixels));
}

struct CorrelationCase {
    const char* name;
    ExportMode mode;
    FilmAxis axis;
    // The pitch, dot width and shift range are in artwork pixels, while columns and rows count
    // cells.
    std::int32_t pitch, dotWidth, shiftRange;
    std::int32_t columns, rows;
};

class RevealCorrelationTest : public ::testing::TestWithParam<CorrelationCase> {};

TEST_P(RevealCorrelationTest, TheHiddenPictureShowsThroughTheFilm) {
    const CorrelationCase& c = GetParam();
    const CellGrid grid = test::GridOf(c.pitch, c.columns, c.rows);
    // Pictures of another size than the grid, sampled as the export samples them.
    MemoryPicture first = Blocks(c.columns + 7, c.rows - 3, 0);
    // Dot mode hides two pictures at once, so the second is a disc, which has little in common
    // with the checkerboard. In line mode the second picture is sampled but not drawn.
    MemoryPicture second = Blocks(c.columns - 5, c.rows + 4, c.mode == ExportMode::DotMode ? 1 : 2);
    const SampleGrid s1 = SamplePicture(first, c.columns, c.rows);
    const SampleGrid s2 = SamplePicture(second, c.columns, c.rows);
    const Bitmap artwork = test::Render(grid, c.dotWidth, c.shiftRange, s1,
                                        c.mode == ExportMode::DotMode ? &s2 : nullptr);
    // An X film brings out the first picture and a Y film the second; the other one must stay out
    // of the view.
    const SampleGrid& hidden = c.axis == FilmAxis::X ? s1 : s2;
    const SampleGrid& other = c.axis == FilmAxis::X ? s2 : s1;

    // No phase is given, so the sink has to find the one that shows the picture by itself.
    const RevealView view = Reveal(artwork, {c.axis, c.pitch, DefaultOpaqueWidth(c.pitch), std::nullopt});
    // Correlation walks both series by the length of the first, so unequal sizes must stop the
    // test before it reads past the end.
    ASSERT_EQ(view.Grey.size(), hidden.Samples.size());
    const double r = Correlation(view.Grey, hidden.Samples);
    // The sign is left open: depending on the phase, the picture may come through with light and
    // dark exchanged, and that counts as shown too.
    EXPECT_GE(std::abs(r), 0.8) << "phase " << view.Phase;
    if (c.mode == ExportMode::DotMode) {
        EXPECT_LT(std::abs(Correlation(view.Grey, other.Samples)), 0.3);
    }
    EXPECT_GT(view.Contrast, 0.3);
    // Without the film every cell holds one mark of the same size: the picture stays hidden.
    EXPECT_LT(view.ReferenceContrast, 0.35 * view.Contrast);
}

INSTANTIATE_TEST_SUITE_P(Cases, RevealCorrelationTest, ::testing::Values(
    CorrelationCase{"LineDefaults", ExportMode::LineMode, FilmAxis::X, 12, 3, 3, 80, 60},
    CorrelationCase{"LineShift2", ExportMode::LineMode, FilmAxis::X, 10, 4, 2, 80, 60},
    CorrelationCase{"LineShift5", ExportMode::LineMode, FilmAxis::X, 16, 6, 5, 120, 90},
    CorrelationCase{"DotAcross", ExportMode::DotMode, FilmAxis::X, 12, 3, 3, 80, 60},
    CorrelationCase{"DotDown", ExportMode::DotMode, FilmAxis::Y, 12, 3, 3, 80, 60},
    CorrelationCase{"DotAcrossShift2", ExportMode::DotMode, FilmAxis::X, 10, 4, 2, 80, 60},
    CorrelationCase{"DotDownShift2", ExportMode::DotMode, FilmAxis::Y, 10, 4, 2, 80, 60},
    CorrelationCase{"DotAcrossShift5", ExportMode::DotMode, FilmAxis::X, 16, 6, 5, 90, 70},
    CorrelationCase{"DotDownShift5", ExportMode::DotMode, FilmAxis::Y, 16, 6, 5, 90, 70}),
    [](const auto& param) { return std::string(param.param.name); });

struct UniformCase {
    const char* name;
    ExportMode mode;
    FilmAxis axis;
    std::uint8_t sample;
};

class RevealUniformTest : public ::testing::TestWithParam<UniformCase> {};

TEST_P(RevealUniformTest, AUniformPictureGivesAFlatView) {
    const UniformCase& c = GetParam();
    const CellGrid grid = test::GridOf(12, 30, 20);
    // 600 samples, one for each of the 30 x 20 cells.
    const SampleGrid flat{30, 20, std::vector<std::uint8_t>(600, c.sample)};
    const Bitmap artwork = test::Render(grid, 3, 3, flat, c.mode == ExportMode::DotMode ? &flat : nullptr);
    // The view must be flat both when the sink looks for a phase, where a flat picture offers no
    // better one, and at a fixed phase that does not depend on that search.
    for (const std::optional<std::int32_t> phase : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{4}}) {
        const RevealView view = Reveal(artwork, {c.axis, 12, 6, phase});
        ASSERT_EQ(view.Grey.size(), 600u);
        EXPECT_TRUE(std::all_of(view.Grey.begin(), view.Grey.end(), [&](std::uint8_t g) { return g == view.Grey[0]; }));
        EXPECT_TRUE(std::all_of(view.Reference.begin(), view.Reference.end(),
                                [&](std::uint8_t g) { return g == view.Reference[0]; }));
        // Not compared with zero: if a variance is taken from rounded sums, as in PerPixelView, a
        // leftover of 1e-16 becomes 1e-8 under the root.
        EXPECT_LT(view.Contrast, 1e-6);
        EXPECT_LT(view.Reference[0], 255);  // the marks are there, only evenly spread
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RevealUniformTest, ::testing::Values(
    UniformCase{"LineWhite", ExportMode::LineMode, FilmAxis::X, 255},
    UniformCase{"LineBlack", ExportMode::LineMode, FilmAxis::X, 0},
    UniformCase{"LineGrey", ExportMode::LineMode, FilmAxis::X, 128},
    UniformCase{"DotWhiteAcross", ExportMode::DotMode, FilmAxis::X, 255},
    UniformCase{"DotWhiteDown", ExportMode::DotMode, FilmAxis::Y, 255},
    UniformCase{"DotBlackDown", ExportMode::DotMode, FilmAxis::Y, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RevealSinkTest, TheFilmHidesTheMarksItCovers) {
    // Bars 3 pixels wide at offset 3 of every 12-pixel cell: a film whose opaque lines cover
    // offsets 3 to 8 shows no ink; one that covers 6 to 11 shows every bar pixel.
    Bitmap b{24, 12, std::vector<std::uint8_t>(24 * 12, 0)};
    for (std::int32_t y = 0; y < 12; ++y)
        for (std::int32_t x : {3, 4, 5, 15, 16, 17}) b.Ink[static_cast<std::size_t>(y * 24 + x)] = 1;
    const RevealView hidden = Reveal(b, {FilmAxis::X, 12, 6, 3});
    EXPECT_EQ(hidden.Grey, (std::vector<std::uint8_t>{255, 255}));
    const RevealView shown = Reveal(b, {FilmAxis::X, 12, 6, 6});
    EXPECT_EQ(shown.Grey, (std::vector<std::uint8_t>{128, 128}));  // 36 of 72 clear pixels, 127.5 to even
    // White is 108 of 144 pixels, and 255 x 108 / 144 = 191.25 rounds down.
    EXPECT_EQ(shown.Reference, (std::vector<std::uint8_t>{191, 191}));  // 36 of 144 pixels are ink
    // Rows 0 to 5 are covered, which leaves 72 clear pixels in a cell, 18 of them ink. 255 x 54 /
    // 72 is 191.25 again, so this film shows the same grey as no film at all.
    const RevealView across = Reveal(b, {FilmAxis::Y, 12, 6, 0});
    EXPECT_EQ(across.Grey, (std::vector<std::uint8_t>{191, 191}));  // lines across bars hide half of each
}

// The rows are packed, so a case of n bytes has 8n columns to count.
struct CountCase {
    const char* name;
    std::int32_t rows;
    std::size_t bytes;
};

class CountColumnsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountColumnsTest, BothRoutinesCountEveryColumnDownTheRows) {
    const CountCase& c = GetParam();
    std::mt19937 random(static_cast<std::uint32_t>(c.rows * 131 + c.bytes));
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(c.rows), std::vector<std::uint8_t>(c.bytes));
    // The rows are separate allocations, so the routines must follow the pointers and not assume
    // one block. The pointers stay valid because no row is resized after this.
    std::vector<const std::uint8_t*> pointers;
    for (auto& row : rows) {
        for (auto& b : row) b = static_cast<std::uint8_t>(random());
        pointers.push_back(row.data());
    }
    // Every bit of the first row of the first byte set, so a full column of 255 is counted too.
    if (c.rows > 0)
        for (auto& row : rows) row[0] |= 0x80;
    // A counter is one byte, so 255 rows are the most it can hold. In MostRows column 0 reaches
    // exactly 255, as its bit is set in each row.
    std::vector<std::uint8_t> expected(8 * c.bytes, 0);
    // The leftmost pixel is the highest bit: column 0 is bit 7 of byte 0, column 9 is bit 6 of
    // byte 1.
    for (const auto& row : rows)
        for (std::size_t x = 0; x < 8 * c.bytes; ++x) expected[x] += (row[x / 8] >> (7 - x % 8)) & 1;
    // Filled with a value other than zero, so NoRows passes only if the routine writes its zeros
    // itself. The 32 bytes beyond the counted columns are room at the end and are not compared.
    std::vector<std::uint8_t> fast(8 * c.bytes + 32, 0xEE);
    std::vector<std::uint8_t> portable(8 * c.bytes + 32, 0xEE);
    CountColumns(pointers.data(), c.rows, c.bytes, fast.data());
    CountColumnsPortable(pointers.data(), c.rows, c.bytes, portable.data());
    EXPECT_EQ(std::vector<std::uint8_t>(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(8 * c.bytes)), expected);
    EXPECT_EQ(std::vector<std::uint8_t>(portable.begin(), portable.begin() + static_cast<std::ptrdiff_t>(8 * c.bytes)),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CountColumnsTest, ::testing::Values(
    CountCase{"NoRows", 0, 9}, CountCase{"OneRowOneByte", 1, 1}, CountCase{"TwelveRows", 12, 37},
    CountCase{"WholeWords", 7, 64}, CountCase{"LongRows", 5, 1003}, CountCase{"MostRows", 255, 13}),
    [](const auto& param) { return std::string(param.param.name); });

struct BadFilmCase {
    const char* name;
    FilmSettings film;
    // The whole text is compared, including the upper limit worked out from the pitch: 11 for a
    // pitch of 12.
    const char* message;
};

class BadFilmTest : public ::testing::TestWithParam<BadFilmCase> {};

TEST_P(BadFilmTest, IsRefusedWithTheUsersMessage) {
    const BadFilmCase& c = GetParam();
    try {
        // The size is an ordinary one, so the film is the reason for the refusal, and it must come
        // from the constructor, before any band is fed.
        RevealSink sink(100, 100, c.film);
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFilmTest, ::testing::Values(
    BadFilmCase{"Pitch1", {FilmAxis::X, 1, 1, {}}, "The line width of the film must lie between 2 and 255 pixels"},
    BadFilmCase{"Pitch256", {FilmAxis::X, 256, 128, {}}, "The line width of the film must lie between 2 and 255 pixels"},
    BadFilmCase{"NoOpaque", {FilmAxis::Y, 12, 0, {}},
                "The opaque width must lie between 1 and 11 pixels (one less than the line width)"},
    BadFilmCase{"AllOpaque", {FilmAxis::X, 12, 12, {}},
                "The opaque width must lie between 1 and 11 pixels (one less than the line width)"},
    BadFilmCase{"NegativePhase", {FilmAxis::X, 12, 6, -1}, "The phase must lie between 0 and 11 pixels"},
    BadFilmCase{"PhaseOfAWholePitch", {FilmAxis::Y, 12, 6, 12}, "The phase must lie between 0 and 11 pixels"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RevealSinkTest, BandsMustArriveInOrderAndAllOfThem) {
    // One strip serves all the sinks below, as the checks are about order, number and width and
    // not about ink.
    BandStrip strip(24, 12);
    RevealSink early(24, 36, {FilmAxis::X, 12, 6, {}});
    early.consumeBand(0, strip);
    // 36 pixel rows at pitch 12 make three bands, and one has arrived.
    EXPECT_THROW(early.finish(), Error);
    RevealSink skipped(24, 36, {FilmAxis::X, 12, 6, {}});
    EXPECT_THROW(skipped.consumeBand(1, strip), Error);
    RevealSink narrow(32, 24, {FilmAxis::X, 12, 6, {}});
    // The strip is 24 pixels wide where the sink expects 32.
    EXPECT_THROW(narrow.consumeBand(0, strip), Error);
    RevealSink once(24, 12, {FilmAxis::X, 12, 6, 3});
    once.consumeBand(0, strip);
    EXPECT_EQ(once.finish().Grey.size(), 2u);
    EXPECT_THROW(once.finish(), Error);
    // The phase is fixed here, so the error comes from using a sink that has already finished.
    EXPECT_THROW(RevealSink::Worker{once}.consumeBand(0, strip), Error);
    RevealSink open(24, 12, {FilmAxis::X, 12, 6, {}});
    EXPECT_THROW(RevealSink::Worker{open}, Error);  // workers need the phase fixed
}

}  // namespace
}  // namespace latentra

namespace latentra {
namespace {

using test::KeptRows;

// About a third of the pixels are ink, drawn row by row; the same seed gives the same artwork.
test::Bitmap RandomArtwork(std::int32_t width, std::int32_t height, unsigned seed) {
    std::mt19937 random(seed);
    test::Bitmap b{width, height, {}};
    for (std::int32_t i = 0; i < width * height; ++i) b.Ink.push_back(random() % 3 == 0 ? 1 : 0);
    return b;
}

// The rows handed on, one at a time, make the very view kept whole, and its contrasts.
TEST(RevealRowsTest, StreamedRowsAreTheViewInOrder) {
    const test::Bitmap b = RandomArtwork(97, 203, 5);
    // The phase is fixed because a streamed sink requires it. 203 rows make exactly 29 rows of
    // cells, while 97 columns end in a partial cell.
    const FilmSettings film{FilmAxis::Y, 7, 3, 2};
    RevealSink whole(b.Width, b.Height, film);
    test::FeedBands(b, film.Pitch, whole);
    const RevealView expected = whole.finish();

    KeptRows kept;
    RevealSink streamed(b.Width, b.Height, film, kept);
    test::FeedBands(b, film.Pitch, streamed);
    const RevealView view = streamed.finish();
    EXPECT_EQ(kept.begins, 1);
    EXPECT_EQ(kept.columns, expected.Columns);
    EXPECT_EQ(kept.rows, expected.Rows);
    EXPECT_EQ(kept.all, expected.Grey);
    // The rows have gone to the receiver, so the sink keeps no second copy of them in the view.
    EXPECT_TRUE(view.Grey.empty());
    EXPECT_DOUBLE_EQ(view.Contrast, expected.Contrast);
    EXPECT_DOUBLE_EQ(view.ReferenceContrast, expected.ReferenceContrast);
}

// Workers finishing rows out of turn: the rows still leave in order, none held back at the end.
TEST(RevealRowsTest, WorkersOutOfTurnStillHandRowsOnInOrder) {
    const test::Bitmap b = RandomArtwork(64, 40 * 6, 9);
    const FilmSettings film{FilmAxis::X, 6, 3, 1};
    RevealSink whole(b.Width, b.Height, film);
    test::FeedBands(b, film.Pitch, whole);
    const RevealView expected = whole.finish();

    KeptRows kept;
    RevealSink streamed(b.Width, b.Height, film, kept);
    // All strips are filled before the threads start, so the threads just read them and need no
    // lock.
    std::vector<BandStrip> strips;
    for (std::int32_t r = 0; r < 40; ++r) {
        strips.emplace_back(b.Width, film.Pitch);
        for (std::int32_t k = 0; k < film.Pitch; ++k) {
            const auto packed = b.packedRow(r * film.Pitch + k);
            std::copy(packed.begin(), packed.end(), strips.back().row(k).begin());
        }
    }
    // Rows taken in order by four threads, some held up, so rows finish out of turn.
    std::vector<std::unique_ptr<RevealSink::Worker>> workers;
    // Each thread drives its own worker, so two threads never call into the same one.
    for (int i = 0; i < 4; ++i) workers.push_back(std::make_unique<RevealSink::Worker>(streamed));
    // The increment is atomic, so each row goes to one thread alone. Every thread draws one number
    // of 40 or more at the end, which stops its loop.
    std::atomic<std::int32_t> nextRow{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is copied because the loop changes it while the threads run; everything else is
        // captured by reference and outlives them thanks to the join below.
        threads.emplace_back([&, i] {
            for (std::int32_t r = nextRow++; r < 40; r = nextRow++) {
                if (r % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
                workers[static_cast<std::size_t>(i)]->consumeBand(r, strips[static_cast<std::size_t>(r)]);
            }
        });
    }
    // The workers may be merged only after their threads have stopped, and finish comes after the
    // last merge.
    for (std::thread& t : threads) t.join();
    for (const auto& worker : workers) streamed.merge(*worker);
    streamed.finish();
    EXPECT_EQ(kept.all, expected.Grey);
}

TEST(RevealRowsTest, WithoutAPhaseRowsCannotBeStreamed) {
    KeptRows kept;
    // The best phase is known only after the whole picture has been counted, too late for rows
    // that have to leave along the way, so the constructor refuses.
    EXPECT_THROW(RevealSink(20, 20, FilmSettings{FilmAxis::X, 4, 2, std::nullopt}, kept), Error);
}

}  // namespace
}  // namespace latentra
