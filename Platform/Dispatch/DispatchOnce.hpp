#pragma once
// DispatchOnce: runs a block once per guard, whichever thread comes first; the others wait
// until it has finished. If the block throws, the exception reaches its caller and the guard
// stays open, so a later call tries again.
//
//   static DispatchOnce once;
//   once([] { initialise(); });

#include <atomic>
#include <functional>
#include <mutex>

namespace ombrix {

class DispatchOnce {
public:
    void operator()(const std::function<void()>& block);
    bool hasRun() const { return done_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> done_{false}; // set under mutex_
};

} // namespace ombrix
