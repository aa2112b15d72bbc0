// The print settings file beside vemo10.ini: written and read back, read leniently, written
// whole or not at all.
#include "app/print_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "engine/error.h"
#include "tests/support/test_bmp.h"
#include "tests/support/unprivileged.h"

namespace latentra {
namespace {

TEST(PrintSettingsTest, ComesBackAsWritten) {
    const test::TempFolder folder;
    PrintConditions c;
    c.Model = {12.5, 0.9, 0.02, 1.7};
    c.ViewingDistanceCm = 45;
    const auto file = PrintSettingsFile(folder / "vemo10.ini");
    EXPECT_EQ(file, folder / "latentra-print.ini");
    WritePrintSettings(file, c);
    EXPECT_EQ(ReadPrintSettings(file), c);
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written,
              "ink_spread_um = 12.5\npaper_reflectance = 0.9\nink_reflectance = 0.02\nyule_nielsen = 1.7\n"
              "viewing_distance_cm = 45\n");
}

// Regression (found by the fuzzer): 15 significant digits wrote 12.0000000000000062 as "12",
// so a value read from a file changed when it was saved again.
TEST(PrintSettingsTest, EveryValueSurvivesBeingSaved) {
    for (const char* content : {"ink_spread_um = 12.00000000000000615\n", "paper_reflectance = 0.1\n",
                                "viewing_distance_cm = 33.333333333333336\n", "yule_nielsen = 1.0000000000000002\n",
                                // Read through a long double and then rounded again to a double, this came
                                // out one step from the double nearest it, which the file then held.
                                "paper_reflectance = .44444440179822848464\n"}) {
        const PrintConditions read = ParsePrintSettings(content);
        EXPECT_NE(read, PrintConditions{}) << content;
        EXPECT_EQ(ParsePrintSettings(FormatPrintSettings(read)), read) << content;
    }
}

TEST(PrintSettingsTest, AMissingFileGivesTheDefaults) {
    const test::TempFolder folder;
    EXPECT_EQ(ReadPrintSettings(folder / "latentra-print.ini"), PrintConditions{});
}

// A FIFO (or device) in the settings' place is not waited on: its settings are the defaults,
// given at once, as for a missing file.
TEST(PrintSettingsTest, AFifoGivesTheDefaultsWithoutWaiting) {
    const test::TempFolder folder;
    const auto file = folder / "latentra-print.ini";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [&] { return ReadPrintSettings(file); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Lets the reader go: a writer opens the FIFO and closes it at once.
        const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        read.wait();
        FAIL() << "the reader waited for a writer";
    }
    EXPECT_EQ(read.get(), PrintConditions{});
}

struct ParseCase {
    const char* name;
    const char* content;
    PrintConditions expected;
};

class PrintSettingsParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PrintSettingsParseTest, KeepsWhatItCanUse) {
    EXPECT_EQ(ParsePrintSettings(GetParam().content), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintSettingsParseTest, ::testing::Values(
    ParseCase{"Empty", "", {}},
    ParseCase{"OneValue", "ink_spread_um = 8\n", {{8, 0.85, 0.03, 1}, 30}},
    ParseCase{"WindowsLinesAndBlanks", "  yule_nielsen=2 \r\n\r\nviewing_distance_cm\t=\t60\r\n", {{0, 0.85, 0.03, 2}, 60}},
    ParseCase{"NotANumber", "ink_spread_um = much\nyule_nielsen = 3\n", {{0, 0.85, 0.03, 3}, 30}},
    ParseCase{"OutOfRange", "ink_spread_um = -4\npaper_reflectance = 2\nviewing_distance_cm = 1\n", {}},
    ParseCase{"InkAbovePaper", "ink_reflectance = 0.9\n", {}},
    ParseCase{"UnknownAndStray", "colour = red\n[print]\nink_spread_um = 3\n", {{3, 0.85, 0.03, 1}, 30}},
    ParseCase{"LastOneWins", "ink_spread_um = 3\nink_spread_um = 5\n", {{5, 0.85, 0.03, 1}, 30}},
    // Regressions (found by the fuzzer): a dark paper written before its darker ink was checked
    // against the default ink and dropped, so conditions saved came back changed.
    ParseCase{"DarkPaperBeforeItsInk", "paper_reflectance = 0.02\nink_reflectance = 0.01\n", {{0, 0.02, 0.01, 1}, 30}},
    ParseCase{"DarkPaperWithABadInk", "paper_reflectance = 0.02\nink_reflectance = 0.5\n", {{0, 0.85, 0.5, 1}, 30}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PrintSettingsTest, RefusesConditionsOutOfRangeAndWritesNothing) {
    const test::TempFolder folder;
    PrintConditions c;
    c.ViewingDistanceCm = 0;
    EXPECT_THROW(WritePrintSettings(folder / "latentra-print.ini", c), Error);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(PrintSettingsTest, AFolderThatTakesNoFileIsAnErrorAndStaysEmpty) {
    const test::TempFolder folder;
    const auto locked = folder / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    ::chmod(folder.path().c_str(), 0755);
    const int status = test::RunUnprivileged([&] {
        try {
            WritePrintSettings(locked / "latentra-print.ini", PrintConditions{});
            return 3;
        } catch (const Error&) {
            return 0;
        }
    });
    ::chmod(locked.c_str(), 0755);
    if (status == test::kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(status, 0) << "3: the write was not refused";
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace
}  // namespace latentra
