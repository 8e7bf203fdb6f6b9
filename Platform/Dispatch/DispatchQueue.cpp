#include "Platform/Dispatch/DispatchQueue.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace ombrix {

namespace {

// Linux limits thread names to 15 bytes.
constexpr size_t kThreadNameLength = 15;
// Longest single sleep of a worker; it looks at its timers again afterwards.
constexpr double kLongestWait = 3600.0;

void runReportingExceptions(const std::function<void()>& task, const std::string& label)
{
    // The exception has no caller to reach on a queue's own thread; it must not end the host.
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DispatchQueue %s: task threw: %s\n", label.c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "DispatchQueue %s: task threw a non-standard exception\n", label.c_str());
    }
}

} // namespace

struct DispatchQueue::Worker {
    struct Delayed {
        std::shared_ptr<Clock> clock;
        double due;
        std::uint64_t sequence;
        std::function<void()> task;
    };

    explicit Worker(std::string name)
        : label(std::move(name))
    {
    }

    // Moves the delayed tasks that are due to the end of the task queue, earliest first (equal
    // due times in posting order). Caller holds mutex.
    void enqueueDueLocked()
    {
        auto notDue = std::partition(delayed.begin(), delayed.end(),
            [](const Delayed& entry) { return entry.due <= entry.clock->monotonic(); });
        if (notDue == delayed.begin())
            return;
        std::sort(delayed.begin(), notDue, [](const Delayed& a, const Delayed& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        for (auto it = delayed.begin(); it != notDue; ++it)
            tasks.push_back(std::move(it->task));
        delayed.erase(delayed.begin(), notDue);
    }

    // Adds a task due at `due` on `clock`; one that is due already joins the task queue at once.
    void addDelayed(std::shared_ptr<Clock> clock, double due, std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex);
            delayed.push_back({ std::move(clock), due, nextSequence++, std::move(task) });
            enqueueDueLocked();
        }
        changed.notify_all();
    }

    // Real seconds until the first delayed task on a clock that moves by itself; infinity when
    // only a change of some clock can make one due. Caller holds mutex.
    double realWaitLocked() const
    {
        double wait = std::numeric_limits<double>::infinity();
        for (const auto& entry : delayed) {
            if (entry.clock->advancesByItself())
                wait = std::min(wait, entry.due - entry.clock->monotonic());
        }
        return wait;
    }

    void run()
    {
        std::vector<Delayed> dropped;
        std::unique_lock lock(mutex);
        for (;;) {
            enqueueDueLocked();
            if (!tasks.empty()) {
                std::function<void()> task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                runReportingExceptions(task, label);
                // Destroyed without the lock: the task may hold the last reference to the queue.
                task = nullptr;
                lock.lock();
                continue;
            }
            if (closing)
                break;
            double wait = realWaitLocked();
            if (std::isinf(wait)) {
                changed.wait(lock);
            } else if (wait > 0) {
                changed.wait_for(lock, std::chrono::duration<double>(std::min(wait, kLongestWait)));
            }
        }
        dropped.swap(delayed);
        lock.unlock();
        // Destroyed on this thread and without the lock, like the tasks that ran.
        dropped.clear();
    }

    const std::string label;
    std::weak_ptr<DispatchQueue> queue; // set before the thread starts
    Clock::ObserverId clockObserver = 0;

    std::mutex mutex;
    std::condition_variable changed;             // new task, clock moved, or closing
    std::deque<std::function<void()>> tasks;     // guarded by mutex
    std::vector<Delayed> delayed;                // guarded by mutex
    std::uint64_t nextSequence = 1;              // guarded by mutex
    bool closing = false;                        // guarded by mutex
};

namespace {

thread_local DispatchQueue::Worker* currentWorker = nullptr;

} // namespace

DispatchQueue::DispatchQueue(PrivateTag, std::string label, bool isMain)
    : label_(std::move(label))
    , isMain_(isMain)
{
}

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    // Never destroyed: any thread may post to the main queue while the process exits.
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchQueue>(PrivateTag {}, "main", true));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label)
{
    auto queue = std::make_shared<DispatchQueue>(PrivateTag {}, label, false);
    auto worker = std::make_shared<Worker>(std::move(label));
    worker->queue = queue;
    worker->clockObserver = Clock::addChangeObserver([raw = worker.get()] {
        // What the move made due is queued now, ahead of anything posted after the move.
        // Taking the lock also orders this wake-up after a worker that is about to wait.
        {
            std::lock_guard lock(raw->mutex);
            raw->enqueueDueLocked();
        }
        raw->changed.notify_all();
    });
    try {
        queue->thread_ = std::thread([worker] {
            currentWorker = worker.get();
            pthread_setname_np(pthread_self(), worker->label.substr(0, kThreadNameLength).c_str());
            worker->run();
            // The observer points at the worker; it must be gone before the worker is.
            Clock::removeChangeObserver(worker->clockObserver);
            currentWorker = nullptr;
        });
    } catch (const std::system_error& error) {
        Clock::removeChangeObserver(worker->clockObserver);
        std::fprintf(stderr, "DispatchQueue %s: cannot start its thread: %s\n", worker->label.c_str(), error.what());
        return nullptr;
    }
    queue->worker_ = std::move(worker);
    return queue;
}

DispatchQueue::~DispatchQueue()
{
    if (!worker_)
        return;
    {
        std::lock_guard lock(worker_->mutex);
        worker_->closing = true;
    }
    worker_->changed.notify_all();
    if (!thread_.joinable())
        return;
    // The last reference may go inside one of the queue's own tasks; the thread then ends by
    // itself once the task returns and the rest is drained.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

const std::string& DispatchQueue::label() const
{
    return label_;
}

bool DispatchQueue::isMainQueue() const
{
    return isMain_;
}

void DispatchQueue::async(std::function<void()> task)
{
    if (!task)
        return;
    if (isMain_) {
        RunLoop::main().dispatch(std::move(task));
        return;
    }
    {
        std::lock_guard lock(worker_->mutex);
        // Delayed tasks that came due before this post go first.
        worker_->enqueueDueLocked();
        worker_->tasks.push_back(std::move(task));
    }
    worker_->changed.notify_all();
}

void DispatchQueue::sync(const std::function<void()>& task)
{
    if (!task)
        return;
    if (isCurrent()) {
        task();
        return;
    }
    DispatchSemaphore done(0);
    std::exception_ptr error;
    async([&] {
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        done.signal();
    });
    done.wait();
    if (error)
        std::rethrow_exception(error);
}

void DispatchQueue::after(double seconds, std::function<void()> task)
{
    if (!task)
        return;
    if (isMain_) {
        RunLoop::main().dispatchAfter(seconds, std::move(task));
        return;
    }
    // No delay: an ordinary task, in FIFO order with the others.
    if (!(seconds > 0)) {
        async(std::move(task));
        return;
    }
    auto clock = Clock::shared();
    double due = clock->monotonic() + seconds;
    if (!std::isfinite(due))
        return; // never due
    worker_->addDelayed(std::move(clock), due, std::move(task));
}

void DispatchQueue::at(double monotonicTime, std::function<void()> task)
{
    if (!task || !(monotonicTime < std::numeric_limits<double>::infinity()))
        return; // NaN or infinity: never due
    if (isMain_) {
        RunLoop::main().dispatchAt(monotonicTime, std::move(task));
        return;
    }
    worker_->addDelayed(Clock::shared(), monotonicTime, std::move(task));
}

bool DispatchQueue::isCurrent() const
{
    if (isMain_)
        return RunLoop::isMain();
    return currentWorker == worker_.get();
}

std::shared_ptr<DispatchQueue> DispatchQueue::current()
{
    if (currentWorker)
        return currentWorker->queue.lock();
    if (RunLoop::isMain())
        return main();
    return nullptr;
}

} // namespace ombrix
