// Feeds arbitrary bytes through the table reading: lines, fields, the parameter line and data rows.
// Besides crashes it checks that the fast data-row reading agrees with the plain field splitting.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tables/table_file.h"

namespace {

bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void check_line(std::string_view line, const tables::NumberLocale& locale) {
    const auto fields = tables::split_fields(line);
    const auto row = tables::parse_data_row(line, locale);
    if ((fields.size() >= 3) != row.has_value()) std::abort();
    if (row) {
        for (int i = 0; i < 3; ++i) {
            if (!same_number((*row)[i], tables::parse_field(fields[i], locale))) std::abort();
        }
    }
    const auto parameters = tables::parse_parameter_line(line, locale);
    if (parameters.accepted != (parameters.field_count == 4)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines =
        tables::text_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto locale : {tables::NumberLocale{'.'}, tables::NumberLocale{','}}) {
        for (std::string_view line : lines) {
            if (line.find('\0') != std::string_view::npos) std::abort();
            if (line.find('\n') != std::string_view::npos && line.find('\n') != line.size() - 1) std::abort();
            check_line(line, locale);
        }
        tables::TextLineReader reader =
            tables::TextLineReader::from_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
        tables::TableContents table;
        tables::read_table_lines(reader, locale, {.header_lines_kept = 4, .parameter_line_checked = false},
                                 table);
        const tables::TableColumns& columns = table.columns;
        if (columns.second.size() != columns.size() || columns.third.size() != columns.size()) std::abort();
    }
    return 0;
}
