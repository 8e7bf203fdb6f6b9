#pragma once
// DispatchQueue: the main queue and serial queues.
//
// The main queue posts to RunLoop::main(). A serial queue runs its tasks one after another, in
// the order they were posted, on a thread of its own.
//
//   auto frames = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
//   frames->async([=] { engine->process(frame); });
//   frames->sync([&] { count = engine->frameCount(); });      // inline when already on `frames`
//   frames->after(0.25, [] { ... });                           // on Clock::shared()
//   frames->at(due, [] { ... });                               // at a time of Clock::shared()
//   DispatchQueue::main()->async([] { ... });                  // reaches the main thread
//
// Delayed tasks join the end of the queue when they come due; with a ManualClock that is the
// moment advance() returns, ahead of anything posted afterwards.
//
// When the last reference to a serial queue goes, the tasks already posted (and the delayed
// ones that are due) still run, then its thread ends; delayed tasks that are not due yet are
// dropped like a cancelled timer. The thread is joined unless the last reference went on the
// queue's own thread, in which case it finishes by itself. Dropping the last reference on a
// thread that the queue's remaining tasks wait for (with sync) deadlocks, as it would with any
// join.
//
// A task that throws on async/after is caught and reported on standard error; with sync the
// exception reaches the caller of sync.

#include "Platform/Dispatch/DispatchOnce.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ombrix {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    static std::shared_ptr<DispatchQueue> main();
    // A new serial queue with its own thread (named after the label); null when the system
    // cannot start another thread.
    static std::shared_ptr<DispatchQueue> create(std::string label);

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const;
    bool isMainQueue() const;

    void async(std::function<void()> task);
    // Runs `task` directly when the caller is already on this queue; otherwise posts it and
    // blocks until it has run (for the main queue: until the main loop has run it, so the main
    // thread must be serving the loop).
    void sync(const std::function<void()>& task);
    // Runs `task` once `seconds` have passed on Clock::shared(). A delay that is not positive
    // (NaN included) makes it an ordinary async(); an infinite one never fires.
    void after(double seconds, std::function<void()> task);
    // Runs `task` once Clock::shared()'s monotonic time has reached `monotonicTime` (at once
    // when it has). A schedule that keeps its due times should post them this way: a due time
    // turned into a delay and back reads the clock twice, and a move of the clock between the
    // two readings would push the task back by that move. A time that never comes (NaN,
    // infinity) drops the task.
    void at(double monotonicTime, std::function<void()> task);

    // Is the caller running on this queue? For the main queue: is it on the main thread?
    bool isCurrent() const;
    // The queue running the caller: the main queue on the main thread, the serial queue on its
    // thread, otherwise null.
    static std::shared_ptr<DispatchQueue> current();

    struct Worker; // implementation detail: a serial queue's thread state, shared with the thread

private:
    struct PrivateTag {};

public:
    DispatchQueue(PrivateTag, std::string label, bool isMain);

private:
    std::string label_;
    bool isMain_;
    std::shared_ptr<Worker> worker_; // null for the main queue
    std::thread thread_;
};

} // namespace ombrix
