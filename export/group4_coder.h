// CCITT Group 4 (T.6) coding of 1-bit rows, apart from any container: the compressed TIFF codes
// each strip with it, the PDF codes its one image stream with it, chunk by chunk.
//
// Rows are packed as the band strip packs them: pixel x in byte x / 8 at bit 7 - (x mod 8),
// 1 = ink, coded as black; bits after the last pixel are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/coded_bytes.h"

namespace latentra {

// Code bits gathered most significant first into a byte vector the caller owns (and may keep
// for the next use, so its memory is reused). bits() counts the bits written; finish() pads the
// last byte with zeros.
class CodeBits {
public:
    explicit CodeBits(CodedBytes& out) : out_(out) { out_.clear(); }
    void put(std::uint32_t code, int length) {
        acc_ = (acc_ << length) | code;
        held_ += length;
        if (held_ >= 32) spill();
    }
    std::uint64_t bits() const { return static_cast<std::uint64_t>(out_.size()) * 8 + static_cast<std::uint64_t>(held_); }
    // Pads to a whole byte and hands the last bits to the vector; no put after this.
    void finish();

private:
    void spill();

    CodedBytes& out_;
    std::uint64_t acc_ = 0;
    int held_ = 0;
};

class Group4Coder {
public:
    explicit Group4Coder(std::int32_t width);
    std::int32_t width() const { return width_; }

    // Codes `count` rows, `stride` bytes apart. The first row refers to `reference` (a row
    // packed the same way), or to an all-white row when it is null, as at the start of a
    // Group 4 image; each further row refers to the row above it.
    void codeRows(const std::uint8_t* rows, std::size_t stride, std::int32_t count,
                  const std::uint8_t* reference, CodeBits& out);

    // The end of facsimile block: two EOL codes.
    static void putEnd(CodeBits& out);

    // At most this many bytes for `rows` rows of this width, the end code included: no row can
    // cost more than 9 bits a pixel (a vertical code of at most 7 bits for every change, a pass
    // code of 4 bits for every two changes of the row above).
    static std::uint64_t worstBytes(std::int32_t width, std::int64_t rows);

private:
    // Room for a change at every pixel, left unset: only the entries a row's changes fill take
    // memory (a row of marks changes twice a mark, not at every pixel).
    using Changes = std::vector<std::int32_t, UnsetAllocator<std::int32_t>>;
    // The positions where a row's colour changes, ascending, then `width` four times over; returns
    // how many changes there are.
    std::size_t findChanges(const std::uint8_t* row, Changes& changes) const;
    bool sameRow(const std::uint8_t* a, const std::uint8_t* b, std::size_t rowBytes) const;
    static void putOnes(CodeBits& out, std::size_t count);
    void codeRow(const Changes& coding, const Changes& reference, CodeBits& out) const;

    std::int32_t width_;
    Changes coding_;
    Changes reference_;
};

}  // namespace latentra
