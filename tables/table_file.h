// The table file layout shared by all three operations: reading lines, splitting fields, the parameter
// line, data rows, number reading and writing, and the one writer through which every table is saved.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tables {

/// The system locale's decimal point, handed in by the caller; "." is always tried after it.
struct NumberLocale {
    char decimal_point = '.';
};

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
    /// Cuts the columns to their common length: after a failure in the middle of an append they may
    /// differ by one value.
    void drop_partial_row();
};

/// Lines 0 to 3 of a table file are header lines; data rows start here.
inline constexpr std::size_t kFirstDataLine = 4;
/// The line that holds the element parameters.
inline constexpr std::size_t kParameterLine = 2;

inline constexpr std::string_view kParameterTitlesLine = "#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n";
inline constexpr std::string_view kF1F2TitlesLine = "#E(eV)\tf1\tf2\n";
inline constexpr std::string_view kDeltaBetaTitlesLine = "#E(eV)\tdelta\tbeta\n";

/// The lines of a file as text mode reads them. Each line keeps its "\n" (the last may lack it), a
/// "\r\n" reads as "\n", a lone "\r" stays, and a NUL byte hides the rest of its line.
class TextLines {
public:
    explicit TextLines(std::string bytes);
    std::size_t size() const { return lines_.size(); }
    std::string_view operator[](std::size_t i) const { return lines_[i]; }
    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

private:
    // Held on the heap: the views must stay valid when a TextLines is moved (a short string would move
    // its bytes out of its inline buffer).
    std::shared_ptr<const std::string> text_;
    std::vector<std::string_view> lines_;
};

/// Turns a UTF-8 file name into a path for opening.
std::filesystem::path path_from_utf8(std::string_view utf8_name);

/// Reads a whole table file in text mode; nothing when it cannot be opened (missing, a directory,
/// unreadable, an empty name).
std::optional<TextLines> read_text_file(std::string_view utf8_name);

/// True for the bytes that separate fields: 9 to 13, the space and the no-break space (160).
constexpr bool is_field_space(unsigned char c) { return (c >= 9 && c <= 13) || c == ' ' || c == 160; }

/// Splits a line at every run of white space; empty fields count ("a\n" gives "a" and "").
std::vector<std::string_view> split_fields(std::string_view line);

/// Reads a field as a number: the locale's decimal point first, then "."; "nan", "inf", "+inf" and
/// "-inf" in any case; anything else reads as 0.
double parse_field(std::string_view field, const NumberLocale& locale);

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

/// Appends the data rows (line 4 on) of a file's lines to the columns.
void append_data_rows(const TextLines& lines, const NumberLocale& locale, TableColumns& columns);

/// Appends a number as C's "%g" writes it in the C locale, but "0" for -0 and "nan" without a sign.
void append_number(std::string& out, double value);
std::string format_number(double value);

/// Appends "E\tv2\tv3\n" for every row of the columns.
void append_data_lines(std::string& out, const TableColumns& columns);

/// Appends "#Z\tA\trho\tfrel\n".
void append_parameter_line(std::string& out, const ElementParameters& p);

/// Appends what follows a composed title line: the parameter titles, the parameter line, the given data
/// titles line and the data rows.
void append_header_and_rows(std::string& out, const ElementParameters& p, std::string_view data_titles_line,
                            const TableColumns& columns);

/// "File open error: <name>"
std::string open_error_message(std::string_view name);

/// The outcome of saving a table.
enum class WriteStatus {
    kWritten,
    kCouldNotOpen,   // the target cannot be created at all: nothing was touched
    kCouldNotWrite,  // a step after creating failed: the temporary file is gone, the target unchanged
};

/// The file operations the writer uses, replaceable so that a test can make one of them fail.
struct WriteFaults {
    bool fail_write = false;
    bool fail_close = false;
    bool fail_rename = false;
};

/// Saves a table whose lines end in "\n" (written as the platform's line end). It writes a temporary
/// file beside the target, then renames it over the target, so a failure never leaves a truncated or
/// lost file. An existing target keeps its permissions; a symbolic link is followed to its target.
WriteStatus write_table_file(std::string_view utf8_name, std::string_view text,
                             const WriteFaults& faults = {});

/// The message for a failed save, or nothing when it was written.
std::optional<std::string> write_error_message(WriteStatus status, std::string_view name);

}  // namespace tables
