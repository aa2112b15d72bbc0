// The sensitivity filter by overlap-save: each tile of 256 x 256 samples is transformed with
// kissfft (a Debian library; a whole-grid transform would hold the grid twice over), weighted by
// the function and transformed back, and only its inner part, 32 samples from each edge, is kept:
// the tile's wrap-around reaches it only through the kernel's far tail (a sixth of a degree and
// more out at the grids the assessment makes), and gratings come out within 2 % of the function.
#include "contrast_sensitivity.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace latentra {

namespace {

constexpr std::int32_t kTile = 256;
constexpr std::int32_t kMargin = 32;
constexpr std::int32_t kInner = kTile - 2 * kMargin;
constexpr std::int32_t kHalf = kTile / 2 + 1;  // complex columns of a real row's transform
constexpr std::int32_t kColumnsAtOnce = 8;     // a 64-byte cache line of complex floats

struct FreeFft {
    void operator()(void* cfg) const { kiss_fft_free(cfg); }
};

// One thread's transforms and buffers; kissfft's plans keep scratch space, so none is shared.
class TileFilter {
public:
    explicit TileFilter(const std::vector<float>& response)
        : responseByColumn_(static_cast<std::size_t>(kHalf) * kTile), rowsForward_(kiss_fftr_alloc(kTile, 0, nullptr, nullptr)),
          rowsInverse_(kiss_fftr_alloc(kTile, 1, nullptr, nullptr)),
          columnsForward_(kiss_fft_alloc(kTile, 0, nullptr, nullptr)),
          columnsInverse_(kiss_fft_alloc(kTile, 1, nullptr, nullptr)), real_(kTile * kTile),
          spectrum_(static_cast<std::size_t>(kTile) * kHalf), column_(static_cast<std::size_t>(kColumnsAtOnce) * kTile),
          transformed_(kTile) {
        if (!rowsForward_ || !rowsInverse_ || !columnsForward_ || !columnsInverse_) throw std::bad_alloc();
        // The weights column by column, as the columns are transformed.
        for (std::int32_t v = 0; v < kTile; ++v) {
            for (std::int32_t u = 0; u < kHalf; ++u) {
                responseByColumn_[static_cast<std::size_t>(u) * kTile + static_cast<std::size_t>(v)] =
                    response[static_cast<std::size_t>(v) * kHalf + static_cast<std::size_t>(u)];
            }
        }
    }

    // Filters the tile whose inner part starts at (x0, y0); returns the sum of squares of the
    // inner results that lie on the grid and stores them in `filtered` when it is not null.
    double run(const float* samples, std::int32_t columns, std::int32_t rows, std::int32_t x0,
               std::int32_t y0, float* filtered) {
        std::fill(real_.begin(), real_.end(), 0.0f);
        for (std::int32_t ty = 0; ty < kTile; ++ty) {
            const std::int32_t y = y0 - kMargin + ty;
            if (y < 0 || y >= rows) continue;
            const std::int32_t from = std::max(0, x0 - kMargin);
            const std::int32_t to = std::min(columns, x0 - kMargin + kTile);
            for (std::int32_t x = from; x < to; ++x) {
                real_[static_cast<std::size_t>(ty) * kTile + static_cast<std::size_t>(x - (x0 - kMargin))] =
                    samples[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x)];
            }
        }
        auto* rowsF = static_cast<kiss_fftr_cfg>(rowsForward_.get());
        auto* rowsI = static_cast<kiss_fftr_cfg>(rowsInverse_.get());
        auto* colsF = static_cast<kiss_fft_cfg>(columnsForward_.get());
        auto* colsI = static_cast<kiss_fft_cfg>(columnsInverse_.get());
        for (std::int32_t ty = 0; ty < kTile; ++ty) {
            kiss_fftr(rowsF, real_.data() + static_cast<std::size_t>(ty) * kTile, spectrum_.data() + static_cast<std::size_t>(ty) * kHalf);
        }
        // Columns are taken out and put back a few at a time, so that each pass down the spectrum
        // uses whole cache lines rather than one value of each.
        for (std::int32_t u0 = 0; u0 < kHalf; u0 += kColumnsAtOnce) {
            const std::int32_t taken = std::min(kColumnsAtOnce, kHalf - u0);
            for (std::int32_t v = 0; v < kTile; ++v) {
                const kiss_fft_cpx* from = spectrum_.data() + static_cast<std::size_t>(v) * kHalf + static_cast<std::size_t>(u0);
                for (std::int32_t b = 0; b < taken; ++b) column_[static_cast<std::size_t>(b) * kTile + static_cast<std::size_t>(v)] = from[b];
            }
            for (std::int32_t b = 0; b < taken; ++b) {
                kiss_fft_cpx* column = column_.data() + static_cast<std::size_t>(b) * kTile;
                const float* weights = responseByColumn_.data() + static_cast<std::size_t>(u0 + b) * kTile;
                kiss_fft(colsF, column, transformed_.data());
                for (std::int32_t v = 0; v < kTile; ++v) {
                    const float w = weights[v];
                    transformed_[static_cast<std::size_t>(v)].r *= w;
                    transformed_[static_cast<std::size_t>(v)].i *= w;
                }
                kiss_fft(colsI, transformed_.data(), column);
            }
            for (std::int32_t v = 0; v < kTile; ++v) {
                kiss_fft_cpx* to = spectrum_.data() + static_cast<std::size_t>(v) * kHalf + static_cast<std::size_t>(u0);
                for (std::int32_t b = 0; b < taken; ++b) to[b] = column_[static_cast<std::size_t>(b) * kTile + static_cast<std::size_t>(v)];
            }
        }
        for (std::int32_t ty = kMargin; ty < kMargin + kInner; ++ty) {
            kiss_fftri(rowsI, spectrum_.data() + static_cast<std::size_t>(ty) * kHalf, real_.data() + static_cast<std::size_t>(ty) * kTile);
        }
        // kissfft leaves both transforms unscaled: the round trip multiplies by the tile's size.
        constexpr double kScale = 1.0 / (double{kTile} * kTile);
        double squares = 0;
        for (std::int32_t ty = kMargin; ty < kMargin + kInner; ++ty) {
            const std::int32_t y = y0 - kMargin + ty;
            if (y >= rows) break;
            for (std::int32_t tx = kMargin; tx < kMargin + kInner; ++tx) {
                const std::int32_t x = x0 - kMargin + tx;
                if (x >= columns) break;
                const double value = real_[static_cast<std::size_t>(ty) * kTile + static_cast<std::size_t>(tx)] * kScale;
                squares += value * value;
                if (filtered != nullptr) {
                    filtered[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x)] =
                        static_cast<float>(value);
                }
            }
        }
        return squares;
    }

private:
    std::vector<float> responseByColumn_;
    std::unique_ptr<void, FreeFft> rowsForward_;
    std::unique_ptr<void, FreeFft> rowsInverse_;
    std::unique_ptr<void, FreeFft> columnsForward_;
    std::unique_ptr<void, FreeFft> columnsInverse_;
    std::vector<float> real_;
    std::vector<kiss_fft_cpx> spectrum_;
    std::vector<kiss_fft_cpx> column_;
    std::vector<kiss_fft_cpx> transformed_;
};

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

double FilterBySensitivity(const float* samples, std::int32_t columns, std::int32_t rows, double samplesPerDegree,
                           std::vector<float>* filtered) {
    if (columns < 1 || rows < 1) return 0;
    if (filtered != nullptr) filtered->assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0.0f);
    // The tile's frequencies in cycles per sample, turned into cycles per degree.
    std::vector<float> response(static_cast<std::size_t>(kTile) * kHalf);
    for (std::int32_t v = 0; v < kTile; ++v) {
        const double fy = (v <= kTile / 2 ? v : v - kTile) / double{kTile};
        for (std::int32_t u = 0; u < kHalf; ++u) {
            const double fx = u / double{kTile};
            response[static_cast<std::size_t>(v) * kHalf + static_cast<std::size_t>(u)] =
                static_cast<float>(ContrastSensitivity(std::hypot(fx, fy) * samplesPerDegree));
        }
    }
    const std::int32_t across = (columns + kInner - 1) / kInner;
    const std::int32_t down = (rows + kInner - 1) / kInner;
    const std::int64_t tiles = std::int64_t{across} * down;
    const auto threads = static_cast<unsigned>(std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, std::min<std::int64_t>(tiles, 16)));
    std::atomic<std::int64_t> next{0};
    std::vector<double> squares(threads, 0.0);
    std::mutex mutex;
    std::exception_ptr error;
    const auto work = [&](unsigned t) {
        try {
            TileFilter filter(response);
            for (std::int64_t i = next++; i < tiles; i = next++) {
                const auto x0 = static_cast<std::int32_t>(i % across) * kInner;
                const auto y0 = static_cast<std::int32_t>(i / across) * kInner;
                squares[t] += filter.run(samples, columns, rows, x0, y0, filtered != nullptr ? filtered->data() : nullptr);
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!error) error = std::current_exception();
            next = tiles;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& thread : pool) thread.join();
    if (error) std::rethrow_exception(error);
    double total = 0;
    for (const double s : squares) total += s;
    return std::sqrt(total / (static_cast<double>(columns) * static_cast<double>(rows)));
}

}  // namespace latentra
