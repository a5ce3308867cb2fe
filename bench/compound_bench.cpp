// The compound of five 1,000,000-row element tables on one shared grid, through the whole operation:
// reading, the grid check, the sums, the conversion and the writing. Peak memory is the process's
// resident high-water mark, so run one benchmark per process for a clean figure of each.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "tables/compound.h"
#include "tables/table_file.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRows = 1'000'000;
constexpr int kTables = 5;

// Five element tables written once into a temporary directory, removed at exit.
class BenchTables {
public:
    BenchTables() {
        dir_ =
            fs::temp_directory_path() / ("tables-bench-compound-" + std::to_string(std::random_device{}()));
        fs::create_directory(dir_);
        tables::TableColumns columns;
        columns.reserve(kRows);
        for (std::size_t k = 0; k < kRows; ++k) {
            columns.append(10.0 * std::pow(3000.0, static_cast<double>(k) / kRows), 0.0,
                           0.0);  // 10 eV .. 30 keV
        }
        for (int t = 0; t < kTables; ++t) {
            const double z = 6.0 + 4.0 * t;
            for (std::size_t k = 0; k < kRows; ++k) {
                const double e = columns.energy[k];
                columns.second[k] = z - 3.0 / (1.0 + e / (100.0 * z));
                columns.third[k] = 1e4 * z / (e + 1.0);
            }
            tables::StringSink text;
            text.append("#bench element " + std::to_string(t) + "\n");
            tables::append_header_and_rows(text, {z, 2.0 * z, 2.5, 0.0}, tables::kF1F2TitlesLine, columns);
            names_[t] = file("element" + std::to_string(t) + ".tab");
            if (tables::write_table_file(names_[t], text.text) != tables::WriteStatus::kWritten) {
                throw std::runtime_error("cannot write " + names_[t]);
            }
        }
    }
    ~BenchTables() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    BenchTables(const BenchTables&) = delete;
    BenchTables& operator=(const BenchTables&) = delete;

    const std::string& name(int t) const { return names_[t]; }
    std::string file(std::string_view name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
    std::array<std::string, kTables> names_;
};

const BenchTables& bench_tables() {
    static const BenchTables tables;
    return tables;
}

// Answers every row with a count and keeps only the last message.
class BenchDialog : public tables::CompoundFields {
public:
    explicit BenchDialog(bool as_delta_beta) : as_delta_beta_(as_delta_beta) {}
    std::string last_message;

    void clear() override { last_message.clear(); }
    void append(std::string_view message) override { last_message = message; }
    int atom_count(int row) override { return row + 1; }
    std::string atom_name(int row) override { return bench_tables().name(row); }
    int data_source() override { return tables::kDataSourceByFileName; }
    bool save_as_delta_beta() override { return as_delta_beta_; }
    double density() override { return 3.2; }
    double atoms_volume() override { return 0.1; }
    std::string output_name() override { return bench_tables().file("compound.out"); }

private:
    bool as_delta_beta_;
};

void run_compound_bench(benchmark::State& state, bool as_delta_beta) {
    bench_tables();  // written before the clock starts
    const tables::NumberLocale locale;
    for (auto _ : state) {
        BenchDialog dialog(as_delta_beta);
        tables::run_compound(dialog, locale);
        if (!dialog.last_message.starts_with("Created new db file")) {
            state.SkipWithError(dialog.last_message.c_str());
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(kRows);
    state.counters["peak_rss_MiB"] = bench::peak_resident_mib();
}

void BM_CompoundF1F2(benchmark::State& state) { run_compound_bench(state, false); }
BENCHMARK(BM_CompoundF1F2)->Unit(benchmark::kMillisecond);

void BM_CompoundDeltaBeta(benchmark::State& state) { run_compound_bench(state, true); }
BENCHMARK(BM_CompoundDeltaBeta)->Unit(benchmark::kMillisecond);

}  // namespace
