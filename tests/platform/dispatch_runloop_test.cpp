/*
 * Tests RunLoop::main(): task order, posts from other threads and from serial queues, containment
 * of exceptions, the drivers run, runUntil, runUntilIdle and stop, timers under real and manual
 * clocks, and sharing the wait with GLib's default context. The ManualTime fixture installs a
 * ManualClock so timers come due only when advanced. Its TearDown runs the loop until idle before
 * clearing the clock, so tasks a test left queued run while its clock is still installed. Every
 * driver call is made from the main thread, which the loop requires.
 */
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ombrix::Clock;
using ombrix::ManualClock;
using ombrix::RunLoop;

namespace {

RunLoop& loop()
{
    return RunLoop::main();
}

// Timers on a manual clock: nothing fires unless the test advances it.
class ManualTime : public ::testing::Test {
protected:
    void SetUp() override { Clock::setShared(clock); }
    void TearDown() override
    {
        loop().runUntilIdle();
        Clock::setShared(nullptr);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

using Strings = std::vector<std::string>;

} // namespace

TEST(MainThread, IsTheInitialThreadOnly)
{
    EXPECT_TRUE(RunLoop::isMain());
    EXPECT_TRUE(ombrix::isMainThread());
    bool onOtherThread = true;
    // isMainThread() is false on a new thread, even though the main loop exists.
    std::thread([&] { onOtherThread = ombrix::isMainThread(); }).join();
    EXPECT_FALSE(onOtherThread);
}

TEST(RunLoopTasks, RunInPostingOrderWithNestedPostsQueuedBehind)
{
    Strings ran;
    loop().dispatch([&] {
        ran.push_back("a");
        loop().dispatch([&] {
            ran.push_back("a.1");
            loop().dispatch([&] { ran.push_back("a.1.1"); });
        });
    });
    loop().dispatch([&] { ran.push_back("b"); });
    loop().dispatch([&] {
        ran.push_back("c");
        loop().dispatch([&] { ran.push_back("c.1"); });
    });
    EXPECT_TRUE(ran.empty()) << "dispatch must never run a task inline";
    loop().runUntilIdle();
    // Each dispatch goes to the back of the queue, so the nesting levels run in waves: a, b, c,
    // then a.1 and c.1, which they posted, then a.1.1.
    EXPECT_EQ(ran, (Strings { "a", "b", "c", "a.1", "c.1", "a.1.1" }));
}

TEST(RunLoopTasks, FromOtherThreadsReachTheMainThreadOnlyThroughTheLoop)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offMain { 0 };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                loop().dispatch([&, t, i] {
                    if (!RunLoop::isMain())
                        ++offMain;
                    seen[t].push_back(i);
                });
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    // Tasks posted from other threads wait for the main loop; none may run on the thread that
    // posted them.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(seen[t].empty()) << "work ran before the main loop was driven";

    loop().runUntilIdle();
    EXPECT_EQ(offMain.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t << " lost its posting order";
    }
}

TEST(RunLoopTasks, ReachTheMainThreadFromASerialQueue)
{
    auto queue = ombrix::DispatchQueue::create("poster");
    std::atomic<bool> ran { false };
    std::atomic<bool> ranOnMain { false };
    queue->async([&] {
        ombrix::DispatchQueue::main()->async([&] {
            ranOnMain = RunLoop::isMain();
            ran = true;
        });
    });
    EXPECT_TRUE(loop().runUntil([&] { return ran.load(); }));
    EXPECT_TRUE(ranOnMain.load());
}

TEST(RunLoopTasks, AThrowingTaskIsContainedAndTheLoopGoesOn)
{
    Strings ran;
    loop().dispatch([] { throw std::runtime_error("boom"); });
    // A thrown value that is not a std::exception is contained too.
    loop().dispatch([] { throw 42; });
    loop().dispatch([&] { ran.push_back("after"); });
    loop().runUntilIdle();
    EXPECT_EQ(ran, Strings { "after" });
}

TEST(RunLoopTasks, ANestedRunUntilInsideATaskStillRunsLaterTasks)
{
    bool inner = false;
    bool outerSawInner = false;
    loop().dispatch([&] {
        loop().dispatch([&] { inner = true; });
        // The outer task drives the loop again from inside itself. The inner task, posted just
        // before, must run within the 2-second limit.
        outerSawInner = loop().runUntil([&] { return inner; }, 2.0);
    });
    loop().runUntilIdle();
    EXPECT_TRUE(outerSawInner);
}

TEST(RunLoopDrivers, RunUntilGivesUpAtItsRealDeadline)
{
    const auto start = std::chrono::steady_clock::now();
    // A false predicate returns false only after the full 50 ms of real time.
    EXPECT_FALSE(loop().runUntil([] { return false; }, 0.05));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // Negative and NaN limits give up at once instead of waiting.
    EXPECT_FALSE(loop().runUntil([] { return false; }, -1.0));
    EXPECT_FALSE(loop().runUntil([] { return false; }, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(loop().runUntil([] { return true; }, 0.0)) << "a predicate that holds needs no time";
}

TEST(RunLoopDrivers, RunUntilNoticesStateSetByAnotherThread)
{
    std::atomic<bool> done { false };
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true; // no event reaches the main context
    });
    // The worker sends no event to the loop, so runUntil must check the predicate again while it
    // waits.
    EXPECT_TRUE(loop().runUntil([&] { return done.load(); }, 5.0));
    worker.join();
}

TEST(RunLoopDrivers, RefuseToRunOffTheMainThread)
{
    bool ran = false;
    loop().dispatch([&] { ran = true; });
    bool untilResult = true;
    std::thread([&] {
        // Off the main thread each driver returns without serving the loop. runUntil gives false
        // even for a predicate that already holds.
        untilResult = loop().runUntil([] { return true; }, 0.1);
        loop().runUntilIdle();
        loop().run(); // would never return if it ran
    }).join();
    EXPECT_FALSE(untilResult);
    // The task is still queued, which shows that none of the three calls ran it.
    EXPECT_FALSE(ran);
    loop().runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(RunLoopDrivers, StopEndsRunFromATaskOrAnotherThread)
{
    Strings ran;
    loop().dispatch([&] { ran.push_back("task"); });
    loop().dispatch([&] { loop().stop(); });
    // run() ends when the task calling stop() has run, after the task posted before it.
    loop().run();
    EXPECT_EQ(ran, Strings { "task" });

    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop().stop();
    });
    // Nothing is queued, so run() blocks until the other thread calls stop() after 20 ms.
    loop().run();
    stopper.join();

    // stop() with nothing running is forgotten, not saved for the next run().
    loop().stop();
    loop().dispatch([&] { ran.push_back("second run"); });
    loop().dispatch([&] { loop().stop(); });
    loop().run();
    EXPECT_EQ(ran, (Strings { "task", "second run" }));
}

TEST(RunLoopDrivers, StopEndsOnlyTheInnermostRun)
{
    Strings ran;
    loop().dispatch([&] {
        loop().dispatch([&] { loop().stop(); });
        // This inner run() is stopped by the task posted just before it. The outer run keeps going
        // until the task posted next stops it.
        loop().run();
        ran.push_back("inner ended");
        loop().dispatch([&] {
            ran.push_back("outer still running");
            loop().stop();
        });
    });
    loop().run();
    EXPECT_EQ(ran, (Strings { "inner ended", "outer still running" }));
}

TEST(RunLoopSystemTime, DispatchAfterFiresOnceItsDelayHasPassed)
{
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration firedAfter {};
    bool fired = false;
    loop().dispatchAfter(0.03, [&] {
        firedAfter = std::chrono::steady_clock::now() - start;
        fired = true;
    });
    // runUntilIdle runs only what is ready and does not wait 30 ms for the timer.
    loop().runUntilIdle();
    EXPECT_FALSE(fired);
    EXPECT_TRUE(loop().runUntil([&] { return fired; }));
    EXPECT_GE(firedAfter, std::chrono::milliseconds(30));
}

TEST(RunLoopSystemTime, RepeatingTimerFiresUntilStopped)
{
    int fires = 0;
    RunLoop::Timer timer([&] { ++fires; });
    // The interval is 5 ms; runUntil then serves the loop until three fires have happened.
    timer.startRepeating(0.005);
    EXPECT_TRUE(loop().runUntil([&] { return fires >= 3; }));
    timer.stop();
    const int atStop = fires;
    // After stop, 30 ms of loop service gives any late fire time to show up, and the count must
    // stay the same.
    loop().runUntil([] { return false; }, 0.03);
    EXPECT_EQ(fires, atStop);
}

TEST_F(ManualTime, TimersFireByDueTimeAndInStartOrderForEqualTimes)
{
    Strings ran;
    loop().dispatchAfter(3.0, [&] { ran.push_back("3s"); });
    loop().dispatchAfter(1.0, [&] { ran.push_back("1s first"); });
    loop().dispatchAfter(2.0, [&] { ran.push_back("2s"); });
    loop().dispatchAfter(1.0, [&] { ran.push_back("1s second"); });
    RunLoop::Timer timer([&] { ran.push_back("1s timer"); });
    // Started after both 1-second dispatchAfter calls, so the timer fires after them at the same
    // due time.
    timer.startOneShot(1.0);

    // Real time passing does nothing: only the manual clock counts.
    EXPECT_FALSE(loop().runUntil([&] { return !ran.empty(); }, 0.03));

    // 0.999 s is still short of 1.0, so nothing may fire yet.
    clock->advance(0.999);
    loop().runUntilIdle();
    EXPECT_TRUE(ran.empty());

    // Now exactly 1.0 s has passed, so all three 1-second entries fire in the order they were
    // started.
    clock->advance(0.001);
    loop().runUntilIdle();
    EXPECT_EQ(ran, (Strings { "1s first", "1s second", "1s timer" }));

    clock->advance(5.0); // both remaining timers are due: earlier due time first
    loop().runUntilIdle();
    EXPECT_EQ(ran, (Strings { "1s first", "1s second", "1s timer", "2s", "3s" }));
}

TEST_F(ManualTime, AdvanceFromAnotherThreadWakesAWaitingRun)
{
    // run() has no polling: only the clock's wake-up can end it through the timer.
    std::atomic<bool> firedByTimer { false };
    loop().dispatchAfter(1.0, [&] {
        firedByTimer = true;
        loop().stop();
    });
    std::atomic<bool> finished { false };
    std::thread driver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The advance comes from another thread while the main thread is blocked in run(). The
        // clock must wake the loop so the timer task can call stop.
        clock->advance(1.0);
        // Safety net so that a missing wake-up fails the test instead of hanging it.
        for (int i = 0; i < 200 && !finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished.load())
            loop().stop();
    });
    loop().run();
    finished = true;
    driver.join();
    EXPECT_TRUE(firedByTimer.load());
}

TEST_F(ManualTime, RepeatingTimerFiresPerIntervalAndSkipsMissedFires)
{
    int fires = 0;
    RunLoop::Timer timer([&] { ++fires; });
    timer.startRepeating(1.0);
    EXPECT_TRUE(timer.isActive());
    // Right after starting, the whole interval remains.
    EXPECT_DOUBLE_EQ(timer.secondsUntilFire(), 1.0);
    for (int second = 1; second <= 3; ++second) {
        clock->advance(1.0);
        loop().runUntilIdle();
        EXPECT_EQ(fires, second);
    }
    clock->advance(5.5); // five intervals missed: one fire, next one a full interval later
    loop().runUntilIdle();
    EXPECT_EQ(fires, 4);
    // The last fire was at 3 s, and the clock is now at 8.5 s. One fire happens, and the next is
    // due at 9.5 s, so 1.0 s remains and the 0.5 s advance below does not reach it.
    EXPECT_DOUBLE_EQ(timer.secondsUntilFire(), 1.0);
    clock->advance(0.5);
    loop().runUntilIdle();
    EXPECT_EQ(fires, 4);

    timer.stop();
    EXPECT_FALSE(timer.isActive());
    // A stopped timer reports zero seconds left, not the old remaining time.
    EXPECT_EQ(timer.secondsUntilFire(), 0.0);
    clock->advance(10.0);
    loop().runUntilIdle();
    EXPECT_EQ(fires, 4);
}

TEST_F(ManualTime, OneShotTimerCanBeStoppedRestartedAndDestroyedFromItsCallback)
{
    int fires = 0;
    RunLoop::Timer stopped([&] { ++fires; });
    stopped.startOneShot(1.0);
    stopped.stop();

    RunLoop::Timer restarted([&] { fires += 10; });
    restarted.startOneShot(1.0);
    clock->advance(0.5);
    // The restart comes at 0.5 s, so the new due time is 1.5 s. The advance to 1.0 s below does
    // not fire it, and the later advance to 1.5 s does.
    restarted.startOneShot(1.0); // due again one second from now, not from the first start
    clock->advance(0.5);
    loop().runUntilIdle();
    EXPECT_EQ(fires, 0);
    EXPECT_TRUE(restarted.isActive());
    clock->advance(0.5);
    loop().runUntilIdle();
    EXPECT_EQ(fires, 10);
    // A one-shot timer is inactive once it has fired.
    EXPECT_FALSE(restarted.isActive());

    std::unique_ptr<RunLoop::Timer> selfDestroying;
    // The callback destroys the timer that is calling it. The test expects this to be allowed and
    // the fire to still count.
    selfDestroying = std::make_unique<RunLoop::Timer>([&] {
        selfDestroying.reset();
        fires += 100;
    });
    selfDestroying->startOneShot(1.0);
    RunLoop::Timer chained([&] { fires += 1000; });
    // Rearming starts chained from inside its callback. chained is then due one second after the
    // 1.0 s fire, at 2.0 s.
    RunLoop::Timer rearming([&] { chained.startOneShot(1.0); });
    rearming.startOneShot(1.0);
    clock->advance(1.0);
    loop().runUntilIdle();
    EXPECT_EQ(selfDestroying, nullptr);
    // 110 is the restarted timer's 10 plus the self-destroying timer's 100; chained has not fired
    // yet.
    EXPECT_EQ(fires, 110);
    clock->advance(1.0);
    loop().runUntilIdle();
    // chained fires at 2.0 s, adding 1000, so the total is 1110.
    EXPECT_EQ(fires, 1110);
}

TEST_F(ManualTime, DelaysThatAreNotPositiveAreOrdinaryTasksAndInfiniteOnesNeverFire)
{
    Strings ran;
    loop().dispatch([&] { ran.push_back("task 1"); });
    loop().dispatchAfter(0.0, [&] { ran.push_back("zero"); });
    loop().dispatchAfter(-3.0, [&] { ran.push_back("negative"); });
    loop().dispatchAfter(std::numeric_limits<double>::quiet_NaN(), [&] { ran.push_back("nan"); });
    loop().dispatch([&] { ran.push_back("task 2"); });
    loop().dispatchAfter(std::numeric_limits<double>::infinity(), [&] { ran.push_back("never"); });
    loop().runUntilIdle();
    // Zero, negative and NaN delays run as ordinary tasks in posting order between the plain
    // dispatches; only the infinite delay is left out.
    EXPECT_EQ(ran, (Strings { "task 1", "zero", "negative", "nan", "task 2" }));
    // Even an advance of 1e300 does not fire the infinite delay.
    clock->advance(1e300);
    loop().runUntilIdle();
    EXPECT_EQ(ran.size(), 5u);
}

TEST_F(ManualTime, ATimerKeepsTheClockItStartedOn)
{
    int fires = 0;
    RunLoop::Timer timer([&] { ++fires; });
    timer.startOneShot(1.0);
    auto other = std::make_shared<ManualClock>();
    // The timer was started on the first clock. Advancing the newly shared clock must not fire it,
    // while advancing the old one must.
    Clock::setShared(other);
    other->advance(5.0);
    loop().runUntilIdle();
    EXPECT_EQ(fires, 0);
    clock->advance(1.0);
    loop().runUntilIdle();
    EXPECT_EQ(fires, 1);
}

namespace {

// Shared with the GLib callbacks below through the user-data pointer; it counts how often each
// kind of source ran.
struct GlibCounter {
    int idles = 0;
    int timeouts = 0;
};

} // namespace

TEST_F(ManualTime, GlibSourcesAreServedWhileTheLoopWaits)
{
    // The loop waits on a manual-clock timer that never comes due; GLib's own sources on the
    // default context still run during the wait.
    bool timerFired = false;
    // Sixty manual seconds never pass during the waits, so this timer keeps the loop waiting
    // instead of idle.
    loop().dispatchAfter(60.0, [&] { timerFired = true; });
    GlibCounter counter;
    // The idle source removes itself after one run. The timeout below runs every 10 ms and removes
    // itself on its third run.
    g_idle_add(
        [](gpointer data) -> gboolean {
            ++static_cast<GlibCounter*>(data)->idles;
            return G_SOURCE_REMOVE;
        },
        &counter);
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<GlibCounter*>(data);
            return ++c->timeouts < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        &counter);
    EXPECT_TRUE(loop().runUntil([&] { return counter.idles == 1 && counter.timeouts == 3; }));
    EXPECT_FALSE(timerFired);

    // The same holds while run() serves the loop.
    g_timeout_add(
        5,
        [](gpointer) -> gboolean {
            // A GLib timeout stops run(), which shows run() also serves the default context while
            // it waits.
            RunLoop::main().stop();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    loop().run();

    // Only now does the 60-second timer come due, so it fires on the next pass through the loop.
    clock->advance(60.0);
    loop().runUntilIdle();
    EXPECT_TRUE(timerFired);
}
