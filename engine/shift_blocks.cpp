// Shift limiting in blocks of 16 rows of cells: SSE2 lanes where built (every x86-64
// processor has SSE2), and the portable loops that give the same bytes, chosen per run.
#include "shift_blocks.h"

#include <algorithm>

#if defined(__SSE2__)
#define LATENTRA_SSE2_SHIFTS 1
#include <emmintrin.h>
#endif

namespace latentra::raster {

namespace {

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

}  // namespace

ShiftTable MakeShiftTable(std::int32_t shiftRange) {
    ShiftTable table{};
    for (int v = 0; v < 256; ++v)
        table[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(SampleToShift(static_cast<std::uint8_t>(v), shiftRange));
    return table;
}

bool VectorShiftsBuilt() {
#ifdef LATENTRA_SSE2_SHIFTS
    return true;
#else
    return false;
#endif
}

// round(J x v / 255) is (J x v + 127) / 255, since the quotient is never half-way; 16 samples at
// a time, the division done as a multiplication by 0x8081 and a shift by 23.
void MapShifts(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
               [[maybe_unused]] std::int32_t shiftRange, const ShiftTable& shiftOf, [[maybe_unused]] bool vector) {
    std::size_t c = 0;
#ifdef LATENTRA_SSE2_SHIFTS
    if (vector && shiftRange >= 0 && shiftRange <= 255) {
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

LineShiftBlock::LineShiftBlock(SampleRows& picture, std::int32_t shiftRange, bool vector,
                               std::size_t readColumns)
    : picture_(picture),
      shiftOf_(MakeShiftTable(shiftRange)),
      vector_(vector && VectorShiftsBuilt()),
      columns_(static_cast<std::size_t>(picture.columns())),
      steps_(columns_ > 1 ? (columns_ - 1 + kBlockRows - 1 + 15) / 16 * 16 : 0),
      stride_(columns_ + 48),
      range_(shiftRange),
      samples_(columns_ * kBlockRows, 0),
      shifts_(kLaneStride * (std::max(steps_, readColumns + kBlockRows) + 2), 0),
      padded_(vector_ ? stride_ * kBlockRows : 0, 0),
      above_(columns_ + 32, 0) {
    // The ShiftMap starts as the top row's shifts.
    if (columns_ == 0 || picture.rows() == 0) return;
    picture_.read(0, 1, samples_.data());
    for (std::size_t c = 0; c < columns_; ++c) above_[c] = shiftOf_[samples_[c]];
}

void LineShiftBlock::compute(std::int32_t firstRow, std::size_t rows) {
    picture_.read(firstRow, static_cast<std::int32_t>(rows), samples_.data());
    if (vector_)
        limitLanes(rows);
    else
        limitRows(rows);
    // Column 0 is never limited; its ShiftMap entry keeps the top row's shift.
    for (std::size_t k = 0; k < rows; ++k) shifts_[17 * k] = shiftOf_[samples(k)[0]];
    const std::uint8_t* last = row(rows - 1);
    for (std::size_t c = 1; c < columns_; ++c) above_[c] = last[kLaneStride * c];
}

// One row after another, each column limited against the one above, then its left neighbour;
// column 1's left neighbour is entry 0.
void LineShiftBlock::limitRows(std::size_t rows) {
    for (std::size_t k = 0; k < rows; ++k) {
        const std::uint8_t* in = samples(k);
        std::uint8_t* out = shifts_.data() + 17 * k;
        std::int32_t left = above_[0];
        for (std::size_t c = 1; c < columns_; ++c) {
            const std::int32_t up = k == 0 ? above_[c] : out[kLaneStride * c - 17];
            left = LimitStep(LimitStep(shiftOf_[in[c]], up), left);
            out[kLaneStride * c] = static_cast<std::uint8_t>(left);
        }
    }
}

void LineShiftBlock::limitLanes([[maybe_unused]] std::size_t rows) {
#ifdef LATENTRA_SSE2_SHIFTS
    // Lanes past the block's last row repeat it; nothing reads what they give.
    for (std::size_t k = 0; k < kBlockRows; ++k)
        MapShifts(samples(std::min(k, rows - 1)), padded_.data() + k * stride_ + 16, columns_, range_, shiftOf_,
                  true);
    if (steps_ == 0) return;
    const __m128i one = _mm_set1_epi8(1);
    // The top lane is limited against the entries left by the row above before the lanes
    // start, so within a step only lanes 1 to 15 look at the lane before them.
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
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded_.data() + k * stride_ + 16 + 1 + t0 - k));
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
#endif
}

DotShiftBlock::DotShiftBlock(SampleRows& across, SampleRows& down, std::int32_t shiftRange, bool vector)
    : across_(across),
      down_(down),
      shiftOf_(MakeShiftTable(shiftRange)),
      vector_(vector && VectorShiftsBuilt()),
      range_(shiftRange),
      columns_(static_cast<std::size_t>(across.columns())),
      width_((columns_ + 15) / 16 * 16),
      samples_(columns_ * kBlockRows, 0),
      padded_(vector_ ? width_ * kBlockRows : 0, 0),
      lanes_(width_ * kLaneStride, 0),
      entries_(width_, 0),
      downRow_(width_, 0) {
    // The ShiftMap starts as the top row's downward shifts.
    if (columns_ == 0 || down.rows() == 0) return;
    down_.read(0, 1, samples_.data());
    for (std::size_t c = 0; c < columns_; ++c) entries_[c] = shiftOf_[samples_[c]];
}

void DotShiftBlock::computeAcross(std::size_t top, std::size_t rows) {
    across_.read(static_cast<std::int32_t>(top), static_cast<std::int32_t>(rows), samples_.data());
#ifdef LATENTRA_SSE2_SHIFTS
    if (vector_) {
        // Lanes past the block's last row repeat it; nothing reads what they give.
        for (std::size_t k = 0; k < kBlockRows; ++k)
            MapShifts(samples_.data() + std::min(k, rows - 1) * columns_, padded_.data() + k * width_, columns_,
                      range_, shiftOf_, true);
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
        return;
    }
#endif
    for (std::size_t k = 0; k < rows; ++k) {
        const std::uint8_t* in = samples_.data() + k * columns_;
        std::int32_t previous = shiftOf_[in[0]];
        for (std::size_t j = 0; j < columns_; ++j) {
            previous = LimitStep(shiftOf_[in[j]], previous);
            lanes_[k + kLaneStride * j] = static_cast<std::uint8_t>(previous);
        }
    }
}

const std::uint8_t* DotShiftBlock::down(std::size_t r) {
    // The sideways rows of the block are read already, so this row may go into a row of its own.
    std::uint8_t* row = downRow_.data();
    down_.read(static_cast<std::int32_t>(r), 1, row);
    MapShifts(row, row, columns_, range_, shiftOf_, vector_);
#ifdef LATENTRA_SSE2_SHIFTS
    if (vector_) {
        for (std::size_t c = 0; c < width_; c += 16) {
            auto* entries = reinterpret_cast<__m128i*>(entries_.data() + c);
            auto* shifts = reinterpret_cast<__m128i*>(row + c);
            const __m128i w = limitStep(_mm_loadu_si128(shifts), _mm_loadu_si128(entries));
            _mm_storeu_si128(entries, w);
            _mm_storeu_si128(shifts, w);
        }
        return row;
    }
#endif
    for (std::size_t j = 0; j < columns_; ++j) {
        entries_[j] = static_cast<std::uint8_t>(LimitStep(row[j], entries_[j]));
        row[j] = entries_[j];
    }
    return row;
}

}  // namespace latentra::raster
