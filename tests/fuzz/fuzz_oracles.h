// Plain, slow restatements of the table rules that the fuzz targets hold the library to. They share no
// code with the library: lines are cut byte by byte, and numbers go through strtod in the C locale.
#pragma once

#include <locale.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// Ends the run as a finding, with the reason on stderr.
[[noreturn]] inline void fail(const char* why) {
    std::fputs(why, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

inline void check(bool ok, const char* why) {
    if (!ok) fail(why);
}

inline bool same_number(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

/// The lines of `bytes`: a line ends after each "\n"; "\r\n" is read as "\n"; a NUL ends a line's
/// text but not its line end.
inline std::vector<std::string> lines_of(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        const bool has_end = lf != std::string_view::npos;
        std::string_view body = bytes.substr(start, has_end ? lf - start : std::string_view::npos);
        if (has_end && !body.empty() && body.back() == '\r') body.remove_suffix(1);
        std::string line(body.substr(0, body.find('\0')));
        if (has_end) line += '\n';
        lines.push_back(std::move(line));
        start = has_end ? lf + 1 : bytes.size();
    }
    return lines;
}

inline bool is_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r' || u == ' ' || u == 0xA0;
}

/// Fields split at every run of white space; one more field than runs.
inline std::vector<std::string> fields_of(std::string_view line) {
    std::vector<std::string> fields(1);
    bool in_space = false;
    for (char c : line) {
        if (is_space(c)) {
            if (!in_space) fields.emplace_back();
            in_space = true;
        } else {
            fields.back() += c;
            in_space = false;
        }
    }
    return fields;
}

/// Whether `s` is a decimal number with the given point: optional sign, digits with at most one point
/// and at least one digit, optional exponent ("e" or "E", optional sign, at least one digit).
inline bool is_decimal(std::string_view s, char point) {
    std::size_t i = 0;
    const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    bool seen_point = false;
    for (; i < s.size(); ++i) {
        if (digit(i)) {
            ++digits;
        } else if (s[i] == point && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == s.size();
}

inline double strtod_c(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

inline bool equals_lower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i]) return false;
    }
    return true;
}

/// What a field reads as with the locale's decimal point: that point first, then ".".
inline double field_value(std::string_view field, char locale_point) {
    for (const char point : {locale_point, '.'}) {
        if (!is_decimal(field, point)) continue;
        std::string text(field);
        for (char& c : text) {
            if (c == point) c = '.';
        }
        return strtod_c(text);
    }
    if (equals_lower(field, "nan")) return std::nan("");
    if (equals_lower(field, "inf") || equals_lower(field, "+inf")) return HUGE_VAL;
    if (equals_lower(field, "-inf")) return -HUGE_VAL;
    return 0.0;
}

/// The parameter-line rule: drop the first character, split, drop the last field, drop one empty
/// first field; four fields left are accepted.
struct Parameters {
    std::size_t count = 0;
    std::vector<double> values;
};

inline Parameters parameters_of(std::string_view line, char locale_point) {
    std::vector<std::string> fields = fields_of(line.empty() ? line : line.substr(1));
    fields.pop_back();
    if (!fields.empty() && fields.front().empty()) fields.erase(fields.begin());
    Parameters p{fields.size(), {}};
    if (p.count == 4) {
        for (const auto& f : fields) p.values.push_back(field_value(f, locale_point));
    }
    return p;
}

}  // namespace fuzz
