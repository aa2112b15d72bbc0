// The user's design inputs, as last read from the window's fields, and their defaults: the one
// table that the settings file, the window's first texts and the command line all use.
#pragma once

#include <cstdint>

namespace latentra {

struct DesignParameters {
    std::int64_t WidthCm = 160000;     // print width, centimetres x 10 000 (16 cm)
    std::int64_t HeightCm = 110000;    // print height, centimetres x 10 000 (11 cm)
    std::int32_t LineWidth = 12;       // output pixels: the nominal side of one cell
    std::int32_t DotWidth = 3;         // output pixels: width of a bar, diameter of a dot
    std::int64_t Dpi = 12000000;       // output resolution, dots per inch x 10 000 (1200 dpi)
    std::int32_t ShiftRange = 3;       // output pixels: the largest shift of a mark
    std::int32_t CaptionLanguage = 0;  // 0 Chinese captions, 1 English captions

    friend bool operator==(const DesignParameters&, const DesignParameters&) = default;
};

inline constexpr DesignParameters kDesignDefaults{};

// The same defaults as the fields show them when the window is first built.
struct DefaultFieldTexts {
    const char* width = "16";
    const char* height = "11";
    const char* dotWidth = "3";
    const char* lineWidth = "12";
    const char* shiftRange = "3";
    const char* dpi = "1200";
};
inline constexpr DefaultFieldTexts kDefaultFieldTexts{};

// The resolutions offered by the resolution box; any other value may be typed.
inline constexpr const char* kDpiChoices[] = {"1200", "2400", "2540", "3000", "4000", "4800"};

}  // namespace latentra
