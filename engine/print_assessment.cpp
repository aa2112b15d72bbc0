// The print assessment: bands through the ink spread into per-cell reflectance, then the two
// figures on the cell grid.
#include "print_assessment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <immintrin.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "contrast_sensitivity.h"
#include "error.h"
#include "number_text.h"

namespace latentra {

namespace {

// A centre of mass lies within half a pitch of its cell's centre.
constexpr double kOffsetScale = kHidingOffsetScale;

// The leak map read back this much at a time by each of its threads: blocks of a few rows, so
// that what each holds of them (the values read and corrected, their greys, the packing) is little.
constexpr std::size_t kLeakReadBytes = std::size_t{256} << 10;

// With its pictures an assessment keeps a byte a cell and four a sample: this caps them near
// 300 MB, and the grid's indices.
constexpr std::int64_t kMaxAssessedCells = std::int64_t{1} << 26;

// The eye resolves nothing above 60 cycles a degree; at twice that the grid's own smoothing (the
// share between sample points) still costs the frequencies the eye weighs most, up to 25 cycles a
// degree, less than 5 %.
constexpr double kSamplesPerDegreeWanted = 200;

// For the error messages: four significant digits unless told otherwise, and a '.' whatever
// separator the user types with.
std::string Text(double value, int digits = 4) { return formatGeneral(static_cast<Real>(value), '.', digits); }

// Nearest whole number, halves away from zero: cheaper than std::lround, which is a call, and
// without a branch on the sign, which the cells' offsets take at random.
long Round(double x) { return static_cast<long>(x + std::copysign(0.5, x)); }

// The sum of a word's eight byte lanes (each up to 255).
std::uint32_t SumLanes(std::uint64_t word) {
    // Neighbouring lanes are first added into four 16-bit lanes of at most 510. The product then
    // gathers all four in its top 16 bits, where the total of at most 2040 fits, and no lower
    // field overflows into it.
    constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFULL;
    const std::uint64_t pairs = (word & kEven) + ((word >> 8) & kEven);
    return static_cast<std::uint32_t>((pairs * 0x0001000100010001ULL) >> 48);
}

// The sum of lane i x i over a word's eight byte lanes: lanes paired into 16 bits, and the
// pairs weighted 0 to 3 by one product whose top 16 bits gather them.
std::uint32_t WeightedLanes(std::uint64_t word) {
    // Lanes 2p and 2p + 1 form pair p, so lane i's weight is 2p, plus 1 when i is odd. A lone 10
    // in lane 5 sits in pair 2: byPair is 20, oddSum is 10, and 2 x 20 + 10 = 50 = 5 x 10. The
    // weighted pairs reach 510 x 6 = 3060 at most, well inside 16 bits.
    constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFULL;
    const std::uint64_t even = word & kEven;
    const std::uint64_t odd = (word >> 8) & kEven;
    const auto byPair = static_cast<std::uint32_t>(((even + odd) * 0x0000000100020003ULL) >> 48);
    const auto oddSum = static_cast<std::uint32_t>((odd * 0x0001000100010001ULL) >> 48);
    return 2 * byPair + oddSum;
}

// Whether the processor runs AVX2, asked once.
bool HasAvx2() {
    // A function's static is initialised once even when several threads arrive together, so
    // workers may call this freely.
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

// CountColumnsWeighted with AVX2: as the reveal counts columns (four row bytes spread over 32
// byte lanes, each tested against its bit), the rows taken from the last up; the sum of k over
// the rows with ink is the sum, over rows k from 1 up, of the ink in rows k and below, so adding
// the count so far after each row but the first gives it (the same modulo 256 as adding k).
__attribute__((target("avx2"))) void CountColumnsWeightedAvx2(const std::uint8_t* const* rows, std::int32_t n,
                                                              std::size_t bytes, std::uint8_t* counts,
                                                              std::uint8_t* weighted) {
    // The byte shuffle works inside each 128-bit half on its own. The four row bytes are repeated
    // through the whole vector first, so the upper half finds bytes 2 and 3 among its own copies.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                            2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    // In memory order the lanes test 0x80, 0x40 and so on down to 0x01. A row's leftmost pixel is
    // the top bit of its byte, so the lanes come out in column order.
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080ULL));
    const std::size_t whole = bytes / 4;
    for (std::size_t c = 0; c < whole; ++c) {
        __m256i count = _mm256_setzero_si256();
        __m256i weight = _mm256_setzero_si256();
        // With ink in rows 1 and 3 of four, the count after rows 3, 2 and 1 is 1, 1 and 2, and
        // these add up to a weight of 4 = 1 + 3. Row 0 adds to the count alone, since its number
        // is 0.
        for (std::int32_t k = n - 1; k >= 0; --k) {
            std::int32_t four;
            std::memcpy(&four, rows[k] + 4 * c, 4);
            const __m256i lanes = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
            // A match compares to 0xFF, which is -1 in a byte, so subtracting it adds one to the
            // count.
            count = _mm256_sub_epi8(count, _mm256_cmpeq_epi8(_mm256_and_si256(lanes, bits), bits));
            if (k > 0) weight = _mm256_add_epi8(weight, count);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts + 32 * c), count);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(weighted + 32 * c), weight);
    }
    // Up to three bytes remain after the groups of four. They are counted pixel by pixel, adding k
    // directly, which agrees with the vector sums modulo 256.
    for (std::size_t i = 4 * whole; i < bytes; ++i) {
        for (int m = 0; m < 8; ++m) {
            std::uint8_t count = 0, weight = 0;
            for (std::int32_t k = 0; k < n; ++k) {
                const bool set = ((rows[k][i] >> (7 - m)) & 1) != 0;
                count = static_cast<std::uint8_t>(count + (set ? 1 : 0));
                weight = static_cast<std::uint8_t>(weight + (set ? k : 0));
            }
            counts[8 * i + static_cast<std::size_t>(m)] = count;
            weighted[8 * i + static_cast<std::size_t>(m)] = weight;
        }
    }
}

// SumCells with one 16-byte vector a cell: byte sums by psadbw, the offsets' weights by
// pmaddubsw; every sum fits its lanes (at most 16 x 255 x 15).
__attribute__((target("avx2"))) void SumCellsAvx2(const std::uint8_t* counts, const std::uint8_t* weighted,
                                                  std::int32_t pitch, std::int32_t cells, const bool* clear,
                                                  CellSums* out) {
    // A cell is loaded as 16 bytes from its first column, whatever its pitch. The pitch must
    // therefore be at most 16, and the arrays must be readable up to 16 bytes from the last cell's
    // start. Bytes past the pitch belong to the next cell and are masked off.
    alignas(16) std::uint8_t own[16] = {};
    alignas(16) std::uint8_t seen[16] = {};
    alignas(16) std::uint8_t offsets[16] = {};
    for (std::int32_t o = 0; o < pitch; ++o) {
        own[o] = 0xFF;
        // `clear` is indexed by the column's offset in the cell, so one mask serves the whole row
        // of cells.
        seen[o] = clear[o] ? 0xFF : 0;
        offsets[o] = static_cast<std::uint8_t>(o);
    }
    const __m128i ownMask = _mm_load_si128(reinterpret_cast<const __m128i*>(own));
    const __m128i seenMask = _mm_load_si128(reinterpret_cast<const __m128i*>(seen));
    const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(offsets));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    // psadbw leaves one sum in the low 16 bits of each 64-bit half. Eight bytes add up to 2040 at
    // most, so reading 16 bits of the upper half loses nothing.
    const auto both = [](__m128i sums) {
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    };
    // Two cells at a time, one in each half of a 256-bit vector; each half's four sums end up
    // side by side as a CellSums and are stored together.
    static_assert(sizeof(CellSums) == 16 && offsetof(CellSums, Seen) == 4 && offsetof(CellSums, AlongX) == 8 &&
                  offsetof(CellSums, AlongY) == 12);
    const __m256i ownMask2 = _mm256_broadcastsi128_si256(ownMask);
    const __m256i seenMask2 = _mm256_broadcastsi128_si256(seenMask);
    const __m256i weights2 = _mm256_broadcastsi128_si256(weights);
    const __m256i zero2 = _mm256_setzero_si256();
    const __m256i ones2 = _mm256_set1_epi16(1);
    std::int32_t j = 0;
    for (; j + 2 <= cells; j += 2) {
        const auto at = static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
        const auto next = at + static_cast<std::size_t>(pitch);
        // The first argument fills the upper half, so cell j lies in the lower half and cell j + 1
        // in the upper, the order in which they are stored into `out`.
        const __m256i c = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(counts + next), reinterpret_cast<const __m128i*>(counts + at));
        const __m256i m = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(weighted + next), reinterpret_cast<const __m128i*>(weighted + at));
        const __m256i mine = _mm256_and_si256(c, ownMask2);
        // Bytes times offsets are added in pairs into 16 bits, at most 255 x (14 + 15) = 7395, and
        // then in pairs into 32 bits. The two shuffles below fold the four partial sums of each
        // half into its lowest lane.
        __m256i x = _mm256_madd_epi16(_mm256_maddubs_epi16(mine, weights2), ones2);
        x = _mm256_add_epi32(x, _mm256_shuffle_epi32(x, 0x4E));
        x = _mm256_add_epi32(x, _mm256_shuffle_epi32(x, 0xB1));
        // Each half's two 64-bit byte sums added into its lowest 32 bits.
        const __m256i massSums = _mm256_sad_epu8(mine, zero2);
        const __m256i seenSums = _mm256_sad_epu8(_mm256_and_si256(c, seenMask2), zero2);
        const __m256i alongYSums = _mm256_sad_epu8(_mm256_and_si256(m, ownMask2), zero2);
        const __m256i mass = _mm256_add_epi32(massSums, _mm256_shuffle_epi32(massSums, 0x4E));
        const __m256i inSeen = _mm256_add_epi32(seenSums, _mm256_shuffle_epi32(seenSums, 0x4E));
        const __m256i alongY = _mm256_add_epi32(alongYSums, _mm256_shuffle_epi32(alongYSums, 0x4E));
        // Interleaving gives mass and seen, then x and y, and joining the low 64 bits of both
        // yields Mass, Seen, AlongX, AlongY in each half. This is the member order asserted above,
        // so reordering CellSums would break the store.
        const __m256i four = _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(mass, inSeen), _mm256_unpacklo_epi32(x, alongY));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), four);
    }
    // An odd number of cells leaves one, handled with the same arithmetic in a single 16-byte
    // vector.
    for (; j < cells; ++j) {
        const auto at = static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + at));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weighted + at));
        const __m128i mine = _mm_and_si128(c, ownMask);
        __m128i x = _mm_madd_epi16(_mm_maddubs_epi16(mine, weights), ones);
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
        CellSums& s = out[j];
        s.Mass = both(_mm_sad_epu8(mine, zero));
        s.Seen = both(_mm_sad_epu8(_mm_and_si128(c, seenMask), zero));
        s.AlongX = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
        s.AlongY = both(_mm_sad_epu8(_mm_and_si128(m, ownMask), zero));
    }
}

// The sums of WholeCells' reflectances, four running side by side.
CellSumsOfReflectance SumReflectances(const WholeCells& w) {
    // The rows hold seen, its square, plain and its square. Cell j goes to column j mod 4 because
    // floating-point addition depends on its order: WholeCellsAvx2 adds in the same four lanes, so
    // both ways end in the same totals.
    double sums[4][4] = {};
    std::int32_t j = 0;
    for (; j + 4 <= w.Count; j += 4) {
        for (std::int32_t k = 0; k < 4; ++k) {
            const double seen = w.Shown[j + k];
            const double plain = w.Plain[j + k];
            sums[0][k] += seen;
            sums[1][k] += seen * seen;
            sums[2][k] += plain;
            sums[3][k] += plain * plain;
        }
    }
    // The last one to three cells all go to column 0, as in the vector version; spreading them out
    // could change the last digits.
    for (; j < w.Count; ++j) {
        sums[0][0] += w.Shown[j];
        sums[1][0] += w.Shown[j] * w.Shown[j];
        sums[2][0] += w.Plain[j];
        sums[3][0] += w.Plain[j] * w.Plain[j];
    }
    const auto total = [](const double (&s)[4]) { return (s[0] + s[1]) + (s[2] + s[3]); };
    return {total(sums[0]), total(sums[1]), total(sums[2]), total(sums[3])};
}

// One cell of WholeCells.
void WholeCell(const WholeCells& w, std::int32_t j) {
    // Coverage is ink over area, capped at 1, and reflectance falls in proportion to it. With
    // paper 0.8, an ink range of 0.7 and mass 32 on an area of 64, plain is 0.8 - 0.7 x 0.5 =
    // 0.45. A cell with no clear area has nothing of its own to show and takes its plain value as
    // seen.
    const double mass = w.Mass[j];
    const double plain = w.Paper - w.InkRange * std::min(mass / w.Area, 1.0);
    const double seen = w.ClearArea > 0 ? w.Paper - w.InkRange * std::min(w.Seen[j] / w.ClearArea, 1.0) : plain;
    double dx = 0;
    double dy = 0;
    if (mass > 0) {
        // Moment over mass is the ink's mean offset in pixels, and dividing by the pitch makes it
        // a fraction of a cell. At pitch 8 the centre is 7 / 16 = 0.4375; ink wholly in column 7
        // gives 0.875 - 0.4375 = 0.4375 to the right. An inkless cell skips the division and keeps
        // offset 0.
        const double perMass = 1 / (mass * w.Pitch);
        dx = (w.MomentX[j] * perMass - w.CentreX) * kOffsetScale;
        dy = (w.MomentY[j] * perMass - w.CentreY) * kOffsetScale;
    }
    w.Plain[j] = plain;
    w.Shown[j] = seen;
    w.Deficit[j] = static_cast<float>(w.Paper - plain);
    w.OffsetX[j] = static_cast<std::int16_t>(Round(dx));
    w.OffsetY[j] = static_cast<std::int16_t>(Round(dy));
    // The view is relative to the paper: bare paper shows as 255 however dark the stock is.
    if (w.View != nullptr) w.View[j] = static_cast<std::uint8_t>(std::clamp<long>(Round(255 * seen / w.Paper), 0, 255));
}

CellSumsOfReflectance WholeCellsOneByOne(const WholeCells& w) {
    // The sums are read back from w.Shown and w.Plain, so both arrays have to be supplied and
    // filled for the whole row before the addition starts.
    for (std::int32_t j = 0; j < w.Count; ++j) WholeCell(w, j);
    return SumReflectances(w);
}

// Four cells at a time, the same operations as WholeCell's (so the same values).
// Without FMA, which would fuse a product and a sum into other values than the loop's.
__attribute__((target("avx2"))) CellSumsOfReflectance WholeCellsAvx2(const WholeCells& w) {
    const __m256d paper = _mm256_set1_pd(w.Paper);
    const __m256d range = _mm256_set1_pd(w.InkRange);
    const __m256d area = _mm256_set1_pd(w.Area);
    // The 1 merely keeps the divisor valid when there is no clear area; `clear` is then false and
    // the quotient is not formed.
    const __m256d clearArea = _mm256_set1_pd(w.ClearArea > 0 ? w.ClearArea : 1.0);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d pitch = _mm256_set1_pd(w.Pitch);
    const __m256d centreX = _mm256_set1_pd(w.CentreX);
    const __m256d centreY = _mm256_set1_pd(w.CentreY);
    const __m256d scale = _mm256_set1_pd(kOffsetScale);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d tiny = _mm256_set1_pd(1e-300);
    const bool clear = w.ClearArea > 0;
    // The sums in four lanes, lane k taking the cells 4 i + k as SumReflectances does.
    __m256d seenSum = _mm256_setzero_pd(), seenSquares = seenSum, plainSum = seenSum, plainSquares = seenSum;
    std::int32_t j = 0;
    for (; j + 4 <= w.Count; j += 4) {
        const __m256d mass = _mm256_loadu_pd(w.Mass + j);
        const __m256d plain = _mm256_sub_pd(paper, _mm256_mul_pd(range, _mm256_min_pd(_mm256_div_pd(mass, area), one)));
        __m256d seen = plain;
        if (clear) {
            const __m256d covered = _mm256_min_pd(_mm256_div_pd(_mm256_loadu_pd(w.Seen + j), clearArea), one);
            seen = _mm256_sub_pd(paper, _mm256_mul_pd(range, covered));
        }
        const __m256d inked = _mm256_cmp_pd(mass, zero, _CMP_GT_OQ);
        // Cells without ink keep their centre (their quotient, kept finite, is masked off).
        const __m256d perMass = _mm256_div_pd(one, _mm256_mul_pd(_mm256_max_pd(mass, tiny), pitch));
        const __m256d dx = _mm256_and_pd(inked, _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_loadu_pd(w.MomentX + j), perMass), centreX), scale));
        const __m256d dy = _mm256_and_pd(inked, _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_loadu_pd(w.MomentY + j), perMass), centreY), scale));
        _mm256_storeu_pd(w.Plain + j, plain);
        _mm256_storeu_pd(w.Shown + j, seen);
        seenSum = _mm256_add_pd(seenSum, seen);
        seenSquares = _mm256_add_pd(seenSquares, _mm256_mul_pd(seen, seen));
        plainSum = _mm256_add_pd(plainSum, plain);
        plainSquares = _mm256_add_pd(plainSquares, _mm256_mul_pd(plain, plain));
        _mm_storeu_ps(w.Deficit + j, _mm256_cvtpd_ps(_mm256_sub_pd(paper, plain)));
        // Halves away from zero, then truncated: Round's rounding.
        const __m128i roundedX = _mm256_cvttpd_epi32(_mm256_add_pd(dx, _mm256_or_pd(half, _mm256_and_pd(dx, sign))));
        const __m128i roundedY = _mm256_cvttpd_epi32(_mm256_add_pd(dy, _mm256_or_pd(half, _mm256_and_pd(dy, sign))));
        // Packing puts the four X offsets in the low 64 bits and the four Y offsets in the high
        // 64, so each store below takes its own half.
        const __m128i x = _mm_packs_epi32(roundedX, roundedY);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w.OffsetX + j), x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w.OffsetY + j), _mm_unpackhi_epi64(x, x));
        if (w.View != nullptr) {
            const __m256d grey = _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(255), seen), paper);
            const __m128i rounded = _mm256_cvttpd_epi32(_mm256_add_pd(grey, _mm256_or_pd(half, _mm256_and_pd(grey, sign))));
            const __m128i limited = _mm_min_epi32(_mm_max_epi32(rounded, _mm_setzero_si128()), _mm_set1_epi32(255));
            // Two packings narrow the four 32-bit greys to bytes, leaving them in the lowest 32
            // bits. Exactly four bytes are then copied, so nothing is written past this group of
            // cells.
            const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(limited, limited), _mm_setzero_si128());
            const auto four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
            std::memcpy(w.View + j, &four, 4);
        }
    }
    alignas(32) double lanes[4][4];
    _mm256_store_pd(lanes[0], seenSum);
    _mm256_store_pd(lanes[1], seenSquares);
    _mm256_store_pd(lanes[2], plainSum);
    _mm256_store_pd(lanes[3], plainSquares);
    // The remaining cells go through WholeCell and into lane 0, after the vector sums, matching
    // the order in SumReflectances.
    for (; j < w.Count; ++j) {
        WholeCell(w, j);
        lanes[0][0] += w.Shown[j];
        lanes[1][0] += w.Shown[j] * w.Shown[j];
        lanes[2][0] += w.Plain[j];
        lanes[3][0] += w.Plain[j] * w.Plain[j];
    }
    const auto total = [](const double (&s)[4]) { return (s[0] + s[1]) + (s[2] + s[3]); };
    return {total(lanes[0]), total(lanes[1]), total(lanes[2]), total(lanes[3])};
}

bool ClearAt(std::int32_t offset, const FilmSettings& film) {
    // The remainder is taken twice because C++ gives a negative one for a negative difference. At
    // pitch 8 and phase 5, offset 2 gives -3, then 5, which is clear if Opaque is 5 or less. The
    // phase must be set before this is called; the Worker's constructor refuses to start without
    // it.
    const std::int32_t p = film.Pitch;
    return ((offset - *film.Phase) % p + p) % p >= film.Opaque;
}

}  // namespace

void CountColumnsWeightedPortable(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes,
                                  std::uint8_t* counts, std::uint8_t* weighted) {
    // Both arrays hold a byte for each of the 8 x bytes columns, padding columns included, and
    // earlier contents are discarded. The weighted sums wrap modulo 256, so they are exact only
    // while the row numbers with ink in a column add up to 255 or less.
    std::fill(counts, counts + 8 * bytes, 0);
    std::fill(weighted, weighted + 8 * bytes, 0);
    for (std::int32_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint8_t b = rows[k][i];
            // Bare bytes are common in a sparse plane and add nothing to either sum.
            if (b == 0) continue;
            for (int m = 0; m < 8; ++m) {
                if (((b >> (7 - m)) & 1) == 0) continue;
                ++counts[8 * i + static_cast<std::size_t>(m)];
                weighted[8 * i + static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(weighted[8 * i + static_cast<std::size_t>(m)] + k);
            }
        }
    }
}

void CountColumnsWeighted(const std::uint8_t* const* rows, std::int32_t n, std::size_t bytes, std::uint8_t* counts,
                          std::uint8_t* weighted) {
    if (HasAvx2()) {
        CountColumnsWeightedAvx2(rows, n, bytes, counts, weighted);
    } else {
        CountColumnsWeightedPortable(rows, n, bytes, counts, weighted);
    }
}

void SumCellsPortable(const std::uint8_t* counts, const std::uint8_t* weighted, std::int32_t pitch,
                      std::int32_t cells, const bool* clear, CellSums* out) {
    // Byte lanes of a cell's counts read as words: the cell's own, and those under clear lines.
    const auto words = static_cast<std::size_t>((pitch + 7) / 8);
    std::array<std::uint64_t, 32> inCell{};
    std::array<std::uint64_t, 32> clearLanes{};
    for (std::int32_t o = 0; o < pitch; ++o) {
        // Offset o lies in byte o % 8 of word o / 8. The shift assumes little-endian loads, as on
        // x86, where the first byte in memory is the lowest.
        const std::uint64_t lane = std::uint64_t{0xFF} << (8 * (o % 8));
        inCell[static_cast<std::size_t>(o / 8)] |= lane;
        if (clear[o]) clearLanes[static_cast<std::size_t>(o / 8)] |= lane;
    }
    for (std::int32_t j = 0; j < cells; ++j) {
        const auto at = static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
        CellSums s;
        for (std::size_t q = 0; q < words; ++q) {
            std::uint64_t w;
            std::uint64_t m;
            std::memcpy(&w, counts + at + 8 * q, 8);
            std::memcpy(&m, weighted + at + 8 * q, 8);
            const std::uint64_t own = w & inCell[q];
            const std::uint32_t sum = SumLanes(own);
            s.Mass += sum;
            s.Seen += SumLanes(w & clearLanes[q]);
            // WeightedLanes counts offsets from the word's own start, so the word's position is
            // added for all its ink at once. A count of 3 at offset 10 lies in word 1, lane 2, and
            // gives 2 x 3 + 8 x 3 = 30.
            s.AlongX += WeightedLanes(own) + static_cast<std::uint32_t>(8 * q) * sum;
            s.AlongY += SumLanes(m & inCell[q]);
        }
        out[j] = s;
    }
}

void SumCells(const std::uint8_t* counts, const std::uint8_t* weighted, std::int32_t pitch, std::int32_t cells,
              const bool* clear, CellSums* out) {
    // The vector version holds a cell in 16 bytes, so wider cells take the word loop even where
    // AVX2 is present.
    if (pitch <= 16 && HasAvx2()) {
        SumCellsAvx2(counts, weighted, pitch, cells, clear, out);
    } else {
        SumCellsPortable(counts, weighted, pitch, cells, clear, out);
    }
}

CellSumsOfReflectance SumWholeCellsPortable(const WholeCells& cells) { return WholeCellsOneByOne(cells); }

CellSumsOfReflectance SumWholeCells(const WholeCells& cells) {
    return HasAvx2() ? WholeCellsAvx2(cells) : WholeCellsOneByOne(cells);
}

namespace {

// Four cells' sums, transposed: each of the four sums of four cells in a vector of doubles; the
// sums fit 31 bits, so they convert as signed.
__attribute__((target("avx2"))) void AddCellSumsAvx2(const CellSums* sums, std::int32_t n, double weight, bool replace,
                                                     double* mass, double* seen, double* alongX, double* alongY) {
    const __m256d by = _mm256_set1_pd(weight);
    // Interleaving leaves Mass of cells 0, 2 and Seen of cells 0, 2 in the lower half, and the
    // same for cells 1, 3 in the upper. Taking lanes 0, 4, 1, 5 gives Mass in the order 0, 1, 2,
    // 3, and lanes 2, 6, 3, 7 give Seen; the upper interleave does likewise for AlongX and AlongY.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    double* const totals[4] = {mass, seen, alongX, alongY};
    std::int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        // [c0 | c1] and [c2 | c3], each cell Mass, Seen, AlongX, AlongY.
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j + 2));
        // [Mass x4, Seen x4] and [AlongX x4, AlongY x4], cells in order.
        const __m256i low = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi32(first, second), order);
        const __m256i high = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi32(first, second), order);
        const __m128i four[4] = {_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1),
                                 _mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)};
        for (int q = 0; q < 4; ++q) {
            // With `replace` the old totals are not even read, so the arrays may still hold the
            // previous row of cells.
            const __m256d before = replace ? _mm256_setzero_pd() : _mm256_loadu_pd(totals[q] + j);
            _mm256_storeu_pd(totals[q] + j, _mm256_add_pd(before, _mm256_mul_pd(by, _mm256_cvtepi32_pd(four[q]))));
        }
    }
    // Fewer than four cells are left for the scalar loop, which does the same product and sum;
    // with none left it does nothing.
    AddCellSumsPortable(sums + j, n - j, weight, replace, mass + j, seen + j, alongX + j, alongY + j);
}

}  // namespace

void AddCellSumsPortable(const CellSums* sums, std::int32_t n, double weight, bool replace, double* mass, double* seen,
                         double* alongX, double* alongY) {
    for (std::int32_t j = 0; j < n; ++j) {
        const CellSums& s = sums[j];
        // `weight` is the share of the plane being added, so calling this for plane after plane
        // builds up the spread ink as a weighted sum. The first call sets the totals and the later
        // ones add.
        mass[j] = (replace ? 0.0 : mass[j]) + weight * s.Mass;
        seen[j] = (replace ? 0.0 : seen[j]) + weight * s.Seen;
        alongX[j] = (replace ? 0.0 : alongX[j]) + weight * s.AlongX;
        alongY[j] = (replace ? 0.0 : alongY[j]) + weight * s.AlongY;
    }
}

void AddCellSums(const CellSums* sums, std::int32_t n, double weight, bool replace, double* mass, double* seen,
                 double* alongX, double* alongY) {
    if (HasAvx2()) {
        AddCellSumsAvx2(sums, n, weight, replace, mass, seen, alongX, alongY);
    } else {
        AddCellSumsPortable(sums, n, weight, replace, mass, seen, alongX, alongY);
    }
}

// Sums just those cells that a sparse plane may touch. `inked` has one word per 64 columns,
// non-zero where the plane may have ink. Cell numbers and their sums come back as parallel lists
// in ascending order. `counts` and `weighted` are scratch space indexed by column, and columns
// outside the visited runs keep stale values.
void SumInkedCells(const std::uint8_t* const* rows, std::int32_t n, std::int32_t width, std::int32_t pitch,
                   const std::uint64_t* inked, const bool* clear, std::uint8_t* counts, std::uint8_t* weighted,
                   std::vector<std::int32_t>& cells, std::vector<CellSums>& sums) {
    cells.clear();
    sums.clear();
    // Rounded up, this includes a cell cut by the right edge; the number of whole cells below
    // leaves it out.
    const std::int32_t columns = (width + pitch - 1) / pitch;
    const std::int32_t wholeColumns = width / pitch;
    const std::int32_t words = (width + 63) / 64;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    // One pointer per row of the band, so n may be at most 256.
    std::array<const std::uint8_t*, 256> from{};
    std::int32_t done = 0;  // cells before this one are summed
    for (std::int32_t w = 0; w < words;) {
        if (inked[w] == 0) {
            ++w;
            continue;
        }
        std::int32_t end = w;
        while (end < words && inked[end] != 0) ++end;
        // The cells over columns 64 w to 64 end, each counted over all its columns.
        const std::int32_t first = std::max(done, 64 * w / pitch);
        const std::int32_t last = std::min(columns, (64 * end + pitch - 1) / pitch);
        w = end;
        // With cells wider than a word, the whole run may lie in a cell already summed.
        if (first >= last) continue;
        done = last;
        // Counting starts on a byte boundary, so it may take in a few columns of the cell before.
        // The results go to 8 x fromByte, which keeps the arrays indexed by true column number.
        const auto fromByte = static_cast<std::size_t>(first) * static_cast<std::size_t>(pitch) / 8;
        const std::size_t toByte = std::min(rowBytes, (static_cast<std::size_t>(last) * static_cast<std::size_t>(pitch) + 7) / 8);
        for (std::int32_t k = 0; k < n; ++k) from[static_cast<std::size_t>(k)] = rows[k] + fromByte;
        CountColumnsWeighted(from.data(), n, toByte - fromByte, counts + 8 * fromByte, weighted + 8 * fromByte);
        // This is 0 when the run touches nothing but the cut cell at the right edge.
        const std::int32_t whole = std::min(last, wholeColumns) - first;
        const std::size_t at = cells.size();
        if (whole > 0) {
            sums.resize(at + static_cast<std::size_t>(whole));
            const auto x = static_cast<std::size_t>(first) * static_cast<std::size_t>(pitch);
            SumCells(counts + x, weighted + x, pitch, whole, clear, sums.data() + at);
            for (std::int32_t j = first; j < first + whole; ++j) cells.push_back(j);
        }
        // The cell cut by the right edge.
        if (last > wholeColumns) {
            const std::int32_t j = wholeColumns;
            const auto x = static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
            CellSums s;
            for (std::int32_t o = 0; o < width - j * pitch; ++o) {
                const std::uint32_t c = counts[x + static_cast<std::size_t>(o)];
                s.Mass += c;
                s.Seen += clear[o] ? c : 0;
                s.AlongX += c * static_cast<std::uint32_t>(o);
                s.AlongY += weighted[x + static_cast<std::size_t>(o)];
            }
            cells.push_back(j);
            sums.push_back(s);
        }
    }
}

// The settings are checked before anything is derived from them, so a bad resolution or pitch
// cannot reach the divisions below. What follows fixes the grid of cells, the coarser grid of
// samples for the eye's filter, and whether a hiding pipeline exists at all. The other methods
// test hiding_ to tell the two kinds of assessment apart.
PrintAssessor::PrintAssessor(std::int32_t width, std::int32_t height, const AssessmentSettings& settings)
    : width_(width), height_(height), settings_(settings), spread_(0), margin_(0), columns_(0), rows_(0) {
    CheckFilmSettings(settings.Film);
    CheckPrintModel(settings.Model);
    if (!(settings.Dpi > 0 && settings.Dpi <= 100000)) {
        throw Error("The artwork's resolution must be above 0 and at most 100000 dpi, not " + Text(settings.Dpi));
    }
    if (!(settings.ViewingDistanceCm >= 5 && settings.ViewingDistanceCm <= 10000)) {
        throw Error("The viewing distance must be 5 to 10000 cm, not " + Text(settings.ViewingDistanceCm));
    }
    if (width < 1 || height < 1) throw Error("The artwork has no pixels");
    // The two are given together or not at all: the leak map's greys are scaled by the mean
    // reflectance, which is known only after the last row.
    if ((settings.LeakRows == nullptr) != (settings.LeakSpool == nullptr)) {
        throw Error("A leak map written row by row needs somewhere to wait for the mean");
    }
    if (settings.ContrastOnly && settings.LeakRows != nullptr) throw Error("An assessment of the contrast alone has no leak map");
    const std::int32_t pitch = settings.Film.Pitch;
    spread_ = SpreadPixels(settings.Model.InkSpreadUm, settings.Dpi);
    margin_ = InkSpread(1, spread_).margin();
    // Ink may reach a row of cells from its direct neighbours but no further. AssessmentSink
    // relies on this, holding three bands at a time.
    if (margin_ > pitch) {
        throw Error("An ink spread of " + Text(settings.Model.InkSpreadUm) + " um is " + Text(spread_, 3) + " px at " +
                    Text(settings.Dpi) + " dpi, more than a cell of " + std::to_string(pitch) + " px");
    }
    // Widened to 64 bits before rounding up, since width + pitch - 1 could pass the 32-bit limit.
    columns_ = static_cast<std::int32_t>((std::int64_t{width} + pitch - 1) / pitch);
    rows_ = static_cast<std::int32_t>((std::int64_t{height} + pitch - 1) / pitch);
    const std::int64_t cells = std::int64_t{columns_} * rows_;
    if (cells > kMaxAssessedCells) {
        throw Error("The artwork has " + std::to_string(columns_) + " x " + std::to_string(rows_) +
                    " cells, more than the " + std::to_string(kMaxAssessedCells) + " an assessment can hold");
    }
    // The grid the eye's filter works on: k x k cells a sample.
    const double cellCm = pitch / settings.Dpi * 2.54;
    const double cellsPerDegree = SamplesPerDegree(cellCm, settings.ViewingDistanceCm);
    // Rounded down so that the samples do not fall below the wanted density: 650 cells a degree
    // give k = 3 and about 217 samples a degree. Below 200 cells a degree each cell is its own
    // sample.
    std::int32_t k = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::floor(cellsPerDegree / kSamplesPerDegreeWanted)));
    // A small artwork limits k, so that columns_ / k and rows_ / k are at least 1.
    k = std::min({k, columns_, rows_});
    cellsPerSample_ = k;
    samplesPerDegree_ = cellsPerDegree / k;
    if (!settings.ContrastOnly) {
        hiding_ = std::make_unique<HidingPipeline>(columns_, rows_, k, columns_ / k, rows_ / k, samplesPerDegree_,
                                                   settings.KeepPictures, settings.LeakSpool);
    }
    if (settings.KeepPictures) view_.assign(static_cast<std::size_t>(cells), 0);
}

PrintAssessor::~PrintAssessor() = default;

// Without a hiding pipeline there is no limit from that side, and the whole number of rows is
// returned.
std::int32_t PrintAssessor::rowsMeasuredInOrder() const { return hiding_ ? hiding_->rowsInOrder() : rows_; }

void PrintAssessor::helpWithTheRest(const std::atomic<bool>& stop) {
    // With the contrast alone there is nothing to help with, and the call returns at once.
    if (hiding_) hiding_->help(stop);
}

void PrintAssessor::choosePhase(std::int32_t phase) {
    // The phase is tried on a copy, so settings_ keeps its old value if the check throws. Call
    // this before making a Worker, whose constructor refuses an unknown phase.
    FilmSettings film = settings_.Film;
    film.Phase = phase;
    CheckFilmSettings(film);
    settings_.Film = film;
}

// A worker has its own buffers and running sums, so workers can measure different rows without
// sharing them until merge(). The count arrays have a byte per column, rounded up to whole row
// bytes, and 64 spare ones so that vector and word reads beginning in the last cell stay inside
// them.
PrintAssessor::Worker::Worker(PrintAssessor& assessor)
    : assessor_(assessor), spread_(assessor.width_, assessor.spread_),
      counts_((static_cast<std::size_t>(assessor.width_) + 7) / 8 * 8 + 64, 0), rowMoments_(counts_.size(), 0),
      mass_(static_cast<std::size_t>(assessor.columns_)), momentX_(mass_.size()), momentY_(mass_.size()),
      seen_(mass_.size()), cellSums_(mass_.size()) {
    if (!assessor.settings_.Film.Phase) throw Error("The film's phase must be known before the print is assessed");
}

// Measures one row of cells. The band is spread into weighted bit planes, the planes' ink is
// summed per cell, coverage becomes reflectance, and the results go into this worker's totals, the
// view and the hiding pipeline. rows[0] is the band's first pixel row; AssessmentSink also
// provides margin() pointers on either side of the band, null where there is no artwork.
void PrintAssessor::Worker::measure(std::int32_t row, const std::uint8_t* const* rows) {
    PrintAssessor& a = assessor_;
    if (row < 0 || row >= a.rows_) throw Error("A row of cells lies outside the artwork");
    const FilmSettings& film = a.settings_.Film;
    const PrintModel& model = a.settings_.Model;
    const std::int32_t pitch = film.Pitch;
    // The artwork's last row of cells may be cut short, and areas and centres below use this
    // height rather than the pitch.
    const std::int32_t valid = std::min(pitch, a.height_ - row * pitch);
    const std::size_t rowBytes = (static_cast<std::size_t>(a.width_) + 7) / 8;
    spread_.apply(rows, valid);

    std::array<bool, 256> clearColumn{};
    std::array<bool, 256> clearRow{};
    for (std::int32_t o = 0; o < pitch; ++o) {
        const bool clear = ClearAt(o, film);
        // The film's lines hide either columns or rows. The other direction is marked clear
        // throughout, so the clear area is always clear columns times clear rows.
        clearColumn[static_cast<std::size_t>(o)] = film.Axis == FilmAxis::X ? clear : true;
        clearRow[static_cast<std::size_t>(o)] = film.Axis == FilmAxis::Y ? clear : true;
    }
    // Byte lanes of a cell's counts read as words: the cell's own, and those under clear lines.
    const auto words = static_cast<std::size_t>((pitch + 7) / 8);
    // The same masks as in SumCellsPortable, for the slower path below; the fused path leaves the
    // masking to SumCells.
    std::array<std::uint64_t, 32> inCell{};
    std::array<std::uint64_t, 32> clearLanes{};
    for (std::int32_t o = 0; o < pitch; ++o) {
        const std::uint64_t lane = std::uint64_t{0xFF} << (8 * (o % 8));
        inCell[static_cast<std::size_t>(o / 8)] |= lane;
        if (clearColumn[static_cast<std::size_t>(o)]) clearLanes[static_cast<std::size_t>(o / 8)] |= lane;
    }
    const std::int32_t wholeColumns = a.width_ / pitch;
    std::array<const std::uint8_t*, 256> picked{};
    // Adds `weight` x the column counts of the chosen rows to `into`, cell by cell: all the
    // cell's columns, or only the clear ones (`clearOnly`); with `moment`, each column's count
    // weighted by its offset in the cell as well.
    // The first plane's counts replace what the arrays held (`replace`), later ones add to them.
    const auto addCounts = [&](std::int32_t n, double weight, std::vector<double>& into, std::vector<double>* moment,
                               bool clearOnly, bool replace) {
        if (replace) {
            // Cleared up front because two cases rely on it: a first plane with no chosen rows
            // returns just below and must leave zeros, and the cut cells at the right edge are
            // added with += alone.
            std::fill(into.begin(), into.end(), 0.0);
            if (moment != nullptr) std::fill(moment->begin(), moment->end(), 0.0);
        }
        if (n == 0) return;
        CountColumns(picked.data(), n, rowBytes, counts_.data());
        const std::array<std::uint64_t, 32>& taken = clearOnly ? clearLanes : inCell;
        for (std::int32_t j = 0; j < wholeColumns; ++j) {
            const std::uint8_t* cell = counts_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
            std::uint32_t sum = 0;
            std::uint32_t weighted = 0;
            for (std::size_t q = 0; q < words; ++q) {
                std::uint64_t w;
                std::memcpy(&w, cell + 8 * q, 8);
                sum += SumLanes(w & taken[q]);
                if (moment != nullptr) {
                    const std::uint64_t own = w & inCell[q];
                    // The moment takes the cell's whole ink even when the sum is limited to clear
                    // columns.
                    weighted += WeightedLanes(own) + static_cast<std::uint32_t>(8 * q) * SumLanes(own);
                }
            }
            double& total = into[static_cast<std::size_t>(j)];
            total = (replace ? 0.0 : total) + weight * sum;
            if (moment != nullptr) {
                double& m = (*moment)[static_cast<std::size_t>(j)];
                m = (replace ? 0.0 : m) + weight * weighted;
            }
        }
        // A cell cut by the artwork's right edge.
        for (std::int32_t j = wholeColumns; j < a.columns_; ++j) {
            const std::int32_t x = j * pitch;
            std::uint32_t sum = 0;
            std::uint32_t weighted = 0;
            for (std::int32_t o = 0; o < a.width_ - x; ++o) {
                const std::uint32_t c = counts_[static_cast<std::size_t>(x + o)];
                sum += !clearOnly || clearColumn[static_cast<std::size_t>(o)] ? c : 0;
                weighted += c * static_cast<std::uint32_t>(o);
            }
            into[static_cast<std::size_t>(j)] += weight * sum;
            if (moment != nullptr) (*moment)[static_cast<std::size_t>(j)] += weight * weighted;
        }
    };
    // Vertical lines see whole columns, and the rows' moment fits a byte a column while the row
    // numbers add up to 255 at most: one pass over the band gives every sum of a cell.
    const bool fused = film.Axis == FilmAxis::X && valid * (valid - 1) / 2 <= 255;
    for (std::int32_t p = 0; fused && p < spread_.planes(); ++p) {
        // A plane without a pixel in the band would add only zeros.
        if (spread_.empty(p)) continue;
        const double weight = spread_.weight(p);
        for (std::int32_t k = 0; k < valid; ++k) picked[static_cast<std::size_t>(k)] = spread_.row(p, k);
        // A plane of a few pixels (never the first, which sets the sums): only its cells with ink,
        // since the others would add zeros.
        if (const std::uint64_t* inked = spread_.inkedWords(p); inked != nullptr && p > 0) {
            SumInkedCells(picked.data(), valid, a.width_, pitch, inked, clearColumn.data(), counts_.data(), rowMoments_.data(),
                          inkedCells_, inkedSums_);
            for (std::size_t i = 0; i < inkedCells_.size(); ++i) {
                // Lists are parallel, so entry i's sums belong to cell inkedCells_[i]; cells not
                // listed keep what the earlier planes gave them.
                const auto c = static_cast<std::size_t>(inkedCells_[i]);
                const CellSums& sums = inkedSums_[i];
                mass_[c] += weight * sums.Mass;
                seen_[c] += weight * sums.Seen;
                momentX_[c] += weight * sums.AlongX;
                momentY_[c] += weight * sums.AlongY;
            }
            continue;
        }
        CountColumnsWeighted(picked.data(), valid, rowBytes, counts_.data(), rowMoments_.data());
        const std::uint8_t* const counted = counts_.data();
        const std::uint8_t* const moments = rowMoments_.data();
        double* const massOut = mass_.data();
        double* const seenOut = seen_.data();
        double* const momentXOut = momentX_.data();
        double* const momentYOut = momentY_.data();
        // For the cut cell at the edge, the same set-or-add rule that AddCellSums applies to whole
        // cells: plane 0 overwrites the previous row's totals and later planes add.
        const auto keep = [&](std::size_t c, std::uint32_t mass, std::uint32_t seen, std::uint32_t alongX, std::uint32_t alongY) {
            massOut[c] = (p == 0 ? 0.0 : massOut[c]) + weight * mass;
            seenOut[c] = (p == 0 ? 0.0 : seenOut[c]) + weight * seen;
            momentXOut[c] = (p == 0 ? 0.0 : momentXOut[c]) + weight * alongX;
            momentYOut[c] = (p == 0 ? 0.0 : momentYOut[c]) + weight * alongY;
        };
        // The whole cells go in two steps, integer sums first and then their weighted addition, so
        // both can run in vectors.
        SumCells(counted, moments, pitch, wholeColumns, clearColumn.data(), cellSums_.data());
        AddCellSums(cellSums_.data(), wholeColumns, weight, p == 0, massOut, seenOut, momentXOut, momentYOut);
        // A cell cut by the artwork's right edge.
        for (std::int32_t j = wholeColumns; j < a.columns_; ++j) {
            const auto at = static_cast<std::size_t>(j) * static_cast<std::size_t>(pitch);
            std::uint32_t mass = 0, seen = 0, alongX = 0, alongY = 0;
            for (std::int32_t o = 0; o < a.width_ - j * pitch; ++o) {
                const std::uint32_t c = counted[at + static_cast<std::size_t>(o)];
                mass += c;
                seen += clearColumn[static_cast<std::size_t>(o)] ? c : 0;
                alongX += c * static_cast<std::uint32_t>(o);
                alongY += moments[at + static_cast<std::size_t>(o)];
            }
            keep(static_cast<std::size_t>(j), mass, seen, alongX, alongY);
        }
    }
    // The general path counts the band several times: once for the mass, once for each bit of the
    // row number, and once for the rows under clear lines. Its sums mean the same as the fused
    // path's, so the reflectance code below serves both.
    for (std::int32_t p = 0; !fused && p < spread_.planes(); ++p) {
        if (spread_.empty(p)) continue;
        const double weight = spread_.weight(p);
        for (std::int32_t k = 0; k < valid; ++k) picked[static_cast<std::size_t>(k)] = spread_.row(p, k);
        // The ink's centres only place the loss on the hiding grid.
        const bool centres = a.hiding_ != nullptr;
        addCounts(valid, weight, mass_, centres ? &momentX_ : nullptr, false, p == 0);
        // A single row has moment 0, and the loop over bits does not run for it. Without this the
        // previous row's moments would remain.
        if (p == 0 && valid == 1) std::fill(momentY_.begin(), momentY_.end(), 0.0);
        // The rows' moment as bit slices: sum of k x ink = sum over q of 2^q x the ink of the rows
        // whose number has bit q set.
        for (std::int32_t q = 0; centres && (1 << q) < valid; ++q) {
            std::int32_t n = 0;
            for (std::int32_t k = 0; k < valid; ++k) {
                if ((k >> q) & 1) picked[static_cast<std::size_t>(n++)] = spread_.row(p, k);
            }
            // Plane 0's first slice is what clears the old moments; later slices and planes have
            // to add.
            addCounts(n, weight * (1 << q), momentY_, nullptr, false, p == 0 && q == 0);
        }
        std::int32_t n = 0;
        for (std::int32_t k = 0; k < valid; ++k) {
            if (clearRow[static_cast<std::size_t>(k)]) picked[static_cast<std::size_t>(n++)] = spread_.row(p, k);
        }
        // For horizontal lines the clear rows are picked and all their columns count. For vertical
        // lines all rows are picked and the count is limited to clear columns.
        addCounts(n, weight, seen_, nullptr, film.Axis == FilmAxis::X, p == 0);
    }

    std::int32_t clearRows = 0;
    for (std::int32_t k = 0; k < valid; ++k) clearRows += clearRow[static_cast<std::size_t>(k)] ? 1 : 0;
    const double paper = model.PaperReflectance;
    const auto at = static_cast<std::size_t>(row) * static_cast<std::size_t>(a.columns_);
    // At a Yule-Nielsen factor of exactly 1 reflectance is linear in coverage, and the whole cells
    // can take the vector path. Other factors go cell by cell through HalftoneReflectance.
    const bool linear = model.YuleNielsen == 1;
    const double inkRange = model.PaperReflectance - model.InkReflectance;
    const auto reflectance = [&](double coverage) {
        return linear ? paper - inkRange * std::min(coverage, 1.0) : HalftoneReflectance(model, coverage);
    };
    std::int32_t clearWhole = 0;
    for (std::int32_t o = 0; o < pitch; ++o) clearWhole += clearColumn[static_cast<std::size_t>(o)] ? 1 : 0;
    // Locals for what the loop writes and adds to, so that its byte stores (the view) cannot make
    // the compiler reload them for every cell; the sums are added in the same order as ever.
    if (!out_ && a.hiding_) out_ = a.hiding_->spare();
    if (!out_) {
        out_ = std::make_unique<HidingCells>();
        out_->Deficit.resize(static_cast<std::size_t>(a.columns_));
        out_->OffsetX.resize(static_cast<std::size_t>(a.columns_));
        out_->OffsetY.resize(static_cast<std::size_t>(a.columns_));
    }
    float* const deficit = out_->Deficit.data();
    std::int16_t* const offsetX = out_->OffsetX.data();
    std::int16_t* const offsetY = out_->OffsetY.data();
    // Each row of cells has its own stretch of the view, so workers on different rows do not write
    // the same bytes.
    std::uint8_t* const view = a.view_.empty() ? nullptr : a.view_.data() + at;
    const double* const massOf = mass_.data();
    const double* const seenOf = seen_.data();
    const double* const momentXOf = momentX_.data();
    const double* const momentYOf = momentY_.data();
    double seenSum = seenSum_, seenSquares = seenSquares_, plainSum = plainSum_, areaSum = area_;
    double plainCells = plainCells_, plainSquares = plainSquares_;
    // The mean of the offsets 0 to valid - 1, as a fraction of the pitch. Eight rows at pitch 8
    // give 7 / 16 = 0.4375, and a cut band gets the centre of the rows it has.
    const double centreY = (valid - 1) / (2.0 * pitch);
    const double wholeCentreX = (pitch - 1) / (2.0 * pitch);
    std::int32_t first = 0;
    if (linear && wholeColumns > 0) {
        plain_.resize(static_cast<std::size_t>(wholeColumns));
        shown_.resize(static_cast<std::size_t>(wholeColumns));
        const WholeCells cells{massOf, seenOf, momentXOf, momentYOf, wholeColumns, double{1} * pitch * valid,
                               double{1} * clearWhole * clearRows, paper, inkRange, double{1} * pitch, wholeCentreX,
                               centreY, deficit, offsetX, offsetY, plain_.data(), shown_.data(), view};
        const CellSumsOfReflectance sums = SumWholeCells(cells);
        seenSum += sums.Seen;
        seenSquares += sums.SeenSquares;
        // Two means are kept apart: plainSum weights a cell by its area, for the print's overall
        // darkening, while plainCells counts cells equally, for the deviation between cells.
        plainSum += sums.Plain * cells.Area;
        areaSum += cells.Area * wholeColumns;
        plainCells += sums.Plain;
        plainSquares += sums.PlainSquares;
        // The loop below then takes over at the cut cell, or does nothing when the width is a
        // multiple of the pitch.
        first = wholeColumns;
    }
    for (std::int32_t j = first; j < a.columns_; ++j) {
        const auto c = static_cast<std::size_t>(j);
        const std::int32_t cellWidth = std::min(pitch, a.width_ - j * pitch);
        std::int32_t clearColumns = clearWhole;
        if (cellWidth < pitch) {
            // A cut cell may have lost clear or opaque columns, so the clear ones it still has are
            // counted afresh.
            clearColumns = 0;
            for (std::int32_t o = 0; o < cellWidth; ++o) clearColumns += clearColumn[static_cast<std::size_t>(o)] ? 1 : 0;
        }
        const double area = double{1} * cellWidth * valid;
        const double clearArea = double{1} * clearColumns * clearRows;
        const double mass = massOf[c];
        const double plain = reflectance(mass / area);
        const double seen = clearArea > 0 ? reflectance(seenOf[c] / clearArea) : plain;
        double dx = 0;
        double dy = 0;
        if (mass > 0) {
            const double perMass = 1 / (mass * pitch);
            // A cut cell's ink is measured from the centre of the part that exists; the whole
            // cell's centre would make evenly spread ink look shifted to the left.
            dx = momentXOf[c] * perMass - (cellWidth == pitch ? wholeCentreX : (cellWidth - 1) / (2.0 * pitch));
            dy = momentYOf[c] * perMass - centreY;
        }
        deficit[c] = static_cast<float>(paper - plain);
        offsetX[c] = static_cast<std::int16_t>(Round(dx * kOffsetScale));
        offsetY[c] = static_cast<std::int16_t>(Round(dy * kOffsetScale));
        if (view != nullptr) view[c] = static_cast<std::uint8_t>(std::clamp<long>(Round(255 * seen / paper), 0, 255));
        seenSum += seen;
        seenSquares += seen * seen;
        plainSum += plain * area;
        areaSum += area;
        plainCells += plain;
        plainSquares += plain * plain;
    }
    seenSum_ = seenSum;
    seenSquares_ = seenSquares;
    plainSum_ = plainSum;
    area_ = areaSum;
    plainCells_ = plainCells;
    plainSquares_ = plainSquares;
    // finish() compares the merged count with the number of rows, so a row left out is noticed
    // there.
    ++bands_;
    // Ownership of the cells moves to the pipeline and out_ is empty afterwards.
    if (a.hiding_) a.hiding_->add(row, std::move(out_));
}

// Adds a worker's totals. Call it once per worker, after its last row: a second call would count
// its bands twice. No lock is taken, so calls from several threads must not overlap.
void PrintAssessor::merge(const Worker& worker) {
    seenSum_ += worker.seenSum_;
    seenSquares_ += worker.seenSquares_;
    plainSum_ += worker.plainSum_;
    area_ += worker.area_;
    plainCells_ += worker.plainCells_;
    plainSquares_ += worker.plainSquares_;
    bands_ += worker.bands_;
}

// Turns the merged sums into the figures and can be called once, because the view is moved out and
// the pipeline is given up. All workers must have been merged first, or the count of bands falls
// short and this throws.
Assessment PrintAssessor::finish(unsigned threads) {
    if (finished_) throw Error("The assessment has already been taken");
    if (bands_ != rows_) throw Error("The artwork ended before its last row of cells");
    finished_ = true;
    Assessment result;
    const PrintModel& model = settings_.Model;
    result.Phase = *settings_.Film.Phase;
    result.SpreadPixels = spread_;
    const double cells = double{1} * columns_ * rows_;
    const double meanSeen = seenSum_ / cells;
    // The average drop below bare paper, with cut cells weighted by their smaller area. With no
    // ink it is 0, and the contrasts keep their default values rather than being divided by it.
    const double darkening = model.PaperReflectance - plainSum_ / area_;
    if (darkening > 0) {
        // The standard deviation over cells, from the mean square less the squared mean. Half the
        // cells at 0.4 and half at 0.6 give 0.26 - 0.25 = 0.01 and so 0.1; a darkening of 0.3
        // makes that 0.33. Rounding can push the difference for a uniform print slightly below 0,
        // hence the limit before the root.
        result.Contrast = std::sqrt(std::max(0.0, seenSquares_ / cells - meanSeen * meanSeen)) / darkening;
        const double meanPlain = plainCells_ / cells;
        result.PlainContrast = std::sqrt(std::max(0.0, plainSquares_ / cells - meanPlain * meanPlain)) / darkening;
    }

    result.CellsPerSample = cellsPerSample_;
    result.SamplesPerDegree = samplesPerDegree_;
    // An assessment of the contrast alone ends here, with the view if pictures are kept.
    if (!hiding_) {
        if (settings_.KeepPictures) {
            result.ViewColumns = columns_;
            result.ViewRows = rows_;
            result.View = std::move(view_);
        }
        return result;
    }
    HidingResult hiding = hiding_->finish();
    // The pipeline reports the loss against paper, so the mean reflectance is the paper's less
    // that.
    const double mean = model.PaperReflectance - hiding.MeanLoss;
    result.MeanReflectance = mean;
    const double rms = hiding.RootMeanSquare;
    const std::vector<float>& filtered = hiding.Filtered;
    result.Hiding = mean > 0 ? rms / mean : 0;
    // A deviation of kLeakMapRange times the mean lies 127 steps from the middle grey of 128. A
    // mean of 0 gives scale 0 and an even grey map instead of a division by zero.
    const double scale = mean > 0 ? 127 / (mean * kLeakMapRange) : 0;
    if (settings_.LeakRows != nullptr) {
        const std::int32_t across = columns_ / cellsPerSample_;
        RevealRowSink& sink = *settings_.LeakRows;
        sink.viewBegins(across, rows_ / cellsPerSample_);
        // Zero threads would leave no grey buffer and a read size of 0.
        threads = std::max(1U, threads);
        std::vector<std::vector<std::uint8_t>> greys(threads);
        std::mutex mutex;
        std::map<std::int32_t, std::vector<std::uint8_t>> packed;  // by first row, until written
        hiding_->filteredBlocks(
            threads,
            [&](unsigned thread, std::int32_t first, std::int32_t count, const float* values) {
                // Each thread number has its own buffer, reused from block to block, so the greys
                // need no lock.
                std::vector<std::uint8_t>& grey = greys[thread];
                grey.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(across));
                LeakGreys(values, grey.size(), scale, grey.data());
                // Packing is the slow part and runs outside the lock, which covers nothing but the
                // entry in the shared map.
                std::vector<std::uint8_t> block = sink.packRows(first, count, grey);
                const std::lock_guard lock(mutex);
                packed[first] = std::move(block);
            },
            [&](std::int32_t first, std::int32_t count) {
                std::vector<std::uint8_t> block;
                {
                    // The block is taken out of the map under the lock and passed on after it is
                    // released, so threads that are packing do not wait for the sink to write.
                    const std::lock_guard lock(mutex);
                    const auto found = packed.find(first);
                    if (found == packed.end()) throw std::logic_error("A block of the leak map was written twice");
                    block = std::move(found->second);
                    packed.erase(found);
                }
                sink.viewPacked(first, count, std::move(block));
            },
            kLeakReadBytes * threads);
    }
    // Lets go of the pipeline before the pictures are built. `filtered` stays valid, since it
    // refers to the local `hiding` and not to the pipeline.
    hiding_.reset();
    if (settings_.KeepPictures) {
        result.ViewColumns = columns_;
        result.ViewRows = rows_;
        result.View = std::move(view_);
    }
    // A map already sent to the sink row by row is not kept in the result a second time.
    if (settings_.KeepPictures && settings_.LeakRows == nullptr) {
        result.LeakColumns = columns_ / cellsPerSample_;
        result.LeakRows = rows_ / cellsPerSample_;
        result.Leak.resize(filtered.size());
        LeakGreys(filtered.data(), filtered.size(), scale, result.Leak.data());
    }
    return result;
}

namespace {

// Limited to -1 to 256 before the rounding's truncation (beyond a long's range a conversion is
// undefined), then to 0 to 255.
std::uint8_t LeakGrey(float value, double scale) {
    // No deviation gives 128, positive values are lighter and negative ones darker. The comparison
    // with -1 is false for a value that is not a number, so such a value takes the -1 branch and
    // ends as grey 0.
    const double x = 128 + value * scale;
    const double rounded = x + std::copysign(0.5, x);
    const double limited = rounded > -1 ? std::min(rounded, 256.0) : -1.0;
    return static_cast<std::uint8_t>(std::clamp<long>(static_cast<long>(limited), 0, 255));
}

// Four greys as LeakGrey gives them, but limited to -1 to 256 before the rounding's truncation,
// so that they fit 32 bits (packing them to bytes with saturation then limits them to 0 to 255).
__attribute__((target("avx2"), always_inline)) inline __m128i FourLeakGreys(const float* from, __m256d scale) {
    const __m256d x = _mm256_add_pd(_mm256_set1_pd(128), _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(from)), scale));
    const __m256d rounded = _mm256_add_pd(x, _mm256_or_pd(_mm256_set1_pd(0.5), _mm256_and_pd(x, _mm256_set1_pd(-0.0))));
    // max takes its second operand where the first is not a number, as the scalar conversion
    // gives its lowest value there: grey 0 both ways.
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(rounded, _mm256_set1_pd(-1)), _mm256_set1_pd(256)));
}

__attribute__((target("avx2"))) void LeakGreysAvx2(const float* values, std::size_t n, double scale, std::uint8_t* out) {
    const __m256d by = _mm256_set1_pd(scale);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Two groups of four become eight 16-bit values and then eight bytes. The limits -1 and
        // 256 survive the first packing unchanged and are cut to 0 and 255 by the second.
        const __m128i words = _mm_packs_epi32(FourLeakGreys(values + i, by), FourLeakGreys(values + i + 4, by));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    // The last one to seven values use the scalar rule, which gives the same greys, so the result
    // does not depend on where a block ends.
    for (; i < n; ++i) out[i] = LeakGrey(values[i], scale);
}

}  // namespace

void LeakGreysPortable(const float* values, std::size_t n, double scale, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = LeakGrey(values[i], scale);
}

void LeakGreys(const float* values, std::size_t n, double scale, std::uint8_t* out) {
    if (HasAvx2()) {
        LeakGreysAvx2(values, n, scale, out);
    } else {
        LeakGreysPortable(values, n, scale, out);
    }
}

// Three bands are kept in rotation because a row of cells can be measured only once its lower
// neighbour has arrived, and its upper neighbour is still needed then.
AssessmentSink::AssessmentSink(PrintAssessor& assessor, std::int32_t width, std::int32_t height, std::int32_t pitch)
    : assessor_(assessor), worker_(assessor), width_(width), height_(height), pitch_(pitch),
      rowBytes_((static_cast<std::size_t>(width) + 7) / 8), bands_(3) {
    for (auto& band : bands_) band.assign(rowBytes_ * static_cast<std::size_t>(pitch), 0);
}

// Copies one band into its slot and measures the row before it. Bands must arrive from the top
// without gaps: the slot is row % 3, so a skipped or repeated row would leave the wrong neighbours
// in place.
void AssessmentSink::consumeBand(std::int32_t row, const BandStrip& strip) {
    if (row != received_ || row >= assessor_.rows()) throw Error("Rows of cells arrived out of order");
    const std::int32_t valid = std::min(pitch_, height_ - row * pitch_);
    if (strip.width() != width_ || strip.height() < valid) throw Error("A band does not match the artwork's size");
    std::vector<std::uint8_t>& band = bands_[static_cast<std::size_t>(row % 3)];
    for (std::int32_t k = 0; k < valid; ++k) {
        std::memcpy(band.data() + static_cast<std::size_t>(k) * rowBytes_, strip.row(k).data(), rowBytes_);
    }
    // Counted before measuring, since measure() treats rows of cells from received_ on as absent
    // and the band just copied is the lower neighbour it needs.
    ++received_;
    if (row > 0) measure(row - 1);
}

// The last row has no lower neighbour to wait for and is measured here. Call this once, after the
// last band, because it merges the worker's totals into the assessor.
void AssessmentSink::finish() {
    if (received_ > 0) measure(received_ - 1);
    assessor_.merge(worker_);
}

void AssessmentSink::measure(std::int32_t row) {
    const std::int32_t margin = assessor_.margin();
    const std::int32_t valid = std::min(pitch_, height_ - row * pitch_);
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(valid + 2 * margin), nullptr);
    for (std::int32_t i = 0; i < valid + 2 * margin; ++i) {
        // At pitch 8 and margin 3, row 2 needs pixel rows 13 to 26: the end of band 1 in slot 1,
        // all of band 2 in slot 2, and the start of band 3 in slot 0.
        const std::int64_t y = std::int64_t{row} * pitch_ - margin + i;
        // Rows above or below the artwork, or not yet received, keep a null pointer.
        if (y < 0 || y >= height_ || y / pitch_ >= received_) continue;
        const auto& band = bands_[static_cast<std::size_t>((y / pitch_) % 3)];
        rows[static_cast<std::size_t>(i)] = band.data() + static_cast<std::size_t>(y % pitch_) * rowBytes_;
    }
    // The pointer is moved past the upper margin, so index 0 is the band's first row and the
    // margin above has negative indices.
    worker_.measure(row, rows.data() + margin);
}

void FeatureFinder::keepMark(std::int32_t length) {
    // Zero stands for "none found yet", so the first length is taken as it is and later ones only
    // if shorter.
    if (length > 0 && (sizes_.Mark == 0 || length < sizes_.Mark)) sizes_.Mark = length;
}

void FeatureFinder::keepGap(std::int32_t length) {
    if (length > 0 && (sizes_.Gap == 0 || length < sizes_.Gap)) sizes_.Gap = length;
}

// Looks through one band for the smallest mark, the smallest gap and the presence of bars,
// updating sizes_ across calls. Marks are measured on all rows laid over each other, because the
// narrow top row of a round dot would otherwise pass for a small mark. Gaps across are taken row
// by row, and gaps down a column from bits of several rows.
void FeatureFinder::add(const BandStrip& strip, std::int32_t validRows) {
    const std::size_t bytes = strip.rowBytes();
    std::vector<std::uint8_t> any(bytes, 0);
    std::vector<std::uint8_t> all(bytes, 0xFF);
    // Runs along one packed row: marks (of `markRuns`) and the gaps between two marks.
    // Runs along one packed row, found from the pixels where the colour changes, 64 at a time.
    const std::size_t words = (static_cast<std::size_t>(width_) + 63) / 64;
    const auto runs = [&](const std::uint8_t* row, bool markRuns, bool gapRuns) {
        std::int32_t start = 0;
        bool ink = false;
        bool seenInk = false;
        std::uint64_t previous = 0;  // the last pixel of the word before
        const auto close = [&](std::int32_t x) {
            const std::int32_t length = x - start;
            if (ink && markRuns) keepMark(length);
            // Paper counts as a gap only between two marks: seenInk rules out the stretch before
            // the first, and the stretch after the last is not closed at all.
            if (!ink && seenInk && x < width_ && gapRuns) keepGap(length);
            seenInk = seenInk || ink;
            ink = !ink;
            start = x;
        };
        for (std::size_t i = 0; i < words; ++i) {
            // Zeros stand in for the bytes missing from the last word, so nothing is read past the
            // row.
            std::uint8_t bytes8[8] = {};
            const std::size_t at = i * 8;
            std::memcpy(bytes8, row + at, std::min<std::size_t>(8, bytes - at));
            std::uint64_t w;
            std::memcpy(&w, bytes8, 8);
            // The load puts the row's first byte lowest; swapping the bytes makes the leftmost
            // pixel the top bit, which the shift and the leading-zero count below depend on.
            w = __builtin_bswap64(w);
            // A bit is set where a pixel differs from the one to its left, and `previous` supplies
            // that neighbour across the word boundary. Pixels 0110 give 0101: ink starts at column
            // 1 and ends before column 3, a mark 2 wide.
            std::uint64_t changes = w ^ ((w >> 1) | (previous << 63));
            previous = w & 1U;
            // No change is looked for past the row's last pixel.
            const std::int64_t left = std::int64_t{width_} - static_cast<std::int64_t>(64 * i);
            if (left < 64) changes &= ~(~std::uint64_t{0} >> left);
            while (changes != 0) {
                // The leading zeros give the leftmost change, so runs are closed from left to
                // right, as `start` requires.
                const int bit = std::countl_zero(changes);
                close(static_cast<std::int32_t>(64 * i) + bit);
                changes &= ~(std::uint64_t{1} << (63 - bit));
            }
        }
        // A mark that touches the right edge has no change after it and is closed at the width.
        if (ink) close(width_);
    };
    for (std::int32_t k = 0; k < validRows; ++k) {
        const std::uint8_t* row = strip.row(k).data();
        for (std::size_t i = 0; i < bytes; ++i) {
            any[i] |= row[i];
            all[i] &= row[i];
        }
        runs(row, false, true);
    }
    // The marks' widths: runs of the band's rows laid over each other.
    runs(any.data(), true, false);
    // `all` starts as ones, so bits past the width could stay set and look like a column of ink.
    ClearPaddingBits(all.data(), width_);
    // A column inked in all the band's rows marks a bar. One row alone proves nothing, since there
    // any inked pixel would qualify.
    if (validRows >= 2 && std::any_of(all.begin(), all.end(), [](std::uint8_t b) { return b != 0; })) sizes_.Bars = true;
    // Gaps down a column between two marks within the band, words of 64 columns at a time (the
    // last word's bytes past the row's end taken as paper).
    const std::size_t rowWords = (bytes + 7) / 8;
    const auto word = [&](std::int32_t k, std::size_t w) {
        std::uint64_t value = 0;
        std::memcpy(&value, strip.row(k).data() + 8 * w, std::min<std::size_t>(8, bytes - 8 * w));
        return value;
    };
    // A gap needs an inked row above and one below, hence the + 2. Lengths are tried from 1
    // upwards, so the first one found is the band's shortest.
    for (std::int32_t length = 1; length + 2 <= validRows; ++length) {
        // From here on a find could not improve on the smallest gap already known.
        if (sizes_.Gap != 0 && length >= sizes_.Gap) break;
        bool found = false;
        for (std::int32_t top = 1; top + length < validRows && !found; ++top) {
            for (std::size_t w = 0; w < rowWords && !found; ++w) {
                // The columns with ink just above and just below the candidate rows; the loop
                // after it strikes out those with ink anywhere between, and any bit left is a gap
                // of exactly this length.
                std::uint64_t lanes = word(top - 1, w) & word(top + length, w);
                for (std::int32_t k = top; k < top + length && lanes != 0; ++k) lanes &= ~word(k, w);
                found = lanes != 0;
            }
        }
        if (found) {
            keepGap(length);
            break;
        }
    }
}

}  // namespace latentra
