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
bool file_exists(const std::string& utf8_name);

}  // namespace tables::test
