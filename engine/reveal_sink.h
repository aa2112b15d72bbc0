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
// Choosing the phase: it maximises the variance of the clear-ink counts over whole cells, taken
// from every whole row of cells of an artwork of up to kPhaseSampleCells whole cells, and from
// rows of cells spread evenly over a larger one (PhaseSampleRows); the view and the contrast are
// then computed over every cell at that phase. A RevealSink with no phase given keeps, per cell
// and per pixel offset within the cell, the ink count of that column (or row) of the cell in one
// byte, Pitch bytes a cell, until the last band has arrived. A reader that can go through its
// input twice instead runs a PhaseFinder over the sampled rows first and then a RevealSink with
// the phase found, which keeps one byte a cell (two with the plain view) and nothing per offset.
//
// The bands are counted on whole words: for each band, the ink of every pixel column over the
// band's rows (AVX2 where the processor has it), then each cell's counts summed as whole words.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "band_renderer.h"
#include "band_strip.h"
#include "kernels.h"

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
    Kernels Kernel = Kernels::Auto;      // the counting: AVX2 where the processor has it, or portable
};

// Opaque width of the film when none is chosen: half the pitch, rounded down.
constexpr std::int32_t DefaultOpaqueWidth(std::int32_t pitch) { return pitch / 2; }

// Throws Error with the user's message when the pitch, opaque width or phase is out of range.
void CheckFilmSettings(const FilmSettings& film);

// The most cells a view may have (it holds a byte a cell), for `reveal` and `export --reveal` alike.
inline constexpr std::int64_t kMaxRevealCells = std::int64_t{1} << 28;

// Throws Error "the view would have C x R cells, at most N" when an artwork of width x height
// pixels has more cells of `pitch` pixels than a view may have; checked before any work.
void CheckRevealSize(std::int64_t width, std::int64_t height, std::int32_t pitch);

struct RevealView {
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    std::vector<std::uint8_t> Grey;        // Columns x Rows, row by row from the top
    std::vector<std::uint8_t> Reference;   // the same cells without the film, when asked for
    double Contrast = 0;
    double ReferenceContrast = 0;
    std::int32_t Phase = 0;                // the phase used
};

// Rows of cells used to choose the phase hold about this many cells in all, at most.
inline constexpr std::int64_t kPhaseSampleCells = std::int64_t{1} << 16;

// The rows of cells, ascending, whose whole cells choose the phase for an artwork of
// width x height pixels: empty when no cell is whole.
std::vector<std::int32_t> PhaseSampleRows(std::int32_t width, std::int32_t height, std::int32_t pitch);

// Per-phase statistics of one row of cells after another: the phase of strongest contrast.
class PhaseStatistics {
public:
    PhaseStatistics(std::int32_t width, const FilmSettings& film);
    // One row of cells as a profile of Columns x Pitch counts (see RevealSink).
    void add(const std::uint8_t* profile);
    std::int32_t bestPhase() const;  // the lowest of equals; 0 with nothing added

private:
    std::int32_t pitch_;
    std::int32_t opaque_;
    std::int32_t wholeColumns_;
    std::uint64_t cells_ = 0;
    std::vector<std::uint64_t> sum_;
    std::vector<std::uint64_t> sumSquares_;
};

// Ink counts of one band, counted on whole words of the strip.
class BandProfile {
public:
    BandProfile(std::int32_t width, const FilmSettings& film);

    // Pitch counts a cell, cell after cell: for FilmAxis::X the ink of each pixel column of the
    // cell over the band's first validRows rows; for FilmAxis::Y the ink of each strip row
    // within the cell.
    const std::uint8_t* measure(const BandStrip& strip, std::int32_t validRows);
    std::size_t size() const { return bytes_; }

    // For the film at `phase`: the ink of each pixel column over the strip rows under an opaque
    // line (Hidden) and over the clear ones (Seen). For FilmAxis::X both count every row and are
    // the same counts as measure()'s, the split being by column.
    struct ColumnCounts {
        const std::uint8_t* Hidden;
        const std::uint8_t* Seen;
    };
    ColumnCounts measureColumns(const BandStrip& strip, std::int32_t validRows, std::int32_t phase);

private:
    std::int32_t width_;
    FilmAxis axis_;
    std::int32_t pitch_;
    std::int32_t opaque_;
    std::int32_t columns_;
    Kernels kernels_;
    std::size_t bytes_;                 // Columns x Pitch
    std::vector<std::uint8_t> counts_;  // with room to be read a word at a time past the end
    std::vector<std::uint8_t> other_;
};

// The counting behind BandProfile, open to tests: out[x] = ink pixels of column x over the n
// rows (n at most 255) of `bytes` packed bytes each, for 8 x bytes columns; out has room for
// 32 more. CountColumns uses AVX2 when the processor has it and the kernels allow, the portable
// loop otherwise.
void CountColumns(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes, std::uint8_t* out,
                  Kernels kernels = Kernels::Auto);
void CountColumnsPortable(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes, std::uint8_t* out);

// Chooses the phase from the bands it is given, in order, of the rows PhaseSampleRows names;
// other bands are ignored.
class PhaseFinder final : public BandSink {
public:
    PhaseFinder(std::int32_t width, std::int32_t height, const FilmSettings& film);
    void consumeBand(std::int32_t row, const BandStrip& strip) override;
    std::int32_t bestPhase() const { return statistics_.bestPhase(); }

private:
    std::int32_t height_;
    std::int32_t pitch_;
    std::vector<std::int32_t> rows_;
    BandProfile profile_;
    PhaseStatistics statistics_;
};

// Sums over cells from which the contrast is worked out. Whole cells share one clear area, so
// their sums stay exact integers; cut cells at the picture's edges add reals.
struct RevealTotals {
    std::uint64_t WholeSeen = 0, WholeSeenSquares = 0;  // clear-ink pixels of whole cells
    std::uint64_t WholeInk = 0, WholeInkSquares = 0;    // ink pixels of whole cells
    double CutSeen = 0, CutSeenSquares = 0;             // share v of cut cells
    double CutPlain = 0, CutPlainSquares = 0;           // share u of cut cells
    std::uint64_t InkPixels = 0;
    std::int64_t Bands = 0;

    void add(const RevealTotals& other);
};

// Takes a view's rows of cells in order, top to bottom, each as soon as it is complete, so that
// a large view (one byte a cell) is never held whole: the reveal writes them straight to its PNG.
// Calls come one at a time, possibly from different threads; an exception thrown here ends the
// reveal with it.
class RevealRowSink {
public:
    virtual ~RevealRowSink() = default;
    virtual void viewBegins(std::int32_t columns, std::int32_t rows) = 0;  // once, before any row
    virtual void viewRow(std::int32_t row, std::span<const std::uint8_t> grey) = 0;
    // Rows may also come in blocks from several threads: packRows() makes what the sink will write
    // of the `count` rows from `first` on (`grey`, row after row) on the calling thread while other
    // threads pack other blocks; viewPacked() then takes each block's packing, one block at a time
    // from the top. By default a packing is the greys themselves, handed on row by row to viewRow.
    virtual std::vector<std::uint8_t> packRows(std::int32_t first, std::int32_t count, std::span<const std::uint8_t> grey);
    virtual void viewPacked(std::int32_t first, std::int32_t count, std::vector<std::uint8_t> packed);
};

class RevealSink final : public BandSink {
public:
    // An artwork of width x height pixels, cut into cells of film.Pitch pixels; the cells of the
    // last column and row may be narrower (a picture from another program). Throws Error for
    // settings out of range or a size below 1 pixel. The plain view (Reference) is kept only when
    // asked for; its contrast is always worked out.
    RevealSink(std::int32_t width, std::int32_t height, const FilmSettings& film, bool plainView = false);
    // The view's rows go to `rows` as they are complete instead of into the view, whose Grey
    // stays empty; the phase must be given, and there is no plain view.
    RevealSink(std::int32_t width, std::int32_t height, const FilmSettings& film, RevealRowSink& rows);
    RevealSink(const RevealSink&) = delete;
    RevealSink& operator=(const RevealSink&) = delete;

    // Strips are film.Pitch rows high and `width` pixels wide; rows of the last strip below
    // the artwork's height are ignored. Bands must arrive in order, each exactly once.
    void consumeBand(std::int32_t row, const BandStrip& strip) override;

    // With the phase given, bands may instead be measured on several threads at once, each
    // thread through its own Worker: every row of cells exactly once, in any order, spread over
    // the workers in any way. Every worker is merged before finish(). With a row sink, the rows
    // are taken in order (a thread takes the next row not yet taken), though they may finish
    // out of turn: a worker more than kRowsAhead rows ahead waits for the rows before it.
    class Worker {
    public:
        explicit Worker(RevealSink& sink);  // throws Error when the sink has no phase
        void consumeBand(std::int32_t row, const BandStrip& strip);

    private:
        friend class RevealSink;
        RevealSink& sink_;
        BandProfile profile_;
        RevealTotals totals_;
        std::vector<std::uint8_t> row_;  // the row of the view being made, when rows are streamed
    };
    void merge(const Worker& worker);
    // Once a worker has failed: workers waiting to hand on a row give up with an Error.
    void cancel();

    // The view, once every row of cells has been consumed; throws Error otherwise, and when the
    // view has been taken already.
    RevealView finish();

    std::int32_t columns() const { return columns_; }
    std::int32_t rows() const { return rows_; }

private:
    std::int32_t checkBand(std::int32_t row, const BandStrip& strip) const;  // the band's valid rows
    // Writes row `row` of the view and adds its cells to `totals`; touches nothing else, so
    // workers may run it at once for different rows.
    // A cell's hidden ink is the sum of its Pitch counts in `hidden` under `hiddenLanes`, its
    // seen ink that of `seen` under `seenLanes` (byte lanes of the cell's counts as words).
    // The greys go to `greyRow` when given, to the view's row otherwise.
    void emitCells(std::int32_t row, const std::uint8_t* hidden, const std::uint8_t* seen,
                   const std::uint64_t* hiddenLanes, const std::uint64_t* seenLanes, std::int32_t phase,
                   RevealTotals& totals, std::uint8_t* greyRow = nullptr) const;
    // Emits one band measured by `profile` at the sink's fixed phase.
    void emitBand(std::int32_t row, const BandStrip& strip, BandProfile& profile, RevealTotals& totals,
                  std::uint8_t* greyRow = nullptr) const;
    // Hands row `row` to the row sink in order: rows made early wait here, and a worker more than
    // kRowsAhead rows ahead waits for the rest, so few rows are ever held.
    void deliver(std::int32_t row, const std::vector<std::uint8_t>& grey);
    static constexpr std::int32_t kRowsAhead = 16;

    std::int32_t width_;
    std::int32_t height_;
    FilmSettings film_;
    bool plainView_;
    std::int32_t columns_;
    std::int32_t rows_;
    std::int32_t nextRow_ = 0;
    bool finished_ = false;
    BandProfile profile_;
    std::vector<std::vector<std::uint8_t>> profiles_;  // every band's profile while the phase is open
    mutable RevealView view_;  // rows written by emitCells, each by one thread
    std::vector<std::uint8_t> wholeGrey_;       // grey of a whole cell by its clear ink pixels
    std::vector<std::uint8_t> wholeReference_;  // its plain grey by its ink pixels
    RevealTotals totals_;

    RevealRowSink* rowSink_ = nullptr;
    std::vector<std::uint8_t> row_;  // the row being made by consumeBand, when rows are streamed
    std::mutex deliverMutex_;
    std::condition_variable delivered_;
    std::int32_t nextDelivered_ = 0;
    std::map<std::int32_t, std::vector<std::uint8_t>> early_;  // rows made before their turn
    bool cancelled_ = false;
    std::exception_ptr rowSinkFailure_;  // what the row sink threw, for every thread it stops
};

}  // namespace latentra
