/*
 * Tests the condensing of a three-column table (energy, then two value columns).
 * select_condensed_points chooses the rows to keep from an energy step limit and a percent
 * gradient limit. retained_columns takes those rows, and run_condense reads the limits and file
 * names from a CondenseFields object, logs to it, and writes the header lines followed by the kept
 * rows. The selection is checked against fixed cases and a randomized rule check. The whole
 * operation runs against RecordingFields, which records every call and can throw on a chosen name
 * read, and output bytes are compared after as_written maps "\n" to the platform line end.
 */
#include "tables/condense.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace tables {
namespace {

using test::file_exists;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// The character given is the decimal separator the locale reads; with kGerman, "10,5" reads as
// 10.5 in ReadsNumbersInTheGivenLocaleFirst.
const NumberLocale kC{'.'};
const NumberLocale kGerman{','};
// Every comparison with NaN is false, so the NaN cases show which tests a NaN passes and which it
// fails.
const double kNaN = std::nan("");

#ifdef _WIN32
// Text mode on Windows writes each "\n" as "\r\n", so expected file bytes must carry that line end
// there.
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

// The bytes text-mode writing gives for a text whose lines end in "\n".
std::string as_written(const std::string& text) {
    // For example "a\nb\n" becomes "a\r\nb\r\n" on Windows and stays as it is elsewhere.
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += kLineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

// delta and beta must be at least as long as e; rows are appended in order, and an empty e gives
// an empty table.
TableColumns columns_of(const std::vector<double>& e, const std::vector<double>& delta,
                        const std::vector<double>& beta) {
    TableColumns c;
    for (std::size_t k = 0; k < e.size(); ++k) c.append(e[k], delta[k], beta[k]);
    return c;
}

std::vector<double> filled(std::size_t n, double value) { return std::vector<double>(n, value); }

// For example rising(11, 10, 10) gives 10, 20, ..., 110.
std::vector<double> rising(std::size_t n, double first, double step) {
    std::vector<double> v;
    for (std::size_t k = 0; k < n; ++k) v.push_back(first + step * static_cast<double>(k));
    return v;
}

// Each value 0.5 % below the one before.
std::vector<double> falling_by_half_percent(std::size_t n, double first) {
    std::vector<double> v;
    double x = first;
    // x shrinks only after it is pushed, so the first value is `first` itself.
    for (std::size_t k = 0; k < n; ++k, x *= 0.995) v.push_back(x);
    return v;
}

// ---------------------------------------------------------------------------------------------------
// The selection

struct SelectionCase {
    const char* name;
    TableColumns columns;
    double step_limit_eV;
    double gradient_limit_percent;
    // The indices select_condensed_points must return, in rising order.
    std::vector<std::size_t> kept;
};

std::vector<SelectionCase> selection_cases() {
    // A step limit no energy gap reaches, so only the gradient limit can end a run.
    const double wide = 1e9;
    // The expected lists follow one rule: from a kept reference, later points are dropped while
    // their energy gap is strictly below the step limit and both value columns stay within the
    // gradient percent of the reference's own values. The first point that fails is kept and
    // becomes the reference, and the last point is always kept. In EqualValuesStepForty, 20, 30
    // and 40 pass from 10, but 50 (gap 40) fails and is kept as index 4. From 50, the point 90 is
    // kept as index 8, and 110 is kept because it is last.
    return {
        {"EqualValuesStepForty",
         columns_of(rising(11, 10, 10), filled(11, 1e-5), filled(11, 1e-7)),
         40,
         1,
         {0, 4, 8, 10}},
        {"DeltaFallingHalfPercent",
         columns_of(rising(11, 10, 10), falling_by_half_percent(11, 1e-5), filled(11, 1e-7)),
         wide,
         1,
         {0, 3, 6, 9, 10}},
        {"NoPoints", columns_of({}, {}, {}), 40, 1, {}},
        {"OnePoint", columns_of({10}, {1}, {1}), 40, 1, {0}},
        {"TwoPointsWithin", columns_of({10, 11}, {1, 1}, {1, 1}), 40, 1, {0, 1}},
        {"TwoPointsOutside", columns_of({10, 100}, {1, 2}, {1, 2}), 40, 1, {0, 1}},
        {"ThreePointsWithin", columns_of({10, 11, 12}, {1, 1, 1}, {1, 1, 1}), 40, 1, {0, 2}},
        {"ThreePointsEachOutside", columns_of({10, 11, 12}, {1, 2, 4}, {1, 1, 1}), 40, 1, {0, 1, 2}},
        {"ManyPointsWithinFirst", columns_of(rising(7, 10, 1), filled(7, 1), filled(7, 1)), 40, 1, {0, 6}},
        {"StepLimitZeroRising",
         columns_of(rising(5, 10, 1), filled(5, 1), filled(5, 1)),
         0,
         1,
         {0, 1, 2, 3, 4}},
        {"GradientZeroEqualValuesPass",
         columns_of(rising(5, 10, 1), {1, 1, 2, 2, 2}, filled(5, 1)),
         40,
         0,
         {0, 2, 4}},
        {"GradientZeroTinyChangeFails",
         columns_of(rising(4, 10, 1), {1, 1 + 1e-15, 1 + 1e-15, 1 + 1e-15}, filled(4, 1)),
         40,
         0,
         {0, 1, 3}},
        {"ChangeOfExactlyGPercentPasses",
         columns_of(rising(4, 10, 1), {100, 101, 99, 102}, filled(4, 1)),
         40,
         1,
         {0, 3}},
        {"ChangeAboveGPercentFails",
         columns_of(rising(4, 10, 1), {100, 102, 102, 102}, filled(4, 1)),
         40,
         1,
         {0, 1, 3}},
        {"BetaChangeEndsRun",
         columns_of(rising(4, 10, 1), filled(4, 1), {1, 1.005, 1.02, 1.02}),
         40,
         1,
         {0, 2, 3}},
        {"CandidateExactlyOneStepAboveFails",
         columns_of({0, 39, 40, 41}, filled(4, 1), filled(4, 1)),
         40,
         1,
         {0, 2, 3}},
        {"EqualEnergiesPassPositiveStep",
         columns_of(filled(5, 7), filled(5, 1), filled(5, 1)),
         0.001,
         1,
         {0, 4}},
        {"EqualEnergiesFailStepZero",
         columns_of(filled(4, 7), filled(4, 1), filled(4, 1)),
         0,
         1,
         {0, 1, 2, 3}},
        {"FallingEnergiesPassStepZero",
         columns_of({30, 20, 10, 5}, filled(4, 1), filled(4, 1)),
         0,
         1,
         {0, 3}},
        {"NegativeDeltaKeepsNextPoint",
         columns_of(rising(6, 10, 1), {-1, -1, 1, 1, 1, 1}, filled(6, 1)),
         40,
         1,
         {0, 1, 2, 5}},
        {"NegativeValuesKeepEveryPoint",
         columns_of(rising(4, 10, 1), filled(4, -1), filled(4, 1)),
         40,
         1,
         {0, 1, 2, 3}},
        {"NegativeBetaKeepsNextPoint",
         columns_of(rising(4, 10, 1), filled(4, 1), filled(4, -1)),
         40,
         1,
         {0, 1, 2, 3}},
        {"ZeroReferencePassesOnlyEqual",
         columns_of(rising(5, 10, 1), {0, 0, 1e-300, 1e-300, 1e-300}, filled(5, 1)),
         40,
         1,
         {0, 2, 4}},
        {"NaNEnergyStepEndsRun",
         columns_of({0, kNaN, 2, 3}, filled(4, 1), filled(4, 1)),
         10,
         1,
         {0, 1, 2, 3}},
        {"NaNDeltaDoesNotEndRun", columns_of(rising(4, 0, 1), {1, kNaN, 1, 1}, filled(4, 1)), 10, 1, {0, 3}},
        {"NaNReferenceDeltaPassesAll",
         columns_of(rising(4, 0, 1), {kNaN, 5, 9, 1}, filled(4, 1)),
         10,
         1,
         {0, 3}},
        {"NaNStepLimitKeepsAll", columns_of(rising(3, 0, 1), filled(3, 1), filled(3, 1)), kNaN, 1, {0, 1, 2}},
    };
}

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, KeepsTheExpectedIndices) {
    const SelectionCase& c = GetParam();
    EXPECT_EQ(select_condensed_points(c.columns, c.step_limit_eV, c.gradient_limit_percent), c.kept);
}

// Each instance is named after its case, so the names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, Selection, ::testing::ValuesIn(selection_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Restates the selection rule on its own terms. Limits come from the reference's values, so a
// negative reference value gives a negative limit that even an equal value exceeds. The value
// tests are negated comparisons, so a NaN difference or limit passes, while a NaN energy gap fails
// because s > NaN is false.
bool passes_against(const TableColumns& c, std::size_t candidate, std::size_t reference, double s, double g) {
    const double limit_delta = g * c.second[reference] / 100.0;
    const double limit_beta = g * c.third[reference] / 100.0;
    return s > c.energy[candidate] - c.energy[reference] &&
           !(std::abs(c.second[candidate] - c.second[reference]) > limit_delta) &&
           !(std::abs(c.third[candidate] - c.third[reference]) > limit_beta);
}

// What must hold for any table: the first and last points are kept, every dropped point passes the
// tests against the kept point before it, and every kept point but the last fails them.
TEST(Selection, KeepsOnlyPointsThatLeaveTheLimitsOfThePreviousKeptPoint) {
    // A fixed seed makes every table reproducible; the failure messages name the table and point.
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> size(1, 60);
    // Steps of 0 or -1 give tied or falling energies, whose gaps are below every step limit used
    // here.
    std::uniform_int_distribution<int> energy_step(-1, 6);  // ties and falls too
    std::uniform_int_distribution<int> level(-2, 8);        // negative and zero values too
    for (int table = 0; table < 2000; ++table) {
        const std::size_t n = static_cast<std::size_t>(size(rng));
        TableColumns c;
        double e = 100;
        for (std::size_t k = 0; k < n; ++k, e += energy_step(rng)) {
            // Levels from -2 to 8 keep delta between 0.99 and 1.04 and beta between 0.992 and
            // 1.032, so changes of a few percent occur on both sides of the limits.
            c.append(e, 1.0 + 0.005 * level(rng), 1.0 + 0.004 * level(rng));
        }
        // s cycles through 2 to 11 eV and g through 0, 0.5, 1 and 1.5 percent, so a gradient limit
        // of zero is covered as well.
        const double s = 2.0 + table % 10;
        const double g = 0.5 * (table % 4);
        const std::vector<std::size_t> kept = select_condensed_points(c, s, g);

        ASSERT_FALSE(kept.empty());
        ASSERT_EQ(kept.front(), 0u);
        ASSERT_EQ(kept.back(), n - 1);
        for (std::size_t a = 0; a + 1 < kept.size(); ++a) {
            const std::size_t reference = kept[a];
            const std::size_t next = kept[a + 1];
            ASSERT_LT(reference, next);
            for (std::size_t k = reference + 1; k < next; ++k) {
                ASSERT_TRUE(passes_against(c, k, reference, s, g)) << "table " << table << " point " << k;
            }
            // The last point is kept whether or not it passes, so only earlier kept points must
            // fail against their reference.
            if (next != n - 1) {
                ASSERT_FALSE(passes_against(c, next, reference, s, g))
                    << "table " << table << " point " << next;
            }
        }
    }
}

TEST(RetainedColumns, TakesTheRowsAtTheIndices) {
    const TableColumns c = columns_of({1, 2, 3, 4}, {10, 20, 30, 40}, {100, 200, 300, 400});
    // Indices are taken in the order given, and each row keeps all three columns together.
    const TableColumns kept = retained_columns(c, {0, 2, 3});
    EXPECT_EQ(kept.energy, (std::vector<double>{1, 3, 4}));
    EXPECT_EQ(kept.second, (std::vector<double>{10, 30, 40}));
    EXPECT_EQ(kept.third, (std::vector<double>{100, 300, 400}));
}

// ---------------------------------------------------------------------------------------------------
// The whole operation

// The dialog as the operation sees it: fields with fixed values, the log since the last clear, and
// every call in order. A name field can be made to throw on its k-th reading.
class RecordingFields : public CondenseFields {
public:
    // The defaults are 400 eV and 1 percent; on equal_values_table, whose energies span only 100
    // eV, they keep just the first and last rows.
    double step_limit_eV = 400;
    double gradient_limit_percent = 1;
    std::string input;
    std::string output;
    // The call counters are incremented before the comparison, so a value k throws on the k-th
    // call, and 0 never matches.
    int input_name_throws_on_call = 0;  // 1-based; 0 never
    int output_name_throws_on_call = 0;

    std::vector<std::string> log;
    std::vector<std::string> calls;

    // Only the log is emptied; the call list keeps the clear, so tests can check it against the
    // limit reads.
    void clear() override {
        calls.push_back("clear");
        log.clear();
    }
    void append(std::string_view message) override {
        calls.push_back("append");
        log.emplace_back(message);
    }
    double max_energy_step() override {
        calls.push_back("max_energy_step");
        return step_limit_eV;
    }
    double max_gradient() override {
        calls.push_back("max_gradient");
        return gradient_limit_percent;
    }
    std::string input_name() override {
        calls.push_back("input_name");
        // The exception text is all that the operation can log for this fault.
        if (++input_name_calls_ == input_name_throws_on_call) throw std::runtime_error("input field fault");
        return input;
    }
    std::string output_name() override {
        calls.push_back("output_name");
        if (++output_name_calls_ == output_name_throws_on_call)
            throw std::runtime_error("output field fault");
        return output;
    }

private:
    int input_name_calls_ = 0;
    int output_name_calls_ = 0;
};

// The four lines the operation copies unchanged ahead of the data rows.
const std::string kHeader =
    "#Fe2O3 condensed test\n"
    "#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n"
    "#26\t159.69\t5.24\t0\n"
    "#E(eV)\tdelta\tbeta\n";

// Eleven rows at 10, 20, ..., 110 eV with equal values.
std::string equal_values_table() {
    std::string text = kHeader;
    for (int e = 10; e <= 110; e += 10) text += std::to_string(e) + "\t1e-05\t1e-07\n";
    return text;
}

// The exact first log line of a run that opened `name` and read n data rows.
std::string reading_message(const std::string& name, std::size_t n) {
    return "Condensing " + name + " consisting of " + std::to_string(n) + " values.....";
}

// The exact last log line of a run that wrote m kept rows to `name`.
std::string success_message(const std::string& name, std::size_t m) {
    return "Successfully created " + name + " with now " + std::to_string(m) + " values";
}

class Condense : public ::testing::Test {
protected:
    TempDir dir;
    RecordingFields fields;

    // Each test gets its own temporary folder, so input and output paths never collide between
    // tests.
    void SetUp() override {
        fields.input = dir.file("in.db");
        fields.output = dir.file("out.db");
    }
};

TEST_F(Condense, WritesTheHeaderAndTheKeptPoints) {
    write_bytes(fields.input, equal_values_table());
    fields.step_limit_eV = 40;
    fields.gradient_limit_percent = 1;
    // Eleven equal rows with s = 40 and g = 1 keep the rows at 10, 50, 90 and 110 eV, as in
    // EqualValuesStepForty.
    run_condense(fields, kC);

    EXPECT_EQ(fields.log, (std::vector<std::string>{reading_message(fields.input, 11),
                                                    success_message(fields.output, 4)}));
    EXPECT_EQ(read_bytes(fields.output), as_written(kHeader + "10\t1e-05\t1e-07\n"
                                                              "50\t1e-05\t1e-07\n"
                                                              "90\t1e-05\t1e-07\n"
                                                              "110\t1e-05\t1e-07\n"));
}

TEST_F(Condense, TakesTheGradientLimitFromItsField) {
    std::string text = kHeader;
    const std::vector<double> delta = falling_by_half_percent(11, 1e-5);
    for (std::size_t k = 0; k < delta.size(); ++k) {
        // format_number writes each delta as the operation would, so the input text and the
        // expected output match byte for byte.
        text += std::to_string(10 * (k + 1)) + "\t" + format_number(delta[k]) + "\t1e-07\n";
    }
    write_bytes(fields.input, text);
    fields.step_limit_eV = 1e6;
    fields.gradient_limit_percent = 1;
    run_condense(fields, kC);

    // Five rows survive, as in DeltaFallingHalfPercent: the row at index 3 is 1.49 percent below
    // index 0, the first change past 1 percent.
    EXPECT_EQ(fields.log.back(), success_message(fields.output, 5));
    const std::string expected = kHeader + "10\t" + format_number(delta[0]) + "\t1e-07\n" + "40\t" +
                                 format_number(delta[3]) + "\t1e-07\n" + "70\t" + format_number(delta[6]) +
                                 "\t1e-07\n" + "100\t" + format_number(delta[9]) + "\t1e-07\n" + "110\t" +
                                 format_number(delta[10]) + "\t1e-07\n";
    EXPECT_EQ(read_bytes(fields.output), as_written(expected));
}

TEST_F(Condense, ReadsTheLimitsBeforeClearingTheLog) {
    write_bytes(fields.input, equal_values_table());
    // An earlier entry that must be gone afterwards, which shows that clear ran.
    fields.log = {"left over from an earlier run"};
    run_condense(fields, kC);

    ASSERT_GE(fields.calls.size(), 3u);
    EXPECT_EQ(fields.calls[0], "max_energy_step");
    EXPECT_EQ(fields.calls[1], "max_gradient");
    EXPECT_EQ(fields.calls[2], "clear");
    EXPECT_EQ(fields.log.size(), 2u);
    EXPECT_EQ(fields.log.front(), reading_message(fields.input, 11));
}

struct HeaderCase {
    const char* name;
    std::string input;
    std::string output;  // as text mode reads it: "\n" line ends
    std::size_t n;
    std::size_t m;
};

// Built once and shared by the three long-line cases; a line this long must be read in many
// pieces.
const std::string kLong = test::varied_letters(700'000);

// n is the row count in the reading message and m the one in the success message. Where the text
// holds a NUL, the length is given to std::string, since a literal would end at the NUL.
std::vector<HeaderCase> header_cases() {
    return {
        {"FourLinesOnly", kHeader, kHeader, 0, 0},
        // Each header line written ends with a line end, and a missing one is written as "#": the
        // written table reads back with its four header lines.
        {"EmptyFile", "", "#\n#\n#\n#\n", 0, 0},
        {"OneLine", "#title\n", "#title\n#\n#\n#\n", 0, 0},
        {"ThreeLinesLastWithoutLineEnd", "#a\n#b\n#c", "#a\n#b\n#c\n#\n", 0, 0},
        {"FourthLineWithoutLineEnd", "#a\n#b\n#c\n#d", "#a\n#b\n#c\n#d\n", 0, 0},
        {"NulInAHeaderLine", std::string("#a\0x\n#b\n#c\n#d\n1\t2\t3\n", 20), "#a\n#b\n#c\n#d\n1\t2\t3\n", 1,
         1},
        {"FourthLineHoldsThreeNumbers", "#a\n#b\n#c\n1\t2\t3\n5\t6\t7\n", "#a\n#b\n#c\n1\t2\t3\n5\t6\t7\n", 1,
         1},
        {"HeaderLinesNotTested", "x\n\n  \t\n#E(eV)\tf1\tf2\n", "x\n\n  \t\n#E(eV)\tf1\tf2\n", 0, 0},
        {"CrLfLinesReadAsLf", "#a\r\n#b\r\n#c\r\n#d\r\n1\t2\t3\r\n", "#a\n#b\n#c\n#d\n1\t2\t3\n", 1, 1},
        {"LoneCarriageReturnStays", "#a\rb\n#b\n#c\n#d\n", "#a\rb\n#b\n#c\n#d\n", 0, 0},
        {"Latin1BytesCopied", "#\xE9l\xE9ment \xB5m\xA0\xFF\n#\xC4\n#\x80\x9F\n#\xE4\xF6\xFC\n",
         "#\xE9l\xE9ment \xB5m\xA0\xFF\n#\xC4\n#\x80\x9F\n#\xE4\xF6\xFC\n", 0, 0},
        {"DataNumbersRewritten", kHeader + "12345.678\t1.0e-05\t+2E-7\n", kHeader + "12345.7\t1e-05\t2e-07\n",
         1, 1},
        {"EmptyLastLineSkipped", kHeader + "1\t2\t3\n\n", kHeader + "1\t2\t3\n", 1, 1},
        // Found by the fuzzer: a header line that a NUL leaves empty still gets its line end, also
        // as the first line and without a line end of its own.
        {"OnlyANul", std::string(1, '\0'), "\n#\n#\n#\n", 0, 0},
        {"NulThenTextWithoutLineEnd", std::string("\0aus Chantler", 13), "\n#\n#\n#\n", 0, 0},
        {"SecondLineOnlyANul", std::string("#a\n\0", 4), "#a\n\n#\n#\n", 0, 0},
        {"ThirdLineNulAfterRows", std::string("#a\n#b\n\0#c", 8), "#a\n#b\n\n#\n", 0, 0},
        // Lines far longer than the reader's buffer and the pieces they are written in.
        {"LongLinesCopiedWhole", "#" + kLong + "\r\n#b\n#" + kLong + "\n#d\n1\t2\t3\n",
         "#" + kLong + "\n#b\n#" + kLong + "\n#d\n1\t2\t3\n", 1, 1},
        {"LongLastLineWithoutLineEnd", "#a\n#b\n#c\n#" + kLong, "#a\n#b\n#c\n#" + kLong + "\n", 0, 0},
        {"NulInALongLine", "#" + kLong + std::string(1, '\0') + kLong + "\n#b\n#c\n#d\n",
         "#" + kLong + "\n#b\n#c\n#d\n", 0, 0},
    };
}

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class CondenseHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CondenseHeader, CopiesTheHeaderLinesAsRead) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    RecordingFields fields;
    fields.input = dir.file("in.db");
    fields.output = dir.file("out.db");
    write_bytes(fields.input, c.input);
    // The limits stay at their defaults, since these cases check the header and row count, not the
    // selection.
    run_condense(fields, kC);

    EXPECT_EQ(fields.log, (std::vector<std::string>{reading_message(fields.input, c.n),
                                                    success_message(fields.output, c.m)}));
    EXPECT_EQ(read_bytes(fields.output), as_written(c.output));
}

INSTANTIATE_TEST_SUITE_P(Cases, CondenseHeader, ::testing::ValuesIn(header_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Condense, ReadsNumbersInTheGivenLocaleFirst) {
    // The third value uses '.', which is still read after the locale's ',', and every output
    // number is written with '.'.
    write_bytes(fields.input, kHeader + "10,5\t1,5e-05\t2.5e-07\n");
    run_condense(fields, kGerman);
    EXPECT_EQ(read_bytes(fields.output), as_written(kHeader + "10.5\t1.5e-05\t2.5e-07\n"));
}

TEST_F(Condense, ReplacesTheInputWhenTheOutputHasItsName) {
    write_bytes(fields.input, equal_values_table());
    // Input and output share one name, so the input must be fully read before the table is written
    // over it.
    fields.output = fields.input;
    fields.step_limit_eV = 40;
    run_condense(fields, kC);

    EXPECT_EQ(fields.log.back(), success_message(fields.input, 4));
    EXPECT_EQ(read_bytes(fields.input), as_written(kHeader + "10\t1e-05\t1e-07\n"
                                                             "50\t1e-05\t1e-07\n"
                                                             "90\t1e-05\t1e-07\n"
                                                             "110\t1e-05\t1e-07\n"));
}

TEST_F(Condense, ReplacesAnExistingOutput) {
    write_bytes(fields.input, kHeader + "1\t2\t3\n");
    // A longer old file, so any bytes left past the new end would show up in the comparison.
    write_bytes(fields.output, "a much longer file that was there before\n\n\n\n\n\n\n\n\n\n\n\n");
    run_condense(fields, kC);
    EXPECT_EQ(read_bytes(fields.output), as_written(kHeader + "1\t2\t3\n"));
}

struct OpenFailureCase {
    const char* name;
    std::string file;   // in the test directory, or "" for an empty name
    std::string shown;  // the name in the message
};

// Each failing input must end the run after its open error alone, with no reading message and the
// existing output untouched.
TEST_F(Condense, EndsWhenTheInputCannotBeOpened) {
    const std::vector<OpenFailureCase> cases = {
        {"EmptyName", "", ""},
        {"Missing", "missing.db", dir.file("missing.db")},
        {"Directory", ".", dir.file(".")},
    };
    for (const auto& c : cases) {
        RecordingFields f;
        // The empty name is kept as it is rather than joined to the folder path.
        f.input = c.file.empty() ? "" : dir.file(c.file);
        f.output = fields.output;
        write_bytes(f.output, "untouched\n");
        run_condense(f, kC);
        EXPECT_EQ(f.log, (std::vector<std::string>{"File open error: " + c.shown})) << c.name;
        EXPECT_EQ(read_bytes(f.output), "untouched\n") << c.name;
    }
}

// The input opens and is read, so the reading message comes first, and the output error is the
// last entry.
TEST_F(Condense, ReportsAnOutputThatCannotBeOpened) {
    const std::vector<OpenFailureCase> cases = {
        {"EmptyName", "", ""},
        {"MissingDirectory", "no/such/dir/out.db", dir.file("no/such/dir/out.db")},
        {"Directory", ".", dir.file(".")},
    };
    write_bytes(fields.input, equal_values_table());
    for (const auto& c : cases) {
        RecordingFields f;
        f.input = fields.input;
        f.output = c.file.empty() ? "" : dir.file(c.file);
        run_condense(f, kC);
        EXPECT_EQ(f.log, (std::vector<std::string>{reading_message(f.input, 11),
                                                   "File output error, could not open " + c.shown}))
            << c.name;
    }
    // A failed output must not change the input read before it.
    EXPECT_EQ(read_bytes(fields.input), equal_values_table());
}

// The operation reads each name again for each message, so a fault in a name field stands in for any
// standard exception at that moment.
struct ExceptionCase {
    const char* name;
    int input_name_throws_on_call;
    int output_name_throws_on_call;
    std::vector<std::string> log;  // "<in>" and "<out>" stand for the names
    bool output_written;
};

TEST_F(Condense, LogsStandardExceptionsAndGoesOnOrEnds) {
    // The input name is read first to open the file, so a fault there ends the run with only the
    // exception text. Its second read forms the reading message, and a fault there takes that
    // message's place while the run goes on. The output name's first read opens the output and its
    // second forms the success message, which follows the write.
    const std::vector<ExceptionCase> cases = {
        {"WhileOpeningTheInput", 1, 0, {"input field fault"}, false},
        {"WhileFormingTheReadingMessage", 2, 0, {"input field fault", "success"}, true},
        {"WhileOpeningTheOutput", 0, 1, {"reading", "output field fault"}, false},
        {"WhileFormingTheSuccessMessage", 0, 2, {"reading", "output field fault"}, true},
    };
    write_bytes(fields.input, equal_values_table());
    for (const auto& c : cases) {
        RecordingFields f;
        f.input = fields.input;
        // One output per case, so file_exists shows whether that case alone wrote its table.
        f.output = dir.file(std::string(c.name) + ".db");
        f.step_limit_eV = 40;
        f.input_name_throws_on_call = c.input_name_throws_on_call;
        f.output_name_throws_on_call = c.output_name_throws_on_call;
        run_condense(f, kC);

        std::vector<std::string> expected;
        for (const auto& entry : c.log) {
            // "reading" and "success" expand to the full messages with this case's names; any
            // other entry is an exception text as logged.
            if (entry == "reading") {
                expected.push_back(reading_message(f.input, 11));
            } else if (entry == "success") {
                expected.push_back(success_message(f.output, 4));
            } else {
                expected.push_back(entry);
            }
        }
        EXPECT_EQ(f.log, expected) << c.name;
        // ASSERT rather than EXPECT, so the bytes are never read from a file that does not exist.
        ASSERT_EQ(file_exists(f.output), c.output_written) << c.name;
        if (c.output_written) {
            EXPECT_EQ(read_bytes(f.output), as_written(kHeader + "10\t1e-05\t1e-07\n"
                                                                 "50\t1e-05\t1e-07\n"
                                                                 "90\t1e-05\t1e-07\n"
                                                                 "110\t1e-05\t1e-07\n"))
                << c.name;
        }
    }
}

}  // namespace
}  // namespace tables
