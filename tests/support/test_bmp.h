// Small BMP files written by the tests themselves: 1-bit pictures from a predicate, so each
// test's fixture shows exactly the pixels it is about.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>

namespace latentra::test {

// Writes a bottom-up 1-bit BMP whose pixel (x, y), y from the top, is white where `white`
// holds. The palette lists black first unless `whiteFirst`.
inline void WriteBitmap(const std::filesystem::path& file, std::int32_t width, std::int32_t height,
                        const std::function<bool(std::int32_t, std::int32_t)>& white,
                        bool whiteFirst = false) {
    const std::uint32_t rowBytes = ((static_cast<std::uint32_t>(width) + 31) / 32) * 4;
    const std::uint32_t dataOffset = 14 + 40 + 8;
    const std::uint32_t fileSize = dataOffset + rowBytes * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> bytes;
    const auto put16 = [&](std::uint32_t v) { bytes.push_back(v & 0xFF); bytes.push_back((v >> 8) & 0xFF); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    bytes.push_back('B');
    bytes.push_back('M');
    put32(fileSize);
    put32(0);
    put32(dataOffset);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    put16(1);
    put16(1);
    put32(0);
    put32(rowBytes * static_cast<std::uint32_t>(height));
    put32(2835);
    put32(2835);
    put32(2);
    put32(2);
    const std::uint32_t black = 0x00000000, whiteColour = 0x00FFFFFF;
    put32(whiteFirst ? whiteColour : black);
    put32(whiteFirst ? black : whiteColour);
    for (std::int32_t y = height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(rowBytes, 0);
        for (std::int32_t x = 0; x < width; ++x) {
            const bool index = white(x, y) != whiteFirst;
            if (index) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write test picture " + file.string());
}

// The bytes of a whole file.
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of a plain TIFF that this program wrote, with the DateTime field (20 bytes at 294)
// blanked: two files written a second apart differ there and nowhere else.
inline std::vector<std::uint8_t> TiffBytesWithoutTime(const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes = ReadBytes(file);
    if (bytes.size() >= 314) std::fill(bytes.begin() + 294, bytes.begin() + 314, std::uint8_t{0});
    return bytes;
}

// A fresh, empty folder for one test, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "latentra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

}  // namespace latentra::test
