// Independent readers judge the files: libtiff, Pillow and ImageMagick must open a header from
// savetiff0 followed by a strip of known pixels, see its tags and read the same pixels back.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bandsave/output_stream.h"
#include "test_streams.h"

namespace {

// One image to write and read back. Zero samples stands for a bilevel image. Resolutions are in
// ten-thousandths of a dot per inch, so 12000000 means 1200.
struct ReaderCase {
    const char* name;
    std::uint16_t samples;
    std::int32_t width, height;
    std::int64_t xResolution, yResolution;
    std::uint16_t photometric;
};

// The widths cover both kinds of bilevel row: 13 pixels end inside a byte, 16 fill two bytes
// exactly. Cases with unequal resolutions would show up a swap of the two axes.
const ReaderCase kCases[] = {
    {"Bilevel", 0, 13, 5, 12000000, 6000000, PHOTOMETRIC_MINISWHITE},
    {"BilevelWholeBytes", 0, 16, 3, 24000000, 24000000, PHOTOMETRIC_MINISWHITE},
    {"Rgb", 3, 7, 3, 3000000, 3000000, PHOTOMETRIC_RGB},
    {"Cmyk", 4, 5, 4, 12000000, 3000000, PHOTOMETRIC_SEPARATED},
};

// Bilevel rows are padded to whole bytes: 13 pixels give (13 + 7) / 8 = 2. Otherwise each sample
// takes one byte, so 7 RGB pixels give 21.
std::size_t rowBytes(const ReaderCase& c) {
    return c.samples == 0 ? (static_cast<std::size_t>(c.width) + 7) / 8
                          : static_cast<std::size_t>(c.width) * c.samples;
}

// Pseudo-random pixels; in a bilevel row the bits after the last pixel stay 0.
std::vector<unsigned char> knownStrip(const ReaderCase& c) {
    // The seed depends only on the dimensions, so a failing case has the same pixels on every run.
    std::mt19937 random(static_cast<unsigned>(c.width * 31 + c.height));
    std::vector<unsigned char> strip(rowBytes(c) * c.height);
    for (auto& byte : strip) byte = static_cast<unsigned char>(random());
    if (c.samples == 0 && c.width % 8 != 0) {
        // For width 13, five bits of the last byte are pixels: 0xFF << 3, cut to a byte, is 0xF8.
        // The guard above matters, since a width divisible by 8 would shift by 8, give a mask of 0
        // and wipe eight real pixels.
        const auto keep = static_cast<unsigned char>(0xFF << (8 - c.width % 8));
        for (int y = 0; y < c.height; ++y) strip[(y + 1) * rowBytes(c) - 1] &= keep;
    }
    return strip;
}

// The leftmost pixel is the highest bit of its byte: x = 10 is read from byte 1 of the row,
// shifted right by 5.
bool bitSet(const ReaderCase& c, const std::vector<unsigned char>& strip, int x, int y) {
    return (strip[y * rowBytes(c) + x / 8] >> (7 - x % 8)) & 1;
}

// Warnings count as failures, except libtiff's note on the Software field: its count takes in
// both closing NULs, and libtiff reads the text up to the first, as intended.
std::vector<std::string>& tiffComplaints() {
    // libtiff's handlers are plain functions with no argument for user data, so the messages
    // gather in one list for the whole process. It outlives a test and has to be emptied before
    // each use.
    static std::vector<std::string> complaints;
    return complaints;
}

void collect(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const std::string message = text;
    if (message.find("\"Software\" contains null byte") != std::string::npos) return;
    // The stored form is "module: text". An allowed warning is compared with this whole string, so
    // it must carry the module name too.
    tiffComplaints().push_back(std::string(module ? module : "") + ": " + text);
}

// Returns what the command printed. The exit status is not looked at: a command that fails is
// noticed because its output differs from the expected text, and "popen failed" serves the same
// end.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "popen failed";
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    return out;
}

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class TiffReaders : public testing::TestWithParam<ReaderCase> {
protected:
    void SetUp() override {
        const ReaderCase& c = GetParam();
        strip = knownStrip(c);
        bandsave_test::MemoryStream stream;
        headerSize = savetiff0(stream, c.samples, c.width, c.height, c.xResolution,
                               c.yResolution);
        // One file per test and process: CTest runs the cases of every build side by side.
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name holds a slash, as in "PillowReadsTheSamePixels/Rgb", which
        // would otherwise be taken as a directory in the path.
        std::replace(test.begin(), test.end(), '/', '_');
        file = std::filesystem::path(testing::TempDir()) /
               ("bandsave_" + std::to_string(getpid()) + "_" + test + ".tif");
        // This stream closes when SetUp returns, so its buffer is flushed before a test body opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.bytes.data()),
                  static_cast<std::streamsize>(stream.bytes.size()));
        // The strip must follow the header with no gap, because the directory gives the header's
        // end as the strip's offset.
        out.write(reinterpret_cast<const char*>(strip.data()),
                  static_cast<std::streamsize>(strip.size()));
        ASSERT_TRUE(out.good());
    }
    void TearDown() override { std::filesystem::remove(file); }

    std::vector<unsigned char> strip;
    std::int32_t headerSize = 0;
    std::filesystem::path file;
};

// libtiff's view of the file: every tag as written, every row, and no complaint.
void ExpectLibtiffReads(const ReaderCase& c, const std::filesystem::path& file,
                        const std::vector<unsigned char>& strip, const char* allowedWarning = nullptr) {
    tiffComplaints().clear();
    // Both handlers go in before TIFFOpen, which already reads the directory and may complain
    // about it.
    TIFFSetWarningHandler(collect);
    TIFFSetErrorHandler(collect);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tiff);

    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    // Photometric starts at 99 because 0 is a real value, PHOTOMETRIC_MINISWHITE, and could not be
    // told from a variable left unset.
    std::uint16_t bits = 0, spp = 0, photometric = 99, compression = 0, planar = 0, unit = 0;
    float xres = 0, yres = 0;
    // These will point to text owned by the open TIFF: they are not freed here and are valid only
    // until it is closed.
    char *software = nullptr, *dateTime = nullptr, *artist = nullptr;
    // TIFFGetField takes variable arguments, so the compiler cannot check the pointers: each
    // variable must have exactly the width libtiff stores for that tag. A result of 0 means the
    // tag is not set.
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &spp));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_PLANARCONFIG, &planar));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xres));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &yres));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_SOFTWARE, &software));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_DATETIME, &dateTime));
    ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_ARTIST, &artist));

    EXPECT_EQ(width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(bits, c.samples == 0 ? 1 : 8);
    EXPECT_EQ(spp, c.samples == 0 ? 1 : c.samples);
    EXPECT_EQ(photometric, c.photometric);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(rowsPerStrip, static_cast<std::uint32_t>(c.height));
    EXPECT_FLOAT_EQ(xres, static_cast<float>(c.xResolution) / 10000);
    EXPECT_FLOAT_EQ(yres, static_cast<float>(c.yResolution) / 10000);
    EXPECT_EQ(unit, RESUNIT_INCH);
    // The field counts 60 bytes, but the C string ends at the first of its two closing NULs,
    // leaving 58. DateTime likewise loses its one NUL from 20.
    EXPECT_EQ(std::string(software).size(), 58u);
    EXPECT_EQ(std::string(dateTime).size(), 19u);
    EXPECT_GT(std::string(artist).size(), 0u);
    EXPECT_EQ(TIFFNumberOfStrips(tiff.get()), 1u);
    // libtiff works out this length from the tags. It has to agree with rowBytes, which sizes the
    // buffer that TIFFReadScanline fills below.
    EXPECT_EQ(TIFFScanlineSize(tiff.get()), static_cast<tmsize_t>(rowBytes(c)));

    std::vector<unsigned char> row(rowBytes(c));
    for (int y = 0; y < c.height; ++y) {
        ASSERT_EQ(TIFFReadScanline(tiff.get(), row.data(), static_cast<std::uint32_t>(y)), 1);
        // Scanlines come back as stored, without turning white-is-zero bits round, so they compare
        // directly with the strip.
        EXPECT_EQ(row, std::vector<unsigned char>(strip.begin() + y * rowBytes(c),
                                                  strip.begin() + (y + 1) * rowBytes(c)))
            << "row " << y;
    }
    auto complaints = tiffComplaints();
    // Only messages equal to the allowed one are dropped, from a copy of the list; others still
    // fail the test.
    if (allowedWarning != nullptr) std::erase(complaints, std::string(allowedWarning));
    EXPECT_TRUE(complaints.empty()) << testing::PrintToString(complaints);
}

TEST_P(TiffReaders, LibtiffSeesTheTagsAndPixels) { ExpectLibtiffReads(GetParam(), file, strip); }

// One or two grey samples, which only libtiff is asked to read: their BitsPerSample values fit
// the entry and stand in it, as TIFF requires.
class GreyTiffReaders : public TiffReaders {};

TEST_P(GreyTiffReaders, LibtiffSeesTheTagsAndPixels) {
    // A second sample without an ExtraSamples tag is taken as one, with this note.
    ExpectLibtiffReads(GetParam(), file, strip,
                       "TIFFReadDirectory: Sum of Photometric type-related color channels and ExtraSamples doesn't "
                       "match SamplesPerPixel. Defining non-color channels as ExtraSamples.");
}

// The Pillow and ImageMagick tests belong to the TiffReaders suite, so these cases do not run
// through them.
INSTANTIATE_TEST_SUITE_P(Images, GreyTiffReaders,
                         testing::Values(ReaderCase{"OneGreySample", 1, 9, 4, 12000000, 12000000,
                                                    PHOTOMETRIC_MINISBLACK},
                                         ReaderCase{"TwoSamples", 2, 5, 3, 12000000, 6000000,
                                                    PHOTOMETRIC_MINISBLACK}),
                         [](const auto& param) { return std::string(param.param.name); });

// Pillow prints its mode, size, resolution and every pixel value; a set bit must come out black.
TEST_P(TiffReaders, PillowReadsTheSamePixels) {
    const ReaderCase& c = GetParam();
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "im.load()\n"
        "dpi = im.info.get('dpi', (0, 0))\n"
        "print(im.mode, im.size[0], im.size[1], round(float(dpi[0])), round(float(dpi[1])))\n"
        "for y in range(im.size[1]):\n"
        "    px = [im.getpixel((x, y)) for x in range(im.size[0])]\n"
        "    print(' '.join(str(v) if isinstance(v, int) else ','.join(map(str, v))\n"
        "                   for v in px))\n";
    const std::filesystem::path scriptFile = file.string() + ".py";
    // The temporary stream closes at the end of this statement, so the script is complete on disc
    // before Python starts.
    std::ofstream(scriptFile) << script;
    // Standard error is joined to the output, so a traceback or warning breaks the comparison and
    // appears in the failure message.
    const std::string out = run("/usr/bin/python3 " + scriptFile.string() + " " + file.string() +
                                " 2>&1");
    std::filesystem::remove(scriptFile);

    std::ostringstream expected;
    const char* mode = c.samples == 0 ? "1" : c.samples == 3 ? "RGB" : "CMYK";
    expected << mode << ' ' << c.width << ' ' << c.height << ' ' << c.xResolution / 10000 << ' '
             << c.yResolution / 10000 << '\n';
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            if (x > 0) expected << ' ';
            if (c.samples == 0) {
                // Zero is white in these files, so a set bit is black, which Pillow reports as 0,
                // and a clear bit is 255.
                expected << (bitSet(c, strip, x, y) ? 0 : 255);
                continue;
            }
            // Samples are interleaved: in an RGB row, sample 1 of pixel 2 is byte 2 * 3 + 1 = 7.
            // The cast to int prints a number instead of a character.
            for (int s = 0; s < c.samples; ++s)
                expected << (s ? "," : "")
                         << int(strip[y * rowBytes(c) + static_cast<std::size_t>(x) * c.samples +
                                      static_cast<std::size_t>(s)]);
        }
        expected << '\n';
    }
    EXPECT_EQ(out, expected.str());
}

// Pixels are not compared here, and standard error is discarded, so a warning from ImageMagick
// alone does not fail the test.
TEST_P(TiffReaders, ImageMagickSeesSizeAndResolution) {
    const ReaderCase& c = GetParam();
    const std::string out =
        run("identify -format '%w %h %[fx:resolution.x] %[fx:resolution.y] %[units]\\n' " +
            file.string() + " 2>/dev/null");
    std::ostringstream expected;
    expected << c.width << ' ' << c.height << ' ' << c.xResolution / 10000 << ' '
             << c.yResolution / 10000 << " PixelsPerInch\n";
    EXPECT_EQ(out, expected.str());
}

// The case name becomes part of the test name, and through it of the temporary file's name, so it
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Images, TiffReaders, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
