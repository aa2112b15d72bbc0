// The header and directory byte for byte, the order of the stream calls, and what a failing
// or already-filled stream is left holding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bandsave/output_stream.h"
#include "test_streams.h"

namespace {

using bandsave_test::DiskFull;
using bandsave_test::FailingStream;
using bandsave_test::MemoryStream;
using bandsave_test::StreamCall;

constexpr std::uint16_t ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5;

struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

struct LayoutCase {
    const char* name;
    std::uint16_t samples;
    std::int32_t width, height;
    std::int64_t xResolution, yResolution;
    std::vector<Entry> entries;   // the whole directory, in file order
    std::uint32_t xNumerator, yNumerator;
    std::uint32_t textsAt;        // where Software begins
    std::int32_t result;          // also the header's length
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

void add16(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void add32(std::vector<unsigned char>& out, std::uint32_t v) {
    add16(out, v & 0xFFFF);
    add16(out, v >> 16);
}

// Everything in front of the three texts, assembled from the case's table.
std::vector<unsigned char> expectedBeforeTexts(const LayoutCase& c) {
    std::vector<unsigned char> out = {'I', 'I'};
    add16(out, 42);
    add32(out, 8);
    add16(out, static_cast<std::uint32_t>(c.entries.size()));
    for (const Entry& e : c.entries) {
        add16(out, e.tag);
        add16(out, e.type);
        add32(out, e.count);
        add32(out, e.value);
    }
    add32(out, 0);
    for (int i = 0; i < c.samples; ++i) add16(out, 8);
    add32(out, c.xNumerator);
    add32(out, 10000);
    add32(out, c.yNumerator);
    add32(out, 10000);
    return out;
}

// The directory of a bilevel image; the values that vary come from the caller.
std::vector<Entry> bilevel(std::uint32_t w, std::uint32_t h, std::uint32_t stripBytes) {
    return {{254, LONG, 1, 0},       {256, LONG, 1, w},         {257, LONG, 1, h},
            {258, SHORT, 1, 1},      {259, SHORT, 1, 1},        {262, SHORT, 1, 0},
            {273, LONG, 1, 326},     {277, SHORT, 1, 1},        {278, LONG, 1, h},
            {279, LONG, 1, stripBytes}, {282, RATIONAL, 1, 218}, {283, RATIONAL, 1, 226},
            {284, SHORT, 1, 1},      {296, SHORT, 1, 2},        {305, ASCII, 60, 234},
            {306, ASCII, 20, 294},   {315, ASCII, 12, 314}};
}

// The directory of an image of n 8-bit samples: BitsPerSample out of line at 218 for three and
// more, in the entry itself for one or two (two SHORTs of 8, the first in the low half).
std::vector<Entry> multiSample(std::uint16_t n, std::uint16_t dimensionType,
                               std::uint32_t photometric, std::uint32_t w, std::uint32_t h,
                               std::uint32_t stripBytes) {
    const std::uint32_t shift = 2u * n;
    return {{254, LONG, 1, 0},
            {256, dimensionType, 1, w},
            {257, dimensionType, 1, h},
            {258, SHORT, n, n == 1 ? 8u : n == 2 ? 0x00080008u : 218u},
            {259, SHORT, 1, 1},
            {262, SHORT, 1, photometric},
            {273, LONG, 1, 326 + shift},
            {277, SHORT, 1, n},
            {278, LONG, 1, h},
            {279, LONG, 1, stripBytes},
            {282, RATIONAL, 1, 218 + shift},
            {283, RATIONAL, 1, 226 + shift},
            {284, SHORT, 1, 1},
            {296, SHORT, 1, 2},
            {305, ASCII, 60, 234 + shift},
            {306, ASCII, 20, 294 + shift},
            {315, ASCII, 12, 314 + shift}};
}

const std::vector<LayoutCase> kLayouts = {
    {"Bilevel1600x1000", 0, 1600, 1000, 12000000, 12000000, bilevel(1600, 1000, 200000),
     12000000, 12000000, 234, 326},
    {"RowRoundsUp", 0, 1001, 10, 12000000, 12000000, bilevel(1001, 10, 1260), 12000000, 12000000,
     234, 326},
    {"RowExact", 0, 1000, 10, 12000000, 12000000, bilevel(1000, 10, 1250), 12000000, 12000000,
     234, 326},
    {"OnePixel", 0, 1, 1, 12000000, 12000000, bilevel(1, 1, 1), 12000000, 12000000, 234, 326},
    {"HorizontalFirst", 0, 64, 32, 12000000, 24000000, bilevel(64, 32, 256), 12000000, 24000000,
     234, 326},
    // Only the low 32 bits of a resolution fit the numerator.
    {"ResolutionLow32Bits", 0, 8, 8, 0x100000000LL + 6000000, 48000000, bilevel(8, 8, 8),
     6000000, 48000000, 234, 326},
    {"Rgb100x50", 3, 100, 50, 12000000, 12000000, multiSample(3, SHORT, 2, 100, 50, 15000),
     12000000, 12000000, 240, 332},
    {"Cmyk", 4, 40, 30, 3000000, 6000000, multiSample(4, LONG, 5, 40, 30, 4800), 3000000, 6000000,
     242, 334},
    {"OneGreySample", 1, 9, 7, 12000000, 12000000, multiSample(1, LONG, 1, 9, 7, 63), 12000000,
     12000000, 236, 328},
    {"TwoGreySamples", 2, 9, 7, 12000000, 12000000, multiSample(2, LONG, 1, 9, 7, 126), 12000000,
     12000000, 238, 330},
    {"FiveSamplesAsRgb", 5, 3, 2, 12000000, 12000000, multiSample(5, LONG, 2, 3, 2, 30), 12000000,
     12000000, 244, 336},
};

std::string localTimeText(std::time_t t) {
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

// True when `text` has a digit wherever `form` has 0 and the same character elsewhere.
bool hasForm(const std::string& text, const std::string& form) {
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == '0' ? !digit : text[i] != form[i]) return false;
    }
    return true;
}

std::string field(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t size) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

class HeaderLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(HeaderLayout, MatchesTheDirectoryTable) {
    const LayoutCase& c = GetParam();
    MemoryStream stream;
    const std::time_t before = std::time(nullptr);
    const std::int32_t result =
        savetiff0(stream, c.samples, c.width, c.height, c.xResolution, c.yResolution);
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(result, c.result);
    ASSERT_EQ(stream.bytes.size(), static_cast<std::size_t>(c.result));
    const std::vector<unsigned char> expected = expectedBeforeTexts(c);
    ASSERT_EQ(expected.size(), c.textsAt);
    EXPECT_EQ(std::vector<unsigned char>(stream.bytes.begin(), stream.bytes.begin() + c.textsAt),
              expected);

    // Software: 58 characters of text and trailing spaces, then two NULs.
    const std::string software = field(stream.bytes, c.textsAt, 60);
    EXPECT_EQ(software.substr(58), std::string(2, '\0'));
    const std::string softwareText = software.substr(0, 58);
    EXPECT_NE(softwareText.front(), ' ');
    const std::size_t lastChar = softwareText.find_last_not_of(' ');
    EXPECT_TRUE(std::all_of(softwareText.begin(), softwareText.begin() + lastChar + 1,
                            [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
        << softwareText;

    // DateTime: the local time of the call, 19 characters and one NUL.
    const std::string dateTime = field(stream.bytes, c.textsAt + 60, 20);
    EXPECT_EQ(dateTime[19], '\0');
    const std::string stamp = dateTime.substr(0, 19);
    EXPECT_TRUE(hasForm(stamp, "0000:00:00 00:00:00")) << stamp;
    EXPECT_GE(stamp, localTimeText(before));
    EXPECT_LE(stamp, localTimeText(after));

    // Artist: 1 to 11 printable characters, NUL padded to 12.
    const std::string artist = field(stream.bytes, c.textsAt + 80, 12);
    const std::size_t length = artist.find('\0');
    ASSERT_NE(length, std::string::npos);
    EXPECT_GE(length, 1u);
    EXPECT_LE(length, 11u);
    EXPECT_EQ(artist.substr(length), std::string(12 - length, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Images, HeaderLayout, testing::ValuesIn(kLayouts),
                         [](const auto& param) { return std::string(param.param.name); });

// Position once to 0, then one write per field, back to back.
class CallOrder : public testing::TestWithParam<std::uint16_t> {};

TEST_P(CallOrder, OneWritePerFieldInFileOrder) {
    const std::uint16_t n = GetParam();
    std::vector<std::size_t> sizes = {2, 2, 4, 2};
    for (int i = 0; i < 17; ++i) sizes.insert(sizes.end(), {2, 2, 4, 4});
    sizes.push_back(4);
    sizes.insert(sizes.end(), n, 2);
    sizes.insert(sizes.end(), {4, 4, 4, 4, 60, 20, 12});

    std::vector<StreamCall> expected = {{StreamCall::SetPosition, 0, 0}};
    std::uint64_t at = 0;
    for (std::size_t size : sizes) {
        expected.push_back({StreamCall::Write, at, size});
        at += size;
    }

    MemoryStream stream;
    savetiff0(stream, n, 20, 20, 12000000, 12000000);
    EXPECT_EQ(stream.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(SampleCounts, CallOrder, testing::Values(0, 1, 3, 4, 6));

// A stream that already holds data is overwritten from the start but neither truncated nor
// measured by its old length.
struct FilledCase {
    std::size_t existing;
    std::uint16_t samples;
};

void PrintTo(const FilledCase& c, std::ostream* out) {
    *out << c.existing << " bytes, " << c.samples << " samples";
}

class FilledStream : public testing::TestWithParam<FilledCase> {};

TEST_P(FilledStream, WritesFromTheStartAndKeepsTheRest) {
    const auto [existing, n] = GetParam();
    MemoryStream fresh;
    const std::int32_t headerSize = savetiff0(fresh, n, 123, 45, 12000000, 6000000);

    MemoryStream stream(std::vector<unsigned char>(existing, 0xAB));
    const std::int32_t result = savetiff0(stream, n, 123, 45, 12000000, 6000000);

    EXPECT_EQ(result, headerSize);
    EXPECT_EQ(result, 326 + 2 * n);
    EXPECT_EQ(stream.position(), static_cast<std::uint64_t>(headerSize));
    ASSERT_EQ(stream.bytes.size(), std::max<std::size_t>(existing, headerSize));
    // The DateTime field may have moved on a second between the two calls.
    const std::size_t dateAt = 294 + 2u * n;
    EXPECT_EQ(field(stream.bytes, 0, dateAt), field(fresh.bytes, 0, dateAt));
    EXPECT_EQ(field(stream.bytes, dateAt + 20, 12), field(fresh.bytes, dateAt + 20, 12));
    for (std::size_t i = headerSize; i < stream.bytes.size(); ++i)
        ASSERT_EQ(stream.bytes[i], 0xAB) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FilledStream,
                         testing::Values(FilledCase{2000, 0}, FilledCase{2000, 4},
                                         FilledCase{100, 0}, FilledCase{326, 0},
                                         FilledCase{333, 3}));

// A write that fails leaves the bytes before it and reaches the caller as the stream threw it.
class FailingWrite : public testing::TestWithParam<std::size_t> {};

TEST_P(FailingWrite, KeepsWhatWasWrittenAndPassesTheErrorOn) {
    const std::size_t room = GetParam();
    MemoryStream good;
    savetiff0(good, 0, 1600, 1000, 12000000, 12000000);

    FailingStream stream(room);
    try {
        savetiff0(stream, 0, 1600, 1000, 12000000, 12000000);
        FAIL() << "no error with room for " << room << " bytes";
    } catch (const DiskFull& error) {
        EXPECT_STREQ(error.what(), "Disk full");
    }
    ASSERT_EQ(stream.bytes.size(), room);
    const std::size_t beforeDate = std::min<std::size_t>(room, 294);
    EXPECT_EQ(field(stream.bytes, 0, beforeDate), field(good.bytes, 0, beforeDate));
    if (room > 314) {
        EXPECT_EQ(field(stream.bytes, 314, room - 314), field(good.bytes, 314, room - 314));
    }
    // Nothing is retried: the failing write is the last call.
    ASSERT_FALSE(stream.calls.empty());
    const StreamCall& last = stream.calls.back();
    EXPECT_EQ(last.kind, StreamCall::Write);
    EXPECT_GT(last.offset + last.size, room);
}

// Inside the file header, at a directory entry's edge and inside one, inside each text.
INSTANTIATE_TEST_SUITE_P(Room, FailingWrite,
                         testing::Values(0, 1, 3, 8, 10, 11, 100, 213, 218, 225, 234, 250, 294,
                                         300, 314, 325));

TEST(FailingPosition, ErrorReachesTheCallerBeforeAnyWrite) {
    bandsave_test::UnseekableStream stream;
    EXPECT_THROW(
        {
            try {
                savetiff0(stream, 0, 10, 10, 12000000, 12000000);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "I/O error 25");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(stream.bytes.empty());
}

}  // namespace
