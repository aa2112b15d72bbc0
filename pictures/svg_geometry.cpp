// Outline lengths and dash sizes read from SVG attribute texts. Written by hand: librsvg keeps its
// parsers to itself, and what is wanted here is a bound, not the shapes.
#include "pictures/svg_geometry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

namespace latentra {

namespace {

// Turns SVG attribute texts into numbers that bound from above how long an outline is, and into
// the list of dash sizes set against it. A cursor over the text, Scanner, reads numbers, flags and
// separators; the length, path and points readers are built on it, and the dash list reader on the
// length reader. Lengths keep user units, em and percent apart, since the font and viewport are
// not known here. Nothing is shared between calls, and nothing throws on malformed text: a reader
// gives back nothing, an empty list or what it measured before the error. Where a distance cannot
// be computed it becomes infinite, so a bound errs towards too much.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Reads the numbers and one-letter commands of SVG's micro-syntaxes, as their grammar reads
// them: "1.5.5" is two numbers, "-1-2" two, and blanks or a comma separate.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Passes at most one comma a call, so a second one in a row stays in the text and makes the
    // number() after it fail.
    void skipSeparators() {
        while (at_ < text_.size() && Blank(text_[at_])) ++at_;
        if (at_ < text_.size() && text_[at_] == ',') {
            ++at_;
            while (at_ < text_.size() && Blank(text_[at_])) ++at_;
        }
    }
    void skipBlanks() {
        while (at_ < text_.size() && Blank(text_[at_])) ++at_;
    }
    bool done() const { return at_ >= text_.size(); }
    // The zero character at the end equals no command letter or sign, so callers may compare
    // without asking done() first.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    // Does not check the end: call it only after peek() has shown a character, since rest() needs
    // at_ to stay within the text.
    void advance() { ++at_; }
    std::size_t where() const { return at_; }
    std::string_view rest() const { return text_.substr(at_); }

    // A number, with the separators after it; nothing (and nothing consumed) where none starts.
    std::optional<double> number() {
        // The end is worked out in a local index and at_ moves only on success, so a failed read
        // leaves the cursor where it was. The separators after the number are left for the caller
        // to skip.
        const std::size_t start = at_;
        std::size_t i = at_;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
        const std::size_t digits = i;
        while (i < text_.size() && Digit(text_[i])) ++i;
        // Digits on either side of the point are enough: "5." and ".5" are numbers, while "." or
        // "-" alone is not.
        bool any = i > digits;
        if (i < text_.size() && text_[i] == '.') {
            ++i;
            const std::size_t fraction = i;
            while (i < text_.size() && Digit(text_[i])) ++i;
            any = any || i > fraction;
        }
        if (!any) return std::nullopt;
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
            // The e belongs to the number only when digits follow it. In "2em" none do, so the
            // number is 2 and "em" is left as the unit; "2e3" is read whole as 2000.
            if (j < text_.size() && Digit(text_[j])) {
                while (j < text_.size() && Digit(text_[j])) ++j;
                i = j;
            }
        }
        // std::from_chars takes a leading minus but not a plus, so the plus is stepped over.
        const char* first = text_.data() + start + (text_[start] == '+' ? 1 : 0);
        double value = 0;
        const auto [end, error] = std::from_chars(first, text_.data() + i, value);
        (void)end;
        if (error == std::errc::result_out_of_range) {
            // Beyond a double: too small is nothing; too large, as large as can be, which no
            // limit lets through.
            const std::string_view written = text_.substr(start, i - start);
            // from_chars leaves value untouched when out of range, so the sign of the written
            // exponent decides: "1e-400" becomes 0 and "-1e400" minus infinity.
            const bool tiny = written.find("e-") != std::string_view::npos || written.find("E-") != std::string_view::npos;
            value = tiny ? 0 : (text_[start] == '-' ? -HUGE_VAL : HUGE_VAL);
        } else if (error != std::errc{}) {
            return std::nullopt;
        }
        at_ = i;
        return value;
    }
    // An arc's flag: one digit 0 or 1, which need nothing after it.
    std::optional<bool> flag() {
        if (at_ < text_.size() && (text_[at_] == '0' || text_[at_] == '1')) return text_[at_++] == '1';
        return std::nullopt;
    }

private:
    // Only a view: the text must outlive the scanner.
    std::string_view text_;
    std::size_t at_ = 0;
};

double Distance(double x0, double y0, double x1, double y1) {
    const double d = std::hypot(x1 - x0, y1 - y0);
    // Two infinite coordinates subtract to NaN, which would slip through every later comparison;
    // infinity keeps the sum an upper bound.
    return std::isnan(d) ? HUGE_VAL : d;
}

// An elliptical arc is never longer than the circle round its ellipse, radii enlarged as librsvg
// enlarges radii too small to reach the end point.
double ArcBound(double x0, double y0, double rx, double ry, double degrees, double x, double y) {
    rx = std::abs(rx);
    ry = std::abs(ry);
    // With a zero radius SVG draws the arc as a straight line; returning here also keeps the
    // divisions below from dividing by zero.
    if (rx == 0 || ry == 0) return Distance(x0, y0, x, y);
    const double phi = degrees * std::numbers::pi / 180;
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1 = std::cos(phi) * dx + std::sin(phi) * dy;
    const double y1 = -std::sin(phi) * dx + std::cos(phi) * dy;
    // Half the chord, turned into the ellipse's own axes. Above 1 the ellipse cannot span both
    // ends and its radii grow by the root: radii of 1 between points 4 apart give lambda 4, scale
    // 2 and a bound of 2 * pi * 2, about 12.6, where the half circle drawn is about 6.3.
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    const double scale = lambda > 1 ? std::sqrt(lambda) : 1;
    const double bound = 2 * std::numbers::pi * std::max(rx, ry) * scale;
    return std::isnan(bound) ? HUGE_VAL : std::max(bound, Distance(x0, y0, x, y));
}

}  // namespace

std::optional<SvgSpan> ParseSvgLength(std::string_view text) {
    Scanner s(text);
    s.skipBlanks();
    const std::optional<double> number = s.number();
    if (!number) return std::nullopt;
    // Only blanks after the unit are dropped, so "12 px" keeps its inner blank, matches no unit
    // and is refused.
    std::string unit(s.rest());
    while (!unit.empty() && Blank(unit.back())) unit.pop_back();
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
    // The sign is dropped because every part of a span is at least zero; ParseSvgCoordinate reads
    // it again from the text.
    const double v = std::abs(*number);
    constexpr double kInch = 96;
    if (unit.empty() || unit == "px") return SvgSpan{v, 0, 0};
    if (unit == "in") return SvgSpan{v * kInch, 0, 0};
    if (unit == "cm") return SvgSpan{v * kInch / 2.54, 0, 0};
    if (unit == "mm") return SvgSpan{v * kInch / 25.4, 0, 0};
    if (unit == "q") return SvgSpan{v * kInch / 101.6, 0, 0};
    if (unit == "pt") return SvgSpan{v * kInch / 72, 0, 0};
    if (unit == "pc") return SvgSpan{v * kInch / 6, 0, 0};
    // Sizes of the font: the root's (rem) lies within the same bounds as any element's.
    if (unit == "em" || unit == "rem") return SvgSpan{0, v, 0};
    if (unit == "ex" || unit == "ch") return SvgSpan{0, v / 2, 0};
    if (unit == "%" || unit == "vw" || unit == "vh" || unit == "vmin" || unit == "vmax") return SvgSpan{0, 0, v};
    return std::nullopt;
}

std::optional<double> ParseSvgCoordinate(std::string_view text) {
    const std::optional<SvgSpan> size = ParseSvgLength(text);
    // A zero in a relative unit, such as "0em", passes: it is 0 whatever the font.
    if (!size || size->Em > 0 || size->Percent > 0) return std::nullopt;
    Scanner s(text);
    s.skipBlanks();
    // "-3mm" comes back from ParseSvgLength as about 11.34, so the minus is looked up at the same
    // place the number began.
    const bool negative = s.peek() == '-';
    return negative ? -size->User : size->User;
}

SvgOutline MeasurePathData(std::string_view data) {
    SvgOutline out;
    Scanner s(data);
    double x = 0, y = 0;            // the current point
    double startX = 0, startY = 0;  // of the subpath
    double controlX = 0, controlY = 0;  // the last curve's last control point, for S and T
    char previous = 0;
    char command = 0;
    const auto add = [&](double length) {
        out.Length += length;
        ++out.Vertices;
    };
    s.skipBlanks();
    while (!s.done()) {
        const char c = s.peek();
        // Any letter is taken as a command here; one that SVG does not have ends the reading in
        // the switch below. Without a letter the last command repeats, so "L1 1 2 2" is two lines.
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            command = c;
            s.advance();
            s.skipBlanks();
            if (command == 'Z' || command == 'z') {
                // Closing draws a line back to the subpath's start and counts a vertex. The
                // current point moves there too, so a relative command after it is measured from
                // the start.
                add(Distance(x, y, startX, startY));
                x = startX;
                y = startY;
                previous = 'Z';
                s.skipSeparators();
                continue;
            }
        } else if (command == 0 || command == 'Z' || command == 'z') {
            break;  // numbers with no command before them
        }
        const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
        // Taken before the current point moves, so all the pairs of one segment are relative to
        // the same point.
        const double ox = relative ? x : 0, oy = relative ? y : 0;
        const auto numbers = [&](int n, double* into) {
            for (int i = 0; i < n; ++i) {
                s.skipSeparators();
                const std::optional<double> v = s.number();
                // Every number of a segment is read before it is added, so one cut short adds
                // nothing and the caller returns what came before it.
                if (!v) return false;
                into[i] = *v;
            }
            s.skipSeparators();
            return true;
        };
        double v[7];
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
        double nextControlX = 0, nextControlY = 0;
        bool curve = false;
        switch (upper) {
        case 'M':
            if (!numbers(2, v)) return out;
            x = startX = ox + v[0];
            y = startY = oy + v[1];
            ++out.Subpaths;
            ++out.Vertices;
            command = relative ? 'l' : 'L';  // pairs after the first are lines
            break;
        case 'L':
            if (!numbers(2, v)) return out;
            add(Distance(x, y, ox + v[0], oy + v[1]));
            x = ox + v[0];
            y = oy + v[1];
            break;
        case 'H':
            if (!numbers(1, v)) return out;
            add(Distance(x, y, ox + v[0], y));
            x = ox + v[0];
            break;
        case 'V':
            if (!numbers(1, v)) return out;
            add(Distance(x, y, x, oy + v[0]));
            y = oy + v[0];
            break;
        case 'C':
        case 'S': {
            double x1, y1;
            if (upper == 'C') {
                if (!numbers(6, v)) return out;
                x1 = ox + v[0];
                y1 = oy + v[1];
                // Moves the second control point and the end point to where S has them, so both
                // share the code below. The first control point must have been taken already, as
                // this overwrites it.
                v[0] = v[2], v[1] = v[3], v[2] = v[4], v[3] = v[5];
            } else {
                if (!numbers(4, v)) return out;
                // S mirrors the last control point about the current point only after another
                // cubic: at x 10 with the control at 8 it becomes 12. After anything else the
                // control point is the current point itself.
                const bool follows = previous == 'C' || previous == 'S';
                x1 = follows ? 2 * x - controlX : x;
                y1 = follows ? 2 * y - controlY : y;
            }
            const double x2 = ox + v[0], y2 = oy + v[1], x3 = ox + v[2], y3 = oy + v[3];
            // A Bezier curve is never longer than its control polygon: from 0,0 with "C0 10 10 10
            // 10 0" this adds 30, where the curve measures 20.
            add(Distance(x, y, x1, y1) + Distance(x1, y1, x2, y2) + Distance(x2, y2, x3, y3));
            nextControlX = x2;
            nextControlY = y2;
            curve = true;
            x = x3;
            y = y3;
            break;
        }
        case 'Q':
        case 'T': {
            double x1, y1;
            if (upper == 'Q') {
                if (!numbers(4, v)) return out;
                x1 = ox + v[0];
                y1 = oy + v[1];
                v[0] = v[2], v[1] = v[3];
            } else {
                if (!numbers(2, v)) return out;
                const bool follows = previous == 'Q' || previous == 'T';
                x1 = follows ? 2 * x - controlX : x;
                y1 = follows ? 2 * y - controlY : y;
            }
            const double x2 = ox + v[0], y2 = oy + v[1];
            add(Distance(x, y, x1, y1) + Distance(x1, y1, x2, y2));
            // For T this is the mirrored point just worked out, so a run of T commands mirrors
            // each from the one before.
            nextControlX = x1;
            nextControlY = y1;
            curve = true;
            x = x2;
            y = y2;
            break;
        }
        case 'A': {
            if (!numbers(3, v)) return out;
            // Flags may be written with nothing between them, so number() would misread them:
            // "0110 10" is flag 0, flag 1, then the end point 10 10.
            const std::optional<bool> large = s.flag();
            if (!large) return out;
            s.skipSeparators();
            const std::optional<bool> sweep = s.flag();
            if (!sweep) return out;
            if (!numbers(2, v + 3)) return out;
            add(ArcBound(x, y, v[0], v[1], v[2], ox + v[3], oy + v[4]));
            x = ox + v[3];
            y = oy + v[4];
            break;
        }
        default:
            return out;  // not a command
        }
        // Uses the letter as read, not the L that M leaves in command, so S and T see what really
        // came before them.
        previous = upper;
        if (curve) {
            controlX = nextControlX;
            controlY = nextControlY;
        }
    }
    return out;
}

SvgOutline MeasurePoints(std::string_view points, bool closed) {
    SvgOutline out;
    Scanner s(points);
    s.skipBlanks();
    double firstX = 0, firstY = 0, x = 0, y = 0;
    for (;;) {
        const std::optional<double> px = s.number();
        if (!px) break;
        s.skipSeparators();
        const std::optional<double> py = s.number();
        // An x without its y is dropped, and the points before it still count.
        if (!py) break;
        s.skipSeparators();
        if (out.Vertices == 0) {
            firstX = *px;
            firstY = *py;
            out.Subpaths = 1;
        } else {
            out.Length += Distance(x, y, *px, *py);
        }
        x = *px;
        y = *py;
        ++out.Vertices;
    }
    // The closing side adds length but no vertex: "0,0 10,0 10,10" closed is 10 + 10 + 14.14 long
    // with 3 vertices.
    if (closed && out.Vertices > 1) out.Length += Distance(x, y, firstX, firstY);
    return out;
}

std::vector<SvgSpan> ParseDashArray(std::string_view text) {
    std::vector<SvgSpan> values;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (Blank(text[at]) || text[at] == ',')) ++at;
        const std::size_t start = at;
        while (at < text.size() && !Blank(text[at]) && text[at] != ',') ++at;
        // Only separators were left, as in "5 2 ".
        if (at == start) break;
        const std::optional<SvgSpan> value = ParseSvgLength(text.substr(start, at - start));
        // One bad entry voids the whole list, so "5 x 2" gives no dashes at all, as does "none".
        if (!value) return {};
        values.push_back(*value);
    }
    const bool drawn = std::any_of(values.begin(), values.end(),
                                   [](const SvgSpan& v) { return v.User > 0 || v.Em > 0 || v.Percent > 0; });
    return drawn ? values : std::vector<SvgSpan>{};
}

double DashSpacing(const std::vector<double>& values) {
    // No pattern means no dashes: a length divided by infinity is 0.
    if (values.empty()) return HUGE_VAL;
    double period = 0;
    for (const double v : values) period += v;
    std::size_t count = values.size();
    // An odd list swaps dashes and gaps on its second pass, so the period is two passes: "5 2 1"
    // sums to 8, doubled to 16 with 3 dashes, about 5.33 per dash; "5 2" is simply 7.
    if (count % 2 == 1) {
        period *= 2;
        count *= 2;
    }
    return period / static_cast<double>(count / 2);
}

}  // namespace latentra
