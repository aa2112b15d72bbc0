// Reading as the sampler streams: rows asked call after call, top to bottom (so bottom-up files
// are read backwards), or out of order; RLE streams of every shape against a plain decoder;
// transparency composited over white; files that are not regular files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <random>

#include "bmp_fixture.h"
#include "engine/error.h"
#include "engine/sample_grid.h"
#include "export/export_artwork.h"
#include "pictures/bmp_picture.h"
#include "tests/support/cell_grids.h"

namespace latentra::test {
namespace {

// A random RLE stream and the palette indices it means, decoded the plain way: every pixel the
// codes leave out is index 0.
struct RleFixture {
    BmpLayout layout;
    std::vector<std::uint8_t> indices;  // row by row from the top
};

RleFixture RandomRle(std::int32_t width, std::int32_t height, bool four, std::uint32_t seed, bool endEarly) {
    std::mt19937 random(seed);
    const int colours = four ? 16 : 200;
    RleFixture f;
    f.layout = BmpLayout{width, height, static_cast<std::uint16_t>(four ? 4 : 8), four ? 2u : 1u, {}, {}};
    for (int i = 0; i < colours; ++i) {
        const auto level = static_cast<std::uint8_t>(i * 255 / (colours - 1));
        f.layout.palette.push_back(Rgb{level, level, level});
    }
    f.indices.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::vector<std::uint8_t>& s = f.layout.pixelData;
    const auto set = [&](std::int64_t x, std::int64_t stored, int index) {
        f.indices[static_cast<std::size_t>((height - 1 - stored) * width + x)] = static_cast<std::uint8_t>(index);
    };
    const std::int64_t stopAt = endEarly ? height * 2 / 3 : height;
    std::int64_t x = 0;
    std::int64_t y = 0;
    while (y < stopAt) {
        const int choice = static_cast<int>(random() % 16);
        const std::int64_t room = width - x;
        if (choice == 0 && room > 0) {  // delta, sometimes across many rows
            const int dx = static_cast<int>(random() % static_cast<unsigned>(std::min<std::int64_t>(room, 255) + 1));
            const int dy = static_cast<int>(random() % 2 == 0 ? 0 : random() % std::min<std::int64_t>(255, height - 1 - y + 1));
            if (y + dy >= height) continue;
            s.insert(s.end(), {0, 2, static_cast<std::uint8_t>(dx), static_cast<std::uint8_t>(dy)});
            x += dx;
            y += dy;
        } else if (choice < 3 || room == 0) {  // end of line, maybe early
            s.insert(s.end(), {0, 0});
            ++y;
            x = 0;
        } else if (choice < 9) {  // an encoded run
            const int count = static_cast<int>(1 + random() % static_cast<unsigned>(std::min<std::int64_t>(room, 255)));
            const int a = static_cast<int>(random() % static_cast<unsigned>(colours));
            const int b = four ? static_cast<int>(random() % 16) : a;
            s.push_back(static_cast<std::uint8_t>(count));
            s.push_back(static_cast<std::uint8_t>(four ? (a << 4 | b) : a));
            for (int i = 0; i < count; ++i) set(x + i, y, i % 2 == 0 ? a : b);
            x += count;
        } else if (room >= 3) {  // a literal run, padded to whole words
            const int count = static_cast<int>(3 + random() % static_cast<unsigned>(std::min<std::int64_t>(room, 255) - 2));
            std::vector<int> values;
            for (int i = 0; i < count; ++i) values.push_back(static_cast<int>(random() % static_cast<unsigned>(colours)));
            s.push_back(0);
            s.push_back(static_cast<std::uint8_t>(count));
            std::size_t bytes = 0;
            for (int i = 0; i < count; ++i) {
                if (four && i % 2 == 1) {
                    s.back() = static_cast<std::uint8_t>(s.back() | values[static_cast<std::size_t>(i)]);
                } else {
                    s.push_back(static_cast<std::uint8_t>(four ? values[static_cast<std::size_t>(i)] << 4 : values[static_cast<std::size_t>(i)]));
                    ++bytes;
                }
                set(x + i, y, values[static_cast<std::size_t>(i)]);
            }
            if (bytes % 2 != 0) s.push_back(0);
            x += count;
        }
    }
    s.insert(s.end(), {0, 1});
    return f;
}

std::vector<std::uint8_t> Levels(const RleFixture& f) {
    std::vector<std::uint8_t> levels;
    const auto colours = static_cast<int>(f.layout.palette.size());
    for (const std::uint8_t i : f.indices) levels.push_back(static_cast<std::uint8_t>(i * 255 / (colours - 1)));
    return levels;
}

// The picture read as the streaming sampler does: a few rows at a time, top to bottom.
std::vector<std::uint8_t> ReadInBands(Picture& picture, const std::vector<std::int32_t>& xs, std::int32_t band) {
    std::vector<std::uint8_t> all;
    for (std::int32_t top = 0; top < picture.height(); top += band) {
        std::vector<std::int32_t> ys;
        for (std::int32_t y = top; y < std::min(top + band, picture.height()); ++y) ys.push_back(y);
        if (top % 2 == 0 && ys.size() > 1) ys[1] = ys[0];  // repeated rows too
        std::vector<std::uint8_t> out(xs.size() * ys.size());
        picture.readPixels(xs, ys, out);
        for (std::size_t i = 0; i < ys.size(); ++i)
            for (std::size_t k = 0; k < xs.size(); ++k) all.push_back(out[i * xs.size() + k]);
    }
    return all;
}

std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& levels, std::int32_t width, std::int32_t height,
                                   const std::vector<std::int32_t>& xs, std::int32_t band) {
    std::vector<std::uint8_t> all;
    for (std::int32_t top = 0; top < height; top += band) {
        for (std::int32_t y = top; y < std::min(top + band, height); ++y) {
            const std::int32_t row = (top % 2 == 0 && y == top + 1) ? top : y;
            for (const std::int32_t x : xs) all.push_back(levels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]);
        }
    }
    return all;
}

struct RleCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;  // above MaxRleCheckpoints: rows are decoded from places several rows apart
    bool four;
    bool endEarly;
};

class RleStreaming : public testing::TestWithParam<RleCase> {};

TEST_P(RleStreaming, EveryOrderOfRowsGivesThePlainDecode) {
    const RleCase& c = GetParam();
    ScratchDir scratch;
    const RleFixture f = RandomRle(c.width, c.height, c.four, 12345u + static_cast<std::uint32_t>(c.height), c.endEarly);
    BmpPicture picture(scratch.write("p.bmp", EncodeBmp(f.layout)));
    const std::vector<std::uint8_t> levels = Levels(f);
    EXPECT_EQ(ReadWhole(picture), levels);

    const std::vector<std::int32_t> xs = {0, 1, 1, c.width / 2, c.width - 1};
    for (const std::int32_t band : {1, 3, 7}) {
        SCOPED_TRACE(band);
        EXPECT_EQ(ReadInBands(picture, xs, band), Expected(levels, c.width, c.height, xs, band));
    }
    // Rows asked in a scattered order, each call going back or forth.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        const auto y = static_cast<std::int32_t>(random() % static_cast<unsigned>(c.height));
        const std::vector<std::int32_t> ys = {y, std::min(y + 1, c.height - 1)};
        std::vector<std::uint8_t> out(xs.size() * 2);
        picture.readPixels(xs, ys, out);
        for (std::size_t r = 0; r < 2; ++r)
            for (std::size_t k = 0; k < xs.size(); ++k)
                ASSERT_EQ(out[r * xs.size() + k],
                          levels[static_cast<std::size_t>(ys[r]) * static_cast<std::size_t>(c.width) + static_cast<std::size_t>(xs[k])])
                    << "row " << ys[r] << " column " << xs[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RleStreaming, testing::Values(
    RleCase{"rle8_small", 37, 40, false, false},
    RleCase{"rle4_small", 38, 41, true, false},
    RleCase{"rle8_ends_early", 29, 50, false, true},
    RleCase{"rle8_tall", 5, 200003, false, false},
    RleCase{"rle4_tall_ends_early", 6, 150001, true, true}),
    [](const testing::TestParamInfo<RleCase>& param) { return std::string(param.param.name); });

// The review's file, kept for the fuzzer: 1,080 bytes claiming 1,000,000 x 1,000,000 pixels
// whose stream ends at once, so every pixel is index 0 (grey 0 of its grey ramp palette).
TEST(BmpStreaming, AHugeRleClaimThatEndsAtOnceReadsAsIndexZero) {
    BmpPicture picture(std::filesystem::path(LATENTRA_TEST_DATA_DIR) / "../../fuzz/regressions/bmp/rle8-1000000-square-ends-at-once.bmp");
    ASSERT_EQ(picture.width(), 1'000'000);
    ASSERT_EQ(picture.height(), 1'000'000);
    const std::vector<std::int32_t> xs = Spread(1'000'000, 300);
    for (std::int32_t top = 0; top < 1'000'000; top += 5000) {
        const std::vector<std::int32_t> ys = {top, top + 1, top + 4999};
        std::vector<std::uint8_t> out(xs.size() * ys.size(), 7);
        picture.readPixels(xs, ys, out);
        ASSERT_EQ(out, std::vector<std::uint8_t>(out.size(), 0)) << "rows from " << top;
    }
}

TEST(BmpStreaming, BottomUpPlainRowsInBands) {
    ScratchDir scratch;
    BmpLayout layout{9, 23, 8, 0, {}, {}};
    for (int i = 0; i < 256; ++i) layout.palette.push_back(Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    std::vector<std::uint8_t> levels(9 * 23);
    for (int stored = 0; stored < 23; ++stored) {
        for (int x = 0; x < 9; ++x) {
            const auto v = static_cast<std::uint8_t>((stored * 9 + x) * 7 % 256);
            layout.pixelData.push_back(v);
            levels[static_cast<std::size_t>((22 - stored) * 9 + x)] = v;
        }
        layout.pixelData.insert(layout.pixelData.end(), 3, 0);
    }
    BmpPicture picture(scratch.write("p.bmp", EncodeBmp(layout)));
    const std::vector<std::int32_t> xs = {0, 4, 8};
    for (const std::int32_t band : {1, 4, 23}) EXPECT_EQ(ReadInBands(picture, xs, band), Expected(levels, 9, 23, xs, band));
}

// 64 x 200 pixels of 256 greys, level (x + 3y) % 256. Plain rows are stored top down, so the
// file's last bytes hold the bottom rows; RLE rows can only be stored bottom up, so its last
// codes hold the top rows. Either way the last 20 rows are the last 1,280 bytes (RLE: 4 bytes a
// row, one run of 64 and its end of line).
constexpr std::int32_t kCutWidth = 64, kCutHeight = 200;

std::uint8_t CutLevel(std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>((x + 3 * y) % 256); }

BmpLayout CutLayout(bool rle) {
    BmpLayout layout{kCutWidth, rle ? kCutHeight : -kCutHeight, 8, rle ? 1u : 0u, {}, {}};
    for (int i = 0; i < 256; ++i) layout.palette.push_back(Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    for (std::int32_t stored = 0; stored < kCutHeight; ++stored) {
        const std::int32_t y = rle ? kCutHeight - 1 - stored : stored;
        if (rle) {
            // Every pixel of a row one level: the run's value is the row's level at x = 0.
            layout.pixelData.insert(layout.pixelData.end(), {static_cast<std::uint8_t>(kCutWidth), CutLevel(0, y), 0, 0});
        } else {
            for (std::int32_t x = 0; x < kCutWidth; ++x) layout.pixelData.push_back(CutLevel(x, y));
        }
    }
    if (rle) layout.pixelData.insert(layout.pixelData.end(), {0, 1});
    return layout;
}

// A file cut short after it was opened (rewritten while the export reads it) no longer holds
// rows the sampling never reads (below row 190 of a 10 x 10 sampling, or above row 10): the
// sampling's end finds it by the file's size and refuses it.
class BmpCutWhileRead : public ::testing::TestWithParam<bool> {};

TEST_P(BmpCutWhileRead, BelowTheRowsSampledIsRefused) {
    const bool rle = GetParam();
    ScratchDir scratch;
    const auto file = scratch.write("p.bmp", EncodeBmp(CutLayout(rle)));
    ASSERT_EQ(SamplePosition(0, 10, kCutHeight), 10);
    ASSERT_EQ(SamplePosition(9, 10, kCutHeight), 190);
    {
        BmpPicture whole(file);
        const SampleGrid grid = SamplePicture(whole, 10, 10);
        EXPECT_EQ(grid.at(9, 9), rle ? CutLevel(0, 190) : CutLevel(SamplePosition(9, 10, kCutWidth), 190));
        whole.finishReading();
    }
    BmpPicture picture(file);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - (rle ? 2 + 4 * 5 : 64 * 5));
    const std::vector<std::int32_t> xs = {0, 63}, ys = {10, 190};
    std::vector<std::uint8_t> sampled(4);
    picture.readPixels(xs, ys, sampled);  // the rows sampled are all still there
    EXPECT_EQ(sampled[3], rle ? CutLevel(0, 190) : CutLevel(63, 190));
    try {
        SamplePicture(picture, 10, 10);
        ADD_FAILURE() << "sampled without complaint";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + file.string() + ": file is truncated");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BmpCutWhileRead, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Rle8BottomUp" : "PlainTopDown"); });

// The export's pictures are opened before the artwork exists and read band by band: a picture
// cut short in the meantime, below the rows still to be sampled, is refused and no file is left.
TEST(BmpCutWhileRead, DuringTheExportLeavesNothing) {
    ScratchDir scratch;
    const auto file = scratch.write("p.bmp", EncodeBmp(CutLayout(false)));
    ExportJob job;
    // 100,000 cells across: the samples are read ahead ten rows of cells at a time, so the
    // bands are written while the picture's lower rows are still to be read.
    job.Grid = GridOf(2, 100000, 40);
    job.DotWidth = 2;
    job.Dpi = 1200 * 10000;
    job.ShiftRange = 1;
    job.Picture1 = file;
    job.Output = scratch.path() / "art.tif";
    ASSERT_EQ(SamplePosition(39, 40, kCutHeight), 197);
    bool cut = false;
    try {
        ExportArtwork(job, [&](int) {
            if (cut) return;
            std::filesystem::resize_file(file, std::filesystem::file_size(file) - 64);  // row 199
            cut = true;
        });
        ADD_FAILURE() << "exported without complaint";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + file.string() + ": file is truncated");
    }
    EXPECT_TRUE(cut);
    EXPECT_FALSE(std::filesystem::exists(job.Output));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"p.bmp"});
}

// Palette indices past a short palette in rows the sampling passes over are refused when the
// sampling ends, the message naming the row; bytes and bits past a row's last pixel are not
// pixels and are not held against it.
struct PaletteCase {
    const char* name;
    std::uint16_t bits;
    int colours;          // palette entries
    std::int32_t width;
    bool topDown;
    std::int32_t row;     // from the top, -1 for none
    std::int32_t column;
    std::uint8_t index;   // the index put there
};
void PrintTo(const PaletteCase& c, std::ostream* out) { *out << c.name; }

constexpr std::int32_t kPaletteHeight = 40;

// Every pixel index 0 but the one the case names; the bits and bytes after each row's last pixel
// all ones.
BmpLayout PaletteLayout(const PaletteCase& c) {
    BmpLayout layout{c.width, c.topDown ? -kPaletteHeight : kPaletteHeight, c.bits, 0, {}, {}};
    for (int i = 0; i < c.colours; ++i) layout.palette.push_back(Rgb{static_cast<std::uint8_t>(i), 0, 0});
    const std::size_t rowBytes = RowBytes(c.width, c.bits);
    for (std::int32_t stored = 0; stored < kPaletteHeight; ++stored) {
        const std::int32_t y = c.topDown ? stored : kPaletteHeight - 1 - stored;
        std::vector<std::uint8_t> row(rowBytes, 0);
        const std::int64_t usedBits = std::int64_t{c.width} * c.bits;
        for (std::int64_t bit = usedBits; bit < static_cast<std::int64_t>(rowBytes) * 8; ++bit)
            row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if (y == c.row) {
            const std::int64_t bit = std::int64_t{c.column} * c.bits;
            row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(c.index << (8 - c.bits - bit % 8));
        }
        layout.pixelData.insert(layout.pixelData.end(), row.begin(), row.end());
    }
    return layout;
}

class BmpShortPalette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(BmpShortPalette, AnIndexPastItInARowNotSampledIsRefused) {
    const PaletteCase& c = GetParam();
    ScratchDir scratch;
    const auto file = scratch.write("p.bmp", EncodeBmp(PaletteLayout(c)));
    // Rows 5, 15, 25 and 35 are sampled; the damage lies in none of them.
    for (std::int32_t i = 0; i < 4; ++i) ASSERT_NE(SamplePosition(i, 4, kPaletteHeight), c.row);
    BmpPicture picture(file);
    const std::vector<std::int32_t> xs = Spread(c.width, 4), ys = {5, 15, 25, 35};
    std::vector<std::uint8_t> sampled(16);
    picture.readPixels(xs, ys, sampled);
    EXPECT_EQ(sampled, std::vector<std::uint8_t>(16, 0));
    if (c.row < 0) {
        picture.finishReading();
        EXPECT_EQ(SamplePicture(picture, c.width, kPaletteHeight).at(0, 0), 0);
        return;
    }
    try {
        picture.finishReading();
        ADD_FAILURE() << "finished without complaint";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + file.string() + ": palette index out of range in row " +
                                             std::to_string(c.row + 1) + " of 40 (from the top)");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BmpShortPalette, ::testing::Values(
    PaletteCase{"Bits8", 8, 200, 7, false, 10, 3, 250},
    PaletteCase{"Bits8TopDownLastRow", 8, 200, 7, true, 39, 6, 200},
    PaletteCase{"Bits8BottomUpFirstRow", 8, 16, 5, false, 0, 0, 16},
    PaletteCase{"Bits4HighHalf", 4, 9, 9, false, 20, 4, 12},
    PaletteCase{"Bits4InTheLastPartByte", 4, 9, 9, true, 21, 8, 9},
    PaletteCase{"Bits2InTheLastPartByte", 2, 3, 6, false, 30, 5, 3},
    PaletteCase{"Bits1", 1, 1, 12, false, 2, 11, 1},
    // Nothing past the palette: only the padding, which holds no pixels, is all ones.
    PaletteCase{"Bits8PaddingOnly", 8, 200, 7, false, -1, 0, 0},
    PaletteCase{"Bits4PaddingOnly", 4, 9, 9, true, -1, 0, 0},
    PaletteCase{"Bits1PaddingOnly", 1, 1, 12, false, -1, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Through the export: refused at the end of the sampling, and no file left.
TEST(BmpShortPalette, TheExportLeavesNothing) {
    ScratchDir scratch;
    const auto file = scratch.write("p.bmp", EncodeBmp(PaletteLayout({"", 8, 200, 7, false, 10, 3, 250})));
    ExportJob job;
    job.Grid = GridOf(4, 4, 4);  // rows 5, 15, 25 and 35 sampled
    job.Dpi = 1200;
    job.DotWidth = 2;
    job.ShiftRange = 1;
    job.Picture1 = file;
    job.Output = scratch.path() / "art.tif";
    try {
        ExportArtwork(job, {});
        ADD_FAILURE() << "exported without complaint";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read picture " + file.string() + ": palette index out of range in row 11 of 40 (from the top)");
    }
    EXPECT_FALSE(std::filesystem::exists(job.Output));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"p.bmp"});
}

// A 40-byte header with compression 6: red, green, blue and alpha masks after it.
std::vector<std::uint8_t> AlphaBmp(const std::vector<std::uint32_t>& pixels, std::uint32_t alphaMask, int bits = 32,
                                   std::array<std::uint32_t, 3> colours = {0x00FF0000, 0x0000FF00, 0x000000FF}) {
    BmpLayout layout{static_cast<std::int32_t>(pixels.size()), 1, static_cast<std::uint16_t>(bits), 6, {}, {}};
    std::vector<std::uint8_t> bytes = EncodeBmp(layout);
    const std::uint32_t masks[4] = {colours[0], colours[1], colours[2], alphaMask};
    for (const std::uint32_t m : masks)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(m >> (8 * i)));
    for (const std::uint32_t p : pixels)
        for (int i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
    while ((bytes.size() - 70) % 4 != 0) bytes.push_back(0);
    const auto offset = static_cast<std::uint32_t>(14 + 40 + 16);
    const auto total = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        bytes[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
        bytes[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    return bytes;
}

TEST(BmpAlpha, TransparencyIsPaper) {
    ScratchDir scratch;
    // Clear black, opaque black, half-clear black, clear red, opaque red, half-clear red.
    const std::vector<std::uint32_t> pixels = {0x00000000, 0xFF000000, 0x80000000, 0x00FF0000, 0xFFFF0000, 0x80FF0000};
    BmpPicture picture(scratch.write("a.bmp", AlphaBmp(pixels, 0xFF000000)));
    // Half-clear black: 255 x 127 / 255 = 127; half-clear red: red 255, green and blue 127,
    // brightness (299 x 255 + 701 x 127 + 500) / 1000 = 165.
    EXPECT_EQ(ReadWhole(picture), (std::vector<std::uint8_t>{255, 0, 127, 255, 76, 165}));
    // Without an alpha mask the top byte is padding.
    BmpPicture opaque(scratch.write("o.bmp", AlphaBmp(pixels, 0)));
    EXPECT_EQ(ReadWhole(opaque), (std::vector<std::uint8_t>{0, 0, 0, 76, 76, 76}));
    // 4-4-4-4: alpha 8 of 15 is 136 of 255; red stays 255, green and blue become
    // (255 x 119 + 127) / 255 = 119, brightness (299 x 255 + 701 x 119 + 500) / 1000 = 160.
    BmpPicture narrow(scratch.write("n.bmp", AlphaBmp({0x8F00, 0xFF00, 0x0F00, 0x0000}, 0xF000, 16, {0x0F00, 0x00F0, 0x000F})));
    EXPECT_EQ(ReadWhole(narrow), (std::vector<std::uint8_t>{160, 76, 255, 255}));
}

TEST(BmpAlpha, AlphaMaskOverlappingAColourIsRefused) {
    ScratchDir scratch;
    const std::filesystem::path file = scratch.write("a.bmp", AlphaBmp({0}, 0x000001FF));
    try {
        BmpPicture picture(file);
        FAIL() << "read a file whose alpha overlaps blue";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + file.string() + ": invalid bit fields");
    }
}

struct SpecialCase {
    const char* name;
    void (*make)(const std::filesystem::path&);
    const char* reason;
};

class NotARegularFile : public testing::TestWithParam<SpecialCase> {};

// Each is refused when opened, at once: the FIFO has no writer and would block a plain open.
TEST_P(NotARegularFile, RefusedAtOnce) {
    ScratchDir scratch;
    const std::filesystem::path file = scratch.path() / "p.bmp";
    GetParam().make(file);
    try {
        BmpPicture picture(file);
        FAIL() << "opened " << file;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + file.string() + ": " + GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, NotARegularFile, testing::Values(
    SpecialCase{"fifo", [](const std::filesystem::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
    SpecialCase{"device", [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); },
                "not a regular file"},
    SpecialCase{"folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
                "is a folder, not a file"}),
    [](const testing::TestParamInfo<SpecialCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace latentra::test
