// The condensing of a large delta/beta table: the whole operation from file to file, and the selection
// alone. Arg is the gradient limit in hundredths of a percent: 100 keeps a few points, 0 keeps them all.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "tables/condense.h"
#include "tables/table_file.h"

namespace {

namespace fs = std::filesystem;

// 1,000,000 rows split into 10,000-row chunks gives exactly 100 full chunks.
inline constexpr std::size_t kPointCount = 1'000'000;
inline constexpr double kStepLimit_eV = 400.0;
inline constexpr double kFirstEnergy_eV = 10.0;
inline constexpr double kLastEnergy_eV = 30000.0;
inline constexpr std::size_t kRowsPerChunk = 10'000;
inline constexpr double kBytesPerMegabyte = 1e6;

// A smooth table like the compound step writes: delta and beta fall with energy on a geometric grid,
// with a slow ripple so that the relative changes are not all alike.
tables::TableColumns synthetic_rows(std::size_t first, std::size_t count) {
    tables::TableColumns c;
    c.reserve(count);
    // The log step makes point 0 land on 10 eV and point 999,999 on 10·exp(ln 3000) = 30,000 eV.
    const double ratio = std::log(kLastEnergy_eV / kFirstEnergy_eV) / static_cast<double>(kPointCount - 1);
    for (std::size_t k = first; k < first + count; ++k) {
        const double e = kFirstEnergy_eV * std::exp(ratio * static_cast<double>(k));
        // A ±2 % ripple with a period of about 6,283 rows.
        const double ripple = 1.0 + 0.02 * std::sin(static_cast<double>(k) * 1e-3);
        const double scale = 1000.0 / e;
        // Delta falls as E⁻² and beta as E⁻³. At 1,000 eV, scale is 1, so delta is 1e-5 and beta
        // 1e-7, times the ripple.
        c.append(e, 1e-5 * scale * scale * ripple, 1e-7 * scale * scale * scale * ripple);
    }
    return c;
}

// Writes the table in chunks, so that building it does not raise the process's peak memory above what
// the operation itself needs.
std::size_t write_synthetic_table(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    tables::StringSink text;
    // The four header lines stay in the buffer and go out with the first chunk's rows.
    text.append("#Synthetic compound\n");
    text.append(tables::kParameterTitlesLine);
    text.append("#0\t100\t2.5\t0\n");
    text.append(tables::kDeltaBetaTitlesLine);
    std::size_t bytes = 0;
    for (std::size_t first = 0; first < kPointCount; first += kRowsPerChunk) {
        tables::append_data_lines(text, synthetic_rows(first, kRowsPerChunk));
        out.write(text.text.data(), static_cast<std::streamsize>(text.text.size()));
        bytes += text.text.size();
        // Clearing after each write keeps the buffer to one chunk, while bytes counts the whole
        // file.
        text.text.clear();
    }
    // The stream's failure state persists, so one check after the loop also covers any earlier
    // failed write.
    if (!out) throw std::runtime_error("cannot write the benchmark table");
    return bytes;
}

class QuietFields : public tables::CondenseFields {
public:
    QuietFields(std::string in, std::string out, double gradient_percent)
        : in_(std::move(in)), out_(std::move(out)), gradient_percent_(gradient_percent) {}
    void clear() override { last_message.clear(); }
    void append(std::string_view message) override { last_message = message; }
    double max_energy_step() override { return kStepLimit_eV; }
    // In percent: Arg 100 becomes 1.0 here.
    double max_gradient() override { return gradient_percent_; }
    std::string input_name() override { return in_; }
    std::string output_name() override { return out_; }

    std::string last_message;

private:
    std::string in_;
    std::string out_;
    double gradient_percent_;
};

std::string utf8_name(const fs::path& p) {
    // A byte copy of the UTF-8 form, so the operation gets the name as UTF-8 whatever the native
    // path encoding.
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

void BM_RunCondense(benchmark::State& state) {
    const double gradient_percent = static_cast<double>(state.range(0)) / 100.0;
    // The process id keeps concurrent benchmark processes out of each other's directories.
    const fs::path dir = fs::temp_directory_path() / ("condense-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path input = dir / "in.db";
    const std::size_t input_bytes = write_synthetic_table(input);
    // Read after the table is built, so comparing it with the final peak shows what the operation
    // itself adds.
    const double peak_before = bench::peak_resident_mib();

    QuietFields fields(utf8_name(input), utf8_name(dir / "out.db"), gradient_percent);
    for (auto _ : state) {
        // A fixed '.' point keeps the run independent of the system locale.
        tables::run_condense(fields, tables::NumberLocale{'.'});
        benchmark::ClobberMemory();
    }
    // Only the last iteration's message is checked. It is copied before the directory goes, and
    // the files are removed even when the run is reported as failed.
    const std::string outcome = fields.last_message;
    fs::remove_all(dir);
    // rfind at position 0 is a prefix test.
    if (outcome.rfind("Successfully created ", 0) != 0) {
        state.SkipWithError(outcome.c_str());
        return;
    }

    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input_bytes));
    state.counters["input_MB"] = static_cast<double>(input_bytes) / kBytesPerMegabyte;
    // kIsRate divides the total by the elapsed time, giving MB per second.
    state.counters["input_MB_per_s"] = benchmark::Counter(
        iterations * static_cast<double>(input_bytes) / kBytesPerMegabyte, benchmark::Counter::kIsRate);
    state.counters["peak_RSS_before_MiB"] = peak_before;
    state.counters["peak_RSS_MiB"] = bench::peak_resident_mib();
}
BENCHMARK(BM_RunCondense)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SelectCondensedPoints(benchmark::State& state) {
    const double gradient_percent = static_cast<double>(state.range(0)) / 100.0;
    // Built once outside the loop, so only the selection is timed.
    const tables::TableColumns columns = synthetic_rows(0, kPointCount);
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::vector<std::size_t> indices =
            tables::select_condensed_points(columns, kStepLimit_eV, gradient_percent);
        // The input never changes, so every iteration keeps the same count.
        kept = indices.size();
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kPointCount));
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_SelectCondensedPoints)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
