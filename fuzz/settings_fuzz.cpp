// Feeds arbitrary bytes to the settings reader: it must either refuse them with its message or
// give settings that are written and read back unchanged. The first bytes also make a real for
// the 23-character form, which must read back to within its fifteen digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/settings_file.h"
#include "engine/number_text.h"

namespace {

using namespace latentra;

// Fifteen significant digits hold any fixed-point value below 10^15 exactly.
bool fitsFifteenDigits(std::int64_t fixed) { return fixed > -1000000000000000 && fixed < 1000000000000000; }

void checkFile(std::string_view content) {
    Settings settings;
    try {
        settings = ParseSettings(content);
    } catch (const SettingsError&) {
        return;
    }
    const DesignParameters& p = settings.Parameters;
    if (!fitsFifteenDigits(p.WidthCm) || !fitsFifteenDigits(p.HeightCm) || !fitsFifteenDigits(p.Dpi)) return;
    if (ParseSettings(FormatSettings(settings)) != settings) std::abort();
}

void checkReal(const std::uint8_t* data) {
    std::int64_t mantissa = 0;
    std::int16_t exponent = 0;
    std::memcpy(&mantissa, data, sizeof mantissa);
    std::memcpy(&exponent, data + sizeof mantissa, sizeof exponent);
    const long double value = std::ldexp(static_cast<long double>(mantissa), exponent % 16500);
    if (!std::isfinite(value)) return;
    const std::string text = FormatSettingsReal(value);
    if (text.size() != 23 || (text[0] != ' ' && text[0] != '-')) std::abort();
    // The number reader refuses subnormal magnitudes (below 3.4E-4932), and a value just above
    // them may print rounded below; those are only checked for their shape.
    if (std::fabs(value) < 1e-4931L) return;
    const long double back = parseReal(text, '.');
    if (std::fabs(back - value) > std::fabs(value) * 1e-14L) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= sizeof(std::int64_t) + sizeof(std::int16_t)) checkReal(data);
    return 0;
}
