// latentra-cli assess and the TIFF reading under it: every file layout gives the figures of the
// in-memory bands, and the command prints them, writes the leak map, warns of fine features and
// refuses what it cannot use, as a user runs it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/contrast_sensitivity.h"
#include "engine/print_assessment.h"
#include "export/decoder_preview.h"
#include "export/export_artwork.h"
#include "pictures/tiff_assess.h"
#include "pictures/tiff_reveal.h"
#include "tests/decoder/tiff_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::Bitmap;
using test::Outcome;
using test::RunProgram;
using test::TempFolder;

// Checks the assessment of line-screen artworks by having independent routes to the same figures
// agree. A small picture is rendered to a bitmap or exported to a TIFF. Its contrast, hiding and
// leak map are then taken from bands in memory, from the file through AssessTiff, from the decoder
// preview, and from the command run as a separate process in a temporary folder. Python reads the
// PNG files back, so the images are judged by a decoder other than the program's own. The
// command-line fixtures export or write their artwork before a command runs, and commands name
// files relative to that folder.
SampleGrid Disc(std::int32_t columns, std::int32_t rows, double radius) {
    SampleGrid grid{columns, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0)};
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < columns; ++c)
            if (std::hypot(c + 0.5 - columns / 2.0, r + 0.5 - rows / 2.0) < radius)
                grid.Samples[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)] = 255;
    return grid;
}

// The base settings for reading an artwork with 12 px cells: a pixel at 4800 dpi is 25400 / 4800 =
// 5.29 um, so a spread of 7 um is about 1.3 px. The film's phase is not set here. Tests change
// single fields afterwards, such as axis, viewing distance or KeepPictures, so a value that must
// match a command or a preview has to be changed in both places.
AssessmentSettings Settings(double spreadUm) {
    AssessmentSettings s;
    s.Film.Pitch = 12;
    s.Film.Opaque = 6;
    s.Model.InkSpreadUm = spreadUm;
    s.Dpi = 4800;
    return s;
}

// `name` becomes the suffix of the test's name, so it must be unique within the suite and hold
// letters and digits, as GoogleTest requires.
struct LayoutCase {
    const char* name;
    test::TiffLayout layout;
};

class AssessTiffLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Bands read on many threads straight from the file, or decoded in order, with their margin
// rows: the same figures as the bands handed over one by one in memory.
TEST_P(AssessTiffLayoutTest, GivesTheFiguresOfTheBandsInMemory) {
    // Each case has its own folder, so the same file name can be used by cases that run side by
    // side.
    TempFolder folder;
    const Bitmap art = test::Render(test::GridOf(12, 120, 130), 3, 3, Disc(120, 130, 40), nullptr);
    test::WriteTiff(folder / "art.tif", art, GetParam().layout);
    for (const double spread : {0.0, 7.0}) {
        // Made anew for each spread because the phase found below is written into it.
        AssessmentSettings settings = Settings(spread);
        // The bitmap is fed twice: the assessor takes the film's phase in its constructor, and the
        // phase is known only once the finder has seen the whole bitmap. Feeding both in one pass
        // would assess with the phase not yet set.
        PhaseFinder finder(art.Width, art.Height, settings.Film);
        test::FeedBands(art, 12, finder);
        settings.Film.Phase = finder.bestPhase();
        PrintAssessor assessor(art.Width, art.Height, settings);
        // The 12 is the band height that FeedBands uses on the next line; the two must stay equal.
        AssessmentSink sink(assessor, art.Width, art.Height, 12);
        test::FeedBands(art, 12, sink);
        // The sink is finished before the assessor it feeds, and the assessor's own finish() then
        // gives the figures. The order matters, as the figures are read from the assessor last.
        sink.finish();
        const Assessment expected = assessor.finish();

        // Fresh settings, not the ones above: the phase found in memory is not passed on, so the
        // equal phases below show that the reading of the file arrives at it by itself.
        const TiffAssessment read = AssessTiff(folder / "art.tif", Settings(spread));
        // These layouts carry no resolution, so the 4800 comes from the settings.
        EXPECT_EQ(read.Dpi, 4800);
        EXPECT_EQ(read.Figures.Phase, expected.Phase);
        // The tolerances scale with the expected figure. A negative figure would make the
        // tolerance negative and fail the check, so this also demands that contrast and hiding are
        // not below zero.
        EXPECT_NEAR(read.Figures.Contrast, expected.Contrast, 1e-9 * expected.Contrast);
        EXPECT_NEAR(read.Figures.Hiding, expected.Hiding, 1e-6 * expected.Hiding);
        // Without this, two hidings of zero would pass the comparison above.
        EXPECT_GT(read.Figures.Hiding, 0);
        // The bar width found in the pixels is the dot width of 3 given to Render, and a line-mode
        // artwork is recognised as bars.
        EXPECT_EQ(read.Features.Mark, 3);
        EXPECT_TRUE(read.Features.Bars);
    }
}

// The values are photometric, fill order, compression, rows per strip, tile width and tile height.
// Strips and tiles are chosen not to line up with the 12-row bands: with strips of 7 rows, band 0
// (rows 0 to 11) needs strips 0 and 1, and strip 1 (rows 7 to 13) also serves band 1. With tiles
// 64 rows high, the band of rows 60 to 71 crosses from one row of tiles into the next.
INSTANTIATE_TEST_SUITE_P(Layouts, AssessTiffLayoutTest, ::testing::Values(
    LayoutCase{"OneStrip", {}},
    LayoutCase{"StripsOfSevenRows", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_NONE, 7, 0, 0}},
    LayoutCase{"BlackIsZero", {PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, COMPRESSION_NONE, 0, 0, 0}},
    LayoutCase{"Lzw", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_LZW, 16, 0, 0}},
    LayoutCase{"Tiles", {PHOTOMETRIC_MINISWHITE, FILLORDER_MSB2LSB, COMPRESSION_NONE, 0, 256, 64}}),
    [](const auto& param) { return std::string(param.param.name); });

// The window's preview assesses the artwork it renders: the figures of the exported file.
TEST(PrintedPreviewTest, GivesTheFiguresOfTheExportedFile) {
    const TempFolder folder;
    test::WriteBitmap(folder / "one.bmp", 64, 48, [](std::int32_t x, std::int32_t y) { return std::hypot(x - 30, y - 24) < 15; });
    ExportJob job;
    job.Grid = test::GridOf(12, 96, 72);
    job.DotWidth = 3;
    // This is 10000 times the 4800 that Settings() gives to the file's assessment.
    job.Dpi = 48000000;
    job.ShiftRange = 3;
    job.Picture1 = folder / "one.bmp";
    PrintConditions print;
    // The spread of 4 um and the distance of 25 cm are repeated in the settings for the file
    // below; the figures agree only while both sides describe the same print.
    print.Model.InkSpreadUm = 4;
    print.ViewingDistanceCm = 25;
    const DecoderPreview preview = RenderDecoderPreview(job, {}, &print);
    // Without print conditions the preview carries no printed figures, so callers must test the
    // optional before reading it.
    EXPECT_FALSE(RenderDecoderPreview(job, {}).Printed.has_value());
    ASSERT_TRUE(preview.Printed.has_value());
    // The preview above ran without an output path; it is set only now, for the export of the same
    // job.
    job.Output = folder / "art.tif";
    ExportArtwork(job, {});
    AssessmentSettings settings = Settings(4);
    settings.ViewingDistanceCm = 25;
    const TiffAssessment file = AssessTiff(job.Output, settings);
    // The contrast is held to an absolute tolerance, the hiding to one relative to its size.
    EXPECT_NEAR(preview.Printed->Contrast, file.Figures.Contrast, 1e-9);
    EXPECT_NEAR(preview.Printed->Hiding, file.Figures.Hiding, 1e-6 * file.Figures.Hiding);
    // The printed view is taken at the phase the preview shows for the ideal picture, so the two
    // can be compared side by side.
    EXPECT_EQ(preview.Printed->Phase, preview.Picture1.Phase);
    // One leak sample per cell of the 96 x 72 grid, not per pixel; the printed view has the same
    // 6912 samples.
    EXPECT_EQ(preview.Printed->LeakColumns, 96);
    EXPECT_EQ(preview.Printed->LeakRows, 72);
    EXPECT_EQ(preview.Printed->View.size(), std::size_t{96 * 72});
    // Conditions the assessment refuses are the preview's error, before any rendering.
    print.Model.InkSpreadUm = 90;
    // 90 um at 4800 dpi are 90 * 4800 / 25400 = 17 px, wider than the 12 px cell.
    EXPECT_THROW(RenderDecoderPreview(job, {}, &print), Error);
}

// In dot mode each picture as printed through its own film, as the exported file is assessed
// through each; the print without the film is the same.
TEST(PrintedPreviewTest, GivesBothPicturesFiguresOfADotModeArtwork) {
    const TempFolder folder;
    test::WriteBitmap(folder / "one.bmp", 64, 48, [](std::int32_t x, std::int32_t y) { return std::hypot(x - 30, y - 24) < 15; });
    // The second picture is the upper left quarter, unlike the disc, so that the two films have
    // different contrasts to tell apart.
    test::WriteBitmap(folder / "two.bmp", 64, 48, [](std::int32_t x, std::int32_t y) { return x < 32 && y < 24; });
    ExportJob job;
    job.Grid = test::GridOf(12, 96, 72);
    job.DotWidth = 3;
    job.Dpi = 48000000;
    job.ShiftRange = 3;
    job.Mode = ExportMode::DotMode;
    job.Picture1 = folder / "one.bmp";
    job.Picture2 = folder / "two.bmp";
    PrintConditions print;
    print.Model.InkSpreadUm = 4;
    const DecoderPreview preview = RenderDecoderPreview(job, {}, &print);
    // Fatal on purpose: the lines below dereference these three optionals.
    ASSERT_TRUE(preview.Printed.has_value() && preview.Printed2.has_value() && preview.Picture2.has_value());
    job.Output = folder / "art.tif";
    ExportArtwork(job, {});
    AssessmentSettings settings = Settings(4);
    const TiffAssessment lines = AssessTiff(job.Output, settings);
    // Only the axis changes between the two readings, so any difference in contrast comes from the
    // film lying the other way.
    settings.Film.Axis = FilmAxis::Y;
    const TiffAssessment rows = AssessTiff(job.Output, settings);
    EXPECT_NEAR(preview.Printed->Contrast, lines.Figures.Contrast, 1e-9);
    EXPECT_NEAR(preview.Printed2->Contrast, rows.Figures.Contrast, 1e-9);
    // Guards the two comparisons above: if the films gave nearly the same contrast, pictures
    // swapped between them would pass unnoticed. The gap of 0.01 is far wider than the tolerance
    // of 1e-9.
    EXPECT_GT(std::abs(rows.Figures.Contrast - lines.Figures.Contrast), 0.01);
    EXPECT_EQ(preview.Printed2->Phase, preview.Picture2->Phase);
    EXPECT_NEAR(preview.Printed->Hiding, lines.Figures.Hiding, 1e-6 * lines.Figures.Hiding);
    EXPECT_NEAR(rows.Figures.Hiding, lines.Figures.Hiding, 1e-6 * lines.Figures.Hiding);
    // The hiding and the leak map are the first film's; the second gives its contrast alone.
    EXPECT_EQ(preview.Printed2->Hiding, 0);
    // The leak map has one sample per cell, 96 * 72 = 6912, and is held once, with the first
    // film's figures.
    EXPECT_EQ(preview.Printed->Leak.size(), std::size_t{96 * 72});
    EXPECT_TRUE(preview.Printed2->Leak.empty());
    // Mode and second picture are reset together, as a line-mode job carries one picture; the
    // second printed result must then be absent, not merely empty.
    job.Mode = ExportMode::LineMode;
    job.Picture2.clear();
    EXPECT_FALSE(RenderDecoderPreview(job, {}, &print).Printed2.has_value());
}

// One line of the command's output: the number after "NAME: ".
double Figure(const std::string& out, const std::string& name) {
    const std::size_t at = out.find(name + ": ");
    // A missing figure gives -1, which the checks for a positive value turn into a failure. A name
    // followed by something that is not a number makes std::stod throw.
    if (at == std::string::npos) return -1;
    // Skips the name and the two characters ": ". For "contrast: 0.5" the name has 8 letters, so
    // the number is read from offset 10 and ends at the first character that cannot belong to it.
    return std::stod(out.substr(at + name.size() + 2));
}

// Exports one artwork with the real command before each test: 1.2 cm at 4800 dpi in cells of 12
// px, tagged with its resolution, so that later commands can leave out --dpi.
class AssessCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteBitmap(folder / "disc.bmp", 60, 60, [](int x, int y) { return std::hypot(x - 30, y - 30) < 18; });
        const Outcome made = RunProgram(folder, {"export", "--picture1", "disc.bmp", "--width", "1.2", "--height", "1.2",
                                                 "--dpi", "4800", "--line-width", "12", "--dot-width", "3", "--shift",
                                                 "3", "--output", "art.tif"});
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs on an
        // artwork that was not made.
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    TempFolder folder;
};

TEST_F(AssessCliTest, PrintsTheRevealsContrastTheHidingAndAVerdict) {
    const Outcome reveal = RunProgram(folder, {"reveal", "art.tif", "--line-width", "12", "--output", "view.png"});
    ASSERT_EQ(reveal.exitCode, 0) << reveal.err;
    const Outcome o = RunProgram(folder, {"assess", "art.tif", "--line-width", "12"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // reveal prints "contrast " without a colon, 9 characters, then the number. Six characters are
    // one digit, the point and four decimals, which is why the figure from assess is rounded to
    // "%.4f" before the two are compared.
    const std::string revealed = reveal.out.substr(std::string("contrast ").size(), 6);
    char contrast[32];
    std::snprintf(contrast, sizeof contrast, "%.4f", Figure(o.out, "contrast"));
    EXPECT_EQ(contrast, revealed);
    const double hiding = Figure(o.out, "hiding");
    EXPECT_GT(hiding, 0);
    EXPECT_LT(hiding, kFaintBelow);
    // Three lines, in this order.
    ASSERT_EQ(o.out.rfind("contrast: ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("\nhiding: "), std::string::npos);
    EXPECT_NE(o.out.find("\nverdict: "), std::string::npos);
    // Together with the checks above, the three line ends leave no room for a further line.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 3);
    // No --min-feature was given, so even narrow bars bring no warning.
    EXPECT_EQ(o.err, "");

    // 10 um are 1.9 px at 4800 dpi. Wider ink leaves the hidden picture easier to see without the
    // film and weaker through it, so the two figures move in opposite directions.
    const Outcome spread = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--ink-spread", "10"});
    ASSERT_EQ(spread.exitCode, 0) << spread.err;
    EXPECT_GT(Figure(spread.out, "hiding"), hiding);
    EXPECT_LT(Figure(spread.out, "contrast"), Figure(o.out, "contrast"));
    const Outcome yule = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--yule-nielsen", "2"});
    ASSERT_EQ(yule.exitCode, 0) << yule.err;
    // Only a change is asked for, not its direction.
    EXPECT_NE(Figure(yule.out, "hiding"), hiding);
}

TEST_F(AssessCliTest, RevealSeesThePrintWithThePrintModel) {
    // Four views of one artwork: without a print model, with a model spelled out as ideal, with
    // the default paper and ink, and with ink spread. The first is the yardstick for the others.
    const Outcome ideal = RunProgram(folder, {"reveal", "art.tif", "--line-width", "12", "-o", "ideal.png"});
    const Outcome none = RunProgram(folder, {"reveal", "art.tif", "--line-width", "12", "--ink-spread", "0", "--paper", "1",
                                             "--ink", "0", "-o", "none.png"});
    const Outcome grey = RunProgram(folder, {"reveal", "art.tif", "--line-width", "12", "--ink-spread", "0", "-o", "grey.png"});
    const Outcome spread = RunProgram(folder, {"reveal", "art.tif", "--line-width", "12", "--ink-spread", "10", "-o", "spread.png"});
    ASSERT_EQ(ideal.exitCode, 0) << ideal.err;
    ASSERT_EQ(none.exitCode, 0) << none.err;
    ASSERT_EQ(spread.exitCode, 0) << spread.err;
    // No spread, white paper and black ink: the reveal's own figures, and its view within a grey
    // level; on other paper and ink (Murray-Davies) the same figures, the view a little lighter.
    EXPECT_EQ(none.out, ideal.out.substr(0, ideal.out.find('\n')) + "\nnone.png\n");
    // reveal prints the figures on one line and the output's name on the next. Cutting the ideal
    // output at its first line end and adding the other name gives the exact text expected.
    EXPECT_EQ(grey.out, ideal.out.substr(0, ideal.out.find('\n')) + "\ngrey.png\n");
    // Figure() looks for "contrast: ", but reveal prints no colon. Dropping the first 9 characters
    // and putting the label back makes its line readable for it.
    EXPECT_LT(Figure("contrast: " + spread.out.substr(9), "contrast"), Figure("contrast: " + ideal.out.substr(9), "contrast"));
    const Outcome assess = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--ink-spread", "10"});
    // The same six digits from both commands: they start at offset 9 after "contrast " and at
    // offset 10 after "contrast: ".
    EXPECT_EQ(spread.out.substr(9, 6), assess.out.substr(10, 6));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the script.
    std::ofstream(folder / "read.py") << "from PIL import Image\n"
                                         "a = list(Image.open('ideal.png').getdata())\n"
                                         "b = list(Image.open('none.png').getdata())\n"
                                         "c = list(Image.open('spread.png').getdata())\n"
                                         "print(len(a) == len(b) == len(c), max(abs(x - y) for x, y in zip(a, b)),"
                                         " sum(c) < sum(a))\n";
    const Outcome pillow = RunProgram(folder, {"read.py"}, "/usr/bin/python3");
    ASSERT_EQ(pillow.exitCode, 0) << pillow.err;
    // The views have equal pixel counts, the ideal model differs from the plain view by exactly
    // one grey level at most, and ink spread makes the view darker in sum.
    EXPECT_EQ(pillow.out, "True 1 True\n");
}

TEST_F(AssessCliTest, WritesTheLeakMapOneGreyPixelPerCell) {
    const Outcome o = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "-o", "leak.png"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // 128 is the grey of a cell where nothing shows. The script counts the cells that differ from
    // it at all, and those more than 40 levels away.
    std::ofstream(folder / "read.py") << "from PIL import Image\n"
                                         "im = Image.open('leak.png')\n"
                                         "v = list(im.getdata())\n"
                                         "print(im.mode, im.size[0], im.size[1], sum(1 for g in v if g != 128))\n"
                                         "print(sum(1 for g in v if abs(g - 128) > 40))\n";
    const Outcome pillow = RunProgram(folder, {"read.py"}, "/usr/bin/python3");
    ASSERT_EQ(pillow.exitCode, 0) << pillow.err;
    // 1.2 cm at 4800 dpi: 2268 px, 189 cells a side; something shows along the disc's edges only.
    int changed = 0, strong = 0;
    char mode[4] = {};
    int width = 0, height = 0;
    // All five fields must be read, or the zeros set above would be compared instead. "%3s" leaves
    // room for the ending zero in mode[4].
    ASSERT_EQ(std::sscanf(pillow.out.c_str(), "%3s %d %d %d\n%d", mode, &width, &height, &changed, &strong), 5) << pillow.out;
    EXPECT_STREQ(mode, "L");
    EXPECT_EQ(width, 189);
    EXPECT_EQ(height, 189);
    // A map of plain 128 would fail here; one with half or more of its 189 * 189 = 35721 cells
    // changed fails on the next line.
    EXPECT_GT(strong, 0);
    EXPECT_LT(changed, width * height / 2);
}

// The map is written row by row from a temporary file once the mean is known: the same greys as
// the map held in memory, and nothing left in the temporary folder.
TEST_F(AssessCliTest, TheWrittenLeakMapIsTheOneHeldInMemory) {
    // TMPDIR is given as a relative path, so it must lie in the folder the command runs in, and it
    // must exist beforehand.
    std::filesystem::create_directory(folder / "tmp");
    // The numbers and the options say the same thing twice: the numbers go into the settings of
    // the map in memory, the options to the command. The first case has no options, so it also
    // pins the command's defaults to no spread and 30 cm.
    struct Case {
        double spreadUm, distanceCm;
        std::vector<std::string> options;
    };
    for (const Case& c : {Case{0, 30, {}}, Case{10, 30, {"--ink-spread", "10"}}, Case{0, 300, {"--viewing-distance", "300"}}}) {
        // Run through env, which takes NAME=value words first and then the program with its
        // arguments.
        std::vector<std::string> command{"TMPDIR=tmp", test::kCliProgram.string(), "assess", "art.tif", "--line-width", "12",
                                         "-o", "leak.png"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        const Outcome o = RunProgram(folder, command, "/usr/bin/env");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        // The temporary file must be gone after success as well as after failure.
        EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
        std::ofstream(folder / "read.py") << "from PIL import Image\n"
                                             "im = Image.open('leak.png')\n"
                                             "print(im.mode, im.size[0], im.size[1])\n"
                                             "open('leak.raw', 'wb').write(im.tobytes())\n";
        const Outcome pillow = RunProgram(folder, {"read.py"}, "/usr/bin/python3");
        ASSERT_EQ(pillow.exitCode, 0) << pillow.err;
        AssessmentSettings settings = Settings(c.spreadUm);
        settings.ViewingDistanceCm = c.distanceCm;
        // Asks for the map to be held in the result; the command's own map is compared with it
        // byte by byte.
        settings.KeepPictures = true;
        const Assessment held = AssessTiff(folder / "art.tif", settings).Figures;
        EXPECT_EQ(pillow.out, "L " + std::to_string(held.LeakColumns) + " " + std::to_string(held.LeakRows) + "\n");
        const std::string written = test::Slurp(folder / "leak.raw");
        // Compared inside EXPECT_TRUE so that a failure prints the case's option count and not
        // tens of thousands of raw bytes.
        EXPECT_TRUE(written == std::string(held.Leak.begin(), held.Leak.end())) << c.options.size() << " options";
    }
}

// A map of several stripes of the eye's filter is deflated in blocks, on as many threads as there
// are cores, and joined: one zlib stream whose checksum holds (Python's zlib checks it), each row
// behind filter 0, the greys of the map held in memory.
TEST_F(AssessCliTest, ALeakMapDeflatedInBlocksIsOneStreamOfTheHeldMap) {
    // 6 cm at 4800 dpi are about 11339 px, or some 945 cells high, while 0.6 cm keeps the artwork
    // narrow and the test quick.
    const Outcome made = RunProgram(folder, {"export", "--picture1", "disc.bmp", "--width", "0.6", "--height", "6", "--dpi",
                                             "4800", "--line-width", "12", "--output", "tall.tif"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Outcome o = RunProgram(folder, {"assess", "tall.tif", "--line-width", "12", "-o", "leak.png"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // Walks the PNG by hand: after the 8-byte signature, each chunk is a 4-byte length, a 4-byte
    // kind, the data and a 4-byte checksum, hence the step of 12 + size. The IDAT data is joined
    // and inflated as one stream; a wrong checksum raises an error, and the script's exit code
    // then fails the test. Each row is one filter byte and w greys, so the whole must be h * (w +
    // 1) bytes long.
    std::ofstream(folder / "read.py") << "import struct, zlib\n"
                                         "from PIL import Image\n"
                                         "data = open('leak.png', 'rb').read()\n"
                                         "at, idat = 8, b''\n"
                                         "while at < len(data):\n"
                                         "    size, kind = struct.unpack('>I4s', data[at:at + 8])\n"
                                         "    if kind == b'IDAT': idat += data[at + 8:at + 8 + size]\n"
                                         "    at += 12 + size\n"
                                         "raw = zlib.decompress(idat)\n"
                                         "im = Image.open('leak.png')\n"
                                         "w, h = im.size\n"
                                         "rows = [raw[r * (w + 1):(r + 1) * (w + 1)] for r in range(h)]\n"
                                         "print(im.mode, w, h, len(raw) == h * (w + 1), all(r[0] == 0 for r in rows))\n"
                                         "open('leak.raw', 'wb').write(b''.join(r[1:] for r in rows))\n"
                                         "open('pillow.raw', 'wb').write(im.tobytes())\n";
    const Outcome python = RunProgram(folder, {"read.py"}, "/usr/bin/python3");
    ASSERT_EQ(python.exitCode, 0) << python.err;
    AssessmentSettings settings = Settings(0);
    settings.KeepPictures = true;
    const Assessment held = AssessTiff(folder / "tall.tif", settings).Figures;
    // Checks the premise of the test: if kInner grew, the artwork would have to grow too, or the
    // map might no longer span several stripes.
    ASSERT_GT(held.LeakRows, 4 * SensitivityTiles::kInner);
    EXPECT_EQ(python.out, "L " + std::to_string(held.LeakColumns) + " " + std::to_string(held.LeakRows) + " True True\n");
    const std::string greys(held.Leak.begin(), held.Leak.end());
    // The greys are compared twice, as unpacked by the script and as decoded by Pillow.
    EXPECT_TRUE(test::Slurp(folder / "leak.raw") == greys);
    EXPECT_TRUE(test::Slurp(folder / "pillow.raw") == greys);
}

TEST_F(AssessCliTest, NoRoomForTheLeakMapsTemporaryFileIsSaidAndNothingWritten) {
    // The folder named in TMPDIR is never made, so the temporary file cannot be opened.
    const Outcome o = RunProgram(folder, {"TMPDIR=gone", test::kCliProgram.string(), "assess", "art.tif", "--line-width", "12",
                                          "-o", "leak.png"}, "/usr/bin/env");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "latentra-cli: Cannot make a temporary file in gone for the leak map: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "leak.png"));
}

// The file-size limit refuses the temporary file's writes past 16 KiB as a full disc would (its
// signal ignored, so the write fails instead): the leak map's 189 x 189 samples need more, its
// PNG less.
TEST_F(AssessCliTest, AFullDiscUnderTheLeakMapsTemporaryFileIsSaidAndNothingWritten) {
    std::filesystem::create_directory(folder / "tmp");
    // The word "sh" fills $0, so "$@" starts at env. An ignored signal stays ignored across exec,
    // and the size limit is inherited likewise, so both reach the command.
    const Outcome o = RunProgram(folder, {"-c", "trap '' XFSZ; exec prlimit --fsize=16384 \"$@\"", "sh", "env", "TMPDIR=tmp",
                                          test::kCliProgram.string(), "assess", "art.tif", "--line-width", "12", "-o",
                                          "leak.png"}, "/bin/sh");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "latentra-cli: Cannot write a temporary file in tmp for the leak map: File too large\n");
    // The figures are held back too: a run that cannot write its map prints no result that could
    // pass for success.
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "leak.png"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
    // Without the limit the same command writes the map.
    const Outcome free = RunProgram(folder, {"TMPDIR=tmp", test::kCliProgram.string(), "assess", "art.tif", "--line-width",
                                             "12", "-o", "leak.png"}, "/usr/bin/env");
    ASSERT_EQ(free.exitCode, 0) << free.err;
    // Proves that the limit would have let the PNG through, so the failure above came from the
    // temporary file.
    EXPECT_LT(std::filesystem::file_size(folder / "leak.png"), 16384u);
}

TEST_F(AssessCliTest, WarnsOfFeaturesFinerThanThePressHolds) {
    // A pixel is 5.29 um, so 3 px are 15.9 um, printed as 16, and 8 px are 42.3 um, printed as 42.
    // At 20 um the bars alone are too fine, at 45 um bars and gaps, at 15 um neither. The warnings
    // go to standard error and the exit code stays 0.
    const Outcome o = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--min-feature", "20"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "warning: bars of 3 px at 4800 dpi are 16 um; this press holds 20 um\n");
    const Outcome gaps = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--min-feature", "45"});
    EXPECT_EQ(gaps.err,
              "warning: bars of 3 px at 4800 dpi are 16 um; this press holds 45 um\n"
              "warning: gaps of 8 px at 4800 dpi are 42 um; this press holds 45 um\n");
    const Outcome fine = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--min-feature", "15"});
    EXPECT_EQ(fine.err, "");
}

TEST_F(AssessCliTest, TheResolutionComesFromTheFileOrTheCommandLine) {
    const test::Bitmap art = test::Render(test::GridOf(12, 40, 40), 3, 3, Disc(40, 40, 12), nullptr);
    // The empty layout writes no resolution, unlike the exported art.tif.
    test::WriteTiff(folder / "untagged.tif", art, {});
    const Outcome missing = RunProgram(folder, {"assess", "untagged.tif", "--line-width", "12"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "latentra-cli: untagged.tif has no resolution: give the resolution with --dpi\n");
    const Outcome given = RunProgram(folder, {"assess", "untagged.tif", "--line-width", "12", "--dpi", "4800"});
    EXPECT_EQ(given.exitCode, 0) << given.err;
    // Seen from further away, fine detail shows less.
    const Outcome near = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--viewing-distance", "20"});
    const Outcome far = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--viewing-distance", "200"});
    EXPECT_GT(Figure(near.out, "hiding"), Figure(far.out, "hiding"));
}

// --lpi instead of --line-width: the artwork's resolution over the lines per inch, the file's
// own or the one given. Both forms print and write the same.
struct LpiCase {
    // Two command lines that must give identical output; the name labels the test.
    const char* name;
    std::vector<std::string> byLpi;
    std::vector<std::string> byWidth;
};
// Without this GoogleTest prints the struct as raw bytes, which hold addresses that differ from
// run to run. It must stay in the namespace of LpiCase to be found.
void PrintTo(const LpiCase& c, std::ostream* out) { *out << c.name; }

// Adds the parameter to the fixture above, whose SetUp still exports art.tif first.
class LpiCliTest : public AssessCliTest, public ::testing::WithParamInterface<LpiCase> {
protected:
    // The command through the shell, art.tif on its standard input.
    Outcome Run(const std::vector<std::string>& arguments) {
        // exec puts the command in the shell's place, so the exit code is its own. Each argument
        // is quoted, as the line passes through the shell.
        std::string line = "exec " + test::Quote(test::kCliProgram.string());
        for (const std::string& a : arguments) line += " " + test::Quote(a);
        // Standard input is redirected in each case, though only the cases that name "-" as the
        // artwork read from it.
        return RunProgram(folder, {"-c", line + " <art.tif"}, "/bin/sh");
    }
};

TEST_P(LpiCliTest, GivesWhatTheLineWidthGives) {
    const LpiCase& c = GetParam();
    const test::Bitmap art = test::Render(test::GridOf(12, 40, 40), 3, 3, Disc(40, 40, 12), nullptr);
    test::WriteTiff(folder / "untagged.tif", art, {});
    // 7200 dpi in pixels a centimetre, which a float holds only nearly: 7200.0002 dpi read back.
    test::WriteTiff(folder / "centimetres.tif", art, {.resolution = 7200 / 2.54f, .resolutionUnit = RESUNIT_CENTIMETER});
    const Outcome lpi = Run(c.byLpi);
    const Outcome width = Run(c.byWidth);
    ASSERT_EQ(lpi.exitCode, 0) << lpi.err;
    ASSERT_EQ(width.exitCode, 0) << width.err;
    // The figures on standard output, or the view there and the figures on standard error.
    EXPECT_NE((lpi.out + lpi.err).find("contrast"), std::string::npos) << lpi.out << lpi.err;
    // Two empty outputs would be equal, so this comes before the comparison.
    EXPECT_FALSE(lpi.out.empty());
    EXPECT_TRUE(lpi.out == width.out) << lpi.out << "\n" << width.out;
    EXPECT_EQ(lpi.err, width.err);
}

// The pairs rest on resolution / lpi = 12: 4800 / 400 for the file's own resolution or the one
// given, and 7200 / 600 for the file in pixels per centimetre, where the slightly inexact value
// must still count as a whole width.
INSTANTIATE_TEST_SUITE_P(Forms, LpiCliTest, ::testing::Values(
    LpiCase{"RevealAtTheFilesResolution", {"reveal", "art.tif", "--lpi", "400", "-o", "-"},
            {"reveal", "art.tif", "--line-width", "12", "-o", "-"}},
    LpiCase{"RevealAsPrintedAcross", {"reveal", "art.tif", "--lpi", "400", "--axis", "y", "--ink-spread", "5", "--opaque", "5",
                                      "-o", "-"},
            {"reveal", "art.tif", "--line-width", "12", "--axis", "y", "--ink-spread", "5", "--opaque", "5", "-o", "-"}},
    LpiCase{"AssessAtTheFilesResolution", {"assess", "art.tif", "--lpi", "400"}, {"assess", "art.tif", "--line-width", "12"}},
    LpiCase{"AssessAtTheResolutionGiven", {"assess", "untagged.tif", "--lpi", "400", "--dpi", "4800"},
            {"assess", "untagged.tif", "--line-width", "12", "--dpi", "4800"}},
    LpiCase{"AssessInPixelsACentimetre", {"assess", "centimetres.tif", "--lpi", "600"},
            {"assess", "centimetres.tif", "--line-width", "12"}},
    LpiCase{"AssessFromStandardInput", {"assess", "-", "--lpi", "400", "--ink-spread", "4"},
            {"assess", "-", "--line-width", "12", "--ink-spread", "4"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(AssessCliTest, TheLinesPerInchAreTakenAtTheResolutionGiven) {
    // The file's own is 4800 dpi: at 2400, 200 lines per inch are 12 pixels too.
    const Outcome lpi = RunProgram(folder, {"assess", "art.tif", "--lpi", "200", "--dpi", "2400"});
    const Outcome width = RunProgram(folder, {"assess", "art.tif", "--line-width", "12", "--dpi", "2400"});
    ASSERT_EQ(lpi.exitCode, 0) << lpi.err;
    EXPECT_EQ(lpi.out, width.out);
    // 400 lines per inch at 2400 dpi are 6 px, not 12. Equal output here would mean that the
    // file's 4800 dpi had been used in place of the option.
    const Outcome other = RunProgram(folder, {"assess", "art.tif", "--lpi", "400", "--dpi", "2400"});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_NE(other.out, width.out);
}

// The exit code is 2 where the command line lacks something or contradicts itself, and 1 where a
// value, a file or the output is refused. The message is matched as a prefix, so it may stop
// before text that comes from the system.
struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
};

class AssessCliErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AssessCliErrorTest, ExitsWithTheMessageAndLeavesNoFile) {
    const ErrorCase& c = GetParam();
    TempFolder folder;
    // The three files differ in what they lack: one is 8-bit grey, art.tif is valid but has no
    // resolution, and absurd.tif states one of 1e9 dpi.
    test::WriteByteTiff(folder / "grey.tif", 1, PHOTOMETRIC_MINISBLACK);
    const test::Bitmap art = test::Render(test::GridOf(12, 8, 8), 3, 3, Disc(8, 8, 3), nullptr);
    test::WriteTiff(folder / "art.tif", art, {});
    test::WriteTiff(folder / "absurd.tif", art, {.resolution = 1e9f});
    // Taken after the inputs are written and before the command runs, so that any file left behind
    // by a refused run shows up as a difference.
    const auto before = folder.entries();
    const Outcome o = RunProgram(folder, c.arguments);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(folder.entries(), before);
}

// art.tif has no resolution here, so cases that leave out --dpi and still expect a message about
// an option also show that options are checked before the file's resolution is missed. The widths
// follow from dpi / lpi: 4800 / 500 = 9.6 is refused with its neighbours 9 (533.333 lpi) and 10
// (480 lpi), while 4800 / 4 = 1200 and 4800 / 4800 = 1 fall outside 2 to 255.
INSTANTIATE_TEST_SUITE_P(Cases, AssessCliErrorTest, ::testing::Values(
    ErrorCase{"NoLineWidth", {"assess", "art.tif"}, 2, "latentra-cli: missing --line-width\n"},
    ErrorCase{"NoFile", {"assess", "--line-width", "12"}, 2, "latentra-cli: missing ARTWORK.tif\n"},
    ErrorCase{"Missing", {"assess", "none.tif", "--line-width", "12", "--dpi", "4800"}, 1,
              "latentra-cli: Cannot read none.tif: No such file or directory\n"},
    ErrorCase{"Grey", {"assess", "grey.tif", "--line-width", "12", "--dpi", "4800", "-o", "leak.png"}, 1,
              "latentra-cli: grey.tif is not a 1-bit black-and-white TIFF: 1 sample of 8 bits per pixel\n"},
    ErrorCase{"NegativeSpread", {"assess", "art.tif", "--line-width", "12", "--ink-spread", "-1"}, 1,
              "latentra-cli: --ink-spread: the ink spread in um must lie between 0 and 100\n"},
    ErrorCase{"SpreadNotANumber", {"assess", "art.tif", "--line-width", "12", "--ink-spread", "much"}, 1,
              "latentra-cli: --ink-spread: 'much' is not a number\n"},
    ErrorCase{"SpreadWiderThanACell", {"assess", "art.tif", "--line-width", "12", "--dpi", "4800", "--ink-spread", "90"}, 1,
              "latentra-cli: An ink spread of 90 um is 17 px at 4800 dpi, more than a cell of 12 px\n"},
    ErrorCase{"TooClose", {"assess", "art.tif", "--line-width", "12", "--viewing-distance", "1"}, 1,
              "latentra-cli: --viewing-distance: the viewing distance in cm must lie between 5 and 10000\n"},
    ErrorCase{"InkBrighterThanPaper", {"assess", "art.tif", "--line-width", "12", "--paper", "0.5", "--ink", "0.6"}, 1,
              "latentra-cli: --ink: the ink's reflectance must be below the paper's\n"},
    ErrorCase{"LpiWithoutAResolution", {"assess", "art.tif", "--lpi", "400"}, 1,
              "latentra-cli: art.tif has no resolution: give it with --dpi for --lpi\n"},
    ErrorCase{"LpiOfAnAbsurdResolution", {"assess", "absurd.tif", "--lpi", "400"}, 1,
              "latentra-cli: absurd.tif states a resolution of 1000000000 dpi, which --lpi cannot divide: give "
              "--dpi or --line-width\n"},
    ErrorCase{"LpiNotWhole", {"assess", "art.tif", "--dpi", "4800", "--lpi", "500"}, 1,
              "latentra-cli: --lpi: 500 lines per inch at 4800 dpi give lines 9.6 pixels wide, not a whole number; "
              "the nearest are 9 pixels (533.333 lpi) and 10 pixels (480 lpi)\n"},
    ErrorCase{"LpiTooFew", {"reveal", "art.tif", "--dpi", "4800", "--lpi", "4"}, 1,
              "latentra-cli: --lpi: 4 lines per inch at 4800 dpi give lines 1200 pixels wide; the film's lines lie 2 "
              "to 255 pixels apart\n"},
    ErrorCase{"LpiOfOnePixel", {"reveal", "art.tif", "--dpi", "4800", "--lpi", "4800"}, 1,
              "latentra-cli: --lpi: 4800 lines per inch at 4800 dpi give lines 1 pixel wide; the film's lines lie 2 "
              "to 255 pixels apart\n"},
    ErrorCase{"LpiNotANumber", {"reveal", "art.tif", "--dpi", "4800", "--lpi", "many"}, 1,
              "latentra-cli: --lpi: 'many' is not a number\n"},
    ErrorCase{"LpiAndLineWidth", {"assess", "art.tif", "--lpi", "400", "--line-width", "12"}, 2,
              "latentra-cli: give --line-width or --lpi, not both\n"},
    ErrorCase{"LpiOfAMissingFile", {"reveal", "none.tif", "--lpi", "400"}, 1,
              "latentra-cli: Cannot read none.tif: No such file or directory\n"},
    ErrorCase{"LeakMapIntoMissingFolder", {"assess", "art.tif", "--line-width", "12", "--dpi", "4800", "-o", "no/l.png"}, 1,
              "latentra-cli: Cannot write no/l.png: "}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace latentra
