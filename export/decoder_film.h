// The decoder film: the line grating that, laid over a printed artwork of the same values,
// shows its hidden picture. Written as a 1-bit file of the artwork's exact size, in any of the
// artwork's output forms.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/band_strip.h"
#include "engine/cell_grid.h"
#include "engine/reveal_sink.h"
#include "export/export_artwork.h"

namespace latentra {

struct DecoderFilmJob {
    CellGrid Grid;                    // derived as for the artwork, so both files match
    std::int64_t Dpi = 0;             // dots per inch x 10 000
    FilmAxis Axis = FilmAxis::X;      // X: vertical lines (picture 1); Y: horizontal lines (picture 2)
    std::int32_t Opaque = 0;          // width of an opaque line, 1 to Pitch - 1
    std::filesystem::path Output;
    bandsave::OutputStream* Stream = nullptr;  // optional: written here, in order, instead of Output
    const ArtworkFormat* Format = nullptr;  // null: as ArtworkFormatFor(Output, nothing) chooses
};

// Every limit checked before any file is created; throws Error with the user's message.
void CheckDecoderFilmLimits(const DecoderFilmJob& job);

// One row of cells of the film: along the axis, pixel c is ink when c mod Pitch < opaque (the
// lines cover the first pixels of every cell, where the marks of black picture areas sit).
void DrawFilmBand(BandStrip& strip, FilmAxis axis, std::int32_t opaque);

// The film's pixels of a piece (band_pieces.h): strip row k is row top + k of a row of cells,
// strip column x is the artwork's column left + x.
void DrawFilmPiece(BandStrip& strip, FilmAxis axis, std::int32_t opaque, std::int32_t pitch, std::int64_t left,
                   std::int32_t top);

// Writes the film in the job's form (the plain one through libbandsave.so) through a temporary
// file renamed over the target once complete, a row of cells at a time; progress as for
// ExportArtwork.
void WriteDecoderFilm(const DecoderFilmJob& job, const ProgressCallback& progress);

}  // namespace latentra
