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

// ImageMagick's decode of the file as 8-bit RGB, read back from a binary PPM; `options` go
// between the file and the output (e.g. to flatten transparency over white).
Reference DecodeWithImageMagick(const std::filesystem::path& file, const ScratchDir& scratch,
                                const std::string& options = "") {
    const std::filesystem::path ppm = scratch.path() / "reference.ppm";
    const std::string command = "convert '" + file.string() + "' " + options + " -depth 8 'ppm:" + ppm.string() + "'";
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

int Luma(int r, int g, int b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

// A channel of `bits` bits widened to 8 as the reader documents, round(v x 255 / max), from
// ImageMagick's 8-bit value of it (which may widen by repeating bits: it is one level away at
// most, so rounding back finds v).
int Widened(int level, int bits) {
    if (bits == 8) return level;
    const int max = (1 << bits) - 1;
    const int v = (level * max + 127) / 255;
    return (v * 255 + max / 2) / max;
}

// Each file's red, green and blue depths: 8 for palettes and 8-bit channels.
struct GoodCase {
    const char* file;
    int red = 8, green = 8, blue = 8;
};

class GoodFile : public testing::TestWithParam<GoodCase> {};

// Exact: ImageMagick's channels, brought to the file's own depth and widened by the reader's
// rule, give the very brightness the reader gives.
TEST_P(GoodFile, MatchesIndependentDecode) {
    const GoodCase& c = GetParam();
    const std::filesystem::path file = Suite / "g" / c.file;
    ScratchDir scratch;
    const Reference ref = DecodeWithImageMagick(file, scratch);
    BmpPicture picture(file);
    ASSERT_EQ(picture.width(), ref.width);
    ASSERT_EQ(picture.height(), ref.height);

    const std::vector<std::uint8_t> all = ReadWhole(picture);
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(ref.width) + static_cast<std::size_t>(x);
            const std::uint8_t* rgb = &ref.rgb[i * 3];
            ASSERT_EQ(all[i], Luma(Widened(rgb[0], c.red), Widened(rgb[1], c.green), Widened(rgb[2], c.blue)))
                << "pixel " << x << "," << y;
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
    testing::Values(GoodCase{"pal1.bmp"}, GoodCase{"pal1bg.bmp"}, GoodCase{"pal1wb.bmp"}, GoodCase{"pal4.bmp"},
                    GoodCase{"pal4gs.bmp"}, GoodCase{"pal4rle.bmp"}, GoodCase{"pal8-0.bmp"}, GoodCase{"pal8.bmp"},
                    GoodCase{"pal8gs.bmp"}, GoodCase{"pal8nonsquare.bmp"}, GoodCase{"pal8os2.bmp"},
                    GoodCase{"pal8rle.bmp"}, GoodCase{"pal8topdown.bmp"}, GoodCase{"pal8v4.bmp"},
                    GoodCase{"pal8v5.bmp"}, GoodCase{"pal8w124.bmp"}, GoodCase{"pal8w125.bmp"},
                    GoodCase{"pal8w126.bmp"}, GoodCase{"rgb16-565.bmp", 5, 6, 5}, GoodCase{"rgb16-565pal.bmp", 5, 6, 5},
                    GoodCase{"rgb16.bmp", 5, 5, 5}, GoodCase{"rgb16bfdef.bmp", 5, 5, 5}, GoodCase{"rgb24.bmp"},
                    GoodCase{"rgb24pal.bmp"}, GoodCase{"rgb32.bmp"}, GoodCase{"rgb32bf.bmp"},
                    GoodCase{"rgb32bfdef.bmp"}),
    [](const testing::TestParamInfo<GoodCase>& param) {
        std::string name = param.param.file;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Opens the file and reads every pixel, returning the error message, or "" when it reads.
std::string ReadError(const std::filesystem::path& file) {
    try {
        BmpPicture picture(file);
        ReadWhole(picture);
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

// Files with an 8-bit alpha mask, against ImageMagick's decode flattened over white paper: the
// same brightness, to within one level where the two round the composite differently. (For
// narrower channels ImageMagick widens by shifting, 4-bit 15 to 240, so it is no judge there.)
class AlphaFile : public testing::TestWithParam<const char*> {};

TEST_P(AlphaFile, ShowsTransparencyAsPaper) {
    const std::filesystem::path file = Suite / "q" / GetParam();
    ScratchDir scratch;
    const Reference ref = DecodeWithImageMagick(file, scratch, "-background white -alpha remove -alpha off");
    BmpPicture picture(file);
    ASSERT_EQ(picture.width(), ref.width);
    ASSERT_EQ(picture.height(), ref.height);
    const std::vector<std::uint8_t> all = ReadWhole(picture);
    int worst = 0;
    std::size_t pale = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::uint8_t* rgb = &ref.rgb[i * 3];
        worst = std::max(worst, std::abs(all[i] - Luma(rgb[0], rgb[1], rgb[2])));
        if (all[i] == 255) ++pale;
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(pale, 100u);  // the clear parts are white paper
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, AlphaFile,
                         testing::Values("rgba32-1.bmp", "rgba32-2.bmp", "rgba32h56.bmp"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace latentra::test
