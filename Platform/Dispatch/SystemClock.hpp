#pragma once
// SystemClock: CLOCK_MONOTONIC for monotonic(), CLOCK_REALTIME for wallTime().

#include "Platform/Dispatch/Clock.hpp"

namespace ombrix {

class SystemClock : public Clock {
public:
    double monotonic() const override;
    double wallTime() const override;
};

} // namespace ombrix
