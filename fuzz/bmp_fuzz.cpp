// Feeds arbitrary bytes to the BMP reader as a picture file: it must refuse them with its message
// or give pixels, read as the export samples them (a grid of rows, top to bottom, call after
// call, then the end of the sampling) and once more out of order, the same both times.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/error.h"
#include "fuzz/fuzz_file.h"
#include "pictures/bmp_picture.h"

using latentra::fuzz::Spread;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace latentra;
    try {
        BmpPicture picture(fuzz::InputPath(data, size));
        if (picture.width() < 1 || picture.height() < 1 || picture.width() > BmpPicture::MaxSide ||
            picture.height() > BmpPicture::MaxSide) {
            std::abort();
        }
        const std::vector<std::int32_t> xs = Spread(picture.width(), 48);
        const std::vector<std::int32_t> ys = Spread(picture.height(), 48);
        std::vector<std::uint8_t> rows(xs.size() * ys.size());
        for (std::size_t i = 0; i < ys.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, ys.size() - i);
            picture.readPixels(xs, std::span(ys).subspan(i, n), std::span(rows).subspan(i * xs.size(), n * xs.size()));
        }
        // As the sampling ends: the reader may read on through the rows it passed over.
        picture.finishReading();
        std::vector<std::uint8_t> again(xs.size() * ys.size());
        for (std::size_t i = ys.size(); i-- > 0;) {
            picture.readPixels(xs, std::span(ys).subspan(i, 1), std::span(again).subspan(i * xs.size(), xs.size()));
        }
        if (again != rows) std::abort();
    } catch (const Error&) {
    }
    return 0;
}
