#pragma once
// Clock: the one source of time for the SDK's timers, delays, frame rates and time limits.
//
// Everything that measures time reads Clock::shared(): the system clock in production, a
// ManualClock in tests that want to step time deterministically.
//
//   auto clock = std::make_shared<ManualClock>();
//   Clock::setShared(clock);
//   RunLoop::main().dispatchAfter(2.0, [] { ... });
//   clock->advance(2.0);                 // the task is now due; the waiting loop wakes up
//   RunLoop::main().runUntilIdle();      // and runs it
//   Clock::setShared(nullptr);           // back to the system clock
//
// Waiters (the main run loop, serial queues) keep the clock their timer was started with.
// A clock that advances by itself (advancesByItself() == true) is waited on in real time; any
// other clock is waited on until it announces a change through notifyChanged().

#include <cstdint>
#include <functional>
#include <memory>

namespace ombrix {

class Clock {
public:
    // Seconds between 1970-01-01 and 2001-01-01 (UTC), the origin of absolute time.
    static constexpr double kAbsoluteTimeOffset = 978307200.0;

    virtual ~Clock();

    // Seconds from an arbitrary origin; never goes back.
    virtual double monotonic() const = 0;
    // Seconds since 1970-01-01 UTC.
    virtual double wallTime() const = 0;
    // Seconds since 2001-01-01 UTC.
    double absoluteTime() const;

    // True when the clock moves with real time, so that a waiter may sleep for the time left.
    // A clock that only moves when told to returns false and calls notifyChanged() when it does.
    virtual bool advancesByItself() const;

    // The system clock unless a test installed another one.
    static std::shared_ptr<Clock> shared();
    // Installs the shared clock; nullptr restores the system clock.
    static void setShared(std::shared_ptr<Clock> clock);

    // Wake-up registry used by the waiters: `wake` is called whenever a clock that does not
    // advance by itself has moved, so that timers are looked at again. It runs on the thread
    // that moved the clock, must be quick and must not add or remove observers.
    using ObserverId = std::uint64_t;
    static ObserverId addChangeObserver(std::function<void()> wake);
    // After this returns, the observer is not running and will not be called again.
    static void removeChangeObserver(ObserverId id);

protected:
    // Tells every waiter that time moved.
    static void notifyChanged();
};

} // namespace ombrix

// The concrete clocks come with the interface, so that one include gives all three.
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/SystemClock.hpp"
