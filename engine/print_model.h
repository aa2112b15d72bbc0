// How an artwork prints: every mark grows by the ink spread (its edges move outward, gaps
// shrink), and the printed halftone reflects light by the Murray-Davies law, or by the
// Yule-Nielsen law when n is above 1. Plain data and the per-pixel coverage of one band.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace latentra {

struct PrintModel {
    double InkSpreadUm = 0;         // edge growth of every mark in micrometres, 0 to 100
    double PaperReflectance = 0.85; // of the bare paper, above the ink's, at most 1
    double InkReflectance = 0.03;   // of solid ink, 0 or more (0.03: a density of about 1.5)
    double YuleNielsen = 1;         // n, 1 to 10; 1 is the Murray-Davies law

    friend bool operator==(const PrintModel&, const PrintModel&) = default;
};

// The press of the screen view: no spread, white paper, black ink, Murray-Davies.
inline constexpr PrintModel kIdealPrint{0, 1, 0, 1};

// How a print is made and looked at: the press, and the distance from the eye.
struct PrintConditions {
    PrintModel Model;
    double ViewingDistanceCm = 30;  // a reading distance

    friend bool operator==(const PrintConditions&, const PrintConditions&) = default;
};

// Throws Error naming the value when a setting is out of range.
void CheckPrintModel(const PrintModel& model);

// The ink spread in pixels of an artwork at `dpi`.
double SpreadPixels(double inkSpreadUm, double dpi);

// Reflectance of a printed area whose share `coverage` (0 to 1) is inked:
//   Murray-Davies:  R = a Ri + (1 - a) Rp
//   Yule-Nielsen:   R = (a Ri^(1/n) + (1 - a) Rp^(1/n))^n
double HalftoneReflectance(const PrintModel& model, double coverage);

// The ink of one band after spreading by `radius` pixels (n whole pixels and a fraction f):
// every pixel within n pixels of a mark along a row and a column (a square around each ink
// pixel) is covered; the pixels one further are covered by f along an edge and by f x f at a
// corner. So straight edges move out by exactly the radius and two marks whose gap is below
// twice the radius merge; a pixel an edge reaches from both sides (left and right, or above and
// below) is covered by 2f, at most 1. The coverage is kept as up to four bit planes (1 = in the
// class), packed like a BandStrip's rows: wholly covered (weight 1), edge (f), edge from both
// sides (min(1, 2f)), corner (f x f).
class InkSpread {
public:
    InkSpread(std::int32_t width, double radius);

    // Rows needed above and below the band: the radius rounded up.
    std::int32_t margin() const { return margin_; }
    std::int32_t planes() const { return fraction_ > 0 ? 4 : 1; }
    double weight(std::int32_t plane) const;

    // `rows` points at the band's rows, with margin() rows before it and after its `count`
    // rows (rows[-margin()] to rows[count + margin() - 1]); a null row is a row outside the
    // artwork, without ink. Rows are packed MSB first, their padding bits 0.
    void apply(const std::uint8_t* const* rows, std::int32_t count);

    // Whether a plane has no pixel in the band after apply() (the first is never called empty).
    bool empty(std::int32_t plane) const { return empty_[static_cast<std::size_t>(plane)]; }
    // Band row k of a plane after apply(), packed as the input; valid until the next apply().
    const std::uint8_t* row(std::int32_t plane, std::int32_t k) const;
    // For the planes of edges grown from both sides and of corners (2 and 3), which are seldom
    // more than a few pixels: per 64 pixels across (a word, leftmost pixel in the top bit), the
    // OR of the band's rows, so that counting can pass over what has no ink. Null for the others.
    const std::uint64_t* inkedWords(std::int32_t plane) const;
    std::size_t rowBytes() const { return rowBytes_; }

private:
    std::int32_t width_;
    std::size_t rowBytes_;
    std::size_t words_;
    std::int32_t whole_;     // n
    double fraction_;        // f
    std::int32_t margin_;
    std::int32_t count_ = 0;
    // Rows of words, each padded by a zero word either side.
    std::vector<std::uint64_t> grownWhole_;  // rows dilated along the row by n
    std::vector<std::uint64_t> grownMore_;   // by n + 1
    std::vector<std::uint64_t> inkLeft_;     // ink n + 1 pixels to the left of each pixel
    std::vector<std::uint64_t> inkRight_;    // and to the right
    std::vector<std::uint64_t> raw_;         // four rows of scratch
    std::vector<std::uint64_t> inked_;       // planes 2 and 3's rows ORed, a row of words each
    std::vector<std::uint8_t> out_;          // the planes' rows, packed
    const std::uint8_t* const* passThrough_ = nullptr;  // no spread: the rows as given
    std::array<bool, 4> empty_{};
};

}  // namespace latentra
