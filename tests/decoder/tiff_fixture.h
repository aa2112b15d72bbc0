// Bilevel TIFF files of many layouts, written by libtiff itself for the decoder tests.
#pragma once

#include <tiffio.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/decoder/artwork_bitmap.h"

namespace latentra::test {

// The tests fill this by position, so moving a field or adding one in the middle changes the
// meaning of their layouts.
struct TiffLayout {
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rowsPerStrip = 0;  // 0: the whole picture in one strip
    // Must be a multiple of 8, as tiles are cut on byte borders, and the height must not be 0, or
    // the loop over the tiles would never advance; TIFF itself asks for multiples of 16.
    std::uint32_t tileWidth = 0;     // with tileHeight: tiles instead of strips
    std::uint32_t tileHeight = 0;
    float resolution = 0;            // XResolution and YResolution; 0: none
    std::uint16_t resolutionUnit = RESUNIT_INCH;
};

inline void WriteTiff(const std::filesystem::path& file, const Bitmap& bitmap, const TiffLayout& layout) {
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot create " + file.string());
    const auto w = static_cast<std::uint32_t>(bitmap.Width);
    const auto h = static_cast<std::uint32_t>(bitmap.Height);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    // The rows below are handed over with the first pixel in the highest bit for either order;
    // libtiff turns the bits when it writes.
    TIFFSetField(tiff, TIFFTAG_FILLORDER, layout.fillOrder);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (layout.resolution > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, layout.resolution);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, layout.resolution);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, layout.resolutionUnit);
    }
    // With white as zero a set bit is ink, as in the packed row. With black as zero the bits are
    // flipped, the padding at the row's end included.
    const bool invert = layout.photometric == PHOTOMETRIC_MINISBLACK;
    const auto stored = [&](std::int32_t y) {
        std::vector<std::uint8_t> row = bitmap.packedRow(y);
        if (invert)
            for (auto& b : row) b = static_cast<std::uint8_t>(~b);
        return row;
    };
    // After the first failure the remaining writes are skipped, but the file is still closed
    // before the error is thrown.
    bool ok = true;
    if (layout.tileWidth != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tileHeight);
        const std::size_t tileRow = layout.tileWidth / 8;
        for (std::uint32_t ty = 0; ty < h; ty += layout.tileHeight)
            for (std::uint32_t tx = 0; tx < w; tx += layout.tileWidth) {
                // TIFF tiles are stored at full size, so the parts beyond the right and bottom
                // edges stay zero.
                std::vector<std::uint8_t> tile(tileRow * layout.tileHeight, 0);
                for (std::uint32_t k = 0; k < layout.tileHeight && ty + k < h; ++k) {
                    const auto row = stored(static_cast<std::int32_t>(ty + k));
                    // Stops at the row's last byte: for 203 pixels, 26 bytes a row, and 32-pixel
                    // tiles, the tile at 192 starts at byte 24 and gets 2 of its 4 bytes.
                    for (std::size_t i = 0; i < tileRow && tx / 8 + i < row.size(); ++i) tile[k * tileRow + i] = row[tx / 8 + i];
                }
                ok = ok && TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) >= 0;
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip == 0 ? h : layout.rowsPerStrip);
        for (std::uint32_t y = 0; y < h; ++y) {
            // A fresh copy that may be changed, since libtiff takes a non-const buffer and some
            // encoders alter it.
            auto row = stored(static_cast<std::int32_t>(y));
            ok = ok && TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
        }
    }
    TIFFClose(tiff);
    if (!ok) throw std::runtime_error("cannot write " + file.string());
}

// An 8-bit picture of `samples` samples per pixel, for the files the decoder must refuse.
inline void WriteByteTiff(const std::filesystem::path& file, std::uint16_t samples, std::uint16_t photometric,
                          std::uint16_t bits = 8) {
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot create " + file.string());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16U);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4U);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4U);
    if (photometric == PHOTOMETRIC_PALETTE) {
        // A colour map needs one entry for each possible value, 256 at 8 bits. The same table
        // serves red, green and blue, so the last entry is white and the others black.
        std::vector<std::uint16_t> map(std::size_t{1} << bits, 0);
        map.back() = 65535;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // The size in bytes of 16 pixels: 48 for three samples of 8 bits.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(16 * samples * bits / 8), 0x5A);
    for (std::uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
}

}  // namespace latentra::test
