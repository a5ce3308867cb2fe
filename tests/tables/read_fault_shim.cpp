// Loaded with LD_PRELOAD: read() of any file whose name holds "unreadable-after-1MB" fails with EIO
// once a mebibyte of it has been read, as a failing USB stick or network share does part-way.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kMarker = "unreadable-after-1MB";
constexpr off_t kReadable_bytes = 1 << 20;

using ReadFunction = ssize_t (*)(int, void*, size_t);

bool marked(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strstr(target, kMarker) != nullptr;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    if (marked(fd)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= kReadable_bytes) {
            errno = EIO;
            return -1;
        }
        if (at >= 0 && count > static_cast<size_t>(kReadable_bytes - at)) {
            count = static_cast<size_t>(kReadable_bytes - at);
        }
    }
    return real(fd, buffer, count);
}
