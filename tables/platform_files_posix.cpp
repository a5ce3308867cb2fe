// The file calls on Linux and other POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "tables/platform_files.h"

namespace tables::platform {

namespace fs = std::filesystem;

const std::string_view kLineEnd = "\n";

namespace {

bool may_access(const fs::path& path, int how) {
    return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A file can be replaced when its folder takes a new file and, in a sticky folder (such as /tmp),
// when this process owns the file or the folder.
bool replaceable_in(const fs::path& folder, const struct stat& file) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !may_access(folder, W_OK | X_OK)) return false;
    const uid_t me = ::geteuid();
    return !(dir.st_mode & S_ISVTX) || me == 0 || file.st_uid == me || dir.st_uid == me;
}

// open(2) that never waits for the other end of a FIFO: without a reader, a FIFO opened for writing
// fails with ENXIO; without a writer, one opened for reading is at its end at once. The descriptor
// blocks as usual afterwards.
int open_without_waiting(const char* path, int flags) {
    const int fd = ::open(path, flags | O_NONBLOCK);
    if (fd < 0) return fd;
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The signals that a failed write raises at its own thread, each of which would end the process:
// SIGPIPE for a pipe whose reader has gone, SIGXFSZ for a file past the size limit (ulimit -f).
inline constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

// The write signals blocked in this thread while it lives. A write then fails with EPIPE or EFBIG
// instead, and the signal it raised at this thread is taken back before the old mask returns, so that
// neither the process's life nor the caller's handlers see it. One already pending before is the
// caller's and stays.
class WriteSignalsHeldBack {
public:
    WriteSignalsHeldBack() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kWriteSignals) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        sigemptyset(&own_);
        for (const int signal : kWriteSignals) {
            if (sigismember(&pending, signal) != 1) sigaddset(&own_, signal);
        }
    }
    ~WriteSignalsHeldBack() {
        const timespec no_wait{0, 0};
        for (;;) {
            const int taken = ::sigtimedwait(&own_, nullptr, &no_wait);
            if (taken == -1 && errno != EINTR) break;
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    WriteSignalsHeldBack(const WriteSignalsHeldBack&) = delete;
    WriteSignalsHeldBack& operator=(const WriteSignalsHeldBack&) = delete;

private:
    sigset_t own_;  // those of the write signals that were not pending before
    sigset_t previous_;
};

// The process may make a file `size` bytes long: within its file-size limit (ulimit -f).
bool within_file_size_limit(std::size_t size) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<std::uintmax_t>(size) <= static_cast<std::uintmax_t>(limit.rlim_cur);
}

enum class Reservation { kReserved, kNoRoom, kNotPossible };

#ifdef FALLOC_FL_KEEP_SIZE
// A reservation that fails part-way may keep the blocks it got past the file's end (ext4 does, and so
// leaves the disk full); cutting the file to its own size gives them back, its bytes left as they are.
void give_back_blocks_past_the_end(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd, st.st_size);
    }
}
#endif

// Asks the file system for the blocks of `size` bytes of the file, those it holds counted, with its
// bytes and its size left as they are. Unlike a look at the free room, this counts what the file
// system itself would need and what a quota allows.
Reservation reserve_blocks(int fd, std::size_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
    if (size == 0) return Reservation::kReserved;
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
            return Reservation::kReserved;
        }
        if (errno == EINTR) continue;
        if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return Reservation::kNotPossible;
        give_back_blocks_past_the_end(fd);
        return Reservation::kNoRoom;
    }
#else
    return Reservation::kNotPossible;
#endif
}

// Whether the room that the file system has left for this user holds what `size` bytes add to the
// file's present bytes; true where it cannot tell.
bool free_room_holds(int fd, std::size_t size) {
    struct stat st {};
    struct statvfs room {};
    if (::fstat(fd, &st) != 0 || ::fstatvfs(fd, &room) != 0 || room.f_frsize == 0) return true;
    const auto present = static_cast<std::uintmax_t>(st.st_size);
    if (size <= present) return true;
    const std::uintmax_t blocks_added = (size - present + room.f_frsize - 1) / room.f_frsize;
    return blocks_added <= static_cast<std::uintmax_t>(room.f_bavail);
}

LockAttempt try_flock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::kLocked;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? LockAttempt::kHeldElsewhere : LockAttempt::kNotSupported;
    }
}

// An exclusive record lock of the whole file, held by the open file description; where the system
// has no such lock, flock alone serves.
LockAttempt try_record_lock(int fd) {
#ifdef F_OFD_SETLK
    struct flock whole_file {};
    whole_file.l_type = F_WRLCK;
    whole_file.l_whence = SEEK_SET;
    whole_file.l_start = 0;
    whole_file.l_len = 0;  // to the end, however far it grows
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &whole_file) == 0) return LockAttempt::kLocked;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? LockAttempt::kHeldElsewhere : LockAttempt::kNotSupported;
    }
#else
    return LockAttempt::kNotSupported;
#endif
}

}  // namespace

FileFacts inspect(const fs::path& path) {
    FileFacts facts;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.directory = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    facts.writable = may_access(path, W_OK);
    facts.replaceable = replaceable_in(folder_of(path), st);
    facts.mode = static_cast<unsigned>(st.st_mode & 07777);
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    return facts;
}

std::size_t name_max(const fs::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// The temporary file never has more rights than the file it replaces, not even for a moment.
int create_exclusive(const fs::path& path, const FileFacts& existing) {
    const mode_t mode = existing.exists ? static_cast<mode_t>(existing.mode & 0777) : 0666;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 || !existing.exists) return fd;
    // Owner and group where this process may set them; the mode again, since the umask narrowed it
    // and a change of owner clears the set-id bits.
    if (::fchown(fd, static_cast<uid_t>(existing.owner), static_cast<gid_t>(existing.group)) != 0) {
        [[maybe_unused]] const int ignored =
            ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(existing.group));
    }
    ::fchmod(fd, static_cast<mode_t>(existing.mode));
    return fd;
}

// A read-only folder, one that is sticky and not ours, or a read-only file system.
bool creation_refused_by_rights() {
    const int error = errno;
    return error == EACCES || error == EPERM || error == EROFS;
}

// A FIFO without a reader would hang the window in open(); it is refused instead.
int open_in_place(const fs::path& path) { return open_without_waiting(path.c_str(), O_WRONLY | O_CLOEXEC); }

int open_for_reading(const fs::path& path) {
    return open_without_waiting(path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::size_t regular_file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
}

long long read_some(int fd, char* to, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, to, std::min<std::size_t>(count, INT_MAX));
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool write_all(int fd, const char* data, std::size_t n) {
    const WriteSignalsHeldBack held_back;
    while (n > 0) {
        const ssize_t step = ::write(fd, data, n);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        data += step;
        n -= static_cast<std::size_t>(step);
    }
    return true;
}

// Programs lock a file in one of two ways that do not see each other: flock, or fcntl and lockf
// (record locks, which Wine's LockFileEx uses too). A save takes both where it can: flock, and an
// exclusive record lock of the whole file that belongs to the open file, as flock's does, not to the
// process, so that two saves in one process keep each other out too.
LockAttempt try_lock_exclusively(int fd) {
    const LockAttempt by_flock = try_flock(fd);
    if (by_flock == LockAttempt::kHeldElsewhere) return by_flock;
    const LockAttempt by_record = try_record_lock(fd);
    if (by_record == LockAttempt::kHeldElsewhere) {
        // Not held while the save waits for the other lock.
        if (by_flock == LockAttempt::kLocked) ::flock(fd, LOCK_UN);
        return by_record;
    }
    return by_flock == LockAttempt::kLocked || by_record == LockAttempt::kLocked ? LockAttempt::kLocked
                                                                                 : LockAttempt::kNotSupported;
}

bool has_room_for(int fd, const fs::path&, std::size_t size) {
    if (!within_file_size_limit(size)) return false;
    switch (reserve_blocks(fd, size)) {
        case Reservation::kReserved:
            return true;
        case Reservation::kNoRoom:
            return false;
        case Reservation::kNotPossible:
            break;
    }
    return free_room_holds(fd, size);
}

bool empty_file(int fd) { return ::ftruncate(fd, 0) == 0; }

// A FIFO or a device that cannot be synced (EINVAL) has nothing of its own on the disk.
bool sync_to_disk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

bool close_file(int fd) { return ::close(fd) == 0; }

void take_over_mode(const fs::path&, const FileFacts&) {}  // done at creation

bool replace_file(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// After a rename the folder holds the new entry only in memory until it is synced too.
bool sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool synced = sync_to_disk(fd);
    close_file(fd);
    return synced;
}

}  // namespace tables::platform
