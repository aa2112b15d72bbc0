// The export pipeline end to end: real pictures on disk, the real libbandsave.so, the file read
// back through libtiff.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cell_grid.h"
#include "engine/error.h"
#include "export/export_artwork.h"
#include "export/file_stream.h"
#include "tests/support/cell_grids.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::TempFolder;
using test::WriteBitmap;

// ---- the proposed file name -------------------------------------------------------------

struct NameCase {
    // Sizes and resolution are text, as they are passed to DefaultExportName; `separator` is the
    // decimal separator the text uses.
    const char* width;
    const char* height;
    const char* dpi;
    char separator;
    const char* expected;
};

// Lets a failing case show its values; the default print of this struct would be raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.width << " x " << c.height << " at " << c.dpi; }

class DefaultExportNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DefaultExportNameTest, JoinsTheSegments) {
    const NameCase& c = GetParam();
    // The initialisers follow the field order. The four fixed texts reappear in the expected names
    // as 3-12-3-Z-4, with the Z supplied by the function.
    ExportNameFields f{c.width, c.height, c.dpi, "3", "12", "3", "4", c.separator};
    EXPECT_EQ(DefaultExportName(f), c.expected);
}

// The size is multiplied by ten for the name: 16 gives 160, and 29,7 with a comma as separator
// gives 297. Halves go to the even neighbour, so 152.5 becomes 152 but 157.5 becomes 158.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultExportNameTest, ::testing::Values(
    NameCase{"16", "11", "1200", '.', "160x110mm1200dpi-3-12-3-Z-4.tif"},
    NameCase{"15.25", "11", "1200", '.', "152x110mm1200dpi-3-12-3-Z-4.tif"},   // 152.5 to even
    NameCase{"15.75", "11", "1200", '.', "158x110mm1200dpi-3-12-3-Z-4.tif"},
    NameCase{"16", "11", "2540", '.', "160x110mm2540dpi-3-12-3-Z-4.tif"},
    NameCase{"21,0", "29,7", "4800", ',', "210x297mm4800dpi-3-12-3-Z-4.tif"}));

TEST(DefaultExportName, SizeThatIsNotANumberIsAConversionError) {
    // The text begins with a valid number, so a parser that stops at the first foreign character
    // would accept it as 16. The whole text has to be a number.
    ExportNameFields f{"16cm", "11", "1200", "3", "12", "3", "4", '.'};
    EXPECT_THROW(DefaultExportName(f), ConversionError);
}

TEST(ExportProgress, FourRowsOfCells) {
    std::vector<int> positions;
    for (int r = 0; r < 4; ++r) positions.push_back(ExportProgress(r, 4));
    // The values follow 10 + 90 * r / 4, which is 10, 32.5, 55 and 77.5, with halves rounded to
    // even: 32 and 78.
    EXPECT_EQ(positions, (std::vector<int>{10, 32, 55, 78}));
}

// ---- end to end ----------------------------------------------------------------------------

struct TiffCloser {
    // unique_ptr calls this only for a non-null handle, so a failed open closes nothing, while a
    // throw in the middle of reading still closes the file.
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Every scanline of a bilevel TIFF, as libtiff decodes it.
std::vector<std::vector<std::uint8_t>> Scanlines(const std::filesystem::path& file, std::uint32_t& width,
                                                 std::uint32_t& height, float& xres, float& yres) {
    // The Software field's count includes its two closing NULs, which libtiff warns about.
    TIFFSetWarningHandler(nullptr);
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(file.c_str(), "r"));
    if (!tiff) throw std::runtime_error("libtiff cannot open " + file.string());
    // TIFFGetField leaves its argument untouched when the tag is absent, so the callers start from
    // 0 and a missing tag shows as a wrong value.
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &yres);
    // At one bit per pixel a scanline takes the width divided by 8, rounded up: 3 bytes for 24
    // pixels, 2 for 15.
    std::vector<std::vector<std::uint8_t>> rows(height, std::vector<std::uint8_t>(static_cast<std::size_t>(TIFFScanlineSize(tiff.get()))));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff.get(), rows[y].data(), y) < 0) throw std::runtime_error("bad scanline");
    }
    return rows;
}

class ExportArtworkTest : public ::testing::Test {
protected:
    // A valid job that the tests then change field by field. Only Picture1 is set, so a test in
    // dot mode has to set Mode and Picture2 itself. The picture may be written before or after
    // this call, but must exist before the export.
    ExportJob Job(std::int32_t pitch, std::int32_t columns, std::int32_t rows, const std::string& picture) {
        ExportJob job;
        job.Grid = test::GridOf(pitch, columns, rows);
        job.DotWidth = 3;
        // Ten-thousandths of a dpi: 12000000 stands for 1200 dpi.
        job.Dpi = 12000000;
        job.ShiftRange = 3;
        job.Picture1 = folder / picture;
        job.Output = folder / "out.tif";
        return job;
    }
    TempFolder folder;
};

TEST_F(ExportArtworkTest, WhitePictureGivesBarsAtTheLargestShift) {
    WriteBitmap(folder / "white.bmp", 7, 5, [](int, int) { return true; });
    ExportJob job = Job(12, 2, 3, "white.bmp");
    std::vector<int> positions;
    ExportArtwork(job, [&](int p) { positions.push_back(p); });

    // 0 at the start, then 10, 40 and 70 for the three rows of cells, 100 when done, and a final 0
    // that resets the display.
    EXPECT_EQ(positions, (std::vector<int>{0, 10, 40, 70, 100, 0}));
    // 326 bytes come before the pixels. Then 3 rows of cells at pitch 12 make 36 lines of 3 bytes,
    // 434 bytes in all.
    EXPECT_EQ(std::filesystem::file_size(job.Output), 326u + 36u * 3u);
    std::uint32_t w = 0, h = 0;
    float xres = 0, yres = 0;
    const auto rows = Scanlines(job.Output, w, h, xres, yres);
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 36u);
    EXPECT_FLOAT_EQ(xres, 1200.0f);
    EXPECT_FLOAT_EQ(yres, 1200.0f);
    // In bits 00011100 00000001 11000000: with the leftmost pixel in the highest bit, ink lies at
    // pixels 3 to 5 and 15 to 17. Each bar is 3 wide and starts 3 pixels into its cell of 12, the
    // full shift range.
    for (const auto& row : rows) EXPECT_EQ(row, (std::vector<std::uint8_t>{0x1C, 0x01, 0xC0}));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"out.tif", "white.bmp"}));
}

TEST_F(ExportArtworkTest, BlackPictureGivesUnshiftedBars) {
    WriteBitmap(folder / "black.bmp", 3, 3, [](int, int) { return false; }, /*whiteFirst=*/true);
    ExportJob job = Job(12, 2, 1, "black.bmp");
    // An empty progress function is allowed; the export then runs without reporting.
    ExportArtwork(job, {});
    std::uint32_t w = 0, h = 0;
    float xres = 0, yres = 0;
    for (const auto& row : Scanlines(job.Output, w, h, xres, yres)) {
        // In bits 11100000 00001110 00000000: ink at pixels 0 to 2 and 12 to 14, so both bars
        // start at the left edge of their cell.
        EXPECT_EQ(row, (std::vector<std::uint8_t>{0xE0, 0x0E, 0x00}));
    }
}

// Keeps every band's rows, packed one after another as the file holds them.
class RowBytesSink final : public BandSink {
public:
    // The band number is ignored and the rows are appended as they arrive, so the bytes match the
    // file only if the bands come in order from top to bottom.
    void consumeBand(std::int32_t, const BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto row = strip.row(k);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
    }
    std::vector<std::uint8_t> bytes;
};

TEST_F(ExportArtworkTest, TheFileHoldsTheBandsOfTheSimplestPainterByteForByte) {
    // The export's fast paths (bar rows shown alike and written gathered, bands beyond a
    // gathered write's threshold, the painters chosen for speed) against the rows of the
    // one-by-one painters on the caller's thread, with the portable kernels.
    WriteBitmap(folder / "p1.bmp", 37, 23, [](int x, int y) { return (x / 5 + y / 3) % 2 == 0; });
    // Differs from p1.bmp in size and pattern, so an export that mixed up the two pictures would
    // not match by chance.
    WriteBitmap(folder / "p2.bmp", 23, 37, [](int x, int y) { return (x / 3 + y / 7) % 2 == 1; });
    struct Case {
        std::int32_t pitch, columns, rows, dotWidth;
        bool dots;
    };
    // The row lengths run from 45 bytes (12 x 30 pixels) to 2250 (2 x 9000). Pitch 2 with dot
    // width 3 has bars wider than their cells, and 4 x 333 = 1332 pixels end in the middle of a
    // byte.
    for (const Case c : {Case{12, 30, 20, 3, false}, Case{12, 30, 20, 3, true}, Case{5, 2000, 9, 3, false},
                         Case{5, 2000, 9, 3, true}, Case{2, 9000, 40, 3, false}, Case{13, 800, 7, 11, false},
                         Case{4, 333, 50, 1, true}}) {
        ExportJob job = Job(c.pitch, c.columns, c.rows, "p1.bmp");
        job.DotWidth = c.dotWidth;
        if (c.dots) {
            job.Mode = ExportMode::DotMode;
            job.Picture2 = folder / "p2.bmp";
        }
        ExportArtwork(job, {});
        // Read before the next round, since every case writes to the same out.tif.
        const auto file = test::ReadBytes(job.Output);
        RowBytesSink sink;
        RenderChoice simplest{c.dots ? Painter::RunDots : Painter::RunBars, Kernels::Portable, 0};
        // Renders the same job a second time, straight into the sink, so the expected bytes come
        // from the simplest painters and involve no file output.
        JobPictures(job).render(job, sink, simplest);
        // Must end the test when it fails: std::equal below takes its length from the sink and
        // would run past the end of a shorter file.
        ASSERT_EQ(file.size(), 326 + sink.bytes.size());
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), file.begin() + 326))
            << "pitch " << c.pitch << ", " << c.columns << " x " << c.rows << (c.dots ? ", dots" : ", lines");
    }
}

TEST_F(ExportArtworkTest, FileSizeFollowsTheRoundedRowLength) {
    WriteBitmap(folder / "p.bmp", 4, 4, [](int x, int) { return x > 1; });
    ExportJob job = Job(5, 3, 2, "p.bmp");  // 15 x 10 pixels: rows of 2 bytes
    ExportArtwork(job, {});
    // 326 + 10 lines of 2 bytes.
    EXPECT_EQ(std::filesystem::file_size(job.Output), 346u);
    const auto bytes = test::ReadBytes(job.Output);
    std::uint32_t w = 0, h = 0;
    float xres = 0, yres = 0;
    const auto rows = Scanlines(job.Output, w, h, xres, yres);
    // Bit 0x01 of the second byte would be pixel 15, one past the last of the 15 pixels. It has to
    // stay clear although the rest of that byte is picture.
    for (const auto& row : rows) EXPECT_EQ(row[1] & 0x01, 0) << "padding bit after pixel 14";
}

TEST_F(ExportArtworkTest, ResolutionIsPassedTenThousandfold) {
    WriteBitmap(folder / "p.bmp", 2, 2, [](int, int) { return true; });
    ExportJob job = Job(12, 2, 2, "p.bmp");
    job.Dpi = 25400000;
    ExportArtwork(job, {});
    const auto bytes = test::ReadBytes(job.Output);
    // Assembles a 32-bit number stored lowest byte first. Each byte is widened to unsigned before
    // the shift; as a promoted int, a high byte of 0x80 or more would be shifted into the sign
    // bit.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    };
    // Two fractions of two 32-bit numbers each, 25400000 / 10000 = 2540 dpi. The raw bytes are
    // checked because a reader gets the same 2540 from a reduced fraction, which this test would
    // not accept.
    EXPECT_EQ(u32(218), 25400000u);
    EXPECT_EQ(u32(222), 10000u);
    EXPECT_EQ(u32(226), 25400000u);
    EXPECT_EQ(u32(230), 10000u);
}

TEST_F(ExportArtworkTest, DotModeReadsPictureTwo) {
    // Picture 1 black (no sideways shift), picture 2 white below row 0: the dots move down 0..3.
    WriteBitmap(folder / "p1.bmp", 1, 1, [](int, int) { return false; });
    // One picture row for each of the five rows of cells. The picture jumps to white at row 1, yet
    // the expected shift climbs by one pixel a row, 1, 2, 3, and then stays at the range of 3.
    WriteBitmap(folder / "p2.bmp", 1, 5, [](int, int y) { return y > 0; });
    ExportJob job = Job(12, 1, 5, "p1.bmp");
    job.DotWidth = 3;
    job.Mode = ExportMode::DotMode;
    job.Picture2 = folder / "p2.bmp";
    ExportArtwork(job, {});
    std::uint32_t w = 0, h = 0;
    float xres = 0, yres = 0;
    const auto rows = Scanlines(job.Output, w, h, xres, yres);
    // The dot's first ink row within its band moves with the vertical shift: 0, 1, 2, 3, 3.
    std::vector<int> first;
    for (int r = 0; r < 5; ++r) {
        // -1 stands for a band without ink, and the loop condition ends the search at the first
        // inked line.
        int f = -1;
        for (int k = 0; k < 12 && f < 0; ++k) {
            // Band r starts at line r * 12. Byte 0 covers the leftmost 8 pixels, enough to meet
            // the dot because picture 1 gives no sideways shift.
            if (rows[static_cast<std::size_t>(r * 12 + k)][0] != 0) f = k;
        }
        first.push_back(f);
    }
    // Without this a band with no ink, -1, would enter the comparison as if it were a position.
    ASSERT_GE(first[0], 0);
    for (int& f : first) f -= first[0];
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3, 3}));
}

TEST_F(ExportArtworkTest, AnArtworkWithHardLinksIsRewrittenForEveryName) {
    // Rewritten in place: every name sees the new artwork, cut to its length.
    WriteBitmap(folder / "p.bmp", 2, 2, [](int, int) { return true; });
    ExportJob job = Job(12, 2, 2, "p.bmp");
    { std::ofstream(job.Output) << std::string(5000, 'x'); }
    // The second name is what rules out a rename, which would leave it with the old content.
    std::filesystem::create_hard_link(job.Output, folder / "other-name.tif");
    ExportArtwork(job, {});
    // 326 + 24 lines of 3 bytes = 398, far below the 5000 bytes there before, so the file must
    // have been cut.
    EXPECT_EQ(std::filesystem::file_size(job.Output), 326u + 24u * 3u);
    EXPECT_EQ(test::ReadBytes(folder / "other-name.tif"), test::ReadBytes(job.Output));
    // A rename over out.tif would have left each file with a single name.
    EXPECT_EQ(std::filesystem::hard_link_count(job.Output), 2u);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"other-name.tif", "out.tif", "p.bmp"}));
}

TEST_F(ExportArtworkTest, ReplacesAnExistingFile) {
    WriteBitmap(folder / "p.bmp", 2, 2, [](int, int) { return true; });
    ExportJob job = Job(12, 2, 2, "p.bmp");
    { std::ofstream(job.Output) << std::string(5000, 'x'); }
    ExportArtwork(job, {});
    // The same sizes as in the hard link test, but here the target has one name only.
    EXPECT_EQ(std::filesystem::file_size(job.Output), 326u + 24u * 3u);
}

// ---- errors leave no file and an existing target intact ---------------------------------

struct FailureCase {
    // Each case starts from a valid job and `spoil` breaks one thing, in the job or in the folder,
    // so the error can be put down to that one change.
    const char* name;
    std::function<void(ExportJob&, const TempFolder&)> spoil;
    const char* message;  // a part of the message the user sees
};

// Test names carry the case's name rather than its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second Test base
// beside the one from ExportArtworkTest.
class ExportFailureTest : public ExportArtworkTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExportFailureTest, LeavesNothingBehind) {
    const FailureCase& c = GetParam();
    WriteBitmap(folder / "p.bmp", 4, 4, [](int x, int) { return x % 2 == 0; });
    ExportJob job = Job(12, 4, 4, "p.bmp");
    { std::ofstream(job.Output) << "the old artwork"; }
    // Runs last, so a case can replace any field of the finished job and the old artwork is
    // already in place.
    c.spoil(job, folder);
    try {
        ExportArtwork(job, {});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // Opened by its fixed name and not through job.Output, which some cases point elsewhere.
    std::ifstream old(folder / "out.tif");
    std::string content((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "the old artwork");
    // bad.bmp is allowed because some cases create it as a picture. Any other name would be
    // something the export left behind.
    for (const auto& name : folder.entries()) EXPECT_TRUE(name == "p.bmp" || name == "out.tif" || name == "bad.bmp") << name;
}

// The numbers sit just past a limit where there is one: 4294967296 is one more than 32 bits hold.
// For the strip, 12 x 8000 pixels are 12000 bytes a line, and 360000 lines make 4320000000 bytes,
// above the 4294967295 a TIFF can count.
INSTANTIATE_TEST_SUITE_P(Cases, ExportFailureTest, ::testing::Values(
    FailureCase{"ShiftAbove255", [](ExportJob& j, const TempFolder&) { j.ShiftRange = 256; }, "shift range"},
    FailureCase{"NegativeShift", [](ExportJob& j, const TempFolder&) { j.ShiftRange = -1; }, "shift range"},
    FailureCase{"DotWidthZero", [](ExportJob& j, const TempFolder&) { j.DotWidth = 0; }, "dot width"},
    FailureCase{"DotWidthBeyondTheTile", [](ExportJob& j, const TempFolder&) { j.DotWidth = 4097; },
                "The dot width is too large: at most 4096 pixels"},
    FailureCase{"DotWidthBeyondTheTileInDotMode", [](ExportJob& j, const TempFolder& f) {
        // The same limit as in the case before, now in dot mode. Picture2 is a valid picture, so
        // the dot width is the only thing wrong.
        j.DotWidth = 4097;
        j.Mode = ExportMode::DotMode;
        j.Picture2 = f / "p.bmp";
    }, "The dot width is too large: at most 4096 pixels"},
    FailureCase{"ResolutionZero", [](ExportJob& j, const TempFolder&) { j.Dpi = 0; }, "resolution"},
    FailureCase{"ResolutionBeyond32Bits", [](ExportJob& j, const TempFolder&) { j.Dpi = 4294967296; }, "resolution"},
    FailureCase{"NoColumns", [](ExportJob& j, const TempFolder&) { j.Grid = test::GridOf(12, 0, 4); }, "no cells"},
    FailureCase{"NoRows", [](ExportJob& j, const TempFolder&) { j.Grid = test::GridOf(12, 4, 0); }, "no cells"},
    FailureCase{"StripBeyond4GiB", [](ExportJob& j, const TempFolder&) { j.Grid = test::GridOf(12, 8000, 30000); }, "too large for a TIFF file"},
    FailureCase{"WidthBeyond32Bits", [](ExportJob& j, const TempFolder&) {
        j.Grid = test::GridOf(12, 4, 4);
        // 200000000 x 12 = 2400000000, above the 2147483647 of a signed 32-bit number. The grid's
        // other sizes still belong to 4 columns, so the check has to work out the product itself.
        j.Grid.Columns = 200000000;  // Columns x Pitch does not fit 32 bits
    }, "too large"},
    FailureCase{"PictureMissing", [](ExportJob& j, const TempFolder& f) { j.Picture1 = f / "none.bmp"; }, "none.bmp"},
    FailureCase{"PictureNotABitmap", [](ExportJob& j, const TempFolder& f) {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the export opens the file.
        std::ofstream(f / "bad.bmp") << "GIF89a not a bitmap at all";
        j.Picture1 = f / "bad.bmp";
    }, "Cannot read picture"},
    FailureCase{"SecondPictureMissing", [](ExportJob& j, const TempFolder& f) {
        // Dot mode is what makes the export read Picture2; the first picture stays valid.
        j.Mode = ExportMode::DotMode;
        j.Picture2 = f / "none.bmp";
    }, "none.bmp"},
    FailureCase{"OutputIsPictureOne", [](ExportJob& j, const TempFolder& f) { j.Output = f / "p.bmp"; },
                "p.bmp: it is also an input file"},
    FailureCase{"OutputIsPictureTwo", [](ExportJob& j, const TempFolder& f) {
        // A valid copy despite its name. As a file of its own it differs from picture one, so the
        // refusal can come only from the comparison with Picture2.
        std::filesystem::copy_file(f / "p.bmp", f / "bad.bmp");
        j.Mode = ExportMode::DotMode;
        j.Picture2 = f / "bad.bmp";
        j.Output = f / "bad.bmp";
    }, "bad.bmp: it is also an input file"},
    FailureCase{"FolderMissing", [](ExportJob& j, const TempFolder& f) {
        j.Output = f / "no-such-folder" / "out.tif";
    }, "Cannot create"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- a picture damaged part way down a large artwork -------------------------------------

struct MidwayCase {
    // With `secondDamaged` the bad file becomes Picture2, otherwise Picture1; in dot mode the
    // other one is good.bmp.
    const char* name;
    ExportMode mode;
    bool secondDamaged;  // else the first picture
};

void PrintTo(const MidwayCase& c, std::ostream* out) { *out << c.name; }

class MidwayDamageTest : public ExportArtworkTest, public ::testing::WithParamInterface<MidwayCase> {};

// 2048 x 2048 cells: the pictures are read a chunk ahead on threads of their own, and the damage
// (palette indices past a palette of one colour, from picture row 150 of 200 down) is met by
// that thread in the last quarter. The error reaches the user; the other picture's reader,
// still at work, is stopped with it; no file is left.
TEST_P(MidwayDamageTest, ReachesTheUserAndLeavesNothing) {
    const MidwayCase& c = GetParam();
    WriteBitmap(folder / "good.bmp", 200, 200, [](int x, int y) { return (x + y) % 3 == 0; });
    // White pixels carry palette index 1 and black ones 0. With a palette cut to one colour, rows
    // 0 to 149 still decode and row 150 is the first to fail.
    WriteBitmap(folder / "bad.bmp", 200, 200, [](int, int y) { return y >= 150; });
    {
        // The palette's count of colours, after the 14-byte file header and 32 bytes of the next.
        std::fstream bad(folder / "bad.bmp", std::ios::in | std::ios::out | std::ios::binary);
        // 14 + 32 = 46 is the lowest byte of a count stored lowest byte first. Its higher bytes
        // are zero for so small a number, so a single byte makes the count 1. The stream closes
        // with its block, before the export reads the picture.
        bad.seekp(46);
        bad.put(1);
    }
    // Picture row 150 of 200 falls on about row 1536 of the 2048 rows of cells, so much of the
    // artwork has been produced when the error comes up.
    ExportJob job = Job(4, 2048, 2048, c.secondDamaged ? "good.bmp" : "bad.bmp");
    job.DotWidth = 2;
    job.ShiftRange = 1;
    job.Mode = c.mode;
    if (c.mode == ExportMode::DotMode) job.Picture2 = folder / (c.secondDamaged ? "bad.bmp" : "good.bmp");
    try {
        ExportArtwork(job, {});
        FAIL() << "no error";
    } catch (const Error& error) {
        // The whole text is compared: the user must see the damaged picture's own error, not one
        // caused by stopping the other reader.
        EXPECT_STREQ(error.what(), ("Cannot read picture " + (folder / "bad.bmp").string() +
                                    ": palette index out of range").c_str());
    }
    // No out.tif: the lines already produced were never given a name.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"bad.bmp", "good.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, MidwayDamageTest, ::testing::Values(
    MidwayCase{"LineMode", ExportMode::LineMode, false},
    MidwayCase{"DotModeFirstPicture", ExportMode::DotMode, false},
    MidwayCase{"DotModeSecondPicture", ExportMode::DotMode, true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the limits, from both sides -------------------------------------------------------------

struct LimitCase {
    // Columns, rows and resolution are 64 bits wide so that a case can hold values past the 32-bit
    // limits.
    const char* name;
    std::int32_t pitch;
    std::int64_t columns;
    std::int64_t rows;
    std::int64_t dpi;
    bool accepted;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class ExportLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ExportLimitTest, AcceptedUpToTheLimitAndRefusedBeyond) {
    const LimitCase& c = GetParam();
    ExportJob job;
    // Built by hand: a side beyond 32 bits does not fit the grid's own sizes.
    job.Grid.Pitch = c.pitch;
    job.Grid.Columns = static_cast<std::int32_t>(c.columns);
    job.Grid.Rows = static_cast<std::int32_t>(c.rows);
    // Multiplied in 64 bits and then capped. For 2 x 1073741824 = 2147483648 the cap stores
    // 2147483647, which is itself a legal width, so the refusal has to come from Columns and Pitch
    // and not from this field.
    job.Grid.OutputWidth = static_cast<std::int32_t>(std::min<std::int64_t>(c.columns * c.pitch, INT32_MAX));
    job.Grid.OutputHeight = static_cast<std::int32_t>(std::min<std::int64_t>(c.rows * c.pitch, INT32_MAX));
    job.DotWidth = 3;
    job.Dpi = c.dpi;
    job.ShiftRange = 3;
    // No such picture is created here: the limits are checked from the numbers alone, without
    // opening a file.
    job.Picture1 = "p.bmp";
    if (c.accepted) {
        EXPECT_NO_THROW(CheckExportLimits(job));
    } else {
        EXPECT_THROW(CheckExportLimits(job), Error);
    }
}

// Cases come in pairs, the last value accepted and the first refused. A side may reach 2147483647
// pixels, a strip 4294967295 bytes and the resolution 4294967295 ten-thousandths of a dpi. Strip
// sizes use whole bytes per line: 524296 pixels are 65537 bytes, times 65535 lines.
INSTANTIATE_TEST_SUITE_P(Cases, ExportLimitTest, ::testing::Values(
    LimitCase{"WidestSide", 1, 2147483647, 1, 12000000, true},
    LimitCase{"OnePixelWider", 2, 1073741824, 1, 12000000, false},
    LimitCase{"TallestSide", 1, 1, 2147483647, 12000000, true},
    LimitCase{"OnePixelTaller", 2, 1, 1073741824, 12000000, false},
    LimitCase{"LargestStrip", 1, 524296, 65535, 12000000, true},        // 65537 x 65535 = 4294967295 bytes
    LimitCase{"OneByteMoreOfStrip", 1, 524288, 65536, 12000000, false},  // 65536 x 65536
    LimitCase{"HighestResolution", 12, 2, 2, 4294967295, true},          // 429496.7295 dpi
    LimitCase{"ResolutionOneStepHigher", 12, 2, 2, 4294967296, false},
    LimitCase{"LowestResolution", 12, 2, 2, 1, true},                    // 0.0001 dpi
    LimitCase{"ResolutionZero", 12, 2, 2, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ExportLimits, DotWidthUpToTheTile) {
    ExportJob job;
    job.Grid = test::GridOf(12, 2, 2);
    job.Dpi = 12000000;
    job.Picture1 = "p.bmp";
    // Far wider than the cell of 12 pixels and still accepted: the limit does not depend on the
    // pitch.
    job.DotWidth = 4096;
    EXPECT_NO_THROW(CheckExportLimits(job));
    job.DotWidth = 4097;
    EXPECT_THROW(CheckExportLimits(job), Error);
}

TEST_F(ExportArtworkTest, AFileThatCannotGrowLeavesNothingBehind) {
    // The file-size limit makes the system refuse the writes past 2000 bytes, as a full disc would.
    WriteBitmap(folder / "p.bmp", 4, 4, [](int x, int) { return x % 2 == 0; });
    // 480 x 480 pixels are 480 lines of 60 bytes, 29126 bytes with the 326 in front, so the limit
    // of 2000 is met part way through.
    ExportJob job = Job(12, 40, 40, "p.bmp");
    { std::ofstream(job.Output) << "the old artwork"; }
    // By default this signal ends the process. Ignored, it lets the write fail with the error
    // "File too large", which the export can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        ExportArtwork(job, {});
    } catch (const Error& error) {
        // Kept for later instead of checked here, so that the limit is lifted before any
        // expectation is evaluated or reported.
        message = error.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_NE(message.find("Cannot write " + job.Output.string() + ": File too large"), std::string::npos) << message;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"out.tif", "p.bmp"}));
    // The 15 bytes of "the old artwork": the failed export did not touch the existing file.
    EXPECT_EQ(std::filesystem::file_size(job.Output), 15u);
}

TEST(FileStream, AFullDiscNamesTheFileAndTheReason) {
    // On Linux this device refuses every write with "no space left", so no disc has to be filled.
    const int descriptor = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(descriptor, 0);
    FileStream stream(descriptor, "/dev/full");
    const char block[16] = {};
    try {
        stream.write(block, sizeof block);
        // Sixteen bytes may still sit in the stream's buffer after write, so the error may come up
        // only here. Either call may throw.
        stream.flush();
        // Records the failure without returning, so the descriptor is still closed below; FAIL
        // would leave the function at once.
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot write /dev/full: No space left on device");
    }
    ::close(descriptor);
}

TEST(ExportMarker, PresentOnlyWhileTheFileExists) {
    TempFolder folder;
    const auto previous = std::filesystem::current_path();
    // The marker is looked up from the current directory, so an empty folder makes sure that no
    // marker from elsewhere decides the result.
    std::filesystem::current_path(folder.path());
    EXPECT_FALSE(ExportMarkerPresent());
    { std::ofstream(kExportMarkerFile) << ""; }
    // The file is empty: its existence counts, not its content.
    EXPECT_TRUE(ExportMarkerPresent());
    // The current directory belongs to the whole process, and the folder is removed when the test
    // ends, so later tests need the old one back.
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace latentra
