/*
 * Tests the clock abstraction: a real system clock, a manual clock that only moves when a test
 * steps it, a process-wide shared clock that tests may swap out, and change observers told
 * whenever a clock moves. On ManualClock, advance moves monotonic and wall time together, while
 * setting wall or absolute time moves only wall time. Refused steps change nothing and notify no
 * one. Tests that install a shared clock use a fixture that restores the system clock afterwards.
 */
#include "Platform/Dispatch/Clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using ombrix::Clock;
using ombrix::ManualClock;
using ombrix::SystemClock;

namespace {

// Reads wall time directly from std::chrono as seconds since the system_clock epoch, giving an
// independent reference to bracket SystemClock::wallTime.
double systemSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Restores the system clock whatever a test installed.
class SharedClockTest : public ::testing::Test {
protected:
    // Passing nullptr brings back the system clock, as the shared-clock test checks; without this
    // a ManualClock installed by one test would leak into later tests.
    void TearDown() override { Clock::setShared(nullptr); }
};

} // namespace

TEST(SystemClock, ReadsRealTimeInBothOrigins)
{
    SystemClock clock;
    const double before = systemSeconds();
    const double wall = clock.wallTime();
    const double after = systemSeconds();
    // The 1 ms slack on each side absorbs rounding between the two ways of reading the same clock.
    EXPECT_GE(wall, before - 0.001);
    EXPECT_LE(wall, after + 0.001);
    // absoluteTime is wall time shifted by a fixed 978307200 s; the 10 ms tolerance covers the gap
    // between the two reads.
    EXPECT_NEAR(clock.absoluteTime(), clock.wallTime() - 978307200.0, 0.01);
    EXPECT_TRUE(clock.advancesByItself());
}

TEST(SystemClock, MonotonicNeverGoesBackAndFollowsRealTime)
{
    SystemClock clock;
    double previous = clock.monotonic();
    // A thousand back-to-back reads must never decrease; ASSERT stops at the first one that does.
    for (int i = 0; i < 1000; ++i) {
        const double now = clock.monotonic();
        ASSERT_GE(now, previous);
        previous = now;
    }
    const double start = clock.monotonic();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Only a lower bound is checked because sleeps may overrun; 0.019 leaves 1 ms for timer
    // granularity.
    EXPECT_GE(clock.monotonic() - start, 0.019);
}

TEST(ManualClock, StartsWhereToldAndMovesOnlyWhenAdvanced)
{
    ManualClock defaults;
    // Defaults are monotonic 1000 and absolute 100, so wall time starts at 978307300.
    EXPECT_EQ(defaults.monotonic(), 1000.0);
    EXPECT_EQ(defaults.absoluteTime(), 100.0);
    EXPECT_FALSE(defaults.advancesByItself());

    // The second argument is wall time, so absolute starts at 100.9; advancing 9.1 gives monotonic
    // 14.1 and absolute 110.0, and the sleep shows real time passing does not move it.
    ManualClock clock(5.0, 978307200.0 + 100.9);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(clock.monotonic(), 5.0);
    clock.advance(9.1);
    EXPECT_DOUBLE_EQ(clock.monotonic(), 14.1);
    EXPECT_DOUBLE_EQ(clock.absoluteTime(), 110.0);
}

TEST(ManualClock, RefusesStepsThatWouldMoveTimeBackOrBreakIt)
{
    // Each step is refused, including a tiny negative one, NaN and both infinities, so both
    // readings stay at their defaults.
    const double steps[] = { -1.0, -0.0001, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
    for (double step : steps) {
        SCOPED_TRACE(step);
        ManualClock clock;
        clock.advance(step);
        EXPECT_EQ(clock.monotonic(), 1000.0);
        EXPECT_EQ(clock.absoluteTime(), 100.0);
    }
}

TEST(ManualClock, WallTimeJumpsAloneWhileMonotonicStays)
{
    ManualClock clock;
    clock.setWallTime(1700000000.5);
    EXPECT_EQ(clock.wallTime(), 1700000000.5);
    EXPECT_EQ(clock.absoluteTime(), 1700000000.5 - 978307200.0);
    // Absolute -5 puts wall time at 978307200 - 5 = 978307195 with monotonic still 1000; advancing
    // 2 then moves wall time to 978307197.
    clock.setAbsoluteTime(-5.0); // before 2001 is a valid wall time
    EXPECT_EQ(clock.wallTime(), 978307195.0);
    EXPECT_EQ(clock.monotonic(), 1000.0);
    clock.advance(2.0);
    EXPECT_EQ(clock.wallTime(), 978307197.0);
}

TEST_F(SharedClockTest, SharedIsTheSystemClockUntilATestInstallsAnother)
{
    // dynamic_pointer_cast tells the default SystemClock apart from an installed clock.
    EXPECT_NE(std::dynamic_pointer_cast<SystemClock>(Clock::shared()), nullptr);
    auto manual = std::make_shared<ManualClock>();
    Clock::setShared(manual);
    EXPECT_EQ(Clock::shared(), manual);
    manual->advance(3.0);
    // shared() hands back the installed instance itself, so the advance made through manual shows:
    // 1000 + 3.
    EXPECT_EQ(Clock::shared()->monotonic(), 1003.0);
    Clock::setShared(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SystemClock>(Clock::shared()), nullptr);
}

TEST(ClockObservers, AreToldOfEveryMoveUntilRemoved)
{
    ManualClock clock;
    int calls = 0;
    // Registered through a static call rather than on this instance, yet the local clock's two
    // accepted moves reach it.
    auto id = Clock::addChangeObserver([&] { ++calls; });
    clock.advance(1.0);
    clock.setWallTime(5.0);
    clock.advance(-1.0); // refused: nothing moved, nobody is woken
    EXPECT_EQ(calls, 2);
    Clock::removeChangeObserver(id);
    clock.advance(1.0);
    EXPECT_EQ(calls, 2);
    Clock::removeChangeObserver(id); // removing twice is harmless
}

TEST(ClockObservers, RemovalWaitsForACallInFlight)
{
    // The observer's state is freed right after removal while another thread keeps moving
    // the clock; a call still running (or starting) after removal would touch freed memory.
    ManualClock clock;
    std::atomic<bool> stop { false };
    // The mover keeps advancing, so observer calls may be running at the very moment of removal.
    std::thread mover([&] {
        while (!stop.load())
            clock.advance(0.001);
    });
    for (int round = 0; round < 200; ++round) {
        auto calls = std::make_unique<std::atomic<int>>(0);
        // Each call adds 1 twice with a yield between, so an odd count after removal means a call
        // was still mid-way when removeChangeObserver returned.
        auto id = Clock::addChangeObserver([counter = calls.get()] {
            counter->fetch_add(1);
            std::this_thread::yield();
            counter->fetch_add(1);
        });
        std::this_thread::yield();
        Clock::removeChangeObserver(id);
        // If removal waits for running calls and blocks new ones, the count is even and fixed
        // here, so freeing the counter below cannot race.
        const int seen = calls->load();
        EXPECT_EQ(seen % 2, 0) << "an observer call was still running after removal";
        calls.reset();
    }
    stop = true;
    mover.join();
}
