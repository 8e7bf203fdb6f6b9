#pragma once
// RunLoop: the main run loop, where every main-queue task, timer and user-interface event runs.
//
// The loop is served by GLib's default main context, so GLib sources (and whatever is built on
// them) are dispatched while the loop waits; callers only see dispatch, timers and the run
// calls below.
//
// The main thread is the process's initial thread (the one whose thread id equals the process
// id). Only that thread may run the loop: run(), runUntil() and runUntilIdle() called from any
// other thread return at once without running anything. dispatch(), dispatchAfter(), stop()
// and the timers may be used from any thread.
//
//   RunLoop::main().dispatch([] { ... });                      // strict FIFO
//   RunLoop::main().dispatchAfter(0.5, [] { ... });            // on Clock::shared()
//   RunLoop::main().dispatchAt(due, [] { ... });                // at a time of Clock::shared()
//   RunLoop::Timer tick([] { ... });  tick.startRepeating(1.0);
//   bool done = false;
//   RunLoop::main().dispatch([&] { done = true; });
//   RunLoop::main().runUntil([&] { return done; });            // test driver, bounded in real time
//
// Timers keep the clock that was shared when they were started. Timers with equal due times
// fire in the order they were started; in one pass of the loop the tasks already queued run
// before the timers that are due. A repeating timer that fell behind fires once and is then
// due one interval later (missed fires are skipped, not replayed); its interval is at least
// one millisecond, so that it cannot keep the loop busy.
//
// A task that throws does not unwind into GLib: the exception is caught and reported on
// standard error, and the loop goes on.

#include <functional>
#include <memory>

namespace ombrix {

class RunLoop {
public:
    static RunLoop& main();
    // Is the calling thread the main thread?
    static bool isMain();

    // Runs `task` on the main thread, after every task dispatched before it.
    void dispatch(std::function<void()> task);
    // Runs `task` once `seconds` have passed on Clock::shared(). A delay that is not positive
    // (NaN included) makes it an ordinary dispatch(); an infinite one never fires.
    void dispatchAfter(double seconds, std::function<void()> task);
    // Runs `task` once Clock::shared()'s monotonic time has reached `monotonicTime` (on the next
    // pass when it has), as a timer; the time is kept as given, never turned into a delay. A
    // time that never comes (NaN, infinity) drops the task.
    void dispatchAt(double monotonicTime, std::function<void()> task);

    // Host use: runs until stop() is called (from a task or from another thread). stop() ends
    // the innermost run() that is running; it does nothing when none is.
    void run();
    void stop();

    // Test drivers. runUntil processes tasks, due timers and GLib sources until `pred` holds
    // (true) or `deadlineSeconds` of real time have passed (false); `pred` is checked between
    // events and at least every few milliseconds, so it may watch state set by other threads.
    bool runUntil(const std::function<bool()>& pred, double deadlineSeconds = 5.0);
    // Runs every task that is ready now (and those they post) and every due timer, serving
    // GLib sources that are ready on the way, then returns without waiting.
    void runUntilIdle();

    class Timer {
    public:
        // The callback runs on the main thread each time the timer fires.
        explicit Timer(std::function<void()> callback, RunLoop& loop = RunLoop::main());
        ~Timer(); // stops the timer
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

        // (Re)starts the timer `intervalSeconds` from now on Clock::shared(). A negative or NaN
        // interval counts as zero; an infinite one never fires.
        void start(double intervalSeconds, bool repeats);
        void startOneShot(double intervalSeconds) { start(intervalSeconds, false); }
        void startRepeating(double intervalSeconds) { start(intervalSeconds, true); }
        void stop();
        // True while a fire is scheduled (a one-shot timer is inactive once its callback starts).
        bool isActive() const;
        // Seconds left before the next fire on the timer's clock (0 when due or inactive).
        double secondsUntilFire() const;

    private:
        friend class RunLoop;
        struct Entry;
        RunLoop& loop_;
        std::shared_ptr<Entry> entry_;
    };

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    RunLoop();
    ~RunLoop();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Same as RunLoop::isMain().
bool isMainThread();

} // namespace ombrix
