// The eye's filter: the published function's shape, and the tiled filter's response to
// gratings of known frequency and direction, which must be the function's value there.
#include "engine/contrast_sensitivity.h"

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace latentra {
namespace {

// Checks the sensitivity curve as a plain function first, then the tiled filter that applies it to
// a grid. Gratings test the filter from outside: the gain measured on one must equal the curve at
// its frequency, which is cycles per sample times samples per degree. The returned figure is
// recomputed from the filtered samples. Last, two tiles filtered in a single call are compared
// with FilteredByDefinition, a directly summed transform that shares only ContrastSensitivity with
// the code under test.
constexpr double kPi = 3.14159265358979323846;

// The scan moves in steps of 0.001, so the best sample may lie a step away from the true maximum;
// the tolerance of 0.002 allows for that.
TEST(MannosSakrisonTest, PeaksNearEightCyclesPerDegree) {
    double best = 0, at = 0;
    for (double f = 0.01; f < 60; f += 0.001) {
        if (MannosSakrison(f) > best) {
            best = MannosSakrison(f);
            at = f;
        }
    }
    EXPECT_NEAR(at, kPeakCyclesPerDegree, 0.002);
    EXPECT_NEAR(best, 0.981, 0.001);
    // At zero the frequency term vanishes and the exponential is 1, which leaves 2.6 x 0.0192 =
    // 0.04992, far below the peak.
    EXPECT_NEAR(MannosSakrison(0), 2.6 * 0.0192, 1e-12);
    EXPECT_LT(MannosSakrison(60), 0.005);
}

TEST(ContrastSensitivityTest, IsFlatBelowThePeakAndFollowsTheFunctionAbove) {
    EXPECT_DOUBLE_EQ(ContrastSensitivity(0), 1);
    // The raw curve falls again below its peak, to about 0.69 at 3 cycles per degree. The filter's
    // version stays at 1 there, so coarse patterns pass unweakened.
    EXPECT_DOUBLE_EQ(ContrastSensitivity(3), 1);
    // Just past the peak the falling branch must start from 1, or the two branches would meet in a
    // step.
    EXPECT_NEAR(ContrastSensitivity(kPeakCyclesPerDegree + 1e-9), 1, 1e-9);
    for (double f : {10.0, 20.0, 40.0}) {
        EXPECT_NEAR(ContrastSensitivity(f), MannosSakrison(f) / MannosSakrison(kPeakCyclesPerDegree), 1e-12);
    }
    EXPECT_GT(ContrastSensitivity(10), ContrastSensitivity(20));
}

TEST(SamplesPerDegreeTest, CountsSamplesInOneDegree) {
    // One degree at 57.29 cm spans 1 cm.
    EXPECT_NEAR(SamplesPerDegree(0.01, 180 / kPi), 100, 0.01);
    // kPi / 360 is half a degree in radians. From 30 cm one degree spans 2 x 30 x tan(0.5 degrees)
    // = 0.5236 cm, which at a spacing of 0.02 cm holds about 26.2 samples.
    EXPECT_NEAR(SamplesPerDegree(0.02, 30), 2 * 30 * std::tan(kPi / 360) / 0.02, 1e-9);
}

// The frequency seen is hypot(fx, fy) x samplesPerDegree. Down (0, 0.25) and Oblique (0.15, 0.2)
// both come to 0.25 x 60 = 15 cycles per degree, so a filter that favoured a direction would fail
// one of them. Each component stays below 0.5 cycles per sample, beyond which a grating would
// alias to a lower frequency.
struct GratingCase {
    const char* name;
    double fx, fy;            // cycles per sample
    double samplesPerDegree;
};

class GratingTest : public ::testing::TestWithParam<GratingCase> {};

// A grating of amplitude 1 comes out with the amplitude the function gives its frequency,
// away from the grid's edges (where the grid ends, zero is taken beyond).
TEST_P(GratingTest, ComesOutScaledByTheSensitivity) {
    const GratingCase& c = GetParam();
    const std::int32_t columns = 420, rows = 400;
    std::vector<float> grid(static_cast<std::size_t>(columns) * rows);
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < columns; ++x)
            grid[static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x)] =
                static_cast<float>(std::cos(2 * kPi * (c.fx * x + c.fy * y)));
    std::vector<float> filtered;
    FilterBySensitivity(grid, columns, rows, c.samplesPerDegree, &filtered);
    double squares = 0, inputSquares = 0;
    std::int64_t n = 0;
    // Leaving out 120 samples on each side keeps the zeros beyond the grid out of the measurement;
    // 180 x 160 samples remain.
    for (std::int32_t y = 120; y < rows - 120; ++y)
        for (std::int32_t x = 120; x < columns - 120; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x);
            squares += double{filtered[i]} * filtered[i];
            inputSquares += double{grid[i]} * grid[i];
            ++n;
        }
    // A ratio of root sums over the same window needs no knowledge of the cosine's mean square,
    // which depends on where the window cuts the wave.
    const double gain = std::sqrt(squares / inputSquares);
    const double expected = ContrastSensitivity(std::hypot(c.fx, c.fy) * c.samplesPerDegree);
    // The relative part governs gratings that pass well; the fixed 0.002 keeps the bound from
    // becoming too tight where the expected gain is small.
    EXPECT_NEAR(gain, expected, 0.02 * expected + 0.002) << "expected " << expected;
}

INSTANTIATE_TEST_SUITE_P(Cases, GratingTest, ::testing::Values(
    GratingCase{"Coarse", 0.02, 0, 82},
    GratingCase{"AtThePeak", 0.1, 0, 82},
    GratingCase{"Fine", 0.2, 0, 82},
    GratingCase{"Finer", 0.35, 0, 82},
    GratingCase{"Down", 0, 0.25, 60},
    GratingCase{"Oblique", 0.15, 0.2, 60},
    GratingCase{"SeenFromAfar", 0.1, 0, 300}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(FilterBySensitivityTest, AnEvenFieldOfZeroStaysZero) {
    const std::vector<float> grid(300 * 200, 0.0f);
    std::vector<float> filtered;
    // Zero in must give exactly zero out, so the comparisons here carry no tolerance.
    EXPECT_EQ(FilterBySensitivity(grid, 300, 200, 82, &filtered), 0);
    ASSERT_EQ(filtered.size(), grid.size());
    for (const float v : filtered) ASSERT_EQ(v, 0.0f);
}

TEST(FilterBySensitivityTest, TheFigureIsTheRootMeanSquareOfTheResult) {
    std::vector<float> grid(500 * 300, 0.0f);
    // A row of 500 is 71 x 7 + 3 samples, so the ones shift from row to row instead of lining up
    // in columns.
    for (std::size_t i = 0; i < grid.size(); i += 7) grid[i] = 1;
    std::vector<float> filtered;
    const double rms = FilterBySensitivity(grid, 500, 300, 82, &filtered);
    double squares = 0;
    for (const float v : filtered) squares += double{v} * v;
    EXPECT_NEAR(rms, std::sqrt(squares / grid.size()), 1e-9);
    EXPECT_GT(rms, 0);
    // With a null output the figure is still computed and must agree with the one from the storing
    // call.
    EXPECT_NEAR(FilterBySensitivity(grid, 500, 300, 82, nullptr), rms, 1e-12);
}

// The tiles' own transforms against the definition in double precision: the tile's discrete
// Fourier transform, weighted by the function at each frequency, transformed back; two tiles at
// once, each with its own columns, scale and offset.
std::vector<double> FilteredByDefinition(const std::vector<double>& tile, double samplesPerDegree) {
    constexpr std::int32_t n = SensitivityTiles::kTile;
    using Complex = std::complex<double>;
    std::vector<Complex> data(tile.begin(), tile.end());
    std::vector<Complex> turn(n);
    // The factors repeat after n steps, so this table of n values serves every product f x b
    // through the remainder at the lookup.
    for (std::int32_t j = 0; j < n; ++j) turn[static_cast<std::size_t>(j)] = std::polar(1.0, -2 * kPi * j / n);
    // Along rows, then along columns; the inverse with conjugate factors.
    const auto transform = [&](bool inverse) {
        std::vector<Complex> line(n);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::int32_t a = 0; a < n; ++a) {
                // The first pass walks along row a, the second down column a. Doing the two
                // directions in turn gives the full two-dimensional transform at far less cost
                // than summing over the whole tile for each frequency.
                const auto at = [&](std::int32_t b) -> Complex& {
                    return pass == 0 ? data[static_cast<std::size_t>(a) * n + static_cast<std::size_t>(b)]
                                     : data[static_cast<std::size_t>(b) * n + static_cast<std::size_t>(a)];
                };
                for (std::int32_t f = 0; f < n; ++f) {
                    Complex sum = 0;
                    for (std::int32_t b = 0; b < n; ++b) {
                        const Complex w = turn[static_cast<std::size_t>((f * b) % n)];
                        sum += at(b) * (inverse ? std::conj(w) : w);
                    }
                    // Results collect in a separate line because every frequency needs all n
                    // inputs; writing straight into the data would spoil the inputs of the next
                    // one.
                    line[static_cast<std::size_t>(f)] = sum;
                }
                for (std::int32_t b = 0; b < n; ++b) at(b) = line[static_cast<std::size_t>(b)];
            }
        }
    };
    transform(false);
    for (std::int32_t v = 0; v < n; ++v) {
        for (std::int32_t u = 0; u < n; ++u) {
            // Bins above n / 2 stand for negative frequencies. With n = 8, bin 7 means -1/8 cycle
            // per sample and not 7/8; without the shift the upper bins would be weakened as if
            // they were very fine.
            const double fy = (v <= n / 2 ? v : v - n) / double{n};
            const double fx = (u <= n / 2 ? u : u - n) / double{n};
            // Neither transform is scaled, so forward and back together multiply by n x n; the
            // division here undoes that.
            data[static_cast<std::size_t>(v) * n + static_cast<std::size_t>(u)] *=
                ContrastSensitivity(std::hypot(fx, fy) * samplesPerDegree) / (double{n} * n);
        }
    }
    transform(true);
    std::vector<double> out(tile.size());
    // The weights depend only on the size of the frequency, so a real tile comes back real and the
    // imaginary part dropped here is rounding error.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = data[i].real();
    return out;
}

TEST(SensitivityTilesTest, EqualTheTransformsOfTheDefinition) {
    constexpr std::int32_t n = SensitivityTiles::kTile;
    constexpr std::int32_t m = SensitivityTiles::kMargin;
    constexpr std::int32_t inner = SensitivityTiles::kInner;
    const std::int32_t columns = 700, rows = 300;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<float> grid(static_cast<std::size_t>(columns) * rows);
    for (float& v : grid) v = value(random);
    const double samplesPerDegree = 60;
    const SensitivityTiles tiles(samplesPerDegree);
    // Tile rows from grid row -10 on: the first ten are none; the second tile runs off the grid.
    const std::int32_t top = -10;
    // A null pointer marks a tile row that lies outside the grid; it counts as zeros.
    std::vector<const float*> rowAt(n, nullptr);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t y = top + i;
        if (y >= 0 && y < rows) rowAt[static_cast<std::size_t>(i)] = grid.data() + static_cast<std::size_t>(y) * columns;
    }
    const SensitivityTiles::Input first{rowAt.data(), 100, 50, 400, 1, 0};
    // The two inputs share the row pointers but differ in everything else, so a mix-up of columns
    // or scaling between the tiles shows in the comparison.
    const SensitivityTiles::Input second{rowAt.data(), 600, 0, columns, -0.5f, 0.25f};
    std::vector<float> out(2 * static_cast<std::size_t>(inner) * inner);
    // The results are two inner squares laid end to end, one pointer for each tile; the margins
    // are not returned.
    tiles.filter(first, &second, {out.data(), out.data() + static_cast<std::size_t>(inner) * inner});
    for (int t = 0; t < 2; ++t) {
        const SensitivityTiles::Input& in = t == 0 ? first : second;
        std::vector<double> tile(static_cast<std::size_t>(n) * n, 0.0);
        for (std::int32_t i = 0; i < n; ++i) {
            if (rowAt[static_cast<std::size_t>(i)] == nullptr) continue;
            for (std::int32_t j = 0; j < n; ++j) {
                const std::int32_t x = in.X - m + j;
                // X is the grid column of the first inner sample, so the tile itself starts m
                // columns to its left. Scale and offset apply only to columns from From up to but
                // excluding To; other samples stay at 0 and do not take the offset.
                if (x >= in.From && x < in.To) tile[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)] = in.Offset + in.Scale * rowAt[static_cast<std::size_t>(i)][x];
            }
        }
        const std::vector<double> expected = FilteredByDefinition(tile, samplesPerDegree);
        double worst = 0;
        for (std::int32_t i = 0; i < inner; ++i) {
            for (std::int32_t j = 0; j < inner; ++j) {
                const double got = out[static_cast<std::size_t>(t) * inner * inner + static_cast<std::size_t>(i) * inner + static_cast<std::size_t>(j)];
                // Output sample (i, j) sits at (i + m, j + m) in the full tile, hence the shift by
                // the margin.
                worst = std::max(worst, std::abs(got - expected[static_cast<std::size_t>(i + m) * n + static_cast<std::size_t>(j + m)]));
            }
        }
        EXPECT_LT(worst, 2e-6) << "tile " << t;
    }
}

}  // namespace
}  // namespace latentra
