// The settings file: its exact bytes, the tolerant reader, and saves that never leave a broken
// or half-written file behind.
#include "app/settings_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/number_text.h"
#include "tests/support/unprivileged.h"

namespace latentra {

// Readable failure messages: the numbers and the texts, escaped.
void PrintTo(const Settings& s, std::ostream* out) {
    const DesignParameters& p = s.Parameters;
    *out << "{" << p.WidthCm << " " << p.HeightCm << " " << p.DotWidth << " " << p.LineWidth << " "
         << p.ShiftRange << " " << p.Dpi << " " << p.CaptionLanguage;
    // PrintToString quotes and escapes each text, which makes a stray carriage return or a NUL
    // byte visible in the failure message.
    for (const std::string& text : s.Contacts) *out << " " << ::testing::PrintToString(text);
    *out << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Real numbers take 23 characters: a sign column, 15 digits with their point, and an exponent of
// E, sign and four digits. The double blank between the first two is the separator followed by the
// blank that stands for a plus sign.
const std::string kDefaultFirstLine =
    " 1.60000000000000E+0001  1.10000000000000E+0001 3 12 3  1.20000000000000E+0003 0";

// Binary mode and stream buffer iterators keep every byte, line ends and blanks included. A file
// that cannot be opened reads as an empty string.
std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    // ASSERT_TRUE needs a function that returns void and leaves only this helper; the calling test
    // runs on with the failure recorded.
    ASSERT_TRUE(out.good()) << file;
}

// Comparing the whole set of names catches a temporary file left behind as well as a missing
// settings file. Subfolders are listed by name but not entered.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The count includes the descriptor that the directory iterator itself holds on /proc/self/fd.
// Both counts of a comparison contain it, so only the difference between two calls means anything.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The message of the SettingsError that `action` throws, or nothing when it throws none.
std::optional<std::string> settingsErrorOf(const std::function<void()>& action) {
    try {
        // Only SettingsError is turned into a result. An exception of another type passes through
        // to the test, so it cannot be mistaken for an expected refusal.
        action();
    } catch (const SettingsError& error) {
        return error.what();
    }
    return std::nullopt;
}

Settings settingsOf(std::int64_t width, std::int64_t height, std::int32_t dot, std::int32_t line,
                    std::int32_t shift, std::int64_t dpi, std::int32_t language,
                    std::array<std::string, 5> contacts = {}) {
    Settings s;
    // DesignParameters is filled by position and has another order: line before dot, dpi before
    // shift. Dot and line have the same type, so swapping them here would still compile and would
    // compare the wrong fields.
    s.Parameters = DesignParameters{width, height, line, dot, dpi, shift, language};
    s.Contacts = std::move(contacts);
    return s;
}

// A fresh folder per test, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string. The
        // folder is created with mode 0700, which is why tests that run code as another user open
        // it up first.
        std::string pattern = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The error_code overloads keep the clean-up from throwing, so a folder that cannot be
        // removed does not turn a passed test into a failed one.
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }

    // A folder in which no file can be created, or nothing when this process cannot make one
    // (root passes permission checks; sysfs still refuses new files to root).
    std::optional<fs::path> unwritableFolder() {
        fs::path candidate;
        if (::geteuid() != 0) {
            candidate = folder_ / "locked";
            fs::create_directory(candidate);
            // The locked folder already holds a settings file. A caller that only looked for an
            // existing file would therefore pick this folder, although it refuses new ones.
            writeBytes(candidate / kSettingsFileName, "old content\r\n");
            // The default option replaces the mode instead of adding to it, leaving 0500: the
            // owner can list and enter the folder but cannot create an entry in it.
            fs::permissions(candidate, fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            candidate = "/sys";
        }
        // The permissions are tried out rather than trusted, because a process may hold rights
        // that override them. O_EXCL makes the open succeed only for a file it has just created,
        // so the unlink on success removes nothing else.
        const std::string probe = (candidate / "probe").string();
        const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return std::nullopt;
        }
        return candidate;
    }

    fs::path folder_;
};

// ---------------------------------------------------------------------------------------------
// The 23-character real form.

struct RealCase {
    // long double holds rows such as 1e4000, which is beyond the range of double and needs all
    // four exponent digits.
    long double value;
    const char* expected;
};

class FormatSettingsRealTest : public ::testing::TestWithParam<RealCase> {};

// The length is checked apart from the text, so a mistyped expected string of another length also
// fails.
TEST_P(FormatSettingsRealTest, WritesTwentyThreeCharacters) {
    const std::string text = FormatSettingsReal(GetParam().value);
    EXPECT_EQ(text, GetParam().expected);
    EXPECT_EQ(text.size(), 23u);
}

// The digits are rounded, not cut: two thirds ends in 7, and 922337203685477.5807 becomes
// 9.22337203685478 with exponent 14. Negative zero loses its sign, so zero has a single written
// form. A magnitude of 9.9999999999999999 rounds up to 10 and must be written as 1 with exponent
// 1, never as 10 with exponent 0.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatSettingsRealTest,
    ::testing::Values(RealCase{16, " 1.60000000000000E+0001"}, RealCase{11, " 1.10000000000000E+0001"},
                      RealCase{1200, " 1.20000000000000E+0003"}, RealCase{15.5L, " 1.55000000000000E+0001"},
                      RealCase{0, " 0.00000000000000E+0000"}, RealCase{-0.0L, " 0.00000000000000E+0000"},
                      RealCase{-2.5L, "-2.50000000000000E+0000"}, RealCase{-1200, "-1.20000000000000E+0003"},
                      RealCase{1e-5L, " 1.00000000000000E-0005"}, RealCase{1e20L, " 1.00000000000000E+0020"},
                      RealCase{2540, " 2.54000000000000E+0003"}, RealCase{15.1235L, " 1.51235000000000E+0001"},
                      RealCase{1.0L / 3, " 3.33333333333333E-0001"}, RealCase{2.0L / 3, " 6.66666666666667E-0001"},
                      // Rounding to 15 digits carries into the exponent.
                      RealCase{9.9999999999999999L, " 1.00000000000000E+0001"},
                      RealCase{1e-300L, " 1.00000000000000E-0300"}, RealCase{1e4000L, " 1.00000000000000E+4000"},
                      RealCase{922337203685477.5807L, " 9.22337203685478E+0014"}));

// The reader refuses the words inf and nan, so writing them would produce a file that no longer
// loads. The writer throws with the same message the reader uses for a bad token.
TEST(FormatSettingsRealTest, RefusesValuesThatCannotBeReadBack) {
    for (const long double value : {std::numeric_limits<long double>::infinity(),
                                    -std::numeric_limits<long double>::infinity(),
                                    std::numeric_limits<long double>::quiet_NaN()}) {
        EXPECT_EQ(settingsErrorOf([&] { FormatSettingsReal(value); }), "Invalid numeric input") << value;
    }
}

// ---------------------------------------------------------------------------------------------
// The whole file as text.

TEST(FormatSettingsTest, DefaultFileBytes) {
    const std::string content = FormatSettings(DefaultSettings());
    EXPECT_EQ(content.substr(0, content.find("\r\n")), kDefaultFirstLine);
    EXPECT_EQ(kDefaultFirstLine.size(), 80u);
    // Each of the five texts ends in CR LF, the last one included, so the file ends with a line
    // end.
    EXPECT_EQ(content, kDefaultFirstLine +
                           "\r\nhttps://latentra.example/\r\nLatentra team\r\n+00 000 000 000\r\n"
                           "team@latentra.example\r\n000000\r\n");
}

TEST(FormatSettingsTest, DefaultsAreTheDesignDefaults) {
    const Settings s = DefaultSettings();
    // Only the parameters are compared, because settingsOf leaves its contacts empty here. The
    // loop below then asks that no default contact is empty.
    EXPECT_EQ(s.Parameters, settingsOf(160000, 110000, 3, 12, 3, 12000000, 0).Parameters);
    for (const std::string& text : s.Contacts) EXPECT_FALSE(text.empty());
}

struct ParseCase {
    const char* name;
    // A std::string is needed because some rows contain NUL bytes, kept by the s suffix on their
    // literals. Those rows are also split into adjacent literals, since a hex escape would
    // otherwise swallow the digits that follow it.
    std::string content;
    Settings expected;
};

// Prints the row's name in place of a dump of its members, some of which are hundreds of
// characters long.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseSettingsTest : public ::testing::TestWithParam<ParseCase> {};

// Missing values read as zero and missing text lines as empty strings, so short or empty content
// is no error. What is present must still be well formed, as the refusals further down show.
TEST_P(ParseSettingsTest, Reads) { EXPECT_EQ(ParseSettings(GetParam().content), GetParam().expected); }

// The five texts all differ, so two contacts stored in each other's place would show up.
const std::array<std::string, 5> kTexts{"web", "contact", "phone", "mail", "messenger"};

// Reals are rounded half to even at four decimals: 0.03125 is 312.5 ten-thousandths and gives 312,
// 0.09375 is 937.5 and gives 938, while 15.123456 is 151234.56 and gives 151235. The seven values
// may spread over several lines; the rest of the line after the seventh is dropped, and the texts
// start on the next one. A text ends at a line feed and loses one carriage return directly before
// it. Without a line feed that carriage return belongs to the text.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseSettingsTest,
    ::testing::Values(
        ParseCase{"DefaultFile", FormatSettings(DefaultSettings()), DefaultSettings()},
        ParseCase{"Empty", "", settingsOf(0, 0, 0, 0, 0, 0, 0)},
        ParseCase{"OnlyBlanks", " \r\n\t\r\n", settingsOf(0, 0, 0, 0, 0, 0, 0)},
        ParseCase{"TwoValues", "16 11", settingsOf(160000, 110000, 0, 0, 0, 0, 0)},
        ParseCase{"SeventhValueAtEndOfFile", "16 11 3 12 3 1200 1", settingsOf(160000, 110000, 3, 12, 3, 12000000, 1)},
        ParseCase{"ValuesOnSeveralLines", "16\r\n11\n\n3 12\t3\r\n 1200\r\n0\r\nweb\r\ncontact\r\nphone\r\nmail\r\nmessenger\r\n",
                  settingsOf(160000, 110000, 3, 12, 3, 12000000, 0, kTexts)},
        ParseCase{"TextAfterSeventhValue", "16 11 3 12 3 1200 1 words and 1x\r\nweb\r\ncontact\r\nphone\r\nmail\r\nmessenger\r\n",
                  settingsOf(160000, 110000, 3, 12, 3, 12000000, 1, kTexts)},
        ParseCase{"LoneLineFeeds", "16 11 3 12 3 1200 0\nweb\ncontact\nphone\nmail\nmessenger\n",
                  settingsOf(160000, 110000, 3, 12, 3, 12000000, 0, kTexts)},
        ParseCase{"MissingTextLines", "16 11 3 12 3 1200 0\r\nweb\r\ncontact\r\n",
                  settingsOf(160000, 110000, 3, 12, 3, 12000000, 0, {"web", "contact", "", "", ""})},
        ParseCase{"LastLineWithoutEnd", "1 1 1 1 1 1 1\r\na\r\nb\r\nc\r\nd\r\ne",
                  settingsOf(10000, 10000, 1, 1, 1, 10000, 1, {"a", "b", "c", "d", "e"})},
        ParseCase{"LastLineEndsInCarriageReturn", "1 1 1 1 1 1 1\r\na\r\nb\r\nc\r\nd\r\ne\r",
                  settingsOf(10000, 10000, 1, 1, 1, 10000, 1, {"a", "b", "c", "d", "e\r"})},
        ParseCase{"LinesBeyondTheFifthIgnored", "1 1 1 1 1 1 1\r\na\r\nb\r\nc\r\nd\r\ne\r\nf\r\n",
                  settingsOf(10000, 10000, 1, 1, 1, 10000, 1, {"a", "b", "c", "d", "e"})},
        ParseCase{"ControlCharactersSeparate", "\x01" "16\x0b" "11\f3\x1f" "12\0" "3\x02" "1200 0\r\n"s,
                  settingsOf(160000, 110000, 3, 12, 3, 12000000, 0)},
        ParseCase{"SignsAndExponents", "+1.6e1 -11E+0 -3 +12 3 1.2E3 -0\r\n",
                  settingsOf(160000, -110000, -3, 12, 3, 12000000, 0)},
        ParseCase{"BareFractionForms", ".5 5. 0 0 0 12e-1 0", settingsOf(5000, 50000, 0, 0, 0, 12000, 0)},
        ParseCase{"FourDecimalsHalfToEven", "15.123456 0.03125 0 0 0 0.09375 0",
                  settingsOf(151235, 312, 0, 0, 0, 938, 0)},
        ParseCase{"IntegerLimits", "0 0 2147483647 -2147483648 0 0 0",
                  settingsOf(0, 0, 2147483647, -2147483647 - 1, 0, 0, 0)},
        ParseCase{"TextsKeptByteForByte",
                  "0 0 0 0 0 0 0\r\n  two  spaces  \r\nab\rcd\r\nends in CR\r\r\n\xc3\xa9t\xc3\xa9 \x80\xff\r\nnul\0inside\r\n"s,
                  settingsOf(0, 0, 0, 0, 0, 0, 0, {"  two  spaces  ", "ab\rcd", "ends in CR\r", "\xc3\xa9t\xc3\xa9 \x80\xff", "nul\0inside"s})},
        ParseCase{"LongText", "0 0 0 0 0 0 0\r\n" + std::string(300, 'x') + " " + std::string(300, 'y') + "\r\n",
                  settingsOf(0, 0, 0, 0, 0, 0, 0, {std::string(300, 'x') + " " + std::string(300, 'y'), "", "", "", ""})}),
    [](const auto& row) { return std::string(row.param.name); });

// A token that is not a complete decimal number, wherever it stands among the seven values.
class InvalidNumberTest : public ::testing::TestWithParam<std::string> {};

TEST_P(InvalidNumberTest, Refused) {
    // The message is compared whole, and it is the same for a malformed token and for a number out
    // of range. GetParam is static, so the lambda captures nothing.
    EXPECT_EQ(settingsErrorOf([] { ParseSettings(GetParam()); }), "Invalid numeric input");
}

// The integer fields are stricter than the real ones: 3.0 and 1e0 are refused there, though width,
// height and dpi accept exponents. 1e20 is a valid real, but as ten-thousandths it would be 1e24,
// far beyond 64 bits. The byte 0x7f is part of a token, unlike the control characters below 0x20
// that separate values in the rows above.
INSTANTIATE_TEST_SUITE_P(
    Tokens, InvalidNumberTest,
    ::testing::Values("1a6 11 3 12 3 1200 0", "16a 11 3 12 3 1200 0", "16 11 3 1x2 3 1200 0", "16 11 3 12 3 1200 z",
                      "1,5 11 3 12 3 1200 0", "inf 11 3 12 3 1200 0", "16 nan 3 12 3 1200 0", "16 11 3 12 3 0x10 0",
                      "16 11 0x10 12 3 1200 0", "16 11 2147483648 12 3 1200 0", "16 11 3 -2147483649 3 1200 0",
                      "16 11 3 12 99999999999 1200 0", "16 11 3.0 12 3 1200 0", "16 11 3 12 3 1200 1e0",
                      "1e 11 3 12 3 1200 0", "1e+ 11 3 12 3 1200 0", "--1 11 3 12 3 1200 0", "+ 11 3 12 3 1200 0",
                      ". 11 3 12 3 1200 0", "e5 11 3 12 3 1200 0", "1.2.3 11 3 12 3 1200 0",
                      "1e5000 11 3 12 3 1200 0",  // beyond long double
                      "16 1e20 3 12 3 1200 0",    // beyond the fixed-point form
                      "\xc3\xa9" "16 11 3 12 3 1200 0", "16\x80 11 3 12 3 1200 0", "16 11 3 12 3 1200\x7f 0"));

// ---------------------------------------------------------------------------------------------
// Files on disc.

using SettingsFileTest = TempFolder;

struct RoundTripCase {
    const char* name;
    // Applied to a copy of the defaults, so a row names only what differs from them.
    std::function<void(Settings&)> change;
    std::string firstLinePart;  // must appear in line 1 of the file
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

// TempFolder already derives from testing::Test. WithParamInterface adds the parameter alone,
// where TestWithParam would bring in a second Test base.
class RoundTripTest : public TempFolder, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, ComesBackUnchanged) {
    const fs::path file = folder_ / kSettingsFileName;
    // A longer old file: nothing of it may survive the save.
    writeBytes(file, std::string(5000, '#'));
    Settings s = DefaultSettings();
    GetParam().change(s);
    WriteSettingsFile(file, s);
    const std::string content = readBytes(file);
    // Full equality with the formatted text proves that the 5000 old bytes are gone, including
    // those beyond the end of the shorter new content.
    EXPECT_EQ(content, FormatSettings(s));
    EXPECT_NE(content.substr(0, content.find("\r\n")).find(GetParam().firstLinePart), std::string::npos) << content;
    EXPECT_EQ(ReadSettingsFile(file), s);
    // The settings file must be the only entry left, so a save that works through a temporary file
    // has to rename or remove it.
    EXPECT_EQ(namesIn(folder_), std::set<std::string>{kSettingsFileName});
}

// The expected parts show the path from stored value to file: 15.123456 is stored as 151235 and
// written as 15.1235, and a dpi of one ten-thousandth is written as 1 with exponent -4. The braces
// of NegativeAndZero follow the member order, line before dot, so -7 appears after the 0 in the
// file.
INSTANTIATE_TEST_SUITE_P(
    Changes, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"Defaults", [](Settings&) {}, kDefaultFirstLine},
        RoundTripCase{"Width15_5", [](Settings& s) { s.Parameters.WidthCm = toFixed4(15.5L); },
                      " 1.55000000000000E+0001  1.10000000000000E+0001"},
        RoundTripCase{"WidthToFourDecimals",
                      [](Settings& s) { s.Parameters.WidthCm = toFixed4(parseReal("15.123456", '.')); },
                      " 1.51235000000000E+0001 "},
        RoundTripCase{"TypedResolution2000", [](Settings& s) { s.Parameters.Dpi = toFixed4(2000); },
                      " 3  2.00000000000000E+0003 0"},
        RoundTripCase{"EnglishCaptions", [](Settings& s) { s.Parameters.CaptionLanguage = 1; },
                      "E+0003 1"},
        RoundTripCase{"NegativeAndZero",
                      [](Settings& s) { s.Parameters = DesignParameters{-25000, 0, -7, 0, 1, -2147483647 - 1, 0}; },
                      "-2.50000000000000E+0000  0.00000000000000E+0000 0 -7 -2147483648  1.00000000000000E-0004 0"},
        RoundTripCase{"LongTextsWithSpaces",
                      [](Settings& s) {
                          // Leading, trailing and doubled blanks must come back as they are; a
                          // reader or writer that trims would fail here.
                          s.Contacts[1] = " Latentra  team, desk 4 ";
                          // 657 characters with one blank inside, so a fixed line buffer of a few
                          // hundred bytes would cut the text.
                          s.Contacts[4] = std::string(256, 'a') + " " + std::string(400, 'b');
                      },
                      kDefaultFirstLine},
        RoundTripCase{"EmptyTexts", [](Settings& s) { s.Contacts = {}; }, kDefaultFirstLine}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SettingsFileTest, TypedValuesSurviveTwoRuns) {
    // As the window does it: line 1 read from what was typed, saved, loaded, saved again.
    const fs::path file = folder_ / kSettingsFileName;
    // The typed width has six decimals and only one text line is present. The first read rounds
    // the width and leaves the other four contacts empty; both results must then survive the save
    // unchanged.
    writeBytes(file, "15.123456 11 3 12 3 2000 1\r\nweb\r\n");
    const Settings first = ReadSettingsFile(file);
    EXPECT_EQ(first.Parameters.WidthCm, 151235);
    EXPECT_EQ(first.Parameters.Dpi, 20000000);
    WriteSettingsFile(file, first);
    EXPECT_EQ(readBytes(file).substr(0, 23), " 1.51235000000000E+0001");
    const Settings second = ReadSettingsFile(file);
    // Rounding happens once: 151235 is written as 15.1235 and read back as 151235, so repeated
    // saves do not let the value drift.
    EXPECT_EQ(second, first);
    // Checks the displayed form too. The short text comes back from the fixed-point number,
    // without trailing zeros or binary noise.
    EXPECT_EQ(formatGeneral(fromFixed4(second.Parameters.WidthCm), '.'), "15.1235");
    EXPECT_EQ(formatGeneral(fromFixed4(second.Parameters.Dpi), '.'), "2000");
}

// Mode 0604 is neither the 0600 of a private temporary file nor the 0644 of a file made under a
// common umask, so a save that does not carry the old mode over is noticed.
TEST_F(SettingsFileTest, ReplacingKeepsThePermissionsOfTheOldFile) {
    const fs::path file = folder_ / kSettingsFileName;
    writeBytes(file, "old");
    ::chmod(file.c_str(), 0604);
    WriteSettingsFile(file, DefaultSettings());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 07777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST_F(SettingsFileTest, NewFileFollowsTheUmask) {
    const fs::path file = folder_ / kSettingsFileName;
    // A umask of 027 takes write from the group and everything from others: 0666 becomes 0640. A
    // new file left at 0600 would fail. The umask belongs to the whole process, so the old value
    // is put back before the checks.
    const mode_t saved = ::umask(027);
    WriteSettingsFile(file, DefaultSettings());
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(SettingsFileTest, FolderThatCannotBeWritten) {
    // No new file can be made there; a writable file there is rewritten in place, as a plain
    // write would.
    const fs::path locked = folder_ / "locked";
    fs::create_directory(locked);
    // The file is opened to all for writing while its folder refuses new entries. The test folder
    // itself gets 0755, since the 0700 from mkdtemp would stop the other user before the locked
    // folder is reached.
    writeBytes(locked / "vemo10.ini", "old content\r\n");
    ::chmod((locked / "vemo10.ini").c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    ::chmod(folder_.c_str(), 0755);
    // Results come back as a number, with 3 and 4 telling the two failing steps apart. They must
    // stay different from kCannotDropPrivileges, which is tested first.
    const int status = test::RunUnprivileged([&] {
        if (settingsErrorOf([&] { WriteSettingsFile(locked / "new.ini", DefaultSettings()); }) != "File access denied") {
            return 3;
        }
        return settingsErrorOf([&] { WriteSettingsFile(locked / "vemo10.ini", DefaultSettings()); }) ? 4 : 0;
    });
    if (status == test::kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(status, 0) << "3: a new file was not refused, 4: the writable file was not rewritten";
    // Read again from this side, so the content is checked and not only the absence of an error.
    EXPECT_EQ(readBytes(locked / "vemo10.ini"), FormatSettings(DefaultSettings()));
    EXPECT_EQ(namesIn(locked), std::set<std::string>{"vemo10.ini"});
}

TEST_F(SettingsFileTest, WritesThroughASymbolicLink) {
    fs::create_directory(folder_ / "real");
    writeBytes(folder_ / "real" / "vemo10.ini", "old\r\n");
    // The link target is relative to the folder of the link, not to the working directory, so it
    // resolves inside the test folder.
    fs::create_symlink("real/vemo10.ini", folder_ / kSettingsFileName);
    WriteSettingsFile(folder_ / kSettingsFileName, DefaultSettings());
    // Renaming a new file over the link would replace the link and leave the real file old. The
    // link must remain and its target must carry the new bytes.
    EXPECT_TRUE(fs::is_symlink(folder_ / kSettingsFileName));
    EXPECT_EQ(readBytes(folder_ / "real" / "vemo10.ini"), FormatSettings(DefaultSettings()));
    EXPECT_EQ(ReadSettingsFile(folder_ / kSettingsFileName), DefaultSettings());
}

TEST_F(SettingsFileTest, ALastLineEndingInCarriageReturnKeepsIt) {
    const fs::path file = folder_ / kSettingsFileName;
    writeBytes(file, "1 1 1 1 1 1 1\r\na\r\nb\r\nc\r\nd\r\ne\r");
    const Settings read = ReadSettingsFile(file);
    EXPECT_EQ(read.Contacts[4], "e\r");
    WriteSettingsFile(file, read);
    // The text keeps its own carriage return and the writer adds CR LF, which makes the last four
    // bytes e, CR, CR, LF. The next read strips only one carriage return, so the value is stable.
    EXPECT_EQ(readBytes(file).substr(readBytes(file).size() - 4), "e\r\r\n");
    EXPECT_EQ(ReadSettingsFile(file), read);
}

// Special files and oversized ones are refused without reading them to the end or waiting on
// them; a child process runs the read so a wait would show as a timeout, not a hung test.
struct RefusedCase {
    const char* name;
    // A plain function pointer is enough, because the makers capture nothing and receive the path.
    void (*make)(const fs::path& file);
    const char* message;  // the start of the error
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class SettingsRefusalTest : public TempFolder, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SettingsRefusalTest, RefusedAtOnce) {
    const fs::path file = folder_ / kSettingsFileName;
    GetParam().make(file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // rfind from position 0 tests whether the message starts with the expected text. The child
        // leaves through _exit, so it neither runs the exit handlers inherited from the test
        // program nor returns into the remaining tests.
        const auto message = settingsErrorOf([&] { ReadSettingsFile(file); });
        ::_exit(message && message->rfind(GetParam().message, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. Up to 500 rounds of 10 ms give
    // the read about 5 seconds.
    for (int waited = 0; waited < 500 && done == 0; ++waited) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) ::usleep(10000);
    }
    // The child is killed and then waited for, so no stuck process or zombie outlives the test.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the read did not return within 5 s";
    }
    // A child ended by a signal, for instance after a crash, fails here; its exit status would
    // mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no error, or not one starting '" << GetParam().message << "'";
}

// The link shows that the type check applies to the target: /dev/zero never ends. A plain open of
// a fifo for reading waits until a writer appears, and here none does.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsRefusalTest, ::testing::Values(
    RefusedCase{"LinkToDevZero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "Not a regular file: "},
    RefusedCase{"Fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "Not a regular file: "},
    RefusedCase{"OneByteBeyondTheLimit", [](const fs::path& f) {
        // The padding alone is as long as the limit, so the default text in front of it takes the
        // size over.
        writeBytes(f, FormatSettings(DefaultSettings()) + std::string(kSettingsFileLimit, ' '));
    }, "Too large for a settings file: "}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SettingsFileTest, AFileAtTheLimitIsRead) {
    const fs::path file = folder_ / kSettingsFileName;
    const std::string content = FormatSettings(DefaultSettings());
    // The padding brings the size to exactly kSettingsFileLimit, which is still accepted. The
    // blanks follow the fifth text line, where further content is ignored, so the settings equal
    // the defaults.
    writeBytes(file, content + std::string(kSettingsFileLimit - content.size(), ' '));
    EXPECT_EQ(ReadSettingsFile(file), DefaultSettings());
}

TEST_F(SettingsFileTest, WhatIsKeptOfAFileThatDoesNotRead) {
    const fs::path file = folder_ / kSettingsFileName;
    writeBytes(file, "16 11 3 twelve 3 1200 0\r\nweb\r\ncontact\r\nphone\r\nmail\r\nmessenger\r\n");
    EXPECT_EQ(settingsErrorOf([&] { ReadSettingsFile(file); }), "Invalid numeric input");
    Settings expected = DefaultSettings();
    // One bad token costs all the parameters, which fall back to the defaults, while the five
    // texts are still taken from the file. Unlike ReadSettingsFile, the salvage does not throw
    // here.
    expected.Contacts = kTexts;
    EXPECT_EQ(SalvageSettingsFile(file), expected);
    // Nothing readable: the defaults.
    EXPECT_EQ(SalvageSettingsFile(folder_ / "absent.ini"), DefaultSettings());
}

TEST_F(SettingsFileTest, MissingFolder) {
    // Error 2 is ENOENT. A save does not create the missing folder, and the check below confirms
    // that the test folder is still empty.
    EXPECT_EQ(settingsErrorOf([&] { WriteSettingsFile(folder_ / "absent" / kSettingsFileName, DefaultSettings()); }),
              "I/O error 2");
    EXPECT_TRUE(namesIn(folder_).empty());
}

// The file-size limit makes the write fail after a few bytes, as a full disc would; run in a
// child so the limit binds nothing else.
TEST_F(SettingsFileTest, SaveFailingPartWayLeavesTheOldFile) {
    const fs::path file = folder_ / kSettingsFileName;
    const std::string old = "1 2 3 4 5 6 0\r\nold web\r\n";
    writeBytes(file, old);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, which the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{40, 40};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        // Counted in the child just before the save, so descriptors inherited from the parent do
        // not matter.
        const std::size_t before = openDescriptors();
        const auto message = settingsErrorOf([&] { WriteSettingsFile(file, DefaultSettings()); });
        if (!message) ::_exit(11);
        if (*message != "I/O error " + std::to_string(EFBIG)) ::_exit(12);
        if (openDescriptors() != before) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 no error, 12 wrong message, 13 descriptor left open";
    // The old content must be untouched and no partial file may lie beside it, so the target
    // cannot have been truncated before the new text was complete.
    EXPECT_EQ(readBytes(file), old);
    EXPECT_EQ(namesIn(folder_), std::set<std::string>{kSettingsFileName});
}

TEST_F(SettingsFileTest, ReadFailures) {
    EXPECT_EQ(settingsErrorOf([&] { ReadSettingsFile(folder_ / kSettingsFileName); }), "I/O error 2");
    // A folder is reported with its own system error, not with the message for special files such
    // as a fifo.
    EXPECT_EQ(settingsErrorOf([&] { ReadSettingsFile(folder_); }), "I/O error " + std::to_string(EISDIR));
}

TEST_F(SettingsFileTest, UnreadableFile) {
    const fs::path file = folder_ / kSettingsFileName;
    writeBytes(file, "16 11 3 12 3 1200 0\r\n");
    ::chmod(file.c_str(), 0);
    ::chmod(folder_.c_str(), 0755);
    // Root reads any file: the read runs as an ordinary user.
    const int status = test::RunUnprivileged([&] {
        // Any other outcome, a successful read included, becomes 3, so the parent sees a plain
        // failure.
        return settingsErrorOf([&] { ReadSettingsFile(file); }) == "File access denied" ? 0 : 3;
    });
    if (status == test::kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(status, 0);
}

TEST_F(SettingsFileTest, NoDescriptorLeftOpen) {
    const fs::path file = folder_ / kSettingsFileName;
    // The steps below cover a good save, a good read, a read that fails while parsing and a save
    // that fails on a missing folder. The error paths must close what they opened just as the good
    // ones do.
    const std::size_t before = openDescriptors();
    WriteSettingsFile(file, DefaultSettings());
    ReadSettingsFile(file);
    writeBytes(file, "1x\r\n");
    EXPECT_TRUE(settingsErrorOf([&] { ReadSettingsFile(file); }));
    EXPECT_TRUE(settingsErrorOf([&] { WriteSettingsFile(folder_ / "absent" / kSettingsFileName, DefaultSettings()); }));
    EXPECT_EQ(openDescriptors(), before);
}

// ---------------------------------------------------------------------------------------------
// A process whose locale writes decimal commas.

class CommaLocaleTest : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // setlocale returns null when the locale is not installed. On success it changes the whole
        // process, so TearDown has to undo it.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            // Not installed: build it beside the test when the locale sources are there.
            const fs::path locales = folder_ / "locales";
            fs::create_directory(locales);
            const std::string command = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() +
                                        "' >/dev/null 2>&1";
            // Exit status 1 means warnings only; the locale is written all the same.
            const int status = std::system(command.c_str());
            if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) {
                ::setenv("LOCPATH", locales.c_str(), 1);
                setLocPath_ = true;
            }
        }
        // The second attempt finds a locale built above through LOCPATH. If the first attempt
        // already succeeded, it only sets the same locale again.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not available";
        // Without a comma as decimal point the test below would pass and prove nothing.
        ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped or failed, so it restores the locale without
        // conditions and removes LOCPATH only if this fixture set it.
        std::setlocale(LC_ALL, "C");
        if (setLocPath_) ::unsetenv("LOCPATH");
        TempFolder::TearDown();
    }
    bool setLocPath_ = false;
};

TEST_F(CommaLocaleTest, FileStillUsesPoints) {
    Settings s = DefaultSettings();
    s.Parameters.WidthCm = 155000;
    s.Parameters.Dpi = 25400000;
    EXPECT_EQ(FormatSettingsReal(15.5L), " 1.55000000000000E+0001");
    EXPECT_EQ(FormatSettingsReal(-2540), "-2.54000000000000E+0003");
    const fs::path file = folder_ / kSettingsFileName;
    WriteSettingsFile(file, s);
    EXPECT_EQ(readBytes(file).substr(0, 80),
              " 1.55000000000000E+0001  1.10000000000000E+0001 3 12 3  2.54000000000000E+0003 0");
    EXPECT_EQ(ReadSettingsFile(file), s);
    EXPECT_EQ(ParseSettings("15.5 11 3 12 3 1200 0").Parameters.WidthCm, 155000);
    // In this locale 15,5 is what the C library would accept as a number; the file format still
    // refuses it.
    EXPECT_EQ(settingsErrorOf([] { ParseSettings("15,5 11 3 12 3 1200 0"); }), "Invalid numeric input");
}

// ---------------------------------------------------------------------------------------------
// Where the file lives.

class LocateTest : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            // The values are copied into strings because a later setenv may invalidate the pointer
            // from getenv. A variable that was not set is not recorded, and TearDown leaves it
            // unset.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        }
    }
    void TearDown() override {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        TempFolder::TearDown();
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(LocateTest, ProgramFolderWhenWritable) {
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    const fs::path program = folder_ / "bin";
    fs::create_directory(program);
    // The configuration folder is a usable alternative here, so this proves that the program
    // folder comes first. The last check adds that the alternative was not even created.
    EXPECT_EQ(LocateSettingsFile(program), program / kSettingsFileName);
    EXPECT_TRUE(namesIn(program).empty()) << "the trial file stays behind";
    EXPECT_FALSE(fs::exists(folder_ / "config"));
}

TEST_F(LocateTest, ConfigFolderWhenProgramFolderIsLocked) {
    const std::optional<fs::path> locked = unwritableFolder();
    if (!locked) GTEST_SKIP() << "no folder refuses new files to this process";
    struct Case {
        // The optional keeps an unset variable apart from one that is set to an unusable value.
        std::optional<std::string> xdg;  // unset when empty
        fs::path expectedFolder;
    };
    const Case cases[] = {
        {(folder_ / "xdg").string(), folder_ / "xdg" / "latentra"},
        {std::nullopt, folder_ / "home" / ".config" / "latentra"},
        {"relative/config", folder_ / "home" / ".config" / "latentra"},  // only absolute paths count
    };
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    for (const Case& c : cases) {
        if (c.xdg) {
            ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(LocateSettingsFile(*locked), c.expectedFolder / kSettingsFileName) << c.xdg.value_or("unset");
        // Neither the xdg nor the home folder exists beforehand, so the call itself must create
        // the missing parents as well.
        EXPECT_TRUE(fs::is_directory(c.expectedFolder));
    }
}

}  // namespace
}  // namespace latentra
