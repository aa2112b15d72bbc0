// Rows of cells too large to hold, drawn and handed out in pieces of a few MiB: a wide, short
// artwork (2^31 pixels across) or one with huge cells would otherwise need gigabytes for one
// band, or for one row of its shifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "band_renderer.h"
#include "band_strip.h"
#include "cell_grid.h"

namespace latentra {

// About the most bytes of pixels a piece holds.
inline constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
// The most cells across RenderBands is given: its shift blocks keep about a hundred bytes a
// column, so wider grids are drawn in pieces.
inline constexpr std::int32_t kBandColumns = 1 << 18;
// The most cells across that one piece's shifts cover (a few bytes each).
inline constexpr std::int32_t kPieceColumns = 1 << 20;

// The memory a column window's blocks in flight keep (RenderWindows), and the narrowest row of
// a window that is handed out as a piece of its own rather than gathered with its neighbours.
inline constexpr std::size_t kWindowBytes = std::size_t{16} << 20;
inline constexpr std::size_t kLeastWindowRow = std::size_t{32} << 10;
// About the most cells a column window keeps its shifts and strips for within kWindowBytes.
std::int64_t WindowCells(const CellGrid& grid);

// Whether RenderBands holds this grid's band and shifts within the memory kept for them: a
// band of at most kPieceBytes and at most kBandColumns cells across.
bool BandsFit(const CellGrid& grid);

// How each row of cells is cut: column pieces Width pixels wide from the left (the last one
// ends at the artwork's right edge), each drawn Rows strip rows at a time.
struct PiecePlan {
    std::int64_t Width = 0;  // pixels: at least the artwork's width, or a multiple of 8
    std::int32_t Rows = 0;   // strip rows, 1 to Pitch
};

// Pieces of at most about `budget` bytes: one column piece, the whole width, where a row of
// pixels and a row of shifts fit (every output form can take those, in file order), else
// column pieces of whole 64-pixel words: a column window each where its rows are wide, else as
// wide as a column piece of the whole artwork's height fits the budget, where that is wider
// than a word.
PiecePlan PlanPieces(const CellGrid& grid, std::size_t budget = kPieceBytes);

// Whether the plan's pieces come in file order (a single column piece).
inline bool PiecesInFileOrder(const CellGrid& grid, const PiecePlan& plan) { return plan.Width >= grid.OutputWidth; }

// Rows Top to Top + Strip->height() - 1 of row of cells Row (artwork rows Row x Pitch + Top
// on), pixel columns Left to Left + Strip->width() - 1 of them, packed as BandStrip says.
struct BandPiece {
    std::int32_t Row = 0;
    std::int32_t Top = 0;
    std::int64_t Y = 0;     // the artwork row of strip row 0: Row x Pitch + Top
    std::int64_t Left = 0;  // a multiple of 8
    const BandStrip* Strip = nullptr;
};

// The piece sink's contract. RenderPieces calls consumePiece on the caller's thread: for each
// column piece from the left, for each row of cells r = 0 ... Rows - 1 in order, for each group
// of strip rows Top = 0, plan.Rows, 2 x plan.Rows ... below Pitch in order. With a single
// column piece the rows therefore arrive in file order, whole rows top to bottom; with several,
// each column piece runs down the whole artwork before the next begins. Every pixel of the
// artwork arrives exactly once. The strip belongs to the generator: the sink reads it before it
// returns and keeps no reference. An exception thrown by the sink ends the run and reaches
// RenderPieces' caller unchanged.
class PieceSink {
public:
    virtual ~PieceSink() = default;
    virtual void consumePiece(const BandPiece& piece) = 0;
    // The most memory the sink keeps while the pieces come (as BandSink::keptBytes); the
    // drawing keeps within what is left of its budget.
    virtual std::size_t keptBytes() const { return 0; }
};

// Where a piece lies and the size of its strip.
struct PiecePlace {
    std::int32_t Row = 0;
    std::int32_t Top = 0;
    std::int64_t Y = 0;
    std::int64_t Left = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
// Calls `piece` for every piece of `grid` under `plan` in the order the contract above gives:
// for sources other than the generator, such as the decoder film.
void ForEachPiece(const CellGrid& grid, const PiecePlan& plan, const std::function<void(const PiecePlace&)>& piece);

// About the bytes RenderBands holds for one row of cells of this grid, when it does not fit:
// the band, the strips its painters keep, and its shifts and samples, about a hundred bytes a
// column.
std::uint64_t WholeBandMemory(const CellGrid& grid);

// Runs the generator over the whole grid piece by piece, giving the bytes RenderBands gives.
// The samples are read with SampleRows::readPart (whole grids through GridRows), each column
// piece reading its columns of every row again from the top. Inputs as for RenderBands; the
// plan as PiecePlan says.
// Pieces are drawn by the band renderer in column windows (RenderWindows): column pieces a
// window a piece or several gathered into one; pieces in file order from windows drawn block by
// block across the whole width, a block of rows of cells gathered into whole rows at a time.
// Bars without ink give empty pieces. Where the band renderer cannot hold what that takes (cells
// too large for a window's band; in file order, one row of cells of dots across the whole width,
// or a block of rows of bars, beyond `gathered`), the pieces are drawn here mark by mark,
// clipped to the piece, a group of strip rows at a time: the band renderer's painters draw each
// row of cells whole, every strip row at once, and the line shifts take blocks of kBlockRows
// rows, so such rows cannot be held for them within the memory kept.
// workers: the band renderer's painting threads (RenderChoice::Workers), or for pieces drawn
// mark by mark the threads that draw each strip, its columns side by side, while the caller's
// thread works out the next strip's shifts and hands the one before to the sink; -1 as many as
// pay (PieceWorkers for the latter), 0 everything on the caller's thread. The bytes are the same.
// gathered: the most bytes pieces in file order gathered from column windows keep besides the
// painting (the rows of cells of a block across the whole width, every window's shifts' edges);
// less where the sink keeps much (inputs.SinkBytes, PieceSink::keptBytes): the two together
// within the 24 MiB the painting shares with them.
inline constexpr std::size_t kFileOrderBytes = std::size_t{12} << 20;
void RenderPieces(const RenderInputs& inputs, const PiecePlan& plan, PieceSink& sink, int workers = -1,
                  std::size_t gathered = kFileOrderBytes);

// How RenderPieces draws these pieces: the rows of cells of each block of the band renderer's
// column windows (kBlockRows; fewer for dots in file order, so that a block of rows of cells
// across the whole width keeps within `gathered`), or 0 where they are drawn mark by mark (or
// are bars without ink).
std::size_t WindowBlockRows(const RenderInputs& inputs, const PiecePlan& plan, std::size_t gathered = kFileOrderBytes);

// The drawing threads that pay for this grid: none on one core or for a small artwork (tests'
// grids drawn in pieces), else up to kMostPieceWorkers.
inline constexpr int kMostPieceWorkers = 4;
inline constexpr std::uint64_t kLeastPieceArtwork = std::uint64_t{8} << 20;
int PieceWorkers(const CellGrid& grid);

}  // namespace latentra
