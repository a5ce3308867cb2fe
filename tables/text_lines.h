// Lines and fields of a text file as the tables are read: text-mode line ends, the NUL rule, the
// splitting into fields, and the 8-bit form of names that go into a table's text.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tables {

/// Turns a UTF-8 file name into a path for opening.
std::filesystem::path path_from_utf8(std::string_view utf8_name);

/// A UTF-8 text as 8-bit text, one byte per UTF-16 code unit: "?" for every unit above 255.
std::string latin1_or_question_marks(std::string_view utf8);

/// Reads lines one after the other, in one pass over the bytes, as text mode gives them: each line
/// keeps its "\n" (the last may lack it), a "\r\n" reads as "\n", a lone "\r" stays, and a NUL byte
/// ends the line's text (its line end stays). A line is read whole, however long: one longer than the
/// buffer is read in pieces of the buffer's size and joined into a string of its own length, so that
/// it costs that length, for a moment up to twice it while the pieces are joined.
class TextLineReader {
public:
    /// Reads the file with the given UTF-8 name; see opened().
    explicit TextLineReader(std::string_view utf8_name);
    /// Reads lines from bytes held in memory.
    static TextLineReader from_bytes(std::string_view bytes);
    ~TextLineReader();
    TextLineReader(TextLineReader&& other) noexcept;
    TextLineReader& operator=(TextLineReader&&) = delete;
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    /// False when the file cannot be opened (missing, a directory, unreadable, an empty name).
    bool opened() const { return opened_; }
    /// The next line, valid until the next call, which also frees a long line; nothing at the end of
    /// the file or after a read error.
    std::optional<std::string_view> next();
    /// The next line as next() gives it, as a string of its own. A line longer than the buffer is
    /// moved out rather than copied, so that it is held once.
    std::optional<std::string> next_string();
    /// True when a read error ended the lines before the end of the file.
    bool failed() const { return failed_; }
    /// The size in bytes of what is read, where known beforehand (a regular file, bytes in memory); else 0.
    std::size_t size_hint() const { return size_hint_; }

private:
    TextLineReader() = default;
    bool fill();  // moves the unread bytes to the front and reads more; false at the end or on error
    std::string_view take_line(std::size_t end);
    std::string_view join_long_line(std::size_t end);  // the pieces and the buffer up to `end`
    void positions_moved_to_front();                   // once the unread bytes start there

    int fd_ = -1;
    bool opened_ = false;
    bool failed_ = false;
    bool at_end_ = false;
    std::size_t size_hint_ = 0;  // the file's size where known: a small file's buffer is its size + 1
    std::string buffer_;         // a string, so that it can be set aside as a piece of a long line
    std::size_t begin_ = 0;      // unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;          // bytes after begin_ known to hold no "\n"
    std::size_t nul_free_end_ = 0;     // buffer_[begin_, nul_free_end_) is known to hold no NUL
    std::vector<std::string> pieces_;  // the full buffers of a line longer than one, as they were read
    std::string long_line_;            // such a line joined, until the next call
};

/// The lines of a text held in memory, as TextLineReader gives them.
std::vector<std::string> text_lines(std::string_view bytes);

namespace detail {
/// The bytes that separate fields: 9 to 13, the space and the no-break space (160).
inline constexpr auto kFieldSpaces = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 9; c <= 13; ++c) table[c] = true;
    table[' '] = true;
    table[160] = true;
    return table;
}();
constexpr bool is_field_space(unsigned char c) { return kFieldSpaces[c]; }
}  // namespace detail

/// Splits a line at every run of white space; empty fields count ("a\n" gives "a" and "").
std::vector<std::string_view> split_fields(std::string_view line);

}  // namespace tables
