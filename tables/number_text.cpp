// Number text: one pass over a field for the common case (std::from_chars reads the whole field), the
// full rule otherwise; writing with an exact fast path for six digits and the library conversion near
// rounding ties. The global locale is never used.
#include "tables/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace tables {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number beyond the range of a double is too large (inf) rather than too small (0), from the
// decimal exponent of its first non-zero digit. `mantissa` holds digits and at most one point.
bool overflows(std::string_view mantissa, std::size_t point_at, std::string_view exponent_digits,
               bool exponent_negative) {
    const std::size_t point = point_at == std::string_view::npos ? mantissa.size() : point_at;
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    // A field's length fits a signed 64-bit count, so the digits' own magnitude is exact. Only the
    // exponent saturates, and at a bound beyond any magnitude, so that comparing the two (never
    // adding them) decides as the exact sum would, however many digits either part has.
    using Count = std::int64_t;
    constexpr Count kSaturated = std::numeric_limits<Count>::max();
    const Count magnitude =
        first < point ? static_cast<Count>(point - first) - 1 : -static_cast<Count>(first - point);
    Count exponent = 0;
    for (char c : exponent_digits) {
        const Count digit = c - '0';
        exponent = exponent > (kSaturated - digit) / 10 ? kSaturated : exponent * 10 + digit;
    }
    // magnitude - exponent > 0, or magnitude + exponent > 0, without an overflow.
    return exponent_negative ? magnitude > exponent : exponent > -magnitude;
}

// A decimal number with the given decimal point: optional sign, digits with at most one point (at
// least one digit), optional exponent. Parsed exactly, as if the point were ".".
std::optional<double> parse_decimal(std::string_view s, char point) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t body = i;
    std::size_t digits = 0;
    std::size_t point_at = std::string_view::npos;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            ++digits;
        } else if (s[i] == point && point_at == std::string_view::npos) {
            point_at = i - body;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    const std::string_view mantissa = s.substr(body, i - body);
    std::string_view exponent_digits;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent_negative = s[j++] == '-';
        const std::size_t exponent_digits_start = j;
        while (j < s.size() && is_digit(s[j])) ++j;
        if (j == exponent_digits_start) return std::nullopt;
        exponent_digits = s.substr(exponent_digits_start, j - exponent_digits_start);
        i = j;
    }
    if (i != s.size()) return std::nullopt;

    // from_chars wants "." and no leading "+": the field itself serves unless its point is another.
    const std::size_t len = s.size() - body;
    const char* buf = s.data() + body;
    std::string mapped;
    if (point != '.' && point_at != std::string_view::npos) {
        mapped.assign(buf, len);
        mapped[point_at] = '.';
        buf = mapped.data();
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(buf, buf + len, value, std::chars_format::general);
    if (end != buf + len) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched; the value's size decides, as strtod would.
        value = overflows(mantissa, point_at, exponent_digits, exponent_negative) ? HUGE_VAL : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The common field ("12.5", "-3e-4") read in one pass. Nothing where the full rule must decide: a "+",
// a word, another decimal point, a value beyond the range of a double.
std::optional<double> parse_plain_number(std::string_view field) {
    double value = 0.0;
    const char* end = detail::read_plain_number(field.data(), field.data() + field.size(), value);
    if (end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace

namespace detail {

const char* fallback_number(const char* first, const char* last, double& value) {
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() ? end : nullptr;
}

}  // namespace detail

double parse_field(std::string_view field, const NumberLocale& locale) {
    if (field.empty()) return 0.0;
    if (auto v = parse_plain_number(field)) return *v;
    if (auto v = parse_decimal(field, locale.decimal_point)) return *v;
    if (locale.decimal_point != '.') {
        if (auto v = parse_decimal(field, '.')) return *v;
    }
    if (equals_ignoring_case(field, "nan")) return std::nan("");
    if (equals_ignoring_case(field, "inf") || equals_ignoring_case(field, "+inf")) return HUGE_VAL;
    if (equals_ignoring_case(field, "-inf")) return -HUGE_VAL;
    return 0.0;
}

namespace {

inline constexpr int kSignificantDigits = 6;
inline constexpr int kLargestExactPowerOfTen = 22;  // 10^22 is the largest power of ten a double holds
inline constexpr double kLowestSixDigits = 100000.0;
inline constexpr double kBeyondSixDigits = 1000000.0;
// How close to a rounding tie a scaled value may come before the fast path hands over: well above
// the half ulp (about 6e-11) that the one scaling operation can be off near 10^6.
inline constexpr double kTieMargin = 1e-9;

constexpr std::array<double, kLargestExactPowerOfTen + 1> kPowersOfTen = [] {
    std::array<double, kLargestExactPowerOfTen + 1> p{};
    p[0] = 1.0;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10.0;
    return p;
}();

// The magnitude times 10^k, rounded once: exact powers of ten only.
double scale_by_power_of_ten(double magnitude, int k) {
    return k >= 0 ? magnitude * kPowersOfTen[static_cast<std::size_t>(k)]
                  : magnitude / kPowersOfTen[static_cast<std::size_t>(-k)];
}

// Six significant digits of a finite non-zero magnitude and the decimal exponent of the first, found
// with one floating-point scaling; nothing when the value lies out of that range or so close to a
// rounding tie that the scaling's own rounding could decide it (then the exact conversion is used).
std::optional<std::pair<long, int>> six_digits_fast(double magnitude) {
    int binary_exponent = 0;
    std::frexp(magnitude, &binary_exponent);
    int exponent = static_cast<int>(std::floor((binary_exponent - 1) * 0.30102999566398120));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int k = kSignificantDigits - 1 - exponent;
        if (k > kLargestExactPowerOfTen || k < -kLargestExactPowerOfTen) return std::nullopt;
        const double scaled = scale_by_power_of_ten(magnitude, k);
        // Both bounds are exact, and rounding is monotonic: the scaled value lies on the same side of
        // them as the exact product.
        if (scaled < kLowestSixDigits) {
            --exponent;
        } else if (scaled >= kBeyondSixDigits) {
            ++exponent;
        } else {
            const double whole = std::floor(scaled);
            const double fraction = scaled - whole;
            if (std::fabs(fraction - 0.5) <= kTieMargin) return std::nullopt;
            long digits = static_cast<long>(whole) + (fraction > 0.5 ? 1 : 0);
            if (digits == 1000000) {
                digits = 100000;
                ++exponent;
            }
            if (digits < 100000 || digits > 999999) return std::nullopt;
            return std::pair{digits, exponent};
        }
    }
    return std::nullopt;
}

// "%g" from six significant digits: the exponent form below 10^-4 and from 10^6 on, trailing zeros
// dropped, the point dropped when nothing follows it.
char* write_six_digits(char* out, long digits, int exponent) {
    char d[kSignificantDigits];
    for (int i = kSignificantDigits - 1; i >= 0; --i, digits /= 10)
        d[i] = static_cast<char>('0' + digits % 10);
    int used = kSignificantDigits;
    while (used > 1 && d[used - 1] == '0') --used;

    if (exponent < -4 || exponent >= kSignificantDigits) {
        *out++ = d[0];
        if (used > 1) {
            *out++ = '.';
            out = std::copy(d + 1, d + used, out);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int e = exponent < 0 ? -exponent : exponent;
        if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
        *out++ = static_cast<char>('0' + e / 10 % 10);
        *out++ = static_cast<char>('0' + e % 10);
    } else if (exponent >= 0) {
        const int integer_digits = exponent + 1;
        out = std::copy(d, d + integer_digits, out);
        if (used > integer_digits) {
            *out++ = '.';
            out = std::copy(d + integer_digits, d + used, out);
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -exponent - 1, '0');
        out = std::copy(d, d + used, out);
    }
    return out;
}

}  // namespace

namespace detail {

char* write_number(char* out, double value) {
    if (std::isnan(value)) return std::copy_n("nan", 3, out);
    if (value == 0.0) {
        *out = '0';  // also for -0
        return out + 1;
    }
    if (std::isfinite(value)) {
        if (const auto fast = six_digits_fast(std::fabs(value))) {
            if (value < 0) *out++ = '-';
            return write_six_digits(out, fast->first, fast->second);
        }
    }
    return std::to_chars(out, out + kMaxNumberText_bytes, value, std::chars_format::general, 6).ptr;
}

}  // namespace detail

void append_number(std::string& out, double value) {
    char buf[detail::kMaxNumberText_bytes];
    out.append(buf, detail::write_number(buf, value));
}

std::string format_number(double value) {
    std::string s;
    append_number(s, value);
    return s;
}

}  // namespace tables
