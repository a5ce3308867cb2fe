// Reading a number field and the six-digit number format.
#include "tables/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace tables {
namespace {

// The two locales differ only in the decimal point; each field test below reads every field under
// both.
const NumberLocale kC{'.'};
const NumberLocale kGerman{','};

struct FormatCase {
    double value;
    const char* text;
};

TEST(NumberFormat, WritesTheDocumentedExamples) {
    const FormatCase cases[] = {
        {10, "10"},
        {8.1, "8.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456, "123456"},
        {1234567, "1.23457e+06"},
        {1000000, "1e+06"},
        {12345.678, "12345.7"},
        {6.0221415e23, "6.02214e+23"},
        {-0.5, "-0.5"},
        {-0.0, "0"},
        {0.0, "0"},
        {999999.5, "1e+06"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
        {std::nan(""), "nan"},
        {-std::nan(""), "nan"},
        {1e-300, "1e-300"},
    };
    // Streaming the value names the failing case, since the loop would otherwise report only the
    // two strings. Each row follows the "%g" rule with six significant digits: the exponent form
    // is used when the rounded exponent is below -4 or at least 6. For example, 0.00001 has
    // exponent -5 and gives "1e-05", and 999999.5 rounds to 1000000, exponent 6, and gives
    // "1e+06".
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

// What C's "%g" gives, except for the two cases the table format writes differently.
std::string printf_g(double v) {
    // A NaN is mapped before printing because "%g" can keep its sign, while the expected text is
    // always "nan".
    if (std::isnan(v)) return "nan";
    // Negative zero compares equal to zero here, so both zeros give "0"; "%g" itself would print
    // "-0".
    if (v == 0.0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

TEST(NumberFormat, AgreesWithPrintfOnManyDoubles) {
    std::vector<double> values;
    // Powers of ten and their neighbours around the switch to the exponent form.
    for (int e = -310; e <= 310; ++e) {
        // At the ends of the loop, pow underflows to zero or overflows to infinity, which adds
        // those values as well. The factors place values on either side of a carry in the sixth
        // digit. For example, with p = 1e5, p * 9.999995 is 999999.5, which rounds up into the
        // exponent form.
        const double p = std::pow(10.0, e);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), p * 0.9999995,
                         p * 0.99999949, p * 9.999995, p * 1.5, p * 0.999997, p * 0.9999996, p * 0.99999951,
                         p * 1.000005, p * 1.0000049999, p * 1.2345650000001}) {
            values.push_back(v);
            // Negatives are pushed too so that the sign handling is compared for every magnitude.
            values.push_back(-v);
        }
    }
    // Subnormals, extremes and specials.
    for (double v : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon(), 5e-324,
                     2.2250738585072009e-308, HUGE_VAL, -HUGE_VAL, 0.0, -0.0}) {
        values.push_back(v);
        values.push_back(-v);
    }
    // Random bit patterns cover every exponent; random "round" values cover ties in the sixth digit.
    std::mt19937_64 rng(12345);
    // Reinterpreting random 64-bit words yields any double, including subnormals, infinities and
    // NaNs of either sign.
    for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(rng()));
    std::uniform_int_distribution<int> digits(0, 9999999);
    std::uniform_int_distribution<int> exponent(-12, 12);
    for (int i = 0; i < 200000; ++i) values.push_back(digits(rng) * std::pow(10.0, exponent(rng)) / 8.0);
    // Values that sit on or next to a tie in the sixth digit.
    for (int i = 0; i < 100000; ++i) {
        // An integer from 100000 to 999999 plus 0.5, scaled, has a 5 right after its sixth digit.
        // Because the scaled value is often inexact in binary, the two nextafter neighbours make
        // sure both sides of the tie are tried.
        const double tie = (digits(rng) % 900000 + 100000 + 0.5) * std::pow(10.0, exponent(rng));
        for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, HUGE_VAL)}) values.push_back(v);
    }

    int mismatches = 0;
    for (double v : values) {
        const std::string ours = format_number(v);
        const std::string theirs = printf_g(v);
        // Only the first ten mismatches are reported so that the output stays small, but the count
        // keeps going for the check below.
        if (ours != theirs && ++mismatches <= 10)
            ADD_FAILURE() << "value " << v << ": " << ours << " vs " << theirs;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberFormat, ReadsBackAsTheValueOfItsText) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::bit_cast<double>(rng());
        const std::string text = format_number(v);
        // Reading under the comma locale also checks that the '.' written by format_number is
        // still accepted there.
        const double back = parse_field(text, kGerman);
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(back)) << text;
        } else {
            // Equal text shows that writing and then reading is stable; comparing with strtod
            // shows the read value is exactly the C library's.
            EXPECT_EQ(format_number(back), text);
            EXPECT_EQ(back, std::strtod(text.c_str(), nullptr)) << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Field conversion

struct FieldCase {
    // The expected values per decimal point; a NaN here means the read must give a NaN.
    const char* field;
    double c_locale;
    double comma_locale;
};

TEST(FieldConversion, ReadsNumbersAndTreatsTheRestAsZero) {
    const double nan = std::nan("");
    // The whole field must be a number, otherwise the result is 0, as "1.5x", "0x10" and
    // "infinity" show. "inf" and "nan" are matched without regard to case, overflow gives
    // HUGE_VAL, and "1e-400" gives 0.
    const FieldCase cases[] = {
        {"1.5", 1.5, 1.5},
        {"1,5", 0, 1.5},
        {"-2.25e3", -2250, -2250},
        {"+7", 7, 7},
        {"1E3", 1000, 1000},
        {".5", 0.5, 0.5},
        {"5.", 5, 5},
        {"", 0, 0},
        {"abc", 0, 0},
        {"1.5x", 0, 0},
        {"1,234.5", 0, 0},
        {"1.2.3", 0, 0},
        {"e5", 0, 0},
        {"1e", 0, 0},
        {"1e+", 0, 0},
        {"-", 0, 0},
        {".", 0, 0},
        {"0x10", 0, 0},
        {"inf", HUGE_VAL, HUGE_VAL},
        {"+INF", HUGE_VAL, HUGE_VAL},
        {"-Inf", -HUGE_VAL, -HUGE_VAL},
        {"NAN", nan, nan},
        {"nan", nan, nan},
        {"-nan", 0, 0},
        {"infinity", 0, 0},
        {"1e400", HUGE_VAL, HUGE_VAL},
        {"1e-400", 0, 0},
        {"4.9406564584124654e-324", 4.9406564584124654e-324, 4.9406564584124654e-324},
        // More digits than the one-pass reading's mantissa holds, leading zeros included.
        {"00000000000000000001.5", 1.5, 1.5},
        {"0.0000000000000000000001", 1e-22, 1e-22},
        {"12345678901234567890123", 12345678901234567890123.0, 12345678901234567890123.0},
        {"-1.2345678901234567890123e-5", -1.2345678901234567890123e-5, -1.2345678901234567890123e-5},
    };
    for (const auto& c : cases) {
        for (auto [locale, expected] : {std::pair{kC, c.c_locale}, std::pair{kGerman, c.comma_locale}}) {
            const double got = parse_field(c.field, locale);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << c.field;
            } else {
                // Exact equality demands the correctly rounded double, not merely a close one.
                EXPECT_EQ(got, expected)
                    << '"' << c.field << "\" with decimal point " << locale.decimal_point;
            }
        }
    }
}

TEST(FieldConversion, FieldsOfHundredsOfDigitsReadAsTheirValue) {
    const std::string zeros330(330, '0');
    const std::string zeros400(400, '0');
    // A run of 1.5 million zeros pushes the digit count past one million, so the exponent alone
    // cannot decide the result.
    const std::string zeros1500000(1'500'000, '0');
    const struct {
        std::string field;
        double value;
    } cases[] = {
        {"0." + zeros330 + "1", 0.0},  // 1e-331: below the smallest double
        {"-0." + zeros330 + "1", -0.0},
        {"1" + zeros400 + "e-10", HUGE_VAL},  // 1e390: beyond the largest
        {"-1" + zeros400 + "e-10", -HUGE_VAL},
        {"1" + zeros400 + "e-500", 1e-100},  // long, but within range
        {"0." + zeros330 + "1e400", 1e69},
        {"1" + zeros400 + "e-99999999999999999999", 0.0},  // an exponent beyond any integer type
        {"0." + zeros400 + "e99999999999999999999", 0.0},  // zero stays zero whatever the exponent
        {"1e400", HUGE_VAL},
        {"1e-400", 0.0},
        // More than a million digits: the digit count and the exponent decide together.
        {"1" + zeros1500000 + "e-999999", HUGE_VAL},   // 1e500001
        {"1" + zeros1500000 + "e-1499000", HUGE_VAL},  // 1e1000
        {"1" + zeros1500000 + "e-1500300", 1e-300},
        {"0." + zeros1500000 + "1e1000000", 0.0},  // 1e-500001
        {"0." + zeros1500000 + "1e1499000", 0.0},  // 1e-1001
        {"0." + zeros1500000 + "1e1500300", 1e299},
    };
    for (const auto& c : cases) {
        for (const NumberLocale& locale : {kC, kGerman}) {
            std::string field = c.field;
            // Exponents hold no '.', so swapping every '.' for ',' makes the same case valid under
            // the comma locale.
            if (locale.decimal_point == ',') std::replace(field.begin(), field.end(), '.', ',');
            const double got = parse_field(field, locale);
            // Only the first 40 bytes are printed, which keeps a failure message readable for
            // fields of a million digits.
            EXPECT_EQ(got, c.value) << c.field.substr(0, 40) << "... (" << c.field.size() << " bytes)";
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked separately; "-0."
            // followed by 330 zeros and then "1" must give negative zero.
            EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.field.substr(0, 40);
        }
    }
}

}  // namespace
}  // namespace tables
