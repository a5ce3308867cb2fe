// Reading and writing a 1,000,000-row table: the format's own cost, without any operation around it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "table_file.h"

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

std::string compose_table(const tables::TableColumns& columns) {
    std::string text = "#bench\n";
    tables::append_header_and_rows(text, {26, 55.847, 7.86, -0.0678}, tables::kF1F2TitlesLine, columns);
    return text;
}

const std::filesystem::path& bench_file() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "tables-bench-table-file.cff";
    return path;
}

void BM_WriteTable(benchmark::State& state) {
    const tables::TableColumns columns = make_columns();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = compose_table(columns);
        if (tables::write_table_file(bench_file().string(), text) != tables::WriteStatus::kWritten) {
            state.SkipWithError("write failed");
            break;
        }
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteTable)->Unit(benchmark::kMillisecond);

void BM_ReadTable(benchmark::State& state) {
    const std::string text = compose_table(make_columns());
    tables::write_table_file(bench_file().string(), text);
    const tables::NumberLocale locale;
    for (auto _ : state) {
        auto lines = tables::read_text_file(bench_file().string());
        tables::TableColumns columns;
        tables::append_data_rows(*lines, locale, columns);
        benchmark::DoNotOptimize(columns.energy.data());
        if (columns.size() != kRows) state.SkipWithError("wrong row count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    std::filesystem::remove(bench_file());
}
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);

}  // namespace
