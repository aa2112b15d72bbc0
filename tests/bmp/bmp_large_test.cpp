// Pictures of artwork size: tens of thousands of pixels a side, streamed and sampled.
#include <gtest/gtest.h>

#include <fstream>

#include "bmp_fixture.h"
#include "pictures/bmp_picture.h"

namespace latentra::test {
namespace {

// An irregular black-and-white pattern, so a row or column taken from the wrong place shows.
bool IsWhite(std::int64_t x, std::int64_t y) { return ((x / 3 + y / 2 + ((x * y) >> 7)) & 1) != 0; }

// The height stays positive here; topDown alone decides the sign written to the header and the
// order of the rows.
struct Size {
    std::int32_t width;
    std::int32_t height;
    bool topDown;
};

class LargePicture : public testing::TestWithParam<Size> {};

// Written row by row so the test itself never holds the picture either.
std::filesystem::path WriteLarge(const ScratchDir& scratch, const Size& size) {
    const std::size_t rowBytes = RowBytes(size.width, 1);
    // With no pixel data, EncodeBmp yields just the headers and the two-colour palette, 62 bytes;
    // index 0 is black and index 1 white.
    BmpLayout header{size.width, size.topDown ? -size.height : size.height, 1, 0, {Rgb{0, 0, 0}, Rgb{255, 255, 255}}, {}};
    std::vector<std::uint8_t> head = EncodeBmp(header);
    const std::uint64_t total = head.size() + rowBytes * static_cast<std::uint64_t>(size.height);
    // EncodeBmp counted only the header, so the file size at bytes 2 to 5 is overwritten, low byte
    // first. For 40000 x 3000 a row takes 5000 bytes and the total is 15,000,062.
    for (int i = 0; i < 4; ++i) head[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));

    const std::filesystem::path file = scratch.path() / "large.bmp";
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::vector<char> row(rowBytes);
    for (std::int32_t stored = 0; stored < size.height; ++stored) {
        // Bottom-up files start with the last row: with height 3000, stored row 0 is y = 2999.
        const std::int32_t y = size.topDown ? stored : size.height - 1 - stored;
        // The buffer is reused and pixels are only ORed in, so white bits of the previous row
        // would otherwise remain.
        std::fill(row.begin(), row.end(), 0);
        // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1.
        for (std::int32_t x = 0; x < size.width; ++x)
            if (IsWhite(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    if (!out) throw std::runtime_error("cannot write the large picture");
    return file;
}

TEST_P(LargePicture, SampledPixelsMatchThePattern) {
    const Size size = GetParam();
    ScratchDir scratch;
    // WriteLarge's stream is closed when it returns, so the file is complete before the picture
    // opens it.
    BmpPicture picture(WriteLarge(scratch, size));
    ASSERT_EQ(picture.width(), size.width);
    ASSERT_EQ(picture.height(), size.height);

    // Capping the count at the side's length keeps positions distinct: a width of 24 samples each
    // column once.
    const std::vector<std::int32_t> xs = Spread(size.width, std::min(size.width, 331));
    const std::vector<std::int32_t> ys = Spread(size.height, std::min(size.height, 211));
    std::vector<std::uint8_t> out(xs.size() * ys.size());
    picture.readPixels(xs, ys, out);
    std::size_t white = 0;
    for (std::size_t i = 0; i < ys.size(); ++i)
        for (std::size_t k = 0; k < xs.size(); ++k) {
            const std::uint8_t expected = IsWhite(xs[k], ys[i]) ? 255 : 0;
            ASSERT_EQ(out[i * xs.size() + k], expected) << "pixel " << xs[k] << "," << ys[i];
            white += expected != 0;
        }
    // Both colours must occur among the samples, or a reader returning one constant value could
    // pass.
    EXPECT_GT(white, 0u);
    EXPECT_LT(white, out.size());
}

// Widths 24 and 39700 need row padding (3 bytes to 4, 4963 to 4964), while 40000 and 100000 fill
// whole words.
INSTANTIATE_TEST_SUITE_P(Sizes, LargePicture,
                         testing::Values(Size{40000, 3000, false}, Size{100000, 40, false},
                                         Size{24, 100000, true}, Size{39700, 1500, true}),
                         [](const testing::TestParamInfo<Size>& param) {
                             return std::to_string(param.param.width) + "x" + std::to_string(param.param.height) +
                                    (param.param.topDown ? "_top_down" : "_bottom_up");
                         });

}  // namespace
}  // namespace latentra::test
