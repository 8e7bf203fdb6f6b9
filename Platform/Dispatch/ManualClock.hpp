#pragma once
// ManualClock: time that moves only when a test moves it.
//
// Timers started on a ManualClock fire when advance() has brought them due, never because
// real time passed; advance() wakes every run loop and queue that waits on a timer.

#include "Platform/Dispatch/Clock.hpp"

#include <mutex>

namespace ombrix {

class ManualClock : public Clock {
public:
    explicit ManualClock(double monotonicStart = 1000.0, double wallStart = kAbsoluteTimeOffset + 100.0);

    double monotonic() const override;
    double wallTime() const override;
    bool advancesByItself() const override;

    // Moves monotonic and wall time forward together. A negative, infinite or NaN step is
    // ignored: monotonic time never goes back.
    void advance(double seconds);
    // Sets the wall time alone (the system's wall clock may jump; monotonic time does not).
    void setWallTime(double secondsSince1970);
    void setAbsoluteTime(double secondsSince2001);

private:
    mutable std::mutex mutex_;
    double monotonic_; // guarded by mutex_
    double wall_;      // guarded by mutex_
};

} // namespace ombrix
