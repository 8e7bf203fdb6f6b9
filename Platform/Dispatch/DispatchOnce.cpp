/*
 * Runs a block once, using double-checked locking on an atomic flag.
 */
#include "Platform/Dispatch/DispatchOnce.hpp"

namespace ombrix {

void DispatchOnce::operator()(const std::function<void()>& block)
{
    if (done_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(mutex_);
    // Rechecked under the lock: callers that waited return once the winner's block has finished.
    if (done_.load(std::memory_order_relaxed))
        return;
    if (block)
        block();
    done_.store(true, std::memory_order_release);
}

} // namespace ombrix
