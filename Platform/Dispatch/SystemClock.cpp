/*
 * Reads the POSIX clock that each method names through clock_gettime, and returns its seconds and
 * nanoseconds as one count of seconds in a double.
 */
#include "Platform/Dispatch/SystemClock.hpp"

#include <time.h>

namespace ombrix {

namespace {

double readClock(clockid_t id)
{
    timespec now {};
    clock_gettime(id, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

double SystemClock::monotonic() const
{
    return readClock(CLOCK_MONOTONIC);
}

double SystemClock::wallTime() const
{
    return readClock(CLOCK_REALTIME);
}

} // namespace ombrix
