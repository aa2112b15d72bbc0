// Measures the ink behind the clear lines of a decoder film, a band at a time, on packed words.
#include "reveal_sink.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <string>

#include "error.h"

namespace latentra {

namespace {

// Turns bands of packed ink bits into ink counts, sums them over square cells of Pitch pixels, and
// derives a grey byte per cell and contrast figures for the artwork. With a known phase, a band
// goes through measureColumns and emitCells at once, and its greys land in the view or pass
// through deliver, which puts rows back in order. Without one, RevealSink keeps a profile per
// band, and finish() picks the phase whose clear-line ink varies most between sampled cells.
// Workers share the sink but own their buffers and totals, so their totals must be merged before
// finish().
static_assert(std::endian::native == std::endian::little,
              "column counts are kept as byte lanes of little-endian words");

// The variance terms outgrow 64 bits: a cell can show up to 255 x 254 = 64770 ink pixels, whose
// square is about 4.2e9, so with 100000 such cells the count times the sum of squares is near
// 4.2e19, above 2^64.
__extension__ typedef unsigned __int128 Wide;

// Byte b of a strip row spread over the eight byte lanes of a word, lane m holding pixel m of
// the byte (its bit 7 - m): adding one word per row byte counts eight columns at once.
constexpr std::array<std::uint64_t, 256> MakeSpread() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint64_t word = 0;
        // For b = 0x80 the set bit is pixel 0 and the word is 1; for b = 0x01 it is pixel 7 and
        // the word is 1 << 56.
        for (unsigned m = 0; m < 8; ++m) word |= std::uint64_t{(b >> (7 - m)) & 1U} << (8 * m);
        table[b] = word;
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> kSpread = MakeSpread();

}  // namespace

// Writes 8 x bytes counts to `out`, leftmost pixel first. n must not exceed 255, or a full lane
// would carry into its neighbour; n = 0 writes zeros.
void CountColumnsPortable(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes, std::uint8_t* out) {
    for (std::size_t i = 0; i < bytes; ++i) {
        std::uint64_t column = 0;
        for (std::int32_t k = 0; k < n; ++k) column += kSpread[rows[k][i]];
        // On a little-endian machine lane 0 is stored first, so the byte's leftmost pixel lands at
        // out[8 * i].
        std::memcpy(out + 8 * i, &column, 8);
    }
}

namespace {

// CountColumns with AVX2: four row bytes are spread over 32 byte lanes, one lane per column, tested
// against each lane's bit and counted down the rows in the lanes.
__attribute__((target("avx2"))) void CountColumnsAvx2(const std::uint8_t* const* rows, std::int32_t n,
                                                      std::size_t bytes, std::uint8_t* out) {
    // The shuffle works within each 128-bit half. Indices 2 and 3 still find their bytes in the
    // upper half because the row bytes are broadcast to both halves beforehand.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    // Stored little-endian, the bytes of this constant run 0x80, 0x40 down to 0x01, so the first
    // lane of each group of eight tests the leftmost pixel.
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ULL));
    // Eight row bytes at a time: one load a row feeds two counters of 32 columns.
    const std::size_t pairs = bytes / 8;
    for (std::size_t c = 0; c < pairs; ++c) {
        __m256i low = _mm256_setzero_si256();
        __m256i high = _mm256_setzero_si256();
        for (std::int32_t k = 0; k < n; ++k) {
            long long eight;
            std::memcpy(&eight, rows[k] + 8 * c, 8);
            const __m256i both = _mm256_set1_epi64x(eight);
            const __m256i first = _mm256_shuffle_epi8(both, spread);
            // Shifting by 32 bits brings row bytes 4 to 7 down to positions 0 to 3, where the same
            // shuffle pattern can pick them up.
            const __m256i second = _mm256_shuffle_epi8(_mm256_srli_epi64(both, 32), spread);
            // A matching lane compares to 0xFF, which is -1, so subtracting it adds one. As in the
            // portable version, the lane holds at most 255 rows.
            low = _mm256_sub_epi8(low, _mm256_cmpeq_epi8(_mm256_and_si256(first, bits), bits));
            high = _mm256_sub_epi8(high, _mm256_cmpeq_epi8(_mm256_and_si256(second, bits), bits));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * c), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * c + 32), high);
    }
    const std::size_t whole = bytes / 4;
    // Each pass above covered two groups of four bytes, so at most one group remains here. With
    // bytes = 15, pairs is 1 and whole is 3: this loop handles group 2 and leaves three bytes.
    for (std::size_t c = 2 * pairs; c < whole; ++c) {
        __m256i count = _mm256_setzero_si256();
        for (std::int32_t k = 0; k < n; ++k) {
            std::int32_t four;
            std::memcpy(&four, rows[k] + 4 * c, 4);
            const __m256i lanes = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
            count = _mm256_sub_epi8(count, _mm256_cmpeq_epi8(_mm256_and_si256(lanes, bits), bits));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * c), count);
    }
    // The last one to three bytes go through the portable code, since a four-byte load would read
    // beyond the end of the row.
    if (whole * 4 < bytes) {
        std::array<const std::uint8_t*, 256> tails{};
        for (std::int32_t k = 0; k < n; ++k) tails[static_cast<std::size_t>(k)] = rows[k] + 4 * whole;
        CountColumnsPortable(tails.data(), n, bytes - 4 * whole, out + 32 * whole);
    }
}

// The processor is asked once; initialisation of a local static is thread-safe, so workers may
// call this concurrently.
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

}  // namespace

// Both routes give the same counts, so the choice affects speed and not results. Any value other
// than Auto takes the portable one.
void CountColumns(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes, std::uint8_t* out,
                  Kernels kernels) {
    if (kernels == Kernels::Auto && HasAvx2()) {
        CountColumnsAvx2(rows, n, bytes, out);
    } else {
        CountColumnsPortable(rows, n, bytes, out);
    }
}

namespace {

// The sum of the eight byte lanes of a word.
std::uint32_t SumLanes(std::uint64_t word) {
    constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFULL;
    const std::uint64_t pairs = (word & kEven) + ((word >> 8) & kEven);  // four sums of up to 510
    // The multiplication gathers the four 16-bit sums in the top 16 bits. The total is at most 8 x
    // 255 = 2040, so nothing carries out of a field.
    return static_cast<std::uint32_t>((pairs * 0x0001000100010001ULL) >> 48);
}

// 255 x part / whole, half to even; whole > 0.
std::uint8_t Scale255(std::int64_t part, std::int64_t whole) {
    // Integer arithmetic keeps the rounding exact. For 1 of 2, 255 / 2 leaves q = 127 and a tie,
    // and the odd q goes up to 128; for 1 of 6, q = 42 with a tie stays at 42. `part` must lie
    // between 0 and `whole` for the result to fit a byte.
    const std::int64_t n = 255 * part;
    std::int64_t q = n / whole;
    const std::int64_t twice = 2 * (n % whole);
    if (twice > whole || (twice == whole && q % 2 != 0)) ++q;
    return static_cast<std::uint8_t>(q);
}

// The whole cells of a row of cells, for a pitch of at most 16: a cell's counts are one
// 16-byte load, masked and summed by SAD.
struct WholeCellSums {
    // Integer sums are exact, so the order in which cells are added does not matter.
    std::uint64_t Ink = 0, InkSquares = 0, Seen = 0, SeenSquares = 0;
};

// Handles cells of full size only. Each load takes 16 bytes even when the pitch is smaller, so the
// masks remove the neighbouring cells' counts, and the count buffers need spare bytes after the
// last cell. `referenceOf` is read only when `reference` is given.
__attribute__((target("avx2"))) void EmitNarrowCellsAvx2(const std::uint8_t* hidden, const std::uint8_t* seen,
                                                         const std::uint64_t* hiddenLanes,
                                                         const std::uint64_t* seenLanes, std::size_t pitch,
                                                         std::int32_t cells, const std::uint8_t* greyOf,
                                                         const std::uint8_t* referenceOf, std::uint8_t* grey,
                                                         std::uint8_t* reference, WholeCellSums& sums) {
    const __m128i hiddenMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hiddenLanes));
    const __m128i seenMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(seenLanes));
    const __m128i zero = _mm_setzero_si128();
    WholeCellSums local;
    for (std::int32_t j = 0; j < cells; ++j) {
        const std::size_t at = static_cast<std::size_t>(j) * pitch;
        // SAD against zero leaves one sum in each 64-bit half, which is why 32-bit elements 0 and
        // 2 are added below.
        const __m128i h = _mm_sad_epu8(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hidden + at)), hiddenMask), zero);
        const __m128i v = _mm_sad_epu8(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(seen + at)), seenMask), zero);
        const auto cellSeen = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v) + _mm_extract_epi32(v, 2));
        const auto cellInk = static_cast<std::uint32_t>(_mm_cvtsi128_si32(h) + _mm_extract_epi32(h, 2)) + cellSeen;
        grey[j] = greyOf[cellSeen];
        if (reference != nullptr) reference[j] = referenceOf[cellInk];
        local.Ink += cellInk;
        local.InkSquares += std::uint64_t{cellInk} * cellInk;
        local.Seen += cellSeen;
        local.SeenSquares += std::uint64_t{cellSeen} * cellSeen;
    }
    // Replaces whatever the caller's sums held; the caller adds them to its totals.
    sums = local;
}

}  // namespace

void CheckFilmSettings(const FilmSettings& film) {
    // A band has up to Pitch rows and a column's count is kept in one byte, so 255 is the largest
    // pitch that cannot overflow it. The 256-entry row tables and the 32-word lane masks rely on
    // the same limit.
    if (film.Pitch < 2 || film.Pitch > 255) {
        throw Error("The line width of the film must lie between 2 and 255 pixels");
    }
    // At least one clear line per cell keeps the clear area of a whole cell above zero; the grey
    // table and finish() divide by it.
    if (film.Opaque < 1 || film.Opaque >= film.Pitch) {
        throw Error("The opaque width must lie between 1 and " + std::to_string(film.Pitch - 1) +
                    " pixels (one less than the line width)");
    }
    if (film.Phase && (*film.Phase < 0 || *film.Phase >= film.Pitch)) {
        throw Error("The phase must lie between 0 and " + std::to_string(film.Pitch - 1) + " pixels");
    }
}

namespace {

// Returns its argument so that settings can be checked inside an initialiser list, before the
// member being built uses them.
const FilmSettings& Checked(const FilmSettings& film) {
    CheckFilmSettings(film);
    return film;
}

}  // namespace

void CheckRevealSize(std::int64_t width, std::int64_t height, std::int32_t pitch) {
    if (pitch < 1) throw Error("the film's pitch must be at least 1 pixel");
    // Rounds up, so a cut cell at the edge counts: a width of 1000 at pitch 7 gives 1006 / 7 = 143
    // columns. Negative sizes count as zero.
    const std::int64_t columns = (std::max<std::int64_t>(width, 0) + pitch - 1) / pitch;
    const std::int64_t rows = (std::max<std::int64_t>(height, 0) + pitch - 1) / pitch;
    // Each side is tested before the product, so the multiplication is reached only with two
    // factors already within the limit.
    if (columns > kMaxRevealCells || rows > kMaxRevealCells || columns * rows > kMaxRevealCells) {
        throw Error("the view would have " + std::to_string(columns) + " x " + std::to_string(rows) + " cells, at most " +
                    std::to_string(kMaxRevealCells));
    }
}

// Chooses evenly spaced rows of whole cells, aiming at about kPhaseSampleCells cells in total. The
// result is in ascending order, which the binary search in PhaseFinder::consumeBand needs.
std::vector<std::int32_t> PhaseSampleRows(std::int32_t width, std::int32_t height, std::int32_t pitch) {
    const std::int64_t wholeColumns = width / pitch;
    const std::int64_t wholeRows = height / pitch;
    std::vector<std::int32_t> rows;
    // An artwork narrower than one cell has nothing to sample; with no statistics added,
    // bestPhase() answers 0.
    if (wholeColumns == 0) return rows;
    const std::int64_t stride = std::max<std::int64_t>(1, wholeColumns * wholeRows / kPhaseSampleCells);
    // Starting half a stride in centres the sample: with a stride of 10 and 35 whole rows it takes
    // rows 5, 15 and 25.
    for (std::int64_t r = stride / 2; r < wholeRows; r += stride) rows.push_back(static_cast<std::int32_t>(r));
    return rows;
}

PhaseStatistics::PhaseStatistics(std::int32_t width, const FilmSettings& film)
    : pitch_(film.Pitch), opaque_(film.Opaque), wholeColumns_(width / film.Pitch),
      sum_(static_cast<std::size_t>(film.Pitch), 0), sumSquares_(static_cast<std::size_t>(film.Pitch), 0) {}

// Accumulates, for each possible phase, the ink the clear lines would show in each whole cell.
// `profile` holds Pitch counts per cell along the film's axis; a cut cell at the end is left out
// because its area differs.
void PhaseStatistics::add(const std::uint8_t* profile) {
    const std::int32_t pitch = pitch_;
    for (std::int32_t j = 0; j < wholeColumns_; ++j) {
        const std::uint8_t* c = profile + static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
        std::uint64_t ink = 0;
        std::uint64_t hidden = 0;
        for (std::int32_t o = 0; o < pitch; ++o) {
            ink += c[o];
            // The first window is that of phase 0, covering offsets 0 to Opaque - 1.
            if (o < opaque_) hidden += c[o];
        }
        // The opaque window slides one pixel per phase: it drops offset p and takes p + Opaque.
        for (std::int32_t p = 0; p < pitch; ++p) {
            const std::uint64_t seen = ink - hidden;
            sum_[static_cast<std::size_t>(p)] += seen;
            sumSquares_[static_cast<std::size_t>(p)] += seen * seen;
            // The index wraps round the cell. With Pitch 4 and Opaque 2 the window hides offsets 0
            // and 1, then 1 and 2, then 2 and 3, and finally 3 and 0, the same rule as the masks
            // in CellLanes.
            hidden += c[(p + opaque_) % pitch];
            hidden -= c[p];
        }
    }
    cells_ += static_cast<std::uint64_t>(wholeColumns_);
}

std::int32_t PhaseStatistics::bestPhase() const {
    // cells x variance, exactly, so that equal spreads tie and the lowest phase wins.
    std::int32_t best = 0;
    Wide bestSpread = 0;
    for (std::int32_t p = 0; p < pitch_; ++p) {
        const auto i = static_cast<std::size_t>(p);
        // The difference cannot be negative, so the unsigned type does not wrap. Two cells showing
        // 1 and 3 give 2 x 10 - 4 x 4 = 4. The scale factor is the same for each phase, so
        // comparing these values compares the variances.
        const Wide spread = Wide{cells_} * sumSquares_[i] - Wide{sum_[i]} * sum_[i];
        // The strict comparison keeps the earlier phase on a tie, and phase 0 when no phase shows
        // any variation.
        if (spread > bestSpread) {
            best = p;
            bestSpread = spread;
        }
    }
    return best;
}

// Both buffers cover whole cells even where the artwork ends inside one. A width of 10 at pitch 4
// makes 3 columns and 12 counts, but two row bytes write 16, so 16 + 64 bytes are reserved.
BandProfile::BandProfile(std::int32_t width, const FilmSettings& film)
    : width_(width), axis_(film.Axis), pitch_(film.Pitch), opaque_(film.Opaque),
      columns_(static_cast<std::int32_t>((std::int64_t{width} + film.Pitch - 1) / film.Pitch)),
      kernels_(film.Kernel),
      bytes_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(film.Pitch)),
      // Column counts come 8 a row byte and the last cell is read as whole words: room for both.
      counts_(std::max(bytes_, (static_cast<std::size_t>(width) + 7) / 8 * 8) + 64, 0),
      other_(counts_.size(), 0) {}

// Gives Pitch counts per cell along the film's axis: for X the ink of each pixel column, otherwise
// the ink of each pixel row within each cell. The result points into this object's buffer and is
// overwritten by the next measurement. validRows must not exceed the pitch.
const std::uint8_t* BandProfile::measure(const BandStrip& strip, std::int32_t validRows) {
    const std::size_t bytes = strip.rowBytes();
    std::array<const std::uint8_t*, 256> rows{};
    for (std::int32_t k = 0; k < validRows; ++k) rows[static_cast<std::size_t>(k)] = strip.row(k).data();
    if (axis_ == FilmAxis::X) {
        CountColumns(rows.data(), validRows, bytes, counts_.data(), kernels_);
        // Clears everything past the artwork's width, so that a cut last cell, which is read at
        // its full pitch, finds zeros there and not counts from padding.
        std::fill(counts_.begin() + static_cast<std::ptrdiff_t>(width_), counts_.end(), 0);
        return counts_.data();
    }
    // Each row spread to one count a column, then summed cell by cell as whole words.
    std::fill(counts_.begin(), counts_.end(), 0);
    const std::size_t pitch = static_cast<std::size_t>(pitch_);
    const std::size_t words = (pitch + 7) / 8;
    std::array<std::uint64_t, 32> inCell{};
    // Marks the lanes that belong to a cell. At pitch 10 two words are read per cell, the first
    // kept whole and the second masked with 0xFFFF.
    for (std::size_t o = 0; o < pitch; ++o) inCell[o / 8] |= std::uint64_t{0xFF} << (8 * (o % 8));
    for (std::int32_t k = 0; k < validRows; ++k) {
        CountColumns(&rows[static_cast<std::size_t>(k)], 1, bytes, other_.data(), kernels_);
        std::fill(other_.begin() + static_cast<std::ptrdiff_t>(width_), other_.end(), 0);
        for (std::size_t j = 0; j < static_cast<std::size_t>(columns_); ++j) {
            std::uint32_t ink = 0;
            for (std::size_t q = 0; q < words; ++q) {
                std::uint64_t word;
                // Cells start at multiples of the pitch, which need not be aligned to a word, so
                // the bytes are copied and not read through a cast pointer.
                std::memcpy(&word, other_.data() + j * pitch + 8 * q, 8);
                ink += SumLanes(word & inCell[q]);
            }
            // A row of one cell has at most Pitch ink pixels, so the count fits a byte. Rows
            // beyond validRows keep the zero written at the start.
            counts_[j * pitch + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(ink);
        }
    }
    return counts_.data();
}

// Splits hidden ink from visible ink by the cheapest route for the axis. For X one set of counts
// is returned twice and the caller's lane masks separate the columns; otherwise the rows are
// sorted into two groups for the given phase and each group is counted once. Both pointers last
// until the next measurement.
BandProfile::ColumnCounts BandProfile::measureColumns(const BandStrip& strip, std::int32_t validRows,
                                                      std::int32_t phase) {
    if (axis_ == FilmAxis::X) {
        const std::uint8_t* counts = measure(strip, validRows);
        return {counts, counts};
    }
    std::array<const std::uint8_t*, 256> opaque{};
    std::array<const std::uint8_t*, 256> clear{};
    std::int32_t opaqueRows = 0;
    std::int32_t clearRows = 0;
    for (std::int32_t k = 0; k < validRows; ++k) {
        // The remainder is taken twice because k - phase can be negative: for k = 0, phase 3 and
        // pitch 8, -3 becomes 5, which is clear if Opaque is 4.
        if (((k - phase) % pitch_ + pitch_) % pitch_ < opaque_) {
            opaque[static_cast<std::size_t>(opaqueRows++)] = strip.row(k).data();
        } else {
            clear[static_cast<std::size_t>(clearRows++)] = strip.row(k).data();
        }
    }
    // A cut band may have no rows in one group; counting zero rows still overwrites the buffer
    // with zeros, so no counts of the previous band survive.
    CountColumns(opaque.data(), opaqueRows, strip.rowBytes(), counts_.data(), kernels_);
    CountColumns(clear.data(), clearRows, strip.rowBytes(), other_.data(), kernels_);
    std::fill(counts_.begin() + static_cast<std::ptrdiff_t>(width_), counts_.end(), 0);
    std::fill(other_.begin() + static_cast<std::ptrdiff_t>(width_), other_.end(), 0);
    return {counts_.data(), other_.data()};
}

// Checked runs while the arguments are evaluated, so a zero pitch is refused before
// PhaseSampleRows divides by it.
PhaseFinder::PhaseFinder(std::int32_t width, std::int32_t height, const FilmSettings& film)
    : height_(height), pitch_(film.Pitch), rows_(PhaseSampleRows(width, height, Checked(film).Pitch)),
      profile_(width, film), statistics_(width, film) {}

// Bands outside the sample are ignored, and the order of the others does not matter because the
// statistics are plain integer sums. The shared profile buffer means calls must not overlap.
void PhaseFinder::consumeBand(std::int32_t row, const BandStrip& strip) {
    if (!std::binary_search(rows_.begin(), rows_.end(), row)) return;
    statistics_.add(profile_.measure(strip, std::min(pitch_, height_ - row * pitch_)));
}

// The whole-cell sums are integers and merge exactly in any order; the cut-cell sums are doubles,
// whose last digits can depend on the order of merging.
void RevealTotals::add(const RevealTotals& other) {
    WholeSeen += other.WholeSeen;
    WholeSeenSquares += other.WholeSeenSquares;
    WholeInk += other.WholeInk;
    WholeInkSquares += other.WholeInkSquares;
    CutSeen += other.CutSeen;
    CutSeenSquares += other.CutSeenSquares;
    CutPlain += other.CutPlain;
    CutPlainSquares += other.CutPlainSquares;
    InkPixels += other.InkPixels;
    Bands += other.Bands;
}

// The width is raised to 1 for the profile because members are built before the body can reject an
// empty artwork.
RevealSink::RevealSink(std::int32_t width, std::int32_t height, const FilmSettings& film, bool plainView)
    : width_(width), height_(height), film_(film), plainView_(plainView),
      columns_(0), rows_(0), profile_(std::max(width, 1), Checked(film)) {
    if (width < 1 || height < 1) throw Error("The artwork has no pixels");
    columns_ = static_cast<std::int32_t>((std::int64_t{width} + film.Pitch - 1) / film.Pitch);
    rows_ = static_cast<std::int32_t>((std::int64_t{height} + film.Pitch - 1) / film.Pitch);
    view_.Columns = columns_;
    view_.Rows = rows_;
    // Whole cells all have the same areas, so their grey values come from two small tables.
    const std::int64_t area = std::int64_t{film.Pitch} * film.Pitch;
    const std::int64_t clear = std::int64_t{film.Pitch - film.Opaque} * film.Pitch;
    // The index is the number of ink pixels on the clear lines, so entry 0 is white (255) and the
    // last is 0. With Pitch 4 and Opaque 3 the clear area is 4, and one ink pixel gives 255 x 3 /
    // 4, rounded to 191.
    for (std::int64_t n = 0; n <= clear; ++n) wholeGrey_.push_back(Scale255(clear - n, clear));
    for (std::int64_t n = 0; n <= area; ++n) wholeReference_.push_back(Scale255(area - n, area));
    // With an unknown phase the view is allocated in finish(), once the phase has been chosen.
    if (film.Phase) {
        const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
        view_.Grey.resize(cells);
        if (plainView_) view_.Reference.resize(cells);
    }
}

// Keeps one byte per cell, the layout that viewPacked below cuts back into rows; the two must
// agree.
std::vector<std::uint8_t> RevealRowSink::packRows(std::int32_t, std::int32_t, std::span<const std::uint8_t> grey) {
    return {grey.begin(), grey.end()};
}

void RevealRowSink::viewPacked(std::int32_t first, std::int32_t count, std::vector<std::uint8_t> packed) {
    // The count is tested first, so the remainder is never taken by zero.
    if (count <= 0 || packed.size() % static_cast<std::size_t>(count) != 0) throw Error("A block of the view has the wrong size");
    const std::size_t columns = packed.size() / static_cast<std::size_t>(count);
    for (std::int32_t r = 0; r < count; ++r) {
        viewRow(first + r, std::span<const std::uint8_t>(packed).subspan(static_cast<std::size_t>(r) * columns, columns));
    }
}

// Delegates without the phase so that the other constructor does not allocate a whole view, then
// restores it, since here the rows leave one at a time.
RevealSink::RevealSink(std::int32_t width, std::int32_t height, const FilmSettings& film, RevealRowSink& rows)
    : RevealSink(width, height, FilmSettings{film.Axis, film.Pitch, film.Opaque, std::nullopt, film.Kernel}) {
    // The delegated settings carried no phase, so its range has not been checked yet.
    CheckFilmSettings(film);
    if (!film.Phase) throw Error("The view's rows can be handed on only once the phase is known");
    film_.Phase = film.Phase;
    rowSink_ = &rows;
    row_.resize(static_cast<std::size_t>(columns_));
    // Announced last, after the settings have been accepted and the row buffer exists.
    rows.viewBegins(columns_, rows_);
}

void RevealSink::cancel() {
    {
        const std::lock_guard lock(deliverMutex_);
        // Set under the lock so that a thread between testing the condition and going to sleep
        // cannot miss the wake-up.
        cancelled_ = true;
    }
    delivered_.notify_all();
}

// Hands rows to the row sink in order although threads finish them out of order. If row 5 is due,
// row 7 is stored; row 5 is then passed on alone, and the arrival of row 6 releases both 6 and 7.
// The lock is held during viewRow, so the row sink sees one call at a time.
void RevealSink::deliver(std::int32_t row, const std::vector<std::uint8_t>& grey) {
    std::unique_lock lock(deliverMutex_);
    // Limits how many early rows can pile up in memory: a thread too far ahead sleeps until the
    // due row has moved on.
    delivered_.wait(lock, [&] { return cancelled_ || row < nextDelivered_ + kRowsAhead; });
    if (cancelled_) {
        // Threads stopped by the row sink's failure report that failure, whichever reports first.
        if (rowSinkFailure_) std::rethrow_exception(rowSinkFailure_);
        throw Error("The view was abandoned");
    }
    if (row != nextDelivered_) {
        // Stores a copy, because the caller reuses its row buffer for the next band.
        early_.emplace(row, grey);
        return;
    }
    try {
        rowSink_->viewRow(row, grey);
        ++nextDelivered_;
        for (auto next = early_.find(nextDelivered_); next != early_.end(); next = early_.find(nextDelivered_)) {
            rowSink_->viewRow(next->first, next->second);
            early_.erase(next);
            ++nextDelivered_;
        }
    } catch (...) {
        // Marks the delivery as cancelled and keeps the exception, so that threads waiting for a
        // row that will not come wake up and report the same failure.
        cancelled_ = true;
        rowSinkFailure_ = std::current_exception();
        delivered_.notify_all();
        throw;
    }
    // The due row has advanced, which may bring several sleeping threads within the allowed
    // distance.
    delivered_.notify_all();
}

std::int32_t RevealSink::checkBand(std::int32_t row, const BandStrip& strip) const {
    if (row < 0 || row >= rows_) throw Error("A row of cells lies outside the artwork");
    // The last row of cells may be cut: with height 10 and pitch 4, row 2 has 2 valid pixel rows.
    // The range test above keeps this value at 1 or more.
    const std::int32_t validRows = std::min(film_.Pitch, height_ - row * film_.Pitch);
    if (strip.width() != width_ || strip.height() < validRows) {
        throw Error("A band does not match the artwork's size");
    }
    return validRows;
}

void RevealSink::consumeBand(std::int32_t row, const BandStrip& strip) {
    if (finished_) throw Error("The view has already been taken");
    // This path needs strict order, because finish() looks up the stored profiles by row number.
    if (row != nextRow_) throw Error("Rows of cells arrived out of order");
    if (film_.Phase && rowSink_ != nullptr) {
        emitBand(row, strip, profile_, totals_, row_.data());
        deliver(row, row_);
    } else if (film_.Phase) {
        emitBand(row, strip, profile_, totals_);
    } else {
        const std::uint8_t* profile = profile_.measure(strip, checkBand(row, strip));
        // Copied because the next measurement overwrites the buffer. The 64 extra bytes let
        // emitCells read whole words beyond the last cell.
        profiles_.emplace_back(profile, profile + profile_.size() + 64);
    }
    // Counted only after the band has been processed, so a band that throws leaves the sink
    // incomplete for finish().
    ++totals_.Bands;
    ++nextRow_;
}

// Owns its profile buffer, totals and row, so several workers can call the sink's const emitBand
// at once, each on different rows. An unknown phase is refused because choosing it needs the
// bands' profiles together.
RevealSink::Worker::Worker(RevealSink& sink) : sink_(sink), profile_(sink.width_, sink.film_) {
    if (!sink.film_.Phase) throw Error("Bands can be measured apart only once the phase is known");
    if (sink.rowSink_ != nullptr) row_.resize(static_cast<std::size_t>(sink.columns_));
}

void RevealSink::Worker::consumeBand(std::int32_t row, const BandStrip& strip) {
    if (sink_.finished_) throw Error("The view has already been taken");
    if (sink_.rowSink_ != nullptr) {
        sink_.emitBand(row, strip, profile_, totals_, row_.data());
        sink_.deliver(row, row_);
    } else {
        sink_.emitBand(row, strip, profile_, totals_);
    }
    ++totals_.Bands;
}

// Each worker must be merged exactly once before finish(), which compares the band count with the
// number of rows.
void RevealSink::merge(const Worker& worker) { totals_.add(worker.totals_); }

namespace {

// Byte lanes of a cell's Pitch counts read as words: those of the cell, and those under the
// opaque line at `phase`.
struct CellLanes {
    std::array<std::uint64_t, 32> InCell{};
    std::array<std::uint64_t, 32> UnderLine{};
    std::array<std::uint64_t, 32> Clear{};

    // The line wraps round the cell: with pitch 8, opaque 3 and phase 6, lanes 6, 7 and 0 are
    // under the line and 1 to 5 are clear.
    CellLanes(std::int32_t pitch, std::int32_t opaque, std::int32_t phase) {
        for (std::int32_t o = 0; o < pitch; ++o) {
            const auto q = static_cast<std::size_t>(o / 8);
            const std::uint64_t lane = std::uint64_t{0xFF} << (8 * (o % 8));
            InCell[q] |= lane;
            (((o - phase) % pitch + pitch) % pitch < opaque ? UnderLine[q] : Clear[q]) |= lane;
        }
    }
};

}  // namespace

void RevealSink::emitBand(std::int32_t row, const BandStrip& strip, BandProfile& profile, RevealTotals& totals,
                          std::uint8_t* greyRow) const {
    const std::int32_t phase = *film_.Phase;
    const BandProfile::ColumnCounts counts = profile.measureColumns(strip, checkBand(row, strip), phase);
    const CellLanes lanes(film_.Pitch, film_.Opaque, phase);
    // For X the hidden and seen counts are the same buffer and the masks do the splitting. On the
    // other axis the rows were split before counting, so both sides take the cell's full width.
    if (film_.Axis == FilmAxis::X) {
        emitCells(row, counts.Hidden, counts.Seen, lanes.UnderLine.data(), lanes.Clear.data(), phase, totals, greyRow);
    } else {
        emitCells(row, counts.Hidden, counts.Seen, lanes.InCell.data(), lanes.InCell.data(), phase, totals, greyRow);
    }
}

void RevealSink::emitCells(std::int32_t row, const std::uint8_t* hidden, const std::uint8_t* seen,
                           const std::uint64_t* hiddenLanes, const std::uint64_t* seenLanes, std::int32_t phase,
                           RevealTotals& totals, std::uint8_t* greyRow) const {
    const std::int32_t pitch = film_.Pitch;
    const auto offset = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_);
    std::uint8_t* grey = greyRow != nullptr ? greyRow : view_.Grey.data() + offset;
    std::uint8_t* reference = plainView_ ? view_.Reference.data() + offset : nullptr;
    const std::size_t words = (static_cast<std::size_t>(pitch) + 7) / 8;
    const auto inkOf = [&](std::int32_t j, std::uint32_t& cellHidden, std::uint32_t& cellSeen) {
        const std::size_t at = static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
        cellHidden = 0;
        cellSeen = 0;
        for (std::size_t q = 0; q < words; ++q) {
            std::uint64_t h;
            std::uint64_t v;
            std::memcpy(&h, hidden + at + 8 * q, 8);
            std::memcpy(&v, seen + at + 8 * q, 8);
            cellHidden += SumLanes(h & hiddenLanes[q]);
            cellSeen += SumLanes(v & seenLanes[q]);
        }
    };
    const std::int32_t cellHeight = std::min(pitch, height_ - row * pitch);
    // In a cut bottom row no cell is whole, so the count is 0 and the whole row goes through the
    // cut-cell loop. A 10 x 10 artwork at pitch 4 has two whole cells in rows 0 and 1, and none in
    // row 2.
    const std::int32_t wholeColumns = cellHeight == pitch ? width_ / pitch : 0;

    std::uint64_t ink = 0, inkSquares = 0, seenSum = 0, seenSquares = 0;
    // The fast route reads a cell with one 16-byte load, hence the limit on the pitch. Wider cells
    // use the word loop below, which computes the same values.
    const bool narrow = pitch <= 16 && film_.Kernel == Kernels::Auto && HasAvx2();
    if (narrow) {
        WholeCellSums sums;
        EmitNarrowCellsAvx2(hidden, seen, hiddenLanes, seenLanes, static_cast<std::size_t>(pitch), wholeColumns,
                            wholeGrey_.data(), wholeReference_.data(), grey, reference, sums);
        ink = sums.Ink;
        inkSquares = sums.InkSquares;
        seenSum = sums.Seen;
        seenSquares = sums.SeenSquares;
    }
    for (std::int32_t j = 0; j < (narrow ? 0 : wholeColumns); ++j) {
        std::uint32_t cellHidden;
        std::uint32_t cellSeen;
        inkOf(j, cellHidden, cellSeen);
        const std::uint32_t cellInk = cellHidden + cellSeen;
        grey[j] = wholeGrey_[cellSeen];
        if (reference != nullptr) reference[j] = wholeReference_[cellInk];
        ink += cellInk;
        inkSquares += std::uint64_t{cellInk} * cellInk;
        seenSum += cellSeen;
        seenSquares += std::uint64_t{cellSeen} * cellSeen;
    }
    totals.WholeInk += ink;
    totals.WholeInkSquares += inkSquares;
    totals.WholeSeen += seenSum;
    totals.WholeSeenSquares += seenSquares;
    totals.InkPixels += ink;

    // Cut cells at the right and bottom edges of a picture that is not a whole number of cells.
    const auto clearAmong = [&](std::int32_t n) {
        std::int32_t clear = 0;
        // Counts the clear lines among the first n offsets, as a cut cell keeps only the start of
        // its pitch.
        for (std::int32_t o = 0; o < n; ++o) clear += ((o - phase) % pitch + pitch) % pitch >= film_.Opaque ? 1 : 0;
        return clear;
    };
    for (std::int32_t j = wholeColumns; j < columns_; ++j) {
        std::uint32_t cellHidden;
        std::uint32_t cellSeen;
        inkOf(j, cellHidden, cellSeen);
        const std::int64_t cellInk = std::int64_t{cellHidden} + cellSeen;
        const std::int32_t cellWidth = std::min(pitch, width_ - j * pitch);
        const std::int64_t area = std::int64_t{cellWidth} * cellHeight;
        const std::int64_t clearArea = film_.Axis == FilmAxis::X ? std::int64_t{clearAmong(cellWidth)} * cellHeight
                                                                 : std::int64_t{clearAmong(cellHeight)} * cellWidth;
        // Cut cells differ in area, so they are summed as shares of ink, while whole cells stay
        // integer counts until finish() divides them by their common area.
        const double u = static_cast<double>(cellInk) / static_cast<double>(area);
        // A cell wholly under an opaque line shows nothing of the picture: it keeps its plain look.
        const double v = clearArea > 0 ? static_cast<double>(cellSeen) / static_cast<double>(clearArea) : u;
        grey[j] = clearArea > 0 ? Scale255(clearArea - cellSeen, clearArea) : Scale255(area - cellInk, area);
        if (reference != nullptr) reference[j] = Scale255(area - cellInk, area);
        totals.CutSeen += v;
        totals.CutSeenSquares += v * v;
        totals.CutPlain += u;
        totals.CutPlainSquares += u * u;
        totals.InkPixels += static_cast<std::uint64_t>(cellInk);
    }
}

RevealView RevealSink::finish() {
    if (finished_) throw Error("The view has already been taken");
    // Catches missing bands, and also workers whose totals were not merged.
    if (totals_.Bands != rows_) throw Error("The artwork ended before its last row of cells");
    if (rowSink_ != nullptr && nextDelivered_ != rows_) throw Error("The artwork ended before its last row of cells");
    finished_ = true;
    if (!film_.Phase) {
        PhaseStatistics statistics(width_, film_);
        // Samples the same rows as PhaseFinder would, so both ways of finding the phase use the
        // same cells.
        for (const std::int32_t r : PhaseSampleRows(width_, height_, film_.Pitch)) {
            statistics.add(profiles_[static_cast<std::size_t>(r)].data());
        }
        view_.Phase = statistics.bestPhase();
        const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
        view_.Grey.resize(cells);
        if (plainView_) view_.Reference.resize(cells);
        const CellLanes lanes(film_.Pitch, film_.Opaque, view_.Phase);
        for (std::int32_t r = 0; r < rows_; ++r) {
            const std::uint8_t* profile = profiles_[static_cast<std::size_t>(r)].data();
            // The stored profiles run along the film's axis whichever it is, so the line masks
            // separate hidden from seen here for both axes.
            emitCells(r, profile, profile, lanes.UnderLine.data(), lanes.Clear.data(), view_.Phase, totals_);
            // Swapping with an empty vector releases the profile's memory at once, which clear()
            // would not do.
            std::vector<std::uint8_t>().swap(profiles_[static_cast<std::size_t>(r)]);
        }
    } else {
        view_.Phase = *film_.Phase;
    }
    const double cells = static_cast<double>(columns_) * static_cast<double>(rows_);
    const double area = static_cast<double>(film_.Pitch) * film_.Pitch;
    const double clear = static_cast<double>(film_.Pitch - film_.Opaque) * film_.Pitch;
    const double meanInk =
        static_cast<double>(totals_.InkPixels) / (static_cast<double>(width_) * static_cast<double>(height_));
    const auto spread = [cells](double sum, double squares) {
        const double mean = sum / cells;
        // Rounding can push the difference slightly below zero when the cells are nearly equal,
        // and the square root would then give NaN.
        return std::sqrt(std::max(0.0, squares / cells - mean * mean));
    };
    // An artwork without ink skips the division by its mean and leaves the contrasts at their
    // initial values.
    if (meanInk > 0) {
        const RevealTotals& t = totals_;
        const double seen = static_cast<double>(t.WholeSeen) / clear + t.CutSeen;
        // The counts are divided by the clear area to become shares, so their squares are divided
        // by its square before the cut cells' shares are added.
        const double seenSquares = static_cast<double>(t.WholeSeenSquares) / (clear * clear) + t.CutSeenSquares;
        const double plain = static_cast<double>(t.WholeInk) / area + t.CutPlain;
        const double plainSquares = static_cast<double>(t.WholeInkSquares) / (area * area) + t.CutPlainSquares;
        view_.Contrast = spread(seen, seenSquares) / meanInk;
        view_.ReferenceContrast = spread(plain, plainSquares) / meanInk;
    }
    return std::move(view_);
}

}  // namespace latentra
