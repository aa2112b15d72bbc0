// What an SVG asks of librsvg is checked before librsvg reads it. The images it draws are sized
// before librsvg decodes them whole: a small file claiming a huge picture is refused, inside the
// document or beside it, while ordinary images are drawn and files librsvg would not load are
// not looked at. A run of text too long to draw in reasonable time is refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "engine/error.h"
#include "engine/sample_grid.h"
#include "pictures/picture_format.h"
#include "tests/pictures/picture_files.h"
#include "tests/support/run_program.h"

namespace latentra {
namespace {

void Put32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// A PNG whose header claims width x height over one empty deflate block.
std::string ClaimedPng(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&](const char* type, const std::string& data) {
        Put32(png, static_cast<std::uint32_t>(data.size()));
        const std::string body = std::string(type, 4) + data;
        png += body;
        Put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header;
    Put32(header, width);
    Put32(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5);
    chunk("IHDR", header);
    chunk("IDAT", std::string("\x78\x01\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", "");
    return png;
}

// An 8 x 8 GIF whose one frame claims 10000 x 10000 pixels.
std::string ClaimedGif() {
    std::string gif("GIF89a\x08\x00\x08\x00\x00\x00\x00", 13);
    gif += std::string("\x2C\x00\x00\x00\x00\x10\x27\x10\x27\x00\x02\x00\x3B", 13);
    return gif;
}

// A little-endian TIFF header and first directory claiming 20000 x 20000 pixels.
std::string ClaimedTiff() {
    std::string tiff("II*\0\x08\0\0\0\x02\0", 10);
    tiff += std::string("\x00\x01\x04\x00\x01\x00\x00\x00\x20\x4E\x00\x00", 12);
    tiff += std::string("\x01\x01\x04\x00\x01\x00\x00\x00\x20\x4E\x00\x00", 12);
    return tiff + std::string(4, '\0');
}

std::string Gzipped(const std::string& bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

std::string Document(const std::string& inside) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 100 100'>" +
           inside + "</svg>";
}

std::string ImageOf(const std::string& href) {
    return "<image x='0' y='0' width='100' height='100' preserveAspectRatio='none' xlink:href='" + href + "'/>";
}

void Write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

struct ClaimCase {
    const char* name;
    // Writes whatever the document needs beside it into `folder` and returns the document.
    std::string (*make)(const std::filesystem::path& folder);
    const char* claim;  // the image named in the message
};
void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.name; }

class SvgImageClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(SvgImageClaimTest, IsRefusedBeforeItIsDecoded) {
    const ClaimCase& c = GetParam();
    test::TempFolder folder;
    const auto svg = folder.path() / "art" / "logo.svg";
    std::filesystem::create_directories(svg.parent_path());
    Write(svg, c.make(svg.parent_path()));
    try {
        const std::unique_ptr<Picture> picture = OpenPicture(svg, {64, 64});
        SamplePicture(*picture, 64, 64);
        FAIL() << "read without complaint";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + svg.string() +
                                             ": its images have more than 64 million pixels in all (one of " + c.claim +
                                             "); this program reads no more");
    }
}

INSTANTIATE_TEST_SUITE_P(Claims, SvgImageClaimTest, ::testing::Values(
    ClaimCase{"PngInside", [](const std::filesystem::path&) {
        return Document(ImageOf("data:image/png;base64," + Base64(ClaimedPng(60000, 60000))));
    }, "60000 x 60000"},
    ClaimCase{"PngBeside", [](const std::filesystem::path& folder) {
        Write(folder / "pictures" / "big photo.png", ClaimedPng(1, 70'000'000));
        return Document(ImageOf("pictures/big%20photo.png"));
    }, "1 x 70000000"},
    ClaimCase{"JpegBeside", [](const std::filesystem::path& folder) {
        test::WriteJpeg(folder / "small.jpg", 16, 16, true, false, 90, [](int, int) { return test::Rgba{}; });
        std::string bytes = test::Slurp(folder / "small.jpg");
        const std::size_t sof = bytes.find("\xFF\xC0");
        bytes.replace(sof + 5, 4, "\x4E\x20\x4E\x20");
        Write(folder / "claim.jpg", bytes);
        return Document("<filter id='f'><feImage xlink:href='claim.jpg'/></filter><rect width='9' height='9' filter='url(#f)'/>");
    }, "20000 x 20000"},
    ClaimCase{"GifFrame", [](const std::filesystem::path&) {
        return Document(ImageOf("data:image/gif;base64," + Base64(ClaimedGif())));
    }, "10000 x 10000"},
    ClaimCase{"TiffBeside", [](const std::filesystem::path& folder) {
        Write(folder / "claim.tif", ClaimedTiff());
        return Document(ImageOf("file://" + (folder / "claim.tif").string()));
    }, "20000 x 20000"},
    ClaimCase{"ManySmallOnes", [](const std::filesystem::path&) {
        std::string images;
        const std::string href = "data:image/png;base64," + Base64(ClaimedPng(3000, 3000));
        for (int i = 0; i < 8; ++i) images += ImageOf(href);
        return Document(images);
    }, "3000 x 3000"},
    // librsvg draws an internal entity's elements where the entity is referred to.
    ClaimCase{"InAnEntity", [](const std::filesystem::path&) {
        return "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY picture \"" +
               ImageOf("data:image/png;base64," + Base64(ClaimedPng(60000, 60000))) + "\">]>" + Document("&picture;");
    }, "60000 x 60000"},
    ClaimCase{"InAnSvgImage", [](const std::filesystem::path& folder) {
        Write(folder / "inner.svg", Document(ImageOf("data:image/png;base64," + Base64(ClaimedPng(60000, 60000)))));
        return Document(ImageOf("inner.svg"));
    }, "60000 x 60000"},
    ClaimCase{"InACompressedSvgImage", [](const std::filesystem::path& folder) {
        Write(folder / "inner.svgz",
              Gzipped(Document(ImageOf("data:image/png;base64," + Base64(ClaimedPng(60000, 60000))))));
        return Document(ImageOf("inner.svgz"));
    }, "60000 x 60000"}),
    [](const auto& p) { return std::string(p.param.name); });

// A file referenced many times counts once and is walked once: documents that refer to each
// other ten times over are read at once, and an image used by both is not counted again.
TEST(SvgImageTest, FilesReferencedOverAndOverAreWalkedOnce) {
    test::TempFolder folder;
    const auto svg = folder.path() / "a.svg";
    Write(folder.path() / "photo.png", ClaimedPng(6000, 6000));
    std::string a, b;
    for (int i = 0; i < 10; ++i) {
        a += ImageOf("a.svg") + ImageOf("b.svg") + ImageOf("photo.png");
        b += ImageOf("a.svg") + ImageOf("./b.svg") + ImageOf("photo.png");
    }
    Write(svg, Document(a + "<rect width='50' height='100'/>"));
    Write(folder.path() / "b.svg", Document(b));
    const std::unique_ptr<Picture> picture = OpenPicture(svg, {20, 20});
    EXPECT_EQ(picture->width(), 20);
}

// An ordinary image is drawn; one outside the document's folder, which librsvg does not load,
// is neither read nor held against the document: black pictures outside it, by a relative
// path, a file: URL or over http from this machine, leave their half of the picture white.
TEST(SvgImageTest, OrdinaryImagesAreDrawnAndOutsideOnesIgnored) {
    test::TempFolder folder;
    std::filesystem::create_directories(folder.path() / "art");
    const auto black = [](int, int) { return test::Rgba{}; };
    test::WritePng(folder.path() / "art" / "black.png", 64, 64, test::PngKind::Grey8, black);
    test::WritePng(folder.path() / "outside.png", 64, 64, test::PngKind::Grey8, black);
    Write(folder.path() / "huge.png", ClaimedPng(60000, 60000));
    const auto svg = folder.path() / "art" / "logo.svg";
    const auto rightHalf = [](const std::string& href) {
        return "<image x='50' y='0' width='50' height='100' preserveAspectRatio='none' xlink:href='" + href + "'/>";
    };
    Write(svg, Document("<image x='0' y='0' width='50' height='100' preserveAspectRatio='none' xlink:href='black.png'/>" +
                        rightHalf("../outside.png") + rightHalf("file://" + (folder.path() / "outside.png").string()) +
                        rightHalf("http://127.0.0.1:9/outside.png") + ImageOf("../huge.png") +
                        ImageOf("file:///etc/passwd")));
    const std::unique_ptr<Picture> picture = OpenPicture(svg, {32, 32});
    const SampleGrid grid = SamplePicture(*picture, 32, 32);
    for (const std::int32_t y : {0, 16, 31}) {
        EXPECT_EQ(grid.at(0, y), 0);
        EXPECT_EQ(grid.at(15, y), 0);
        EXPECT_EQ(grid.at(16, y), 255);
        EXPECT_EQ(grid.at(31, y), 255);
    }
}

std::string Repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SvgTextTest, ARunOfMoreThan2000CharactersIsRefused) {
    test::TempFolder folder;
    const auto svg = folder.path() / "long.svg";
    Write(svg, Document("<text y='50' font-size='1'>" + std::string(1000, 'A') + "<!-- -->" + std::string(1001, 'B') +
                        "</text>"));
    try {
        OpenPicture(svg, {20, 20});
        FAIL() << "a run of 2001 characters was taken";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read picture " + svg.string() +
                                             ": a text of more than 2000 characters in one run, which librsvg takes "
                                             "ever longer to draw (minutes at tens of thousands); split it into "
                                             "<tspan> elements");
    }
}

// An internal entity stands for its text, so a run it lengthens past the limit is refused too.
TEST(SvgTextTest, ARunLengthenedByAnEntityIsRefused) {
    test::TempFolder folder;
    const auto svg = folder.path() / "entity.svg";
    Write(svg, "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY more '" + std::string(600, 'B') + "'>]>" +
                   Document("<text y='50' font-size='1'>" + std::string(1000, 'A') + "&more;&more;</text>"));
    try {
        OpenPicture(svg, {20, 20});
        FAIL() << "a run of 2200 characters was taken";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("a text of more than 2000 characters in one run"), std::string::npos)
            << e.what();
    }
}

// Runs are counted in characters, between two tags, inside <text> only.
TEST(SvgTextTest, ShorterRunsAndTextElsewhereAreTaken) {
    const std::string cases[] = {
        "<text y='50' font-size='1'>" + std::string(2000, 'A') + "</text>",
        "<text y='50' font-size='1'>" + Repeated("\xE4\xB8\xAD", 1500) + "</text>",
        "<text y='50' font-size='1'>" + Repeated("<tspan>" + std::string(100, 'A') + "</tspan>", 40) + "</text>",
        "<desc>" + std::string(10000, 'd') + "</desc><text y='50'>A</text>",
    };
    test::TempFolder folder;
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 40));
        const auto svg = folder.path() / "text.svg";
        Write(svg, Document(body));
        EXPECT_EQ(OpenPicture(svg, {20, 20})->width(), 20);
    }
}

}  // namespace
}  // namespace latentra
