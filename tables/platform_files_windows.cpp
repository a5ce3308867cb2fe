// The file calls on Windows, through the C runtime's descriptors and, where it has no call of its own,
// the Win32 handle behind them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "tables/platform_files.h"
#include "tables/win32_errors.h"

namespace tables::platform {

namespace fs = std::filesystem;

const std::string_view kLineEnd = "\r\n";

namespace {

inline constexpr std::size_t kNameMax = 255;
inline constexpr int kWriteAccess = 2;  // _waccess's mode for "may be written"

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

FileFacts inspect(const fs::path& path) {
    FileFacts facts;
    struct _stat64 st {};
    if (_wstat64(path.c_str(), &st) != 0) return facts;
    facts.exists = true;
    facts.directory = (st.st_mode & _S_IFDIR) != 0;
    facts.regular = (st.st_mode & _S_IFREG) != 0;
    facts.writable = _waccess(path.c_str(), kWriteAccess) == 0;
    facts.replaceable = true;
    facts.mode = static_cast<unsigned>(st.st_mode & 0777);
    return facts;
}

std::size_t name_max(const fs::path&) { return kNameMax; }

// The older C runtimes know no "x" mode, hence the descriptor.
int create_exclusive(const fs::path& path, const FileFacts&) {
    return _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// Decided on the Win32 error that the C runtime keeps in _doserrno, not on its errno, which calls a
// failing disk EACCES too.
bool creation_refused_by_rights() { return win32_error_refuses_by_rights(_doserrno); }

int open_in_place(const fs::path& path) { return _wopen(path.c_str(), _O_WRONLY | _O_BINARY); }

int open_for_reading(const fs::path& path) { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY); }

std::size_t regular_file_size(int fd) {
    struct _stat64 st {};
    return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG) ? static_cast<std::size_t>(st.st_size) : 0;
}

long long read_some(int fd, char* to, std::size_t count) {
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX)));
}

// Windows raises no signal for a pipe whose reader has gone: the write fails.
bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const int step = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
        if (step <= 0) return false;
        data += step;
        n -= static_cast<std::size_t>(step);
    }
    return true;
}

LockAttempt try_lock_exclusively(int fd) {
    OVERLAPPED whole_file{};
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole_file)) {
        return LockAttempt::kLocked;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::kHeldElsewhere : LockAttempt::kNotSupported;
}

// Windows sets no limit on a file's size; the room is what the disk has left for this user (a quota
// counted), against what `size` adds to the file's present size.
bool has_room_for(int fd, const fs::path& path, std::size_t size) {
    const long long present = _filelengthi64(fd);
    if (present < 0 || size <= static_cast<unsigned long long>(present)) return true;
    // Any folder of the disk names it; a share's name needs its closing backslash.
    const fs::path folder = path.has_parent_path() ? path.parent_path() / "" : fs::path();
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.empty() ? nullptr : folder.c_str(), &available, nullptr, nullptr)) {
        return true;
    }
    return size - static_cast<unsigned long long>(present) <= available.QuadPart;
}

bool empty_file(int fd) { return _chsize_s(fd, 0) == 0; }

// _commit is FlushFileBuffers; a device or pipe has nothing of its own to flush.
bool sync_to_disk(int fd) {
    struct _stat64 st {};
    return _fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG) || _commit(fd) == 0;
}

bool close_file(int fd) { return _close(fd) == 0; }

void take_over_mode(const fs::path& temp, const FileFacts& existing) {
    std::error_code ec;
    fs::permissions(temp, static_cast<fs::perms>(existing.mode), fs::perm_options::replace, ec);
}

// Write-through: the call returns once the rename is on the disk, so the folder needs no sync of its own.
bool replace_file(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool sync_folder(const fs::path&) { return true; }

}  // namespace tables::platform
