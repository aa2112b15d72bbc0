/*
 * Turns a BmpLayout into the bytes of a BMP file and puts them in a temporary folder, so a test
 * can open a real file. EncodeBmp writes the layout's fields as given and checks none against the
 * pixel data, which lets a test claim a size its data does not back. The folder goes with its
 * ScratchDir, so that object must outlive every use of the paths it hands out.
 */
#include "bmp_fixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace latentra::test {
namespace {

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

// Rounds the row's bits up to whole 32-bit words: 7 pixels of 8 bits are 56 bits, so 2 words or 8
// bytes.
std::size_t RowBytes(std::int32_t width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

std::vector<std::uint8_t> EncodeBmp(const BmpLayout& layout) {
    const std::uint32_t offset = 14 + 40 + 4 * static_cast<std::uint32_t>(layout.palette.size());
    const auto total = static_cast<std::uint32_t>(offset + layout.pixelData.size());
    std::vector<std::uint8_t> b;
    b.reserve(total);
    b.push_back('B');
    b.push_back('M');
    put32(b, total);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(layout.width));
    // The cast keeps a negative height's bit pattern, which marks rows stored top down.
    put32(b, static_cast<std::uint32_t>(layout.height));
    put16(b, 1);
    put16(b, layout.bitsPerPixel);
    put32(b, layout.compression);
    put32(b, static_cast<std::uint32_t>(layout.pixelData.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, static_cast<std::uint32_t>(layout.palette.size()));
    put32(b, 0);
    for (const Rgb& c : layout.palette) {
        b.push_back(c.b);
        b.push_back(c.g);
        b.push_back(c.r);
        b.push_back(0);
    }
    b.insert(b.end(), layout.pixelData.begin(), layout.pixelData.end());
    return b;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "latentra_bmp_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code, remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::vector<std::int32_t> Spread(std::int32_t extent, std::int32_t n) {
    std::vector<std::int32_t> v;
    // A single position is 0, which avoids dividing by n - 1 = 0; extent 5 with n 3 gives 0, 2, 4.
    for (std::int32_t k = 0; k < n; ++k)
        v.push_back(n == 1 ? 0 : static_cast<std::int32_t>(std::int64_t{k} * (extent - 1) / (n - 1)));
    return v;
}

}  // namespace latentra::test
