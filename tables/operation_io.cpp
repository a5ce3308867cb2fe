// The guarded reading and writing stretches of every operation, written once.
#include "tables/operation_io.h"

#include <exception>

namespace tables {

std::string open_error_message(std::string_view name) { return "File open error: " + std::string(name); }

std::string read_error_message(std::string_view name) {
    return "File input error, could not read " + std::string(name);
}

// Opens the file under open_name but names shown_name in each message; a table is returned only
// when opening, reading and any parameter-line check all succeed.
std::optional<TableContents> read_input_table(Log& log, const NameSource& open_name,
                                              const NameSource& shown_name, const NumberLocale& locale,
                                              const TableReading& reading) {
    try {
        TextLineReader lines(open_name());
        if (!lines.opened()) {
            log.append(open_error_message(shown_name()));
            return std::nullopt;
        }
        TableContents table;
        read_table_lines(lines, locale, reading, table);
        // A read failure shows only once the lines stop, so the rows already gathered in table are
        // dropped with it.
        if (lines.failed()) {
            log.append(read_error_message(shown_name()));
            return std::nullopt;
        }
        // A parameter line that is present but not accepted ends the operation, with its field
        // count in the message.
        if (table.parameter_line && !table.parameter_line->accepted) {
            log.append(parameter_error_message(table.parameter_line->field_count));
            return std::nullopt;
        }
        return table;
    } catch (const std::exception& e) {
        log.append(e.what());
        return std::nullopt;
    }
}

bool report_guarded(Log& log, const std::function<void()>& report) {
    try {
        report();
        return true;
    } catch (const std::exception& e) {
        log.append(e.what());
        return false;
    }
}

bool save_output_table(Log& log, const NameSource& output_name, const TableComposer& compose,
                       const std::function<std::string(std::string_view name)>& success_message) {
    try {
        // output_name is asked twice, once to open the file and once for the message, so the
        // message shows the name as it reads after the write.
        const WriteStatus status = write_table_file(output_name(), compose);
        const std::string shown = output_name();
        if (const auto error = write_error_message(status, shown)) {
            log.append(*error);
            return false;
        }
        log.append(success_message(shown));
        return true;
    } catch (const std::exception& e) {
        log.append(e.what());
        return false;
    }
}

}  // namespace tables
