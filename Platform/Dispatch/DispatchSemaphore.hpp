#pragma once
// DispatchSemaphore: a counting semaphore that blocks the calling thread for real.
//
//   DispatchSemaphore done(0);
//   queue->async([&] { work(); done.signal(); });
//   if (!done.wait(2.0)) { /* timed out */ }

#include <condition_variable>
#include <mutex>

namespace ombrix {

class DispatchSemaphore {
public:
    // A negative starting value counts as zero.
    explicit DispatchSemaphore(long value);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    // Waits until the count is positive, then takes one.
    void wait();
    // As wait(), giving up after `timeoutSeconds` of real time (false). Zero or a negative or
    // NaN time-out only tries; an infinite one waits forever.
    bool wait(double timeoutSeconds);
    // Adds one to the count, waking one waiter.
    void signal();

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long value_; // guarded by mutex_
};

} // namespace ombrix
