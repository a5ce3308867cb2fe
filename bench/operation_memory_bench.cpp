// Peak memory of the three operations against the size of their input file: a table whose header
// is followed by 200 MB of blank lines, and a 1,000,000-row table. Each run happens in a forked child, whose
// peak resident memory above what it started with is the operation's own. The transform of 10^6 rows is left
// out: its work is quadratic, and it reads and writes through the same code as the other two.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"
#include "tables/table_file.h"

namespace {

namespace fs = std::filesystem;

inline constexpr std::size_t kBlankLines_bytes = 200'000'000;
inline constexpr std::size_t kTableRows = 1'000'000;

struct Names {
    std::string in, out;
};

struct TransformFields final : tables::KramersKronigFields {
    Names names;
    std::string last_message;
    void clear() override {}
    void append(std::string_view m) override { last_message = m; }
    std::string input_name() override { return names.in; }
    std::string output_name() override { return names.out; }
    void set_progress(int) override {}
    void process_events() override {}
};

struct CompoundFields final : tables::CompoundFields {
    Names names;
    std::string last_message;
    void clear() override {}
    void append(std::string_view m) override { last_message = m; }
    int atom_count(int row) override { return row == 0 ? 1 : 0; }
    std::string atom_name(int) override { return names.in; }
    int data_source() override { return tables::kDataSourceByFileName; }
    bool save_as_delta_beta() override { return true; }
    double density() override { return 2.33; }
    double atoms_volume() override { return 0; }
    std::string output_name() override { return names.out; }
};

struct CondenseFields final : tables::CondenseFields {
    Names names;
    std::string last_message;
    void clear() override {}
    void append(std::string_view m) override { last_message = m; }
    double max_energy_step() override { return 400; }
    double max_gradient() override { return 0; }  // keeps every point: the largest output
    std::string input_name() override { return names.in; }
    std::string output_name() override { return names.out; }
};

template <class Fields, auto run>
std::string run_operation(const Names& names) {
    Fields fields;
    fields.names = names;
    run(fields, tables::NumberLocale{});
    return fields.last_message;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The child's peak resident memory above its start, in bytes, or -1 when the operation failed.
double peak_growth_in_child(const std::function<std::string()>& operation) {
    int report[2];
    if (::pipe(report) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const long start = resident_kib();
        const std::string message = operation();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const double growth = message.find("values") != std::string::npos
                                  ? static_cast<double>(usage.ru_maxrss - start) * 1024.0
                                  : -1.0;
        [[maybe_unused]] const auto written = ::write(report[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(report[1]);
    double growth = -1;
    if (::read(report[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return growth;
}

const fs::path& work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tables-bench-memory-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string blank_lines_file() {
    static const std::string name = [] {
        const std::string n = (work_dir() / "blank.cff").string();
        std::ofstream out(n, std::ios::binary);
        out << "#blank\n"
            << tables::kParameterTitlesLine << "#14\t28.0855\t2.33\t0\n"
            << tables::kF1F2TitlesLine;
        const std::string chunk(1 << 20, '\n');
        for (std::size_t written = 0; written < kBlankLines_bytes; written += chunk.size()) out << chunk;
        return n;
    }();
    return name;
}

std::string table_file() {
    static const std::string name = [] {
        const std::string n = (work_dir() / "table.cff").string();
        tables::write_table_file(n, [](tables::TableSink& out) {
            out.append("#bench\n");
            tables::TableColumns columns;
            for (std::size_t k = 0; k < kTableRows; ++k) {
                const double e = 10.0 * std::pow(3000.0, static_cast<double>(k) / kTableRows);
                columns.append(e, 26.0 - 3.0 / (1.0 + e / 7112.0), 1e4 / (e + 1.0));
            }
            tables::append_header_and_rows(out, {26, 55.847, 7.86, -0.0678}, tables::kF1F2TitlesLine,
                                           columns);
        });
        return n;
    }();
    return name;
}

void measure(benchmark::State& state, const std::string& input, std::string (*operation)(const Names&)) {
    const Names names{input, (work_dir() / "out.db").string()};
    double growth = -1;
    for (auto _ : state) growth = peak_growth_in_child([&] { return operation(names); });
    if (growth < 0) {
        state.SkipWithError("the operation did not write its output");
        return;
    }
    const double file_bytes = static_cast<double>(fs::file_size(input));
    state.counters["file_MB"] = file_bytes / 1e6;
    state.counters["peak_MB"] = growth / 1e6;
    state.counters["peak_per_file_size"] = growth / file_bytes;
}

void BM_BlankLines(benchmark::State& state, std::string (*operation)(const Names&)) {
    measure(state, blank_lines_file(), operation);
}
void BM_MillionRows(benchmark::State& state, std::string (*operation)(const Names&)) {
    measure(state, table_file(), operation);
}

BENCHMARK_CAPTURE(BM_BlankLines, transform, run_operation<TransformFields, tables::run_kramers_kronig>)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlankLines, compound, run_operation<CompoundFields, tables::run_compound>)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlankLines, condensing, run_operation<CondenseFields, tables::run_condense>)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MillionRows, compound, run_operation<CompoundFields, tables::run_compound>)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MillionRows, condensing, run_operation<CondenseFields, tables::run_condense>)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Removes the work folder when the program ends.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(work_dir(), ec);
    }
} cleanup;

}  // namespace
