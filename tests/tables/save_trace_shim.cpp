// Loaded with LD_PRELOAD: records the file calls of a save, one line each, so that a test can check
// their order, and makes fsync fail as a failing disk or network share does. Only files in the folder
// SAVE_TRACE_FOLDER are traced; the records go to SAVE_TRACE_LOG as "<call> <name>", the name relative
// to the folder ("." for the folder itself, "<temp>" for a temporary file). With SAVE_TRACE_FAIL_FSYNC
// set to a traced name, or to "*" for every traced file, fsync and fdatasync of it fail with EIO. With
// SAVE_TRACE_FAIL_CREATE set to an errno number, every exclusive creation (O_CREAT | O_EXCL) of a file
// in the folder fails with it, as a full disk, a quota or a folder's rights make it fail. With
// SAVE_TRACE_CANNOT_RESERVE set, fallocate fails with EOPNOTSUPP, as on a file system that cannot
// reserve blocks.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using IntFunction = int (*)(int);

// The traced name of a path, or nothing when it lies outside the folder.
std::string traced_name(const std::string& path) {
    const char* folder = std::getenv("SAVE_TRACE_FOLDER");
    if (folder == nullptr) return {};
    const std::string prefix(folder);
    if (path == prefix) return ".";
    if (path.compare(0, prefix.size() + 1, prefix + "/") != 0) return {};
    const std::string name = path.substr(prefix.size() + 1);
    return name.find(".tmp") != std::string::npos ? "<temp>" : name;
}

std::string traced_name(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    return traced_name(std::string(target, static_cast<std::size_t>(n)));
}

std::string absolute(const char* path) {
    if (path[0] == '/') return path;
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) ? std::string(here) + "/" + path : std::string(path);
}

void record(const std::string& line) {
    const char* log = std::getenv("SAVE_TRACE_LOG");
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    static const auto write = real<WriteFunction>("write");
    write(fd, text.data(), text.size());
    static const auto close = real<IntFunction>("close");
    close(fd);
}

// Records the call on a traced file; true when the file is traced.
bool trace(const char* call, int fd) {
    const std::string name = traced_name(fd);
    if (name.empty()) return false;
    record(std::string(call) + " " + name);
    return true;
}

bool sync_fails(const std::string& name) {
    const char* failing = std::getenv("SAVE_TRACE_FAIL_FSYNC");
    return failing != nullptr && (std::strcmp(failing, "*") == 0 || name == failing);
}

int sync_call(const char* call, int fd) {
    const std::string name = traced_name(fd);
    if (!name.empty()) record(std::string(call) + " " + name);
    if (!name.empty() && sync_fails(name)) {
        errno = EIO;
        return -1;
    }
    return real<IntFunction>(call)(fd);
}

// The errno that an exclusive creation of `path` is to fail with, or 0.
int creation_error(const char* path, int flags) {
    const char* error = std::getenv("SAVE_TRACE_FAIL_CREATE");
    if (error == nullptr || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return 0;
    return traced_name(absolute(path)).empty() ? 0 : std::atoi(error);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (const int error = creation_error(path, flags)) {
        errno = error;
        return -1;
    }
    static const auto real_open = real<int (*)(const char*, int, ...)>("open");
    return real_open(path, flags, mode);
}

// The same call under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real_write = real<WriteFunction>("write");
    trace("write", fd);
    return real_write(fd, buffer, count);
}

extern "C" int fsync(int fd) { return sync_call("fsync", fd); }

extern "C" int fdatasync(int fd) { return sync_call("fdatasync", fd); }

extern "C" int close(int fd) {
    static const auto real_close = real<IntFunction>("close");
    trace("close", fd);
    return real_close(fd);
}

extern "C" int flock(int fd, int operation) {
    static const auto real_flock = real<int (*)(int, int)>("flock");
    trace(operation & LOCK_EX ? "lock" : "flock", fd);
    return real_flock(fd, operation);
}

extern "C" int ftruncate(int fd, off_t length) {
    static const auto real_ftruncate = real<int (*)(int, off_t)>("ftruncate");
    trace("truncate", fd);
    return real_ftruncate(fd, length);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real_rename = real<int (*)(const char*, const char*)>("rename");
    const std::string from_name = traced_name(absolute(from));
    const std::string to_name = traced_name(absolute(to));
    if (!from_name.empty() || !to_name.empty()) record("rename " + from_name + " " + to_name);
    return real_rename(from, to);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (std::getenv("SAVE_TRACE_CANNOT_RESERVE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto real_fallocate = real<int (*)(int, int, off_t, off_t)>("fallocate");
    return real_fallocate(fd, mode, offset, length);
}

// The same call under its large-file name.
extern "C" int fallocate64(int fd, int mode, off_t offset, off_t length) __attribute__((alias("fallocate")));
