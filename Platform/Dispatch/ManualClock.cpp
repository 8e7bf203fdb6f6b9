/*
 * Test clock holding monotonic and wall time under one mutex; they change only through advance()
 * or the wall-time setters, and each change announces itself through notifyChanged().
 */
#include "Platform/Dispatch/ManualClock.hpp"

#include <cmath>

namespace ombrix {

ManualClock::ManualClock(double monotonicStart, double wallStart)
    : monotonic_(monotonicStart)
    , wall_(wallStart)
{
}

double ManualClock::monotonic() const
{
    std::lock_guard lock(mutex_);
    return monotonic_;
}

double ManualClock::wallTime() const
{
    std::lock_guard lock(mutex_);
    return wall_;
}

bool ManualClock::advancesByItself() const
{
    return false;
}

void ManualClock::advance(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return;
    {
        std::lock_guard lock(mutex_);
        monotonic_ += seconds;
        wall_ += seconds;
    }
    // Notified after unlocking: an observer's wake-up may read this clock, which would lock mutex_
    // again.
    notifyChanged();
}

void ManualClock::setWallTime(double secondsSince1970)
{
    {
        std::lock_guard lock(mutex_);
        wall_ = secondsSince1970;
    }
    // Nothing waits on wall time, but a waiter may read it in its predicate.
    notifyChanged();
}

void ManualClock::setAbsoluteTime(double secondsSince2001)
{
    // For example, 100 seconds since 2001 becomes a wall time of 978307300.
    setWallTime(secondsSince2001 + kAbsoluteTimeOffset);
}

} // namespace ombrix
