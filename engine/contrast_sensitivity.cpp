// The sensitivity filter by overlap-save on tiles of 256 x 256 samples. Its transforms are written
// here rather than taken from a library: of Debian's FFT libraries, FFTW is GPL and kissfft runs
// one transform at a time without vector instructions, about five times slower than these, which
// run eight columns at once in the lanes of one vector and filter two real tiles as the real and
// imaginary parts of one complex tile (the response is real and even, so the parts stay apart).
#include "contrast_sensitivity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace latentra {

namespace {

constexpr std::int32_t kTile = SensitivityTiles::kTile;
constexpr std::int32_t kMargin = SensitivityTiles::kMargin;
constexpr std::int32_t kInner = SensitivityTiles::kInner;
constexpr std::int32_t kLanes = 8;
constexpr std::int32_t kGroups = kTile / kLanes;
constexpr std::size_t kTileFloats = static_cast<std::size_t>(kTile) * kTile;

// Eight floats, one transform each (GCC's vector extension: AVX where the processor has it, two
// SSE halves otherwise).
typedef float Lanes __attribute__((vector_size(32)));
static_assert(sizeof(Lanes) == kLanes * sizeof(float));

// A tile as groups of eight transforms: group g holds element e of lane l at float (g x kTile + e)
// x 8 + l. Across (the x layout), group g is rows 8g to 8g + 7 and e the column; down (the y
// layout) group g is columns 8g to 8g + 7 and e the row. Real and imaginary parts apart.
struct Scratch {
    alignas(64) Lanes re[kTileFloats / kLanes];
    alignas(64) Lanes im[kTileFloats / kLanes];
};

// W^k = exp(-2 pi i k / kTile) for every k below kTile.
struct Twiddles {
    float re[kTile];
    float im[kTile];
};

const Twiddles& TwiddleTable() {
    static const Twiddles table = [] {
        Twiddles t{};
        constexpr double kPi = 3.14159265358979323846;
        for (std::int32_t k = 0; k < kTile; ++k) {
            t.re[k] = static_cast<float>(std::cos(2 * kPi * k / kTile));
            t.im[k] = static_cast<float>(-std::sin(2 * kPi * k / kTile));
        }
        return t;
    }();
    return table;
}

// Where the forward transform leaves frequency e: its four base-4 digits reversed.
std::int32_t DigitsReversed(std::int32_t e) {
    std::int32_t r = 0;
    for (std::int32_t n = 1; n < kTile; n *= 4) {
        r = r * 4 + e % 4;
        e /= 4;
    }
    return r;
}

[[gnu::always_inline]] inline void Twiddle(Lanes& re, Lanes& im, const Twiddles& t, std::int32_t k, bool conjugate) {
    const float wr = t.re[k];
    const float wi = conjugate ? -t.im[k] : t.im[k];
    const Lanes r = re * wr - im * wi;
    im = re * wi + im * wr;
    re = r;
}

// Radix 4, decimation in frequency: natural order in, frequencies in digit-reversed order out,
// unscaled. A quarter span s apart, a, b, c and d become a + b + c + d, then (a - c) - i (b - d),
// (a + c) - (b + d) and (a - c) + i (b - d), each turned by its twiddle.
[[gnu::always_inline]] inline void Forward(Lanes* re, Lanes* im, const Twiddles& t) {
    for (std::int32_t span = kTile / 4, step = 1; span >= 1; span /= 4, step *= 4) {
        for (std::int32_t start = 0; start < kTile; start += 4 * span) {
            Lanes* r = re + start;
            Lanes* i = im + start;
            for (std::int32_t j = 0; j < span; ++j) {
                const Lanes ar = r[j], ai = i[j];
                const Lanes br = r[j + span], bi = i[j + span];
                const Lanes cr = r[j + 2 * span], ci = i[j + 2 * span];
                const Lanes dr = r[j + 3 * span], di = i[j + 3 * span];
                const Lanes sumR = ar + cr, sumI = ai + ci;
                const Lanes diffR = ar - cr, diffI = ai - ci;
                const Lanes pairR = br + dr, pairI = bi + di;
                const Lanes turnR = bi - di, turnI = dr - br;  // -i (b - d)
                r[j] = sumR + pairR;
                i[j] = sumI + pairI;
                Lanes y1r = diffR + turnR, y1i = diffI + turnI;
                Lanes y2r = sumR - pairR, y2i = sumI - pairI;
                Lanes y3r = diffR - turnR, y3i = diffI - turnI;
                if (j != 0) {
                    Twiddle(y1r, y1i, t, j * step, false);
                    Twiddle(y2r, y2i, t, 2 * j * step, false);
                    Twiddle(y3r, y3i, t, 3 * j * step, false);
                }
                r[j + span] = y1r;
                i[j + span] = y1i;
                r[j + 2 * span] = y2r;
                i[j + 2 * span] = y2i;
                r[j + 3 * span] = y3r;
                i[j + 3 * span] = y3i;
            }
        }
    }
}

// Its inverse, the stages backwards with conjugate twiddles: digit-reversed order in, natural
// out, unscaled (the round trip multiplies by kTile).
[[gnu::always_inline]] inline void Inverse(Lanes* re, Lanes* im, const Twiddles& t) {
    for (std::int32_t span = 1, step = kTile / 4; span < kTile; span *= 4, step /= 4) {
        for (std::int32_t start = 0; start < kTile; start += 4 * span) {
            Lanes* r = re + start;
            Lanes* i = im + start;
            for (std::int32_t j = 0; j < span; ++j) {
                const Lanes y0r = r[j], y0i = i[j];
                Lanes y1r = r[j + span], y1i = i[j + span];
                Lanes y2r = r[j + 2 * span], y2i = i[j + 2 * span];
                Lanes y3r = r[j + 3 * span], y3i = i[j + 3 * span];
                if (j != 0) {
                    Twiddle(y1r, y1i, t, j * step, true);
                    Twiddle(y2r, y2i, t, 2 * j * step, true);
                    Twiddle(y3r, y3i, t, 3 * j * step, true);
                }
                const Lanes evenR = y0r + y2r, evenI = y0i + y2i;
                const Lanes oddR = y0r - y2r, oddI = y0i - y2i;
                const Lanes pairR = y1r + y3r, pairI = y1i + y3i;
                const Lanes turnR = y3i - y1i, turnI = y1r - y3r;  // i (y1 - y3)
                r[j] = evenR + pairR;
                i[j] = evenI + pairI;
                r[j + span] = oddR + turnR;
                i[j + span] = oddI + turnI;
                r[j + 2 * span] = evenR - pairR;
                i[j + 2 * span] = evenI - pairI;
                r[j + 3 * span] = oddR - turnR;
                i[j + 3 * span] = oddI - turnI;
            }
        }
    }
}

// The same eight floats anywhere in memory (one unaligned load or store, where a copy through
// memcpy would be two halves that the next full load must wait for).
typedef float UnalignedLanes __attribute__((vector_size(32), aligned(4)));

// Eight vectors of eight as the rows of an 8 x 8 block, transposed: three rounds of shuffles.
[[gnu::always_inline]] inline void Transpose(Lanes (&v)[kLanes]) {
    Lanes t[kLanes];
    for (std::int32_t k = 0; k < kLanes; k += 2) {
        t[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    Lanes u[kLanes];
    for (std::int32_t k = 0; k < kLanes; k += 4) {
        u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (std::int32_t k = 0; k < 4; ++k) {
        v[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Turns the across layout into the down one and back: every 8 x 8 block transposed and moved
// to its mirror place.
[[gnu::always_inline]] inline void SwapLayout(Lanes* lanes) {
    for (std::int32_t a = 0; a < kGroups; ++a) {
        for (std::int32_t b = a; b < kGroups; ++b) {
            Lanes* pa = lanes + a * kTile + b * kLanes;
            Lanes* qb = lanes + b * kTile + a * kLanes;
            Lanes p[kLanes];
            Lanes q[kLanes];
            for (std::int32_t k = 0; k < kLanes; ++k) {
                p[k] = pa[k];
                q[k] = qb[k];
            }
            Transpose(p);
            Transpose(q);
            for (std::int32_t k = 0; k < kLanes; ++k) {
                pa[k] = q[k];
                qb[k] = p[k];
            }
        }
    }
}

using Input = SensitivityTiles::Input;

// One tile into the across layout, eight rows and eight columns at a time.
[[gnu::always_inline]] inline void LoadTile(const Input* in, Lanes* to) {
    const std::int32_t left = in == nullptr ? 0 : in->X - kMargin;
    const std::int32_t from = in == nullptr ? 0 : std::clamp(in->From - left, 0, kTile);
    const std::int32_t end = in == nullptr ? 0 : std::clamp(in->To - left, from, kTile);
    for (std::int32_t g = 0; g < kGroups; ++g) {
        const float* rows[kLanes];
        bool any = false;
        for (std::int32_t k = 0; k < kLanes; ++k) {
            rows[k] = in == nullptr ? nullptr : in->Rows[g * kLanes + k];
            any = any || rows[k] != nullptr;
        }
        Lanes* group = to + g * kTile;
        for (std::int32_t e0 = 0; e0 < kTile; e0 += kLanes) {
            Lanes v[kLanes];
            const bool inside = e0 >= from && e0 + kLanes <= end;
            for (std::int32_t k = 0; k < kLanes; ++k) {
                v[k] = Lanes{};
                if (!any || rows[k] == nullptr || e0 + kLanes <= from || e0 >= end) continue;
                if (in->Scale == 0) {
                    for (std::int32_t l = 0; l < kLanes; ++l) v[k][l] = e0 + l >= from && e0 + l < end ? in->Offset : 0.0f;
                } else if (inside) {
                    v[k] = in->Offset + in->Scale * *reinterpret_cast<const UnalignedLanes*>(rows[k] + left + e0);
                } else {
                    for (std::int32_t l = 0; l < kLanes; ++l) {
                        v[k][l] = e0 + l >= from && e0 + l < end ? in->Offset + in->Scale * rows[k][left + e0 + l] : 0.0f;
                    }
                }
            }
            Transpose(v);
            for (std::int32_t k = 0; k < kLanes; ++k) group[e0 + k] = v[k];
        }
    }
}

[[gnu::always_inline]] inline void FilterPairOn(Scratch& s, const float* response, const Input& first,
                                                const Input* second, const std::array<float*, 2>& out) {
    const Twiddles& t = TwiddleTable();
    // The tiles, across: the first as the real parts, the second as the imaginary.
    LoadTile(&first, s.re);
    LoadTile(second, s.im);
    for (std::int32_t g = 0; g < kGroups; ++g) Forward(s.re + g * kTile, s.im + g * kTile, t);
    SwapLayout(s.re);
    SwapLayout(s.im);
    const auto* weights = reinterpret_cast<const Lanes*>(response);
    for (std::int32_t g = 0; g < kGroups; ++g) {
        Lanes* gr = s.re + g * kTile;
        Lanes* gi = s.im + g * kTile;
        Forward(gr, gi, t);
        const Lanes* w = weights + g * kTile;
        for (std::int32_t e = 0; e < kTile; ++e) {
            gr[e] *= w[e];
            gi[e] *= w[e];
        }
        Inverse(gr, gi, t);
    }
    SwapLayout(s.re);
    SwapLayout(s.im);
    // Only the inner rows are kept, and read out eight by eight.
    for (std::int32_t g = kMargin / kLanes; g < (kMargin + kInner) / kLanes; ++g) Inverse(s.re + g * kTile, s.im + g * kTile, t);
    for (std::int32_t part = 0; part < 2; ++part) {
        float* to = out[static_cast<std::size_t>(part)];
        if (to == nullptr || (part == 1 && second == nullptr)) continue;
        const Lanes* from = part == 0 ? s.re : s.im;
        for (std::int32_t g = kMargin / kLanes; g < (kMargin + kInner) / kLanes; ++g) {
            for (std::int32_t e0 = kMargin; e0 < kMargin + kInner; e0 += kLanes) {
                Lanes v[kLanes];
                for (std::int32_t k = 0; k < kLanes; ++k) v[k] = from[g * kTile + e0 + k];
                Transpose(v);
                for (std::int32_t k = 0; k < kLanes; ++k) {
                    *reinterpret_cast<UnalignedLanes*>(to + static_cast<std::size_t>(g * kLanes + k - kMargin) * kInner +
                                                       static_cast<std::size_t>(e0 - kMargin)) = v[k];
                }
            }
        }
    }
}

__attribute__((target("avx2,fma"))) void FilterPairAvx2(Scratch& s, const float* response, const Input& first,
                                                        const Input* second, const std::array<float*, 2>& out) {
    FilterPairOn(s, response, first, second, out);
}

void FilterPairPortable(Scratch& s, const float* response, const Input& first, const Input* second,
                        const std::array<float*, 2>& out) {
    FilterPairOn(s, response, first, second, out);
}

Scratch& ThreadScratch() {
    thread_local const std::unique_ptr<Scratch> scratch = std::make_unique<Scratch>();
    return *scratch;
}

}  // namespace

double MannosSakrison(double cyclesPerDegree) {
    const double f = 0.114 * cyclesPerDegree;
    return 2.6 * (0.0192 + f) * std::exp(-std::pow(f, 1.1));
}

double ContrastSensitivity(double cyclesPerDegree) {
    static const double peak = MannosSakrison(kPeakCyclesPerDegree);
    return cyclesPerDegree <= kPeakCyclesPerDegree ? 1.0 : MannosSakrison(cyclesPerDegree) / peak;
}

double SamplesPerDegree(double spacingCm, double distanceCm) {
    constexpr double kPi = 3.14159265358979323846;
    return 2 * distanceCm * std::tan(kPi / 360) / spacingCm;
}

SensitivityTiles::SensitivityTiles(double samplesPerDegree) : response_(kTileFloats) {
    // In the down layout after both forward transforms: group g, element e, lane l holds the
    // frequency of column DigitsReversed(8 g + l) and row DigitsReversed(e). The round trip's
    // kTile x kTile is taken out here.
    constexpr double kScale = 1.0 / (double{kTile} * kTile);
    // The function depends on the frequencies' sizes alone: worked out once for each pair of them.
    constexpr std::int32_t kSizes = kTile / 2 + 1;
    std::vector<float> bySize(static_cast<std::size_t>(kSizes) * kSizes);
    for (std::int32_t v = 0; v < kSizes; ++v) {
        for (std::int32_t u = 0; u < kSizes; ++u) {
            bySize[static_cast<std::size_t>(v) * kSizes + static_cast<std::size_t>(u)] = static_cast<float>(
                ContrastSensitivity(std::hypot(u / double{kTile}, v / double{kTile}) * samplesPerDegree) * kScale);
        }
    }
    const auto size = [](std::int32_t f) { return f <= kTile / 2 ? f : kTile - f; };
    for (std::int32_t g = 0; g < kGroups; ++g) {
        for (std::int32_t e = 0; e < kTile; ++e) {
            const std::int32_t v = size(DigitsReversed(e));
            for (std::int32_t l = 0; l < kLanes; ++l) {
                const std::int32_t u = size(DigitsReversed(g * kLanes + l));
                response_[(static_cast<std::size_t>(g) * kTile + static_cast<std::size_t>(e)) * kLanes + static_cast<std::size_t>(l)] =
                    bySize[static_cast<std::size_t>(v) * kSizes + static_cast<std::size_t>(u)];
            }
        }
    }
}

void SensitivityTiles::filter(const Input& first, const Input* second, const std::array<float*, 2>& out) const {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    if (avx2) {
        FilterPairAvx2(ThreadScratch(), response_.data(), first, second, out);
    } else {
        FilterPairPortable(ThreadScratch(), response_.data(), first, second, out);
    }
}

double FilterBySensitivity(const float* samples, std::int32_t columns, std::int32_t rows, double samplesPerDegree,
                           std::vector<float>* filtered) {
    if (columns < 1 || rows < 1) return 0;
    if (filtered != nullptr) filtered->assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0.0f);
    const SensitivityTiles tiles(samplesPerDegree);
    const std::int32_t across = (columns + kInner - 1) / kInner;
    const std::int32_t pairs = (across + 1) / 2;
    const std::int32_t down = (rows + kInner - 1) / kInner;
    const std::int64_t jobs = std::int64_t{pairs} * down;
    const auto threads = static_cast<unsigned>(std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, std::min<std::int64_t>(jobs, 16)));
    std::atomic<std::int64_t> next{0};
    // By tile pair, added up in order at the end, so the figure does not depend on the threads.
    std::vector<double> squares(static_cast<std::size_t>(jobs), 0.0);
    std::mutex mutex;
    std::exception_ptr error;
    const auto work = [&] {
        try {
            std::vector<float> inner(2 * static_cast<std::size_t>(kInner) * kInner);
            std::array<const float*, kTile> rowAt{};
            for (std::int64_t i = next++; i < jobs; i = next++) {
                const auto pair = static_cast<std::int32_t>(i % pairs);
                const auto y0 = static_cast<std::int32_t>(i / pairs) * kInner;
                for (std::int32_t k = 0; k < kTile; ++k) {
                    const std::int32_t y = y0 - kMargin + k;
                    rowAt[static_cast<std::size_t>(k)] =
                        y < 0 || y >= rows ? nullptr : samples + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
                }
                const std::array<std::int32_t, 2> x{2 * pair * kInner, 2 * pair + 1 < across ? (2 * pair + 1) * kInner : -1};
                const std::array<float*, 2> out{inner.data(), inner.data() + static_cast<std::size_t>(kInner) * kInner};
                SensitivityTiles::Input first{rowAt.data(), x[0], 0, columns, 1, 0};
                SensitivityTiles::Input second = first;
                second.X = x[1];
                tiles.filter(first, x[1] >= 0 ? &second : nullptr, out);
                double sum = 0;
                for (std::size_t t = 0; t < 2 && x[t] >= 0; ++t) {
                    for (std::int32_t ty = 0; ty < kInner && y0 + ty < rows; ++ty) {
                        const float* from = out[t] + static_cast<std::size_t>(ty) * kInner;
                        const std::int32_t width = std::min(kInner, columns - x[t]);
                        for (std::int32_t tx = 0; tx < width; ++tx) sum += double{from[tx]} * from[tx];
                        if (filtered != nullptr) {
                            std::copy(from, from + width,
                                      filtered->data() + static_cast<std::size_t>(y0 + ty) * static_cast<std::size_t>(columns) +
                                          static_cast<std::size_t>(x[t]));
                        }
                    }
                }
                squares[static_cast<std::size_t>(i)] = sum;
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!error) error = std::current_exception();
            next = jobs;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    if (error) std::rethrow_exception(error);
    double total = 0;
    for (const double s : squares) total += s;
    return std::sqrt(total / (static_cast<double>(columns) * static_cast<double>(rows)));
}

}  // namespace latentra
