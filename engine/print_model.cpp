// The print model: reflectance laws and ink spread on packed bit rows, 64 pixels a word.
#include "print_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
void LoadRow(const std::uint8_t* row, std::uint64_t* words, std::size_t count, std::size_t rowBytes) {
    const std::size_t full = rowBytes / 8;
    for (std::size_t w = 0; w < full; ++w) {
        std::uint64_t value;
        std::memcpy(&value, row + 8 * w, 8);
        words[w] = __builtin_bswap64(value);
    }
    for (std::size_t w = full; w < count; ++w) words[w] = LoadWord(row, w, rowBytes);
}

void StoreRow(std::uint8_t* row, const std::uint64_t* words, std::size_t count, std::size_t rowBytes) {
    const std::size_t full = rowBytes / 8;
    for (std::size_t w = 0; w < full; ++w) {
        const std::uint64_t swapped = __builtin_bswap64(words[w]);
        std::memcpy(row + 8 * w, &swapped, 8);
    }
    for (std::size_t w = full; w < count; ++w) StoreWord(row, w, rowBytes, words[w]);
}

// One step of growth along the row: every ink pixel's left and right neighbours become ink.
// The first and last words apart, so that the loop over the others has no branch and widens.
void GrowAlongRow(std::uint64_t* words, std::size_t count, std::uint64_t lastMask) {
    if (count == 1) {
        const std::uint64_t w = words[0];
        words[0] = (w | (w >> 1) | (w << 1)) & lastMask;
        return;
    }
    std::uint64_t previous = words[0];  // the word before, as it was before this step
    words[0] = previous | (previous >> 1) | (previous << 1) | (words[1] >> 63);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const std::uint64_t w = words[i];
        words[i] = w | (w >> 1) | (previous << 63) | (w << 1) | (words[i + 1] >> 63);
        previous = w;
    }
    const std::uint64_t last = words[count - 1];
    words[count - 1] = (last | (last >> 1) | (previous << 63) | (last << 1)) & lastMask;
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
    empty_ = {false, false, false, false};
    const std::int32_t total = count + 2 * margin_;
    const std::size_t words = words_;
    const std::uint64_t lastMask = width_ % 64 == 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (64 - width_ % 64);
    // Every row of these is written below (a row outside the artwork as no ink), so they are
    // only sized, not cleared.
    grownWhole_.resize(static_cast<std::size_t>(total) * words);
    const std::size_t fractionRows = fraction_ > 0 ? static_cast<std::size_t>(total) * words : 0;
    grownMore_.resize(fractionRows);
    inkLeft_.resize(fractionRows);
    inkRight_.resize(fractionRows);
    std::vector<std::uint64_t> raw(words);
    for (std::int32_t i = 0; i < total; ++i) {
        const std::uint8_t* row = rows[i - margin_];
        const std::size_t at = static_cast<std::size_t>(i) * words;
        std::uint64_t* grown = grownWhole_.data() + at;
        if (row == nullptr) {
            std::fill(grown, grown + words, 0);
            if (fraction_ > 0) {
                std::fill(grownMore_.data() + at, grownMore_.data() + at + words, 0);
                std::fill(inkLeft_.data() + at, inkLeft_.data() + at + words, 0);
                std::fill(inkRight_.data() + at, inkRight_.data() + at + words, 0);
            }
            continue;
        }
        LoadRow(row, grown, words, rowBytes_);
        std::copy(grown, grown + words, raw.data());
        for (std::int32_t s = 0; s < whole_; ++s) GrowAlongRow(grown, words, lastMask);
        if (fraction_ > 0) {
            Shift(raw.data(), inkLeft_.data() + at, words, whole_ + 1, true, lastMask);
            Shift(raw.data(), inkRight_.data() + at, words, whole_ + 1, false, lastMask);
            std::uint64_t* more = grownMore_.data() + static_cast<std::size_t>(i) * words;
            std::copy(grown, grown + words, more);
            GrowAlongRow(more, words, lastMask);
        }
    }
    // Every byte of every plane's rows is stored below.
    out_.resize(static_cast<std::size_t>(planes()) * static_cast<std::size_t>(count) * rowBytes_);
    // Whole rows at a time, so the loops over words are plain and the compiler widens them.
    const auto rowOf = [words](const std::vector<std::uint64_t>& grown, std::int32_t i) {
        return grown.data() + static_cast<std::size_t>(i) * words;
    };
    const auto orRows = [&](const std::vector<std::uint64_t>& grown, std::int32_t centre, std::int32_t reach,
                            std::uint64_t* into) {
        std::copy(rowOf(grown, centre - reach), rowOf(grown, centre - reach) + words, into);
        for (std::int32_t d = -reach + 1; d <= reach; ++d) {
            const std::uint64_t* from = rowOf(grown, centre + d);
            for (std::size_t w = 0; w < words; ++w) into[w] |= from[w];
        }
    };
    const auto store = [&](std::int32_t plane, std::int32_t k, const std::uint64_t* value) {
        std::uint8_t* out = out_.data() + (static_cast<std::size_t>(plane) * static_cast<std::size_t>(count) +
                                           static_cast<std::size_t>(k)) * rowBytes_;
        StoreRow(out, value, words, rowBytes_);
    };
    std::vector<std::uint64_t> whole(words), edge(words), more(words), left(words), right(words), corner(words);
    std::uint64_t anyEdge = 0, anyTwice = 0, anyCorner = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t i = k + margin_;
        orRows(grownWhole_, i, whole_, whole.data());
        store(0, k, whole.data());
        if (fraction_ == 0) continue;
        const std::uint64_t* above = rowOf(grownWhole_, i - whole_ - 1);
        const std::uint64_t* below = rowOf(grownWhole_, i + whole_ + 1);
        const std::uint64_t* moreAbove = rowOf(grownMore_, i - whole_ - 1);
        const std::uint64_t* moreBelow = rowOf(grownMore_, i + whole_ + 1);
        orRows(grownMore_, i, whole_, more.data());
        orRows(inkLeft_, i, whole_, left.data());
        orRows(inkRight_, i, whole_, right.data());
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t e = (whole[w] | above[w] | below[w] | more[w]) & ~whole[w];
            corner[w] = (more[w] | moreAbove[w] | moreBelow[w]) & ~whole[w] & ~e;
            // Edges grown into a pixel from both sides, left and right or above and below.
            const std::uint64_t twice = e & ((left[w] & right[w]) | (above[w] & below[w]));
            edge[w] = e & ~twice;
            left[w] = twice;
            anyEdge |= edge[w];
            anyTwice |= twice;
            anyCorner |= corner[w];
        }
        store(1, k, edge.data());
        store(2, k, left.data());
        store(3, k, corner.data());
    }
    empty_ = {false, anyEdge == 0, anyTwice == 0, anyCorner == 0};
}

const std::uint8_t* InkSpread::row(std::int32_t plane, std::int32_t k) const {
    if (passThrough_ != nullptr) return passThrough_[k];
    return out_.data() + (static_cast<std::size_t>(plane) * static_cast<std::size_t>(count_) + static_cast<std::size_t>(k)) * rowBytes_;
}

}  // namespace latentra
