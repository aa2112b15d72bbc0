// The public BMP test corpus: good files decode as ImageMagick decodes them, bad ones are refused
// with a reason, questionable ones are read or refused cleanly.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "bmp_fixture.h"
#include "engine/error.h"
#include "pictures/bmp_picture.h"

namespace latentra::test {
namespace {

const std::filesystem::path Suite = LATENTRA_BMPSUITE_DIR;

struct Reference {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// ImageMagick's decode of the file as 8-bit RGB, read back from a binary PPM.
Reference DecodeWithImageMagick(const std::filesystem::path& file, const ScratchDir& scratch) {
    const std::filesystem::path ppm = scratch.path() / "reference.ppm";
    const std::string command = "convert '" + file.string() + "' -depth 8 'ppm:" + ppm.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("convert failed: " + command);
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Reference ref;
    in >> magic >> ref.width >> ref.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255) throw std::runtime_error("unexpected PPM from convert");
    ref.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (ref.rgb.size() != static_cast<std::size_t>(ref.width) * static_cast<std::size_t>(ref.height) * 3)
        throw std::runtime_error("short PPM from convert");
    return ref;
}

int Luma(const std::uint8_t* rgb) { return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000; }

class GoodFile : public testing::TestWithParam<const char*> {};

TEST_P(GoodFile, MatchesIndependentDecode) {
    const std::filesystem::path file = Suite / "g" / GetParam();
    ScratchDir scratch;
    const Reference ref = DecodeWithImageMagick(file, scratch);
    BmpPicture picture(file);
    ASSERT_EQ(picture.width(), ref.width);
    ASSERT_EQ(picture.height(), ref.height);

    const std::vector<std::uint8_t> all = ReadAll(picture);
    int worst = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(ref.width) + static_cast<std::size_t>(x);
            const int diff = std::abs(all[i] - Luma(&ref.rgb[i * 3]));
            if (diff > worst) worst = diff;
            ASSERT_LE(diff, 2) << "pixel " << x << "," << y;
        }

    // A second, sparse request with repeated positions reads the file again and agrees.
    const std::vector<std::int32_t> xs = {0, 0, 3, 31, 64, ref.width - 1, ref.width - 1};
    const std::vector<std::int32_t> ys = {0, 1, 1, ref.height / 2, ref.height - 1};
    std::vector<std::uint8_t> sparse(xs.size() * ys.size());
    picture.readPixels(xs, ys, sparse);
    for (std::size_t i = 0; i < ys.size(); ++i)
        for (std::size_t k = 0; k < xs.size(); ++k)
            EXPECT_EQ(sparse[i * xs.size() + k],
                      all[static_cast<std::size_t>(ys[i]) * static_cast<std::size_t>(ref.width) + static_cast<std::size_t>(xs[k])]);
}

INSTANTIATE_TEST_SUITE_P(
    BmpSuite, GoodFile,
    testing::Values("pal1.bmp", "pal1bg.bmp", "pal1wb.bmp", "pal4.bmp", "pal4gs.bmp", "pal4rle.bmp", "pal8-0.bmp",
                    "pal8.bmp", "pal8gs.bmp", "pal8nonsquare.bmp", "pal8os2.bmp", "pal8rle.bmp", "pal8topdown.bmp",
                    "pal8v4.bmp", "pal8v5.bmp", "pal8w124.bmp", "pal8w125.bmp", "pal8w126.bmp", "rgb16-565.bmp",
                    "rgb16-565pal.bmp", "rgb16.bmp", "rgb16bfdef.bmp", "rgb24.bmp", "rgb24pal.bmp", "rgb32.bmp",
                    "rgb32bf.bmp", "rgb32bfdef.bmp"),
    [](const testing::TestParamInfo<const char*>& param) {
        std::string name = param.param;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Opens the file and reads every pixel, returning the error message, or "" when it reads.
std::string ReadError(const std::filesystem::path& file) {
    try {
        BmpPicture picture(file);
        ReadAll(picture);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

struct BadCase {
    const char* file;
    const char* reason;
};

class BadFile : public testing::TestWithParam<BadCase> {};

TEST_P(BadFile, RefusedWithReason) {
    const std::filesystem::path file = Suite / "b" / GetParam().file;
    EXPECT_EQ(ReadError(file), "Cannot read picture " + file.string() + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, BadFile,
                         testing::Values(BadCase{"badbitcount.bmp", "unsupported bit depth"},
                                         BadCase{"badbitssize.bmp", "file is truncated"},
                                         BadCase{"baddens1.bmp", "invalid resolution"},
                                         BadCase{"baddens2.bmp", "invalid resolution"},
                                         BadCase{"badfilesize.bmp", "file is truncated"},
                                         BadCase{"badheadersize.bmp", "unsupported header"},
                                         BadCase{"badpalettesize.bmp", "invalid palette"},
                                         BadCase{"badplanes.bmp", "invalid header"},
                                         BadCase{"badrle.bmp", "invalid compressed data"},
                                         BadCase{"badrle4.bmp", "invalid compressed data"},
                                         BadCase{"badrle4bis.bmp", "invalid compressed data"},
                                         BadCase{"badrle4ter.bmp", "invalid compressed data"},
                                         BadCase{"badrlebis.bmp", "invalid compressed data"},
                                         BadCase{"badrleter.bmp", "invalid compressed data"},
                                         BadCase{"badwidth.bmp", "invalid picture size"},
                                         BadCase{"pal8badindex.bmp", "palette index out of range"},
                                         BadCase{"reallybig.bmp", "picture too large"},
                                         BadCase{"rgb16-880.bmp", "invalid bit fields"},
                                         BadCase{"rletopdown.bmp", "unsupported compression"},
                                         BadCase{"shortfile.bmp", "file is truncated"}),
                         [](const testing::TestParamInfo<BadCase>& param) {
                             std::string name = param.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(BmpSuite, EveryBadFileIsListed) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Suite / "b"))
        if (entry.path().extension() == ".bmp") ++files;
    EXPECT_EQ(files, 20u) << "a file in b/ has no row in BadFile";
}

// Questionable files: either read whole, at the corpus's usual size, or refused in the usual form.
TEST(BmpSuite, QuestionableFilesReadOrRefused) {
    int read = 0;
    int refused = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Suite / "q")) {
        const std::filesystem::path file = entry.path();
        SCOPED_TRACE(file.string());
        const std::string error = ReadError(file);
        if (error.empty()) {
            BmpPicture picture(file);
            EXPECT_EQ(picture.width(), 127);
            EXPECT_EQ(picture.height(), 64);
            ++read;
        } else {
            const std::string prefix = "Cannot read picture " + file.string() + ": ";
            EXPECT_EQ(error.substr(0, prefix.size()), prefix);
            EXPECT_GT(error.size(), prefix.size());
            ++refused;
        }
    }
    EXPECT_EQ(read + refused, 40);
    std::cout << "questionable files: " << read << " read, " << refused << " refused\n";
}

}  // namespace
}  // namespace latentra::test
