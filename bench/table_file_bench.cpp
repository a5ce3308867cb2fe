// Reading and writing a 1,000,000-row table: the format's own cost, without any operation around it.
// BM_ReadTable is set beside BM_ReadWholeFileFromChars, a plain whole-file read with std::from_chars
// of every field: the least any reader of this text must do. Both run twice: with fresh memory for
// every read, as an operation meets it (Arg 0), and with the memory of the previous read reused (Arg 1),
// which leaves the parsing alone. glibc's own choice between the two depends on the sizes of earlier
// allocations, so it is fixed here for both. On a shared machine compare them with
// --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tables/table_file.h"

namespace {

constexpr std::size_t kRows = 1'000'000;

tables::TableColumns make_columns() {
    tables::TableColumns columns;
    columns.reserve(kRows);
    for (std::size_t k = 0; k < kRows; ++k) {
        const double e = 10.0 * std::pow(3000.0, static_cast<double>(k) / kRows);  // 10 eV .. 30 keV
        columns.append(e, 26.0 - 3.0 / (1.0 + e / 7112.0), 1e4 / (e + 1.0));
    }
    return columns;
}

void compose_table(tables::TableSink& out, const tables::TableColumns& columns) {
    out.append("#bench\n");
    tables::append_header_and_rows(out, {26, 55.847, 7.86, -0.0678}, tables::kF1F2TitlesLine, columns);
}

const std::filesystem::path& bench_file() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "tables-bench-table-file.cff";
    return path;
}

std::size_t write_bench_file() {
    const tables::TableColumns columns = make_columns();
    tables::write_table_file(bench_file().string(),
                             [&](tables::TableSink& out) { compose_table(out, columns); });
    return std::filesystem::file_size(bench_file());
}

void BM_WriteTable(benchmark::State& state) {
    const tables::TableColumns columns = make_columns();
    const auto compose = [&](tables::TableSink& out) { compose_table(out, columns); };
    for (auto _ : state) {
        if (tables::write_table_file(bench_file().string(), compose) != tables::WriteStatus::kWritten) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * std::filesystem::file_size(bench_file())));
}
BENCHMARK(BM_WriteTable)->Unit(benchmark::kMillisecond);

// Arg 0: large blocks come fresh from the system each time; 1: freed memory is kept and reused.
void set_memory_reuse(const benchmark::State& state) {
    const bool reuse = state.range(0) != 0;
    mallopt(M_MMAP_THRESHOLD, reuse ? 32 << 20 : 128 << 10);  // 32 MiB: the largest glibc takes
    mallopt(M_TRIM_THRESHOLD, reuse ? 1 << 30 : 128 << 10);
}

void BM_ReadTable(benchmark::State& state) {
    const std::size_t bytes = write_bench_file();
    set_memory_reuse(state);
    const tables::NumberLocale locale;
    for (auto _ : state) {
        tables::TextLineReader lines(bench_file().string());
        tables::TableContents table;
        tables::read_table_lines(lines, locale, {}, table);
        benchmark::DoNotOptimize(table.columns.energy.data());
        if (table.columns.size() != kRows) state.SkipWithError("wrong row count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ReadTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole file into one string, then every field of every row through std::from_chars.
void BM_ReadWholeFileFromChars(benchmark::State& state) {
    const std::size_t bytes = write_bench_file();
    set_memory_reuse(state);
    for (auto _ : state) {
        std::ifstream in(bench_file(), std::ios::binary);
        std::string text(bytes, '\0');
        in.read(text.data(), static_cast<std::streamsize>(bytes));
        std::vector<double> values;
        values.reserve(3 * kRows);
        const char* p = text.data();
        const char* const end = p + text.size();
        for (int header = 0; header < 4; ++header)
            p = static_cast<const char*>(std::memchr(p, '\n', end - p)) + 1;
        while (p < end) {
            double v = 0.0;
            const auto [next, ec] = std::from_chars(p, end, v);
            values.push_back(v);
            p = next + 1;  // past the tab or the line end
        }
        benchmark::DoNotOptimize(values.data());
        if (values.size() != 3 * kRows) state.SkipWithError("wrong field count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    std::filesystem::remove(bench_file());
}
BENCHMARK(BM_ReadWholeFileFromChars)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
