/*
 * Tests for the Kramers-Kronig table operation and the pieces it is built from. Whole runs of
 * run_kramers_kronig use a RecordingDialog inside a fresh temporary directory that is made the
 * working directory, so every file name is relative. Each run writes a fixture table and then
 * checks the bytes written, the log, the journal of field reads and event handling, and the
 * progress values. Other tests check the reference midpoint integrals against a numerical
 * principal value, the rule in grid_values, and the vector kernel at each width and thread count,
 * which must match the reference bit for bit. The last tests cover nested runs started from inside
 * event handling.
 */
#include "tables/kramers_kronig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tables/table_file.h"
#include "test_support.h"

namespace tables {
namespace {

using test::as_written;
using test::file_exists;
using test::read_bytes;
using test::TempDir;
using test::WorkingDirectory;
using test::write_bytes;

// The decimal point is '.', so the numbers written look like the expected texts below, such as
// "2.23933".
const NumberLocale kC{'.'};
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------------
// Recording stand-ins for the dialog

// Everything the operation does to the dialog, in order: "clear", "input", "output" (a field read),
// "log: <text>" and "events" (a run of event handling, however many calls). Progress values apart.
class RecordingDialog : public KramersKronigFields {
public:
    // The names given here are what the field reads return until set_input or set_output changes
    // them, even while a transform is running.
    RecordingDialog(std::string input, std::string output)
        : input_(std::move(input)), output_(std::move(output)) {}

    // Emptying the log as well as journaling the call lets a test see that a nested run's clear
    // wipes the outer run's earlier messages.
    void clear() override {
        journal.push_back("clear");
        log.clear();
    }
    void append(std::string_view message) override {
        journal.push_back("log: " + std::string(message));
        log.emplace_back(message);
    }
    std::string input_name() override {
        journal.push_back("input");
        return input_;
    }
    std::string output_name() override {
        journal.push_back("output");
        return output_;
    }
    void set_progress(int percent) override { progress.push_back(percent); }
    // Calls that come one after another become a single "events" entry, so the journal does not
    // depend on how often the kernel hands control to the event loop. on_first_events runs once,
    // at the first call, which is when a test edits fields or starts a nested run in the middle of
    // a transform.
    void process_events() override {
        ++event_calls;
        if (journal.empty() || journal.back() != "events") journal.push_back("events");
        if (event_calls == 1 && on_first_events) on_first_events(*this);
    }

    void set_input(std::string name) { input_ = std::move(name); }
    void set_output(std::string name) { output_ = std::move(name); }

    std::vector<std::string> journal;
    std::vector<std::string> log;  // what the log pane shows
    std::vector<int> progress;
    int event_calls = 0;
    std::function<void(RecordingDialog&)> on_first_events;

private:
    std::string input_;
    std::string output_;
};

// A plain progress sink for kernel calls that have no dialog. It keeps the values and only counts
// the event calls.
class RecordingProgress : public Progress {
public:
    void set_progress(int percent) override { values.push_back(percent); }
    void process_events() override { ++event_calls; }

    std::vector<int> values;
    int event_calls = 0;
};

// ---------------------------------------------------------------------------------------------------
// Fixtures

struct Row {
    double energy;
    double f2;
};

// The table is a title line, the column header, the caller's parameter line, which brings its own
// '#' and line end, the energy header, and then one row per entry with f1 set to 0. Seventeen
// significant digits let every energy and f2 value reach the reader exactly.
std::string table_text(const std::string& parameter_line, const std::vector<Row>& rows) {
    std::ostringstream out;
    out << "#Title\n#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n" << parameter_line << "#E(eV)\tf1\tf2\n";
    out.precision(17);
    for (const Row& r : rows) out << r.energy << "\t0\t" << r.f2 << "\n";
    return out.str();
}

// The lines of a written table, split at the library's line ends (CR LF on Windows), so that a stray
// carriage return stays visible.
std::vector<std::string> written_lines(const std::string& bytes) {
    // as_written gives the line end the library writes. Splitting on the whole sequence means a
    // lone carriage return left in a line stays part of that line's text, where the test can see
    // it.
    const std::string line_end = as_written("\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = bytes.find(line_end, start)) != std::string::npos;
         start = at + line_end.size()) {
        lines.push_back(bytes.substr(start, at - start));
    }
    // A last line that has no line end is kept too.
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// The data rows of a written table, without their header lines.
std::vector<std::string> data_lines(const std::string& bytes) {
    std::vector<std::string> lines = written_lines(bytes);
    // Drops the four header lines: title, column names, parameters and energy header. The min
    // keeps an output with fewer than four lines from being cut past its end, so an empty output
    // gives no data lines.
    lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(4, std::ssize(lines)));
    return lines;
}

std::vector<std::string> header_lines(const std::string& bytes) {
    std::vector<std::string> lines = written_lines(bytes);
    // Keeps only the four header lines. A shorter output is returned whole.
    if (lines.size() > 4) lines.resize(4);
    return lines;
}

// Reads the energy and then f1 from a tab-separated row. A row that does not parse leaves f1 at 0.
double f1_of(const std::string& data_line) {
    std::istringstream in(data_line);
    double e = 0, f1 = 0;
    in >> e >> f1;
    return f1;
}

// Runs the transform on one fixture and returns the output's bytes.
struct TransformRun {
    std::string output;
    RecordingDialog dialog;
};

// Each run gets its own directory, so "in.cff" and "out.cff" cannot clash with another test. A run
// that writes no file returns an empty output.
TransformRun run_on(const std::string& input_bytes) {
    TempDir dir;
    WorkingDirectory here(dir.path());
    write_bytes("in.cff", input_bytes);
    // The dialog lives in the returned struct, so its journal, log and progress can still be
    // checked after the run.
    TransformRun run{"", RecordingDialog("in.cff", "out.cff")};
    run_kramers_kronig(run.dialog, kC);
    if (file_exists("out.cff")) run.output = read_bytes("out.cff");
    return run;
}

// Four rows whose integrals and grid values are given in full below. Other tests also use them as
// a plain valid table.
const std::vector<Row> kWorkedExample = {{100, 1}, {150, 2}, {400, 3}, {700, 2}};

// ---------------------------------------------------------------------------------------------------
// The operation

TEST(KramersKronig, WorkedExampleWritesTheMendedRows) {
    const TransformRun run = run_on(table_text("#6\t12.011\t2.2\t0\n", kWorkedExample));
    // Each f1 is Z + frel + kGridScale times the point's grid value. With Z 6 and frel 0, 6 +
    // kGridScale × -5.90725 gives 2.23933. The title keeps the input's title text after the
    // input's name.
    EXPECT_EQ(run.output, as_written("#KK of in.cff -> Title\n"
                                     "#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n"
                                     "#6\t12.011\t2.2\t0\n"
                                     "#E(eV)\tf1\tf2\n"
                                     "100\t2.23933\t1\n"
                                     "150\t2.99104\t2\n"
                                     "400\t5.30928\t3\n"
                                     "700\t6.87581\t2\n"));
    EXPECT_EQ(run.dialog.log, (std::vector<std::string>{
                                  "Data input from in.cff successful. Starting KK...",
                                  "Kramers Kronig Transform successful for 4 values.",
                                  "KK result saved to out.cff values.",
                              }));
}

TEST(KramersKronig, WorkedExampleIntegralsAndGridValues) {
    std::vector<double> energy, f2;
    for (const Row& r : kWorkedExample) {
        energy.push_back(r.energy);
        f2.push_back(r.f2);
    }
    // There is one integral per row, and the last one is 0 because n rows have only n - 1
    // midpoints. A grid point takes the mean of the intervals on either side of it, and an end
    // point takes its one interval. For example, point 1 is (-5.90725 + -3.54567) / 2 = -4.72646
    // and point 3 is 1.37571.
    const std::vector<double> integral = midpoint_integrals_reference(energy, f2);
    const std::vector<double> expected_integral = {-5.90725, -3.54567, 1.37571, 0};
    const std::vector<double> grid = grid_values(energy, integral);
    const std::vector<double> expected_grid = {-5.90725, -4.72646, -1.08498, 1.37571};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(integral[k], expected_integral[k], 5e-6) << k;
        EXPECT_NEAR(grid[k], expected_grid[k], 5e-6) << k;
    }
}

TEST(KramersKronig, FieldsAreReadWhenTheyAreNeeded) {
    const TransformRun run = run_on(table_text("#6\t12\t2\t0\n", kWorkedExample));
    // The input is read twice, once to open it and once for the message. The output is also read
    // twice after the transform: once to open it, and once for the saved message.
    EXPECT_EQ(run.dialog.journal, (std::vector<std::string>{
                                      "clear",
                                      "input",
                                      "input",
                                      "log: Data input from in.cff successful. Starting KK...",
                                      "events",
                                      "log: Kramers Kronig Transform successful for 4 values.",
                                      "output",
                                      "output",
                                      "log: KK result saved to out.cff values.",
                                  }));
}

// The output field chooses the file after the transform; the title names the input the data came from.
TEST(KramersKronig, NamesEditedDuringTheTransformChooseTheOutputButNotTheTitle) {
    TempDir dir;
    WorkingDirectory here(dir.path());
    write_bytes("in.cff", table_text("#6\t12\t2\t0\n", kWorkedExample));
    RecordingDialog dialog("in.cff", "first.cff");
    // These edits come at the first event handling, after the input has been read and before the
    // output field is read.
    dialog.on_first_events = [](RecordingDialog& d) {
        d.set_input("edited.cff");
        d.set_output("second.cff");
    };
    run_kramers_kronig(dialog, kC);

    // The output name is read only after the transform, so the name given at the start is never
    // used.
    EXPECT_FALSE(file_exists("first.cff"));
    ASSERT_TRUE(file_exists("second.cff"));
    const std::string out = read_bytes("second.cff");
    // The title keeps the name read when the input was opened, not the edited one.
    EXPECT_EQ(header_lines(out)[0], "#KK of in.cff -> Title");
    EXPECT_EQ(data_lines(out)[1], "150\t2.99104\t2");  // the data of the file opened at the start
    EXPECT_EQ(dialog.log, (std::vector<std::string>{
                              "Data input from in.cff successful. Starting KK...",
                              "Kramers Kronig Transform successful for 4 values.",
                              "KK result saved to second.cff values.",
                          }));
}

// Fewer than two rows give no midpoint, so there is no event handling and the progress is just 0
// and 100. One row therefore gets Z + frel alone: 26 + 0.5 = 26.5. Two rows give 26.5 + kGridScale
// × -1.3270555 = 25.6552.
TEST(KramersKronig, SmallTables) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::string> data;  // rows written
        std::vector<int> progress;
        bool events;
    };
    // Two rows: both get Z + frel + scale x the one segment's exact integral, -1.3270555...
    // (cross-checked below against a numerical principal value).
    const Case cases[] = {
        {"no rows", {}, {}, {0, 100}, false},
        {"one row", {{100, 3}}, {"100\t26.5\t3"}, {0, 100}, false},
        {"two rows", {{100, 1}, {200, 3}}, {"100\t25.6552\t1", "200\t25.6552\t3"}, {0, 0, 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransformRun run = run_on(table_text("#26\t55.85\t7.86\t0.5\n", c.rows));
        EXPECT_EQ(data_lines(run.output), c.data);
        EXPECT_EQ(run.dialog.progress, c.progress);
        EXPECT_EQ(run.dialog.event_calls > 0, c.events);
        // The second message reports the number of rows, including 0 and 1.
        EXPECT_EQ(run.dialog.log[1],
                  "Kramers Kronig Transform successful for " + std::to_string(c.rows.size()) + " values.");
    }
}

TEST(KramersKronig, DrivesTheDialogsProgressBar) {
    std::vector<Row> rows;
    // 1002 rows give 1001 midpoints. That is enough for two intermediate progress values as well
    // as the two zeros and the final 100.
    for (int k = 0; k < 1002; ++k) rows.push_back({10.0 + k, 1.0});
    const TransformRun run = run_on(table_text("#6\t12\t2\t0\n", rows));
    EXPECT_EQ(run.dialog.progress, (std::vector<int>{0, 0, 49, 99, 100}));
}

// Built once and shared by both long-title cases. Its length is far beyond the reader's buffer.
const std::string kLongTitle = test::varied_letters(700'000);

TEST(KramersKronig, TitleLines) {
    struct Case {
        const char* name;
        std::string input_bytes;
        std::string file_name;  // UTF-8
        std::string expected_start;
    };
    // Each expected text is only a prefix of the output. When a table has no parameter line, the
    // expected parameters are written as four zeros. A carriage return or a NUL ends the title
    // text, and the bytes before it are copied as they are.
    const Case cases[] = {
        {"title with line end", "#Title\n", "in.cff",
         "#KK of in.cff -> Title\n#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n#0\t0\t0\t0\n"},
        // The title line always ends with a line end, or the next header line would join it.
        {"empty input", "", "in.cff",
         "#KK of in.cff -> \n#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n#0\t0\t0\t0\n"},
        {"empty first line", "\n", "in.cff", "#KK of in.cff -> \n#Z\tA(g/mol)"},
        {"title without line end", "#T", "in.cff", "#KK of in.cff -> T\n#Z\tA(g/mol)"},
        {"NUL in the title", std::string("#T\0x\n#\n", 7), "in.cff", "#KK of in.cff -> T\n#Z\tA(g/mol)"},
        {"carriage return line end", "#T\r\n", "in.cff", "#KK of in.cff -> T\n#Z"},
        {"title copied byte for byte", "#\xE9t\xE9\n", "in.cff", "#KK of in.cff -> \xE9t\xE9\n#Z"},
        // Far longer than the reader's buffer and the pieces it is written in.
        {"long title", "#" + kLongTitle + "\r\n#Z\n", "in.cff", "#KK of in.cff -> " + kLongTitle + "\n#Z"},
        {"long title without line end", "#" + kLongTitle, "in.cff",
         "#KK of in.cff -> " + kLongTitle + "\n#Z"},
        // a-acute is Latin-1; Omega is one UTF-16 unit above 255; the emoji is two.
        {"name beyond Latin-1", "#Title\n", "d\xC3\xA1ta\xCE\xA9\xF0\x9F\x98\x80.cff",
         "#KK of d\xE1ta???.cff -> Title\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WorkingDirectory here(dir.path());
        write_bytes(c.file_name, c.input_bytes);
        RecordingDialog dialog(c.file_name, "out.cff");
        run_kramers_kronig(dialog, kC);
        const std::string out = read_bytes("out.cff");
        // Turns each "\n" into the platform's line end, so one expectation holds on every system.
        const std::string expected_start = as_written(c.expected_start);
        EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
        // The log keeps the UTF-8 name, while the title line gets its Latin-1 form: in the last
        // case, one '?' for the Omega and two for the emoji.
        EXPECT_EQ(dialog.log.front(), "Data input from " + c.file_name + " successful. Starting KK...");
    }
}

// Each UTF-16 unit above 255 becomes one '?', so a character beyond the BMP gives two. A byte that
// starts no character, or a sequence that is cut short, gives a single '?'.
TEST(KramersKronig, Latin1Conversion) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain.cff", "plain.cff"},
        {"\xC3\xBF", "\xFF"},        // U+00FF, the last Latin-1 character
        {"\xC4\x80", "?"},           // U+0100
        {"\xE2\x82\xAC", "?"},       // the euro sign
        {"\xF0\x9F\x98\x80", "??"},  // beyond the BMP: a surrogate pair
        {"a\xFF"
         "b",
         "a?b"},        // a byte that starts no character
        {"\xC3", "?"},  // cut short
    };
    for (const auto& [utf8, latin1] : cases) EXPECT_EQ(latin1_or_question_marks(utf8), latin1) << utf8;
}

// A zero atomic number puts a warning before the start message, and the run still finishes. Z 0 +
// frel 0.5 + kGridScale × -1.3270555 is the first row's f1.
TEST(KramersKronig, ZeroAtomicNumberWarnsAndGoesOn) {
    const TransformRun run = run_on(table_text("#0\t1\t1\t0.5\n", {{100, 1}, {200, 3}}));
    EXPECT_EQ(run.dialog.log, (std::vector<std::string>{
                                  "Be aware that Z=0",
                                  "Data input from in.cff successful. Starting KK...",
                                  "Kramers Kronig Transform successful for 2 values.",
                                  "KK result saved to out.cff values.",
                              }));
    EXPECT_EQ(header_lines(run.output)[2], "#0\t1\t1\t0.5");
    EXPECT_NEAR(f1_of(data_lines(run.output)[0]), 0.5 - kGridScale * 1.3270555, 1e-5);
}

// Each of these cases ends before any progress is shown and before an output is opened. A
// parameter count other than four stops after a single input read. A file that cannot be opened
// costs a second read, for the error message.
TEST(KramersKronig, EarlyEndsWriteNothing) {
    struct Case {
        const char* name;
        const char* input_bytes;  // nullptr: no such file
        const char* input_name;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"five parameters",
         "#T\n#Z\n#1\t2\t3\t4\t5\n#E\n100\t0\t1\n200\t0\t2\n",
         "in.cff",
         {"clear", "input", "log: Input parameter error: Should be 4 but is 5"}},
        {"parameters without line end",
         "#T\n#Z\n#1\t2\t3\t4",
         "in.cff",
         {"clear", "input", "log: Input parameter error: Should be 4 but is 3"}},
        {"missing input",
         nullptr,
         "missing.cff",
         {"clear", "input", "input", "log: File open error: missing.cff"}},
        {"empty input name", nullptr, "", {"clear", "input", "input", "log: File open error: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WorkingDirectory here(dir.path());
        // nullptr writes no file at all, so opening the given name fails.
        if (c.input_bytes) write_bytes("in.cff", c.input_bytes);
        RecordingDialog dialog(c.input_name, "out.cff");
        run_kramers_kronig(dialog, kC);
        EXPECT_EQ(dialog.journal, c.journal);
        EXPECT_TRUE(dialog.progress.empty());
        EXPECT_FALSE(file_exists("out.cff"));
    }
}

TEST(KramersKronig, AnOutputThatCannotBeSavedIsReportedNotPassedOffAsSaved) {
    // An empty name, a path in a folder that does not exist, and the working directory itself all
    // fail to open as an output file.
    for (const std::string& output :
         {std::string(""), std::string("no-such-dir/out.cff"), std::string(".")}) {
        SCOPED_TRACE(output);
        TempDir dir;
        WorkingDirectory here(dir.path());
        write_bytes("in.cff", table_text("#6\t12\t2\t0\n", kWorkedExample));
        RecordingDialog dialog("in.cff", output);
        run_kramers_kronig(dialog, kC);
        EXPECT_EQ(dialog.log, (std::vector<std::string>{
                                  "Data input from in.cff successful. Starting KK...",
                                  "Kramers Kronig Transform successful for 4 values.",
                                  "File output error, could not open " + output,
                              }));
    }
}

// The input is read in full before the output is opened, so writing over the same name leaves the
// finished transform in the file.
TEST(KramersKronig, OutputNameEqualToInputReplacesTheInput) {
    TempDir dir;
    WorkingDirectory here(dir.path());
    write_bytes("t.cff", table_text("#6\t12\t2\t0\n", kWorkedExample));
    RecordingDialog dialog("t.cff", "t.cff");
    run_kramers_kronig(dialog, kC);
    const std::string out = read_bytes("t.cff");
    EXPECT_EQ(header_lines(out)[0], "#KK of t.cff -> Title");
    EXPECT_EQ(data_lines(out).back(), "700\t6.87581\t2");
}

// A dialog whose field reads fail at a chosen moment, as a failed allocation would.
class FailingDialog : public RecordingDialog {
public:
    using RecordingDialog::RecordingDialog;
    // The read count starts at 1 on the first call. The default fail value of 0 therefore never
    // matches, and an unconfigured dialog never throws.
    std::string input_name() override {
        if (++input_reads == fail_input_read) throw std::runtime_error("input read failed");
        return RecordingDialog::input_name();
    }
    std::string output_name() override {
        if (++output_reads == fail_output_read) throw std::runtime_error("output read failed");
        return RecordingDialog::output_name();
    }
    int input_reads = 0, output_reads = 0;
    int fail_input_read = 0, fail_output_read = 0;
};

TEST(KramersKronig, AFailureWhileReadingOrWritingEndsTheTransform) {
    TempDir dir;
    WorkingDirectory here(dir.path());
    write_bytes("in.cff", table_text("#6\t12\t2\t0\n", kWorkedExample));

    FailingDialog reading("in.cff", "out.cff");
    // The thrown message becomes the only log line after clear, and no start message follows.
    reading.fail_input_read = 1;  // the read that opens the input
    run_kramers_kronig(reading, kC);
    // A table read only in part would be written as if it were the whole one: nothing is written.
    EXPECT_EQ(reading.log, (std::vector<std::string>{"input read failed"}));
    EXPECT_FALSE(file_exists("out.cff"));

    FailingDialog writing("in.cff", "out2.cff");
    // The file is already complete when the second output read fails, which is why four data rows
    // are checked below.
    writing.fail_output_read = 2;  // the read for the final message, after the file is saved
    run_kramers_kronig(writing, kC);
    EXPECT_EQ(writing.log, (std::vector<std::string>{
                               "Data input from in.cff successful. Starting KK...",
                               "Kramers Kronig Transform successful for 4 values.",
                               "output read failed",
                           }));
    EXPECT_EQ(data_lines(read_bytes("out2.cff")).size(), 4u);
}

TEST(KramersKronig, EqualNeighbouringEnergiesGiveFiniteF1AndTheGridRule) {
    // Six significant digits make the two points either side of an absorption edge one energy.
    const std::vector<Row> rows = {{1800, 0.4},  {1820, 0.41}, {1838.9, 0.42}, {1838.9, 3.9},
                                   {1850, 3.85}, {1900, 3.7},  {1900, 3.6},    {2100, 3.2}};
    const TransformRun run = run_on(table_text("#14\t28.086\t2.33\t0\n", rows));
    const std::vector<std::string> data = data_lines(run.output);
    ASSERT_EQ(data.size(), rows.size());
    for (const std::string& line : data) EXPECT_TRUE(std::isfinite(f1_of(line))) << line;

    std::vector<double> energy, f2;
    for (const Row& r : rows) {
        energy.push_back(r.energy);
        f2.push_back(r.f2);
    }
    const std::vector<double> integral = midpoint_integrals_reference(energy, f2);
    // An interval of zero width contributes 0, here [1838.9, 1838.9] and [1900, 1900].
    EXPECT_EQ(integral[2], 0.0);  // [1838.9, 1838.9] is empty
    EXPECT_EQ(integral[5], 0.0);
    // Either side of an empty interval, a grid point takes its one non-empty neighbour.
    EXPECT_EQ(f1_of(data[2]), std::stod(format_number(kGridScale * integral[1] + 14)));
    EXPECT_EQ(f1_of(data[3]), std::stod(format_number(kGridScale * integral[3] + 14)));
}

TEST(GridValues, MeanOfTheNonEmptyIntervalsBeside) {
    struct Case {
        std::vector<double> energy;
        std::vector<double> integral;
        std::vector<double> grid;
    };
    // The last integral is never used. In {1, 2, 3} the grid is 2, then (2 + 4) / 2 = 3, then 4. A
    // point whose only neighbouring intervals are empty gets 0, as the first point of {1, 1, 2}
    // and every point of {2, 2} do.
    const Case cases[] = {
        {{}, {}, {}},
        {{5}, {0}, {0}},
        {{1, 2}, {5, 0}, {5, 5}},
        {{1, 2, 3}, {2, 4, 0}, {2, 3, 4}},
        {{1, 1, 2}, {0, 6, 0}, {0, 6, 6}},
        {{1, 2, 2, 3}, {4, 0, 8, 0}, {4, 4, 8, 8}},
        {{2, 2}, {0, 0}, {0, 0}},
        {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {{3, 2, 1}, {2, 6, 0}, {2, 4, 6}},     // falling energies are intervals like any
        {{1, kNan, 2}, {2, 6, 0}, {2, 4, 6}},  // NaN equals nothing: no interval is empty
    };
    for (const Case& c : cases) EXPECT_EQ(grid_values(c.energy, c.integral), c.grid);
}

// ---------------------------------------------------------------------------------------------------
// The exact segment formula against a numerical principal value

// PV of the integral of E f(E) / (v^2 - E^2) over [a, b], f linear through (a, fa), (b, fb), taken
// as the smooth remainder after the pole at v is split off: with g(E) = E f(E) / (v + E),
// PV = integral of (g(E) - g(v)) / (v - E) + g(v) ln(|v - a| / |v - b|).
double numerical_principal_value(double a, double b, double fa, double fb, double v) {
    // The integrand (g(e) - g(v)) / (v - e) is smooth, so the midpoint rule handles it, and the
    // logarithm adds back the part with the pole. The panel count is even, so when v is the
    // midpoint of [a, b] it falls on a panel edge and no sample is taken at e = v, where the
    // quotient would be 0/0.
    const auto f = [&](double e) { return fa + (fb - fa) * (e - a) / (b - a); };
    const auto g = [&](double e) { return e * f(e) / (v + e); };
    const int panels = 200000;
    const double h = (b - a) / panels;
    double sum = 0;
    for (int p = 0; p < panels; ++p) {
        const double e = a + (p + 0.5) * h;
        sum += (g(e) - g(v)) / (v - e);
    }
    return sum * h + g(v) * std::log(std::abs(v - a) / std::abs(v - b));
}

TEST(ExactSegments, AgreeWithANumericalPrincipalValue) {
    // Tables that lie wholly inside the near-pole window, so that every segment is integrated exactly.
    const std::vector<std::vector<Row>> cases = {
        {{100, 1}, {200, 3}},
        {{100, 1}, {150, 2}, {180, 0.5}},
        {{30, 4}, {31, 4.2}, {35, 3}, {60, 1}, {61, 7}},
        {{200, 1}, {150, 5}, {120, 2}},  // falling
    };
    for (const auto& rows : cases) {
        std::vector<double> energy, f2;
        for (const Row& r : rows) {
            energy.push_back(r.energy);
            f2.push_back(r.f2);
        }
        const std::vector<double> integral = midpoint_integrals_reference(energy, f2);
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
            // v is the midpoint between rows i and i + 1. The expected value adds up the
            // contributions of every segment.
            const double v = (energy[i] + energy[i + 1]) / 2;
            double expected = 0;
            for (std::size_t k = 1; k < rows.size(); ++k) {
                expected += numerical_principal_value(energy[k - 1], energy[k], f2[k - 1], f2[k], v);
            }
            // A relative tolerance for large integrals and an absolute one of 1e-7 below magnitude
            // 1.
            EXPECT_NEAR(integral[i], expected, 1e-7 * std::max(1.0, std::abs(expected))) << "midpoint " << i;
        }
    }
    // The exact two-row value also used by SmallTables and ZeroAtomicNumberWarnsAndGoesOn.
    EXPECT_NEAR(midpoint_integrals_reference({100, 200}, {1, 3})[0], -1.3270555, 5e-8);
}

// ---------------------------------------------------------------------------------------------------
// The fast kernel

// Bit for bit; NaN counts as equal to NaN, as a sign or payload of NaN is no value (and is written
// "nan" either way).
bool same_double(double x, double y) {
    // Equal bit patterns also tell 0.0 apart from -0.0.
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y) ||
           (std::isnan(x) && std::isnan(y));
}

struct Table {
    std::vector<double> energy;
    std::vector<double> f2;
};

// Geometric steps from `from` to `to`. The exponent divides by n - 1, so the function is used with
// n of at least 2. With 3000, 10 and 30000, each step multiplies by 3000^(1/2999).
std::vector<double> logarithmic_grid(std::size_t n, double from, double to) {
    std::vector<double> energy;
    for (std::size_t k = 0; k < n; ++k) {
        energy.push_back(from * std::pow(to / from, static_cast<double>(k) / static_cast<double>(n - 1)));
    }
    return energy;
}

// The energies given, with random f2 values.
Table with_random_f2(std::vector<double> energy, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> value(0.0, 10.0);
    Table t{std::move(energy), {}};
    for (std::size_t k = 0; k < t.energy.size(); ++k) t.f2.push_back(value(rng));
    return t;
}

// n energies drawn from {from, from + step, ..., to}: unsorted, with repeats.
std::vector<double> random_raster(std::size_t n, int from, int to, double step, std::mt19937_64& rng) {
    std::uniform_int_distribution<int> index(from, to);
    std::vector<double> energy;
    for (std::size_t k = 0; k < n; ++k) energy.push_back(index(rng) * step);
    return energy;
}

struct KernelCase {
    const char* name;
    std::function<Table(std::mt19937_64&)> make;
};

// Every case draws from the one seeded generator in turn, so the tables depend on the order of the
// cases.
const KernelCase kKernelCases[] = {
    {"logarithmic grid, a fifth of the terms near the pole",
     [](std::mt19937_64& rng) { return with_random_f2(logarithmic_grid(3000, 10, 30000), rng); }},
    {"linear grid with equal pairs at edges",
     [](std::mt19937_64& rng) {
         std::vector<double> energy;
         // Rounding to 0.1 eV gives 10, 11.2, 12.4, and so on. The loop below copies every 137th
         // energy from row 100 on into the next row, which makes pairs of equal energies.
         for (std::size_t k = 0; k < 2500; ++k) energy.push_back(std::round((10 + 1.2 * k) * 10) / 10);
         for (std::size_t k = 100; k + 1 < energy.size(); k += 137) energy[k + 1] = energy[k];
         return with_random_f2(energy, rng);
     }},
    {"falling energies",
     [](std::mt19937_64& rng) { return with_random_f2(logarithmic_grid(2000, 3000, 10), rng); }},
    {"unsorted on a half-eV raster: repeats and midpoints on nodes",
     [](std::mt19937_64& rng) { return with_random_f2(random_raster(2000, 0, 3000, 0.5, rng), rng); }},
    {"negative energies",
     [](std::mt19937_64& rng) { return with_random_f2(random_raster(1500, -400, 400, 1, rng), rng); }},
    {"window edges: differences of exactly 200 eV",
     [](std::mt19937_64& rng) {
         std::vector<double> energy;  // rising in 50 eV steps, falling back, rising again
         // The energies run 100, 150, …, 20050 and then jump back to 100. Rows four apart differ
         // by exactly 200 eV.
         for (std::size_t k = 0; k < 1200; ++k) energy.push_back(100 + 50.0 * static_cast<double>(k % 400));
         return with_random_f2(energy, rng);
     }},
    {"NaN, infinities and zeros among the values",
     [](std::mt19937_64& rng) {
         Table t = with_random_f2(logarithmic_grid(2000, 10, 30000), rng);
         std::uniform_int_distribution<std::size_t> at(0, 1999);
         // The positions are random and may coincide, so a later special value can overwrite an
         // earlier one.
         for (double special : {kNan, kNan, kInf, -kInf, 0.0, -0.0}) t.energy[at(rng)] = special;
         for (double special : {kNan, kInf, 0.0}) t.f2[at(rng)] = special;
         return t;
     }},
};

// Each path of the kernel, named with its width so that every one shows in the test list. A path that
// this processor lacks is skipped, not passed.
struct WidthCase {
    const char* name;
    detail::VectorWidth width;
};

// GoogleTest calls this to print the parameter in failure messages.
void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.name; }

class KernelWidth : public ::testing::TestWithParam<WidthCase> {
protected:
    void SetUp() override {
        // A skip shows in the results as skipped, so a width that was never run cannot count as a
        // pass.
        if (!detail::has_vector_width(GetParam().width)) {
            GTEST_SKIP() << "this processor has no " << GetParam().name << " vector unit";
        }
    }

    std::vector<double> integrals(const Table& t, unsigned threads) {
        RecordingProgress progress;
        return detail::midpoint_integrals(t.energy, t.f2, progress, threads, GetParam().width);
    }
};

TEST_P(KernelWidth, EqualsTheReferenceBitForBit) {
    // A fixed seed makes every table the same from run to run.
    std::mt19937_64 rng(20240611);
    for (const KernelCase& c : kKernelCases) {
        SCOPED_TRACE(c.name);
        const Table t = c.make(rng);
        const std::vector<double> expected = midpoint_integrals_reference(t.energy, t.f2);
        for (unsigned threads : {1u, 3u, 0u}) {
            const std::vector<double> got = integrals(t, threads);
            ASSERT_EQ(got.size(), expected.size());
            int mismatches = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                // Every mismatch is counted, but only the first five are reported, which keeps a
                // broken path from flooding the output.
                if (!same_double(got[i], expected[i]) && ++mismatches <= 5) {
                    ADD_FAILURE() << "threads " << threads << ", midpoint " << i << ": " << got[i] << " vs "
                                  << expected[i];
                }
            }
            EXPECT_EQ(mismatches, 0) << "threads " << threads;
        }
    }
}

TEST_P(KernelWidth, EqualsTheReferenceOnEveryShortLength) {
    // Lengths around the vector blocks, with poles everywhere.
    std::mt19937_64 rng(99);
    for (std::size_t n = 0; n <= 40; ++n) {
        // Multiples of 5 from 0 to 300 drawn 0 to 40 times, so repeats are common and midpoints
        // often land on nodes.
        const Table t = with_random_f2(random_raster(n, 0, 60, 5, rng), rng);
        const std::vector<double> expected = midpoint_integrals_reference(t.energy, t.f2);
        for (unsigned threads : {1u, 0u}) {
            const std::vector<double> got = integrals(t, threads);
            ASSERT_EQ(got.size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_TRUE(same_double(got[i], expected[i])) << "n " << n << ", midpoint " << i;
            }
        }
    }
}

// The name generator gives each instance its case name, so failures read
// Paths/KernelWidth.<test>/Width256 and so on.
INSTANTIATE_TEST_SUITE_P(Paths, KernelWidth,
                         ::testing::Values(WidthCase{"Width512", detail::VectorWidth::k512},
                                           WidthCase{"Width256", detail::VectorWidth::k256},
                                           WidthCase{"Width128", detail::VectorWidth::k128},
                                           WidthCase{"Scalar", detail::VectorWidth::kScalar}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Kernel, ProgressValues) {
    struct Case {
        std::size_t n;
        std::vector<int> values;
    };
    // Every list fits floor(100 × 500k / n) for k = 1, 2, …, followed by 100. For 2501 rows, 500 /
    // 2501 gives 19 and 2000 / 2501 gives 79. For 1001 rows, 500 / 1001 gives 49.
    const Case cases[] = {
        {0, {0, 100}},
        {1, {0, 100}},
        {2, {0, 0, 100}},
        {501, {0, 0, 100}},
        {502, {0, 0, 99, 100}},
        {1001, {0, 0, 49, 100}},
        {1002, {0, 0, 49, 99, 100}},
        {2501, {0, 0, 19, 39, 59, 79, 100}},
    };
    for (const Case& c : cases) {
        std::vector<double> energy, f2;
        for (std::size_t k = 0; k < c.n; ++k) {
            energy.push_back(10.0 + static_cast<double>(k));
            f2.push_back(1.0);
        }
        for (unsigned threads : {1u, 0u}) {
            RecordingProgress progress;
            midpoint_integrals(energy, f2, progress, threads);
            EXPECT_EQ(progress.values, c.values) << "n " << c.n << ", threads " << threads;
            EXPECT_EQ(progress.event_calls > 0, c.n >= 2) << "n " << c.n;
        }
    }
}

TEST(Kernel, ANestedTransformInsideTheEventsKeepsBothResults) {
    TempDir dir;
    WorkingDirectory here(dir.path());
    std::mt19937_64 rng(5);
    const Table big = with_random_f2(logarithmic_grid(3000, 10, 30000), rng);
    std::vector<Row> rows;
    for (std::size_t k = 0; k < big.energy.size(); ++k) rows.push_back({big.energy[k], big.f2[k]});
    write_bytes("a.cff", table_text("#26\t55.85\t7.86\t0\n", rows));
    write_bytes("b.cff", table_text("#6\t12\t2\t0\n", kWorkedExample));

    // Each alone, for comparison.
    RecordingDialog alone_a("a.cff", "alone_a.cff");
    run_kramers_kronig(alone_a, kC);
    RecordingDialog alone_b("b.cff", "alone_b.cff");
    run_kramers_kronig(alone_b, kC);

    // While a is transformed, the user points the fields at b, presses the button again, and then
    // names another output for a.
    RecordingDialog dialog("a.cff", "unused.cff");
    // The nested run reads b.cff and writes out_b.cff. The output is changed only after it
    // returns, so the outer run reads out_a.cff when its own transform ends.
    dialog.on_first_events = [](RecordingDialog& d) {
        d.set_input("b.cff");
        d.set_output("out_b.cff");
        run_kramers_kronig(d, kC);
        d.set_output("out_a.cff");
    };
    run_kramers_kronig(dialog, kC);

    EXPECT_EQ(read_bytes("out_b.cff"), read_bytes("alone_b.cff"));
    // The data must match running a alone, which shows the nested run did not disturb the outer
    // run's results.
    EXPECT_EQ(data_lines(read_bytes("out_a.cff")), data_lines(read_bytes("alone_a.cff")));
    EXPECT_EQ(header_lines(read_bytes("out_a.cff"))[0], "#KK of a.cff -> Title");
    EXPECT_FALSE(file_exists("unused.cff"));
    // The nested run cleared the log; the outer run's later messages follow its own.
    EXPECT_EQ(dialog.log, (std::vector<std::string>{
                              "Data input from b.cff successful. Starting KK...",
                              "Kramers Kronig Transform successful for 4 values.",
                              "KK result saved to out_b.cff values.",
                              "Kramers Kronig Transform successful for 3000 values.",
                              "KK result saved to out_a.cff values.",
                          }));
    // The nested run moves the bar 0 .. 100 after the outer run's first two values.
    const std::vector<int> start(dialog.progress.begin(), dialog.progress.begin() + 5);
    // The outer run's 0, 0 come first, then the nested four-row run's 0, 0, 100.
    EXPECT_EQ(start, (std::vector<int>{0, 0, 0, 0, 100}));
    EXPECT_EQ(dialog.progress.back(), 100);
}

TEST(Kernel, PressesPastTheNestingLimitAreRefusedAndEveryRunningTransformEndsWhole) {
    TempDir dir;
    WorkingDirectory here(dir.path());
    write_bytes("b.cff", table_text("#6\t12\t2\t0\n", kWorkedExample));
    RecordingDialog alone("b.cff", "alone.cff");
    run_kramers_kronig(alone, kC);

    // Every transform presses the button once more at its first event handling.
    struct PressingDialog : RecordingDialog {
        using RecordingDialog::RecordingDialog;
        std::function<void()> press;
        void process_events() override {
            // Only the first event handling after a start message presses the button. Pushing
            // "events" then keeps later calls in the same run from pressing again.
            if (journal.back() != "log: Data input from b.cff successful. Starting KK...") return;
            journal.push_back("events");
            press();
        }
    };
    PressingDialog pressing("b.cff", "out.cff");
    int presses = 0;
    pressing.press = [&] {
        ++presses;
        run_kramers_kronig(pressing, kC);
    };
    pressing.press();

    // The first press, plus one for each accepted run's nested press. The last of these is the one
    // that is refused.
    EXPECT_EQ(presses, kMaxNestedTransforms + 1);
    EXPECT_EQ(read_bytes("out.cff"), read_bytes("alone.cff"));
    const auto count = [&](const std::string& m) {
        return std::count(pressing.log.begin(), pressing.log.end(), m);
    };
    // The refused press logs its message once, right after the innermost accepted run's start
    // message. That run's clear had wiped everything logged before it.
    EXPECT_EQ(count(too_many_transforms_message()), 1);
    // Every accepted run finishes and saves its file, so the saved message appears once per
    // nesting level.
    EXPECT_EQ(count("KK result saved to out.cff values."), kMaxNestedTransforms);
    EXPECT_EQ(pressing.log.front(), "Data input from b.cff successful. Starting KK...");
    EXPECT_EQ(pressing.log[1], too_many_transforms_message());
    // The limit is per chain of nested runs: a later press starts afresh.
    run_kramers_kronig(alone, kC);
    EXPECT_EQ(alone.log.back(), "KK result saved to alone.cff values.");
}

TEST(Kernel, TheProgramUsesTheWidestUnitThisProcessorHas) {
    // 128 is the floor, so only 512 and 256 are checked, widest first. The cast compares the
    // enumerator's value with kernel_vector_bits(), which means a pass needs those enumerators to
    // hold 512 and 256.
    int widest = 128;
    for (const auto width : {detail::VectorWidth::k512, detail::VectorWidth::k256}) {
        if (detail::has_vector_width(width)) {
            widest = static_cast<int>(width);
            break;
        }
    }
    EXPECT_EQ(kernel_vector_bits(), widest);
}

}  // namespace
}  // namespace tables
