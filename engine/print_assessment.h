// How well the artwork hides its picture and how well the film shows it, once printed: the
// bands go through the print model (ink spread, halftone reflectance), and two figures come out.
//
// Contrast: each cell's reflectance seen through the film's clear lines, Rseen, and without the
// film, Rplain, both by the halftone law from the cell's ink coverage after spreading;
// contrast = standard deviation of Rseen over the cells / (Rp - mean Rplain). With the ideal
// print (kIdealPrint) this is the reveal's measure exactly.
//
// Hiding: how much of the picture shows without the film. The screen itself is meant to be seen,
// so it is taken out first: every cell's loss of reflectance (Rp - Rplain) is put at its ink's
// centre of mass and shared between the nearest sample points by distance, which is the moving
// average over one pitch taken twice (a triangle two pitches wide) for ink gathered at a point:
// it cancels the screen and all its harmonics, so an even field gives the same value everywhere
// and what varies is where the marks' amounts or spacing vary. The sample points are the cells'
// centres, or every k-th where more than 200 cells fall in a degree of visual angle at the
// viewing distance (the eye resolves nothing finer than 60 cycles a degree). The deviation from
// the mean reflectance is filtered by the eye's contrast sensitivity (Mannos-Sakrison) and
// hiding = root mean square of the filtered deviation / mean reflectance. The two outermost rings
// of samples, which miss the share of neighbours beyond the artwork or take that of cells with no
// neighbour on one side, count as the mean: the artwork's own edges are meant to be seen.
//
// Bands may be measured on several threads (each through its own Worker, every row of cells
// once, in any order), or through AssessmentSink one after another in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "band_renderer.h"
#include "hiding_pipeline.h"
#include "band_strip.h"
#include "print_model.h"
#include "reveal_sink.h"
#include "spool.h"

namespace latentra {

struct AssessmentSettings {
    FilmSettings Film;               // the cell pitch and the film
    PrintModel Model;
    double Dpi = 0;                  // of the artwork, for the ink spread and the viewing angle
    double ViewingDistanceCm = 30;   // a reading distance
    bool KeepPictures = false;       // the revealed view and the leak map, one byte a sample
    // Where the leak map goes row by row at the end instead of being held (KeepPictures then
    // keeps only the view), and where the filtered deviation waits for the true mean meanwhile,
    // 4 bytes a sample: both or neither.
    RevealRowSink* LeakRows = nullptr;
    Spool* LeakSpool = nullptr;
    // The contrast alone: no hiding grid, no eye's filter, no leak map (Hiding and
    // MeanReflectance stay 0), for a second film over an artwork whose hiding is known.
    bool ContrastOnly = false;
};

// The leak map's grey is 128 + 127 x (filtered deviation / mean reflectance) / kLeakMapRange,
// limited to 0 to 255: black or white where the picture shows with a contrast of 1 %.
inline constexpr double kLeakMapRange = 0.01;

struct Assessment {
    double Contrast = 0;
    double PlainContrast = 0;       // the contrast's measure without the film: Rplain's spread
    double Hiding = 0;
    double MeanReflectance = 0;     // of the printed artwork without the film
    double SpreadPixels = 0;        // the ink spread at the artwork's resolution
    double SamplesPerDegree = 0;    // of the grid the eye's filter works on
    std::int32_t CellsPerSample = 1;
    std::int32_t Phase = 0;
    // With KeepPictures: the revealed view (one grey byte a cell, dark where ink shows through
    // the film) and, unless it went to LeakRows, the leak map (one byte a sample, see kLeakMapRange).
    std::int32_t ViewColumns = 0, ViewRows = 0;
    std::vector<std::uint8_t> View;
    std::int32_t LeakColumns = 0, LeakRows = 0;
    std::vector<std::uint8_t> Leak;
};

// Thresholds of the verdict: root mean square contrasts after the eye's filter. The eye at its
// most sensitive sees a grating of about 0.3 % contrast; below that the picture does not show.
inline constexpr double kHiddenBelow = 0.003;
inline constexpr double kFaintBelow = 0.01;
inline constexpr double kClearFrom = 0.2;  // revealed contrast that shows the picture plainly

// A whole cell's sums of one plane (see SumCells).
struct CellSums {
    std::uint32_t Mass = 0, Seen = 0, AlongX = 0, AlongY = 0;
};

class PrintAssessor {
public:
    // An artwork of width x height pixels. Throws Error for settings out of range, an ink spread
    // of more than a cell, or more cells than it can hold. Without a phase in settings.Film,
    // choosePhase() must give one before any band is measured.
    PrintAssessor(std::int32_t width, std::int32_t height, const AssessmentSettings& settings);
    ~PrintAssessor();
    void choosePhase(std::int32_t phase);

    std::int32_t margin() const { return margin_; }   // rows a band needs above and below
    std::int32_t rows() const { return rows_; }       // rows of cells
    // How many rows of cells from the top are measured: threads that measure rows in order keep
    // the rows in flight, and so the memory held, few by not running far ahead of it.
    std::int32_t rowsMeasuredInOrder() const;
    // For a thread with no more rows to measure: works on what the others' rows make ready until
    // nothing is left to take, or `stop` is set.
    void helpWithTheRest(const std::atomic<bool>& stop);
    std::int32_t columns() const { return columns_; }

    class Worker {
    public:
        explicit Worker(PrintAssessor& assessor);
        // Row of cells `row`: `rows` points at its first pixel row; rows[-margin()] up to
        // rows[validRows + margin() - 1] must be readable, null for rows outside the artwork.
        // validRows is the band's height within the artwork (the pitch, or less at the foot).
        void measure(std::int32_t row, const std::uint8_t* const* rows);

    private:
        friend class PrintAssessor;
        PrintAssessor& assessor_;
        InkSpread spread_;
        std::vector<std::uint8_t> counts_;
        std::vector<std::uint8_t> rowMoments_;  // per column: the sum of k over its ink in band row k
        std::vector<double> mass_, momentX_, momentY_, seen_;
        std::vector<CellSums> cellSums_;  // of one plane, per whole cell
        std::vector<std::int32_t> inkedCells_;  // of a sparse plane, the cells SumInkedCells found
        std::vector<CellSums> inkedSums_;
        std::unique_ptr<HidingCells> out_;  // for the hiding grid, or reused when there is none
        std::vector<double> plain_, shown_;  // per whole cell, the reflectances without and with the film
        double seenSum_ = 0, seenSquares_ = 0, plainSum_ = 0, area_ = 0;
        double plainCells_ = 0, plainSquares_ = 0;
        std::int64_t bands_ = 0;
    };
    void merge(const Worker& worker);

    // The figures, once every row of cells is measured; throws Error otherwise. A leak map going
    // to LeakRows is read back, turned grey and packed on up to `threads` threads.
    Assessment finish(unsigned threads = 1);

private:
    std::int32_t width_;
    std::int32_t height_;
    AssessmentSettings settings_;
    double spread_;
    std::int32_t margin_;
    std::int32_t columns_;
    std::int32_t rows_;
    bool finished_ = false;
    std::int32_t cellsPerSample_ = 1;
    double samplesPerDegree_ = 0;
    std::unique_ptr<HidingPipeline> hiding_;
    std::vector<std::uint8_t> view_;
    double seenSum_ = 0, seenSquares_ = 0, plainSum_ = 0, area_ = 0;
    double plainCells_ = 0, plainSquares_ = 0;
    std::int64_t bands_ = 0;
};

// The counting behind the assessment, open to tests: for the n rows of `bytes` packed bytes each,
// counts[x] = ink pixels of column x and weighted[x] = the sum of k over the rows k where column
// x is ink, for 8 x bytes columns (the sums must stay below 256). The AVX2 kernel where the
// processor has it, the portable loop otherwise.
void CountColumnsWeighted(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes, std::uint8_t* counts,
                          std::uint8_t* weighted);
void CountColumnsWeightedPortable(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes,
                                  std::uint8_t* counts, std::uint8_t* weighted);

// The sums of whole cells of `pitch` columns (2 to 255) from the column counts CountColumnsWeighted
// gives: for cell j (columns pitch x j on), Mass = its counts, Seen = the counts of the columns
// whose offset in the cell is clear (`clear`, pitch entries), AlongX = the counts weighted by
// their column's offset, AlongY = the rows' moments. `counts` and `weighted` must be readable for
// 16 bytes past the last cell's end. The SSE kernel for cells up to 16 wide where the processor
// has AVX2, the portable loop otherwise.
void SumCells(const std::uint8_t* counts, const std::uint8_t* weighted, std::int32_t pitch, std::int32_t cells,
              const bool* clear, CellSums* out);
void SumCellsPortable(const std::uint8_t* counts, const std::uint8_t* weighted, std::int32_t pitch,
                      std::int32_t cells, const bool* clear, CellSums* out);

// Adds weight x each of n cells' sums to its four running totals, or (`replace`) sets them to it,
// open to tests: total = (replace ? 0 : total) + weight x sum, in doubles. AddCellSums works
// four cells at a time with AVX2 where the processor has it, by the same operations, so every
// total is the same as AddCellSumsPortable's.
void AddCellSums(const CellSums* sums, std::int32_t n, double weight, bool replace, double* mass, double* seen,
                 double* alongX, double* alongY);
void AddCellSumsPortable(const CellSums* sums, std::int32_t n, double weight, bool replace, double* mass, double* seen,
                         double* alongX, double* alongY);

// The sums of the cells of one plane of a band whose ink is sparse, open to tests: `inked` marks,
// per 64 columns (one word, non-zero where a row of the n rows has ink there), where to look.
// Only the cells over marked columns are counted (columns by CountColumnsWeighted into `counts`
// and `weighted`, sized as for the whole row and 16 bytes more, then cells by SumCells, the cell
// cut by the right edge of `width` by the loop), each once, from the left: their numbers go to
// `cells` and their sums to `sums`, both cleared first. The other cells have no ink.
void SumInkedCells(const std::uint8_t* const* rows, std::int32_t n, std::int32_t width, std::int32_t pitch,
                   const std::uint64_t* inked, const bool* clear, std::uint8_t* counts, std::uint8_t* weighted,
                   std::vector<std::int32_t>& cells, std::vector<CellSums>& sums);

// What the assessment keeps of a run of whole cells under the linear (Murray-Davies) law, open
// to tests: each cell's reflectance without the film and under its clear lines (Plain, Shown),
// its loss (Deficit) and its ink's centre (OffsetX, OffsetY, as the hiding grid takes them), its
// grey in the revealed view when View is not null, and the sums of the reflectances.
// SumWholeCells works four cells at a time with AVX2 where the processor has it, by the same
// operations as SumWholeCellsPortable's cell by cell and with the same four running sums, so
// every value and every sum is the same.
struct WholeCells {
    const double* Mass;
    const double* Seen;
    const double* MomentX;
    const double* MomentY;
    std::int32_t Count;
    double Area, ClearArea;  // ClearArea 0: the film shows the whole cell
    double Paper, InkRange;
    double Pitch, CentreX, CentreY;
    float* Deficit;
    std::int16_t* OffsetX;
    std::int16_t* OffsetY;
    double* Plain;
    double* Shown;
    std::uint8_t* View;
};

struct CellSumsOfReflectance {
    double Seen = 0, SeenSquares = 0, Plain = 0, PlainSquares = 0;
};

CellSumsOfReflectance SumWholeCells(const WholeCells& cells);
CellSumsOfReflectance SumWholeCellsPortable(const WholeCells& cells);

// The leak map's greys of n filtered deviations, `scale` greys to a unit of deviation:
// 128 + value x scale rounded half away from zero, limited to 0 to 255. LeakGreys works eight at
// a time with AVX2 where the processor has it, in the same double arithmetic as the portable loop.
void LeakGreys(const float* values, std::size_t n, double scale, std::uint8_t* out);
void LeakGreysPortable(const float* values, std::size_t n, double scale, std::uint8_t* out);

// Feeds bands that arrive in order, one at a time (as from RenderBands), to an assessor: each
// band is measured once the next has arrived, whose first rows it needs.
class AssessmentSink final : public BandSink {
public:
    explicit AssessmentSink(PrintAssessor& assessor, std::int32_t width, std::int32_t height, std::int32_t pitch);
    void consumeBand(std::int32_t row, const BandStrip& strip) override;
    // Measures the last band; call after the last consumeBand.
    void finish();

private:
    void measure(std::int32_t row);
    PrintAssessor& assessor_;
    PrintAssessor::Worker worker_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t pitch_;
    std::size_t rowBytes_;
    std::int32_t received_ = 0;
    std::vector<std::vector<std::uint8_t>> bands_;  // the last three bands' rows, by row % 3
};

// The finest parts of an artwork, in pixels, from the bands it is given: the narrowest mark
// across a row (and, for dots, down a column within a band), and the narrowest gap of paper
// between two marks along a row or down a column. 0 where none was found.
struct FeatureSizes {
    std::int32_t Mark = 0;
    std::int32_t Gap = 0;
    bool Bars = false;  // some mark runs the whole height of a band: the marks are bars
};

class FeatureFinder {
public:
    explicit FeatureFinder(std::int32_t width) : width_(width) {}
    void add(const BandStrip& strip, std::int32_t validRows);
    FeatureSizes sizes() const { return sizes_; }

private:
    void keepMark(std::int32_t length);
    void keepGap(std::int32_t length);
    std::int32_t width_;
    FeatureSizes sizes_;
};

}  // namespace latentra
