// What the three operations do when their files fail them: inputs that cannot be opened or read,
// outputs that cannot be created, a file system that fills up or a sync that fails while a table is
// saved, FIFOs without their other end, loops of links, and in-place saves that run together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "operation_fields.h"
#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"
#include "tables/operation_io.h"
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

// Runs an operation in a process of its own with the given extra environment, as the unprivileged
// user nobody where asked, and gives its log.
Messages run_in_own_process(const char* operation, const std::string& in, const std::string& out,
                            const std::vector<std::string>& environment, bool as_nobody = false) {
    int output[2];
    if (::pipe(output) != 0) return {"no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
        if (as_nobody) {
            ::execl(OPERATION_RUNNER, OPERATION_RUNNER, "--as-nobody", operation, in.c_str(), out.c_str(),
                    nullptr);
        } else {
            ::execl(OPERATION_RUNNER, OPERATION_RUNNER, operation, in.c_str(), out.c_str(), nullptr);
        }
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
    const std::string rows = element_table(200000);  // about 2.5 MB
    ASSERT_GT(rows.size(), 2u << 20);
    write_bytes(in, rows);
    {
        // The shim must be in place, or the cases below would prove nothing.
        const Messages log = run_in_own_process("condensing", in, dir.file("probe.db"), kReadFailsAfter1MiB);
        ASSERT_EQ(log.size(), 1u) << "the read fault was not injected";
    }
    // The error among the rows, and within a line 0 of 2 MiB, which is read in pieces.
    std::string long_line0(2u << 20, 't');
    long_line0.front() = '#';
    const std::string tables[] = {rows, long_line0.append(rows, rows.find('\n'))};
    for (const std::string& table : tables) {
        write_bytes(in, table);
        for (const auto& op : kOperations) {
            for (const std::string& out : {in, dir.file("other.db")}) {
                SCOPED_TRACE(std::string(op.name) + " writing " + out +
                             (table == rows ? "" : ", long line 0"));
                const Messages log = run_in_own_process(op.name, in, out, kReadFailsAfter1MiB);
                EXPECT_EQ(log, Messages({"File input error, could not read " + in}));
                EXPECT_TRUE(read_bytes(in) == table) << "the input was changed";
                EXPECT_FALSE(fs::exists(dir.file("other.db")));
                EXPECT_EQ(test::entries_in(dir.path()), 1u) << "a file left behind";
            }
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
        EXPECT_EQ(test::entries_in(dir.path()), 2u) << op.name << ": a file left behind";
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

// A folder that takes no new file: only the user nobody meets it, root may write anywhere.
constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

/// A tiny file system of its own, so that saving a table fills it up; only where mounting is allowed.
class FullFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        mount_point_ = dir_.path() / "small";
        fs::create_directory(mount_point_);
    }
    void TearDown() override {
        if (mounted_) ::umount(mount_point_.c_str());
    }
    // A tmpfs with the given options, or false where mounting is not allowed.
    bool mount(const char* options) {
        mounted_ = ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options) == 0;
        return mounted_;
    }
    std::string file(const char* name) const { return (mount_point_ / name).string(); }

    TempDir dir_;
    fs::path mount_point_;
    bool mounted_ = false;
};

constexpr const char* kNoMount =
    "mounting a tmpfs is not allowed here; the writer's injected faults cover this";

TEST_F(FullFileSystem, ASaveThatDoesNotFitLeavesTheExistingTableAsItWas) {
    if (!mount("size=64k")) GTEST_SKIP() << kNoMount;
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
        EXPECT_EQ(test::entries_in(mount_point_), 1u) << op.name << ": temporary file left";
    }
}

// No inode left for the temporary file and a few KiB of room: the table must not be emptied to be
// written in place, where the new one would not fit either.
TEST_F(FullFileSystem, NoRoomForATemporaryFileLeavesTheTableAsItWas) {
    // The root folder, the table and one filler take the three inodes.
    if (!mount("size=64k,nr_inodes=3")) GTEST_SKIP() << kNoMount;
    const std::string old_table = element_table(1900);  // about 20,000 bytes
    ASSERT_GT(old_table.size(), 19000u);
    const std::string out = file("table.db");
    write_bytes(out, old_table);
    {
        std::ofstream filler(file("filler"), std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) filler.flush();
    }
    fs::resize_file(file("filler"), fs::file_size(file("filler")) - 4096);
    ASSERT_FALSE(std::ofstream(file("one-more"))) << "an inode is still free";
    const std::string in = dir_.file("big.cff");
    write_bytes(in, element_table(6000));
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        const Messages log = op.run(in, out);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "File output error, could not open " + out);
        const std::string left = read_bytes(out);
        EXPECT_TRUE(left == old_table) << "the table now holds " << left.size() << " bytes";
        EXPECT_EQ(test::entries_in(mount_point_), 2u) << "a file left behind";
    }
}

// A table in a read-only folder, written in place by nobody, on a file system with as much room left
// as the case says: refused before it is emptied where the new table does not fit, with the room it
// reserved given back, and written where it does.
struct InPlaceRoomCase {
    const char* name;
    int input_rows;  // the size of the new table follows from them
    // The room left is what the new table adds to the old one and this much more; none when that is
    // below 0.
    long long room_beyond_growth;
    bool written;
};

void PrintTo(const InPlaceRoomCase& c, std::ostream* os) { *os << c.name; }

// tmpfs gives back what a reservation got when it fails, ext4 keeps it.
enum class SmallFileSystem { kTmpfs, kExt4 };

void PrintTo(SmallFileSystem kind, std::ostream* os) {
    *os << (kind == SmallFileSystem::kTmpfs ? "tmpfs" : "ext4");
}

using InPlaceRoomParam = std::tuple<InPlaceRoomCase, SmallFileSystem>;

class InPlaceRoom : public FullFileSystem, public ::testing::WithParamInterface<InPlaceRoomParam> {
protected:
    // The file system of the case, or false where it cannot be made or mounted.
    bool mount_small_file_system() {
        if (std::get<SmallFileSystem>(GetParam()) == SmallFileSystem::kTmpfs) return mount("size=2m");
        const fs::path image = dir_.path() / "ext4.img";
        std::ofstream(image).close();
        fs::resize_file(image, 8u << 20);
        const std::string make_and_mount = "mkfs.ext4 -q -F -m 0 " + image.string() +
                                           " >/dev/null 2>&1 && mount -o loop " + image.string() + " " +
                                           mount_point_.string() + " 2>/dev/null";
        mounted_ = std::system(make_and_mount.c_str()) == 0;
        return mounted_;
    }
    long long room() const {
        struct statvfs st {};
        ::statvfs(mount_point_.c_str(), &st);
        return static_cast<long long>(st.f_bavail * st.f_frsize);
    }
    // Fills the file system until `bytes` are left (none, when below 0), to two pages.
    ::testing::AssertionResult leave_room(long long bytes) {
        const long long wanted = std::max(bytes, 0LL);
        long long filler = std::max((room() - wanted) / kPage * kPage, 0LL);
        write_bytes(file("filler"), std::string(static_cast<std::size_t>(filler), 'f'));
        // The filler's own bookkeeping may take a block or two more.
        while (room() < wanted && filler > 0) {
            filler -= kPage;
            fs::resize_file(file("filler"), static_cast<std::uintmax_t>(filler));
        }
        const long long left = room();
        if (left < wanted || left >= wanted + 2 * kPage) {
            return ::testing::AssertionFailure() << left << " bytes left, not " << wanted;
        }
        return ::testing::AssertionSuccess();
    }

    static constexpr long long kPage = 4096;
};

// Asked by reserving the new table's blocks, and by comparing the free room with what the new table
// adds to the old where the file system cannot reserve (there the trace shim's fallocate fails as such
// a file system's does).
TEST_P(InPlaceRoom, ATableThatWillNotFitIsRefusedBeforeTheFileIsEmptied) {
    const InPlaceRoomCase& c = std::get<InPlaceRoomCase>(GetParam());
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder and the table their owners";
    if (!mount_small_file_system()) GTEST_SKIP() << "the file system cannot be made or mounted here";
    fs::permissions(dir_.path(), fs::perms::all);
    const fs::path folder = mount_point_ / "read-only";
    fs::create_directory(folder);
    const std::string out = (folder / "table.db").string();
    const std::string old_table = element_table(1900);  // about 20,000 bytes
    const std::string in = dir_.file("in.cff");
    write_bytes(in, element_table(c.input_rows));
    const std::vector<std::string> cannot_reserve = {"LD_PRELOAD=" SAVE_TRACE_SHIM,
                                                     "ASAN_OPTIONS=verify_asan_link_order=0",
                                                     "SAVE_TRACE_CANNOT_RESERVE=1"};
    for (const auto& op : kOperations) {
        for (const bool reserving : {true, false}) {
            SCOPED_TRACE(std::string(op.name) + (reserving ? ", reserving" : ", by the free room"));
            ASSERT_FALSE(op.run(in, dir_.file("probe.db")).empty());
            const std::string new_table = read_bytes(dir_.file("probe.db"));
            fs::permissions(folder, fs::perms::all);
            fs::remove(file("filler"));
            write_bytes(out, old_table);
            fs::permissions(out, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                    fs::perms::others_exec));
            fs::permissions(folder, kReadOnlyFolder);
            const auto growth =
                static_cast<long long>(new_table.size()) - static_cast<long long>(old_table.size());
            ASSERT_TRUE(leave_room(growth + c.room_beyond_growth));
            const long long room_before = room();

            const Messages log = run_in_own_process(
                op.name, in, out, reserving ? std::vector<std::string>() : cannot_reserve, true);
            ASSERT_FALSE(log.empty());
            if (c.written) {
                EXPECT_EQ(log.back().find("File output error"), std::string::npos) << log.back();
                EXPECT_TRUE(test::file_holds(out, new_table)) << "the table is not the new one";
            } else {
                EXPECT_EQ(log.back(), "File output error, could not write " + out);
                const std::string left = read_bytes(out);
                EXPECT_TRUE(left == old_table) << "the table now holds " << left.size() << " bytes";
                EXPECT_GE(room(), room_before - kPage) << "the refused save keeps room it reserved";
            }
            EXPECT_EQ(test::entries_in(folder), 1u) << "a file left behind";
        }
    }
}

const InPlaceRoomCase kInPlaceRoomCases[] = {
    {"LargerThanTheRoomLeft", 6000, -16384, false},
    {"LargerWithinTheRoomLeft", 6000, 16384, true},
    {"SmallerOnAFullDisk", 40, 0, true},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlaceRoom,
    ::testing::Combine(::testing::ValuesIn(kInPlaceRoomCases),
                       ::testing::Values(SmallFileSystem::kTmpfs, SmallFileSystem::kExt4)),
    [](const auto& info) {
        return std::string(std::get<InPlaceRoomCase>(info.param).name) +
               (std::get<SmallFileSystem>(info.param) == SmallFileSystem::kTmpfs ? "OnTmpfs" : "OnExt4");
    });

TEST_F(FullFileSystem, TheWriterReportsAFullDiskAndRemovesItsTemporaryFile) {
    if (!mount("size=64k")) GTEST_SKIP() << kNoMount;
    const std::string out = file("t.db");
    EXPECT_EQ(write_table_file(out, std::string(200000, 'x')), WriteStatus::kCouldNotWrite);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(mount_point_));
    EXPECT_EQ(write_table_file(out, "fits\n"), WriteStatus::kWritten);
    EXPECT_EQ(read_bytes(out), "fits\n");
}

// The calls of a save as the trace shim recorded them, a run of writes to one file counted once.
Messages save_trace(const std::string& log_name) {
    Messages calls;
    std::ifstream log(log_name);
    for (std::string line; std::getline(log, line);) {
        if (calls.empty() || calls.back() != line || line.rfind("write ", 0) != 0) calls.push_back(line);
    }
    return calls;
}

// A folder "saved" whose file calls the trace shim records, and an operation's input beside it.
class TracedFolder {
public:
    explicit TracedFolder(bool table_exists) {
        fs::permissions(dir_.path(), fs::perms::all);
        in_ = dir_.file("in.cff");
        write_bytes(in_, element_table(40));
        folder_ = dir_.path() / "saved";
        fs::create_directory(folder_);
        out_ = (folder_ / "out.db").string();
        if (table_exists) {
            write_bytes(out_, old_table_);
            fs::permissions(out_, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                     fs::perms::others_exec));
        }
    }
    ~TracedFolder() { fs::permissions(folder_, fs::perms::all); }
    TracedFolder(const TracedFolder&) = delete;
    TracedFolder& operator=(const TracedFolder&) = delete;

    // A folder that takes no new file: only the user nobody meets it, root may write anywhere.
    void make_read_only() {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }

    // Runs the operation with the shim and the given settings of it, as nobody where asked, and gives
    // the recorded calls.
    Messages run(const char* operation, const std::vector<std::string>& settings, bool as_nobody,
                 Messages& log) {
        const std::string trace = dir_.file("trace.log");
        fs::remove(trace);
        std::vector<std::string> environment = {
            "LD_PRELOAD=" SAVE_TRACE_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
            "SAVE_TRACE_FOLDER=" + fs::canonical(folder_).string(), "SAVE_TRACE_LOG=" + trace};
        environment.insert(environment.end(), settings.begin(), settings.end());
        log = run_in_own_process(operation, in_, out_, environment, as_nobody);
        return save_trace(trace);
    }

    const std::string& out() const { return out_; }
    const fs::path& folder() const { return folder_; }
    const std::string& old_table() const { return old_table_; }

private:
    TempDir dir_;
    std::string in_, out_;
    fs::path folder_;
    const std::string old_table_ = element_table(3);
};

struct SaveTraceCase {
    const char* name;
    bool table_exists;
    bool read_only_folder;  // the table is then written in place, by nobody
    Messages calls;
};

void PrintTo(const SaveTraceCase& c, std::ostream* os) { *os << c.name; }

class SaveOnDisk : public ::testing::TestWithParam<SaveTraceCase> {
protected:
    void SetUp() override {
        if (GetParam().read_only_folder) {
            if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder and the table their owners";
            traced_.make_read_only();
        }
    }

    // `failing_sync`: nothing, or the traced name whose fsync fails ("*": every file's).
    Messages run(const char* operation, const char* failing_sync, Messages& log) {
        std::vector<std::string> settings;
        if (failing_sync) settings.emplace_back(std::string("SAVE_TRACE_FAIL_FSYNC=") + failing_sync);
        return traced_.run(operation, settings, GetParam().read_only_folder, log);
    }

    TracedFolder traced_{GetParam().table_exists};
    const std::string& out_ = traced_.out();
    const fs::path& folder_ = traced_.folder();
    const std::string& old_table_ = traced_.old_table();
};

TEST_P(SaveOnDisk, EveryOperationSyncsItsTableBeforeItReportsTheSave) {
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        Messages log;
        EXPECT_EQ(run(op.name, nullptr, log), GetParam().calls);
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find(out_), std::string::npos) << log.back();
        EXPECT_EQ(log.back().find("File output error"), std::string::npos) << log.back();
        EXPECT_NE(read_bytes(out_), old_table_);
        EXPECT_EQ(test::entries_in(folder_), 1u) << "a file left behind";
    }
}

TEST_P(SaveOnDisk, AFailedSyncIsAFailedSaveThatLeavesTheOldTable) {
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        Messages log;
        run(op.name, "*", log);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "File output error, could not write " + out_);
        // Saved through a temporary file, the old table stays as it was (or absent); written in place,
        // it has been emptied by the time the sync fails.
        if (!GetParam().read_only_folder) {
            if (GetParam().table_exists) {
                EXPECT_EQ(read_bytes(out_), old_table_);
            } else {
                EXPECT_FALSE(fs::exists(out_));
            }
        }
        EXPECT_EQ(test::entries_in(folder_), GetParam().table_exists ? 1u : 0u) << "a file left behind";
    }
}

TEST_P(SaveOnDisk, AFailedSyncOfTheFolderIsAFailedSaveThoughTheNewTableStands) {
    if (GetParam().read_only_folder) GTEST_SKIP() << "written in place: there is no rename to sync";
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        Messages log;
        run(op.name, ".", log);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "File output error, could not write " + out_);
        EXPECT_NE(read_bytes(out_), old_table_);
        EXPECT_EQ(test::entries_in(folder_), 1u) << "a file left behind";
    }
}

const Messages kReplacedCalls = {"write <temp>",         "fsync <temp>", "close <temp>",
                                 "rename <temp> out.db", "fsync .",      "close ."};

const Messages kInPlaceCalls = {"lock out.db", "truncate out.db", "write out.db", "fsync out.db",
                                "close out.db"};

const SaveTraceCase kSaveTraceCases[] = {
    {"NewTable", false, false, kReplacedCalls},
    {"ReplacedTable", true, false, kReplacedCalls},
    {"TableInAReadOnlyFolder", true, true, kInPlaceCalls},
};

INSTANTIATE_TEST_SUITE_P(Cases, SaveOnDisk, ::testing::ValuesIn(kSaveTraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Why the temporary file beside the table could not be made, and whether the table is then written
// in place (only where the folder refuses a new file by its rights) or left byte for byte as it was.
struct CreationFault {
    const char* name;
    int error;
    bool written_in_place;
};

void PrintTo(const CreationFault& c, std::ostream* os) { *os << c.name; }

class TemporaryFileNotMade : public ::testing::TestWithParam<CreationFault> {};

TEST_P(TemporaryFileNotMade, OnlyAFolderRefusingItByItsRightsLetsTheTableBeWrittenInPlace) {
    const CreationFault& c = GetParam();
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        TracedFolder traced(true);
        Messages log;
        const Messages calls =
            traced.run(op.name, {"SAVE_TRACE_FAIL_CREATE=" + std::to_string(c.error)}, false, log);
        ASSERT_FALSE(log.empty());
        if (c.written_in_place) {
            EXPECT_EQ(calls, kInPlaceCalls);
            EXPECT_EQ(log.back().find("File output error"), std::string::npos) << log.back();
            EXPECT_NE(read_bytes(traced.out()), traced.old_table());
        } else {
            EXPECT_EQ(calls, Messages()) << "the table was touched";
            EXPECT_EQ(log.back(), "File output error, could not open " + traced.out());
            EXPECT_EQ(read_bytes(traced.out()), traced.old_table());
        }
        EXPECT_EQ(test::entries_in(traced.folder()), 1u) << "a file left behind";
    }
}

const CreationFault kCreationFaults[] = {
    {"DiskFull", ENOSPC, false},
    {"QuotaFull", EDQUOT, false},
    {"DiskFails", EIO, false},
    {"TooManyFilesOfTheProcess", EMFILE, false},
    {"TooManyFilesOfTheSystem", ENFILE, false},
    {"NameTooLong", ENAMETOOLONG, false},
    {"EveryNameTaken", EEXIST, false},
    {"FolderRefusesByItsRights", EACCES, true},
    {"FolderRefusesByItsOwner", EPERM, true},
};

INSTANTIATE_TEST_SUITE_P(Causes, TemporaryFileNotMade, ::testing::ValuesIn(kCreationFaults),
                         [](const auto& info) { return std::string(info.param.name); });

using test::run_with_deadline;

TEST(Fifos, AnOutputFifoWithoutAReaderIsRefusedAtOnce) {
    for (const auto& op : kOperations) {
        TempDir dir;
        const std::string in = dir.file("in.cff");
        write_bytes(in, element_table(5));
        const std::string out = dir.file("pipe.db");
        ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
        const auto refused = [&] {
            const Messages log = op.run(in, out);
            return !log.empty() && log.back() == "File output error, could not open " + out;
        };
        EXPECT_EQ(run_with_deadline(refused), test::ChildResult::kPassed)
            << op.name << ": hung or not refused";
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << op.name;
        EXPECT_EQ(test::entries_in(dir.path()), 2u) << op.name;
    }
}

// A reader that takes the first bytes and leaves, as `head -c 10 fifo` does: the save fails, and the
// process that saved goes on.
TEST(Fifos, AReaderThatLeavesEarlyFailsTheSaveAndTheProgramGoesOn) {
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        TempDir dir;
        const std::string in = dir.file("in.cff");
        write_bytes(in, element_table(20000));
        // More than the pipe holds (64 KiB), so that the save is still writing when the reader goes.
        ASSERT_FALSE(op.run(in, dir.file("probe.db")).empty());
        ASSERT_GT(fs::file_size(dir.file("probe.db")), 128u << 10);
        const std::string out = dir.file("pipe.db");
        ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
        const pid_t reader = test::start_reader_that_leaves_early(out, 10);
        ASSERT_GT(reader, 0);
        const auto failed_and_went_on = [&] {
            const Messages log = op.run(in, out);
            return !log.empty() && log.back() == "File output error, could not write " + out;
        };
        EXPECT_EQ(run_with_deadline(failed_and_went_on), test::ChildResult::kPassed)
            << "killed, hung or not reported";
        ::waitpid(reader, nullptr, 0);
    }
}

TEST(Fifos, AnInputFifoWithoutAWriterReadsAsAnEmptyFile) {
    for (const auto& op : kOperations) {
        TempDir dir;
        const std::string in = dir.file("pipe.cff");
        const std::string out = dir.file("out.db");
        // What the operation gives for an empty file of the same name.
        write_bytes(in, "");
        const Messages empty_log = op.run(in, out);
        const std::string empty_output = test::file_exists(out) ? read_bytes(out) : "(none)";
        fs::remove(in);
        fs::remove(out);

        ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
        const auto like_empty = [&] {
            const Messages log = op.run(in, out);
            return log == empty_log && (test::file_exists(out) ? read_bytes(out) : "(none)") == empty_output;
        };
        EXPECT_EQ(run_with_deadline(like_empty), test::ChildResult::kPassed)
            << op.name << ": hung or differs";
    }
}

TEST(OutputFaults, ALoopOfSymbolicLinksIsRefusedAndLeftAsItWas) {
    const std::vector<std::vector<std::string>> loops = {
        {"a.db"}, {"a.db", "b.db"}, {"a.db", "b.db", "c.db"}};
    for (const auto& op : kOperations) {
        for (const auto& loop : loops) {
            TempDir dir;
            const std::string in = dir.file("in.cff");
            write_bytes(in, element_table(5));
            for (std::size_t k = 0; k < loop.size(); ++k)
                fs::create_symlink(loop[(k + 1) % loop.size()], dir.path() / loop[k]);
            const std::string out = dir.file("a.db");
            SCOPED_TRACE(std::string(op.name) + " with a loop of " + std::to_string(loop.size()));

            const Messages log = op.run(in, out);
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), "File output error, could not open " + out);
            for (std::size_t k = 0; k < loop.size(); ++k) {
                const fs::path link = dir.path() / loop[k];
                ASSERT_TRUE(fs::is_symlink(link)) << loop[k];
                EXPECT_EQ(fs::read_symlink(link), loop[(k + 1) % loop.size()]);
            }
            EXPECT_EQ(test::entries_in(dir.path()), 1 + loop.size());
        }
    }
}

// A file-size limit (ulimit -f) below the new table: the save fails and the program goes on, whatever
// the caller does with SIGXFSZ; a table replaced through a temporary file stays as it was and no
// temporary file is left, a table written in place is refused before it is emptied. A limit of exactly
// the new table's size lets it be written.
struct FileSizeLimitCase {
    const char* name;
    bool table_exists;
    bool read_only_folder;       // the table is then written in place
    bool limit_is_the_new_size;  // otherwise 8 KiB, below it
};

void PrintTo(const FileSizeLimitCase& c, std::ostream* os) { *os << c.name; }

// What the caller does with SIGXFSZ, which ends the process unless it is handled or blocked.
enum class CallersSigxfsz { kDefault, kHandled, kOwnPending };

volatile sig_atomic_t file_size_signals_handled = 0;

// Sets the caller's SIGXFSZ handling, saves, and checks that the handling is as it was set.
bool saved_with_callers_sigxfsz_unseen(CallersSigxfsz handling, const std::function<void()>& save) {
    sigset_t sigxfsz, before, after, pending;
    sigemptyset(&sigxfsz);
    sigaddset(&sigxfsz, SIGXFSZ);
    if (handling == CallersSigxfsz::kHandled) {
        struct sigaction counting {};
        counting.sa_handler = [](int) { file_size_signals_handled = file_size_signals_handled + 1; };
        ::sigaction(SIGXFSZ, &counting, nullptr);
    }
    if (handling == CallersSigxfsz::kOwnPending) {
        ::pthread_sigmask(SIG_BLOCK, &sigxfsz, nullptr);
        ::raise(SIGXFSZ);
    }
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    save();
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    ::sigpending(&pending);
    return file_size_signals_handled == 0 && sigismember(&before, SIGXFSZ) == sigismember(&after, SIGXFSZ) &&
           (sigismember(&pending, SIGXFSZ) == 1) == (handling == CallersSigxfsz::kOwnPending);
}

class FileSizeLimit : public ::testing::TestWithParam<FileSizeLimitCase> {};

TEST_P(FileSizeLimit, FailsTheSaveLeavesTheTableAndTheProgramGoesOn) {
    const FileSizeLimitCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder and the table their owners";
    constexpr std::size_t kBelowTheTable = 8u << 10;
    for (const auto& op : kOperations) {
        for (const CallersSigxfsz handling :
             {CallersSigxfsz::kDefault, CallersSigxfsz::kHandled, CallersSigxfsz::kOwnPending}) {
            SCOPED_TRACE(std::string(op.name) + ", the caller's SIGXFSZ " +
                         (handling == CallersSigxfsz::kDefault   ? "at its default"
                          : handling == CallersSigxfsz::kHandled ? "handled"
                                                                 : "pending"));
            TempDir dir;
            fs::permissions(dir.path(), fs::perms::all);
            const std::string in = dir.file("in.cff");
            write_bytes(in, element_table(2000));
            ASSERT_FALSE(op.run(in, dir.file("probe.db")).empty());
            const std::string new_table = read_bytes(dir.file("probe.db"));
            ASSERT_GT(new_table.size(), kBelowTheTable);
            const fs::path folder = dir.path() / "saved";
            fs::create_directory(folder);
            const std::string out = (folder / "table.db").string();
            const std::string old_table = element_table(3);
            if (c.table_exists) {
                write_bytes(out, old_table);
                fs::permissions(out, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                        fs::perms::others_exec));
            }
            fs::permissions(folder, c.read_only_folder ? kReadOnlyFolder : fs::perms::all);
            const std::size_t limit = c.limit_is_the_new_size ? new_table.size() : kBelowTheTable;
            const auto save = [&] {
                Messages log;
                const bool unseen =
                    saved_with_callers_sigxfsz_unseen(handling, [&] { log = op.run(in, out); });
                if (log.empty() || !unseen) return false;
                return c.limit_is_the_new_size ? log.back().find("File output error") == std::string::npos
                                               : log.back() == "File output error, could not write " + out;
            };
            const test::ChildResult result = test::run_with_file_size_limit(
                limit, [&] { return test::run_as_nobody(save) == test::ChildResult::kPassed; });
            fs::permissions(folder, fs::perms::all);
            EXPECT_EQ(result, test::ChildResult::kPassed) << "ended, or not reported as it should be";
            if (c.limit_is_the_new_size) {
                EXPECT_TRUE(test::file_holds(out, new_table)) << "the table is not the new one";
            } else if (c.table_exists) {
                const std::string left = read_bytes(out);
                EXPECT_TRUE(left == old_table) << "the table now holds " << left.size() << " bytes";
            } else {
                EXPECT_FALSE(fs::exists(out));
            }
            EXPECT_EQ(test::entries_in(folder), c.table_exists || c.limit_is_the_new_size ? 1u : 0u)
                << "a file left behind";
        }
    }
}

const FileSizeLimitCase kFileSizeLimitCases[] = {
    {"NewTable", false, false, false},
    {"ReplacedTable", true, false, false},
    {"TableInAReadOnlyFolder", true, true, false},
    {"ReplacedTableAtTheLimit", true, false, true},
    {"TableInAReadOnlyFolderAtTheLimit", true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Saves, FileSizeLimit, ::testing::ValuesIn(kFileSizeLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A writable table in a folder that takes no new file: only nobody meets it, since root may write
// anywhere.
template <typename Param>
class TableWrittenInPlace : public ::testing::TestWithParam<Param> {
protected:
    virtual fs::perms folder_mode() const = 0;
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder and the table their owners";
        fs::permissions(dir_.path(), fs::perms::all);
        fs::create_directory(folder_);
        name_ = (folder_ / "table.db").string();
        write_bytes(name_, old_table_);
        fs::permissions(name_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        fs::permissions(folder_, folder_mode());
    }
    void TearDown() override { fs::permissions(folder_, fs::perms::all); }

    TempDir dir_;
    const fs::path folder_ = dir_.path() / "folder";
    std::string name_;
    const std::string old_table_ = element_table(3);
};

// The folder is read-only, or sticky and another's.
class InPlaceSaves : public TableWrittenInPlace<fs::perms> {
protected:
    fs::perms folder_mode() const override { return GetParam(); }
};

// Starts a process that opens the file with `open_flags`, locks it with `lock` and holds the lock until
// it is killed; returns once the lock is taken, with the process's id (-1 when it could not be taken).
pid_t start_lock_holder(const std::string& name, int open_flags, bool (*lock)(int fd)) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::alarm(30);
        const int fd = ::open(name.c_str(), open_flags);
        const char locked = fd >= 0 && lock(fd) ? 1 : 0;
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &locked, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char locked = 0;
    const bool held = holder > 0 && ::read(ready[0], &locked, 1) == 1 && locked == 1;
    ::close(ready[0]);
    if (!held && holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    return held ? holder : -1;
}

TEST_P(InPlaceSaves, AFailureWhileComposingLeavesTheTableAsItWas) {
    const test::ChildResult result = test::run_as_nobody([&] {
        try {
            write_table_file(name_, [](TableSink& out) {
                out.append("#half a table\n");
                throw std::bad_alloc();
            });
        } catch (const std::bad_alloc&) {
            return true;
        }
        return false;
    });
    ASSERT_NE(result, test::ChildResult::kCannotRun) << "cannot drop privileges here";
    EXPECT_EQ(result, test::ChildResult::kPassed) << "the exception was not passed on";
    EXPECT_EQ(read_bytes(name_), old_table_);
}

// Memory running out anywhere in a save, under address-space limits stepped from too little to read
// the input to room for all that a save could want, each in a fresh process: the table on the disk is
// the old one, with the exception's text, or the new one, never one emptied or cut short.
TEST_P(InPlaceSaves, MemoryRunningOutAnywhereLeavesTheOldTableOrTheNew) {
    if (!test::address_space_can_be_limited()) GTEST_SKIP() << "no memory limit under a sanitizer";
    constexpr std::size_t kStep = 32u << 10;
    constexpr std::size_t kMost = 2u << 20;
    const std::string in = dir_.file("in.cff");
    write_bytes(in, element_table(2000));
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        ASSERT_FALSE(op.run(in, dir_.file("probe.db")).empty());
        const std::string new_table = read_bytes(dir_.file("probe.db"));
        bool old_kept = false;
        bool new_written = false;
        for (std::size_t extra = 0; extra <= kMost; extra += kStep) {
            SCOPED_TRACE("address space limited to " + std::to_string(extra) + " bytes more");
            const Messages log = run_in_own_process(
                op.name, in, name_, {"OPERATION_RUNNER_MEMORY_EXTRA=" + std::to_string(extra)}, true);
            ASSERT_FALSE(log.empty());
            const bool ended_early = log.back() == "runner failed";  // memory ran out outside the library
            if (test::file_holds(name_, new_table)) {
                if (!ended_early) {
                    EXPECT_EQ(log.back().find("File output error"), std::string::npos) << log.back();
                }
                new_written = true;
                write_bytes(name_, old_table_);
            } else {
                ASSERT_TRUE(test::file_holds(name_, old_table_))
                    << "the table now holds " << fs::file_size(name_) << " bytes";
                if (!ended_early) {
                    EXPECT_EQ(log.back(), "std::bad_alloc");
                }
                old_kept = true;
            }
        }
        EXPECT_TRUE(old_kept) << "no limit was too small for the save";
        EXPECT_TRUE(new_written) << "no limit was large enough for the save";
    }
}

TEST_P(InPlaceSaves, SavesRunningTogetherLeaveOneWholeTable) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 10;
    constexpr int kSavesPerRound = 5;
    std::vector<std::string> tables;
    for (int w = 0; w < kWriters; ++w)
        tables.push_back("#writer " + std::to_string(w) + "\n" + element_table(20000 + 7000 * w));
    for (int round = 0; round < kRounds; ++round) {
        std::vector<test::ChildResult> results(kWriters);
        {
            std::vector<std::jthread> writers;
            for (int w = 0; w < kWriters; ++w) {
                writers.emplace_back([&, w] {
                    results[w] = test::run_as_nobody([&] {
                        for (int k = 0; k < kSavesPerRound; ++k) {
                            if (write_table_file(name_, tables[w]) != WriteStatus::kWritten) return false;
                        }
                        return true;
                    });
                });
            }
        }
        for (const test::ChildResult result : results) ASSERT_EQ(result, test::ChildResult::kPassed);
        const std::string saved = read_bytes(name_);
        ASSERT_NE(std::find(tables.begin(), tables.end(), saved), tables.end())
            << "round " << round << ": a mix of " << saved.size() << " bytes";
    }
    EXPECT_EQ(test::entries_in(folder_), 1u);
}

// Another program holds the table locked, as an editor or a copy program may, for longer than a save
// waits: the save gives up after its few seconds, the table untouched, and goes through once the lock
// is gone.
TEST_P(InPlaceSaves, ALockHeldElsewhereIsWaitedForAFewSecondsThenTheSaveIsRefused) {
    const pid_t holder = start_lock_holder(name_, O_RDONLY, [](int fd) { return ::flock(fd, LOCK_EX) == 0; });
    ASSERT_GT(holder, 0);

    const test::ChildResult refused = test::run_as_nobody([&] {
        ::alarm(20);
        const auto start = std::chrono::steady_clock::now();
        const WriteStatus status = write_table_file(name_, "#new\n");
        const auto waited = std::chrono::steady_clock::now() - start;
        return status == WriteStatus::kCouldNotOpen && waited >= std::chrono::milliseconds(4500) &&
               waited < std::chrono::seconds(10);
    });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_NE(refused, test::ChildResult::kCannotRun) << "cannot drop privileges here";
    EXPECT_EQ(refused, test::ChildResult::kPassed) << "not refused after about 5 seconds";
    EXPECT_EQ(read_bytes(name_), old_table_);

    EXPECT_EQ(test::run_as_nobody([&] { return write_table_file(name_, "#new\n") == WriteStatus::kWritten; }),
              test::ChildResult::kPassed);
    EXPECT_EQ(read_bytes(name_), "#new\n");
}

INSTANTIATE_TEST_SUITE_P(Folders, InPlaceSaves,
                         ::testing::Values(kReadOnlyFolder, fs::perms::all | fs::perms::sticky_bit),
                         [](const auto& info) {
                             return std::string((info.param & fs::perms::sticky_bit) != fs::perms::none
                                                    ? "StickyFolderOfAnother"
                                                    : "ReadOnlyFolder");
                         });

// Another program's lock that flock does not see: a record lock, taken with lockf or fcntl (and by
// LockFileEx under Wine), of the whole file or of a few bytes, exclusive or shared, or one held by an
// open file. The save waits for it, then is refused with the table untouched, and goes through once
// the lock is gone.
struct RecordLockCase {
    const char* name;
    int open_flags;
    bool (*lock)(int fd);
};

void PrintTo(const RecordLockCase& c, std::ostream* os) { *os << c.name; }

bool record_lock(int fd, int command, short type, off_t start, off_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return ::fcntl(fd, command, &range) == 0;
}

struct RecordingLog : Log {
    Messages messages;
    void clear() override { messages.clear(); }
    void append(std::string_view message) override { messages.emplace_back(message); }
};

class RecordLocks : public TableWrittenInPlace<RecordLockCase> {
protected:
    fs::perms folder_mode() const override { return kReadOnlyFolder; }

    // Whether a save of "#new\n", as nobody, gives `message` and nothing else.
    bool saving_as_nobody_says(const std::string& message) {
        return test::run_as_nobody([&] {
                   ::alarm(20);
                   RecordingLog log;
                   save_output_table(
                       log, [&] { return name_; }, [](TableSink& out) { out.append("#new\n"); },
                       [](std::string_view name) { return "Saved " + std::string(name); });
                   return log.messages == Messages({message});
               }) == test::ChildResult::kPassed;
    }
};

TEST_P(RecordLocks, AreWaitedForThenTheSaveIsRefusedAndTheTableLeftAsItWas) {
    const pid_t holder = start_lock_holder(name_, GetParam().open_flags, GetParam().lock);
    ASSERT_GT(holder, 0) << "the lock could not be taken";
    const bool refused = saving_as_nobody_says("File output error, could not open " + name_);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(refused) << "not refused, or refused otherwise";
    const std::string left = read_bytes(name_);
    EXPECT_TRUE(left == old_table_) << "the table now holds " << left.size() << " bytes";

    EXPECT_TRUE(saving_as_nobody_says("Saved " + name_)) << "not saved once the lock is gone";
    EXPECT_EQ(read_bytes(name_), "#new\n");
    EXPECT_EQ(test::entries_in(folder_), 1u);
}

const RecordLockCase kRecordLockCases[] = {
    {"Lockf", O_RDWR, [](int fd) { return ::lockf(fd, F_LOCK, 0) == 0; }},
    {"RecordLockOfAFewBytes", O_RDWR, [](int fd) { return record_lock(fd, F_SETLK, F_WRLCK, 100, 10); }},
    {"SharedRecordLock", O_RDONLY, [](int fd) { return record_lock(fd, F_SETLK, F_RDLCK, 0, 0); }},
    {"LockOfAnOpenFile", O_RDWR, [](int fd) { return record_lock(fd, F_OFD_SETLK, F_WRLCK, 0, 0); }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecordLocks, ::testing::ValuesIn(kRecordLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tables
