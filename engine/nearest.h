// Every conversion of a real value to a whole number goes through nearest(): half to even,
// independent of the floating-point rounding mode in force.
#pragma once

#include <cstdint>

namespace latentra {

// Extended precision (the 64-bit-mantissa long double of x86-64) for all real arithmetic.
using Real = long double;

// Nearest whole number, a value exactly halfway going to the even neighbour (2.5 -> 2, 3.5 -> 4).
// A value beyond the int64_t range (or NaN) throws ConversionError "Number out of range".
std::int64_t nearest(Real x);

}  // namespace latentra
