// The vector kernel that sets mark starts: pixel x (y = x + 1 = Pitch x q + r) holds a start
// where column q - o has the shift Pitch x o + r for some o below the candidates, so 16 pixels
// at a time are compared with the shifts of the columns they can belong to, laid out pixel by
// pixel by a byte shuffle. Written by hand: no library sets bits from shifts.
#include "start_bits.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define LATENTRA_VECTOR_STARTS 1
#include <immintrin.h>
#endif

namespace latentra::raster {

bool VectorStartsBuilt() {
#ifdef LATENTRA_VECTOR_STARTS
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
#else
    return false;
#endif
}

#ifdef LATENTRA_VECTOR_STARTS
namespace {

// Chunk k's 16 bits (the first pixel in the top one) into its word, bits 63 - 16 (k % 4) down,
// stored alone.
inline void store(std::uint64_t* words, std::size_t k, int mask) {
    const auto bits = static_cast<std::uint16_t>(mask);
    std::memcpy(reinterpret_cast<unsigned char*>(words + k / 4) + 2 * (3 - k % 4), &bits, sizeof bits);
}

// Kinds: the classes told apart, 0 for none; a constant, so the matches stay in registers.
template <int Kinds>
__attribute__((target("ssse3"))) void starts(const std::uint8_t* shifts, const std::uint8_t* classes,
                                             std::int64_t pitch, std::int64_t candidates, std::size_t chunks,
                                             std::uint64_t* out, std::size_t classStride) {
    // Chunk m of a group of Pitch chunks (16 columns) takes its pixels' columns from base[m]
    // on: pixel i of it is y = 16m + 1 + i past the group's start, in column
    // 16g + (16m + 1 + i) / Pitch with remainder (16m + 1 + i) % Pitch.
    __m128i pattern[16], target[16][kMostStartCandidates];
    std::int64_t base[16];
    for (std::int64_t m = 0; m < pitch; ++m) {
        base[m] = (16 * m + 1) / pitch;
        alignas(16) std::uint8_t lanes[16], remainders[16];
        for (std::int64_t i = 0; i < 16; ++i) {
            lanes[i] = static_cast<std::uint8_t>((16 * m + 1 + i) / pitch - base[m]);
            remainders[i] = static_cast<std::uint8_t>((16 * m + 1 + i) % pitch);
        }
        pattern[m] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        for (std::int64_t o = 0; o < candidates; ++o) {
            alignas(16) std::uint8_t wanted[16];
            for (std::int64_t i = 0; i < 16; ++i) wanted[i] = static_cast<std::uint8_t>(o * pitch + remainders[i]);
            target[m][o] = _mm_load_si128(reinterpret_cast<const __m128i*>(wanted));
        }
    }
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    constexpr bool Classed = Kinds > 0;
    constexpr int kinds = Kinds;
    std::size_t k = 0;
    for (std::ptrdiff_t group = 0; k < chunks; group += 16)
        for (std::int64_t m = 0; m < pitch && k < chunks; ++m, ++k) {
            if constexpr (Classed) {
                // A pixel is the start of one column at most (the starts rise strictly where
                // classes are told apart), so each pixel takes that column's class, or 0xFF.
                __m128i kind = _mm_set1_epi8(static_cast<char>(0xFF));
                for (std::int64_t o = 0; o < candidates; ++o) {
                    const std::ptrdiff_t at = group + base[m] - o;
                    const __m128i columns = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shifts + at));
                    const __m128i hit = _mm_cmpeq_epi8(_mm_shuffle_epi8(columns, pattern[m]), target[m][o]);
                    const __m128i columnKinds =
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + at)), pattern[m]);
                    kind = _mm_or_si128(_mm_and_si128(hit, columnKinds), _mm_andnot_si128(hit, kind));
                }
                // Reversed, the first pixel lands in the mask's top bit, as in the words.
                kind = _mm_shuffle_epi8(kind, reverse);
                for (int v = 0; v < kinds; ++v)
                    store(out + static_cast<std::size_t>(v) * classStride, k,
                          _mm_movemask_epi8(_mm_cmpeq_epi8(kind, _mm_set1_epi8(static_cast<char>(v)))));
            } else {
                __m128i match = _mm_setzero_si128();
                for (std::int64_t o = 0; o < candidates; ++o) {
                    const std::ptrdiff_t at = group + base[m] - o;
                    const __m128i columns = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shifts + at));
                    match = _mm_or_si128(match, _mm_cmpeq_epi8(_mm_shuffle_epi8(columns, pattern[m]), target[m][o]));
                }
                store(out, k, _mm_movemask_epi8(_mm_shuffle_epi8(match, reverse)));
            }
        }
}

__attribute__((target("ssse3"))) void runStarts(const std::uint8_t* shifts, const std::uint8_t* classes,
                                                std::int64_t candidates, std::size_t chunks, std::uint64_t* out,
                                                std::size_t classStride) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // Pixel i of chunk k is y = 16k + 1 + i, and column y - o starts there with the shift o.
    for (std::size_t k = 0; k < chunks; ++k) {
        __m128i hasFirst = zero, hasSecond = zero, firstLast = zero;
        // The farthest column first: the columns of a run in the order they are drawn.
        for (std::int64_t o = candidates - 1; o >= 0; --o) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(16 * k) + 1 - o;
            const __m128i hit = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shifts + at)),
                                               _mm_set1_epi8(static_cast<char>(o)));
            const __m128i kind = _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + at));
            const __m128i first = _mm_and_si128(hit, _mm_cmpeq_epi8(kind, zero));
            const __m128i second = _mm_and_si128(hit, _mm_cmpeq_epi8(kind, one));
            hasFirst = _mm_or_si128(hasFirst, first);
            hasSecond = _mm_or_si128(hasSecond, second);
            firstLast = _mm_andnot_si128(second, _mm_or_si128(firstLast, first));
        }
        const __m128i both = _mm_and_si128(hasFirst, hasSecond);
        const __m128i runs[kRunClasses] = {_mm_andnot_si128(hasSecond, hasFirst), _mm_andnot_si128(hasFirst, hasSecond),
                                           _mm_andnot_si128(firstLast, both), _mm_and_si128(firstLast, both)};
        for (std::int64_t v = 0; v < kRunClasses; ++v)
            store(out + static_cast<std::size_t>(v) * classStride, k, _mm_movemask_epi8(_mm_shuffle_epi8(runs[v], reverse)));
    }
}

}  // namespace
#endif

void VectorStarts([[maybe_unused]] const std::uint8_t* shifts, [[maybe_unused]] const std::uint8_t* classes,
                  [[maybe_unused]] std::int64_t pitch, [[maybe_unused]] std::int64_t candidates,
                  [[maybe_unused]] std::int64_t classCount, [[maybe_unused]] std::size_t chunks,
                  [[maybe_unused]] std::uint64_t* out, [[maybe_unused]] std::size_t classStride) {
#ifdef LATENTRA_VECTOR_STARTS
    switch (classes == nullptr ? 0 : classCount) {
        case 0: starts<0>(shifts, nullptr, pitch, candidates, chunks, out, classStride); break;
        case 1: starts<1>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
        case 2: starts<2>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
        case 3: starts<3>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
        case 4: starts<4>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
        case 5: starts<5>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
        case 6: starts<6>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
        case 7: starts<7>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
        default: starts<8>(shifts, classes, pitch, candidates, chunks, out, classStride); break;
    }
#endif
}

void VectorRunStarts([[maybe_unused]] const std::uint8_t* shifts, [[maybe_unused]] const std::uint8_t* classes,
                     [[maybe_unused]] std::int64_t candidates, [[maybe_unused]] std::size_t chunks,
                     [[maybe_unused]] std::uint64_t* out, [[maybe_unused]] std::size_t classStride) {
#ifdef LATENTRA_VECTOR_STARTS
    runStarts(shifts, classes, candidates, chunks, out, classStride);
#endif
}

}  // namespace latentra::raster
