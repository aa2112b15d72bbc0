// Photos whose EXIF orientation turns or mirrors them are read the right way up, as Pillow's
// ImageOps.exif_transpose shows them; a turned photo is held whole only within its cap.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/error.h"
#include "engine/sample_grid.h"
#include "pictures/jpeg_picture.h"
#include "pictures/picture_format.h"
#include "tests/pictures/picture_files.h"
#include "tests/support/run_program.h"
#include "tests/support/whole_picture.h"

namespace latentra {
namespace {

using test::ReadWhole;

using test::Rgba;

// 23 x 14 pixels, no two alike along a row or a column, so that every turn and mirror reads
// differently and an edge one pixel off shows.
constexpr std::int32_t kWidth = 23, kHeight = 14;
Rgba Gradient(std::int32_t x, std::int32_t y) {
    const auto v = static_cast<std::uint8_t>(10 * x + 3 * y + (x > 15 && y < 5 ? 60 : 0));
    return {v, v, v, 255};
}

struct OrientationCase {
    const char* name;
    int orientation;     // as written in the file
    bool bigEndian;
    int applied;         // as the reader takes it
};
void PrintTo(const OrientationCase& c, std::ostream* out) { *out << c.name; }

class JpegOrientationTest : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(JpegOrientationTest, ReadsAsPillowTurnsIt) {
    const OrientationCase& c = GetParam();
    test::TempFolder folder;
    const auto file = folder / (std::string(c.name) + ".jpg");
    test::WriteJpeg(file, kWidth, kHeight, true, false, 100, Gradient, test::ExifOrientationBlock(c.orientation, c.bigEndian));
    const std::unique_ptr<Picture> picture = OpenPicture(file);
    EXPECT_EQ(dynamic_cast<JpegPicture&>(*picture).orientation(), c.applied);

    const test::Judged judged = test::PillowLevels({file}, true).at(file.filename().string());
    ASSERT_EQ(picture->width(), judged.width);
    ASSERT_EQ(picture->height(), judged.height);
    const bool quarter = c.applied >= 5;
    EXPECT_EQ(picture->width(), quarter ? kHeight : kWidth);
    const std::vector<std::uint8_t> read = ReadWhole(*picture);
    ASSERT_EQ(read.size(), judged.levels.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(int{read[i]}, int{judged.levels[i]})
            << "pixel (" << i % static_cast<std::size_t>(judged.width) << ", " << i / static_cast<std::size_t>(judged.width) << ")";
    }

    // Row by row as the sampler asks, every other column, after a whole read: the same pixels.
    std::vector<std::int32_t> xs;
    for (std::int32_t x = 0; x < picture->width(); x += 2) xs.push_back(x);
    for (std::int32_t y = 0; y < picture->height(); ++y) {
        std::vector<std::uint8_t> row(xs.size());
        const std::int32_t ys[] = {y};
        picture->readPixels(xs, ys, row);
        for (std::size_t k = 0; k < xs.size(); ++k) {
            ASSERT_EQ(row[k], read[static_cast<std::size_t>(y * picture->width() + xs[k])]) << xs[k] << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orientations, JpegOrientationTest, ::testing::Values(
    OrientationCase{"Upright", 1, false, 1},
    OrientationCase{"Mirrored", 2, false, 2},
    OrientationCase{"UpsideDown", 3, false, 3},
    OrientationCase{"MirroredUpsideDown", 4, false, 4},
    OrientationCase{"Transposed", 5, false, 5},
    OrientationCase{"TurnedRight", 6, false, 6},
    OrientationCase{"Transversed", 7, false, 7},
    OrientationCase{"TurnedLeft", 8, false, 8},
    OrientationCase{"TurnedRightBigEndian", 6, true, 6},
    OrientationCase{"TurnedLeftBigEndian", 8, true, 8},
    // Values no camera writes leave the picture as stored, as Pillow does.
    OrientationCase{"Zero", 0, false, 1},
    OrientationCase{"Nine", 9, true, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// APP1 markers of other kinds are passed over, and only the first EXIF block counts, as Pillow
// takes it.
TEST(JpegOrientationTest, TheFirstExifBlockCounts) {
    test::TempFolder folder;
    const auto plain = folder / "plain.jpg";
    test::WriteJpeg(plain, kWidth, kHeight, true, false, 100, Gradient, test::ExifOrientationBlock(6));
    std::string bytes = test::Slurp(plain);
    const auto app1 = [](const std::string& body) {
        const std::size_t length = body.size() + 2;
        return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body;
    };
    // An XMP packet before everything, a second EXIF block turning the other way after the first.
    const std::size_t first = bytes.find(std::string("Exif\0\0", 6)) - 4;
    const std::size_t firstEnd = first + 2 + (static_cast<unsigned char>(bytes[first + 2]) << 8 |
                                              static_cast<unsigned char>(bytes[first + 3]));
    bytes.insert(firstEnd, app1(test::ExifOrientationBlock(8, true)));
    bytes.insert(2, app1(std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42)));
    const auto file = folder / "markers.jpg";
    { std::ofstream(file, std::ios::binary) << bytes; }
    const std::unique_ptr<Picture> picture = OpenPicture(file);
    EXPECT_EQ(dynamic_cast<JpegPicture&>(*picture).orientation(), 6);
    const test::Judged judged = test::PillowLevels({file}, true).at("markers.jpg");
    EXPECT_EQ(picture->width(), judged.width);
    EXPECT_EQ(ReadWhole(*picture), judged.levels);
}

// The reduction is chosen for the picture as shown: turned a quarter, its rows are the file's
// columns.
TEST(JpegOrientationSizeTest, AReducedTurnedPhotoKeepsTheSampledSizeAsShown) {
    test::TempFolder folder;
    const auto file = folder / "turned.jpg";
    test::WriteJpeg(file, 800, 640, false, false, 90, [](int x, int y) {
        return (x / 100 + y / 80) % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    }, test::ExifOrientationBlock(6));
    // Shown 640 x 800: at least 70 x 90 kept, 1/8 gives 80 x 100.
    const std::unique_ptr<Picture> reduced = OpenPicture(file, {70, 90});
    EXPECT_EQ(reduced->width(), 80);
    EXPECT_EQ(reduced->height(), 100);
    EXPECT_EQ(dynamic_cast<JpegPicture&>(*reduced).scaleEighths(), 1);
    // 81 across needs 2/8 (1/8 gives 80), though the file is 800 wide.
    const std::unique_ptr<Picture> more = OpenPicture(file, {81, 90});
    EXPECT_EQ(dynamic_cast<JpegPicture&>(*more).scaleEighths(), 2);
    EXPECT_EQ(more->width(), 160);
    // Turned right, the file's bottom left block (white: 0 + 7 odd) is shown at the top left,
    // its top left block (black) at the top right.
    const SampleGrid grid = SamplePicture(*reduced, 8, 10);
    EXPECT_GT(grid.at(0, 0), 200);
    EXPECT_LT(grid.at(7, 0), 50);
}

// A turned picture is held whole: one beyond the cap is refused at once, naming its size; the
// same file upright or mirrored streams.
TEST(JpegOrientationSizeTest, ATurnedPictureBeyondItsCapIsRefused) {
    test::TempFolder folder;
    const auto small = folder / "small.jpg";
    const auto claim = [&](int orientation, const char* name) {
        test::WriteJpeg(small, 64, 48, true, false, 90, Gradient, test::ExifOrientationBlock(orientation));
        std::string bytes = test::Slurp(small);
        // The frame header claims 9000 x 10000 pixels: 86 MB held whole.
        const std::size_t sof = bytes.find("\xFF\xC0");
        EXPECT_NE(sof, std::string::npos);
        bytes[sof + 5] = '\x27';
        bytes[sof + 6] = '\x10';
        bytes[sof + 7] = '\x23';
        bytes[sof + 8] = '\x28';
        const auto huge = folder / name;
        std::ofstream(huge, std::ios::binary) << bytes;
        return huge;
    };
    const auto turned = claim(8, "turned.jpg");
    try {
        OpenPicture(turned);
        FAIL() << "a turned picture beyond the cap was opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + turned.string() +
                                             ": a picture of 10000 x 9000 pixels turned by its orientation needs more "
                                             "than the 64 MB this program gives one; save it the right way up");
    }
    for (const int streams : {1, 2}) {
        const std::unique_ptr<Picture> picture = OpenPicture(claim(streams, "streams.jpg"));
        EXPECT_EQ(picture->width(), 9000);
        EXPECT_EQ(picture->height(), 10000);
    }
    // Reduced for a small grid, the same turned file fits.
    EXPECT_EQ(OpenPicture(turned, {1000, 1000})->width(), 1250);
}

}  // namespace
}  // namespace latentra
