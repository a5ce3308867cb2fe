#include "condense.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace tables {

namespace {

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

struct CondenseInput {
    std::string header_lines;  // the first four lines as read, line ends included, one after the other
    TableColumns columns;
};

void append_header_lines(const TextLines& lines, std::string& header_lines) {
    const std::size_t count = std::min(lines.size(), kFirstDataLine);
    for (std::size_t i = 0; i < count; ++i) header_lines += lines[i];
}

// The reading stretch. False when the input cannot be opened: the operation then ends. After an
// exception the text is logged and the operation goes on with what was read.
bool read_input(CondenseFields& dialog, const NumberLocale& locale, CondenseInput& input) {
    bool opened = false;
    try {
        std::optional<TextLines> lines = read_text_file(dialog.input_name());
        if (!lines) {
            dialog.append(open_error_message(dialog.input_name()));
            return false;
        }
        opened = true;
        append_header_lines(*lines, input.header_lines);
        append_data_rows(*lines, locale, input.columns);
        lines.reset();  // the file's text is not needed past this point
        dialog.append(condense_reading_message(dialog.input_name(), input.columns.size()));
    } catch (const std::exception& e) {
        input.columns.drop_partial_row();
        dialog.append(e.what());
    }
    return opened;
}

// The writing stretch. After an exception the text is logged and the operation ends.
void write_output(CondenseFields& dialog, const std::string& header_lines, const TableColumns& kept) {
    try {
        std::string text = header_lines;
        append_data_lines(text, kept);
        const WriteStatus status = write_table_file(dialog.output_name(), text);
        if (status != WriteStatus::kWritten) {
            dialog.append(write_error_message(status, dialog.output_name()).value_or(""));
            return;
        }
        dialog.append(condense_success_message(dialog.output_name(), kept.size()));
    } catch (const std::exception& e) {
        dialog.append(e.what());
    }
}

}  // namespace

std::vector<std::size_t> select_condensed_points(const TableColumns& columns, double step_limit_eV,
                                                 double gradient_limit_percent) {
    std::vector<std::size_t> kept;
    const std::size_t n = columns.size();
    if (n == 0) return kept;
    const std::size_t last = n - 1;
    std::size_t j = 0;
    while (j < last) {
        kept.push_back(j);
        j = end_of_run(columns, j, last, step_limit_eV, gradient_limit_percent);
    }
    // Every run stops at the last point at the latest, so the table still reaches its last energy.
    kept.push_back(last);
    return kept;
}

TableColumns retained_columns(const TableColumns& columns, const std::vector<std::size_t>& indices) {
    TableColumns kept;
    kept.reserve(indices.size());
    for (const std::size_t k : indices) kept.append(columns.energy[k], columns.second[k], columns.third[k]);
    return kept;
}

std::string condense_reading_message(std::string_view input_name, std::size_t point_count) {
    return "Condensing " + std::string(input_name) + " consisting of " + std::to_string(point_count) +
           " values.....";
}

std::string condense_success_message(std::string_view output_name, std::size_t point_count) {
    return "Successfully created " + std::string(output_name) + " with now " + std::to_string(point_count) +
           " values";
}

void run_condense(CondenseFields& dialog, const NumberLocale& locale) {
    const double step_limit_eV = dialog.max_energy_step();
    const double gradient_limit_percent = dialog.max_gradient();
    dialog.clear();

    CondenseInput input;
    if (!read_input(dialog, locale, input)) return;

    TableColumns kept;
    try {
        kept = retained_columns(
            input.columns, select_condensed_points(input.columns, step_limit_eV, gradient_limit_percent));
    } catch (const std::exception& e) {
        // Outside both guarded stretches there is nothing sensible to write: log the text and stop.
        dialog.append(e.what());
        return;
    }
    input.columns = TableColumns{};  // the input rows are not needed past the selection

    write_output(dialog, input.header_lines, kept);
}

}  // namespace tables
