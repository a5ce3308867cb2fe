// Saving a table. The platform's file calls sit in one block per platform at the top; the rules
// (when to replace, when to write in place, what each failure reports) are written once below.
#include "tables/table_writer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "tables/text_lines.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tables {

namespace fs = std::filesystem;

namespace {

// What the writer must know of an existing target before it decides how to save.
struct Target {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    bool writable = false;     // the process may write the file itself
    bool replaceable = false;  // a new file may be created beside it and renamed over it
    unsigned mode = 0;         // permission bits
    long long owner = -1;
    long long group = -1;
};

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

#ifdef _WIN32
inline constexpr bool kTextModeWritesCrLf = true;
inline constexpr std::size_t kNameMax = 255;

Target inspect(const fs::path& path) {
    Target t;
    struct _stat64 st {};
    if (_wstat64(path.c_str(), &st) != 0) return t;
    t.exists = true;
    t.directory = (st.st_mode & _S_IFDIR) != 0;
    t.regular = (st.st_mode & _S_IFREG) != 0;
    t.writable = _waccess(path.c_str(), 2) == 0;
    t.replaceable = true;
    t.mode = static_cast<unsigned>(st.st_mode & 0777);
    return t;
}

std::size_t name_max(const fs::path&) { return kNameMax; }

// The older C runtimes know no "x" mode, hence the descriptor.
int create_exclusive(const fs::path& path, const Target&) {
    return _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int open_in_place(const fs::path& path) { return _wopen(path.c_str(), _O_WRONLY | _O_BINARY); }
bool write_some(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const int step = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
        if (step <= 0) return false;
        data += step;
        n -= static_cast<std::size_t>(step);
    }
    return true;
}
// Waits for other saves of the same file; where the file takes no lock, the save goes on without.
void lock_exclusively(int fd) {
    OVERLAPPED whole_file{};
    LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
               &whole_file);
}
bool empty_file(int fd) { return _chsize_s(fd, 0) == 0; }
// _commit is FlushFileBuffers; a device or pipe has nothing of its own to flush.
bool sync_to_disk(int fd) {
    struct _stat64 st {};
    return _fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG) || _commit(fd) == 0;
}
// Write-through: the call returns once the rename is on the disk, so the folder needs no sync of its own.
bool replace_file(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
bool sync_folder(const fs::path&) { return true; }
bool close_file(int fd) { return _close(fd) == 0; }
void take_over_mode(const fs::path& temp, const Target& existing) {
    std::error_code ec;
    fs::permissions(temp, static_cast<fs::perms>(existing.mode), fs::perm_options::replace, ec);
}
#else
inline constexpr bool kTextModeWritesCrLf = false;

bool may_access(const fs::path& path, int how) {
    return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

// A file can be replaced when its folder takes a new file and, in a sticky folder (such as /tmp),
// when this process owns the file or the folder.
bool replaceable_in(const fs::path& folder, const struct stat& file) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !may_access(folder, W_OK | X_OK)) return false;
    const uid_t me = ::geteuid();
    return !(dir.st_mode & S_ISVTX) || me == 0 || file.st_uid == me || dir.st_uid == me;
}

Target inspect(const fs::path& path) {
    Target t;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return t;
    t.exists = true;
    t.directory = S_ISDIR(st.st_mode);
    t.regular = S_ISREG(st.st_mode);
    t.writable = may_access(path, W_OK);
    t.replaceable = replaceable_in(folder_of(path), st);
    t.mode = static_cast<unsigned>(st.st_mode & 07777);
    t.owner = st.st_uid;
    t.group = st.st_gid;
    return t;
}

std::size_t name_max(const fs::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// The temporary file never has more rights than the file it replaces, not even for a moment.
int create_exclusive(const fs::path& path, const Target& existing) {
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
// A FIFO without a reader would hang the window in open(); it is refused instead.
int open_in_place(const fs::path& path) {
    return detail::open_without_waiting(path.c_str(), O_WRONLY | O_CLOEXEC);
}
bool write_some(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t step = ::write(fd, data, n);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        data += step;
        n -= static_cast<std::size_t>(step);
    }
    return true;
}
// Waits for other saves of the same file; where the file system takes no lock, the save goes on without.
void lock_exclusively(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}
bool empty_file(int fd) { return ::ftruncate(fd, 0) == 0; }
// A FIFO or a device that cannot be synced (EINVAL) has nothing of its own on the disk.
bool sync_to_disk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }
bool close_file(int fd) { return ::close(fd) == 0; }
bool replace_file(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}
// After a rename the folder holds the new entry only in memory until it is synced too. A folder that
// may not be opened for reading cannot be synced; the rename is then all there is.
bool sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool synced = sync_to_disk(fd);
    close_file(fd);
    return synced;
}
void take_over_mode(const fs::path&, const Target&) {}  // done at creation
#endif

// An open file, closed when it goes unless close() was called.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close_file(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool is_open() const { return fd_ >= 0; }
    int get() const { return fd_; }
    bool close() { return close_file(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Buffers the composed text and writes it out in large pieces; after the first failure it only
// remembers that it failed.
class FileSink final : public TableSink {
public:
    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kFlush_bytes + kFlush_bytes / 8); }
    void append(std::string_view text) override {
        // A piece at a time, so that a long text is never copied whole.
        while (!text.empty()) {
            const std::string_view piece = text.substr(0, kFlush_bytes);
            text.remove_prefix(piece.size());
            add_with_line_ends(piece);
            if (buffer_.size() >= kFlush_bytes) flush();
        }
    }
    bool flush() {
        ok_ = ok_ && write_some(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok_;
    }

private:
    void add_with_line_ends(std::string_view text) {
        if constexpr (kTextModeWritesCrLf) {
            std::size_t start = 0;
            for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
                buffer_.append(text.substr(start, nl - start));
                buffer_ += "\r\n";
            }
            buffer_.append(text.substr(start));
        } else {
            buffer_.append(text);
        }
    }

    static constexpr std::size_t kFlush_bytes = 1 << 20;
    int fd_;
    bool ok_ = true;
    std::string buffer_;
};

// Composes into the open file and syncs it: true only when every byte has reached the disk.
bool write_and_sync(int fd, const TableComposer& compose, const detail::WriteFaults& faults) {
    FileSink sink(fd);
    compose(sink);
    return sink.flush() && !faults.fail_write && sync_to_disk(fd) && !faults.fail_sync;
}

// Closes the file; true when the close succeeded.
bool close_written(Descriptor& file, const detail::WriteFaults& faults) {
    return file.close() && !faults.fail_close;
}

// Links can chain to any depth the system allows; past this it is a loop.
inline constexpr int kMaxLinkHops = 40;

// The file a name finally stands for: symbolic links followed, so that saving replaces the file the
// link points to and the link stays. Nothing for a loop of links, which names no file at all.
std::optional<fs::path> resolve_links(fs::path path) {
    std::error_code ec;
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

// A fresh name beside the target, cut so that it stays within the file system's limit for a name.
fs::path temporary_beside(const fs::path& target) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    const int suffix_length =
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    auto stem = target.filename().native();
    const std::size_t limit = name_max(folder_of(target));
    if (stem.size() + static_cast<std::size_t>(suffix_length) > limit) {
        stem.resize(limit > static_cast<std::size_t>(suffix_length) ? limit - suffix_length : 0);
    }
    fs::path name(stem);
    name += suffix;
    return target.parent_path() / name;
}

// Removes the temporary file unless it has been renamed over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ec;
        if (!kept_) fs::remove(path_, ec);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

// Writing the file itself, where no file can replace it. The table is composed first, so that a
// failure while composing (memory running out) leaves the file as it was; and one save at a time
// holds the file from emptying it to closing it, so that saves running together never leave a mix.
WriteStatus write_in_place(const fs::path& target, const Target& existing, const TableComposer& compose,
                           const detail::WriteFaults& faults) {
    StringSink table;
    compose(table);
    Descriptor file(open_in_place(target));
    if (!file.is_open()) return WriteStatus::kCouldNotOpen;
    lock_exclusively(file.get());
    if (existing.regular && !empty_file(file.get())) return WriteStatus::kCouldNotWrite;
    const bool written = write_and_sync(
        file.get(), [&table](TableSink& out) { out.append(table.text); }, faults);
    return close_written(file, faults) && written ? WriteStatus::kWritten : WriteStatus::kCouldNotWrite;
}

// Writing a new file beside the target and renaming it over the target once it is on the disk.
WriteStatus write_by_replacing(const fs::path& target, const Target& existing, const TableComposer& compose,
                               const detail::WriteFaults& faults) {
    int fd = -1;
    fs::path temp_path;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp_path = temporary_beside(target);
        fd = create_exclusive(temp_path, existing);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // No new file beside it (a read-only folder, say): what remains is to write the file itself.
        return existing.exists ? write_in_place(target, existing, compose, faults)
                               : WriteStatus::kCouldNotOpen;
    }
    // Closed before it is removed: Windows removes no open file.
    TemporaryFile temp(temp_path);
    Descriptor file(fd);
    const bool written = write_and_sync(file.get(), compose, faults);
    if (!close_written(file, faults) || !written) return WriteStatus::kCouldNotWrite;
    if (existing.exists) take_over_mode(temp.path(), existing);
    if (faults.fail_rename) return WriteStatus::kCouldNotWrite;
    if (!replace_file(temp.path(), target)) return WriteStatus::kCouldNotWrite;
    temp.keep();
    return sync_folder(folder_of(target)) ? WriteStatus::kWritten : WriteStatus::kCouldNotWrite;
}

}  // namespace

namespace detail {

WriteStatus write_table_file(std::string_view utf8_name, const TableComposer& compose,
                             const WriteFaults& faults) {
    if (utf8_name.empty()) return WriteStatus::kCouldNotOpen;
    const std::optional<fs::path> target = resolve_links(path_from_utf8(utf8_name));
    if (!target) return WriteStatus::kCouldNotOpen;
    const Target existing = inspect(*target);
    if (existing.directory) return WriteStatus::kCouldNotOpen;
    if (existing.exists && !existing.writable) return WriteStatus::kCouldNotOpen;
    if (existing.exists && (!existing.regular || !existing.replaceable)) {
        return write_in_place(*target, existing, compose, faults);
    }
    return write_by_replacing(*target, existing, compose, faults);
}

}  // namespace detail

WriteStatus write_table_file(std::string_view utf8_name, const TableComposer& compose) {
    return detail::write_table_file(utf8_name, compose, {});
}

WriteStatus write_table_file(std::string_view utf8_name, std::string_view text) {
    return write_table_file(utf8_name, [text](TableSink& sink) { sink.append(text); });
}

std::optional<std::string> write_error_message(WriteStatus status, std::string_view name) {
    switch (status) {
        case WriteStatus::kWritten:
            return std::nullopt;
        case WriteStatus::kCouldNotOpen:
            return "File output error, could not open " + std::string(name);
        case WriteStatus::kCouldNotWrite:
            return "File output error, could not write " + std::string(name);
    }
    return std::nullopt;
}

}  // namespace tables
