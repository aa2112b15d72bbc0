// The dot as rows of spans: which pixels of the circle inscribed in a box are outline, which inside.
#include "dot_shape.h"

#include <algorithm>
#include <cmath>

namespace latentra {
namespace {

std::int64_t wholeSquareRoot(std::int64_t value) {
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<long double>(value)));
    while (root * root > value) --root;
    while ((root + 1) * (root + 1) <= value) ++root;
    return root;
}

}  // namespace

std::vector<DotRow> DotRows(std::int32_t side) {
    std::vector<DotRow> rows;
    if (side <= 0) return rows;
    const auto n = static_cast<std::int64_t>(side);
    rows.resize(static_cast<std::size_t>(side));
    // Pixel centres in doubled coordinates about the box centre (a = 2x - (n - 1)), so the
    // test stays in whole numbers and exactly symmetric. The radius is sqrt(n (n - 1)) / 2,
    // a little under n / 2: a 3-pixel box gives a plus rather than a full square, and the
    // middle row and column still reach the box's edges.
    const std::int64_t limit = n * (n - 1);
    for (std::int64_t y = 0; y < n; ++y) {
        const std::int64_t b = 2 * y - (n - 1);
        const std::int64_t room = limit - b * b;
        if (room < 0) continue;
        // Widest |a| of this row's parity (that of n - 1) whose square fits the room.
        std::int64_t reach = wholeSquareRoot(room);
        if ((reach - (n - 1)) % 2 != 0) --reach;
        if (reach < 0) continue;
        DotRow& row = rows[static_cast<std::size_t>(y)];
        row.FillBegin = static_cast<std::int32_t>((n - 1 - reach) / 2);
        row.FillEnd = static_cast<std::int32_t>(n - row.FillBegin);
    }
    for (std::size_t y = 0; y < rows.size(); ++y) {
        DotRow& row = rows[y];
        row.InnerBegin = row.InnerEnd = row.FillBegin;
        if (y == 0 || y + 1 == rows.size() || row.FillEnd - row.FillBegin < 3) continue;
        // A pixel is inside when its left and right neighbours and the pixels above and below
        // are filled: the intersection with both neighbouring rows, less the row's end pixels.
        const DotRow& up = rows[y - 1];
        const DotRow& down = rows[y + 1];
        const std::int32_t begin = std::max({row.FillBegin + 1, up.FillBegin, down.FillBegin});
        const std::int32_t end = std::min({row.FillEnd - 1, up.FillEnd, down.FillEnd});
        if (begin < end) {
            row.InnerBegin = begin;
            row.InnerEnd = end;
        }
    }
    return rows;
}

}  // namespace latentra
