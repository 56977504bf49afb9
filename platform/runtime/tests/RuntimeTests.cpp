#include "platform/runtime/AsioMainExecutor.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/HeapTrimmer.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/runtime/ParallelFor.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/SystemClock.hpp"
#include "platform/runtime/ThreadHeaps.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "testing/Eventually.hpp"
#include "testing/Patience.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsItemsOneAtATimeInOrder) {
    SerialQueue queue("com.veltar.quillmoor.test");
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 1000; ++i) {
        queue.post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    runAndWait(queue, [] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(queue.label(), "com.veltar.quillmoor.test");
}

TEST(SerialQueueTest, KnowsWhenItIsCurrent) {
    SerialQueue queue("a");
    SerialQueue other("b");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(runAndWait(queue, [&] { return queue.isCurrent() && !other.isCurrent(); }));
}

TEST(ParallelForTest, RunsEveryTaskOnceEvenFromEveryPoolThreadAtOnce) {
    // Two pool threads, each running a parallelFor of many tasks: neither may wait for a task that only a
    // busy thread could start.
    WorkerPool pool(2);
    constexpr int tasks = 200;
    std::vector<std::atomic<int>> runs(2 * tasks);
    std::promise<void> first, second;
    pool.post([&] {
        parallelFor(pool, tasks, [&](int i) { ++runs[std::size_t(i)]; });
        first.set_value();
    });
    pool.post([&] {
        parallelFor(pool, tasks, [&](int i) { ++runs[std::size_t(tasks + i)]; });
        second.set_value();
    });
    first.get_future().wait();
    second.get_future().wait();
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    parallelFor(pool, 0, [](int) { ADD_FAILURE() << "no task to run"; });
}

/// The threads a piece of work ran on, and how often it ran.
struct ThreadsSeen {
    std::mutex lock;
    std::set<std::thread::id> threads;
    int runs = 0;

    std::function<void()> recorder() {
        return [this] {
            std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
            ++runs;
        };
    }
    int count() {
        std::lock_guard guard(lock);
        return runs;
    }
};

TEST(WorkerPoolTest, OnEachThreadRunsTheWorkOnceOnEveryIdleThread) {
    ThreadsSeen seen;
    WorkerPool pool(4);
    pool.onEachThread(seen.recorder(), testing::patience);
    ASSERT_TRUE(testing::eventually([&] { return seen.count() == 4; }));
    std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.threads.size(), 4u) << "a thread took two while another was idle";
}

TEST(WorkerPoolTest, OnEachThreadWaitsForABusyThreadOnlyAsLongAsItsPatience) {
    ThreadsSeen seen;
    std::promise<void> gate;
    WorkerPool pool(2);
    pool.post([opened = gate.get_future().share()] { opened.wait(); });
    pool.onEachThread(seen.recorder(), 50ms);
    EXPECT_TRUE(testing::eventually([&] { return seen.count() == 2; })) << "the idle thread waited on";
    gate.set_value();
    std::lock_guard guard(seen.lock);
    EXPECT_EQ(seen.threads.size(), 1u) << "both runs on the idle thread";
}

TEST(HeapTrimmerTest, AtEachTrimMomentEveryListedThreadRunsWorkUntilItsOwnerGoes) {
    // A thread that went idle frees nothing large, so its heap would keep its free top: the trimmer has it free
    // a block then.
    auto clock = std::make_shared<ManualClock>();
    std::atomic<int> asked = 0;
    auto listing = std::make_unique<ThreadHeaps::Listing>([&](const std::function<void()>& work) {
        ++asked;
        work();
    });
    WorkerPool pool(1);
    const auto trimmer = HeapTrimmer::start(clock, pool, 1min);
    clock->advance(59s);
    EXPECT_EQ(asked, 0);
    clock->advance(1s);
    EXPECT_EQ(asked, 1) << "at the first moment";
    clock->advance(61s);
    EXPECT_EQ(asked, 2) << "at the next";
    listing.reset();
    clock->advance(61s);
    EXPECT_EQ(asked, 2) << "after the owner went";
    trimmer->stop();
}

TEST(AwaitTest, PassesResultsAndExceptions) {
    SerialQueue queue("await");
    EXPECT_EQ(runAndWait(queue, [] { return 42; }), 42);
    EXPECT_THROW(runAndWait(queue, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    std::promise<int> never;
    auto future = never.get_future();
    EXPECT_FALSE(waitFor(future, 1ms));
}

TEST(AwaitTest, RunOnQueueRunsOnTheQueueAndInlineFromItsOwnWork) {
    SerialQueue queue("await");
    EXPECT_TRUE(runOnQueue(queue, [&] { return queue.isCurrent(); }));
    // From the queue's own work a wait for the queue would never end; the nested work runs at once instead.
    const auto nested = runAndWait(queue, [&] {
        return runOnQueue(queue, [&] { return std::make_pair(queue.isCurrent(), 7); });
    });
    EXPECT_EQ(nested, std::make_pair(true, 7));
    EXPECT_THROW(runOnQueue(queue, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

#ifdef QUILLMOOR_QUEUE_CHECKS
TEST(SerialQueueDeathTest, QueueOwnedWorkOffItsQueueStopsTheProcessNamingTheQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the worker pool's threads are running
    SerialQueue queue("com.veltar.quillmoor.test.owned");
    runAndWait(queue, [&] { queue.assertCurrent(); });
    EXPECT_DEATH(queue.assertCurrent(),
                 "com.veltar.quillmoor.test.owned: a method that belongs to this queue ran off it");
}
#endif

TEST(ManualClockTest, FiresDueTimersInOrderAndSkipsCancelled) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::string> fired;
    clock.schedule(2s, [&] { fired.push_back("b"); });
    clock.schedule(1s, [&] {
        fired.push_back("a");
        clock.schedule(500ms, [&] { fired.push_back("a2"); });
    });
    auto cancelled = clock.schedule(1500ms, [&] { fired.push_back("never"); });
    clock.schedule(2s, [&] { fired.push_back("c"); });
    cancelled.cancel();
    clock.advance(999ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1s);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "a2"}));
    clock.advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "a2", "b", "c"}));
    EXPECT_EQ(clock.now() - start, 2s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(AsioMainExecutorTest, PostAfterAndRepeatingRunInVirtualTime) {
    auto clock = std::make_shared<ManualClock>();
    AsioMainExecutor main(clock);
    std::atomic<int> ticks{0};
    std::atomic<bool> later{false};
    auto repeat = main.repeating(1s, [&] {
        EXPECT_TRUE(main.isMainThread());
        ++ticks;
    });
    main.postAfter(10s, [&] { later = true; });
    for (int i = 0; i < 3; ++i) {
        clock->advance(1s);
        runAndWait(main, [] {}); // let the posted tick run before the next advance schedules again
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(later);
    repeat.cancel();
    clock->advance(10s);
    runAndWait(main, [] {});
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(later);
}

TEST(SystemClockTest, ScheduledWorkRunsAfterTheDelay) {
    auto clock = Clock::system();
    std::promise<Clock::TimePoint> fired;
    auto future = fired.get_future();
    const auto start = clock->now();
    clock->schedule(20ms, [&] { fired.set_value(clock->now()); });
    auto when = waitFor(future, 5s);
    ASSERT_TRUE(when);
    EXPECT_GE(*when - start, 20ms);
}

TEST(SystemClockTest, ACancelledTimerLetsGoOfItsWorkAtOnce) {
    // A shell detached for ten minutes and attached again a moment later: what its timer's work holds must not
    // stay for the ten minutes, or a device that reattaches often piles them up.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    const TimerHandle handle = Clock::system()->schedule(std::chrono::minutes(10), [held] {});
    held.reset();
    handle.cancel();
    EXPECT_TRUE(testing::eventually([&] { return watched.expired(); })) << "the cancelled work is still held";
}

TEST(SystemClockTest, AClockLetGoOfByItsOwnTimersWorkEndsAndDropsItsUnfiredTimers) {
    // Only the work of one of its timers holds the clock, as when the last owner of a capture stream lets go
    // while a tick fires: the clock ends on its own thread, which cannot wait for itself.
    auto clock = std::make_shared<SystemClock>();
    auto heldByALaterTimer = std::make_shared<int>(0);
    const std::weak_ptr<int> later = heldByALaterTimer;
    clock->schedule(std::chrono::hours(1), [heldByALaterTimer] {});
    heldByALaterTimer.reset();
    auto lastHolder = std::make_shared<std::shared_ptr<SystemClock>>(std::move(clock));
    std::atomic<bool> ran{false};
    (*lastHolder)->schedule(1ms, [lastHolder, &ran] {
        lastHolder->reset();
        ran = true;
    });
    EXPECT_TRUE(testing::eventually([&] { return ran && later.expired(); }))
        << "the unfired timer's work goes with the clock";
}

/// Keeps a timer armed on `clock` at all times. Each firing posts to the queue and to the pool itself, as the
/// services' time-outs do, and each timer holds the clock, as the services do.
void keepTicking(std::shared_ptr<Clock> clock, SerialQueue queue) {
    clock->schedule(1ms, [clock, queue]() mutable {
        queue.post([] {});
        WorkerPool::shared().post([] {});
        keepTicking(std::move(clock), std::move(queue));
    });
}

/// Whatever else a process tears down at exit: made before the runtime, so it goes after it, and slow enough
/// for armed timers to fire meanwhile.
struct SlowTeardown {
    ~SlowTeardown() { std::this_thread::sleep_for(300ms); }
};

TEST(ProcessRuntimeTest, AProcessExitsCleanlyWithTimersArmed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static SlowTeardown teardown;
            // The clock is asked for before the pool, as a service does that takes its clock first.
            auto clock = Clock::system();
            SerialQueue queue("com.veltar.quillmoor.test.exit");
            keepTicking(clock, queue);
            runAndWait(queue, [] {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quillmoor
