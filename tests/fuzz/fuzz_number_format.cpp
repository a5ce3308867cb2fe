// The number format round trip: any double is written as "%g" writes it and reads back as the value of
// its text, whatever the locale's decimal point.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tables/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(double)) return 0;
    double value;
    std::memcpy(&value, data, sizeof value);

    const std::string text = tables::format_number(value);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", value);
    if (std::isnan(value)) {
        if (text != "nan") std::abort();
    } else if (value == 0.0) {
        if (text != "0") std::abort();
    } else if (text != expected) {
        std::abort();
    }

    for (char point : {'.', ','}) {
        const double back = tables::parse_field(text, tables::NumberLocale{point});
        if (std::isnan(value) != std::isnan(back)) std::abort();
        if (!std::isnan(value) && back != std::strtod(text.c_str(), nullptr)) std::abort();
        if (tables::format_number(back) != text) std::abort();
    }
    // Arbitrary text reads without trouble too.
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    (void)tables::parse_field(field, tables::NumberLocale{','});
    return 0;
}
