// Parsing and formatting of the numbers in the fields: exact, and blind to the process locale.
#include "engine/number_text.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "engine/error.h"

namespace latentra {
namespace {

struct NearestCase {
    Real x;
    std::int64_t expected;
};

class NearestTest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestTest, RoundsHalfToEven) { EXPECT_EQ(nearest(GetParam().x), GetParam().expected); }

// A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and negative ties mirror them. The
// values ending in .5 are exact in binary, so they are true ties; 2.4999 and 2.5001 lie just
// beside one and go to the nearer integer.
INSTANTIATE_TEST_SUITE_P(Values, NearestTest,
                         ::testing::Values(NearestCase{2.5L, 2}, NearestCase{3.5L, 4},
                                           NearestCase{112.5L, 112}, NearestCase{156.5L, 156},
                                           NearestCase{157.5L, 158}, NearestCase{-2.5L, -2},
                                           NearestCase{-3.5L, -4}, NearestCase{2.4999L, 2},
                                           NearestCase{2.5001L, 3}, NearestCase{-0.4L, 0},
                                           NearestCase{0.5L, 0}, NearestCase{1.5L, 2},
                                           NearestCase{1200.0L * 10000, 12000000}));

TEST(NearestTest, RejectsValuesBeyondSixtyFourBits) {
    EXPECT_THROW(nearest(1e19L), ConversionError);
    EXPECT_THROW(nearest(-1e19L), ConversionError);
    // NaN compares false with either bound, so a check that looks for values too small or too
    // large would let it pass.
    EXPECT_THROW(nearest(std::numeric_limits<Real>::quiet_NaN()), ConversionError);
}

struct RealCase {
    const char* text;
    char separator;
    Real expected;
};

class ParseRealTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(ParseRealTest, ReadsDecimalNumbers) {
    // Compared without a tolerance: the result must be the very long double the compiler makes of
    // the literal.
    EXPECT_EQ(parseReal(GetParam().text, GetParam().separator), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseRealTest,
    ::testing::Values(RealCase{"16", '.', 16.0L}, RealCase{"15.5", '.', 15.5L},
                      RealCase{"15,5", ',', 15.5L}, RealCase{" 11 ", '.', 11.0L},
                      RealCase{"-2.25", '.', -2.25L}, RealCase{"+7", '.', 7.0L},
                      RealCase{".5", '.', 0.5L}, RealCase{"5.", '.', 5.0L},
                      RealCase{"1.2E3", '.', 1200.0L}, RealCase{"1e-2", '.', 0.01L},
                      RealCase{"2540", ',', 2540.0L}));

TEST(ParseRealTest, IsExactInExtendedPrecision) {
    // 0.1 as long double, not as a double widened afterwards.
    EXPECT_EQ(parseReal("0.1", '.'), 0.1L);
    EXPECT_EQ(parseReal("211.666666666667", '.'), 211.666666666667L);
}

class RejectedRealTest : public ::testing::TestWithParam<std::pair<const char*, char>> {};

TEST_P(RejectedRealTest, NamesTheTextInItsMessage) {
    const auto [text, separator] = GetParam();
    try {
        // The call has to leave through the exception: returning reaches FAIL, and an exception of
        // another type escapes the catch and fails the test as well.
        parseReal(text, separator);
        FAIL() << "accepted " << text;
    } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid floating point value");
    }
}

// The separator must match the one asked for, in both directions. inf, nan and 0x10 are forms
// strtold takes, and 1e99999 is well formed but beyond the range of long double.
INSTANTIATE_TEST_SUITE_P(Rejected, RejectedRealTest,
                         ::testing::Values(std::pair{"abc", '.'}, std::pair{"", '.'},
                                           std::pair{"1.5", ','}, std::pair{"1,5", '.'},
                                           std::pair{"inf", '.'}, std::pair{"nan", '.'},
                                           std::pair{"0x10", '.'}, std::pair{"1e", '.'},
                                           std::pair{"12a", '.'}, std::pair{"-", '.'},
                                           std::pair{"1e99999", '.'}, std::pair{"1 2", '.'}));

TEST(ParseRealTest, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string returned here.
    const std::string saved = previous ? previous : "C";
    // The German locale has a decimal comma, so a conversion that followed the process would stop
    // at the point and read 1.5 as 1. setlocale returns null where that locale is not installed,
    // and C.UTF-8 is set instead.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "C.UTF-8");
    // EXPECT goes on after a failure, so the restoring call below still runs; the locale belongs
    // to the whole process and would carry over into later tests.
    EXPECT_EQ(parseReal("1.5", '.'), 1.5L);
    EXPECT_EQ(formatGeneral(1.5L, '.'), "1.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

struct IntegerCase {
    const char* text;
    std::int32_t expected;
};

class ParseIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerTest, ReadsWholeNumbers) {
    EXPECT_EQ(parseInteger(GetParam().text), GetParam().expected);
}

// The last two are the ends of the 32-bit range. The lower one is a difference because a minus
// sign would apply to 2147483648, which is too large for a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Accepted, ParseIntegerTest,
                         ::testing::Values(IntegerCase{"12", 12}, IntegerCase{" 3 ", 3},
                                           IntegerCase{"-4", -4}, IntegerCase{"+5", 5},
                                           IntegerCase{"0", 0},
                                           IntegerCase{"2147483647", 2147483647},
                                           IntegerCase{"-2147483648", -2147483647 - 1}));

class RejectedIntegerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RejectedIntegerTest, NamesTheTextInItsMessage) {
    try {
        parseInteger(GetParam());
        FAIL() << "accepted " << GetParam();
    } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(GetParam()) + "' is not a valid integer value");
    }
}

// 2147483648 is one above the greatest accepted value, and 1e3 is refused although parseReal takes
// exponents.
INSTANTIATE_TEST_SUITE_P(Rejected, RejectedIntegerTest,
                         ::testing::Values("x", "", "1.5", "2147483648", "12a", "+-3", "-", "1e3"));

struct FormatCase {
    Real value;
    char separator;
    const char* expected;
};

class FormatGeneralTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatGeneralTest, WritesFifteenSignificantDigits) {
    EXPECT_EQ(formatGeneral(GetParam().value, GetParam().separator), GetParam().expected);
}

// Fifteen digits count from the first nonzero one: 211.666666666667 has three before the point and
// twelve after. 0.0001 is still written plainly and 0.00001 is not; 1e15 would need sixteen digits
// and takes an exponent, without plus sign or padding.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatGeneralTest,
    ::testing::Values(FormatCase{100.0L, '.', "100"}, FormatCase{2540.0L / 12, '.', "211.666666666667"},
                      FormatCase{2400.0L / 7, ',', "342,857142857143"}, FormatCase{15.5L, ',', "15,5"},
                      FormatCase{16.0L, '.', "16"}, FormatCase{0.0L, '.', "0"},
                      FormatCase{-2.25L, '.', "-2.25"}, FormatCase{0.0001L, '.', "0.0001"},
                      FormatCase{0.00001L, '.', "1E-5"}, FormatCase{1e15L, '.', "1E15"},
                      FormatCase{123456789012345.0L, '.', "123456789012345"},
                      FormatCase{1.5e16L, ',', "1,5E16"}));

TEST(FixedPointTest, KeepsFourDecimalsRoundedHalfToEven) {
    EXPECT_EQ(toFixed4(16.0L), 160000);
    EXPECT_EQ(toFixed4(15.123456L), 151235);
    // Half a unit of 0.0001 is a tie and goes to 0; 0.00015 is 1.5 units and goes to 2.
    EXPECT_EQ(toFixed4(parseReal("0.00005", '.')), 0);
    EXPECT_EQ(toFixed4(parseReal("0.00015", '.')), 2);
    EXPECT_EQ(fromFixed4(151235), 15.1235L);
}

TEST(DivideTest, ByZeroIsAConversionError) {
    EXPECT_EQ(divide(1, 4), 0.25L);
    try {
        // IEEE division would give infinity here without any exception.
        divide(1, 0);
        FAIL();
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "Division by zero");
    }
}

}  // namespace
}  // namespace latentra
