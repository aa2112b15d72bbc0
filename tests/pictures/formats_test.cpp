// One bilevel picture saved in every format the program reads gives the same artwork, byte for
// byte but the date (JPEG within its blur at edges); transparency is paper; the table of formats
// goes by content; each reader's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>

#include "engine/error.h"
#include "export/decoder_preview.h"
#include "export/export_artwork.h"
#include "pictures/jpeg_picture.h"
#include "pictures/picture_format.h"
#include "pictures/svg_picture.h"
#include "tests/pictures/picture_files.h"
#include "tests/support/cell_grids.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

using test::Rgba;

// The grid: 60 x 40 cells. The picture: 120 x 80 pixels, drawn in blocks of 2 x 2 pixels that
// each fill one cell, so a sharp renderer at the grid's size and the nearest-neighbour sampler
// of pixel pictures see exactly the same cells.
constexpr std::int32_t kColumns = 60, kRows = 40, kScale = 2;

bool BlackBlock(std::int32_t bx, std::int32_t by) {
    const bool checker = bx < 36 && ((bx / 6 + by / 5) % 2 == 0);
    const bool bar = bx >= 42 && bx < 54 && by >= 8 && by < 32;
    const bool dot = bx == 57 && by == 3;
    return checker || bar || dot;
}

bool Black(std::int32_t x, std::int32_t y) { return BlackBlock(x / kScale, y / kScale); }

Rgba Opaque(std::int32_t x, std::int32_t y) { return Black(x, y) ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; }

// White is clear: a clear black, as drawing programs save a logo's background.
Rgba ClearBackground(std::int32_t x, std::int32_t y) { return Black(x, y) ? Rgba{0, 0, 0, 255} : Rgba{0, 0, 0, 0}; }

void WriteSvg(const std::filesystem::path& file) {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\">\n";
    for (std::int32_t by = 0; by < kRows; ++by)
        for (std::int32_t bx = 0; bx < kColumns;) {
            if (!BlackBlock(bx, by)) {
                ++bx;
                continue;
            }
            std::int32_t end = bx;
            while (end < kColumns && BlackBlock(end, by)) ++end;
            out << "<rect x=\"" << bx * kScale << "\" y=\"" << by * kScale << "\" width=\"" << (end - bx) * kScale
                << "\" height=\"" << kScale << "\"/>\n";
            bx = end;
        }
    out << "</svg>\n";
}

ExportJob JobFor(const std::filesystem::path& picture, const std::filesystem::path& output) {
    ExportJob job;
    job.Grid = test::GridOf(12, kColumns, kRows);
    job.DotWidth = 3;
    job.Dpi = 1200 * 10000;
    job.ShiftRange = 3;
    job.Picture1 = picture;
    job.Output = output;
    return job;
}

// The file with the header's date and time (the 20 bytes of its DateTime at 294) blanked.
std::string WithoutDate(const std::filesystem::path& file) {
    std::string bytes = test::Slurp(file);
    if (bytes.size() >= 314) bytes.replace(294, 20, 20, '\0');
    return bytes;
}

struct Saved {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
};

void PrintTo(const Saved& s, std::ostream* out) { *out << s.name; }

class SameArtworkTest : public ::testing::TestWithParam<Saved> {
protected:
    test::TempFolder folder;
};

TEST_P(SameArtworkTest, EveryFormatOfTheSamePictureGivesTheSameArtwork) {
    const auto bmp = folder / "picture.bmp";
    test::WriteBitmap(bmp, kColumns * kScale, kRows * kScale, [](int x, int y) { return !Black(x, y); });
    // The file's name says nothing: the reader is chosen by the content.
    const auto other = folder / "picture.dat";
    GetParam().write(other);
    ExportArtwork(JobFor(bmp, folder / "from-bmp.tif"), {});
    ExportArtwork(JobFor(other, folder / "from-other.tif"), {});
    const std::string expected = WithoutDate(folder / "from-bmp.tif");
    ASSERT_GT(expected.size(), 326u);
    EXPECT_TRUE(WithoutDate(folder / "from-other.tif") == expected);
}

using test::PngKind;
using test::TiffKind;
constexpr std::int32_t W = kColumns * kScale, H = kRows * kScale;

INSTANTIATE_TEST_SUITE_P(
    Formats, SameArtworkTest,
    ::testing::Values(
        Saved{"PngGrey", [](const auto& f) { test::WritePng(f, W, H, PngKind::Grey8, Opaque); }},
        Saved{"PngPalette", [](const auto& f) { test::WritePng(f, W, H, PngKind::Palette1, Opaque); }},
        Saved{"PngRgb", [](const auto& f) { test::WritePng(f, W, H, PngKind::Rgb8, Opaque); }},
        Saved{"PngClearBackground", [](const auto& f) { test::WritePng(f, W, H, PngKind::Rgba8, ClearBackground); }},
        Saved{"Png16Bit", [](const auto& f) { test::WritePng(f, W, H, PngKind::Grey16, Opaque); }},
        Saved{"PngInterlaced", [](const auto& f) { test::WritePng(f, W, H, PngKind::Grey8Interlaced, Opaque); }},
        Saved{"TiffGroup4", [](const auto& f) { test::WriteTiff(f, W, H, TiffKind::Group4, Opaque, 37); }},
        Saved{"TiffLzw", [](const auto& f) { test::WriteTiff(f, W, H, TiffKind::LzwGrey8, Opaque, 5); }},
        Saved{"TiffTiled", [](const auto& f) { test::WriteTiff(f, W, H, TiffKind::TiledRgb, Opaque); }},
        Saved{"TiffPalette", [](const auto& f) { test::WriteTiff(f, W, H, TiffKind::Palette4, Opaque); }},
        Saved{"TiffClearBackground",
              [](const auto& f) { test::WriteTiff(f, W, H, TiffKind::RgbaUnassociated, ClearBackground); }},
        Saved{"TiffPlanes16Bit", [](const auto& f) { test::WriteTiff(f, W, H, TiffKind::PlanarRgb16, Opaque, 16); }},
        Saved{"Svg", [](const auto& f) { WriteSvg(f); }}),
    [](const auto& p) { return std::string(p.param.name); });

std::vector<std::int32_t> Shifts(const SampleGrid& grid) {
    std::vector<std::int32_t> shifts;
    for (const std::uint8_t v : grid.Samples) shifts.push_back(SampleToShift(v, 3));
    return shifts;
}

// JPEG blurs edges: only cells beside an edge may move, and by one pixel at most.
TEST(JpegArtworkTest, DiffersFromTheBitmapOnlyAtEdges) {
    test::TempFolder folder;
    const auto bmp = folder / "picture.bmp";
    test::WriteBitmap(bmp, W, H, [](int x, int y) { return !Black(x, y); });
    for (const bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const auto jpeg = folder / "picture.jpg";
        test::WriteJpeg(jpeg, W, H, grey, false, 75, Opaque);
        const std::vector<std::int32_t> expected = Shifts(SampleJobPictures(JobFor(bmp, {})).Picture1);
        const std::vector<std::int32_t> seen = Shifts(SampleJobPictures(JobFor(jpeg, {})).Picture1);
        std::size_t moved = 0;
        for (std::int32_t r = 0; r < kRows; ++r)
            for (std::int32_t j = 0; j < kColumns; ++j) {
                const std::size_t i = static_cast<std::size_t>(r * kColumns + j);
                if (seen[i] == expected[i]) continue;
                ++moved;
                EXPECT_LE(std::abs(seen[i] - expected[i]), 1) << j << "," << r;
                bool edge = false;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dj = -1; dj <= 1; ++dj) {
                        const std::int32_t rr = std::clamp(r + dr, 0, kRows - 1), jj = std::clamp(j + dj, 0, kColumns - 1);
                        edge = edge || BlackBlock(jj, rr) != BlackBlock(j, r);
                    }
                EXPECT_TRUE(edge) << "cell " << j << "," << r << " away from any edge";
            }
        EXPECT_LT(moved, expected.size() / 20);
    }
}

// A logo on a clear background reveals as its flattened copy does, not inverted and faint.
TEST(TransparencyTest, AClearBackgroundRevealsAsPaper) {
    test::TempFolder folder;
    const auto png = folder / "logo.png";
    const auto bmp = folder / "flat.bmp";
    test::WritePng(png, W, H, PngKind::Rgba8, ClearBackground);
    test::WriteBitmap(bmp, W, H, [](int x, int y) { return !Black(x, y); });
    const DecoderPreview fromPng = RenderDecoderPreview(JobFor(png, {}), {});
    const DecoderPreview fromBmp = RenderDecoderPreview(JobFor(bmp, {}), {});
    EXPECT_DOUBLE_EQ(fromPng.Picture1.Contrast, fromBmp.Picture1.Contrast);
    EXPECT_GT(fromBmp.Picture1.Contrast, 0.5);
    EXPECT_EQ(fromPng.Picture1.Grey, fromBmp.Picture1.Grey);
}

TEST(PictureFormatTest, ChoosesByContentAndNamesTheKnownFormats) {
    test::TempFolder folder;
    const auto text = folder / "notes.png";
    { std::ofstream(text) << "just some words, not a picture"; }
    try {
        OpenPicture(text);
        FAIL() << "a text file was taken for a picture";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read picture " + text.string() + ": not a BMP, PNG, TIFF, JPEG or SVG file");
    }
    const auto empty = folder / "empty.bmp";
    { std::ofstream(empty) << ""; }
    EXPECT_THROW(OpenPicture(empty), Error);
    try {
        OpenPicture(folder.path());
        FAIL() << "a folder was opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read picture " + folder.path().string() + ": ", 0), 0u);
    }
    // Every format's sniffer knows its own signature and no other's.
    const std::vector<std::pair<std::string, std::string>> heads = {
        {"BMP", "BM\x36\x00"}, {"PNG", "\x89PNG\r\n\x1a\n"}, {"TIFF", std::string("II*\0", 4)},
        {"TIFF", std::string("MM\0*", 4)}, {"JPEG", "\xFF\xD8\xFF\xE0"},
        {"SVG", "\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<!-- logo -->\n<svg xmlns=\"http://www.w3.org/2000/svg\">"}};
    for (const auto& [name, head] : heads) {
        const PictureFormat* format =
            SniffPicture({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->Name, name);
    }
    const std::string html = "<html><body>no drawing</body></html>";
    EXPECT_EQ(SniffPicture({reinterpret_cast<const std::uint8_t*>(html.data()), html.size()}), nullptr);
}

TEST(JpegPictureTest, AMuchLargerPhotoIsDecodedReduced) {
    test::TempFolder folder;
    const auto jpeg = folder / "photo.jpg";
    test::WriteJpeg(jpeg, 800, 640, false, false, 90, [](int x, int y) {
        return (x / 100 + y / 80) % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    });
    // At least 90 x 70 pixels are kept: 1/8 gives 100 x 80.
    const std::unique_ptr<Picture> reduced = OpenPicture(jpeg, {90, 70});
    EXPECT_EQ(reduced->width(), 100);
    EXPECT_EQ(reduced->height(), 80);
    EXPECT_EQ(dynamic_cast<JpegPicture&>(*reduced).scaleEighths(), 1);
    // 301 x 241 pixels need 4/8: 3/8 gives 300 x 240, one short across.
    const std::unique_ptr<Picture> threeEighths = OpenPicture(jpeg, {301, 241});
    EXPECT_EQ(threeEighths->width(), 400);
    EXPECT_EQ(dynamic_cast<JpegPicture&>(*threeEighths).scaleEighths(), 4);
    const std::unique_ptr<Picture> full = OpenPicture(jpeg, {1000, 10});
    EXPECT_EQ(full->width(), 800);
    // The reduced picture samples to the same blocks as the full one.
    const SampleGrid a = SamplePicture(*reduced, 16, 16);
    const SampleGrid b = SamplePicture(*full, 16, 16);
    for (std::size_t i = 0; i < a.Samples.size(); ++i) EXPECT_NEAR(a.Samples[i], b.Samples[i], 8) << i;
}

TEST(JpegPictureTest, ProgressiveFilesAreReadWithinTheirCap) {
    test::TempFolder folder;
    const auto small = folder / "small.jpg";
    test::WriteJpeg(small, 64, 48, true, true, 90, Opaque);
    const std::unique_ptr<Picture> picture = OpenPicture(small);
    const SampleGrid grid = SamplePicture(*picture, 64, 48);
    EXPECT_LT(grid.at(0, 0), 40);     // block (0, 0) is black
    EXPECT_GT(grid.at(63, 47), 215);  // white
    // The same file claiming 9000 x 9000 pixels: its coefficients alone would take 162 MB.
    std::string bytes = test::Slurp(small);
    const std::size_t sof = bytes.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    bytes[sof + 5] = '\x23';
    bytes[sof + 6] = '\x28';
    bytes[sof + 7] = '\x23';
    bytes[sof + 8] = '\x28';
    const auto huge = folder / "huge.jpg";
    { std::ofstream(huge, std::ios::binary) << bytes; }
    try {
        OpenPicture(huge);
        FAIL() << "a progressive picture beyond the cap was opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + huge.string() +
                                             ": a progressive picture of 9000 x 9000 pixels needs more than the 64 "
                                             "MB this program gives one; save it as baseline");
    }
}

TEST(JpegPictureTest, ATruncatedFileIsRefused) {
    test::TempFolder folder;
    const auto whole = folder / "whole.jpg";
    test::WriteJpeg(whole, 200, 200, false, false, 90, Opaque);
    const std::string bytes = test::Slurp(whole);
    const auto cut = folder / "cut.jpg";
    { std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
    try {
        const std::unique_ptr<Picture> picture = OpenPicture(cut);
        SamplePicture(*picture, 50, 50);
        FAIL() << "a cut file was read";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + cut.string() + ": file is truncated");
    }
}

// Compressed data that stops at a marker before the picture is whole would be padded with grey:
// a header claiming 65500 x 65500 pixels over the data of 200 x 200, and a file cut and closed
// with an end-of-image marker, are refused, and the export leaves no file.
TEST(JpegPictureTest, DataEndingBeforeThePictureIsRefused) {
    test::TempFolder folder;
    const auto whole = folder / "whole.jpg";
    test::WriteJpeg(whole, 200, 200, false, false, 90, Opaque);
    const std::string bytes = test::Slurp(whole);
    const std::size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    std::string claim = bytes;
    claim.replace(sof + 5, 4, "\xFF\xDC\xFF\xDC");
    const std::pair<const char*, std::string> cases[] = {
        {"claim.jpg", claim},
        {"closed.jpg", bytes.substr(0, bytes.size() / 2) + "\xFF\xD9"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const auto file = folder / name;
        { std::ofstream(file, std::ios::binary) << content; }
        try {
            const std::unique_ptr<Picture> picture = OpenPicture(file, {50, 50});
            SamplePicture(*picture, 50, 50);
            picture->finishReading();
            ADD_FAILURE() << "read without complaint";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read picture " + file.string() + ": the picture data ends before the picture does");
        }
        const auto output = folder / "art.tif";
        EXPECT_THROW(ExportArtwork(JobFor(file, output), {}), Error);
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

// The reader stops at the last row sampled; once the sampling is done it reads on to the end,
// so a file cut below those rows is refused too, as the export would refuse it.
TEST(JpegPictureTest, AFileCutBelowTheRowsSampledIsRefused) {
    test::TempFolder folder;
    const auto whole = folder / "whole.jpg";
    test::WriteJpeg(whole, 64, 400, true, false, 90, [](int x, int y) {
        const auto v = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
        return Rgba{v, v, v, 255};
    });
    const std::string bytes = test::Slurp(whole);
    for (const std::size_t dropped : {std::size_t{2}, bytes.size() / 50}) {
        SCOPED_TRACE(dropped);
        const auto cut = folder / "cut.jpg";
        { std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - dropped); }
        // Sampled on 8 x 8 cells the reader stops at row 375, which the cut file still holds.
        ASSERT_EQ(SamplePosition(7, 8, 400), 375);
        const std::unique_ptr<Picture> picture = OpenPicture(cut);
        const std::vector<std::int32_t> xs = {0, 63};
        const std::vector<std::int32_t> ys = {375};
        std::vector<std::uint8_t> row(2);
        picture->readPixels(xs, ys, row);
        try {
            SamplePicture(*OpenPicture(cut), 8, 8);
            FAIL() << "a cut file was sampled";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read picture " + cut.string() + ": file is truncated");
        }
    }
    // The whole file is read to its end without complaint, and again after.
    const std::unique_ptr<Picture> picture = OpenPicture(whole);
    const SampleGrid first = SamplePicture(*picture, 8, 8);
    EXPECT_EQ(SamplePicture(*picture, 8, 8).Samples, first.Samples);
}

TEST(SvgPictureTest, IsDrawnAtTheSizeAskedAndKeepsItsProportionsWhenFitted) {
    test::TempFolder folder;
    const auto svg = folder / "disc.svg";
    { std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 100'>"
                            "<circle cx='100' cy='50' r='50'/></svg>"; }
    const std::unique_ptr<Picture> stretched = OpenPicture(svg, {300, 300});
    EXPECT_EQ(stretched->width(), 300);
    EXPECT_EQ(stretched->height(), 300);
    const std::unique_ptr<Picture> contained = OpenPicture(svg, {300, 300, PictureFit::Contain});
    EXPECT_EQ(contained->width(), 300);
    EXPECT_EQ(contained->height(), 150);
    const std::unique_ptr<Picture> covered = OpenPicture(svg, {300, 300, PictureFit::Cover});
    EXPECT_EQ(covered->width(), 600);
    EXPECT_EQ(covered->height(), 300);
    // Contained, the disc stays round: as wide as it is tall, in the middle of the grid.
    const SampleGrid grid = SamplePicture(*contained, 300, 300, PictureFit::Contain);
    std::int32_t across = 0, down = 0;
    for (std::int32_t i = 0; i < 300; ++i) {
        across += grid.at(i, 150) < 128;
        down += grid.at(150, i) < 128;
    }
    EXPECT_NEAR(across, 150, 2);
    EXPECT_NEAR(down, 150, 2);
    EXPECT_EQ(grid.at(150, 10), 255);
}

// Cairo draws at most 32767 pixels a side: a picture wider than that, as an A4 grid at 4800 dpi
// in cells of one pixel asks for, is drawn in pieces that meet without a seam.
TEST(SvgPictureTest, IsDrawnWiderThanCairosLargestSurface) {
    test::TempFolder folder;
    const auto svg = folder / "bar.svg";
    { std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                            "<rect width='90' height='100'/></svg>"; }
    const std::unique_ptr<Picture> picture = OpenPicture(svg, {40000, 3});
    ASSERT_EQ(picture->width(), 40000);
    const std::vector<std::int32_t> xs = {0, 32766, 32767, 35999, 36000, 39999};
    const std::vector<std::int32_t> ys = {0, 2};
    std::vector<std::uint8_t> levels(xs.size() * ys.size());
    picture->readPixels(xs, ys, levels);
    const std::vector<std::uint8_t> row = {0, 0, 0, 0, 255, 255};
    std::vector<std::uint8_t> both = row;
    both.insert(both.end(), row.begin(), row.end());
    EXPECT_EQ(levels, both);
}

// A filter is drawn over its whole region at once, which cairo cannot hold beyond 32767 pixels:
// the message says so and what to do, rather than librsvg's "InvalidSize".
TEST(SvgPictureTest, AFilterTooWideToDrawIsRefusedSayingWhy) {
    test::TempFolder folder;
    const auto svg = folder / "blurred.svg";
    { std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><defs><filter id='b'>"
                            "<feGaussianBlur stdDeviation='1'/></filter></defs>"
                            "<rect x='10' y='10' width='80' height='80' filter='url(#b)'/></svg>"; }
    const std::unique_ptr<Picture> picture = OpenPicture(svg, {40000, 3});
    std::vector<std::uint8_t> level(1);
    try {
        picture->readPixels(std::vector<std::int32_t>{0}, std::vector<std::int32_t>{0}, level);
        FAIL() << "drawn";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + svg.string() +
                                             ": its filters cannot be drawn 40000 pixels wide (one a cell; at most "
                                             "32767): give fewer cells across, or the picture as a PNG");
    }
    // Within cairo's surface the same document is drawn: black inside the square.
    const std::unique_ptr<Picture> narrower = OpenPicture(svg, {30000, 3});
    narrower->readPixels(std::vector<std::int32_t>{15000}, std::vector<std::int32_t>{1}, level);
    EXPECT_EQ(level[0], 0);
}

// librsvg works a filter out over its whole region for every band drawn: a document with a
// filter is drawn in bands of 64 MB (here the whole picture at once), others in bands of 4 MB.
TEST(SvgPictureTest, ADocumentWithFiltersIsDrawnInLargerBands) {
    test::TempFolder folder;
    const auto plain = folder / "plain.svg";
    const auto filtered = folder / "filtered.svg";
    { std::ofstream(plain) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                              "<rect width='50' height='100'/></svg>"; }
    { std::ofstream(filtered) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                                 "<filter id='soft'><feGaussianBlur stdDeviation='1'/></filter>"
                                 "<rect width='50' height='100' filter='url(#soft)'/></svg>"; }
    const std::unique_ptr<Picture> a = OpenPicture(plain, {2000, 2000});
    const std::unique_ptr<Picture> b = OpenPicture(filtered, {2000, 2000});
    EXPECT_EQ(dynamic_cast<SvgPicture&>(*a).bandRows(), 4 * 1024 * 1024 / (4 * 2000));
    EXPECT_EQ(dynamic_cast<SvgPicture&>(*b).bandRows(), 2000);
    const SampleGrid grid = SamplePicture(*b, 30, 30);
    EXPECT_LT(grid.at(5, 15), 64);
    EXPECT_GT(grid.at(25, 15), 192);
}

// Drawing programs write a doctype with entities of their own before the <svg element, often
// most of a kilobyte of it: the file is still known as SVG and drawn. Entities that expand a
// billion times are refused in libxml2's words.
TEST(SvgPictureTest, ALongDoctypeBeforeTheSvgElementIsRead) {
    std::string doctype = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Generator: a drawing program -->\n"
                          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                          "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n";
    for (const char* name : {"extend", "ai", "graphs", "vars", "imrep", "sfw", "pgf", "xpath", "custom", "layers"})
        doctype += std::string("\t<!ENTITY ns_") + name + " \"http://ns.example.com/" + name + "/1.0/\">\n";
    doctype += "]>\n";
    ASSERT_GT(doctype.size(), 700u);
    test::TempFolder folder;
    const auto svg = folder / "exported.svg";
    { std::ofstream(svg) << doctype << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                                       "<rect width='50' height='100'/></svg>"; }
    const SampleGrid grid = SamplePicture(*OpenPicture(svg, {20, 20}), 20, 20);
    EXPECT_EQ(grid.at(2, 10), 0);
    EXPECT_EQ(grid.at(17, 10), 255);

    std::string laughs = "<!DOCTYPE svg [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    const auto bomb = folder / "laughs.svg";
    { std::ofstream(bomb) << laughs << "]><svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                                       "<text y='20'>&l9;</text></svg>"; }
    try {
        OpenPicture(bomb, {20, 20});
        FAIL() << "a billion laughs were taken";
    } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Cannot read picture " + bomb.string() + ": XML parse error", 0), 0u) << message;
        EXPECT_NE(message.find("entity"), std::string::npos) << message;
    }
}

TEST(SvgPictureTest, ABrokenDocumentIsRefusedInLibrsvgsWords) {
    test::TempFolder folder;
    const auto svg = folder / "broken.svg";
    { std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg'><rect width='10' height='10'"; }
    try {
        OpenPicture(svg, {10, 10});
        FAIL() << "a broken document was opened";
    } catch (const Error& e) {
        const std::string prefix = "Cannot read picture " + svg.string() + ": ";
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        EXPECT_GT(std::string(e.what()).size(), prefix.size());
    }
}

}  // namespace
}  // namespace latentra
