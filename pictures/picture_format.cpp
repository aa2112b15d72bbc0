// The table of picture formats and the choice of a reader by a file's first bytes.
#include "pictures/picture_format.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error.h"
#include "pictures/bmp_picture.h"
#include "pictures/input_file.h"
#include "pictures/jpeg_picture.h"
#include "pictures/png_picture.h"
#include "pictures/svg_picture.h"
#include "pictures/tiff_picture.h"
#include "pictures/text_picture.h"

namespace latentra {

namespace {

// Chooses the reader for a picture by its first bytes, not by its suffix. OpenPicture reads the
// head, SniffPicture walks kFormats in order, and the first format whose sniffer accepts the head
// builds the reader from the path. The sniffers see only the span handed to them, and a head
// shorter than a signature does not match it. OpenPictureSource stands in front and turns a source
// with text into a TextPicture without any sniffing.
bool StartsWith(std::span<const std::uint8_t> head, std::string_view bytes) {
    return head.size() >= bytes.size() && std::memcmp(head.data(), bytes.data(), bytes.size()) == 0;
}

bool SniffBmp(std::span<const std::uint8_t> head) { return StartsWith(head, "BM"); }

// The hint is left unnamed because this reader takes none; the parameter stays so that the
// function has the same signature as the other openers in kFormats.
std::unique_ptr<Picture> OpenBmp(const std::filesystem::path& file, const RasterHint&) {
    return std::make_unique<BmpPicture>(file);
}

bool SniffPng(std::span<const std::uint8_t> head) { return StartsWith(head, "\x89PNG\r\n\x1a\n"); }

std::unique_ptr<Picture> OpenPng(const std::filesystem::path& file, const RasterHint&) {
    return std::make_unique<PngPicture>(file);
}

// The lengths are spelled out because the signatures hold zero bytes. Built from the bare literal,
// "MM\0*" would shrink to "MM" and match any file starting with those two letters.
bool SniffTiff(std::span<const std::uint8_t> head) {
    // Little- or big-endian, classic (42) or BigTIFF (43).
    return StartsWith(head, std::string_view("II*\0", 4)) || StartsWith(head, std::string_view("MM\0*", 4)) ||
           StartsWith(head, std::string_view("II+\0", 4)) || StartsWith(head, std::string_view("MM\0+", 4));
}

std::unique_ptr<Picture> OpenTiff(const std::filesystem::path& file, const RasterHint&) {
    return std::make_unique<TiffPicture>(file);
}

bool SniffJpeg(std::span<const std::uint8_t> head) { return StartsWith(head, "\xFF\xD8\xFF"); }

std::unique_ptr<Picture> OpenJpeg(const std::filesystem::path& file, const RasterHint& hint) {
    return std::make_unique<JpegPicture>(file, hint);
}

// XML text, after an optional byte-order mark and blanks, whose first bytes hold an <svg element
// (an XML declaration, comments or a doctype may come before it).
bool SniffSvg(std::span<const std::uint8_t> head) {
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    // substr clips to what is there, so a head under three bytes just fails the comparison.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n'))
        text.remove_prefix(1);
    return !text.empty() && text[0] == '<' && text.find("<svg") != std::string_view::npos;
}

std::unique_ptr<Picture> OpenSvg(const std::filesystem::path& file, const RasterHint& hint) {
    return std::make_unique<SvgPicture>(file, hint);
}

constexpr std::array<std::string_view, 1> kBmpSuffixes{"bmp"};
constexpr std::array<std::string_view, 1> kPngSuffixes{"png"};
constexpr std::array<std::string_view, 2> kTiffSuffixes{"tif", "tiff"};
constexpr std::array<std::string_view, 2> kJpegSuffixes{"jpg", "jpeg"};
constexpr std::array<std::string_view, 1> kSvgSuffixes{"svg"};

// The sniffers accept different first bytes, so at most one row matches a head; the order of the
// rows shows in the error message of OpenPicture.
const std::array<PictureFormat, 5> kFormats{{
    {"BMP", kBmpSuffixes, SniffBmp, OpenBmp},
    {"PNG", kPngSuffixes, SniffPng, OpenPng},
    {"TIFF", kTiffSuffixes, SniffTiff, OpenTiff},
    {"JPEG", kJpegSuffixes, SniffJpeg, OpenJpeg},
    {"SVG", kSvgSuffixes, SniffSvg, OpenSvg},
}};

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& reason) {
    throw Error("Cannot read picture " + file.string() + ": " + reason);
}

std::vector<std::uint8_t> ReadHead(const std::filesystem::path& file) {
    const InputFile input(file, "Cannot read picture ");
    std::vector<std::uint8_t> head(kSniffBytes);
    // The buffer is cut to the bytes that came: a short file gives a short head, an empty file an
    // empty vector.
    head.resize(input.readUpTo(0, head.data(), head.size()));
    return head;
}

}  // namespace

std::span<const PictureFormat> PictureFormats() { return kFormats; }

// The pointer leads into the static table, so the caller must not free it; nullptr means that no
// format matched.
const PictureFormat* SniffPicture(std::span<const std::uint8_t> head) {
    for (const PictureFormat& format : kFormats)
        if (format.Sniff(head)) return &format;
    return nullptr;
}

std::unique_ptr<Picture> OpenPicture(const std::filesystem::path& file, const RasterHint& hint) {
    const std::vector<std::uint8_t> head = ReadHead(file);
    // Tested before sniffing, so that an empty file gets its own message and not the list of
    // formats.
    if (head.empty()) Fail(file, "the file is empty");
    const PictureFormat* format = SniffPicture(head);
    if (format == nullptr) {
        std::string names;
        for (std::size_t i = 0; i < kFormats.size(); ++i) {
            // Gives "BMP, PNG, TIFF, JPEG or SVG"; a row added to kFormats appears here by itself.
            if (i > 0) names += i + 1 == kFormats.size() ? " or " : ", ";
            names += kFormats[i].Name;
        }
        Fail(file, "not a " + names + " file");
    }
    return format->Open(file, hint);
}

std::unique_ptr<Picture> OpenPictureSource(const PictureSource& source, const RasterHint& hint) {
    // Text wins when a source holds both text and a file.
    if (!source.Text.empty()) {
        // Text has no size of its own: without a grid it gets a 4:1 banner.
        const std::int32_t columns = hint.empty() ? 1024 : hint.Columns;
        const std::int32_t rows = hint.empty() ? 256 : hint.Rows;
        return std::make_unique<TextPicture>(source.Text, source.Font, columns, rows);
    }
    return OpenPicture(source.File, hint);
}

}  // namespace latentra
