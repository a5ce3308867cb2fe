// The table layout shared by all three operations: four header lines (title, parameter titles, the
// parameter line, data titles), then one data row per energy. Here a table is read from its lines and
// composed for saving; the lines, the numbers and the save itself have files of their own.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/number_text.h"
#include "tables/table_writer.h"
#include "tables/text_lines.h"

namespace tables {

/// The four numbers of a table's parameter line.
struct ElementParameters {
    double z = 0.0;     // atomic number
    double a = 0.0;     // molar mass, g/mol
    double rho = 0.0;   // density, g/cm3
    double frel = 0.0;  // correction, e/atom
};

/// Three columns of equal length in file order: energy (eV), then f1 or delta, then f2 or beta.
struct TableColumns {
    std::vector<double> energy;
    std::vector<double> second;
    std::vector<double> third;

    std::size_t size() const { return energy.size(); }
    void reserve(std::size_t n);
    void append(double e, double v2, double v3);
};

/// Lines 0 to 3 of a table file are header lines; data rows start here.
inline constexpr std::size_t kFirstDataLine = 4;
/// The line that holds the element parameters.
inline constexpr std::size_t kParameterLine = 2;

inline constexpr std::string_view kParameterTitlesLine = "#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n";
inline constexpr std::string_view kF1F2TitlesLine = "#E(eV)\tf1\tf2\n";
inline constexpr std::string_view kDeltaBetaTitlesLine = "#E(eV)\tdelta\tbeta\n";

/// The outcome of the parameter-line rule: accepted with four values, or rejected with a field count.
struct ParameterLine {
    bool accepted = false;
    std::size_t field_count = 0;
    ElementParameters parameters;
};

/// Applies the parameter-line rule to line 2 as read.
ParameterLine parse_parameter_line(std::string_view line, const NumberLocale& locale);

/// "Input parameter error: Should be 4 but is <k>"
std::string parameter_error_message(std::size_t field_count);

/// Applies the data-row rule: fields 0, 1 and 2 become E and the two values. A row with fewer than
/// three fields gives nothing and is skipped.
std::optional<std::array<double, 3>> parse_data_row(std::string_view line, const NumberLocale& locale);

/// What an operation wants of a table's header lines.
struct TableReading {
    std::size_t header_lines_kept = 0;   // lines 0 .. this - 1 are kept as read
    bool parameter_line_checked = true;  // line 2 goes through the parameter-line rule
};

/// A table as read.
struct TableContents {
    std::vector<std::string> header_lines;        // as many as were kept and present, line ends included
    std::optional<ParameterLine> parameter_line;  // when checked and the table has a line 2
    TableColumns columns;
};

/// Reads a table's lines to the end: the header lines, the parameter line and the data rows (line 4
/// on). Stops right after a rejected parameter line.
void read_table_lines(TextLineReader& lines, const NumberLocale& locale, const TableReading& reading,
                      TableContents& table);

/// Appends "E\tv2\tv3\n" for every row of the columns.
void append_data_lines(TableSink& out, const TableColumns& columns);

/// Appends "#Z\tA\trho\tfrel\n".
void append_parameter_line(TableSink& out, const ElementParameters& p);

/// Appends what follows a composed title line: the parameter titles, the parameter line, the given data
/// titles line and the data rows.
void append_header_and_rows(TableSink& out, const ElementParameters& p, std::string_view data_titles_line,
                            const TableColumns& columns);

/// A name as it may stand in a composed title line: a line end in it would split the header, so it
/// becomes "?".
std::string name_for_title_line(std::string_view name);

/// Appends the rest of a header line copied from an input, with a line end where it has none (or the
/// next line would join it). A long line goes out in pieces, so that a sink never holds it twice.
void append_copied_header_line(TableSink& out, std::string_view line);

}  // namespace tables
