// CCITT Group 4 coding written here rather than taken from libtiff: libtiff's coder only runs
// inside a TIFF handle, always starts a strip from a white row and ends it on a byte, while the
// PDF's single image stream is coded in chunks on several threads, each chunk referring to the
// last row of the one before and spliced on at any bit. It also works on lists of colour
// changes found a 64-bit word at a time, which keeps coding well ahead of the raster generator.
#include "export/group4_coder.h"

#include <algorithm>
#include <cstring>

namespace latentra {

namespace {

struct Code {
    std::uint16_t bits;
    std::uint8_t length;
};

// Terminating codes, run lengths 0 to 63.
constexpr Code kWhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
constexpr Code kBlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};
// Make-up codes, run lengths 64 to 1728 in steps of 64.
constexpr Code kWhiteMakeUp[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8}, {0x68, 8},
    {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9}, {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9},
    {0xD8, 9}, {0xD9, 9}, {0xDA, 9}, {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9},
};
constexpr Code kBlackMakeUp[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13},
};
// Make-up codes both colours share, run lengths 1792 to 2560 in steps of 64.
constexpr Code kSharedMakeUp[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

constexpr Code kPass{0x1, 4};        // 0001
constexpr Code kHorizontal{0x1, 3};  // 001
// Vertical codes by a1 - b1, from -3 (a1 three pixels left of b1) to +3.
constexpr Code kVertical[7] = {
    {0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x03, 6}, {0x03, 7},
};
constexpr Code kEndOfLine{0x001, 12};

inline void put(CodeBits& out, Code code) { out.put(code.bits, code.length); }

void putRun(CodeBits& out, std::int32_t run, bool black) {
    while (run >= 2560 + 64) {
        put(out, kSharedMakeUp[12]);
        run -= 2560;
    }
    if (run >= 64) {
        const std::int32_t steps = run / 64;
        put(out, steps <= 27 ? (black ? kBlackMakeUp : kWhiteMakeUp)[steps - 1] : kSharedMakeUp[steps - 28]);
        run -= steps * 64;
    }
    put(out, (black ? kBlackTerminating : kWhiteTerminating)[run]);
}

inline std::uint64_t loadBigEndian(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return __builtin_bswap64(word);
}

constexpr int kSentinels = 4;

}  // namespace

void CodeBits::spill() {
    const auto word = static_cast<std::uint32_t>(acc_ >> (held_ - 32));
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                   static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    out_.insert(out_.end(), bytes, bytes + 4);
    held_ -= 32;
}

void CodeBits::finish() {
    if (held_ % 8 != 0) put(0, 8 - held_ % 8);
    while (held_ >= 8) {
        out_.push_back(static_cast<std::uint8_t>(acc_ >> (held_ - 8)));
        held_ -= 8;
    }
}

Group4Coder::Group4Coder(std::int32_t width)
    : width_(width),
      coding_(static_cast<std::size_t>(width) + 1 + kSentinels),
      reference_(static_cast<std::size_t>(width) + 1 + kSentinels) {}

bool Group4Coder::sameRow(const std::uint8_t* a, const std::uint8_t* b, std::size_t rowBytes) const {
    // The bits after the last pixel do not count.
    if (rowBytes > 1 && std::memcmp(a, b, rowBytes - 1) != 0) return false;
    const int used = width_ % 8 == 0 ? 8 : width_ % 8;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - used));
    return ((a[rowBytes - 1] ^ b[rowBytes - 1]) & mask) == 0;
}

void Group4Coder::putOnes(CodeBits& out, std::size_t count) {
    for (; count >= 24; count -= 24) out.put(0xFFFFFF, 24);
    if (count > 0) out.put((std::uint32_t{1} << count) - 1, static_cast<int>(count));
}

std::size_t Group4Coder::findChanges(const std::uint8_t* row, Changes& changes) const {
    std::int32_t* at = changes.data();
    const std::size_t rowBytes = (static_cast<std::size_t>(width_) + 7) / 8;
    std::uint64_t before = 0;  // the colour left of the row: white
    for (std::size_t start = 0; start < rowBytes; start += 8) {
        std::uint64_t word;
        if (start + 8 <= rowBytes) {
            word = loadBigEndian(row + start);
        } else {
            std::uint8_t tail[8] = {};
            std::memcpy(tail, row + start, rowBytes - start);
            word = loadBigEndian(tail);
        }
        std::uint64_t changed = word ^ ((word >> 1) | (before << 63));
        before = word & 1;
        const auto base = static_cast<std::int32_t>(start * 8);
        while (changed != 0) {
            const int bit = __builtin_clzll(changed);
            *at++ = base + bit;
            changed &= ~(std::uint64_t{1} << (63 - bit));
        }
    }
    // Changes in the padding after the last pixel do not count.
    while (at != changes.data() && at[-1] >= width_) --at;
    const auto found = static_cast<std::size_t>(at - changes.data());
    for (int k = 0; k < kSentinels; ++k) *at++ = width_;
    return found;
}

void Group4Coder::codeRow(const Changes& coding, const Changes& reference, CodeBits& out) const {
    const std::int32_t* a = coding.data();
    const std::int32_t* b = reference.data();
    // Change k of a row turns it black when k is even: every row starts white.
    std::int32_t a0 = -1;
    int colour = 0;  // of a0: 0 white, 1 black
    std::size_t ia = 0;
    std::size_t ib = 0;
    for (;;) {
        while (b[ib] <= a0) ++ib;
        // b1 is the first change above, right of a0, to the colour opposite a0's.
        const std::size_t jb = ib + ((ib & 1) != static_cast<std::size_t>(colour) ? 1 : 0);
        const std::int32_t b1 = b[jb];
        const std::int32_t b2 = b[jb + 1];
        const std::int32_t a1 = a[ia];
        if (b2 < a1) {
            put(out, kPass);
            a0 = b2;
        } else if (const std::int32_t d = a1 - b1; d >= -3 && d <= 3) {
            put(out, kVertical[d + 3]);
            a0 = a1;
            ++ia;
            colour ^= 1;
        } else {
            const std::int32_t a2 = a[ia + 1];
            put(out, kHorizontal);
            putRun(out, a1 - std::max(a0, 0), colour == 1);
            putRun(out, a2 - a1, colour == 0);
            a0 = a2;
            ia += 2;
        }
        if (a0 >= width_) return;
    }
}

void Group4Coder::codeRows(const std::uint8_t* rows, std::size_t stride, std::int32_t count,
                           const std::uint8_t* reference, CodeBits& out) {
    const std::size_t rowBytes = (static_cast<std::size_t>(width_) + 7) / 8;
    std::size_t referenceChanges = 0;
    if (reference != nullptr) {
        referenceChanges = findChanges(reference, reference_);
    } else {
        std::fill(reference_.begin(), reference_.begin() + kSentinels, width_);
    }
    const std::uint8_t* above = reference;
    for (std::int32_t r = 0; r < count; ++r) {
        const std::uint8_t* row = rows + static_cast<std::size_t>(r) * stride;
        // A row like the one above (most rows of a row of cells) is a vertical 0 code, one bit, at
        // each of its changes and at its end.
        if (above != nullptr && sameRow(row, above, rowBytes)) {
            putOnes(out, referenceChanges + 1);
        } else {
            const std::size_t changes = findChanges(row, coding_);
            codeRow(coding_, reference_, out);
            coding_.swap(reference_);
            referenceChanges = changes;
        }
        above = row;
    }
}

void Group4Coder::putEnd(CodeBits& out) {
    put(out, kEndOfLine);
    put(out, kEndOfLine);
}

std::uint64_t Group4Coder::worstBytes(std::int32_t width, std::int64_t rows) {
    const auto bitsPerRow = std::uint64_t{9} * static_cast<std::uint64_t>(width) + 64;
    return (bitsPerRow * static_cast<std::uint64_t>(rows) + 24) / 8 + 1;
}

}  // namespace latentra
