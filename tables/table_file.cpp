// Reading a table row by row as its lines come, and composing one for the writer.
#include "tables/table_file.h"

#include <algorithm>

namespace tables {

void TableColumns::reserve(std::size_t n) {
    energy.reserve(n);
    second.reserve(n);
    third.reserve(n);
}

void TableColumns::append(double e, double v2, double v3) {
    energy.push_back(e);
    second.push_back(v2);
    third.push_back(v3);
}

ParameterLine parse_parameter_line(std::string_view line, const NumberLocale& locale) {
    ParameterLine result;
    // The first character goes, whatever it is (normally the "#").
    std::string_view rest = line.empty() ? line : line.substr(1);
    std::vector<std::string_view> fields = split_fields(rest);
    fields.pop_back();  // normally the empty field after the line end
    if (!fields.empty() && fields.front().empty()) fields.erase(fields.begin());
    result.field_count = fields.size();
    if (fields.size() != 4) return result;
    result.accepted = true;
    result.parameters = {parse_field(fields[0], locale), parse_field(fields[1], locale),
                         parse_field(fields[2], locale), parse_field(fields[3], locale)};
    return result;
}

std::string parameter_error_message(std::size_t field_count) {
    return "Input parameter error: Should be 4 but is " + std::to_string(field_count);
}

namespace {

// The common row ("E<TAB>f1<TAB>f2", plain numbers) in one pass: each field's number is read where it
// stands, and the row is taken only when every number ends exactly where its field ends. Anything
// else (a sign "+", a word, another decimal point, an empty or missing field, a value beyond the range
// of a double) is left to the full rule, which gives the same values for the rows taken here.
std::optional<std::array<double, 3>> parse_plain_row(std::string_view line) {
    std::array<double, 3> values{};
    const char* p = line.data();
    const char* const end = p + line.size();
    for (std::size_t field = 0; field < values.size(); ++field) {
        if (p == end) return std::nullopt;
        const char* const number_end = detail::read_plain_number(p, end, values[field]);
        if (number_end == nullptr) return std::nullopt;
        if (number_end != end && !detail::is_field_space(static_cast<unsigned char>(*number_end))) {
            return std::nullopt;
        }
        p = number_end;
        while (p != end && detail::is_field_space(static_cast<unsigned char>(*p))) ++p;
    }
    return values;
}

}  // namespace

std::optional<std::array<double, 3>> parse_data_row(std::string_view line, const NumberLocale& locale) {
    if (const auto row = parse_plain_row(line)) return row;
    // The first three fields, found without building the whole field list.
    std::array<std::string_view, 3> fields;
    std::size_t found = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size() && found < 3) {
        if (detail::is_field_space(static_cast<unsigned char>(line[i]))) {
            fields[found++] = line.substr(start, i - start);
            while (i < line.size() && detail::is_field_space(static_cast<unsigned char>(line[i]))) ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (found < 3) {
        if (found < 2) return std::nullopt;
        fields[found++] = line.substr(start);  // the last field runs to the end of the line
    }
    return std::array<double, 3>{parse_field(fields[0], locale), parse_field(fields[1], locale),
                                 parse_field(fields[2], locale)};
}

namespace {

// The next line; one to keep is moved into `kept`, not copied: a header line may be very long.
std::optional<std::string_view> next_header_line(TextLineReader& lines, bool keep,
                                                 std::vector<std::string>& kept) {
    if (!keep) return lines.next();
    std::optional<std::string> line = lines.next_string();
    if (!line) return std::nullopt;
    return kept.emplace_back(std::move(*line));
}

}  // namespace

void read_table_lines(TextLineReader& lines, const NumberLocale& locale, const TableReading& reading,
                      TableContents& table) {
    for (std::size_t index = 0; index < kFirstDataLine; ++index) {
        const std::optional<std::string_view> line =
            next_header_line(lines, index < reading.header_lines_kept, table.header_lines);
        if (!line) return;
        if (index == kParameterLine && reading.parameter_line_checked) {
            table.parameter_line = parse_parameter_line(*line, locale);
            if (!table.parameter_line->accepted) return;
        }
    }
    // Room for as many rows as a file of short rows holds, so the columns are not copied as they grow;
    // what stays unused is never touched, so it costs address space, not memory.
    constexpr std::size_t kShortRow_bytes = 12;
    table.columns.reserve(lines.size_hint() / kShortRow_bytes);
    while (const std::optional<std::string_view> line = lines.next()) {
        if (const auto row = parse_data_row(*line, locale))
            table.columns.append((*row)[0], (*row)[1], (*row)[2]);
    }
}

void append_data_lines(TableSink& out, const TableColumns& columns) {
    // Rows are formatted into a block and handed over a block at a time.
    constexpr std::size_t kBlock_bytes = 16 * 1024;
    constexpr std::size_t kLongestRow_bytes = 3 * detail::kMaxNumberText_bytes + 3;
    char block[kBlock_bytes];
    char* p = block;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (p + kLongestRow_bytes > block + kBlock_bytes) {
            out.append({block, static_cast<std::size_t>(p - block)});
            p = block;
        }
        p = detail::write_number(p, columns.energy[k]);
        *p++ = '\t';
        p = detail::write_number(p, columns.second[k]);
        *p++ = '\t';
        p = detail::write_number(p, columns.third[k]);
        *p++ = '\n';
    }
    out.append({block, static_cast<std::size_t>(p - block)});
}

void append_parameter_line(TableSink& out, const ElementParameters& p) {
    std::string line = "#";
    append_number(line, p.z);
    line += '\t';
    append_number(line, p.a);
    line += '\t';
    append_number(line, p.rho);
    line += '\t';
    append_number(line, p.frel);
    line += '\n';
    out.append(line);
}

void append_header_and_rows(TableSink& out, const ElementParameters& p, std::string_view data_titles_line,
                            const TableColumns& columns) {
    out.append(kParameterTitlesLine);
    append_parameter_line(out, p);
    out.append(data_titles_line);
    append_data_lines(out, columns);
}

void append_copied_header_line(TableSink& out, std::string_view line) {
    constexpr std::size_t kPiece_bytes = 64 * 1024;
    for (std::size_t at = 0; at < line.size(); at += kPiece_bytes) out.append(line.substr(at, kPiece_bytes));
    if (line.empty() || line.back() != '\n') out.append("\n");
}

std::string name_for_title_line(std::string_view name) {
    std::string shown(name);
    std::replace(shown.begin(), shown.end(), '\n', '?');
    return shown;
}

}  // namespace tables
