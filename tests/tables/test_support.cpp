#include "test_support.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tables/text_lines.h"

namespace tables::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("tables-test-" + std::to_string(rd()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
    const std::u8string u8 = (path_ / path_from_utf8(name)).u8string();
    return std::string(u8.begin(), u8.end());
}

WorkingDirectory::WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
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

// The process's resident memory in bytes, from /proc/self/statm.
std::size_t resident_memory() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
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

namespace {

// In the child: runs the check and sends the peak resident memory it added through `fd`.
bool run_and_report_peak_growth(const std::function<bool()>& check, int fd) {
    ::malloc_trim(0);  // heap memory that earlier tests freed would otherwise be reused unseen
    const std::size_t start = resident_memory();
    const bool passed = check();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
    const std::size_t growth = peak > start ? peak - start : 0;
    return ::write(fd, &growth, sizeof growth) == sizeof growth && passed;
}

}  // namespace

ChildResult run_measuring_peak_memory(const std::function<bool()>& check, std::size_t& peak_growth_bytes) {
    if (kUnderSanitizer) return ChildResult::kCannotRun;
    int report[2];
    if (::pipe(report) != 0) return ChildResult::kCannotRun;
    const ChildResult result =
        run_in_child([] { return true; }, [&] { return run_and_report_peak_growth(check, report[1]); });
    ::close(report[1]);
    if (::read(report[0], &peak_growth_bytes, sizeof peak_growth_bytes) != sizeof peak_growth_bytes) {
        peak_growth_bytes = 0;
    }
    ::close(report[0]);
    return result;
}

std::string varied_letters(std::size_t n) {
    std::string letters(n, 'a');
    for (std::size_t i = 0; i < n; ++i) letters[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return letters;
}

void write_bytes(const std::string& utf8_name, std::string_view bytes) {
    std::ofstream out(path_from_utf8(utf8_name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + utf8_name);
}

std::string read_bytes(const std::string& utf8_name) {
    std::ifstream in(path_from_utf8(utf8_name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + utf8_name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_holds(const std::string& utf8_name, std::string_view bytes) {
    std::ifstream in(path_from_utf8(utf8_name), std::ios::binary);
    char block[1 << 16];
    std::size_t at = 0;
    while (in) {
        in.read(block, sizeof block);
        const auto n = static_cast<std::size_t>(in.gcount());
        if (bytes.substr(at, n) != std::string_view(block, n)) return false;
        at += n;
    }
    return at == bytes.size();
}

bool file_exists(const std::string& utf8_name) { return fs::exists(path_from_utf8(utf8_name)); }

}  // namespace tables::test
