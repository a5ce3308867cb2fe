// The file calls that reading and saving a table need, one room per platform behind this header
// (platform_files_posix.cpp, platform_files_windows.cpp): how a file is opened without waiting, read,
// synced, locked, emptied and renamed, and which errors mean that a folder refuses a new file by its
// rights. Internal to the library: files are small integer descriptors, errors are errno values.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tables::platform {

/// What the writer must know of an existing target before it decides how to save.
struct FileFacts {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    bool writable = false;     // the process may write the file itself
    bool replaceable = false;  // a new file may be created beside it and renamed over it
    unsigned mode = 0;         // permission bits
    long long owner = -1;
    long long group = -1;
};

/// The line end that every "\n" of a table becomes on this platform.
extern const std::string_view kLineEnd;

/// What the file system says of `path` (links followed).
FileFacts inspect(const std::filesystem::path& path);

/// The longest file name that `folder` takes.
std::size_t name_max(const std::filesystem::path& folder);

/// Creates a new file for writing that does not exist yet, with the mode (and, where allowed, the
/// owner) of `existing` when that exists; -1 with errno otherwise.
int create_exclusive(const std::filesystem::path& path, const FileFacts& existing);

/// Whether the failure of the create_exclusive just before, asked right after it, says that the folder
/// refuses a new file by its rights, so that the file itself can only be written in place. A full
/// disk, a failing disk, too many open files or a too long name are not such a refusal.
bool creation_refused_by_rights();

/// Opens an existing file for writing in place; a FIFO without a reader fails at once. -1 on failure.
int open_in_place(const std::filesystem::path& path);

/// Opens a file for reading; a FIFO without a writer opens at once and reads as empty. -1 on failure.
int open_for_reading(const std::filesystem::path& path);

/// The size of an open regular file; 0 for anything else.
std::size_t regular_file_size(int fd);

/// Reads up to `count` bytes; the number read, 0 at the end, negative on an error.
long long read_some(int fd, char* to, std::size_t count);

/// Writes all `n` bytes; false on an error. A reader of a pipe that has gone, and a file past the
/// process's size limit, are errors, never a signal that ends the process, and the calling thread's
/// signal state is left as it was.
bool write_all(int fd, const char* data, std::size_t n);

/// How an attempt to lock a whole file for this process alone went.
enum class LockAttempt { kLocked, kHeldElsewhere, kNotSupported };

/// Tries once, without waiting, to lock the whole file exclusively.
LockAttempt try_lock_exclusively(int fd);

/// Whether the open regular file at `path` may be rewritten with `size` bytes as far as the system can
/// say beforehand: false where the process's file-size limit or the room left on the file system says
/// they will not fit, true where nothing says so. Where the file system can reserve blocks, the file's
/// are reserved (its bytes and size left as they are); elsewhere its free room is compared with what
/// `size` adds to the file's present size.
bool has_room_for(int fd, const std::filesystem::path& path, std::size_t size);

/// Cuts the file to no bytes.
bool empty_file(int fd);

/// Syncs the file's data to the disk; a file with nothing of its own there (a FIFO, a device) counts
/// as synced.
bool sync_to_disk(int fd);

/// Closes the file; false when the close reports an error.
bool close_file(int fd);

/// Gives the temporary file the mode of the file it replaces, where creation could not.
void take_over_mode(const std::filesystem::path& temp, const FileFacts& existing);

/// Renames `from` over `to`, replacing it.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// Makes the folder's entries durable after a rename; false when the sync fails. A folder that may
/// not be opened (written, but not read) cannot be synced and counts as synced: the rename is then
/// all there is.
bool sync_folder(const std::filesystem::path& folder);

}  // namespace tables::platform
