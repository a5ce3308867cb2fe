// What the three operations share: reading an input table with its failures reported, and saving the
// output with its messages. Each operation's own file then holds only what is its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tables/dialog_fields.h"
#include "tables/table_file.h"

namespace tables {

/// Gives a name each time it is asked: a dialog field is read again for every message that shows it.
using NameSource = std::function<std::string()>;

/// "File open error: <name>"
std::string open_error_message(std::string_view name);

/// "File input error, could not read <name>"
std::string read_error_message(std::string_view name);

/// Reads an input table to its end. When the operation must end here, appends why and gives nothing:
/// the file cannot be opened or read, its parameter line is rejected (when checked), or an exception
/// (a failed allocation) cut the reading short. A table read only in part is never used.
std::optional<TableContents> read_input_table(Log& log, const NameSource& open_name,
                                              const NameSource& shown_name, const NumberLocale& locale,
                                              const TableReading& reading);

/// Runs `report` (which appends a message); an exception from it is appended instead. False then.
bool report_guarded(Log& log, const std::function<void()>& report);

/// Saves an output table: asks for the output name to open it, and again for the one message that
/// follows: the save's failure, an exception's text, or `success_message(name)`. True when written.
bool save_output_table(Log& log, const NameSource& output_name, const TableComposer& compose,
                       const std::function<std::string(std::string_view name)>& success_message);

}  // namespace tables
