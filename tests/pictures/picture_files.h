// Picture files of every format written by the tests themselves through the real libraries
// (libpng, libtiff, libjpeg), from a function giving each pixel's colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// `exif`: the body of an APP1 marker written after the frame header ("Exif\0\0" and a TIFF
// structure), none when empty.
void WriteJpeg(const std::filesystem::path& file, std::int32_t width, std::int32_t height, bool grey, bool progressive,
               int quality, const PixelFunction& pixel, const std::string& exif = {});

// An EXIF block holding only the orientation tag (274, a SHORT) in its first IFD, in either
// byte order.
std::string ExifOrientationBlock(int orientation, bool bigEndian = false);

// Each file's size and brightness as Pillow reads it (pictures/pillow_brightness.py), by file
// name; `upright` turns each the right way up first by its EXIF orientation
// (ImageOps.exif_transpose).
struct Judged {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> levels;
};
std::map<std::string, Judged> PillowLevels(const std::vector<std::filesystem::path>& files, bool upright = false);

}  // namespace latentra::test
