// The memory the compressed forms keep while they code: how many strips are held at once, how
// many threads code them, and what the painting ahead of the writer leaves to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/artwork_writers.h"
#include "export/group4_coder.h"
#include "export/strip_coders.h"
#include "export/strip_pipeline.h"
#include "tests/support/peak_memory.h"

namespace latentra {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct InFlightCase {
    const char* Name;
    std::size_t Memory;
    std::size_t StripBytes;
    std::size_t CodedBytes;
    unsigned Threads;
    std::size_t Expected;
};

class StripsInFlightTest : public ::testing::TestWithParam<InFlightCase> {};

TEST_P(StripsInFlightTest, HoldsWhatTheMemoryTakesAndNoMoreThanTheThreadsUse) {
    const InFlightCase& c = GetParam();
    const std::size_t held = StripsInFlight(c.Memory, c.StripBytes, c.CodedBytes, c.Threads);
    EXPECT_EQ(held, c.Expected);
    EXPECT_GE(held, 2u);
    EXPECT_LE(held, std::max<std::size_t>(2, c.Threads + 1));
    if (held > 2) {
        EXPECT_LE(held * (c.StripBytes + c.CodedBytes), c.Memory);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripsInFlightTest,
    ::testing::Values(
        // Strips of an A4 at 4800 dpi: 211 rows of 4961 bytes.
        InFlightCase{"OneAThreadAndTheOneFilled", 64 * kMiB, 1046771, 1046771, 4, 5},
        // Group 4 at line width 2 takes twice the pixels' bytes: fewer strips fit.
        InFlightCase{"FewerWhereCodingsAreLarge", 10 * kMiB, 1046771, 2300000, 6, 3},
        InFlightCase{"JustFits", 6 * kMiB, kMiB, kMiB, 14, 3},
        InFlightCase{"JustDoesNotFit", 6 * kMiB - 1, kMiB, kMiB, 14, 2},
        InFlightCase{"TwoWhateverTheyTake", 10 * kMiB, 8 * kMiB, 8 * kMiB, 6, 2},
        InFlightCase{"TwoWithoutMemory", 0, 1046771, 0, 6, 2},
        InFlightCase{"OneThreadHoldsTwo", 64 * kMiB, kMiB, 0, 1, 2},
        InFlightCase{"SmallStripsEveryThread", 10 * kMiB, 4096, 4096, 14, 15}),
    [](const ::testing::TestParamInfo<InFlightCase>& testCase) { return std::string(testCase.param.Name); });

struct PlanCase {
    const char* Name;
    ArtworkHeader Header;
    unsigned CodedEighths;
    std::uint64_t ThreadBytes;
    unsigned Threads;  // on a machine with at least that many cores to spare
};

class StripPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(StripPlanTest, StripsAndThreadsStayWithinTheStripMemory) {
    const PlanCase& c = GetParam();
    const StripPlan plan = PlanStrips(c.Header, c.CodedEighths, c.ThreadBytes);
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(c.Header.Width) + 7) / 8;
    const std::uint64_t stripBytes = rowBytes * static_cast<std::uint64_t>(plan.RowsPerStrip);
    ASSERT_GE(plan.RowsPerStrip, 1);
    EXPECT_LE(plan.RowsPerStrip, c.Header.Height);
    if (plan.RowsPerStrip > 1) {
        EXPECT_LE(stripBytes, kStripBytes);
    }
    if (plan.RowsPerStrip > 1 && c.CodedEighths > 8) {
        EXPECT_LE(stripBytes * (8 + c.CodedEighths) / 8, kStripBytes / 2);
        EXPECT_GT((stripBytes + rowBytes) * (8 + c.CodedEighths) / 8, kStripBytes / 2) << "no shorter than needed";
    }
    EXPECT_EQ(plan.Threads, std::min(c.Threads, StripPipeline::DefaultThreads()));
    const std::uint64_t coded = stripBytes * c.CodedEighths / 8;
    const std::uint64_t strip = stripBytes + coded;
    const std::uint64_t threads = plan.Threads * c.ThreadBytes;
    // A strip a thread and the one being filled, and the threads' own, within the memory.
    if (plan.Threads > 1) {
        EXPECT_LE((plan.Threads + 1) * strip + threads, kStripMemory);
    }
    EXPECT_EQ(plan.CodedGuess, coded);
    EXPECT_EQ(plan.StripMemory + std::min<std::uint64_t>(threads, kStripMemory), kStripMemory);
    // What the painting ahead leaves to the writer covers all it may hold.
    EXPECT_GE(plan.Kept, std::max<std::uint64_t>(kStripMemory, threads + 2 * strip));
    EXPECT_LE(plan.Kept, std::max<std::uint64_t>(kStripMemory, threads + 2 * strip));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripPlanTest,
    ::testing::Values(
        PlanCase{"A4At4800Group4", {39685, 56126, 48000000, "a4.tif"}, 8, Group4ThreadBytes(39685), 4},
        // Deflate's codings are small: more threads in the same memory.
        PlanCase{"A4At4800Deflate", {39685, 56126, 48000000, "a4.tif"}, kDeflateCodedEighths, kDeflateThreadBytes, 7},
        PlanCase{"A4At4800Unshared", {39685, 56126, 48000000, "a4.tif"}, 8, 0, 5},
        PlanCase{"A4At9600Group4", {79370, 112252, 96000000, "a4.tif"}, 8, Group4ThreadBytes(79370), 3},
        // A strip's coding guessed at three times its pixels: strips of half a megabyte with it,
        // so that as many are coded at once as with codings the pixels' size.
        PlanCase{"A4At4800ThreeTimesThePixels", {39685, 56126, 48000000, "a4.tif"}, 24, 0, 23},
        PlanCase{"A4At9600Group4InCellsOfTwo", {79370, 112252, 96000000, "a4.tif", 2, 1}, 32,
                 Group4ThreadBytes(79370), 10},
        // At 30,000,000 pixels a coder keeps 240 MB of changes: one thread, whatever it takes.
        PlanCase{"WideGroup4", {30000000, 12, 48000000, "wide.tif"}, 8, Group4ThreadBytes(30000000), 1},
        // Rows of 3.75 MB: a strip is one row, and it alone outgrows the memory.
        PlanCase{"RowsBeyondAStrip", {30000000, 12, 48000000, "wide.tif"}, 8, 0, 1},
        // A small artwork's strips take little: every thread codes.
        PlanCase{"SmallArtwork", {800, 600, 3000000, "small.tif"}, kDeflateCodedEighths, kDeflateThreadBytes, 37}),
    [](const ::testing::TestParamInfo<PlanCase>& testCase) { return std::string(testCase.param.Name); });

// Group 4's first guess: cells of marks with white between them code to more than their pixels.
TEST(Group4CodedEighths, GrowAsCellsNarrowWhereMarksLeaveWhiteBetween) {
    struct Case {
        std::int32_t Pitch, DotWidth;
        unsigned Eighths;
    };
    for (const Case c : {Case{0, 0, 8}, Case{2, 1, 32}, Case{2, 2, 8}, Case{2, 3, 8}, Case{3, 2, 21}, Case{4, 2, 16},
                         Case{7, 3, 9}, Case{8, 3, 8}, Case{12, 3, 8}}) {
        ArtworkHeader header{100, 100, 12000000, "a.tif", c.Pitch, c.DotWidth};
        EXPECT_EQ(Group4CodedEighths(header), c.Eighths) << c.Pitch << " " << c.DotWidth;
    }
}

// The pipeline holds no more strips than fit its memory once the codings turn out larger than
// guessed, and still emits every strip in order.
TEST(Group4Memory, ACodersListsTakeMemoryOnlyForTheChangesFound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow of every allocation is resident";
#else
    // Rows of 30,000,000 pixels with a mark every 24: the lists have room for 120 MB each, of
    // which a row's 2,500,000 changes fill 10 MB.
    constexpr std::int32_t kWidth = 30000000;
    const std::size_t rowBytes = (static_cast<std::size_t>(kWidth) + 7) / 8;
    std::vector<std::uint8_t> rows(2 * rowBytes, 0);
    for (std::size_t i = 0; i < rowBytes; i += 3) rows[i] = 0x70;  // three pixels of ink in 24
    std::copy_n(rows.begin(), rowBytes, rows.begin() + static_cast<std::ptrdiff_t>(rowBytes));
    CodedBytes coded;
    coded.reserve(4 * rows.size());
    std::size_t bits = 0;
    const std::int64_t grown = test::PeakGrowthKiB([&] {
        Group4Coder coder(kWidth);
        CodeBits out(coded);
        coder.codeRows(rows.data(), rowBytes, 2, nullptr, out);
        bits = out.bits();
        out.finish();
    });
    ASSERT_GE(grown, 0) << "no peak memory figure from /proc";
    EXPECT_GT(bits, 0u);
    // The two lists' 20 MB of changes and the coding; their whole room would be 240 MB.
    EXPECT_LT(grown, 64 * 1024) << "KiB";
#endif
}

TEST(Group4Memory, TheDesignsMarksBoundWhatTheCodersAreCountedFor) {
    // Cells of 12: a mark or two a cell, against a change at every pixel where the design is not
    // known; the A4's coders then leave room for more threads.
    ArtworkHeader a4{39685, 56126, 48000000, "a4.tif", 12, 3};
    EXPECT_LT(Group4ThreadBytes(a4, a4.Width), Group4ThreadBytes(a4.Width) / 2);
    EXPECT_GE(Group4ThreadBytes(a4, a4.Width), 8u * 4 * (a4.Width / 12));
    EXPECT_GE(PlanStrips(a4, 8, Group4ThreadBytes(a4, a4.Width)).Threads, PlanStrips(a4, 8, Group4ThreadBytes(a4.Width)).Threads);
    // Cells of 1 or 2 change at most at every pixel.
    for (const std::int32_t pitch : {1, 2}) {
        const ArtworkHeader fine{39685, 56126, 48000000, "a4.tif", pitch, 1};
        EXPECT_EQ(Group4ThreadBytes(fine, fine.Width), Group4ThreadBytes(fine.Width)) << pitch;
    }
    const ArtworkHeader unknown{39685, 56126, 48000000, "film.tif"};
    EXPECT_EQ(Group4ThreadBytes(unknown, unknown.Width), Group4ThreadBytes(unknown.Width));
}

TEST(StripPipelineMemory, HoldsFewerStripsOnceTheCodingsGrow) {
    constexpr std::size_t kRowBytes = 1000;
    constexpr std::int32_t kRows = 10;  // 10,000 bytes a strip
    constexpr std::int64_t kStrips = 60;
    // Room for every thread's strip while the codings are not known, for 3 strips once each
    // turns out three times the strip's size.
    constexpr std::size_t kMemory = 130000;
    std::mutex lock;
    std::size_t held = 0;  // given to a coder and not yet emitted
    std::size_t mostHeld = 0;
    std::vector<std::int64_t> order;
    {
        StripPipeline pipeline(
            kRowBytes, kRows, kRows * kStrips,
            [&](StripWork& w) {
                {
                    const std::lock_guard hold(lock);
                    mostHeld = std::max(mostHeld, ++held);
                }
                // Slower than the rows come, so strips would pile up without the cap.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                w.Coded.assign(3 * w.Raw.size(), static_cast<std::uint8_t>(w.Index));
            },
            [&](const StripWork& w) {
                order.push_back(w.Index);
                EXPECT_EQ(w.Coded.size(), 3 * kRowBytes * kRows);
                const std::lock_guard hold(lock);
                --held;
            },
            false, 12, kMemory, 0);
        const std::vector<std::uint8_t> row(kRowBytes, 7);
        for (std::int64_t r = 0; r < kRows * kStrips; ++r) {
            pipeline.addRow(row.data());
            // Once a strip is out, the codings' size is known (by the 13th strip at the latest):
            // the one being filled and at most two given to the coders.
            if (r >= 13 * kRows) {
                const std::lock_guard hold(lock);
                EXPECT_LE(held, 2u) << "row " << r;
            }
        }
        pipeline.finish();
    }
    EXPECT_EQ(order.size(), static_cast<std::size_t>(kStrips));
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<std::int64_t>(i));
    // The first ones, coded before any size was known, held more.
    EXPECT_GT(mostHeld, 2u);
}

}  // namespace
}  // namespace latentra
