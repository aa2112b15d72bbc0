// The brightness rule every reader follows: (299 R + 587 G + 114 B) / 1000 rounded, so black is 0
// and white 255; a pixel with alpha is laid over white paper first, as it will be printed.
#pragma once

#include <cstdint>

namespace latentra {

inline std::uint8_t Luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// A grey level of opacity `alpha` (0 clear ... 255 opaque) over white.
inline std::uint8_t OverWhite(std::uint32_t grey, std::uint32_t alpha) {
    return static_cast<std::uint8_t>((grey * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A colour of opacity `alpha` over white, then its brightness; with alpha 255 this is Luma.
inline std::uint8_t LumaOverWhite(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t alpha) {
    const std::uint64_t luma1000 = 299 * r + 587 * g + 114 * b;
    return static_cast<std::uint8_t>((luma1000 * alpha + 255000 * (255 - alpha) + 127500) / 255000);
}

}  // namespace latentra
