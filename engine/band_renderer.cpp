// The raster generator. A mark no wider than a word is drawn into rows of 64-bit words, one
// mask operation per mark row, and the words are packed into the strip's bytes; wider marks
// are drawn as runs of bytes straight into the strip. In line mode the bar row is drawn once
// per row of cells and copied down the band.
#include "band_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "dot_shape.h"

namespace latentra {
namespace {

// Widest mark whose row is held as one 64-bit mask; it may straddle two aligned words.
constexpr std::int64_t kWordMarkLimit = 63;

void storeBigEndian(std::uint8_t* p, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(p, &word, sizeof word);
}

// Bits [begin, end) of a word whose most significant bit is column 0; end - begin < 64.
std::uint64_t wordMask(std::int64_t begin, std::int64_t end) {
    if (end <= begin) return 0;
    return ((std::uint64_t{1} << (end - begin)) - 1) << (64 - end);
}

// Pixels [begin, end) of a packed row, 0 <= begin < end <= row width.
void setBits(std::uint8_t* row, std::int64_t begin, std::int64_t end) {
    const std::int64_t first = begin >> 3;
    const std::int64_t last = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (begin & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] |= static_cast<std::uint8_t>(head & tail);
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
    row[last] |= tail;
}

void clearBits(std::uint8_t* row, std::int64_t begin, std::int64_t end) {
    const std::int64_t first = begin >> 3;
    const std::int64_t last = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (begin & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] &= static_cast<std::uint8_t>(~(head & tail));
        return;
    }
    row[first] &= static_cast<std::uint8_t>(~head);
    std::memset(row + first + 1, 0, static_cast<std::size_t>(last - first - 1));
    row[last] &= static_cast<std::uint8_t>(~tail);
}

// One row of a mark, in columns of its box: the filled span is cleared (the outline) and the
// inner span then set, which leaves the outline 0 and the interior 1.
struct MarkRow {
    std::int64_t FillBegin = 0;
    std::int64_t FillEnd = 0;
    std::int64_t InnerBegin = 0;
    std::int64_t InnerEnd = 0;
    std::uint64_t FillMask = 0;   // the same spans as word masks, for boxes up to kWordMarkLimit
    std::uint64_t InnerMask = 0;
};

MarkRow makeMarkRow(std::int64_t fillBegin, std::int64_t fillEnd, std::int64_t innerBegin,
                    std::int64_t innerEnd, std::int64_t boxWidth) {
    MarkRow row{fillBegin, fillEnd, innerBegin, innerEnd, 0, 0};
    if (boxWidth <= kWordMarkLimit) {
        row.FillMask = wordMask(fillBegin, fillEnd);
        row.InnerMask = wordMask(innerBegin, innerEnd);
    }
    return row;
}

// A strip row as the drawing routines see it.
struct RowView {
    std::uint8_t* Bits;
    std::int64_t Width;     // pixels
};

void drawMarkRow(const RowView& row, std::int64_t left, const MarkRow& mark) {
    const std::int64_t fillBegin = std::max<std::int64_t>(left + mark.FillBegin, 0);
    const std::int64_t fillEnd = std::min(left + mark.FillEnd, row.Width);
    if (fillBegin < fillEnd) clearBits(row.Bits, fillBegin, fillEnd);
    const std::int64_t innerBegin = std::max<std::int64_t>(left + mark.InnerBegin, 0);
    const std::int64_t innerEnd = std::min(left + mark.InnerEnd, row.Width);
    if (innerBegin < innerEnd) setBits(row.Bits, innerBegin, innerEnd);
}

// The rows of a dot, worked out once per run.
struct DotStamp {
    std::int64_t Side = 0;  // box side: the dot width plus the outline on both sides
    std::vector<MarkRow> Rows;
};

DotStamp makeDotStamp(std::int32_t dotWidth) {
    DotStamp stamp;
    stamp.Side = std::int64_t{dotWidth} + 2;
    if (stamp.Side <= 0) {
        stamp.Side = 0;
        return stamp;
    }
    for (const DotRow& row : DotRows(static_cast<std::int32_t>(stamp.Side)))
        stamp.Rows.push_back(
            makeMarkRow(row.FillBegin, row.FillEnd, row.InnerBegin, row.InnerEnd, stamp.Side));
    return stamp;
}

std::vector<RowView> rowViews(BandStrip& strip) {
    std::vector<RowView> rows;
    rows.reserve(static_cast<std::size_t>(strip.height()));
    for (std::int32_t k = 0; k < strip.height(); ++k)
        rows.push_back({strip.row(k).data(), strip.width()});
    return rows;
}

void stampDot(const std::vector<RowView>& rows, const DotStamp& stamp, std::int64_t x,
              std::int64_t y) {
    const std::int64_t left = x - 1;
    const std::int64_t top = y - 1;
    const auto height = static_cast<std::int64_t>(rows.size());
    for (std::int64_t i = 0; i < stamp.Side; ++i) {
        const std::int64_t k = top + i;
        if (k < 0) continue;
        if (k >= height) break;  // cut at the strip's bottom edge
        drawMarkRow(rows[static_cast<std::size_t>(k)], left, stamp.Rows[static_cast<std::size_t>(i)]);
    }
}

// A bar's box is one pixel wider than the bar on each side; its interior rows are all alike.
struct BarStamp {
    std::int64_t Side = 0;
    MarkRow Body;     // rows 0 to 2 x HalfPitch - 1: outline columns, interior between them
    MarkRow Outline;  // the box's top and bottom rows
};

BarStamp makeBarStamp(std::int32_t dotWidth) {
    BarStamp stamp;
    stamp.Side = std::int64_t{dotWidth} + 2;
    stamp.Body = makeMarkRow(0, stamp.Side, 1, stamp.Side - 1, stamp.Side);
    stamp.Outline = makeMarkRow(0, stamp.Side, 0, 0, stamp.Side);
    return stamp;
}

using ShiftTable = std::array<std::uint8_t, 256>;

ShiftTable shiftTable(std::int32_t shiftRange) {
    ShiftTable table{};
    for (int v = 0; v < 256; ++v)
        table[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(SampleToShift(static_cast<std::uint8_t>(v), shiftRange));
    return table;
}

// Rows of pixels as native 64-bit words, the leftmost pixel in the most significant bit, with
// one spare word before pixel 0 and spare words after the last mark's reach: marks that start
// at pixel -1 or run past the right edge need no clipping while they are drawn.
constexpr std::int64_t kMargin = 64;

class WordRows {
public:
    WordRows(std::int64_t width, std::int64_t reach, std::int64_t rows)
        : width_(width),
          wordsPerRow_((kMargin + std::max(width, reach)) / 64 + 3),
          words_(static_cast<std::size_t>(wordsPerRow_ * std::max<std::int64_t>(rows, 0)), 0) {}

    std::uint64_t* row(std::int64_t k) { return words_.data() + k * wordsPerRow_; }
    void clear(std::int64_t firstRow, std::int64_t count) {
        std::fill_n(row(firstRow), static_cast<std::size_t>(count * wordsPerRow_), 0);
    }

    // Packs one row into the strip's byte layout; the bits after the last pixel end up 0.
    void pack(std::int64_t k, std::uint8_t* out, std::size_t rowBytes) {
        std::uint64_t* words = row(k) + 1;
        if (width_ % 64 != 0) words[width_ / 64] &= ~(~std::uint64_t{0} >> (width_ % 64));
        const std::size_t whole = rowBytes / 8;
        for (std::size_t q = 0; q < whole; ++q) storeBigEndian(out + 8 * q, words[q]);
        if (const std::size_t rest = rowBytes % 8; rest != 0) {
            std::uint8_t last[8];
            storeBigEndian(last, words[whole]);
            std::memcpy(out + 8 * whole, last, rest);
        }
    }

private:
    std::int64_t width_;
    std::int64_t wordsPerRow_;
    std::vector<std::uint64_t> words_;
};

// One row of a mark at pixel bit (counted from the row's first word, margin included): the
// masks are shifted into the word that holds the mark's left edge and the word after it.
inline void applyMark(std::uint64_t& first, std::uint64_t& second, std::int64_t bit,
                      std::uint64_t fill, std::uint64_t inner) {
    const int shift = static_cast<int>(bit & 63);
    const int back = 63 - shift;  // (mask << 1) << back is mask << (64 - shift), also for shift 0
    first = (first & ~(fill >> shift)) | (inner >> shift);
    second = (second & ~((fill << 1) << back)) | ((inner << 1) << back);
}

// Line mode, marks no wider than a word. Bars are drawn into one word row and kept in two
// registers: from column 1 on a bar starts at most one pixel left of the cell's left edge
// plus its neighbour's shift, so the bars move rightwards and each word is finished once.
class WordBarPainter {
public:
    WordBarPainter(const CellGrid& grid, const MarkRow& body, std::int64_t reach)
        : words_(grid.OutputWidth, reach, 1), fill_(body.FillMask), inner_(body.InnerMask) {}

    // The state of one row while its bars are drawn; a local of the drawing loop, so that
    // it lives in registers.
    struct Row {
        std::uint64_t* words;
        std::uint64_t fill;
        std::uint64_t inner;
        std::size_t at = 0;       // index of the word held in first
        std::uint64_t first = 0;  // words at and at + 1 of the row
        std::uint64_t second = 0;

        void bar(std::int64_t x) {
            const std::int64_t bit = kMargin + x - 1;  // x >= 0, so bit >= 63
            const auto word = static_cast<std::size_t>(bit) >> 6;
            if (word < at) {  // only column 1 can start left of column 0's bar
                words[at] = first;
                words[at + 1] = second;
                at = word;
                first = words[at];
                second = words[at + 1];
            }
            while (at < word) {
                words[at] = first;
                first = second;
                second = words[at + 2];
                ++at;
            }
            applyMark(first, second, bit, fill, inner);
        }

        // A bar that starts in the held word or the next one: the words move on without a
        // branch, since how often they do follows the picture.
        void nearBar(std::int64_t x) {
            const std::int64_t bit = kMargin + x - 1;
            const std::size_t move = (static_cast<std::size_t>(bit) >> 6) - at;  // 0 or 1
            const std::uint64_t take = std::uint64_t{0} - move;                     // all ones on a move
            words[at] = first;
            const std::uint64_t next = words[at + 2];
            first = (second & take) | (first & ~take);
            second = (next & take) | (second & ~take);
            at += move;
            applyMark(first, second, bit, fill, inner);
        }

        // Like nearBar, for a bar whose box meets no ink drawn before it: its outline would
        // clear only background, so the interior is simply added.
        void clearBar(std::int64_t x) {
            const std::int64_t bit = kMargin + x - 1;
            const std::size_t move = (static_cast<std::size_t>(bit) >> 6) - at;
            const std::uint64_t take = std::uint64_t{0} - move;
            words[at] = first;
            const std::uint64_t next = words[at + 2];
            first = (second & take) | (first & ~take);
            second = (next & take) | (second & ~take);
            at += move;
            const int shift = static_cast<int>(bit & 63);
            first |= inner >> shift;
            second |= (inner << 1) << (63 - shift);
        }
    };

    Row begin() {
        words_.clear(0, 1);
        return Row{words_.row(0), fill_, inner_};
    }
    void finish(const Row& row, BandStrip& strip, std::int32_t barRows) {
        row.words[row.at] = row.first;
        row.words[row.at + 1] = row.second;
        words_.pack(0, strip.row(0).data(), strip.rowBytes());
        copyDown(strip, barRows);
    }

    static void copyDown(BandStrip& strip, std::int32_t barRows) {
        for (std::int32_t k = 1; k < barRows; ++k)
            std::memcpy(strip.row(k).data(), strip.row(0).data(), strip.rowBytes());
    }

private:
    WordRows words_;
    std::uint64_t fill_;
    std::uint64_t inner_;
};

// Line mode, bars wider than a word: runs of bits straight into the strip's first row.
class RunBarPainter {
public:
    RunBarPainter(BandStrip& strip, const MarkRow& body)
        : row_{strip.row(0).data(), strip.width()}, body_(body) {}
    struct Row {
        RowView row;
        const MarkRow* body;
        void bar(std::int64_t x) { drawMarkRow(row, x - 1, *body); }
        void nearBar(std::int64_t x) { bar(x); }
        void clearBar(std::int64_t x) { bar(x); }
    };
    Row begin() {
        std::memset(row_.Bits, 0, static_cast<std::size_t>((row_.Width + 7) / 8));
        return Row{row_, &body_};
    }
    void finish(const Row&, BandStrip& strip, std::int32_t barRows) {
        WordBarPainter::copyDown(strip, barRows);
    }

private:
    RowView row_;
    MarkRow body_;
};

// How the bars of a row may be drawn, from the cell sizes alone.
struct BarPlan {
    bool narrowCells = false;  // Pitch below 64: from column 2 on a bar starts less than a
                               // word after its left neighbour
    std::size_t apartFrom = 0; // from this column on no bar's box meets earlier ink
};

BarPlan planBars(std::int64_t pitch, std::int64_t dotWidth, std::int64_t largestShift,
                 std::size_t columns) {
    BarPlan plan;
    plan.narrowCells = pitch < 64;
    plan.apartFrom = columns;
    // Neighbours from column 2 on differ by at most one pixel of shift, so with two pixels to
    // spare their boxes only touch at the outline; column 0 is unlimited and may reach as far
    // as the largest shift plus the bar, so the columns up to there are drawn in full.
    if (plan.narrowCells && pitch >= dotWidth + 2) {
        const auto first = static_cast<std::size_t>((largestShift + dotWidth) / pitch + 1);
        plan.apartFrom = std::min(std::max<std::size_t>(first, 2), columns);
    }
    return plan;
}

// The bars of one row, left to right. Works on a local copy of the row's state, which
// nothing else can reach, so that its words stay in registers.
template <class Row>
void drawBars(Row& target, const std::uint8_t* shifts, std::size_t count, std::int64_t pitch,
              const BarPlan& plan) {
    Row row = target;
    const std::size_t full = std::min<std::size_t>(plan.narrowCells ? 2 : count, count);
    std::size_t j = 0;
    std::int64_t cell = 0;
    for (; j < full; ++j, cell += pitch) row.bar(cell + shifts[j]);
    for (; j < plan.apartFrom; ++j, cell += pitch) row.nearBar(cell + shifts[j]);
    for (; j < count; ++j, cell += pitch) row.clearBar(cell + shifts[j]);
    target = row;
}

template <class Painter>
void renderLines(const RenderInputs& inputs, const ShiftTable& shiftOf,
                 std::vector<std::uint8_t>& shiftMap, BandStrip& strip, Painter& painter,
                 BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    const std::int64_t pitch = grid.Pitch;
    // Every bar row is alike; a Pitch of 4k + 1 leaves the strip's last row empty.
    const auto barRows =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, 0, pitch));
    const auto columns = static_cast<std::size_t>(grid.Columns);
    std::uint8_t* entries = shiftMap.data();
    // The shifts are worked out first and the bars drawn after, which keeps each loop small
    // enough for its state to stay in registers. Two rows of cells are worked out together:
    // each row's shifts form a chain from left to right, and two chains run side by side.
    std::vector<std::uint8_t> upper(columns);
    std::vector<std::uint8_t> lower(columns);
    const BarPlan plan = planBars(pitch, inputs.DotWidth, shiftOf[255], columns);
    auto emit = [&](std::int32_t r, const std::vector<std::uint8_t>& shifts) {
        if (barRows > 0) {
            auto row = painter.begin();
            drawBars(row, shifts.data(), columns, pitch, plan);
            painter.finish(row, strip, barRows);
        }
        for (std::int32_t k = std::max(barRows, 1); k < grid.Pitch; ++k)
            std::memset(strip.row(k).data(), 0, strip.rowBytes());
        sink.consumeBand(r, strip);
    };
    // The shift of every sample already limited against every shift above it: one lookup
    // instead of a lookup and a limit.
    std::vector<std::uint8_t> limitedBelow(static_cast<std::size_t>(shiftOf[255] + 1) * 256);
    for (std::size_t above = 0; above <= shiftOf[255]; ++above)
        for (std::size_t v = 0; v < 256; ++v)
            limitedBelow[above * 256 + v] = static_cast<std::uint8_t>(
                LimitStep(shiftOf[v], static_cast<std::int32_t>(above)));
    const std::uint8_t* pictureRows = inputs.Picture1->Samples.data();
    for (std::int32_t r = 0; r < grid.Rows; r += 2) {
        const bool pair = r + 1 < grid.Rows;
        const std::uint8_t* a = pictureRows + static_cast<std::size_t>(r) * columns;
        // Without a second row the first is worked out twice, which leaves the entries as
        // the first row leaves them.
        const std::uint8_t* b = pair ? a + columns : a;
        // Column 0 is never limited, and its ShiftMap entry keeps the top row's shift.
        upper[0] = shiftOf[a[0]];
        lower[0] = shiftOf[b[0]];
        std::int32_t leftA = entries[0];
        std::int32_t leftB = entries[0];
        for (std::size_t j = 1; j < columns; ++j) {
            const std::int32_t above = entries[j];
            // The limit against the left neighbour is applied last, so it wins.
            std::int32_t sA = limitedBelow[static_cast<std::size_t>(above) * 256 + a[j]];
            sA = std::clamp(sA, leftA - 1, leftA + 1);
            std::int32_t sB =
                limitedBelow[static_cast<std::size_t>(pair ? sA : above) * 256 + b[j]];
            sB = std::clamp(sB, leftB - 1, leftB + 1);
            leftA = sA;
            leftB = sB;
            entries[j] = static_cast<std::uint8_t>(sB);
            upper[j] = static_cast<std::uint8_t>(sA);
            lower[j] = static_cast<std::uint8_t>(sB);
        }
        emit(r, upper);
        if (pair) emit(r + 1, lower);
    }
}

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
        // Row y - 1 of the strip is word row y. Most dots lie within one word; the second
        // word is touched only when the box crosses into it.
        std::uint64_t* words = words_.row(y) + word;
        if (shift + side_ <= 64) {
            const std::size_t first = static_cast<std::size_t>(shift) * static_cast<std::size_t>(side_);
            const std::uint64_t* keep = &keep_[first];
            const std::uint64_t* set = &set_[first];
            for (std::int64_t i = 0; i < side_; ++i, words += stride_) *words = (*words & keep[i]) | set[i];
            return;
        }
        for (std::int64_t i = 0; i < side_; ++i, words += stride_) {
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
    RunDotPainter(BandStrip& strip, const DotStamp& stamp) : rows_(rowViews(strip)), stamp_(stamp) {}
    void begin(BandStrip& strip) { strip.clear(); }
    void dot(std::int64_t x, std::int64_t y) { stampDot(rows_, stamp_, x, y); }
    void finish(BandStrip&) {}

private:
    std::vector<RowView> rows_;
    const DotStamp& stamp_;
};

template <class Painter>
void renderDots(const RenderInputs& inputs, const ShiftTable& shiftOf,
                std::vector<std::uint8_t>& shiftMap, BandStrip& strip, Painter& painter,
                BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    const std::int64_t pitch = grid.Pitch;
    const auto columns = static_cast<std::size_t>(grid.Columns);
    std::uint8_t* entries = shiftMap.data();
    std::vector<std::uint8_t> acrossShifts(columns);
    std::vector<std::uint8_t> downShifts(columns);
    // The shifts are worked out first and the dots drawn after, in column order, so that a
    // later dot's outline cuts into its left neighbour where they meet.
    for (std::int32_t r = 0; r < grid.Rows; ++r) {
        painter.begin(strip);
        const std::size_t offset = static_cast<std::size_t>(r) * columns;
        const std::uint8_t* across = &inputs.Picture1->Samples[offset];
        const std::uint8_t* down = &inputs.Picture2->Samples[offset];
        // Sideways each row starts afresh; downwards each column follows the row above.
        std::int32_t previous = shiftOf[across[0]];
        for (std::size_t j = 0; j < columns; ++j) {
            const std::int32_t u = std::clamp<std::int32_t>(shiftOf[across[j]], previous - 1, previous + 1);
            previous = u;
            const std::int32_t w = std::clamp<std::int32_t>(shiftOf[down[j]], entries[j] - 1, entries[j] + 1);
            entries[j] = static_cast<std::uint8_t>(w);
            acrossShifts[j] = static_cast<std::uint8_t>(u);
            downShifts[j] = static_cast<std::uint8_t>(w);
        }
        std::int64_t cell = 0;
        for (std::size_t j = 0; j < columns; ++j, cell += pitch)
            painter.dot(cell + acrossShifts[j], downShifts[j]);
        painter.finish(strip);
        sink.consumeBand(r, strip);
    }
}
}  // namespace

void DrawBar(BandStrip& strip, std::int32_t x, std::int32_t dotWidth, std::int32_t halfPitch) {
    if (dotWidth < 0) return;
    const BarStamp bar = makeBarStamp(dotWidth);
    const std::vector<RowView> rows = rowViews(strip);
    const std::int64_t bottom = 2 * std::int64_t{halfPitch};  // the box's bottom outline row
    const std::int64_t left = std::int64_t{x} - 1;
    for (std::int64_t k = 0; k <= bottom && k < strip.height(); ++k)
        drawMarkRow(rows[static_cast<std::size_t>(k)], left, k == bottom ? bar.Outline : bar.Body);
}

void DrawDot(BandStrip& strip, std::int32_t x, std::int32_t y, std::int32_t dotWidth) {
    stampDot(rowViews(strip), makeDotStamp(dotWidth), x, y);
}

void RenderBands(const RenderInputs& inputs, BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    if (grid.Columns <= 0 || grid.Rows <= 0) return;
    const ShiftTable shiftOf = shiftTable(inputs.ShiftRange);
    const bool dots = inputs.Mode == ExportMode::DotMode;
    const SampleGrid& first = dots ? *inputs.Picture2 : *inputs.Picture1;
    std::vector<std::uint8_t> shiftMap(static_cast<std::size_t>(grid.Columns));
    for (std::int32_t j = 0; j < grid.Columns; ++j)
        shiftMap[static_cast<std::size_t>(j)] = shiftOf[first.at(j, 0)];
    BandStrip strip(grid.OutputWidth, grid.Pitch);
    if (grid.Pitch <= 0 || grid.OutputWidth <= 0) {
        // Cells without pixels: every strip is empty.
        for (std::int32_t r = 0; r < grid.Rows; ++r) sink.consumeBand(r, strip);
        return;
    }
    // The farthest pixel a mark's box can reach: the last cell, the largest shift, the box.
    const std::int64_t largestShift = shiftOf[255];
    const std::int64_t reach = (std::int64_t{grid.Columns} - 1) * grid.Pitch + largestShift +
                               std::max<std::int64_t>(inputs.DotWidth, 0) + 2;
    if (dots) {
        const DotStamp stamp = makeDotStamp(inputs.DotWidth);
        if (stamp.Side <= kWordMarkLimit) {
            WordDotPainter painter(grid, stamp, reach, largestShift + stamp.Side);
            renderDots(inputs, shiftOf, shiftMap, strip, painter, sink);
        } else {
            RunDotPainter painter(strip, stamp);
            renderDots(inputs, shiftOf, shiftMap, strip, painter, sink);
        }
        return;
    }
    if (inputs.DotWidth < 0) {
        // No bar at all: every strip is background.
        for (std::int32_t r = 0; r < grid.Rows; ++r) sink.consumeBand(r, strip);
        return;
    }
    const BarStamp bar = makeBarStamp(inputs.DotWidth);
    if (bar.Side <= kWordMarkLimit) {
        WordBarPainter painter(grid, bar.Body, reach);
        renderLines(inputs, shiftOf, shiftMap, strip, painter, sink);
    } else {
        RunBarPainter painter(strip, bar.Body);
        renderLines(inputs, shiftOf, shiftMap, strip, painter, sink);
    }
}

}  // namespace latentra
