// TIFF pictures damaged below or between the rows a sampling reads: the strips or tiles there
// are read (or, uncompressed, checked against the file) once the sampling passes them or is
// done, so the file is refused through the sampling and the export alike, and an intact one is
// read to its end and again.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/sample_grid.h"
#include "export/export_artwork.h"
#include "pictures/picture_format.h"
#include "pictures/tiff_input.h"
#include "tests/support/cell_grids.h"
#include "tests/support/test_bmp.h"
#include "tests/support/whole_picture.h"

namespace latentra {
namespace {

// 64 x 200 grey pixels. Sampled onto 10 x 10 cells the last row read is 190: in strip 23 of
// rows 184-191 (strips of 8 rows), or in tile row 11 of rows 176-191 (tiles of 16 x 16). The
// last strip, or the last tile, holds rows 192-199 only.
constexpr std::uint32_t kWidth = 64, kHeight = 200, kRowsPerStrip = 8, kTile = 16;

std::uint8_t Level(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x * 5 + y * 3) % 256); }

void WriteGrey(const std::filesystem::path& file, std::uint16_t compression, bool tiled,
               std::uint32_t rowsPerStrip = kRowsPerStrip) {
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot write " + file.string());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
        std::vector<std::uint8_t> tile(kTile * kTile);
        for (std::uint32_t ty = 0; ty < kHeight; ty += kTile)
            for (std::uint32_t tx = 0; tx < kWidth; tx += kTile) {
                for (std::uint32_t k = 0; k < kTile * kTile; ++k) tile[k] = Level(tx + k % kTile, ty + k / kTile);
                TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        std::vector<std::uint8_t> row(kWidth);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) row[x] = Level(x, y);
            TIFFWriteScanline(tiff, row.data(), y, 0);
        }
    }
    TIFFClose(tiff);
}

std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::uint32_t Get(const std::string& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void Put(std::string& b, std::size_t at, int size, std::uint32_t v) {
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

constexpr std::uint32_t kLast = UINT32_MAX;

// Where value `index` (kLast: the last) of `tag` lies in a little-endian classic TIFF's first
// directory (the files libtiff writes here), and its size in bytes (SHORT 2, LONG 4).
std::pair<std::size_t, int> ValueAt(const std::string& b, std::uint16_t tag, std::uint32_t index) {
    if (b.substr(0, 2) != "II") throw std::runtime_error("not a little-endian TIFF");
    const std::size_t ifd = Get(b, 4, 4);
    const std::uint32_t entries = Get(b, ifd, 2);
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t at = ifd + 2 + 12 * std::size_t{e};
        if (Get(b, at, 2) != tag) continue;
        const int size = Get(b, at + 2, 2) == TIFF_SHORT ? 2 : 4;
        const std::uint32_t count = Get(b, at + 4, 4);
        const std::size_t values = count * static_cast<std::uint32_t>(size) <= 4 ? at + 8 : Get(b, at + 8, 4);
        return {values + (index == kLast ? count - 1 : index) * static_cast<std::size_t>(size), size};
    }
    throw std::runtime_error("no tag " + std::to_string(tag));
}

struct Strile {
    std::uint32_t offset, bytes;
};

// A strip's or tile's place and length in the file (the last one unless told), and a way to
// claim others.
Strile StrileAt(const std::string& b, bool tiled, std::uint32_t index = kLast) {
    const auto [offsetAt, offsetSize] = ValueAt(b, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, index);
    const auto [countAt, countSize] = ValueAt(b, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, index);
    return {Get(b, offsetAt, offsetSize), Get(b, countAt, countSize)};
}

std::string Claim(std::string b, bool tiled, Strile claimed, std::uint32_t index = kLast) {
    const auto [offsetAt, offsetSize] = ValueAt(b, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, index);
    const auto [countAt, countSize] = ValueAt(b, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, index);
    Put(b, offsetAt, offsetSize, claimed.offset);
    Put(b, countAt, countSize, claimed.bytes);
    return b;
}

enum class Damage { Short, PastTheEnd, Missing };

struct DamageCase {
    const char* name;
    std::uint16_t compression;
    bool tiled;
    Damage damage;
    // What follows "Cannot read picture FILE: ": our own words whole, libtiff's (its codecs'
    // messages) by a telling part.
    const char* reason;
};

void ExpectNamesTheDamage(const Error& e, const std::filesystem::path& file, const DamageCase& c) {
    const std::string message = e.what();
    const std::string front = "Cannot read picture " + file.string() + ": ";
    EXPECT_EQ(message.substr(0, front.size()), front);
    if (c.compression == COMPRESSION_NONE)
        EXPECT_EQ(message, front + c.reason);
    else
        EXPECT_NE(message.find(c.reason, front.size()), std::string::npos) << message;
}

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// The file with strip or tile `index` (the last unless told) damaged as the case says.
std::string Damaged(const std::string& intact, const DamageCase& c, std::uint32_t index = kLast) {
    const Strile hit = StrileAt(intact, c.tiled, index);
    switch (c.damage) {
    case Damage::Short:  // the strip's data cut short: its length claims half
        return Claim(intact, c.tiled, {hit.offset, hit.bytes / 2}, index);
    case Damage::PastTheEnd: {  // its data at the file's end, cut off there
        std::string b = intact;
        b += intact.substr(hit.offset, hit.bytes / 2);
        return Claim(b, c.tiled, {static_cast<std::uint32_t>(intact.size()), hit.bytes}, index);
    }
    case Damage::Missing:  // never written
        return Claim(intact, c.tiled, {0, 0}, index);
    }
    return intact;
}

class TiffDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TiffDamageTest, BelowTheRowsSampledIsRefused) {
    const DamageCase& c = GetParam();
    test::TempFolder folder;
    const auto intact = folder / "intact.tif";
    WriteGrey(intact, c.compression, c.tiled);
    const auto file = folder / "damaged.tif";
    Spit(file, Damaged(Slurp(intact), c));
    ASSERT_EQ(SamplePosition(9, 10, kHeight), 190);
    // The rows sampled read alike from both files.
    const std::unique_ptr<Picture> whole = OpenPicture(intact);
    const std::unique_ptr<Picture> damaged = OpenPicture(file);
    const std::vector<std::int32_t> xs = {0, 31, 63}, ys = {0, 100, 190};
    std::vector<std::uint8_t> fromWhole(9), fromDamaged(9);
    whole->readPixels(xs, ys, fromWhole);
    damaged->readPixels(xs, ys, fromDamaged);
    EXPECT_EQ(fromDamaged, fromWhole);
    EXPECT_EQ(fromWhole[8], Level(63, 190));
    try {
        SamplePicture(*OpenPicture(file), 10, 10);
        ADD_FAILURE() << "sampled without complaint";
    } catch (const Error& e) {
        ExpectNamesTheDamage(e, file, c);
    }
    // The export refuses it as well, leaving nothing behind.
    ExportJob job;
    job.Grid = test::GridOf(12, 10, 10);
    job.DotWidth = 3;
    job.Dpi = 1200 * 10000;
    job.ShiftRange = 3;
    job.Picture1 = file;
    job.Output = folder / "art.tif";
    try {
        ExportArtwork(job, {});
        ADD_FAILURE() << "exported without complaint";
    } catch (const Error& e) {
        ExpectNamesTheDamage(e, file, c);
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"damaged.tif", "intact.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Damage, TiffDamageTest, ::testing::Values(
    DamageCase{"UncompressedShort", COMPRESSION_NONE, false, Damage::Short,
               "Read error at scanline 196: the strip is shorter than its rows"},
    DamageCase{"UncompressedPastTheEnd", COMPRESSION_NONE, false, Damage::PastTheEnd,
               "Read error at scanline 196: the file ends before the picture does"},
    DamageCase{"UncompressedMissing", COMPRESSION_NONE, false, Damage::Missing,
               "Read error at scanline 192: the strip is shorter than its rows"},
    DamageCase{"LzwShort", COMPRESSION_LZW, false, Damage::Short, "Strip 24 not terminated"},
    DamageCase{"LzwPastTheEnd", COMPRESSION_LZW, false, Damage::PastTheEnd, "Read error"},
    DamageCase{"LzwMissing", COMPRESSION_LZW, false, Damage::Missing, "Invalid strip byte count 0, strip 24"},
    DamageCase{"DeflateTilesShort", COMPRESSION_ADOBE_DEFLATE, true, Damage::Short, "Decoding error"},
    DamageCase{"DeflateTilesPastTheEnd", COMPRESSION_ADOBE_DEFLATE, true, Damage::PastTheEnd, "Read error"},
    DamageCase{"DeflateTilesMissing", COMPRESSION_ADOBE_DEFLATE, true, Damage::Missing, "Invalid tile byte count, tile 51"}),
    [](const auto& p) { return std::string(p.param.name); });

// Rows of cells 10 to 190 sample rows 10, 30, 50...: strip 2 (rows 16-23) and tile row 2 (rows
// 32-47, its first tile 8) lie between two of them, passed over by the sampling. Damage there
// is refused as damage below is, once the sampling passes it.
class TiffDamageBetweenTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TiffDamageBetweenTest, BetweenTheRowsSampledIsRefused) {
    const DamageCase& c = GetParam();
    test::TempFolder folder;
    const auto intact = folder / "intact.tif";
    WriteGrey(intact, c.compression, c.tiled);
    const auto file = folder / "damaged.tif";
    Spit(file, Damaged(Slurp(intact), c, c.tiled ? 8 : 2));
    ASSERT_EQ(SamplePosition(0, 10, kHeight), 10);
    ASSERT_EQ(SamplePosition(1, 10, kHeight), 30);
    ASSERT_EQ(SamplePosition(2, 10, kHeight), 50);
    try {
        SamplePicture(*OpenPicture(file), 10, 10);
        ADD_FAILURE() << "sampled without complaint";
    } catch (const Error& e) {
        ExpectNamesTheDamage(e, file, c);
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, TiffDamageBetweenTest, ::testing::Values(
    DamageCase{"UncompressedShort", COMPRESSION_NONE, false, Damage::Short,
               "Read error at scanline 20: the strip is shorter than its rows"},
    DamageCase{"UncompressedPastTheEnd", COMPRESSION_NONE, false, Damage::PastTheEnd,
               "Read error at scanline 20: the file ends before the picture does"},
    DamageCase{"UncompressedMissing", COMPRESSION_NONE, false, Damage::Missing,
               "Read error at scanline 16: the strip is shorter than its rows"},
    DamageCase{"LzwShort", COMPRESSION_LZW, false, Damage::Short, "Strip 2 not terminated"},
    DamageCase{"LzwMissing", COMPRESSION_LZW, false, Damage::Missing, "Invalid strip byte count 0, strip 2"},
    DamageCase{"DeflateTilesShort", COMPRESSION_ADOBE_DEFLATE, true, Damage::Short, "Decoding error"},
    DamageCase{"DeflateTilesMissing", COMPRESSION_ADOBE_DEFLATE, true, Damage::Missing, "Invalid tile byte count, tile 8"}),
    [](const auto& p) { return std::string(p.param.name); });

// An intact file of each layout is read on to its end without complaint, and again after.
TEST(TiffDamageTest, AnIntactFileIsReadToItsEndAndAgain) {
    test::TempFolder folder;
    for (const auto& [compression, tiled] : {std::pair{COMPRESSION_NONE, false}, std::pair{COMPRESSION_LZW, false},
                                             std::pair{COMPRESSION_ADOBE_DEFLATE, true}}) {
        const auto file = folder / "intact.tif";
        WriteGrey(file, compression, tiled);
        const std::unique_ptr<Picture> picture = OpenPicture(file);
        const SampleGrid first = SamplePicture(*picture, 10, 10);
        picture->finishReading();
        EXPECT_EQ(SamplePicture(*picture, 10, 10).Samples, first.Samples) << compression;
        std::vector<std::uint8_t> expected;
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) expected.push_back(Level(x, y));
        EXPECT_EQ(test::ReadWhole(*picture), expected) << compression;
    }
}

// A strip too tall to hold decoded is decoded a row at a time: the rows after the last one read
// are decoded too, and the strip's end, cut off below row 190, is met there.
TEST(TiffDamageTest, RowsDecodedOneByOneAreDecodedToTheEnd) {
    test::TempFolder folder;
    const auto intact = folder / "one-strip.tif";
    WriteGrey(intact, COMPRESSION_LZW, false, kHeight);
    const std::string bytes = Slurp(intact);
    const Strile strip = StrileAt(bytes, false);
    const auto file = folder / "cut.tif";
    Spit(file, Claim(bytes, false, {strip.offset, strip.bytes - 8}));
    // Decoded, the strip takes 12,800 bytes, more than this cap: one row at a time.
    for (const auto& path : {intact, file}) {
        TiffInput input(path, "Cannot read picture ", 8192);
        TiffRows rows(input);
        ASSERT_FALSE(rows.direct());
        std::vector<std::uint8_t> row(rows.rowBytes());
        rows.seek(190);
        rows.read(row.data());
        EXPECT_EQ(row[63], Level(63, 190));
        if (path == intact) {
            rows.finish();
            rows.seek(3);  // from the top again after the end
            rows.read(row.data());
            EXPECT_EQ(row[10], Level(10, 3));
        } else {
            try {
                rows.finish();
                ADD_FAILURE() << "finished without complaint";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()).rfind("Cannot read picture " + file.string() + ": ", 0), 0u) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace latentra
