// The raster images an SVG document draws, sized from their headers before librsvg reads it:
// librsvg decodes each image whole through gdk-pixbuf, whatever the size it is drawn at, so a
// 700 KB PNG claiming 60000 x 60000 pixels inside a data: URI would take 10 GB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace latentra {

// The most pixels the images of one document may declare in all (a photo of 8000 x 8000).
inline constexpr std::uint64_t kMaxSvgImagePixels = std::uint64_t{64} << 20;

// Walks the <image>, <feImage> and <use> references of `document`: data: URIs, and files in
// `folder` or below it (the only other ones librsvg loads); the PNG, JPEG, GIF, BMP and TIFF
// images among them are sized from their headers and SVG documents walked in turn. Throws
// Error("REASON") (the caller names the file) when their pixels exceed kMaxSvgImagePixels.
// A document libxml2 cannot parse is left to librsvg, which gives its own reason. True when the
// document itself has a <filter> element.
bool CheckSvgImages(std::span<const std::uint8_t> document, const std::filesystem::path& folder);

}  // namespace latentra
