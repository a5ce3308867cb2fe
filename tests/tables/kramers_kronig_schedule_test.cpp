// The schedule on its own, with blocks that wait for each other or for the events, to force orders a
// real run only sometimes takes.
#include "tables/kramers_kronig_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tables::detail {
namespace {

using namespace std::chrono_literals;

// A worker that waits for something the schedule should bring about gives up after this, so that a
// broken schedule fails the test instead of hanging it.
constexpr auto kPatience = 10s;

template <typename Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

class RecordingProgress : public Progress {
public:
    void set_progress(int percent) override {
        values.push_back(percent);
        note_thread();
        if (on_value) on_value();
    }
    void process_events() override {
        ++event_calls;
        note_thread();
        if (on_events) on_events();
    }
    void note_thread() {
        if (std::this_thread::get_id() != owner) foreign_thread_calls = true;
    }

    std::vector<int> values;
    std::atomic<int> event_calls = 0;
    bool foreign_thread_calls = false;
    std::function<void()> on_value;
    std::function<void()> on_events;
    std::thread::id owner = std::this_thread::get_id();
};

// The midpoints each call starts at, and the threads that made the calls.
struct CallRecord {
    explicit CallRecord(std::size_t n) : calls(std::make_unique<std::atomic<int>[]>(n + 1)) {}

    void note(std::size_t first) {
        ++calls[first];
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }

    std::unique_ptr<std::atomic<int>[]> calls;
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

TEST(KernelSchedule, EveryBlockOnceOnWorkersWithTheSameProgressForAnyBlockSizeAndThreadCount) {
    struct Case {
        std::size_t n;
        std::vector<int> values;
    };
    const Case cases[] = {
        {0, {0, 100}},
        {1, {0, 100}},
        {2, {0, 0, 100}},
        {1002, {0, 0, 49, 99, 100}},
        {2501, {0, 0, 19, 39, 59, 79, 100}},
    };
    for (const Case& c : cases) {
        for (const std::size_t block_size : {1, 7, 500, 3000}) {
            for (const unsigned threads : {1u, 3u, 16u}) {
                for (const std::size_t worth_starting : {std::size_t{1}, std::size_t{64}}) {
                    SCOPED_TRACE(testing::Message()
                                 << "n " << c.n << ", block size " << block_size << ", threads " << threads
                                 << ", worth starting " << worth_starting);
                    CallRecord record(c.n);
                    RecordingProgress progress;
                    compute_blocks({c.n, block_size, worth_starting}, threads, progress,
                                   [&](std::size_t first) { record.note(first); });

                    EXPECT_EQ(progress.values, c.values);
                    EXPECT_EQ(progress.event_calls > 0, c.n >= 2);
                    EXPECT_FALSE(progress.foreign_thread_calls);
                    const std::size_t midpoints = c.n < 2 ? 0 : c.n - 1;
                    for (std::size_t i = 0; i <= c.n; ++i) {
                        const int expected = i < midpoints && i % block_size == 0 ? 1 : 0;
                        ASSERT_EQ(record.calls[i].load(), expected) << "first midpoint " << i;
                    }
                    // The calling thread stays free for the events.
                    const std::size_t blocks = (midpoints + block_size - 1) / block_size;
                    EXPECT_LE(record.threads.size(),
                              std::min<std::size_t>({threads, worth_starting, blocks}));
                    EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);
                }
            }
        }
    }
}

TEST(KernelSchedule, ProgressWaitsForTheEarliestBlock) {
    // Block 0 ends last, after the calling thread has looked in with all the others done: until it has,
    // no value but the two at 0 may be given.
    constexpr std::size_t kBlocks = 5;
    std::atomic<std::size_t> later_blocks_done = 0;
    std::atomic<bool> first_block_done = false;
    bool first_block_waited = false;
    std::vector<bool> first_block_done_at_value;
    RecordingProgress progress;
    progress.on_value = [&] { first_block_done_at_value.push_back(first_block_done); };

    compute_blocks({2501, 500, 2}, 2, progress, [&](std::size_t first) {
        if (first == 0) {
            const bool others_done = wait_until([&] { return later_blocks_done == kBlocks - 1; });
            const int events_then = progress.event_calls;
            first_block_waited =
                others_done && wait_until([&] { return progress.event_calls >= events_then + 2; });
            first_block_done = true;
        } else {
            ++later_blocks_done;
        }
    });

    EXPECT_TRUE(first_block_waited);
    EXPECT_EQ(progress.values, (std::vector<int>{0, 0, 19, 39, 59, 79, 100}));
    EXPECT_EQ(first_block_done_at_value, (std::vector<bool>{false, false, true, true, true, true, true}));
}

TEST(KernelSchedule, EventsAreHandledWhileABlockIsComputed) {
    RecordingProgress progress;
    bool saw_events = false;
    compute_blocks({9, 8, 1}, 1, progress,
                   [&](std::size_t) { saw_events = wait_until([&] { return progress.event_calls >= 3; }); });
    EXPECT_TRUE(saw_events);
}

TEST(KernelSchedule, AThrowFromTheEventsLeavesNoWorkerRunning) {
    RecordingProgress progress;
    progress.on_events = [] { throw std::runtime_error("events failed"); };
    std::atomic<int> blocks_computed = 0;
    EXPECT_THROW(compute_blocks({2001, 10, 4}, 4, progress,
                                [&](std::size_t) {
                                    std::this_thread::sleep_for(200us);
                                    ++blocks_computed;
                                }),
                 std::runtime_error);
    // The workers go on to the last block before they are joined, and nothing runs after the return.
    const int at_return = blocks_computed;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(blocks_computed.load(), at_return);
    EXPECT_EQ(at_return, 200);
    EXPECT_EQ(progress.values, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace tables::detail
