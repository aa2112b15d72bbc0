// Numbers as the user types and reads them. Parsing and formatting never consult the process
// locale: the caller says which decimal separator a text uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nearest.h"

namespace latentra {

// A decimal number: optional blanks around it, an optional sign, digits with an optional
// fraction after `decimalSeparator`, an optional exponent (E or e, optional sign, digits).
// Anything else throws ConversionError "'TEXT' is not a valid floating point value".
Real parseReal(std::string_view text, char decimalSeparator);

// A whole number that fits 32 bits: optional blanks around it, an optional sign, digits.
// Anything else throws ConversionError "'TEXT' is not a valid integer value".
std::int32_t parseInteger(std::string_view text);

// General format: `digits` significant digits, fixed notation with trailing zeros and a
// trailing separator dropped, exponent notation ("1.5E15", "1E-5") only for magnitudes of
// 10^digits and more or below 0.0001; no digit grouping.
std::string formatGeneral(Real value, char decimalSeparator, int digits = 15);

// A real held as fixed point with four decimals: nearest(value x 10 000).
std::int64_t toFixed4(Real value);
Real fromFixed4(std::int64_t fixed);

// a / b, throwing ConversionError "Division by zero" when b is 0.
Real divide(Real a, Real b);

}  // namespace latentra
