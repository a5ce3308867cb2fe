/*
 * POSIX helpers that run a check in a forked child process under some restriction and turn the way
 * the child ended into a ChildResult. run_in_child runs a prepare step and then the check in the
 * child. Exit code 2 means the prepare step failed (kCannotRun), 0 means the check passed, and
 * anything else, including death by a signal, counts as kFailed. The restrictions are dropping to
 * the user nobody, an alarm deadline, an address-space limit and a file-size limit. A pipe carries
 * measured memory growth back to the parent. A separate helper starts a FIFO reader that quits
 * after a given number of bytes. Memory figures come from /proc/self/statm, so they are
 * Linux-only.
 */
#include "test_support_posix.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tables::test {

// statm's second field is the resident page count; it is converted to bytes with the page size. If
// the file cannot be read, both stay 0.
std::size_t resident_memory() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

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
    // A child killed by a signal, such as the SIGALRM from run_with_deadline, did not exit
    // normally and counts as failed.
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

// GCC announces sanitizers with __SANITIZE_*__ macros and Clang through __has_feature. The nested
// #if is needed because __has_feature cannot be used on a compiler that lacks it.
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
    // statm's first field is the total program size in pages, i.e. the virtual memory that
    // RLIMIT_AS counts.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// In the child: runs the check and sends the peak resident memory it added through `fd`.
bool run_and_report_peak_growth(const std::function<bool()>& check, int fd) {
    ::malloc_trim(0);  // heap memory that earlier tests freed would otherwise be reused unseen
    const std::size_t start = resident_memory();
    const bool passed = check();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
    // Clamped to 0 in case the peak lies below the starting figure, so the unsigned subtraction
    // cannot wrap.
    const std::size_t growth = peak > start ? peak - start : 0;
    return ::write(fd, &growth, sizeof growth) == sizeof growth && passed;
}

}  // namespace

ChildResult run_as_nobody(const std::function<bool()>& check) {
    // Only root can switch users; others run as they are. The group is set before the user because
    // once the uid is nobody, setgid would be refused.
    return run_in_child([] { return ::geteuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0); },
                        check);
}

ChildResult run_with_deadline(const std::function<bool()>& check) {
    return run_in_child(
        [] {
            ::alarm(10);
            return true;
        },
        check);
}

pid_t start_reader_that_leaves_early(const std::string& name, std::size_t bytes) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        // For a FIFO, O_NONBLOCK makes open return at once even before any writer exists, so the
        // child can report back without waiting.
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
        const char open_now = fd >= 0 ? 1 : 0;
        // One byte tells the parent whether the open succeeded; the parent blocks on it, so the
        // function returns only after the FIFO is open.
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &open_now, 1);
        // Until a writer has sent something, a read finds nothing (or the end, before one has opened).
        for (std::size_t got = 0; fd >= 0 && got < bytes;) {
            char buffer[64];
            // Reads at most the bytes still wanted, so the reader stops exactly after bytes bytes;
            // an empty read (EOF or EAGAIN) sleeps 1 ms and retries. alarm(20) bounds the wait.
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, bytes - got));
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else {
                ::usleep(1000);
            }
        }
        ::_exit(0);  // and with it the reading end closes
    }
    ::close(ready[1]);
    char open_now = 0;
    // The parent closed its write end first, so if the child dies before answering, read returns 0
    // instead of blocking. When fork failed, child is -1 and the read is skipped.
    const bool opened = child > 0 && ::read(ready[0], &open_now, 1) == 1 && open_now == 1;
    ::close(ready[0]);
    // A child whose open failed has already exited; it is reaped here so no zombie is left.
    if (!opened && child > 0) ::waitpid(child, nullptr, 0);
    return opened ? child : -1;
}

bool address_space_can_be_limited() { return !kUnderSanitizer; }

bool limit_address_space(std::size_t extra_bytes) {
    // The limit is measured inside the caller, i.e. the forked child, so it is what the child
    // already maps plus extra_bytes.
    const rlim_t limit = address_space_in_use() + extra_bytes;
    // Soft and hard limits are set equal, so the process cannot raise the limit again.
    const rlimit l{limit, limit};
    return ::setrlimit(RLIMIT_AS, &l) == 0;
}

ChildResult run_with_memory_limit(std::size_t extra_bytes, const std::function<bool()>& check) {
    if (!address_space_can_be_limited()) return ChildResult::kCannotRun;
    return run_in_child([extra_bytes] { return limit_address_space(extra_bytes); }, check);
}

ChildResult run_with_file_size_limit(std::size_t bytes, const std::function<bool()>& check) {
    return run_in_child(
        [bytes] {
            const rlimit l{bytes, bytes};
            // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action kills the child, or
            // fails with EFBIG if the signal is ignored.
            return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
        },
        check);
}

ChildResult run_measuring_peak_memory(const std::function<bool()>& check, std::size_t& peak_growth_bytes) {
    if (kUnderSanitizer) return ChildResult::kCannotRun;
    int report[2];
    if (::pipe(report) != 0) return ChildResult::kCannotRun;
    // The pipe exists before the fork, so the child inherits the write end. Eight bytes fit in the
    // pipe's buffer, so the child's write never blocks while the parent is still waiting for it.
    const ChildResult result =
        run_in_child([] { return true; }, [&] { return run_and_report_peak_growth(check, report[1]); });
    ::close(report[1]);
    if (::read(report[0], &peak_growth_bytes, sizeof peak_growth_bytes) != sizeof peak_growth_bytes) {
        peak_growth_bytes = 0;
    }
    ::close(report[0]);
    return result;
}

}  // namespace tables::test
