// What the eye makes of a small variation of reflectance: the contrast sensitivity function of
// Mannos and Sakrison (1974), applied to a grid of samples as a filter in the frequency domain.
#pragma once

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

// Filters `columns` x `rows` samples (row by row, zero taken beyond the grid) by
// ContrastSensitivity at `samplesPerDegree`, and returns the root mean square of the result over the grid.
// The result itself goes to `filtered` (columns x rows) unless it is empty. The grid is filtered
// in overlapping tiles on several threads, each tile's margin wide enough for the filter's
// kernel, so no whole-grid transform is held.
double FilterBySensitivity(const float* samples, std::int32_t columns, std::int32_t rows, double samplesPerDegree,
                           std::vector<float>* filtered);
inline double FilterBySensitivity(const std::vector<float>& samples, std::int32_t columns, std::int32_t rows,
                                  double samplesPerDegree, std::vector<float>* filtered) {
    return FilterBySensitivity(samples.data(), columns, rows, samplesPerDegree, filtered);
}

}  // namespace latentra
