// The midpoint integrals: the plain reference loop against each vector path of the fast kernel that
// this processor has, on the same tables, on one thread and on every hardware thread. Every path is
// measured, not only the widest that the program takes, so that a slow path shows on any machine.
// Prints the speed-up of each run over the reference, and the targets of each path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "tables/kramers_kronig.h"
#include "tables/table_file.h"

namespace {

using tables::midpoint_integrals_reference;
using tables::detail::VectorWidth;

constexpr double kLowestEnergy_eV = 10.0;
constexpr double kHighestEnergy_eV = 30000.0;
const std::vector<int> kLengths = {1000, 5000, 20000};
constexpr int kLongestLength = 20000;

enum class Grid { kLinear, kLogarithmic };

const char* grid_name(Grid grid) { return grid == Grid::kLinear ? "linear" : "logarithmic"; }

struct Table {
    std::vector<double> energy;
    std::vector<double> f2;
};

// (a) evenly spaced, like a dense measured table; (b) evenly spaced in log E, like the tabulated data
// sets, where about a fifth of all segment terms fall in the near-pole window. f2 falls smoothly.
Table make_table(Grid grid, int n) {
    Table t;
    for (int k = 0; k < n; ++k) {
        const double x = static_cast<double>(k) / (n - 1);
        const double e = grid == Grid::kLinear
                             ? kLowestEnergy_eV + x * (kHighestEnergy_eV - kLowestEnergy_eV)
                             : kLowestEnergy_eV * std::pow(kHighestEnergy_eV / kLowestEnergy_eV, x);
        t.energy.push_back(e);
        t.f2.push_back(20.0 / (1.0 + e / 500.0) + 0.1);
    }
    return t;
}

class NoWindow final : public tables::Progress {
public:
    void set_progress(int) override {}
    void process_events() override {}
};

unsigned all_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::string reference_name(Grid grid, int n) {
    return std::string("Reference/") + grid_name(grid) + "/" + std::to_string(n);
}

// The vector paths, widest first; the one-lane path serves the tests only.
constexpr VectorWidth kPaths[] = {VectorWidth::k512, VectorWidth::k256, VectorWidth::k128};

int bits(VectorWidth path) { return static_cast<int>(path); }

// What each path must reach over the reference at the longest length on one thread. The linear grid
// is bound by one division per segment term, so its target grows with the path's width; the
// logarithmic grid's near-pole terms are three scalar logarithms on every path. On all hardware
// threads each target is multiplied by half their number (at least 1): a pair of threads may share
// one core's divider.
double target_on_one_thread(VectorWidth path, Grid grid) {
    if (grid == Grid::kLogarithmic) return 1.5;
    switch (path) {
        case VectorWidth::k512:
            return 8.0;
        case VectorWidth::k256:
            return 5.0;
        default:
            return 3.0;
    }
}

double target(VectorWidth path, Grid grid, unsigned threads) {
    return target_on_one_thread(path, grid) * std::max(1.0, threads / 2.0);
}

std::string kernel_name(VectorWidth path, Grid grid, int n, unsigned threads) {
    return "Kernel" + std::to_string(bits(path)) + "/" + grid_name(grid) + "/" + std::to_string(n) +
           "/threads:" + std::to_string(threads);
}

// The fastest of the repetitions: on a machine whose cores are shared (a virtual machine, a busy
// neighbour on the same core), a repetition is only ever slowed, never sped up.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

void register_benchmarks() {
    for (Grid grid : {Grid::kLinear, Grid::kLogarithmic}) {
        for (int n : kLengths) {
            benchmark::RegisterBenchmark(
                reference_name(grid, n).c_str(),
                [grid, n](benchmark::State& state) {
                    const Table t = make_table(grid, n);
                    for (auto _ : state)
                        benchmark::DoNotOptimize(midpoint_integrals_reference(t.energy, t.f2));
                })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->ComputeStatistics("min", fastest);
            for (VectorWidth path : kPaths) {
                if (!tables::detail::has_vector_width(path)) continue;
                for (unsigned threads : {1u, all_threads()}) {
                    benchmark::RegisterBenchmark(
                        kernel_name(path, grid, n, threads).c_str(),
                        [path, grid, n, threads](benchmark::State& state) {
                            const Table t = make_table(grid, n);
                            NoWindow window;
                            for (auto _ : state) {
                                benchmark::DoNotOptimize(tables::detail::midpoint_integrals(
                                    t.energy, t.f2, window, threads, path));
                            }
                        })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->ComputeStatistics("min", fastest);
                }
            }
        }
    }
}

// The whole operation on a long tabulated table, as the dialog runs it: reading, the transform on every
// thread, writing. Reports the peak memory of the process.
constexpr int kLongTableRows = 100000;

class FileDialog final : public tables::KramersKronigFields {
public:
    FileDialog(std::string in, std::string out) : in_(std::move(in)), out_(std::move(out)) {}
    void clear() override {}
    void append(std::string_view message) override { last_message = message; }
    std::string input_name() override { return in_; }
    std::string output_name() override { return out_; }
    void set_progress(int) override {}
    void process_events() override {}
    std::string last_message;

private:
    std::string in_, out_;
};

void register_operation_benchmark() {
    benchmark::RegisterBenchmark(("Operation/logarithmic/" + std::to_string(kLongTableRows)).c_str(),
                                 [](benchmark::State& state) {
                                     namespace fs = std::filesystem;
                                     const fs::path dir = fs::temp_directory_path();
                                     const std::string in = (dir / "tables-bench-kk-in.cff").string();
                                     const std::string out = (dir / "tables-bench-kk-out.cff").string();
                                     const Table t = make_table(Grid::kLogarithmic, kLongTableRows);
                                     tables::StringSink text;
                                     text.append("#bench\n#\n#26\t55.847\t7.86\t-0.0678\n#\n");
                                     tables::TableColumns columns;
                                     for (std::size_t k = 0; k < t.energy.size(); ++k)
                                         columns.append(t.energy[k], 0.0, t.f2[k]);
                                     tables::append_data_lines(text, columns);
                                     tables::write_table_file(in, text.text);
                                     for (auto _ : state) {
                                         FileDialog dialog(in, out);
                                         tables::run_kramers_kronig(dialog, tables::NumberLocale{});
                                         if (!dialog.last_message.starts_with("KK result saved to")) {
                                             state.SkipWithError(dialog.last_message.c_str());
                                             break;
                                         }
                                     }
                                     state.counters["peak_rss_MiB"] = bench::peak_resident_mib();
                                     fs::remove(in);
                                     fs::remove(out);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

// Keeps each run's wall time per iteration (the fastest repetition when the runs are repeated, with
// --benchmark_repetitions) so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Iteration) {
                last_[run.run_name.str()] = seconds;
            } else if (run.aggregate_name == "min") {
                fastest_[run.run_name.str()] = seconds;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        const unsigned threads = all_threads();
        std::printf(
            "\nSpeed-up of each path over the reference (the program takes the %d-bit path here; %u"
            " hardware threads)\n",
            tables::kernel_vector_bits(), threads);
        std::printf("%-12s %6s %5s %14s %14s %9s %14s %9s  %s\n", "grid", "n", "path", "reference ms",
                    "1 thread ms", "ratio", "all threads ms", "ratio", "targets");
        for (Grid grid : {Grid::kLinear, Grid::kLogarithmic}) {
            for (int n : kLengths) {
                const double reference = time_of(reference_name(grid, n));
                if (reference <= 0) continue;  // filtered out
                for (VectorWidth path : kPaths) {
                    if (!tables::detail::has_vector_width(path)) continue;
                    std::printf("%-12s %6d %5d %14.3f", grid_name(grid), n, bits(path), reference * 1e3);
                    std::string verdict;
                    for (const unsigned kernel_threads : {1u, threads}) {
                        const double kernel = time_of(kernel_name(path, grid, n, kernel_threads));
                        if (kernel > 0) {
                            std::printf(" %14.3f %8.1fx", kernel * 1e3, reference / kernel);
                            if (n == kLongestLength) {
                                const bool met = reference / kernel >= target(path, grid, kernel_threads);
                                verdict += met ? " met" : " MISSED";
                            }
                        } else {
                            std::printf(" %14s %9s", "-", "-");
                        }
                    }
                    std::printf(" %s\n", verdict.c_str());
                }
            }
        }
        print_targets(threads);
    }

    static void print_targets(unsigned threads) {
        std::printf("Targets at n = %d (speed-up over the reference, 1 thread / all threads):\n",
                    kLongestLength);
        for (VectorWidth path : kPaths) {
            if (!tables::detail::has_vector_width(path)) continue;
            std::printf("  %3d-bit path: linear >= %.1fx / %.1fx, logarithmic >= %.1fx / %.1fx\n", bits(path),
                        target(path, Grid::kLinear, 1), target(path, Grid::kLinear, threads),
                        target(path, Grid::kLogarithmic, 1), target(path, Grid::kLogarithmic, threads));
        }
    }

private:
    double time_of(const std::string& name) const {
        for (const auto* seconds : {&fastest_, &last_}) {
            if (const auto found = seconds->find(name + "/real_time"); found != seconds->end())
                return found->second;
        }
        return 0.0;
    }

    std::map<std::string, double> last_;
    std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_benchmarks();
    register_operation_benchmark();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
