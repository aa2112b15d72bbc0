// Rows of a bilevel TIFF artwork as the reveal and the assessment read them: in order through the
// TIFF input layer, turned into the engine's strip rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include <tiffio.h>

#include "engine/band_strip.h"
#include "engine/error.h"
#include "pictures/tiff_input.h"

namespace latentra {

// The widest artwork read, in pixels: the per-column counts of the measuring threads grow with it.
inline constexpr std::uint32_t kMaxBilevelWidth = 1'000'000;

// Checks that the file is a 1-bit black-and-white TIFF no wider than the readers take, before
// anything is allocated (a header can claim any size); true where ink is stored as 0 (black is
// zero). A file without the tag is read as most readers do, black for 1. Throws Error.
inline bool CheckBilevel(TiffInput& input, const std::filesystem::path& file) {
    const std::uint16_t bits = input.bitsPerSample();
    const std::uint16_t samples = input.samplesPerPixel();
    const auto refuse = [&](const std::string& reason) {
        throw Error(file.string() + " is not a 1-bit black-and-white TIFF: " + reason);
    };
    if (bits != 1 || samples != 1) {
        refuse(std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " of " + std::to_string(bits) +
               (bits == 1 ? " bit" : " bits") + " per pixel");
    }
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(input.tiff(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) {
        refuse("photometric interpretation " + std::to_string(photometric) +
               ", where 0 (white is zero) or 1 (black is zero) is needed");
    }
    // A strip of a million pixels is at most 32 MB.
    if (input.width() > kMaxBilevelWidth ||
        input.height() > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        input.fail("picture too large");
    }
    return photometric == PHOTOMETRIC_MINISBLACK;
}

// A row as the engine wants it: MSB first with 1 for ink and the bits after the last pixel 0.
inline void ToInk(std::uint8_t* row, std::uint32_t width, bool inkIsZero) {
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    if (inkIsZero) {
        for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
    }
    ClearPaddingBits(row, width);
}

// Pixel rows top to bottom, read in order whatever the file's layout and compression.
class BilevelRows {
public:
    BilevelRows(TiffRows& rows, std::uint32_t width, bool inkIsZero) : rows_(rows), width_(width), inkIsZero_(inkIsZero) {}

    void read(std::uint32_t y, std::uint8_t* out) {
        if (y != rows_.nextRow()) rows_.seek(y);
        rows_.read(out);
        ToInk(out, width_, inkIsZero_);
    }

private:
    TiffRows& rows_;
    std::uint32_t width_;
    bool inkIsZero_;
};

// Row of cells r into `strip`; rows of the last strip below the picture are left as they were.
inline void ReadBand(BilevelRows& source, std::uint32_t height, std::int32_t pitch, std::int32_t r, BandStrip& strip) {
    const std::uint32_t top = static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(pitch);
    const std::uint32_t rows = std::min<std::uint32_t>(static_cast<std::uint32_t>(pitch), height - top);
    for (std::uint32_t k = 0; k < rows; ++k) source.read(top + k, strip.row(static_cast<std::int32_t>(k)).data());
}

}  // namespace latentra
