// The raster generator. Shifts are limited 16 rows of cells at a time, one row per vector
// lane. Where the cells leave room between marks, every output word is the OR of ready masks
// of the marks that can reach it; otherwise marks no wider than a word are drawn into rows of
// 64-bit words, one mask operation per mark row, and wider ones as runs of bytes. In line
// mode the bar row is drawn once per row of cells and copied down the band.
#include "band_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "dot_shape.h"

// Shifts are limited 16 lanes at a time with SSE2, which every x86-64 processor has; elsewhere,
// or built with LATENTRA_SCALAR_SHIFTS, one by one in the same layout.
#if defined(__SSE2__) && !defined(LATENTRA_SCALAR_SHIFTS)
#define LATENTRA_SSE2_SHIFTS 1
#include <emmintrin.h>
#endif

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

// The bars of one row, left to right. Works on a local copy of the row's state, which
// nothing else can reach, so that its words stay in registers.
template <class Row>
void drawBars(Row& target, const std::uint8_t* shifts, std::size_t count, std::int64_t pitch) {
    Row row = target;
    // With cells narrower than a word, from column 2 on a bar starts less than a word after
    // its left neighbour (column 1 may start left of column 0's bar).
    const std::size_t full = pitch < 64 ? std::min<std::size_t>(2, count) : count;
    std::size_t j = 0;
    std::int64_t cell = 0;
    for (; j < full; ++j, cell += pitch) row.bar(cell + shifts[j]);
    for (; j < count; ++j, cell += pitch) row.nearBar(cell + shifts[j]);
    target = row;
}

// The shifts of count samples: round(J x v / 255) is (J x v + 127) / 255, since the quotient
// is never half-way; 16 samples at a time, the division done as a multiplication by 0x8081
// and a shift by 23.
void mapShifts(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
               [[maybe_unused]] std::int32_t shiftRange, const ShiftTable& shiftOf) {
    std::size_t c = 0;
#ifdef LATENTRA_SSE2_SHIFTS
    if (shiftRange >= 0 && shiftRange <= 255) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i range = _mm_set1_epi16(static_cast<short>(shiftRange));
        const __m128i half = _mm_set1_epi16(127);
        const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
        auto map = [&](__m128i v) {
            v = _mm_add_epi16(_mm_mullo_epi16(v, range), half);
            return _mm_srli_epi16(_mm_mulhi_epu16(v, reciprocal), 7);
        };
        for (; c + 16 <= count; c += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c));
            const __m128i low = map(_mm_unpacklo_epi8(v, zero));
            const __m128i high = map(_mm_unpackhi_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(low, high));
        }
    }
#endif
    for (; c < count; ++c) out[c] = shiftOf[in[c]];
}

#ifdef LATENTRA_SSE2_SHIFTS
// 16 x 16 bytes: a[i] byte k becomes a[k] byte i.
void transposeBytes(__m128i (&a)[16]) {
    for (int round = 0; round < 4; ++round) {
        __m128i b[16];
        for (int i = 0; i < 8; ++i) {
            b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
            b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
        }
        for (int i = 0; i < 16; ++i) a[i] = b[i];
    }
}

// s brought to within one pixel of ref, 16 lanes at once; 0 - 1 and 255 + 1 saturate,
// which changes no limit since every shift lies in 0 to 255.
__m128i limitStep(__m128i s, __m128i ref) {
    const __m128i one = _mm_set1_epi8(1);
    return _mm_min_epu8(_mm_max_epu8(s, _mm_subs_epu8(ref, one)), _mm_adds_epu8(ref, one));
}
#endif

// Line-mode shifts of up to kBlockRows rows of cells, worked out side by side. Row r + 1's
// column j needs only row r's column j and its own column j - 1, so the rows run as lanes one
// column apart: at step t, lane k works on column 1 + t - k, and one step limits every lane at
// once. Each step's lanes are stored together, so row k's column c lies at [17k + 16c].
constexpr std::size_t kBlockRows = 16;
constexpr std::size_t kLaneStride = 16;  // bytes from one column of a row to the next

class LineShiftBlock {
public:
    // readColumns: how many columns of each row the painters read (at least Columns); the
    // columns past the last hold values without meaning.
    LineShiftBlock(const SampleGrid& picture, std::int32_t shiftRange, const ShiftTable& shiftOf,
                   const std::vector<std::uint8_t>& shiftMap, std::size_t readColumns)
        : picture_(picture),
          shiftOf_(shiftOf),
          columns_(static_cast<std::size_t>(picture.Columns)),
          steps_(columns_ > 1 ? (columns_ - 1 + kBlockRows - 1 + 15) / 16 * 16 : 0),
          stride_(columns_ + 48),
          range_(shiftRange),
          shifts_(kLaneStride * (std::max(steps_, readColumns + kBlockRows) + 2), 0),
          padded_(stride_ * kBlockRows, 0),
          above_(columns_ + 32, 0) {
        std::copy(shiftMap.begin(), shiftMap.end(), above_.begin());
    }

    // Row k of the block: column c at [kLaneStride * c].
    const std::uint8_t* row(std::size_t k) const { return shifts_.data() + 17 * k; }

    // Works out rows firstRow to firstRow + rows - 1 (rows at most kBlockRows) and leaves the
    // last one's shifts as the entries the next block is limited against.
    void compute(std::int32_t firstRow, std::size_t rows) {
        const std::size_t top = static_cast<std::size_t>(firstRow);
#ifdef LATENTRA_SSE2_SHIFTS
        limitLanes(top, rows);
#else
        limitRows(top, rows);
#endif
        // Column 0 is never limited; its ShiftMap entry keeps the top row's shift.
        for (std::size_t k = 0; k < rows; ++k)
            shifts_[17 * k] = shiftOf_[picture_.Samples[(top + k) * columns_]];
        const std::uint8_t* last = row(rows - 1);
        for (std::size_t c = 1; c < columns_; ++c) above_[c] = last[kLaneStride * c];
    }

private:
    const std::uint8_t* samples(std::size_t row) const { return picture_.Samples.data() + row * columns_; }

    // One row after another, each column limited against the one above, then its left
    // neighbour; column 1's left neighbour is entry 0.
    [[maybe_unused]] void limitRows(std::size_t top, std::size_t rows) {
        for (std::size_t k = 0; k < rows; ++k) {
            const std::uint8_t* in = samples(top + k);
            std::uint8_t* out = shifts_.data() + 17 * k;
            std::int32_t left = above_[0];
            for (std::size_t c = 1; c < columns_; ++c) {
                const std::int32_t up = k == 0 ? above_[c] : out[kLaneStride * c - 17];
                left = LimitStep(LimitStep(shiftOf_[in[c]], up), left);
                out[kLaneStride * c] = static_cast<std::uint8_t>(left);
            }
        }
    }

#ifdef LATENTRA_SSE2_SHIFTS
    void limitLanes(std::size_t top, std::size_t rows) {
        // Lanes past the block's last row repeat it; nothing reads what they give.
        for (std::size_t k = 0; k < kBlockRows; ++k)
            mapShifts(samples(top + std::min(k, rows - 1)), padded_.data() + k * stride_ + 16, columns_,
                      range_, shiftOf_);
        if (steps_ == 0) return;
        const __m128i one = _mm_set1_epi8(1);
        // The top lane is limited against the entries left by the row above before the
        // lanes start, so within a step only lanes 1 to 15 look at the lane before them.
        std::uint8_t* first = padded_.data() + 16;
        for (std::size_t c = 0; c < columns_; c += 16) {
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above_.data() + c));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + c));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + c), limitStep(v, up));
        }
        const __m128i openTop = _mm_cvtsi32_si128(0xFF);
        const __m128i entry0 = _mm_set1_epi8(static_cast<char>(above_[0]));
        const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        // Before a lane reaches column 1 it holds entry 0, column 1's left neighbour.
        __m128i held = entry0;
        for (std::size_t t0 = 0; t0 < steps_; t0 += 16) {
            __m128i v[16];
            for (std::size_t k = 0; k < kBlockRows; ++k)
                v[k] = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(padded_.data() + k * stride_ + 16 + 1 + t0 - k));
            transposeBytes(v);
            for (std::size_t i = 0; i < 16; ++i) {
                const __m128i below = _mm_subs_epu8(held, one);
                const __m128i beyond = _mm_adds_epu8(held, one);
                const __m128i low = _mm_slli_si128(below, 1);
                const __m128i high = _mm_or_si128(_mm_slli_si128(beyond, 1), openTop);
                const __m128i s = _mm_min_epu8(_mm_max_epu8(v[i], low), high);
                held = _mm_min_epu8(_mm_max_epu8(s, below), beyond);
                if (t0 == 0) {
                    const __m128i started = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(i + 1)));
                    held = _mm_or_si128(_mm_and_si128(started, held), _mm_andnot_si128(started, entry0));
                }
                std::uint8_t* step = shifts_.data() + 16 + kLaneStride * (t0 + i);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(step), held);
            }
        }
    }
#endif

    const SampleGrid& picture_;
    const ShiftTable& shiftOf_;
    std::size_t columns_;
    std::size_t steps_;   // steps of the lanes, whole tiles of 16
    std::size_t stride_;  // bytes per row of padded_
    std::int32_t range_;
    std::vector<std::uint8_t> shifts_;
    std::vector<std::uint8_t> padded_;  // the block's shifts before limiting, 16 spare bytes each side
    std::vector<std::uint8_t> above_;   // the ShiftMap, with spare entries for whole loads
};

// For each 64-pixel word of a row, the columns whose marks can reach it when marks are
// only added. A column j mark lies within pixels j x Pitch to j x Pitch + spread - 1, spread
// being the largest shift plus the mark's width. Every word looks up Slots columns from its
// first; those past its last candidate start beyond the word, and those past the last column
// only beyond the row's end.
struct WordSchedule {
    std::vector<std::size_t> First;  // [word]: the first column looked up
    std::vector<std::size_t> Base;   // [word]: that column's start at shift 0 in the word, plus Bias
    std::int64_t Slots = 0;
    std::int64_t Bias = 0;           // the spread: a mark's start in a word plus Bias is at least 1

    WordSchedule(std::int64_t width, std::int64_t pitch, std::int64_t columns, std::int64_t spread,
                 std::int64_t firstColumn)
        : Bias(spread) {
        for (std::int64_t q = 0; q < (width + 63) / 64; ++q) {
            const std::int64_t reach = 64 * q - spread + 1;  // a mark must end at or after it
            const std::int64_t lowest = reach >= 0 ? (reach + pitch - 1) / pitch : -(-reach / pitch);
            const std::int64_t first = std::max(lowest, firstColumn);
            const std::int64_t last = std::min(columns - 1, (64 * q + 63) / pitch);
            Slots = std::max(Slots, last - first + 1);
            First.push_back(static_cast<std::size_t>(first));
            Base.push_back(static_cast<std::size_t>(first * pitch - 64 * q + Bias));
        }
    }

    // One past the largest column any word looks up.
    std::size_t readColumns() const {
        std::size_t most = 0;
        for (const std::size_t first : First) most = std::max(most, first + static_cast<std::size_t>(Slots));
        return most;
    }
    // One past the largest mask index a mark at shift at most largestShift can need.
    std::int64_t indexLimit(std::int64_t pitch, std::int64_t largestShift) const {
        std::int64_t most = 0;
        for (const std::size_t base : Base) most = std::max(most, static_cast<std::int64_t>(base));
        return most + std::max<std::int64_t>(Slots - 1, 0) * pitch + largestShift + 1;
    }
};

// Line mode where no bar's box can meet an earlier bar's ink, past the first few columns:
// neighbours from column 2 on differ by at most one pixel of shift, so with the pitch two
// pixels wider than the bar their boxes at most touch outline to outline, and an outline that
// falls only on background clears nothing. Those bars are simply added: every output word is
// the OR of ready masks for the bars that can reach it, one lookup each. Column 0 is not
// limited and column 1 is limited against entry 0 rather than column 0, so the columns within
// reach of column 0 are drawn in full, outline and all.
class ApartBarPainter {
public:
    static bool fits(std::int64_t pitch, std::int64_t dotWidth) {
        return dotWidth >= 0 && pitch >= dotWidth + 2;
    }

    ApartBarPainter(const CellGrid& grid, std::int32_t dotWidth, std::int64_t largestShift)
        : pitch_(grid.Pitch),
          width_(grid.OutputWidth),
          body_(makeBarStamp(dotWidth).Body),
          full_(std::min<std::int64_t>(grid.Columns,
                                       std::max<std::int64_t>(2, (largestShift + dotWidth) / pitch_ + 1))),
          schedule_(width_, pitch_, grid.Columns, largestShift + dotWidth, full_) {
        // The shifts past the last column are read as they are, up to 255.
        const std::int64_t size = schedule_.indexLimit(pitch_, 255);
        for (std::int64_t index = 0; index < size; ++index) {
            const std::int64_t begin = std::clamp<std::int64_t>(index - schedule_.Bias, 0, 64);
            const std::int64_t end = std::clamp<std::int64_t>(index - schedule_.Bias + dotWidth, 0, 64);
            masks_.push_back(end - begin == 64 ? ~std::uint64_t{0} : wordMask(begin, end));
        }
        tail_ = width_ % 64 == 0 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (width_ % 64));
    }

    std::size_t readColumns() const { return schedule_.readColumns(); }

    void draw(const std::uint8_t* shifts, std::uint8_t* row) const {
        // Most cells give a handful of bars per word: a fixed count unrolls the lookups.
        switch (schedule_.Slots) {
            case 1: addBars<1>(shifts, row); break;
            case 2: addBars<2>(shifts, row); break;
            case 3: addBars<3>(shifts, row); break;
            case 4: addBars<4>(shifts, row); break;
            case 5: addBars<5>(shifts, row); break;
            case 6: addBars<6>(shifts, row); break;
            case 7: addBars<7>(shifts, row); break;
            case 8: addBars<8>(shifts, row); break;
            default: addBars<0>(shifts, row); break;
        }
        const RowView view{row, width_};
        for (std::int64_t j = 0; j < full_; ++j)
            drawMarkRow(view, j * pitch_ + shifts[kLaneStride * static_cast<std::size_t>(j)] - 1, body_);
    }

private:
    // Slots of 0: as many as slots_ says.
    template <std::size_t Slots>
    void addBars(const std::uint8_t* shifts, std::uint8_t* row) const {
        const std::size_t words = schedule_.First.size();
        const std::size_t slots = Slots != 0 ? Slots : static_cast<std::size_t>(schedule_.Slots);
        const auto pitch = static_cast<std::size_t>(pitch_);
        // Locals, which the stores into the row cannot touch, so they stay in registers.
        const std::size_t* first = schedule_.First.data();
        const std::size_t* base = schedule_.Base.data();
        const std::uint64_t* allMasks = masks_.data();
        for (std::size_t q = 0; q < words; ++q) {
            const std::uint8_t* column = shifts + kLaneStride * first[q];
            const std::uint64_t* masks = allMasks + base[q];
            std::uint64_t word = 0;
            for (std::size_t i = 0; i < slots; ++i) word |= masks[i * pitch + column[kLaneStride * i]];
            if (q + 1 == words) word &= tail_;
            storeBigEndian(row + 8 * q, word);
        }
    }

    std::int64_t pitch_;
    std::int64_t width_;
    MarkRow body_;
    std::int64_t full_;  // columns drawn in full, outline and all
    WordSchedule schedule_;
    std::vector<std::uint64_t> masks_;  // [start in the word + Bias]: the bar's pixels there
    std::uint64_t tail_ = 0;  // the pixels of the last word that lie within the row
};

// drawRow(shifts, strip) draws one row of bars into the strip's top row from shifts spaced
// kLaneStride apart; the other bar rows are copies of it.
template <class DrawRow>
void renderLines(const RenderInputs& inputs, const ShiftTable& shiftOf,
                 const std::vector<std::uint8_t>& shiftMap, BandStrip& strip,
                 std::size_t readColumns, DrawRow&& drawRow, BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    // Every bar row is alike; a Pitch of 4k + 1 leaves the strip's last row empty.
    const auto barRows =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(2 * std::int64_t{grid.HalfPitch}, 0, grid.Pitch));
    LineShiftBlock block(*inputs.Picture1, inputs.ShiftRange, shiftOf, shiftMap, readColumns);
    for (std::int32_t top = 0; top < grid.Rows; top += static_cast<std::int32_t>(kBlockRows)) {
        const auto rows = std::min<std::size_t>(kBlockRows, static_cast<std::size_t>(grid.Rows - top));
        block.compute(top, rows);
        for (std::size_t k = 0; k < rows; ++k) {
            if (barRows > 0) {
                drawRow(block.row(k), strip);
                WordBarPainter::copyDown(strip, barRows);
            }
            for (std::int32_t y = std::max(barRows, 1); y < grid.Pitch; ++y)
                std::memset(strip.row(y).data(), 0, strip.rowBytes());
            sink.consumeBand(top + static_cast<std::int32_t>(k), strip);
        }
    }
}

// The painters that draw bar by bar take the row's shifts side by side.
template <class Painter>
void renderLinesBarByBar(const RenderInputs& inputs, const ShiftTable& shiftOf,
                         const std::vector<std::uint8_t>& shiftMap, BandStrip& strip,
                         Painter& painter, BandSink& sink) {
    const auto columns = static_cast<std::size_t>(inputs.Grid.Columns);
    const std::int64_t pitch = inputs.Grid.Pitch;
    std::vector<std::uint8_t> shifts(columns);
    auto drawRow = [&](const std::uint8_t* spaced, BandStrip& target) {
        for (std::size_t j = 0; j < columns; ++j) shifts[j] = spaced[kLaneStride * j];
        auto row = painter.begin();
        drawBars(row, shifts.data(), columns, pitch);
        painter.finish(row, target, 1);
    };
    renderLines(inputs, shiftOf, shiftMap, strip, columns, drawRow, sink);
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

// Dot-mode shifts. Sideways each row's chain runs along its own columns and starts afresh, so
// kBlockRows rows run side by side as lanes, one column a step: row k's column j lies at
// [k + kLaneStride x j]. Downwards each column follows the row above, 16 columns at a time.
class DotShiftBlock {
public:
    DotShiftBlock(const RenderInputs& inputs, const ShiftTable& shiftOf,
                  const std::vector<std::uint8_t>& shiftMap)
        : across_(*inputs.Picture1),
          down_(*inputs.Picture2),
          shiftOf_(shiftOf),
          range_(inputs.ShiftRange),
          columns_(static_cast<std::size_t>(inputs.Grid.Columns)),
          width_((columns_ + 15) / 16 * 16),
          padded_(width_ * kBlockRows, 0),
          lanes_(width_ * kLaneStride, 0),
          entries_(width_, 0),
          downRow_(width_, 0) {
        std::copy(shiftMap.begin(), shiftMap.end(), entries_.begin());
    }

    // The sideways shifts of rows top to top + rows - 1, rows at most kBlockRows.
    void computeAcross(std::size_t top, std::size_t rows) {
#ifdef LATENTRA_SSE2_SHIFTS
        // Lanes past the block's last row repeat it; nothing reads what they give.
        for (std::size_t k = 0; k < kBlockRows; ++k)
            mapShifts(samples(across_, top + std::min(k, rows - 1)), padded_.data() + k * width_, columns_,
                      range_, shiftOf_);
        __m128i held = _mm_setzero_si128();
        for (std::size_t c0 = 0; c0 < width_; c0 += 16) {
            __m128i v[16];
            for (std::size_t k = 0; k < kBlockRows; ++k)
                v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded_.data() + k * width_ + c0));
            transposeBytes(v);
            // Column 0 is limited against itself.
            if (c0 == 0) held = v[0];
            for (std::size_t i = 0; i < 16; ++i) {
                held = limitStep(v[i], held);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes_.data() + kLaneStride * (c0 + i)), held);
            }
        }
#else
        for (std::size_t k = 0; k < rows; ++k) {
            const std::uint8_t* in = samples(across_, top + k);
            std::int32_t previous = shiftOf_[in[0]];
            for (std::size_t j = 0; j < columns_; ++j) {
                previous = LimitStep(shiftOf_[in[j]], previous);
                lanes_[k + kLaneStride * j] = static_cast<std::uint8_t>(previous);
            }
        }
#endif
    }

    // Row k of the last block worked out sideways.
    const std::uint8_t* acrossRow(std::size_t k) const { return lanes_.data() + k; }

    // The downward shifts of row r, limited against the ShiftMap, which then holds them; the
    // rows are taken in order.
    const std::uint8_t* down(std::size_t r) {
        mapShifts(samples(down_, r), downRow_.data(), columns_, range_, shiftOf_);
#ifdef LATENTRA_SSE2_SHIFTS
        for (std::size_t c = 0; c < width_; c += 16) {
            auto* entries = reinterpret_cast<__m128i*>(entries_.data() + c);
            auto* row = reinterpret_cast<__m128i*>(downRow_.data() + c);
            const __m128i w = limitStep(_mm_loadu_si128(row), _mm_loadu_si128(entries));
            _mm_storeu_si128(entries, w);
            _mm_storeu_si128(row, w);
        }
#else
        for (std::size_t j = 0; j < columns_; ++j) {
            entries_[j] = static_cast<std::uint8_t>(LimitStep(downRow_[j], entries_[j]));
            downRow_[j] = entries_[j];
        }
#endif
        return downRow_.data();
    }

private:
    const std::uint8_t* samples(const SampleGrid& picture, std::size_t row) const {
        return picture.Samples.data() + row * columns_;
    }

    const SampleGrid& across_;
    const SampleGrid& down_;
    const ShiftTable& shiftOf_;
    std::int32_t range_;
    std::size_t columns_;
    std::size_t width_;  // columns rounded up to whole tiles of 16
    std::vector<std::uint8_t> padded_;  // the block's sideways shifts before limiting
    std::vector<std::uint8_t> lanes_;
    std::vector<std::uint8_t> entries_;  // the ShiftMap
    std::vector<std::uint8_t> downRow_;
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

    ApartDotPainter(const CellGrid& grid, const DotStamp& stamp, std::int64_t largestShift)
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
        // row; past about two per dot row, drawing the dots one by one costs less.
        if (words * schedule_.Slots * inkRows_ > 2 * columns * stamp.Side) return;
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

// The painters that draw dot by dot.
template <class Painter>
struct DotByDot : Painter {
    using Painter::Painter;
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
template <class Painter>
void renderDots(const RenderInputs& inputs, const ShiftTable& shiftOf,
                const std::vector<std::uint8_t>& shiftMap, BandStrip& strip, Painter& painter,
                BandSink& sink) {
    const CellGrid& grid = inputs.Grid;
    const auto columns = static_cast<std::size_t>(grid.Columns);
    DotShiftBlock block(inputs, shiftOf, shiftMap);
    for (std::size_t top = 0; top < static_cast<std::size_t>(grid.Rows); top += kBlockRows) {
        const std::size_t rows = std::min(kBlockRows, static_cast<std::size_t>(grid.Rows) - top);
        block.computeAcross(top, rows);
        for (std::size_t k = 0; k < rows; ++k) {
            painter.begin(strip);
            painter.drawRow(block.acrossRow(k), block.down(top + k), columns, strip);
            painter.finish(strip);
            sink.consumeBand(static_cast<std::int32_t>(top + k), strip);
        }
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
    const std::int64_t largestShift = *std::max_element(shiftOf.begin(), shiftOf.end());
    const std::int64_t reach = (std::int64_t{grid.Columns} - 1) * grid.Pitch + largestShift +
                               std::max<std::int64_t>(inputs.DotWidth, 0) + 2;
    if (dots) {
        const DotStamp stamp = makeDotStamp(inputs.DotWidth);
        if (ApartDotPainter::fits(grid.Pitch, inputs.DotWidth)) {
            ApartDotPainter painter(grid, stamp, largestShift);
            if (painter.usable()) {
                renderDots(inputs, shiftOf, shiftMap, strip, painter, sink);
                return;
            }
        }
        if (stamp.Side <= kWordMarkLimit) {
            DotByDot<WordDotPainter> painter(grid, stamp, reach, largestShift + stamp.Side);
            painter.pitch = grid.Pitch;
            renderDots(inputs, shiftOf, shiftMap, strip, painter, sink);
        } else {
            DotByDot<RunDotPainter> painter(strip, stamp);
            painter.pitch = grid.Pitch;
            renderDots(inputs, shiftOf, shiftMap, strip, painter, sink);
        }
        return;
    }
    if (inputs.DotWidth < 0) {
        // No bar at all: every strip is background.
        for (std::int32_t r = 0; r < grid.Rows; ++r) sink.consumeBand(r, strip);
        return;
    }
    if (ApartBarPainter::fits(grid.Pitch, inputs.DotWidth)) {
        const ApartBarPainter painter(grid, inputs.DotWidth, largestShift);
        auto drawRow = [&](const std::uint8_t* shifts, BandStrip& target) {
            painter.draw(shifts, target.row(0).data());
        };
        renderLines(inputs, shiftOf, shiftMap, strip, painter.readColumns(), drawRow, sink);
        return;
    }
    const BarStamp bar = makeBarStamp(inputs.DotWidth);
    if (bar.Side <= kWordMarkLimit) {
        WordBarPainter painter(grid, bar.Body, reach);
        renderLinesBarByBar(inputs, shiftOf, shiftMap, strip, painter, sink);
    } else {
        RunBarPainter painter(strip, bar.Body);
        renderLinesBarByBar(inputs, shiftOf, shiftMap, strip, painter, sink);
    }
}

}  // namespace latentra
