#include "table_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace tables {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

const NumberLocale kC{'.'};
const NumberLocale kGerman{','};

// ---------------------------------------------------------------------------------------------------
// Number format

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
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

// What C's "%g" gives, except for the two cases the table format writes differently.
std::string printf_g(double v) {
    if (std::isnan(v)) return "nan";
    if (v == 0.0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

TEST(NumberFormat, AgreesWithPrintfOnManyDoubles) {
    std::vector<double> values;
    // Powers of ten and their neighbours around the switch to the exponent form.
    for (int e = -310; e <= 310; ++e) {
        const double p = std::pow(10.0, e);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), p * 0.9999995, p * 0.99999949,
                         p * 9.999995, p * 1.5, p * 0.999997, p * 0.9999996, p * 0.99999951, p * 1.000005,
                         p * 1.0000049999, p * 1.2345650000001}) {
            values.push_back(v);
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
    for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(rng()));
    std::uniform_int_distribution<int> digits(0, 9999999);
    std::uniform_int_distribution<int> exponent(-12, 12);
    for (int i = 0; i < 200000; ++i) values.push_back(digits(rng) * std::pow(10.0, exponent(rng)) / 8.0);
    // Values that sit on or next to a tie in the sixth digit.
    for (int i = 0; i < 100000; ++i) {
        const double tie = (digits(rng) % 900000 + 100000 + 0.5) * std::pow(10.0, exponent(rng));
        for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, HUGE_VAL)}) values.push_back(v);
    }

    int mismatches = 0;
    for (double v : values) {
        const std::string ours = format_number(v);
        const std::string theirs = printf_g(v);
        if (ours != theirs && ++mismatches <= 10) ADD_FAILURE() << "value " << v << ": " << ours << " vs " << theirs;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberFormat, ReadsBackAsTheValueOfItsText) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::bit_cast<double>(rng());
        const std::string text = format_number(v);
        const double back = parse_field(text, kGerman);
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(back)) << text;
        } else {
            EXPECT_EQ(format_number(back), text);
            EXPECT_EQ(back, std::strtod(text.c_str(), nullptr)) << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Field conversion

struct FieldCase {
    const char* field;
    double c_locale;
    double comma_locale;
};

TEST(FieldConversion, ReadsNumbersAndTreatsTheRestAsZero) {
    const double nan = std::nan("");
    const FieldCase cases[] = {
        {"1.5", 1.5, 1.5},      {"1,5", 0, 1.5},         {"-2.25e3", -2250, -2250},
        {"+7", 7, 7},           {"1E3", 1000, 1000},     {".5", 0.5, 0.5},
        {"5.", 5, 5},           {"", 0, 0},              {"abc", 0, 0},
        {"1.5x", 0, 0},         {"1,234.5", 0, 0},       {"1.2.3", 0, 0},
        {"e5", 0, 0},           {"1e", 0, 0},            {"1e+", 0, 0},
        {"-", 0, 0},            {".", 0, 0},             {"0x10", 0, 0},
        {"inf", HUGE_VAL, HUGE_VAL}, {"+INF", HUGE_VAL, HUGE_VAL}, {"-Inf", -HUGE_VAL, -HUGE_VAL},
        {"NAN", nan, nan},      {"nan", nan, nan},       {"-nan", 0, 0},
        {"infinity", 0, 0},     {"1e400", HUGE_VAL, HUGE_VAL}, {"1e-400", 0, 0},
        {"4.9406564584124654e-324", 4.9406564584124654e-324, 4.9406564584124654e-324},
    };
    for (const auto& c : cases) {
        for (auto [locale, expected] : {std::pair{kC, c.c_locale}, std::pair{kGerman, c.comma_locale}}) {
            const double got = parse_field(c.field, locale);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << c.field;
            } else {
                EXPECT_EQ(got, expected) << '"' << c.field << "\" with decimal point " << locale.decimal_point;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Lines

TEST(TextLines, KeepsLineEndsDropsCrBeforeLfAndCutsAtNul) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb", {"a\n", "b"}},
        {"a\r\nb\r\n", {"a\n", "b\n"}},
        {"a\rb\n", {"a\rb\n"}},
        {"a\r", {"a\r"}},
        {"\r\r\n", {"\r\n"}},
        {std::string("ab\0cd\nef\n", 9), {"ab", "ef\n"}},
        {"\n\n", {"\n", "\n"}},
        {"\xE9\xA0x\n", {"\xE9\xA0x\n"}},
    };
    for (const auto& c : cases) {
        const TextLines lines(c.bytes);
        std::vector<std::string> got(lines.begin(), lines.end());
        EXPECT_EQ(got, c.lines);
    }
}

TEST(TextLines, ReadsAFileAndRefusesWhatCannotBeOpened) {
    TempDir dir;
    write_bytes(dir.file("t.cff"), "#T\r\n#Z\r\n#1 2 3 4\r\n#E\r\n1\t2\t3\r\n");
    const auto lines = read_text_file(dir.file("t.cff"));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 5u);
    EXPECT_EQ((*lines)[4], "1\t2\t3\n");

    // A file short enough for a string's inline buffer: the lines must survive the move out.
    write_bytes(dir.file("tiny.cff"), "#title\n#\n");
    const auto tiny = read_text_file(dir.file("tiny.cff"));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(std::vector<std::string>(tiny->begin(), tiny->end()), (std::vector<std::string>{"#title\n", "#\n"}));

    EXPECT_FALSE(read_text_file(""));
    EXPECT_FALSE(read_text_file(dir.file("missing.cff")));
    EXPECT_FALSE(read_text_file(dir.path().string()));
}

TEST(TextLines, OpensNamesBeyondAscii) {
    TempDir dir;
    const std::string name = dir.file("\xD0\x96\xD0\xB5\xD0\xBB\xD0\xB5\xD0\xB7\xD0\xBE.cff");  // Cyrillic
    write_bytes(name, "x\n");
    const auto lines = read_text_file(name);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Fields, parameter line, data rows

TEST(Fields, SplitAtRunsOfWhiteSpaceAndKeepEmptyFields) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"1\t2\t3\n", {"1", "2", "3", ""}},
        {"\n", {"", ""}},
        {"", {""}},
        {" 1  2", {"", "1", "2"}},
        {"1\xA0\x0B\x0C" "2", {"1", "2"}},
        {"a\r\n", {"a", ""}},
        {"a\xA1" "b", {"a\xA1" "b"}},
    };
    for (const auto& c : cases) {
        const auto fields = split_fields(c.line);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields);
    }
}

TEST(ParameterLine, AcceptsFourFieldsAndCountsTheRest) {
    struct Case {
        const char* line;
        bool accepted;
        std::size_t count;
        ElementParameters p;
    };
    const Case cases[] = {
        {"#26\t55.85\t7.86\t0\n", true, 4, {26, 55.85, 7.86, 0}},
        {"# 26\t55.85\t7.86\t0\n", true, 4, {26, 55.85, 7.86, 0}},
        {"#\t29\t63.546\t8.94\t-0.0876\n", true, 4, {29, 63.546, 8.94, -0.0876}},
        {"26\t55.85\t7.86\t0\n", true, 4, {6, 55.85, 7.86, 0}},
        {"#1\t2\t3\t4\t5\n", false, 5, {}},
        {"#26\t55.85\t7.86\t0", false, 3, {}},
        {"#\n", false, 0, {}},
        {"\n", false, 0, {}},
        {"", false, 0, {}},
        {"#a b c d\n", true, 4, {0, 0, 0, 0}},
        {"#  1 2 3 4\r\n", true, 4, {1, 2, 3, 4}},  // white space after "#" is one empty field
    };
    for (const auto& c : cases) {
        const ParameterLine got = parse_parameter_line(c.line, kC);
        EXPECT_EQ(got.accepted, c.accepted) << c.line;
        EXPECT_EQ(got.field_count, c.count) << c.line;
        if (c.accepted) {
            EXPECT_EQ(got.parameters.z, c.p.z);
            EXPECT_EQ(got.parameters.a, c.p.a);
            EXPECT_EQ(got.parameters.rho, c.p.rho);
            EXPECT_EQ(got.parameters.frel, c.p.frel);
        }
    }
    EXPECT_EQ(parameter_error_message(5), "Input parameter error: Should be 4 but is 5");
}

TEST(ParameterLine, CarriageReturnLineEndsReadLikeLineFeeds) {
    const TextLines lines("#\r\n#\r\n#26\t55.85\t7.86\t0\r\n");
    const ParameterLine got = parse_parameter_line(lines[kParameterLine], kC);
    EXPECT_TRUE(got.accepted);
    EXPECT_EQ(got.parameters.z, 26);
}

TEST(DataRow, TakesThreeFieldsAndSkipsShorterRows) {
    struct Case {
        const char* line;
        std::optional<std::array<double, 3>> row;
    };
    const Case cases[] = {
        {"1\t2\t3\n", std::array<double, 3>{1, 2, 3}},
        {"1\t2\t3\t4\t5\n", std::array<double, 3>{1, 2, 3}},
        {"1 2\n", std::array<double, 3>{1, 2, 0}},
        {" 1\t2\n", std::array<double, 3>{0, 1, 2}},
        {"1 2 3", std::array<double, 3>{1, 2, 3}},
        {"x 2,5 3\n", std::array<double, 3>{0, 0, 3}},
        {"1 2", std::nullopt},
        {"1\n", std::nullopt},
        {"\n", std::nullopt},
        {"   \n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_data_row(c.line, kC), c.row) << '"' << c.line << '"';
}

TEST(DataRow, ACommaLocaleReadsCommaAndPointAlike) {
    EXPECT_EQ(parse_data_row("1,5\t1.5\t-2,5e1\n", kGerman), (std::array<double, 3>{1.5, 1.5, -25}));
}

TEST(DataRows, StartAtTheFifthLineWhateverTheHeaderHolds) {
    const TextLines lines("1 2 3\n1 2 3\n1 2 3\n1 2 3\n10 20 30\r\n\n40 50 60");
    TableColumns columns;
    append_data_rows(lines, kC, columns);
    EXPECT_EQ(columns.energy, (std::vector<double>{10, 40}));
    EXPECT_EQ(columns.second, (std::vector<double>{20, 50}));
    EXPECT_EQ(columns.third, (std::vector<double>{30, 60}));
}

// ---------------------------------------------------------------------------------------------------
// Writing

TEST(Writing, ComposesParameterAndDataLines) {
    std::string out;
    append_parameter_line(out, {26, 55.847, 7.86, -0.0678});
    TableColumns columns;
    columns.append(10, 25.9322, 1.31895);
    columns.append(1e6, -0.0, std::nan(""));
    append_data_lines(out, columns);
    EXPECT_EQ(out, "#26\t55.847\t7.86\t-0.0678\n10\t25.9322\t1.31895\n1e+06\t0\tnan\n");
}

TEST(Writing, CreatesAndReplacesFiles) {
    TempDir dir;
    const std::string name = dir.file("out.db");
    ASSERT_EQ(write_table_file(name, "first\n"), WriteStatus::kWritten);
    ASSERT_EQ(write_table_file(name, "second\n"), WriteStatus::kWritten);
    EXPECT_EQ(read_bytes(name), "second\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Writing, ReportsWhatCannotBeCreated) {
    TempDir dir;
    for (const std::string& name : {std::string(), dir.file("no/such/dir/x.db"), dir.path().string()}) {
        EXPECT_EQ(write_table_file(name, "x\n"), WriteStatus::kCouldNotOpen) << name;
        EXPECT_EQ(write_error_message(WriteStatus::kCouldNotOpen, name), "File output error, could not open " + name);
    }
}

TEST(Writing, AFailedWriteLeavesTheExistingFileByteForByte) {
    const std::string original("#old\r\n\xE9\0data\n", 12);
    const WriteFaults faults[] = {{.fail_write = true}, {.fail_close = true}, {.fail_rename = true}};
    for (const auto& fault : faults) {
        TempDir dir;
        const std::string name = dir.file("table.db");
        write_bytes(name, original);
        EXPECT_EQ(write_table_file(name, "new contents\n", fault), WriteStatus::kCouldNotWrite);
        EXPECT_EQ(read_bytes(name), original);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    EXPECT_EQ(write_error_message(WriteStatus::kCouldNotWrite, "t.db"), "File output error, could not write t.db");
    EXPECT_EQ(write_error_message(WriteStatus::kWritten, "t.db"), std::nullopt);
}

TEST(Writing, KeepsPermissionsAndFollowsSymbolicLinks) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string real = dir.file("real.db");
    write_bytes(real, "old\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.db", dir.path() / "link.db");

    ASSERT_EQ(write_table_file(dir.file("link.db"), "new\n"), WriteStatus::kWritten);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.db"));
    EXPECT_EQ(read_bytes(real), "new\n");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace tables
