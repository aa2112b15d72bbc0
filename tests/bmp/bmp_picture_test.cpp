// Hand-made pictures for what the public corpus does not show: palette order, row order, RLE
// skips, and files that are cut short or claim impossible sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "bmp_fixture.h"
#include "engine/error.h"
#include "pictures/bmp_picture.h"

namespace latentra::test {
namespace {

constexpr Rgb White{255, 255, 255};
constexpr Rgb Black{0, 0, 0};
constexpr Rgb Gray{128, 128, 128};  // luma 128
constexpr Rgb Brown{128, 64, 32};   // luma (299*128 + 587*64 + 114*32) / 1000 = 79.488 -> 79

struct DecodeCase {
    const char* name;
    BmpLayout layout;
    std::vector<std::uint8_t> expected;  // row by row from the top
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesBrightnessByColour) {
    ScratchDir scratch;
    const DecodeCase& c = GetParam();
    BmpPicture picture(scratch.write("p.bmp", EncodeBmp(c.layout)));
    ASSERT_EQ(picture.width(), c.layout.width);
    ASSERT_EQ(picture.height(), std::abs(c.layout.height));
    EXPECT_EQ(ReadWhole(picture), c.expected);
}

// 3 x 2: top row black white black, bottom row white white black.
const std::vector<std::uint8_t> SmallPicture = {0, 255, 0, 255, 255, 0};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Decode,
    testing::Values(
        // Index 0 is white: black pixels still come out 0.
        DecodeCase{"white_first_palette",
                   {3, 2, 1, 0, {White, Black}, {0x20, 0, 0, 0, 0xA0, 0, 0, 0}},
                   SmallPicture},
        DecodeCase{"black_first_palette",
                   {3, 2, 1, 0, {Black, White}, {0xC0, 0, 0, 0, 0x40, 0, 0, 0}},
                   SmallPicture},
        DecodeCase{"top_down", {3, -2, 1, 0, {White, Black}, {0xA0, 0, 0, 0, 0x20, 0, 0, 0}}, SmallPicture},
        DecodeCase{"colour_palette", {2, 1, 8, 0, {Brown, White}, {0, 1, 0, 0}}, {79, 255}},
        // Blue, green, red bytes: white, pure red (luma 76), pure blue (luma 29).
        DecodeCase{"true_colour",
                   {3, 1, 24, 0, {}, {255, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0}},
                   {255, 76, 29}},
        // 4 x 4 RLE8, index 0 gray: an early end of line and a delta leave pixels at index 0.
        DecodeCase{"rle8_skips_take_index_0",
                   {4, 4, 8, 1, {Gray, White, Black},
                    {4, 1, 0, 0,                // bottom row: four white
                     0, 3, 2, 1, 2, 0, 0, 0,    // black white black, early end of line
                     1, 1, 0, 2, 1, 1,          // one white, then move right 1 and down 1
                     1, 2, 0, 1}},              // black at x = 2, end of picture
                   {128, 128, 0, 128, 255, 128, 128, 128, 0, 255, 0, 128, 255, 255, 255, 255}},
        // 4 x 3 RLE4: a run alternates its two nibbles; the end of picture leaves the top row at index 0.
        DecodeCase{"rle4_runs_and_end_of_picture",
                   {4, 3, 4, 2, {Gray, White, Black},
                    {4, 0x10, 0, 0,             // white gray white gray
                     0, 3, 0x21, 0x20, 0, 1}},  // black white black, end of picture
                   {128, 128, 128, 128, 0, 255, 0, 128, 255, 128, 255, 128}}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

BmpLayout Valid1Bit() {
    BmpLayout s{16, 8, 1, 0, {Black, White}, {}};
    s.pixelData.assign(RowBytes(16, 1) * 8, 0x5A);
    return s;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// A file cut short whose size field was made to match, so only the pixel data is missing.
std::vector<std::uint8_t> CutWithSizeField(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    const auto n = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) bytes[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return bytes;
}

BmpLayout Claiming(std::int32_t width, std::int32_t height) {
    return BmpLayout{width, height, 24, 0, {}, std::vector<std::uint8_t>(64, 0)};
}

BmpLayout Rle8(std::vector<std::uint8_t> stream) { return BmpLayout{4, 2, 8, 1, {Black, White}, std::move(stream)}; }

struct ErrorCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
};

class Refused : public testing::TestWithParam<ErrorCase> {};

TEST_P(Refused, WithReason) {
    ScratchDir scratch;
    const std::filesystem::path file = scratch.write("p.bmp", GetParam().bytes);
    std::string message;
    try {
        BmpPicture picture(file);
        ReadWhole(picture);
    } catch (const Error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "Cannot read picture " + file.string() + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Refused,
    testing::Values(
        ErrorCase{"empty", {}, "not a BMP file"},
        ErrorCase{"text", {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x', 'y', 'z', 'w'},
                  "not a BMP file"},
        ErrorCase{"cut_in_header", Cut(EncodeBmp(Valid1Bit()), 30), "file is truncated"},
        ErrorCase{"cut_in_pixels", Cut(EncodeBmp(Valid1Bit()), 62 + 20), "file is truncated"},
        ErrorCase{"cut_in_pixels_size_field_matching", CutWithSizeField(EncodeBmp(Valid1Bit()), 62 + 20),
                  "file is truncated"},
        ErrorCase{"cut_in_palette_size_field_matching", CutWithSizeField(EncodeBmp(Valid1Bit()), 58),
                  "file is truncated"},
        ErrorCase{"giant_claim_in_small_file", EncodeBmp(Claiming(60000, 60000)), "file is truncated"},
        ErrorCase{"giant_top_down_claim", EncodeBmp(Claiming(100000, -100000)), "file is truncated"},
        ErrorCase{"wider_than_limit", EncodeBmp(Claiming(BmpPicture::MaxSide + 1, 1)), "picture too large"},
        ErrorCase{"taller_than_limit", EncodeBmp(Claiming(1, -BmpPicture::MaxSide - 1)), "picture too large"},
        ErrorCase{"zero_height", EncodeBmp(Claiming(4, 0)), "invalid picture size"},
        ErrorCase{"rle_run_past_row", EncodeBmp(Rle8({5, 1, 0, 1})), "invalid compressed data"},
        ErrorCase{"rle_literal_past_row", EncodeBmp(Rle8({2, 1, 0, 3, 1, 1, 1, 0})), "invalid compressed data"},
        ErrorCase{"rle_delta_past_bottom", EncodeBmp(Rle8({0, 2, 0, 2, 0, 1})), "invalid compressed data"},
        ErrorCase{"rle_delta_past_right", EncodeBmp(Rle8({0, 2, 5, 0, 0, 1})), "invalid compressed data"},
        ErrorCase{"rle_without_end", EncodeBmp(Rle8({4, 1, 0, 0, 2, 1})), "file is truncated"},
        ErrorCase{"rle_index_past_palette", EncodeBmp(Rle8({4, 2, 0, 1})), "palette index out of range"},
        ErrorCase{"plain_index_past_palette", EncodeBmp(BmpLayout{2, 1, 8, 0, {Black, White}, {1, 2, 0, 0}}),
                  "palette index out of range"},
        ErrorCase{"jpeg_compression", EncodeBmp(BmpLayout{2, 1, 24, 4, {}, {0, 0, 0, 0, 0, 0, 0, 0}}),
                  "unsupported compression"}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

TEST(BmpPicture, MissingFileNamesTheSystemReason) {
    const std::filesystem::path file = "/nonexistent-folder/picture.bmp";
    try {
        BmpPicture picture(file);
        FAIL() << "opened a missing file";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot read picture /nonexistent-folder/picture.bmp: No such file or directory");
    }
}

TEST(BmpPicture, RepeatedAndSparseRequests) {
    ScratchDir scratch;
    // 5 x 4 8-bit picture with palette index = brightness level y * 5 + x.
    BmpLayout s{5, 4, 8, 0, {}, {}};
    for (int i = 0; i < 20; ++i) s.palette.push_back(Rgb{static_cast<std::uint8_t>(i * 10), static_cast<std::uint8_t>(i * 10), static_cast<std::uint8_t>(i * 10)});
    for (int stored = 0; stored < 4; ++stored) {
        const int y = 3 - stored;
        for (int x = 0; x < 5; ++x) s.pixelData.push_back(static_cast<std::uint8_t>(y * 5 + x));
        s.pixelData.insert(s.pixelData.end(), 3, 0);
    }
    BmpPicture picture(scratch.write("p.bmp", EncodeBmp(s)));
    const std::vector<std::int32_t> xs = {0, 2, 2, 4};
    const std::vector<std::int32_t> ys = {1, 1, 3};
    std::vector<std::uint8_t> out(12);
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(out.begin(), out.end(), 7);
        picture.readPixels(xs, ys, out);
        EXPECT_EQ(out, (std::vector<std::uint8_t>{50, 70, 70, 90, 50, 70, 70, 90, 150, 170, 170, 190}));
    }
}

}  // namespace
}  // namespace latentra::test
