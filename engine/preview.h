// The shared 8-bit preview into which pictures are stretched for display, 300 pixels wide with
// the proportions of the grid of cells.
#pragma once

#include <cstdint>
#include <vector>

#include "picture.h"

namespace latentra {

struct PreviewBitmap {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint8_t> Pixels;  // Width x Height grey values, row by row from the top
};

// Resizes the preview to width x height and makes it all white (255).
void ResetPreview(PreviewBitmap& preview, std::int32_t width, std::int32_t height);

// Stretches the whole picture over the whole preview with the export's own sampler, so what a
// view shows is what the export will use.
void StretchIntoPreview(Picture& picture, PreviewBitmap& preview);

}  // namespace latentra
