// The vector kernel that sets mark starts: pixel x (y = x + 1 = Pitch x q + r) holds a start
// where column q - o has the shift Pitch x o + r for some o below the candidates, so 16 pixels
// at a time are compared with the shifts of the columns they can belong to, laid out pixel by
// pixel by a byte shuffle. Written by hand: no library sets bits from shifts.
#include "start_bits.h"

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

template <bool Classed>
__attribute__((target("ssse3"))) void starts(const std::uint8_t* shifts, const std::uint8_t* classes,
                                             std::int64_t pitch, std::int64_t candidates,
                                             std::int64_t classCount, std::size_t chunks, std::uint64_t* out,
                                             std::size_t classStride) {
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
    const std::int64_t kinds = Classed ? classCount : 1;
    std::size_t k = 0;
    for (std::ptrdiff_t group = 0; k < chunks; group += 16)
        for (std::int64_t m = 0; m < pitch && k < chunks; ++m, ++k) {
            __m128i match[kMostStartClasses];
            for (std::int64_t v = 0; v < kinds; ++v) match[v] = _mm_setzero_si128();
            for (std::int64_t o = 0; o < candidates; ++o) {
                const std::ptrdiff_t at = group + base[m] - o;
                const __m128i columns = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shifts + at));
                const __m128i hit = _mm_cmpeq_epi8(_mm_shuffle_epi8(columns, pattern[m]), target[m][o]);
                if constexpr (Classed) {
                    const __m128i kind = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + at)), pattern[m]);
                    for (std::int64_t v = 0; v < kinds; ++v)
                        match[v] = _mm_or_si128(
                            match[v], _mm_and_si128(hit, _mm_cmpeq_epi8(kind, _mm_set1_epi8(static_cast<char>(v)))));
                } else {
                    match[0] = _mm_or_si128(match[0], hit);
                }
            }
            // Reversed, the first pixel lands in the mask's top bit, as in the words.
            for (std::int64_t v = 0; v < kinds; ++v) {
                const auto bits = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_shuffle_epi8(match[v], reverse)));
                out[static_cast<std::size_t>(v) * classStride + k / 4] |= bits << (48 - 16 * (k % 4));
            }
        }
}

}  // namespace
#endif

void VectorStarts([[maybe_unused]] const std::uint8_t* shifts, [[maybe_unused]] const std::uint8_t* classes,
                  [[maybe_unused]] std::int64_t pitch, [[maybe_unused]] std::int64_t candidates,
                  [[maybe_unused]] std::int64_t classCount, [[maybe_unused]] std::size_t chunks,
                  [[maybe_unused]] std::uint64_t* out, [[maybe_unused]] std::size_t classStride) {
#ifdef LATENTRA_VECTOR_STARTS
    if (classes != nullptr)
        starts<true>(shifts, classes, pitch, candidates, classCount, chunks, out, classStride);
    else
        starts<false>(shifts, nullptr, pitch, candidates, 1, chunks, out, classStride);
#endif
}

}  // namespace latentra::raster
