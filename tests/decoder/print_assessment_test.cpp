// The print assessment on artworks made here: the generator's own hiding a disc, the same disc
// hidden by a naive change of bar width, flat fields, stripes seen from several distances, and
// the revealed contrast against the reveal's, with and without ink spread.
#include "engine/print_assessment.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/contrast_sensitivity.h"
#include "engine/error.h"
#include "engine/reveal_sink.h"
#include "export/temporary_file.h"
#include "tests/decoder/artwork_bitmap.h"
#include "tests/decoder/kept_rows.h"

namespace latentra {
namespace {

using test::Bitmap;

constexpr std::int32_t kPitch = 12;
constexpr std::int32_t kDotWidth = 3;
constexpr std::int32_t kShift = 3;
constexpr double kDpi = 4800;

// White disc (255) on black (0), `radius` cells about the grid's centre.
SampleGrid Disc(std::int32_t columns, std::int32_t rows, double radius) {
    // Samples run row by row, one byte a cell, starting black. Both factors are widened before
    // multiplying, so the size is not worked out in 32 bits.
    SampleGrid grid{columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0)};
    // Distances are taken from cell centres, hence the 0.5. With 60 columns the middle lies at 30,
    // between cells 29 and 30, whose centres at 29.5 and 30.5 are equally far from it, so the disc
    // comes out symmetric.
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < columns; ++c)
            if (std::hypot(c + 0.5 - columns / 2.0, r + 0.5 - rows / 2.0) < radius)
                grid.Samples[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)] = 255;
    return grid;
}

// What a naive method prints: every bar at the left of its cell, one pixel wider where the
// picture is white.
Bitmap WidthModulated(const SampleGrid& picture, std::int32_t pitch, std::int32_t width) {
    Bitmap b;
    b.Width = picture.Columns * pitch;
    b.Height = picture.Rows * pitch;
    // Ink here holds one byte a pixel, not packed bits; the rows are packed later, when a test
    // asks for packedRow.
    b.Ink.assign(static_cast<std::size_t>(b.Width) * static_cast<std::size_t>(b.Height), 0);
    for (std::int32_t y = 0; y < b.Height; ++y)
        for (std::int32_t x = 0; x < b.Width; ++x) {
            // Samples above 127 count as white. With a width of 3 in a cell of 12 the ink share is
            // 3/12 = 25% on black and 4/12 = 33% on white, so the picture shows as a difference of
            // tone even without a film.
            const std::int32_t w = width + (picture.at(x / pitch, y / pitch) > 127 ? 1 : 0);
            b.Ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(b.Width) + static_cast<std::size_t>(x)] = x % pitch < w;
        }
    return b;
}

// The null last picture makes Render draw bars. Tests that want dots pass a second picture there
// instead, and FeatureFinderTest relies on the difference.
Bitmap LineArtwork(const SampleGrid& picture) {
    return test::Render(test::GridOf(kPitch, picture.Columns, picture.Rows), kDotWidth, kShift, picture, nullptr);
}

// Tests fill this by position, as in {spread} or {0, distance}. The first two fields are both
// doubles, so swapping them would still compile and quietly turn spreads into distances.
struct Options {
    double spreadUm = 0;
    double distanceCm = 30;
    FilmAxis axis = FilmAxis::X;
    PrintModel model = PrintModel{};
    bool keepPictures = false;
    bool contrastOnly = false;
};

// With `leakRows` and `spool`, the leak map goes to the rows, read back on `threads` threads.
Assessment Assess(const Bitmap& b, const Options& o, std::int32_t pitch = kPitch, RevealRowSink* leakRows = nullptr,
                  Spool* spool = nullptr, unsigned threads = 1) {
    // The artwork is read twice. The first pass finds the phase at which the film lies best, and
    // the assessment needs that phase in its settings before its own pass over the bands can
    // begin.
    FilmSettings film;
    film.Axis = o.axis;
    film.Pitch = pitch;
    film.Opaque = DefaultOpaqueWidth(pitch);
    PhaseFinder finder(b.Width, b.Height, film);
    test::FeedBands(b, pitch, finder);
    film.Phase = finder.bestPhase();
    AssessmentSettings settings;
    settings.Film = film;
    settings.Model = o.model;
    // This replaces whatever spread the model carried, so a test sets the spread through spreadUm
    // and not through the model. The order matters: assigning the model after it would undo it.
    settings.Model.InkSpreadUm = o.spreadUm;
    settings.Dpi = kDpi;
    settings.ViewingDistanceCm = o.distanceCm;
    settings.KeepPictures = o.keepPictures;
    settings.ContrastOnly = o.contrastOnly;
    settings.LeakRows = leakRows;
    settings.LeakSpool = spool;
    PrintAssessor assessor(b.Width, b.Height, settings);
    // The sink cuts the work into bands one cell high, so it is given the same pitch as FeedBands.
    AssessmentSink sink(assessor, b.Width, b.Height, pitch);
    test::FeedBands(b, pitch, sink);
    // The sink is finished before the assessor, so that the bands are complete when the assessor
    // adds up the figures.
    sink.finish();
    return assessor.finish(threads);
}

// Vertical stripes `period` cells wide, half white, half black.
SampleGrid Stripes(std::int32_t columns, std::int32_t rows, std::int32_t period) {
    // A period starts with its white half. For a period of 10 the columns 0 to 4 are white and 5
    // to 9 black; an odd period would give the extra column to black, since the half is rounded
    // down.
    SampleGrid grid{columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0)};
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < columns; ++c)
            if (c % period < period / 2) grid.Samples[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)] = 255;
    return grid;
}

// The figures of one artwork at once, each worked out once per test program.
struct DiscFigures {
    // Both artworks hide the same picture at the same pitch and bar width, 160 x 12 = 1920 px on a
    // side, so a difference in their figures comes from the way of hiding.
    Bitmap ours = LineArtwork(Disc(160, 160, 50));
    Bitmap naive = WidthModulated(Disc(160, 160, 50), kPitch, kDotWidth);
};
const DiscFigures& Discs() {
    // Built on the first call and kept until the program ends. Tests get it as const, because a
    // change made by one of them would reach the others.
    static const DiscFigures figures;
    return figures;
}

// The contrast is worked out by two separate routes, the reveal's own sink and the assessment of a
// perfect print, and they must agree. This ties the assessment's figure to what the reveal reports
// for the same film.
TEST(PrintAssessmentTest, TheIdealPrintGivesTheRevealsContrast) {
    struct Case {
        Bitmap bitmap;
        FilmAxis axis;
        std::int32_t pitch;
    };
    const SampleGrid disc = Disc(60, 50, 18);
    const SampleGrid stripes = Stripes(60, 50, 10);
    Bitmap cut = LineArtwork(disc);
    // Another program's artwork: not a whole number of cells.
    Bitmap uneven;
    // The cut leaves 713 x 595 px. That is 59 whole cells and 5 px across, and 49 whole cells and
    // 7 px down, so the last column and row of cells are partial.
    uneven.Width = cut.Width - 7;
    uneven.Height = cut.Height - 5;
    // Pixels are appended in row order through cut.at, since the narrower width gives the copy
    // another row length and the bytes cannot be taken over as one block.
    for (std::int32_t y = 0; y < uneven.Height; ++y)
        for (std::int32_t x = 0; x < uneven.Width; ++x) uneven.Ink.push_back(cut.at(x, y) ? 1 : 0);
    // The two middle cases are the same artwork with two different pictures, read with the film
    // along one axis and then the other. Their pitch of 10 also keeps the test from passing on a
    // single cell size.
    const std::vector<Case> cases = {
        {LineArtwork(disc), FilmAxis::X, kPitch},
        {test::Render(test::GridOf(10, 60, 50), 4, 3, stripes, &disc), FilmAxis::Y, 10},
        {test::Render(test::GridOf(10, 60, 50), 4, 3, stripes, &disc), FilmAxis::X, 10},
        {uneven, FilmAxis::X, kPitch},
    };
    for (const Case& c : cases) {
        FilmSettings film;
        film.Axis = c.axis;
        film.Pitch = c.pitch;
        film.Opaque = DefaultOpaqueWidth(c.pitch);
        // RevealSink is given no phase and finds its own, which is why the phases can be compared
        // below.
        RevealSink reveal(c.bitmap.Width, c.bitmap.Height, film);
        test::FeedBands(c.bitmap, c.pitch, reveal);
        const RevealView view = reveal.finish();
        Options ideal;
        ideal.axis = c.axis;
        ideal.model = kIdealPrint;
        const Assessment a = Assess(c.bitmap, ideal, c.pitch);
        // Checked first because contrasts at different phases would not be comparable.
        EXPECT_EQ(a.Phase, view.Phase);
        // Makes sure that a picture is really revealed; otherwise two contrasts near zero would
        // agree and prove nothing.
        EXPECT_GT(view.Contrast, 0.1);
        EXPECT_NEAR(a.Contrast, view.Contrast, 1e-9);
        // Murray-Davies on other paper and ink scales the seen and the plain reflectance alike.
        Options plainPaper = ideal;
        // The default model brings its own paper and ink. Assess still puts the spread at 0, so
        // the areas of ink stay those of the ideal print.
        plainPaper.model = PrintModel{};
        EXPECT_NEAR(Assess(c.bitmap, plainPaper, c.pitch).Contrast, view.Contrast, 1e-9);
    }
}

TEST(PrintAssessmentTest, TheHidingIsTheSameWhicheverWayTheFilmLies) {
    // Lines across are measured row by row, lines down column by column with the rows' moment
    // counted alongside: both must give the same print without the film.
    const SampleGrid disc = Disc(60, 50, 18);
    // Dots carrying the disc along both axes are used because the two film directions need a
    // pattern that each of them can be measured on.
    const Bitmap dots = test::Render(test::GridOf(kPitch, 60, 50), 5, 3, disc, &disc);
    for (const double spread : {0.0, 6.0}) {
        Options across{spread};
        Options down{spread};
        down.axis = FilmAxis::Y;
        const double hiding = Assess(dots, across).Hiding;
        // Keeps the comparison below from being met by two zeros.
        EXPECT_GT(hiding, 0);
        // The tolerance is relative, one part in a million of the figure, because the two
        // directions add the same quantities in a different order and round differently.
        EXPECT_NEAR(Assess(dots, down).Hiding, hiding, 1e-6 * hiding) << "spread " << spread;
    }
}

TEST(CountColumnsWeightedTest, TheKernelEqualsThePortableLoop) {
    // A fixed seed makes a failing trial come back the same on the next run.
    std::mt19937 random(5);
    for (int trial = 0; trial < 30; ++trial) {
        // Lengths from 1 to 77 bytes include ones shorter than a vector and ones that leave a
        // remainder after whole vectors, where a kernel changes to its tail code.
        const std::size_t bytes = 1 + random() % 77;
        // Rows are weighted by their index and the sums are bytes. With 22 rows a fully inked
        // column gives 0 + 1 + ... + 21 = 231, which still fits; 24 rows would give 276 and wrap.
        const auto n = static_cast<std::int32_t>(1 + random() % 22);
        std::vector<std::vector<std::uint8_t>> data(static_cast<std::size_t>(n), std::vector<std::uint8_t>(bytes));
        std::vector<const std::uint8_t*> rows;
        for (auto& row : data) {
            for (auto& b : row) b = static_cast<std::uint8_t>(random());
            rows.push_back(row.data());
        }
        // One counter a pixel, so eight for each packed byte. The 32 bytes beyond the last pixel
        // are not compared, which leaves room for writes in whole vectors.
        std::vector<std::uint8_t> counts(8 * bytes + 32), weighted(8 * bytes + 32);
        std::vector<std::uint8_t> counts2(8 * bytes + 32), weighted2(8 * bytes + 32);
        CountColumnsWeighted(rows.data(), n, bytes, counts.data(), weighted.data());
        CountColumnsWeightedPortable(rows.data(), n, bytes, counts2.data(), weighted2.data());
        for (std::size_t x = 0; x < 8 * bytes; ++x) {
            std::uint32_t count = 0, weight = 0;
            for (std::int32_t k = 0; k < n; ++k) {
                // The leftmost pixel is the highest bit of its byte. Pixel 10 is in byte 1,
                // shifted down by 7 - 2 = 5.
                const bool ink = (data[static_cast<std::size_t>(k)][x / 8] >> (7 - x % 8)) & 1;
                count += ink;
                weight += ink ? static_cast<std::uint32_t>(k) : 0;
            }
            // Both functions are held against a count made here bit by bit, not just against each
            // other, so a mistake they shared would still show.
            ASSERT_EQ(counts[x], count) << x;
            ASSERT_EQ(weighted[x], weight) << x;
            ASSERT_EQ(counts2[x], count) << x;
            ASSERT_EQ(weighted2[x], weight) << x;
        }
    }
}

TEST(SumCellsTest, TheKernelAndThePortableLoopEqualThePlainSums) {
    // Cells from 2 to 40 wide (the kernel takes those up to 16), counts as high as a byte holds.
    std::mt19937 random(11);
    for (int trial = 0; trial < 60; ++trial) {
        const auto pitch = static_cast<std::int32_t>(2 + random() % 39);
        const auto cells = static_cast<std::int32_t>(1 + random() % 40);
        const std::size_t columns = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(cells);
        // The 16 spare bytes are filled with random values too, so a sum that ran past the last
        // cell would as a rule come out wrong.
        std::vector<std::uint8_t> counts(columns + 16), weighted(columns + 16);
        // Every third trial uses counts up to 255, the others small ones of at most 23, as a band
        // of few rows gives.
        const std::uint32_t top = trial % 3 == 0 ? 256 : 1 + random() % 24;
        for (std::size_t x = 0; x < counts.size(); ++x) {
            counts[x] = static_cast<std::uint8_t>(random() % top);
            weighted[x] = static_cast<std::uint8_t>(random() % 256);
        }
        // Which columns of a cell the film leaves clear is drawn at random, not as one run, so
        // that the lookup is tested by column and not by a range.
        bool clearColumns[256] = {};
        for (std::int32_t o = 0; o < pitch; ++o) clearColumns[o] = random() % 2 == 1;
        std::vector<CellSums> fast(static_cast<std::size_t>(cells)), portable(static_cast<std::size_t>(cells));
        SumCells(counts.data(), weighted.data(), pitch, cells, clearColumns, fast.data());
        SumCellsPortable(counts.data(), weighted.data(), pitch, cells, clearColumns, portable.data());
        for (std::int32_t j = 0; j < cells; ++j) {
            // These need more than 16 bits: a cell 40 wide with counts of 255 has a moment along x
            // of 255 x (0 + 1 + ... + 39) = 198900.
            std::uint32_t mass = 0, seen = 0, alongX = 0, alongY = 0;
            for (std::int32_t o = 0; o < pitch; ++o) {
                const std::size_t x = static_cast<std::size_t>(j * pitch + o);
                mass += counts[x];
                seen += clearColumns[o] ? counts[x] : 0;
                alongX += counts[x] * static_cast<std::uint32_t>(o);
                alongY += weighted[x];
            }
            for (const CellSums& s : {fast[static_cast<std::size_t>(j)], portable[static_cast<std::size_t>(j)]}) {
                ASSERT_EQ(s.Mass, mass) << "pitch " << pitch << " cell " << j;
                ASSERT_EQ(s.Seen, seen) << "pitch " << pitch << " cell " << j;
                ASSERT_EQ(s.AlongX, alongX) << "pitch " << pitch << " cell " << j;
                ASSERT_EQ(s.AlongY, alongY) << "pitch " << pitch << " cell " << j;
            }
        }
    }
}

TEST(AddCellSumsTest, TheKernelEqualsTheLoopCellByCell) {
    std::mt19937 random(29);
    std::uniform_real_distribution<double> weights(0.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        // From 0 to 41 cells, so the empty call is tried as well as counts that leave a remainder
        // after whole vectors.
        const auto n = static_cast<std::int32_t>(random() % 42);
        // Every fifth trial has a weight of exactly 1, the case of a row taken whole; the others
        // share a row out by a fraction.
        const double weight = trial % 5 == 0 ? 1.0 : weights(random);
        // On even trials the old contents must be overwritten, on odd ones added to. The targets
        // start with random values, so a mix-up of the two would show.
        const bool replace = trial % 2 == 0;
        std::vector<CellSums> sums(static_cast<std::size_t>(n));
        for (CellSums& c : sums) c = {static_cast<std::uint32_t>(random() % (1U << 20)), static_cast<std::uint32_t>(random() % 4096),
                                      static_cast<std::uint32_t>(random() % (1U << 24)), static_cast<std::uint32_t>(random() % 70000)};
        // One buffer holds four runs of n doubles, one for each sum: with n = 5, AlongX starts at
        // index 10.
        std::vector<double> start(4 * static_cast<std::size_t>(n));
        for (double& v : start) v = weights(random) * 1000;
        std::vector<double> fast = start, portable = start;
        const auto at = [n](std::vector<double>& v, int q) { return v.data() + static_cast<std::size_t>(q) * static_cast<std::size_t>(n); };
        AddCellSums(sums.data(), n, weight, replace, at(fast, 0), at(fast, 1), at(fast, 2), at(fast, 3));
        AddCellSumsPortable(sums.data(), n, weight, replace, at(portable, 0), at(portable, 1), at(portable, 2), at(portable, 3));
        for (std::int32_t j = 0; j < n; ++j) {
            const CellSums& c = sums[static_cast<std::size_t>(j)];
            const std::uint32_t of[4] = {c.Mass, c.Seen, c.AlongX, c.AlongY};
            for (int q = 0; q < 4; ++q) {
                const std::size_t i = static_cast<std::size_t>(q) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
                // One product and one addition, each rounded to double. The kernel must do the
                // same steps.
                const double want = (replace ? 0.0 : start[i]) + weight * of[q];
                // The bytes are compared, so a difference in the last bit or in the sign of a zero
                // counts as a failure. A fused multiply-add, which rounds once, could already
                // differ.
                ASSERT_EQ(std::memcmp(&fast[i], &want, sizeof want), 0) << "trial " << trial << " cell " << j << " sum " << q;
                ASSERT_EQ(std::memcmp(&portable[i], &want, sizeof want), 0) << "trial " << trial << " cell " << j << " sum " << q;
            }
        }
    }
}

// A sparse plane's cells with ink, found from the words marked inked: every cell with ink once,
// from the left, with the sums of its pixels (the cell cut by the right edge too), and no cell twice.
TEST(SumInkedCellsTest, GivesEveryCellWithInkOnceWithItsSums) {
    std::mt19937 random(23);
    for (int trial = 0; trial < 80; ++trial) {
        // Cells narrower than a word and wider than two, so that one cell spans words without ink.
        const auto pitch = static_cast<std::int32_t>(trial % 2 == 0 ? 2 + random() % 60 : 130 + random() % 126);
        const auto width = static_cast<std::int32_t>(1 + random() % 900);
        // No more rows than the cell is high, and no more than 22, so that the row-weighted sums
        // of a column stay within a byte.
        const auto n = static_cast<std::int32_t>(1 + random() % std::min<std::int32_t>(pitch, 22));
        const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
        // Rows are counted in bytes but the marks in words of 64 pixels: a width of 65 takes 9
        // bytes and 2 words.
        const std::int32_t words = (width + 63) / 64;
        std::vector<std::vector<std::uint8_t>> data(static_cast<std::size_t>(n), std::vector<std::uint8_t>(rowBytes, 0));
        std::vector<std::uint64_t> inked(static_cast<std::size_t>(words), 0);
        // A few runs of ink, some at the edges.
        const int dots = static_cast<int>(random() % 12);
        for (int d = 0; d < dots; ++d) {
            // The first run starts at the left edge and the second on the last pixel, so the
            // outermost cells are tried whenever there are two runs or more; the rest fall
            // anywhere.
            const auto x0 = static_cast<std::int32_t>(d == 0 ? 0 : d == 1 ? width - 1 : static_cast<std::int32_t>(random() % static_cast<unsigned>(width)));
            const auto length = static_cast<std::int32_t>(1 + random() % 40);
            const auto k = static_cast<std::size_t>(random() % static_cast<unsigned>(n));
            for (std::int32_t x = x0; x < std::min(width, x0 + length); ++x) {
                // About a third of the pixels are left out, so runs have holes and words are not
                // simply full or empty.
                if (random() % 3 == 0) continue;
                data[k][static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                // The marks join all rows of the band, one bit a column, with the leftmost column
                // in the highest bit. Column 70 is in word 1 at bit 63 - 6 = 57.
                inked[static_cast<std::size_t>(x / 64)] |= std::uint64_t{1} << (63 - x % 64);
            }
        }
        std::vector<const std::uint8_t*> rows;
        for (const auto& row : data) rows.push_back(row.data());
        bool clear[256] = {};
        for (std::int32_t o = 0; o < pitch; ++o) clear[o] = random() % 2 == 1;
        // Counts left from another plane: only what is counted here may be read.
        std::vector<std::uint8_t> counts(rowBytes * 8 + 64, 0xEE), weighted(rowBytes * 8 + 64, 0xEE);
        // Both lists start with leftovers, and of different lengths, so the call has to replace
        // what they hold and not append to it.
        std::vector<std::int32_t> cells{99};
        std::vector<CellSums> sums(3);
        SumInkedCells(rows.data(), n, width, pitch, inked.data(), clear, counts.data(), weighted.data(), cells, sums);
        ASSERT_EQ(cells.size(), sums.size());
        // Rounded up so that a partial last cell counts: a width of 25 at pitch 12 gives 3 cells,
        // the last one 1 px wide.
        const std::int32_t columns = (width + pitch - 1) / pitch;
        std::vector<int> seen(static_cast<std::size_t>(columns), 0);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ASSERT_GE(cells[i], 0);
            ASSERT_LT(cells[i], columns);
            if (i > 0) {
                // Strictly rising indices give both the order from the left and the absence of
                // repeats.
                ASSERT_GT(cells[i], cells[i - 1]) << "trial " << trial;
            }
            ++seen[static_cast<std::size_t>(cells[i])];
        }
        std::size_t found = 0;
        for (std::int32_t j = 0; j < columns; ++j) {
            CellSums plain;
            // The second condition stops the reference sums at the right edge, so bits beyond the
            // width play no part.
            for (std::int32_t o = 0; o < pitch && j * pitch + o < width; ++o) {
                const std::int32_t x = j * pitch + o;
                for (std::int32_t k = 0; k < n; ++k) {
                    if (((data[static_cast<std::size_t>(k)][static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1) == 0) continue;
                    ++plain.Mass;
                    plain.Seen += clear[o] ? 1 : 0;
                    plain.AlongX += static_cast<std::uint32_t>(o);
                    plain.AlongY += static_cast<std::uint32_t>(k);
                }
            }
            // A cell missing from the list is right just when it has no ink; this is where a
            // skipped word or a cell lost between two words would show.
            if (seen[static_cast<std::size_t>(j)] == 0) {
                EXPECT_EQ(plain.Mass, 0u) << "trial " << trial << ": cell " << j << " has ink but was not found";
                continue;
            }
            // The sums lie in the order of the listed cells, and those rise, so one running index
            // pairs them with the cells as j goes up.
            const CellSums& s = sums[found++];
            EXPECT_EQ(s.Mass, plain.Mass) << "trial " << trial << " cell " << j;
            EXPECT_EQ(s.Seen, plain.Seen) << "trial " << trial << " cell " << j;
            EXPECT_EQ(s.AlongX, plain.AlongX) << "trial " << trial << " cell " << j;
            EXPECT_EQ(s.AlongY, plain.AlongY) << "trial " << trial << " cell " << j;
        }
    }
}

// The revealed view and the leak map are written beside the figures, which must not change.
TEST(PrintAssessmentTest, KeepingThePicturesChangesNoFigure) {
    for (const double spread : {0.0, 5.0, 13.0}) {
        for (const FilmAxis axis : {FilmAxis::X, FilmAxis::Y}) {
            Options o{spread};
            o.axis = axis;
            const Assessment fast = Assess(Discs().ours, o);
            o.keepPictures = true;
            const Assessment kept = Assess(Discs().ours, o);
            // Close agreement is asked for and not equality, since the two ways may add the same
            // terms in another order.
            EXPECT_NEAR(fast.Contrast, kept.Contrast, 1e-9) << "spread " << spread;
            EXPECT_NEAR(fast.PlainContrast, kept.PlainContrast, 1e-9) << "spread " << spread;
            EXPECT_NEAR(fast.MeanReflectance, kept.MeanReflectance, 1e-12) << "spread " << spread;
            // The tolerance is scaled by the figure itself, because hiding has no fixed range as
            // the contrasts do.
            EXPECT_NEAR(fast.Hiding, kept.Hiding, 1e-9 * kept.Hiding) << "spread " << spread;
        }
    }
}

// The contrast alone, as for a second film: the full assessment's contrasts and view exactly,
// whichever way the film lies and whatever the print model.
TEST(PrintAssessmentTest, TheContrastAloneIsTheFullAssessmentsContrast) {
    // A factor of 2.5 makes reflectance a curved function of ink area, so a shortcut that holds
    // just for a straight-line model would fail here.
    PrintModel yule;
    yule.YuleNielsen = 2.5;
    for (const double spread : {0.0, 7.0}) {
        for (const FilmAxis axis : {FilmAxis::X, FilmAxis::Y}) {
            for (const PrintModel& model : {PrintModel{}, yule}) {
                Options o{spread};
                o.axis = axis;
                o.model = model;
                o.keepPictures = true;
                const Assessment full = Assess(Discs().ours, o);
                // Changed after the full run, with the pictures still asked for, so the views of
                // both can be compared.
                o.contrastOnly = true;
                const Assessment alone = Assess(Discs().ours, o);
                const std::string what = "spread " + std::to_string(spread) + (axis == FilmAxis::Y ? ", rows" : ", columns") +
                                         ", Yule-Nielsen " + std::to_string(model.YuleNielsen);
                EXPECT_EQ(alone.Contrast, full.Contrast) << what;
                EXPECT_EQ(alone.PlainContrast, full.PlainContrast) << what;
                EXPECT_EQ(alone.Phase, full.Phase) << what;
                EXPECT_TRUE(alone.View == full.View) << what;
                // The hiding stays at 0 and the leak map empty even though pictures were asked
                // for: neither is worked out when the contrast alone is wanted.
                EXPECT_EQ(alone.Hiding, 0) << what;
                // Shows that the 0 above comes from the setting and not from an artwork that hides
                // perfectly.
                EXPECT_GT(full.Hiding, 0) << what;
                EXPECT_TRUE(alone.Leak.empty()) << what;
            }
        }
    }
}

// The kernel against the cell-by-cell loop on random cells: empty ones, ones of a fraction of a
// pixel of spread ink, full ones; with and without the film's clear lines and the view.
TEST(SumWholeCellsTest, TheKernelEqualsTheLoopCellByCell) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 20; ++trial) {
        const std::int32_t count = 1 + static_cast<std::int32_t>(random() % 70);
        const std::int32_t pitch = 2 + static_cast<std::int32_t>(random() % 20);
        // Starting from a double keeps the product in floating point. Masses are areas of ink in
        // pixels, so this is also the mass of a full cell.
        const double area = double{1} * pitch * pitch;
        std::vector<double> mass(static_cast<std::size_t>(count)), seen(mass.size()), momentX(mass.size()), momentY(mass.size());
        std::uniform_real_distribution<double> share(0, 1);
        for (std::size_t j = 0; j < mass.size(); ++j) {
            const int kind = static_cast<int>(random() % 4);
            // One kind in four each: no ink, less than 0.3 px of it, a full cell, and any amount
            // between. Empty and nearly empty cells matter because a mean position is a moment
            // divided by the mass.
            mass[j] = kind == 0 ? 0 : kind == 1 ? 0.3 * share(random) : kind == 2 ? area : area * share(random);
            // Ink seen through the film cannot exceed the ink there is, and a mean position lies
            // between 0 and pitch - 1. The random cells keep to both, as real ones do.
            seen[j] = mass[j] * share(random);
            momentX[j] = mass[j] * share(random) * (pitch - 1);
            momentY[j] = mass[j] * share(random) * (pitch - 1);
        }
        struct Out {
            std::vector<float> deficit;
            std::vector<std::int16_t> x, y;
            std::vector<double> plain, shown;
            std::vector<std::uint8_t> view;
            CellSumsOfReflectance sums;
        };
        // The two switches have periods 3 and 2, so their four combinations have all come up after
        // the first four trials.
        const bool clear = trial % 3 != 0;
        const bool withView = trial % 2 == 0;
        // Each run writes to its own vectors, so the outputs can be compared afterwards and the
        // second run cannot hide what the first left unwritten.
        const auto run = [&](bool portable) {
            Out o{std::vector<float>(mass.size()), std::vector<std::int16_t>(mass.size()), std::vector<std::int16_t>(mass.size()),
                  std::vector<double>(mass.size()), std::vector<double>(mass.size()), std::vector<std::uint8_t>(mass.size()), {}};
            // Filled by position, so the order must follow the struct. The term (pitch - 1) / (2
            // pitch) is the middle of a cell's pixel offsets as a share of the cell: 11 / 24 =
            // 0.458 at pitch 12. It is given twice, once for each direction.
            const WholeCells cells{mass.data(), seen.data(), momentX.data(), momentY.data(), count, area,
                                   clear ? area / 2 : 0.0, 0.85, 0.82, double{1} * pitch, (pitch - 1) / (2.0 * pitch),
                                   (pitch - 1) / (2.0 * pitch), o.deficit.data(), o.x.data(), o.y.data(), o.plain.data(),
                                   o.shown.data(), withView ? o.view.data() : nullptr};
            o.sums = portable ? SumWholeCellsPortable(cells) : SumWholeCells(cells);
            return o;
        };
        const Out fast = run(false);
        const Out loop = run(true);
        EXPECT_EQ(fast.deficit, loop.deficit) << "trial " << trial;
        EXPECT_EQ(fast.x, loop.x) << "trial " << trial;
        EXPECT_EQ(fast.y, loop.y) << "trial " << trial;
        EXPECT_EQ(fast.plain, loop.plain) << "trial " << trial;
        EXPECT_EQ(fast.shown, loop.shown) << "trial " << trial;
        // Without a view both vectors keep their zeros and compare equal, so the check needs no
        // case of its own.
        EXPECT_EQ(fast.view, loop.view) << "trial " << trial;
        // Summed in the same order too: four running sums, cell 4 i + k in the k-th.
        EXPECT_EQ(fast.sums.Seen, loop.sums.Seen);
        EXPECT_EQ(fast.sums.SeenSquares, loop.sums.SeenSquares);
        EXPECT_EQ(fast.sums.Plain, loop.sums.Plain);
        EXPECT_EQ(fast.sums.PlainSquares, loop.sums.PlainSquares);
    }
}

// A field of one tone has no picture to give away, so its hiding must vanish for bars and dots, at
// either shift, with and without spread. The bound is 1e-6 and not 0, to allow for rounding.
TEST(PrintAssessmentTest, AFlatFieldHidesNothing) {
    for (const std::uint8_t sample : {std::uint8_t{0}, std::uint8_t{255}}) {
        const SampleGrid flat{80, 70, std::vector<std::uint8_t>(80 * 70, sample)};
        for (const double spread : {0.0, 7.0}) {
            EXPECT_LT(Assess(LineArtwork(flat), {spread}).Hiding, 1e-6) << int{sample} << " spread " << spread;
            const Bitmap dots = test::Render(test::GridOf(kPitch, 80, 70), 4, kShift, flat, &flat);
            EXPECT_LT(Assess(dots, {spread}).Hiding, 1e-6) << int{sample} << " dots, spread " << spread;
        }
    }
}

TEST(PrintAssessmentTest, TheGeneratorsDiscHidesTenTimesBetterThanANaiveOne) {
    const Assessment ours = Assess(Discs().ours, {});
    // The same film settings and distance as for the generator's artwork, so the two figures can
    // be set against each other directly.
    const Assessment naive = Assess(Discs().naive, {});
    EXPECT_GT(ours.Hiding, 0);
    EXPECT_LT(ours.Hiding, kFaintBelow);
    // The naive artwork must also lie on the other side of the limit for a faint picture, so the
    // figure separates the two in kind and not just by ratio.
    EXPECT_GE(naive.Hiding, 10 * ours.Hiding);
    EXPECT_GT(naive.Hiding, kFaintBelow);
    // And the film shows the generator's disc far better than the naive one's.
    EXPECT_GT(ours.Contrast, 0.8);
    EXPECT_LT(naive.Contrast, 0.5 * ours.Contrast);
}

TEST(PrintAssessmentTest, MoreInkSpreadShowsMoreOfThePicture) {
    for (const Bitmap* b : {&Discs().ours, &Discs().naive}) {
        // Below any hiding figure, so the first spread passes and each later one must be strictly
        // greater than the one before.
        double previous = -1;
        for (const double spread : {0.0, 3.0, 6.0, 10.0, 15.0}) {
            const double hiding = Assess(*b, {spread}).Hiding;
            EXPECT_GT(hiding, previous) << "spread " << spread;
            previous = hiding;
        }
    }
}

TEST(PrintAssessmentTest, MoreInkSpreadLowersTheRevealedContrastAsGapsClose) {
    // Bars of 3 px, 9 px apart (8 to 10 where the shift changes); 25 um is 4.7 px at 4800 dpi,
    // which closes every gap but the widest.
    double previous = 2;
    for (const double spread : {0.0, 5.0, 10.0, 20.0, 25.0}) {
        const double contrast = Assess(Discs().ours, {spread}).Contrast;
        EXPECT_LT(contrast, previous) << "spread " << spread;
        previous = contrast;
    }
    EXPECT_LT(previous, 0.1);
}

TEST(PrintAssessmentTest, TheFigureFollowsTheViewingDistanceAsTheEyesSensitivity) {
    // Stripes 16 cells a period, hidden naively: a square wave of the bars' ink across the
    // artwork. Its figure is the sensitivity at its harmonics, weighted 1/h, from each distance.
    const Bitmap stripes = WidthModulated(Stripes(256, 200, 16), kPitch, kDotWidth);
    // 4800 / 2.54 / 12 = 157.5 cells a centimetre. Its inverse is the width of one cell in cm.
    const double cellsPerCm = kDpi / 2.54 / kPitch;
    // A square wave with equal halves has odd harmonics alone. Harmonic h has h periods in 16
    // cells, so h x cellsPerDegree / 16 cycles a degree, and the parts are joined as the root of
    // the sum of squares. From 10 cm a degree spans about 27.5 cells, which puts the first
    // harmonic near 1.7 cycles a degree.
    const auto predicted = [&](double distanceCm) {
        const double cellsPerDegree = SamplesPerDegree(1 / cellsPerCm, distanceCm);
        double sum = 0;
        for (int h = 1; h < 16; h += 2) sum += std::pow(ContrastSensitivity(h * cellsPerDegree / 16) / h, 2);
        return std::sqrt(sum);
    };
    // The nearest distance serves as the unit. Dividing by it removes the strength of the ink's
    // wave, which the prediction leaves out.
    const double near = Assess(stripes, {0, 10}).Hiding;
    for (const double distance : {20.0, 40.0, 70.0}) {
        const double hiding = Assess(stripes, {0, distance}).Hiding;
        // The margin is 5% of the predicted ratio, so it stays equally strict as the figure falls
        // with distance.
        EXPECT_NEAR(hiding / near, predicted(distance) / predicted(10), 0.05 * predicted(distance) / predicted(10))
            << "at " << distance << " cm";
    }
    // From 1.5 m the grid takes two cells a sample, and the stripes are finer than the eye sees best.
    const Assessment far = Assess(stripes, {0, 150});
    EXPECT_EQ(far.CellsPerSample, 2);
    // The margin is doubled here because samples of two cells follow the stripes' higher harmonics
    // less closely.
    EXPECT_NEAR(far.Hiding / near, predicted(150) / predicted(10), 0.1 * predicted(150) / predicted(10));
}

TEST(PrintAssessmentTest, RefusesSettingsItCannotUse) {
    AssessmentSettings settings;
    settings.Film.Pitch = kPitch;
    settings.Film.Opaque = 6;
    settings.Dpi = kDpi;
    {
        // Without a phase the assessor can be built, but a worker cannot be made until one is
        // chosen. That lets the phase be supplied after construction.
        PrintAssessor noPhase(100, 100, settings);
        // The braces are needed: with round brackets the statement would declare a variable named
        // noPhase.
        EXPECT_THROW(PrintAssessor::Worker{noPhase}, Error);
        // Phases run from 0 to pitch - 1, so 12 is one too many at pitch 12 and 11 is the last
        // allowed. The refused call leaves the assessor usable.
        EXPECT_THROW(noPhase.choosePhase(12), Error);
        noPhase.choosePhase(11);
        EXPECT_NO_THROW(PrintAssessor::Worker{noPhase});
    }
    settings.Film.Phase = 0;
    // Settings that are accepted, as the starting point: each refusal below then follows from the
    // one value changed.
    EXPECT_NO_THROW(PrintAssessor(100, 100, settings));
    settings.Model.InkSpreadUm = 80;  // 15 px, more than a cell
    try {
        PrintAssessor(100, 100, settings);
        FAIL() << "accepted";
    } catch (const Error& e) {
        // The text is compared whole, rounding included: 80 x 4800 / 25400 = 15.12, shown as 15.1.
        EXPECT_EQ(std::string(e.what()), "An ink spread of 80 um is 15.1 px at 4800 dpi, more than a cell of 12 px");
    }
    // Put right again before the next value is spoilt, so that the distance alone causes the next
    // refusal.
    settings.Model.InkSpreadUm = 0;
    settings.ViewingDistanceCm = 0;
    EXPECT_THROW(PrintAssessor(100, 100, settings), Error);
    settings.ViewingDistanceCm = 30;
    settings.Dpi = 0;
    EXPECT_THROW(PrintAssessor(100, 100, settings), Error);
}

TEST(PrintAssessmentTest, BandsOutOfOrderOrMissingAreRefused) {
    AssessmentSettings settings;
    settings.Film.Pitch = kPitch;
    settings.Film.Opaque = 6;
    settings.Film.Phase = 0;
    settings.Dpi = kDpi;
    // 48 px at pitch 12 make four bands, numbered 0 to 3.
    PrintAssessor assessor(48, 48, settings);
    AssessmentSink sink(assessor, 48, 48, kPitch);
    BandStrip strip(48, kPitch);
    sink.consumeBand(0, strip);
    // Band 1 is due here. The refusal does not move the sink on, as band 1 is still accepted next.
    EXPECT_THROW(sink.consumeBand(2, strip), Error);
    sink.consumeBand(1, strip);
    sink.finish();
    // The missing bands are noticed by the assessor and not by the sink, whose finish passes just
    // before.
    EXPECT_THROW(assessor.finish(), Error);  // two of four rows of cells
}

// The grey of a deviation by its definition: 128 + value x scale, halves away from zero, 0 to 255.
std::uint8_t DefinedGrey(float value, double scale) {
    const double x = 128 + double{value} * scale;
    // Written as a negation so that a value that is not a number is also caught and gives 255.
    // From 255.5 upwards the rounded grey would be 256 or more, which a byte cannot hold.
    if (!(x < 255.5)) return 255;
    if (!(x >= 0.5)) return 0;
    // With x now at least 0.5, adding a half and rounding down takes halves upwards: a value of
    // -27.5 at scale 1 gives 100.5 and so 101.
    return static_cast<std::uint8_t>(std::floor(x + 0.5));
}

TEST(LeakGreysTest, TheKernelAndThePortableLoopGiveTheDefinedGreys) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> near(-0.02f, 0.02f);
    // The scales cover the ordinary use, one where halves are exact, one so steep that most values
    // run off either end, and 0, at which finite values give 128.
    for (const double scale : {127 / (0.8 * kLeakMapRange), 1.0, 3e5, 0.0}) {
        std::vector<float> values;
        for (int i = 0; i < 1000; ++i) values.push_back(near(random));
        // Exactly halfway between two greys, on both sides of the middle, and far beyond the ends.
        for (const int grey : {0, 1, 100, 127, 128, 129, 200, 254, 255}) {
            // Halves can be hit exactly just at scale 1, where grey - 128 + 0.5 is held by a float
            // without rounding; at the other scales the product would fall to one side.
            if (scale != 1.0) break;
            values.push_back(static_cast<float>(grey - 128 + 0.5));
            values.push_back(static_cast<float>(grey - 128 - 0.5));
        }
        // At scale 1 the values of 3e9 lie beyond a 32-bit integer, so a kernel that converted
        // before limiting would go wrong. Both zeros must give the middle grey.
        for (const float far : {1e30f, -1e30f, 3e9f, -3e9f, -0.0f, 0.0f}) values.push_back(far);
        // Left out at scale 0, because infinity times zero is not a number.
        if (scale > 0) {
            values.push_back(std::numeric_limits<float>::infinity());
            values.push_back(-std::numeric_limits<float>::infinity());
        }
        // An odd count, so that the last few go through the loop after the vectors.
        values.resize(values.size() | 1);
        std::vector<std::uint8_t> fast(values.size()), portable(values.size());
        LeakGreys(values.data(), values.size(), scale, fast.data());
        LeakGreysPortable(values.data(), values.size(), scale, portable.data());
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(fast[i], DefinedGrey(values[i], scale)) << values[i] << " at scale " << scale;
            ASSERT_EQ(portable[i], DefinedGrey(values[i], scale)) << values[i] << " at scale " << scale;
        }
    }
}

// The leak map written row by row, read back from its temporary file on several threads in blocks
// of rows (three stripes of the eye's filter): the map held in memory, its rows in order.
TEST(PrintAssessmentTest, TheLeakMapWrittenOnSeveralThreadsIsTheOneHeld) {
    // The extra 20 rows leave a last stripe that is not full, so the blocks given to the threads
    // are of unequal size.
    const Bitmap art = LineArtwork(Disc(40, 3 * SensitivityTiles::kInner + 20, 15));
    for (const double spread : {0.0, 5.0}) {
        Options o{spread};
        o.keepPictures = true;
        const Assessment held = Assess(art, o);
        // One map row for each row of cells, which sets the number of rows the sink must receive
        // below.
        ASSERT_EQ(held.LeakRows, 3 * SensitivityTiles::kInner + 20);
        // One thread, fewer than there are stripes to share out, and more than that: the result
        // must not depend on who does which block.
        for (const unsigned threads : {1U, 3U, 8U}) {
            // A fresh file and a fresh sink for each run, so nothing written by an earlier thread
            // count can pass for this one's result.
            TemporaryFile spool(TemporaryFolder(), "the leak map");
            test::KeptRows rows;
            // The map is now not held in memory, so what is compared below has gone through the
            // file and the sink.
            o.keepPictures = false;
            const Assessment written = Assess(art, o, kPitch, &rows, &spool, threads);
            // Exact equality: the sums behind the figure must not depend on the order in which
            // threads finish.
            EXPECT_EQ(written.Hiding, held.Hiding);
            EXPECT_EQ(rows.begins, 1);
            EXPECT_EQ(rows.columns, held.LeakColumns);
            // The sink checks each row's number against its counter, so reaching this total means
            // that no row was lost, repeated or out of place.
            EXPECT_EQ(rows.next, held.LeakRows);
            EXPECT_TRUE(rows.all == held.Leak) << threads << " threads, spread " << spread;
        }
    }
}

// A sink that fails on a row (a full disc) stops every thread and the error comes out whole.
TEST(PrintAssessmentTest, ALeakMapThatCannotBeWrittenStopsTheThreads) {
    const Bitmap art = LineArtwork(Disc(40, 3 * SensitivityTiles::kInner + 20, 15));
    // Failures on the very first row, on a later one and on the very last, after which no further
    // row would bring the error to light.
    for (const std::int32_t failAt : {0, 300, 3 * SensitivityTiles::kInner + 19}) {
        TemporaryFile spool(TemporaryFolder(), "the leak map");
        test::KeptRows rows;
        rows.failAt = failAt;
        try {
            Assess(art, Options{}, kPitch, &rows, &spool, 4);
            // ADD_FAILURE does not leave the test as FAIL would, so the remaining rows to fail at
            // are still tried.
            ADD_FAILURE() << "no error at row " << failAt;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "the disc is full");
        }
        // The sink counts a row before it throws, so this total means that the failing row was
        // reached in order and that no thread handed on another after it.
        EXPECT_EQ(rows.next, failAt + 1);
    }
}

// The finder sees the artwork band by band, so marks and gaps that run across the seams between
// bands must be measured as well.
TEST(FeatureFinderTest, FindsTheFinestMarkAndGap) {
    const SampleGrid disc = Disc(40, 30, 10);
    const Bitmap bars = LineArtwork(disc);
    FeatureFinder lines(bars.Width);
    BandStrip strip(bars.Width, kPitch);
    for (std::int32_t r = 0; r < 30; ++r) {
        // One strip serves all the bands: its twelve rows are overwritten before each call, so
        // nothing of the band before remains.
        for (std::int32_t k = 0; k < kPitch; ++k) {
            const auto packed = bars.packedRow(r * kPitch + k);
            std::copy(packed.begin(), packed.end(), strip.row(k).begin());
        }
        lines.add(strip, kPitch);
    }
    EXPECT_TRUE(lines.sizes().Bars);
    EXPECT_EQ(lines.sizes().Mark, kDotWidth);
    // Worked out, 12 - 3 - 1 = 8 px: the bars keep their width, so a bar moving one pixel towards
    // its neighbour narrows the gap by that pixel.
    EXPECT_EQ(lines.sizes().Gap, kPitch - kDotWidth - 1);  // where the shift falls back by one

    const Bitmap dots = test::Render(test::GridOf(kPitch, 40, 30), 5, kShift, disc, &disc);
    FeatureFinder round(dots.Width);
    for (std::int32_t r = 0; r < 30; ++r) {
        // The strip can be used again because both artworks are 40 x 12 = 480 px wide; it is
        // emptied first, as it still holds the last band of bars.
        strip.clear();
        for (std::int32_t k = 0; k < kPitch; ++k) {
            const auto packed = dots.packedRow(r * kPitch + k);
            std::copy(packed.begin(), packed.end(), strip.row(k).begin());
        }
        round.add(strip, kPitch);
    }
    // Dots end along both directions, unlike the bars, which run on from cell to cell.
    EXPECT_FALSE(round.sizes().Bars);
    EXPECT_EQ(round.sizes().Mark, 5);
    EXPECT_GT(round.sizes().Gap, 0);
    // A range and not one value: the bound is 12 - 5 - 1 = 6 px, and a gap measured between
    // shifted dots may be smaller.
    EXPECT_LE(round.sizes().Gap, kPitch - 5 - 1);
}

}  // namespace
}  // namespace latentra
