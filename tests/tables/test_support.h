// Helpers shared by the library tests: a fresh directory per test and whole-file reads and writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tables::test {

/// A fresh empty directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// The UTF-8 name of a file in the directory.
    std::string file(std::string_view name) const;

private:
    std::filesystem::path path_;
};

/// Makes the given directory the working directory until the object goes.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

/// How a check run in a child process ended.
enum class ChildResult { kPassed, kFailed, kCannotRun };

/// Runs `check` in a forked child process as the unprivileged user nobody (root may write anything,
/// so rights are tried that way); kCannotRun where privileges cannot be dropped.
ChildResult run_as_nobody(const std::function<bool()>& check);

/// Runs `check` in a forked child process whose address space is limited to `extra_bytes` more than
/// it uses at the start; kCannotRun under a sanitizer, whose shadow memory needs the address space.
ChildResult run_with_memory_limit(std::size_t extra_bytes, const std::function<bool()>& check);

/// Runs `check` in a forked child process and sets `peak_growth_bytes` to the peak resident memory it
/// added; kCannotRun under a sanitizer, whose shadow memory and quarantine would count too.
ChildResult run_measuring_peak_memory(const std::function<bool()>& check, std::size_t& peak_growth_bytes);

/// The uid and gid of the user nobody.
inline constexpr unsigned kNobody = 65534;

/// `n` letters that vary from byte to byte, so that a piece of a long line out of place shows.
std::string varied_letters(std::size_t n);

void write_bytes(const std::string& utf8_name, std::string_view bytes);
/// The file's bytes; throws when it cannot be read.
std::string read_bytes(const std::string& utf8_name);
/// Whether the file holds exactly these bytes; compared a block at a time, so that checking a large
/// file does not grow the heap (a memory-limited child started afterwards would inherit the room).
bool file_holds(const std::string& utf8_name, std::string_view bytes);
bool file_exists(const std::string& utf8_name);

}  // namespace tables::test
