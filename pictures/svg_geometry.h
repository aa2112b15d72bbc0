// Upper bounds of how long the outlines of an SVG document's shapes are, and lower bounds of its
// dash lengths, worked out from the attribute texts alone: what cairo's dashing costs is their
// ratio (one dash, with its own polygon, for every period along a stroke).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace latentra {

// A length in parts whose size is known only once the whole document is read: user units, em
// (the font size) and percent of the viewport. Every part is at least zero.
struct SvgSpan {
    double User = 0;
    double Em = 0;
    double Percent = 0;

    SvgSpan& operator+=(const SvgSpan& o) {
        User += o.User;
        Em += o.Em;
        Percent += o.Percent;
        return *this;
    }
    SvgSpan operator*(double k) const { return {User * k, Em * k, Percent * k}; }
};

// A length such as "12", "3.5mm", "2em" or "50%" as a span (its parts' absolute values);
// nothing for what is not a length.
std::optional<SvgSpan> ParseSvgLength(std::string_view text);
// A coordinate in user units ("-12", "3mm") with its sign; nothing for one in ems or percent.
std::optional<double> ParseSvgCoordinate(std::string_view text);

// The outline of path data ("M0 0 C...") measured along its segments, curves by their control
// polygons and arcs by the circle round their ellipse, so never shorter than what cairo strokes.
struct SvgOutline {
    double Length = 0;            // user units
    std::uint64_t Subpaths = 0;   // each starts its dash pattern afresh
    std::uint64_t Vertices = 0;   // where markers are drawn
};
// Reads up to the first error, as librsvg draws up to it.
SvgOutline MeasurePathData(std::string_view data);
// A polyline's or polygon's "points".
SvgOutline MeasurePoints(std::string_view points, bool closed);

// The values of a stroke-dasharray ("5 2", "1mm,2%"); empty for "none", for all zeros (drawn
// solid) and for what is not a list of lengths.
std::vector<SvgSpan> ParseDashArray(std::string_view text);

// The length of stroke per dash: the pattern's period (twice the list when its count is odd)
// over the dashes drawn in one period, given the values' least sizes.
double DashSpacing(const std::vector<double>& values);

}  // namespace latentra
