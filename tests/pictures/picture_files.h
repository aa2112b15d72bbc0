// Picture files of every format written by the tests themselves through the real libraries
// (libpng, libtiff, libjpeg), from a function giving each pixel's colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace latentra::test {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};
using PixelFunction = std::function<Rgba(std::int32_t x, std::int32_t y)>;

enum class PngKind { Grey8, Palette1, Rgb8, Rgba8, Grey16, Grey8Interlaced };
void WritePng(const std::filesystem::path& file, std::int32_t width, std::int32_t height, PngKind kind,
              const PixelFunction& pixel);

// Group 4 and bilevel need a black-and-white picture (a pixel is black when its red is below 128).
enum class TiffKind { Group4, LzwGrey8, TiledRgb, Palette4, RgbaUnassociated, PlanarRgb16 };
void WriteTiff(const std::filesystem::path& file, std::int32_t width, std::int32_t height, TiffKind kind,
               const PixelFunction& pixel, std::uint32_t rowsPerStrip = 37);

void WriteJpeg(const std::filesystem::path& file, std::int32_t width, std::int32_t height, bool grey, bool progressive,
               int quality, const PixelFunction& pixel);

}  // namespace latentra::test
