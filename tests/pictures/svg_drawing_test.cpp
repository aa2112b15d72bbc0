// An SVG whose dashed strokes would make cairo build millions of dashes, or whose lines carry
// markers at tens of thousands of vertices, is refused before librsvg draws it, wherever its dash
// pattern, its lengths and its markers come from; ordinary dashed and marked artwork is drawn.
// The outline lengths and dash sizes behind the count are checked on their own first.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "engine/error.h"
#include "engine/sample_grid.h"
#include "pictures/picture_format.h"
#include "pictures/svg_geometry.h"
#include "tests/pictures/picture_files.h"
#include "tests/support/test_bmp.h"

namespace latentra {
namespace {

struct PathCase {
    const char* data;
    double length;
    std::uint64_t subpaths;
    std::uint64_t vertices;
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.data; }

class PathDataTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathDataTest, MeasuresAtLeastWhatIsStroked) {
    const PathCase& c = GetParam();
    const SvgOutline o = MeasurePathData(c.data);
    EXPECT_NEAR(o.Length, c.length, 1e-9 * std::max(1.0, c.length));
    EXPECT_EQ(o.Subpaths, c.subpaths);
    EXPECT_EQ(o.Vertices, c.vertices);
}

INSTANTIATE_TEST_SUITE_P(Commands, PathDataTest, ::testing::Values(
    PathCase{"M0 0 L3 4", 5, 1, 2},
    PathCase{"M0 0 3 4 3 0", 9, 1, 3},                 // pairs after M are lines
    PathCase{"m1 1 3 4", 5, 1, 2},
    PathCase{"M0 0 H10 V10 h-10 z", 40, 1, 5},
    PathCase{"M0,0L10,0M0,5l10,0", 20, 2, 4},
    PathCase{"M0-1-2-3", 2 * std::sqrt(2.0), 1, 2},     // signs separate numbers
    PathCase{"M0 0L.5.5", std::sqrt(0.5), 1, 2},        // and a second point does
    PathCase{"M0 0L1e1 0", 10, 1, 2},
    // Curves by their control polygons: 10 + 10 + 10 for this one.
    PathCase{"M0 0 C0 10 10 10 10 0", 30, 1, 2},
    // S mirrors the last control point (10,10) about (10,0) to (10,-10).
    PathCase{"M0 0 C0 10 10 10 10 0 S20 -10 20 0", 60, 1, 3},
    PathCase{"M0 0 S10 10 10 0", 10 * std::sqrt(2.0) + 10, 1, 2},  // no curve before: from the point
    PathCase{"M0 0 Q5 5 10 0 T20 0", 4 * 5 * std::sqrt(2.0), 1, 3},
    PathCase{"M0 0 q5 5 10 0", 10 * std::sqrt(2.0), 1, 2},
    // Arcs by the circle round their ellipse, radii grown to reach the end point.
    PathCase{"M0 0 A5 3 0 0 1 10 0", 2 * std::numbers::pi * 5, 1, 2},
    PathCase{"M0 0 a1 1 0 0010 0", 2 * std::numbers::pi * 5, 1, 2},  // flags need no blanks
    PathCase{"M0 0 A0 5 0 0 1 10 0", 10, 1, 2},           // a zero radius is a line
    PathCase{"M0 0 L10 0 X 5 5", 10, 1, 2},              // up to an error
    PathCase{"M0 0 L10", 0, 1, 1},
    PathCase{"10 10 L20 20", 0, 0, 0},
    PathCase{"", 0, 0, 0}));

TEST(PathDataTest, LengthsTooLargeForADoubleAreEndless) {
    EXPECT_EQ(MeasurePathData("M0 0 H1e400").Length, HUGE_VAL);
    EXPECT_EQ(MeasurePathData("M-1e308 0 H1e308").Length, HUGE_VAL);
}

TEST(PointsTest, PolylinesAndPolygons) {
    EXPECT_DOUBLE_EQ(MeasurePoints("0,0 3,4 3,0", false).Length, 9);
    EXPECT_DOUBLE_EQ(MeasurePoints("0,0 3,4 3,0", true).Length, 12);
    EXPECT_EQ(MeasurePoints("0,0 3,4 3,0", true).Vertices, 3u);
    EXPECT_DOUBLE_EQ(MeasurePoints("0 0 3 4 5", false).Length, 5);  // an odd number left over
}

TEST(SvgLengthTest, UnitsAndParts) {
    EXPECT_DOUBLE_EQ(ParseSvgLength("12")->User, 12);
    EXPECT_DOUBLE_EQ(ParseSvgLength(" 1in ")->User, 96);
    EXPECT_DOUBLE_EQ(ParseSvgLength("25.4mm")->User, 96);
    EXPECT_DOUBLE_EQ(ParseSvgLength("72PT")->User, 96);
    EXPECT_DOUBLE_EQ(ParseSvgLength("-2em")->Em, 2);
    EXPECT_DOUBLE_EQ(ParseSvgLength("3ex")->Em, 1.5);
    EXPECT_DOUBLE_EQ(ParseSvgLength("50%")->Percent, 50);
    EXPECT_DOUBLE_EQ(*ParseSvgCoordinate("-1in"), -96);
    EXPECT_DOUBLE_EQ(*ParseSvgCoordinate("+3"), 3);
    EXPECT_FALSE(ParseSvgCoordinate("50%"));
    EXPECT_FALSE(ParseSvgLength("auto"));
    EXPECT_FALSE(ParseSvgLength("3furlongs"));
}

TEST(DashArrayTest, SpacingOfTheDashes) {
    EXPECT_DOUBLE_EQ(DashSpacing({5, 2}), 7);
    EXPECT_DOUBLE_EQ(DashSpacing({1}), 2);             // "1" is drawn as "1 1"
    EXPECT_DOUBLE_EQ(DashSpacing({1, 2, 3}), 4);       // "1 2 3 1 2 3": three dashes in 12
    EXPECT_DOUBLE_EQ(DashSpacing({4, 0, 1, 1}), 3);
    EXPECT_EQ(ParseDashArray("5, 2").size(), 2u);
    EXPECT_DOUBLE_EQ(ParseDashArray("1mm 2")[0].User, 96 / 25.4);
    EXPECT_TRUE(ParseDashArray("none").empty());
    EXPECT_TRUE(ParseDashArray("0 0").empty());   // drawn solid
    EXPECT_TRUE(ParseDashArray("inherit").empty());
}

void Write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// The message with which reading `svg` (opened and sampled at 64 x 64) fails; a failure of the
// test where it does not.
std::string RefusalOf(const std::filesystem::path& svg) {
    try {
        const std::unique_ptr<Picture> picture = OpenPicture(svg, {64, 64});
        SamplePicture(*picture, 64, 64);
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << svg << " read without complaint";
    return {};
}

// A message that begins with `start` and ends with `end`, a count between them.
void ExpectBetween(const std::string& message, const std::string& start, const std::string& end) {
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    ASSERT_GT(message.size(), end.size());
    EXPECT_EQ(message.substr(message.size() - end.size()), end) << message;
}

std::string Svg(const std::string& inside, const std::string& box = "0 0 100 100") {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='" + box + "'>" +
           inside + "</svg>";
}

// A path a thousand million units long, dashed by each case.
const std::string kLongPath = "<path d='M0 50 H1e9' stroke='black' stroke-width='2'/>";

struct DashCase {
    const char* name;
    // Writes what the document needs beside it into `folder` and returns the document.
    std::string (*make)(const std::filesystem::path& folder);
};
void PrintTo(const DashCase& c, std::ostream* out) { *out << c.name; }

std::string Repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Ten uses of each group in the one before: the first group drawn 10^levels times.
std::string NestedUses(int levels) {
    std::string defs;
    for (int level = 1; level <= levels; ++level)
        defs += "<g id='g" + std::to_string(level) + "'>" +
                Repeated("<use xlink:href='#g" + std::to_string(level - 1) + "'/>", 10) + "</g>";
    return "<defs><path id='g0' d='M0 50 H1000' stroke='black' stroke-dasharray='0.1'/>" + defs +
           "</defs><use xlink:href='#g" + std::to_string(levels) + "'/>";
}

class SvgDashBombTest : public ::testing::TestWithParam<DashCase> {};

TEST_P(SvgDashBombTest, IsRefusedBeforeItIsDrawn) {
    test::TempFolder folder;
    const auto svg = folder.path() / "art" / "dashed.svg";
    std::filesystem::create_directories(svg.parent_path());
    Write(svg, GetParam().make(svg.parent_path()));
    ExpectBetween(RefusalOf(svg),
                  "Cannot read picture " + svg.string() +
                      ": its dashed lines could make more than 2 million dashes (up to ",
                  " million by their lengths and the shortest dash), which cairo draws one by one; give the dashes "
                  "(stroke-dasharray) longer lengths, or draw long lines without dashes");
}

INSTANTIATE_TEST_SUITE_P(Sources, SvgDashBombTest, ::testing::Values(
    DashCase{"Attribute", [](const std::filesystem::path&) {
        return Svg("<path d='M0 50 H1e9' stroke='black' stroke-dasharray='0.01'/>");
    }},
    DashCase{"StyleAttribute", [](const std::filesystem::path&) {
        return Svg("<path d='M0 50 H1e9' style='stroke:black; stroke-dasharray : 0.01 0.01'/>");
    }},
    DashCase{"StyleSheet", [](const std::filesystem::path&) {
        return Svg("<style>path { stroke-dasharray: .01 }</style>" + kLongPath);
    }},
    // librsvg 2.54 drops a dash array marked !important (it takes other properties so marked);
    // one that takes it draws this.
    DashCase{"ImportantInAStyleSheet", [](const std::filesystem::path&) {
        return Svg("<style>path { stroke-dasharray: 0.01 ! important }</style>" + kLongPath);
    }},
    DashCase{"InheritedFromAGroup", [](const std::filesystem::path&) {
        return Svg("<g stroke-dasharray='0.01'><g>" + kLongPath + "</g></g>");
    }},
    DashCase{"EscapedInAStyleSheet", [](const std::filesystem::path&) {
        return Svg("<style>/* a comment */ path { stroke-d\\61 sha\\rray: 0.01 }</style>" + kLongPath);
    }},
    DashCase{"AnEntityInAStyleSheet", [](const std::filesystem::path&) {
        return "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY array 'dasharray'><!ENTITY dash 'stroke-&array;: 0.01'>]>" +
               Svg("<style>path { &dash; }</style>" + kLongPath);
    }},
    // An internal entity's elements, drawn where it is referred to, within another's.
    DashCase{"InAnEntity", [](const std::filesystem::path&) {
        return "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY path \"<path d='M0 50 H1e9' stroke='black' "
               "stroke-dasharray='0.01'/>\"><!ENTITY group '<g>&path;</g>'>]>" + Svg("&group;");
    }},
    DashCase{"ASheetBeside", [](const std::filesystem::path& folder) {
        Write(folder / "css" / "dash.css", "path { stroke-dasharray: 0.01 }");
        return "<?xml version='1.0'?><?xml-stylesheet href='css/dash.css' type='text/css'?>" + Svg(kLongPath);
    }},
    DashCase{"AnImportedSheet", [](const std::filesystem::path& folder) {
        Write(folder / "dash.css", "path { stroke-dasharray: 0.01 }");
        return Svg("<style>@import url(\"dash.css\");</style>" + kLongPath);
    }},
    // 5,000 dashes drawn 10,000 times.
    DashCase{"MultipliedByUse", [](const std::filesystem::path&) { return Svg(NestedUses(4)); }},
    // 10,000 dashes in a marker drawn at each of 1,000 vertices.
    DashCase{"OnMarkers", [](const std::filesystem::path&) {
        std::string points;
        for (int i = 0; i < 1000; ++i) points += std::to_string(i % 100) + "," + std::to_string(i / 10) + " ";
        return Svg("<marker id='m' markerWidth='9' markerHeight='9'><path d='M0 0 H1000' stroke='black' "
                   "stroke-dasharray='0.1'/></marker><polyline points='" + points + "' fill='none' stroke='black' "
                   "marker-mid='url(#m)'/>");
    }},
    DashCase{"OnMarkersFromAStyleSheet", [](const std::filesystem::path&) {
        std::string points;
        for (int i = 0; i < 1000; ++i) points += std::to_string(i % 100) + "," + std::to_string(i / 10) + " ";
        return Svg("<style>.m { marker: url(#m) }</style><marker id='m' markerWidth='9' markerHeight='9'><path "
                   "d='M0 0 H2000' stroke='black' stroke-dasharray='0.1'/></marker><polyline class='m' points='" +
                   points + "' fill='none' stroke='black'/>");
    }},
    DashCase{"APatternFilledOften", [](const std::filesystem::path&) {
        return Svg("<pattern id='p' width='10' height='10' patternUnits='userSpaceOnUse'><path d='M0 5 H1e5' "
                   "stroke='black' stroke-dasharray='0.1'/></pattern>" +
                   Repeated("<rect width='100' height='100' fill='url(#p)'/>", 10));
    }},
    // librsvg 2.54 measures dashes in user units whatever the pathLength; one that honours it
    // measures them along the length declared.
    DashCase{"PathLength", [](const std::filesystem::path&) {
        return Svg("<path d='M0 50 H100' pathLength='1e9' stroke='black' stroke-dasharray='1'/>");
    }},
    // 0.1 % of the viewport's 100: five million dashes along a million units.
    DashCase{"PercentOfTheViewport", [](const std::filesystem::path&) {
        return Svg("<path d='M0 50 H1e6' stroke='black' stroke-dasharray='0.1%'/>");
    }},
    // Ems of a small font (at the default size this path would make 42,000 dashes).
    DashCase{"EmOfASmallFont", [](const std::filesystem::path&) {
        return Svg("<g font-size='0.1'><path d='M0 50 H1e6' stroke='black' stroke-dasharray='1em'/></g>");
    }},
    // Halved five times over by a style sheet's rule: 0.375 units.
    DashCase{"EmOfAShrinkingFont", [](const std::filesystem::path&) {
        return Svg("<style>g { font-size: 50% }</style><g><g><g><g><g><path d='M0 50 H1e7' stroke='black' "
                   "stroke-dasharray='1em'/></g></g></g></g></g>");
    }},
    DashCase{"AHugeCircle", [](const std::filesystem::path&) {
        return Svg("<circle cx='50' cy='50' r='1e7' fill='none' stroke='black' stroke-dasharray='1'/>");
    }},
    DashCase{"ACircleSizedByAStyleSheet", [](const std::filesystem::path&) {
        return Svg("<style>circle { r: 1e7 }</style><circle cx='50' cy='50' r='1' fill='none' stroke='black' "
                   "stroke-dasharray='1'/>");
    }},
    DashCase{"AHugeArc", [](const std::filesystem::path&) {
        return Svg("<path d='M0 50 A1e7 1e7 0 1 1 1 50' fill='none' stroke='black' stroke-dasharray='1'/>");
    }},
    DashCase{"ACurveFarOut", [](const std::filesystem::path&) {
        return Svg("<path d='M0 50 Q1e9 50 100 50' fill='none' stroke='black' stroke-dasharray='1'/>");
    }},
    // Four million units through the origin.
    DashCase{"ALineAcrossTheOrigin", [](const std::filesystem::path&) {
        return Svg("<line x1='-2e6' y1='50' x2='2e6' y2='50' stroke='black' stroke-dasharray='0.5'/>");
    }},
    DashCase{"ALineInMixedUnits", [](const std::filesystem::path&) {
        return Svg("<line x1='-1e6' y1='50' x2='50%' y2='50' stroke='black' stroke-dasharray='0.1'/>");
    }},
    DashCase{"RectInMillimetres", [](const std::filesystem::path&) {
        return Svg("<rect width='10000000mm' height='1' fill='none' stroke='black' stroke-dasharray='1'/>");
    }},
    DashCase{"StrokedTextInAHugeFont", [](const std::filesystem::path&) {
        return Svg("<text y='50' font-size='1e6' stroke='black' stroke-dasharray='0.1'>Certificate</text>");
    }},
    DashCase{"InAnSvgImage", [](const std::filesystem::path& folder) {
        Write(folder / "inner.svg", Svg("<path d='M0 50 H1e9' stroke='black' stroke-dasharray='0.01'/>"));
        return Svg("<image width='100' height='100' xlink:href='inner.svg'/>");
    }},
    // One million dashes in a file drawn five times.
    DashCase{"AnSvgImageDrawnOften", [](const std::filesystem::path& folder) {
        Write(folder / "inner.svg", Svg("<path d='M0 50 H1e6' stroke='black' stroke-dasharray='0.5'/>"));
        return Svg(Repeated("<image width='100' height='100' xlink:href='inner.svg'/>", 5));
    }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SvgDashTest, ALoopOfReferencesWithDashesIsRefused) {
    test::TempFolder folder;
    const auto svg = folder.path() / "loop.svg";
    Write(svg, Svg("<g id='a' stroke-dasharray='2'><path d='M0 50 H100' stroke='black'/><use xlink:href='#b'/></g>"
                   "<g id='b'><use xlink:href='#a'/></g>"));
    EXPECT_EQ(RefusalOf(svg), "Cannot read picture " + svg.string() +
                                  ": its references go round in a loop (through #a), so what its dashes and "
                                  "markers cost cannot be counted; mend the references");
}

// Dashed artwork of ordinary sizes is drawn, and so are long strokes without dashes: the count
// only weighs lengths against dashes the document declares.
TEST(SvgDashTest, OrdinaryDashedArtworkIsDrawn) {
    const std::string cases[] = {
        // A dashed frame beside 200,000 units of guilloche drawn solid (about 70,000 dashes at most).
        Svg("<rect x='1' y='1' width='98' height='98' fill='none' stroke='black' stroke-width='4' "
            "stroke-dasharray='2 1'/>" +
            Repeated("<path d='M0 50 C25 0 75 100 100 50 S175 0 200 50' fill='none' stroke='black' stroke-width='0.01' "
                     "transform='scale(0.5)'/>", 400) +
            "<path d='M0 0 H100000' stroke='black' stroke-width='0.01'/>"),
        // Dashes in ems at the default font size, in millimetres, and a shrinking font that stops.
        Svg("<rect x='1' y='1' width='98' height='98' fill='none' stroke='black' stroke-width='4' "
            "stroke-dasharray='0.2em'/>"),
        Svg("<g font-size='80%'><rect x='1' y='1' width='98' height='98' fill='none' stroke='black' stroke-width='4' "
            "stroke-dasharray='1mm,0.5mm'/></g>"),
        // Long lines not dashed: "none", all zeros, no dashes at all.
        Svg("<rect x='1' y='1' width='98' height='98' fill='none' stroke='black' stroke-width='4'/>" + kLongPath),
        Svg("<rect x='1' y='1' width='98' height='98' fill='none' stroke='black' stroke-width='4' "
            "stroke-dasharray='none'/><path d='M0 50 H1e9' stroke='black' stroke-dasharray='0 0'/>"),
    };
    test::TempFolder folder;
    for (const std::string& document : cases) {
        SCOPED_TRACE(document.substr(0, 220));
        const auto svg = folder.path() / "frame.svg";
        Write(svg, document);
        const std::unique_ptr<Picture> picture = OpenPicture(svg, {50, 50});
        const SampleGrid grid = SamplePicture(*picture, 50, 50);
        // The frame is drawn: ink along its edge, white inside.
        int ink = 0;
        for (std::int32_t x = 0; x < 50; ++x) ink += grid.at(x, 0) < 128;
        EXPECT_GT(ink, 10);
        EXPECT_GT(grid.at(25, 20), 200);
    }
}

// librsvg counts only its own elements against its million; a document past a million of any
// kind (here the root and a million others) is refused before librsvg holds them.
TEST(SvgElementsTest, MoreThanAMillionOfAnyKindIsRefused) {
    test::TempFolder folder;
    const auto svg = folder.path() / "many.svg";
    Write(svg, "<svg xmlns='http://www.w3.org/2000/svg' xmlns:f='urn:other' viewBox='0 0 100 100'>" +
                   Repeated("<f:a/>", 1'000'000) + "</svg>");
    EXPECT_EQ(RefusalOf(svg), "Cannot read picture " + svg.string() +
                                  ": it has more than 1000000 elements, more than librsvg loads; simplify "
                                  "it, or give it as a PNG");
}

// A polyline of `vertices` points in short steps, rows of 1,000 across the middle of the viewBox
// (cheap to stroke, so what its markers cost shows).
std::string Polyline(int vertices, const std::string& attributes) {
    std::string points;
    for (int i = 0; i < vertices; ++i) points += std::to_string(750 + i % 1000) + "," + std::to_string(125 + i / 1000 * 10) + " ";
    return "<polyline transform='scale(0.04)' points='" + points + "' fill='none' stroke='black' stroke-width='2' " +
           attributes + "/>";
}

const std::string kMarker =
    "<marker id='m' markerWidth='10' markerHeight='10'><circle cx='5' cy='5' r='3'/></marker>";

struct MarkerCase {
    const char* name;
    std::string (*make)();
};
void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class SvgMarkerTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(SvgMarkerTest, ManyIsRefusedBeforeItIsDrawn) {
    test::TempFolder folder;
    const auto svg = folder.path() / "marked.svg";
    Write(svg, GetParam().make());
    ExpectBetween(RefusalOf(svg),
                  "Cannot read picture " + svg.string() +
                      ": it could draw more than 200000 elements as markers (up to ",
                  ": a marker's elements at every inner vertex of a line with marker-mid), which librsvg draws one "
                  "by one; give such lines fewer vertices or simpler markers");
}

INSTANTIATE_TEST_SUITE_P(Sources, SvgMarkerTest, ::testing::Values(
    // 110,000 discs and the markers holding them.
    MarkerCase{"MarkerMid", [] { return Svg(kMarker + Polyline(110000, "marker-mid='url(#m)'")); }},
    MarkerCase{"StyleAttribute", [] { return Svg(kMarker + Polyline(110000, "style='marker: url(#m)'")); }},
    MarkerCase{"StyleSheet", [] {
        return Svg("<style>polyline { marker-mid: url(\"#m\") }</style>" + kMarker + Polyline(110000, ""));
    }},
    MarkerCase{"UpperCaseUrl", [] {
        return Svg("<style>polyline { marker-mid: URL(#m) }</style>" + kMarker + Polyline(110000, ""));
    }},
    // 20,000 markers on a line drawn six times.
    MarkerCase{"MultipliedByUse", [] {
        return Svg(kMarker + "<defs><g id='line'>" + Polyline(20000, "marker-mid='url(#m)'") + "</g></defs>" +
                   Repeated("<use xlink:href='#line'/>", 6));
    }},
    // Markers within markers: 400 marked vertices in a marker drawn at 400 vertices.
    MarkerCase{"InsideMarkers", [] {
        return Svg("<marker id='inner' markerWidth='1' markerHeight='1'><circle r='1'/></marker>"
                   "<marker id='m' markerWidth='10' markerHeight='10'>" + Polyline(400, "marker-mid='url(#inner)'") +
                   "</marker>" + Polyline(400, "marker-mid='url(#m)'"));
    }}),
    [](const auto& p) { return std::string(p.param.name); });

// Markers at a long line's ends, or at the vertices of shorter ones, are drawn.
TEST(SvgMarkerTest, MarkersAtEndsAndOnShortLinesAreDrawn) {
    // A disc of radius 40 in the document's units, whatever the line's width.
    const std::string big = "<marker id='m' markerUnits='userSpaceOnUse' markerWidth='100' markerHeight='100' "
                            "refX='50' refY='50'><circle cx='50' cy='50' r='40'/></marker>";
    const std::string cases[] = {
        Svg(big + Polyline(60000, "marker-start='url(#m)' marker-end='url(#m)'")),
        Svg("<style>polyline { marker-end: url(#m) }</style>" + big + Polyline(60000, "")),
        Svg(big + Repeated(Polyline(1000, "marker-mid='url(#m)'"), 10)),
    };
    test::TempFolder folder;
    for (const std::string& document : cases) {
        SCOPED_TRACE(document.substr(0, 200));
        const auto svg = folder.path() / "marked.svg";
        Write(svg, document);
        const std::unique_ptr<Picture> picture = OpenPicture(svg, {20, 20});
        const SampleGrid grid = SamplePicture(*picture, 20, 20);
        int ink = 0;
        for (std::int32_t y = 0; y < 20; ++y)
            for (std::int32_t x = 0; x < 20; ++x) ink += grid.at(x, y) < 250;
        EXPECT_GT(ink, 0);
    }
}

}  // namespace
}  // namespace latentra
