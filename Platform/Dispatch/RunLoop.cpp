#include "Platform/Dispatch/RunLoop.hpp"

#include "Platform/Dispatch/Clock.hpp"

#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace ombrix {

namespace {

// How often runUntil() looks at its predicate when nothing else wakes the loop, so that a
// predicate watching another thread's work is noticed without an event on the main context.
constexpr int kPredicatePollMilliseconds = 5;
// Shortest period of a repeating timer: a zero period would keep the loop busy forever.
constexpr double kMinimumRepeatInterval = 0.001;

void runReportingExceptions(const std::function<void()>& task, const char* what)
{
    // An exception must not unwind through GLib's C frames, nor end the host.
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RunLoop: %s threw: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "RunLoop: %s threw a non-standard exception\n", what);
    }
}

double sanitizedDelay(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return 0;
    return seconds;
}

} // namespace

bool RunLoop::isMain()
{
    // The process's initial thread has the process's id as its thread id.
    return gettid() == getpid();
}

bool isMainThread()
{
    return RunLoop::isMain();
}

struct RunLoop::Timer::Entry {
    explicit Entry(std::function<void()> fired)
        : callback(std::move(fired))
    {
    }

    // Set once, read only on the main thread while firing.
    const std::function<void()> callback;

    // Guarded by RunLoop::Impl::mutex.
    std::shared_ptr<Clock> clock;
    double due = 0;
    double interval = 0;
    std::uint64_t sequence = 0; // start order; a new start gives a new one
    bool repeats = false;
    bool active = false;
};

struct RunLoop::Impl {
    using Entry = RunLoop::Timer::Entry;

    struct LoopSource {
        GSource base;
        Impl* impl;
    };

    Impl()
    {
        context = g_main_context_ref(g_main_context_default());

        static GSourceFuncs funcs = {
            [](GSource* source, gint* timeout) -> gboolean {
                return reinterpret_cast<LoopSource*>(source)->impl->prepare(timeout);
            },
            [](GSource* source) -> gboolean {
                return reinterpret_cast<LoopSource*>(source)->impl->hasReadyWork();
            },
            [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                reinterpret_cast<LoopSource*>(source)->impl->perform();
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr, nullptr,
        };
        source = g_source_new(&funcs, sizeof(LoopSource));
        reinterpret_cast<LoopSource*>(source)->impl = this;
        g_source_set_name(source, "ombrix RunLoop");
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        // A task may run a nested loop (runUntil inside a task); it must still see our work.
        g_source_set_can_recurse(source, TRUE);
        g_source_attach(source, context);

        // A clock that does not move by itself tells us when it moved.
        clockObserver = Clock::addChangeObserver([context = context] { g_main_context_wakeup(context); });
    }

    void wakeUp() { g_main_context_wakeup(context); }

    // --- Timers -------------------------------------------------------------------------

    // Caller holds mutex.
    void scheduleLocked(const std::shared_ptr<Entry>& entry, double delay, bool repeats)
    {
        delay = sanitizedDelay(delay);
        auto clock = Clock::shared();
        const double due = clock->monotonic() + delay;
        scheduleAtLocked(entry, std::move(clock), due, repeats ? std::max(delay, kMinimumRepeatInterval) : delay, repeats);
    }

    // Caller holds mutex. A due time of NaN or infinity never comes.
    void scheduleAtLocked(const std::shared_ptr<Entry>& entry, std::shared_ptr<Clock> clock, double due, double interval,
                          bool repeats)
    {
        unscheduleLocked(entry);
        entry->clock = std::move(clock);
        entry->repeats = repeats;
        entry->interval = interval;
        entry->due = due;
        entry->sequence = nextSequence++;
        entry->active = due < std::numeric_limits<double>::infinity();
        if (entry->active)
            timers.push_back(entry);
    }

    // Caller holds mutex.
    void unscheduleLocked(const std::shared_ptr<Entry>& entry)
    {
        if (!entry->active)
            return;
        entry->active = false;
        timers.erase(std::remove(timers.begin(), timers.end(), entry), timers.end());
    }

    // Caller holds mutex.
    static bool isDueLocked(const Entry& entry) { return entry.due <= entry.clock->monotonic(); }

    // --- GLib source ------------------------------------------------------------------------

    bool hasReadyWork()
    {
        std::lock_guard lock(mutex);
        if (!tasks.empty())
            return true;
        return std::any_of(timers.begin(), timers.end(), [](const auto& timer) { return isDueLocked(*timer); });
    }

    gboolean prepare(gint* timeout)
    {
        double wait = std::numeric_limits<double>::infinity();
        {
            std::lock_guard lock(mutex);
            if (!tasks.empty()) {
                *timeout = 0;
                return TRUE;
            }
            for (const auto& timer : timers) {
                double left = timer->due - timer->clock->monotonic();
                if (left <= 0) {
                    *timeout = 0;
                    return TRUE;
                }
                // A clock that does not move by itself wakes us through its observer.
                if (timer->clock->advancesByItself())
                    wait = std::min(wait, left);
            }
        }
        // Round up so that the timer is due when the poll returns.
        double milliseconds = std::ceil(wait * 1000.0);
        int ms = milliseconds < static_cast<double>(INT_MAX) ? static_cast<int>(milliseconds) : -1;
        const int cap = pollCapMilliseconds.load();
        if (cap >= 0 && (ms < 0 || ms > cap))
            ms = cap;
        *timeout = ms;
        return FALSE;
    }

    // Runs the tasks queued when it starts (later ones wait for the next pass, so that a task
    // that posts itself cannot starve the other sources), then the due timers.
    void perform()
    {
        size_t batch;
        {
            std::lock_guard lock(mutex);
            batch = tasks.size();
        }
        for (; batch > 0; --batch) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                // A nested loop inside a task may already have run the rest.
                if (tasks.empty())
                    break;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            runReportingExceptions(task, "task");
        }
        fireDueTimers();
    }

    void fireDueTimers()
    {
        struct Due {
            std::shared_ptr<Entry> entry;
            double due;
            std::uint64_t sequence;
        };
        std::vector<Due> due;
        {
            std::lock_guard lock(mutex);
            for (const auto& timer : timers) {
                if (isDueLocked(*timer))
                    due.push_back({ timer, timer->due, timer->sequence });
            }
        }
        std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        for (const auto& fire : due) {
            {
                std::lock_guard lock(mutex);
                // Stopped or restarted by a callback that ran before this one.
                if (!fire.entry->active || fire.entry->sequence != fire.sequence)
                    continue;
                if (fire.entry->repeats) {
                    double now = fire.entry->clock->monotonic();
                    double next = fire.entry->due + fire.entry->interval;
                    // Fires that were missed are skipped rather than replayed in a burst.
                    fire.entry->due = next > now ? next : now + fire.entry->interval;
                } else {
                    unscheduleLocked(fire.entry);
                }
            }
            // `fire.entry` keeps the callback alive even if its timer is destroyed inside it.
            runReportingExceptions(fire.entry->callback, "timer");
        }
    }

    GMainContext* context = nullptr;
    GSource* source = nullptr;
    Clock::ObserverId clockObserver = 0;

    std::mutex mutex;
    std::deque<std::function<void()>> tasks;     // guarded by mutex
    std::vector<std::shared_ptr<Entry>> timers;  // guarded by mutex; the active ones
    std::uint64_t nextSequence = 1;              // guarded by mutex
    std::vector<bool*> runStopFlags;             // guarded by mutex; one per running run()

    // Set on the main thread, read by whichever thread iterates the context: the longest
    // poll while a test driver runs (-1: no cap).
    std::atomic<int> pollCapMilliseconds { -1 };
};

RunLoop::RunLoop()
    : impl_(std::make_unique<Impl>())
{
}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main()
{
    // Never destroyed: other threads may post to it while the process exits.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

void RunLoop::dispatch(std::function<void()> task)
{
    if (!task)
        return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tasks.push_back(std::move(task));
    }
    impl_->wakeUp();
}

void RunLoop::dispatchAfter(double seconds, std::function<void()> task)
{
    if (!task)
        return;
    // No delay: an ordinary task, in FIFO order with the others.
    if (!(seconds > 0)) {
        dispatch(std::move(task));
        return;
    }
    auto entry = std::make_shared<Timer::Entry>(std::move(task));
    {
        std::lock_guard lock(impl_->mutex);
        impl_->scheduleLocked(entry, seconds, false);
    }
    impl_->wakeUp();
}

void RunLoop::dispatchAt(double monotonicTime, std::function<void()> task)
{
    if (!task)
        return;
    auto entry = std::make_shared<Timer::Entry>(std::move(task));
    {
        std::lock_guard lock(impl_->mutex);
        impl_->scheduleAtLocked(entry, Clock::shared(), monotonicTime, 0, false);
    }
    impl_->wakeUp();
}

void RunLoop::run()
{
    if (!isMain())
        return;
    bool stopped = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->runStopFlags.push_back(&stopped);
    }
    const int savedCap = impl_->pollCapMilliseconds.exchange(-1);
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            if (stopped) {
                impl_->runStopFlags.pop_back();
                break;
            }
        }
        g_main_context_iteration(impl_->context, TRUE);
    }
    impl_->pollCapMilliseconds = savedCap;
}

void RunLoop::stop()
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->runStopFlags.empty())
            return;
        *impl_->runStopFlags.back() = true;
    }
    impl_->wakeUp();
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double deadlineSeconds)
{
    if (!isMain())
        return false;
    using Steady = std::chrono::steady_clock;
    // A deadline past what the clock can hold counts as "no deadline" rather than overflowing.
    constexpr double kFarFuture = 100.0 * 365 * 24 * 3600;
    if (std::isnan(deadlineSeconds) || deadlineSeconds < 0)
        deadlineSeconds = 0;
    deadlineSeconds = std::min(deadlineSeconds, kFarFuture);
    const auto deadline = Steady::now()
        + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(deadlineSeconds));

    const int savedCap = impl_->pollCapMilliseconds;
    bool satisfied = false;
    for (;;) {
        if (pred && pred()) {
            satisfied = true;
            break;
        }
        auto left = deadline - Steady::now();
        if (left <= Steady::duration::zero())
            break;
        auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        impl_->pollCapMilliseconds = static_cast<int>(std::min<decltype(leftMs)>(leftMs, kPredicatePollMilliseconds));
        g_main_context_iteration(impl_->context, TRUE);
        impl_->pollCapMilliseconds = savedCap;
    }
    return satisfied;
}

void RunLoop::runUntilIdle()
{
    if (!isMain())
        return;
    const int savedCap = impl_->pollCapMilliseconds.exchange(0);
    for (;;) {
        // Serves whatever GLib source is ready, ours included, without waiting.
        g_main_context_iteration(impl_->context, FALSE);
        if (!impl_->hasReadyWork())
            break;
        // Our work is ready but a busier source of higher priority took the iteration.
        impl_->perform();
        if (!impl_->hasReadyWork())
            break;
    }
    impl_->pollCapMilliseconds = savedCap;
}

// --- Timer ------------------------------------------------------------------------------------

RunLoop::Timer::Timer(std::function<void()> callback, RunLoop& loop)
    : loop_(loop)
    , entry_(std::make_shared<Entry>(std::move(callback)))
{
}

RunLoop::Timer::~Timer()
{
    stop();
}

void RunLoop::Timer::start(double intervalSeconds, bool repeats)
{
    if (!entry_->callback)
        return;
    {
        std::lock_guard lock(loop_.impl_->mutex);
        loop_.impl_->scheduleLocked(entry_, intervalSeconds, repeats);
    }
    loop_.impl_->wakeUp();
}

void RunLoop::Timer::stop()
{
    std::lock_guard lock(loop_.impl_->mutex);
    loop_.impl_->unscheduleLocked(entry_);
}

bool RunLoop::Timer::isActive() const
{
    std::lock_guard lock(loop_.impl_->mutex);
    return entry_->active;
}

double RunLoop::Timer::secondsUntilFire() const
{
    std::lock_guard lock(loop_.impl_->mutex);
    if (!entry_->active)
        return 0;
    return std::max(0.0, entry_->due - entry_->clock->monotonic());
}

} // namespace ombrix
