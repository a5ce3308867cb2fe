// While there are workers the calling thread computes nothing: a block may take long on a big table,
// and the window must get its events on time.
#include "tables/kramers_kronig_schedule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tables::detail {

namespace {

// The calling thread handles events at least this often while the workers compute.
constexpr auto kEventInterval = std::chrono::milliseconds(10);

// The progress values: at every midpoint i that is a multiple of the step, trunc(i / n x 100), given
// once all midpoints before i are done.
class ProgressMilestones {
public:
    ProgressMilestones(std::size_t n, Progress& progress) : n_(n), progress_(progress) {}

    void reach(std::size_t midpoints_done) {
        while (next_ + 1 < n_ && next_ <= midpoints_done) {
            progress_.set_progress(static_cast<int>(static_cast<double>(next_) / static_cast<double>(n_) *
                                                    kProgressScale_percent));
            next_ += kProgressStep_midpoints;
        }
    }

private:
    std::size_t n_;
    std::size_t next_ = 0;
    Progress& progress_;
};

// Blocks of midpoints handed out in rising order; the done flags let the calling thread tell how far
// the midpoints are complete without a lock.
class BlockSchedule {
public:
    BlockSchedule(const BlockPlan& plan, const ComputeBlock& compute_block)
        : midpoint_count_(plan.point_count - 1),
          block_size_(plan.block_size),
          compute_block_(compute_block),
          block_count_((midpoint_count_ + block_size_ - 1) / block_size_),
          done_(std::make_unique<std::atomic<bool>[]>(block_count_)) {}

    std::size_t block_count() const { return block_count_; }

    // Computes blocks until none is left; true when it took one.
    bool work_one() noexcept {
        const std::size_t block = next_.fetch_add(1, std::memory_order_relaxed);
        if (block >= block_count_) return false;
        compute_block_(block * block_size_);
        done_[block].store(true, std::memory_order_release);
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == block_count_) {
            const std::lock_guard lock(mutex_);
            all_done_ = true;
            all_done_signal_.notify_all();
        }
        return true;
    }

    void work() noexcept {
        while (work_one()) {
        }
    }

    // Midpoints 0 .. the result - 1 are complete.
    std::size_t midpoints_done() {
        while (done_prefix_ < block_count_ && done_[done_prefix_].load(std::memory_order_acquire))
            ++done_prefix_;
        return std::min(done_prefix_ * block_size_, midpoint_count_);
    }

    // Waits until every block is done or the interval has passed; true when done.
    bool wait_for_all(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex_);
        return all_done_signal_.wait_for(lock, interval, [this] { return all_done_; });
    }

private:
    std::size_t midpoint_count_;
    std::size_t block_size_;
    const ComputeBlock& compute_block_;
    std::size_t block_count_;
    std::unique_ptr<std::atomic<bool>[]> done_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finished_{0};
    std::size_t done_prefix_ = 0;  // the calling thread's
    std::mutex mutex_;
    std::condition_variable all_done_signal_;
    bool all_done_ = false;
};

std::vector<std::jthread> start_workers(BlockSchedule& schedule, std::size_t worth_starting,
                                        unsigned thread_count) {
    std::vector<std::jthread> workers;
    if (thread_count == 0) thread_count = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min({std::size_t{thread_count}, worth_starting, schedule.block_count()});
    workers.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
        try {
            workers.emplace_back([&schedule] { schedule.work(); });
        } catch (const std::system_error&) {
            break;  // go on with the threads there are
        }
    }
    return workers;
}

}  // namespace

void compute_blocks(const BlockPlan& plan, unsigned thread_count, Progress& progress,
                    const ComputeBlock& compute_block) {
    const std::size_t n = plan.point_count;
    progress.set_progress(0);
    if (n < 2) {
        progress.set_progress(kProgressScale_percent);
        return;
    }

    BlockSchedule schedule(plan, compute_block);
    ProgressMilestones milestones(n, progress);
    milestones.reach(0);
    {
        std::vector<std::jthread> workers =
            start_workers(schedule, plan.threads_worth_starting, thread_count);
        if (workers.empty()) {
            // No thread could be started: compute here, a block between two rounds of events.
            do {
                milestones.reach(schedule.midpoints_done());
                progress.process_events();
            } while (schedule.work_one());
        } else {
            progress.process_events();
            while (!schedule.wait_for_all(kEventInterval)) {
                milestones.reach(schedule.midpoints_done());
                progress.process_events();
            }
        }
    }  // the workers are joined here, also when the event handling throws
    milestones.reach(schedule.midpoints_done());
    progress.set_progress(kProgressScale_percent);
}

}  // namespace tables::detail
