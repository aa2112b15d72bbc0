// The print model: reflectance laws and ink spread on packed bit rows, 64 pixels a word.
#include "print_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <string>

#include "error.h"
#include "number_text.h"

namespace latentra {

namespace {

// Words hold 64 pixels, the leftmost in the top bit, so a shift by one moves every pixel by one.
std::uint64_t LoadWord(const std::uint8_t* row, std::size_t word, std::size_t rowBytes) {
    const std::size_t at = word * 8;
    if (at + 8 <= rowBytes) {
        std::uint64_t value;
        std::memcpy(&value, row + at, 8);
        return __builtin_bswap64(value);
    }
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, row + at, std::min<std::size_t>(8, rowBytes - at));
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    return __builtin_bswap64(value);
}

void StoreWord(std::uint8_t* row, std::size_t word, std::size_t rowBytes, std::uint64_t value) {
    const std::uint64_t swapped = __builtin_bswap64(value);
    const std::size_t at = word * 8;
    if (at + 8 <= rowBytes) {
        std::memcpy(row + at, &swapped, 8);
        return;
    }
    std::memcpy(row + at, &swapped, rowBytes - at);
}

// A whole packed row into words, and back: the full words in a plain loop the compiler widens,
// the last, partial one through LoadWord and StoreWord.
[[gnu::always_inline]] inline void LoadRow(const std::uint8_t* __restrict row, std::uint64_t* __restrict words,
                                           std::size_t count, std::size_t rowBytes) {
    const std::size_t full = rowBytes / 8;
    for (std::size_t w = 0; w < full; ++w) {
        std::uint64_t value;
        std::memcpy(&value, row + 8 * w, 8);
        words[w] = __builtin_bswap64(value);
    }
    for (std::size_t w = full; w < count; ++w) words[w] = LoadWord(row, w, rowBytes);
}

[[gnu::always_inline]] inline void StoreRow(std::uint8_t* __restrict row, const std::uint64_t* __restrict words,
                                            std::size_t count, std::size_t rowBytes) {
    const std::size_t full = rowBytes / 8;
    for (std::size_t w = 0; w < full; ++w) {
        const std::uint64_t swapped = __builtin_bswap64(words[w]);
        std::memcpy(row + 8 * w, &swapped, 8);
    }
    for (std::size_t w = full; w < count; ++w) StoreWord(row, w, rowBytes, words[w]);
}

// dst = src moved by `s` pixels towards higher x (ink at x - s lands at x), or towards lower x.
void Shift(const std::uint64_t* src, std::uint64_t* dst, std::size_t count, std::int32_t s, bool higher,
           std::uint64_t lastMask) {
    const auto wordShift = static_cast<std::size_t>(s / 64);
    const int bitShift = s % 64;
    if (wordShift == 0 && bitShift != 0) {
        // Within a word, as every spread the assessment allows moves: no branch in the loop.
        if (higher) {
            dst[0] = src[0] >> bitShift;
            for (std::size_t i = 1; i < count; ++i) dst[i] = (src[i] >> bitShift) | (src[i - 1] << (64 - bitShift));
        } else {
            for (std::size_t i = 0; i + 1 < count; ++i) dst[i] = (src[i] << bitShift) | (src[i + 1] >> (64 - bitShift));
            dst[count - 1] = src[count - 1] << bitShift;
        }
        dst[count - 1] &= lastMask;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t value = 0;
        if (higher) {
            if (i >= wordShift) {
                const std::size_t from = i - wordShift;
                value = bitShift == 0 ? src[from] : src[from] >> bitShift;
                if (bitShift != 0 && from > 0) value |= src[from - 1] << (64 - bitShift);
            }
        } else {
            const std::size_t from = i + wordShift;
            if (from < count) {
                value = bitShift == 0 ? src[from] : src[from] << bitShift;
                if (bitShift != 0 && from + 1 < count) value |= src[from + 1] >> (64 - bitShift);
            }
        }
        dst[i] = value;
    }
    dst[count - 1] &= lastMask;
}

std::string Text(double value) { return formatGeneral(static_cast<Real>(value), '.', 6); }

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

// What InkSpread::apply hands its kernel: the band's rows and the class's buffers. Rows of words
// are padded by a zero word either side (stride Words + 2, word 0 at index 1), so that every word's
// neighbours can be read without a test and the loops over words run in whole vectors.
struct SpreadWork {
    const std::uint8_t* const* Rows;  // rows[-margin] to rows[count + margin - 1], null outside
    std::int32_t Count, Total, Width;
    std::size_t RowBytes, Words;
    std::int32_t Whole;               // n
    bool Fraction;                    // f above 0: the three fractional planes too
    std::uint64_t* Grown;             // Total rows: dilated along the row by n
    std::uint64_t* More;              // by n + 1
    std::uint64_t* Left;              // ink n + 1 to the left
    std::uint64_t* Right;             // and to the right
    std::uint64_t* Scratch;           // four rows
    std::uint8_t* Out;                // the planes' rows, packed
    std::uint64_t* InkedTwice;        // planes 2 and 3's rows ORed, cleared here
    std::uint64_t* InkedCorner;
};

// One step of growth along the row, from a padded row into another: every ink pixel's left and
// right neighbours become ink.
[[gnu::always_inline]] inline void GrowInto(const std::uint64_t* src, std::uint64_t* dst, std::size_t words,
                                            std::uint64_t lastMask) {
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t v = src[w];
        dst[w] = v | (v >> 1) | (v << 1) | (src[w - 1] << 63) | (src[w + 1] >> 63);
    }
    dst[words - 1] &= lastMask;
    dst[-1] = 0;
    dst[words] = 0;
}

// dst = the padded row src moved by s pixels towards higher x (`higher`) or lower x.
[[gnu::always_inline]] inline void ShiftInto(const std::uint64_t* src, std::uint64_t* dst, std::size_t words,
                                             std::int32_t s, bool higher, std::uint64_t lastMask) {
    if (s >= 64) {
        Shift(src, dst, words, s, higher, lastMask);
        return;
    }
    if (higher) {
        for (std::size_t w = 0; w < words; ++w) dst[w] = (src[w] >> s) | (src[w - 1] << (64 - s));
    } else {
        for (std::size_t w = 0; w < words; ++w) dst[w] = (src[w] << s) | (src[w + 1] >> (64 - s));
    }
    dst[words - 1] &= lastMask;
}

// From a padded row: its ink moved one pixel towards higher x (left), towards lower x (right),
// and the row grown by one pixel (the three together), in one pass.
[[gnu::always_inline]] inline void LeftRightAndGrown(const std::uint64_t* __restrict raw, std::uint64_t* __restrict left,
                                                     std::uint64_t* __restrict right, std::uint64_t* __restrict grown,
                                                     std::size_t words, std::uint64_t lastMask) {
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t v = raw[w];
        const std::uint64_t l = (v >> 1) | (raw[w - 1] << 63);
        const std::uint64_t r = (v << 1) | (raw[w + 1] >> 63);
        left[w] = l;
        right[w] = r;
        grown[w] = v | l | r;
    }
    left[words - 1] &= lastMask;
    right[words - 1] &= lastMask;
    grown[words - 1] &= lastMask;
    grown[-1] = 0;
    grown[words] = 0;
}

// The OR of the padded rows centre - reach to centre + reach, in `into`; or that row itself
// when reach is 0.
[[gnu::always_inline]] inline const std::uint64_t* OrRows(const std::uint64_t* base, std::size_t stride,
                                                          std::int32_t centre, std::int32_t reach, std::size_t words,
                                                          std::uint64_t* into) {
    const auto row = [&](std::int32_t r) { return base + static_cast<std::size_t>(r) * stride + 1; };
    if (reach == 0) return row(centre);
    const std::uint64_t* first = row(centre - reach);
    for (std::size_t w = 0; w < words; ++w) into[w] = first[w];
    for (std::int32_t d = -reach + 1; d <= reach; ++d) {
        const std::uint64_t* from = row(centre + d);
        for (std::size_t w = 0; w < words; ++w) into[w] |= from[w];
    }
    return into;
}

[[gnu::always_inline]] inline void PutWord(std::uint8_t* row, std::size_t w, std::uint64_t value) {
    const std::uint64_t swapped = __builtin_bswap64(value);
    std::memcpy(row + 8 * w, &swapped, 8);
}

// One band row's words and where its four planes go, and the planes' pixels so far.
struct PlaneRows {
    const std::uint64_t *Whole, *Above, *Below, *More, *MoreAbove, *MoreBelow, *Left, *Right;
    std::uint8_t *Plane0, *Plane1, *Plane2, *Plane3;
    std::uint64_t AnyEdge, AnyTwice, AnyCorner;
    std::uint64_t *InkedTwice, *InkedCorner;  // ORed into, word by word
};

// Words [from, to) of one band row's planes, from the rows about it; `partial`: the last word
// of the row, stored only as far as the row goes.
void PlaneWords(PlaneRows& r, std::size_t from, std::size_t to, std::size_t rowBytes, bool partial) {
    for (std::size_t w = from; w < to; ++w) {
        const std::uint64_t own = r.Whole[w];
        const std::uint64_t e = (own | r.Above[w] | r.Below[w] | r.More[w]) & ~own;
        const std::uint64_t corner = (r.More[w] | r.MoreAbove[w] | r.MoreBelow[w]) & ~own & ~e;
        // Edges grown into a pixel from both sides, left and right or above and below.
        const std::uint64_t twice = e & ((r.Left[w] & r.Right[w]) | (r.Above[w] & r.Below[w]));
        const std::uint64_t edge = e & ~twice;
        if (partial) {
            StoreWord(r.Plane0, w, rowBytes, own);
            StoreWord(r.Plane1, w, rowBytes, edge);
            StoreWord(r.Plane2, w, rowBytes, twice);
            StoreWord(r.Plane3, w, rowBytes, corner);
        } else {
            PutWord(r.Plane0, w, own);
            PutWord(r.Plane1, w, edge);
            PutWord(r.Plane2, w, twice);
            PutWord(r.Plane3, w, corner);
        }
        r.AnyEdge |= edge;
        r.AnyTwice |= twice;
        r.AnyCorner |= corner;
        r.InkedTwice[w] |= twice;
        r.InkedCorner[w] |= corner;
    }
}

__attribute__((target("avx2"), always_inline)) inline __m256i LoadWords(const std::uint64_t* row, std::size_t w) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + w));
}

// Four words stored as PutWord stores each, their bytes turned round.
__attribute__((target("avx2"), always_inline)) inline void PutWords(std::uint8_t* row, std::size_t w, __m256i value) {
    const __m256i turn = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                          7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 8 * w), _mm256_shuffle_epi8(value, turn));
}

__attribute__((target("avx2"), always_inline)) inline std::uint64_t FoldWords(__m256i v) {
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    return lanes[0] | lanes[1] | lanes[2] | lanes[3];
}

// PlaneWords four words at a time, as far as whole groups of four go within `full` words;
// gives the words done. The compiler does not widen that loop itself.
__attribute__((target("avx2"))) std::size_t PlaneWordsAvx2(PlaneRows& r, std::size_t full) {
    __m256i edges = _mm256_setzero_si256(), twices = edges, corners = edges;
    std::size_t w = 0;
    for (; w + 4 <= full; w += 4) {
        const __m256i own = LoadWords(r.Whole, w);
        const __m256i above = LoadWords(r.Above, w);
        const __m256i below = LoadWords(r.Below, w);
        const __m256i more = LoadWords(r.More, w);
        const __m256i e = _mm256_andnot_si256(own, _mm256_or_si256(_mm256_or_si256(above, below), more));
        const __m256i grownAbout = _mm256_or_si256(more, _mm256_or_si256(LoadWords(r.MoreAbove, w), LoadWords(r.MoreBelow, w)));
        const __m256i corner = _mm256_andnot_si256(_mm256_or_si256(own, e), grownAbout);
        const __m256i sides = _mm256_or_si256(_mm256_and_si256(LoadWords(r.Left, w), LoadWords(r.Right, w)), _mm256_and_si256(above, below));
        const __m256i twice = _mm256_and_si256(e, sides);
        const __m256i edge = _mm256_andnot_si256(twice, e);
        PutWords(r.Plane0, w, own);
        PutWords(r.Plane1, w, edge);
        PutWords(r.Plane2, w, twice);
        PutWords(r.Plane3, w, corner);
        edges = _mm256_or_si256(edges, edge);
        twices = _mm256_or_si256(twices, twice);
        corners = _mm256_or_si256(corners, corner);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.InkedTwice + w), _mm256_or_si256(LoadWords(r.InkedTwice, w), twice));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.InkedCorner + w), _mm256_or_si256(LoadWords(r.InkedCorner, w), corner));
    }
    r.AnyEdge |= FoldWords(edges);
    r.AnyTwice |= FoldWords(twices);
    r.AnyCorner |= FoldWords(corners);
    return w;
}

// The band's planes, in passes over whole rows of words: the rows grown along the row and moved,
// then the planes of each band row from the rows about it. Gives which planes are empty.
template <bool Avx2>
[[gnu::always_inline]] inline std::array<bool, 4> SpreadOn(const SpreadWork& s) {
    const std::size_t words = s.Words;
    const std::size_t stride = words + 2;
    const std::uint64_t lastMask = s.Width % 64 == 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (64 - s.Width % 64);
    const std::int32_t n = s.Whole;
    const std::int32_t margin = n + (s.Fraction ? 1 : 0);
    const auto rowOf = [stride](std::uint64_t* base, std::int32_t r) { return base + static_cast<std::size_t>(r) * stride + 1; };
    std::uint64_t* const scratch[4] = {s.Scratch + 1, s.Scratch + stride + 1, s.Scratch + 2 * stride + 1,
                                       s.Scratch + 3 * stride + 1};
    for (std::int32_t i = 0; i < s.Total; ++i) {
        const std::uint8_t* row = s.Rows[i - margin];
        std::uint64_t* grown = rowOf(s.Grown, i);
        grown[-1] = 0;
        grown[words] = 0;
        if (row == nullptr) {
            std::fill(grown, grown + words, 0);
            if (s.Fraction) {
                std::fill(rowOf(s.More, i), rowOf(s.More, i) + words, 0);
                std::fill(rowOf(s.Left, i), rowOf(s.Left, i) + words, 0);
                std::fill(rowOf(s.Right, i), rowOf(s.Right, i) + words, 0);
            }
            continue;
        }
        // The row as it is, in the first scratch row, or straight in its place when it does not grow.
        std::uint64_t* raw = n == 0 ? grown : scratch[0];
        raw[-1] = 0;
        raw[words] = 0;
        LoadRow(row, raw, words, s.RowBytes);
        if (s.Fraction && n == 0) {
            // Under a pixel of spread the row grown by one is the row and its ink moved one either way.
            LeftRightAndGrown(raw, rowOf(s.Left, i), rowOf(s.Right, i), rowOf(s.More, i), words, lastMask);
            continue;
        }
        if (s.Fraction) {
            ShiftInto(raw, rowOf(s.Left, i), words, n + 1, true, lastMask);
            ShiftInto(raw, rowOf(s.Right, i), words, n + 1, false, lastMask);
        }
        for (std::int32_t step = 0; step < n; ++step) {
            GrowInto(scratch[step % 2], step + 1 == n ? grown : scratch[(step + 1) % 2], words, lastMask);
        }
        if (s.Fraction) GrowInto(grown, rowOf(s.More, i), words, lastMask);
    }
    const std::size_t full = s.RowBytes / 8;
    std::uint64_t anyEdge = 0, anyTwice = 0, anyCorner = 0;
    if (s.Fraction) {
        std::fill(s.InkedTwice, s.InkedTwice + words, 0);
        std::fill(s.InkedCorner, s.InkedCorner + words, 0);
    }
    for (std::int32_t k = 0; k < s.Count; ++k) {
        const std::int32_t i = k + margin;
        const std::uint64_t* whole = OrRows(s.Grown, stride, i, n, words, scratch[0]);
        std::uint8_t* const plane0 = s.Out + static_cast<std::size_t>(k) * s.RowBytes;
        if (!s.Fraction) {
            StoreRow(plane0, whole, words, s.RowBytes);
            continue;
        }
        PlaneRows rows{whole,
                       rowOf(s.Grown, i - n - 1),
                       rowOf(s.Grown, i + n + 1),
                       OrRows(s.More, stride, i, n, words, scratch[1]),
                       rowOf(s.More, i - n - 1),
                       rowOf(s.More, i + n + 1),
                       OrRows(s.Left, stride, i, n, words, scratch[2]),
                       OrRows(s.Right, stride, i, n, words, scratch[3]),
                       plane0,
                       s.Out + static_cast<std::size_t>(s.Count + k) * s.RowBytes,
                       s.Out + static_cast<std::size_t>(2 * s.Count + k) * s.RowBytes,
                       s.Out + static_cast<std::size_t>(3 * s.Count + k) * s.RowBytes,
                       anyEdge,
                       anyTwice,
                       anyCorner,
                       s.InkedTwice,
                       s.InkedCorner};
        const std::size_t done = Avx2 ? PlaneWordsAvx2(rows, full) : 0;
        PlaneWords(rows, done, full, s.RowBytes, false);
        PlaneWords(rows, full, words, s.RowBytes, true);
        anyEdge = rows.AnyEdge;
        anyTwice = rows.AnyTwice;
        anyCorner = rows.AnyCorner;
    }
    return {false, anyEdge == 0, anyTwice == 0, anyCorner == 0};
}

__attribute__((target("avx2"))) std::array<bool, 4> SpreadAvx2(const SpreadWork& s) { return SpreadOn<true>(s); }
std::array<bool, 4> SpreadPortable(const SpreadWork& s) { return SpreadOn<false>(s); }

}  // namespace

void CheckPrintModel(const PrintModel& model) {
    if (!(model.InkSpreadUm >= 0 && model.InkSpreadUm <= 100)) {
        throw Error("The ink spread must be 0 to 100 um, not " + Text(model.InkSpreadUm));
    }
    if (!(model.PaperReflectance > 0 && model.PaperReflectance <= 1)) {
        throw Error("The paper's reflectance must be above 0 and at most 1, not " + Text(model.PaperReflectance));
    }
    if (!(model.InkReflectance >= 0 && model.InkReflectance < model.PaperReflectance)) {
        throw Error("The ink's reflectance must be 0 or more and below the paper's, not " + Text(model.InkReflectance));
    }
    if (!(model.YuleNielsen >= 1 && model.YuleNielsen <= 10)) {
        throw Error("The Yule-Nielsen factor must be 1 to 10, not " + Text(model.YuleNielsen));
    }
}

double SpreadPixels(double inkSpreadUm, double dpi) { return inkSpreadUm * dpi / 25400.0; }

double HalftoneReflectance(const PrintModel& model, double coverage) {
    const double a = std::clamp(coverage, 0.0, 1.0);
    const double n = model.YuleNielsen;
    if (n == 1) return a * model.InkReflectance + (1 - a) * model.PaperReflectance;
    const double mixed = a * std::pow(model.InkReflectance, 1 / n) + (1 - a) * std::pow(model.PaperReflectance, 1 / n);
    return std::pow(mixed, n);
}

InkSpread::InkSpread(std::int32_t width, double radius)
    : width_(width), rowBytes_((static_cast<std::size_t>(width) + 7) / 8),
      words_((static_cast<std::size_t>(width) + 63) / 64), whole_(static_cast<std::int32_t>(std::floor(radius))),
      fraction_(radius - std::floor(radius)) {
    // A fraction too small to show in any figure is no fraction: it would only cost two planes.
    if (fraction_ < 1e-9) fraction_ = 0;
    margin_ = whole_ + (fraction_ > 0 ? 1 : 0);
}

double InkSpread::weight(std::int32_t plane) const {
    switch (plane) {
    case 0: return 1.0;
    case 1: return fraction_;
    case 2: return std::min(1.0, 2 * fraction_);
    default: return fraction_ * fraction_;
    }
}

void InkSpread::apply(const std::uint8_t* const* rows, std::int32_t count) {
    count_ = count;
    if (margin_ == 0) {
        passThrough_ = rows;
        return;
    }
    passThrough_ = nullptr;
    const std::int32_t total = count + 2 * margin_;
    const std::size_t stride = words_ + 2;
    // Every word of these that is read is written first, so they are only sized, not cleared.
    const std::size_t rowWords = static_cast<std::size_t>(total) * stride;
    grownWhole_.resize(rowWords);
    const std::size_t fractionRows = fraction_ > 0 ? rowWords : 0;
    grownMore_.resize(fractionRows);
    inkLeft_.resize(fractionRows);
    inkRight_.resize(fractionRows);
    raw_.resize(4 * stride);
    // Every byte of every plane's rows is stored.
    out_.resize(static_cast<std::size_t>(planes()) * static_cast<std::size_t>(count) * rowBytes_);
    inked_.resize(fraction_ > 0 ? 2 * words_ : 0);
    const SpreadWork work{rows, count, total, width_, rowBytes_, words_, whole_, fraction_ > 0, grownWhole_.data(),
                          grownMore_.data(), inkLeft_.data(), inkRight_.data(), raw_.data(), out_.data(),
                          inked_.data(), inked_.data() + words_};
    empty_ = HasAvx2() ? SpreadAvx2(work) : SpreadPortable(work);
}

const std::uint64_t* InkSpread::inkedWords(std::int32_t plane) const {
    if (passThrough_ != nullptr || fraction_ == 0 || plane < 2 || plane > 3) return nullptr;
    return inked_.data() + static_cast<std::size_t>(plane - 2) * words_;
}

const std::uint8_t* InkSpread::row(std::int32_t plane, std::int32_t k) const {
    if (passThrough_ != nullptr) return passThrough_[k];
    return out_.data() + (static_cast<std::size_t>(plane) * static_cast<std::size_t>(count_) + static_cast<std::size_t>(k)) * rowBytes_;
}

}  // namespace latentra
