// The PNG reader against the PngSuite, with Pillow as judge; corrupt files; rows read in steps;
// the interlaced cap and sizes a header may claim.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>

#include "engine/error.h"
#include "engine/sample_grid.h"
#include "export/export_artwork.h"
#include "pictures/picture_format.h"
#include "pictures/png_picture.h"
#include "tests/pictures/picture_files.h"
#include "tests/support/cell_grids.h"
#include "tests/support/peak_memory.h"
#include "tests/support/run_program.h"
#include "tests/support/whole_picture.h"

namespace latentra {
namespace {

using test::ReadWhole;

// Checks PNG reading through OpenPicture and then ReadWhole, readPixels or SamplePicture, on
// PngSuite files and on PNGs assembled here byte by byte. Good suite files are compared with
// Pillow's levels, and bad ones must raise an Error that names the file. The assembled files come
// from PutChunk, which lets a test claim false sizes, add bulky text or damage one chosen chunk.
// The last group samples a tall picture whose damage lies below the rows sampled, and expects both
// sampling and export to refuse it.
const std::filesystem::path kSuite = std::filesystem::path(LATENTRA_TEST_DATA_DIR) / "pngsuite";

// A leading 'x' in the name marks the suite's corrupt files; the flag picks either those or all
// others. Directory order is unspecified, so sorting keeps the order of the runs steady.
std::vector<std::filesystem::path> SuiteFiles(bool corrupt) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && (name[0] == 'x') == corrupt) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

using test::Judged;
using test::PillowLevels;

TEST(PngSuiteTest, EveryPictureReadsAsPillowSeesIt) {
    const std::vector<std::filesystem::path> files = SuiteFiles(false);
    // Guards against an empty or partial data folder, with which the loop below would pass having
    // checked little or nothing.
    ASSERT_GT(files.size(), 150u);
    const std::map<std::string, Judged> judged = PillowLevels(files);
    // The map is keyed by file name, so equal sizes show that Pillow answered for as many distinct
    // names as were sent.
    ASSERT_EQ(judged.size(), files.size());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Judged& j = judged.at(file.filename().string());
        const std::unique_ptr<Picture> picture = OpenPicture(file);
        ASSERT_EQ(picture->width(), j.width);
        ASSERT_EQ(picture->height(), j.height);
        const std::vector<std::uint8_t> levels = ReadWhole(*picture);
        ASSERT_EQ(levels.size(), j.levels.size());
        // Pillow cuts 16-bit samples to 8 bits where libpng rounds: one level apart at most.
        std::size_t off = 0;
        // The subtraction is done in int, so 3 - 5 is -2 and does not wrap. Counting gives one
        // failure per file instead of one per pixel.
        for (std::size_t i = 0; i < levels.size(); ++i) off += std::abs(levels[i] - j.levels[i]) > 1;
        // The tolerance of one covers, for example, the 16-bit sample 511: cut it is 1, rounded it
        // is 2 (511 / 257 = 1.99).
        EXPECT_EQ(off, 0u);
    }
}

TEST(PngSuiteTest, EveryCorruptFileIsRefusedWithItsReason) {
    const std::vector<std::filesystem::path> files = SuiteFiles(true);
    ASSERT_GE(files.size(), 14u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        try {
            // Opening and reading share the try block, since damage may show up in the header or
            // only among the pixels.
            const std::unique_ptr<Picture> picture = OpenPicture(file);
            ReadWhole(*picture);
            ADD_FAILURE() << "read without complaint";
        } catch (const Error& e) {
            const std::string prefix = "Cannot read picture " + file.string() + ": ";
            const std::string message = e.what();
            // rfind from position 0 can match only at the start, so this is a "begins with" test.
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
            // Asks for at least six characters of reason after the prefix, without fixing the
            // words.
            EXPECT_GT(message.size(), prefix.size() + 5) << message;
        }
    }
}

struct StepCase {
    const char* file;
};

class PngStepTest : public ::testing::TestWithParam<StepCase> {};

// The sampler asks for a row (or a few) at a time, top to bottom; a new sampling starts again.
TEST_P(PngStepTest, RowsReadInStepsEqualTheWhole) {
    const std::filesystem::path file = kSuite / GetParam().file;
    const std::unique_ptr<Picture> whole = OpenPicture(file);
    // The expected rows come from a separate Picture, so reading them cannot affect the position
    // of the one being stepped.
    const std::vector<std::uint8_t> expected = ReadWhole(*whole);
    const std::unique_ptr<Picture> stepped = OpenPicture(file);
    const std::int32_t w = stepped->width();
    std::vector<std::int32_t> xs(static_cast<std::size_t>(w));
    std::iota(xs.begin(), xs.end(), 0);
    // The second round goes back to row 0 on the same object, which must then deliver the same
    // rows again.
    for (int round = 0; round < 2; ++round) {
        for (std::int32_t y = 0; y < stepped->height(); y += 3) {
            // One row asked for twice and the next skipped: 0, 0, 2, then 3, 3, 5. At the bottom
            // the third is held to the last row, so a height of 32 ends with 30, 30, 31.
            const std::int32_t ys[] = {y, y, std::min(y + 2, stepped->height() - 1)};
            std::vector<std::uint8_t> out(xs.size() * 3);
            stepped->readPixels(xs, ys, out);
            // `out` holds the three requested rows one after another, w levels each, in the order
            // of ys.
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(std::equal(out.begin() + i * w, out.begin() + (i + 1) * w,
                                       expected.begin() + static_cast<std::ptrdiff_t>(ys[i]) * w))
                    << "row " << ys[i] << " round " << round;
        }
    }
}

// Test names may hold only letters, digits and underscores, so the first 8 characters are kept and
// ".png" is dropped.
INSTANTIATE_TEST_SUITE_P(Files, PngStepTest,
                         ::testing::Values(StepCase{"basn6a16.png"}, StepCase{"basi3p02.png"},
                                           StepCase{"tbbn3p08.png"}, StepCase{"s39i3p04.png"}),
                         [](const auto& p) { return std::string(p.param.file).substr(0, 8); });

// Appends one whole chunk: length, type, data, checksum. The length counts the data alone while
// the CRC covers the type as well, which is why the two are joined in `body` first. `type` must
// have four characters.
void PutChunk(std::string& png, const char* type, const std::string& data) {
    // PNG numbers are big-endian, highest byte first: 13 becomes 00 00 00 0D.
    const auto put32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG whose header claims width x height; its pixel data is one byte of nothing.
std::string ClaimedPng(std::uint32_t width, std::uint32_t height, bool interlaced) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<char>((v >> s) & 0xFF));
    // Bit depth 8, then zeros for grey, compression and filter, then the interlace flag. The
    // length 4 is given because the literal contains NUL bytes.
    header += std::string("\x08\x00\x00\x00", 4) + (interlaced ? '\x01' : '\x00');
    PutChunk(png, "IHDR", header);
    // The data stays at two bytes whatever size is claimed, so even a huge claim makes a tiny
    // file.
    PutChunk(png, "IDAT", std::string("\x78\x01", 2));
    PutChunk(png, "IEND", "");
    return png;
}

// Returns the error text, or a fixed sentence when nothing was thrown, so that a comparison fails
// with something readable. Exceptions other than Error pass through to the test framework.
std::string MessageOf(const std::filesystem::path& file) {
    try {
        const std::unique_ptr<Picture> picture = OpenPicture(file);
        ReadWhole(*picture);
    } catch (const Error& e) {
        return e.what();
    }
    return "read without complaint";
}

TEST(PngLimitsTest, AHugeInterlacedPictureIsRefusedBeforeItIsRead) {
    test::TempFolder folder;
    // The stream below has a block of its own so that it is closed, and its bytes written out,
    // before the file is opened for reading.
    const auto file = folder.path() / "huge.png";
    { std::ofstream(file, std::ios::binary) << ClaimedPng(9000, 9000, true); }
    // At one byte per pixel 9000 x 9000 is 81,000,000 bytes, about 77 MB. The exact text also
    // shows that the size was the reason given, not the lack of pixel data.
    EXPECT_EQ(MessageOf(file), "Cannot read picture " + file.string() +
                                   ": an interlaced picture of 9000 x 9000 pixels needs more than the 64 MB this "
                                   "program gives one; save it without interlacing");
}

TEST(PngLimitsTest, SidesBeyondAMillionAreRefused) {
    test::TempFolder folder;
    // A single row keeps the whole picture at 2 MB, so the side is what is out of range, not the
    // memory needed.
    const auto file = folder.path() / "wide.png";
    { std::ofstream(file, std::ios::binary) << ClaimedPng(2'000'000, 1, false); }
    const std::string message = MessageOf(file);
    EXPECT_EQ(message.rfind("Cannot read picture " + file.string() + ": ", 0), 0u) << message;
    // libpng's words: "Invalid IHDR data".
    EXPECT_GT(message.size(), ("Cannot read picture " + file.string() + ": ").size()) << message;
}

TEST(PngLimitsTest, ATruncatedFileIsRefused) {
    test::TempFolder folder;
    const std::string bytes = test::Slurp(kSuite / "basn2c08.png");
    const auto file = folder.path() / "cut.png";
    { std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
    // The exact text requires a cut file to be reported as cut, not as some other damage.
    EXPECT_EQ(MessageOf(file), "Cannot read picture " + file.string() + ": file is truncated");
}

// Chunks that carry no pixels are skipped unread: 32 zTXt chunks of 8 KB, each inflating to
// 7.9 MB of text, would otherwise make libpng hold 250 MB for an 8 x 8 picture.
TEST(PngLimitsTest, TextChunksAreNotInflated) {
    const std::string text(7'900'000, 'a');
    std::string packed(compressBound(static_cast<uLong>(text.size())), '\0');
    // compress2 takes the buffer's capacity in `size` and leaves the bytes used there, so the
    // string is shrunk to it afterwards.
    uLongf size = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), 9), Z_OK);
    packed.resize(size);
    std::string raw;
    // Eight rows of one filter byte (0, none) and eight pixels of 0x80, 72 bytes in all.
    for (int y = 0; y < 8; ++y) raw += std::string(1, '\0') + std::string(8, '\x80');
    std::string pixels(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf pixelBytes = static_cast<uLongf>(pixels.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(pixels.data()), &pixelBytes, reinterpret_cast<const Bytef*>(raw.data()),
                        static_cast<uLong>(raw.size()), 9), Z_OK);
    pixels.resize(pixelBytes);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Width 8, height 8, depth 8, and zeros for grey without interlacing; the length 13 is given
    // because of the NUL bytes.
    PutChunk(png, "IHDR", std::string("\0\0\0\x08\0\0\0\x08\x08\0\0\0\0", 13));
    // The first NUL ends the keyword and the second is the compression method, after which the
    // packed text follows. These chunks precede the IDAT, so the reader meets them before any
    // pixel.
    for (int i = 0; i < 32; ++i) PutChunk(png, "zTXt", "note" + std::to_string(i) + std::string(2, '\0') + packed);
    PutChunk(png, "IDAT", pixels);
    PutChunk(png, "IEND", "");
    test::TempFolder folder;
    const auto file = folder.path() / "notes.png";
    { std::ofstream(file, std::ios::binary) << png; }

    std::vector<std::uint8_t> levels;
    const std::int64_t grown = test::PeakGrowthKiB([&] {
        const std::unique_ptr<Picture> picture = OpenPicture(file);
        levels = ReadWhole(*picture);
        // Inside the measured block so that reading the rest of the file counts towards the peak
        // as well.
        picture->finishReading();
    });
    ASSERT_GE(grown, 0) << "no peak memory figure from /proc";
    // The limit of 32 MB leaves room for about four inflated texts of 7.9 MB, but not for all 32.
    EXPECT_LT(grown, 32 * 1024) << "KiB";
    EXPECT_EQ(levels, std::vector<std::uint8_t>(64, 0x80));
}

// A grey PNG of 40 x 200 pixels stored without compression and cut into IDAT chunks of 500
// bytes, so that the last chunk holds only the bottom rows (195 on); sampled on 10 x 10 cells
// the reader stops at row 190.
constexpr std::int32_t kTallWidth = 40, kTallHeight = 200;
// Returns the file in pieces: signature with IHDR first, then one piece per IDAT, and IEND last.
// The damage cases rely on this order, taking the second piece from the end as the last IDAT.
std::vector<std::string> TallPngParts() {
    std::string header;
    for (std::uint32_t v : {std::uint32_t{kTallWidth}, std::uint32_t{kTallHeight}})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<char>((v >> s) & 0xFF));
    header += std::string("\x08\x00\x00\x00\x00", 5);
    std::string raw;
    for (std::int32_t y = 0; y < kTallHeight; ++y) {
        raw.push_back('\0');  // no filter
        // Neighbouring rows differ by one level, so a sample taken from the wrong row shows. The
        // damage test repeats this formula to predict a pixel.
        for (std::int32_t x = 0; x < kTallWidth; ++x) raw.push_back(static_cast<char>((x * 6 + y) & 0xFF));
    }
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf size = static_cast<uLongf>(packed.size());
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                        static_cast<uLong>(raw.size()), 0), Z_OK);
    packed.resize(size);
    std::vector<std::string> parts{std::string("\x89PNG\r\n\x1a\n", 8)};
    PutChunk(parts.back(), "IHDR", header);
    // The 200 rows take 41 bytes each, 8200 together plus a few from zlib, which makes 16 full
    // chunks and a short one.
    for (std::size_t at = 0; at < packed.size(); at += 500) {
        parts.emplace_back();
        PutChunk(parts.back(), "IDAT", packed.substr(at, 500));
    }
    parts.emplace_back();
    PutChunk(parts.back(), "IEND", "");
    return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += p;
    return all;
}

struct DamageCase {
    const char* name;
    // Takes the parts by value, so a case may change its copy freely. A plain function pointer
    // suffices because the lambdas capture nothing.
    std::string (*damage)(std::vector<std::string> parts);
    const char* reason;  // after "Cannot read picture FILE: "
};
// GoogleTest finds this by argument type and uses it to print the parameter; otherwise it would
// show the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class PngDamageTest : public ::testing::TestWithParam<DamageCase> {};

// The reader stops at the last row sampled; the rest of the file is read once the sampling is
// done, so damage below that row names the file as damaged too.
TEST_P(PngDamageTest, BelowTheRowsSampledIsRefused) {
    const DamageCase& c = GetParam();
    test::TempFolder folder;
    const auto intact = folder.path() / "intact.png";
    { std::ofstream(intact, std::ios::binary) << Joined(TallPngParts()); }
    const auto file = folder.path() / "damaged.png";
    { std::ofstream(file, std::ios::binary) << c.damage(TallPngParts()); }
    // Ten cells over 200 rows are 20 rows each, and 190 = 9 * 20 + 10 is the middle of the last.
    // If this moved down to 195 or beyond, the sampling itself would reach the damaged chunk.
    ASSERT_EQ(SamplePosition(9, 10, kTallHeight), 190);  // the last row sampled
    // The undamaged twin has to sample correctly first, so that the refusal below can be put down
    // to the damage.
    EXPECT_EQ(SamplePicture(*OpenPicture(intact), 10, 10).at(0, 9), (SamplePosition(0, 10, kTallWidth) * 6 + 190) & 0xFF);
    try {
        const std::unique_ptr<Picture> picture = OpenPicture(file);
        // finishReading is not called here: SamplePicture must itself report damage below its last
        // row.
        SamplePicture(*picture, 10, 10);
        ADD_FAILURE() << "sampled without complaint";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + file.string() + ": " + c.reason);
    }
    // The export refuses it as well, leaving nothing behind.
    ExportJob job;
    job.Grid = test::GridOf(12, 10, 10);
    job.DotWidth = 3;
    job.Dpi = 1200 * 10000;
    job.ShiftRange = 3;
    job.Picture1 = file;
    job.Output = folder.path() / "art.tif";
    EXPECT_THROW(ExportArtwork(job, {}), Error);
    EXPECT_FALSE(std::filesystem::exists(job.Output));
}

INSTANTIATE_TEST_SUITE_P(Damage, PngDamageTest, ::testing::Values(
    DamageCase{"LastRowsCut", [](std::vector<std::string> parts) {
        const std::string all = Joined(parts);
        // Drops the IEND piece and half of the last IDAT, so the file ends inside a chunk whose
        // length promises more.
        return all.substr(0, all.size() - parts.back().size() - parts[parts.size() - 2].size() / 2);
    }, "file is truncated"},
    DamageCase{"LastRowsChanged", [](std::vector<std::string> parts) {
        std::string& last = parts[parts.size() - 2];
        // A pixel of row 199: neither the stream's checksum, met first, nor the chunk's fits.
        last[last.size() - 20] ^= 0x55;
        return Joined(parts);
    }, "IDAT: incorrect data check"},
    DamageCase{"NoEnd", [](std::vector<std::string> parts) {
        // The pixels are complete here and only the closing chunk is gone, yet the file must still
        // count as truncated.
        parts.pop_back();
        return Joined(parts);
    }, "file is truncated"}),
    [](const auto& p) { return std::string(p.param.name); });

// An intact file is read on to its end without complaint, and can be sampled again after.
TEST(PngDamageTest, AnIntactFileIsReadToItsEndAndAgain) {
    test::TempFolder folder;
    const auto file = folder.path() / "intact.png";
    { std::ofstream(file, std::ios::binary) << Joined(TallPngParts()); }
    const std::unique_ptr<Picture> picture = OpenPicture(file);
    const SampleGrid first = SamplePicture(*picture, 10, 10);
    // The first sampling has already read the file to its end, so this one must start over from
    // the top on the same object.
    const SampleGrid again = SamplePicture(*picture, 10, 10);
    EXPECT_EQ(first.Samples, again.Samples);
    picture->finishReading();
    // Reading also works after finishReading, and gives all 40 * 200 = 8000 levels.
    EXPECT_EQ(ReadWhole(*picture).size(), std::size_t{kTallWidth * kTallHeight});
}

}  // namespace
}  // namespace latentra
