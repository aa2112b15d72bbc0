// What the eye makes of a small variation of reflectance: the contrast sensitivity function of
// Mannos and Sakrison (1974), applied to a grid of samples as a filter in the frequency domain.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace latentra {

// A(f) = 2.6 (0.0192 + 0.114 f) exp(-(0.114 f)^1.1), f in cycles per degree of visual angle:
// highest (0.981) at 7.89 cycles per degree, 0.05 for an even field, 0.0045 at 60.
double MannosSakrison(double cyclesPerDegree);
inline constexpr double kPeakCyclesPerDegree = 7.8909;

// The weight the assessment gives a frequency: A(f) over its peak above the peak's frequency,
// and 1 below it. The eye's sensitivity to gratings falls again at low frequencies, but an area
// of another grey shows by its edges however wide it is, and held at its peak the function
// weighs a large patch like the small ones the eye sees best: the low-pass form of the function
// that halftone work uses.
double ContrastSensitivity(double cyclesPerDegree);

// Samples `spacingCm` apart seen from `distanceCm`: how many fall in one degree of visual angle.
double SamplesPerDegree(double spacingCm, double distanceCm);

// The filter by overlap-save, for callers that hold only some rows of their grid at a time: a
// tile of kTile x kTile samples is transformed, weighted by ContrastSensitivity and transformed
// back, and only its inner kInner x kInner results, kMargin from each edge, are kept. The tile's
// wrap-around reaches them only through the kernel's far tail (a sixth of a degree and more out
// at the grids the assessment makes): gratings come out within 2 % of the function.
class SensitivityTiles {
public:
    static constexpr std::int32_t kTile = 256;
    static constexpr std::int32_t kMargin = 32;
    static constexpr std::int32_t kInner = kTile - 2 * kMargin;

    explicit SensitivityTiles(double samplesPerDegree);

    // One tile's samples: rows[i] is the grid's row y0 - kMargin + i (kTile of them), null where
    // there is none; the tile's inner part starts at column x. A sample is offset + scale x
    // rows[i][c] for the grid's columns c in [from, to), zero elsewhere (with scale 0 the rows
    // are not read).
    struct Input {
        const float* const* Rows = nullptr;
        std::int32_t X = 0;
        std::int32_t From = 0, To = 0;
        float Scale = 1, Offset = 0;
    };
    // Filters one tile, or two at once (second not null), and writes each one's inner results,
    // kInner x kInner row by row, to out[0] and out[1]. Safe on several threads at once.
    void filter(const Input& first, const Input* second, const std::array<float*, 2>& out) const;

private:
    std::vector<float> response_;  // in the order the transforms leave the frequencies, scaled
};

// Filters `columns` x `rows` samples (row by row, zero taken beyond the grid) by
// ContrastSensitivity at `samplesPerDegree`, and returns the root mean square of the result over the grid.
// The result itself goes to `filtered` (columns x rows) unless it is empty. Tiles of
// SensitivityTiles on several threads.
double FilterBySensitivity(const float* samples, std::int32_t columns, std::int32_t rows, double samplesPerDegree,
                           std::vector<float>* filtered);
inline double FilterBySensitivity(const std::vector<float>& samples, std::int32_t columns, std::int32_t rows,
                                  double samplesPerDegree, std::vector<float>* filtered) {
    return FilterBySensitivity(samples.data(), columns, rows, samplesPerDegree, filtered);
}

}  // namespace latentra
