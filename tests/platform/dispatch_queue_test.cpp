/*
 * Tests DispatchQueue in both its serial and main forms, together with DispatchSemaphore and
 * DispatchOnce. Serial-queue tests post work, then use drain(), a synchronous empty task, as a
 * barrier before checking what ran. The SerialQueueManualTime fixture installs a ManualClock as
 * the shared clock, so delayed tasks in those tests come due only when the test advances it; tests
 * outside that fixture use real time. Main-queue work runs only while the test thread drives
 * RunLoop::main(), so those tests call runUntil or runUntilIdle instead of blocking.
 */
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ombrix::Clock;
using ombrix::DispatchOnce;
using ombrix::DispatchQueue;
using ombrix::DispatchSemaphore;
using ombrix::ManualClock;
using ombrix::RunLoop;

namespace {

using Strings = std::vector<std::string>;

// A record of what ran, callable from any thread.
class Journal {
public:
    // Takes the entry by value and moves it into the vector while the lock is held, so tasks on
    // several threads can record into one journal.
    void add(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    Strings entries() const
    {
        // Returns a copy taken under the lock, so the caller can compare it while queue threads
        // keep appending.
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    Strings entries_;
};

// Waits until every task posted to `queue` so far has run.
void drain(const std::shared_ptr<DispatchQueue>& queue)
{
    // This works only because a serial queue runs its tasks in posting order: the empty task
    // returns once every earlier task is done. Tasks posted later, including ones posted by those
    // tasks, may still be pending.
    queue->sync([] {});
}

class SerialQueueManualTime : public ::testing::Test {
protected:
    // The manual clock must be shared before any queue is created or any delay is posted in the
    // test. TearDown clears it so that later tests use real time again.
    void SetUp() override { Clock::setShared(clock); }
    void TearDown() override { Clock::setShared(nullptr); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

} // namespace

TEST(SerialQueue, RunsTasksInPostingOrderOnOneThreadOfItsOwn)
{
    auto queue = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->label(), "LIVENESS_BUFFER_QUEUE");
    EXPECT_FALSE(queue->isMainQueue());
    EXPECT_FALSE(queue->isCurrent());

    // The queue is held at a gate until everything is posted, so that the task posted from
    // within the first task has a known place: behind all of them.
    DispatchSemaphore gate(0);
    // The first task blocks until all 500 tasks are posted, so task 0's own post lands behind task
    // 499 and not in the middle of the list.
    queue->async([&] { gate.wait(); });
    constexpr int kTasks = 500;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> misplaced { 0 };
    for (int i = 0; i < kTasks; ++i) {
        queue->async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            // Each task checks that it runs off the main thread and that the queue sees itself as
            // current. The atomic lets the test read this result after the queue's thread has
            // written it.
            if (ombrix::isMainThread() || !queue->isCurrent() || DispatchQueue::current() != queue
                || DispatchQueue::main()->isCurrent())
                ++misplaced;
            // Only task 0 posts, so exactly one -1 ends up last. That makes the expected size
            // kTasks + 1, that is 501.
            if (i == 0)
                queue->async([&] { order.push_back(-1); });
        });
    }
    gate.signal();
    drain(queue); // the first task has run, so the task it posted is queued
    // The -1 task was queued behind the first drain's empty task, so a second barrier is needed to
    // see it run.
    drain(queue);
    ASSERT_EQ(order.size(), static_cast<size_t>(kTasks + 1));
    for (int i = 0; i < kTasks; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_EQ(order.back(), -1);
    EXPECT_EQ(misplaced.load(), 0);
    // The tasks ran on a thread other than the test thread, and the loop below checks it was the
    // same thread for every task.
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const auto& id : threads)
        ASSERT_EQ(id, threads.front());
}

TEST(SerialQueue, KeepsEachPostingThreadsOrderAndRunsOneTaskAtATime)
{
    auto queue = DispatchQueue::create("fan-in");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> running { 0 };
    std::atomic<int> overlaps { 0 };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue->async([&, t, i] {
                    // fetch_add returns the count from before the increment. A nonzero value means
                    // another task was running at the same moment.
                    if (running.fetch_add(1) != 0)
                        ++overlaps;
                    seen[t].push_back(i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    // All posters are joined first, so every task is already queued when the barrier is posted.
    drain(queue);
    EXPECT_EQ(overlaps.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST(SerialQueue, SyncWaitsForItsTaskAndRunsInlineWhenAlreadyOnTheQueue)
{
    auto queue = DispatchQueue::create("sync");
    Strings ran;
    // The slow task is queued ahead of the sync, so the sync must wait at least 10 ms for it.
    // "slow async" is expected first.
    queue->async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ran.push_back("slow async");
    });
    bool syncFinished = false;
    queue->sync([&] {
        ran.push_back("outer sync");
        queue->sync([&] { ran.push_back("nested sync"); }); // would deadlock if posted
        // An async call made inside a sync task is queued behind it, so it runs only after the
        // outer sync returns.
        queue->async([&] { ran.push_back("posted from sync"); });
        syncFinished = true;
    });
    EXPECT_TRUE(syncFinished);
    drain(queue);
    EXPECT_EQ(ran, (Strings { "slow async", "outer sync", "nested sync", "posted from sync" }));
}

TEST(SerialQueue, SyncHandsATaskExceptionToItsCallerAndAsyncContainsIt)
{
    auto queue = DispatchQueue::create("throws");
    // The exception thrown inside the sync task reaches the caller of sync, on the posting thread.
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("bad frame"); }), std::runtime_error);
    // An exception from an async task has no caller to go to. The queue must go on running, which
    // the next sync proves.
    queue->async([] { throw std::logic_error("nobody to catch this"); });
    bool stillRunning = false;
    queue->sync([&] { stillRunning = true; });
    EXPECT_TRUE(stillRunning);
}

TEST(SerialQueue, TwoQueuesCanSyncIntoEachOther)
{
    auto first = DispatchQueue::create("first");
    auto second = DispatchQueue::create("second");
    Strings ran;
    // The first queue's thread stays blocked in this sync while the second queue runs. The async
    // back to the first queue therefore runs only after this outer sync ends, which is why
    // drain(first) is needed.
    first->sync([&] {
        second->sync([&] {
            ran.push_back(DispatchQueue::current()->label());
            first->async([&] { ran.push_back("back on " + DispatchQueue::current()->label()); });
        });
    });
    drain(first);
    EXPECT_EQ(ran, (Strings { "second", "back on first" }));
}

TEST(SerialQueue, GoingAwayDrainsPostedTasksAndEndsItsThread)
{
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto queue = DispatchQueue::create("short-lived");
    for (int i = 0; i < 50; ++i) {
        queue->async([ran] {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++*ran;
        });
    }
    queue.reset(); // joins: everything posted has run when this returns
    EXPECT_EQ(ran->load(), 50);
    // A count of one means every task closure, with its copy of ran, was destroyed once it had
    // run.
    EXPECT_EQ(ran.use_count(), 1) << "the tasks' captures must be released";
}

TEST(SerialQueue, TheLastReferenceMayGoInsideItsOwnTask)
{
    DispatchSemaphore finished(0);
    DispatchSemaphore release(0);
    std::weak_ptr<DispatchQueue> observer;
    {
        auto queue = DispatchQueue::create("self-owned");
        observer = queue;
        // This task holds the only strong reference once the local one is reset. Dropping it on
        // the queue's own thread must neither deadlock nor skip the task posted after it.
        queue->async([&release, keep = queue]() mutable {
            release.wait();
            keep.reset(); // the queue goes away on its own thread
        });
        queue->async([&finished] { finished.signal(); }); // still drained afterwards
        queue.reset();
        release.signal();
    }
    // The five-second limit turns a hang into a failed wait.
    EXPECT_TRUE(finished.wait(5.0));
    EXPECT_TRUE(observer.expired());
}

TEST(MainQueue, PostsToTheMainLoopAndSyncsFromOtherThreads)
{
    auto main = DispatchQueue::main();
    EXPECT_TRUE(main->isMainQueue());
    EXPECT_TRUE(main->isCurrent());
    EXPECT_EQ(DispatchQueue::current(), main);
    // main() returns the same shared object every time it is called.
    EXPECT_EQ(main, DispatchQueue::main());

    bool inline_ = false;
    main->sync([&] { inline_ = true; }); // on the main thread: runs at once
    EXPECT_TRUE(inline_);

    auto queue = DispatchQueue::create("worker");
    std::atomic<bool> syncedOnMain { false };
    std::atomic<bool> syncReturned { false };
    queue->async([&] {
        // The worker blocks until the main thread runs its task. runUntil below keeps the main
        // loop turning, or this sync would never return.
        DispatchQueue::main()->sync([&] { syncedOnMain = ombrix::isMainThread(); });
        syncReturned = true;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return syncReturned.load(); }));
    EXPECT_TRUE(syncedOnMain.load());

    std::shared_ptr<DispatchQueue> onPlainThread = main;
    // The pointer starts as the main queue, so a nullptr result shows the plain thread really
    // replaced it.
    std::thread([&] { onPlainThread = DispatchQueue::current(); }).join();
    EXPECT_EQ(onPlainThread, nullptr);
}

TEST_F(SerialQueueManualTime, AfterFiresWhenTheClockIsAdvancedInDueOrder)
{
    auto queue = DispatchQueue::create("delayed");
    Journal journal;
    queue->after(2.0, [&] { journal.add("2s"); });
    queue->after(1.0, [&] { journal.add("1s first"); });
    queue->after(1.0, [&] { journal.add("1s second"); });
    // A zero delay runs without any clock advance. The two 1-second tasks must keep their posting
    // order.
    queue->after(0.0, [&] { journal.add("now"); });

    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // real time does not count
    drain(queue);
    EXPECT_EQ(journal.entries(), Strings { "now" });

    clock->advance(1.0);
    // Advancing one second makes both 1-second tasks due, in posting order; the 2-second task is
    // still one second away.
    drain(queue); // what the advance made due is queued ahead of this sync
    EXPECT_EQ(journal.entries(), (Strings { "now", "1s first", "1s second" }));

    clock->advance(1.0);
    drain(queue);
    EXPECT_EQ(journal.entries(), (Strings { "now", "1s first", "1s second", "2s" }));
}

// A due time posted as a time stays that time: the clock moving between the caller's reading
// and the post does not push it back. A time already passed runs at once; one that never comes
// is dropped. Both kinds of queue.
TEST_F(SerialQueueManualTime, AtKeepsItsTimeHoweverTheClockMovedSinceItWasRead)
{
    for (const bool onMain : { false, true }) {
        SCOPED_TRACE(onMain ? "main queue" : "serial queue");
        auto queue = onMain ? DispatchQueue::main() : DispatchQueue::create("at");
        auto settle = [&] {
            if (onMain)
                RunLoop::main().runUntilIdle();
            else
                drain(queue);
        };
        Journal journal;
        // The clock is shared across both loop iterations, so each iteration takes a fresh
        // reading. For example, if read is r, the clock is at r + 0.5 when the tasks are posted,
        // and the "due" task waits for r + 1.0.
        const double read = clock->monotonic();
        clock->advance(0.5); // after the reading, before the post
        queue->at(read + 1.0, [&] { journal.add("due"); });
        queue->at(read, [&] { journal.add("passed"); });
        // A NaN time is expected never to run, even after the 1e6 advance below, the same as an
        // infinite time.
        queue->at(std::numeric_limits<double>::quiet_NaN(), [&] { journal.add("nan"); });
        queue->at(std::numeric_limits<double>::infinity(), [&] { journal.add("never"); });
        settle();
        EXPECT_EQ(journal.entries(), Strings { "passed" });

        // This brings the clock to r + 1.0 exactly, so a due time equal to the clock counts as
        // due.
        clock->advance(0.5); // exactly the time given
        settle();
        EXPECT_EQ(journal.entries(), (Strings { "passed", "due" }));
        clock->advance(1e6);
        settle();
        EXPECT_EQ(journal.entries(), (Strings { "passed", "due" }));
    }
}

TEST_F(SerialQueueManualTime, DelayedTasksNotYetDueAreDroppedWhenTheQueueGoes)
{
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    auto queue = DispatchQueue::create("dropping");
    bool ran = false;
    // The task holds the second reference to the shared int. Resetting the local one next leaves
    // the task as its only owner.
    queue->after(5.0, [&ran, capture] { ran = true; });
    capture.reset();
    queue.reset();
    EXPECT_FALSE(ran);
    // The 5-second task never came due, and destroying the queue destroyed its closure too,
    // without running it.
    EXPECT_TRUE(watch.expired()) << "the dropped task's captures must be released";
}

TEST(SerialQueueSystemTime, AfterFiresOnceItsDelayHasPassed)
{
    auto queue = DispatchQueue::create("real-time");
    DispatchSemaphore fired(0);
    const auto start = std::chrono::steady_clock::now();
    queue->after(0.02, [&] { fired.signal(); });
    ASSERT_TRUE(fired.wait(5.0));
    // At least 20 ms of real time must have passed before the task ran; the 5-second wait only
    // keeps a failure from hanging.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(DispatchSemaphore, CountsSignalsAndRefusesWhenEmpty)
{
    struct Case {
        long initial;
        int signals;
        int expectedTakes;
    };
    // The takes are initial plus signals, with a negative start counted as zero. For example, {1,
    // 1} gives 2 takes, and {-4, 1} gives 1.
    const Case cases[] = {
        { 0, 0, 0 },
        { 2, 0, 2 },
        { 0, 3, 3 },
        { 1, 1, 2 },
        { -4, 1, 1 }, // a negative start counts as zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "initial " << c.initial << ", signals " << c.signals);
        DispatchSemaphore semaphore(c.initial);
        for (int i = 0; i < c.signals; ++i)
            semaphore.signal();
        for (int i = 0; i < c.expectedTakes; ++i)
            EXPECT_TRUE(semaphore.wait(0.0));
        EXPECT_FALSE(semaphore.wait(0.0));
        // A negative or NaN limit fails at once without blocking, unlike the wait() with no
        // argument used further down.
        EXPECT_FALSE(semaphore.wait(-1.0));
        EXPECT_FALSE(semaphore.wait(std::numeric_limits<double>::quiet_NaN()));
    }
}

TEST(DispatchSemaphore, TimedWaitGivesUpAfterItsLimitAndWakesOnSignal)
{
    DispatchSemaphore semaphore(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.wait(0.03));
    // A failed timed wait must not return before its 30 ms limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.wait(5.0));
    signaller.join();
}

TEST(DispatchSemaphore, WaitWithoutLimitBlocksUntilSignalled)
{
    // The shape of a blocking upload: take the semaphore, start the work, wait forever.
    for (double forever : { -1.0, std::numeric_limits<double>::infinity(), 1e300 }) {
        SCOPED_TRACE(forever);
        DispatchSemaphore semaphore(1);
        // This takes the only count, so the next wait blocks until the completion thread signals.
        semaphore.wait();
        std::atomic<bool> completed { false };
        std::thread completion([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            completed = true;
            semaphore.signal();
        });
        // wait() with no argument and wait(infinity) or wait(1e300) must all block until the
        // signal, not time out.
        if (forever < 0)
            semaphore.wait();
        else
            EXPECT_TRUE(semaphore.wait(forever));
        EXPECT_TRUE(completed.load());
        completion.join();
    }
}

TEST(DispatchSemaphore, MaySafelyBeDestroyedByTheWaiterRightAfterTheSignal)
{
    // sync() and callers like it keep the semaphore on the waiting thread's stack.
    auto queue = DispatchQueue::create("signaller");
    for (int i = 0; i < 2000; ++i) {
        // The semaphore is on this stack frame and is destroyed as soon as wait returns, while the
        // queue thread may still be inside signal. The 2000 rounds give that overlap many chances
        // to occur.
        DispatchSemaphore done(0);
        queue->async([&done] { done.signal(); });
        done.wait();
    }
}

TEST(DispatchOnce, RunsItsBlockOnceAcrossThreadsAndEveryCallerSeesItDone)
{
    DispatchOnce once;
    std::atomic<int> runs { 0 };
    std::atomic<bool> initialised { false };
    std::atomic<int> sawUninitialised { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            once([&] {
                ++runs;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                initialised = true;
            });
            // A caller that returned from once before the block finished would see initialised
            // still false.
            if (!initialised.load())
                ++sawUninitialised;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawUninitialised.load(), 0);
    EXPECT_TRUE(once.hasRun());
}

TEST(DispatchOnce, ABlockThatThrowsLeavesTheGuardOpen)
{
    DispatchOnce once;
    // The exception passes out of once, and the guard stays unset so a later call can still run.
    EXPECT_THROW(once([] { throw std::runtime_error("not yet"); }), std::runtime_error);
    EXPECT_FALSE(once.hasRun());
    int runs = 0;
    // The first block that returns normally marks the guard, so the second block is skipped and
    // runs stays 1.
    once([&] { ++runs; });
    once([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}
