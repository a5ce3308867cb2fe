// Lines and fields of a text file.
#include "tables/text_lines.h"

#include <gtest/gtest.h>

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

// Lines far longer than the reader's buffer, taken as strings: a long line may take the buffer with
// it, and the lines after it must come out as they would have.
TEST(TextLines, LongLinesTakenAsStringsLeaveTheLinesAfterThemWhole) {
    const std::string a = test::varied_letters(700'000);
    const std::string b = test::varied_letters(300'000);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"long line first", a + "\r\nx\ny", {a + "\n", "x\n", "y"}},
        {"between short lines", "x\n" + a + "\ny\n", {"x\n", a + "\n", "y\n"}},
        {"two long lines", a + "\n" + b + "\r\n", {a + "\n", b + "\n"}},
        {"NUL in a long line", a + std::string(1, '\0') + b + "\nx\n", {a + "\n", "x\n"}},
        {"NUL in the line after", a + std::string("\nx\0y\nz", 6), {a + "\n", "x\n", "z"}},
        {"long last line without line end", "x\n" + a, {"x\n", a}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_lines(c.bytes), c.lines);
        write_bytes(dir.file("t.cff"), c.bytes);
        // All lines as strings, then the first alone as a string and the rest as views, as a table's
        // header lines are read.
        TextLineReader all(dir.file("t.cff"));
        std::vector<std::string> lines;
        while (auto line = all.next_string()) lines.push_back(std::move(*line));
        EXPECT_EQ(lines, c.lines);
        TextLineReader mixed(dir.file("t.cff"));
        lines = {*mixed.next_string()};
        while (const auto line = mixed.next()) lines.emplace_back(*line);
        EXPECT_EQ(lines, c.lines);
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
