// latentra-cli decoder, reveal and export --reveal run as a user runs them: a real process, real
// files, exit codes and messages, and the PNG read back by Pillow.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/tiff_reveal.h"
#include "tests/decoder/tiff_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::TempFolder;

using test::Outcome;
using test::RunProgram;
using test::Slurp;
// Each test puts its inputs in a fresh TempFolder, lets RunProgram start the command there so
// relative names resolve in it, and compares the returned exit code, standard output and standard
// error with exact text. Expected views come from calling RevealTiff in the test process on the
// same TIFF, so the command line is held to what the library computes rather than to stored
// pictures. The files are read only once the program has ended, through libtiff for TIFFs and
// through a small Python script for PNGs. The failure tests list the folder before and after the
// run, because a refused command must leave it as it was.
const std::filesystem::path kProgram = test::kCliProgram;

struct TiffSize {
    // Stays 0 x 0 when the file cannot be opened, which SizeOf relies on to report a failure.
    std::uint32_t width = 0, height = 0;
};

// Reads only the header fields through libtiff. Warnings are silenced just for the open, and the
// previous handler is put back before the null check, so the early return cannot leave the process
// without one.
TiffSize SizeOf(const std::filesystem::path& file) {
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    TIFFSetWarningHandler(warnings);
    TiffSize size;
    if (tiff == nullptr) return size;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &size.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &size.height);
    TIFFClose(tiff);
    return size;
}

// GoogleTest builds a new fixture object for every test, so each one gets its own folder and none
// sees files from another.
class DecoderCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first picture is a block in columns 13 to 29 from row 7 down, the second a band from
        // row 16 down. They must differ, since a later test expects the two film axes to give
        // different views.
        test::WriteBitmap(folder / "one.bmp", 40, 30, [](int x, int y) { return x > 12 && x < 30 && y > 6; });
        test::WriteBitmap(folder / "two.bmp", 40, 30, [](int, int y) { return y > 15; });
    }
    TempFolder folder;
};

TEST_F(DecoderCliTest, TheFilmHasTheArtworksSizeAndItsLines) {
    // Shared by both commands, so the film and the artwork are asked for with identical size,
    // resolution and line width and may be compared pixel for pixel in size.
    const std::vector<std::string> size = {"--width", "2.5", "--height", "1.7", "--dpi", "2400", "--line-width", "10"};
    std::vector<std::string> film = {"decoder", "--axis", "y", "--opaque", "3"};
    film.insert(film.end(), size.begin(), size.end());
    const Outcome made = RunProgram(folder, film);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // With no --output the name is built from the options: 2.5 x 1.7 cm becomes 25x17mm, followed
    // by the resolution, the line width 10 and the axis.
    EXPECT_EQ(made.out, "25x17mm2400dpi-10-decoder-y.tif\n");
    std::vector<std::string> artwork = {"export", "--picture1", "one.bmp", "--output", "art.tif"};
    artwork.insert(artwork.end(), size.begin(), size.end());
    ASSERT_EQ(RunProgram(folder, artwork).exitCode, 0);

    const TiffSize filmSize = SizeOf(folder / "25x17mm2400dpi-10-decoder-y.tif");
    const TiffSize artSize = SizeOf(folder / "art.tif");
    // SizeOf gives 0 x 0 for an unreadable file, so without this check two failed reads would
    // compare as equal.
    EXPECT_GT(artSize.width, 0u);
    EXPECT_EQ(filmSize.width, artSize.width);
    EXPECT_EQ(filmSize.height, artSize.height);
    // Seen through a film of its own lines at phase 0, the horizontal film is hidden entirely.
    const RevealView self = RevealTiff(folder / "25x17mm2400dpi-10-decoder-y.tif", {FilmAxis::Y, 10, 3, 0});
    // The film's ink fills rows 0 to 2 of each 10-row cell and the decoder covers those same rows,
    // so the seven rows left in view are blank and each grey value is full white, 255.
    EXPECT_EQ(self.Grey, std::vector<std::uint8_t>(self.Grey.size(), 255));
    // The phase moves the decoder's opaque rows to 6, 7 and 8. Rows 0 to 2 come into view, leaving
    // 4 white rows of 7, and 145.7 is rounded to 146.
    const RevealView shifted = RevealTiff(folder / "25x17mm2400dpi-10-decoder-y.tif", {FilmAxis::Y, 10, 3, 6});
    // Six pixels on, three of the seven clear rows of every cell are the film's ink: 255 x 4 / 7.
    EXPECT_EQ(shifted.Grey, std::vector<std::uint8_t>(self.Grey.size(), 146));
}

TEST_F(DecoderCliTest, RevealWritesOneGreyPixelPerCellAndTheSameAsTheExport) {
    const std::vector<std::string> size = {"--width", "2", "--height", "1.5", "--picture1", "one.bmp",
                                           "--picture2", "two.bmp"};
    // No --line-width is given, so the export uses its default. The view it writes can equal the
    // later reveal at 12 pixels only while the two agree.
    std::vector<std::string> artwork = {"export", "--output", "dots.tif", "--reveal", "during.png"};
    artwork.insert(artwork.end(), size.begin(), size.end());
    const Outcome exported = RunProgram(folder, artwork);
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // output begins with the contrast line.
    EXPECT_EQ(exported.out.rfind("contrast ", 0), 0u) << exported.out;
    EXPECT_NE(exported.out.find("dots.tif\n"), std::string::npos);

    const Outcome across = RunProgram(folder, {"reveal", "dots.tif", "--line-width", "12"});
    ASSERT_EQ(across.exitCode, 0) << across.err;
    // An empty phase leaves the choice to the reveal, as the command does without --phase. The
    // opaque width of 6 is half the 12-pixel line and has to match the command's default.
    const RevealView view = RevealTiff(folder / "dots.tif", {FilmAxis::X, 12, 6, std::nullopt});
    char line[160];
    // The expected line is formatted from the library's own numbers, so a changed wording or
    // number of decimals in the command shows up here.
    std::snprintf(line, sizeof line, "contrast %.4f at phase %d (without the film %.4f)\n", view.Contrast, view.Phase,
                  view.ReferenceContrast);
    EXPECT_EQ(across.out, std::string(line) + "dots-reveal-x.png\n");
    // Compared byte for byte: the view gathered while exporting and the one read from the finished
    // TIFF must give the same PNG. The name dots-reveal-x.png is derived from the input name and
    // the axis.
    EXPECT_EQ(Slurp(folder / "dots-reveal-x.png"), Slurp(folder / "during.png"));

    // The other axis with a fixed phase and a chosen output name, so none of these three options
    // can be ignored unnoticed.
    const Outcome down = RunProgram(folder, {"reveal", "dots.tif", "--line-width", "12", "--axis", "y", "--phase", "2",
                                      "--output", "down.png"});
    ASSERT_EQ(down.exitCode, 0) << down.err;
    // Pillow reads the PNG back: its size is the grid of cells and its pixels the view's.
    std::ofstream(folder / "read.py") << "from PIL import Image\n"
                                         "im = Image.open('down.png')\n"
                                         "print(im.mode, im.size[0], im.size[1])\n"
                                         "print(' '.join(str(v) for v in im.getdata()))\n";
    const Outcome pillow = RunProgram(folder, {"read.py"}, "/usr/bin/python3");
    ASSERT_EQ(pillow.exitCode, 0) << pillow.err;
    const RevealView rows = RevealTiff(folder / "dots.tif", {FilmAxis::Y, 12, 6, 2});
    // Pillow calls 8-bit grey "L". The script prints mode, width and height, then the pixels row
    // by row, which is the order of Grey.
    std::string expected = "L " + std::to_string(rows.Columns) + " " + std::to_string(rows.Rows) + "\n";
    for (std::size_t i = 0; i < rows.Grey.size(); ++i) expected += (i ? " " : "") + std::to_string(rows.Grey[i]);
    EXPECT_EQ(pillow.out, expected + "\n");
    // Both views come from one artwork, so equal values would mean that the axis made no
    // difference.
    EXPECT_NE(rows.Grey, view.Grey);
}

TEST_F(DecoderCliTest, RevealReadsEveryCompressedTiffAsThePlainFile) {
    // 15 118 x 1 890 pixels: each compressed file holds several strips.
    const std::vector<std::string> size = {"--width", "8", "--height", "1", "--dpi", "4800", "--picture1", "one.bmp",
                                           "--picture2", "two.bmp"};
    // Exports with one compression, reveals the file and returns the printed text joined to the
    // PNG bytes. It uses EXPECT because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a lambda that returns a string.
    const auto reveal = [&](const std::string& compression) {
        const std::string name = compression + ".tif";
        std::vector<std::string> artwork = {"export", "--compression", compression, "--output", name};
        artwork.insert(artwork.end(), size.begin(), size.end());
        const Outcome exported = RunProgram(folder, artwork);
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        // The output name is the same for every compression. A default name would contain the
        // input's name, and the returned text would then differ even for equal views.
        const Outcome seen = RunProgram(folder, {"reveal", name, "--line-width", "12", "--axis", "y", "-o", "view.png"});
        EXPECT_EQ(seen.exitCode, 0) << seen.err;
        // A successful run must also be silent on standard error, so a warning while decoding the
        // strips fails the test.
        EXPECT_EQ(seen.err, "");
        return seen.out + Slurp(folder / "view.png");
    };
    const std::string plain = reveal("none");
    // Makes sure the reference is a real result, since two failed runs could otherwise return
    // equal text.
    ASSERT_NE(plain.find("contrast "), std::string::npos);
    for (const char* compression : {"g4", "packbits", "deflate"}) {
        EXPECT_EQ(reveal(compression), plain) << compression;
    }
}

TEST(DecoderCliPngTest, ATallViewIsCompressedInRunsAndReadsBackWhole) {
    TempFolder folder;
    // 2-pixel cells: 37 x 700 cells, enough rows for the PNG to be compressed in several runs.
    test::Bitmap b{74, 1400, {}};
    // Ink is filled row by row. Rows 0 to 29 of every 97 are solid and the others carry a slanted
    // pattern, so neighbouring rows of cells differ and a lost or repeated one would be noticed.
    for (std::int32_t y = 0; y < b.Height; ++y)
        for (std::int32_t x = 0; x < b.Width; ++x) b.Ink.push_back(((x * 7 + y * 3) % 11 < 4 || y % 97 < 30) ? 1 : 0);
    test::WriteTiff(folder / "tall.tif", b, {});
    const Outcome o = RunProgram(folder, {"reveal", "tall.tif", "--line-width", "2", "--output", "tall.png"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the script.
    std::ofstream(folder / "read.py") << "from PIL import Image\n"
                                         "im = Image.open('tall.png')\n"
                                         "print(im.mode, im.size[0], im.size[1])\n"
                                         "print(' '.join(str(v) for v in im.getdata()))\n";
    const Outcome pillow = RunProgram(folder, {"read.py"}, "/usr/bin/python3");
    ASSERT_EQ(pillow.exitCode, 0) << pillow.err;
    // With 2-pixel cells and 1 opaque column, each cell shows one column of two pixels, so its
    // grey comes from 0, 1 or 2 inked pixels.
    const RevealView view = RevealTiff(folder / "tall.tif", {FilmAxis::X, 2, 1, std::nullopt});
    std::string expected = "L 37 700\n";
    for (std::size_t i = 0; i < view.Grey.size(); ++i) expected += (i ? " " : "") + std::to_string(view.Grey[i]);
    EXPECT_EQ(pillow.out, expected + "\n");
}

struct CliErrorCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::vector<std::string> arguments;
    // 2 for a missing or unexpected argument or an unknown axis, 1 for a bad number, a value out
    // of range or a file that cannot be used.
    int exitCode;
    const char* message;  // the start of stderr
};

class DecoderCliErrorTest : public ::testing::TestWithParam<CliErrorCase> {};

TEST_P(DecoderCliErrorTest, ExitsWithTheMessageAndLeavesNoFile) {
    const CliErrorCase& c = GetParam();
    TempFolder folder;
    test::WriteByteTiff(folder / "grey.tif", 1, PHOTOMETRIC_MINISBLACK);
    test::WriteBitmap(folder / "one.bmp", 8, 8, [](int x, int) { return x > 3; });
    // Taken after the inputs are written, so any difference afterwards comes from the program.
    const auto before = folder.entries();
    const Outcome o = RunProgram(folder, c.arguments);
    EXPECT_EQ(o.exitCode, c.exitCode);
    // Only the start is compared, as some messages go on with a reason that the cases do not spell
    // out.
    EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(folder.entries(), before);
}

// Several cases also fix the order of checks. grey.tif is never a valid artwork, yet a bad phase,
// a bad line width or an output in a missing folder is reported first, so those are examined
// before the picture's format. In the last case the export must not leave a.tif behind when only
// the reveal's target fails.
INSTANTIATE_TEST_SUITE_P(Cases, DecoderCliErrorTest, ::testing::Values(
    CliErrorCase{"RevealWithoutLineWidth", {"reveal", "grey.tif"}, 2, "latentra-cli: missing --line-width\n"},
    CliErrorCase{"RevealWithoutFile", {"reveal", "--line-width", "12"}, 2, "latentra-cli: missing ARTWORK.tif\n"},
    CliErrorCase{"RevealTwoFiles", {"reveal", "a.tif", "b.tif", "--line-width", "12"}, 2,
                 "latentra-cli: unexpected argument 'b.tif'\n"},
    CliErrorCase{"RevealBadAxis", {"reveal", "grey.tif", "--line-width", "12", "--axis", "z"}, 2,
                 "latentra-cli: --axis takes x or y, not 'z'\n"},
    CliErrorCase{"RevealGreyPicture", {"reveal", "grey.tif", "--line-width", "12"}, 1,
                 "latentra-cli: grey.tif is not a 1-bit black-and-white TIFF: 1 sample of 8 bits per pixel\n"},
    CliErrorCase{"RevealBitmap", {"reveal", "one.bmp", "--line-width", "12"}, 1, "latentra-cli: Cannot read one.bmp: "},
    CliErrorCase{"RevealMissing", {"reveal", "none.tif", "--line-width", "12"}, 1,
                 "latentra-cli: Cannot read none.tif: No such file or directory\n"},
    CliErrorCase{"RevealPhaseTooLarge", {"reveal", "grey.tif", "--line-width", "12", "--phase", "12"}, 1,
                 "latentra-cli: --phase: the phase must lie between 0 and 11 pixels\n"},
    CliErrorCase{"RevealLineWidthNotANumber", {"reveal", "grey.tif", "--line-width", "wide"}, 1,
                 "latentra-cli: --line-width: 'wide' is not a whole number\n"},
    CliErrorCase{"RevealIntoMissingFolder", {"reveal", "grey.tif", "--line-width", "12", "--output", "no/v.png"}, 1,
                 "latentra-cli: Cannot write no/v.png: "},
    CliErrorCase{"DecoderNoOpaque", {"decoder", "--opaque", "0"}, 1,
                 "latentra-cli: --opaque: the opaque width must lie between 1 and 11 pixels\n"},
    CliErrorCase{"DecoderBadWidth", {"decoder", "--width", "wide"}, 1,
                 "latentra-cli: --width: 'wide' is not a length: a number of centimetres, or a number followed by mm, cm, in or pt\n"},
    CliErrorCase{"DecoderStrayArgument", {"decoder", "film.tif"}, 2, "latentra-cli: unexpected argument 'film.tif'\n"},
    CliErrorCase{"DecoderIntoMissingFolder", {"decoder", "--output", "no/film.tif"}, 1, "latentra-cli: Cannot create "},
    CliErrorCase{"ExportRevealIntoMissingFolder",
                 {"export", "--picture1", "one.bmp", "--width", "1", "--height", "1", "--output", "a.tif",
                  "--reveal", "no/v.png"},
                 1, "latentra-cli: Cannot write no/v.png: "}),
    [](const auto& param) { return std::string(param.param.name); });

// One limit on the view's size for reveal and export --reveal, checked before any work: A4 at
// 4800 dpi with cells of 2 pixels is refused by both with the same words, at once, and leaves
// nothing behind (export --reveal took 1.64 GB for it).
TEST(DecoderCliLimitTest, RevealAndExportRevealShareTheViewLimit) {
    TempFolder folder;
    test::WriteBitmap(folder / "one.bmp", 8, 8, [](int x, int) { return x > 3; });
    {
        // A plain header of the A4 artwork's size, its pixels never written.
        TIFF* tiff = TIFFOpen((folder / "a4.tif").c_str(), "w");
        // TIFFSetField takes variable arguments and does not convert them, so the U suffix
        // supplies the unsigned 32-bit value libtiff reads for this tag.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 39685U);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 56125U);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // One strip covers the whole height, and only its first row is written below, which keeps
        // the file small despite its declared size.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 56125U);
        std::vector<std::uint8_t> row(39685 / 8 + 1, 0);
        TIFFWriteScanline(tiff, row.data(), 0, 0);
        TIFFClose(tiff);
    }
    const auto before = folder.entries();
    // Partial cells count: 39685 / 2 and 56125 / 2 round up to 19843 and 28063, about 557 million
    // cells against a limit of 268 million. Both commands must end with this same text after their
    // own opening words.
    const std::string limit = "the view would have 19843 x 28063 cells, at most 268435456\n";
    const Outcome exported = RunProgram(folder, {"export", "--picture1", "one.bmp", "--width", "21", "--height", "29.7",
                                                 "--dpi", "4800", "--line-width", "2", "--output", "a.tif", "--reveal", "v.png"});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_EQ(exported.err, "latentra-cli: The artwork is too large to reveal: " + limit);
    const Outcome revealed = RunProgram(folder, {"reveal", "a4.tif", "--line-width", "2", "--output", "v.png"});
    EXPECT_EQ(revealed.exitCode, 1);
    EXPECT_EQ(revealed.err, "latentra-cli: Cannot read a4.tif: picture too large: " + limit);
    EXPECT_EQ(folder.entries(), before);
}

TEST(DecoderCliHelpTest, ExplainsEveryOption) {
    TempFolder folder;
    const Outcome decoder = RunProgram(folder, {"decoder", "--help"});
    EXPECT_EQ(decoder.exitCode, 0);
    for (const char* option : {"--width", "--height", "--dpi", "--line-width", "--axis", "--opaque", "--output"})
        EXPECT_NE(decoder.out.find(option), std::string::npos) << option;
    const Outcome reveal = RunProgram(folder, {"reveal", "--help"});
    EXPECT_EQ(reveal.exitCode, 0);
    // ARTWORK.tif and contrast are not options: the help must also name the input file and mention
    // the figure that the command prints.
    for (const char* option : {"ARTWORK.tif", "--line-width", "--axis", "--phase", "--opaque", "--output", "contrast"})
        EXPECT_NE(reveal.out.find(option), std::string::npos) << option;
    const Outcome exported = RunProgram(folder, {"export", "--help"});
    EXPECT_NE(exported.out.find("--reveal"), std::string::npos);
    const Outcome top = RunProgram(folder, {"--help"});
    EXPECT_NE(top.out.find("decoder"), std::string::npos);
    EXPECT_NE(top.out.find("reveal"), std::string::npos);
}

}  // namespace
}  // namespace latentra
