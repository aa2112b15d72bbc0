// What an SVG document would make librsvg spend without bound, checked before librsvg reads it:
// librsvg decodes each raster image whole through gdk-pixbuf, whatever the size it is drawn at
// (a 700 KB PNG claiming 60000 x 60000 pixels inside a data: URI would take 10 GB), and draws a
// long run of text in time growing faster than its square (12,000 characters: 9.5 s; 30,000:
// 66 s; a megabyte: more than 100 s and 4.4 GB), and cairo dashes a stroke one dash at a time
// (a 150-byte path dashed finely took 2.3 GB before cairo gave up), and draws markers in time
// growing faster than their number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace latentra {

// The most pixels the images of one document may declare in all (a photo of 8000 x 8000).
inline constexpr std::uint64_t kMaxSvgImagePixels = std::uint64_t{64} << 20;
// The most characters of text in one piece (between two tags) inside a <text> element.
inline constexpr std::size_t kMaxSvgTextRun = 2000;
// The most dashes a document's strokes may make, counted as pictures/svg_drawing.h explains: as
// many take cairo about a second and 480 MB to draw (bench/svg-drawing); dashed artwork seen so far
// counts a tenth of that or less.
inline constexpr std::uint64_t kMaxSvgDashes = 2'000'000;
// The most elements a document may draw as markers: as many (99,000 discs in their markers) take
// librsvg about 0.6 s more at 630 x 433 pixels (bench/svg-drawing), more in larger pictures.
inline constexpr std::uint64_t kMaxSvgMarkers = 200'000;

struct SvgDocumentFacts {
    bool Filters = false;  // the document has a <filter> element
};

// Walks the <image>, <feImage> and <use> references of `document`: data: URIs, and files in
// `folder` or below it (the only other ones librsvg loads); the PNG, JPEG, GIF, BMP and TIFF
// images among them are sized from their headers and SVG documents (gzipped ones inflated, to
// at most 64 MB) walked in turn, each file once. Throws Error("REASON") (the caller names the file) when their pixels exceed
// kMaxSvgImagePixels, when a run of text inside a <text> element of `document` is longer
// than kMaxSvgTextRun characters, or when its dashed strokes (its SVG images' included) could
// make more than kMaxSvgDashes dashes or its lines draw more than kMaxSvgMarkers elements as
// markers. A document libxml2 cannot parse is left to librsvg, which
// gives its own reason.
SvgDocumentFacts CheckSvgDocument(std::span<const std::uint8_t> document, const std::filesystem::path& folder);

}  // namespace latentra
