// Lines and fields of a text file.
#include "tables/text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace tables {
namespace {

using test::TempDir;
using test::write_bytes;

/// A file's lines through a reader that is moved before it is read, or nothing when it cannot be opened.
std::optional<std::vector<std::string>> read_file_lines(const std::string& name) {
    TextLineReader opened(name);
    if (!opened.opened()) return std::nullopt;
    TextLineReader reader(std::move(opened));
    std::vector<std::string> lines;
    while (const auto line = reader.next()) lines.emplace_back(*line);
    return lines;
}

// ---------------------------------------------------------------------------------------------------
// Lines

TEST(TextLines, KeepsLineEndsDropsCrBeforeLfAndCutsAtNul) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb", {"a\n", "b"}},
        {"a\r\nb\r\n", {"a\n", "b\n"}},
        {"a\rb\n", {"a\rb\n"}},
        {"a\r", {"a\r"}},
        {"\r\r\n", {"\r\n"}},
        {std::string("ab\0cd\nef\n", 9), {"ab\n", "ef\n"}},
        {std::string("ab\0cd\r\nef", 10), {"ab\n", "ef"}},
        {std::string("ab\0", 3), {"ab"}},
        {"\n\n", {"\n", "\n"}},
        {"\xE9\xA0x\n", {"\xE9\xA0x\n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_lines(c.bytes), c.lines);
    }
}

TEST(TextLines, ReadsAFileAndRefusesWhatCannotBeOpened) {
    TempDir dir;
    write_bytes(dir.file("t.cff"), "#T\r\n#Z\r\n#1 2 3 4\r\n#E\r\n1\t2\t3\r\n");
    const auto lines = read_file_lines(dir.file("t.cff"));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 5u);
    EXPECT_EQ((*lines)[4], "1\t2\t3\n");

    // A file short enough for a string's inline buffer: the lines must survive the move out.
    write_bytes(dir.file("tiny.cff"), "#title\n#\n");
    const auto tiny = read_file_lines(dir.file("tiny.cff"));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, (std::vector<std::string>{"#title\n", "#\n"}));

    EXPECT_FALSE(read_file_lines(""));
    EXPECT_FALSE(read_file_lines(dir.file("missing.cff")));
    EXPECT_FALSE(read_file_lines(dir.path().string()));
}

// Lines as long as these would flood the output as a whole: a difference is told by where it is.
testing::AssertionResult same_lines(const std::vector<std::string>& actual,
                                    const std::vector<std::string>& expected) {
    for (std::size_t k = 0; k < std::min(actual.size(), expected.size()); ++k) {
        if (actual[k] == expected[k]) continue;
        const auto differ =
            std::mismatch(actual[k].begin(), actual[k].end(), expected[k].begin(), expected[k].end());
        return testing::AssertionFailure()
               << "line " << k << " has " << actual[k].size() << " bytes, not " << expected[k].size()
               << ", and differs from byte " << (differ.first - actual[k].begin());
    }
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " lines, not " << expected.size();
    return testing::AssertionSuccess();
}

// Lines longer than the reader's buffer, read from a file: such a line is read in pieces of the
// buffer's size and then joined, so the line rules must hold across the pieces' boundaries, whichever
// way the lines are taken, and the lines after it must come out as they would have.
TEST(TextLines, LinesLongerThanTheBufferReadAsInOnePiece) {
    constexpr std::size_t kBuffer_bytes = 256 * 1024;  // the reader's
    const std::string a = test::varied_letters(700'000);
    const std::string b = test::varied_letters(300'000);
    const std::string two = test::varied_letters(2 * kBuffer_bytes - 1);  // and one byte: two pieces
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"long line first", a + "\r\nx\ny", {a + "\n", "x\n", "y"}},
        {"between short lines", "x\n" + a + "\ny\n", {"x\n", a + "\n", "y\n"}},
        {"two long lines", a + "\n" + b + "\r\n", {a + "\n", b + "\n"}},
        {"NUL in a later piece", a + nul + b + "\nx\n", {a + "\n", "x\n"}},
        {"NUL in the first piece", "#" + nul + a + "\r\nx\n", {"#\n", "x\n"}},
        {"NUL in the line after", a + std::string("\nx\0y\nz", 6), {a + "\n", "x\n", "z"}},
        {"long last line without line end", "x\n" + a, {"x\n", a}},
        {"\"\\r\" ends a piece, \"\\n\" starts the next", two + "\r\nx\n", {two + "\n", "x\n"}},
        {"lone \"\\r\" ends a piece", two + "\rx\n", {two + "\rx\n"}},
        {"line end ends a piece", two + "\nx", {two + "\n", "x"}},
        {"the file ends where a piece does", two + "x", {two + "x"}},
    };
    using Taken = bool (*)(std::size_t index);  // whether the line at `index` is taken as a string
    const std::pair<const char*, Taken> ways[] = {
        {"as views", [](std::size_t) { return false; }},
        {"as strings", [](std::size_t) { return true; }},
        {"the first as a string", [](std::size_t index) { return index == 0; }},
        {"the first as a view", [](std::size_t index) { return index > 0; }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same_lines(text_lines(c.bytes), c.lines));
        write_bytes(dir.file("t.cff"), c.bytes);
        for (const auto& [way, as_string] : ways) {
            SCOPED_TRACE(way);
            std::vector<std::string> lines;
            const auto take = [&, as_string = as_string](TextLineReader& reader) {
                if (as_string(lines.size())) {
                    std::optional<std::string> line = reader.next_string();
                    if (line) lines.push_back(std::move(*line));
                    return line.has_value();
                }
                const std::optional<std::string_view> line = reader.next();
                if (line) lines.emplace_back(*line);
                return line.has_value();
            };
            TextLineReader first(dir.file("t.cff"));
            take(first);
            TextLineReader reader(std::move(first));  // in the middle of the file
            while (take(reader)) {
            }
            EXPECT_TRUE(same_lines(lines, c.lines));
            EXPECT_FALSE(reader.failed());
        }
    }
}

TEST(TextLines, OpensNamesBeyondAscii) {
    TempDir dir;
    const std::string name = dir.file("\xD0\x96\xD0\xB5\xD0\xBB\xD0\xB5\xD0\xB7\xD0\xBE.cff");  // Cyrillic
    write_bytes(name, "x\n");
    const auto lines = read_file_lines(name);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Fields

TEST(Fields, SplitAtRunsOfWhiteSpaceAndKeepEmptyFields) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"1\t2\t3\n", {"1", "2", "3", ""}},
        {"\n", {"", ""}},
        {"", {""}},
        {" 1  2", {"", "1", "2"}},
        {"1\xA0\x0B\x0C"
         "2",
         {"1", "2"}},
        {"a\r\n", {"a", ""}},
        {"a\xA1"
         "b",
         {"a\xA1"
          "b"}},
    };
    for (const auto& c : cases) {
        const auto fields = split_fields(c.line);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields);
    }
}

}  // namespace
}  // namespace tables
