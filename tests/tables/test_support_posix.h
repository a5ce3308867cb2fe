// Helpers of the tests that need POSIX calls: a check run in a child process as another user or with
// a limit on its memory. Built only where MORVANE_POSIX_TESTS is on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "test_support.h"

namespace tables::test {

/// How a check run in a child process ended.
enum class ChildResult { kPassed, kFailed, kCannotRun };

/// Runs `check` in a forked child process as the unprivileged user nobody (root may write anything,
/// so rights are tried that way); kCannotRun where privileges cannot be dropped.
ChildResult run_as_nobody(const std::function<bool()>& check);

/// Whether a process's address space can be limited here: not under a sanitizer, whose shadow memory
/// needs it.
bool address_space_can_be_limited();

/// Limits this process's address space to `extra_bytes` more than it uses now; false where it cannot.
bool limit_address_space(std::size_t extra_bytes);

/// Runs `check` in a forked child process whose address space is limited to `extra_bytes` more than
/// it uses at the start; kCannotRun under a sanitizer, whose shadow memory needs the address space.
ChildResult run_with_memory_limit(std::size_t extra_bytes, const std::function<bool()>& check);

/// Runs `check` in a forked child process whose files may grow to `bytes` at most (ulimit -f).
ChildResult run_with_file_size_limit(std::size_t bytes, const std::function<bool()>& check);

/// Runs `check` in a forked child process and sets `peak_growth_bytes` to the peak resident memory it
/// added; kCannotRun under a sanitizer, whose shadow memory and quarantine would count too.
ChildResult run_measuring_peak_memory(const std::function<bool()>& check, std::size_t& peak_growth_bytes);

/// Runs `check` in a forked child process that is ended after 10 seconds, so that a hang fails the
/// test instead of stopping the run.
ChildResult run_with_deadline(const std::function<bool()>& check);

/// Starts a process that opens the FIFO `name` for reading, reads `bytes` bytes once a writer sends
/// them and leaves, as `head -c` does; returns once the FIFO is open, with the process's id (-1 when
/// it cannot be started). The caller waits for it.
pid_t start_reader_that_leaves_early(const std::string& name, std::size_t bytes);

/// The process's resident memory in bytes, from /proc/self/statm (Linux).
std::size_t resident_memory();

/// The uid and gid of the user nobody.
inline constexpr unsigned kNobody = 65534;

}  // namespace tables::test
