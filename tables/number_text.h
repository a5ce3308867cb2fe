// Numbers as a table holds them: reading a field (the locale's decimal point first, then ".") and the
// six-digit format of C's "%g" in which every number is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
/// Reads a number through std::from_chars; returns where it ends, or nullptr when there is none or it
/// is beyond the range of a double.
const char* fallback_number(const char* first, const char* last, double& value);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/// Powers of ten that a double holds exactly.
inline constexpr std::array<double, 23> kExactPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
/// Integers up to this are exact in a double.
inline constexpr std::uint64_t kLargestExactInteger = std::uint64_t{1} << 53;
/// More digits than this may overflow the 64-bit mantissa.
inline constexpr int kMaxMantissaDigits = 19;

/// Adds up to `room` digits at `p` to the mantissa; returns where they end.
inline const char* read_mantissa_digits(const char* p, const char* last, std::ptrdiff_t room,
                                        std::uint64_t& mantissa) {
    const char* const limit = last - p > room ? p + room : last;
    for (; p != limit && is_ascii_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    return p;
}

/// Reads a plain number at `first` (optional "-", digits with at most one ".", optional exponent) as
/// std::from_chars does, exactly; returns where it ends, or nullptr when there is none or it is beyond
/// the range of a double. Inline: it is the inner loop of reading a table.
inline const char* read_plain_number(const char* first, const char* last, double& value) {
    const char* p = first;
    const bool negative = p != last && *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    const char* const digits_start = p;
    p = read_mantissa_digits(p, last, kMaxMantissaDigits, mantissa);
    std::ptrdiff_t digits = p - digits_start;
    int scale = 0;  // the power of ten the mantissa is to be multiplied with
    if (p != last && *p == '.') {
        const char* const fraction_start = ++p;
        p = read_mantissa_digits(p, last, kMaxMantissaDigits - digits, mantissa);
        digits += p - fraction_start;
        scale = -static_cast<int>(p - fraction_start);
    }
    // A digit beyond the mantissa's room: the full conversion takes the field, however long, so that
    // no count here grows with it.
    if (p != last && is_ascii_digit(*p)) return fallback_number(first, last, value);
    if (digits == 0) return nullptr;
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool exponent_negative = q != last && *q == '-';
        if (q != last && (*q == '-' || *q == '+')) ++q;
        int exponent = 0;
        const char* const exponent_start = q;
        for (; q != last && is_ascii_digit(*q) && exponent < 10000; ++q)
            exponent = exponent * 10 + (*q - '0');
        if (q != exponent_start) {
            if (q != last && is_ascii_digit(*q))
                return fallback_number(first, last, value);  // a huge exponent
            scale += exponent_negative ? -exponent : exponent;
            p = q;
        }
        // Without digits the "e" is not part of the number, as std::from_chars reads it.
    }
    // One rounding of exact operands gives the correctly rounded value (the classic fast path).
    if (mantissa <= kLargestExactInteger && scale >= -22 && scale <= 22) {
        const double m = static_cast<double>(mantissa);
        value = scale >= 0 ? m * kExactPowersOfTen[static_cast<std::size_t>(scale)]
                           : m / kExactPowersOfTen[static_cast<std::size_t>(-scale)];
        if (negative) value = -value;
        return p;
    }
    return fallback_number(first, last, value);
}

}  // namespace detail

}  // namespace tables
