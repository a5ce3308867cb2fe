/*
 * Runs run_compound end to end. Each test writes small element tables into a fresh working
 * directory, fills a RecordingDialog with row counts, names and output choices, and runs the
 * compound. It then compares the dialog's message log, the order of the field reads it recorded
 * and the lines of the written table. The recorded calls are split at the data-source read, so the
 * element-list half and the output half are checked apart; the output half must stay empty
 * whenever reading ends early. Parameterised suites cover how typed names become paths, how counts
 * weight f1, f2 and the formula mass, and how later tables must match the first table's energies.
 * Further suites cover how density, volume or the first element's values drive the delta-beta
 * conversion, and how failures while writing end the run.
 */
#include "tables/compound.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tables/table_file.h"
#include "test_support.h"

namespace tables {
namespace {

using test::file_exists;
using test::TempDir;
using test::WorkingDirectory;
using test::write_bytes;

using Lines = std::vector<std::string>;

// A locale with '.' as decimal separator, passed to every run_compound call and to the parsing in
// the scaling test, so written numbers match the expected strings.
const NumberLocale kC{'.'};

// A dialog that answers from its members and records every call, in order.
class RecordingDialog : public CompoundFields {
public:
    // One element row: count is the row's multiplier and name the typed symbol or file. The
    // call-order tests expect a row with count 0 to be skipped without its name ever being read.
    struct Row {
        int count = 0;
        std::string name;
    };
    // All five rows start with count 0 and an empty name. atom_count and atom_name index with
    // at(), so a row outside 0..4 throws std::out_of_range instead of reading past the array.
    std::array<Row, 5> rows{};
    // Defaults to using names as typed, so tests that write A.tab into the working directory need
    // not set a source.
    int source = kDataSourceByFileName;
    bool as_delta_beta = false;
    double density_g_per_cm3 = 0.0;
    double volume_nm3 = 0.0;
    // A relative name, so the table lands in the fixture's temporary working directory.
    std::string output = "out.db";
    // The next message that starts with this throws instead of being appended.
    std::optional<std::string> throw_when_appending;
    // When set, every output_name read throws, so a test can check that a failure in the output
    // half ends the run with the exception text as the last message.
    bool throw_on_output_name = false;

    Lines log;    // messages since the last clear
    Lines calls;  // every field read and every clear

    // The clear is recorded in calls as well, so tests can see that it comes before any count is
    // read.
    void clear() override {
        calls.push_back("clear");
        log.clear();
    }
    // Throws once, for the first message that starts with the given text, and then resets. The
    // failing message is not appended; the expected logs instead end with the exception text that
    // run_compound appends in its place.
    void append(std::string_view message) override {
        if (throw_when_appending && message.starts_with(*throw_when_appending)) {
            throw_when_appending.reset();
            throw std::runtime_error("injected while appending: " + std::string(message));
        }
        log.emplace_back(message);
    }
    // Each read is recorded before its value is returned, so a read that throws, as rows.at can,
    // still shows in calls.
    int atom_count(int row) override {
        calls.push_back("atom_count " + std::to_string(row));
        return rows.at(row).count;
    }
    std::string atom_name(int row) override {
        calls.push_back("atom_name " + std::to_string(row));
        return rows.at(row).name;
    }
    int data_source() override {
        calls.push_back("data_source");
        return source;
    }
    bool save_as_delta_beta() override {
        calls.push_back("save_as_delta_beta");
        return as_delta_beta;
    }
    double density() override {
        calls.push_back("density");
        return density_g_per_cm3;
    }
    double atoms_volume() override {
        calls.push_back("atoms_volume");
        return volume_nm3;
    }
    // The read is recorded before the injected throw, so the call list shows it even when it
    // fails.
    std::string output_name() override {
        calls.push_back("output_name");
        if (throw_on_output_name) throw std::runtime_error("injected while reading the output name");
        return output;
    }

    /// The calls that follow the data-source read: those of the output half.
    Lines calls_after_data_source() const {
        // Stops at the first data_source entry. If the source was never read, nothing counts as
        // output half and the result is empty.
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "data_source")
                return Lines(calls.begin() + static_cast<long>(i) + 1, calls.end());
        }
        return {};
    }
};

// Builds an element table in the five-part layout run_compound reads: a title, the parameter
// titles, the given parameter line (Z, mass, density, last field), the data titles, and then the
// rows as energy, f1, f2. The parameter line always ends up third.
std::string element_table(std::string_view parameter_line, std::string_view data_rows) {
    return "#some title\n#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n" + std::string(parameter_line) +
           "\n#E(eV)\tf1\tf2\n" + std::string(data_rows);
}

// The exact text logged after each table is read, with the count as it stands in the row. Tests
// compare it character for character.
std::string success(std::string_view name, std::string_view multiplier) {
    return "Successfully retrived f1,f2 data from: " + std::string(name) + " , multiplier for this file is " +
           std::string(multiplier);
}

// entries counts the rows with a nonzero count, repeated names included, and points counts the
// data lines written. Example: two counted rows over a two-point grid give created(2, 2).
std::string created(std::size_t entries, std::size_t points) {
    return "Created Compound from " + std::to_string(entries) + " Atoms/Files with " +
           std::to_string(points) + " f1,f2 values";
}

// The closing message; points equals the number of data lines in the written file.
std::string written(std::string_view name, std::size_t points) {
    return "Created new db file " + std::string(name) + " containing " + std::to_string(points) + " values.";
}

// run_compound reads all five counts in row order, even when every one is zero.
const Lines kAllAtomCountReads = {"atom_count 0", "atom_count 1", "atom_count 2", "atom_count 3",
                                  "atom_count 4"};

// Copies of the library's title lines, each with its line end, so they compare directly with
// lines_of results.
const std::string kF1F2Titles(kF1F2TitlesLine);
const std::string kDeltaBetaTitles(kDeltaBetaTitlesLine);
const std::string kParameterTitles(kParameterTitlesLine);

// Every test runs in a fresh directory that is also the working directory, with the two data
// directories in place.
class CompoundTest : public ::testing::Test {
protected:
    // dir_ is declared before cwd_, so it is built first and its path exists when cwd_ takes it;
    // swapping the two members would break this. Both source directories are created here, so the
    // Chantler and Henke paths resolve without each test making them.
    CompoundTest() : cwd_(dir_.path()) {
        std::filesystem::create_directory(dir_.path() / "Chantler");
        std::filesystem::create_directory(dir_.path() / "Henke");
    }

    // Creates parent directories first, so names such as Chantler/Si.cff can be written.
    void write(const std::string& relative_name, std::string_view bytes) {
        std::filesystem::create_directories((dir_.path() / relative_name).parent_path());
        write_bytes(dir_.file(relative_name), bytes);
    }

    /// The lines of a written table, each with its "\n".
    Lines lines_of(const std::string& relative_name) const {
        Lines lines;
        // Reads through the library's own line reader, so each line keeps its "\n" as the expected
        // strings do.
        TextLineReader reader(dir_.file(relative_name));
        while (const auto line = reader.next()) lines.emplace_back(*line);
        return lines;
    }

    /// The data lines (line 4 on) of a written table.
    Lines data_lines_of(const std::string& relative_name) const {
        const Lines all = lines_of(relative_name);
        // A file of at most kFirstDataLine lines holds a header only and yields no data lines.
        if (all.size() <= kFirstDataLine) return {};
        return Lines(all.begin() + kFirstDataLine, all.end());
    }

    bool exists(const std::string& relative_name) const { return file_exists(dir_.file(relative_name)); }

    TempDir dir_;
    WorkingDirectory cwd_;
};

// ---------------------------------------------------------------------------------------------------
// Element list

TEST_F(CompoundTest, AllCountsZeroAbortsWithoutReadingAName) {
    RecordingDialog dialog;
    for (auto& row : dialog.rows) row.name = "A.tab";
    // Every row names a readable table, so the abort can only come from the zero counts and not
    // from a missing file.
    write("A.tab", element_table("#1\t1\t1\t0", "10\t1\t1\n"));

    run_compound(dialog, kC);

    EXPECT_EQ(dialog.log, Lines{"No input data...abort"});
    Lines expected_calls = {"clear"};
    expected_calls.insert(expected_calls.end(), kAllAtomCountReads.begin(), kAllAtomCountReads.end());
    expected_calls.push_back("data_source");
    // No atom_name read and nothing after data_source: the run aborts right after reading the
    // source.
    EXPECT_EQ(dialog.calls, expected_calls);
    EXPECT_FALSE(exists("out.db"));
}

TEST_F(CompoundTest, CountedRowsFormTheListInRowOrderWithoutGaps) {
    write("A.tab", element_table("#1\t10\t1\t0", "10\t1\t2\n20\t3\t4\n"));
    write("B.tab", element_table("#2\t100\t1\t0", "10\t5\t6\n20\t7\t8\n"));
    RecordingDialog dialog;
    // Rows 1, 3 and 4 have count 0 and are skipped. At 10 eV, f1 = 2*1 + 1*5 = 7 and f2 = 2*2 +
    // 1*6 = 10. The mass 2*10 + 1*100 = 120 goes into the parameter line, with Z and density 0.
    dialog.rows = {{{2, "A.tab"}, {0, "unused1"}, {1, "B.tab"}, {0, "unused3"}, {0, "unused4"}}};

    run_compound(dialog, kC);

    EXPECT_EQ(dialog.log,
              (Lines{success("A.tab", "2"), success("B.tab", "1"), created(2, 2), written("out.db", 2)}));
    // Each name is read right after its nonzero count, before the next count. The output half
    // reads save_as_delta_beta and output_name twice each, in this order.
    const Lines expected_calls = {"clear",        "atom_count 0",       "atom_name 0",  "atom_count 1",
                                  "atom_count 2", "atom_name 2",        "atom_count 3", "atom_count 4",
                                  "data_source",  "save_as_delta_beta", "output_name",  "save_as_delta_beta",
                                  "output_name"};
    EXPECT_EQ(dialog.calls, expected_calls);
    EXPECT_EQ(lines_of("out.db"),
              (Lines{"#.db file created from -> 2x A.tab + 1x B.tab + \n", kParameterTitles,
                     "#0\t120\t0\t0\n", kF1F2Titles, "10\t7\t10\n", "20\t13\t16\n"}));
}

TEST_F(CompoundTest, EmptyNameByFileNameCannotBeOpened) {
    RecordingDialog dialog;
    // Under the file-name source an empty name is used as it is and fails at open, so the run
    // stops before any output field is read.
    dialog.rows[0] = {1, ""};

    run_compound(dialog, kC);

    EXPECT_EQ(dialog.log, Lines{"File open error: "});
    EXPECT_TRUE(dialog.calls_after_data_source().empty());
    EXPECT_FALSE(exists("out.db"));
}

// ---------------------------------------------------------------------------------------------------
// Data source

struct DataSourceCase {
    const char* label;
    const char* typed;
    int source;
    const char* file_on_disk;  // relative to the working directory, with "/"
    const char* shown;         // in the messages and the title line
    // Set where the typed name holds a backslash, which stays part of the file name only on
    // systems whose separator is '/'.
    bool needs_slash_separator = false;
};

class DataSourceTest : public CompoundTest, public ::testing::WithParamInterface<DataSourceCase> {};

TEST_P(DataSourceTest, OpensThePathAndShowsTheNameAsBuilt) {
    const DataSourceCase& c = GetParam();
    // On Windows the backslash would split the name into directories, so the case cannot hold
    // there.
    if (c.needs_slash_separator && std::filesystem::path::preferred_separator != '/') {
        GTEST_SKIP() << "a backslash is a separator here";
    }
    // The table sits where the built path should resolve; a success message shows the path was
    // opened.
    write(c.file_on_disk, element_table("#14\t28\t2.33\t0", "10\t1\t2\n"));
    RecordingDialog dialog;
    dialog.rows[0] = {1, c.typed};
    dialog.source = c.source;

    run_compound(dialog, kC);

    EXPECT_EQ(dialog.log, (Lines{success(c.shown, "1"), created(1, 1), written("out.db", 1)}));
    const Lines out = lines_of("out.db");
    ASSERT_FALSE(out.empty());
    // The title line names the row by its path as built, with backslashes, not by its path on
    // disk.
    EXPECT_EQ(out[0], "#.db file created from -> 1x " + std::string(c.shown) + " + \n");
}

// Chantler builds .\Chantler\<name>.cff and Henke .\Henke\<name>.hff around the typed text without
// trimming or checking it, so a typed extension or directory is wrapped again. Any other index, 3
// and -1 included, uses the text as typed. The files on disk show that the built backslashes act
// as separators, while a typed backslash stays in the name.
const DataSourceCase kDataSourceCases[] = {
    {"ChantlerWrapsTheSymbol", "Si", kDataSourceChantler, "Chantler/Si.cff", ".\\Chantler\\Si.cff"},
    {"HenkeWrapsTheSymbol", "Si", kDataSourceHenke, "Henke/Si.hff", ".\\Henke\\Si.hff"},
    {"EmptyNameUnderChantler", "", kDataSourceChantler, "Chantler/.cff", ".\\Chantler\\.cff"},
    {"EmptyNameUnderHenke", "", kDataSourceHenke, "Henke/.hff", ".\\Henke\\.hff"},
    {"BlanksKeptInsideThePath", " Si ", kDataSourceChantler, "Chantler/ Si .cff", ".\\Chantler\\ Si .cff"},
    {"ExtensionWrappedTwice", "Si.cff", kDataSourceChantler, "Chantler/Si.cff.cff",
     ".\\Chantler\\Si.cff.cff"},
    {"DirectoryInNameWrappedToo", "Henke/Si.hff", kDataSourceHenke, "Henke/Henke/Si.hff.hff",
     ".\\Henke\\Henke/Si.hff.hff"},
    {"ByFileNameAsTyped", "Chantler/Si.cff", kDataSourceByFileName, "Chantler/Si.cff", "Chantler/Si.cff"},
    {"UnknownIndexAsTyped", "Si.tab", 3, "Si.tab", "Si.tab"},
    {"NoSelectionAsTyped", "Si.tab", -1, "Si.tab", "Si.tab"},
    {"TypedBackslashNotTurned", "a\\b", kDataSourceChantler, "Chantler/a\\b.cff", ".\\Chantler\\a\\b.cff",
     true},
};

// Each case's label becomes its test name, so labels must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Names, DataSourceTest, ::testing::ValuesIn(kDataSourceCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------------
// Sums

struct SumCase {
    const char* label;
    // Rows not listed keep count 0 and an empty name.
    std::array<RecordingDialog::Row, 5> rows;
    Lines messages;
    Lines output;  // line 2 on: the parameter line, the data titles and the data lines
};

class SumTest : public CompoundTest, public ::testing::WithParamInterface<SumCase> {};

TEST_P(SumTest, WeightsEveryTableByItsCount) {
    // A and B share the energies 10 and 20, so rows from either sum point by point.
    write("A.tab", element_table("#14\t28.0855\t2.33\t0", "10\t1.5\t-2\n20\t3\t0.25\n"));
    write("B.tab", element_table("#8\t15.9994\t0.001\t0", "10\t4\t1\n20\t-1\t2\n"));
    RecordingDialog dialog;
    dialog.rows = GetParam().rows;

    run_compound(dialog, kC);

    EXPECT_EQ(dialog.log, GetParam().messages);
    const Lines out = lines_of("out.db");
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(Lines(out.begin() + 2, out.end()), GetParam().output);
}

// Worked sums: three of A give mass 3*28.0855 = 84.2565 and f2 3*-2 = -6. A plus two B give
// 28.0855 + 31.9988 = 60.0843, and f1 1.5 + 8 = 9.5 at 10 eV. 99 of B give 1583.9406, written to
// six digits as 1583.94.
const SumCase kSumCases[] = {
    {"OneRowWithCountThree",
     {{{3, "A.tab"}}},
     {success("A.tab", "3"), created(1, 2), written("out.db", 2)},
     {"#0\t84.2565\t0\t0\n", kF1F2Titles, "10\t4.5\t-6\n", "20\t9\t0.75\n"}},
    {"SameTableInTwoRows",
     {{{2, "A.tab"}, {3, "A.tab"}}},
     {success("A.tab", "2"), success("A.tab", "3"), created(2, 2), written("out.db", 2)},
     {"#0\t140.428\t0\t0\n", kF1F2Titles, "10\t7.5\t-10\n", "20\t15\t1.25\n"}},
    {"TwoTables",
     {{{1, "A.tab"}, {0, ""}, {0, ""}, {0, ""}, {2, "B.tab"}}},
     {success("A.tab", "1"), success("B.tab", "2"), created(2, 2), written("out.db", 2)},
     {"#0\t60.0843\t0\t0\n", kF1F2Titles, "10\t9.5\t0\n", "20\t1\t4.25\n"}},
    {"LargeCountInTheNumberFormat",
     {{{99, "B.tab"}}},
     {success("B.tab", "99"), created(1, 2), written("out.db", 2)},
     {"#0\t1583.94\t0\t0\n", kF1F2Titles, "10\t396\t99\n", "20\t-99\t198\n"}},
};

INSTANTIATE_TEST_SUITE_P(Counts, SumTest, ::testing::ValuesIn(kSumCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A first table that opens but has no data rows fixes the grid at zero points, so only header
// lines are written and B's row is never summed.
TEST_F(CompoundTest, FirstTableWithoutDataRowsGivesNoPoints) {
    struct Case {
        const char* label;
        const char* first_table;
        const char* parameter_line;
    };
    // A table with no parameter line adds no mass, so only B's 15.9994 is written. With the header
    // alone, A's mass 10 is added, giving 25.9994. The density 2.2 appears because the delta-beta
    // case reads it.
    const Case cases[] = {
        {"EmptyFile", "", "#0\t15.9994\t2.2\t0\n"},
        {"TwoLines", "#title\n#Z\n", "#0\t15.9994\t2.2\t0\n"},
        {"HeaderOnly", "#title\n#Z\n#1\t10\t1\t0\n#E(eV)\tf1\tf2\n", "#0\t25.9994\t2.2\t0\n"},
    };
    // B is the same in every case, so only the first table changes the result.
    write("B.tab", element_table("#8\t15.9994\t0.001\t0", "10\t4\t1\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A.tab is overwritten for each case, and each case gets a fresh dialog, so no log carries
        // over.
        write("A.tab", c.first_table);
        RecordingDialog dialog;
        dialog.rows = {{{1, "A.tab"}, {1, "B.tab"}}};
        dialog.as_delta_beta = true;
        dialog.density_g_per_cm3 = 2.2;

        run_compound(dialog, kC);

        EXPECT_EQ(dialog.log,
                  (Lines{success("A.tab", "1"), success("B.tab", "1"), created(2, 0), written("out.db", 0)}));
        EXPECT_EQ(lines_of("out.db"), (Lines{"#.db file created from -> 1x A.tab + 1x B.tab + \n",
                                             kParameterTitles, c.parameter_line, kDeltaBetaTitles}));
    }
}

// ---------------------------------------------------------------------------------------------------
// The shared energy grid

const char* const kGridRows = "10\t1\t1\n20\t1\t1\n30\t1\t1\n";

struct GridMismatchCase {
    const char* label;
    const char* second_rows;
    const char* third_rows;
    const char* message;
};

class GridMismatchTest : public CompoundTest, public ::testing::WithParamInterface<GridMismatchCase> {};

TEST_P(GridMismatchTest, EndsBeforeSummingAndWritesNothing) {
    const GridMismatchCase& c = GetParam();
    // A fixes the grid at three points; B and C are compared against it.
    write("A.tab", element_table("#1\t1\t1\t0", kGridRows));
    write("B.tab", element_table("#1\t1\t1\t0", c.second_rows));
    write("C.tab", element_table("#1\t1\t1\t0", c.third_rows));
    RecordingDialog dialog;
    dialog.rows = {{{1, "A.tab"}, {1, "B.tab"}, {1, "C.tab"}}};
    dialog.as_delta_beta = true;

    run_compound(dialog, kC);

    // All three success messages come first. The grid check runs only after every table is read,
    // and its message ends the log.
    EXPECT_EQ(dialog.log,
              (Lines{success("A.tab", "1"), success("B.tab", "1"), success("C.tab", "1"), c.message}));
    EXPECT_TRUE(dialog.calls_after_data_source().empty());
    EXPECT_FALSE(exists("out.db"));
}

// A later table needs at least the first table's point count, and each of those energies must
// equal the first table's exactly. 20.0000001 fails even though both print as 20, and nan fails
// against 20. Only the first mismatch in row order is reported, so B's wins over C's shorter
// length.
const GridMismatchCase kGridMismatchCases[] = {
    {"LaterTableWithoutRows", "", kGridRows,
     "Input data error: B.tab has only 0 f1,f2 values, the first file has 3"},
    {"ShorterLaterTable", "10\t1\t1\n20\t1\t1\n", kGridRows,
     "Input data error: B.tab has only 2 f1,f2 values, the first file has 3"},
    {"ShorterThirdTable", kGridRows, "10\t1\t1\n",
     "Input data error: C.tab has only 1 f1,f2 values, the first file has 3"},
    {"DifferentEnergyAtSecondPoint", "10\t1\t1\n20.5\t1\t1\n30\t1\t1\n", kGridRows,
     "Input data error: B.tab has 20.5 eV at point 2, the first file has 20 eV"},
    {"DifferentFirstEnergy", "0.001\t1\t1\n20\t1\t1\n30\t1\t1\n", kGridRows,
     "Input data error: B.tab has 0.001 eV at point 1, the first file has 10 eV"},
    {"DifferentLastEnergyOfLongerTable", kGridRows, "10\t1\t1\n20\t1\t1\n31\t1\t1\n40\t1\t1\n",
     "Input data error: C.tab has 31 eV at point 3, the first file has 30 eV"},
    {"DiffersBeyondTheWrittenDigits", "10\t1\t1\n20.0000001\t1\t1\n30\t1\t1\n", kGridRows,
     "Input data error: B.tab has 20 eV at point 2, the first file has 20 eV"},
    {"NotANumberAgainstANumber", "10\t1\t1\nnan\t1\t1\n30\t1\t1\n", kGridRows,
     "Input data error: B.tab has nan eV at point 2, the first file has 20 eV"},
    {"FirstMismatchReported", "10\t1\t1\n21\t1\t1\n31\t1\t1\n", "1\t1\t1\n",
     "Input data error: B.tab has 21 eV at point 2, the first file has 20 eV"},
};

INSTANTIATE_TEST_SUITE_P(Grids, GridMismatchTest, ::testing::ValuesIn(kGridMismatchCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CompoundTest, MatchingGridsAreSummedOverTheFirstTablesPoints) {
    struct Case {
        const char* label;
        const char* first_rows;
        const char* second_rows;
        Lines data_lines;
    };
    // Extra points of a later table are ignored. nan matches nan in either spelling, -0 matches 0,
    // and 1e1 matches 10.000, since values rather than texts are compared. The written energy is
    // 10, not 1e1.
    const Case cases[] = {
        {"LongerLaterTable",
         "10\t1\t2\n20\t3\t4\n",
         "10\t10\t20\n20\t30\t40\n30\t99\t99\n",
         {"10\t11\t22\n", "20\t33\t44\n"}},
        {"NotANumberOnBoth",
         "10\t1\t2\nnan\t3\t4\n",
         "10\t10\t20\nNAN\t30\t40\n",
         {"10\t11\t22\n", "nan\t33\t44\n"}},
        {"NegativeZeroMatchesZero",
         "0\t1\t2\n20\t3\t4\n",
         "-0\t10\t20\n20\t30\t40\n",
         {"0\t11\t22\n", "20\t33\t44\n"}},
        {"SameDecimalWrittenTwoWays", "1e1\t1\t2\n", "10.000\t10\t20\n", {"10\t11\t22\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write("A.tab", element_table("#1\t1\t1\t0", c.first_rows));
        write("B.tab", element_table("#1\t1\t1\t0", c.second_rows));
        RecordingDialog dialog;
        dialog.rows = {{{1, "A.tab"}, {1, "B.tab"}}};

        run_compound(dialog, kC);

        // The closing message counts the first table's points, so LongerLaterTable reports 2, not
        // 3.
        EXPECT_EQ(dialog.log.back(), written("out.db", c.data_lines.size()));
        EXPECT_EQ(data_lines_of("out.db"), c.data_lines);
    }
}

// ---------------------------------------------------------------------------------------------------
// Early ends while reading

TEST_F(CompoundTest, ReadingEndsAtTheFirstTableThatFails) {
    struct Case {
        const char* label;
        const char* second_rows;
        const char* third_table;  // nothing: the file is missing
        std::optional<std::string> throw_when_appending;
        Lines messages;
    };
    // Outlives the cases array, because one case points into it through c_str().
    const std::string good = element_table("#1\t1\t1\t0", kGridRows);
    // A missing file, a rejected parameter line or an exception while logging ends the reading at
    // that table. No grid check follows and no output field is read, so B's mismatch in the second
    // case is never reported.
    const Case cases[] = {
        {"ThirdTableMissing",
         kGridRows,
         nullptr,
         std::nullopt,
         {success("A.tab", "1"), success("B.tab", "1"), "File open error: C.tab"}},
        // The second table's other energies are not reported: the third ends the reading first.
        {"ThirdTableMissingAfterAMismatch",
         "10\t1\t1\n21\t1\t1\n30\t1\t1\n",
         nullptr,
         std::nullopt,
         {success("A.tab", "1"), success("B.tab", "1"), "File open error: C.tab"}},
        {"ThirdParameterLineRejected",
         kGridRows,
         "#t\n#Z\n#1\t2\t3\t4\t5\n#E\n10\t1\t1\n",
         std::nullopt,
         {success("A.tab", "1"), success("B.tab", "1"), "Input parameter error: Should be 4 but is 5"}},
        {"ParameterLineWithoutLineEnd",
         kGridRows,
         "#t\n#Z\n#1\t2\t3\t4",
         std::nullopt,
         {success("A.tab", "1"), success("B.tab", "1"), "Input parameter error: Should be 4 but is 3"}},
        {"ExceptionWhileReadingTheSecond",
         kGridRows,
         good.c_str(),
         "Successfully retrived f1,f2 data from: B.tab",
         {success("A.tab", "1"), "injected while appending: " + success("B.tab", "1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An earlier case may have written C.tab, and the missing-file cases need it gone. remove
        // does nothing when the file is absent.
        std::filesystem::remove(dir_.path() / "C.tab");
        write("A.tab", good);
        write("B.tab", element_table("#1\t1\t1\t0", c.second_rows));
        if (c.third_table) write("C.tab", c.third_table);
        RecordingDialog dialog;
        dialog.rows = {{{1, "A.tab"}, {1, "B.tab"}, {1, "C.tab"}}};
        // Only the exception case sets this. It fires on B's success message, so that message is
        // replaced by the exception text.
        dialog.throw_when_appending = c.throw_when_appending;

        run_compound(dialog, kC);

        EXPECT_EQ(dialog.log, c.messages);
        EXPECT_TRUE(dialog.calls_after_data_source().empty());
        EXPECT_FALSE(exists("out.db"));
    }
}

// ---------------------------------------------------------------------------------------------------
// Output cases

// Si once and O twice from the Chantler source; the delta and beta below were worked out by hand
// (to 40 digits) from the factor n C / E^2, with C = 6.89421079593146e-28 and N_A = 6.0221415e23.
struct OutputCase {
    const char* label;
    bool as_delta_beta;
    double density;
    double volume;
    Lines calls;            // after the data source
    Lines messages;         // after "Created Compound ..."
    Lines header_and_data;  // line 2 on
};

class OutputTest : public CompoundTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTest, ReadsTheFieldsItNeedsAndWritesTheCase) {
    const OutputCase& c = GetParam();
    // Both tables share the energies 30, 100 and 1000 eV. The rows give only symbols, which the
    // Chantler source turns into these paths.
    write("Chantler/Si.cff",
          element_table("#14\t28.0855\t2.33\t0", "30\t5.2\t3.1\n100\t2.75\t8.12\n1000\t13.1\t1.57\n"));
    write("Chantler/O.cff",
          element_table("#8\t15.9994\t0.001429\t0", "30\t4.4\t2.9\n100\t6.1\t4.05\n1000\t8.2\t1.1\n"));
    RecordingDialog dialog;
    // One Si and two O give the formula mass 28.0855 + 2*15.9994 = 60.0843.
    dialog.rows = {{{1, "Si"}, {2, "O"}}};
    dialog.source = kDataSourceChantler;
    dialog.as_delta_beta = c.as_delta_beta;
    dialog.density_g_per_cm3 = c.density;
    dialog.volume_nm3 = c.volume;

    run_compound(dialog, kC);

    // Only the fields the chosen case needs are read: density only for delta-beta, and volume only
    // when density is 0.
    EXPECT_EQ(dialog.calls_after_data_source(), c.calls);
    Lines expected_log = {success(".\\Chantler\\Si.cff", "1"), success(".\\Chantler\\O.cff", "2"),
                          created(2, 3)};
    expected_log.insert(expected_log.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(dialog.log, expected_log);
    const Lines out = lines_of("out.db");
    // Four header lines plus three data lines.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], "#.db file created from -> 1x .\\Chantler\\Si.cff + 2x .\\Chantler\\O.cff + \n");
    EXPECT_EQ(out[1], kParameterTitles);
    EXPECT_EQ(Lines(out.begin() + 2, out.end()), c.header_and_data);
}

// In the f1, f2 case neither density nor volume is read.
const Lines kF1F2Calls = {"save_as_delta_beta", "output_name", "save_as_delta_beta", "output_name"};
const Lines kDensityCalls = {"save_as_delta_beta", "density", "output_name", "save_as_delta_beta",
                             "output_name"};
// The entered density 2.2 is written in the parameter line, and the values are given to six
// significant digits.
const Lines kDensityData = {"#0\t60.0843\t2.2\t0\n", kDeltaBetaTitles, "30\t0.236474\t0.15033\n",
                            "100\t0.0227268\t0.0246574\n", "1000\t0.000448455\t5.73111e-05\n"};
const std::string kWritten = written("out.db", 3);
const std::string kFallbackWarning =
    "Neither density nor volume provided! Falling back to values of first element.";

// A nonzero density is used and the volume is not read. Otherwise a nonzero volume yields a
// density: 60.0843 / (6.0221415e23 * 0.0453e-21 cm3) ≈ 2.20248. If both are zero, the first
// element's parameter line, density 2.33, is written and the warning comes before the closing
// message. The f1, f2 case plainly sums, for example 5.2 + 2*4.4 = 14 at 30 eV.
const OutputCase kOutputCases[] = {
    {"F1F2WithNothingSet",
     false,
     0.0,
     0.0,
     kF1F2Calls,
     {kWritten},
     {"#0\t60.0843\t0\t0\n", kF1F2Titles, "30\t14\t8.9\n", "100\t14.95\t16.22\n", "1000\t29.5\t3.77\n"}},
    {"F1F2IgnoresDensityAndVolume",
     false,
     2.2,
     0.0453,
     kF1F2Calls,
     {kWritten},
     {"#0\t60.0843\t0\t0\n", kF1F2Titles, "30\t14\t8.9\n", "100\t14.95\t16.22\n", "1000\t29.5\t3.77\n"}},
    {"Density", true, 2.2, 0.0, kDensityCalls, {kWritten}, kDensityData},
    {"DensityWinsOverVolume", true, 2.2, 0.0453, kDensityCalls, {kWritten}, kDensityData},
    {"Volume",
     true,
     0.0,
     0.0453,
     {"save_as_delta_beta", "density", "atoms_volume", "output_name", "save_as_delta_beta", "output_name"},
     {kWritten},
     {"#0\t60.0843\t2.20248\t0\n", kDeltaBetaTitles, "30\t0.23674\t0.150499\n", "100\t0.0227524\t0.0246852\n",
      "1000\t0.000448961\t5.73757e-05\n"}},
    {"FallbackToFirstElement",
     true,
     0.0,
     0.0,
     {"save_as_delta_beta", "density", "atoms_volume", "output_name", "save_as_delta_beta", "output_name"},
     {kFallbackWarning, kWritten},
     {"#14\t28.0855\t2.33\t0\n", kDeltaBetaTitles, "30\t0.53579\t0.34061\n", "100\t0.0514933\t0.0558676\n",
      "1000\t0.00101609\t0.000129853\n"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, OutputTest, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Unchecked values pass through the conversion as the arithmetic gives them.
struct DegenerateCase {
    const char* label;
    // Z, mass, density and last field of the one table; a mass or density of 0 makes a divisor or
    // factor zero.
    const char* parameter_line;
    double density;
    double volume;
    Lines header_and_data;
};

class DegenerateValueTest : public CompoundTest, public ::testing::WithParamInterface<DegenerateCase> {};

TEST_P(DegenerateValueTest, WritesInfinitiesAndNotANumber) {
    const DegenerateCase& c = GetParam();
    // Three points at energy 0, with f values that are positive, negative or zero, then a normal
    // point at 100 eV, so each division case shows.
    write("A.tab", element_table(c.parameter_line, "0\t2\t-3\n0\t0\t5\n0\t-1\t0\n100\t1\t2\n"));
    RecordingDialog dialog;
    dialog.rows[0] = {1, "A.tab"};
    dialog.as_delta_beta = true;
    dialog.density_g_per_cm3 = c.density;
    dialog.volume_nm3 = c.volume;

    run_compound(dialog, kC);

    EXPECT_EQ(dialog.log.back(), written("out.db", 4));
    const Lines out = lines_of("out.db");
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(Lines(out.begin() + 2, out.end()), c.header_and_data);
}

// At E = 0 the factor is infinite, so f = 2 gives inf, -3 gives -inf and 0 gives nan. Mass 0 with
// a density makes the factor infinite at 100 eV too. With a volume instead the factor stays
// finite, and the derived density 0 / volume is written as 0. The fallback to density 0 and mass 0
// gives nan everywhere.
const DegenerateCase kDegenerateCases[] = {
    {"EnergyZero",
     "#1\t1\t1\t0",
     1.0,
     0.0,
     {"#0\t1\t1\t0\n", kDeltaBetaTitles, "0\tinf\t-inf\n", "0\tnan\tinf\n", "0\t-inf\tnan\n",
      "100\t0.0415179\t0.0830358\n"}},
    {"FormulaMassZeroWithDensity",
     "#0\t0\t0\t0",
     1.0,
     0.0,
     {"#0\t0\t1\t0\n", kDeltaBetaTitles, "0\tinf\t-inf\n", "0\tnan\tinf\n", "0\t-inf\tnan\n",
      "100\tinf\tinf\n"}},
    {"FormulaMassZeroWithVolume",
     "#0\t0\t0\t0",
     0.0,
     1.0,
     {"#0\t0\t0\t0\n", kDeltaBetaTitles, "0\tinf\t-inf\n", "0\tnan\tinf\n", "0\t-inf\tnan\n",
      "100\t6.89421e-05\t0.000137884\n"}},
    {"FallbackWithoutDensityOrMass",
     "#3\t0\t0\t7",
     0.0,
     0.0,
     {"#3\t0\t0\t7\n", kDeltaBetaTitles, "0\tnan\tnan\n", "0\tnan\tnan\n", "0\tnan\tnan\n",
      "100\tnan\tnan\n"}},
};

INSTANTIATE_TEST_SUITE_P(Values, DegenerateValueTest, ::testing::ValuesIn(kDegenerateCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Scaling every count by 3 leaves a density-case table as it is, and triples a volume-case table
// (more atoms in the same volume).
TEST_F(CompoundTest, CommonFactorOfCountsScalesOnlyTheVolumeCase) {
    write("A.tab", element_table("#14\t28.0855\t2.33\t0", "30\t5.2\t3.1\n1000\t13.1\t1.57\n"));
    write("B.tab", element_table("#8\t15.9994\t0.001429\t0", "30\t4.4\t2.9\n1000\t8.2\t1.1\n"));
    struct Case {
        const char* label;
        double density;
        double volume;
        double expected_ratio;
    };
    const Case cases[] = {{"Density", 2.2, 0.0, 1.0}, {"Volume", 0.0, 0.0453, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Runs a fresh compound with both counts scaled, then parses f1 and f2 of each data line
        // back to doubles, in line order.
        auto data_for = [&](int scale) {
            RecordingDialog dialog;
            dialog.rows = {{{1 * scale, "A.tab"}, {2 * scale, "B.tab"}}};
            dialog.as_delta_beta = true;
            dialog.density_g_per_cm3 = c.density;
            dialog.volume_nm3 = c.volume;
            run_compound(dialog, kC);
            std::vector<double> values;
            for (const std::string& line : data_lines_of("out.db")) {
                const auto fields = split_fields(line);
                values.push_back(parse_field(fields[1], kC));
                values.push_back(parse_field(fields[2], kC));
            }
            return values;
        };
        const std::vector<double> once = data_for(1);
        const std::vector<double> thrice = data_for(3);
        // Two points with two values each.
        ASSERT_EQ(once.size(), 4u);
        ASSERT_EQ(thrice.size(), once.size());
        // Six written digits: allow one unit in the last of them.
        for (std::size_t i = 0; i < once.size(); ++i)
            EXPECT_NEAR(thrice[i] / once[i], c.expected_ratio, 1e-5) << i;
    }
}

// ---------------------------------------------------------------------------------------------------
// Writing

TEST_F(CompoundTest, OutputNameEqualToAnElementTableReplacesIt) {
    // Every table is read before the output is opened, so naming an input as output replaces it
    // with the compound: mass 2*28 = 56 and doubled f values.
    write("A.tab", element_table("#14\t28\t2.33\t0", "10\t1\t2\n20\t3\t4\n"));
    RecordingDialog dialog;
    dialog.rows[0] = {2, "A.tab"};
    dialog.output = "A.tab";

    run_compound(dialog, kC);

    EXPECT_EQ(dialog.log, (Lines{success("A.tab", "2"), created(1, 2), written("A.tab", 2)}));
    EXPECT_EQ(lines_of("A.tab"), (Lines{"#.db file created from -> 2x A.tab + \n", kParameterTitles,
                                        "#0\t56\t0\t0\n", kF1F2Titles, "10\t2\t4\n", "20\t6\t8\n"}));
}

TEST_F(CompoundTest, OutputThatCannotBeOpenedEndsWithItsMessage) {
    struct Case {
        const char* label;
        const char* output;
        bool as_delta_beta;
        Lines messages;  // after "Created Compound ..."
    };
    // An empty name, a path into a missing directory and an existing directory all fail to open.
    // In the delta-beta case the fallback warning is logged before the open error, so the
    // conversion runs before the file is opened.
    const Case cases[] = {
        {"EmptyName", "", false, {"File output error, could not open "}},
        {"MissingDirectory",
         "no-such-dir/out.db",
         true,
         {kFallbackWarning, "File output error, could not open no-such-dir/out.db"}},
        {"NameOfADirectory", "Henke", false, {"File output error, could not open Henke"}},
    };
    write("A.tab", element_table("#14\t28\t2.33\t0", "10\t1\t2\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingDialog dialog;
        dialog.rows[0] = {1, "A.tab"};
        dialog.as_delta_beta = c.as_delta_beta;
        dialog.output = c.output;

        run_compound(dialog, kC);

        Lines expected = {success("A.tab", "1"), created(1, 1)};
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
        EXPECT_EQ(dialog.log, expected);
        // The directory given as output is left in place.
        EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "Henke"));
    }
}

TEST_F(CompoundTest, ExceptionWhileWritingEndsWithItsText) {
    write("A.tab", element_table("#14\t28\t2.33\t0", "10\t1\t2\n"));
    {
        SCOPED_TRACE("reading the output name");
        RecordingDialog dialog;
        dialog.rows[0] = {1, "A.tab"};
        dialog.throw_on_output_name = true;

        run_compound(dialog, kC);

        // The name is read before anything is opened, so the exception text ends the log and no
        // file exists.
        EXPECT_EQ(dialog.log,
                  (Lines{success("A.tab", "1"), created(1, 1), "injected while reading the output name"}));
        EXPECT_FALSE(exists("out.db"));
    }
    {
        SCOPED_TRACE("appending the closing message");
        RecordingDialog dialog;
        dialog.rows[0] = {1, "A.tab"};
        // Fires only on the closing message, which comes after the table is on disk.
        dialog.throw_when_appending = "Created new db file";

        run_compound(dialog, kC);

        EXPECT_EQ(dialog.log, (Lines{success("A.tab", "1"), created(1, 1),
                                     "injected while appending: " + written("out.db", 1)}));
        // The table is complete even though the run ended in an exception.
        EXPECT_EQ(data_lines_of("out.db"), Lines{"10\t1\t2\n"});
    }
}

}  // namespace
}  // namespace tables
