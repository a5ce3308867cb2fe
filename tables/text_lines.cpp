// Reading a file's lines in one pass over its bytes, through a buffer of a fixed size: a line longer
// than the buffer is read in pieces and joined once, so that memory follows the longest line, not the
// file, and a line that is kept holds its own length.
#include "tables/text_lines.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "tables/platform_files.h"

namespace tables {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view utf8_name) {
    std::u8string u8(utf8_name.size(), u8'\0');
    for (std::size_t i = 0; i < utf8_name.size(); ++i) u8[i] = static_cast<char8_t>(utf8_name[i]);
    return fs::path(u8);
}

std::string latin1_or_question_marks(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    const auto continuation = [&](std::size_t at) {
        return at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80;
    };
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            i += 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            out += code <= 0xFF ? static_cast<char>(code) : '?';
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
            out += '?';  // one UTF-16 unit, always above 255
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            out += "??";  // a surrogate pair
            i += 4;
        } else {
            out += '?';  // a byte that starts no character: the replacement character
            i += 1;
        }
    }
    return out;
}

namespace {

inline constexpr std::size_t kReadChunk_bytes = 256 * 1024;

// The line rules on a line of `length` bytes whose first NUL is `nul` (none: null): a "\r\n" at the end
// becomes "\n", and a NUL ends the text while the line end stays, so that the next line remains a line
// of its own. Gives the text's length.
std::size_t apply_line_rules(char* line, std::size_t length, const char* nul) {
    const bool has_line_end = length > 0 && line[length - 1] == '\n';
    if (has_line_end && length >= 2 && line[length - 2] == '\r') line[--length - 1] = '\n';
    if (nul && nul < line + length) {
        length = static_cast<std::size_t>(nul - line);
        if (has_line_end) line[length++] = '\n';
    }
    return length;
}

}  // namespace

TextLineReader::TextLineReader(std::string_view utf8_name) {
    if (utf8_name.empty()) return;
    const fs::path path = path_from_utf8(utf8_name);
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    fd_ = platform::open_for_reading(path);
    if (fd_ < 0) return;
    opened_ = true;
    size_hint_ = platform::regular_file_size(fd_);
    buffer_.resize(size_hint_ > 0 ? std::min(kReadChunk_bytes, size_hint_ + 1) : kReadChunk_bytes);
}

TextLineReader TextLineReader::from_bytes(std::string_view bytes) {
    TextLineReader reader;
    reader.opened_ = true;
    reader.at_end_ = true;
    reader.buffer_.assign(bytes.begin(), bytes.end());
    reader.end_ = bytes.size();
    reader.size_hint_ = bytes.size();
    return reader;
}

TextLineReader::~TextLineReader() {
    if (fd_ >= 0) platform::close_file(fd_);
}

TextLineReader::TextLineReader(TextLineReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      opened_(other.opened_),
      failed_(other.failed_),
      at_end_(other.at_end_),
      size_hint_(other.size_hint_),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      scanned_(other.scanned_),
      nul_free_end_(other.nul_free_end_),
      pieces_(std::move(other.pieces_)),
      long_line_(std::move(other.long_line_)) {}

std::optional<std::string_view> TextLineReader::next() {
    if (!opened_ || failed_) return std::nullopt;
    std::string().swap(long_line_);  // a swap, as assigning an empty string would keep the storage
    for (;;) {
        const char* from = buffer_.data() + begin_ + scanned_;
        const std::size_t unscanned = end_ - begin_ - scanned_;
        if (const void* newline = unscanned > 0 ? std::memchr(from, '\n', unscanned) : nullptr) {
            return take_line(static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data()) +
                             1);
        }
        scanned_ = end_ - begin_;
        if (at_end_) {
            if (begin_ == end_ && pieces_.empty()) return std::nullopt;
            return take_line(end_);
        }
        if (!fill()) return std::nullopt;
    }
}

std::string_view TextLineReader::take_line(std::size_t end) {
    if (!pieces_.empty()) return join_long_line(end);
    char* const line = buffer_.data() + begin_;
    const std::size_t start = begin_;
    begin_ = end;
    scanned_ = 0;
    // The buffer is searched for NULs once, not line by line: they are rare.
    if (end > nul_free_end_) {
        const std::size_t from = std::max(nul_free_end_, start);
        const void* nul = std::memchr(buffer_.data() + from, '\0', end_ - from);
        nul_free_end_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data()) : end_;
    }
    const char* nul = end > nul_free_end_ ? buffer_.data() + nul_free_end_ : nullptr;
    return {line, apply_line_rules(line, end - start, nul)};
}

// The pieces and the buffer's bytes up to `end` make one string of exactly the line's length; each
// piece goes as soon as it is copied, so that the line and one piece are held at a time.
std::string_view TextLineReader::join_long_line(std::size_t end) {
    std::size_t length = end - begin_;
    for (const std::string& piece : pieces_) length += piece.size();
    long_line_.reserve(length);
    for (std::string& piece : pieces_) long_line_.append(std::exchange(piece, {}));
    pieces_.clear();
    long_line_.append(buffer_, begin_, end - begin_);
    begin_ = end;
    scanned_ = 0;
    const void* nul = std::memchr(long_line_.data(), '\0', length);
    long_line_.resize(apply_line_rules(long_line_.data(), length, static_cast<const char*>(nul)));
    return long_line_;
}

std::optional<std::string> TextLineReader::next_string() {
    const std::optional<std::string_view> line = next();
    if (!line) return std::nullopt;
    // A joined line is moved out, so that it is held once; unless a NUL left little of it, whose copy
    // is the smaller.
    if (line->data() == long_line_.data() && long_line_.size() > long_line_.capacity() / 2)
        return std::exchange(long_line_, {});
    return std::string(*line);
}

void TextLineReader::positions_moved_to_front() {
    end_ -= begin_;
    nul_free_end_ = nul_free_end_ > begin_ ? nul_free_end_ - begin_ : 0;
    begin_ = 0;
}

bool TextLineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        positions_moved_to_front();
    }
    if (end_ == buffer_.size()) {
        // Part of a line longer than the buffer: set aside as it is, and the reading goes on in a
        // fresh buffer, so that no byte is copied before the line is whole.
        pieces_.push_back(std::exchange(buffer_, std::string(kReadChunk_bytes, '\0')));
        end_ = 0;
        scanned_ = 0;
        nul_free_end_ = 0;
    }
    const long long n = platform::read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) {
        failed_ = true;
        pieces_.clear();
        return false;
    }
    if (n == 0) at_end_ = true;
    end_ += static_cast<std::size_t>(n);
    return true;
}

std::vector<std::string> text_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    TextLineReader reader = TextLineReader::from_bytes(bytes);
    while (auto line = reader.next_string()) lines.push_back(std::move(*line));
    return lines;
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (detail::is_field_space(static_cast<unsigned char>(line[i]))) {
            fields.push_back(line.substr(start, i - start));
            while (i < line.size() && detail::is_field_space(static_cast<unsigned char>(line[i]))) ++i;
            start = i;
        } else {
            ++i;
        }
    }
    fields.push_back(line.substr(start));
    return fields;
}

}  // namespace tables
