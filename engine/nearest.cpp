#include "nearest.h"

#include <cmath>

#include "error.h"

namespace latentra {

std::int64_t nearest(Real x) {
    // 2^63: beyond it (or for NaN) the conversion below would be undefined.
    constexpr Real kLimit = 9223372036854775808.0L;
    if (!(x > -kLimit && x < kLimit)) throw ConversionError("Number out of range");
    const Real down = std::floor(x);
    const Real fraction = x - down;
    Real result = down;
    if (fraction > 0.5L) {
        result = down + 1;
    } else if (fraction == 0.5L) {
        // Exactly halfway: the even neighbour.
        result = std::fmod(down, 2.0L) == 0 ? down : down + 1;
    }
    return static_cast<std::int64_t>(result);
}

}  // namespace latentra
