// Samples streamed to the generator: the picture is asked for its rows top to bottom in calls
// of bounded size, and the artwork is byte for byte the one rendered from whole grids.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/band_renderer.h"
#include "engine/error.h"
#include "engine/picture.h"
#include "engine/sample_grid.h"
#include "tests/support/cell_grids.h"

namespace latentra {
namespace {

// A picture in memory that records every call: the rows asked and how many.
class WatchedPicture final : public Picture {
public:
    WatchedPicture(std::int32_t width, std::int32_t height, std::uint32_t seed) : memory_(make(width, height, seed)) {}
    std::int32_t width() const override { return memory_.width(); }
    std::int32_t height() const override { return memory_.height(); }
    void readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                    std::span<std::uint8_t> out) override {
        calls.push_back({ys.front(), ys.back(), ys.size()});
        memory_.readPixels(xs, ys, out);
    }
    MemoryPicture& memory() { return memory_; }

    struct Call {
        std::int32_t First, Last;
        std::size_t Rows;
    };
    std::vector<Call> calls;

private:
    static MemoryPicture make(std::int32_t width, std::int32_t height, std::uint32_t seed) {
        std::mt19937 random(seed);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (auto& p : pixels) p = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(random) * 85);
        return MemoryPicture(width, height, std::move(pixels));
    }
    MemoryPicture memory_;
};

// Keeps every band's bytes, packed one after another.
class BytesSink final : public BandSink {
public:
    void consumeBand(std::int32_t, const BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto row = strip.row(k);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
    }
    std::vector<std::uint8_t> bytes;
};

void expectAscendingAndBounded(const WatchedPicture& picture, std::size_t columns, const char* which) {
    ASSERT_FALSE(picture.calls.empty()) << which;
    const std::size_t rowsLimit = std::max<std::size_t>(16, ReadAheadRows::kReadAheadBytes / columns);
    for (std::size_t i = 0; i < picture.calls.size(); ++i) {
        const auto& call = picture.calls[i];
        EXPECT_LE(call.Rows, rowsLimit) << which << " call " << i;
        if (i > 0) {
            EXPECT_GE(call.First, picture.calls[i - 1].Last) << which << " call " << i;
        }
    }
}

struct StreamCase {
    std::int32_t pitch, columns, rows;
    std::int32_t width, height;  // of the pictures
    bool dots;
};

class StreamingTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamingTest, ReadsRowsInOrderAndGivesTheSameArtwork) {
    const StreamCase& c = GetParam();
    WatchedPicture first(c.width, c.height, 1), second(c.height, c.width, 2);
    const CellGrid grid = test::GridOf(c.pitch, c.columns, c.rows);
    RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = c.pitch / 3 + 1;
    inputs.ShiftRange = 4;
    inputs.Mode = c.dots ? ExportMode::DotMode : ExportMode::LineMode;

    const SampleGrid whole1 = SamplePicture(first.memory(), c.columns, c.rows);
    const SampleGrid whole2 = SamplePicture(second.memory(), c.columns, c.rows);
    inputs.Picture1 = &whole1;
    inputs.Picture2 = c.dots ? &whole2 : nullptr;
    BytesSink fromGrids;
    RenderBands(inputs, fromGrids);

    PictureRows picture1(first, c.columns, c.rows), picture2(second, c.columns, c.rows);
    ReadAheadRows rows1(picture1), rows2(picture2);
    inputs.Picture1 = inputs.Picture2 = nullptr;
    inputs.Rows1 = &rows1;
    inputs.Rows2 = c.dots ? &rows2 : nullptr;
    BytesSink streamed;
    RenderBands(inputs, streamed);

    EXPECT_EQ(streamed.bytes, fromGrids.bytes);
    expectAscendingAndBounded(first, static_cast<std::size_t>(c.columns), "picture 1");
    if (c.dots) expectAscendingAndBounded(second, static_cast<std::size_t>(c.columns), "picture 2");
    // Every row of cells is sampled: the calls reach the picture's last sampled row.
    EXPECT_EQ(first.calls.back().Last, SamplePosition(c.rows - 1, c.rows, c.height));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingTest,
    ::testing::Values(
        // Narrow grids read ahead many rows a call; wide ones (over 1 MiB of samples in 16
        // rows) one block of 16 rows at a time.
        StreamCase{5, 40, 300, 97, 61, false}, StreamCase{5, 40, 300, 97, 61, true},
        StreamCase{2, 70000, 40, 300, 50, false}, StreamCase{2, 70000, 40, 300, 50, true},
        // A picture smaller than the grid: rows repeat across calls.
        StreamCase{3, 33, 90, 7, 5, true}));

TEST(ReadAheadRowsTest, SamplesAsTheWholeGridDoesWhateverTheCalls) {
    WatchedPicture picture(123, 77, 3);
    const SampleGrid whole = SamplePicture(picture.memory(), 50, 40);
    PictureRows direct(picture, 50, 40);
    ReadAheadRows rows(direct);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> part;
    for (std::int32_t first = 0, count = 1; first < 40; first += count, count = count % 7 + 1) {
        count = std::min(count, 40 - first);
        part.assign(static_cast<std::size_t>(count) * 50, 0);
        rows.read(first, count, part.data());
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, whole.Samples);
    expectAscendingAndBounded(picture, 50, "picture");
}

TEST(BackgroundRowsTest, SamplesAsTheWholeGridDoesAndReadsEachRowOnce) {
    // Chunks of at least 16 rows; calls that straddle chunks, repeat the last row and skip ahead.
    for (const std::int32_t columns : {50, 70000}) {
        WatchedPicture picture(123, 301, 5);
        const SampleGrid whole = SamplePicture(picture.memory(), columns, 300);
        PictureRows direct(picture, columns, 300);
        BackgroundRows rows(direct);
        std::vector<std::uint8_t> got(whole.Samples.size(), 0);
        const auto width = static_cast<std::size_t>(columns);
        for (std::int32_t first = 0, count = 1; first < 300; first += count, count = count % 23 + 1) {
            count = std::min(count, 300 - first);
            rows.read(first, count, got.data() + static_cast<std::size_t>(first) * width);
            // The last row again, as a call may start where the one before ended.
            const std::int32_t last = first + count - 1;
            rows.read(last, 1, got.data() + static_cast<std::size_t>(last) * width);
        }
        EXPECT_EQ(got, whole.Samples) << columns << " columns";
        std::size_t asked = 0;
        for (std::size_t i = 0; i < picture.calls.size(); ++i) {
            asked += picture.calls[i].Rows;
            if (i > 0) {
                EXPECT_GT(picture.calls[i].First, picture.calls[i - 1].Last) << columns << " columns, call " << i;
            }
        }
        EXPECT_EQ(asked, 300u) << columns << " columns: every row once";
    }
}

TEST(BackgroundRowsTest, ARowFarAheadIsReadWithItsChunkAndTheChunksBetweenNever) {
    struct Counting final : SampleRows {
        std::int32_t columns() const override { return 4096; }  // chunks of 256 rows
        std::int32_t rows() const override { return 10000; }
        void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override {
            asked += count;
            for (std::int32_t r = 0; r < count; ++r)
                std::fill_n(out + static_cast<std::size_t>(r) * 4096, 4096, static_cast<std::uint8_t>((first + r) % 251));
        }
        std::int32_t asked = 0;
    } source;
    BackgroundRows rows(source);
    std::vector<std::uint8_t> row(4096);
    rows.read(3, 1, row.data());
    EXPECT_EQ(row.front(), 3);
    rows.read(9999, 1, row.data());
    EXPECT_EQ(row.back(), 9999 % 251);
    // The first chunk, the one read ahead of it and the last one (9984 to 9999).
    EXPECT_LE(source.asked, 2 * 256 + 16);
}

// Line mode with bars that have no ink (cells of one pixel): every strip is empty, and of the
// picture only the last row of cells is read, which reads the picture to its end.
TEST(InklessBarsTest, ReadOnlyThePicturesLastRowOfCells) {
    WatchedPicture picture(40, 30, 9);
    PictureRows rows(picture, 100, 70);
    RenderInputs inputs;
    inputs.Grid = test::GridOf(1, 100, 70);
    inputs.DotWidth = 3;
    inputs.ShiftRange = 3;
    inputs.Rows1 = &rows;
    BytesSink sink;
    RenderBands(inputs, sink);
    EXPECT_EQ(sink.bytes, std::vector<std::uint8_t>(70 * 13, 0));
    ASSERT_EQ(picture.calls.size(), 1u);
    EXPECT_EQ(picture.calls[0].First, 29);
    EXPECT_EQ(picture.calls[0].Rows, 1u);
}

TEST(BackgroundRowsTest, AnErrorOfTheSourceReachesTheCaller) {
    struct Failing final : SampleRows {
        std::int32_t columns() const override { return 4096; }  // chunks of 256 rows
        std::int32_t rows() const override { return 10000; }
        void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override {
            if (first + count > 7000) throw Error("The picture ends early");
            std::fill_n(out, static_cast<std::size_t>(count) * 4096, std::uint8_t{7});
        }
    } source;
    BackgroundRows rows(source);
    std::vector<std::uint8_t> row(4096 * 16);
    std::int32_t first = 0;
    try {
        for (; first < 10000; first += 16) rows.read(first, 16, row.data());
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The picture ends early");
    }
    // Rows before the chunk that failed were all handed out.
    EXPECT_LT(first, 7000);
    EXPECT_GE(first, 7000 - 2 * 256);
}


// Whether thread `tid` of this process is still listed by the kernel.
bool ThreadListed(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

// A joined thread stays listed a moment longer: waits up to two seconds for it to go.
bool ThreadGone(pid_t tid) {
    for (int i = 0; i < 2000 && ThreadListed(tid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !ThreadListed(tid);
}

// Chunks of 256 rows, each recorded with the kernel's id of the thread that read it.
struct ThreadWatching final : SampleRows {
    std::int32_t columns() const override { return 4096; }
    std::int32_t rows() const override { return 10000; }
    void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override {
        readers.push_back(gettid());  // one read at a time: the chunks are read in turn
        std::fill_n(out, static_cast<std::size_t>(count) * 4096, static_cast<std::uint8_t>(first % 251));
    }
    std::vector<pid_t> readers;
};

TEST(BackgroundRowsTest, OneThreadReadsEveryChunkAheadAndEndsWithTheReading) {
    ThreadWatching source;
    {
        BackgroundRows rows(source);
        std::vector<std::uint8_t> part(4096 * 100);
        for (std::int32_t first = 0; first < 10000; first += 100) {
            rows.read(first, 100, part.data());
            ASSERT_EQ(part[4096 * 99], static_cast<std::uint8_t>((first + 99) / 256 * 256 % 251)) << first;
        }
        ASSERT_EQ(source.readers.size(), 40u);
        EXPECT_TRUE(ThreadListed(source.readers.back()));
    }
    EXPECT_TRUE(ThreadGone(source.readers.back()));
    // The first chunk on the caller's thread, the other 39 on one thread of its own.
    EXPECT_EQ(source.readers.front(), gettid());
    const std::set<pid_t> ahead(source.readers.begin() + 1, source.readers.end());
    EXPECT_EQ(ahead.size(), 1u);
    EXPECT_EQ(ahead.count(gettid()), 0u);
}

// The caller stops early (an error elsewhere, the other picture's say) while a chunk is being read:
// the reader is dropped only once that chunk is done and its thread has ended.
TEST(BackgroundRowsTest, StoppingEarlyWaitsForTheChunkBeingReadAndEndsTheThread) {
    struct Slow final : SampleRows {
        std::int32_t columns() const override { return 4096; }
        std::int32_t rows() const override { return 10000; }
        void read(std::int32_t first, std::int32_t count, std::uint8_t* out) override {
            if (first > 0) {
                reader = gettid();
                reading = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::fill_n(out, static_cast<std::size_t>(count) * 4096, std::uint8_t{1});
            reading = false;
            ++done;
        }
        std::atomic<bool> reading{false};
        std::atomic<int> done{0};
        std::atomic<pid_t> reader{0};
    } source;
    {
        BackgroundRows rows(source);
        std::vector<std::uint8_t> row(4096);
        rows.read(0, 1, row.data());  // chunk 0 here; chunk 1 asked of the thread at once
        while (!source.reading) std::this_thread::yield();
    }
    EXPECT_FALSE(source.reading);
    EXPECT_EQ(source.done, 2);
    EXPECT_TRUE(ThreadGone(source.reader));
}

TEST(BackgroundRowsTest, AnErrorMetAheadReachesTheCallerAndTheThreadEnds) {
    struct FailingAhead final : SampleRows {
        std::int32_t columns() const override { return 4096; }
        std::int32_t rows() const override { return 10000; }
        void read(std::int32_t first, std::int32_t, std::uint8_t*) override {
            if (first < 512) return;
            failedOn = gettid();
            throw Error("The picture is damaged");
        }
        std::atomic<pid_t> failedOn{0};
    } source;
    {
        BackgroundRows rows(source);
        std::vector<std::uint8_t> part(4096 * 256);
        rows.read(0, 256, part.data());
        rows.read(256, 256, part.data());
        EXPECT_THROW(rows.read(512, 1, part.data()), Error);
        EXPECT_NE(source.failedOn, gettid());  // met ahead, on the reading thread
    }
    EXPECT_TRUE(ThreadGone(source.failedOn));
}

// Rows of cells that repeat the row above them, handed out once: read back through rowOf they
// are the whole grid's samples, and the picture is asked for each of its rows about once.
struct DistinctCase {
    PictureFit fit;
    std::int32_t columns, rows;  // of the grid
    std::int32_t width, height;  // of the picture
    bool background;             // through BackgroundRows
};

class DistinctRowsTest : public ::testing::TestWithParam<DistinctCase> {};

TEST_P(DistinctRowsTest, GiveTheGridsSamplesWithEachRepeatedRowOnce) {
    const DistinctCase& c = GetParam();
    WatchedPicture picture(c.width, c.height, 11);
    const SampleGrid whole = SamplePicture(picture.memory(), c.columns, c.rows, c.fit);
    PictureRows direct(picture, c.columns, c.rows, c.fit);
    std::optional<BackgroundRows> background;
    SampleRows& rows = c.background ? static_cast<SampleRows&>(background.emplace(direct)) : direct;
    const auto width = static_cast<std::size_t>(c.columns);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> part;
    std::vector<std::int32_t> rowOf;
    std::int32_t written = 0;
    std::int32_t calls = 0;
    for (std::int32_t first = 0, count = 16; first < c.rows; first += count, count = count % 19 + 5, ++calls) {
        count = std::min(count, c.rows - first);
        part.assign(static_cast<std::size_t>(count) * width, 0);
        rowOf.assign(static_cast<std::size_t>(count), -1);
        const std::int32_t n = rows.readDistinct(first, count, part.data(), rowOf.data());
        ASSERT_GE(n, 1);
        ASSERT_LE(n, count);
        EXPECT_EQ(rowOf[0], 0);
        for (std::int32_t k = 0; k < count; ++k) {
            if (k > 0) {
                ASSERT_TRUE(rowOf[k] == rowOf[k - 1] || rowOf[k] == rowOf[k - 1] + 1) << "row " << first + k;
            }
            ASSERT_LT(rowOf[k], n);
            got.insert(got.end(), part.begin() + rowOf[k] * c.columns, part.begin() + (rowOf[k] + 1) * c.columns);
        }
        EXPECT_EQ(rowOf[count - 1], n - 1) << "every row written is read";
        written += n;
    }
    EXPECT_EQ(got, whole.Samples);
    // Each picture row and each white run once a call at most, or once a chunk read ahead
    // (at least 16 rows each).
    const std::int32_t splits = calls + (c.background ? c.rows / 16 + 1 : 0);
    EXPECT_LE(written, c.height + 2 + splits);
    std::size_t asked = 0;
    for (const auto& call : picture.calls) asked += call.Rows;
    EXPECT_LE(asked, static_cast<std::size_t>(c.height + splits));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DistinctRowsTest,
    ::testing::Values(DistinctCase{PictureFit::Stretch, 60, 200, 40, 7, false},
                      DistinctCase{PictureFit::Stretch, 60, 200, 40, 7, true},
                      // White above and below the picture.
                      DistinctCase{PictureFit::Contain, 60, 200, 40, 7, false},
                      DistinctCase{PictureFit::Contain, 60, 200, 40, 7, true},
                      DistinctCase{PictureFit::Cover, 60, 200, 40, 7, true},
                      // White beside it, and chunks of BackgroundRows that split runs of rows.
                      DistinctCase{PictureFit::Contain, 70000, 900, 3, 30, true},
                      // Every row its own: nothing repeats.
                      DistinctCase{PictureFit::Stretch, 50, 120, 30, 240, true}));

}  // namespace
}  // namespace latentra
