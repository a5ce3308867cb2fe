#include "test_support_posix.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace tables::test {

namespace {

ChildResult run_in_child(const std::function<bool()>& prepare, const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child < 0) return ChildResult::kCannotRun;
    if (child == 0) {
        if (!prepare()) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return ChildResult::kFailed;
    switch (WEXITSTATUS(status)) {
        case 0:
            return ChildResult::kPassed;
        case 2:
            return ChildResult::kCannotRun;
        default:
            return ChildResult::kFailed;
    }
}

constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The process's virtual memory in bytes, from /proc/self/statm.
std::size_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

ChildResult run_as_nobody(const std::function<bool()>& check) {
    return run_in_child([] { return ::geteuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0); },
                        check);
}

ChildResult run_with_memory_limit(std::size_t extra_bytes, const std::function<bool()>& check) {
    if (kUnderSanitizer) return ChildResult::kCannotRun;
    return run_in_child(
        [extra_bytes] {
            const rlim_t limit = address_space_in_use() + extra_bytes;
            const rlimit l{limit, limit};
            return ::setrlimit(RLIMIT_AS, &l) == 0;
        },
        check);
}

}  // namespace tables::test
