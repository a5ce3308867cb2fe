// The thread schedule of the transform's kernel: the midpoints in blocks on worker threads, while the
// calling thread sets the progress values and handles events. It knows how many midpoints there are
// and how to have one block computed, nothing of what a block computes.
#pragma once

#include <cstddef>
#include <functional>

#include "tables/dialog_fields.h"

namespace tables::detail {

/// The progress bar moves at every this many midpoints.
inline constexpr std::size_t kProgressStep_midpoints = 500;
/// The progress bar's value at the end, and the factor of i / n in its updates.
inline constexpr int kProgressScale_percent = 100;

/// How the midpoints of a table are shared out.
struct BlockPlan {
    std::size_t point_count = 0;             // n: the table's points, whose n - 1 midpoints are computed
    std::size_t block_size = 1;              // midpoints in one block (the last may have fewer), at least 1
    std::size_t threads_worth_starting = 1;  // at least 1
};

/// Computes the midpoints first .. first + block_size - 1 that exist. Called on any thread, and on
/// several at once for different blocks; must not throw.
using ComputeBlock = std::function<void(std::size_t first)>;

/// Has every block computed once, on up to min(thread_count, threads_worth_starting, blocks) workers
/// (thread_count 0: every hardware thread), on the calling thread when none can be started. Sets the
/// progress to 0, then trunc(i / n x 100) for each multiple i of kProgressStep_midpoints below n - 1
/// once midpoints 0 .. i - 1 are done, then 100, and handles events at least every 10 ms meanwhile;
/// for n < 2 only 0 and 100, no events. The workers are joined before it returns or passes on what
/// process_events throws.
void compute_blocks(const BlockPlan& plan, unsigned thread_count, Progress& progress,
                    const ComputeBlock& compute_block);

}  // namespace tables::detail
