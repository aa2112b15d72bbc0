// Small BMP files written by the tests themselves, and a scratch folder to hold them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pictures/bmp_picture.h"
#include "tests/support/whole_picture.h"

namespace latentra::test {

struct Rgb {
    std::uint8_t r, g, b;
};

// The fields of a 40-byte-header BMP; rows are given as stored (bottom row first unless the
// height is negative), each already padded to four bytes.
struct BmpLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 1;
    std::uint32_t compression = 0;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> pixelData;
};

std::vector<std::uint8_t> EncodeBmp(const BmpLayout& layout);

// Bytes per stored row of an uncompressed picture.
std::size_t RowBytes(std::int32_t width, int bitsPerPixel);

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// n positions spread evenly over 0 .. extent - 1, both ends included.
std::vector<std::int32_t> Spread(std::int32_t extent, std::int32_t n);

}  // namespace latentra::test
