// The hiding grid made row by row must give what the whole grid gives at once: cells shared to
// the sample points, the samples that count less their mean, the eye's filter over the lot.
#include "engine/hiding_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/contrast_sensitivity.h"
#include "engine/error.h"

namespace latentra {
namespace {

// Compares the row-by-row pipeline with WholeGrid, a plain reference that runs each stage over
// complete arrays. Cells come from MakeCells; AddRows copies each row into a buffer taken from the
// pipeline and hands it back, and finish then returns the mean loss, the root mean square and, if
// kept, the filtered deviation. With a spool, the deviation is read back afterwards through
// filteredRows or filteredBlocks and must match the kept one bit for bit, while the reference is
// matched within tolerances. The last tests cover how many rows are held and which rows are
// refused.
struct Cells {
    std::int32_t Columns = 0, Rows = 0;
    std::vector<float> Deficit;
    std::vector<std::int16_t> OffsetX, OffsetY;
};

// Losses around `level` with a slope down the grid (so the first rows' mean is not the whole
// grid's) and noise; centres anywhere within the cell.
Cells MakeCells(std::int32_t columns, std::int32_t rows, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    std::uniform_int_distribution<int> offset(-29999, 29999);
    Cells c{columns, rows, {}, {}, {}};
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t x = 0; x < columns; ++x) {
            // The level rises from about 0.3 in the first row to nearly 0.5 in the last. A mean
            // taken too early would therefore be clearly wrong.
            c.Deficit.push_back(static_cast<float>(0.3 + 0.2 * r / rows + noise(random)));
            c.OffsetX.push_back(static_cast<std::int16_t>(offset(random)));
            c.OffsetY.push_back(static_cast<std::int16_t>(offset(random)));
        }
    }
    return c;
}

// The whole grid at once, as the assessment describes it.
HidingResult WholeGrid(const Cells& c, std::int32_t k, double samplesPerDegree) {
    // Cells that do not fill a whole sample are left out at the right and bottom: 1001 rows at k =
    // 3 give 333 samples, and the last 2 rows go unused.
    const std::int32_t across = c.Columns / k, down = c.Rows / k;
    std::vector<float> grid(static_cast<std::size_t>(across) * static_cast<std::size_t>(down), 0.0f);
    for (std::int32_t r = 0; r < down * k; ++r) {
        for (std::int32_t x = 0; x < across * k; ++x) {
            const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(c.Columns) + static_cast<std::size_t>(x);
            // Puts the cell's centre in sample units, with sample centres at whole numbers. At k =
            // 3 and no offset, cell 4 lands at 4.5 / 3 - 0.5 = 1, wholly on sample 1; cell 3 lands
            // at 0.667, a third to sample 0 and two thirds to sample 1.
            const double u = (x + 0.5 + c.OffsetX[i] / kHidingOffsetScale) / k - 0.5;
            const double v = (r + 0.5 + c.OffsetY[i] / kHidingOffsetScale) / k - 0.5;
            // Near the left or top edge the position can be negative, for example -0.4. The floor
            // gives -1 there, where a plain cast would give 0 and wrong weights.
            const auto u0 = static_cast<std::int32_t>(std::floor(u));
            const auto v0 = static_cast<std::int32_t>(std::floor(v));
            for (std::int32_t dv = 0; dv < 2; ++dv) {
                for (std::int32_t du = 0; du < 2; ++du) {
                    const std::int32_t gx = u0 + du, gy = v0 + dv;
                    // Shares that fall beyond the grid are dropped and not moved inward, so
                    // samples at the edge can gather less than a full share.
                    if (gx < 0 || gy < 0 || gx >= across || gy >= down) continue;
                    // The four weights add up to 1, so a cell's loss is split between its
                    // neighbours without gain or loss.
                    const double w = (du == 0 ? 1 - (u - u0) : u - u0) * (dv == 0 ? 1 - (v - v0) : v - v0);
                    grid[static_cast<std::size_t>(gy) * static_cast<std::size_t>(across) + static_cast<std::size_t>(gx)] +=
                        static_cast<float>(c.Deficit[i] * w);
                }
            }
        }
    }
    // Samples within two of an edge do not count. A grid only 4 samples high has none that do.
    const auto counts = [&](std::int32_t x, std::int32_t y) { return x >= 2 && y >= 2 && x < across - 2 && y < down - 2; };
    double sum = 0;
    std::int64_t n = 0;
    for (std::int32_t y = 0; y < down; ++y)
        for (std::int32_t x = 0; x < across; ++x)
            if (counts(x, y)) {
                sum += grid[static_cast<std::size_t>(y) * static_cast<std::size_t>(across) + static_cast<std::size_t>(x)];
                ++n;
            }
    if (n == 0) {  // no sample counts: the mean of them all
        sum = std::accumulate(grid.begin(), grid.end(), 0.0);
        n = static_cast<std::int64_t>(grid.size());
    }
    HidingResult result;
    // Each sample gathers the losses of k x k cells, so the sum is divided by that as well to give
    // the mean per cell.
    result.MeanLoss = sum / (static_cast<double>(n) * k * k);
    for (std::int32_t y = 0; y < down; ++y) {
        for (std::int32_t x = 0; x < across; ++x) {
            float& g = grid[static_cast<std::size_t>(y) * static_cast<std::size_t>(across) + static_cast<std::size_t>(x)];
            // The sign is turned: a sample that loses more than the mean becomes negative. Samples
            // that do not count become 0, the same as lying on the mean, so the incomplete edges
            // put no false signal into the filter.
            g = counts(x, y) ? static_cast<float>(result.MeanLoss - g / (k * k)) : 0.0f;
        }
    }
    result.RootMeanSquare = FilterBySensitivity(grid, across, down, samplesPerDegree, &result.Filtered);
    return result;
}

// Adds the rows of cells of `c` to `pipeline` in `order`.
void AddRows(HidingPipeline& pipeline, const Cells& c, const std::vector<std::int32_t>& order) {
    for (const std::int32_t r : order) {
        // The row comes from the pipeline's own buffers. Its arrays must already hold a full row,
        // because the copies below overwrite elements and do not append.
        std::unique_ptr<HidingCells> row = pipeline.spare();
        const auto at = static_cast<std::ptrdiff_t>(r) * c.Columns;
        std::copy(c.Deficit.begin() + at, c.Deficit.begin() + at + c.Columns, row->Deficit.begin());
        std::copy(c.OffsetX.begin() + at, c.OffsetX.begin() + at + c.Columns, row->OffsetX.begin());
        std::copy(c.OffsetY.begin() + at, c.OffsetY.begin() + at + c.Columns, row->OffsetY.begin());
        // Ownership passes back to the pipeline here, so each round of the loop needs a new spare
        // row.
        pipeline.add(r, std::move(row));
    }
}

// Without a spool and with the last argument true, the result carries the whole filtered grid; the
// spool tests use it as their yardstick.
HidingResult Piped(const Cells& c, std::int32_t k, double samplesPerDegree, const std::vector<std::int32_t>& order) {
    HidingPipeline pipeline(c.Columns, c.Rows, k, c.Columns / k, c.Rows / k, samplesPerDegree, true);
    AddRows(pipeline, c, order);
    return pipeline.finish();
}

// A spool in memory, growing as it is written.
class MemorySpool final : public Spool {
public:
    void write(std::uint64_t offset, const void* data, std::size_t bytes) override {
        const std::lock_guard lock(mutex_);
        // Writes may arrive at any offset, so the buffer grows to the furthest end seen. The lock
        // is needed because growing can move the bytes while another thread reads or writes.
        if (bytes_.size() < offset + bytes) bytes_.resize(offset + bytes);
        std::memcpy(bytes_.data() + offset, data, bytes);
    }
    void read(std::uint64_t offset, void* data, std::size_t bytes) override {
        const std::lock_guard lock(mutex_);
        // Reading beyond what was stored is an error, so a pipeline that asks for rows it has not
        // written fails instead of getting made-up values.
        if (offset + bytes > bytes_.size()) throw Error("read past what was written");
        std::memcpy(data, bytes_.data() + offset, bytes);
    }

private:
    std::mutex mutex_;
    std::vector<char> bytes_;
};

// k is the number of cells gathered into one sample in each direction, so the filtered grid
// measures columns / k by rows / k.
struct GridCase {
    const char* name;
    std::int32_t columns, rows, k;
    double samplesPerDegree;
    bool shuffled;  // rows in a random order rather than from the top
};

class HidingPipelineTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(HidingPipelineTest, GivesWhatTheWholeGridGives) {
    const GridCase& g = GetParam();
    const Cells cells = MakeCells(g.columns, g.rows, 7);
    std::vector<std::int32_t> order(static_cast<std::size_t>(g.rows));
    std::iota(order.begin(), order.end(), 0);
    // The order is shuffled with a fixed seed, so a failure repeats. The result must not depend on
    // the order in which rows arrive.
    if (g.shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(3));
    const HidingResult whole = WholeGrid(cells, g.k, g.samplesPerDegree);
    const HidingResult piped = Piped(cells, g.k, g.samplesPerDegree, order);
    EXPECT_NEAR(piped.MeanLoss, whole.MeanLoss, 1e-7 * whole.MeanLoss);
    // The fixed 1e-12 matters where no sample counts: the whole deviation is then 0, and a purely
    // relative bound would leave no room at all.
    EXPECT_NEAR(piped.RootMeanSquare, whole.RootMeanSquare, 1e-5 * whole.RootMeanSquare + 1e-12);
    ASSERT_EQ(piped.Filtered.size(), whole.Filtered.size());
    double worst = 0;
    for (std::size_t i = 0; i < whole.Filtered.size(); ++i) worst = std::max(worst, double{std::abs(piped.Filtered[i] - whole.Filtered[i])});
    EXPECT_LT(worst, 1e-6) << "largest difference in the filtered grid";
}

// Spooled and read back at the end, row by row, the deviation is the kept one bit for bit, however
// little is read at a time.
TEST_P(HidingPipelineTest, SpooledRowsAreTheKeptDeviation) {
    const GridCase& g = GetParam();
    const Cells c = MakeCells(g.columns, g.rows, 7);
    std::vector<std::int32_t> order(static_cast<std::size_t>(g.rows));
    std::iota(order.begin(), order.end(), 0);
    if (g.shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(3));
    const HidingResult kept = Piped(c, g.k, g.samplesPerDegree, order);
    const std::int32_t across = c.Columns / g.k, down = c.Rows / g.k;
    // The sizes are 4 MiB, a single byte and 64512 bytes. One byte is less than any row, so the
    // reader must still get through whole rows when its allowance is too small for one.
    for (const std::size_t readBytes : {std::size_t{4} << 20, std::size_t{1}, std::size_t{3} * 192 * 4 * 4 * 7}) {
        MemorySpool spool;
        HidingPipeline pipeline(c.Columns, c.Rows, g.k, across, down, g.samplesPerDegree, true, &spool);
        AddRows(pipeline, c, order);
        const HidingResult spooled = pipeline.finish();
        // With a spool the deviation is not also returned in memory; it can only be read back.
        EXPECT_TRUE(spooled.Filtered.empty());
        // Exact equality is right here because both runs take the same rows in the same order and
        // differ only in where the deviation goes.
        EXPECT_EQ(spooled.MeanLoss, kept.MeanLoss);
        EXPECT_EQ(spooled.RootMeanSquare, kept.RootMeanSquare);
        std::int32_t next = 0;
        std::int64_t differing = 0;
        pipeline.filteredRows([&](std::int32_t y, const float* values) {
            // The counter demands rows from 0 upward without gap or repeat, and the check after
            // the call makes sure the last one came. A failed assertion here leaves only this
            // callback, not the test.
            ASSERT_EQ(y, next++);
            const float* want = kept.Filtered.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(across);
            // Comparing bytes is stricter than comparing floats: 0 and -0 would count as
            // different.
            differing += std::memcmp(values, want, static_cast<std::size_t>(across) * sizeof(float)) != 0 ? 1 : 0;
        }, readBytes);
        EXPECT_EQ(next, down) << readBytes << " bytes at a time";
        EXPECT_EQ(differing, 0) << "rows unlike the kept deviation, " << readBytes << " bytes at a time";
    }
}

// Read back in blocks on several threads: each row once, the values the kept deviation's, and
// every block's second step taken in order from the top.
TEST_P(HidingPipelineTest, SpooledBlocksOnSeveralThreadsAreTheKeptDeviationInOrder) {
    const GridCase& g = GetParam();
    const Cells c = MakeCells(g.columns, g.rows, 7);
    std::vector<std::int32_t> order(static_cast<std::size_t>(g.rows));
    std::iota(order.begin(), order.end(), 0);
    const HidingResult kept = Piped(c, g.k, g.samplesPerDegree, order);
    const std::int32_t across = c.Columns / g.k, down = c.Rows / g.k;
    MemorySpool spool;
    HidingPipeline pipeline(c.Columns, c.Rows, g.k, across, down, g.samplesPerDegree, true, &spool);
    AddRows(pipeline, c, order);
    pipeline.finish();
    // The same finished pipeline is read three times, so reading back must not use up the spooled
    // data.
    for (const unsigned threads : {1U, 2U, 5U}) {
        // A few rows a block, so that the threads have many.
        const std::size_t readBytes = std::size_t{3} * threads * 192 * 4 * 4;
        std::mutex mutex;
        std::vector<std::int32_t> worked(static_cast<std::size_t>(down), 0);
        std::int64_t differing = 0;
        std::int32_t next = 0;
        pipeline.filteredBlocks(
            threads,
            [&](unsigned thread, std::int32_t first, std::int32_t count, const float* values) {
                // The first step runs on several threads at once, so the lock guards the counters
                // shared by both callbacks.
                const std::lock_guard lock(mutex);
                // The thread number stays below the number of threads asked for, so a caller can
                // use it to index storage of its own per thread.
                ASSERT_LT(thread, threads);
                for (std::int32_t y = first; y < first + count; ++y) {
                    ++worked[static_cast<std::size_t>(y)];
                    const float* want = kept.Filtered.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(across);
                    const float* got = values + static_cast<std::size_t>(y - first) * static_cast<std::size_t>(across);
                    differing += std::memcmp(got, want, static_cast<std::size_t>(across) * sizeof(float)) != 0 ? 1 : 0;
                }
            },
            [&](std::int32_t first, std::int32_t count) {
                const std::lock_guard lock(mutex);
                // Blocks may be worked on in any order, but this second step must take them from
                // the top, each starting where the last ended.
                EXPECT_EQ(first, next) << threads << " threads";
                for (std::int32_t y = first; y < first + count; ++y) {
                    // By the time a block reaches the second step, each of its rows must have been
                    // through the first step exactly once.
                    EXPECT_EQ(worked[static_cast<std::size_t>(y)], 1) << "row " << y << " taken before its work was done";
                }
                next = first + count;
            },
            readBytes);
        EXPECT_EQ(next, down) << threads << " threads";
        EXPECT_EQ(std::count(worked.begin(), worked.end(), 1), down) << threads << " threads";
        EXPECT_EQ(differing, 0) << threads << " threads";
    }
    // An error in either step on any block stops the others and comes out.
    for (const bool inThen : {false, true}) {
        // The middle row lies in one block only, so a single failure has to end the whole run. The
        // second round reuses the pipeline after the first has thrown, so a failed read must leave
        // it usable.
        const std::int32_t failAt = down / 2;
        EXPECT_THROW(pipeline.filteredBlocks(
                         3,
                         [&](unsigned, std::int32_t first, std::int32_t count, const float*) {
                             if (!inThen && failAt >= first && failAt < first + count) throw Error("failed");
                         },
                         [&](std::int32_t first, std::int32_t count) {
                             if (inThen && failAt >= first && failAt < first + count) throw Error("failed");
                         },
                         std::size_t{3} * 192 * 4 * 4),
                     Error);
    }
}

// The sizes aim at different paths: 603 x 1001 at k = 3 leaves two rows over, 401 x 389 at k = 2
// leaves one row and one column, and a height of 4 leaves no sample that counts.
INSTANTIATE_TEST_SUITE_P(Cases, HidingPipelineTest, ::testing::Values(
    GridCase{"OneTile", 150, 120, 1, 82, false},
    GridCase{"StripesAndTileColumns", 700, 520, 1, 82, false},
    GridCase{"RowsInAnyOrder", 700, 520, 1, 82, true},
    GridCase{"CellsGathered", 603, 1001, 3, 206, false},
    GridCase{"OddEdges", 401, 389, 2, 40, true},
    GridCase{"NoSampleCounts", 40, 4, 1, 82, false}),
    [](const auto& param) { return std::string(param.param.name); });

// Rows that arrive in order are dropped once used: what is held stays within a row of tiles and
// a block of rows however tall the grid (here 30 rows of tiles).
TEST(HidingPipelineTest, HoldsRowsForARowOfTilesNotTheGrid) {
    const std::int32_t columns = 40, rows = 30 * SensitivityTiles::kInner;
    const Cells cells = MakeCells(columns, 3, 1);
    HidingPipeline pipeline(columns, rows, 1, columns, rows, 82, false);
    std::int32_t most = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        std::unique_ptr<HidingCells> row = pipeline.spare();
        // The same first row of losses is used for every row of the grid, so a grid 30 tiles high
        // needs only a few cells of test data.
        std::copy(cells.Deficit.begin(), cells.Deficit.begin() + columns, row->Deficit.begin());
        pipeline.add(r, std::move(row));
        most = std::max(most, pipeline.rowsHeld());
    }
    // The lower bound shows that the count is a real one: a full tile's rows must be present
    // before the tile can be filtered.
    EXPECT_GT(most, SensitivityTiles::kTile);
    EXPECT_LT(most, 2 * SensitivityTiles::kTile + 3 * 32);
    // Although all rows are alike, the noise along a row leaves a deviation, so the figure must be
    // above zero.
    EXPECT_GT(pipeline.finish().RootMeanSquare, 0);
}

TEST(HidingPipelineTest, RefusesARowTwiceAndAMissingRow) {
    HidingPipeline pipeline(20, 20, 1, 20, 20, 82, false);
    // The spare rows go in unfilled, since only the row numbers matter to this test.
    pipeline.add(0, pipeline.spare());
    EXPECT_THROW(pipeline.add(0, pipeline.spare()), Error);
    // Starting at 2 leaves out row 1. A repeated row is refused at once, but a missing one can be
    // known only at finish, and the refused call must not stop the later rows from being added.
    for (std::int32_t r = 2; r < 20; ++r) pipeline.add(r, pipeline.spare());
    EXPECT_THROW(pipeline.finish(), Error);
}

}  // namespace
}  // namespace latentra
