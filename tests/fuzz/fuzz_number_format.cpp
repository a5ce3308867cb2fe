// The number format round trip: any double is written as "%g" writes it and reads back as the value of
// its text, whatever the locale's decimal point. The input read as a field reads as strtod says.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tables/number_text.h"
#include "tests/fuzz/fuzz_oracles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The same bytes as a field of a table, with either decimal point.
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    for (char point : {'.', ','}) {
        fuzz::check(fuzz::same_number(tables::parse_field(field, tables::NumberLocale{point}),
                                      fuzz::field_value(field, point)),
                    "a field reads other than strtod in the C locale says");
    }

    if (size < sizeof(double)) return 0;
    double value;
    std::memcpy(&value, data, sizeof value);

    const std::string text = tables::format_number(value);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", value);
    if (std::isnan(value)) {
        fuzz::check(text == "nan", "not-a-number is not written \"nan\"");
    } else if (value == 0.0) {
        fuzz::check(text == "0", "zero is not written \"0\"");
    } else {
        fuzz::check(text == expected, "a number is written other than \"%g\" writes it");
    }

    for (char point : {'.', ','}) {
        const double back = tables::parse_field(text, tables::NumberLocale{point});
        fuzz::check(std::isnan(value) == std::isnan(back), "not-a-number does not read back as itself");
        fuzz::check(std::isnan(value) || back == fuzz::strtod_c(text), "a written number reads back wrongly");
        fuzz::check(tables::format_number(back) == text, "a number read back is written differently");
    }
    return 0;
}
