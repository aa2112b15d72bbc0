// Typed text: shaping and fallback fonts, the ink's box and its scaling, the text picture's fit
// and its band-by-band drawing, and the reveal of an artwork made from a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/error.h"
#include "engine/sample_grid.h"
#include "export/decoder_preview.h"
#include "pictures/picture_format.h"
#include "pictures/text_layout.h"
#include "pictures/text_picture.h"
#include "tests/support/cell_grids.h"
#include "tests/support/whole_picture.h"

namespace latentra {
namespace {

using test::ReadWhole;

// The box of the pixels with any ink.
struct InkRows {
    std::int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive
};

InkRows InkOf(const std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t height, bool coverage) {
    InkRows box{width, height, -1, -1};
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t v = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            if (coverage ? v == 0 : v == 255) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

TEST(TextLayoutTest, InkScalesWithThePixelSize) {
    const TextLayout small("VOID", "", 50);
    const TextLayout large("VOID", "", 200);
    ASSERT_FALSE(small.ink().empty());
    EXPECT_NEAR(large.ink().width(), 4 * small.ink().width(), 0.01);
    EXPECT_NEAR(large.ink().height(), 4 * small.ink().height(), 0.01);
    // Flat capitals stand on the baseline, 0.729 em tall in DejaVu Sans Bold; a line of
    // symmetric letters is centred on the origin.
    const TextLayout flat("HIH", "", 200);
    EXPECT_NEAR(flat.ink().Bottom, 0, 0.5);
    EXPECT_NEAR(flat.ink().height(), 0.729 * 200, 1);
    EXPECT_NEAR(flat.ink().Left, -flat.ink().Right, 0.5);
}

TEST(TextLayoutTest, DrawsTheInkInsideItsBox) {
    const GreyBitmap bitmap = RenderText("VOID", "", 64, 3);
    ASSERT_GT(bitmap.Width, 0);
    const InkRows ink = InkOf(bitmap.Pixels, bitmap.Width, bitmap.Height, true);
    // Three pixels of padding, give or take the anti-aliased edge.
    EXPECT_NEAR(ink.left, 3, 1);
    EXPECT_NEAR(ink.top, 3, 1);
    EXPECT_NEAR(bitmap.Width - 1 - ink.right, 3, 1);
    EXPECT_NEAR(bitmap.Height - 1 - ink.bottom, 3, 1);
    // Solid strokes: the I's middle is fully inked.
    EXPECT_GT(std::count(bitmap.Pixels.begin(), bitmap.Pixels.end(), 255), bitmap.Width * bitmap.Height / 5);
}

TEST(TextLayoutTest, ChineseComesFromAFallbackFont) {
    // Without a fallback both would be the same missing-glyph box.
    const GreyBitmap zhong = RenderText("中", "", 48);
    const GreyBitmap wen = RenderText("文", "", 48);
    ASSERT_GT(zhong.Width, 10);
    ASSERT_GT(wen.Width, 10);
    EXPECT_FALSE(zhong.Width == wen.Width && zhong.Height == wen.Height && zhong.Pixels == wen.Pixels);
    // 中 has its long middle stroke: the middle column is inked from top to bottom.
    const std::int32_t x = zhong.Width / 2;
    std::int32_t inked = 0;
    for (std::int32_t y = 0; y < zhong.Height; ++y) inked += zhong.Pixels[static_cast<std::size_t>(y * zhong.Width + x)] > 128;
    EXPECT_GT(inked, zhong.Height * 9 / 10);
}

TEST(TextLayoutTest, ShapesPairsTheFontKerns) {
    // "AV" is kerned closer than its two letters' advances side by side.
    const TextLayout pair("AV", "", 100);
    const TextLayout a("A", "", 100);
    const TextLayout v("V", "", 100);
    EXPECT_LT(pair.ink().width(), a.ink().width() + v.ink().width() - 2);
}

TEST(TextLayoutTest, LinesStackOneLineHeightApart) {
    const TextLayout one("I", "", 100);
    const TextLayout two("I\nI", "", 100);
    EXPECT_GT(one.lineHeight(), 100);
    EXPECT_NEAR(two.ink().height(), one.ink().height() + one.lineHeight(), 0.5);
    EXPECT_NEAR(two.ink().width(), one.ink().width(), 0.01);
}

TEST(TextLayoutTest, RefusesBadTextAndUnknownFonts) {
    EXPECT_THROW(TextLayout("\xC3(", "", 20), Error);
    EXPECT_THROW(TextLayout("\xED\xA0\x80", "", 20), Error);  // a surrogate
    try {
        TextLayout("x", "No Such Family Anywhere", 20);
        FAIL() << "an unknown font was taken";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("No Such Family Anywhere"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(TextLayout("x", "serif", 20));
    EXPECT_NO_THROW(TextLayout("x", "DejaVu Serif:bold", 20));
}

struct FitTextCase {
    const char* name;
    std::int32_t columns, rows;
    const char* text;
};

class TextPictureTest : public ::testing::TestWithParam<FitTextCase> {};

// As large as fits: the ink reaches the margin on the axis that limits it, is centred, and
// nothing lies in the margin.
TEST_P(TextPictureTest, FillsTheGridInsideItsMarginCentred) {
    const FitTextCase& c = GetParam();
    TextPicture picture(c.text, "", c.columns, c.rows);
    ASSERT_EQ(picture.width(), c.columns);
    ASSERT_EQ(picture.height(), c.rows);
    const std::vector<std::uint8_t> pixels = ReadWhole(picture);
    const InkRows ink = InkOf(pixels, c.columns, c.rows, false);
    const std::int32_t margin = TextPicture::Margin(c.columns, c.rows);
    EXPECT_GE(ink.left, margin - 1);
    EXPECT_GE(ink.top, margin - 1);
    EXPECT_LE(ink.right, c.columns - margin);
    EXPECT_LE(ink.bottom, c.rows - margin);
    const bool widthLimits = ink.left <= margin + 1 && ink.right >= c.columns - margin - 2;
    const bool heightLimits = ink.top <= margin + 1 && ink.bottom >= c.rows - margin - 2;
    EXPECT_TRUE(widthLimits || heightLimits) << ink.left << " " << ink.top << " " << ink.right << " " << ink.bottom;
    EXPECT_NEAR(ink.left + ink.right, c.columns - 1, 2);
    EXPECT_NEAR(ink.top + ink.bottom, c.rows - 1, 2);
    // Black on white.
    EXPECT_GT(std::count(pixels.begin(), pixels.end(), 0), 0);
    EXPECT_GT(std::count(pixels.begin(), pixels.end(), 255), static_cast<std::ptrdiff_t>(pixels.size() / 4));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextPictureTest,
                         ::testing::Values(FitTextCase{"wideGrid", 400, 100, "VOID"},
                                           FitTextCase{"tallGrid", 100, 300, "VOID"},
                                           FitTextCase{"twoLines", 300, 300, "COPY\nVOID"},
                                           FitTextCase{"chinese", 240, 120, "作废"}),
                         [](const ::testing::TestParamInfo<FitTextCase>& p) { return std::string(p.param.name); });

TEST(TextPictureTest, BandsJoinWithoutSeams) {
    // 3000 columns give bands of about 1400 rows: the picture is drawn in three.
    TextPicture banded("VOID", "", 3000, 3500);
    const std::vector<std::uint8_t> pixels = ReadWhole(banded);
    TextLayout whole("VOID", "", banded.pixelSize());
    std::vector<std::uint8_t> coverage(3000u * 3500u, 0);
    const TextBox& ink = whole.ink();
    whole.draw(coverage, 3000, 0, 3500, 1500.0 - (ink.Left + ink.Right) / 2, 1750.0 - (ink.Top + ink.Bottom) / 2);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) differ += pixels[i] != 255 - coverage[i];
    EXPECT_EQ(differ, 0u);
}

TEST(TextPictureTest, AHugeGridCostsOnlyItsBands) {
    // A word on 40 000 x 56 000 cells, read row by row as the sampler does: the glyphs are
    // never drawn whole (a glyph alone would be over a gigabyte).
    TextPicture picture("VOID", "", 40000, 56000);
    std::vector<std::int32_t> xs;
    for (std::int32_t x = 0; x < 40000; x += 97) xs.push_back(x);
    std::vector<std::uint8_t> row(xs.size());
    std::size_t black = 0;
    for (std::int32_t y = 27000; y < 29000; y += 50) {
        const std::int32_t ys[] = {y};
        picture.readPixels(xs, ys, row);
        black += static_cast<std::size_t>(std::count(row.begin(), row.end(), 0));
    }
    EXPECT_GT(black, 100u);
}

TEST(TextPictureTest, RefusesATextWithNothingToShow) {
    try {
        TextPicture("   ", "", 100, 100);
        FAIL() << "blanks were taken";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot show the text \"   \": it has nothing to show");
    }
}

// Runs of combining marks cost HarfBuzz time growing with their square: more than 30 on one
// character are refused; a long text is named in the message by its first 40 characters.
TEST(TextPictureTest, RefusesMoreThanThirtyMarksOnOneCharacter) {
    const auto accents = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "\xCC\x81";  // U+0301
        return s;
    };
    TextPicture thirty("A" + accents(30) + "B", "", 200, 200);
    const std::vector<std::uint8_t> drawn = ReadWhole(thirty);
    EXPECT_GT(std::count(drawn.begin(), drawn.end(), 0), 0);
    const struct {
        std::string text, named;
    } cases[] = {
        {"A" + accents(31), "A" + accents(31)},
        {"B" + accents(2) + "A" + accents(40000), "B" + accents(2) + "A" + accents(36) + "..."},
        {std::string(10000, 'x') + "\xE4\xB8\xAD" "e" + accents(31), std::string(40, 'x') + "..."},
    };
    for (const auto& c : cases) {
        try {
            TextPicture(c.text, "", 200, 200);
            ADD_FAILURE() << "taken: " << c.named;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot show the text \"" + c.named + "\": more than 30 combining marks on one character");
        }
    }
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n;
    const double mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// The artwork of a word, seen through its film, shows the word: the view correlates with the
// text drawn straight at the grid's size.
TEST(TextArtworkTest, TheRevealShowsTheWord) {
    ExportJob job;
    job.Grid = test::GridOf(12, 120, 60);
    job.DotWidth = 3;
    job.Dpi = 1200 * 10000;
    job.ShiftRange = 3;
    job.Text1 = "VOID";
    const DecoderPreview preview = RenderDecoderPreview(job, {});
    TextPicture text("VOID", "", 120, 60);
    const std::vector<std::uint8_t> drawn = ReadWhole(text);
    ASSERT_EQ(preview.Picture1.Grey.size(), drawn.size());
    std::vector<double> seen(preview.Picture1.Grey.begin(), preview.Picture1.Grey.end());
    std::vector<double> word(drawn.begin(), drawn.end());
    // Up to the sign, which depends on the film's phase; the limited shifts blur the edges.
    EXPECT_GT(std::abs(Correlation(seen, word)), 0.8);
    EXPECT_GT(preview.Picture1.Contrast, 0.5);
}

TEST(TextArtworkTest, ATextTakesThePlaceOfPictureTwo) {
    ExportJob job;
    job.Grid = test::GridOf(12, 80, 40);
    job.DotWidth = 4;
    job.Dpi = 1200 * 10000;
    job.ShiftRange = 3;
    job.Mode = ExportMode::DotMode;
    job.Text1 = "A";
    job.Text2 = "B";
    const JobSamples samples = SampleJobPictures(job);
    ASSERT_TRUE(samples.Picture2.has_value());
    TextPicture b("B", "", 80, 40);
    EXPECT_EQ(samples.Picture2->Samples, ReadWhole(b));
    EXPECT_NE(samples.Picture1.Samples, samples.Picture2->Samples);
}

}  // namespace
}  // namespace latentra
