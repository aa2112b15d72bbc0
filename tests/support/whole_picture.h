// Every pixel of a picture through its reader's row-by-row interface, for tests that compare a
// whole picture with what they expect.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "engine/picture.h"

namespace latentra::test {

// Grey levels row after row, width() x height() of them.
inline std::vector<std::uint8_t> ReadWhole(Picture& picture) {
    std::vector<std::int32_t> xs(static_cast<std::size_t>(picture.width()));
    std::vector<std::int32_t> ys(static_cast<std::size_t>(picture.height()));
    std::iota(xs.begin(), xs.end(), 0);
    std::iota(ys.begin(), ys.end(), 0);
    std::vector<std::uint8_t> out(xs.size() * ys.size());
    picture.readPixels(xs, ys, out);
    return out;
}

}  // namespace latentra::test
