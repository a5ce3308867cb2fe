// Saving a table where POSIX rights, owners, symbolic links and special files come in: what the
// writer refuses, what it writes in place, and what the temporary file carries from its creation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tables/table_writer.h"
#include "test_support_posix.h"

namespace tables {
namespace {

namespace fs = std::filesystem;
using test::ChildResult;
using test::entries_in;
using test::kNobody;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// The result of stat is not checked. A missing name gives the zeroed struct, with an inode and
// mode of 0.
struct stat stat_of(const std::string& name) {
    struct stat st {};
    ::stat(name.c_str(), &st);
    return st;
}

TEST(Writing, KeepsPermissionsAndFollowsSymbolicLinks) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string real = dir.file("real.db");
    write_bytes(real, "old\n");
    // The mode 0640 on the target must survive the save that goes through the link.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's target is relative, so it is resolved against the link's own folder.
    fs::create_symlink("real.db", dir.path() / "link.db");

    ASSERT_EQ(write_table_file(dir.file("link.db"), "new\n"), WriteStatus::kWritten);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.db"));
    EXPECT_EQ(read_bytes(real), "new\n");
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// What the writer does with rights that only an unprivileged user meets. The folder and the file
// belong to root or to nobody as the case says; the save runs as nobody.
struct RightsCase {
    const char* name;
    mode_t folder_mode;
    // The optional holds the file's mode; when it is empty, the save has to create the file.
    std::optional<mode_t> file_mode;  // nothing: no file yet
    bool file_owned_by_nobody;
    WriteStatus status;
    // When this is true, the save must leave a new inode behind; when it is false, the old inode
    // is kept.
    bool replaced_by_rename;  // otherwise written in place where written at all
};

class WriterRights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(WriterRights, RefusesWhatMayNotBeWrittenAndWritesInPlaceWhatCannotBeReplaced) {
    const RightsCase& c = GetParam();
    // Only root can chown the file to nobody and then drop to nobody for the save.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files their owners";
    TempDir dir;
    // The temporary folder is opened to everyone so that nobody can reach the inner folder.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    const std::string name = (folder / "table.db").string();
    const std::string old_table = "#old\n";
    if (c.file_mode) {
        write_bytes(name, old_table);
        ::chmod(name.c_str(), *c.file_mode);
        if (c.file_owned_by_nobody) {
            ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
        }
    }
    ::chmod(folder.c_str(), c.folder_mode);
    // The inode is recorded so that a rename, which brings a new inode, can be told apart from a
    // write in place.
    const ino_t inode_before = c.file_mode ? stat_of(name).st_ino : 0;

    const ChildResult result =
        test::run_as_nobody([&] { return write_table_file(name, "#new\n") == c.status; });
    ::chmod(folder.c_str(), 0777);
    ASSERT_NE(result, ChildResult::kCannotRun) << "cannot drop privileges here";
    EXPECT_EQ(result, ChildResult::kPassed);
    if (c.status == WriteStatus::kWritten) {
        EXPECT_EQ(read_bytes(name), "#new\n");
        if (c.file_mode) {
            EXPECT_EQ(stat_of(name).st_ino == inode_before, !c.replaced_by_rename);
        }
    } else if (c.file_mode) {
        EXPECT_EQ(read_bytes(name), old_table);
    }
    // Exactly one entry may remain where a file existed or was written, and none otherwise, so any
    // temporary file left behind shows up here.
    EXPECT_EQ(entries_in(folder), c.file_mode || c.status == WriteStatus::kWritten ? 1u : 0u)
        << "a file left behind";
}

// For example, in a 0555 folder nobody cannot create a temporary file beside root's 0666 table, so
// the table is written in place. In a sticky folder, a file owned by root is written in place in
// the same way. A root-owned 0644 file is refused even though the open folder would allow nobody
// to rename over it.
const RightsCase kRightsCases[] = {
    {"OwnFileInAnOpenFolder", 0777, 0644, true, WriteStatus::kWritten, true},
    {"WriteProtectedFile", 0777, 0444, true, WriteStatus::kCouldNotOpen, false},
    {"FileOnlyItsOwnerMayWrite", 0777, 0644, false, WriteStatus::kCouldNotOpen, false},
    {"ReadOnlyFolderWritableFile", 0555, 0666, false, WriteStatus::kWritten, false},
    {"StickyFolderOthersWritableFile", 01777, 0666, false, WriteStatus::kWritten, false},
    {"NewFileInAReadOnlyFolder", 0555, std::nullopt, false, WriteStatus::kCouldNotOpen, false},
};

// Each instance is named after its case, so a failure names the rights that caused it.
INSTANTIATE_TEST_SUITE_P(Cases, WriterRights, ::testing::ValuesIn(kRightsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Writing, AFifoStaysAFifoAndReceivesTheTable) {
    TempDir dir;
    const std::string name = dir.file("pipe.db");
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    // The reading end is open before the save: a FIFO without a reader is refused.
    const int reading_end = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reading_end, 0);
    EXPECT_EQ(write_table_file(name, "#piped\n1\t2\t3\n"), WriteStatus::kWritten);
    std::string received;
    char buffer[256];
    // Once the save has closed its end, a read on the drained pipe returns 0 and ends the loop.
    for (ssize_t n; (n = ::read(reading_end, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(reading_end);
    EXPECT_EQ(received, "#piped\n1\t2\t3\n");
    EXPECT_TRUE(S_ISFIFO(stat_of(name).st_mode));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// A FIFO whose reader leaves after 10 bytes: the save fails and leaves the caller's signal state as it
// found it, whether the caller handles SIGPIPE or holds one of its own pending.
volatile sig_atomic_t pipe_signals_handled = 0;

TEST(Writing, AReaderThatLeavesFailsTheSaveAndLeavesTheCallersSignalsAlone) {
    // Since the table exceeds the pipe's capacity, the writer is still writing when the reader
    // leaves after 10 bytes.
    const std::string table(1 << 20, 'x');  // far more than a pipe holds
    for (const bool own_signal_pending : {false, true}) {
        SCOPED_TRACE(own_signal_pending ? "a SIGPIPE of the caller's pending"
                                        : "SIGPIPE handled by the caller");
        TempDir dir;
        const std::string name = dir.file("pipe.db");
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        const pid_t reader = test::start_reader_that_leaves_early(name, 10);
        ASSERT_GT(reader, 0);
        const auto failed_and_signals_as_before = [&] {
            struct sigaction counting {};
            counting.sa_handler = [](int) { pipe_signals_handled = pipe_signals_handled + 1; };
            ::sigaction(SIGPIPE, &counting, nullptr);
            sigset_t pipe, before, after, pending;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            // The SIGPIPE is blocked and then raised, so it stays pending; the save must neither
            // consume it nor unblock it.
            if (own_signal_pending) {
                ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                ::raise(SIGPIPE);
            }
            ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
            const WriteStatus status = write_table_file(name, table);
            ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
            ::sigpending(&pending);
            // The save must fail, no handler may have run, the blocked state of SIGPIPE must match
            // the one before the save, and a pending SIGPIPE must remain exactly when one was
            // raised.
            return status == WriteStatus::kCouldNotWrite && pipe_signals_handled == 0 &&
                   sigismember(&before, SIGPIPE) == sigismember(&after, SIGPIPE) &&
                   (sigismember(&pending, SIGPIPE) == 1) == own_signal_pending;
        };
        // The deadline turns a save that blocks forever on the pipe into a failure instead of a
        // hang.
        EXPECT_EQ(test::run_with_deadline(failed_and_signals_as_before), ChildResult::kPassed);
        ::waitpid(reader, nullptr, 0);
    }
}

TEST(Writing, ACharacterDeviceStaysADevice) {
    TempDir dir;
    const std::string name = dir.file("null.db");
    // Major 1 and minor 3 are the numbers of the null device on Linux; without the rights to make
    // a device, the test is skipped.
    if (::mknod(name.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device here";
    // A file system mounted without device access refuses this open, so the test is skipped there
    // as well.
    const int probe = ::open(name.c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "devices cannot be opened on this file system";
    ::close(probe);
    EXPECT_EQ(write_table_file(name, "#gone\n"), WriteStatus::kWritten);
    EXPECT_TRUE(S_ISCHR(stat_of(name).st_mode));
    // The device must stay in place rather than be replaced by a regular file, and no temporary
    // file may remain.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(Writing, TheTemporaryFileHasTheTablesModeAndOwnerFromTheStart) {
    TempDir dir;
    const std::string name = dir.file("private.db");
    write_bytes(name, "#old\n");
    ::chmod(name.c_str(), 0600);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
    }

    std::optional<struct stat> temporary;
    // The callback runs while the save is under way, so any entry other than the table is the
    // temporary file, caught with its mode and owner as it was created.
    const auto compose = [&](TableSink& out) {
        out.append("#new\n");
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename() != "private.db") temporary = stat_of(entry.path().string());
        }
    };
    ASSERT_EQ(write_table_file(name, compose), WriteStatus::kWritten);
    ASSERT_TRUE(temporary) << "no temporary file beside the table";
    // The mask 07777 also compares the setuid, setgid and sticky bits, not only the rights.
    EXPECT_EQ(temporary->st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(name).st_mode & 07777, 0600u);
    // Without root the file cannot be given to nobody, so the owners are checked only as root.
    if (as_root) {
        EXPECT_EQ(temporary->st_uid, kNobody);
        EXPECT_EQ(stat_of(name).st_uid, kNobody);
        EXPECT_EQ(stat_of(name).st_gid, kNobody);
    }
}

}  // namespace
}  // namespace tables
