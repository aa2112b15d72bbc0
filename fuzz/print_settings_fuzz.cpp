// Feeds arbitrary bytes to the print settings reader: it never fails, what it gives is always
// conditions the assessment takes, and they are written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/print_settings.h"
#include "engine/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace latentra;
    const PrintConditions read = ParsePrintSettings(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        CheckPrintConditions(read);
    } catch (const Error&) {
        std::abort();
    }
    if (ParsePrintSettings(FormatPrintSettings(read)) != read) std::abort();
    return 0;
}
