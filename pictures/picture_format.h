// Every kind of picture file the program reads, in one table: the export, the window's views
// and its dialogs' filters all choose a reader here, by the file's first bytes, not its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/picture.h"
#include "engine/sample_grid.h"

namespace latentra {

// The size the picture will be sampled at: the grid's columns x rows (or a view's pixels), and
// how it is fitted there. Pictures without pixels of their own (SVG, typed text) are drawn at
// this size, a JPEG is decoded reduced when it is much larger; 0 x 0 means no size is known.
struct RasterHint {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    PictureFit Fit = PictureFit::Stretch;
    bool empty() const { return Columns <= 0 || Rows <= 0; }
};

struct PictureFormat {
    std::string_view Name;                        // "PNG": names the format in filters and messages
    std::span<const std::string_view> Suffixes;   // without the dot, lower case, the usual first
    bool (*Sniff)(std::span<const std::uint8_t> head);  // true when the file's first bytes are this format's
    std::unique_ptr<Picture> (*Open)(const std::filesystem::path& file, const RasterHint& hint);
};

// The formats in the order the dialogs list them.
std::span<const PictureFormat> PictureFormats();

// How many of a file's first bytes the signature tests look at: enough for the doctype with
// entities of its own that drawing programs write before an SVG's <svg element (often 1 KB).
inline constexpr std::size_t kSniffBytes = 64 * 1024;

// The format whose signature `head` carries, or nullptr.
const PictureFormat* SniffPicture(std::span<const std::uint8_t> head);

// Opens `file` with the reader its content calls for. Throws Error "Cannot read picture FILE:
// REASON" for a file that cannot be opened, is of no known format, or is damaged.
std::unique_ptr<Picture> OpenPicture(const std::filesystem::path& file, const RasterHint& hint = {});

// A hidden picture as the user chose it: a file, or a typed text in a font.
struct PictureSource {
    std::filesystem::path File;
    std::string Text;  // UTF-8, lines split at '\n'; used instead of File when not empty
    std::string Font;  // fontconfig name; empty for the default bold sans
    bool empty() const { return File.empty() && Text.empty(); }
};

// The file through OpenPicture, or the text drawn at the hint's size.
std::unique_ptr<Picture> OpenPictureSource(const PictureSource& source, const RasterHint& hint);

}  // namespace latentra
