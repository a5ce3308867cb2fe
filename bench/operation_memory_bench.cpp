// Peak memory of the three operations against the size of their input: tables of the shortest rows
// (12 bytes, 8,000,000 of them), a table whose line 0 is 100 MB long, a table whose header is followed
// by 200 MB of blank lines, and the transform on 150,000 short rows, where its working arrays, not its
// columns, set the peak (the transform of millions of rows is left out: its work is quadratic). Each run
// happens in a forked child, whose peak resident memory above what it started with is the operation's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
inline constexpr std::size_t kShortRows = 8'000'000;
inline constexpr std::size_t kTransformRows = 150'000;
inline constexpr std::size_t kLongLine_bytes = 100'000'000;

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

// The compound of `Tables` atom rows, each naming the same input.
template <int Tables>
struct CompoundFields final : tables::CompoundFields {
    Names names;
    std::string last_message;
    void clear() override {}
    void append(std::string_view m) override { last_message = m; }
    int atom_count(int row) override { return row < Tables ? 1 : 0; }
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
    double max_gradient() override { return 0; }  // keeps every point that changes: the largest output
    std::string input_name() override { return names.in; }
    std::string output_name() override { return names.out; }
};

// An operation, and how many times it reads its input.
struct Operation {
    std::string (*run)(const Names&);
    int reads;
};

template <class Fields, auto run>
std::string run_operation(const Names& names) {
    Fields fields;
    fields.names = names;
    run(fields, tables::NumberLocale{});
    return fields.last_message;
}

const Operation kTransform{run_operation<TransformFields, tables::run_kramers_kronig>, 1};
const Operation kCompound{run_operation<CompoundFields<1>, tables::run_compound>, 1};
const Operation kCompoundOfTwo{run_operation<CompoundFields<2>, tables::run_compound>, 2};
const Operation kCondensing{run_operation<CondenseFields, tables::run_condense>, 1};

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

// Writes a table file: the given line 0, the three other header lines, then `body` as it comes.
std::string write_input(const std::string& file_name, const std::string& title_line,
                        const std::function<void(std::ofstream&)>& body) {
    const std::string name = (work_dir() / file_name).string();
    std::ofstream out(name, std::ios::binary);
    out << title_line << tables::kParameterTitlesLine << "#14\t28.0855\t2.33\t0\n" << tables::kF1F2TitlesLine;
    body(out);
    return name;
}

// Rows of 12 bytes, "1000000\t1\t2\n", "1000001\t2\t1\n", ...: seven-digit energies and values that change
// from row to row, so that the condensing keeps them all.
void write_short_rows(std::ofstream& out, std::size_t rows) {
    std::string chunk;
    for (std::size_t k = 0; k < rows; ++k) {
        chunk += std::to_string(1'000'000 + k);
        chunk += k % 2 == 0 ? "\t1\t2\n" : "\t2\t1\n";
        if (chunk.size() >= (1 << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
}

std::string short_rows_file() {
    static const std::string name = write_input(
        "short.cff", "#short rows\n", [](std::ofstream& out) { write_short_rows(out, kShortRows); });
    return name;
}

std::string transform_rows_file() {
    static const std::string name = write_input(
        "transform.cff", "#short rows\n", [](std::ofstream& out) { write_short_rows(out, kTransformRows); });
    return name;
}

std::string long_first_line_file() {
    static const std::string name =
        write_input("long.cff", "#" + std::string(kLongLine_bytes - 2, 'x') + "\n",
                    [](std::ofstream& out) { write_short_rows(out, 3); });
    return name;
}

std::string blank_lines_file() {
    static const std::string name = write_input("blank.cff", "#blank\n", [](std::ofstream& out) {
        const std::string chunk(1 << 20, '\n');
        for (std::size_t written = 0; written < kBlankLines_bytes; written += chunk.size()) out << chunk;
    });
    return name;
}

void measure(benchmark::State& state, const std::string& input, const Operation& operation) {
    const Names names{input, (work_dir() / "out.db").string()};
    double growth = -1;
    for (auto _ : state) growth = peak_growth_in_child([&] { return operation.run(names); });
    if (growth < 0) {
        state.SkipWithError("the operation did not write its output");
        return;
    }
    const double input_bytes = static_cast<double>(fs::file_size(input)) * operation.reads;
    state.counters["input_MB"] = input_bytes / 1e6;
    state.counters["peak_MB"] = growth / 1e6;
    state.counters["peak_per_input_size"] = growth / input_bytes;
}

void BM_ShortRows(benchmark::State& state, const Operation& operation) {
    measure(state, short_rows_file(), operation);
}
void BM_LongFirstLine(benchmark::State& state, const Operation& operation) {
    measure(state, long_first_line_file(), operation);
}
void BM_BlankLines(benchmark::State& state, const Operation& operation) {
    measure(state, blank_lines_file(), operation);
}
void BM_TransformRows(benchmark::State& state, const Operation& operation) {
    measure(state, transform_rows_file(), operation);
}

#define MEMORY_BENCHMARK(table, operation) \
    BENCHMARK_CAPTURE(table, operation, k##operation)->Iterations(1)->Unit(benchmark::kMillisecond)

MEMORY_BENCHMARK(BM_ShortRows, Compound);
MEMORY_BENCHMARK(BM_ShortRows, CompoundOfTwo);
MEMORY_BENCHMARK(BM_ShortRows, Condensing);
MEMORY_BENCHMARK(BM_LongFirstLine, Transform);
MEMORY_BENCHMARK(BM_LongFirstLine, Compound);
MEMORY_BENCHMARK(BM_LongFirstLine, Condensing);
MEMORY_BENCHMARK(BM_BlankLines, Transform);
MEMORY_BENCHMARK(BM_BlankLines, Compound);
MEMORY_BENCHMARK(BM_BlankLines, Condensing);
MEMORY_BENCHMARK(BM_TransformRows, Transform);

// Removes the work folder when the program ends.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(work_dir(), ec);
    }
} cleanup;

}  // namespace
