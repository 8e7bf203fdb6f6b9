#include "Platform/Dispatch/DispatchSemaphore.hpp"

#include <chrono>
#include <cmath>

namespace ombrix {

DispatchSemaphore::DispatchSemaphore(long value)
    : value_(value > 0 ? value : 0)
{
}

void DispatchSemaphore::wait()
{
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

bool DispatchSemaphore::wait(double timeoutSeconds)
{
    if (std::isinf(timeoutSeconds) && timeoutSeconds > 0) {
        wait();
        return true;
    }
    if (std::isnan(timeoutSeconds) || timeoutSeconds < 0)
        timeoutSeconds = 0;
    // Longer than any process lives; keeps the conversion below from overflowing.
    constexpr double kFarFuture = 100.0 * 365 * 24 * 3600;
    if (timeoutSeconds > kFarFuture) {
        wait();
        return true;
    }
    using Steady = std::chrono::steady_clock;
    const auto deadline = Steady::now()
        + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::unique_lock lock(mutex_);
    if (!available_.wait_until(lock, deadline, [this] { return value_ > 0; }))
        return false;
    --value_;
    return true;
}

void DispatchSemaphore::signal()
{
    std::lock_guard lock(mutex_);
    ++value_;
    // Notified under the lock: a waiter that owns the semaphore on its stack may destroy it as
    // soon as its wait returns, which it cannot do before this unlock.
    available_.notify_one();
}

} // namespace ombrix
