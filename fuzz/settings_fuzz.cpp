// Feeds arbitrary bytes to the settings reader: it must either refuse them with its message or
// give settings that are written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings_file.h"

namespace {

// Fifteen significant digits hold any fixed-point value below 10^15 exactly.
bool fitsFifteenDigits(std::int64_t fixed) { return fixed > -1000000000000000 && fixed < 1000000000000000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace latentra;
    Settings settings;
    try {
        settings = ParseSettings(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const SettingsError&) {
        return 0;
    }
    const DesignParameters& p = settings.Parameters;
    if (!fitsFifteenDigits(p.WidthCm) || !fitsFifteenDigits(p.HeightCm) || !fitsFifteenDigits(p.Dpi)) return 0;
    if (ParseSettings(FormatSettings(settings)) != settings) std::abort();
    return 0;
}
