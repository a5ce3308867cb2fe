// What the three operations do when their files fail them: inputs that cannot be opened, outputs that
// cannot be created, and a file system that fills up while a table is saved.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"
#include "test_support.h"

namespace tables {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

using Messages = std::vector<std::string>;

struct KKFields : KramersKronigFields {
    Messages log;
    std::string in, out;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.emplace_back(m); }
    std::string input_name() override { return in; }
    std::string output_name() override { return out; }
    void set_progress(int) override {}
    void process_events() override {}
};

struct CompoundInput : CompoundFields {
    Messages log;
    std::string in, out;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.emplace_back(m); }
    int atom_count(int row) override { return row == 0 ? 1 : 0; }
    std::string atom_name(int) override { return in; }
    int data_source() override { return 0; }
    bool save_as_delta_beta() override { return true; }
    double density() override { return 2.33; }
    double atoms_volume() override { return 0; }
    std::string output_name() override { return out; }
};

struct CondenseInput : CondenseFields {
    Messages log;
    std::string in, out;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.emplace_back(m); }
    double max_energy_step() override { return 400; }
    double max_gradient() override { return 1; }
    std::string input_name() override { return in; }
    std::string output_name() override { return out; }
};

/// Runs one operation from input name to output name and gives its log.
using Operation = std::function<Messages(const std::string& in, const std::string& out)>;

template <typename Fields, auto run>
Messages run_with(const std::string& in, const std::string& out) {
    Fields fields;
    fields.in = in;
    fields.out = out;
    run(fields, NumberLocale{});
    return fields.log;
}

struct NamedOperation {
    const char* name;
    Operation run;
};

const NamedOperation kOperations[] = {
    {"transform", run_with<KKFields, run_kramers_kronig>},
    {"compound", run_with<CompoundInput, run_compound>},
    {"condensing", run_with<CondenseInput, run_condense>},
};

std::string element_table(int rows) {
    std::string t = "#Si\n#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n#14\t28.0855\t2.33\t0\n#E(eV)\tf1\tf2\n";
    for (int k = 0; k < rows; ++k) t += std::to_string(10 + k) + "\t1.5\t" + std::to_string(2 + k % 7) + "\n";
    return t;
}

TEST(InputFaults, EveryOperationReportsAnInputItCannotOpenAndWritesNothing) {
    for (const auto& op : kOperations) {
        TempDir dir;
        fs::create_directory(dir.path() / "folder.cff");
        const std::string out = dir.file("out.db");
        for (const std::string& in : {dir.file("folder.cff"), dir.file("missing.cff"), std::string()}) {
            const Messages log = op.run(in, out);
            EXPECT_EQ(log, Messages({"File open error: " + in})) << op.name << " on '" << in << "'";
            EXPECT_FALSE(fs::exists(out)) << op.name;
        }
    }
}

TEST(InputFaults, AnUnreadableFileIsAnInputThatCannotBeOpened) {
    // Root may read anything, so the check runs in a child process as an unprivileged user.
    for (const auto& op : kOperations) {
        TempDir dir;
        const std::string in = dir.file("secret.cff");
        write_bytes(in, element_table(3));
        fs::permissions(in, fs::perms::none);
        fs::permissions(dir.path(), fs::perms::all);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            const Messages log = op.run(in, dir.file("out.db"));
            _exit(log == Messages({"File open error: " + in}) && !fs::exists(dir.file("out.db")) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << op.name;
    }
}

TEST(OutputFaults, AnOutputInAMissingDirectoryCannotBeOpened) {
    for (const auto& op : kOperations) {
        TempDir dir;
        const std::string in = dir.file("in.cff");
        write_bytes(in, element_table(5));
        const std::string out = dir.file("no/such/dir/out.db");
        const Messages log = op.run(in, out);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "File output error, could not open " + out) << op.name;
        EXPECT_EQ(read_bytes(in), element_table(5)) << op.name;
    }
}

/// A tiny file system of its own, so that saving a table fills it up; only where mounting is allowed.
class FullFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        mount_point_ = dir_.path() / "small";
        fs::create_directory(mount_point_);
        if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "mounting a tmpfs is not allowed here; the writer's injected faults cover this";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount(mount_point_.c_str());
    }
    std::string file(const char* name) const { return (mount_point_ / name).string(); }

    TempDir dir_;
    fs::path mount_point_;
    bool mounted_ = false;
};

TEST_F(FullFileSystem, ASaveThatDoesNotFitLeavesTheExistingTableAsItWas) {
    const std::string old_table = element_table(200);
    for (const auto& op : kOperations) {
        const std::string in = dir_.file("big.cff");  // on the ordinary file system
        write_bytes(in, element_table(6000));
        const std::string out = file("table.db");
        write_bytes(out, old_table);

        const Messages log = op.run(in, out);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "File output error, could not write " + out) << op.name;
        EXPECT_EQ(read_bytes(out), old_table) << op.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(mount_point_), {}), 1)
            << op.name << ": temporary file left";
    }
}

TEST_F(FullFileSystem, TheWriterReportsAFullDiskAndRemovesItsTemporaryFile) {
    const std::string out = file("t.db");
    EXPECT_EQ(write_table_file(out, std::string(200000, 'x')), WriteStatus::kCouldNotWrite);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(mount_point_));
    EXPECT_EQ(write_table_file(out, "fits\n"), WriteStatus::kWritten);
    EXPECT_EQ(read_bytes(out), "fits\n");
}

}  // namespace
}  // namespace tables
