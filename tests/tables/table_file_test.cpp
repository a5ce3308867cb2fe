// The parameter line, data rows, and a table read and composed.
#include "tables/table_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tables {
namespace {

// Two number locales that differ only in their decimal separator; the comma test further down
// shows that kGerman still reads a point as well.
const NumberLocale kC{'.'};
const NumberLocale kGerman{','};

// ---------------------------------------------------------------------------------------------------
// Parameter line, data rows

TEST(ParameterLine, AcceptsFourFieldsAndCountsTheRest) {
    // The field count is checked for every case, but the parameters are checked only for accepted
    // lines, so the rejected cases leave p empty.
    struct Case {
        const char* line;
        bool accepted;
        std::size_t count;
        ElementParameters p;
    };
    // Only four fields ended by a line end are accepted. A line without its final newline counts
    // one field fewer ("#...0" gives 3) and is refused. A field that is not a number reads as 0,
    // as "#a b c d" shows.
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
    // The count that a refused line reports is the number that this message quotes.
    EXPECT_EQ(parameter_error_message(5), "Input parameter error: Should be 4 but is 5");
}

TEST(ParameterLine, CarriageReturnLineEndsReadLikeLineFeeds) {
    // text_lines splits at "\r\n" as it does at "\n", so the third line, picked by kParameterLine,
    // holds no trailing carriage return that could spoil its last field.
    const std::vector<std::string> lines = text_lines("#\r\n#\r\n#26\t55.85\t7.86\t0\r\n");
    const ParameterLine got = parse_parameter_line(lines[kParameterLine], kC);
    EXPECT_TRUE(got.accepted);
    EXPECT_EQ(got.parameters.z, 26);
}

TEST(DataRow, TakesThreeFieldsAndSkipsShorterRows) {
    struct Case {
        const char* line;
        // nullopt means that the row is skipped. The cases show that a leading separator makes an
        // empty first field and that a newline ends a last, empty field: " 1\t2\n" gives {0, 1, 2}
        // and "1 2\n" gives {1, 2, 0}, but "1 2" without the newline has two fields and is
        // skipped.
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

// More digits than an int can count (a 2 GiB row): the row's one-pass reading meets the whole field,
// and for a value beyond the range of a double so does the full field conversion; the field reads as
// one of hundreds of digits does.
TEST(DataRow, FieldsOfMoreThan2To31DigitsReadAsTheirValue) {
    // 2^31 + 1 digits are one more than an int can count. The string is reserved once, so that
    // building it needs no 4 GiB of regrowth.
    constexpr std::size_t kDigits = (std::size_t{1} << 31) + 1;
    constexpr std::string_view kRest = "\t1.5\t-2\n";
    std::string row;
    row.reserve(kDigits + kRest.size());
    row.assign(kDigits, '0');
    row += kRest;
    struct Case {
        const char* name;
        std::string_view start;  // replaces the field's first two digits
        char last_digit;
        double value;
    };
    const Case cases[] = {
        {"integer digits", "10", '0', HUGE_VAL},  // 10^(2^31): beyond the largest double
        {"fraction digits", "0.", '1', 0.0},      // 10^-(2^31): below the smallest
        {"fraction digits of an ordinary value", "1.", '0', 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites only the first two characters and the last digit, and the zeros
        // between them stay. "10" followed by zeros gives 10^(2^31), which becomes HUGE_VAL, and
        // "0." followed by zeros and a final 1 falls below the smallest double, so it reads as 0.
        row.replace(0, c.start.size(), c.start);
        row[kDigits - 1] = c.last_digit;
        // The two fields behind the huge one must still read as 1.5 and -2, so the field's end is
        // found.
        EXPECT_EQ(parse_data_row(row, kC), (std::array<double, 3>{c.value, 1.5, -2}));
    }
}

TEST(DataRow, ACommaLocaleReadsCommaAndPointAlike) {
    EXPECT_EQ(parse_data_row("1,5\t1.5\t-2,5e1\n", kGerman), (std::array<double, 3>{1.5, 1.5, -25}));
}

TEST(DataRows, StartAtTheFifthLineWhateverTheHeaderHolds) {
    // The first four lines are header lines by their position alone. The blank line is skipped,
    // and the last row is read without a newline. With parameter_line_checked false, no header
    // line is judged as a parameter line.
    TextLineReader lines = TextLineReader::from_bytes("1 2 3\n1 2 3\n1 2 3\n1 2 3\n10 20 30\r\n\n40 50 60");
    TableContents table;
    read_table_lines(lines, kC, {.header_lines_kept = 0, .parameter_line_checked = false}, table);
    const TableColumns& columns = table.columns;
    EXPECT_EQ(columns.energy, (std::vector<double>{10, 40}));
    EXPECT_EQ(columns.second, (std::vector<double>{20, 50}));
    EXPECT_EQ(columns.third, (std::vector<double>{30, 60}));
}

// ---------------------------------------------------------------------------------------------------
// Composing

TEST(Writing, ComposesParameterAndDataLines) {
    StringSink out;
    append_parameter_line(out, {26, 55.847, 7.86, -0.0678});
    TableColumns columns;
    columns.append(10, 25.9322, 1.31895);
    // 1e6 composes as "1e+06", -0.0 as "0" and NaN as "nan", as the expected text shows.
    columns.append(1e6, -0.0, std::nan(""));
    append_data_lines(out, columns);
    EXPECT_EQ(out.text, "#26\t55.847\t7.86\t-0.0678\n10\t25.9322\t1.31895\n1e+06\t0\tnan\n");
}

}  // namespace
}  // namespace tables
