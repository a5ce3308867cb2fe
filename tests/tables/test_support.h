// Helpers shared by the library tests: a fresh directory per test and whole-file reads and writes.
#pragma once

#include <filesystem>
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

void write_bytes(const std::string& utf8_name, std::string_view bytes);
/// The file's bytes; throws when it cannot be read.
std::string read_bytes(const std::string& utf8_name);
/// Whether the file holds exactly these bytes; compared a block at a time, so that checking a large
/// file does not grow the heap (a memory-limited child started afterwards would inherit the room).
bool file_holds(const std::string& utf8_name, std::string_view bytes);
bool file_exists(const std::string& utf8_name);
/// How many entries the folder holds.
std::size_t entries_in(const std::filesystem::path& folder);

/// `n` letters that vary from byte to byte, so that a piece of a long line out of place shows.
std::string varied_letters(std::size_t n);

/// The bytes that the library writes for a text whose lines end in "\n": CR LF on Windows.
std::string as_written(std::string_view text);

}  // namespace tables::test
