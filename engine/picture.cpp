// A picture held whole in memory: the tests' fixtures and the benchmark's artwork.
#include "picture.h"

#include <algorithm>

#include "error.h"

namespace latentra {

MemoryPicture::MemoryPicture(std::int32_t width, std::int32_t height,
                             std::vector<std::uint8_t> brightness)
    : width_(width), height_(height), pixels_(std::move(brightness)) {
    if (width < 0 || height < 0 ||
        pixels_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw Error("The picture's pixels do not match its size");
}

void MemoryPicture::readPixels(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                               std::span<std::uint8_t> out) {
    if (out.size() < xs.size() * ys.size()) throw Error("The picture's pixels do not match its size");
    const auto stride = static_cast<std::size_t>(width_);
    const std::size_t n = xs.size();
    for (std::size_t i = 0; i < ys.size(); ++i) {
        std::uint8_t* into = out.data() + i * n;
        // A row asked again (a picture enlarged onto more rows) is the row before, copied.
        if (i > 0 && ys[i] == ys[i - 1]) {
            std::copy_n(into - n, n, into);
            continue;
        }
        const std::uint8_t* row = pixels_.data() + static_cast<std::size_t>(ys[i]) * stride;
        for (std::size_t k = 0; k < n; ++k) into[k] = row[xs[k]];
    }
}

}  // namespace latentra
