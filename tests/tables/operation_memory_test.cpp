// The memory an operation holds against the size of its input: on tables of the shortest rows, where
// the columns weigh most, and on a table whose line 0 is long, where a copy of that line would.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "operation_fields.h"
#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/table_file.h"
#include "test_support_posix.h"

namespace tables {
namespace {

using test::Messages;
using test::TempDir;

// What any operation may hold beyond what its input's size calls for: buffers, a stack, the library.
constexpr std::size_t kFixedAllowance_bytes = 8u << 20;

constexpr std::size_t kShortRows = 2'000'000;
constexpr std::size_t kLongLine_bytes = 32'000'000;

// Line 0, the other three header lines, rows of 12 bytes ("1000000\t1\t2\n", "1000001\t2\t1\n", ...),
// values changing from row to row so that the condensing keeps every row, then `blank_bytes` of "\n".
std::size_t write_table(const std::string& name, std::string_view line0, std::size_t rows,
                        std::size_t blank_bytes = 0) {
    std::ofstream out(name, std::ios::binary);
    out << line0 << kParameterTitlesLine << "#14\t28.0855\t2.33\t0\n" << kF1F2TitlesLine;
    std::string chunk;
    for (std::size_t k = 0; k < rows; ++k) {
        chunk += std::to_string(1'000'000 + k);
        chunk += k % 2 == 0 ? "\t1\t2\n" : "\t2\t1\n";
        if (chunk.size() >= (1u << 16)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
    const std::string blank(1u << 20, '\n');
    for (std::size_t left = blank_bytes; left > 0;) {
        const std::size_t n = std::min(left, blank.size());
        out.write(blank.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<std::size_t>(out.tellp());
}

// The compound of `tables` atom rows that all name the same input.
struct CompoundOfTables : CompoundFields {
    int tables = 1;
    std::string in, out;
    Messages log;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.emplace_back(m); }
    int atom_count(int row) override { return row < tables ? 1 : 0; }
    std::string atom_name(int) override { return in; }
    int data_source() override { return kDataSourceByFileName; }
    bool save_as_delta_beta() override { return false; }
    double density() override { return 0; }
    double atoms_volume() override { return 0; }
    std::string output_name() override { return out; }
};

// The peak memory that `operation` adds; fails the test when the operation does not save its output.
std::size_t peak_growth(const std::function<Messages()>& operation) {
    std::size_t growth = 0;
    const test::ChildResult result = test::run_measuring_peak_memory(
        [&] {
            const Messages log = operation();
            return !log.empty() && log.back().find(" values") != std::string::npos;
        },
        growth);
    if (result == test::ChildResult::kCannotRun) return 0;
    EXPECT_EQ(result, test::ChildResult::kPassed) << "the operation did not save its output";
    return growth;
}

bool can_measure() {
    std::size_t ignored = 0;
    return test::run_measuring_peak_memory([] { return true; }, ignored) != test::ChildResult::kCannotRun;
}

TEST(OperationMemory, ShortRowsNeedNoMoreThanTwiceTheInput) {
    if (!can_measure()) GTEST_SKIP() << "no memory measure under a sanitizer";
    TempDir dir;
    const std::string in = dir.file("short.cff");
    const std::size_t input_bytes = write_table(in, "#short rows\n", kShortRows);
    // Not the transform: its work grows with the square of the rows.
    const test::NamedOperation operations[] = {
        {"compound", test::run_with<test::CompoundInput, run_compound>},
        {"condensing", test::run_with<test::CondenseInput, run_condense>},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        const std::size_t growth = peak_growth([&] { return op.run(in, dir.file("out.db")); });
        EXPECT_LE(growth, 2 * input_bytes + kFixedAllowance_bytes) << growth / 1e6 << " MB";
    }
}

// The sums take the first table's place and each further table goes once it is added: however many
// tables, no more than two are held at a time.
TEST(OperationMemory, ACompoundHoldsTheSumsAndOneFurtherTable) {
    if (!can_measure()) GTEST_SKIP() << "no memory measure under a sanitizer";
    TempDir dir;
    const std::string in = dir.file("short.cff");
    const std::size_t table_bytes = write_table(in, "#short rows\n", kShortRows);
    for (const int tables : {2, 5}) {
        SCOPED_TRACE(std::to_string(tables) + " tables");
        const std::size_t growth = peak_growth([&] {
            CompoundOfTables fields;
            fields.tables = tables;
            fields.in = in;
            fields.out = dir.file("out.cff");
            run_compound(fields, NumberLocale{});
            return fields.log;
        });
        EXPECT_LE(growth, 2 * (2 * table_bytes) + kFixedAllowance_bytes) << growth / 1e6 << " MB";
    }
}

TEST(OperationMemory, ALongFirstLineIsHeldOnce) {
    if (!can_measure()) GTEST_SKIP() << "no memory measure under a sanitizer";
    TempDir dir;
    const std::string in = dir.file("long.cff");
    const std::string line0 = "#" + std::string(kLongLine_bytes - 2, 't') + "\n";
    const std::size_t input_bytes = write_table(in, line0, 3);
    for (const auto& op : test::kOperations) {
        SCOPED_TRACE(op.name);
        const std::size_t growth = peak_growth([&] { return op.run(in, dir.file("out.db")); });
        EXPECT_LE(growth, 2 * input_bytes + kFixedAllowance_bytes) << growth / 1e6 << " MB";
    }
}

// The transform, sampling its resident memory whenever it reports progress: what it holds while it
// computes. Freed memory that the allocator keeps for reuse is given back first, as it is not held:
// how much it keeps depends on what the process freed before, here the earlier tests.
struct SampledTransform : test::KKFields {
    std::size_t most_resident = 0;
    void sample() {
        ::malloc_trim(0);
        most_resident = std::max(most_resident, test::resident_memory());
    }
    void set_progress(int) override { sample(); }
    void process_events() override { sample(); }
};

// The resident memory the transform of `in` adds while it computes, measured in a child process.
std::size_t held_while_transforming(const std::string& in, const std::string& out) {
    int report[2];
    if (::pipe(report) != 0) return 0;
    peak_growth([&] {
        SampledTransform fields;
        fields.in = in;
        fields.out = out;
        const std::size_t start = test::resident_memory();
        run_kramers_kronig(fields, NumberLocale{});
        const std::size_t held = fields.most_resident > start ? fields.most_resident - start : 0;
        if (::write(report[1], &held, sizeof held) != sizeof held) return Messages{};
        return fields.log;
    });
    std::size_t held = 0;
    if (::read(report[0], &held, sizeof held) != sizeof held) held = 0;
    ::close(report[0]);
    ::close(report[1]);
    return held;
}

// A line 0 just above 32 MiB, which a reading buffer that doubles would hold in 64 MiB, and behind it
// enough blank lines that the file is larger than that: the file's size cannot bound such a buffer.
TEST(OperationMemory, ALongFirstLineCostsItsOwnLength) {
    if (!can_measure()) GTEST_SKIP() << "no memory measure under a sanitizer";
    constexpr std::size_t kLine_bytes = 34'000'000;
    TempDir dir;
    const std::string in = dir.file("long.cff");
    const std::size_t input_bytes =
        write_table(in, "#" + std::string(kLine_bytes - 2, 't') + "\n", 3, 40'000'000);
    ASSERT_GT(input_bytes, std::size_t{64} << 20);
    for (const auto& op : test::kOperations) {
        SCOPED_TRACE(op.name);
        const std::size_t growth = peak_growth([&] { return op.run(in, dir.file("out.db")); });
        EXPECT_LE(growth, 2 * kLine_bytes + kFixedAllowance_bytes) << growth / 1e6 << " MB";
    }
    // The transform keeps the line as its title; its own costs on three rows are a few KiB.
    const std::size_t held = held_while_transforming(in, dir.file("out.db"));
    EXPECT_GT(held, kLine_bytes / 2) << "the title line was not measured";
    EXPECT_LE(held, kLine_bytes + kFixedAllowance_bytes) << held / 1e6 << " MB";
}

}  // namespace
}  // namespace tables
