// The generator piece by piece. Pieces are column windows of the band renderer: column pieces
// handed on or gathered from windows, pieces in file order (cells too tall for a band, or rows of
// more cells than the band renderer keeps shifts for) gathered into whole rows from windows drawn
// block by block. What the windows cannot hold (cells too large for a window's band; in file
// order, a block of dots' rows across the whole width) works out the shifts of its own cells (and
// of the cells to their left whose marks reach in), carrying the limiting chain across pieces one
// byte a row, and draws the marks mark by mark, clipped to the piece, each strip shared out in
// whole words among a few threads: the band renderer's painters draw every row of a row of cells
// at once, where these draw a group of strip rows at a time.
#include "band_pieces.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "band_pipeline.h"
#include "bit_rows.h"
#include "mark_stamps.h"
#include "shift_blocks.h"

namespace latentra {

namespace {

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Rows of a piece as native 64-bit words, the leftmost pixel in the most significant bit, with
// `lead` spare words before pixel 0 for the marks of cells left of the piece (up to the largest
// shift and a box further left) and spare words after the last pixel for those past its end.
class PieceWords {
public:
    PieceWords(std::int64_t width, std::int64_t lead, std::int64_t tail, std::int32_t rows)
        : width_(width),
          lead_(lead),
          rows_(rows),
          wordsPerRow_(lead + (width + 63) / 64 + tail + 2),
          words_(static_cast<std::size_t>(wordsPerRow_ * rows), 0) {}

    std::int64_t width() const { return width_; }
    std::int32_t rows() const { return rows_; }
    std::uint64_t* row(std::int64_t k) { return words_.data() + k * wordsPerRow_; }
    // The bit of pixel x of the piece, counted from the row's first word.
    std::int64_t bit(std::int64_t x) const { return 64 * lead_ + x; }
    void clear(std::int32_t rows) { std::fill_n(words_.data(), static_cast<std::size_t>(rows * wordsPerRow_), 0); }

    // Packs row k into the strip's byte layout; the bits after the last pixel end up 0.
    void pack(std::int64_t k, std::uint8_t* out, std::size_t rowBytes) {
        const std::uint64_t* words = row(k) + lead_;
        const std::size_t whole = rowBytes / 8;
        for (std::size_t q = 0; q < whole; ++q) raster::storeBigEndian(out + 8 * q, words[q]);
        if (const std::size_t rest = rowBytes % 8; rest != 0) {
            std::uint8_t last[8];
            raster::storeBigEndian(last, words[whole]);
            std::memcpy(out + 8 * whole, last, rest);
        }
        ClearPaddingBits(out, width_);
    }

private:
    std::int64_t width_;
    std::int64_t lead_;
    std::int32_t rows_;
    std::int64_t wordsPerRow_;
    std::vector<std::uint64_t> words_;
};

// The samples of a piece's columns of one row as shifts.
void ReadShifts(SampleRows& rows, std::int32_t row, std::int32_t column, std::vector<std::uint8_t>& shifts,
                std::int32_t shiftRange, const raster::ShiftTable& shiftOf) {
    rows.readPart(row, column, static_cast<std::int32_t>(shifts.size()), shifts.data());
    raster::MapShifts(shifts.data(), shifts.data(), shifts.size(), shiftRange, shiftOf, true);
}

}  // namespace

bool BandsFit(const CellGrid& grid) {
    const std::uint64_t band =
        (static_cast<std::uint64_t>(std::max(grid.OutputWidth, 0)) + 7) / 8 * static_cast<std::uint64_t>(std::max(grid.Pitch, 0));
    return band <= kPieceBytes && grid.Columns <= kBandColumns;
}

std::int64_t WindowCells(const CellGrid& grid) {
    // A block keeps its rows of samples of both pictures and its strips; a painting thread its
    // lanes (16 bytes a cell), rows side by side and scratch; about eight of each are in flight.
    const std::int64_t rows = std::clamp<std::int64_t>(grid.Rows, 1, 16);
    const std::int64_t pitch = std::max<std::int64_t>(grid.Pitch, 1);
    const std::int64_t strips = (rows * pitch * pitch + 7) / 8;
    const std::int64_t perCell = 8 * (48 + 3 * rows + strips) + 32;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(kWindowBytes) / perCell);
}

PiecePlan PlanPieces(const CellGrid& grid, std::size_t budget) {
    const std::uint64_t pitch = static_cast<std::uint64_t>(std::max(grid.Pitch, 1));
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(std::max(grid.OutputWidth, 1)) + 7) / 8;
    PiecePlan plan;
    if (rowBytes <= budget && grid.Columns <= kPieceColumns) {
        plan.Width = std::max<std::int64_t>(grid.OutputWidth, 8);
        plan.Rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(budget / rowBytes, 1, pitch));
        return plan;
    }
    // Whole words a row, as many as Pitch rows of them fit the budget, within the columns' limit.
    std::uint64_t words = std::clamp<std::uint64_t>(budget / (8 * pitch), 1,
                                                    std::max<std::uint64_t>(1, kPieceColumns * pitch / 64));
    // Column windows of the band renderer wide enough that each row of them is a write of its
    // own are the pieces; narrower ones are gathered into pieces as wide as the whole height of
    // the artwork keeps within the budget.
    const auto window = static_cast<std::uint64_t>(WindowCells(grid)) * pitch / 64;
    const std::uint64_t height = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::max(grid.OutputHeight, 1)));
    if (window * 8 >= kLeastWindowRow && window * 8 * pitch <= budget) {
        words = std::min(words, window);
    } else if (const std::uint64_t tall = budget / (8 * height); tall >= 1) {
        words = std::min(words, tall);
    }
    plan.Width = static_cast<std::int64_t>(words * 64);
    plan.Rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(budget / (words * 8), 1, pitch));
    return plan;
}

std::uint64_t WholeBandMemory(const CellGrid& grid) {
    const std::uint64_t band = (static_cast<std::uint64_t>(std::max(grid.OutputWidth, 0)) + 7) / 8 *
                               static_cast<std::uint64_t>(std::max(grid.Pitch, 0));
    return 3 * band + 100 * static_cast<std::uint64_t>(std::max(grid.Columns, 0));
}

void ForEachPiece(const CellGrid& grid, const PiecePlan& plan, const std::function<void(const PiecePlace&)>& piece) {
    const std::int64_t width = grid.OutputWidth;
    const std::int64_t pieceWidth = std::max<std::int64_t>(plan.Width, 8);
    const std::int32_t groupRows = std::clamp(plan.Rows, 1, std::max(grid.Pitch, 1));
    for (std::int64_t left = 0; left < width; left += pieceWidth)
        for (std::int32_t r = 0; r < grid.Rows; ++r)
            for (std::int32_t top = 0; top < grid.Pitch; top += groupRows)
                piece(PiecePlace{r, top, std::int64_t{r} * grid.Pitch + top, left,
                                 static_cast<std::int32_t>(std::min(pieceWidth, width - left)),
                                 std::min(groupRows, grid.Pitch - top)});
}

int PieceWorkers(const CellGrid& grid) {
    const unsigned cores = std::thread::hardware_concurrency();
    const std::uint64_t artwork = (static_cast<std::uint64_t>(std::max(grid.OutputWidth, 0)) + 7) / 8 *
                                  static_cast<std::uint64_t>(std::max(grid.Pitch, 0)) *
                                  static_cast<std::uint64_t>(std::max(grid.Rows, 0));
    if (cores < 2 || artwork < kLeastPieceArtwork) return 0;
    return static_cast<int>(std::min<unsigned>(cores - 1, kMostPieceWorkers));
}

namespace {

// The shifts of one row of cells of one column piece, worked out in order on the caller's
// thread and read by the threads that draw it.
struct RowShifts {
    std::int64_t Low = 0;              // the first cell whose marks reach the piece
    std::vector<std::uint8_t> Across;  // sideways shifts of cells Low on
    std::vector<std::uint8_t> Down;    // dot mode: the downward shifts
};

// One strip to draw: rows top on of a row of cells, pixels Left on of the artwork.
struct DrawJob {
    BandStrip* Strip = nullptr;
    std::int32_t Top = 0;
    std::int64_t Left = 0;
    const RowShifts* Shifts = nullptr;
};

// Threads that draw a strip's columns side by side, each its own whole words of it, while the
// caller's thread works out the next shifts and hands the strip before to the sink.
class StripPainters {
public:
    using Draw = std::function<void(int part, int parts, const DrawJob& job)>;
    StripPainters(int threads, Draw draw) : draw_(std::move(draw)) {
        for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t, threads] { run(t, threads); });
    }
    ~StripPainters() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    StripPainters(const StripPainters&) = delete;
    StripPainters& operator=(const StripPainters&) = delete;

    void start(const DrawJob& job) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            job_ = job;
            left_ = static_cast<int>(threads_.size());
            ++generation_;
        }
        changed_.notify_all();
    }
    // Until every thread has drawn its part of the job started last; an error one of them met
    // is thrown here.
    void wait() {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&] { return left_ == 0; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void run(int part, int parts) {
        std::uint64_t seen = 0;
        for (;;) {
            DrawJob job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                job = job_;
            }
            std::exception_ptr failure;
            try {
                draw_(part, parts, job);
            } catch (...) {
                failure = std::current_exception();
            }
            bool last = false;
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (failure && !failure_) failure_ = failure;
                last = --left_ == 0;
            }
            if (last) done_.notify_one();
        }
    }

    Draw draw_;
    std::mutex lock_;
    std::condition_variable changed_, done_;
    DrawJob job_;
    std::uint64_t generation_ = 0;
    int left_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace

namespace {

// Hands each row of cells of a column piece to the sink as the plan's groups of strip rows.
class PieceGroups {
public:
    PieceGroups(const CellGrid& grid, const PiecePlan& plan, PieceSink& sink)
        : grid_(grid), rows_(std::clamp(plan.Rows, 1, std::max(grid.Pitch, 1))), sink_(sink) {}

    void handOut(std::int32_t row, std::int64_t left, const BandStrip& strip) {
        const std::int64_t y = std::int64_t{row} * grid_.Pitch;
        if (rows_ >= grid_.Pitch) {
            sink_.consumePiece(BandPiece{row, 0, y, left, &strip});
            return;
        }
        for (std::int32_t top = 0; top < grid_.Pitch; top += rows_) {
            const std::int32_t height = std::min(rows_, grid_.Pitch - top);
            std::optional<BandStrip>& group = height == rows_ ? full_ : last_;
            if (!group || group->width() != strip.width() || group->height() != height) group.emplace(strip.width(), height);
            for (std::int32_t k = 0; k < height; ++k) {
                const auto bytes = strip.row(top + k);
                std::copy(bytes.begin(), bytes.end(), group->row(k).begin());
            }
            sink_.consumePiece(BandPiece{row, top, y + top, left, &*group});
        }
    }

private:
    CellGrid grid_;
    std::int32_t rows_;
    PieceSink& sink_;
    std::optional<BandStrip> full_, last_;
};

// Column windows that are the plan's column pieces, handed on as they come.
class WindowPieces final : public WindowSink {
public:
    explicit WindowPieces(PieceGroups& groups) : groups_(groups) {}
    void consumeWindow(std::int32_t row, const ColumnWindow& window, const BandStrip& strip) override {
        groups_.handOut(row, window.Left, strip);
    }

private:
    PieceGroups& groups_;
};

// Column windows gathered into the plan's column pieces: each window's rows are laid into its
// piece's rows of every row of cells, and the piece is handed out once its last window is in.
// Rows a window shows alike (the bar rows of a row of cells) are laid in once.
class GatheredPieces final : public WindowSink {
public:
    GatheredPieces(const CellGrid& grid, const PiecePlan& plan, PieceGroups& groups)
        : grid_(grid), pieceWidth_(plan.Width), groups_(groups) {}

    void consumeWindow(std::int32_t row, const ColumnWindow& window, const BandStrip& strip) override {
        const std::int64_t piece = window.Left / pieceWidth_;
        const std::int64_t left = piece * pieceWidth_;
        if (row == 0 && window.Left == left) start(left);
        BandStrip& tile = tiles_[static_cast<std::size_t>(row)];
        const auto offset = static_cast<std::size_t>((window.Left - left) / 8);
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            const auto bytes = strip.row(k);
            std::int32_t same = -1;
            for (std::int32_t j = 0; j < k && same < 0; ++j)
                if (strip.row(j).data() == bytes.data()) same = j;
            if (same >= 0) {
                tile.showRowAs(k, same);
                continue;
            }
            std::copy(bytes.begin(), bytes.end(), tile.row(k).begin() + static_cast<std::ptrdiff_t>(offset));
        }
        const bool lastOfPiece = window.Left + window.Width == std::min<std::int64_t>(left + pieceWidth_, grid_.OutputWidth);
        if (lastOfPiece && row == grid_.Rows - 1)
            for (std::int32_t r = 0; r < grid_.Rows; ++r) groups_.handOut(r, left, tiles_[static_cast<std::size_t>(r)]);
    }

private:
    void start(std::int64_t left) {
        const auto width = static_cast<std::int32_t>(std::min<std::int64_t>(pieceWidth_, grid_.OutputWidth - left));
        if (tiles_.empty() || tiles_[0].width() != width) {
            tiles_.clear();
            for (std::int32_t r = 0; r < grid_.Rows; ++r) tiles_.emplace_back(width, grid_.Pitch);
        }
        for (BandStrip& tile : tiles_) tile.showOwnRows();
    }

    CellGrid grid_;
    std::int64_t pieceWidth_;
    PieceGroups& groups_;
    std::vector<BandStrip> tiles_;  // [row of cells]: the piece being gathered
};

// Whole rows of the single column piece of file order, gathered from column windows drawn
// block by block: each window's rows of a block are laid into the block's rows of cells, and a
// row of cells goes to the sink, in the plan's groups of strip rows, once its last window is in.
// Only the bytes the windows' strips hold of their own are kept, each once. Where every strip row
// is its own (dots), they are laid straight into strips of the groups' heights, which go to the
// sink as they are; else (bars: one row of their own, the others shown as it or blank) the rows
// of their own are kept, and laid into a strip of the group's height as each group goes out.
class FileOrderRows final : public WindowSink {
public:
    // blockRows: the rows of cells of a block, as the windows are drawn.
    FileOrderRows(const CellGrid& grid, const PiecePlan& plan, std::size_t blockRows, PieceSink& sink)
        : grid_(grid),
          groupRows_(std::clamp(plan.Rows, 1, std::max(grid.Pitch, 1))),
          rowBytes_((static_cast<std::size_t>(grid.OutputWidth) + 7) / 8),
          sink_(sink),
          rows_(std::min<std::size_t>(blockRows, static_cast<std::size_t>(std::max(grid.Rows, 1)))) {}

    void consumeWindow(std::int32_t row, const ColumnWindow& window, const BandStrip& strip) override {
        Row& at = rows_[static_cast<std::size_t>(row) % rows_.size()];
        if (window.Left == 0) learn(at, strip);
        for (std::int32_t k = 0; k < grid_.Pitch; ++k)
            if (strip.shownRow(k) != at.Shown[static_cast<std::size_t>(k)])
                throw std::logic_error("FileOrderRows: the windows of a row of cells show their rows unlike");
        const auto offset = static_cast<std::size_t>(window.Left / 8);
        if (at.Direct) {
            for (std::size_t g = 0; g < at.Groups.size(); ++g) {
                BandStrip& group = at.Groups[g];
                const auto top = static_cast<std::int32_t>(g) * groupRows_;
                for (std::int32_t k = 0; k < group.height(); ++k) {
                    const auto bytes = strip.row(top + k);
                    std::copy(bytes.begin(), bytes.end(), group.row(k).begin() + static_cast<std::ptrdiff_t>(offset));
                }
            }
        } else {
            for (std::size_t i = 0; i < at.First.size(); ++i) {
                const auto bytes = strip.row(at.First[i]);
                std::copy(bytes.begin(), bytes.end(), at.Bytes.begin() + static_cast<std::ptrdiff_t>(i * rowBytes_ + offset));
            }
        }
        if (window.Left + window.Width == grid_.OutputWidth) handOut(row, at);
    }

    // About the most bytes kept for `grid` in blocks of blockRows rows of cells: dots keep every
    // row of each row of cells (and a blank row a group); bars one, and a strip of one row of
    // its own for each of two group heights as they go out.
    static std::uint64_t bytesFor(const CellGrid& grid, const PiecePlan& plan, std::size_t blockRows, bool dots) {
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(std::max(grid.OutputWidth, 0)) + 7) / 8;
        const std::uint64_t rows = std::min<std::uint64_t>(blockRows, static_cast<std::uint64_t>(std::max(grid.Rows, 1)));
        const auto pitch = static_cast<std::uint64_t>(std::max(grid.Pitch, 1));
        const auto group = static_cast<std::uint64_t>(std::clamp(plan.Rows, 1, std::max(grid.Pitch, 1)));
        return rowBytes * (dots ? rows * (pitch + (pitch + group - 1) / group) : rows + 4);
    }

private:
    // A row of cells of the block being gathered.
    struct Row {
        std::vector<std::int32_t> Shown;   // [strip row]: the row whose bytes it shows, -1 blank
        bool Direct = false;               // every row its own: laid straight into Groups
        std::vector<BandStrip> Groups;     // Direct: the groups of strip rows
        std::vector<std::int32_t> First;   // else, [source]: the first strip row showing it
        std::vector<std::int32_t> Source;  // [strip row]: its source's index in First, -1 blank
        std::vector<std::uint8_t> Bytes;   // [source]: the whole row's bytes
    };

    // How the first window shows its rows, which every window of the row of cells follows.
    void learn(Row& at, const BandStrip& strip) {
        const auto pitch = static_cast<std::size_t>(grid_.Pitch);
        at.Shown.resize(pitch);
        at.Source.assign(pitch, -1);
        at.First.clear();
        for (std::size_t k = 0; k < pitch; ++k) {
            const std::int32_t shown = strip.shownRow(static_cast<std::int32_t>(k));
            at.Shown[k] = shown;
            if (shown < 0) continue;
            for (std::size_t j = 0; j < k && at.Source[k] < 0; ++j)
                if (at.Shown[j] == shown) at.Source[k] = at.Source[j];
            if (at.Source[k] < 0) {
                at.Source[k] = static_cast<std::int32_t>(at.First.size());
                at.First.push_back(static_cast<std::int32_t>(k));
            }
        }
        at.Direct = at.First.size() == pitch;
        if (!at.Direct) {
            at.Groups.clear();
            at.Bytes.resize(at.First.size() * rowBytes_);
            return;
        }
        at.Bytes = {};
        const std::size_t groups = (pitch + static_cast<std::size_t>(groupRows_) - 1) / static_cast<std::size_t>(groupRows_);
        if (at.Groups.size() != groups)
            for (std::int32_t top = static_cast<std::int32_t>(at.Groups.size()) * groupRows_; at.Groups.size() < groups; top += groupRows_)
                at.Groups.emplace_back(grid_.OutputWidth, std::min(groupRows_, grid_.Pitch - top));
        // Each row shows itself.
        for (BandStrip& group : at.Groups) group.showOwnRows();
    }

    void handOut(std::int32_t row, const Row& at) {
        const std::int64_t y = std::int64_t{row} * grid_.Pitch;
        if (at.Direct) {
            for (std::size_t g = 0; g < at.Groups.size(); ++g) {
                const auto top = static_cast<std::int32_t>(g) * groupRows_;
                sink_.consumePiece(BandPiece{row, top, y + top, 0, &at.Groups[g]});
            }
            return;
        }
        for (std::int32_t top = 0; top < grid_.Pitch; top += groupRows_) {
            const std::int32_t height = std::min(groupRows_, grid_.Pitch - top);
            // The group's own rows: one for each source it shows.
            placed_.assign(at.First.size(), -1);
            std::int32_t own = 0;
            for (std::int32_t k = 0; k < height; ++k)
                if (const std::int32_t source = at.Source[static_cast<std::size_t>(top + k)];
                    source >= 0 && placed_[static_cast<std::size_t>(source)] < 0) {
                    placed_[static_cast<std::size_t>(source)] = 0;
                    ++own;
                }
            std::optional<BandStrip>& group = height == groupRows_ ? full_ : last_;
            if (!group || group->height() != height || group->ownRows() < own) group.emplace(grid_.OutputWidth, height, own);
            BandStrip& out = *group;
            out.showOwnRows();
            // [source]: the row of this group that holds its bytes, once laid in.
            placed_.assign(at.First.size(), -1);
            std::int32_t next = 0;  // the next own row of the group
            for (std::int32_t k = 0; k < height; ++k) {
                const std::int32_t source = at.Source[static_cast<std::size_t>(top + k)];
                if (source < 0) {
                    out.showBlank(k);
                } else if (const std::int32_t laid = placed_[static_cast<std::size_t>(source)]; laid >= 0) {
                    out.showRowAs(k, laid);
                } else {
                    const auto from = at.Bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(source) * rowBytes_);
                    std::copy(from, from + static_cast<std::ptrdiff_t>(rowBytes_), out.row(next).begin());
                    out.showRowAs(k, next);
                    placed_[static_cast<std::size_t>(source)] = next++;
                }
            }
            sink_.consumePiece(BandPiece{row, top, y + top, 0, &out});
        }
    }

    CellGrid grid_;
    std::int32_t groupRows_;
    std::size_t rowBytes_;
    PieceSink& sink_;
    std::vector<Row> rows_;  // [row of cells % the rows of a block]
    std::optional<BandStrip> full_, last_;
    std::vector<std::int32_t> placed_;
};

// How the band renderer draws a plan's pieces in column windows, where it can.
struct WindowPlan {
    bool Fits = false;
    std::int64_t PieceWidth = 0;
    std::int64_t Width = 0;  // of a window
    std::int64_t Reach = 0;
    std::uint64_t Kept = 0;  // file order: what the gathering keeps
    std::size_t BlockRows = raster::kBlockRows;  // file order: rows of cells a block
};

// The gathering and what the sink keeps (a compressed writer's strips being coded) stay within
// the 24 MiB the painting shares with them (the painting then has what is left, on the caller's
// thread where nothing is).
inline constexpr std::size_t kGatheredAndKept = std::size_t{24} << 20;

WindowPlan PlanWindows(const RenderInputs& inputs, const PiecePlan& plan, std::size_t gathered) {
    const CellGrid& grid = inputs.Grid;
    gathered = std::min(gathered, kGatheredAndKept - std::min(kGatheredAndKept, inputs.SinkBytes));
    const bool dots = inputs.Mode == ExportMode::DotMode;
    const bool fileOrder = PiecesInFileOrder(grid, plan);
    const std::int64_t pitch = grid.Pitch;
    WindowPlan w;
    w.Reach = raster::MakeShiftTable(inputs.ShiftRange)[255] + std::max<std::int32_t>(inputs.DotWidth, 0);
    // File order is a single column piece of whole bytes.
    w.PieceWidth = fileOrder ? (std::int64_t{grid.OutputWidth} + 7) / 8 * 8 : std::max<std::int64_t>(plan.Width, 8);
    w.Width = std::clamp<std::int64_t>(WindowCells(grid) * pitch / 64 * 64, 64, std::max<std::int64_t>(64, w.PieceWidth));
    // A window's own rows: its pixels, the cells whose marks reach in and a few to put its
    // first cell on a whole byte. Cells too large for such a band are drawn mark by mark.
    const std::uint64_t band = static_cast<std::uint64_t>((w.Width + w.Reach + 10 * pitch) / 8 + 8) * static_cast<std::uint64_t>(pitch);
    if (band > kPieceBytes) return w;
    if (fileOrder) {
        // Bars show one row of their own a row of cells, dots every row. Dots' blocks are made
        // as tall as fit (the line shifts' lanes take whole blocks only). Where even one row of
        // cells across the whole width outgrows the memory kept for it (dots in rows of more
        // than several MiB), the pieces are drawn mark by mark, a group of strip rows at a time:
        // the windows' painters draw every row of a row of cells at once.
        // Every window keeps its shifts' edges and its first row of samples (dots: of both
        // pictures). The edges are a row for each of up to six workers and four more, but only
        // three (the first row, the edge read, the edge written) where there are at least as
        // many windows as blocks in flight: a window's block is then done before its next.
        // Beside a writer keeping strips, the rows that fit only so are left mark by mark: the
        // gathering would leave the painting no workers, and the pieces draw on threads of
        // their own (Deflate of rows of 900,000 cells of dots: 0.7 s so, 1.5 s in windows).
        const bool fewEdges = inputs.SinkBytes == 0;
        const auto columns = static_cast<std::uint64_t>(std::max(grid.Columns, 0));
        const std::uint64_t samples = dots ? 2 : 1;
        const std::int64_t narrow = w.Width;
        const std::int64_t widest = (static_cast<std::int64_t>(kPieceBytes) / pitch - 8) * 8 - w.Reach - 10 * pitch;
        for (w.BlockRows = raster::kBlockRows; w.BlockRows >= 1; --w.BlockRows) {
            // Blocks of fewer rows keep fewer strips and samples in flight: the windows are made
            // as much wider as the memory kept for the blocks in flight allows, within a
            // window's band.
            w.Width = narrow;
            if (w.BlockRows < raster::kBlockRows) {
                CellGrid shorter = grid;
                shorter.Rows = static_cast<std::int32_t>(std::min<std::size_t>(w.BlockRows, static_cast<std::size_t>(grid.Rows)));
                const std::int64_t wider = std::min(WindowCells(shorter) * pitch, widest) / 64 * 64;
                w.Width = std::clamp<std::int64_t>(wider, narrow, std::max<std::int64_t>(narrow, w.PieceWidth));
            }
            const ColumnWindows windows(grid, w.PieceWidth, w.Width, w.Reach);
            const std::uint64_t edgeRows =
                fewEdges && windows.count() >= raster::BlocksInFlight(raster::kMostWorkers) ? 3 : raster::kMostWorkers + 4;
            w.Kept = FileOrderRows::bytesFor(grid, plan, w.BlockRows, dots) + columns * (edgeRows + samples);
            w.Fits = w.Kept <= gathered;
            if (w.Fits || !dots) break;
        }
        if (!w.Fits) w.Width = narrow;
        return w;
    }
    const ColumnWindows windows(grid, w.PieceWidth, w.Width, w.Reach);
    if (windows.perPiece() > 1) {
        const std::uint64_t piece = static_cast<std::uint64_t>(w.PieceWidth / 8) * static_cast<std::uint64_t>(grid.OutputHeight);
        if (piece > 2 * kPieceBytes) return w;
    }
    w.Fits = true;
    return w;
}

// Draws the pieces by the band renderer in column windows, where PlanWindows says they fit:
// false where they do not, and nothing is drawn.
bool RenderInWindows(const RenderInputs& given, const PiecePlan& plan, PieceSink& sink, int workers,
                     std::size_t gathered) {
    RenderInputs inputs = given;
    inputs.SinkBytes = std::max(inputs.SinkBytes, sink.keptBytes());
    const CellGrid& grid = inputs.Grid;
    const WindowPlan w = PlanWindows(inputs, plan, gathered);
    if (!w.Fits) return false;
    ColumnWindows windows(grid, w.PieceWidth, w.Width, w.Reach);
    const RenderChoice choice{Painter::Auto, Kernels::Auto, workers};
    if (PiecesInFileOrder(grid, plan)) {
        // Block by block across all windows, so that whole rows come a block at a time; the
        // painting ahead keeps within what the gathering leaves.
        windows.drawBlockByBlock(true, w.BlockRows);
        RenderInputs keeping = inputs;
        keeping.SinkBytes += static_cast<std::size_t>(w.Kept);
        FileOrderRows rows(grid, plan, w.BlockRows, sink);
        RenderWindows(keeping, windows, rows, choice);
        return true;
    }
    PieceGroups groups(grid, plan, sink);
    if (windows.perPiece() == 1) {
        WindowPieces pieces(groups);
        RenderWindows(inputs, windows, pieces, choice);
        return true;
    }
    GatheredPieces pieces(grid, plan, groups);
    RenderWindows(inputs, windows, pieces, choice);
    return true;
}

}  // namespace

std::size_t WindowBlockRows(const RenderInputs& inputs, const PiecePlan& plan, std::size_t gathered) {
    const CellGrid& grid = inputs.Grid;
    if (grid.Columns <= 0 || grid.Rows <= 0 || grid.Pitch <= 0 || grid.OutputWidth <= 0) return 0;
    const auto inkRows = std::clamp<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, 0, grid.Pitch);
    if (inputs.Mode == ExportMode::LineMode && (inputs.DotWidth <= 0 || inkRows <= 0)) return 0;
    const WindowPlan w = PlanWindows(inputs, plan, gathered);
    return w.Fits ? w.BlockRows : 0;
}

void RenderPieces(const RenderInputs& inputs, const PiecePlan& plan, PieceSink& sink, int workers, std::size_t gathered) {
    const CellGrid& grid = inputs.Grid;
    if (grid.Columns <= 0 || grid.Rows <= 0 || grid.Pitch <= 0 || grid.OutputWidth <= 0) return;
    const bool dots = inputs.Mode == ExportMode::DotMode;
    std::optional<GridRows> grid1, grid2;
    SampleRows* rows1 = inputs.Rows1;
    SampleRows* rows2 = inputs.Rows2;
    if (rows1 == nullptr) rows1 = &grid1.emplace(*inputs.Picture1);
    if (dots && rows2 == nullptr) rows2 = &grid2.emplace(*inputs.Picture2);

    const auto inkRows = std::clamp<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, 0, grid.Pitch);
    if (!dots && (inputs.DotWidth <= 0 || inkRows <= 0)) {
        // Bars without ink (no bar rows, or no pixels inside the outline): every piece is empty.
        // As for whole bands, the picture's last row of cells is still read, a part at a time,
        // so the whole picture is read and a damaged file is refused as it would be with ink.
        std::vector<std::uint8_t> part;
        for (std::int32_t column = 0; column < rows1->columns(); column += kPieceColumns) {
            part.resize(static_cast<std::size_t>(std::min(kPieceColumns, rows1->columns() - column)));
            rows1->readPart(rows1->rows() - 1, column, static_cast<std::int32_t>(part.size()), part.data());
        }
        std::optional<BandStrip> blank;
        ForEachPiece(grid, plan, [&](const PiecePlace& place) {
            if (!blank || blank->width() != place.Width || blank->height() != place.Height)
                blank.emplace(place.Width, place.Height);
            sink.consumePiece(BandPiece{place.Row, place.Top, place.Y, place.Left, &*blank});
        });
        return;
    }
    if (RenderInWindows(inputs, plan, sink, workers, gathered)) return;
    if (workers < 0) workers = PieceWorkers(grid);
    const raster::ShiftTable shiftOf = raster::MakeShiftTable(inputs.ShiftRange);
    const std::int64_t largest = *std::max_element(shiftOf.begin(), shiftOf.end());
    const std::int64_t pitch = grid.Pitch;
    const std::int64_t width = grid.OutputWidth;
    const std::int64_t dotWidth = std::max<std::int32_t>(inputs.DotWidth, 0);
    const raster::BarStamp bar = raster::makeBarStamp(inputs.DotWidth);
    const raster::DotStamp stamp = raster::makeDotStamp(inputs.DotWidth);
    // As RenderBands: no bar at all, or none with pixels, leaves every strip empty.
    const bool bars = !dots && inputs.DotWidth >= 0;
    const auto barRows = static_cast<std::int32_t>(std::clamp<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, 0, pitch));
    const std::int32_t groupRows = std::clamp(plan.Rows, 1, grid.Pitch);
    const std::int64_t pieceWidth = std::max<std::int64_t>(plan.Width, 8);

    // The columns whose marks can reach pixels [left, right): a box covers j x Pitch + s - 1 to
    // j x Pitch + s + DotWidth, s at most the largest shift.
    auto firstColumn = [&](std::int64_t left) {
        return std::max<std::int64_t>(0, FloorDivide(left - largest - dotWidth - 1, pitch) + 1);
    };
    auto lastColumn = [&](std::int64_t right) { return std::min<std::int64_t>(grid.Columns - 1, right / pitch); };

    // Marks no wider than a word are drawn into rows of words, one mask operation per mark row,
    // and packed. Wider ones are drawn as runs of bytes.
    const bool wordMarks = dotWidth + 2 <= raster::kWordMarkLimit && inputs.DotWidth >= 0;
    const std::int64_t spare = (largest + dotWidth + 2) / 64 + 1;  // words a mark reaches beyond the piece

    // Draws pixels [a, b) of the job's strip (a a multiple of 64 within it, b its width or
    // another multiple of 64) into their own bytes, from the cells whose marks reach them.
    // Each drawing thread brings its own rows of words.
    auto drawWindow = [&](const DrawJob& job, std::int64_t a, std::int64_t b, std::optional<PieceWords>& words) {
        BandStrip& strip = *job.Strip;
        const std::int32_t top = job.Top;
        const std::int64_t left = job.Left + a;  // the window's first pixel in the artwork
        const std::int64_t low = firstColumn(left);
        const std::int64_t count = std::max<std::int64_t>(0, lastColumn(job.Left + b) - low + 1);
        const std::uint8_t* across = job.Shifts->Across.data() + (low - job.Shifts->Low);
        const std::uint8_t* down = dots ? job.Shifts->Down.data() + (low - job.Shifts->Low) : nullptr;
        const std::size_t offset = static_cast<std::size_t>(a / 8);
        const std::size_t rowBytes = static_cast<std::size_t>((b - a + 7) / 8);
        const std::int32_t height = dots ? strip.height() : 1;  // bars: row 0 only, the rest shown as it
        if (wordMarks) {
            if (!words || words->width() != b - a || words->rows() < height) words.emplace(b - a, spare, spare, height);
            words->clear(height);
            const std::int64_t start = words->bit(low * pitch - left - 1);  // bit of column low's box at shift 0
            if (dots) {
                const std::int64_t bottom = top + strip.height();
                for (std::int64_t i = 0; i < count; ++i) {
                    const std::int64_t y = down[i];
                    const std::int64_t bit = start + i * pitch + across[i];
                    const auto word = static_cast<std::size_t>(bit >> 6);
                    // Box row r lies on strip row y - 1 + r - top.
                    const std::int64_t first = std::max<std::int64_t>(0, top + 1 - y);
                    const std::int64_t end = std::min<std::int64_t>(stamp.Side, bottom + 1 - y);
                    for (std::int64_t r = first; r < end; ++r) {
                        std::uint64_t* row = words->row(y - 1 + r - top) + word;
                        const raster::MarkRow& mark = stamp.Rows[static_cast<std::size_t>(r)];
                        raster::applyMark(row[0], row[1], bit, mark.FillMask, mark.InnerMask);
                    }
                }
            } else {
                std::uint64_t* row = words->row(0);
                // The two words a bar touches are held in registers while the bars stay in them:
                // the bars move rightwards (but for column 1 against column 0), a word on every few.
                const std::uint64_t fill = bar.Body.FillMask, inner = bar.Body.InnerMask;
                std::size_t at = static_cast<std::size_t>(start >> 6);
                std::uint64_t first = row[at], second = row[at + 1];
                for (std::int64_t i = 0; i < count; ++i) {
                    const std::int64_t bit = start + i * pitch + across[i];
                    const auto word = static_cast<std::size_t>(bit >> 6);
                    if (word != at) {
                        row[at] = first;
                        row[at + 1] = second;
                        at = word;
                        first = row[at];
                        second = row[at + 1];
                    }
                    raster::applyMark(first, second, bit, fill, inner);
                }
                row[at] = first;
                row[at + 1] = second;
            }
            for (std::int32_t k = 0; k < height; ++k) words->pack(k, strip.row(k).data() + offset, rowBytes);
            return;
        }
        std::vector<raster::RowView> rows;
        for (std::int32_t k = 0; k < height; ++k) {
            std::uint8_t* bytes = strip.row(k).data() + offset;
            std::fill_n(bytes, rowBytes, std::uint8_t{0});
            rows.push_back({bytes, b - a});
        }
        if (dots) {
            const std::int64_t bottom = top + strip.height();
            for (std::int64_t i = 0; i < count; ++i) {
                const std::int64_t y = down[i];
                if (y - 1 >= bottom || y - 1 + stamp.Side <= top) continue;
                raster::stampDot(rows, stamp, (low + i) * pitch + across[i] - left, y - top);
            }
        } else {
            for (std::int64_t i = 0; i < count; ++i)
                raster::drawMarkRow(rows[0], (low + i) * pitch + across[i] - left - 1, bar.Body);
        }
    };
    // Part `part` of `parts` of a strip: whole words, the last part up to the strip's end.
    auto drawPart = [&](int part, int parts, const DrawJob& job, std::optional<PieceWords>& words) {
        const std::int64_t stripWidth = job.Strip->width();
        const std::int64_t stripWords = (stripWidth + 63) / 64;
        const std::int64_t each = (stripWords + parts - 1) / parts;
        const std::int64_t a = std::min(stripWidth, 64 * each * part);
        const std::int64_t b = std::min(stripWidth, 64 * each * (part + 1));
        if (a < b) drawWindow(job, a, b, words);
    };
    // Whether the job's strip has anything to draw, and which rows show what once drawn.
    auto inked = [&](const DrawJob& job) { return dots || (bars && job.Top < barRows); };
    auto showRows = [&](const DrawJob& job) {
        BandStrip& strip = *job.Strip;
        if (dots) {
            strip.showOwnRows();
            return;
        }
        for (std::int32_t k = 0; k < strip.height(); ++k) {
            if (inked(job) && job.Top + k < barRows) strip.showRowAs(k, 0); else strip.showBlank(k);
        }
    };

    // The limiting chain across pieces: for each row, the entry (line mode) or sideways shift
    // (dot mode) of the column just left of the piece.
    const auto rowCount = static_cast<std::size_t>(grid.Rows);
    std::vector<std::uint8_t> carry(rowCount, 0), nextCarry(rowCount, 0);
    std::vector<std::uint8_t> raw1, raw2, entries;
    // Two of each, so that one is drawn while the caller's thread works on the other.
    RowShifts shifts[2];
    struct Slot {
        std::optional<BandStrip> Full, Last;
        DrawJob Job;
        PiecePlace Place;
    } slots[2];
    // Declared after what they draw into, so that their threads stop before it goes.
    std::optional<PieceWords> callerWords;
    std::vector<std::optional<PieceWords>> threadWords(static_cast<std::size_t>(std::max(workers, 0)));
    std::optional<StripPainters> painters;
    if (workers > 0)
        painters.emplace(workers, [&](int part, int parts, const DrawJob& job) {
            drawPart(part, parts, job, threadWords[static_cast<std::size_t>(part)]);
        });

    // The piece being worked out.
    std::int64_t low = 0, nextLow = 0;
    std::size_t cells = 0, carryAt = 0;
    bool carryOn = false;
    auto startPiece = [&](std::int64_t left) {
        const std::int64_t right = std::min(left + pieceWidth, width);
        low = firstColumn(left);
        cells = static_cast<std::size_t>(lastColumn(right) - low + 1);
        // The next piece starts its chain from the column before its first; that column lies
        // in this piece unless both start at the same column, whose carry then stays.
        nextLow = right < width ? firstColumn(right) : low;
        carryOn = nextLow - 1 >= low;
        carryAt = static_cast<std::size_t>(std::max<std::int64_t>(nextLow - 1 - low, 0));
        raw1.assign(cells, 0);
        if (dots) raw2.assign(cells, 0);
        entries.assign(cells, 0);
    };
    // The shifts of row r of the piece, in order: each row's chain continues the row above.
    auto produce = [&](std::int32_t r, RowShifts& out) {
        const auto at = static_cast<std::size_t>(r);
        const auto column = static_cast<std::int32_t>(low);
        out.Low = low;
        out.Across.resize(cells);
        // Through plain pointers: a byte stored through a vector's element could, for the
        // compiler, change the vector's own pointers, which it would then load again each cell.
        std::uint8_t* __restrict across = out.Across.data();
        std::uint8_t* __restrict entry = entries.data();
        const std::uint8_t* __restrict raw = raw1.data();
        const std::size_t count = cells;
        if (dots) {
            ReadShifts(*rows1, r, column, raw1, inputs.ShiftRange, shiftOf);
            ReadShifts(*rows2, r, column, raw2, inputs.ShiftRange, shiftOf);
            // Downwards each column follows the row above, from row 0's own shifts.
            if (r == 0) entries = raw2;
            std::int32_t previous = low == 0 ? raw[0] : carry[at];
            for (std::size_t i = 0; i < count; ++i) {
                previous = LimitStep(raw[i], previous);
                across[i] = static_cast<std::uint8_t>(previous);
            }
            const std::uint8_t* __restrict below = raw2.data();
            for (std::size_t i = 0; i < count; ++i) entry[i] = static_cast<std::uint8_t>(LimitStep(below[i], entry[i]));
            out.Down = entries;
            if (carryOn) nextCarry[at] = across[carryAt];
        } else {
            ReadShifts(*rows1, r, column, raw1, inputs.ShiftRange, shiftOf);
            if (r == 0) entries = raw1;
            // The entry left of each column, held here rather than read back from the one
            // just stored, which would put a store and a load on the chain.
            std::int32_t before = low == 0 ? entry[0] : carry[at];
            std::size_t i = 0;
            if (low == 0) {
                // Column 0 is never limited and its entry keeps row 0's shift for the whole run.
                across[0] = raw[0];
                i = 1;
            }
            for (; i < count; ++i) {
                before = LimitStep(LimitStep(raw[i], entry[i]), before);
                entry[i] = static_cast<std::uint8_t>(before);
                across[i] = static_cast<std::uint8_t>(before);
            }
            if (carryOn) nextCarry[at] = entry[carryAt];
        }
    };

    // Strips in the contract's order: while one is drawn, the next one's shifts are worked out
    // and the one before is handed to the sink.
    std::size_t rowTasks = 0;  // rows of cells of pieces worked out so far
    std::size_t strips = 0;
    Slot* drawing = nullptr;
    auto finish = [&](Slot& slot) {
        if (painters) painters->wait();
        showRows(slot.Job);
        sink.consumePiece(BandPiece{slot.Place.Row, slot.Place.Top, slot.Place.Y, slot.Place.Left, slot.Job.Strip});
    };
    ForEachPiece(grid, plan, [&](const PiecePlace& place) {
        if (place.Row == 0 && place.Top == 0) startPiece(place.Left);
        RowShifts& rowShifts = shifts[(rowTasks - (place.Top == 0 ? 0 : 1)) % 2];
        if (place.Top == 0) {
            produce(place.Row, rowShifts);
            ++rowTasks;
            if (place.Row == grid.Rows - 1 && carryOn) carry.swap(nextCarry);
        }
        // The slot of the strip two before, handed to the sink already.
        Slot& slot = slots[strips++ % 2];
        std::optional<BandStrip>& strip = place.Height == groupRows ? slot.Full : slot.Last;
        if (!strip || strip->width() != place.Width || strip->height() != place.Height)
            strip.emplace(place.Width, place.Height);
        Slot* before = drawing;
        if (before != nullptr && painters) painters->wait();
        slot.Job = DrawJob{&*strip, place.Top, place.Left, &rowShifts};
        slot.Place = place;
        if (inked(slot.Job)) {
            if (painters) painters->start(slot.Job); else drawPart(0, 1, slot.Job, callerWords);
            drawing = &slot;
        } else {
            drawing = nullptr;
        }
        if (before != nullptr) {
            showRows(before->Job);
            sink.consumePiece(BandPiece{before->Place.Row, before->Place.Top, before->Place.Y, before->Place.Left,
                                        before->Job.Strip});
        }
        if (drawing == nullptr) finish(slot);
    });
    if (drawing != nullptr) finish(*drawing);
}

}  // namespace latentra
