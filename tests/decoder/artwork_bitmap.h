// Whole artworks held as one byte per pixel for the decoder tests: rendered by the real
// generator, fed back to a sink band by band, or written as TIFF files of many layouts.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/band_renderer.h"
#include "engine/band_strip.h"
#include "engine/cell_grid.h"
#include "engine/nearest.h"
#include "engine/sample_grid.h"
#include "tests/support/cell_grids.h"

namespace latentra::test {

struct Bitmap {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint8_t> Ink;  // 1 ink, 0 paper, row by row from the top

    bool at(std::int32_t x, std::int32_t y) const {
        return Ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)] != 0;
    }
    // Row y packed MSB first, 1 for ink, as a bilevel TIFF stores it with white as zero.
    std::vector<std::uint8_t> packedRow(std::int32_t y) const {
        std::vector<std::uint8_t> row(static_cast<std::size_t>((Width + 7) / 8), 0);
        for (std::int32_t x = 0; x < Width; ++x)
            if (at(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        return row;
    }
};


// Copies every band it is given into one bitmap, reading the strip pixel by pixel.
class BitmapSink final : public BandSink {
public:
    explicit BitmapSink(const CellGrid& grid) {
        bitmap.Width = grid.OutputWidth;
        bitmap.Height = grid.OutputHeight;
        bitmap.Ink.assign(static_cast<std::size_t>(bitmap.Width) * static_cast<std::size_t>(bitmap.Height), 0);
    }
    void consumeBand(std::int32_t row, const BandStrip& strip) override {
        for (std::int32_t k = 0; k < strip.height(); ++k)
            for (std::int32_t x = 0; x < strip.width(); ++x)
                bitmap.Ink[static_cast<std::size_t>(row * strip.height() + k) * static_cast<std::size_t>(bitmap.Width) +
                           static_cast<std::size_t>(x)] = strip.pixel(x, k) ? 1 : 0;
    }
    Bitmap bitmap;
};

inline Bitmap Render(const CellGrid& grid, std::int32_t dotWidth, std::int32_t shiftRange,
                     const SampleGrid& picture1, const SampleGrid* picture2) {
    RenderInputs inputs;
    inputs.Grid = grid;
    inputs.DotWidth = dotWidth;
    inputs.ShiftRange = shiftRange;
    inputs.Mode = picture2 != nullptr ? ExportMode::DotMode : ExportMode::LineMode;
    inputs.Picture1 = &picture1;
    inputs.Picture2 = picture2;
    BitmapSink sink(grid);
    RenderBands(inputs, sink);
    return sink.bitmap;
}

// Hands the bitmap to `sink` in bands of `pitch` rows, the last one cut at the bitmap's height.
inline void FeedBands(const Bitmap& bitmap, std::int32_t pitch, BandSink& sink) {
    BandStrip strip(bitmap.Width, pitch);
    for (std::int32_t r = 0; r * pitch < bitmap.Height; ++r) {
        strip.clear();
        for (std::int32_t k = 0; k < pitch && r * pitch + k < bitmap.Height; ++k) {
            const auto packed = bitmap.packedRow(r * pitch + k);
            std::copy(packed.begin(), packed.end(), strip.row(k).begin());
        }
        sink.consumeBand(r, strip);
    }
}

}  // namespace latentra::test
