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

#include "operation_fields.h"
#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"
#include "test_support_posix.h"

namespace tables {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

using test::kOperations;
using test::Messages;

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
        const test::ChildResult result = test::run_as_nobody([&] {
            const Messages log = op.run(in, dir.file("out.db"));
            return log == Messages({"File open error: " + in}) && !fs::exists(dir.file("out.db"));
        });
        if (result == test::ChildResult::kCannotRun) GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(result, test::ChildResult::kPassed) << op.name;
    }
}

// Runs an operation in a process of its own with the given extra environment and gives its log.
Messages run_in_own_process(const char* operation, const std::string& in, const std::string& out,
                            const std::vector<std::string>& environment) {
    int output[2];
    if (::pipe(output) != 0) return {"no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
        ::execl(OPERATION_RUNNER, OPERATION_RUNNER, operation, in.c_str(), out.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Messages log;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        log.push_back(text.substr(start, end - start));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) log.push_back("runner failed");
    return log;
}

// A read error part-way through the input, as a failing USB stick gives it: the library's own
// read() calls meet EIO after 1 MiB of a file whose name carries the shim's marker.
const std::vector<std::string> kReadFailsAfter1MiB = {"LD_PRELOAD=" READ_FAULT_SHIM,
                                                      "ASAN_OPTIONS=verify_asan_link_order=0"};

TEST(InputFaults, AReadErrorPartWayEndsTheOperationAndLeavesEveryFileAsItWas) {
    TempDir dir;
    const std::string in = dir.file("unreadable-after-1MB.cff");
    const std::string table = element_table(200000);  // about 2.5 MB
    ASSERT_GT(table.size(), 2u << 20);
    write_bytes(in, table);
    {
        // The shim must be in place, or the cases below would prove nothing.
        const Messages log = run_in_own_process("condensing", in, dir.file("probe.db"), kReadFailsAfter1MiB);
        ASSERT_EQ(log.size(), 1u) << "the read fault was not injected";
    }
    for (const auto& op : kOperations) {
        for (const std::string& out : {in, dir.file("other.db")}) {
            SCOPED_TRACE(std::string(op.name) + " writing " + out);
            const Messages log = run_in_own_process(op.name, in, out, kReadFailsAfter1MiB);
            EXPECT_EQ(log, Messages({"File input error, could not read " + in}));
            EXPECT_EQ(read_bytes(in), table);
            EXPECT_FALSE(fs::exists(dir.file("other.db")));
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "a file left behind";
        }
    }
}

TEST(InputFaults, MemoryRunningOutWhileReadingEndsTheOperationWithoutWriting) {
    TempDir dir;
    const std::string in = dir.file("big.cff");
    const std::string table = element_table(2'000'000);  // three columns of 2e6 doubles: 48 MB
    write_bytes(in, table);
    for (const auto& op : kOperations) {
        for (const std::string& out : {in, dir.file("other.db")}) {
            SCOPED_TRACE(std::string(op.name) + " writing " + out);
            const test::ChildResult result = test::run_with_memory_limit(16u << 20, [&] {
                const Messages log = op.run(in, out);
                return log == Messages({"std::bad_alloc"});
            });
            if (result == test::ChildResult::kCannotRun) GTEST_SKIP() << "no memory limit under a sanitizer";
            EXPECT_EQ(result, test::ChildResult::kPassed);
            EXPECT_TRUE(test::file_holds(in, table));
            EXPECT_FALSE(fs::exists(dir.file("other.db")));
        }
    }
}

TEST(OutputFaults, AWriteProtectedOutputIsRefusedAndLeftAsItWas) {
    for (const auto& op : kOperations) {
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::all);
        const std::string in = dir.file("in.cff");
        write_bytes(in, element_table(5));
        const std::string out = dir.file("protected.db");
        const std::string old_table = element_table(2);
        write_bytes(out, old_table);
        fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(out.c_str(), test::kNobody, test::kNobody), 0);
        }
        const test::ChildResult result = test::run_as_nobody([&] {
            const Messages log = op.run(in, out);
            return !log.empty() && log.back() == "File output error, could not open " + out;
        });
        if (result == test::ChildResult::kCannotRun) GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(result, test::ChildResult::kPassed) << op.name;
        EXPECT_EQ(read_bytes(out), old_table) << op.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2)
            << op.name << ": a file left behind";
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
