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

struct Twiddles {
    float re[kTile / 2];
    float im[kTile / 2];
};

const Twiddles& TwiddleTable() {
    static const Twiddles table = [] {
        Twiddles t{};
        constexpr double kPi = 3.14159265358979323846;
        for (std::int32_t j = 0; j < kTile / 2; ++j) {
            t.re[j] = static_cast<float>(std::cos(2 * kPi * j / kTile));
            t.im[j] = static_cast<float>(-std::sin(2 * kPi * j / kTile));
        }
        return t;
    }();
    return table;
}

std::int32_t BitReversed(std::int32_t e) {
    std::int32_t r = 0;
    for (std::int32_t b = 1; b < kTile; b <<= 1) r = (r << 1) | ((e & b) != 0 ? 1 : 0);
    return r;
}

// Decimation in frequency: natural order in, frequencies in bit-reversed order out, unscaled.
[[gnu::always_inline]] inline void Forward(Lanes* re, Lanes* im, const Twiddles& t) {
    for (std::int32_t span = kTile / 2, step = 1; span >= 1; span >>= 1, step <<= 1) {
        for (std::int32_t start = 0; start < kTile; start += 2 * span) {
            Lanes* ar = re + start;
            Lanes* ai = im + start;
            Lanes* br = ar + span;
            Lanes* bi = ai + span;
            for (std::int32_t j = 0; j < span; ++j) {
                const Lanes dr = ar[j] - br[j];
                const Lanes di = ai[j] - bi[j];
                ar[j] += br[j];
                ai[j] += bi[j];
                const float wr = t.re[j * step];
                const float wi = t.im[j * step];
                br[j] = dr * wr - di * wi;
                bi[j] = dr * wi + di * wr;
            }
        }
    }
}

// Its inverse, the stages backwards with conjugate twiddles: bit-reversed order in, natural out,
// unscaled (the round trip multiplies by kTile).
[[gnu::always_inline]] inline void Inverse(Lanes* re, Lanes* im, const Twiddles& t) {
    for (std::int32_t span = 1, step = kTile / 2; span < kTile; span <<= 1, step >>= 1) {
        for (std::int32_t start = 0; start < kTile; start += 2 * span) {
            Lanes* ar = re + start;
            Lanes* ai = im + start;
            Lanes* br = ar + span;
            Lanes* bi = ai + span;
            for (std::int32_t j = 0; j < span; ++j) {
                const float wr = t.re[j * step];
                const float wi = -t.im[j * step];
                const Lanes qr = br[j] * wr - bi[j] * wi;
                const Lanes qi = br[j] * wi + bi[j] * wr;
                br[j] = ar[j] - qr;
                bi[j] = ai[j] - qi;
                ar[j] += qr;
                ai[j] += qi;
            }
        }
    }
}

// Turns the across layout into the down one and back: every 8 x 8 block transposed and moved
// to its mirror place.
[[gnu::always_inline]] inline void SwapLayout(Lanes* lanes) {
    auto* f = reinterpret_cast<float*>(lanes);
    constexpr std::size_t kGroupFloats = static_cast<std::size_t>(kTile) * kLanes;
    constexpr std::size_t kBlock = kLanes * kLanes;
    float p[kBlock];
    float q[kBlock];
    for (std::int32_t a = 0; a < kGroups; ++a) {
        for (std::int32_t b = a; b < kGroups; ++b) {
            float* pa = f + static_cast<std::size_t>(a) * kGroupFloats + static_cast<std::size_t>(b) * kBlock;
            float* qb = f + static_cast<std::size_t>(b) * kGroupFloats + static_cast<std::size_t>(a) * kBlock;
            for (std::int32_t i = 0; i < kLanes; ++i) {
                for (std::int32_t j = 0; j < kLanes; ++j) {
                    p[i * kLanes + j] = pa[j * kLanes + i];
                    q[i * kLanes + j] = qb[j * kLanes + i];
                }
            }
            std::copy(q, q + kBlock, pa);
            if (a != b) std::copy(p, p + kBlock, qb);
        }
    }
}

using Input = SensitivityTiles::Input;

[[gnu::always_inline]] inline void FilterPairOn(Scratch& s, const float* response, const Input& first,
                                                const Input* second, const std::array<float*, 2>& out) {
    const Twiddles& t = TwiddleTable();
    auto* re = reinterpret_cast<float*>(s.re);
    auto* im = reinterpret_cast<float*>(s.im);
    // The tiles, across: the first as the real parts, the second as the imaginary.
    for (std::int32_t part = 0; part < 2; ++part) {
        float* to = part == 0 ? re : im;
        const Input* in = part == 0 ? &first : second;
        const std::int32_t left = in == nullptr ? 0 : in->X - kMargin;
        const std::int32_t from = in == nullptr ? 0 : std::clamp(in->From - left, 0, kTile);
        const std::int32_t end = in == nullptr ? 0 : std::clamp(in->To - left, from, kTile);
        for (std::int32_t ty = 0; ty < kTile; ++ty) {
            const float* row = in == nullptr ? nullptr : in->Rows[ty];
            float* lane = to + static_cast<std::size_t>(ty / kLanes) * kTile * kLanes + static_cast<std::size_t>(ty % kLanes);
            if (row == nullptr) {
                for (std::int32_t e = 0; e < kTile; ++e) lane[static_cast<std::size_t>(e) * kLanes] = 0;
                continue;
            }
            for (std::int32_t e = 0; e < from; ++e) lane[static_cast<std::size_t>(e) * kLanes] = 0;
            if (in->Scale == 0) {
                for (std::int32_t e = from; e < end; ++e) lane[static_cast<std::size_t>(e) * kLanes] = in->Offset;
            } else {
                for (std::int32_t e = from; e < end; ++e) lane[static_cast<std::size_t>(e) * kLanes] = in->Offset + in->Scale * row[left + e];
            }
            for (std::int32_t e = end; e < kTile; ++e) lane[static_cast<std::size_t>(e) * kLanes] = 0;
        }
    }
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
    // Only the inner rows are kept.
    for (std::int32_t g = kMargin / kLanes; g < (kMargin + kInner) / kLanes; ++g) Inverse(s.re + g * kTile, s.im + g * kTile, t);
    for (std::int32_t part = 0; part < 2; ++part) {
        float* to = out[static_cast<std::size_t>(part)];
        if (to == nullptr || (part == 1 && second == nullptr)) continue;
        const float* from = part == 0 ? re : im;
        for (std::int32_t ty = kMargin; ty < kMargin + kInner; ++ty) {
            const float* lane = from + static_cast<std::size_t>(ty / kLanes) * kTile * kLanes + static_cast<std::size_t>(ty % kLanes);
            float* row = to + static_cast<std::size_t>(ty - kMargin) * kInner;
            for (std::int32_t tx = 0; tx < kInner; ++tx) row[tx] = lane[static_cast<std::size_t>(tx + kMargin) * kLanes];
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
    // frequency of column bit-reversed(8 g + l) and row bit-reversed(e). The round trip's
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
            const std::int32_t v = size(BitReversed(e));
            for (std::int32_t l = 0; l < kLanes; ++l) {
                const std::int32_t u = size(BitReversed(g * kLanes + l));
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
