/*
 * Test helpers shared by the table tests. TempDir makes a uniquely named folder under the system's
 * temporary directory and deletes it recursively when destroyed. File names are passed around as
 * UTF-8 strings and turned back into paths with path_from_utf8 for every read and write, so names
 * beyond ASCII reach the same file. as_written gives the bytes the library is expected to write
 * for a given text.
 */
#include "test_support.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tables/text_lines.h"

namespace tables::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    // Tries up to 100 random names; create_directory returns false when the name already exists,
    // so a collision just moves on to the next attempt, and after 100 the constructor throws.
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
    // Gives the owner back every right first, so remove_all can enter and empty a folder whose
    // rights a test took away; both calls report errors through ec, so the destructor never
    // throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
    // u8string yields char8_t, so its bytes are copied into a plain std::string to hand out the
    // UTF-8 name.
    const std::u8string u8 = (path_ / path_from_utf8(name)).u8string();
    return std::string(u8.begin(), u8.end());
}

// previous_ is captured before the change, so the destructor can go back to it.
WorkingDirectory::WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

std::string varied_letters(std::size_t n) {
    std::string letters(n, 'a');
    // 7 is coprime with 26, so one block of 26 bytes uses every letter once, and i / 26 shifts
    // each later block by one. For example i = 0, 1, 2, 3, 4 give 'a', 'h', 'o', 'v', 'c', and i =
    // 26 gives 'b' where i = 0 gave 'a'.
    for (std::size_t i = 0; i < n; ++i) letters[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return letters;
}

void write_bytes(const std::string& utf8_name, std::string_view bytes) {
    // Binary and truncating: the bytes land exactly as given, with no line-end translation on
    // Windows, and replace any earlier content.
    std::ofstream out(path_from_utf8(utf8_name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream bad, so this one check covers both opening and writing.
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
        // The last read sets failbit but still reports its partial count, so the final short block
        // is compared before the loop ends. If the file is longer than bytes, substr returns fewer
        // than n bytes and the comparison fails.
        if (bytes.substr(at, n) != std::string_view(block, n)) return false;
        at += n;
    }
    return at == bytes.size();
}

std::size_t entries_in(const fs::path& folder) {
    // Counts the folder's entries without their contents; the directory_iterator constructor
    // throws if the folder does not exist.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

bool file_exists(const std::string& utf8_name) { return fs::exists(path_from_utf8(utf8_name)); }

// On Windows every LF gets a CR in front, so "a\nb" becomes "a\r\nb"; an existing "\r\n" would
// become "\r\r\n".
std::string as_written(std::string_view text) {
#ifdef _WIN32
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return std::string(text);
#endif
}

}  // namespace tables::test
