// The hiding figure's grid as a pipeline over rows: cells -> shared to sample points in blocks
// of rows -> the eye's filter in stripes of tiles. The filter takes out a mean loss guessed from
// the first rows (the true mean is known only at the end) and the difference is put right at
// the end exactly: the filter is linear, so the result with the true mean is the result with the
// guess plus (true - guess) x the filter's response to the samples that count, which has few
// distinct tiles (inside, along each edge, at each corner) and is worked out once for each.
#include "hiding_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "error.h"

namespace latentra {

namespace {

constexpr std::int32_t kBlock = 32;   // rows of samples shared out at a time
constexpr std::int32_t kTile = SensitivityTiles::kTile;
constexpr std::int32_t kMargin = SensitivityTiles::kMargin;
constexpr std::int32_t kInner = SensitivityTiles::kInner;
constexpr std::size_t kInnerFloats = static_cast<std::size_t>(kInner) * kInner;

// Samples along each edge of the grid that count as the mean: the outermost ring has no
// neighbours beyond the artwork to receive from, the next receives from cells with no neighbour
// on one side.
constexpr std::int32_t kEdgeRing = 2;

// Sums over n floats in doubles, four running side by side (one after another they would wait
// for each other at every addition).
double Dot(const float* a, const float* b, std::int32_t n) {
    double s[4] = {};
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::int32_t j = 0; j < 4; ++j) s[j] += double{a[i + j]} * b[i + j];
    }
    for (; i < n; ++i) s[0] += double{a[i]} * b[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

double Sum(const float* a, std::int32_t n) {
    double s[4] = {};
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::int32_t j = 0; j < 4; ++j) s[j] += a[i + j];
    }
    for (; i < n; ++i) s[0] += a[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// floor(x) for x above -1, by truncation.
std::int32_t FloorAboveMinusOne(double x) { return static_cast<std::int32_t>(x + 1) - 1; }

// With a sample a cell, a cell whose centre of mass lies d (-1/2 to 1/2 of a pitch) from its
// own centre gives -d of its loss to the sample before, 1 - |d| to its own and d to the one
// after (whichever of -d and d is positive): the share by distance without a branch, so that
// a row of cells is shared out with whole vectors. Adds the share of cell row `cells` that falls
// in the sample row `side` rows away (-1, 0 or 1) to `out`; `byColumn` holds each cell's loss
// shared out along the row (before, own, after: three rows of `across`).
[[gnu::always_inline]] inline void ShareToRowOn(const std::int16_t* offsetY, const float* byColumn, std::int32_t across,
                                                std::int32_t side, float* weights, float* out) {
    constexpr float kPerOffset = static_cast<float>(1 / kHidingOffsetScale);
    const float* before = byColumn;
    const float* own = byColumn + across;
    const float* after = byColumn + 2 * static_cast<std::ptrdiff_t>(across);
    // Each cell's share for this row, then the sums, in separate loops so that both run in vectors.
    if (side == 0) {
        for (std::int32_t c = 0; c < across; ++c) weights[c] = 1 - std::abs(offsetY[c] * kPerOffset);
    } else {
        const float sign = side < 0 ? -kPerOffset : kPerOffset;
        for (std::int32_t c = 0; c < across; ++c) weights[c] = std::max(0.0f, offsetY[c] * sign);
    }
    // Sample c receives from cell c + 1's share before it, its own cell's, and cell c - 1's after it.
    if (across == 1) {
        out[0] += weights[0] * own[0];
        return;
    }
    out[0] += weights[0] * own[0] + weights[1] * before[1];
    for (std::int32_t c = 1; c + 1 < across; ++c) {
        out[c] += weights[c] * own[c] + weights[c + 1] * before[c + 1] + weights[c - 1] * after[c - 1];
    }
    out[across - 1] += weights[across - 1] * own[across - 1] + weights[across - 2] * after[across - 2];
}

[[gnu::always_inline]] inline void ShareAlongOn(const float* deficit, const std::int16_t* offsetX, std::int32_t across,
                                                float* byColumn) {
    constexpr float kPerOffset = static_cast<float>(1 / kHidingOffsetScale);
    for (std::int32_t c = 0; c < across; ++c) {
        const float d = offsetX[c] * kPerOffset;
        byColumn[c] = deficit[c] * std::max(0.0f, -d);
        byColumn[across + c] = deficit[c] * (1 - std::abs(d));
        byColumn[2 * static_cast<std::ptrdiff_t>(across) + c] = deficit[c] * std::max(0.0f, d);
    }
}

__attribute__((target("avx2,fma"))) void ShareToRowAvx2(const std::int16_t* offsetY, const float* byColumn,
                                                        std::int32_t across, std::int32_t side, float* weights,
                                                        float* out) {
    ShareToRowOn(offsetY, byColumn, across, side, weights, out);
}
void ShareToRowPortable(const std::int16_t* offsetY, const float* byColumn, std::int32_t across, std::int32_t side,
                        float* weights, float* out) {
    ShareToRowOn(offsetY, byColumn, across, side, weights, out);
}
__attribute__((target("avx2,fma"))) void ShareAlongAvx2(const float* deficit, const std::int16_t* offsetX,
                                                        std::int32_t across, float* byColumn) {
    ShareAlongOn(deficit, offsetX, across, byColumn);
}
void ShareAlongPortable(const float* deficit, const std::int16_t* offsetX, std::int32_t across, float* byColumn) {
    ShareAlongOn(deficit, offsetX, across, byColumn);
}

// to = from + d x m, in doubles, as finish() corrects the kept deviation: without FMA, which
// would round the product and the sum as one.
[[gnu::always_inline]] inline void CorrectOn(const float* __restrict from, const float* __restrict m, double d,
                                             std::int32_t n, float* __restrict to) {
    for (std::int32_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i] + d * m[i]);
}
__attribute__((target("avx2"))) void CorrectAvx2(const float* from, const float* m, double d, std::int32_t n, float* to) {
    CorrectOn(from, m, d, n, to);
}
void CorrectPortable(const float* from, const float* m, double d, std::int32_t n, float* to) { CorrectOn(from, m, d, n, to); }

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

bool HasAvx2AndFma() {
    static const bool has = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return has;
}

}  // namespace

// The filter's response to the samples that count, for the tiles whose part of them lies
// alike: columns [x0, x1) and rows [y0, y1) of the tile.
struct HidingPipeline::MaskTile {
    std::int32_t X0, X1, Y0, Y1;
    std::once_flag Made;
    std::vector<float> Inner;
    MaskTile(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1) : X0(x0), X1(x1), Y0(y0), Y1(y1) {}
};

HidingPipeline::HidingPipeline(std::int32_t cellColumns, std::int32_t cellRows, std::int32_t k, std::int32_t across,
                               std::int32_t down, double samplesPerDegree, bool keepFiltered, Spool* spool)
    : columns_(cellColumns), rows_(cellRows), k_(k), across_(across), down_(down), keep_(keepFiltered && spool == nullptr),
      spool_(spool),
      tiles_(samplesPerDegree), masked_(across > 2 * kEdgeRing && down > 2 * kEdgeRing),
      blocks_((down + kBlock - 1) / kBlock), tileColumns_((across + kInner - 1) / kInner),
      stripes_((down + kInner - 1) / kInner), pairsPerStripe_((tileColumns_ + 1) / 2),
      cells_(static_cast<std::size_t>(cellRows)), measured_(static_cast<std::size_t>(cellRows), 0),
      blockDone_(static_cast<std::size_t>(blocks_), 0), blockLoss_(static_cast<std::size_t>(blocks_), 0.0),
      blockAll_(static_cast<std::size_t>(blocks_), 0.0), blockCounted_(static_cast<std::size_t>(blocks_), 0),
      samples_(static_cast<std::size_t>(down)), stripePairsDone_(static_cast<std::size_t>(stripes_), 0),
      tileSums_(static_cast<std::size_t>(tileColumns_) * static_cast<std::size_t>(stripes_)) {
    if (keep_) filtered_.assign(static_cast<std::size_t>(across) * static_cast<std::size_t>(down), 0.0f);
}

HidingPipeline::~HidingPipeline() = default;

std::unique_ptr<HidingCells> HidingPipeline::spare() {
    {
        const std::lock_guard lock(mutex_);
        if (!spareCells_.empty()) {
            std::unique_ptr<HidingCells> cells = std::move(spareCells_.back());
            spareCells_.pop_back();
            return cells;
        }
    }
    auto cells = std::make_unique<HidingCells>();
    cells->Deficit.resize(static_cast<std::size_t>(columns_));
    cells->OffsetX.resize(static_cast<std::size_t>(columns_));
    cells->OffsetY.resize(static_cast<std::size_t>(columns_));
    return cells;
}

std::int32_t HidingPipeline::rowsHeld() {
    const std::lock_guard lock(mutex_);
    std::int32_t held = 0;
    for (const auto& row : cells_) held += row ? 1 : 0;
    for (const auto& row : samples_) held += row ? 1 : 0;
    return held;
}

std::int32_t HidingPipeline::sharedRows() const { return std::min(down_, sharedPrefix_ * kBlock); }

void HidingPipeline::add(std::int32_t row, std::unique_ptr<HidingCells> cells) {
    std::unique_lock lock(mutex_);
    if (measured_[static_cast<std::size_t>(row)] != 0) throw Error("A row of cells was measured twice");
    measured_[static_cast<std::size_t>(row)] = 1;
    // Rows below the last whole row of samples give nothing to the grid.
    if (row < down_ * k_) {
        cells_[static_cast<std::size_t>(row)] = std::move(cells);
    } else {
        spareCells_.push_back(std::move(cells));
    }
    while (measuredPrefix_ < rows_ && measured_[static_cast<std::size_t>(measuredPrefix_)] != 0) ++measuredPrefix_;
    progress_.notify_all();
    pump(lock);
}

void HidingPipeline::help(const std::atomic<bool>& stop) {
    const std::int64_t pairs = masked_ ? std::int64_t{stripes_} * pairsPerStripe_ : 0;
    std::unique_lock lock(mutex_);
    while (!stop) {
        pump(lock);
        if (nextBlock_ == blocks_ && nextPair_ == pairs) return;
        progress_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void HidingPipeline::pump(std::unique_lock<std::mutex>& lock) {
    const std::int64_t pairs = masked_ ? std::int64_t{stripes_} * pairsPerStripe_ : 0;
    for (;;) {
        // A pair of tiles, once every row of samples its stripe reads is there.
        if (nextPair_ < pairs) {
            const auto stripe = static_cast<std::int32_t>(nextPair_ / pairsPerStripe_);
            if (sharedRows() >= std::min(down_, (stripe + 1) * kInner + kMargin)) {
                if (!guessed_) {
                    // The first rows' mean: the filter then sees small values, as it would the true mean's.
                    const std::int32_t first = (std::min(down_, kInner + kMargin) + kBlock - 1) / kBlock;
                    double loss = 0;
                    std::int64_t counted = 0;
                    for (std::int32_t b = 0; b < first; ++b) {
                        loss += blockLoss_[static_cast<std::size_t>(b)];
                        counted += blockCounted_[static_cast<std::size_t>(b)];
                    }
                    guess_ = counted > 0 ? static_cast<float>(loss / (static_cast<double>(counted) * k_ * k_)) : 0.0f;
                    guessed_ = true;
                }
                const std::int64_t pair = nextPair_++;
                std::array<const float*, kTile> rows{};
                for (std::int32_t i = 0; i < kTile; ++i) {
                    const std::int32_t y = stripe * kInner - kMargin + i;
                    if (y >= kEdgeRing && y < down_ - kEdgeRing) rows[static_cast<std::size_t>(i)] = samples_[static_cast<std::size_t>(y)].get();
                }
                lock.unlock();
                filterPair(static_cast<std::int32_t>(pair), rows.data());
                lock.lock();
                ++stripePairsDone_[static_cast<std::size_t>(stripe)];
                progress_.notify_all();
                while (filteredPrefix_ < stripes_ && stripePairsDone_[static_cast<std::size_t>(filteredPrefix_)] == pairsPerStripe_) {
                    ++filteredPrefix_;
                }
                // Rows no stripe still to come reads.
                const std::int32_t needed = filteredPrefix_ == stripes_ ? down_ : std::max(0, filteredPrefix_ * kInner - kMargin);
                for (std::int32_t y = 0; y < std::min(needed, sharedRows()); ++y) {
                    auto& held = samples_[static_cast<std::size_t>(y)];
                    if (held) spareSamples_.push_back(std::move(held));
                }
                continue;
            }
        }
        // A block of sample rows, once every row of cells it receives from is measured.
        if (nextBlock_ < blocks_) {
            const std::int32_t block = nextBlock_;
            const std::int32_t y0 = block * kBlock;
            const std::int32_t y1 = std::min(down_, y0 + kBlock);
            const std::int32_t fromCell = std::max(0, (y0 - 1) * k_);
            const std::int32_t toCell = std::min(down_ * k_, (y1 + 1) * k_);
            if (measuredPrefix_ >= toCell) {
                ++nextBlock_;
                std::array<float*, kBlock> out{};
                for (std::int32_t y = y0; y < y1; ++y) {
                    auto& row = samples_[static_cast<std::size_t>(y)];
                    if (!spareSamples_.empty()) {
                        row = std::move(spareSamples_.back());
                        spareSamples_.pop_back();
                    } else {
                        row = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(across_));
                    }
                    out[static_cast<std::size_t>(y - y0)] = row.get();
                }
                std::vector<const HidingCells*> cells;
                for (std::int32_t r = fromCell; r < toCell; ++r) cells.push_back(cells_[static_cast<std::size_t>(r)].get());
                lock.unlock();
                share(block, out.data(), cells.data(), fromCell);
                lock.lock();
                blockDone_[static_cast<std::size_t>(block)] = 1;
                progress_.notify_all();
                while (sharedPrefix_ < blocks_ && blockDone_[static_cast<std::size_t>(sharedPrefix_)] != 0) ++sharedPrefix_;
                // Rows of cells no block still to come receives from.
                const std::int32_t needed = sharedPrefix_ == blocks_ ? rows_ : std::max(0, (sharedPrefix_ * kBlock - 1) * k_);
                for (std::int32_t r = 0; r < std::min(needed, measuredPrefix_.load()); ++r) {
                    auto& held = cells_[static_cast<std::size_t>(r)];
                    if (held) spareCells_.push_back(std::move(held));
                }
                continue;
            }
        }
        return;
    }
}

// Each cell's loss put at its centre of mass and shared by distance between the four nearest
// sample points; a block adds only into its own rows, cells in order, as the whole grid would.
void HidingPipeline::share(std::int32_t block, float* const* out, const HidingCells* const* cells,
                           std::int32_t firstCell) {
    const std::int32_t first = block * kBlock;
    const std::int32_t end = std::min(down_, first + kBlock);
    for (std::int32_t y = first; y < end; ++y) std::fill(out[y - first], out[y - first] + across_, 0.0f);
    const std::int32_t fromCell = std::max(0, (first - 1) * k_);
    const std::int32_t toCell = std::min(down_ * k_, (end + 1) * k_);
    if (k_ == 1) {
        std::vector<float> byColumn(3 * static_cast<std::size_t>(across_));
        std::vector<float> weights(static_cast<std::size_t>(across_));
        const bool avx2 = HasAvx2AndFma();
        for (std::int32_t r = fromCell; r < toCell; ++r) {
            const HidingCells& row = *cells[r - firstCell];
            (avx2 ? ShareAlongAvx2 : ShareAlongPortable)(row.Deficit.data(), row.OffsetX.data(), across_, byColumn.data());
            for (std::int32_t side = -1; side <= 1; ++side) {
                if (r + side < first || r + side >= end) continue;
                (avx2 ? ShareToRowAvx2 : ShareToRowPortable)(row.OffsetY.data(), byColumn.data(), across_, side, weights.data(),
                                                       out[r + side - first]);
            }
        }
    }
    // Multiplied rather than divided, in the loop over every cell.
    const double perOffset = 1 / kHidingOffsetScale;
    const double perBlock = 1.0 / k_;
    for (std::int32_t r = fromCell; r < toCell && k_ > 1; ++r) {
        const HidingCells& row = *cells[r - firstCell];
        const float* deficit = row.Deficit.data();
        const std::int16_t* offsetX = row.OffsetX.data();
        const std::int16_t* offsetY = row.OffsetY.data();
        for (std::int32_t c = 0; c < across_ * k_; ++c) {
            const double loss = deficit[c];
            const double v = (r + 0.5 + offsetY[c] * perOffset) * perBlock - 0.5;
            const auto v0 = FloorAboveMinusOne(v);
            if (v0 + 1 < first || v0 >= end) continue;
            const double u = (c + 0.5 + offsetX[c] * perOffset) * perBlock - 0.5;
            const auto u0 = FloorAboveMinusOne(u);
            const double fu = u - u0;
            const double fv = v - v0;
            for (std::int32_t dv = 0; dv < 2; ++dv) {
                const std::int32_t y = v0 + dv;
                if (y < first || y >= end) continue;
                const double wv = dv == 0 ? 1 - fv : fv;
                float* to = out[y - first];
                if (u0 >= 0 && u0 < across_) to[u0] += static_cast<float>(loss * wv * (1 - fu));
                if (u0 + 1 >= 0 && u0 + 1 < across_) to[u0 + 1] += static_cast<float>(loss * wv * fu);
            }
        }
    }
    double loss = 0, all = 0;
    std::int64_t counted = 0;
    for (std::int32_t y = first; y < end; ++y) {
        const float* row = out[y - first];
        all += Sum(row, across_);
        if (y < kEdgeRing || y >= down_ - kEdgeRing || across_ <= 2 * kEdgeRing) continue;
        loss += Sum(row + kEdgeRing, across_ - 2 * kEdgeRing);
        counted += std::max(0, across_ - 2 * kEdgeRing);
    }
    // Each block writes only its own slots.
    blockLoss_[static_cast<std::size_t>(block)] = loss;
    blockAll_[static_cast<std::size_t>(block)] = all;
    blockCounted_[static_cast<std::size_t>(block)] = counted;
}

const HidingPipeline::MaskTile* HidingPipeline::maskTile(std::int32_t x0, std::int32_t y0) {
    const std::int32_t left = x0 - kMargin;
    const std::int32_t top = y0 - kMargin;
    const std::int32_t mx0 = std::clamp(kEdgeRing - left, 0, kTile);
    const std::int32_t mx1 = std::clamp(across_ - kEdgeRing - left, mx0, kTile);
    const std::int32_t my0 = std::clamp(kEdgeRing - top, 0, kTile);
    const std::int32_t my1 = std::clamp(down_ - kEdgeRing - top, my0, kTile);
    if (mx0 == mx1 || my0 == my1) return nullptr;
    MaskTile* mask = nullptr;
    {
        const std::lock_guard lock(mutex_);
        for (MaskTile& m : masks_) {
            if (m.X0 == mx0 && m.X1 == mx1 && m.Y0 == my0 && m.Y1 == my1) mask = &m;
        }
        if (mask == nullptr) mask = &masks_.emplace_back(mx0, mx1, my0, my1);
    }
    std::call_once(mask->Made, [&] {
        static const float kAny = 0;  // with scale 0 the rows are only tested for null
        std::array<const float*, kTile> rows{};
        for (std::int32_t i = mask->Y0; i < mask->Y1; ++i) rows[static_cast<std::size_t>(i)] = &kAny;
        mask->Inner.resize(kInnerFloats);
        const SensitivityTiles::Input in{rows.data(), x0, left + mask->X0, left + mask->X1, 0, 1};
        tiles_.filter(in, nullptr, {mask->Inner.data(), nullptr});
    });
    return mask;
}

void HidingPipeline::filterPair(std::int32_t pair, const float* const* rows) {
    const std::int32_t stripe = pair / pairsPerStripe_;
    const std::int32_t first = 2 * (pair % pairsPerStripe_);
    const std::int32_t y0 = stripe * kInner;
    const float scale = static_cast<float>(-1.0 / (double{1} * k_ * k_));
    std::array<SensitivityTiles::Input, 2> in{};
    std::vector<float> inner(2 * kInnerFloats);
    for (std::int32_t t = 0; t < 2; ++t) {
        in[static_cast<std::size_t>(t)] = {rows, (first + t) * kInner, kEdgeRing, across_ - kEdgeRing, scale, guess_};
    }
    const bool two = first + 1 < tileColumns_;
    tiles_.filter(in[0], two ? &in[1] : nullptr, {inner.data(), inner.data() + kInnerFloats});
    for (std::int32_t t = 0; t < (two ? 2 : 1); ++t) {
        const std::int32_t x0 = (first + t) * kInner;
        const MaskTile* mask = maskTile(x0, y0);
        const float* p = inner.data() + static_cast<std::size_t>(t) * kInnerFloats;
        const std::int32_t width = std::min(kInner, across_ - x0);
        const std::int32_t height = std::min(kInner, down_ - y0);
        TileSums sums;
        for (std::int32_t ty = 0; ty < height; ++ty) {
            const float* from = p + static_cast<std::size_t>(ty) * kInner;
            sums.Filtered += Dot(from, from, width);
            if (mask != nullptr) {
                const float* m = mask->Inner.data() + static_cast<std::size_t>(ty) * kInner;
                sums.Cross += Dot(from, m, width);
                sums.Mask += Dot(m, m, width);
            }
            if (keep_) {
                std::copy(from, from + width,
                          filtered_.data() + static_cast<std::size_t>(y0 + ty) * static_cast<std::size_t>(across_) + static_cast<std::size_t>(x0));
            }
        }
        const std::size_t tile = static_cast<std::size_t>(stripe) * static_cast<std::size_t>(tileColumns_) + static_cast<std::size_t>(first + t);
        tileSums_[tile] = sums;
        // Whole tiles, one write each; the parts beyond the grid's edge are never read.
        if (spool_ != nullptr) spool_->write(std::uint64_t{tile} * kInnerFloats * sizeof(float), p, kInnerFloats * sizeof(float));
    }
}

HidingResult HidingPipeline::finish() {
    {
        std::unique_lock lock(mutex_);
        if (measuredPrefix_ != rows_) throw Error("The artwork ended before its last row of cells");
        pump(lock);
    }
    HidingResult result;
    double loss = 0, all = 0;
    std::int64_t counted = 0;
    for (std::int32_t b = 0; b < blocks_; ++b) {
        loss += blockLoss_[static_cast<std::size_t>(b)];
        all += blockAll_[static_cast<std::size_t>(b)];
        counted += blockCounted_[static_cast<std::size_t>(b)];
    }
    const double blockCells = double{1} * k_ * k_;
    result.MeanLoss = counted > 0 ? loss / (static_cast<double>(counted) * blockCells)
                                  : all / (double{1} * across_ * down_ * blockCells);
    if (!masked_) {
        if (keep_) result.Filtered = std::move(filtered_);
        return result;
    }
    // The filtered deviation is P + d M: P the filter's result with the guessed mean, M its
    // response to the samples that count, d the true mean loss less the guess.
    const double d = result.MeanLoss - double{guess_};
    correction_ = d;
    double squares = 0;
    for (const TileSums& s : tileSums_) squares += s.Filtered + 2 * d * s.Cross + d * d * s.Mask;
    result.RootMeanSquare = std::sqrt(std::max(0.0, squares) / (double{1} * across_ * down_));
    if (keep_) {
        for (std::int32_t stripe = 0; stripe < stripes_; ++stripe) {
            for (std::int32_t column = 0; column < tileColumns_; ++column) {
                const std::int32_t x0 = column * kInner;
                const std::int32_t y0 = stripe * kInner;
                const MaskTile* mask = maskTile(x0, y0);
                if (mask == nullptr) continue;
                const std::int32_t width = std::min(kInner, across_ - x0);
                const std::int32_t height = std::min(kInner, down_ - y0);
                for (std::int32_t ty = 0; ty < height; ++ty) {
                    float* to = filtered_.data() + static_cast<std::size_t>(y0 + ty) * static_cast<std::size_t>(across_) + static_cast<std::size_t>(x0);
                    const float* m = mask->Inner.data() + static_cast<std::size_t>(ty) * kInner;
                    for (std::int32_t tx = 0; tx < width; ++tx) to[tx] = static_cast<float>(to[tx] + d * m[tx]);
                }
            }
        }
        result.Filtered = std::move(filtered_);
    }
    return result;
}

void HidingPipeline::filteredRows(const std::function<void(std::int32_t, const float*)>& row, std::size_t readBytes) {
    filteredBlocks(
        1,
        [&](unsigned, std::int32_t first, std::int32_t count, const float* values) {
            for (std::int32_t y = 0; y < count; ++y) row(first + y, values + static_cast<std::size_t>(y) * static_cast<std::size_t>(across_));
        },
        [](std::int32_t, std::int32_t) {}, readBytes);
}

void HidingPipeline::filteredBlocks(unsigned threads, const BlockWork& work, const BlockThen& then, std::size_t readBytes) {
    if (spool_ == nullptr) throw Error("The filtered deviation was not spooled");
    threads = std::max(1U, threads);
    // Rows of a stripe read a few at a time from each of its tiles, so that a wide grid is read
    // within the budget too.
    const std::size_t rowOfTiles = static_cast<std::size_t>(tileColumns_) * kInner;
    const auto chunk = static_cast<std::int32_t>(
        std::clamp<std::size_t>(readBytes / threads / (rowOfTiles * sizeof(float)), 1, kInner));
    const std::int32_t chunksPerStripe = (kInner + chunk - 1) / chunk;
    const std::int64_t blocks = std::int64_t{stripes_} * chunksPerStripe;
    // Every tile's mask made before the threads start, so that they only read them.
    for (std::int32_t s = 0; masked_ && s < stripes_; ++s) {
        for (std::int32_t column = 0; column < tileColumns_; ++column) maskTile(column * kInner, s * kInner);
    }
    // A block's `then` is taken by whichever thread finds it next in line with its work done, so
    // that no thread waits for another to be woken; threads keep within `window` blocks of it.
    const std::int64_t window = 4 * std::int64_t{threads};
    std::atomic<std::int64_t> next{0};
    std::mutex mutex;
    std::condition_variable moved;
    std::vector<char> worked(static_cast<std::size_t>(blocks), 0);
    std::int64_t turn = 0;  // the block whose `then` is next
    bool taking = false;    // a thread is taking the blocks in line
    bool failed = false;
    std::exception_ptr error;
    const auto rows = [&](std::int64_t b, std::int32_t& first, std::int32_t& n) {
        const auto s = static_cast<std::int32_t>(b / chunksPerStripe);
        const std::int32_t top = static_cast<std::int32_t>(b % chunksPerStripe) * chunk;
        first = s * kInner + top;
        n = std::min({chunk, kInner - top, down_ - first});
        return s;
    };
    const auto run = [&](unsigned thread) {
        try {
            std::vector<float> read;
            std::vector<float> lines;
            for (std::int64_t b = next++; b < blocks; b = next++) {
                {
                    std::unique_lock lock(mutex);
                    moved.wait(lock, [&] { return b < turn + window || failed; });
                    if (failed) return;
                }
                std::int32_t first = 0, n = 0;
                const std::int32_t s = rows(b, first, n);
                if (n > 0) {
                    readBlock(s, first - s * kInner, n, read, lines);
                    work(thread, first, n, lines.data());
                }
                std::unique_lock lock(mutex);
                worked[static_cast<std::size_t>(b)] = 1;
                if (taking) continue;
                taking = true;
                while (!failed && turn < blocks && worked[static_cast<std::size_t>(turn)] != 0) {
                    std::int32_t at = 0, count = 0;
                    rows(turn, at, count);
                    lock.unlock();
                    try {
                        if (count > 0) then(at, count);
                    } catch (...) {
                        // Failed before the lock is let go: no other thread may take this block again.
                        lock.lock();
                        taking = false;
                        failed = true;
                        moved.notify_all();
                        throw;
                    }
                    lock.lock();
                    ++turn;
                    moved.notify_all();
                }
                taking = false;
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!error) error = std::current_exception();
            failed = true;
            moved.notify_all();
        }
    };
    std::vector<std::thread> pool;
    const auto helpers = static_cast<unsigned>(std::min<std::int64_t>(threads, blocks)) - 1;
    try {
        for (unsigned t = 1; t <= helpers && blocks > 1; ++t) pool.emplace_back(run, t);
    } catch (...) {
        // No more threads to be had: those started and this one do the work.
    }
    run(0);
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}

// Rows top to top + n of stripe s, corrected by the true mean, into `lines` (n rows of across_).
void HidingPipeline::readBlock(std::int32_t s, std::int32_t top, std::int32_t n, std::vector<float>& read,
                               std::vector<float>& lines) {
    const std::size_t part = static_cast<std::size_t>(n) * kInner;
    const std::int32_t y0 = s * kInner;
    const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(across_);
    // Without samples that count nothing was filtered: the deviation is 0 throughout.
    if (!masked_) {
        lines.assign(values, 0.0f);
        return;
    }
    // Every value of the rows is written below.
    lines.resize(values);
    read.resize(static_cast<std::size_t>(tileColumns_) * part);
    std::vector<const MaskTile*> masks(static_cast<std::size_t>(tileColumns_));
    for (std::int32_t column = 0; column < tileColumns_; ++column) {
        const std::uint64_t tile = std::uint64_t{static_cast<std::uint32_t>(s)} * static_cast<std::uint64_t>(tileColumns_) +
                                   static_cast<std::uint64_t>(column);
        spool_->read((tile * kInnerFloats + static_cast<std::uint64_t>(top) * kInner) * sizeof(float),
                     read.data() + static_cast<std::size_t>(column) * part, part * sizeof(float));
        masks[static_cast<std::size_t>(column)] = maskTile(column * kInner, y0);
    }
    const bool avx2 = HasAvx2();
    for (std::int32_t ty = top; ty < top + n; ++ty) {
        float* line = lines.data() + static_cast<std::size_t>(ty - top) * static_cast<std::size_t>(across_);
        for (std::int32_t column = 0; column < tileColumns_; ++column) {
            const std::int32_t x0 = column * kInner;
            const std::int32_t width = std::min(kInner, across_ - x0);
            const float* from = read.data() + static_cast<std::size_t>(column) * part + static_cast<std::size_t>(ty - top) * kInner;
            float* to = line + x0;
            const MaskTile* mask = masks[static_cast<std::size_t>(column)];
            if (mask == nullptr) {
                std::copy(from, from + width, to);
                continue;
            }
            // As finish() corrects the kept deviation, value for value.
            const float* m = mask->Inner.data() + static_cast<std::size_t>(ty) * kInner;
            (avx2 ? CorrectAvx2 : CorrectPortable)(from, m, correction_, width, to);
        }
    }
}

}  // namespace latentra
