// What the artwork shows through its decoder film: a band sink that measures, cell by cell, how
// much ink the film's clear lines let through, so the hidden picture can be judged on screen.
//
// The film is a line grating of the cell pitch. Along its axis, pixel c (a column for
// FilmAxis::X, a row for FilmAxis::Y) lies under an opaque line when
// (c - Phase) mod Pitch < Opaque, and is clear otherwise; the film written with phase 0 covers
// the first Opaque pixels of every cell.
//
// Values per cell, one byte each, dark where ink shows:
//   Grey      = 255 x (1 - v), v the share of the cell's clear pixels that are ink;
//   Reference = 255 x (1 - u), u the share of all the cell's pixels that are ink: the artwork
//               without the film, which is meant to look uniform.
// Contrast = standard deviation of v over all cells / mean of u over the artwork: 0 for a flat
// view, about 1 when half the cells show every mark and the other half none. ReferenceContrast
// is the same measure for u, i.e. how much of the picture shows without the film.
//
// Choosing the phase: with no phase given the sink keeps, per cell and per pixel offset within
// the cell, the ink count of that column (or row) of the cell in one byte, Pitch bytes a cell,
// and picks the phase once the last band has arrived. The phase maximises the variance of the
// clear-ink counts over the whole cells of up to kPhaseSampleCells cells, taken from rows of
// cells spread evenly over the artwork (all cells of any smaller artwork); the view and the
// contrast are then computed over every cell at that phase. With a phase given it keeps two
// bytes a cell and nothing per offset.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "band_renderer.h"
#include "band_strip.h"

namespace latentra {

enum class FilmAxis {
    X,  // vertical lines: reveal the horizontal shifts (picture 1)
    Y,  // horizontal lines: reveal the vertical shifts (picture 2 of a dot-mode artwork)
};

struct FilmSettings {
    FilmAxis Axis = FilmAxis::X;
    std::int32_t Pitch = 0;              // line pitch in pixels: the cell side, 2 to 255
    std::int32_t Opaque = 0;             // width of an opaque line, 1 to Pitch - 1
    std::optional<std::int32_t> Phase;   // 0 to Pitch - 1; none: the phase of strongest contrast
};

// Opaque width of the film when none is chosen: half the pitch, rounded down.
constexpr std::int32_t DefaultOpaqueWidth(std::int32_t pitch) { return pitch / 2; }

// Throws Error with the user's message when the pitch, opaque width or phase is out of range.
void CheckFilmSettings(const FilmSettings& film);

struct RevealView {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    std::vector<std::uint8_t> Grey;        // Columns x Rows, row by row from the top
    std::vector<std::uint8_t> Reference;   // the same cells without the film
    double Contrast = 0;
    double ReferenceContrast = 0;
    std::int32_t Phase = 0;                // the phase used
};

// Rows of cells used to choose the phase hold at most this many cells in all.
inline constexpr std::int64_t kPhaseSampleCells = std::int64_t{1} << 20;

class RevealSink final : public BandSink {
public:
    // An artwork of width x height pixels, cut into cells of film.Pitch pixels; the cells of the
    // last column and row may be narrower (a picture from another program). Throws Error for
    // settings out of range or a size below 1 pixel.
    RevealSink(std::int32_t width, std::int32_t height, const FilmSettings& film);

    // Strips are film.Pitch rows high and `width` pixels wide; rows of the last strip below
    // the artwork's height are ignored. Bands must arrive in order, each exactly once.
    void consumeBand(std::int32_t row, const BandStrip& strip) override;

    // The view, once every row of cells has been consumed; throws Error otherwise.
    RevealView finish();

    std::int32_t columns() const { return columns_; }
    std::int32_t rows() const { return rows_; }

private:
    void profileBand(const BandStrip& strip, std::int32_t validRows);
    void emitCells(std::int32_t row, const std::uint8_t* profile, std::int32_t phase);
    std::int32_t choosePhase() const;

    std::int32_t width_;
    std::int32_t height_;
    FilmSettings film_;
    std::int32_t columns_;
    std::int32_t rows_;
    std::int32_t nextRow_ = 0;
    std::size_t profileBytes_;                  // Columns x Pitch
    std::vector<std::uint64_t> counts_;         // one band's profile, 8 counts a word
    std::vector<std::uint8_t> profiles_;        // every band's profile while the phase is open
    RevealView view_;
    std::uint64_t inkPixels_ = 0;               // over the whole artwork
    double sumSeen_ = 0;                        // of v over the cells, and of v squared
    double sumSeenSquares_ = 0;
    double sumPlain_ = 0;                       // of u, and of u squared
    double sumPlainSquares_ = 0;
};

}  // namespace latentra
