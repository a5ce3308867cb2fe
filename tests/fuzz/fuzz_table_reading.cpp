// Feeds arbitrary bytes through the table reading and holds every step to a plain restatement of its
// rule: the lines (from memory and from a file), the fields, every field's number against strtod in the
// C locale (also stretched past 310 digits), the data rows, the parameter line and a whole table.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tables/table_file.h"
#include "tests/fuzz/fuzz_oracles.h"

namespace {

namespace fs = std::filesystem;

// One file, rewritten for every input, in a folder of its own that goes when the fuzzer ends.
struct ScratchFile {
    fs::path dir = fs::temp_directory_path() / ("tables-fuzz-reading-" + std::to_string(::getpid()));
    std::string name = (dir / "input.cff").string();
    ScratchFile() { fs::create_directories(dir); }
    ~ScratchFile() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const ScratchFile& scratch() {
    static const ScratchFile f;
    return f;
}

constexpr char kLocalePoints[] = {'.', ','};
// Longer than any double's 17 significant digits plus its 308 exponent: the slow paths of a reader.
constexpr std::size_t kLongRun = 320;

std::vector<std::string> reader_lines(tables::TextLineReader& reader) {
    std::vector<std::string> lines;
    while (const auto line = reader.next()) lines.emplace_back(*line);
    return lines;
}

void check_field(std::string_view field) {
    for (const char point : kLocalePoints) {
        const double value = tables::parse_field(field, tables::NumberLocale{point});
        fuzz::check(fuzz::same_number(value, fuzz::field_value(field, point)),
                    "a field reads other than strtod in the C locale says");
    }
}

// The field, and the field made long in three ways that keep it a number when it is one: zeros
// after the sign, digits after the first digit, zeros after the point.
void check_field_and_long_forms(const std::string& field) {
    check_field(field);
    if (field.empty()) return;
    const std::size_t sign = (field[0] == '+' || field[0] == '-') ? 1 : 0;
    check_field(field.substr(0, sign) + std::string(kLongRun, '0') + field.substr(sign));
    const std::size_t digit = field.find_first_of("0123456789");
    if (digit != std::string::npos) {
        check_field(field.substr(0, digit + 1) + std::string(kLongRun, '5') + field.substr(digit + 1));
    }
    for (const char point : kLocalePoints) {
        const std::size_t at = field.find(point);
        if (at != std::string::npos) {
            check_field(field.substr(0, at + 1) + std::string(kLongRun, '0') + field.substr(at + 1));
        }
    }
}

void check_line(const std::string& line) {
    const std::vector<std::string> fields = fuzz::fields_of(line);
    const std::vector<std::string_view> split = tables::split_fields(line);
    fuzz::check(std::vector<std::string>(split.begin(), split.end()) == fields,
                "a line splits into other fields");
    for (const auto& field : fields) check_field_and_long_forms(field);

    for (const char point : kLocalePoints) {
        const tables::NumberLocale locale{point};
        const auto row = tables::parse_data_row(line, locale);
        fuzz::check(row.has_value() == (fields.size() >= 3), "a data row is taken or skipped wrongly");
        if (row) {
            for (std::size_t i = 0; i < 3; ++i) {
                fuzz::check(fuzz::same_number((*row)[i], fuzz::field_value(fields[i], point)),
                            "a data row's value differs from its field");
            }
        }
        const fuzz::Parameters expected = fuzz::parameters_of(line, point);
        const tables::ParameterLine parameters = tables::parse_parameter_line(line, locale);
        fuzz::check(parameters.field_count == expected.count, "the parameter line counts other fields");
        fuzz::check(parameters.accepted == (expected.count == 4), "the parameter line's verdict is wrong");
        if (parameters.accepted) {
            const tables::ElementParameters& p = parameters.parameters;
            const double got[] = {p.z, p.a, p.rho, p.frel};
            for (std::size_t i = 0; i < 4; ++i) {
                fuzz::check(fuzz::same_number(got[i], expected.values[i]), "a parameter reads wrongly");
            }
        }
    }
}

// A whole table as an operation reads it: header lines kept as read, line 2 checked or not, and a
// row for every later line with three fields; a rejected parameter line ends the reading.
void check_table(std::string_view bytes, const std::vector<std::string>& lines, bool check_parameters,
                 char point) {
    tables::TextLineReader reader = tables::TextLineReader::from_bytes(bytes);
    tables::TableContents table;
    tables::read_table_lines(reader, tables::NumberLocale{point},
                             {.header_lines_kept = 4, .parameter_line_checked = check_parameters}, table);
    const bool has_parameter_line = lines.size() > tables::kParameterLine;
    const bool rejected = check_parameters && has_parameter_line &&
                          fuzz::parameters_of(lines[tables::kParameterLine], point).count != 4;
    const std::size_t headers =
        rejected ? tables::kParameterLine + 1 : std::min<std::size_t>(lines.size(), tables::kFirstDataLine);
    fuzz::check(table.header_lines == std::vector<std::string>(lines.begin(), lines.begin() + headers),
                "the header lines are not kept as read");
    fuzz::check(table.parameter_line.has_value() == (check_parameters && has_parameter_line),
                "the parameter line is checked when it should not be, or not when it should");

    std::size_t rows = 0;
    for (std::size_t i = tables::kFirstDataLine; i < lines.size() && !rejected; ++i) {
        const std::vector<std::string> fields = fuzz::fields_of(lines[i]);
        if (fields.size() < 3) continue;
        fuzz::check(rows < table.columns.size(), "a data row is missing");
        const double got[] = {table.columns.energy[rows], table.columns.second[rows],
                              table.columns.third[rows]};
        for (std::size_t k = 0; k < 3; ++k) {
            fuzz::check(fuzz::same_number(got[k], fuzz::field_value(fields[k], point)),
                        "a column holds another value than its field");
        }
        ++rows;
    }
    fuzz::check(table.columns.size() == rows && table.columns.second.size() == rows &&
                    table.columns.third.size() == rows,
                "the columns hold other rows than the table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = fuzz::lines_of(bytes);

    fuzz::check(tables::text_lines(bytes) == lines, "the lines differ from the input's bytes");
    tables::TextLineReader in_memory = tables::TextLineReader::from_bytes(bytes);
    fuzz::check(reader_lines(in_memory) == lines && !in_memory.failed(), "lines read from memory differ");
    std::ofstream(scratch().name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    tables::TextLineReader from_file(scratch().name);
    fuzz::check(from_file.opened(), "a written file cannot be opened");
    fuzz::check(reader_lines(from_file) == lines && !from_file.failed(), "lines read from a file differ");

    for (const auto& line : lines) check_line(line);
    for (const bool check_parameters : {false, true}) {
        for (const char point : kLocalePoints) check_table(bytes, lines, check_parameters, point);
    }
    return 0;
}
