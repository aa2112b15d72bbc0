// The decoder film file read back with libtiff, its refused values, and the decoder preview
// against the exported artwork read back from its file.
#include "export/decoder_film.h"

#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/reveal_sink.h"
#include "export/decoder_preview.h"
#include "export/export_artwork.h"
#include "pictures/tiff_reveal.h"
#include "tests/decoder/artwork_bitmap.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

// These tests call the library in process, using small grids from GridOf. WriteDecoderFilm is
// checked by decoding its file bit by bit and by jobs it must refuse before creating anything. The
// preview is checked by computing one view along three routes: RenderDecoderPreview in memory, a
// RevealSink attached to ExportArtwork, and RevealTiff on the finished file. All three must agree,
// so a change to the drawing or the revealing has to hold for each route.
struct FilmCase {
    const char* name;
    FilmAxis axis;
    // The pitch is a cell's side in pixels and the opaque width is the inked part of it. Columns
    // and rows count cells, so a pitch of 12 with 20 columns is 240 pixels wide.
    std::int32_t pitch, columns, rows, opaque;
    // In ten-thousandths of a dpi: 12000000 is 1200 dpi.
    std::int64_t dpi;
};

class DecoderFilmTest : public ::testing::TestWithParam<FilmCase> {};

TEST_P(DecoderFilmTest, LibtiffReadsTheLinesAtTheirPlaces) {
    const FilmCase& c = GetParam();
    const test::TempFolder folder;
    DecoderFilmJob job;
    job.Grid = test::GridOf(c.pitch, c.columns, c.rows);
    job.Dpi = c.dpi;
    job.Axis = c.axis;
    job.Opaque = c.opaque;
    job.Output = folder / "film.tif";
    std::vector<int> progress;
    WriteDecoderFilm(job, [&](int position) { progress.push_back(position); });
    // The film must be the only entry, so no temporary file may remain beside it.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"film.tif"});

    const std::uint32_t w = static_cast<std::uint32_t>(c.pitch * c.columns);
    const std::uint32_t h = static_cast<std::uint32_t>(c.pitch * c.rows);
    // Rows are padded to whole bytes: 35 pixels take 5 bytes, with 5 unused bits at the end.
    const std::size_t rowBytes = (w + 7) / 8;
    // 326 bytes surround the pixels whatever the size. A 240 x 108 film has 30 bytes a row, so
    // 3240 + 326 = 3566 bytes.
    EXPECT_EQ(std::filesystem::file_size(job.Output), 326 + rowBytes * h);

    // The header's Software text ends in two NUL bytes, which libtiff warns about.
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(job.Output.c_str(), "r");
    TIFFSetWarningHandler(warnings);
    ASSERT_NE(tiff, nullptr);
    std::uint32_t width = 0, height = 0;
    // Photometric starts at 9 because the expected value, white is zero, is itself 0. Starting
    // from 0 would let a missing tag pass.
    std::uint16_t bits = 0, samples = 0, photometric = 9, compression = 0, unit = 0;
    float xres = 0, yres = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(bits, 1);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(xres, static_cast<float>(c.dpi) / 10000);
    EXPECT_FLOAT_EQ(yres, static_cast<float>(c.dpi) / 10000);

    std::vector<std::uint8_t> row(rowBytes);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1);
        // Runs past the width to the end of the last byte, so the padding bits are tested too and
        // must be white.
        for (std::uint32_t x = 0; x < rowBytes * 8; ++x) {
            // The leftmost pixel is the highest bit of its byte, and a set bit is black in this
            // photometric form.
            const bool black = (row[x / 8] >> (7 - x % 8) & 1) != 0;
            const std::uint32_t along = c.axis == FilmAxis::X ? x : y;
            // Every cell starts with its ink. With a pitch of 7 and 3 opaque pixels, 0 to 2 and 7
            // to 9 are black and 3 to 6 are clear. Vertical lines depend on x alone, horizontal
            // ones on y alone.
            const bool expected = x < w && static_cast<std::int32_t>(along % static_cast<std::uint32_t>(c.pitch)) < c.opaque;
            // Mismatches are counted and checked once after the loop, which gives one failure
            // instead of one for each pixel.
            wrong += black != expected;
        }
    }
    TIFFClose(tiff);
    EXPECT_EQ(wrong, 0u);
    // One call at the start, one for each row of cells, then 100 and a final 0. Nine rows give 12
    // calls, with the rows at positions 1 to 9.
    ASSERT_EQ(progress.size(), static_cast<std::size_t>(c.rows) + 3);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress[1], ExportProgress(0, c.rows));
    EXPECT_EQ(progress[static_cast<std::size_t>(c.rows)], ExportProgress(c.rows - 1, c.rows));
    EXPECT_EQ(progress[progress.size() - 2], 100);
    EXPECT_EQ(progress.back(), 0);
}

// The odd widths of 35 and 27 pixels end inside a byte. The thin and wide lines take the smallest
// and largest opaque width for a pitch of 10, and a pitch of 2 is the least that holds both ink
// and a gap.
INSTANTIATE_TEST_SUITE_P(Cases, DecoderFilmTest, ::testing::Values(
    FilmCase{"VerticalDefaults", FilmAxis::X, 12, 20, 9, 6, 12000000},
    FilmCase{"HorizontalDefaults", FilmAxis::Y, 12, 20, 9, 6, 12000000},
    FilmCase{"VerticalOddWidth", FilmAxis::X, 7, 5, 4, 3, 25400000},
    FilmCase{"HorizontalOddWidth", FilmAxis::Y, 9, 3, 5, 4, 48000000},
    FilmCase{"ThinLines", FilmAxis::X, 10, 4, 2, 1, 30000000},
    FilmCase{"WideLines", FilmAxis::Y, 10, 4, 3, 9, 30000000},
    FilmCase{"SmallestPitch", FilmAxis::X, 2, 13, 2, 1, 12000000}),
    [](const auto& param) { return std::string(param.param.name); });

struct BadFilmJobCase {
    const char* name;
    std::int32_t pitch, columns, rows, opaque;
    std::int64_t dpi;
    const char* message;
};

class BadFilmJobTest : public ::testing::TestWithParam<BadFilmJobCase> {};

TEST_P(BadFilmJobTest, IsRefusedBeforeAnyFileIsCreated) {
    const BadFilmJobCase& c = GetParam();
    const test::TempFolder folder;
    DecoderFilmJob job;
    // GridOf is given at least one column, and the real count is then written over it. Columns and
    // OutputWidth have to be changed together to keep the grid consistent.
    job.Grid = test::GridOf(c.pitch, std::max(c.columns, 1), c.rows);
    job.Grid.Columns = c.columns;
    job.Grid.OutputWidth = c.columns * c.pitch;
    job.Dpi = c.dpi;
    job.Opaque = c.opaque;
    job.Output = folder / "film.tif";
    try {
        // An empty progress callback is allowed.
        WriteDecoderFilm(job, {});
        // FAIL returns from the test, so the folder is examined only after a refusal.
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(folder.entries().empty());
}

// Too many bytes: 8000 x 12 = 96000 pixels make 12000 bytes a row, and 40000 x 12 = 480000 rows
// bring that to 5760000000. With a pitch of 1 no opaque width could be valid, and the message
// about the pitch must win.
INSTANTIATE_TEST_SUITE_P(Cases, BadFilmJobTest, ::testing::Values(
    BadFilmJobCase{"NoOpaque", 12, 4, 4, 0, 12000000,
                   "The opaque width must lie between 1 and 11 pixels (one less than the line width)"},
    BadFilmJobCase{"AllOpaque", 12, 4, 4, 12, 12000000,
                   "The opaque width must lie between 1 and 11 pixels (one less than the line width)"},
    BadFilmJobCase{"PitchOne", 1, 4, 4, 1, 12000000,
                   "The line width must give cells of at least 2 pixels for a decoder film"},
    BadFilmJobCase{"NoColumns", 12, 0, 4, 6, 12000000,
                   "The artwork has no cells: enlarge the print size or reduce the line width"},
    BadFilmJobCase{"TooManyBytes", 12, 8000, 40000, 6, 12000000,
                   "The artwork is too large for a TIFF file without compression: 5760000000 bytes of pixels, at most "
                   "4294967295; use --compression g4 or a PDF"},
    BadFilmJobCase{"NoResolution", 12, 4, 4, 6, 0, "The resolution must lie between 0.0001 and 429496.7295 dpi"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DecoderFilmTest, AnUnwritableTargetLeavesNothingBehind) {
    const test::TempFolder folder;
    DecoderFilmJob job;
    job.Grid = test::GridOf(12, 4, 4);
    job.Dpi = 12000000;
    job.Opaque = 6;
    // The parent folder does not exist, and the empty listing below shows that the writer does not
    // create it.
    job.Output = folder / "missing" / "film.tif";
    EXPECT_THROW(WriteDecoderFilm(job, {}), Error);
    EXPECT_TRUE(folder.entries().empty());
}

// Pictures for the preview: a bar of white on picture 1, a white disc on picture 2.
void WritePictures(const test::TempFolder& folder) {
    // The bar spans columns 20 to 43 and the disc has a radius of 15. Only the first picture
    // shares the 4:3 shape of the 48 x 36 grid used below.
    test::WriteBitmap(folder / "one.bmp", 64, 48, [](std::int32_t x, std::int32_t) { return x >= 20 && x < 44; });
    test::WriteBitmap(folder / "two.bmp", 50, 50, [](std::int32_t x, std::int32_t y) {
        return (x - 25) * (x - 25) + (y - 25) * (y - 25) < 15 * 15;
    }, true);
}

class DecoderPreviewTest : public ::testing::TestWithParam<ExportMode> {};

TEST_P(DecoderPreviewTest, MatchesTheExportedFileSeenThroughTheFilm) {
    const test::TempFolder folder;
    WritePictures(folder);
    ExportJob job;
    job.Grid = test::GridOf(12, 48, 36);
    job.DotWidth = 3;
    job.Dpi = 12000000;
    job.ShiftRange = 3;
    job.Mode = GetParam();
    job.Picture1 = folder / "one.bmp";
    // Both bitmaps are on disk in either mode, but line mode is given only the first, which is why
    // it must return no second view.
    if (job.Mode == ExportMode::DotMode) job.Picture2 = folder / "two.bmp";

    // A valid target is set on purpose, so the folder listing can show that the preview leaves it
    // alone.
    job.Output = folder / "ignored.tif";
    std::vector<int> progress;
    const DecoderPreview preview = RenderDecoderPreview(job, [&](int p) { progress.push_back(p); });
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"one.bmp", "two.bmp"})) << "the preview wrote a file";
    ASSERT_EQ(progress.size(), 36u + 3u);
    EXPECT_EQ(progress.front(), 0);
    // The 36 rows of cells move the progress from 10 to 98, and 100 is reported only after the
    // last of them.
    EXPECT_EQ(progress[1], 10);
    EXPECT_EQ(progress[36], 98);
    EXPECT_EQ(progress[37], 100);
    EXPECT_EQ(progress.back(), 0);

    // The same job exported, with the film also watching the bands as they are written.
    RevealSink alongside(job.Grid.OutputWidth, job.Grid.OutputHeight,
                         {FilmAxis::X, 12, DefaultOpaqueWidth(12), std::nullopt});
    job.Output = folder / "art.tif";
    // The job holds only a pointer, so the sink must outlive ExportArtwork, and its view is taken
    // with finish after the export has returned.
    job.ExtraSink = &alongside;
    ExportArtwork(job, {});
    const RevealView during = alongside.finish();
    // The opaque width of 6 must equal DefaultOpaqueWidth(12), or this view could not match the
    // sink's.
    const RevealView lines = RevealTiff(job.Output, {FilmAxis::X, 12, 6, std::nullopt});

    EXPECT_EQ(preview.Picture1.Columns, 48);
    EXPECT_EQ(preview.Picture1.Rows, 36);
    EXPECT_EQ(preview.Picture1.Grey, lines.Grey);
    EXPECT_EQ(preview.Picture1.Phase, lines.Phase);
    EXPECT_DOUBLE_EQ(preview.Picture1.Contrast, lines.Contrast);
    EXPECT_EQ(during.Grey, lines.Grey);
    // Agreement alone could also come from flat grey views, so the picture must stand out clearly
    // as well.
    EXPECT_GT(lines.Contrast, 0.5);
    if (job.Mode == ExportMode::DotMode) {
        // Stops the test here if the view is absent, since the lines below dereference it.
        ASSERT_TRUE(preview.Picture2.has_value());
        const RevealView rows = RevealTiff(job.Output, {FilmAxis::Y, 12, 6, std::nullopt});
        EXPECT_EQ(preview.Picture2->Grey, rows.Grey);
        EXPECT_EQ(preview.Picture2->Phase, rows.Phase);
        EXPECT_GT(rows.Contrast, 0.5);
        // The two directions of the film must bring out different pictures from one artwork.
        EXPECT_NE(rows.Grey, lines.Grey);
    } else {
        EXPECT_FALSE(preview.Picture2.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DecoderPreviewTest, ::testing::Values(ExportMode::LineMode, ExportMode::DotMode),
                         [](const auto& param) { return param.param == ExportMode::LineMode ? "Line" : "Dot"; });

// The preview writes no file, so no file form's limit applies: an artwork beyond the plain TIFF's
// 4 GiB strip gets as far as its pictures (here a missing one) instead of a hint to compress.
class DecoderPreviewErrorTest : public ::testing::TestWithParam<std::int32_t> {};  // columns of 12 px

TEST_P(DecoderPreviewErrorTest, AMissingPictureIsTheExportsError) {
    const test::TempFolder folder;
    ExportJob job;
    job.Grid = test::GridOf(12, GetParam(), 8);
    job.DotWidth = 3;
    job.Dpi = 12000000;
    job.ShiftRange = 3;
    job.Picture1 = folder / "absent.bmp";
    try {
        RenderDecoderPreview(job, {});
        FAIL() << "accepted";
    } catch (const Error& e) {
        // The prefix includes the full path, and the reason after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read picture " + job.Picture1.string(), 0), 0u) << e.what();
    }
}

// 8 x 8 cells, and 31,250,000 x 8 cells: 375,000,000 x 96 pixels, 4.5 GB as one strip, yet a view
// of 250,000,000 cells, within the reveal's limit.
INSTANTIATE_TEST_SUITE_P(Sizes, DecoderPreviewErrorTest, ::testing::Values(8, 31250000));

TEST(DecoderPreviewTest, AViewBeyondTheRevealsLimitIsRefusedFirst) {
    const test::TempFolder folder;
    ExportJob job;
    // 40000000 x 8 is 320 million cells, above the limit of 268435456. The picture is missing too,
    // so getting the size message proves that the limit is tested before the picture is opened.
    job.Grid = test::GridOf(12, 40000000, 8);
    job.DotWidth = 3;
    job.Dpi = 12000000;
    job.ShiftRange = 3;
    job.Picture1 = folder / "absent.bmp";
    try {
        RenderDecoderPreview(job, {});
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("40000000 x 8 cells, at most 268435456"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace latentra
