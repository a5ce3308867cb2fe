#include "kramers_kronig.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace tables {

namespace {

// The trapezoid rule's node term: a quotient whose denominator is exactly 0 counts as 0.
double quotient_or_zero(double numerator, double denominator) {
    return denominator == 0.0 ? 0.0 : numerator / denominator;
}

}  // namespace

std::vector<double> midpoint_integrals_reference(const std::vector<double>& energy,
                                                 const std::vector<double>& f2) {
    const std::size_t n = energy.size();
    std::vector<double> integral(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (energy[i] == energy[i + 1]) continue;  // an empty interval has no midpoint
        const double v = (energy[i] + energy[i + 1]) * kHalf;
        const double w = v * v;
        for (std::size_t k = 1; k < n; ++k) {
            const double a = energy[k - 1];
            const double b = energy[k];
            const double fa = f2[k - 1];
            const double fb = f2[k];
            if (a == b) continue;  // a zero-width segment adds nothing
            if (std::abs(energy[i] - a) < kNearPoleWindow_eV) {
                const double slope = (fb - fa) / (b - a);
                const double c = fb - b * slope;
                const double t1 = std::log(std::abs(w - b * b) / std::abs(w - a * a)) * (c * -kHalf);
                const double t2 = std::log((b + v) / (a + v)) * ((v * kHalf) * slope);
                const double t3 = std::log(std::abs(v - b) / std::abs(v - a)) * ((-kHalf * v) * slope);
                integral[i] = (t3 + (t2 + (t1 - slope * (b - a)))) + integral[i];
            } else {
                const double h = (b - a) * kHalf;
                const double ta = quotient_or_zero(a * fa, w - a * a);
                const double tb = quotient_or_zero(b * fb, w - b * b);
                integral[i] = h * (tb + ta) + integral[i];
            }
        }
    }
    return integral;
}

std::vector<double> grid_values(const std::vector<double>& energy, const std::vector<double>& integral) {
    const std::size_t n = energy.size();
    std::vector<double> grid(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const bool left = k >= 1 && energy[k - 1] != energy[k];
        const bool right = k + 1 < n && energy[k] != energy[k + 1];
        if (left && right) {
            grid[k] = (integral[k - 1] + integral[k]) * kHalf;
        } else if (left) {
            grid[k] = integral[k - 1];
        } else if (right) {
            grid[k] = integral[k];
        }
    }
    return grid;
}

std::string latin1_or_question_marks(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    const auto continuation = [&](std::size_t at) {
        return at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80;
    };
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            i += 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out += code <= 0xFF ? static_cast<char>(code) : '?';
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
            out += '?';  // one UTF-16 unit, always above 255
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            out += "??";  // a surrogate pair
            i += 4;
        } else {
            out += '?';  // a byte that starts no character: the replacement character
            i += 1;
        }
    }
    return out;
}

std::string title_line(std::string_view input_name_utf8, std::string_view title_source) {
    std::string line = "#KK of " + latin1_or_question_marks(input_name_utf8) + " -> ";
    if (!title_source.empty()) line += title_source.substr(1);
    return line;
}

namespace {

// What the operation holds between reading and writing.
struct TransformInput {
    std::string title_source;
    ElementParameters parameters;
    TableColumns columns;  // energy, f1 (replaced by the result), f2
};

// Reads the input table. False when the operation ends here: the input cannot be opened or its
// parameter line is rejected. An exception ends the reading only; what was read stays.
bool read_input(KramersKronigFields& dialog, const NumberLocale& locale, TransformInput& input) {
    try {
        const std::optional<TextLines> lines = read_text_file(dialog.input_name());
        if (!lines) {
            dialog.append(open_error_message(dialog.input_name()));
            return false;
        }
        if (lines->size() > kFirstDataLine) input.columns.reserve(lines->size() - kFirstDataLine);
        for (std::size_t i = 0; i < lines->size(); ++i) {
            const std::string_view line = (*lines)[i];
            if (i == 0) {
                input.title_source = line;
            } else if (i == kParameterLine) {
                const ParameterLine parameter_line = parse_parameter_line(line, locale);
                if (!parameter_line.accepted) {
                    dialog.append(parameter_error_message(parameter_line.field_count));
                    return false;
                }
                input.parameters = parameter_line.parameters;
                if (input.parameters.z == 0.0) dialog.append("Be aware that Z=0");
            } else if (i >= kFirstDataLine) {
                if (const auto row = parse_data_row(line, locale))
                    input.columns.append((*row)[0], (*row)[1], (*row)[2]);
            }
        }
    } catch (const std::exception& e) {
        input.columns.drop_partial_row();
        dialog.append(e.what());
    }
    return true;
}

class DialogProgress final : public TransformProgress {
public:
    explicit DialogProgress(KramersKronigFields& dialog) : dialog_(dialog) {}
    void set_progress(int percent) override { dialog_.set_progress(percent); }
    void process_events() override { dialog_.process_events(); }

private:
    KramersKronigFields& dialog_;
};

// Computes the midpoint integrals and the grid values, and puts f1 = Z + frel + scale x grid in place
// of the f1 column read.
void transform(KramersKronigFields& dialog, TransformInput& input) {
    DialogProgress progress(dialog);
    TableColumns& columns = input.columns;
    const std::vector<double> integral = midpoint_integrals(columns.energy, columns.third, progress);
    dialog.append("Kramers Kronig Transform successful for " + std::to_string(columns.size()) + " values.");
    const std::vector<double> grid = grid_values(columns.energy, integral);
    const double offset = input.parameters.z + input.parameters.frel;
    for (std::size_t k = 0; k < columns.size(); ++k) columns.second[k] = kGridScale * grid[k] + offset;
}

std::string output_text(std::string_view input_name, const TransformInput& input) {
    std::string text = title_line(input_name, input.title_source);
    append_header_and_rows(text, input.parameters, kF1F2TitlesLine, input.columns);
    return text;
}

void write_output(KramersKronigFields& dialog, const TransformInput& input) {
    try {
        const std::string output_name = dialog.output_name();
        const WriteStatus status = write_table_file(output_name, output_text(dialog.input_name(), input));
        if (status != WriteStatus::kWritten) {
            dialog.append(write_error_message(status, dialog.output_name()).value());
            return;
        }
        dialog.append("KK result saved to " + dialog.output_name() + " values.");
    } catch (const std::exception& e) {
        dialog.append(e.what());
    }
}

// Counts the transforms running on this thread, one inside the other's event handling.
class NestingDepth {
public:
    NestingDepth() { ++depth_; }
    ~NestingDepth() { --depth_; }
    NestingDepth(const NestingDepth&) = delete;
    NestingDepth& operator=(const NestingDepth&) = delete;
    static bool full() { return depth_ >= kMaxNestedTransforms; }

private:
    static thread_local int depth_;
};

thread_local int NestingDepth::depth_ = 0;

}  // namespace

std::string too_many_transforms_message() {
    return "Do KK refused: " + std::to_string(kMaxNestedTransforms) +
           " transforms are already running. Wait until they have finished, then press it again.";
}

void run_kramers_kronig(KramersKronigFields& dialog, const NumberLocale& locale) {
    if (NestingDepth::full()) {
        dialog.append(too_many_transforms_message());
        return;
    }
    const NestingDepth depth;
    dialog.clear();
    TransformInput input;
    if (!read_input(dialog, locale, input)) return;
    try {
        dialog.append("Data input from " + dialog.input_name() + " successful. Starting KK...");
        transform(dialog, input);
    } catch (const std::exception& e) {
        // A failed allocation, or an exception from the event handling: without results there is
        // nothing to write.
        dialog.append(e.what());
        return;
    }
    write_output(dialog, input);
}

}  // namespace tables
