// Saving a table: replacing, refusing, and what a failure leaves behind, on every platform. The cases
// that need POSIX rights, owners or special files are in table_writer_posix_test.cpp.
#include "tables/table_writer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tables/text_lines.h"
#include "test_support.h"

namespace tables {
namespace {

namespace fs = std::filesystem;
using test::as_written;
using test::entries_in;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// The lambda keeps only a view of text, so the characters must outlive the save; the string
// literals passed here have static storage.
TableComposer contents(std::string_view text) {
    return [text](TableSink& out) { out.append(text); };
}

TEST(Writing, CreatesAndReplacesFiles) {
    TempDir dir;
    const std::string name = dir.file("out.db");
    // The second save over an existing name must replace it; expected bytes go through as_written
    // because the library writes CR LF on Windows.
    ASSERT_EQ(write_table_file(name, "first\n"), WriteStatus::kWritten);
    ASSERT_EQ(write_table_file(name, "second\n"), WriteStatus::kWritten);
    EXPECT_EQ(read_bytes(name), as_written("second\n"));
    // No temporary file is left behind.
    EXPECT_EQ(entries_in(dir.path()), 1);
}

// What a save meets on every platform, and what it leaves behind.
enum class Before { kNothing, kTable, kReadOnlyTable, kFolder };

// One row per situation. name doubles as the test name and as what gtest prints for the case.
struct SaveCase {
    const char* name;
    const char* target;  // UTF-8, in the test's folder
    Before before;
    const char* text;           // what the composer appends
    bool composes_from_target;  // first copies the target, as an operation whose output is its input
    WriteStatus status;
};

// Written raw with write_bytes, so a refused save is compared against these exact bytes, with no
// as_written.
const std::string kOldTable = "#old\n1\t2\t3\n";

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class Saving : public ::testing::TestWithParam<SaveCase> {};

TEST_P(Saving, WritesOrRefusesAndLeavesOnlyTheTable) {
    const SaveCase& c = GetParam();
    TempDir dir;
    const std::string name = dir.file(c.target);
    // Built from the same UTF-8 text as name, so the filesystem calls below reach the file the
    // library writes.
    const fs::path path = dir.path() / path_from_utf8(c.target);
    if (c.before == Before::kTable || c.before == Before::kReadOnlyTable) write_bytes(name, kOldTable);
    if (c.before == Before::kReadOnlyTable) {
        // Without write bits; on Windows that is the read-only attribute.
        fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
#ifndef _WIN32
        // Skipped rather than failed, because root can still write such a file.
        if (::geteuid() == 0)
            GTEST_SKIP() << "root may write a read-only file; the rights tests run it as nobody";
#endif
    }
    if (c.before == Before::kFolder) fs::create_directory(path);

    const auto compose = [&](TableSink& out) {
        // The target is read inside the composer, i.e. while the save runs, so OutputIsTheInput
        // checks that the old table is still readable in place at that point.
        if (c.composes_from_target) out.append(read_bytes(name));
        out.append(c.text);
    };
    EXPECT_EQ(write_table_file(name, compose), c.status);

    if (c.status == WriteStatus::kWritten) {
        // The copied old table went through the library as well, so its line ends are expected in
        // as_written form too.
        EXPECT_EQ(read_bytes(name), as_written((c.composes_from_target ? kOldTable : "") + c.text));
        // Exactly one entry, and it must carry the target's name. The names are compared as UTF-8,
        // which also covers the Cyrillic and emoji case.
        ASSERT_EQ(entries_in(dir.path()), 1u) << "a file left behind";
        EXPECT_TRUE(fs::directory_iterator(dir.path())->path().filename().u8string() ==
                    path.filename().u8string())
            << "the table is not listed under its name";
    } else if (c.before == Before::kNothing) {
        // A refused save with nothing there before creates nothing, not even the missing folder.
        EXPECT_EQ(entries_in(dir.path()), 0u);
    } else if (c.before == Before::kFolder) {
        // The folder in the way must survive, still empty and still the only entry.
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(entries_in(path), 0u);
        EXPECT_EQ(entries_in(dir.path()), 1u);
    } else {
        EXPECT_EQ(read_bytes(name), kOldTable);
        EXPECT_EQ(entries_in(dir.path()), 1u);
    }
    std::error_code ec;  // a read-only file could not be removed on Windows
    // Write permission is given back so TempDir can delete the file. Errors are ignored through
    // ec, for example when the path is a folder or never existed.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

// EveryLineEndOfTheText starts with an empty line, has two blank lines in a row and ends without a
// line end.
const SaveCase kSaveCases[] = {
    {"NewFile", "table.db", Before::kNothing, "#new\n4\t5\t6\n", false, WriteStatus::kWritten},
    {"ReplacesATable", "table.db", Before::kTable, "#new\n4\t5\t6\n", false, WriteStatus::kWritten},
    {"OutputIsTheInput", "table.db", Before::kTable, "#and more\n", true, WriteStatus::kWritten},
    {"ReadOnlyTableIsRefused", "table.db", Before::kReadOnlyTable, "#new\n", false,
     WriteStatus::kCouldNotOpen},
    {"FolderInTheWay", "table.db", Before::kFolder, "#new\n", false, WriteStatus::kCouldNotOpen},
    {"MissingFolder", "missing/table.db", Before::kNothing, "#new\n", false, WriteStatus::kCouldNotOpen},
    {"CyrillicAndEmojiName", "Таблица 📈.db", Before::kTable, "#new\n", false, WriteStatus::kWritten},
    {"EveryLineEndOfTheText", "table.db", Before::kNothing, "\n#a\n\n\n1\t2\t3", false,
     WriteStatus::kWritten},
};

// Each case is named after SaveCase::name; gtest accepts only letters, digits and underscores
// there, which every name keeps to.
INSTANTIATE_TEST_SUITE_P(Cases, Saving, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Writing, ReportsWhatCannotBeCreated) {
    TempDir dir;
    // An empty name, a file under folders that do not exist, and the test folder itself all fail
    // to open, each with the same message pattern.
    for (const std::string& name : {std::string(), dir.file("no/such/dir/x.db"), dir.path().string()}) {
        EXPECT_EQ(write_table_file(name, "x\n"), WriteStatus::kCouldNotOpen) << name;
        EXPECT_EQ(write_error_message(WriteStatus::kCouldNotOpen, name),
                  "File output error, could not open " + name);
    }
}

TEST(Writing, AFailedWriteLeavesTheExistingFileByteForByte) {
    // The explicit length keeps the embedded NUL that would otherwise end the literal. With CR LF
    // and a non-ASCII byte also present, any rewrite or translation of the old file would show.
    const std::string original("#old\r\n\xE9\0data\n", 12);
    // Each step of the save is made to fail in turn. Every failure must report kCouldNotWrite,
    // leave the old bytes and leave no other file, checked in a fresh folder each time.
    const detail::WriteFaults faults[] = {
        {.fail_write = true}, {.fail_sync = true}, {.fail_close = true}, {.fail_rename = true}};
    for (const auto& fault : faults) {
        TempDir dir;
        const std::string name = dir.file("table.db");
        write_bytes(name, original);
        EXPECT_EQ(detail::write_table_file(name, contents("new contents\n"), fault),
                  WriteStatus::kCouldNotWrite);
        EXPECT_EQ(read_bytes(name), original);
        EXPECT_EQ(entries_in(dir.path()), 1);
    }
    EXPECT_EQ(write_error_message(WriteStatus::kCouldNotWrite, "t.db"),
              "File output error, could not write t.db");
    // A successful save produces no message.
    EXPECT_EQ(write_error_message(WriteStatus::kWritten, "t.db"), std::nullopt);
}

TEST(Writing, NamesUpToTheFileSystemsLimitWork) {
    TempDir dir;
    for (const std::size_t length : {230u, 250u, 255u}) {
        // length counts the ".db" too, so the names are exactly 230, 250 and 255 bytes long. Both
        // replacing an existing file and creating a new one are tried at each length.
        const std::string name = dir.file(std::string(length - 3, 'n') + ".db");
        write_bytes(name, "#old\n");
        EXPECT_EQ(write_table_file(name, "#new\n"), WriteStatus::kWritten) << length;
        EXPECT_EQ(read_bytes(name), as_written("#new\n")) << length;
        fs::remove(name);
        EXPECT_EQ(write_table_file(name, "#created\n"), WriteStatus::kWritten) << length;
        fs::remove(name);
        EXPECT_EQ(entries_in(dir.path()), 0u) << length;
    }
}

TEST(Writing, AnExceptionWhileComposingLeavesTheTableAndNoTemporaryFile) {
    TempDir dir;
    const std::string name = dir.file("table.db");
    write_bytes(name, "#old\n");
    EXPECT_THROW(write_table_file(name,
                                  [](TableSink& out) {
                                      out.append("#half");
                                      // The exception is thrown after part of the text was
                                      // appended. It must pass out of write_table_file unchanged
                                      // while the old table stays as it was and no second entry
                                      // remains.
                                      throw std::bad_alloc();
                                  }),
                 std::bad_alloc);
    EXPECT_EQ(read_bytes(name), "#old\n");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace tables
