// libbandsave.so: writes everything of a baseline TIFF file that precedes the pixels of one
// uncompressed strip, so the caller can append the rows behind it without ever seeking back.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bandsave/maker_texts.h"
#include "bandsave/output_stream.h"

namespace {

enum FieldType : std::uint16_t { Ascii = 2, Short = 3, Long = 4, Rational = 5 };

enum Photometric : std::uint32_t {
    WhiteIsZero = 0,
    BlackIsZero = 1,
    Rgb = 2,
    Separated = 5,
};

struct DirectoryEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;  // the value itself (a SHORT in the low half) or the offset of the values
};
static_assert(sizeof(DirectoryEntry) == 12, "a directory entry is 12 bytes in the file");

constexpr std::uint16_t kEntryCount = 17;
constexpr std::uint32_t kDirectoryOffset = 8;
// File header, entry count, the entries and the link to the next directory.
constexpr std::uint32_t kDirectoryEnd =
    kDirectoryOffset + 2 + kEntryCount * sizeof(DirectoryEntry) + 4;
static_assert(kDirectoryEnd == 218);

constexpr std::uint32_t kRationalSize = 8;
constexpr std::uint32_t kResolutionDenominator = 10000;

// 58 characters padded with spaces, then two NULs; the texts are fixed and identify the maker.
constexpr std::size_t kSoftwareSize = 60;
constexpr std::size_t kDateTimeSize = 20;  // "YYYY:MM:DD HH:MM:SS" and one NUL
constexpr std::size_t kArtistSize = 12;    // at most 11 characters, NUL padded
using bandsave::kArtist;
using bandsave::kSoftware;
static_assert(sizeof(kSoftware) - 1 <= kSoftwareSize - 2);
static_assert(sizeof(kArtist) - 1 <= kArtistSize - 1);

constexpr std::uint32_t headerSize(std::uint32_t samples) {
    return kDirectoryEnd + 2 * samples + 2 * kRationalSize + kSoftwareSize + kDateTimeSize +
           kArtistSize;
}
static_assert(headerSize(0) == 326, "the bilevel header the program writes is 326 bytes");
static_assert(headerSize(3) == 332 && headerSize(4) == 334);

// Every number goes out little-endian whatever the host, one write call per field.
void put16(bandsave::OutputStream& stream, std::uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    stream.write(bytes, sizeof bytes);
}

void put32(bandsave::OutputStream& stream, std::uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    stream.write(bytes, sizeof bytes);
}

template <std::size_t Size>
void putText(bandsave::OutputStream& stream, const std::array<char, Size>& text) {
    stream.write(text.data(), text.size());
}

template <std::size_t Size>
std::array<char, Size> paddedText(const char* text, char padding, std::size_t nulsAtEnd) {
    std::array<char, Size> field{};
    field.fill(padding);
    std::memcpy(field.data(), text, std::strlen(text));
    for (std::size_t i = Size - nulsAtEnd; i < Size; ++i) field[i] = '\0';
    return field;
}

// The thread-safe local time of the platform: localtime_s on Windows, localtime_r elsewhere.
bool localTime(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

// The local time at the call, in the fixed-width form TIFF prescribes for DateTime.
std::array<char, kDateTimeSize> dateTimeText() {
    std::array<char, kDateTimeSize> field{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localTime(now, local)) {
        // A clock beyond what the calendar functions handle still leaves a well-formed field.
        std::memcpy(field.data(), "1970:01:01 00:00:00", kDateTimeSize - 1);
        return field;
    }
    int year = local.tm_year + 1900;
    year = year < 0 ? 0 : (year > 9999 ? 9999 : year);
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::memcpy(field.data(), text, kDateTimeSize - 1);
    return field;
}

}  // namespace

// The one name the library exports: by the export table on Windows, by visibility elsewhere.
#if defined(_WIN32)
#define BANDSAVE_EXPORT __declspec(dllexport)
#else
#define BANDSAVE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" BANDSAVE_EXPORT std::int32_t savetiff0(
    bandsave::OutputStream& stream, std::uint16_t samples, std::int32_t width,
    std::int32_t height, std::int64_t xResolution, std::int64_t yResolution) {
    const std::uint32_t n = samples;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);

    // Counts 1 and 2, never asked for by the program, are described as grey (BlackIsZero) with
    // n 8-bit samples; 5 and more are RGB.
    const bool bilevel = n == 0;
    const std::uint16_t dimensionType = n == 3 ? Short : Long;
    const std::uint32_t photometric = bilevel ? WhiteIsZero
                                      : n < 3 ? BlackIsZero
                                      : n == 4 ? Separated
                                               : Rgb;
    // 32-bit arithmetic on purpose: the field is a LONG, and the caller checks the size first.
    const std::uint32_t stripBytes = bilevel ? h * (w / 8 + (w % 8 != 0 ? 1 : 0)) : w * h * n;

    // The out-of-line values follow the directory in this order, packed without gaps.
    std::uint32_t at = kDirectoryEnd;
    const std::uint32_t bitsPerSampleAt = at;
    at += 2 * n;
    const std::uint32_t xResolutionAt = at;
    at += kRationalSize;
    const std::uint32_t yResolutionAt = at;
    at += kRationalSize;
    const std::uint32_t softwareAt = at;
    at += kSoftwareSize;
    const std::uint32_t dateTimeAt = at;
    at += kDateTimeSize;
    const std::uint32_t artistAt = at;
    at += kArtistSize;
    const std::uint32_t stripAt = at;

    // Values that fit the entry's four bytes stand in it, as TIFF requires: the bilevel image's
    // one bit, and one or two 8-bit samples (two SHORTs, the first in the low half). Three and
    // more stand out of line; the reserved bytes stay for every count, so sizes are unchanged.
    const std::uint32_t samplesPerPixel = bilevel ? 1 : n;
    const std::uint32_t bitsPerSample = bilevel ? 1
                                        : n == 1 ? 8
                                        : n == 2 ? (8u | 8u << 16)
                                                 : bitsPerSampleAt;

    const DirectoryEntry directory[kEntryCount] = {
        {254, Long, 1, 0},                             // NewSubfileType: a full image
        {256, dimensionType, 1, w},                    // ImageWidth
        {257, dimensionType, 1, h},                    // ImageLength
        {258, Short, samplesPerPixel, bitsPerSample},  // BitsPerSample
        {259, Short, 1, 1},                            // Compression: none
        {262, Short, 1, photometric},                  // PhotometricInterpretation
        {273, Long, 1, stripAt},                       // StripOffsets: right behind us
        {277, Short, 1, samplesPerPixel},              // SamplesPerPixel
        {278, Long, 1, h},                             // RowsPerStrip: one strip
        {279, Long, 1, stripBytes},                    // StripByteCounts
        {282, Rational, 1, xResolutionAt},             // XResolution
        {283, Rational, 1, yResolutionAt},             // YResolution
        {284, Short, 1, 1},                            // PlanarConfiguration: chunky
        {296, Short, 1, 2},                            // ResolutionUnit: inch
        {305, Ascii, kSoftwareSize, softwareAt},       // Software
        {306, Ascii, kDateTimeSize, dateTimeAt},       // DateTime
        {315, Ascii, kArtistSize, artistAt},           // Artist
    };

    // Built before the first write, so a failing stream leaves nothing to release but locals.
    const auto software = paddedText<kSoftwareSize>(kSoftware, ' ', 2);
    const auto dateTime = dateTimeText();
    const auto artist = paddedText<kArtistSize>(kArtist, '\0', 1);

    stream.setPosition(0);
    put16(stream, 0x4949);  // "II": little-endian
    put16(stream, 42);
    put32(stream, kDirectoryOffset);
    put16(stream, kEntryCount);
    for (const DirectoryEntry& entry : directory) {
        put16(stream, entry.tag);
        put16(stream, entry.type);
        put32(stream, entry.count);
        put32(stream, entry.value);
    }
    put32(stream, 0);  // no further directory
    for (std::uint32_t i = 0; i < n; ++i) put16(stream, 8);
    // The numerators are the arguments' low 32 bits: dots per inch x 10 000 over 10 000.
    put32(stream, static_cast<std::uint32_t>(xResolution));
    put32(stream, kResolutionDenominator);
    put32(stream, static_cast<std::uint32_t>(yResolution));
    put32(stream, kResolutionDenominator);
    putText(stream, software);
    putText(stream, dateTime);
    putText(stream, artist);
    return static_cast<std::int32_t>(stream.position());
}
