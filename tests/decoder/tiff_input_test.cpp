// The TIFF input layer on its own: every layout gives the file's rows in order, whichever way it
// holds them (a strip decoded whole, or a row at a time when a strip is larger than the cap), and
// rows asked out of order come out the same; layouts needing more than the cap are refused.
#include "pictures/tiff_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/error.h"
#include "tests/decoder/artwork_bitmap.h"
#include "tests/decoder/tiff_fixture.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::Bitmap;
using test::TiffLayout;

Bitmap Pattern() {
    Bitmap b{203, 77, {}};
    for (std::int32_t y = 0; y < b.Height; ++y)
        for (std::int32_t x = 0; x < b.Width; ++x)
            b.Ink.push_back(((x - 100) * (x - 100) + (y - 38) * (y - 38) < 900) != ((x / 9 + y / 5) % 2 == 0) ? 1 : 0);
    return b;
}

struct RowsCase {
    const char* name;
    TiffLayout layout;
    std::uint64_t cap;  // small caps make compressed strips decode a row at a time
};

class TiffRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(TiffRowsTest, GivesTheFilesRowsInAnyOrder) {
    const RowsCase& c = GetParam();
    const test::TempFolder folder;
    const Bitmap b = Pattern();
    test::WriteTiff(folder / "p.tif", b, c.layout);
    TiffInput input(folder / "p.tif", "Cannot read ", c.cap);
    TiffRows rows(input);
    ASSERT_EQ(rows.rowBytes(), 26u);
    std::vector<std::uint8_t> row(rows.rowBytes());
    // With white as zero the stored row is the packed ink itself.
    for (std::int32_t y = 0; y < b.Height; ++y) {
        ASSERT_EQ(rows.nextRow(), static_cast<std::uint32_t>(y));
        rows.read(row.data());
        row.back() &= 0xE0;  // 203 pixels: the last byte's padding bits are the writer's
        ASSERT_EQ(row, b.packedRow(y)) << "row " << y;
    }
    for (const std::uint32_t y : {40u, 3u, 76u, 0u, 41u, 12u}) {
        rows.seek(y);
        rows.read(row.data());
        row.back() &= 0xE0;
        EXPECT_EQ(row, b.packedRow(static_cast<std::int32_t>(y))) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TiffRowsTest, ::testing::Values(
    RowsCase{"PlainOneStrip", {}, kTiffMemoryCap},
    RowsCase{"PlainLsbFirstStrips", {PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, COMPRESSION_NONE, 5}, 64},
    RowsCase{"Group4Whole", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX4}, kTiffMemoryCap},
    RowsCase{"Group4ARowAtATime", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX4}, 1024},
    RowsCase{"Group3LsbFirstARowAtATime", {PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, COMPRESSION_CCITTFAX3, 30}, 700},
    RowsCase{"LzwARowAtATime", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_LZW}, 1024},
    RowsCase{"PackBitsStrips", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_PACKBITS, 7}, 4096},
    RowsCase{"DeflateTiles", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_ADOBE_DEFLATE, 0, 32, 16}, kTiffMemoryCap}),
    [](const auto& param) { return std::string(param.param.name); });

struct CapCase {
    const char* name;
    TiffLayout layout;
    std::uint64_t cap;
    const char* reason;
};

class TiffCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(TiffCapTest, RefusesWhatWouldPassTheCap) {
    const CapCase& c = GetParam();
    const test::TempFolder folder;
    test::WriteTiff(folder / "p.tif", Pattern(), c.layout);
    TiffInput input(folder / "p.tif", "Cannot read ", c.cap);
    try {
        TiffRows rows(input);
        FAIL() << "read a layout beyond the cap";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + (folder / "p.tif").string() + ": " + c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TiffCapTest, ::testing::Values(
    CapCase{"Row", {}, 16, "rows of 203 pixels need 26 bytes, more than the 16 bytes a picture may take"},
    CapCase{"Tile", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_NONE, 0, 64, 32}, 200,
            "tiles of 64 x 32 pixels need 256 bytes, more than the 200 bytes a picture may take"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace latentra
