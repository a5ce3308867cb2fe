// The transform's reference loop, its grid values, and the operation around them: read, transform,
// save. The fast kernel that must equal the reference loop lives in kramers_kronig_kernel.cpp.
#include "tables/kramers_kronig.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "tables/operation_io.h"
#include "tables/table_file.h"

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
        const double v = (energy[i] + energy[i + 1]) * detail::kMeanWeight;
        const double w = v * v;
        for (std::size_t k = 1; k < n; ++k) {
            const double a = energy[k - 1];
            const double b = energy[k];
            const double fa = f2[k - 1];
            const double fb = f2[k];
            if (a == b) continue;  // a zero-width segment adds nothing
            if (std::abs(energy[i] - a) < detail::kNearPoleWindow_eV) {
                const double slope = (fb - fa) / (b - a);
                const double c = fb - b * slope;
                const double t1 = std::log(std::abs(w - b * b) / std::abs(w - a * a)) *
                                  (c * -detail::kPartialFractionFactor);
                const double t2 =
                    std::log((b + v) / (a + v)) * ((v * detail::kPartialFractionFactor) * slope);
                const double t3 = std::log(std::abs(v - b) / std::abs(v - a)) *
                                  ((-detail::kPartialFractionFactor * v) * slope);
                integral[i] = (t3 + (t2 + (t1 - slope * (b - a)))) + integral[i];
            } else {
                const double h = (b - a) * detail::kTrapezoidWeight;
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
            grid[k] = (integral[k - 1] + integral[k]) * detail::kMeanWeight;
        } else if (left) {
            grid[k] = integral[k - 1];
        } else if (right) {
            grid[k] = integral[k];
        }
    }
    return grid;
}

namespace {

// "#KK of <input name> -> <title source without its first character>", written part by part: the
// title source may be a very long line.
void append_title_line(TableSink& out, std::string_view input_name_utf8, std::string_view title_source) {
    out.append("#KK of " + name_for_title_line(latin1_or_question_marks(input_name_utf8)) + " -> ");
    append_copied_header_line(out, title_source.empty() ? title_source : title_source.substr(1));
}

// What the operation holds between reading and writing.
struct TransformInput {
    std::string name;  // as the input was opened: the title line names it, whatever the field says later
    std::string title_source;
    ElementParameters parameters;
    TableColumns columns;  // energy, f1 (replaced by the result), f2
};

// Reads the input table; nothing when the operation ends here (its message has been appended).
std::optional<TransformInput> read_input(KramersKronigFields& dialog, const NumberLocale& locale) {
    std::string opened_name;
    std::optional<TableContents> table = read_input_table(
        dialog, [&] { return opened_name = dialog.input_name(); }, [&] { return dialog.input_name(); },
        locale, {.header_lines_kept = 1, .parameter_line_checked = true});
    if (!table) return std::nullopt;
    TransformInput input;
    input.name = std::move(opened_name);
    if (!table->header_lines.empty()) input.title_source = std::move(table->header_lines.front());
    if (table->parameter_line) input.parameters = table->parameter_line->parameters;
    input.columns = std::move(table->columns);
    if (table->parameter_line && input.parameters.z == 0.0) dialog.append("Be aware that Z=0");
    return input;
}

// Computes the midpoint integrals and the grid values, and puts f1 = Z + frel + scale x grid in place
// of the f1 column read.
void transform(KramersKronigFields& dialog, TransformInput& input) {
    TableColumns& columns = input.columns;
    const std::vector<double> integral = midpoint_integrals(columns.energy, columns.third, dialog);
    dialog.append("Kramers Kronig Transform successful for " + std::to_string(columns.size()) + " values.");
    const std::vector<double> grid = grid_values(columns.energy, integral);
    const double offset = input.parameters.z + input.parameters.frel;
    for (std::size_t k = 0; k < columns.size(); ++k) columns.second[k] = kGridScale * grid[k] + offset;
}

void write_output(KramersKronigFields& dialog, const TransformInput& input) {
    save_output_table(
        dialog, [&] { return dialog.output_name(); },
        [&](TableSink& out) {
            append_title_line(out, input.name, input.title_source);
            append_header_and_rows(out, input.parameters, kF1F2TitlesLine, input.columns);
        },
        [](std::string_view name) { return "KK result saved to " + std::string(name) + " values."; });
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
    std::optional<TransformInput> input = read_input(dialog, locale);
    if (!input) return;
    try {
        dialog.append("Data input from " + dialog.input_name() + " successful. Starting KK...");
        transform(dialog, *input);
    } catch (const std::exception& e) {
        // A failed allocation, or an exception from the event handling: without results there is
        // nothing to write.
        dialog.append(e.what());
        return;
    }
    write_output(dialog, *input);
}

}  // namespace tables
