// Numbers as a table holds them: reading a field (the locale's decimal point first, then ".") and the
// six-digit format of C's "%g" in which every number is written.
#pragma once

#include <string>
#include <string_view>

namespace tables {

/// The system locale's decimal point, handed in by the caller; "." is always tried after it.
struct NumberLocale {
    char decimal_point = '.';
};

/// Reads a field as a number: the locale's decimal point first, then "."; "nan", "inf", "+inf" and
/// "-inf" in any case; anything else reads as 0. Beyond the range of a double it gives inf or 0, as
/// the value's size says.
double parse_field(std::string_view field, const NumberLocale& locale);

/// Appends a number as C's "%g" writes it in the C locale, but "0" for -0 and "nan" without a sign.
void append_number(std::string& out, double value);
std::string format_number(double value);

namespace detail {
/// The longest text write_number gives.
inline constexpr int kMaxNumberText_bytes = 32;
/// Writes a number as append_number does; returns the end of the text.
char* write_number(char* out, double value);
/// Reads a plain number at `first` (optional "-", digits with at most one ".", optional exponent) as
/// std::from_chars does; returns where it ends, or nullptr when there is none or it is beyond the range
/// of a double.
const char* read_plain_number(const char* first, const char* last, double& value);
/// The same through std::from_chars, for what the fast path does not take.
const char* fallback_number(const char* first, const char* last, double& value);
}  // namespace detail

}  // namespace tables
