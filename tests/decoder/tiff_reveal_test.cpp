// Reading bilevel TIFF files for the simulated film: every layout libtiff decodes gives the same
// view as the artwork's own bands, and files that are not bilevel or are cut short fail with a
// message and nothing printed.
#include "pictures/tiff_reveal.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/error.h"
#include "engine/picture.h"
#include "export/decoder_film.h"
#include "tests/decoder/artwork_bitmap.h"
#include "tests/decoder/kept_rows.h"
#include "tests/decoder/tiff_fixture.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::Bitmap;
using test::TiffLayout;

// A line-mode artwork of a disc and bars, cut so that the last column and row of cells are partial.
Bitmap CutArtwork(std::int32_t rows) {
    std::vector<std::uint8_t> pixels;
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < 21; ++x)
            pixels.push_back((x - 10) * (x - 10) + (y - 7) * (y - 7) < 30 || (y > 14 && y % 16 < 6 && x > 4) ? 255 : 0);
    MemoryPicture picture(21, rows, pixels);
    const SampleGrid samples = SamplePicture(picture, 21, rows);
    const Bitmap full = test::Render(test::GridOf(10, 21, rows), 3, 3, samples, nullptr);
    Bitmap cut{203, rows * 10 - 7, {}};
    for (std::int32_t y = 0; y < cut.Height; ++y)
        for (std::int32_t x = 0; x < cut.Width; ++x) cut.Ink.push_back(full.at(x, y) ? 1 : 0);
    return cut;
}

struct LayoutCase {
    const char* name;
    TiffLayout layout;
    FilmAxis axis;
    std::int32_t rows = 14;  // rows of cells; tall pictures are read and measured on several threads
    std::optional<std::int32_t> phase = std::nullopt;
};

class TiffLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TiffLayoutTest, GivesTheViewOfTheArtworksOwnBands) {
    const LayoutCase& c = GetParam();
    const test::TempFolder folder;
    const Bitmap artwork = CutArtwork(c.rows);
    test::WriteTiff(folder / "art.tif", artwork, c.layout);
    const FilmSettings film{c.axis, 10, 5, c.phase};

    RevealSink direct(artwork.Width, artwork.Height, film);
    test::FeedBands(artwork, film.Pitch, direct);
    const RevealView expected = direct.finish();
    ::testing::internal::CaptureStderr();
    const RevealView actual = RevealTiff(folder / "art.tif", film);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(actual.Columns, 21);
    EXPECT_EQ(actual.Rows, c.rows);
    EXPECT_EQ(actual.Phase, expected.Phase);
    EXPECT_EQ(actual.Grey, expected.Grey);
    EXPECT_TRUE(actual.Reference.empty());
    EXPECT_NEAR(actual.ReferenceContrast, expected.ReferenceContrast, 1e-12);
    // Threads add the sums of cut cells in their own order.
    EXPECT_NEAR(actual.Contrast, expected.Contrast, 1e-12);
    EXPECT_GT(actual.Contrast, 0.3);

    // The same rows handed on one by one, tall files by several threads at once.
    test::KeptRows kept;
    const RevealView streamed = RevealTiff(folder / "art.tif", film, kept);
    EXPECT_EQ(kept.all, expected.Grey);
    EXPECT_TRUE(streamed.Grey.empty());
    EXPECT_EQ(streamed.Phase, expected.Phase);
    EXPECT_NEAR(streamed.Contrast, expected.Contrast, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, TiffLayoutTest, ::testing::Values(
    LayoutCase{"OneStripWhiteIsZero", {}, FilmAxis::X},
    LayoutCase{"BlackIsZero", {PHOTOMETRIC_MINISBLACK}, FilmAxis::X},
    LayoutCase{"LeastSignificantBitFirst", {PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB}, FilmAxis::X},
    LayoutCase{"StripsOfSevenRows", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_NONE, 7}, FilmAxis::Y},
    LayoutCase{"OneRowAStrip", {PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, COMPRESSION_NONE, 1}, FilmAxis::X},
    LayoutCase{"PackBits", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_PACKBITS, 16}, FilmAxis::X},
    LayoutCase{"Group4Fax", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX4}, FilmAxis::Y},
    LayoutCase{"LzwBlackIsZeroLsbFirst", {PHOTOMETRIC_MINISBLACK, FILLORDER_LSB2MSB, COMPRESSION_LZW, 9}, FilmAxis::X},
    LayoutCase{"Tiles", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_NONE, 0, 64, 32}, FilmAxis::X},
    LayoutCase{"DeflateTilesAcross", {PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, COMPRESSION_ADOBE_DEFLATE, 0, 16, 16},
               FilmAxis::Y},
    LayoutCase{"TallOneStrip", {}, FilmAxis::X, 150},
    LayoutCase{"TallOneStripAcross", {PHOTOMETRIC_MINISBLACK}, FilmAxis::Y, 150, 7},
    LayoutCase{"TallLsbFirstStrips", {PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, COMPRESSION_NONE, 7}, FilmAxis::X, 150},
    LayoutCase{"TallPackBits", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_PACKBITS, 13}, FilmAxis::X, 150},
    LayoutCase{"TallTiles", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_NONE, 0, 32, 48}, FilmAxis::Y, 150},
    LayoutCase{"TallGroup4", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX4}, FilmAxis::X, 150, 2}),
    [](const auto& param) { return std::string(param.param.name); });

// Strips many rows of cells tall in codecs that can only be decoded forward, on an artwork large
// enough that the phase is chosen from every other row of cells: rows are read in order, never
// sought, so the skipped rows are decoded on the way.
class ForwardOnlyTest : public ::testing::TestWithParam<TiffLayout> {};

TEST_P(ForwardOnlyTest, PhaseSearchSkippingRowsReadsTallCompressedStrips) {
    const test::TempFolder folder;
    Bitmap artwork{800, 802, {}};
    for (std::int32_t y = 0; y < artwork.Height; ++y)
        for (std::int32_t x = 0; x < artwork.Width; ++x)
            artwork.Ink.push_back(((x / 2 + y / 2) % 9 < 4) == ((x - 400) * (x - 400) + (y - 400) * (y - 400) < 90000) ? (x % 2) : (y % 2));
    test::WriteTiff(folder / "art.tif", artwork, GetParam());
    const FilmSettings film{FilmAxis::X, 2, 1, std::nullopt};
    ASSERT_GT(std::int64_t{400} * 400, kPhaseSampleCells);  // the phase search skips rows
    RevealSink direct(artwork.Width, artwork.Height, film);
    test::FeedBands(artwork, film.Pitch, direct);
    const RevealView expected = direct.finish();
    const RevealView actual = RevealTiff(folder / "art.tif", film);
    EXPECT_EQ(actual.Phase, expected.Phase);
    EXPECT_EQ(actual.Grey, expected.Grey);
    EXPECT_NEAR(actual.Contrast, expected.Contrast, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardOnlyTest, ::testing::Values(
    TiffLayout{PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX4},
    TiffLayout{PHOTOMETRIC_MINISWHITE, FILLORDER_LSB2MSB, COMPRESSION_CCITTFAX4, 96},
    TiffLayout{PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX3, 64},
    TiffLayout{PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_LZW}));

// A row sink that fails (a full disc) ends the reveal with its error, whichever thread meets it,
// and no thread is left waiting for a row that will never come.
TEST(TiffRevealTest, AFailingRowSinkEndsTheRevealWithItsError) {
    const test::TempFolder folder;
    const Bitmap artwork = CutArtwork(300);
    for (const TiffLayout& layout : {TiffLayout{}, TiffLayout{PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_PACKBITS, 13}}) {
        test::WriteTiff(folder / "art.tif", artwork, layout);
        test::KeptRows kept;
        kept.failAt = 40;
        try {
            RevealTiff(folder / "art.tif", {FilmAxis::X, 10, 5, std::nullopt}, kept);
            ADD_FAILURE() << "the reveal went on past the failing row";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "the disc is full");
        }
        EXPECT_EQ(kept.next, 41);
    }
}

TEST(TiffRevealTest, ReadsTheFileTheDecoderFilmCommandWrites) {
    const test::TempFolder folder;
    DecoderFilmJob job;
    job.Grid = test::GridOf(12, 9, 5);
    job.Dpi = 12000000;
    job.Opaque = 6;
    job.Output = folder / "film.tif";
    WriteDecoderFilm(job, {});
    // The film seen through itself: at phase 0 its lines are hidden, six pixels further they show.
    const RevealView hidden = RevealTiff(job.Output, {FilmAxis::X, 12, 6, 0});
    EXPECT_EQ(hidden.Grey, std::vector<std::uint8_t>(45, 255));
    const RevealView shown = RevealTiff(job.Output, {FilmAxis::X, 12, 6, 6});
    EXPECT_EQ(shown.Grey, std::vector<std::uint8_t>(45, 0));
    EXPECT_DOUBLE_EQ(shown.ReferenceContrast, 0);
}

struct BadFileCase {
    const char* name;
    void (*make)(const std::filesystem::path& file);
    const char* messageAfterName;  // the message, after the file's name
};

void MakeGrey(const std::filesystem::path& f) { test::WriteByteTiff(f, 1, PHOTOMETRIC_MINISBLACK); }
void MakeRgb(const std::filesystem::path& f) { test::WriteByteTiff(f, 3, PHOTOMETRIC_RGB); }
void MakePalette(const std::filesystem::path& f) { test::WriteByteTiff(f, 1, PHOTOMETRIC_PALETTE, 1); }
void MakeText(const std::filesystem::path& f) {
    std::ofstream(f) << "II* this is only text, not a picture at all\n";
}
void MakeNothing(const std::filesystem::path&) {}
void MakeEmpty(const std::filesystem::path& f) { std::ofstream{f}; }
// A film file of our own layout, cut in the middle of its pixel rows.
void MakeTruncated(const std::filesystem::path& f) {
    DecoderFilmJob job;
    job.Grid = test::GridOf(12, 40, 30);
    job.Dpi = 12000000;
    job.Opaque = 6;
    job.Output = f;
    WriteDecoderFilm(job, {});
    std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2);
}
// The same, tall enough to be read by several threads at once.
void MakeTruncatedTall(const std::filesystem::path& f) {
    DecoderFilmJob job;
    job.Grid = test::GridOf(12, 20, 200);
    job.Dpi = 12000000;
    job.Opaque = 6;
    job.Output = f;
    WriteDecoderFilm(job, {});
    std::filesystem::resize_file(f, std::filesystem::file_size(f) * 3 / 4);
}
// Headers that claim more than the view could hold, with hardly any pixels behind them.
void MakeClaim(const std::filesystem::path& f, std::uint32_t width, std::uint32_t height) {
    TIFF* tiff = TIFFOpen(f.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1U);
    std::vector<std::uint8_t> row((width + 7) / 8, 0);
    TIFFWriteScanline(tiff, row.data(), 0, 0);
    TIFFClose(tiff);
}
void MakeTooWide(const std::filesystem::path& f) { MakeClaim(f, 1'000'001, 2); }
void MakeTooManyCells(const std::filesystem::path& f) { MakeClaim(f, 600'000, 600'000); }
void MakeTruncatedFax(const std::filesystem::path& f) {
    Bitmap b{300, 200, std::vector<std::uint8_t>(300 * 200, 0)};
    for (std::size_t i = 0; i < b.Ink.size(); i += 7) b.Ink[i] = 1;
    test::WriteTiff(f, b, {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX4, 20});
    std::filesystem::resize_file(f, std::filesystem::file_size(f) * 2 / 3);
}

// A Group 4 file whose compressed data stops a third of the way, its strip's byte count saying
// so: libtiff decodes what there is, warns of the early end and reports success.
void MakeCutFaxData(const std::filesystem::path& f) {
    Bitmap b{300, 200, std::vector<std::uint8_t>(300 * 200, 0)};
    for (std::size_t i = 0; i < b.Ink.size(); i += 7) b.Ink[i] = 1;
    const std::filesystem::path whole = f.string() + ".whole";
    test::WriteTiff(whole, b, {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_CCITTFAX4});
    TIFF* in = TIFFOpen(whole.c_str(), "r");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(TIFFRawStripSize(in, 0)));
    TIFFReadRawStrip(in, 0, data.data(), static_cast<tmsize_t>(data.size()));
    TIFFClose(in);
    TIFF* out = TIFFOpen(f.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 300U);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 200U);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 200U);
    TIFFWriteRawStrip(out, 0, data.data(), static_cast<tmsize_t>(data.size() / 3 + 2));
    TIFFClose(out);
}
// A tiny file whose tiles claim a size of their own, each two bytes of data.
void MakeTileClaim(const std::filesystem::path& f, std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth,
                   std::uint32_t tileHeight) {
    TIFF* tiff = TIFFOpen(f.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileWidth);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileHeight);
    std::uint8_t run[2] = {0x81, 0x00};  // packbits: 128 zero bytes
    for (std::uint32_t t = 0; t < TIFFNumberOfTiles(tiff); ++t) TIFFWriteRawTile(tiff, t, run, 2);
    TIFFClose(tiff);
}
void MakeHugeTiles(const std::filesystem::path& f) { MakeTileClaim(f, 20000, 20000, 262144, 262144); }
void MakeWideTile(const std::filesystem::path& f) { MakeTileClaim(f, 64, 16, 0x80000000U, 16); }
void MakeFifo(const std::filesystem::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }
void MakeFolder(const std::filesystem::path& f) { std::filesystem::create_directory(f); }

class BadTiffTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadTiffTest, FailsWithAMessageAndPrintsNothing) {
    const BadFileCase& c = GetParam();
    const test::TempFolder folder;
    const std::filesystem::path file = folder / "input.tif";
    c.make(file);
    ::testing::internal::CaptureStderr();
    std::string message;
    try {
        RevealTiff(file, {FilmAxis::X, 12, 6, std::nullopt});
    } catch (const Error& e) {
        message = e.what();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::string expected = c.messageAfterName;
    if (expected.rfind(" is not", 0) == 0) {
        EXPECT_EQ(message, file.string() + expected);
    } else {
        // libtiff's own words follow the name once; they say what went wrong.
        const std::string start = "Cannot read " + file.string() + expected;
        EXPECT_EQ(message.rfind(start, 0), 0u) << message;
        EXPECT_GT(message.size(), ("Cannot read " + file.string() + ": ").size() + 3) << message;
        EXPECT_EQ(message.find(file.string(), 12 + file.string().size()), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadTiffTest, ::testing::Values(
    BadFileCase{"Greyscale", MakeGrey, " is not a 1-bit black-and-white TIFF: 1 sample of 8 bits per pixel"},
    BadFileCase{"Colour", MakeRgb, " is not a 1-bit black-and-white TIFF: 3 samples of 8 bits per pixel"},
    BadFileCase{"Palette", MakePalette,
                " is not a 1-bit black-and-white TIFF: photometric interpretation 3, where 0 (white is zero) or 1 "
                "(black is zero) is needed"},
    BadFileCase{"Text", MakeText, ": Not a TIFF file"},
    BadFileCase{"Missing", MakeNothing, ": No such file or directory"},
    BadFileCase{"Empty", MakeEmpty, ": Cannot read TIFF header"},
    BadFileCase{"Truncated", MakeTruncated, ": Read error"},
    BadFileCase{"TruncatedTall", MakeTruncatedTall, ": Read error"},
    BadFileCase{"TooWide", MakeTooWide, ": picture too large"},
    BadFileCase{"TooManyCells", MakeTooManyCells, ": picture too large"},
    BadFileCase{"TruncatedFax", MakeTruncatedFax, ": "},
    BadFileCase{"CutFaxData", MakeCutFaxData, ": the picture data is damaged: "},
    BadFileCase{"HugeTiles", MakeHugeTiles,
                ": tiles of 262144 x 262144 pixels need 8 GiB, more than the 64 MiB a picture may take"},
    BadFileCase{"WideTile", MakeWideTile, ": tiles of 2147483648 x 16 pixels need 4 GiB, more than the 64 MiB a picture may take"},
    BadFileCase{"Fifo", MakeFifo, ": not a regular file"},
    BadFileCase{"Folder", MakeFolder, ": is a folder, not a file"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace latentra
