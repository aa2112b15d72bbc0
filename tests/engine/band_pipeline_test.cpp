// How many workers paint ahead: the blocks in flight, shifts and samples included, stay within
// the memory kept for them, however narrow the rows of cells and wide the grid.
#include "engine/band_pipeline.h"

#include <cstddef>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/shift_blocks.h"

namespace latentra::raster {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct WorkersCase {
    const char* Name;
    std::size_t BandBytes;
    std::int32_t Rows;
    std::size_t BlockBytes;
};

class PipelineWorkersTest : public ::testing::TestWithParam<WorkersCase> {};

TEST_P(PipelineWorkersTest, KeepsTheBlocksInFlightWithinTheirMemory) {
    const WorkersCase& c = GetParam();
    const int workers = PipelineWorkers(c.BandBytes, c.Rows, c.BlockBytes);
    const unsigned cores = std::thread::hardware_concurrency();
    ASSERT_GE(workers, 0);
    if (cores < 2) {
        EXPECT_EQ(0, workers);
        return;
    }
    // One block painted by each worker, one consumed, one produced.
    const std::size_t perBlock = c.BandBytes * kBlockRows + c.BlockBytes;
    if (workers > 0) {
        EXPECT_LE((static_cast<std::size_t>(workers) + 2) * perBlock, 21 * kMiB);
    }
    // Where three blocks fit, the shifts alone never stop the painting ahead.
    if (3 * perBlock <= 21 * kMiB) {
        EXPECT_GT(workers, 0);
    }
    EXPECT_LE(workers, PipelineWorkers(c.BandBytes, c.Rows));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, PipelineWorkersTest,
    ::testing::Values(
        // An A4 at 4800 dpi in cells of 1 pixel: 39,685 columns, 84 bytes of a block each.
        WorkersCase{"A4At4800Pitch1", 4961, 56125, 39685 * 84},
        WorkersCase{"A4At9600Pitch1", 9922, 112251, 79370 * 84},
        WorkersCase{"A4At9600Pitch2", 19843, 56125, 39685 * 84},
        WorkersCase{"A4At4800Pitch12", 59532, 4677, 3307 * 84},
        WorkersCase{"BlocksLargerThanTheBudget", 4961, 56125, 10 * kMiB},
        WorkersCase{"StripsAlone", 59532, 4677, 0}),
    [](const ::testing::TestParamInfo<WorkersCase>& testCase) { return std::string(testCase.param.Name); });

TEST(PipelineWorkersBudgetTest, GivesNoneWhereABlockAloneFillsTheMemory) {
    EXPECT_EQ(0, PipelineWorkers(4961, 56125, 21 * kMiB));
}

}  // namespace
}  // namespace latentra::raster
