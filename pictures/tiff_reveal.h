// The decoder film simulated over a 1-bit TIFF file from any program, read a row of cells at a
// time so memory grows with the picture's width and its number of cells, never its pixels. Large
// pictures are read and measured on several threads, a strip or two each.
#pragma once

#include <filesystem>

#include "engine/reveal_sink.h"

namespace latentra {

// Reads the first image of `file` through libtiff: 1 bit per pixel, one sample, MinIsWhite or
// MinIsBlack (black is ink either way), any fill order, compression and strip or tile layout
// that libtiff decodes. The cells are film.Pitch pixels a side from the top-left corner.
// Throws Error "Cannot read FILE: REASON" for a file libtiff cannot read (libtiff's own message,
// never printed), or "FILE is not a 1-bit black-and-white TIFF: ..." for any other picture.
RevealView RevealTiff(const std::filesystem::path& file, const FilmSettings& film);

// The same, the view's rows handed to `rows` as they are made instead of kept (the view's Grey
// comes back empty), so memory stays a few strips whatever the artwork's size.
RevealView RevealTiff(const std::filesystem::path& file, const FilmSettings& film, RevealRowSink& rows);

}  // namespace latentra
