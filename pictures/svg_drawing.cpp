// The bound on what an SVG document draws: each element's own outlines and markers, then what
// drawing it once costs, its children and what it references included, worked out over the graph
// of references.
#include "pictures/svg_drawing.h"

#include <algorithm>
#include <cctype>
#include <numbers>
#include <optional>
#include <unordered_map>

namespace latentra {

namespace {

// A glyph's outline is taken as this many times the font size: a Latin capital's is 3 to 5,
// the busiest Chinese characters' about 20.
constexpr double kGlyphOutlineEms = 40;
constexpr double kMedium = 12;  // librsvg's font size where none is given
// The largest a document drawn without a size of its own is drawn, in user units.
constexpr double kLargestUnsizedView = 1'000'000;

// Case is folded byte by byte, so the result is as long as `text` and an offset found in it holds
// in the original; UrlTargets depends on that.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The ids named by url(#id) in a property's value.
std::vector<std::string> UrlTargets(std::string_view value) {
    std::vector<std::string> ids;
    const std::string lower = Lower(value);  // CSS's function names know no case: URL(#m) too
    for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
        std::size_t i = at + 4;
        while (i < value.size() && (std::isspace(static_cast<unsigned char>(value[i])) || value[i] == '"' || value[i] == '\''))
            ++i;
        // Only references into the document itself are kept: url(a.svg#m) is passed over, and the
        // search goes on with the next url(.
        if (i >= value.size() || value[i] != '#') continue;
        // The id ends at a closing bracket, quote or white space; an unclosed url(#m still yields
        // "m", the rest of the value.
        const std::size_t end = value.find_first_of(")\"' \t\n\r", i + 1);
        ids.emplace_back(value.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
    }
    return ids;
}

// A style sheet or style attribute with its comments taken out and its escapes read, as the
// CSS parser sees the names ("f\69ll" is "fill").
std::string PlainCss(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            // An unclosed comment swallows the rest of the sheet.
            if (end == std::string_view::npos) break;
            i = end + 1;
            out.push_back(' ');
            continue;
        }
        if (css[i] == '\\' && i + 1 < css.size()) {
            std::size_t j = i + 1;
            std::uint32_t code = 0;
            int digits = 0;
            // An escape is one to six hexadecimal digits: for "\69" the code goes 6, then 6 * 16 +
            // 9 = 105, which is "i".
            while (j < css.size() && digits < 6 && std::isxdigit(static_cast<unsigned char>(css[j]))) {
                code = code * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(css[j]))
                                                                  ? css[j] - '0'
                                                                  : std::tolower(static_cast<unsigned char>(css[j])) - 'a' + 10);
                ++j;
                ++digits;
            }
            if (digits > 0) {
                // One white space after the digits ends the escape and belongs to it, so it is
                // dropped; a second one would be kept.
                if (j < css.size() && std::isspace(static_cast<unsigned char>(css[j]))) ++j;
                // Only what a name or number can hold matters here; other characters stay apart.
                out.push_back(code < 0x80 ? static_cast<char>(code) : '?');
                // The loop's own ++i then lands on j, the first character after the escape.
                i = j - 1;
            } else {
                // A backslash before anything but a hexadecimal digit stands for that character
                // itself. A backslash that ends the text does not reach this branch and is copied
                // as it is.
                out.push_back(css[i + 1]);
                ++i;
            }
            continue;
        }
        out.push_back(css[i]);
    }
    return out;
}

// Calls `take(name, value)` for each "name: value" in `css`, whether in a rule's block or a
// style attribute; selectors that look like declarations only add names nothing asks for.
template <typename Take>
void Declarations(std::string_view css, Take take) {
    // Works from each colon outwards: back over the name, forward to the next ";", "{" or "}". In
    // "a:hover{fill:red}" it takes "a" with "hover", then starts again after the brace and takes
    // "fill" with "red". `at` moves past each value's end, so the backward scan cannot run into
    // the previous declaration.
    std::size_t at = 0;
    while (at < css.size()) {
        const std::size_t colon = css.find(':', at);
        if (colon == std::string_view::npos) return;
        std::size_t nameEnd = colon;
        while (nameEnd > at && std::isspace(static_cast<unsigned char>(css[nameEnd - 1]))) --nameEnd;
        std::size_t nameStart = nameEnd;
        while (nameStart > at && (std::isalnum(static_cast<unsigned char>(css[nameStart - 1])) || css[nameStart - 1] == '-'))
            --nameStart;
        const std::size_t valueEnd = css.find_first_of(";{}", colon + 1);
        std::string_view value =
            css.substr(colon + 1, valueEnd == std::string_view::npos ? std::string_view::npos : valueEnd - colon - 1);
        value = value.substr(0, value.find('!'));  // "!important" weighs a value, not what it is
        if (nameEnd > nameStart) take(Lower(css.substr(nameStart, nameEnd - nameStart)), value);
        if (valueEnd == std::string_view::npos) return;
        at = valueEnd + 1;
    }
}

// Multiplying stops once the result is 0 or infinite, since further factors would not change it;
// an exponent of 0 gives 1.
double Power(double base, int exponent) {
    double out = 1;
    for (int i = 0; i < exponent && out != 0 && out != HUGE_VAL; ++i) out *= base;
    return out;
}

}  // namespace

// Adds `o` as if drawn `times` times. The outline keeps its user units, ems and percentages apart,
// because bound() knows what an em or a percentage may come to only at the end.
SvgDrawingBound::Cost& SvgDrawingBound::Cost::add(const Cost& o, double times) {
    Outline += o.Outline * times;
    Characters += o.Characters * times;
    Subpaths += o.Subpaths * times;
    Dashes += o.Dashes * times;
    Markers += o.Markers * times;
    return *this;
}

// Widens the range of sizes a font may have, whichever element the size is for. Absolute sizes
// move fontLeast_ and fontMost_, relative ones the factors fontGrow_ and fontShrink_, which
// bound() applies once per level of nesting. Both ends matter: large fonts lengthen outlines given
// in ems, small ones shorten dashes given in ems.
void SvgDrawingBound::fontSize(std::string_view text) {
    const std::string value = Lower(Trimmed(text));
    static const std::pair<const char*, int> kKeywords[] = {
        {"xx-small", -3}, {"x-small", -2}, {"small", -1}, {"medium", 0}, {"large", 1}, {"x-large", 2}, {"xx-large", 3}};
    for (const auto& [keyword, steps] : kKeywords) {
        if (value == keyword) {
            // Each keyword is a factor of 1.2 from the next: "x-large" is 12 * 1.2 * 1.2 = 17.28.
            const double size = kMedium * std::pow(1.2, steps);
            fontLeast_ = std::min(fontLeast_, size);
            fontMost_ = std::max(fontMost_, size);
            return;
        }
    }
    if (value == "larger") fontGrow_ = std::max(fontGrow_, 1.2);
    if (value == "smaller") fontShrink_ = std::min(fontShrink_, 1 / 1.2);
    const std::optional<SvgSpan> size = ParseSvgLength(value);
    if (!size) return;
    if (size->Em > 0 || size->Percent > 0) {
        // "150%" and "1.5em" both give the factor 1.5.
        const double factor = size->Em + size->Percent / 100;
        fontGrow_ = std::max(fontGrow_, factor);
        fontShrink_ = std::min(fontShrink_, factor);
    } else {
        fontLeast_ = std::min(fontLeast_, size->User);
        fontMost_ = std::max(fontMost_, size->User);
    }
}

void SvgDrawingBound::dashArray(std::string_view value) {
    std::vector<SvgSpan> values = ParseDashArray(value);
    // An empty list is not stored, as bound() takes an empty dashArrays_ to mean that the
    // document's own strokes are solid.
    if (!values.empty()) dashArrays_.push_back(std::move(values));
}

// Takes in one property from an attribute, a style attribute or a style sheet. `given` decides
// where its sizes and url() targets go: an attribute's or style's targets belong to the element
// being added, a sheet's to every element, since selectors are not matched.
void SvgDrawingBound::declaration(std::string_view name, std::string_view value, Given given) {
    if (name == "stroke-dasharray") dashArray(value);
    if (name == "font-size") fontSize(value);
    if (name == "font") {
        // The shorthand's size is one of its words ("bold 12px/1.5 serif"): each is taken as one.
        std::string words(value);
        // The line height is tried as a font size too. That can only widen the range fontSize()
        // keeps, so the bound may grow looser but not too low.
        std::replace(words.begin(), words.end(), '/', ' ');
        std::size_t at = 0;
        while (at < words.size()) {
            const std::size_t end = std::min(words.find(' ', at), words.size());
            if (end > at) fontSize(std::string_view(words).substr(at, end - at));
            at = end + 1;
        }
    }
    // Sizes given as attributes are left out because element() measures them for their own shape.
    // The others are kept as one largest size per unit, which bound() adds to every rect, circle
    // and ellipse.
    if (given != Given::Attribute && (name == "width" || name == "height" || name == "r" || name == "rx" || name == "ry")) {
        if (const std::optional<SvgSpan> size = ParseSvgLength(Trimmed(value))) {
            sheetShapeSize_.User = std::max(sheetShapeSize_.User, size->User);
            sheetShapeSize_.Em = std::max(sheetShapeSize_.Em, size->Em);
            sheetShapeSize_.Percent = std::max(sheetShapeSize_.Percent, size->Percent);
        }
    }
    for (std::string& id : UrlTargets(value)) {
        // marker-mid and the shorthand marker draw at every inner vertex; marker-start and
        // marker-end once.
        const bool perVertex = name == "marker-mid" || name == "marker";
        if (given == Given::Sheet) {
            sheetTargets_.emplace_back(std::move(id), perVertex);
        } else {
            // A count of 0 stands for "once per vertex": the element's vertices may not be counted
            // yet, so edgesOf in bound() puts the number in.
            references_.push_back({std::move(id), perVertex ? 0.0 : 1.0, false});
        }
    }
}

// What a sheet adds is first used in bound(), so sheets may come before or after the elements they
// style, but must all be in before bound() is called.
void SvgDrawingBound::styleSheet(std::string_view css) {
    Declarations(PlainCss(css), [&](const std::string& name, std::string_view value) {
        declaration(name, value, Given::Sheet);
    });
}

// Records one element and returns its index, which image() takes. Elements must come in document
// order, each parent before its children, with `depth` 0 for the root: the parent is looked up in
// open_, which holds the element last opened at each depth.
std::size_t SvgDrawingBound::element(int depth, std::string_view name, const Attributes& attributes) {
    if (elements_.size() >= kMaxSvgElements) {
        // The index returned here is one past the last element, so image() ignores it.
        full_ = true;
        return elements_.size();
    }
    Element e;
    // A marker's elements, itself included, are each drawn once for every marker it makes.
    if (markerDepth_ >= depth) markerDepth_ = -1;
    // Set by the outermost marker and held until an element at its depth or above arrives. With a
    // marker at depth 2, its children at depth 3 count, and the next element at depth 2 ends it; a
    // marker inside it changes nothing.
    if (markerDepth_ < 0 && name == "marker") markerDepth_ = depth;
    if (markerDepth_ >= 0) e.Own.Markers = 1;
    open_.resize(static_cast<std::size_t>(depth) + 1);
    e.Parent = depth > 0 ? open_[static_cast<std::size_t>(depth) - 1] : -1;
    open_[static_cast<std::size_t>(depth)] = static_cast<std::int32_t>(elements_.size());
    // The element's references run from here to the next element's FirstReference, so everything
    // declaration() appends until then is this element's.
    e.FirstReference = references_.size();

    // The few attributes of an element are looked up one by one.
    std::vector<std::pair<std::string_view, std::string_view>> geometry;
    for (const auto& [attribute, value] : attributes) {
        if (attribute == "style") {
            Declarations(PlainCss(value), [&](const std::string& property, std::string_view v) {
                declaration(property, v, Given::Style);
            });
        } else if (attribute == "href") {
            const std::string_view ref = Trimmed(value);
            if (!ref.empty() && ref.front() == '#') references_.push_back({std::string(ref.substr(1)), 1.0, true});
        } else {
            // An id may be held by several elements. All are kept, and a reference to it is
            // counted as drawing each of them.
            if (attribute == "id") ids_[std::string(Trimmed(value))].push_back(static_cast<std::int32_t>(elements_.size()));
            // Property names are compared in lower case, but `geometry` keeps the attribute as
            // written, because viewBox and pathLength are looked up below with their capitals.
            declaration(Lower(attribute), value, Given::Attribute);
            geometry.emplace_back(attribute, value);
        }
    }
    const auto text = [&](std::string_view attribute) {
        for (const auto& [key, value] : geometry)
            if (key == attribute) return value;
        return std::string_view{};
    };
    // A length that is missing or cannot be read counts as zero.
    const auto length = [&](std::string_view attribute) {
        const std::string_view value = text(attribute);
        return value.empty() ? SvgSpan{} : ParseSvgLength(value).value_or(SvgSpan{});
    };
    const auto outline = [&](const SvgOutline& o) {
        e.Own.Outline.User += o.Length;
        e.Own.Subpaths += static_cast<double>(o.Subpaths);
        e.Vertices += static_cast<double>(o.Vertices);
    };
    constexpr double kTurn = 2 * std::numbers::pi;
    if (name == "path") {
        outline(MeasurePathData(text("d")));
    } else if (name == "polyline" || name == "polygon") {
        outline(MeasurePoints(text("points"), name == "polygon"));
    } else if (name == "line") {
        const SvgSpan x1 = length("x1"), y1 = length("y1"), x2 = length("x2"), y2 = length("y2");
        // Along each axis the distance between two coordinates in user units; where one is in
        // other units, no more than the sum of their sizes.
        const auto apart = [&](const char* from, const char* to, const SvgSpan& a, const SvgSpan& b) {
            const std::optional<double> p = ParseSvgCoordinate(text(from).empty() ? "0" : text(from));
            const std::optional<double> q = ParseSvgCoordinate(text(to).empty() ? "0" : text(to));
            return p && q ? std::abs(*q - *p) : a.User + b.User;
        };
        // From (10, 0) to (40, 40) this is hypot(30, 40) = 50 user units. Ems and percentages are
        // simply summed, which is no less than the distance they can span.
        e.Own.Outline += SvgSpan{std::hypot(apart("x1", "x2", x1, x2), apart("y1", "y2", y1, y2)),
                                 x1.Em + y1.Em + x2.Em + y2.Em, x1.Percent + y1.Percent + x2.Percent + y2.Percent};
        e.Own.Subpaths += 1;
        e.Vertices += 2;
    } else if (name == "rect") {
        // The perimeter is twice width plus height: 100 x 50 gives 300. Rounded corners would only
        // shorten it, so rx and ry are not read.
        SvgSpan side = length("width");
        side += length("height");
        e.Own.Outline += side * 2;
        e.Own.Subpaths += 1;
        e.Shape = true;
    } else if (name == "circle") {
        e.Own.Outline += length("r") * kTurn;
        e.Own.Subpaths += 1;
        e.Shape = true;
    } else if (name == "ellipse") {
        const SvgSpan rx = length("rx"), ry = length("ry");
        // Taken as a circle of the larger radius, which is no shorter than the ellipse: radii of
        // 30 and 10 give about 188 where the true outline is about 134. A radius given alone
        // counts for both.
        e.Own.Outline += SvgSpan{std::max(rx.User, ry.User), std::max(rx.Em, ry.Em), std::max(rx.Percent, ry.Percent)} * kTurn;
        e.Own.Subpaths += 1;
        e.Shape = true;
    } else if (name == "svg" || name == "symbol") {
        const std::string_view box = text("viewBox");
        std::vector<double> numbers;
        std::size_t at = 0;
        while (at < box.size() && numbers.size() < 4) {
            while (at < box.size() && (std::isspace(static_cast<unsigned char>(box[at])) || box[at] == ',')) ++at;
            const std::size_t start = at;
            while (at < box.size() && !std::isspace(static_cast<unsigned char>(box[at])) && box[at] != ',') ++at;
            if (at == start) break;
            const std::optional<SvgSpan> v = ParseSvgLength(box.substr(start, at - start));
            // A box with a unit, an unreadable number or fewer than four numbers is ignored as a
            // whole; "0 0 300 150" gives the sides 300 and 150.
            if (!v || v->Em > 0 || v->Percent > 0) break;
            numbers.push_back(v->User);
        }
        bool sized = false;
        if (numbers.size() == 4 && numbers[2] > 0 && numbers[3] > 0) {
            for (const double side : {numbers[2], numbers[3]}) {
                viewLeast_ = std::min(viewLeast_, side);
                viewMost_ = std::max(viewMost_, side);
            }
            sized = true;
        }
        int absolute = 0;
        for (const char* side : {"width", "height"}) {
            if (text(side).empty()) continue;
            const SvgSpan v = length(side);
            // A percentage is relative to the view around it, so it becomes a factor for each
            // level of nesting; a length in user units widens the range of view sizes directly.
            if (v.Percent > 0) {
                viewGrow_ = std::max(viewGrow_, v.Percent / 100);
                viewShrink_ = std::min(viewShrink_, v.Percent / 100);
            } else if (v.User > 0 && v.Em == 0) {
                viewLeast_ = std::min(viewLeast_, v.User);
                viewMost_ = std::max(viewMost_, v.User);
                ++absolute;
            }
        }
        // Only the root decides this: it needs a usable viewBox or both sides in user units.
        // Otherwise bound() allows for views from 1 to kLargestUnsizedView.
        if (depth == 0) rootSized_ = sized || absolute == 2;
    }
    // SVG scales dashes so that the path counts as pathLength long, whatever its real length. A
    // 10-unit path with pathLength 1000 and a dash every 2 units makes 500 dashes; adding the
    // declared length gives 1010 / 2 = 505, which covers it.
    if (const std::optional<SvgSpan> declared = ParseSvgLength(text("pathLength")); declared && declared->Em == 0 &&
                                                                                   declared->Percent == 0)
        e.Own.Outline.User += declared->User;
    // The element goes in last: open_ and ids_ were given elements_.size() above as its index, so
    // nothing may be pushed to elements_ in between.
    elements_.push_back(std::move(e));
    return elements_.size() - 1;
}

void SvgDrawingBound::text(int depth, std::size_t characters) {
    if (depth < 1 || static_cast<std::size_t>(depth) > open_.size() || elements_.empty()) return;
    // The text's owner is the element open one level above it; text outside the root is dropped at
    // the start.
    const std::int32_t owner = open_[static_cast<std::size_t>(depth) - 1];
    if (owner >= 0 && static_cast<std::size_t>(owner) < elements_.size())
        elements_[static_cast<std::size_t>(owner)].Own.Characters += static_cast<double>(characters);
}

void SvgDrawingBound::image(std::size_t element, const SvgDrawing& drawing) {
    if (element >= elements_.size()) return;
    // Counted as the element's own cost, so a picture inside something drawn many times is
    // multiplied along with it.
    elements_[element].Own.Dashes += drawing.Dashes;
    elements_[element].Own.Markers += drawing.Markers;
}

std::string SvgDrawingBound::idOf(std::int32_t element) const {
    for (const auto& [id, holders] : ids_)
        if (std::find(holders.begin(), holders.end(), element) != holders.end()) return id;
    return {};
}

// Finds each element's cost once, depth first, then turns the total outline into dashes by taking
// outlines at their longest and dash patterns at their shortest. loop_ is filled in on the way,
// with the id of the first element found to draw itself.
SvgDrawing SvgDrawingBound::bound() const {
    if (elements_.empty()) return {};
    const std::size_t n = elements_.size();
    const auto& byId = ids_;

    // Children as runs of one array, in document order.
    std::vector<std::int32_t> childStart(n + 1, 0), children(n);
    for (const Element& e : elements_)
        if (e.Parent >= 0) ++childStart[static_cast<std::size_t>(e.Parent) + 1];
    // Counts become starting points: if elements 1 and 2 are children of element 0, {0, 2, 0, 0}
    // becomes {0, 2, 2, 2}, so element 0 owns places 0 and 1 and the others own none.
    for (std::size_t i = 0; i < n; ++i) childStart[i + 1] += childStart[i];
    {
        std::vector<std::int32_t> fill(childStart.begin(), childStart.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            if (elements_[i].Parent >= 0)
                children[static_cast<std::size_t>(fill[static_cast<std::size_t>(elements_[i].Parent)]++)] = static_cast<std::int32_t>(i);
    }
    struct Edge {
        std::int32_t To;
        double Times;
        bool Resource;  // through url(): what refers to a resource from inside it is never drawn
    };
    std::vector<Edge> sheetEdges;
    for (const auto& [id, perVertex] : sheetTargets_) {
        const auto it = byId.find(id);
        if (it != byId.end())
            for (const std::int32_t to : it->second) sheetEdges.push_back({to, perVertex ? 1.0 : 0.0, true});
    }
    // Lists what drawing element i once also draws: its children, its own references, then
    // whatever style sheets refer to. References to ids that no element holds are skipped.
    const auto edgesOf = [&](std::size_t i) {
        std::vector<Edge> edges;
        for (std::int32_t c = childStart[i]; c < childStart[i + 1]; ++c) edges.push_back({children[static_cast<std::size_t>(c)], 1, false});
        const std::size_t end = i + 1 < n ? elements_[i + 1].FirstReference : references_.size();
        for (std::size_t r = elements_[i].FirstReference; r < end; ++r) {
            const auto it = byId.find(references_[r].Id);
            if (it == byId.end()) continue;
            for (const std::int32_t to : it->second)
                edges.push_back({to, references_[r].Times == 0 ? std::max(1.0, elements_[i].Vertices) : references_[r].Times,
                                 references_[r].Times == 0 || !references_[r].Href});
        }
        // A style sheet may give an element a fill, a stroke, a mask, a clip, a filter and
        // markers at its ends, each perhaps the same resource; with marker-mid, one at every
        // vertex besides (sheetEdges' Times: 1 for those, 0 for the others).
        for (Edge edge : sheetEdges) {
            // The seven are fill, stroke, mask, clip, filter and the two end markers; for an
            // element of 10 vertices a marker-mid target gets 17. `edge` is a copy, as the entry's
            // 0 or 1 is needed again for the next element.
            edge.Times = 7 + edge.Times * elements_[i].Vertices;
            edges.push_back(edge);
        }
        return edges;
    };
    const auto within = [&](std::int32_t node, std::int32_t ancestor) {
        for (std::int32_t a = node; a >= 0; a = elements_[static_cast<std::size_t>(a)].Parent)
            if (a == ancestor) return true;
        return false;
    };

    std::vector<Cost> value(n);
    std::vector<std::int32_t> depth(n, 0);
    std::vector<std::uint8_t> state(n, 0);  // 0 not reached, 1 being worked out, 2 done
    // The walk keeps its own stack, because nesting and chains of references can be as long as the
    // document has elements, too deep for recursion. Times is how often the frame below draws this
    // node, applied when the node is done.
    struct Frame {
        std::int32_t Node;
        double Times;
        std::vector<Edge> Edges;
        std::size_t Next = 0;
    };
    const auto walk = [&](std::size_t root) {
        if (state[root] != 0) return;
        std::vector<Frame> stack;
        stack.push_back({static_cast<std::int32_t>(root), 1, edgesOf(root)});
        state[root] = 1;
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto node = static_cast<std::size_t>(top.Node);
            if (top.Next < top.Edges.size()) {
                // The edge is copied, and `top` is not used after the push below, since growing
                // the stack may move its frames.
                const Edge edge = top.Edges[top.Next++];
                const auto to = static_cast<std::size_t>(edge.To);
                if (state[to] == 2) {
                    // A finished element's cost is reused, not walked again. Ten levels that each
                    // use the next ten times thus come to 10^10 drawings in a few steps.
                    value[node].add(value[to], edge.Times);
                    depth[node] = std::max(depth[node], depth[to] + 1);
                } else if (state[to] == 1) {
                    // State 1 means the element is still on the stack, so this edge closes a
                    // circle. A resource referred to from inside itself is left out, which matters
                    // because style sheet edges are given to a resource's own children too;
                    // anything else is a loop, and the first one is remembered.
                    if (!(edge.Resource && within(top.Node, edge.To)) && loop_.empty()) loop_ = idOf(edge.To);
                } else {
                    state[to] = 1;
                    stack.push_back({edge.To, edge.Times, edgesOf(to)});
                }
                continue;
            }
            Cost own = elements_[node].Own;
            // A sheet's size S counts as a circle of that radius, 2 * pi * S, which also covers a
            // rect of S by S, whose perimeter is 4 * S.
            if (elements_[node].Shape) own.Outline += sheetShapeSize_ * (2 * std::numbers::pi);
            value[node].add(own, 1);
            state[node] = 2;
            const double times = top.Times;
            stack.pop_back();
            if (!stack.empty()) {
                const auto parent = static_cast<std::size_t>(stack.back().Node);
                value[parent].add(value[node], times);
                depth[parent] = std::max(depth[parent], depth[node] + 1);
            }
        }
    };
    // What style sheets refer to first: every element may refer to it, so the resources that
    // draw nothing (gradients, most often) are left out of every element's references after.
    for (const Edge& edge : std::vector<Edge>(sheetEdges)) walk(static_cast<std::size_t>(edge.To));
    // edgesOf reads this same list, so the walks below no longer carry these edges. Their costs
    // are final by now, as each was just walked to its end.
    std::erase_if(sheetEdges, [&](const Edge& edge) {
        const Cost& c = value[static_cast<std::size_t>(edge.To)];
        return c.Outline.User == 0 && c.Outline.Em == 0 && c.Outline.Percent == 0 && c.Characters == 0 &&
               c.Subpaths == 0 && c.Dashes == 0 && c.Markers == 0;
    });
    Cost total;
    std::int32_t deepest = 0;
    for (std::size_t root = 0; root < n; ++root) {
        // Everything else is reached through its parent. Content of <defs> is therefore counted
        // once even if nothing refers to it, which errs upwards.
        if (elements_[root].Parent >= 0) continue;
        walk(root);
        total.add(value[root], 1);
        deepest = std::max(deepest, depth[root] + 1);
    }

    SvgDrawing drawing{total.Dashes, total.Markers};
    // With a loop no finite count holds, so the result is infinite and exceeds any limit it is
    // compared with.
    if (!loop_.empty() && drawing.Markers > 0) drawing.Markers = HUGE_VAL;
    // With solid strokes only the dashes of pictures inside the document remain.
    if (dashArrays_.empty()) return drawing;
    if (!loop_.empty()) {
        drawing.Dashes = HUGE_VAL;
        return drawing;
    }
    // Relative sizes multiply on every level: a largest size of 12 with a factor of 1.5 over 4
    // levels comes to 12 * 5.0625 = 60.75.
    const double fontMost = fontMost_ * Power(fontGrow_, deepest);
    const double fontLeast = fontLeast_ * Power(fontShrink_, deepest);
    const double viewMost = (rootSized_ ? viewMost_ : std::max(viewMost_, kLargestUnsizedView)) * Power(viewGrow_, deepest);
    const double viewLeast = (rootSized_ ? viewLeast_ : std::min(viewLeast_, 1.0)) * Power(viewShrink_, deepest);
    double spacing = HUGE_VAL;
    for (const std::vector<SvgSpan>& values : dashArrays_) {
        std::vector<double> least;
        // Ems and percentages are taken at their smallest, and the closest spacing of all patterns
        // is used for every stroke, as which stroke has which pattern is not tracked.
        for (const SvgSpan& v : values) least.push_back(v.User + v.Em * fontLeast + v.Percent / 100 * viewLeast);
        spacing = std::min(spacing, DashSpacing(least));
    }
    // Here ems and percentages are taken at their largest. Ten characters at a font size of 12 add
    // 10 * 40 * 12 = 4800 units.
    const double outline = total.Outline.User + total.Outline.Em * fontMost + total.Outline.Percent / 100 * viewMost +
                           total.Characters * kGlyphOutlineEms * fontMost;
    if (outline == 0) return drawing;
    // Each subpath may add one dash begun but not finished: 1000 units at a spacing of 5 in 3
    // subpaths make 200 + 3 = 203.
    const double dashes = outline / spacing + total.Subpaths + total.Dashes;
    // Infinite values can combine to NaN, which compares as not greater than any limit; it is
    // turned into infinity so that it exceeds them.
    drawing.Dashes = std::isnan(dashes) ? HUGE_VAL : dashes;
    return drawing;
}

// Returns the names as written, in order and with repeats, without resolving them. Comments and
// escapes are read first, so a commented-out @import is not listed.
std::vector<std::string> StyleSheetImports(std::string_view text) {
    const std::string css = PlainCss(text);
    std::vector<std::string> files;
    for (std::size_t at = css.find("@import"); at != std::string::npos; at = css.find("@import", at + 7)) {
        std::size_t i = at + 7;
        while (i < css.size() && std::isspace(static_cast<unsigned char>(css[i]))) ++i;
        if (css.compare(i, 4, "url(") == 0) {
            i += 4;
            while (i < css.size() && std::isspace(static_cast<unsigned char>(css[i]))) ++i;
        }
        if (i >= css.size()) break;
        const char quote = css[i] == '"' || css[i] == '\'' ? css[i] : '\0';
        if (quote != '\0') ++i;
        // A quoted name runs to its matching quote, a bare one to a bracket, white space or
        // semicolon: both url("a.css") and url(a.css) give a.css. If the end is missing, the rest
        // of the sheet is taken.
        const std::size_t end = quote != '\0' ? css.find(quote, i) : css.find_first_of(") \t\n\r;", i);
        files.push_back(css.substr(i, end == std::string::npos ? std::string::npos : end - i));
    }
    return files;
}

}  // namespace latentra
