// latentra-cli as a user runs it: a real process, real files, exit codes and messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dot_tile.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::TempFolder;
using test::WriteBitmap;

using test::Outcome;
using test::RunProgram;
// The built program's path, needed here only as the source of the copy that
// AMissingLibraryIsReportedBeforeAnyFile makes; the other tests let RunProgram pick the program by
// default.
const std::filesystem::path kProgram = test::kCliProgram;

// GoogleTest builds a new fixture for each test, so each one starts in its own folder holding
// nothing but word.bmp. Tests that compare folder.entries() rely on that: another file added in
// SetUp has to be added to their expected lists too.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Squares of 5 pixels, 8 across and 4 down, starting with true at the top left because (0
        // + 0) % 2 is 0. True paints white, as second.bmp in DotModeWithASecondPicture shows.
        WriteBitmap(folder / "word.bmp", 40, 20, [](int x, int y) { return (x / 5 + y / 5) % 2 == 0; });
    }
    TempFolder folder;
};

TEST_F(CliTest, ExportWithDefaultsWritesTheProposedName) {
    // Without --output the program makes up the file name from its settings and prints it, so the
    // name itself is under test here.
    const Outcome o = RunProgram(folder, {"export", "--picture1", "word.bmp"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The last number is worked out with the engine's own functions, so a redrawn dot tile of
    // width 3 changes the expected name along with the program's. The other parts are the defaults
    // written out and have to be edited by hand when a default changes.
    const std::string name =
        "160x110mm1200dpi-3-12-3-Z-" + std::to_string(CoveragePercent(DrawDotTile(3).BlackPixelCount, 12)) + ".tif";
    EXPECT_EQ(o.out, name + "\n");
    EXPECT_EQ(o.err, "") << "progress shows only on a terminal";
    // 16 x 11 cm at 1200 dpi in cells of 12: 630 x 433 cells (629.92, 433.07 rounded).
    const auto file = folder / name;
    // One bit per pixel, uncompressed, each row padded to whole bytes: 630 * 12 = 7560 pixels are
    // 945 bytes, and 433 * 12 = 5196 rows give 4910220 bytes, 4910546 with the header. The + 7
    // rounds a partly filled byte up; here 7560 divides evenly.
    EXPECT_EQ(std::filesystem::file_size(file), 326u + 433u * 12u * ((630u * 12u + 7u) / 8u));
}

TEST_F(CliTest, PillowSeesBlackBarsOnWhitePaper) {
    // The size is chosen to come out in whole cells: 0.635 cm is a quarter of an inch, so 300
    // pixels or 25 cells high, and no rounding enters the expected counts.
    const Outcome o = RunProgram(folder, {"export", "--picture1", "word.bmp", "--width", "1.27", "--height", "0.635",
                                   "--dpi", "1200", "--line-width", "12", "--output", "small.tif"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "small.tif\n");
    // 1.27 cm at 1200 dpi is 600 pixels: 50 x 25 cells. Count the black pixels per row with Pillow:
    // every row carries one bar of 3 black pixels in each of the 50 cells.
    const std::string script =
        "from PIL import Image\n"
        "im = Image.open('small.tif')\n"
        "assert im.mode == '1', im.mode\n"
        "w, h = im.size\n"
        "px = im.load()\n"
        "counts = {sum(1 for x in range(w) if px[x, y] == 0) for y in range(h)}\n"
        "print(w, h, sorted(counts))\n";
    { std::ofstream(folder / "check.py") << script; }
    // The third argument replaces latentra-cli with another program. The script opens small.tif by
    // its bare name, so it depends on being run inside the folder.
    const Outcome py = RunProgram(folder, {"check.py"}, "/usr/bin/python3");
    // A failed assert in the script, such as a mode other than '1', ends Python with a non-zero
    // code, and its message is in py.err.
    ASSERT_EQ(py.exitCode, 0) << py.err;
    // The counts are gathered in a set, so a single element means that all 300 rows agree: 50
    // cells * 3 black pixels = 150. One deviating row would add a second number to the list.
    EXPECT_EQ(py.out, "600 300 [150]\n");
}

TEST_F(CliTest, DotModeWithASecondPicture) {
    // The left five columns are white and the right five black, which gives the script two halves
    // with different expected shifts.
    WriteBitmap(folder / "second.bmp", 10, 10, [](int x, int) { return x < 5; });
    // No --dpi or --line-width, so the defaults of 1200 dpi and 12 pixels apply: 2 cm is 944.9
    // pixels or 78.7 cells, rounded to 79, and 1 cm is 39.4 cells, rounded to 39.
    const Outcome o = RunProgram(folder, {"export", "--picture1", "word.bmp", "--picture2", "second.bmp", "--width", "2",
                                   "--height", "1", "--output", "dots.tif"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Outcome info = RunProgram(folder, {"-c", "from PIL import Image; im = Image.open('dots.tif'); print(im.size)"},
                             "/usr/bin/python3");
    EXPECT_EQ(info.out, "(948, 468)\n");  // 79 x 39 cells of 12 pixels
    // Each cell holds one whole dot, alike in every cell, moved down 3 pixels where picture 2 is white (its left half)
    // and not at all where it is black, and sideways 0 to 3 pixels as picture 1's squares say.
    const std::string script =
        "from PIL import Image\n"
        "im = Image.open('dots.tif'); w, h = im.size; px = im.load(); P = 12\n"
        "cols, rows = w // P, h // P\n"
        "counts, left, right, across = set(), set(), set(), set()\n"
        "for cy in range(rows):\n"
        "    for cx in range(cols):\n"
        "        ink = [(x - cx * P, y - cy * P) for y in range(cy * P, cy * P + P)\n"
        "               for x in range(cx * P, cx * P + P) if px[x, y] == 0]\n"
        "        counts.add(len(ink))\n"
        "        if not ink: continue\n"
        "        down = min(y for x, y in ink)\n"
        "        across.add(min(x for x, y in ink))\n"
        "        if cx < cols // 2 - 2: left.add(down)\n"
        "        if cx > cols // 2 + 2: right.add(down)\n"
        "whole = len(counts) == 1 and 1 <= min(counts) <= 9\n"
        "print('one whole dot a cell' if whole else sorted(counts), sorted(left), sorted(right), sorted(across))\n";
    { std::ofstream(folder / "dots.py") << script; }
    // With 79 columns, cols // 2 is 39, so the script reads the downward shift left of column 37
    // and right of column 41. The five columns between, where the halves of picture 2 meet, count
    // only for the amount of ink and the sideways shift. A cell without ink puts 0 into counts,
    // which makes the "whole" test fail.
    const Outcome cells = RunProgram(folder, {"dots.py"}, "/usr/bin/python3");
    ASSERT_EQ(cells.exitCode, 0) << cells.err;
    // The same ink in every cell, within the dot's 3 x 3 square.
    EXPECT_EQ(cells.out, "one whole dot a cell [3] [0] [0, 1, 2, 3]\n");
}

// One failing command line and what the user gets back. The name becomes part of the GoogleTest
// test name, so it must be unique in the table and made of letters and digits.
struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    // The code can't be derived from the kind of mistake alone: an unknown --fit gives 2, while an
    // unknown --compression gives 1.
    int exitCode;
    const char* message;  // the first line of stderr
};

// Test names carry the case's name rather than its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

// Deriving from CliTest gives every case a new folder with word.bmp, so one case can't leave a
// file that another would trip over.
class CliErrorTest : public CliTest, public ::testing::WithParamInterface<ErrorCase> {};

// EXPECT rather than ASSERT throughout, so a failing case reports its code, message, output and
// files in one run.
TEST_P(CliErrorTest, ExitsWithTheMessageAndLeavesNoFile) {
    const ErrorCase& c = GetParam();
    std::vector<std::string> arguments = c.arguments;
    const Outcome o = RunProgram(folder, arguments);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
    // Only the first line is compared, so a usage hint on later lines is free to change. With no
    // line break at all, find returns npos and substr takes the whole text.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.message);
    EXPECT_EQ(o.out, "");
    // The list must match exactly, so a half-written output or a leftover temporary file fails the
    // case as well.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"word.bmp"}));
}

// The messages are matched word for word, including the system's own "No such file or directory".
// In NotAPicture, /proc/self/cmdline can be opened and read but holds no image, so the error comes
// from recognising the format and not from opening the file. The function at the end turns each
// case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, CliErrorTest, ::testing::Values(
    ErrorCase{"WidthNotANumber", {"export", "--picture1", "word.bmp", "--width", "abc"}, 1,
              "latentra-cli: --width: 'abc' is not a length: a number of centimetres, or a number followed by mm, cm, in or pt"},
    ErrorCase{"CommaIsNotTheSeparator", {"export", "--picture1", "word.bmp", "--dpi", "1200,5"}, 1,
              "latentra-cli: --dpi: '1200,5' is not a number"},
    ErrorCase{"LineWidthNotAnInteger", {"export", "--picture1", "word.bmp", "--line-width", "12.5"}, 1,
              "latentra-cli: --line-width: '12.5' is not a whole number"},
    ErrorCase{"LineWidthZero", {"export", "--picture1", "word.bmp", "--line-width", "0"}, 1,
              "latentra-cli: --line-width: the line width must be at least 1 pixel"},
    ErrorCase{"ShiftTooLarge", {"export", "--picture1", "word.bmp", "--shift", "300"}, 1,
              "latentra-cli: --shift: the shift range must lie between 0 and 255 pixels"},
    ErrorCase{"PictureMissing", {"export", "--picture1", "nothing.bmp"}, 1,
              "latentra-cli: Cannot read picture nothing.bmp: No such file or directory"},
    ErrorCase{"UnknownOption", {"export", "--picture1", "word.bmp", "--colour", "red"}, 2,
              "latentra-cli: Unknown option 'colour'."},
    ErrorCase{"MissingValue", {"export", "--picture1"}, 2, "latentra-cli: Missing value after '--picture1'."},
    ErrorCase{"MissingPicture", {"export"}, 2, "latentra-cli: missing --picture1"},
    ErrorCase{"UnknownCompression", {"export", "--picture1", "word.bmp", "--compression", "lzw", "-o", "a.tif"}, 1,
              "latentra-cli: --compression: 'lzw' is not none, g4, packbits or deflate"},
    ErrorCase{"PdfWithPackBits", {"export", "--picture1", "word.bmp", "--compression", "packbits", "-o", "a.pdf"}, 1,
              "latentra-cli: --compression: a PDF takes deflate or g4, not 'packbits'"},
    ErrorCase{"UnknownCommand", {"paint"}, 2, "latentra-cli: unknown command 'paint'"},
    ErrorCase{"PictureAndText", {"export", "--picture1", "word.bmp", "--text1", "VOID"}, 2,
              "latentra-cli: give --picture1 or --text1, not both"},
    ErrorCase{"EmptyText", {"export", "--text1", ""}, 2, "latentra-cli: --text1 is empty"},
    ErrorCase{"UnknownFit", {"export", "--picture1", "word.bmp", "--fit", "wide"}, 2,
              "latentra-cli: --fit takes stretch, contain or cover, not 'wide'"},
    ErrorCase{"UnknownFont", {"export", "--text1", "VOID", "--font", "No Such Font"}, 1,
              "latentra-cli: Cannot show the text \"VOID\": No installed font is called \"No Such Font\" (fc-list "
              "lists them)"},
    ErrorCase{"NotAPicture", {"export", "--picture1", "/proc/self/cmdline"}, 1,
              "latentra-cli: Cannot read picture /proc/self/cmdline: not a BMP, PNG, TIFF, JPEG or SVG file"}),
    [](const auto& p) { return std::string(p.param.name); });

// The artwork's pixels, after the 326-byte header (whose date may differ between runs).
std::string PixelsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // A file shorter than the header makes substr throw std::out_of_range, which GoogleTest
    // reports as a failure of the test.
    return bytes.str().substr(326);
}

TEST_F(CliTest, ATypedTextTakesThePlaceOfAPicture) {
    // Shared by all three runs, so that the text is the only thing that can change the pixels.
    const std::vector<std::string> size = {"--width", "3", "--height", "2"};
    // Exports one text, checks the exit code and the printed name, and hands back the pixels. It
    // uses EXPECT because ASSERT returns without a value, which a lambda returning a string can't
    // do.
    const auto run = [&](const std::string& text, const std::string& output) {
        std::vector<std::string> arguments = {"export", "--text1", text, "--output", output};
        arguments.insert(arguments.end(), size.begin(), size.end());
        const Outcome o = RunProgram(folder, arguments);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, output + "\n");
        return PixelsOf(folder / output);
    };
    // "\n" typed as two characters starts a new line, as a real line break does.
    const std::string typed = run("A\\nB", "typed.tif");
    // Here the argument holds a real line break byte; the call before passes a backslash followed
    // by the letter n.
    const std::string broken = run("A\nB", "broken.tif");
    const std::string oneLine = run("AB", "one.tif");
    EXPECT_EQ(typed, broken);
    // Guards the comparison above: if line breaks were dropped in both forms, they would still
    // equal each other, but also "AB".
    EXPECT_NE(typed, oneLine);
    // In dot mode with a second text.
    const Outcome dots = RunProgram(folder, {"export", "--text1", "A", "--text2", "B", "--width", "2", "--height",
                                             "1", "--output", "dots.tif"});
    ASSERT_EQ(dots.exitCode, 0) << dots.err;
    const Outcome info = RunProgram(folder, {"-c", "from PIL import Image; im = Image.open('dots.tif'); print(im.size)"},
                                    "/usr/bin/python3");
    // The same 79 x 39 cells as in DotModeWithASecondPicture, since size and defaults are the
    // same.
    EXPECT_EQ(info.out, "(948, 468)\n");
}

TEST_F(CliTest, FitChangesHowThePictureLiesOnTheGrid) {
    // A tall picture on a wide grid: contained it leaves white bands left and right, covered it
    // is cropped top and bottom, stretched it is neither.
    WriteBitmap(folder / "tall.bmp", 10, 40, [](int x, int y) { return (x / 2 + y / 4) % 2 == 0; });
    // Filled in loop order: 0 is stretch, 1 contain, 2 cover. The checks below use these indices.
    std::vector<std::string> pixels;
    // The grid is 118 x 39 cells and the picture four times as high as wide, so the modes differ
    // widely: contained it is about 10 cells wide, covered it would be 472 cells high with 39 of
    // them kept.
    for (const char* fit : {"stretch", "contain", "cover"}) {
        const std::string output = std::string(fit) + ".tif";
        const Outcome o = RunProgram(folder, {"export", "--picture1", "tall.bmp", "--fit", fit, "--width", "3",
                                              "--height", "1", "--output", output});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        pixels.push_back(PixelsOf(folder / output));
    }
    const Outcome plain = RunProgram(folder, {"export", "--picture1", "tall.bmp", "--width", "3", "--height", "1",
                                              "--output", "plain.tif"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(PixelsOf(folder / "plain.tif"), pixels[0]) << "stretch is the default";
    // All three pairs are compared, because contain and cover could both differ from stretch and
    // still be the same as each other.
    EXPECT_NE(pixels[1], pixels[0]);
    EXPECT_NE(pixels[2], pixels[0]);
    EXPECT_NE(pixels[2], pixels[1]);
}

TEST_F(CliTest, CompressionAndTheNameChooseTheOutputForm) {
    struct Case {
        std::vector<std::string> arguments;
        // Both the file to look for and the name the program must print.
        std::string file;
        std::string tiffinfoSays;  // empty for a PDF
    };
    const std::vector<std::string> artwork = {"export", "--picture1", "word.bmp", "--width", "2", "--height", "1"};
    const std::vector<std::string> film = {"decoder", "--width", "2", "--height", "1"};
    // Takes the list by value, so the shared artwork and film lists stay as they are for the next
    // case.
    const auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    // The extension picks TIFF or PDF and --compression picks the packing inside, so g4 appears
    // with both. The first PDF case leaves the compression to the program.
    const Case cases[] = {
        {with(artwork, {"--compression", "g4", "-o", "a.tif"}), "a.tif", "Compression Scheme: CCITT Group 4"},
        {with(artwork, {"--compression", "deflate", "-o", "a.tif"}), "a.tif", "Compression Scheme: AdobeDeflate"},
        {with(artwork, {"--compression", "none", "-o", "a.tif"}), "a.tif", "Compression Scheme: None"},
        {with(artwork, {"-o", "a.pdf"}), "a.pdf", ""},
        {with(artwork, {"--compression", "g4", "-o", "a.pdf"}), "a.pdf", ""},
        {with(film, {"--compression", "packbits", "-o", "f.tif"}), "f.tif", "Compression Scheme: PackBits"},
        {with(film, {"--compression", "g4", "-o", "f.pdf"}), "f.pdf", ""},
    };
    for (const Case& c : cases) {
        const Outcome o = RunProgram(folder, c.arguments);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, c.file + "\n");
        if (c.tiffinfoSays.empty()) {
            EXPECT_EQ(test::Slurp(folder / c.file).substr(0, 9), "%PDF-1.4\n");
        } else {
            // tiffinfo reads the file independently of the program's own code, so the scheme is
            // checked as other software sees it.
            const Outcome info = RunProgram(folder, {c.file}, "/usr/bin/tiffinfo");
            EXPECT_NE(info.out.find(c.tiffinfoSays), std::string::npos) << info.out;
        }
        // Names repeat between cases. Without the removal, the second a.pdf case could pass on the
        // file left by the first.
        std::filesystem::remove(folder / c.file);
    }
}

TEST_F(CliTest, AMissingLibraryIsReportedBeforeAnyFile) {
    // A copy of the program in a folder without libbandsave.so beside it, and none on the system.
    std::filesystem::copy_file(kProgram, folder / "latentra-cli");
    // The third argument starts the copy instead of the built program. The arguments are valid, so
    // the missing library is the only reason to fail.
    const Outcome o = RunProgram(folder, {"export", "--picture1", "word.bmp", "--output", "out.tif"},
                          folder / "latentra-cli");
    EXPECT_EQ(o.exitCode, 1);
    // rfind with position 0 tests whether the text starts with the prefix. What follows the colon
    // is left open.
    EXPECT_EQ(o.err.rfind("latentra-cli: Cannot load libbandsave.so: ", 0), 0u) << o.err;
    // The copied program now belongs to the folder; out.tif must not be there, not even empty.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"latentra-cli", "word.bmp"}));
}

TEST_F(CliTest, HelpExplainsEveryOption) {
    const Outcome o = RunProgram(folder, {"export", "--help"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out.rfind("Usage: latentra-cli export [options]\n", 0), 0u) << o.out;
    // The names can't hide in one another: "--width" isn't part of "--line-width", because the two
    // dashes must stand directly before the word.
    for (const char* option : {"--picture1", "--picture2", "--text1", "--text2", "--font", "--fit", "--width",
                               "--height", "--dpi", "--line-width", "--dot-width", "--shift", "--output"}) {
        EXPECT_NE(o.out.find(option), std::string::npos) << option;
    }
    // The help without a command only has to mention export; its wording isn't fixed here.
    const Outcome top = RunProgram(folder, {"--help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("export"), std::string::npos);
}

}  // namespace
}  // namespace latentra
