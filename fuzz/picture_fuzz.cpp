// Feeds arbitrary bytes to the table of picture formats as a file: whichever reader its first
// bytes choose (BMP, PNG, TIFF, JPEG, SVG) must refuse it with its message or give pixels, read
// as the export samples them (rows top to bottom, call after call, then the end of the sampling)
// and again, which starts the file afresh; both readings must agree.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/error.h"
#include "fuzz/fuzz_file.h"
#include "pictures/picture_format.h"

using latentra::fuzz::Spread;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace latentra;
    // The first byte chooses the fit, so SVG is drawn at every shape of size.
    const PictureFit fit = size > 0 ? static_cast<PictureFit>(data[0] % 3) : PictureFit::Stretch;
    try {
        const std::unique_ptr<Picture> picture = OpenPicture(fuzz::InputPath(data, size), {48, 40, fit});
        if (picture->width() < 1 || picture->height() < 1) std::abort();
        const std::vector<std::int32_t> xs = Spread(picture->width(), 48);
        const std::vector<std::int32_t> ys = Spread(picture->height(), 40);
        std::vector<std::uint8_t> rows(xs.size() * ys.size());
        std::vector<std::uint8_t> again(rows.size());
        for (std::vector<std::uint8_t>* out : {&rows, &again}) {
            for (std::size_t i = 0; i < ys.size(); i += 3) {
                const std::size_t n = std::min<std::size_t>(3, ys.size() - i);
                picture->readPixels(xs, std::span(ys).subspan(i, n), std::span(*out).subspan(i * xs.size(), n * xs.size()));
            }
            // As the sampling ends: the reader may read on to the file's end.
            picture->finishReading();
        }
        if (again != rows) std::abort();
    } catch (const Error&) {
    }
    return 0;
}
