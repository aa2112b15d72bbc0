// The shared preview: reset to white at the grid's proportions, then filled with a picture.
#include "preview.h"

#include <algorithm>

#include "sample_grid.h"

namespace latentra {

void ResetPreview(PreviewBitmap& preview, std::int32_t width, std::int32_t height) {
    preview.Width = std::max(width, 0);
    preview.Height = std::max(height, 0);
    preview.Pixels.assign(
        static_cast<std::size_t>(preview.Width) * static_cast<std::size_t>(preview.Height), 255);
}

void StretchIntoPreview(Picture& picture, PreviewBitmap& preview) {
    if (preview.Width <= 0 || preview.Height <= 0) return;
    SampleGrid samples = SamplePicture(picture, preview.Width, preview.Height);
    preview.Pixels = std::move(samples.Samples);
}

}  // namespace latentra
