// What drawing an SVG document could cost librsvg and cairo, bounded from above before librsvg
// reads it: the dashes of its strokes and the markers drawn at its vertices.
//
// Cairo makes one dash, each with its own polygon, for every period of the pattern along a
// stroke (two million dashes: about a second and 480 MB; a 130-byte path 1e9 units long dashed
// at 0.01 took 2.3 GB before cairo gave up), and both the stroke and the pattern are in the
// element's user units, so their ratio does not depend on the transforms. The bound: every
// outline the document draws (shapes, text at a generous outline per character, and each drawing
// of what <use>, markers, patterns, masks and filters reference) against the shortest dash
// declared anywhere in it (attributes, style attributes, style sheets), with the sizes that
// depend on fonts and viewports at their least favourable.
//
// librsvg draws a marker's elements at every inner vertex of a line with marker-mid, each on its
// own (99,000 discs in their markers: 0.67 s at 630 x 433 pixels against 0.11 s without, again for
// every band drawn); the elements drawn as markers are counted over the same graph of references.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pictures/svg_geometry.h"

namespace latentra {

// librsvg loads no document of more than a million SVG elements, but elements of other
// namespaces it holds without counting them (300,000: 385 MB; 1.1 million outgrew the machine);
// past this many elements of any kind a document is not measured, and refused.
inline constexpr std::size_t kMaxSvgElements = 1'000'000;

struct SvgDrawing {
    double Dashes = 0;   // infinite where no bound is found
    double Markers = 0;  // elements drawn as markers

    SvgDrawing& operator+=(const SvgDrawing& o) {
        Dashes += o.Dashes;
        Markers += o.Markers;
        return *this;
    }
};

class SvgDrawingBound {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;  // local name, value

    // An element begins at `depth` (the root 0), after all elements before it in the document.
    // Returns its number, for image().
    std::size_t element(int depth, std::string_view name, const Attributes& attributes);
    // Characters of text inside the element open at `depth` - 1.
    void text(int depth, std::size_t characters);
    // The text of a style sheet: a <style> element's or one the document loads.
    void styleSheet(std::string_view css);
    // What an SVG document drawn as an image by `element` draws, each time it is drawn.
    void image(std::size_t element, const SvgDrawing& drawing);
    // After the whole document: the most it can draw.
    SvgDrawing bound() const;
    // More than kMaxSvgElements elements were given: the rest are not kept.
    bool full() const { return full_; }
    // Where the bound could not follow the references: the first id on a loop of them.
    const std::string& loop() const { return loop_; }

private:
    struct Cost {
        SvgSpan Outline;
        double Characters = 0;
        double Subpaths = 0;
        double Dashes = 0;  // of images, already counted
        double Markers = 0;

        Cost& add(const Cost& o, double times);
    };
    struct Reference {
        std::string Id;
        double Times;  // 0: once per inner vertex of the element
        bool Href;     // by href, not url()
    };
    struct Element {
        std::int32_t Parent = -1;
        bool Shape = false;  // a rect, circle or ellipse, whose sizes style sheets may give
        Cost Own;
        double Vertices = 0;
        std::size_t FirstReference = 0;  // in references_, up to the next element's
    };

    // Where a property is given: an attribute of its own name, a style attribute, a style sheet.
    enum class Given { Attribute, Style, Sheet };
    void declaration(std::string_view name, std::string_view value, Given given);
    void fontSize(std::string_view value);
    void dashArray(std::string_view value);

    std::string idOf(std::int32_t element) const;

    std::vector<Element> elements_;
    std::unordered_map<std::string, std::vector<std::int32_t>> ids_;  // the elements of each id
    std::vector<Reference> references_;
    std::vector<std::int32_t> open_;  // the element open at each depth
    // Ids that style sheets refer to by url(), and whether once per vertex (marker-mid).
    std::vector<std::pair<std::string, bool>> sheetTargets_;
    std::vector<std::vector<SvgSpan>> dashArrays_;
    SvgSpan sheetShapeSize_;  // the largest r, rx, ry, width and height style sheets give
    // Font sizes: the smallest and largest given in absolute terms, and the factors of relative
    // ones, which compound from parent to child.
    double fontLeast_ = 12, fontMost_ = 12, fontShrink_ = 1, fontGrow_ = 1;
    // Viewports: the sizes the <svg> and <symbol> elements give, and their own percentages.
    double viewLeast_ = HUGE_VAL, viewMost_ = 0, viewShrink_ = 1, viewGrow_ = 1;
    bool rootSized_ = false;
    int markerDepth_ = -1;  // of the <marker> element open, -1 outside one
    bool full_ = false;
    mutable std::string loop_;
};

// The files a style sheet imports (@import url(...) or @import "...").
std::vector<std::string> StyleSheetImports(std::string_view css);

}  // namespace latentra
