// The calibration chart as a user makes it: every patch cut from the sheet is the artwork that
// `latentra-cli export` writes with the patch's own options, and every film the decoder's.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pictures/text_layout.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::Outcome;
using test::RunProgram;
using test::TempFolder;
using test::WriteBitmap;

// A 1-bit TIFF as bits, 1 where the file stores 1 (ink).
struct Sheet {
    // The exact type matters: libtiff stores the width and length tags through these addresses as
    // 32-bit unsigned values.
    std::uint32_t Width = 0, Height = 0;
    // One vector per row, eight pixels to a byte. When Width is no multiple of 8, the low bits of
    // a row's last byte are padding, not pixels.
    std::vector<std::vector<std::uint8_t>> Rows;
    // The leftmost pixel of a byte is its highest bit: x = 10 is in byte 1 at shift 7 - 2 = 5.
    // There is no range check, so callers must keep x below Width and y below Height.
    bool ink(std::uint32_t x, std::uint32_t y) const { return (Rows[y][x / 8] >> (7 - x % 8)) & 1; }
};

// Reads the file row by row through libtiff, which undoes the compression, so plain and compressed
// sheets come back in the same form. The bit depth is not checked: only 1-bit files make sense to
// ink().
Sheet ReadSheet(const std::filesystem::path& file) {
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    if (tiff == nullptr) throw std::runtime_error("libtiff cannot open " + file.string());
    Sheet s;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &s.Width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &s.Height);
    // The scanline size is that of a decoded row, rounded up to whole bytes: 414 bytes for 3307
    // pixels.
    s.Rows.assign(s.Height, std::vector<std::uint8_t>(static_cast<std::size_t>(TIFFScanlineSize(tiff))));
    // Rows are read in ascending order because compressed strips can only be decoded from their
    // start onwards.
    for (std::uint32_t y = 0; y < s.Height; ++y) {
        if (TIFFReadScanline(tiff, s.Rows[y].data(), y) < 0) throw std::runtime_error("cannot read " + file.string());
    }
    TIFFClose(tiff);
    return s;
}

// Parses the JSON that the chart command writes with --layout. The exception carries the whole
// text, so a failed test shows what the program wrote.
QJsonObject ReadLayout(const std::filesystem::path& file) {
    const std::string text = test::Slurp(file);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // Qt reports a parse failure as a null document, which would otherwise turn into an empty
    // object whose every lookup gives 0 or an empty string.
    if (document.isNull()) throw std::runtime_error("not JSON: " + error.errorString().toStdString() + "\n" + text);
    return document.object();
}

// An element that is no JSON string becomes an empty argument, since toString() does not convert
// numbers; the layout has to store its arguments as strings.
std::vector<std::string> Strings(const QJsonArray& array) {
    std::vector<std::string> out;
    for (const auto& v : array) out.push_back(v.toString().toStdString());
    return out;
}

// How many pixels of the patch's rectangle on the sheet differ from the file of its own.
int DifferingPixels(const Sheet& sheet, const QJsonObject& patch, const Sheet& own) {
    // The patch's place is in sheet pixels from the top left corner. The size compared is that of
    // `own`, not the layout's, so the rectangle from x, y with that size must lie inside the
    // sheet.
    const auto x0 = static_cast<std::uint32_t>(patch["x"].toInt()), y0 = static_cast<std::uint32_t>(patch["y"].toInt());
    int differing = 0;
    for (std::uint32_t y = 0; y < own.Height; ++y)
        for (std::uint32_t x = 0; x < own.Width; ++x) differing += sheet.ink(x0 + x, y0 + y) != own.ink(x, y);
    return differing;
}

// Two values for each of the three lists give 2 x 2 x 2 = 8 patches. The chart and chart-decoder
// runs share these options so that a patch's place in one layout holds for the other sheets too.
const std::vector<std::string> kSheetOptions = {"--width", "14", "--height", "6", "--dpi", "600", "--line-widths",
                                                "6,9", "--dot-widths", "2,4", "--shifts", "1,3"};

// Appends b to a copy of a, keeping the order. Calls are nested so that the command's name comes
// first and its options after it.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ChartCliTest : public ::testing::TestWithParam<bool> {  // true: dot mode
protected:
    // Both pictures are written in either mode; pictures() decides which of them the program is
    // given.
    void SetUp() override {
        // The condition holds outside a disc of radius about 7.7 (the root of 60) around pixel
        // (18, 11), the middle of 37 x 23.
        WriteBitmap(folder / "p1.bmp", 37, 23, [](int x, int y) { return (x - 18) * (x - 18) + (y - 11) * (y - 11) > 60; });
        // A checkerboard of blocks 4 wide and 5 high: it holds at (0, 0), where 0 + 0 is even, and
        // not at (4, 0), where the sum is 1.
        WriteBitmap(folder / "p2.bmp", 29, 31, [](int x, int y) { return (x / 4 + y / 5) % 2 == 0; });
    }
    // No switch for the mode goes with these arguments: the second picture alone is what asks for
    // dot mode. The names are relative to the folder the program is run in.
    std::vector<std::string> pictures() const {
        if (GetParam()) return {"--picture1", "p1.bmp", "--picture2", "p2.bmp"};
        return {"--picture1", "p1.bmp"};
    }
    // GoogleTest builds a new fixture for each test and parameter, so the tests can reuse names
    // such as chart.tif without meeting each other's files.
    TempFolder folder;
};

// Makes the chart once, then runs export for each patch with the arguments the layout records for
// it, and compares pixel by pixel. Each round overwrites patch.tif and view.png.
TEST_P(ChartCliTest, EveryPatchIsTheExportOfItsOwnOptions) {
    const Outcome o = RunProgram(folder, With(With({"chart"}, kSheetOptions),
                                              With(pictures(), {"--output", "chart.tif", "--layout", "chart.json"})));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The output is compared whole: only the sheet is announced, not the layout file.
    EXPECT_EQ(o.out, "chart.tif\n");
    const Sheet sheet = ReadSheet(folder / "chart.tif");
    const QJsonObject layout = ReadLayout(folder / "chart.json");
    EXPECT_EQ(layout["width"].toInt(), static_cast<int>(sheet.Width));
    // 14 / 2.54 x 600 = 3307.09, rounded to 3307.
    EXPECT_EQ(sheet.Width, 3307u) << "14 cm at 600 dpi";
    const QJsonArray patches = layout["patches"].toArray();
    // This must stop the test: with an empty list the loop below would check nothing and pass.
    ASSERT_EQ(patches.size(), 8) << "2 line widths x 2 dot widths x 2 shifts";
    for (const auto& value : patches) {
        const QJsonObject patch = value.toObject();
        const std::vector<std::string> args = Strings(patch["export_args"].toArray());
        const Outcome e = RunProgram(folder, With(With({"export"}, args), With(pictures(), {"--output", "patch.tif"})));
        ASSERT_EQ(e.exitCode, 0) << e.err;
        const Sheet own = ReadSheet(folder / "patch.tif");
        SCOPED_TRACE(patch["label"].toString().toStdString());
        // The sizes are settled before the pixels, because DifferingPixels walks over the exported
        // file's size and would not notice a layout that records another one.
        ASSERT_EQ(patch["width"].toInt(), static_cast<int>(own.Width));
        ASSERT_EQ(patch["height"].toInt(), static_cast<int>(own.Height));
        EXPECT_EQ(DifferingPixels(sheet, patch, own), 0);
        EXPECT_GT(patch["contrast"].toDouble(), 0.05) << "the figure shows through the film";
        // The predicted contrast is what `reveal` measures on the patch's own file.
        const std::vector<std::pair<std::string, std::string>> films =
            GetParam() ? std::vector<std::pair<std::string, std::string>>{{"x", "contrast"}, {"y", "contrast2"}}
                       : std::vector<std::pair<std::string, std::string>>{{"x", "contrast"}};
        // In line mode one film along x reveals the picture; in dot mode the film along y reveals
        // the second one, whose prediction has its own key.
        for (const auto& [axis, key] : films) {
            // args[7] is the value of --line-width: the layout lists --width, --height, --dpi and
            // --line-width first, each followed by its value. Another order there would break this
            // index.
            const Outcome r = RunProgram(folder, {"reveal", "patch.tif", "--line-width", args[7], "--axis", axis,
                                                  "--output", "view.png"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // rfind with position 0 tests for a prefix. It has 9 characters, which is why the
            // number is read from position 9 below.
            ASSERT_EQ(r.out.rfind("contrast ", 0), 0u) << r.out;
            // The tolerance is half a unit of the fourth decimal, 0.00005.
            EXPECT_NEAR(std::stod(r.out.substr(9)), patch[QString::fromStdString(key)].toDouble(), 5e-5) << axis;
        }
    }
}

// The chart is made here only for its layout: chart-decoder is run without one, so each film is
// looked for at the place of its patch on the chart.
TEST_P(ChartCliTest, EveryFilmIsTheDecoderOfItsPatch) {
    const std::vector<std::string> axes = GetParam() ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"x"};
    const Outcome c = RunProgram(folder, With(With({"chart"}, kSheetOptions),
                                              With(pictures(), {"--output", "chart.tif", "--layout", "chart.json"})));
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const QJsonArray patches = ReadLayout(folder / "chart.json")["patches"].toArray();
    for (const std::string& axis : axes) {
        const Outcome o = RunProgram(folder, With(With({"chart-decoder"}, kSheetOptions),
                                                  With(pictures(), {"--axis", axis, "--output", "films.tif"})));
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const Sheet films = ReadSheet(folder / "films.tif");
        for (const auto& value : patches) {
            const QJsonObject patch = value.toObject();
            std::vector<std::string> args = Strings(patch["export_args"].toArray());
            // The decoder takes only the size, resolution and line width, so the patch's dot
            // width, shift and whatever else follows are cut off.
            args.resize(8);  // --width, --height, --dpi, --line-width and their values
            const Outcome d = RunProgram(folder, With(With({"decoder"}, args), {"--axis", axis, "--output", "film.tif"}));
            ASSERT_EQ(d.exitCode, 0) << d.err;
            SCOPED_TRACE(axis + " " + patch["label"].toString().toStdString());
            EXPECT_EQ(DifferingPixels(films, patch, ReadSheet(folder / "film.tif")), 0);
        }
    }
}

// Typed texts are hidden in the patches as the export hides them at each patch's size, not the
// chart's figure.
TEST_P(ChartCliTest, TypedTextsAreHiddenAsTheExportHidesThem) {
    // The doubled backslash is C++ escaping: the program receives a backslash and the letter n
    // between 2 and 7, not a line break. Dot mode also passes a font, so both a given font and the
    // default are covered.
    const std::vector<std::string> texts =
        GetParam() ? std::vector<std::string>{"--text1", "VOID", "--text2", "2\\n7", "--font", "DejaVu Serif:bold"}
                   : std::vector<std::string>{"--text1", "VOID"};
    const Outcome o = RunProgram(folder, With(With({"chart"}, kSheetOptions),
                                              With(texts, {"--output", "chart.tif", "--layout", "chart.json"})));
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Sheet sheet = ReadSheet(folder / "chart.tif");
    // With neither pictures nor texts to imply it, dot mode has to be asked for by name.
    const std::vector<std::string> mode = GetParam() ? std::vector<std::string>{"--dots"} : std::vector<std::string>{};
    const Outcome figure =
        RunProgram(folder, With(With({"chart"}, kSheetOptions), With(mode, {"--output", "figure.tif"})));
    ASSERT_EQ(figure.exitCode, 0) << figure.err;
    // The same sheet options without any text, so the patches stand at the same places but hide
    // the figure.
    const Sheet figureSheet = ReadSheet(folder / "figure.tif");
    for (const auto& value : ReadLayout(folder / "chart.json")["patches"].toArray()) {
        const QJsonObject patch = value.toObject();
        const std::vector<std::string> args = Strings(patch["export_args"].toArray());
        const Outcome e = RunProgram(folder, With(With({"export"}, args), With(texts, {"--output", "patch.tif"})));
        ASSERT_EQ(e.exitCode, 0) << e.err;
        SCOPED_TRACE(patch["label"].toString().toStdString());
        const Sheet own = ReadSheet(folder / "patch.tif");
        EXPECT_EQ(DifferingPixels(sheet, patch, own), 0);
        // Guards the check above, which would also pass if chart and export both ignored the texts
        // and drew the figure.
        EXPECT_GT(DifferingPixels(figureSheet, patch, own), 0) << "the text, not the figure";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ChartCliTest, ::testing::Values(false, true),
                         [](const auto& mode) { return mode.param ? "Dots" : "Bars"; });

// A line-mode chart of the common options, chart.tif with its layout c.json, for the tests of what
// stands on the sheet besides the patches.
std::pair<Sheet, QJsonObject> MakeChart(const TempFolder& folder) {
    // Set in the left four of the eight columns. The picture hardly matters to these tests, which
    // look at marks, gutters and labels.
    WriteBitmap(folder / "p1.bmp", 8, 8, [](int x, int) { return x < 4; });
    const Outcome o = RunProgram(folder, With(With({"chart"}, kSheetOptions),
                                              {"--picture1", "p1.bmp", "--output", "chart.tif", "--layout", "c.json"}));
    // An exception rather than ASSERT_EQ, which GoogleTest allows only in functions that return
    // void.
    if (o.exitCode != 0) throw std::runtime_error("the chart failed: " + o.err);
    return {ReadSheet(folder / "chart.tif"), ReadLayout(folder / "c.json")};
}

TEST(ChartCliMarks, CropAndRegistrationMarksStandWhereTheLayoutSays) {
    TempFolder folder;
    const auto [sheet, layout] = MakeChart(folder);
    const QJsonArray trim = layout["trim"].toArray();
    // The trim box is left, top, right, bottom in pixels. Right and bottom are exclusive: the last
    // column inside is right - 1, as the checks below use it.
    const auto left = static_cast<std::uint32_t>(trim[0].toInt()), top = static_cast<std::uint32_t>(trim[1].toInt());
    const auto right = static_cast<std::uint32_t>(trim[2].toInt()), bottom = static_cast<std::uint32_t>(trim[3].toInt());
    // Crop marks continue the trim box's edges into the margin; the corners themselves stay clear.
    EXPECT_TRUE(sheet.ink(left, top / 2)) << "top left, vertical";
    EXPECT_TRUE(sheet.ink(left / 2, top)) << "top left, horizontal";
    // Halfway between the trim edge and the sheet's edge, so the mark is sampled in the middle of
    // the margin.
    EXPECT_TRUE(sheet.ink(right - 1, bottom + (sheet.Height - bottom) / 2)) << "bottom right, vertical";
    EXPECT_TRUE(sheet.ink(right + (sheet.Width - right) / 2, bottom - 1)) << "bottom right, horizontal";
    EXPECT_FALSE(sheet.ink(left - 1, top - 1));
    const QJsonArray centres = layout["registration"].toArray();
    ASSERT_EQ(centres.size(), 4);
    for (const auto& c : centres) {
        const auto x = static_cast<std::uint32_t>(c.toArray()[0].toInt()), y = static_cast<std::uint32_t>(c.toArray()[1].toInt());
        EXPECT_TRUE(sheet.ink(x, y)) << "the cross of the target at " << x << "," << y;
        // Three pixels off both arms of the cross, which run through the centre.
        EXPECT_FALSE(sheet.ink(x + 3, y + 3)) << "inside the ring, off the cross";
        ASSERT_LT(x, sheet.Width);
        // The targets are expected in the left and right margins; one above or below the box but
        // within its columns would fail.
        ASSERT_TRUE(x < left || x >= right) << "outside the trim box";
    }
    // Nothing outside the margins' marks, the title and the labels but the patches themselves.
    const QJsonArray patches = layout["patches"].toArray();
    // The first two patches must be neighbours in one row, the second to the right of the first;
    // the ASSERT_LT below depends on it.
    const QJsonObject a = patches[0].toObject(), b = patches[1].toObject();
    // The first column after the patch: x = 100 and width = 200 give 300. The gutter is the
    // columns from here up to, not including, gapTo.
    const auto gapFrom = static_cast<std::uint32_t>(a["x"].toInt() + a["width"].toInt());
    const auto gapTo = static_cast<std::uint32_t>(b["x"].toInt());
    ASSERT_LT(gapFrom, gapTo);
    for (std::uint32_t y = static_cast<std::uint32_t>(a["y"].toInt()); y < static_cast<std::uint32_t>(a["y"].toInt() + a["height"].toInt()); ++y)
        for (std::uint32_t x = gapFrom; x < gapTo; ++x) ASSERT_FALSE(sheet.ink(x, y)) << "gutter at " << x << "," << y;
}

// A binary PBM as Ghostscript writes it, 1 = black, as rows of packed bytes.
Sheet ReadPbm(const std::filesystem::path& file) {
    // Binary mode, since the pixel bytes can hold any value, line ends included.
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic;
    // Drops the rest of the magic number's line, so that the loop below sees a comment line's # as
    // the next character.
    in.ignore(1 << 20, '\n');
    while (in.peek() == '#') in.ignore(1 << 20, '\n');
    Sheet s;
    in >> s.Width >> s.Height;
    // Exactly one whitespace byte separates the height from the pixels. Skipping more could
    // swallow pixel data that happens to look like whitespace.
    in.get();
    // PBM pads each row to a whole byte, highest bit first, as Sheet::ink reads it: (3307 + 7) / 8
    // gives 414 bytes.
    s.Rows.assign(s.Height, std::vector<std::uint8_t>((s.Width + 7) / 8));
    for (auto& row : s.Rows) in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
    // A short header or short pixel data leaves the stream failed, so this one check after the
    // reads covers them all.
    if (magic != "P4" || !in) throw std::runtime_error("not a binary PBM: " + file.string());
    return s;
}

// Compares two whole sheets. Sizes that differ give -1, which no pixel count can be, so 0 means
// the same size and the same pixels.
int DifferingPixels(const Sheet& a, const Sheet& b) {
    if (a.Width != b.Width || a.Height != b.Height) return -1;
    int differing = 0;
    for (std::uint32_t y = 0; y < a.Height; ++y)
        for (std::uint32_t x = 0; x < a.Width; ++x) differing += a.ink(x, y) != b.ink(x, y);
    return differing;
}

TEST(ChartCliForms, CompressedTiffsAndThePdfHoldThePlainSheet) {
    TempFolder folder;
    WriteBitmap(folder / "p1.bmp", 37, 23, [](int x, int y) { return (x - 18) * (x - 18) + (y - 11) * (y - 11) > 60; });
    // Runs the chart with one fixed picture and the given output options, so that the sheets
    // differ only in their file form.
    const auto chart = [&](const std::vector<std::string>& more) {
        const Outcome o = RunProgram(folder, With(With({"chart"}, kSheetOptions), With({"--picture1", "p1.bmp"}, more)));
        EXPECT_EQ(o.exitCode, 0) << o.err;
    };
    chart({"--output", "plain.tif"});
    const Sheet plain = ReadSheet(folder / "plain.tif");
    for (const std::string coding : {"g4", "packbits", "deflate"}) {
        chart({"--compression", coding, "--output", coding + ".tif"});
        EXPECT_EQ(DifferingPixels(ReadSheet(folder / (coding + ".tif")), plain), 0) << coding;
        // Equal pixels alone would not show that --compression had any effect; the smaller file
        // does.
        EXPECT_LT(std::filesystem::file_size(folder / (coding + ".tif")), std::filesystem::file_size(folder / "plain.tif"));
    }
    for (const std::string coding : {"deflate", "g4"}) {
        chart({"--compression", coding, "--output", "sheet.pdf"});
        // The resolution equals the chart's 600 dpi, so one pixel of the sheet becomes one pixel
        // of the page and the two can be compared exactly. -q silences the usual messages, which
        // the check for empty output needs.
        const Outcome gs = RunProgram(folder, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r600",
                                               "-o", "page.pbm", "sheet.pdf"},
                                      "/usr/bin/gs");
        ASSERT_EQ(gs.exitCode, 0) << gs.err;
        // Ghostscript can complain about a malformed PDF and still exit with 0, so any output
        // counts as a failure.
        EXPECT_EQ(gs.out + gs.err, "") << coding;
        EXPECT_EQ(DifferingPixels(ReadPbm(folder / "page.pbm"), plain), 0) << coding;
    }
}

// Each label, cut from the sheet where the layout puts it, against every label of the chart drawn
// by FreeType through Pillow in the same font at the same size: its own text matches it closely,
// and better than any other label does.
TEST(ChartCliLabels, EachLabelReadsAsItsOwnText) {
    TempFolder folder;
    // Only the files are wanted here: the script reads chart.tif and c.json by name.
    MakeChart(folder);
    // The score is the shared ink pixels over the pixels inked in either drawing: 80 shared of 100
    // gives 0.8, a perfect match 1. Both drawings are first cropped to their ink, so a small shift
    // in position does not count. A label that matches another text best fails the assert, which
    // ends Python with a non-zero exit code. Otherwise the lowest score is printed.
    const std::string script = R"(
import json
from PIL import Image, ImageDraw, ImageFont
layout = json.load(open('c.json'))
sheet = Image.open('chart.tif').convert('L')
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf', layout['text_height'])
def ink(image):  # the ink's box, cut out, as a set of pixels
    box = Image.eval(image, lambda v: 255 - v).getbbox()
    image = image.crop(box)
    return {(x, y) for y in range(image.height) for x in range(image.width) if image.getpixel((x, y)) < 128}
def drawn(text):
    image = Image.new('L', (len(text) * layout['text_height'], 3 * layout['text_height']), 255)
    ImageDraw.Draw(image).text((0, 0), text, font=font, fill=0)
    return ink(image)
labels = [p['label'] for p in layout['patches']]
renderings = {text: drawn(text) for text in labels}
worst = 1
for p in layout['patches']:
    h = layout['text_height']
    cut = ink(sheet.crop((p['label_x'], p['label_y'], p['label_right'], p['label_y'] + 2 * h)))
    scores = {text: len(cut & r) / len(cut | r) for text, r in renderings.items()}
    best = max(scores, key=scores.get)
    assert best == p['label'], (p['label'], best, scores)
    worst = min(worst, scores[p['label']])
print('%.3f' % worst)
)";
    { std::ofstream(folder / "labels.py") << script; }
    const Outcome check = RunProgram(folder, {"labels.py"}, "/usr/bin/python3");
    // A failed assert in the script arrives here, with the label and its scores in the error
    // output.
    ASSERT_EQ(check.exitCode, 0) << check.err;
    EXPECT_GE(std::stod(check.out), 0.8) << "the smallest overlap of a label with its own text";
}

// The labels stand on the sheet exactly as the text library draws them (ink where half a pixel
// is covered), at the layout's place and size.
TEST(ChartCliLabels, EachLabelIsTheTextLibrarysDrawing) {
    TempFolder folder;
    const auto [sheet, layout] = MakeChart(folder);
    for (const auto& value : layout["patches"].toArray()) {
        const QJsonObject p = value.toObject();
        // The same call with the default font and the layout's text height has to reproduce the
        // label, so a change of the chart's label font must be made here too.
        const GreyBitmap text = RenderText(p["label"].toString().toStdString(), kDefaultTextFont, layout["text_height"].toInt());
        const auto x0 = static_cast<std::uint32_t>(p["label_x"].toInt()), y0 = static_cast<std::uint32_t>(p["label_y"].toInt());
        int differing = 0;
        for (std::int32_t y = 0; y < text.Height; ++y)
            for (std::int32_t x = 0; x < text.Width; ++x) {
                // One byte per pixel, rows without padding; 128 is the first value above half of
                // 255.
                const bool ink = text.Pixels[static_cast<std::size_t>(y * text.Width + x)] >= 128;
                // Counts both missing ink and ink that should not be there, over the drawing's
                // whole box.
                differing += sheet.ink(x0 + static_cast<std::uint32_t>(x), y0 + static_cast<std::uint32_t>(y)) != ink;
            }
        EXPECT_EQ(differing, 0) << p["label"].toString().toStdString();
    }
}

TEST(ChartCliErrors, BadValuesAreRefusedBeforeAnyFile) {
    TempFolder folder;
    WriteBitmap(folder / "p1.bmp", 8, 8, [](int x, int) { return x < 4; });
    // Each message need only occur somewhere in the error output, so the missing picture is
    // checked by its name alone.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--line-widths", "8,x"}, "--line-widths takes whole numbers separated by commas, not '8,x'"},
        {{"--line-widths", "1"}, "Every line width of the chart must lie between 2 and 255, not 1"},
        {{"--shifts", "300"}, "Every shift of the chart must lie between 0 and 255, not 300"},
        {{"--width", "2", "--height", "2"}, "The chart is too small for 9 x 4 patches at this resolution"},
        {{"--width", "12", "--height", "20", "--dpi", "300"}, "The chart's columns are too narrow for their labels"},
        {{"--picture1", "missing.bmp"}, "missing.bmp"},
        {{"--picture1", "p1.bmp", "--output", "p1.bmp"}, "Cannot write p1.bmp: it is also an input file"},
    };
    for (const auto& c : cases) {
        // These runs leave out kSheetOptions, so what a case does not set is the program's
        // default, such as the 9 x 4 patches. The case's arguments come after --output out.tif,
        // and the last case relies on its second --output taking effect. A case that begins with
        // --picture1 gets no other picture.
        const Outcome o = RunProgram(folder, With(With({"chart", "--output", "out.tif"}, c.args),
                                                  c.args[0] == "--picture1" ? std::vector<std::string>{}
                                                                            : std::vector<std::string>{"--picture1", "p1.bmp"}));
        EXPECT_NE(o.exitCode, 0) << c.args[0];
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.tif")) << c.args[0];
    }
    // Checked once after all the cases: the folder must hold the input alone, whatever name a
    // leftover might have.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"p1.bmp"}) << "no temporary file is left";
}

}  // namespace
}  // namespace latentra
