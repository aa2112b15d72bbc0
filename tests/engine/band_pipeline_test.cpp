// The band pipeline: how many workers paint ahead (the blocks in flight, shifts and samples
// included, stay within the memory kept for them, however narrow the rows of cells and wide
// the grid), and the shifts each painting thread keeps for the blocks it paints.
#include "engine/band_pipeline.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/shift_blocks.h"
#include "tests/support/cell_grids.h"

namespace latentra::raster {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct WorkersCase {
    const char* Name;
    std::size_t BandBytes;
    std::int32_t Rows;
    std::size_t BlockBytes;
    std::size_t WorkerBytes;
};

class PipelineWorkersTest : public ::testing::TestWithParam<WorkersCase> {};

TEST_P(PipelineWorkersTest, KeepsTheBlocksInFlightWithinTheirMemory) {
    const WorkersCase& c = GetParam();
    const int workers = PipelineWorkers(c.BandBytes, c.Rows, c.BlockBytes, c.WorkerBytes);
    const unsigned cores = std::thread::hardware_concurrency();
    ASSERT_GE(workers, 0);
    if (cores < 2) {
        EXPECT_EQ(0, workers);
        return;
    }
    // One block painted by each worker, one consumed, one produced; each worker's own shifts.
    const std::size_t perBlock = c.BandBytes * kBlockRows + c.BlockBytes;
    const auto inFlight = [&](std::size_t w) { return (w + 2) * perBlock + w * c.WorkerBytes; };
    if (workers > 0) {
        EXPECT_LE(inFlight(static_cast<std::size_t>(workers)), 21 * kMiB);
    }
    // No fewer than fit: the painting ahead is stopped by the memory only where one more
    // worker would pass it.
    if (workers < PipelineWorkers(c.BandBytes, c.Rows)) {
        EXPECT_GT(inFlight(static_cast<std::size_t>(workers) + 1), 21 * kMiB);
    }
    EXPECT_LE(workers, PipelineWorkers(c.BandBytes, c.Rows));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, PipelineWorkersTest,
    ::testing::Values(
        // An A4 at 4800 dpi in cells of 1 pixel: 39,685 columns, 84 bytes of a block each.
        WorkersCase{"A4At4800Pitch1", 4961, 56125, 39685 * 84, 0},
        WorkersCase{"A4At9600Pitch1", 9922, 112251, 79370 * 84, 0},
        WorkersCase{"A4At9600Pitch2", 19843, 56125, 39685 * 84, 0},
        WorkersCase{"A4At4800Pitch12", 59532, 4677, 3307 * 84, 0},
        WorkersCase{"BlocksLargerThanTheBudget", 4961, 56125, 10 * kMiB, 0},
        WorkersCase{"StripsAlone", 59532, 4677, 0, 0},
        // The samples kept by each block, the shifts by each worker.
        WorkersCase{"A4At4800Pitch1Workers", 4961, 56125, 39685 * 32, 39685 * 80},
        WorkersCase{"A4At9600Pitch1Workers", 9922, 112251, 79370 * 32, 79370 * 32},
        WorkersCase{"WorkersLargerThanTheBudget", 4961, 56125, 4961, 20 * kMiB},
        WorkersCase{"SmallWorkers", 59532, 4677, 3307 * 32, 3307 * 32}),
    [](const ::testing::TestParamInfo<WorkersCase>& testCase) { return std::string(testCase.param.Name); });

TEST(PipelineWorkersBudgetTest, GivesNoneWhereABlockAloneFillsTheMemory) {
    EXPECT_EQ(0, PipelineWorkers(4961, 56125, 21 * kMiB));
    EXPECT_EQ(0, PipelineWorkers(4961, 56125, 0, 21 * kMiB));
}

// Records every row handed to it: the first byte of its strip's top row.
struct FirstBytes final : BandSink {
    std::vector<std::int32_t> Rows;
    std::vector<std::uint8_t> Bytes;
    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        Rows.push_back(row);
        Bytes.push_back(strip.row(0)[0]);
    }
};

TEST(RunBandPipelineTest, EachBlockIsPaintedFromItsOwnShiftsKeptByThePaintingThread) {
    // Blocks in flight number workers + 2, but the shifts are held once a painting thread: each
    // block is prepared into its thread's own, sized once, and painted from what was prepared
    // for it, not from another block's.
    constexpr std::size_t kShiftBytes = 4096;
    const std::int32_t rows = 16 * 40 + 5;
    const CellGrid grid = test::GridOf(8, 4, rows);
    for (const int workers : {0, 1, 3}) {
        std::mutex lock;
        std::set<const std::uint8_t*> buffers;
        const ProduceBlock produce = [](std::int32_t, std::size_t, ShiftBlockCopy& block) {
            block.Samples.resize(1);
            block.Samples.data()[0] = static_cast<std::uint8_t>(block.Index * 7);
        };
        const MakePrepare makePrepare = [&](ShiftBlockCopy& own) {
            own.Across.assign(kShiftBytes, 0);
            return PrepareBlock([&](ShiftBlockCopy& block) {
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    buffers.insert(block.Across.data());
                }
                if (block.Across.size() == kShiftBytes)
                    std::fill(block.Across.begin(), block.Across.end(), block.Samples.data()[0]);
            });
        };
        const MakePaintRow makePainter = [&](const CellGrid&) {
            return PaintRow([&](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
                const bool sized = block.Across.size() == kShiftBytes;
                strip.row(0)[0] = sized ? static_cast<std::uint8_t>(block.Across[kShiftBytes - 1] + k) : 0xFF;
            });
        };
        FirstBytes sink;
        RunBandPipeline(grid, produce, makePrepare, makePainter, workers, sink);
        ASSERT_EQ(sink.Rows.size(), static_cast<std::size_t>(rows)) << workers << " workers";
        for (std::int32_t r = 0; r < rows; ++r) {
            const auto at = static_cast<std::size_t>(r);
            ASSERT_EQ(sink.Rows[at], r) << workers << " workers";
            ASSERT_EQ(sink.Bytes[at], static_cast<std::uint8_t>(r / 16 * 7 + r % 16))
                << workers << " workers, row " << r;
        }
        EXPECT_LE(buffers.size(), static_cast<std::size_t>(std::max(workers, 1))) << workers << " workers";
    }
}

TEST(RunBandPipelineTest, AnExceptionFromAPainterOnAWorkerEndsTheRunAndReachesTheCaller) {
    // The caller's thread waits for the block it hands on next; a worker that fails wakes it,
    // and the rows before the failing block are still handed on in order.
    const std::int32_t rows = 16 * 20;
    const CellGrid grid = test::GridOf(8, 4, rows);
    for (const int workers : {1, 3}) {
        const ProduceBlock produce = [](std::int32_t, std::size_t, ShiftBlockCopy&) {};
        const MakePrepare makePrepare = [](ShiftBlockCopy&) { return PrepareBlock([](ShiftBlockCopy&) {}); };
        const MakePaintRow makePainter = [](const CellGrid&) {
            return PaintRow([](const ShiftBlockCopy& block, std::size_t, BandStrip&) {
                if (block.Index == 7) throw std::runtime_error("painter failed");
            });
        };
        FirstBytes sink;
        EXPECT_THROW(RunBandPipeline(grid, produce, makePrepare, makePainter, workers, sink), std::runtime_error)
            << workers << " workers";
        ASSERT_LE(sink.Rows.size(), std::size_t{7 * 16}) << workers << " workers";
        for (std::size_t r = 0; r < sink.Rows.size(); ++r) EXPECT_EQ(sink.Rows[r], static_cast<std::int32_t>(r));
    }
}

TEST(RunWindowPipelineTest, AWindowThatRepeatsTheOneBeforeIsGivenItsStripsAgain) {
    // Windows of one block, some like the window before and found by their preparation to
    // repeat it (not painted), runs of them too; painted windows whose rows repeat the row above.
    // Each window's rows reach the sink in order, a repeat with the strips of the last window
    // painted, rows repeated as that window's were.
    constexpr std::size_t kWindows = 40;
    constexpr std::int32_t kRows = 5;
    const CellGrid grid = test::GridOf(8, 4, kRows);
    auto like = [](std::size_t w) { return w % 7 >= 3 && w % 7 != 5; };           // alike in samples
    auto repeatsWindow = [&](std::size_t w) { return like(w) && w % 11 != 4; };   // and in the carry
    auto repeatsAbove = [](std::size_t w) { return w % 3 == 0 ? std::uint32_t{0b10100} : std::uint32_t{0}; };
    for (const int workers : {0, 1, 3}) {
        const ProduceBlock produce = [&](std::int32_t, std::size_t, ShiftBlockCopy& block) {
            block.LikeWindowBefore = like(block.Window);
        };
        const MakePrepare makePrepare = [&](ShiftBlockCopy&) {
            return PrepareBlock([&](ShiftBlockCopy& block) {
                block.RepeatsWindow = block.LikeWindowBefore && repeatsWindow(block.Window);
                block.RepeatsAbove = block.RepeatsWindow ? 0 : repeatsAbove(block.Window);
            });
        };
        const MakePaintRow makePainter = [](const CellGrid&) {
            return PaintRow([](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
                strip.row(0)[0] = static_cast<std::uint8_t>(block.Window * 8 + k);
            });
        };
        std::vector<std::pair<std::size_t, std::int32_t>> order;
        std::vector<std::uint8_t> bytes;
        const ConsumeRow consume = [&](std::size_t window, std::int32_t row, BandStrip& strip) {
            order.emplace_back(window, row);
            bytes.push_back(strip.row(0)[0]);
        };
        RunWindowPipeline(
            kWindows, [&](std::size_t) { return grid; }, produce, makePrepare, makePainter, workers, consume, false, kBlockRows, true);
        ASSERT_EQ(order.size(), kWindows * kRows) << workers << " workers";
        std::size_t painted = 0;  // the last window painted
        for (std::size_t w = 0; w < kWindows; ++w) {
            if (!repeatsWindow(w)) painted = w;
            for (std::int32_t k = 0, drawn = 0; k < kRows; ++k) {
                if ((repeatsAbove(painted) >> k & 1U) == 0) drawn = k;
                const std::size_t at = w * kRows + static_cast<std::size_t>(k);
                ASSERT_EQ(order[at], std::make_pair(w, k)) << workers << " workers";
                EXPECT_EQ(bytes[at], static_cast<std::uint8_t>(painted * 8 + static_cast<std::size_t>(drawn)))
                    << workers << " workers, window " << w << ", row " << k;
            }
        }
    }
}

TEST(RunWindowPipelineTest, AcrossAsManyWindowsAsBlocksInFlightAWindowHasOneBlockAtWork) {
    // Drawn block by block across at least as many windows as blocks in flight, no block of a
    // window is produced before the window's block above has reached the sink, which lets the
    // window's shifts keep the fewest edges; across one window fewer, blocks of a window overlap.
    constexpr std::int32_t kRows = 9;
    constexpr std::size_t kBlock = 2;
    const CellGrid grid = test::GridOf(8, 4, kRows);
    for (const int workers : {1, 3, kMostWorkers}) {
        const std::size_t inFlight = BlocksInFlight(workers);
        for (const std::size_t windowCount : {inFlight, inFlight - 1}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(windowCount) + " windows");
            ColumnWindows windows(test::GridOf(8, 4 * static_cast<std::int32_t>(windowCount), kRows), 64 * 64, 32, 8);
            ASSERT_EQ(windows.count(), windowCount);
            windows.drawBlockByBlock(true, kBlock);
            const bool fewest = windowCount >= inFlight;
            EXPECT_EQ(WindowEdgeThreads(windows, workers), fewest ? 0 : workers);
            // [window]: rows of blocks produced not yet consumed.
            std::vector<std::size_t> atWork(windowCount, 0);
            bool overlapped = false;
            const ProduceBlock produce = [&](std::int32_t, std::size_t rows, ShiftBlockCopy& block) {
                if (atWork[block.Window] > 0) overlapped = true;
                atWork[block.Window] += rows;
            };
            const MakePrepare makePrepare = [](ShiftBlockCopy&) { return PrepareBlock([](ShiftBlockCopy&) {}); };
            const MakePaintRow makePainter = [](const CellGrid&) {
                return PaintRow([](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
                    strip.row(0)[0] = static_cast<std::uint8_t>(block.Top + static_cast<std::int32_t>(k));
                });
            };
            std::size_t consumed = 0;
            const ConsumeRow consume = [&](std::size_t window, std::int32_t row, BandStrip& strip) {
                EXPECT_EQ(strip.row(0)[0], static_cast<std::uint8_t>(row));
                ASSERT_GT(atWork[window], 0u);
                --atWork[window];
                ++consumed;
            };
            RunWindowPipeline(
                windowCount, [&](std::size_t) { return grid; }, produce, makePrepare, makePainter, workers, consume,
                true, kBlock);
            EXPECT_EQ(consumed, windowCount * kRows);
            EXPECT_EQ(overlapped, !fewest);
        }
    }
}

TEST(RunWindowPipelineTest, KeepsWindowsOfASingleBlockOnly) {
    const CellGrid grid = test::GridOf(8, 4, 17);
    const ProduceBlock produce = [](std::int32_t, std::size_t, ShiftBlockCopy&) {};
    const MakePrepare makePrepare = [](ShiftBlockCopy&) { return PrepareBlock([](ShiftBlockCopy&) {}); };
    const MakePaintRow makePainter = [](const CellGrid&) {
        return PaintRow([](const ShiftBlockCopy&, std::size_t, BandStrip&) {});
    };
    EXPECT_THROW(RunWindowPipeline(
                     3, [&](std::size_t) { return grid; }, produce, makePrepare, makePainter, 0,
                     [](std::size_t, std::int32_t, BandStrip&) {}, false, kBlockRows, true),
                 std::invalid_argument);
}

// The painting ahead of a compressed writer leaves the writer what it keeps: its blocks in
// flight, its workers' own and the writer's strips together stay within the painting's budget.
struct SharedCase {
    const char* Name;
    std::size_t BandBytes;
    std::int32_t Rows;
    std::size_t BlockBytes;
    std::size_t WorkerBytes;
    std::size_t SinkBytes;
};

class SharedBudgetTest : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedBudgetTest, TheWritersStripsComeOutOfThePaintingsBudget) {
    const SharedCase& c = GetParam();
    const int alone = PipelineWorkers(c.BandBytes, c.Rows, c.BlockBytes, c.WorkerBytes);
    const int shared = PipelineWorkers(c.BandBytes, c.Rows, c.BlockBytes, c.WorkerBytes, c.SinkBytes);
    ASSERT_GE(shared, 0);
    EXPECT_LE(shared, alone);
    const std::size_t perBlock = c.BandBytes * kBlockRows + c.BlockBytes;
    const auto painting = [&](std::size_t w) { return (w + 2) * perBlock + w * c.WorkerBytes; };
    // The painting and the writer within 24 MiB, the painting alone still within 21 MiB.
    if (shared > 0) {
        EXPECT_LE(painting(static_cast<std::size_t>(shared)) + c.SinkBytes, 24 * kMiB);
        EXPECT_LE(painting(static_cast<std::size_t>(shared)), 21 * kMiB);
    }
    // Fewer workers than alone only where one more would pass the budget.
    if (shared < alone) {
        EXPECT_GT(painting(static_cast<std::size_t>(shared) + 1) + c.SinkBytes, 24 * kMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedBudgetTest,
    ::testing::Values(
        // Dot mode at 4800 dpi in cells of 1 and 2 pixels, line mode at line width 2, beside
        // a writer keeping 10 or 12 MiB.
        SharedCase{"DotsPitch1", 4961, 56125, 39685 * 84, 0, 10 * kMiB},
        SharedCase{"DotsPitch1BesideTheStripMemory", 4961, 56125, 39685 * 84, 0, 12 * kMiB},
        SharedCase{"AFewKilobytes", 4961, 56125, 39685 * 84, 0, 4096},
        SharedCase{"DotsPitch2", 9922, 28062, 19842 * 36, 19842 * 48, 10 * kMiB},
        SharedCase{"BarsPitch2", 9922, 28062, 19842 * 16, 19842 * 66, 10 * kMiB},
        SharedCase{"BarsPitch2At9600", 19843, 56125, 39685 * 16, 39685 * 66, 10 * kMiB},
        SharedCase{"StripsAlone", 59532, 4677, 0, 0, 10 * kMiB},
        SharedCase{"NothingLeft", 9922, 28062, 19842 * 84, 0, 23 * kMiB},
        SharedCase{"MoreThanTheBudget", 9922, 28062, 0, 0, 64 * kMiB}),
    [](const ::testing::TestParamInfo<SharedCase>& testCase) { return std::string(testCase.param.Name); });

TEST(SharedBudget, AWriterKeepingTheWholeBudgetLeavesNoWorkers) {
    EXPECT_EQ(0, PipelineWorkers(9922, 28062, 19842 * 84, 0, 24 * kMiB));
    EXPECT_EQ(0, PipelineWorkers(9922, 28062, 0, 0, 64 * kMiB));
}

// Renders running at once beside one sink: the sink's bytes counted once, the rest of the
// 24 MiB shared equally, no render given more than the 21 MiB the painting alone may take.
struct RendersCase {
    const char* Name;
    std::size_t SinkBytes;
    std::size_t Renders;
};

class SharedSinkBytesTest : public ::testing::TestWithParam<RendersCase> {};

TEST_P(SharedSinkBytesTest, SplitsWhatTheSinkLeavesEquallyAmongTheRenders) {
    const RendersCase& c = GetParam();
    const std::size_t told = SharedSinkBytes(c.SinkBytes, c.Renders);
    if (c.Renders <= 1) {
        EXPECT_EQ(c.SinkBytes, told);
        return;
    }
    const std::size_t left = c.SinkBytes >= 24 * kMiB ? 0 : 24 * kMiB - c.SinkBytes;
    const std::size_t share = std::min(21 * kMiB, left / c.Renders);
    EXPECT_EQ(24 * kMiB - share, told);
    EXPECT_LE(c.Renders * (24 * kMiB - told) + std::min(c.SinkBytes, 24 * kMiB), 24 * kMiB);

    // Each render's painting ahead, as the pipeline counts it, keeps within its share, so all
    // of them with the sink within the budget.
    const std::size_t bandBytes = 8 * 1024, blockBytes = 256 * 1024, workerBytes = 512 * 1024;
    const int workers = PipelineWorkers(bandBytes, 4096, blockBytes, workerBytes, told);
    ASSERT_GE(workers, 0);
    if (workers > 0) {
        const auto w = static_cast<std::size_t>(workers);
        const std::size_t perBlock = bandBytes * kBlockRows + blockBytes;
        EXPECT_LE((w + 2) * perBlock + w * workerBytes, share);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Renders, SharedSinkBytesTest,
    ::testing::Values(RendersCase{"OneRenderPlainWriter", 0, 1}, RendersCase{"OneRenderCompressedWriter", 12 * kMiB, 1},
                      RendersCase{"FourRendersPlainWriter", 0, 4},
                      RendersCase{"FourRendersCompressedWriter", 12 * kMiB, 4},
                      RendersCase{"FourRendersWriterOfOddBytes", 12 * kMiB + 12345, 4},
                      RendersCase{"ThreeRendersGroup4Writer", 16 * kMiB + 700 * 1024, 3},
                      RendersCase{"TwoRendersWriterTakingAll", 24 * kMiB, 2},
                      RendersCase{"TwoRendersWriterOverBudget", 30 * kMiB, 2}),
    [](const ::testing::TestParamInfo<RendersCase>& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace latentra::raster
