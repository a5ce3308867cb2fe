// Saving a table: when to replace a file, when to write it in place, what each failure reports. The
// platform's own file calls are in platform_files_posix.cpp and platform_files_windows.cpp.
#include "tables/table_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "tables/platform_files.h"
#include "tables/text_lines.h"

namespace tables {

namespace fs = std::filesystem;
using platform::FileFacts;

namespace {

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// An open file, closed when it goes unless close() was called.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) platform::close_file(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool is_open() const { return fd_ >= 0; }
    int get() const { return fd_; }
    bool close() { return platform::close_file(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Appends `text` to `to` with every "\n" made the platform's line end.
void append_with_line_ends(std::string& to, std::string_view text) {
    if (platform::kLineEnd == "\n") {
        to.append(text);
        return;
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
        to.append(text.substr(start, nl - start));
        to += platform::kLineEnd;
    }
    to.append(text.substr(start));
}

// Keeps the composed text as the bytes that are written, line ends and all.
class WrittenBytesSink final : public TableSink {
public:
    void append(std::string_view text) override { append_with_line_ends(bytes, text); }
    std::string bytes;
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
            append_with_line_ends(buffer_, piece);
            if (buffer_.size() >= kFlush_bytes) flush();
        }
    }
    bool flush() {
        ok_ = ok_ && platform::write_all(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok_;
    }

private:
    static constexpr std::size_t kFlush_bytes = 1 << 20;
    int fd_;
    bool ok_ = true;
    std::string buffer_;
};

// True when the file's bytes were all written and have reached the disk.
bool synced(int fd, bool written, const detail::WriteFaults& faults) {
    return written && !faults.fail_write && platform::sync_to_disk(fd) && !faults.fail_sync;
}

// Composes into the open file and syncs it: true only when every byte has reached the disk.
bool write_and_sync(int fd, const TableComposer& compose, const detail::WriteFaults& faults) {
    FileSink sink(fd);
    compose(sink);
    return synced(fd, sink.flush(), faults);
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
    const std::size_t limit = platform::name_max(folder_of(target));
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

// Another program may hold the table locked for as long as it likes; a save waits this long for it,
// then gives up rather than freeze the window. Our own saves hold it for a moment only.
inline constexpr auto kLockWait = std::chrono::seconds(5);
inline constexpr auto kFirstLockPause = std::chrono::milliseconds(1);
inline constexpr auto kLongestLockPause = std::chrono::milliseconds(10);

// True when the file is this save's to write: locked for it, or on a file system that takes no lock.
bool lock_within(int fd, std::chrono::steady_clock::duration wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::steady_clock::duration pause = kFirstLockPause;
    while (platform::try_lock_exclusively(fd) == platform::LockAttempt::kHeldElsewhere) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min(pause, deadline - now));
        pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestLockPause);
    }
    return true;
}

// Writing the file itself, where no file can replace it. Everything the write needs is made before
// the file is touched: the table is composed into the very bytes that are written, and nothing is
// allocated from emptying the file to its last byte, so that memory running out leaves the file as it
// was. One save at a time holds the file from emptying it to closing it, so that saves running
// together never leave a mix.
WriteStatus write_in_place(const fs::path& target, const FileFacts& existing, const TableComposer& compose,
                           const detail::WriteFaults& faults) {
    WrittenBytesSink table;
    compose(table);
    Descriptor file(platform::open_in_place(target));
    if (!file.is_open() || !lock_within(file.get(), kLockWait)) return WriteStatus::kCouldNotOpen;
    if (existing.regular) {
        // Refused while the old table still stands, where the system says that the new one will not fit.
        if (!platform::has_room_for(file.get(), target, table.bytes.size())) {
            return WriteStatus::kCouldNotWrite;
        }
        if (!platform::empty_file(file.get())) return WriteStatus::kCouldNotWrite;
    }
    const bool written = platform::write_all(file.get(), table.bytes.data(), table.bytes.size());
    const bool on_disk = synced(file.get(), written, faults);
    return close_written(file, faults) && on_disk ? WriteStatus::kWritten : WriteStatus::kCouldNotWrite;
}

// Tries a few fresh names beside the target; -1 with errno set by the last attempt.
int create_temporary_beside(const fs::path& target, const FileFacts& existing, fs::path& temp_path) {
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temp_path = temporary_beside(target);
        const int fd = platform::create_exclusive(temp_path, existing);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writing a new file beside the target and renaming it over the target once it is on the disk.
WriteStatus write_by_replacing(const fs::path& target, const FileFacts& existing,
                               const TableComposer& compose, const detail::WriteFaults& faults) {
    fs::path temp_path;
    const int fd = create_temporary_beside(target, existing, temp_path);
    if (fd < 0) {
        // Only a folder that refuses a new file by its rights leaves the file itself to be written. A
        // full disk, a failing one or too many open files is a failed save: writing in place then
        // would empty the table and might not fit it again.
        const bool refused_by_rights = platform::creation_refused_by_rights();
        return existing.exists && refused_by_rights ? write_in_place(target, existing, compose, faults)
                                                    : WriteStatus::kCouldNotOpen;
    }
    // Closed before it is removed: Windows removes no open file.
    TemporaryFile temp(temp_path);
    Descriptor file(fd);
    const bool written = write_and_sync(file.get(), compose, faults);
    if (!close_written(file, faults) || !written) return WriteStatus::kCouldNotWrite;
    if (existing.exists) platform::take_over_mode(temp.path(), existing);
    if (faults.fail_rename) return WriteStatus::kCouldNotWrite;
    if (!platform::replace_file(temp.path(), target)) return WriteStatus::kCouldNotWrite;
    temp.keep();
    return platform::sync_folder(folder_of(target)) ? WriteStatus::kWritten : WriteStatus::kCouldNotWrite;
}

}  // namespace

namespace detail {

WriteStatus write_table_file(std::string_view utf8_name, const TableComposer& compose,
                             const WriteFaults& faults) {
    if (utf8_name.empty()) return WriteStatus::kCouldNotOpen;
    const std::optional<fs::path> target = resolve_links(path_from_utf8(utf8_name));
    if (!target) return WriteStatus::kCouldNotOpen;
    const FileFacts existing = platform::inspect(*target);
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
