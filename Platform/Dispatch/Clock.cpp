#include "Platform/Dispatch/Clock.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace ombrix {

namespace {

struct SharedClockState {
    std::mutex mutex;
    std::shared_ptr<Clock> installed; // guarded by mutex; null means the system clock
};

SharedClockState& sharedClockState()
{
    // Never destroyed: threads may still read the clock while the process exits.
    static auto* state = new SharedClockState;
    return *state;
}

std::shared_ptr<Clock> systemClock()
{
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

struct ObserverRegistry {
    // Observers are called with the mutex held, so that removeChangeObserver() can promise
    // that no call is in flight once it returns.
    std::mutex mutex;
    Clock::ObserverId nextId = 1;                             // guarded by mutex
    std::map<Clock::ObserverId, std::function<void()>> wakes; // guarded by mutex
};

ObserverRegistry& observerRegistry()
{
    static auto* registry = new ObserverRegistry;
    return *registry;
}

} // namespace

Clock::~Clock() = default;

double Clock::absoluteTime() const
{
    return wallTime() - kAbsoluteTimeOffset;
}

bool Clock::advancesByItself() const
{
    return true;
}

std::shared_ptr<Clock> Clock::shared()
{
    auto& state = sharedClockState();
    {
        std::lock_guard lock(state.mutex);
        if (state.installed)
            return state.installed;
    }
    return systemClock();
}

void Clock::setShared(std::shared_ptr<Clock> clock)
{
    auto& state = sharedClockState();
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard lock(state.mutex);
        previous = std::exchange(state.installed, std::move(clock));
    }
    // Waiters look at their timers again; the previous clock may die here, outside the lock.
    notifyChanged();
}

Clock::ObserverId Clock::addChangeObserver(std::function<void()> wake)
{
    auto& registry = observerRegistry();
    std::lock_guard lock(registry.mutex);
    ObserverId id = registry.nextId++;
    registry.wakes.emplace(id, std::move(wake));
    return id;
}

void Clock::removeChangeObserver(ObserverId id)
{
    auto& registry = observerRegistry();
    std::function<void()> removed;
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.wakes.find(id);
        if (it == registry.wakes.end())
            return;
        removed = std::move(it->second);
        registry.wakes.erase(it);
    }
}

void Clock::notifyChanged()
{
    auto& registry = observerRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto& [id, wake] : registry.wakes)
        wake();
}

} // namespace ombrix
