// An SVG picture replayed band by band from one recording gives every pixel that drawing the
// document again for each band gives; documents whose replay could differ are drawn each band.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "pictures/svg_picture.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

// Each document is written to a temporary file and opened twice, once with the default drawing,
// which may record, and once told to draw every band anew. Both pictures are read row by row into
// byte buffers that must be equal. What the picture reports about recording is checked as well as
// its pixels, so a document that changes group fails even where the pixels agree. The same two
// objects are read downward first and then in blocks from the bottom up, so the second pass
// returns to rows already passed. A separate test makes the downward comparison for a very wide
// picture.
struct Document {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* Name;
    std::string Body;  // inside <svg viewBox='0 0 300 140'>
    // What recorded() must answer for a picture opened with the default drawing.
    bool Recorded;
};

// Nothing inside defs is drawn until it is referred to, so a case can put this in front of its own
// body without adding ink. The clip circle spans y 20 to 120, which at ten rows a unit is rows 200
// to 1200, across several band edges.
const std::string kDefs =
    "<defs><clipPath id='c'><circle cx='60' cy='70' r='50'/></clipPath>"
    "<marker id='k' markerWidth='6' markerHeight='6' refX='3' refY='3'><circle cx='3' cy='3' r='2'/></marker>"
    "<linearGradient id='g'><stop offset='0' stop-color='#123' stop-opacity='0.8'/><stop offset='1' stop-color='#ee4'/>"
    "</linearGradient><g id='u'><rect width='10' height='30' fill='url(#g)'/></g></defs>";

// Many small discs, strewn by a fixed rule so that some straddle every band edge.
std::string Discs() {
    std::string s;
    for (int i = 0; i < 600; ++i) {
        // For i = 7 this gives cx 259.7, cy 91.5 and r 4.3. As 37 shares no factor with 300, nor
        // 53 with 140, no two of the 600 discs have the same centre.
        s += "<circle cx='" + std::to_string((i * 37) % 300) + "." + std::to_string(i % 10) + "' cy='" +
             std::to_string((i * 53) % 140) + ".5' r='" + std::to_string(1 + i % 4) + ".3'/>";
    }
    return s;
}

std::vector<Document> Documents() {
    // The two groups lie close together on purpose of coverage: fill-opacity and stroke-opacity
    // are still recorded, while opacity on an element is not. In EscapedWord, &#97; is XML for the
    // letter a, so the property is opacity although the raw text never spells it.
    return {
        {"DiscsAcrossBandEdges", Discs(), true},
        {"RectanglesOnBandEdges",
         "<rect x='3.3' y='33.1' width='290' height='2.2'/><rect x='10' y='0' width='0.7' height='140' fill='#777'/>"
         "<rect x='20' y='66.6' width='250' height='7' transform='rotate(3 150 70)' fill='blue'/>",
         true},
        {"GradientsAndFillOpacity",
         kDefs + "<rect x='5' y='5' width='290' height='130' fill='url(#g)' fill-opacity='0.6' stroke='red' "
                 "stroke-opacity='0.5' stroke-width='3'/>",
         true},
        {"ClipPath", kDefs + "<rect x='0' y='10' width='200' height='120' fill='url(#g)' clip-path='url(#c)'/>", true},
        {"DashedLineWithMarkers",
         kDefs + "<polyline points='10,130 50,20 90,120 130,10 170,125 290,30' fill='none' stroke='black' "
                 "stroke-width='1.5' stroke-dasharray='3 1' marker-mid='url(#k)'/>",
         true},
        {"UseAndTransforms",
         kDefs + "<use href='#u' x='150' y='40' transform='rotate(20 150 70)'/>"
                 "<g transform='translate(3.3,7.7) scale(1.3) skewX(12)'><use href='#u' x='30' y='20'/></g>",
         true},
        {"Text", "<text x='20' y='80' font-size='40' transform='skewX(-10)'>Latentra 2400</text>", true},
        {"NestedSvg",
         "<svg x='120' y='30' width='160' height='80' viewBox='0 0 10 5'><ellipse cx='5' cy='2.5' rx='6' ry='2.5' "
         "fill='orange'/></svg>",
         true},
        {"StyleSheet", "<style>rect { fill: #345; stroke: black; }</style><rect x='40' y='20' width='100' height='90'/>",
         true},
        // Drawn each band: their replay could differ, or make surfaces as large as the picture.
        {"GroupOpacity", "<g opacity='0.5'><rect x='10' y='10' width='190' height='120'/><circle cx='50' cy='60' r='40'/></g>",
         false},
        {"OpacityInAStyleSheet", "<style>.a { opacity: 0.4 }</style><rect class='a' width='100' height='100'/>", false},
        {"Mask",
         "<mask id='m'><rect width='300' height='70' fill='white'/></mask><rect width='300' height='140' mask='url(#m)'/>",
         false},
        {"Pattern",
         "<pattern id='p' width='5' height='5' patternUnits='userSpaceOnUse'><rect width='2.5' height='2.5'/></pattern>"
         "<rect width='300' height='140' fill='url(#p)'/>",
         false},
        {"Blending", "<rect width='200' height='100' fill='red'/><circle cx='100' cy='70' r='60' fill='blue' "
                     "style='mix-blend-mode:multiply'/>",
         false},
        {"Filter",
         "<filter id='b'><feGaussianBlur stdDeviation='2'/></filter><rect x='20' y='20' width='80' height='80' "
         "filter='url(#b)'/>",
         false},
        {"EscapedWord", "<rect width='100' height='100' style='op&#97;city: 0.3'/>", false},
        {"OtherFile", "<use href='other.svg#a'/><rect width='10' height='10'/>", false},
    };
}

// Reads the whole picture a row at a time, in the order given.
std::vector<std::uint8_t> ReadAll(SvgPicture& picture, const std::vector<std::int32_t>& rows) {
    std::vector<std::int32_t> xs(static_cast<std::size_t>(picture.width()));
    std::iota(xs.begin(), xs.end(), 0);
    // One byte for each cell. The rows given must be 0 to rows.size() - 1, each once, in whatever
    // order: a greater row number would reach past this buffer, and an omitted one would stay
    // zero.
    std::vector<std::uint8_t> all(xs.size() * rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int32_t y = rows[i];
        // The row is stored by its own number y, not by its place i in the reading order, so
        // buffers filled in different orders have the same layout.
        picture.readPixels(xs, std::span(&y, 1), std::span(all).subspan(static_cast<std::size_t>(y) * xs.size(), xs.size()));
    }
    return all;
}

class SvgBandsTest : public ::testing::TestWithParam<Document> {};

TEST_P(SvgBandsTest, ReplayedBandsMatchBandsDrawnEachTime) {
    const Document& document = GetParam();
    test::TempFolder folder;
    const auto svg = folder / "art.svg";
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before either picture opens it.
        std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 300 140'>" << document.Body
                           << "</svg>";
    }
    // 3000 cells across: bands of 349 rows, five over the picture.
    const RasterHint hint{3000, 1400};
    SvgPicture recorded(svg, hint);
    SvgPicture drawn(svg, hint, SvgPicture::Drawing::EachBand);
    if (document.Recorded) {
        // With few bands, equal pixels would prove little. Here 349 is less than 1400 / 4 = 350,
        // so the picture needs more than four bands.
        ASSERT_LT(recorded.bandRows(), recorded.height() / 4);
    }
    EXPECT_EQ(recorded.recorded(), document.Recorded);
    EXPECT_FALSE(drawn.recorded());

    std::vector<std::int32_t> down(static_cast<std::size_t>(recorded.height()));
    std::iota(down.begin(), down.end(), 0);
    const std::vector<std::uint8_t> expected = ReadAll(drawn, down);
    // Two blank pictures would agree, so some cell must be darker than white (255) for the
    // comparison to mean anything.
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](std::uint8_t v) { return v < 255; }))
        << "the document draws nothing";
    const std::vector<std::uint8_t> got = ReadAll(recorded, down);
    // This has to stop the test on failure, because the std::mismatch below takes no end for
    // expected and would read past it if got were longer.
    ASSERT_EQ(got.size(), expected.size());
    const auto first = std::mismatch(got.begin(), got.end(), expected.begin());
    // The index is turned back into a place: at 3000 columns, index 3005 is row 1, column 5.
    EXPECT_TRUE(first.first == got.end()) << "first differing pixel at row "
                                          << (first.first - got.begin()) / recorded.width() << ", column "
                                          << (first.first - got.begin()) % recorded.width();
    // Read again in blocks from the bottom up, bands begin at other rows (where a gradient may fall
    // otherwise by a level, drawn either way) and are replayed the same.
    std::vector<std::int32_t> up;
    // For 1400 rows, top takes 1100, 800, 500, 200 and -100. The last block is cut to rows 0 to
    // 199, so every row is still read exactly once, as ReadAll needs.
    for (std::int32_t top = recorded.height() - 300; top > -300; top -= 300)
        for (std::int32_t y = std::max(top, 0); y < top + 300; ++y) up.push_back(y);
    EXPECT_TRUE(ReadAll(recorded, up) == ReadAll(drawn, up));
}

INSTANTIATE_TEST_SUITE_P(Documents, SvgBandsTest, ::testing::ValuesIn(Documents()),
                         [](const auto& test) { return std::string(test.param.Name); });

// A document wider than cairo's largest surface is replayed in pieces side by side.
TEST(SvgBandsWideTest, APictureWiderThanOneSurfaceIsReplayedInPieces) {
    test::TempFolder folder;
    const auto svg = folder / "wide.svg";
    { std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 10'>" << Discs() << "</svg>"; }
    // Cairo's image surfaces reach at most 32767 pixels a side, so 40000 columns cannot fit in
    // one.
    const RasterHint hint{40000, 120};
    SvgPicture recorded(svg, hint);
    SvgPicture drawn(svg, hint, SvgPicture::Drawing::EachBand);
    // Without a recording both pictures would be drawn the same way, and the comparison at the end
    // would say nothing about replay.
    ASSERT_TRUE(recorded.recorded());
    std::vector<std::int32_t> down(static_cast<std::size_t>(recorded.height()));
    std::iota(down.begin(), down.end(), 0);
    const std::vector<std::uint8_t> expected = ReadAll(drawn, down);
    ASSERT_TRUE(std::any_of(expected.begin() + 32767 * 60, expected.begin() + 40000 * 60,
                            [](std::uint8_t v) { return v < 128; }));
    EXPECT_TRUE(ReadAll(recorded, down) == expected);
}

}  // namespace
}  // namespace latentra
