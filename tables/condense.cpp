// The condensing: the point selection and the operation around it. The input's four header lines are
// copied; the kept rows are compacted in place, so no second copy of the table is held.
#include "tables/condense.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "tables/operation_io.h"
#include "tables/table_file.h"

namespace tables {

namespace {

/// Turns the gradient limit (percent of the reference value) into a fraction.
inline constexpr double kPercentPerUnit = 100.0;

// The end of the run that starts at reference j: the first candidate that fails a test against j, or
// `last` when the run reaches the end of the table. Comparisons with NaN are false, so a NaN energy
// step ends the run and a NaN change does not.
std::size_t end_of_run(const TableColumns& c, std::size_t j, std::size_t last, double step_limit_eV,
                       double gradient_limit_percent) {
    const std::vector<double>& e = c.energy;
    const std::vector<double>& delta = c.second;
    const std::vector<double>& beta = c.third;
    std::size_t i = j + 1;
    if (!(step_limit_eV > e[i] - e[j])) return i;
    // From the signed values: a negative reference value gives a negative limit that every candidate fails.
    const double limit_delta = gradient_limit_percent * delta[j] / kPercentPerUnit;
    const double limit_beta = gradient_limit_percent * beta[j] / kPercentPerUnit;
    for (;;) {
        if (std::abs(delta[i] - delta[j]) > limit_delta) return i;
        if (std::abs(beta[i] - beta[j]) > limit_beta) return i;
        if (i >= last) return i;
        ++i;
        if (!(step_limit_eV > e[i] - e[j])) return i;
    }
}

std::string reading_message(std::string_view input_name, std::size_t point_count) {
    return "Condensing " + std::string(input_name) + " consisting of " + std::to_string(point_count) +
           " values.....";
}

std::string success_message(std::string_view output_name, std::size_t point_count) {
    return "Successfully created " + std::string(output_name) + " with now " + std::to_string(point_count) +
           " values";
}

// The header lines to write: the four as read, each ended by a line end and "#" for any the input
// lacks, so that the written table keeps its data rows apart from its header. Each line on its own: a
// NUL can leave a line empty, and an empty line still needs its end.
void append_header(TableSink& out, const std::vector<std::string>& lines_read) {
    for (std::size_t i = 0; i < kFirstDataLine; ++i)
        append_copied_header_line(out, i < lines_read.size() ? std::string_view(lines_read[i]) : "#");
}

// Visits the points to keep in ascending order: each reference point is kept, the candidates after it
// are dropped while E rises by less than the step limit and delta and beta stay within the percentage
// of the reference's signed values; the first that fails becomes the next reference. The last point
// is always kept; an empty table keeps nothing.
template <class Keep>
void for_each_condensed_point(const TableColumns& columns, double step_limit_eV,
                              double gradient_limit_percent, Keep keep) {
    const std::size_t n = columns.size();
    if (n == 0) return;
    const std::size_t last = n - 1;
    std::size_t j = 0;
    while (j < last) {
        const std::size_t next = end_of_run(columns, j, last, step_limit_eV, gradient_limit_percent);
        keep(j);
        j = next;
    }
    // Every run stops at the last point at the latest, so the table still reaches its last energy.
    keep(last);
}

// Moves the kept rows to the front and drops the rest. Safe in place: the m-th kept row comes from
// an index of at least m, and the selection only looks at rows from the current reference on.
void condense_in_place(TableColumns& columns, double step_limit_eV, double gradient_limit_percent) {
    std::size_t kept = 0;
    for_each_condensed_point(columns, step_limit_eV, gradient_limit_percent, [&](std::size_t k) {
        columns.energy[kept] = columns.energy[k];
        columns.second[kept] = columns.second[k];
        columns.third[kept] = columns.third[k];
        ++kept;
    });
    columns.energy.resize(kept);
    columns.second.resize(kept);
    columns.third.resize(kept);
}

}  // namespace

std::vector<std::size_t> select_condensed_points(const TableColumns& columns, double step_limit_eV,
                                                 double gradient_limit_percent) {
    std::vector<std::size_t> kept;
    for_each_condensed_point(columns, step_limit_eV, gradient_limit_percent,
                             [&](std::size_t k) { kept.push_back(k); });
    return kept;
}

TableColumns retained_columns(const TableColumns& columns, const std::vector<std::size_t>& indices) {
    TableColumns kept;
    kept.reserve(indices.size());
    for (const std::size_t k : indices) kept.append(columns.energy[k], columns.second[k], columns.third[k]);
    return kept;
}

void run_condense(CondenseFields& dialog, const NumberLocale& locale) {
    const double step_limit_eV = dialog.max_energy_step();
    const double gradient_limit_percent = dialog.max_gradient();
    dialog.clear();

    std::optional<TableContents> input = read_input_table(
        dialog, [&] { return dialog.input_name(); }, [&] { return dialog.input_name(); }, locale,
        {.header_lines_kept = kFirstDataLine, .parameter_line_checked = false});
    if (!input) return;
    // The table has been read whole: a failure to report that loses nothing.
    report_guarded(dialog,
                   [&] { dialog.append(reading_message(dialog.input_name(), input->columns.size())); });

    TableColumns& rows = input->columns;
    condense_in_place(rows, step_limit_eV, gradient_limit_percent);
    save_output_table(
        dialog, [&] { return dialog.output_name(); },
        [&](TableSink& out) {
            append_header(out, input->header_lines);
            append_data_lines(out, rows);
        },
        [&](std::string_view name) { return success_message(name, rows.size()); });
}

}  // namespace tables
