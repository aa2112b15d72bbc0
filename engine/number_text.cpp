/*
 * Reads typed decimal numbers into Real or 32-bit values and writes Reals back as short text. A
 * typed real is trimmed, then walked character by character into a copy with '.' as its point and
 * no leading plus, and that copy goes to the library's conversion, so the grammar accepted is
 * decided here. Text refused at any stage ends in a ConversionError quoting it as given, blanks
 * included. The fixed-point pair holds four decimals in an int64_t and rounds through nearest().
 */
#include "number_text.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "error.h"

namespace latentra {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

[[noreturn]] void notReal(std::string_view text) {
    throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void notInteger(std::string_view text) {
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}

// The nearest Real to a plain decimal number ("-12.5e3"), or false when it lies beyond the
// Real's range. MinGW's from_chars reads a long double through a double, so 0.01 comes out
// a few units off in the last place; its strtold rounds exactly.
bool readDecimal(std::string normalised, Real& value) {
#if defined(_WIN32)
    // strtold takes the C run time's decimal point.
    const char point = *std::localeconv()->decimal_point;
    for (char& c : normalised) c = c == '.' ? point : c;
    // strtold sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would be taken for this one's failure.
    errno = 0;
    char* end = nullptr;
    value = std::strtold(normalised.c_str(), &end);
    return errno != ERANGE && end == normalised.c_str() + normalised.size();
#else
    const char* first = normalised.data();
    const char* last = first + normalised.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    return error == std::errc() && end == last;
#endif
}

}  // namespace

Real parseReal(std::string_view text, char decimalSeparator) {
    const std::string_view body = trimBlanks(text);
    // Checked by hand first so that only plain decimal numbers pass: from_chars alone would
    // also take "inf", "nan" and hexadecimal forms.
    std::string normalised;
    normalised.reserve(body.size());
    std::size_t i = 0;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
        // A leading plus is accepted but dropped, because from_chars takes a minus there and
        // refuses a plus.
        if (body[i] == '-') normalised.push_back('-');
        ++i;
    }
    std::size_t mantissaDigits = 0;
    while (i < body.size() && isDigit(body[i])) {
        normalised.push_back(body[i++]);
        ++mantissaDigits;
    }
    if (i < body.size() && body[i] == decimalSeparator) {
        normalised.push_back('.');
        ++i;
        while (i < body.size() && isDigit(body[i])) {
            normalised.push_back(body[i++]);
            ++mantissaDigits;
        }
    }
    // Digits on either side of the separator will do: "5." and ".5" pass, while an empty text, a
    // lone sign or a lone separator is refused.
    if (mantissaDigits == 0) notReal(text);
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        normalised.push_back('e');
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) normalised.push_back(body[i++]);
        std::size_t exponentDigits = 0;
        while (i < body.size() && isDigit(body[i])) {
            normalised.push_back(body[i++]);
            ++exponentDigits;
        }
        if (exponentDigits == 0) notReal(text);
    }
    // Whatever stopped the walk, such as a letter, an inner blank or a second separator, is left
    // over here and refuses the whole text.
    if (i != body.size()) notReal(text);

    Real value = 0;
    if (!readDecimal(normalised, value) || !std::isfinite(value)) notReal(text);
    return value;
}

std::int32_t parseInteger(std::string_view text) {
    const std::string_view body = trimBlanks(text);
    std::size_t start = 0;
    if (!body.empty() && body[0] == '+') start = 1;
    const std::string_view digits = body.substr(start);
    if (digits.empty() || (!isDigit(digits[0]) && digits[0] != '-')) notInteger(text);
    // from_chars reads the minus itself, so without this test "+-5" would pass as -5.
    if (digits[0] == '-' && start == 1) notInteger(text);
    std::int32_t value = 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // A value beyond 32 bits sets the error; a tail such as the ".5" of "12.5" leaves end short of
    // last.
    if (error != std::errc() || end != last) notInteger(text);
    return value;
}

std::string formatGeneral(Real value, char decimalSeparator, int digits) {
    // Negative zero compares equal to 0 as well, so it shows as "0" and not "-0".
    if (value == 0) return "0";
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    if (error != std::errc()) return "0";
    std::string text(buffer, end);
    // to_chars writes "1e+15"; the window shows "1E15" and "1E-5".
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            result.push_back(decimalSeparator);
        } else if (c == 'e') {
            result.push_back('E');
            // The exponent loses its plus and its leading zeros but keeps at least one digit:
            // "1e-05" becomes "1E-5".
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '-') result.push_back('-');
            if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
            while (j + 1 < text.size() && text[j] == '0') ++j;
            result.append(text, j, std::string::npos);
            break;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

// 1.23456 gives 12345.6 and so 12346, which fromFixed4 turns back into 1.2346; a product outside
// the int64_t range throws in nearest().
std::int64_t toFixed4(Real value) { return nearest(value * 10000); }

Real fromFixed4(std::int64_t fixed) { return static_cast<Real>(fixed) / 10000; }

Real divide(Real a, Real b) {
    if (b == 0) throw ConversionError("Division by zero");
    return a / b;
}

}  // namespace latentra
