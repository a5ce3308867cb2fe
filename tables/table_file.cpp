#include "table_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace tables {

namespace fs = std::filesystem;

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

void TableColumns::drop_partial_row() {
    const std::size_t whole = std::min({energy.size(), second.size(), third.size()});
    energy.resize(whole);
    second.resize(whole);
    third.resize(whole);
}

// ---------------------------------------------------------------------------------------------------
// Reading

namespace {

// Text mode drops the "\r" of every "\r\n"; a lone "\r" stays. Done in place, in one pass.
void drop_cr_before_lf(std::string& s) {
    std::size_t out = 0;
    const std::size_t n = s.size();
    for (std::size_t in = 0; in < n; ++in) {
        if (s[in] == '\r' && in + 1 < n && s[in + 1] == '\n') continue;
        s[out++] = s[in];
    }
    s.resize(out);
}

}  // namespace

TextLines::TextLines(std::string bytes) {
    auto text = std::make_shared<std::string>(std::move(bytes));
    drop_cr_before_lf(*text);
    text_ = std::move(text);
    const std::string_view all(*text_);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t newline = all.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? all.size() : newline + 1;
        std::string_view line = all.substr(start, end - start);
        // A NUL byte ends the line's text.
        if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
        lines_.push_back(line);
        start = end;
    }
}

fs::path path_from_utf8(std::string_view utf8_name) {
    std::u8string u8(utf8_name.size(), u8'\0');
    for (std::size_t i = 0; i < utf8_name.size(); ++i) u8[i] = static_cast<char8_t>(utf8_name[i]);
    return fs::path(u8);
}

std::optional<TextLines> read_text_file(std::string_view utf8_name) {
    if (utf8_name.empty()) return std::nullopt;
    const fs::path path = path_from_utf8(utf8_name);
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(bytes.data(), size);
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    } else {
        // Not seekable (a pipe, say): read it as a stream.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return TextLines(std::move(bytes));
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (is_field_space(static_cast<unsigned char>(line[i]))) {
            fields.push_back(line.substr(start, i - start));
            while (i < line.size() && is_field_space(static_cast<unsigned char>(line[i]))) ++i;
            start = i;
        } else {
            ++i;
        }
    }
    fields.push_back(line.substr(start));
    return fields;
}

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
            point_at = i;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t exponent_digits_start = j;
        while (j < s.size() && is_digit(s[j])) ++j;
        if (j == exponent_digits_start) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;

    // from_chars wants "." and no leading "+": the field itself serves unless its point is another.
    const std::size_t len = s.size() - body;
    const char* buf = s.data() + body;
    char small[64];
    std::string large;
    if (point != '.' && point_at != std::string_view::npos) {
        char* copy = small;
        if (len > sizeof small) {
            large.resize(len);
            copy = large.data();
        }
        for (std::size_t k = 0; k < len; ++k) copy[k] = (body + k == point_at) ? '.' : s[body + k];
        buf = copy;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(buf, buf + len, value, std::chars_format::general);
    if (end != buf + len) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched; strtod's answer: overflow to inf, underflow to 0.
        bool exponent_negative = false;
        for (std::size_t k = 0; k < len; ++k) {
            if (buf[k] == 'e' || buf[k] == 'E') exponent_negative = k + 1 < len && buf[k + 1] == '-';
        }
        value = exponent_negative ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

double parse_field(std::string_view field, const NumberLocale& locale) {
    if (field.empty()) return 0.0;
    if (auto v = parse_decimal(field, locale.decimal_point)) return *v;
    if (locale.decimal_point != '.') {
        if (auto v = parse_decimal(field, '.')) return *v;
    }
    if (equals_ignoring_case(field, "nan")) return std::nan("");
    if (equals_ignoring_case(field, "inf") || equals_ignoring_case(field, "+inf")) return HUGE_VAL;
    if (equals_ignoring_case(field, "-inf")) return -HUGE_VAL;
    return 0.0;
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

std::optional<std::array<double, 3>> parse_data_row(std::string_view line, const NumberLocale& locale) {
    // The first three fields, found without building the whole field list.
    std::array<std::string_view, 3> fields;
    std::size_t found = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size() && found < 3) {
        if (is_field_space(static_cast<unsigned char>(line[i]))) {
            fields[found++] = line.substr(start, i - start);
            while (i < line.size() && is_field_space(static_cast<unsigned char>(line[i]))) ++i;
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

void append_data_rows(const TextLines& lines, const NumberLocale& locale, TableColumns& columns) {
    if (lines.size() > kFirstDataLine) columns.reserve(columns.size() + lines.size() - kFirstDataLine);
    for (std::size_t i = kFirstDataLine; i < lines.size(); ++i) {
        if (auto row = parse_data_row(lines[i], locale)) columns.append((*row)[0], (*row)[1], (*row)[2]);
    }
}

// ---------------------------------------------------------------------------------------------------
// Writing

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
    for (int i = kSignificantDigits - 1; i >= 0; --i, digits /= 10) d[i] = static_cast<char>('0' + digits % 10);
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

// Writes a number as C's "%g" writes it in the C locale, but "0" for -0 and "nan" without a sign.
// Needs at most 16 bytes.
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
    return std::to_chars(out, out + 32, value, std::chars_format::general, 6).ptr;
}

}  // namespace

void append_number(std::string& out, double value) {
    char buf[32];
    out.append(buf, write_number(buf, value));
}

std::string format_number(double value) {
    std::string s;
    append_number(s, value);
    return s;
}

void append_data_lines(std::string& out, const TableColumns& columns) {
    out.reserve(out.size() + columns.size() * 32);
    char line[128];
    for (std::size_t k = 0; k < columns.size(); ++k) {
        char* p = write_number(line, columns.energy[k]);
        *p++ = '\t';
        p = write_number(p, columns.second[k]);
        *p++ = '\t';
        p = write_number(p, columns.third[k]);
        *p++ = '\n';
        out.append(line, p);
    }
}

void append_parameter_line(std::string& out, const ElementParameters& p) {
    out += '#';
    append_number(out, p.z);
    out += '\t';
    append_number(out, p.a);
    out += '\t';
    append_number(out, p.rho);
    out += '\t';
    append_number(out, p.frel);
    out += '\n';
}

void append_header_and_rows(std::string& out, const ElementParameters& p, std::string_view data_titles_line,
                            const TableColumns& columns) {
    out += kParameterTitlesLine;
    append_parameter_line(out, p);
    out += data_titles_line;
    append_data_lines(out, columns);
}

std::string open_error_message(std::string_view name) { return "File open error: " + std::string(name); }

namespace {

#ifdef _WIN32
inline constexpr bool kTextModeWritesCrLf = true;
#else
inline constexpr bool kTextModeWritesCrLf = false;
#endif

// The file a name finally stands for: symbolic links followed, so that saving replaces the file the
// link points to and the link stays.
fs::path resolve_links(fs::path path) {
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
        fs::path next = fs::read_symlink(path, ec);
        if (ec) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

fs::path temporary_beside(const fs::path& target) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    fs::path name = target.filename();
    name += suffix;
    return target.parent_path() / name;
}

bool write_all(std::FILE* f, std::string_view text) {
    if constexpr (kTextModeWritesCrLf) {
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t nl = text.find('\n', start);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            if (std::fwrite(text.data() + start, 1, end - start, f) != end - start) return false;
            if (nl == std::string_view::npos) break;
            if (std::fwrite("\r\n", 1, 2, f) != 2) return false;
            start = nl + 1;
        }
        return true;
    } else {
        return std::fwrite(text.data(), 1, text.size(), f) == text.size();
    }
}

// Creates a new file, failing when the name exists, so that the temporary name is the writer's alone.
std::FILE* create_exclusive(const fs::path& path) {
#ifdef _WIN32
    // The older C runtimes know no "x" mode.
    const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

}  // namespace

WriteStatus write_table_file(std::string_view utf8_name, std::string_view text, const WriteFaults& faults) {
    if (utf8_name.empty()) return WriteStatus::kCouldNotOpen;
    const fs::path target = resolve_links(path_from_utf8(utf8_name));
    std::error_code ec;
    const fs::file_status existing = fs::status(target, ec);
    if (fs::is_directory(existing)) return WriteStatus::kCouldNotOpen;

    fs::path temp;
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 8 && !f; ++attempt) {
        temp = temporary_beside(target);
        f = create_exclusive(temp);
    }
    if (!f) return WriteStatus::kCouldNotOpen;

    bool ok = !faults.fail_write && write_all(f, text);
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok && !faults.fail_close;
    if (ok && fs::exists(existing)) {
        fs::permissions(temp, existing.permissions(), fs::perm_options::replace, ec);
        ok = !ec;
    }
    if (ok && !faults.fail_rename) {
        fs::rename(temp, target, ec);
        ok = !ec;
    } else {
        ok = false;
    }
    if (!ok) {
        fs::remove(temp, ec);
        return WriteStatus::kCouldNotWrite;
    }
    return WriteStatus::kWritten;
}

std::optional<std::string> write_error_message(WriteStatus status, std::string_view name) {
    switch (status) {
        case WriteStatus::kWritten:
            return std::nullopt;
        case WriteStatus::kCouldNotOpen:
            return "File output error, could not open " + std::string(name);
        case WriteStatus::kCouldNotWrite:
            return "File output error, could not write " + std::string(name);
    }
    return std::nullopt;
}

}  // namespace tables
