// The dot-mode painters. Where the cells leave room between dots, every output word is the OR
// of ready masks of the dots that can reach it; otherwise dots no wider than a word are drawn
// into rows of 64-bit words, one mask operation per dot row, and wider ones as runs of bytes.
#include "dot_painters.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "band_pipeline.h"
#include "bit_rows.h"
#include "mark_stamps.h"
#include "shift_blocks.h"
#include "start_bits.h"
#include "word_schedule.h"

namespace latentra::raster {

namespace {

// Dot mode, dots no wider than a word: drawn into word rows, one word pair per dot row,
// then packed into the strip. Spare rows above and below take the parts of dots that the
// strip cuts off.
class WordDotPainter {
public:
    WordDotPainter(const CellGrid& grid, const DotStamp& stamp, std::int64_t reach,
                   std::int64_t lowest)
        : words_(grid.OutputWidth, reach, 1 + std::max<std::int64_t>(grid.Pitch, lowest)),
          stride_(words_.row(1) - words_.row(0)),
          side_(stamp.Side),
          pitch_(grid.Pitch) {
        for (const MarkRow& row : stamp.Rows) {
            fill_.push_back(row.FillMask);
            inner_.push_back(row.InnerMask);
        }
        // The masks of every row at every starting bit within a word, ready to apply.
        for (int shift = 0; shift < 64; ++shift)
            for (std::size_t k = 0; k < fill_.size(); ++k) {
                keep_.push_back(~(fill_[k] >> shift));
                set_.push_back(inner_[k] >> shift);
            }
    }
    // Every strip row is packed afresh by finish(), so only the word rows are cleared.
    void begin(BandStrip&) { words_.clear(1, pitch_); }
    void dot(std::int64_t x, std::int64_t y) {
        const std::int64_t bit = kMargin + x - 1;
        const std::int64_t word = bit >> 6;
        const int shift = static_cast<int>(bit & 63);
        // Row y - 1 of the strip is word row y. Only the box rows that fall on the strip are
        // drawn: in cells narrower than the dot most of a box lies below the strip's last row.
        const std::int64_t begin = y == 0 ? 1 : 0;
        const std::int64_t end = std::min(side_, pitch_ + 1 - y);
        // Most dots lie within one word; the second word is touched only when the box crosses
        // into it.
        std::uint64_t* words = words_.row(y + begin) + word;
        if (shift + side_ <= 64) {
            const std::size_t first = static_cast<std::size_t>(shift) * static_cast<std::size_t>(side_);
            const std::uint64_t* keep = &keep_[first];
            const std::uint64_t* set = &set_[first];
            for (std::int64_t i = begin; i < end; ++i, words += stride_) *words = (*words & keep[i]) | set[i];
            return;
        }
        for (std::int64_t i = begin; i < end; ++i, words += stride_) {
            const auto k = static_cast<std::size_t>(i);
            applyMark(words[0], words[1], bit, fill_[k], inner_[k]);
        }
    }
    void finish(BandStrip& strip) {
        for (std::int32_t k = 0; k < pitch_; ++k) words_.pack(k + 1, strip.row(k).data(), strip.rowBytes());
    }

private:
    WordRows words_;
    std::ptrdiff_t stride_;  // words from one row to the next
    std::int64_t side_;
    std::int32_t pitch_;
    std::vector<std::uint64_t> fill_;
    std::vector<std::uint64_t> inner_;
    std::vector<std::uint64_t> keep_;  // [shift][row]: the bits the row leaves as they are
    std::vector<std::uint64_t> set_;   // [shift][row]: the bits the row sets
};

// Dot mode, dots wider than a word: runs of bits straight into the strip.
class RunDotPainter {
public:
    explicit RunDotPainter(const DotStamp& stamp) : stamp_(stamp) {}
    void begin(BandStrip& strip) {
        strip.clear();
        rows_.clear();
        for (std::int32_t k = 0; k < strip.height(); ++k) rows_.push_back({strip.row(k).data(), strip.width()});
    }
    void dot(std::int64_t x, std::int64_t y) { stampDot(rows_, stamp_, x, y); }
    void finish(BandStrip&) {}

private:
    std::vector<RowView> rows_;  // the strip being drawn
    DotStamp stamp_;
};

// Dot mode where no dot's box can meet its neighbour's ink: the pitch is two pixels wider
// than the dot and neighbours differ by at most one pixel of sideways shift (each row's chain
// starts at column 0 itself), so every outline falls on background and the dots are simply
// added. Each word of a strip row is the OR of ready masks, one lookup per dot that can reach
// it; a mask is chosen by the dot's row that falls on the strip row and its start in the word.
class ApartDotPainter {
public:
    static bool fits(std::int64_t pitch, std::int64_t dotWidth) {
        return dotWidth >= 0 && pitch >= dotWidth + 2;
    }

    // forced: built even where drawing dot by dot would cost less.
    ApartDotPainter(const CellGrid& grid, const DotStamp& stamp, std::int64_t largestShift, bool forced)
        : pitch_(grid.Pitch),
          largest_(largestShift),
          schedule_(grid.OutputWidth, pitch_, grid.Columns, largestShift + stamp.Side - 2, 0) {
        const std::int64_t columns = grid.Columns;
        const std::int64_t width = grid.OutputWidth;
        const auto words = static_cast<std::int64_t>(schedule_.First.size());
        // Strip rows that any dot's inside can reach; the rows below stay background.
        std::int64_t lastInner = -1;
        for (std::size_t i = 0; i < stamp.Rows.size(); ++i)
            if (stamp.Rows[i].InnerBegin < stamp.Rows[i].InnerEnd) lastInner = static_cast<std::int64_t>(i);
        inkRows_ = lastInner < 0 ? 0 : std::min<std::int64_t>(pitch_, largestShift + lastInner);
        offsets_ = schedule_.indexLimit(pitch_, largestShift);
        // Table row r holds the dot's box row r - J + 1: the strip row less the downward shift.
        const std::int64_t tableRows = inkRows_ + largestShift;
        if (tableRows * offsets_ > kTableLimit) return;
        // A wide shift range over narrow cells gives many lookups per word for each strip
        // row; past about two per dot row, drawing the dots one by one costs less, though that
        // also clears and packs every word of the strip's Pitch rows.
        if (!forced && words * schedule_.Slots * inkRows_ > 2 * columns * stamp.Side + 2 * words * pitch_) return;
        masks_.assign(static_cast<std::size_t>(tableRows * offsets_), 0);
        for (std::int64_t r = 0; r < tableRows; ++r) {
            const std::int64_t i = r - largestShift + 1;
            if (i < 0 || i >= stamp.Side) continue;
            const MarkRow& row = stamp.Rows[static_cast<std::size_t>(i)];
            for (std::int64_t index = 0; index < offsets_; ++index) {
                const std::int64_t left = index - schedule_.Bias - 1;  // the box's left column in the word
                const std::int64_t begin = std::clamp<std::int64_t>(left + row.InnerBegin, 0, 64);
                const std::int64_t end = std::clamp<std::int64_t>(left + row.InnerEnd, 0, 64);
                masks_[static_cast<std::size_t>(r * offsets_ + index)] =
                    end - begin == 64 ? ~std::uint64_t{0} : wordMask(begin, end);
            }
        }
        tail_ = width % 64 == 0 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (width % 64));
        // Columns past the last stand for dots at shift 0, which only the last word can see,
        // and there only past the row's end.
        lookup_.assign(std::max(static_cast<std::size_t>(columns), schedule_.readColumns()),
                       static_cast<std::uint32_t>(largestShift * offsets_));
        usable_ = true;
    }

    bool usable() const { return usable_; }
    // Dots looked up for each word of a strip row.
    std::int64_t slots() const { return schedule_.Slots; }
    void begin(BandStrip&) {}
    void finish(BandStrip&) {}

    void drawRow(const std::uint8_t* across, const std::uint8_t* down, std::size_t columns,
                 BandStrip& strip) {
        for (std::size_t j = 0; j < columns; ++j)
            lookup_[j] =
                static_cast<std::uint32_t>(across[kLaneStride * j] + (largest_ - down[j]) * offsets_);
        switch (schedule_.Slots) {
            case 1: addDots<1>(strip); break;
            case 2: addDots<2>(strip); break;
            case 3: addDots<3>(strip); break;
            case 4: addDots<4>(strip); break;
            case 5: addDots<5>(strip); break;
            case 6: addDots<6>(strip); break;
            case 7: addDots<7>(strip); break;
            case 8: addDots<8>(strip); break;
            default: addDots<0>(strip); break;
        }
    }

private:
    static constexpr std::int64_t kTableLimit = std::int64_t{1} << 18;

    template <std::size_t Slots>
    void addDots(BandStrip& strip) const {
        const std::size_t words = schedule_.First.size();
        const auto pitch = static_cast<std::size_t>(pitch_);
        const auto rows = static_cast<std::size_t>(inkRows_);
        const auto offsets = static_cast<std::size_t>(offsets_);
        // Locals, which the stores into the strip cannot touch, so they stay in registers.
        const std::size_t* first = schedule_.First.data();
        const std::size_t* base = schedule_.Base.data();
        const std::uint32_t* lookup = lookup_.data();
        const std::uint64_t* masks = masks_.data();
        std::uint8_t* top = rows > 0 ? strip.row(0).data() : nullptr;
        const std::size_t stride = rows > 1 ? static_cast<std::size_t>(strip.row(1).data() - top) : 0;
        if constexpr (Slots == 0) {
            const auto slots = static_cast<std::size_t>(schedule_.Slots);
            for (std::size_t y = 0; y < rows; ++y)
                for (std::size_t q = 0; q < words; ++q) {
                    const std::uint64_t* rowMasks = masks + y * offsets + base[q];
                    std::uint64_t word = 0;
                    for (std::size_t i = 0; i < slots; ++i)
                        word |= rowMasks[i * pitch + lookup[first[q] + i]];
                    if (q + 1 == words) word &= tail_;
                    storeBigEndian(top + y * stride + 8 * q, word);
                }
        } else {
            // A word's dots are looked up once for all the strip rows they can reach.
            for (std::size_t q = 0; q < words; ++q) {
                std::size_t at[Slots];
                for (std::size_t i = 0; i < Slots; ++i) at[i] = base[q] + i * pitch + lookup[first[q] + i];
                const std::uint64_t keep = q + 1 == words ? tail_ : ~std::uint64_t{0};
                std::uint8_t* out = top + 8 * q;
                const std::uint64_t* rowMasks = masks;
                for (std::size_t y = 0; y < rows; ++y, out += stride, rowMasks += offsets) {
                    std::uint64_t word = 0;
                    for (std::size_t i = 0; i < Slots; ++i) word |= rowMasks[at[i]];
                    storeBigEndian(out, word & keep);
                }
            }
        }
    }

    std::int64_t pitch_;
    std::int64_t largest_;
    WordSchedule schedule_;
    std::int64_t inkRows_ = 0;
    std::int64_t offsets_ = 0;  // entries per table row
    bool usable_ = false;
    std::vector<std::uint64_t> masks_;  // [table row][start in the word + Bias]
    std::vector<std::uint32_t> lookup_;  // [column]: the dot's index into the table
    std::uint64_t tail_ = 0;
};

// Dot mode, cells at least two pixels wide whose dots overlap. Each row's box lefts rise
// strictly (neighbours differ by at most one pixel of sideways shift, the pitch by at least
// two), so a pixel of a strip row is decided by the nearest box left of it (or at it) whose row
// on this strip row fills the pixel: ink if that row's inside covers it, background if only its
// outline does, background where none reaches. Which of a box's rows falls on a strip row
// follows from the dot's downward shift alone, so the box lefts are set as bits, one row of
// bits per downward shift; each output word is then, nearest first, a few shifted copies of
// them, whatever the number of dots in the word.
class StartDotPainter {
public:
    // Cells of one pixel have box lefts that may coincide: the dots of a run of columns with
    // the same box left are taken together, by which of the two box rows that reach the strip
    // row they draw and which comes last (VectorRunStarts).
    static bool fits(std::int64_t pitch, std::int64_t side, std::int64_t largestShift) {
        if (pitch == 1) return side >= 1 && side <= kMostSide && largestShift + 1 <= kMostStartCandidates;
        return pitch >= 2 && pitch <= 16 && side >= 1 && side <= kMostSide &&
               largestShift / pitch + 1 <= kMostStartCandidates && largestShift + 1 <= kMostStartClasses;
    }

    // vector: set the box lefts with the vector kernel where the processor has it.
    StartDotPainter(const CellGrid& grid, const DotStamp& stamp, std::int64_t largestShift, bool vector)
        : pitch_(grid.Pitch),
          columns_(grid.Columns),
          width_(grid.OutputWidth),
          side_(stamp.Side),
          classes_(grid.Pitch == 1 ? kRunClasses : largestShift + 1),
          candidates_(largestShift / pitch_ + 1),
          vector_(vector && VectorStartsBuilt()),
          words_(static_cast<std::size_t>((width_ + 63) / 64)),
          stride_(static_cast<std::size_t>((kMargin + width_ + largestShift + 64) / 64 + 2)),
          lefts_(stride_ * static_cast<std::size_t>(classes_), 0) {
        tail_ = width_ % 64 == 0 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (width_ % 64));
        if (pitch_ == 1) {
            selectRuns(stamp);
            return;
        }
        // Strip row y meets box row y + 1 - w of a dot shifted down by w.
        for (std::int64_t y = 0; y < pitch_; ++y)
            for (std::int64_t d = 0; d < side_; ++d) {
                Select select;
                for (std::int64_t w = 0; w < classes_; ++w) {
                    const std::int64_t i = y + 1 - w;
                    if (i < 0 || i >= side_) continue;
                    const MarkRow& row = stamp.Rows[static_cast<std::size_t>(i)];
                    if (d >= row.FillBegin && d < row.FillEnd) select.Fill[select.Fills++] = static_cast<std::uint8_t>(w);
                    if (d >= row.InnerBegin && d < row.InnerEnd)
                        select.Inner[select.Inners++] = static_cast<std::uint8_t>(w);
                }
                select_.push_back(select);
            }
    }

    bool wantsRows() const { return vector_; }
    std::size_t rowsTail() const { return static_cast<std::size_t>(64 / pitch_ + 48); }

    // across and down: the row's shifts as the other painters take them; rows: the same side
    // by side (DotShifts::acrossRows, and down() a row apart), where wantsRows(), and then
    // across and down only need hold column 0's.
    void drawRow(const std::uint8_t* across, const std::uint8_t* down, const std::uint8_t* acrossRow,
                 const std::uint8_t* downRow, BandStrip& strip) {
        std::uint64_t* lefts = lefts_.data();
        if (vector_) {
            // The kernel writes every word read but the first, where column 0 may start.
            for (std::int64_t w = 0; w < classes_; ++w) lefts[static_cast<std::size_t>(w) * stride_] = 0;
            if (pitch_ == 1)
                VectorRunStarts(acrossRow, downRow, candidates_, 4 * words_, lefts + 1, stride_);
            else
                VectorStarts(acrossRow, downRow, pitch_, candidates_, classes_, 4 * words_, lefts + 1, stride_);
            // Column 0 at pixel -1, before the kernel's first chunk; no other column starts there.
            if (across[0] == 0) set(0, 0, pitch_ == 1 ? runOf(down[0]) : down[0]);
        } else if (pitch_ == 1) {
            std::fill(lefts_.begin(), lefts_.end(), 0);
            setRuns(across, down);
        } else {
            std::fill(lefts_.begin(), lefts_.end(), 0);
            for (std::int64_t j = 0; j < columns_; ++j) set(j, across[kLaneStride * static_cast<std::size_t>(j)], down[j]);
        }
        std::uint64_t shifted[kMostStartClasses][kMostSide];
        for (std::size_t q = 0; q < words_; ++q) {
            const std::size_t m = q + 1;  // the word of pixels 64q to 64q + 63, margin counted
            for (std::int64_t w = 0; w < classes_; ++w) {
                const std::uint64_t* row = lefts + static_cast<std::size_t>(w) * stride_;
                const Wide pair = (static_cast<Wide>(row[m - 1]) << 64) | row[m];
                for (std::int64_t d = 0; d < side_; ++d) shifted[w][d] = static_cast<std::uint64_t>(pair >> d);
            }
            const std::uint64_t keep = q + 1 == words_ ? tail_ : ~std::uint64_t{0};
            const Select* select = select_.data();
            for (std::int32_t y = 0; y < pitch_; ++y, select += side_) {
                // Farthest box left first, so that a nearer one that fills the pixel decides it.
                std::uint64_t word = 0;
                for (std::int64_t d = side_ - 1; d >= 0; --d) {
                    const Select& pick = select[d];
                    std::uint64_t fill = 0, inner = 0;
                    for (std::uint32_t n = 0; n < pick.Fills; ++n) fill |= shifted[pick.Fill[n]][d];
                    for (std::uint32_t n = 0; n < pick.Inners; ++n) inner |= shifted[pick.Inner[n]][d];
                    word = (word & ~fill) | inner;
                }
                storeBigEndian(strip.row(y).data() + 8 * q, word & keep);
            }
        }
    }

private:
    __extension__ typedef unsigned __int128 Wide;
    static constexpr std::int64_t kMostSide = 16;

    // Which downward shifts' box rows fill, and set, a pixel at distance d from the box left.
    struct Select {
        std::uint32_t Fills = 0;
        std::uint32_t Inners = 0;
        std::uint8_t Fill[kMostStartClasses] = {};
        std::uint8_t Inner[kMostStartClasses] = {};
    };

    void set(std::int64_t column, std::int64_t across, std::int64_t kind) {
        if (kind < 0) return;
        const auto bit = static_cast<std::size_t>(kMargin + column * pitch_ + across - 1);
        lefts_[static_cast<std::size_t>(kind) * stride_ + (bit >> 6)] |= std::uint64_t{1} << (63 - (bit & 63));
    }

    // Cells of one pixel: the run class of a dot alone (-1: nothing on the strip row).
    static std::int64_t runOf(std::int64_t down) { return down == 0 ? 0 : down == 1 ? 1 : -1; }

    // One run of columns after another, each with the class its dots leave (VectorRunStarts).
    void setRuns(const std::uint8_t* across, const std::uint8_t* down) {
        std::int64_t left = 0;  // the run's box left, plus 1
        bool first = false, second = false, firstLast = false;
        auto flush = [&] {
            const std::int64_t kind = first && second ? (firstLast ? 3 : 2) : first ? 0 : second ? 1 : -1;
            set(0, left, kind);
        };
        for (std::int64_t j = 0; j < columns_; ++j) {
            const std::int64_t at = j + across[kLaneStride * static_cast<std::size_t>(j)];
            if (j > 0 && at != left) {
                flush();
                first = second = false;
            }
            left = at;
            if (down[j] == 0) first = firstLast = true;
            if (down[j] == 1) {
                second = true;
                firstLast = false;
            }
        }
        flush();
    }

    // Cells of one pixel: the strip's only row meets box row 1 of a dot not shifted down (run
    // class 0) and box row 0 of one shifted down by 1 (class 1); a run with both leaves the last
    // one's row where it fills, and the other's elsewhere.
    void selectRuns(const DotStamp& stamp) {
        const MarkRow none{};
        const MarkRow& row0 = side_ > 0 ? stamp.Rows[0] : none;  // class 1's
        const MarkRow& row1 = side_ > 1 ? stamp.Rows[1] : none;  // class 0's
        auto fills = [](const MarkRow& row, std::int64_t d) { return d >= row.FillBegin && d < row.FillEnd; };
        auto sets = [](const MarkRow& row, std::int64_t d) { return d >= row.InnerBegin && d < row.InnerEnd; };
        for (std::int64_t d = 0; d < side_; ++d) {
            Select select;
            const bool both = fills(row0, d) || fills(row1, d);
            const bool fill[kRunClasses] = {fills(row1, d), fills(row0, d), both, both};
            const bool inner[kRunClasses] = {sets(row1, d), sets(row0, d), fills(row0, d) ? sets(row0, d) : sets(row1, d),
                                             fills(row1, d) ? sets(row1, d) : sets(row0, d)};
            for (std::int64_t v = 0; v < kRunClasses; ++v) {
                if (fill[v]) select.Fill[select.Fills++] = static_cast<std::uint8_t>(v);
                if (inner[v]) select.Inner[select.Inners++] = static_cast<std::uint8_t>(v);
            }
            select_.push_back(select);
        }
    }

    std::int64_t pitch_;
    std::int64_t columns_;
    std::int64_t width_;
    std::int64_t side_;
    std::int64_t classes_;
    std::int64_t candidates_;
    bool vector_;
    std::size_t words_;
    std::size_t stride_;  // words of one row of box lefts
    std::vector<std::uint64_t> lefts_;  // [downward shift][word]: one bit at each box left
    std::vector<Select> select_;        // [strip row][distance]
    std::uint64_t tail_ = 0;
};

// The painters that draw dot by dot.
template <class DotPainter>
struct DotByDot : DotPainter {
    using DotPainter::DotPainter;
    void drawRow(const std::uint8_t* across, const std::uint8_t* down, std::size_t columns, BandStrip&) {
        std::int64_t cell = 0;
        for (std::size_t j = 0; j < columns; ++j, cell += pitch)
            this->dot(cell + across[kLaneStride * j], down[j]);
    }
    std::int64_t pitch = 0;
};

// Each painter's drawRow takes the sideways shifts kLaneStride apart and the downward ones
// side by side, and draws the dots in column order, so that a later dot's outline cuts into
// its left neighbour where they meet.
template <class DotPainter>
PaintRow paintWith(std::shared_ptr<DotPainter> painter, std::size_t columns) {
    return [painter, columns](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
        painter->begin(strip);
        painter->drawRow(block.Across.data() + k, block.Down.data() + k * columns, columns, strip);
        painter->finish(strip);
    };
}

std::int64_t largestShift(std::int32_t shiftRange) {
    const ShiftTable shiftOf = MakeShiftTable(shiftRange);
    return *std::max_element(shiftOf.begin(), shiftOf.end());
}

}  // namespace

// The most workers a whole band gets where its blocks' samples counted at their most would
// leave it fewer.
constexpr int kMostWorkersByRows = 3;

// Widest cells for which Auto picks the box lefts' bit rows over the dots one by one.
constexpr std::int32_t kStartDotsPitch = 3;

bool DotPainterFits(Painter painter, const RenderInputs& inputs) {
    const std::int64_t side = std::int64_t{inputs.DotWidth} + 2;
    switch (painter) {
        case Painter::Auto: return true;
        case Painter::ApartDots:
            return ApartDotPainter::fits(inputs.Grid.Pitch, inputs.DotWidth) &&
                   ApartDotPainter(inputs.Grid, makeDotStamp(inputs.DotWidth), largestShift(inputs.ShiftRange), true)
                       .usable();
        case Painter::WordDots: return side <= kWordMarkLimit;
        case Painter::RunDots: return true;
        case Painter::StartDots: return StartDotPainter::fits(inputs.Grid.Pitch, side, largestShift(inputs.ShiftRange));
        default: return false;
    }
}

Painter PickDotPainter(const RenderInputs& inputs) {
    if (ApartDotPainter::fits(inputs.Grid.Pitch, inputs.DotWidth) &&
        ApartDotPainter(inputs.Grid, makeDotStamp(inputs.DotWidth), largestShift(inputs.ShiftRange), false)
            .usable())
        return Painter::ApartDots;
    // Narrow cells give each word many dots: the box lefts' bit rows cost less than the dots
    // one by one.
    if (inputs.Grid.Pitch <= kStartDotsPitch && DotPainterFits(Painter::StartDots, inputs)) return Painter::StartDots;
    if (DotPainterFits(Painter::WordDots, inputs)) return Painter::WordDots;
    return Painter::RunDots;
}

namespace {

// What a block in flight keeps besides its strips: its rows of samples of both pictures, at
// most `rows` of them (2 x kBlockRows where no row repeats the one above).
std::size_t DotBlockBytes(std::size_t columns, std::size_t rows) { return columns * rows; }

// What each painting thread keeps: the sideways and downward shifts of a block, side by side
// (rowStride bytes a row, the sideways ones for at most acrossRows rows of samples) with the
// samples of the last first row, or as the sideways lanes, the downward shifts and the
// sideways scratch.
std::size_t DotWorkerBytes(std::size_t columns, std::size_t rowStride, std::size_t acrossRows) {
    if (rowStride > 0) return (acrossRows + kBlockRows) * rowStride + columns;
    return columns * (2 * kLaneStride + kBlockRows);
}

}  // namespace

void PaintDots(const RenderInputs& inputs, const ColumnWindows& windows, SampleRows& across, SampleRows& down,
               Painter painter, bool vector, int workers, const ConsumeRow& consume) {
    const CellGrid whole = inputs.Grid;
    const bool windowed = windows.count() > 1;
    const std::int64_t largest = largestShift(inputs.ShiftRange);
    const DotStamp stamp = makeDotStamp(inputs.DotWidth);
    const std::int32_t dotWidth = inputs.DotWidth;
    // The farthest pixel a dot's box can reach: the last cell, the largest shift, the box.
    auto reachOf = [largest, dotWidth](const CellGrid& grid) {
        return (std::int64_t{grid.Columns} - 1) * grid.Pitch + largest + std::max<std::int64_t>(dotWidth, 0) + 2;
    };
    // Every worker makes its own painter: each keeps scratch of its own while it draws.
    MakePaintRow makePainter;
    switch (painter) {
        case Painter::ApartDots:
            makePainter = [stamp, largest](const CellGrid& grid) {
                return paintWith(std::make_shared<ApartDotPainter>(grid, stamp, largest, true),
                                 static_cast<std::size_t>(grid.Columns));
            };
            break;
        case Painter::WordDots:
            makePainter = [stamp, largest, reachOf](const CellGrid& grid) {
                auto words = std::make_shared<DotByDot<WordDotPainter>>(grid, stamp, reachOf(grid), largest + stamp.Side);
                words->pitch = grid.Pitch;
                return paintWith(words, static_cast<std::size_t>(grid.Columns));
            };
            break;
        case Painter::RunDots:
            makePainter = [stamp](const CellGrid& grid) {
                auto runs = std::make_shared<DotByDot<RunDotPainter>>(stamp);
                runs->pitch = grid.Pitch;
                return paintWith(runs, static_cast<std::size_t>(grid.Columns));
            };
            break;
        case Painter::StartDots:
            makePainter = [stamp, largest, vector](const CellGrid& grid) {
                auto starts = std::make_shared<StartDotPainter>(grid, stamp, largest, vector);
                const auto columns = static_cast<std::size_t>(grid.Columns);
                return PaintRow([starts, columns](const ShiftBlockCopy& block, std::size_t k, BandStrip& strip) {
                    if (block.RowStride == 0) {
                        starts->drawRow(block.Across.data() + k, block.Down.data() + k * columns, nullptr, nullptr,
                                        strip);
                        return;
                    }
                    // Row k's sideways shifts are those of the row of samples it reads.
                    const auto sampleRow = static_cast<std::size_t>(block.SampleRowOf[k]);
                    const std::uint8_t* acrossRow = block.DotRows.data() + sampleRow * block.RowStride + kRowLead;
                    const std::uint8_t* downRow = block.DotRows.data() + (kBlockRows + k) * block.RowStride + kRowLead;
                    starts->drawRow(acrossRow, downRow, acrossRow, downRow, strip);
                });
            };
            break;
        default: throw std::invalid_argument("PaintDots: not a dot-mode painter");
    }
    const ColumnWindow first = windows.at(0);
    // The painter that finds dots by their shifts reads the rows side by side, and only those;
    // every window's rows are laid out for the widest window's.
    const auto widest = static_cast<std::size_t>(windows.mostColumns());
    std::size_t rowStride = 0;
    if (painter == Painter::StartDots) {
        const StartDotPainter probe(first.Grid, stamp, largest, vector);
        if (probe.wantsRows()) rowStride = kRowLead + std::max((widest + 15) / 16 * 16, widest + probe.rowsTail());
    }
    // Windows of a single block each may repeat the window before (fine cells under a picture's
    // pixel): the strips of the last window painted are kept for them.
    const bool keepWindow = windowed && static_cast<std::size_t>(whole.Rows) <= windows.blockRows();
    if (workers < 0) {
        const auto columns = static_cast<std::size_t>(first.Grid.Columns);
        const std::size_t bandBytes =
            (static_cast<std::size_t>(first.Grid.OutputWidth) + 7) / 8 * static_cast<std::size_t>(whole.Pitch);
        // Whole bands keep the rows of samples the pictures' readers write a block, at their
        // most (cells far smaller than the pictures' pixels read one or two rows a block); in
        // windows every row is its own.
        const auto acrossMost = static_cast<std::size_t>(windowed ? kBlockRows : across.mostDistinct(kBlockRows));
        const auto downMost = static_cast<std::size_t>(windowed ? kBlockRows : down.mostDistinct(kBlockRows));
        const std::size_t blockBytes = DotBlockBytes(columns, acrossMost + downMost);
        const std::size_t workerBytes = DotWorkerBytes(columns, rowStride, acrossMost);
        if (windowed) {
            // Windows are painted on workers whatever the painter, so that the caller's thread
            // only reads samples and hands strips to the sink. A worker keeps the shifts' edges
            // of a window or two besides its own shifts.
            const auto blockRows = static_cast<std::int32_t>(std::min<std::size_t>(whole.Rows, windows.blockRows()));
            const std::size_t keptBytes = keepWindow ? bandBytes * static_cast<std::size_t>(blockRows) : 0;
            workers = WindowWorkers(bandBytes, blockRows, blockBytes, workerBytes + 16 * columns, inputs.SinkBytes,
                                    keptBytes);
        } else {
            // Dots drawn one by one are painted ahead on as many workers as pay. The ready masks
            // take about half as long as the writer does with the same bytes: one worker drawing
            // ahead of it pays (a tenth off an A4 at 4800 dpi on tmpfs), more only move strips
            // between cores. Narrow cells give each word more dots than the unrolled lookups
            // take; those pay on as many workers as the dots drawn one by one.
            workers = PipelineWorkers(bandBytes, whole.Rows, blockBytes, workerBytes, inputs.SinkBytes);
            // Where only the rows the readers write let workers in, no more than three: past
            // that the caller's thread, reading and writing, is the limit, and more threads only
            // take cores from it (A4 at 9600 dpi, cells of one pixel: 1.6 s on three, 2.0 s on
            // six; a strip of 98 x 5 cm 0.70 s on none, 0.56 s on three).
            const int atTheirMost = PipelineWorkers(bandBytes, whole.Rows, DotBlockBytes(columns, 2 * kBlockRows),
                                                    DotWorkerBytes(columns, rowStride, kBlockRows), inputs.SinkBytes);
            workers = std::min(workers, std::max(atTheirMost, kMostWorkersByRows));
            if (painter == Painter::ApartDots && ApartDotPainter(whole, stamp, largest, true).slots() <= kUnrolledSlots)
                workers = std::min(workers, 1);
        }
    }
    // The rows of samples are read in order here; the shifts, sideways (row by row on their
    // own) and downwards (each block a little behind the one above), by the painting threads.
    // Each window in flight has its shifts (and, in pieces, its columns of the pictures); the
    // ring outlasts the blocks in flight, so a window is set up again only once none of its
    // blocks is (drawn block by block, it holds every window).
    struct WindowShifts {
        ColumnWindow Window;
        std::optional<PartRows> Across, Down;
        std::optional<DotShifts> Shifts;
    };
    std::vector<WindowShifts> ring(windows.windowsKept(workers));
    WindowCarries carries(whole.Rows, static_cast<std::size_t>(std::max(workers, 0)) + 2, windows.blockRows());
    // The window before's grid and samples as runs, for keepWindow: a window alike in both draws
    // the same rows of its own wherever it carries in the same shifts (which of its pixels are
    // shown is the sink's, window by window), and hands on what it was given where it carries
    // out from the same column.
    struct Before {
        bool Valid = false;
        ColumnWindow Window;
        std::vector<SampleRun> Runs, DownRuns;
        std::vector<std::uint32_t> RunStarts, DownRunStarts;
    } before;
    const auto likeBefore = [&](const ColumnWindow& window, const ShiftBlockCopy& block, bool asRuns) {
        const bool alike = before.Valid && asRuns && window.Carried && before.Window.Carried &&
                           window.Grid == before.Window.Grid &&
                           window.CarryColumn == before.Window.CarryColumn && block.Runs == before.Runs &&
                           block.RunStarts == before.RunStarts && block.DownRuns == before.DownRuns &&
                           block.DownRunStarts == before.DownRunStarts;
        before.Valid = asRuns;
        before.Window = window;
        if (asRuns) {
            before.Runs = block.Runs;
            before.RunStarts = block.RunStarts;
            before.DownRuns = block.DownRuns;
            before.DownRunStarts = block.DownRunStarts;
        }
        return alike;
    };
    const ProduceBlock produce = [&](std::int32_t top, std::size_t rows, ShiftBlockCopy& block) {
        WindowShifts& at = ring[block.Window % ring.size()];
        if (block.Index == 0) {
            at.Window = windows.at(block.Window);
            const CellGrid& grid = at.Window.Grid;
            SampleRows* sideways = &across;
            SampleRows* downwards = &down;
            at.Across.reset();
            at.Down.reset();
            if (windowed) {
                sideways = &at.Across.emplace(across, at.Window.First, grid.Columns);
                downwards = &at.Down.emplace(down, at.Window.First, grid.Columns);
            }
            at.Shifts.reset();
            // A window of a single block has one block at work at a time: the fewest edges kept
            // (so has a window drawn block by block among more windows than blocks in flight).
            // Its shifts wait for the samples: where both come as runs, the painting thread
            // makes them (from row 0 as laid out), and a window that repeats the one before
            // needs none.
            if (!keepWindow)
                at.Shifts.emplace(*sideways, *downwards, inputs.ShiftRange, vector, WindowEdgeThreads(windows, workers));
        }
        // Made here before anything is read of the downward samples, which they begin with.
        const auto shiftsHere = [&]() -> DotShifts& {
            if (!at.Shifts) at.Shifts.emplace(*at.Across, *at.Down, inputs.ShiftRange, vector, 0);
            return *at.Shifts;
        };
        // In windows the samples come as runs where the pictures give them so, laid out by the
        // painting thread; every row is its own.
        const auto count = static_cast<std::int32_t>(rows);
        bool asRuns = true;
        if (windowed && at.Across->readRuns(top, count, block.Runs, block.RunStarts)) {
            block.SampleRowOf.resize(rows);
            for (std::size_t k = 0; k < rows; ++k) block.SampleRowOf[k] = static_cast<std::int32_t>(k);
        } else {
            asRuns = false;
            block.Runs.clear();
            shiftsHere().readAcross(static_cast<std::size_t>(top), rows, block.Samples, block.SampleRowOf);
        }
        if (windowed && at.Down->readRuns(top, count, block.DownRuns, block.DownRunStarts)) {
            block.DownRowOf.resize(rows);
            for (std::size_t k = 0; k < rows; ++k) block.DownRowOf[k] = static_cast<std::int32_t>(k);
        } else {
            asRuns = false;
            block.DownRuns.clear();
            shiftsHere().readDown(static_cast<std::size_t>(top), rows, block.DownSamples, block.DownRowOf);
        }
        block.RowStride = rowStride;
        if (keepWindow) block.LikeWindowBefore = likeBefore(at.Window, block, asRuns);
    };
    // The painting thread's shifts are made for the widest window, so that preparing a block
    // allocates nothing (a window narrower than the widest leaves some unused).
    const MakePrepare makePrepare = [&](ShiftBlockCopy& own) {
        auto scratch = std::make_shared<DotShifts::Scratch>();
        if (rowStride > 0) {
            // The bytes before column 0 and past the last stay 0xFF, as the painter reads them;
            // the rest of a row is written before it is read, so the rows never written stay
            // untouched.
            own.DotRows.resize(rowStride * 2 * kBlockRows);
            for (std::size_t r = 0; r < 2 * kBlockRows; ++r) {
                std::uint8_t* row = own.DotRows.data() + r * rowStride;
                std::memset(row, 0xFF, kRowLead);
                std::memset(row + kRowLead + widest, 0xFF, rowStride - kRowLead - widest);
            }
            scratch->Last.reserve(widest);
        } else {
            if (vector) scratch->Padded.assign((widest + 15) / 16 * 16 * kBlockRows, 0);
            own.Across.resize(DotShifts::lanesSizeFor(widest));
            own.Down.resize(widest * kBlockRows);
        }
        return PrepareBlock([&, scratch](ShiftBlockCopy& block) {
            WindowShifts& at = ring[block.Window % ring.size()];
            if (block.LikeWindowBefore && carries.carriesAsBefore(block.Window, block.Index, block.Top, block.Rows)) {
                // The window before's pixels, and what it handed on this one hands on: what the
                // window before was given, which its place in the carries still holds.
                block.RepeatsWindow = true;
                auto handOn = [] {};
                carries.mendInOrder(block.Window, block.Index, handOn);
                return;
            }
            const auto columns = static_cast<std::size_t>(at.Window.Grid.Columns);
            if (!block.Runs.empty()) LayOutBlockRuns(block.Runs, block.RunStarts, block.Rows, columns, block.Samples);
            if (!block.DownRuns.empty())
                LayOutBlockRuns(block.DownRuns, block.DownRunStarts, block.Rows, columns, block.DownSamples);
            // A window of a single block whose samples all came as runs: its shifts from its top row.
            if (!at.Shifts) at.Shifts.emplace(*at.Across, *at.Down, inputs.ShiftRange, vector, 0, block.DownSamples.data());
            DotShifts& shifts = *at.Shifts;
            // The chain is worked out from a guess of what the window to its left carries in,
            // and mended once that has (DotShifts::repair).
            const std::uint8_t* carry = at.Window.Carried ? carries.in(block.Window) + block.Top : nullptr;
            std::uint8_t guess[2 * kBlockRows] = {};
            if (carry != nullptr) shifts.guessCarry(block.Rows, block.Samples.data(), block.SampleRowOf.data(), guess);
            std::uint8_t* rows = block.DotRows.data();
            if (rowStride > 0) {
                // A window narrower than the one before leaves that one's shifts past its last column.
                if (windowed)
                    for (std::size_t r = 0; r < 2 * kBlockRows; ++r)
                        std::memset(rows + r * rowStride + kRowLead + columns, 0xFF, rowStride - kRowLead - columns);
                shifts.acrossRows(block.Rows, block.Samples.data(), block.SampleRowOf.data(), rows, rowStride, *scratch,
                                  carry != nullptr ? guess : nullptr);
            } else {
                shifts.fitScratch(*scratch);
                shifts.across(block.Rows, block.Samples.data(), block.SampleRowOf.data(), block.Across.data(), *scratch,
                              carry != nullptr ? guess : nullptr);
            }
            if (windowed) {
                // Mended in window order once the window to the left has carried in, and the
                // next window's carry handed on.
                auto mend = [&] {
                    if (carry != nullptr)
                        shifts.repair(block.Rows, block.Samples.data(), block.SampleRowOf.data(),
                                      rowStride > 0 ? nullptr : block.Across.data(), rows, rowStride, guess, carry);
                    if (at.Window.CarryColumn < 0) return;
                    std::uint8_t* out = carries.out(block.Window) + block.Top;
                    const auto column = static_cast<std::size_t>(at.Window.CarryColumn);
                    for (std::size_t k = 0; k < block.Rows; ++k)
                        out[k] = rowStride > 0
                                     ? rows[static_cast<std::size_t>(block.SampleRowOf[k]) * rowStride + kRowLead + column]
                                     : block.Across[k + kLaneStride * column];
                };
                carries.mendInOrder(block.Window, block.Index, mend);
            }
            const std::uint32_t repeats =
                rowStride > 0 ? shifts.down(block.Index, block.Rows, block.DownSamples.data(), block.DownRowOf.data(),
                                            rows + kBlockRows * rowStride + kRowLead, rowStride)
                              : shifts.down(block.Index, block.Rows, block.DownSamples.data(), block.DownRowOf.data(),
                                            block.Down.data(), columns);
            block.RepeatsAbove = repeats;
            // A row that reads the samples of the row above (and carries in its shift) has its
            // sideways shifts too.
            for (std::size_t k = 1; k < block.Rows; ++k)
                if (block.SampleRowOf[k] != block.SampleRowOf[k - 1] || (carry != nullptr && carry[k] != carry[k - 1]))
                    block.RepeatsAbove &= ~(std::uint32_t{1} << k);
        });
    };
    RunWindowPipeline(
        windows.count(), [&windows, windowed, whole](std::size_t w) { return windowed ? windows.at(w).Grid : whole; },
        produce, makePrepare, makePainter, workers, consume, windows.blockByBlock(),
        windows.blockRows(), keepWindow);
}

}  // namespace latentra::raster
