// Saving a table: replacing, refusing, and what a failure leaves behind.
#include "tables/table_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "test_support.h"

namespace tables {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

TableComposer contents(std::string_view text) {
    return [text](TableSink& out) { out.append(text); };
}

TEST(Writing, CreatesAndReplacesFiles) {
    TempDir dir;
    const std::string name = dir.file("out.db");
    ASSERT_EQ(write_table_file(name, "first\n"), WriteStatus::kWritten);
    ASSERT_EQ(write_table_file(name, "second\n"), WriteStatus::kWritten);
    EXPECT_EQ(read_bytes(name), "second\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Writing, ReportsWhatCannotBeCreated) {
    TempDir dir;
    for (const std::string& name : {std::string(), dir.file("no/such/dir/x.db"), dir.path().string()}) {
        EXPECT_EQ(write_table_file(name, "x\n"), WriteStatus::kCouldNotOpen) << name;
        EXPECT_EQ(write_error_message(WriteStatus::kCouldNotOpen, name),
                  "File output error, could not open " + name);
    }
}

TEST(Writing, AFailedWriteLeavesTheExistingFileByteForByte) {
    const std::string original("#old\r\n\xE9\0data\n", 12);
    const detail::WriteFaults faults[] = {{.fail_write = true}, {.fail_close = true}, {.fail_rename = true}};
    for (const auto& fault : faults) {
        TempDir dir;
        const std::string name = dir.file("table.db");
        write_bytes(name, original);
        EXPECT_EQ(detail::write_table_file(name, contents("new contents\n"), fault),
                  WriteStatus::kCouldNotWrite);
        EXPECT_EQ(read_bytes(name), original);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    EXPECT_EQ(write_error_message(WriteStatus::kCouldNotWrite, "t.db"),
              "File output error, could not write t.db");
    EXPECT_EQ(write_error_message(WriteStatus::kWritten, "t.db"), std::nullopt);
}

TEST(Writing, KeepsPermissionsAndFollowsSymbolicLinks) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string real = dir.file("real.db");
    write_bytes(real, "old\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.db", dir.path() / "link.db");

    ASSERT_EQ(write_table_file(dir.file("link.db"), "new\n"), WriteStatus::kWritten);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.db"));
    EXPECT_EQ(read_bytes(real), "new\n");
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace tables
