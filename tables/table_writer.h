// The one way a table is saved: composed into a sink that writes as it goes, into a temporary file
// beside the target that replaces it only once everything is written and synced to the disk, or in
// place where a replacement is not possible (a special file, a folder that refuses a new file by its rights).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tables {

/// Where a table's text goes while it is composed. Every "\n" becomes the platform's line end.
class TableSink {
public:
    virtual ~TableSink() = default;
    virtual void append(std::string_view text) = 0;
};

/// A sink that keeps the text it is given.
class StringSink final : public TableSink {
public:
    void append(std::string_view more) override { text += more; }
    std::string text;
};

/// Composes a table's text into a sink.
using TableComposer = std::function<void(TableSink&)>;

/// The outcome of saving a table.
enum class WriteStatus {
    kWritten,
    kCouldNotOpen,   // the target cannot be written at all, or not now (a lock held elsewhere): untouched
    kCouldNotWrite,  // a step after opening failed: a table written in place is cut short (unless it was
                     // refused before it was emptied), and one whose folder failed its sync after the
                     // rename is already the new table; else unchanged
};

/// Saves a table; kWritten means that it is on the disk. An existing regular file is replaced through
/// a temporary file beside it that has the file's mode (and, where allowed, owner) from its creation
/// and is synced before the rename (the folder after it, where the folder can be opened), so a failure
/// never leaves a truncated or lost file; a file that may not be written is refused as writing it in
/// place would be, and so is a file beside which no temporary file can be made for any cause but the
/// folder's rights. A special file (a FIFO, a device), or a file in a folder that refuses a new file by
/// its rights, is written in place: the table is composed first into the bytes that are written, then
/// the file is locked exclusively (flock and, on Linux, a record lock; waited for 5 seconds at most),
/// a regular file is refused untouched where the system says that the new table will not fit (the
/// file-size limit, the file system's room), emptied, written and synced, with nothing allocated from
/// emptying it to its last byte. A FIFO without a reader, and a loop of symbolic links, cannot be
/// opened; a FIFO whose reader leaves, or a file past the size limit, cannot be written, and no SIGPIPE
/// or SIGXFSZ reaches the caller. A symbolic link is followed to its target. An exception from
/// `compose` leaves the target as it was and is passed on.
WriteStatus write_table_file(std::string_view utf8_name, const TableComposer& compose);
WriteStatus write_table_file(std::string_view utf8_name, std::string_view text);

/// The message for a failed save, or nothing when it was written.
std::optional<std::string> write_error_message(WriteStatus status, std::string_view name);

namespace detail {

/// Steps of a save that a test makes fail, as a full disk or a lost network share would.
struct WriteFaults {
    bool fail_write = false;
    bool fail_sync = false;
    bool fail_close = false;
    bool fail_rename = false;
};

WriteStatus write_table_file(std::string_view utf8_name, const TableComposer& compose,
                             const WriteFaults& faults);

}  // namespace detail

}  // namespace tables
