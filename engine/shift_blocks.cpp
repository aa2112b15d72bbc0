// Shift limiting in blocks of 16 rows of cells: SSE2 lanes where built (every x86-64
// processor has SSE2), and the portable loops that give the same bytes, chosen per run.
#include "shift_blocks.h"

#include <algorithm>
#include <cstring>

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

// 16 samples mapped to shifts as MapShifts maps them (shift range 0 to 255).
__m128i mapTile(__m128i v, std::int32_t shiftRange) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i range = _mm_set1_epi16(static_cast<short>(shiftRange));
    const __m128i half = _mm_set1_epi16(127);
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
    auto map = [&](__m128i w) {
        w = _mm_add_epi16(_mm_mullo_epi16(w, range), half);
        return _mm_srli_epi16(_mm_mulhi_epu16(w, reciprocal), 7);
    };
    return _mm_packus_epi16(map(_mm_unpacklo_epi8(v, zero)), map(_mm_unpackhi_epi8(v, zero)));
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
        for (; c + 16 <= count; c += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c),
                             mapTile(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c)), shiftRange));
    }
#endif
    for (; c < count; ++c) out[c] = shiftOf[in[c]];
}

namespace {

// Columns of a block's last row published at a time: the block below waits for no more than
// this, and the waits and wake-ups stay few.
constexpr std::size_t kEdgeChunk = 1024;

}  // namespace

BlockEdges::BlockEdges(std::size_t columns, std::size_t rowBytes, int threads, std::size_t blocks)
    : columns_(columns) {
    // A block waits only for the one above, which waits only for the one above it: a ring of
    // a few more edges than threads at work keeps every edge until the block below has read it.
    // Blocks one at a time (no threads) need only the edge read and the edge written.
    const std::size_t wanted = threads <= 0 ? 2 : static_cast<std::size_t>(threads) + 3;
    const std::size_t ring = std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(blocks, 1));
    edges_.resize(ring);
    const std::size_t unset = std::min(columns, rowBytes);
    const auto make = [&](RowBuffer& row) {
        row.resize(std::max<std::size_t>(rowBytes, 1));
        std::memset(row.data() + unset, 0, rowBytes - unset);
    };
    make(first_);
    for (RowBuffer& edge : edges_) make(edge);
    done_ = std::make_unique<std::atomic<std::uint64_t>[]>(ring);
    for (std::size_t i = 0; i < ring; ++i) done_[i].store(0, std::memory_order_relaxed);
}

void BlockEdges::waitAbove(std::size_t index, std::size_t columns) const {
    if (index == 0) return;
    const std::atomic<std::uint64_t>& done = done_[(index - 1) % edges_.size()];
    const std::uint64_t needed = (std::uint64_t{index} << 32) | std::min(columns, columns_);
    for (std::uint64_t seen = done.load(std::memory_order_acquire); seen < needed;
         seen = done.load(std::memory_order_acquire))
        done.wait(seen, std::memory_order_acquire);
}

void BlockEdges::publish(std::size_t index, std::size_t columns) {
    std::atomic<std::uint64_t>& done = done_[index % edges_.size()];
    done.store((std::uint64_t{index + 1} << 32) | columns, std::memory_order_release);
    done.notify_all();
}

LineShifts::LineShifts(SampleRows& picture, const ShiftTable& shiftOf, std::int32_t shiftRange, bool vector,
                       std::size_t readColumns, int threads)
    : shiftOf_(shiftOf),
      vector_(vector && VectorShiftsBuilt()),
      columns_(static_cast<std::size_t>(picture.columns())),
      readColumns_(std::max(readColumns, columns_)),
      steps_(stepsFor(columns_)),
      range_(shiftRange),
      picture_(picture),
      edges_(columns_, columns_ + 32, threads, (static_cast<std::size_t>(std::max(picture.rows(), 0)) + kBlockRows - 1) / kBlockRows) {}

std::uint8_t* LineShifts::roomFor(std::size_t rows, RowBuffer& samples) const {
    samples.resize(kSamplesLead + columns_ * std::max<std::size_t>(rows, 1) + kSamplesTail);
    // The lanes that start left of a row load these bytes and throw what they give away; set,
    // so that every run reads the same.
    std::memset(samples.data(), 0, kSamplesLead);
    return samples.data() + kSamplesLead;
}

void LineShifts::endRows(std::size_t written, RowBuffer& samples) const {
    std::memset(samples.data() + kSamplesLead + columns_ * written, 0, kSamplesTail);
}

void LineShifts::read(std::int32_t top, std::size_t rows, RowBuffer& samples, std::vector<std::int32_t>& rowOf) {
    rowOf.resize(rows);
    const std::int32_t written =
        picture_.readDistinct(top, static_cast<std::int32_t>(rows), roomFor(rows, samples), rowOf.data());
    endRows(static_cast<std::size_t>(written), samples);
}

void LineShifts::layOut(const std::vector<SampleRun>& runs, const std::vector<std::uint32_t>& starts,
                        std::size_t rows, RowBuffer& samples, std::vector<std::int32_t>& rowOf) const {
    std::uint8_t* out = roomFor(rows, samples);
    rowOf.resize(rows);
    for (std::size_t k = 0; k < rows; ++k) {
        LayOutRuns(runs.data() + starts[k], starts[k + 1] - starts[k], out + k * columns_);
        rowOf[k] = static_cast<std::int32_t>(k);
    }
    endRows(rows, samples);
}

void LineShifts::compute(std::size_t index, std::size_t rows, const std::uint8_t* samples,
                         const std::int32_t* rowOf, std::uint8_t* out, std::size_t stride,
                         std::uint8_t* first) noexcept {
    if (columns_ == 0 || rows == 0) {
        edges_.publish(index, columns_);
        return;
    }
    // The ShiftMap starts as the top row's shifts: block 0's first row.
    if (index == 0) {
        std::uint8_t* top = edges_.first();
        MapShifts(samples + static_cast<std::size_t>(rowOf[0]) * columns_, top, columns_, range_, shiftOf_, vector_);
    }
    // A block of one row (a short artwork's column window) is one chain: the lanes would work
    // out fifteen rows that are not there.
    if (vector_ && rows > 1)
        limitLanes(index, rows, samples, rowOf, out, stride);
    else
        limitRows(index, rows, samples, rowOf, out, stride);
    // Column 0 is never limited; in a window it is the cell carried in.
    const std::uint8_t* carry = carry_ != nullptr ? carry_ + index * kBlockRows : nullptr;
    for (std::size_t k = 0; k < rows; ++k)
        first[k] = carry != nullptr ? carry[k] : shiftOf_[samples[static_cast<std::size_t>(rowOf[k]) * columns_]];
    // Column 0 and before, and past the last column, read as no bar's shift.
    const std::size_t end = kRowLead + std::max<std::size_t>(columns_, 1);
    for (std::size_t k = 0; k < rows; ++k) {
        std::uint8_t* row = out + k * stride;
        std::memset(row, 0xFF, kRowLead + 1);
        std::memset(row + end, 0xFF, stride - end);
    }
}

std::uint32_t LineShifts::repeats(std::size_t rows, const std::uint8_t* out, std::size_t stride,
                                  const std::uint8_t* first) const noexcept {
    std::uint32_t same = 0;
    for (std::size_t k = 1; k < rows; ++k) {
        const std::uint8_t* row = out + k * stride + kRowLead + 1;
        if (first[k] == first[k - 1] && std::memcmp(row, row - stride, columns_ > 1 ? columns_ - 1 : 0) == 0)
            same |= std::uint32_t{1} << k;
    }
    return same;
}

void LineShifts::repair(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf, std::uint8_t* out,
                        std::size_t stride, std::uint8_t* first, const std::uint8_t* guess,
                        const std::uint8_t* carry) const noexcept {
    if (columns_ == 0 || rows == 0 || std::equal(carry, carry + rows, guess)) return;
    // The row above the block's first: a window of a single block is block 0, limited against
    // its own first row.
    const std::uint8_t* up0 = edges_.above(0);
    for (std::size_t k = 0; k < rows; ++k) first[k] = carry[k];
    for (std::size_t c = 1; c < columns_; ++c) {
        bool met = true;
        for (std::size_t k = 0; k < rows; ++k) {
            std::uint8_t* at = out + k * stride + kRowLead + c;
            const std::int32_t up = k == 0 ? up0[c] : at[-static_cast<std::ptrdiff_t>(stride)];
            const std::int32_t left = c == 1 ? carry[k] : at[-1];
            const std::uint8_t sample = samples[static_cast<std::size_t>(rowOf[k]) * columns_ + c];
            const auto value = static_cast<std::uint8_t>(LimitStep(LimitStep(shiftOf_[sample], up), left));
            met = met && value == *at;
            *at = value;
        }
        // Every row as the guessed chain had it: each later column has the same inputs.
        if (met) return;
    }
}

// Columns in chunks, every row of the block within a chunk: each column limited against the
// one above, then its left neighbour; column 1's left neighbour is entry 0.
void LineShifts::limitRows(std::size_t index, std::size_t rows, const std::uint8_t* samples,
                           const std::int32_t* rowOf, std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* up0 = edges_.above(index);
    std::uint8_t* edge = edges_.edge(index);
    const std::size_t last = rows - 1;
    const std::uint8_t* carry = carry_ != nullptr ? carry_ + index * kBlockRows : nullptr;
    // Column 0's entry keeps the top row's shift for the whole run: each block hands it on
    // with its first columns (the block above's is there once it has published any).
    edges_.waitAbove(index, std::min<std::size_t>(columns_, 2));
    edge[0] = up0[0];
    for (std::size_t c0 = 1; c0 < columns_; c0 += kEdgeChunk) {
        const std::size_t c1 = std::min(columns_, c0 + kEdgeChunk);
        edges_.waitAbove(index, c1);
        for (std::size_t k = 0; k < rows; ++k) {
            const std::uint8_t* in = samples + static_cast<std::size_t>(rowOf[k]) * columns_;
            std::uint8_t* row = out + k * stride + kRowLead;
            const std::uint8_t* above = k == 0 ? up0 : row - stride;
            std::int32_t left = c0 != 1 ? row[c0 - 1] : carry != nullptr ? carry[k] : up0[0];
            for (std::size_t c = c0; c < c1; ++c) {
                left = LimitStep(LimitStep(shiftOf_[in[c]], above[c]), left);
                row[c] = static_cast<std::uint8_t>(left);
            }
        }
        std::memcpy(edge + c0, out + last * stride + kRowLead + c0, c1 - c0);
        edges_.publish(index, c1);
    }
    if (columns_ <= 1) edges_.publish(index, columns_);
}

void LineShifts::limitLanes([[maybe_unused]] std::size_t index, [[maybe_unused]] std::size_t rows,
                            [[maybe_unused]] const std::uint8_t* samples, [[maybe_unused]] const std::int32_t* rowOf,
                            [[maybe_unused]] std::uint8_t* out, [[maybe_unused]] std::size_t stride) {
#ifdef LATENTRA_SSE2_SHIFTS
    std::uint8_t* edge = edges_.edge(index);
    const std::uint8_t* up = edges_.above(index);
    // Column 0's entry, handed on as limitRows() hands it on.
    std::size_t waited = std::min(columns_, 17 + kEdgeChunk);  // columns of the row above known final
    edges_.waitAbove(index, waited);
    edge[0] = up[0];
    if (steps_ == 0) {
        edges_.publish(index, columns_);
        return;
    }
    // Lane k loads the samples of the row row k reads; lanes past the block's last row repeat
    // it (a short artwork's blocks have a few rows of sixteen): no lane of a row of the block
    // looks at a later lane, and nothing reads what they give.
    const std::uint8_t* lane[kBlockRows];
    for (std::size_t k = 0; k < kBlockRows; ++k)
        lane[k] = samples + static_cast<std::size_t>(rowOf[std::min(k, rows - 1)]) * columns_;
    const __m128i one = _mm_set1_epi8(1);
    const __m128i openTop = _mm_cvtsi32_si128(0xFF);
    // Column 1's left neighbour: entry 0, or in a window each row's shift carried in.
    const __m128i entry0 =
        carry_ != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(carry_ + index * kBlockRows))
                          : _mm_set1_epi8(static_cast<char>(up[0]));
    const __m128i laneNumbers = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    std::size_t published = 1;  // columns of this block's last row copied to its edge
    const std::size_t lastLane = rows - 1;
    const std::uint8_t* lastRow = out + lastLane * stride + kRowLead;
    // Before a lane reaches column 1 it holds entry 0, column 1's left neighbour.
    __m128i held = entry0;
    for (std::size_t t0 = 0; t0 < steps_; t0 += 16) {
        // The top lane is limited against the row above as its samples are loaded, so within
        // a step only lanes 1 to 15 look at the lane before them. This tile's top lane reaches
        // column t0 + 16; the row above is waited for a chunk at a time.
        if (waited < std::min(t0 + 17, columns_)) {
            waited = std::min(columns_, t0 + 17 + kEdgeChunk);
            edges_.waitAbove(index, waited);
        }
        __m128i v[16];
        for (std::size_t k = 0; k < kBlockRows; ++k)
            v[k] = mapTile(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane[k] + 1 + t0 - k)), range_);
        v[0] = limitStep(v[0], _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + 1 + t0)));
        transposeBytes(v);
        for (std::size_t i = 0; i < 16; ++i) {
            const __m128i below = _mm_subs_epu8(held, one);
            const __m128i beyond = _mm_adds_epu8(held, one);
            const __m128i low = _mm_slli_si128(below, 1);
            const __m128i high = _mm_or_si128(_mm_slli_si128(beyond, 1), openTop);
            const __m128i s = _mm_min_epu8(_mm_max_epu8(v[i], low), high);
            held = _mm_min_epu8(_mm_max_epu8(s, below), beyond);
            if (t0 == 0) {
                const __m128i started = _mm_cmplt_epi8(laneNumbers, _mm_set1_epi8(static_cast<char>(i + 1)));
                held = _mm_or_si128(_mm_and_si128(started, held), _mm_andnot_si128(started, entry0));
            }
            v[i] = held;
        }
        // Turned back, the tile gives each lane's 16 columns 1 + t0 - k on; the columns before
        // 1 and past the last are overwritten once the block is done.
        transposeBytes(v);
        for (std::size_t k = 0; k < rows; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * stride + kRowLead + 1 + t0 - k), v[k]);
        // The last row's column c is final once its lane has passed it: at step c - 1 + lastLane.
        const std::size_t final = std::min(columns_, t0 + 16 + 1 > lastLane ? t0 + 17 - lastLane : std::size_t{1});
        if (final > published && (final - published >= kEdgeChunk || final == columns_)) {
            std::memcpy(edge + published, lastRow + published, final - published);
            published = final;
            edges_.publish(index, final);
        }
    }
    if (published < columns_) {
        std::memcpy(edge + published, lastRow + published, columns_ - published);
        edges_.publish(index, columns_);
    }
#endif
}

DotShifts::DotShifts(SampleRows& across, SampleRows& down, std::int32_t shiftRange, bool vector, int threads,
                     const std::uint8_t* topRow)
    : across_(across),
      down_(down),
      shiftOf_(MakeShiftTable(shiftRange)),
      vector_(vector && VectorShiftsBuilt()),
      range_(shiftRange),
      columns_(static_cast<std::size_t>(across.columns())),
      width_((columns_ + 15) / 16 * 16),
      edges_(columns_, columns_, threads) {
    // The ShiftMap starts as the top row's downward shifts.
    if (columns_ == 0 || down.rows() == 0) return;
    std::vector<std::uint8_t> top;
    if (topRow == nullptr) {
        top.resize(columns_);
        down_.read(0, 1, top.data());
        topRow = top.data();
    }
    std::uint8_t* first = edges_.first();
    for (std::size_t c = 0; c < columns_; ++c) first[c] = shiftOf_[topRow[c]];
}

DotShifts::DotShifts(SampleRows& across, SampleRows& down, std::int32_t shiftRange, bool vector, int threads)
    : DotShifts(across, down, shiftRange, vector, threads, nullptr) {}

void DotShifts::readAcross(std::size_t top, std::size_t rows, RowBuffer& samples,
                           std::vector<std::int32_t>& rowOf) {
    rowOf.resize(rows);
    across_.readDistinct(static_cast<std::int32_t>(top), static_cast<std::int32_t>(rows), roomFor(rows, samples),
                         rowOf.data());
}

DotShifts::Scratch DotShifts::makeScratch(bool lanes) const {
    Scratch scratch;
    if (vector_ && lanes) scratch.Padded.assign(width_ * kBlockRows, 0);
    scratch.Last.reserve(columns_);
    return scratch;
}

void DotShifts::across(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                       std::uint8_t* lanes, [[maybe_unused]] Scratch& scratch, const std::uint8_t* carry) const {
    if (columns_ == 0 || rows == 0) return;
    const auto rowAt = [&](std::size_t k) {
        return samples + static_cast<std::size_t>(rowOf[k]) * columns_;
    };
#ifdef LATENTRA_SSE2_SHIFTS
    // Rows that read one row of samples have one chain only if they carry in the same shift.
    const bool oneCarry = carry == nullptr || std::all_of(carry, carry + rows, [&](std::uint8_t c) { return c == carry[0]; });
    if (vector_ && rowOf[rows - 1] == 0 && oneCarry) {
        // Every row reads one row of samples, so every lane is alike: one chain along the row,
        // each column's shift given to all 16 lanes.
        const std::uint8_t* in = samples;
        std::uint8_t previous = carry != nullptr ? carry[0] : shiftOf_[in[0]];
        if (carry != nullptr)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_set1_epi8(static_cast<char>(previous)));
        for (std::size_t j = carry != nullptr ? 1 : 0; j < columns_; ++j) {
            previous = static_cast<std::uint8_t>(LimitStep(shiftOf_[in[j]], previous));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + kLaneStride * j),
                             _mm_set1_epi8(static_cast<char>(previous)));
        }
        return;
    }
    if (vector_) {
        std::uint8_t* padded = scratch.Padded.data();
        // Each row of samples is mapped once; a lane loads the row its row reads, and lanes
        // past the block's last row repeat it (nothing reads what they give).
        const auto written = static_cast<std::size_t>(rowOf[rows - 1]) + 1;
        for (std::size_t i = 0; i < written; ++i)
            MapShifts(samples + i * columns_, padded + i * width_, columns_, range_, shiftOf_, true);
        const std::uint8_t* laneRows[kBlockRows];
        for (std::size_t k = 0; k < kBlockRows; ++k)
            laneRows[k] = padded + static_cast<std::size_t>(rowOf[std::min(k, rows - 1)]) * width_;
        __m128i held = _mm_setzero_si128();
        for (std::size_t c0 = 0; c0 < width_; c0 += 16) {
            __m128i v[16];
            for (std::size_t k = 0; k < kBlockRows; ++k)
                v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(laneRows[k] + c0));
            transposeBytes(v);
            // Column 0 is limited against itself, or in a window is the shift carried in.
            if (c0 == 0) {
                if (carry != nullptr) v[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(carry));
                held = v[0];
            }
            for (std::size_t i = 0; i < 16; ++i) {
                held = limitStep(v[i], held);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + kLaneStride * (c0 + i)), held);
            }
        }
        return;
    }
#endif
    for (std::size_t k = 0; k < rows; ++k) {
        const std::uint8_t* in = rowAt(k);
        std::int32_t previous = carry != nullptr ? carry[k] : shiftOf_[in[0]];
        if (carry != nullptr) lanes[k] = static_cast<std::uint8_t>(previous);
        for (std::size_t j = carry != nullptr ? 1 : 0; j < columns_; ++j) {
            previous = LimitStep(shiftOf_[in[j]], previous);
            lanes[k + kLaneStride * j] = static_cast<std::uint8_t>(previous);
        }
    }
}

void DotShifts::acrossRows(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                           std::uint8_t* out, std::size_t stride, Scratch& scratch, const std::uint8_t* carry) const {
    if (columns_ == 0 || rows == 0) return;
    const auto written = static_cast<std::size_t>(rowOf[rows - 1]) + 1;
    std::vector<std::uint8_t>& last = scratch.Last;
    // What each row of samples' chain starts from in a window: the shift its first row carries in.
    std::uint8_t carried[kBlockRows] = {};
    if (carry != nullptr)
        for (std::size_t k = rows; k-- > 0;) carried[rowOf[k]] = carry[k];
    const std::size_t from = carry != nullptr ? 1 : 0;
    // One chain along a row.
    const auto chain = [&](std::size_t i) {
        const std::uint8_t* in = samples + i * columns_;
        std::uint8_t* row = out + i * stride + kRowLead;
        std::int32_t previous = carry != nullptr ? carried[i] : shiftOf_[in[0]];
        row[0] = static_cast<std::uint8_t>(previous);
        for (std::size_t j = from; j < columns_; ++j) {
            previous = LimitStep(shiftOf_[in[j]], previous);
            row[j] = static_cast<std::uint8_t>(previous);
        }
    };
    // The row of samples that is this thread's last, if any: its samples compare in a few
    // microseconds where the chain takes a step a column. A chain carried in is not kept: it
    // depends on more than the samples.
    std::size_t known = written;
    if (carry == nullptr && last.size() == columns_)
        for (std::size_t i = 0; i < written && known == written; ++i)
            if (std::equal(last.begin(), last.end(), samples + i * columns_)) known = i;
    // Kept once the rows are whole, so a row left half done is never taken for this one.
    const auto keepLast = [&] {
        if (carry != nullptr) {
            last.clear();
            return;
        }
        last.assign(samples + (written - 1) * columns_, samples + written * columns_);
        scratch.LastRow = written - 1;
    };
    // One or two rows of samples, one of them known: the others one chain each, where the
    // lanes below would take as long as all 16.
    if (written == 1 || (written == 2 && known < written)) {
        if (known < written && scratch.LastRow != known)
            std::memcpy(out + known * stride + kRowLead, out + scratch.LastRow * stride + kRowLead, columns_);
        for (std::size_t i = 0; i < written; ++i)
            if (i != known) chain(i);
        keepLast();
        return;
    }
    last.clear();
#ifdef LATENTRA_SSE2_SHIFTS
    if (vector_) {
        // Each row of samples a lane, 16 columns a tile: mapped, turned round, limited a column
        // a step, turned back; lanes past the last row repeat it (nothing reads them). The last
        // tile reaches past the last column into the samples' spare bytes and the rows' tails,
        // whose bytes are put back.
        const std::uint8_t* lane[kBlockRows];
        for (std::size_t i = 0; i < kBlockRows; ++i) lane[i] = samples + std::min(i, written - 1) * columns_;
        __m128i held = _mm_setzero_si128();
        for (std::size_t c0 = 0; c0 < width_; c0 += 16) {
            __m128i v[16];
            for (std::size_t i = 0; i < kBlockRows; ++i)
                v[i] = i < written ? mapTile(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane[i] + c0)), range_)
                                   : v[written - 1];
            transposeBytes(v);
            // Column 0 is limited against itself, or in a window is the shift carried in.
            if (c0 == 0) {
                if (carry != nullptr) v[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(carried));
                held = v[0];
            }
            for (std::size_t i = 0; i < 16; ++i) {
                held = limitStep(v[i], held);
                v[i] = held;
            }
            transposeBytes(v);
            for (std::size_t i = 0; i < written; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * stride + kRowLead + c0), v[i]);
        }
        if (width_ > columns_) {
            std::uint8_t tail[16];
            std::memset(tail, 0xFF, sizeof tail);
            for (std::size_t i = 0; i < written; ++i)
                std::memcpy(out + i * stride + kRowLead + columns_, tail, width_ - columns_);
        }
        keepLast();
        return;
    }
#endif
    for (std::size_t i = 0; i < written; ++i) chain(i);
    keepLast();
}

void DotShifts::repair(std::size_t rows, const std::uint8_t* samples, const std::int32_t* rowOf,
                       std::uint8_t* lanes, std::uint8_t* out, std::size_t stride, const std::uint8_t* guess,
                       const std::uint8_t* carry) const noexcept {
    if (columns_ == 0) return;
    for (std::size_t k = 0; k < rows; ++k) {
        // Rows side by side are written once for each row of samples, by its first row.
        if (lanes == nullptr && k > 0 && rowOf[k] == rowOf[k - 1]) continue;
        if (carry[k] == guess[k]) continue;
        const std::uint8_t* in = samples + static_cast<std::size_t>(rowOf[k]) * columns_;
        std::uint8_t* first = lanes != nullptr ? lanes + k : out + static_cast<std::size_t>(rowOf[k]) * stride + kRowLead;
        const std::size_t step = lanes != nullptr ? kLaneStride : 1;
        std::int32_t previous = carry[k];
        first[0] = carry[k];
        for (std::size_t j = 1; j < columns_; ++j) {
            previous = LimitStep(shiftOf_[in[j]], previous);
            std::uint8_t& at = first[j * step];
            // Where the chain meets the guessed one, the rest of the row is the same.
            if (at == previous) break;
            at = static_cast<std::uint8_t>(previous);
        }
    }
}

void DotShifts::readDown(std::size_t top, std::size_t rows, RowBuffer& samples,
                         std::vector<std::int32_t>& rowOf) {
    rowOf.resize(rows);
    down_.readDistinct(static_cast<std::int32_t>(top), static_cast<std::int32_t>(rows), roomFor(rows, samples),
                       rowOf.data());
}

std::uint8_t* DotShifts::roomFor(std::size_t rows, RowBuffer& samples) const {
    // The spare bytes let the vector kernels load a whole tile at the last row's last columns.
    samples.resize(columns_ * std::max(rows, kBlockRows) + kLaneStride);
    return samples.data();
}


std::uint32_t DotShifts::down(std::size_t index, std::size_t rows, std::uint8_t* samples,
                              const std::int32_t* rowOf, std::uint8_t* out, std::size_t stride) noexcept {
    if (columns_ == 0 || rows == 0) {
        edges_.publish(index, columns_);
        return 0;
    }
    std::uint32_t changed = 0;  // bit k: row k differs from row k - 1
    // Each row written is mapped once; the rows that repeat it are limited from it.
    const auto written = static_cast<std::size_t>(rowOf[rows - 1]) + 1;
    MapShifts(samples, samples, columns_ * written, range_, shiftOf_, vector_);
    const std::uint8_t* up = edges_.above(index);
    std::uint8_t* edge = edges_.edge(index);
    for (std::size_t c0 = 0; c0 < columns_; c0 += kEdgeChunk) {
        const std::size_t c1 = std::min(columns_, c0 + kEdgeChunk);
        edges_.waitAbove(index, c1);
        // The last row first, published before the rest: n rows that read the same shifts s
        // take an entry r to min(max(s, r - n), r + n), so the block below waits for one pass
        // a run of such rows rather than one a row.
        std::memcpy(edge + c0, up + c0, c1 - c0);
        for (std::size_t k0 = 0; k0 < rows;) {
            std::size_t k1 = k0 + 1;
            while (k1 < rows && rowOf[k1] == rowOf[k0]) ++k1;
            const auto steps = static_cast<std::int32_t>(k1 - k0);
            const std::uint8_t* shifts = samples + static_cast<std::size_t>(rowOf[k0]) * columns_;
            std::size_t c = c0;
#ifdef LATENTRA_SSE2_SHIFTS
            if (vector_) {
                const __m128i n = _mm_set1_epi8(static_cast<char>(steps));
                for (; c + 16 <= c1; c += 16) {
                    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge + c));
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shifts + c));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(edge + c),
                                     _mm_min_epu8(_mm_max_epu8(v, _mm_subs_epu8(r, n)), _mm_adds_epu8(r, n)));
                }
            }
#endif
            for (; c < c1; ++c) {
                const std::int32_t r = edge[c];
                edge[c] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(shifts[c], r - steps, r + steps));
            }
            k0 = k1;
        }
        edges_.publish(index, c1);
        for (std::size_t k = 0; k < rows; ++k) {
            const std::uint8_t* shifts = samples + static_cast<std::size_t>(rowOf[k]) * columns_;
            const std::uint8_t* ref = k == 0 ? up : out + (k - 1) * stride;
            std::uint8_t* row = out + k * stride;
            std::size_t c = c0;
#ifdef LATENTRA_SSE2_SHIFTS
            // Chunks are whole tiles of 16 but for the last, whose rest is done one by one.
            if (vector_) {
                __m128i same = _mm_set1_epi8(-1);
                for (; c + 16 <= c1; c += 16) {
                    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + c));
                    const __m128i w = limitStep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shifts + c)), r);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c), w);
                    same = _mm_and_si128(same, _mm_cmpeq_epi8(w, r));
                }
                if (_mm_movemask_epi8(same) != 0xFFFF) changed |= std::uint32_t{1} << k;
            }
#endif
            for (; c < c1; ++c) {
                row[c] = static_cast<std::uint8_t>(LimitStep(shifts[c], ref[c]));
                if (row[c] != ref[c]) changed |= std::uint32_t{1} << k;
            }
        }
    }
    const std::uint32_t rowsMask = rows >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << rows) - 1;
    return ~changed & rowsMask & ~std::uint32_t{1};
}

}  // namespace latentra::raster
