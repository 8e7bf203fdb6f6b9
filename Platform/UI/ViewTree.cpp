/*
 * Keeps a process-wide generation counter and an id-keyed map of observer callbacks behind one
 * mutex; noteChanged bumps the counter first, then calls every observer in id order.
 */
#include "Platform/UI/ViewTree.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace ombrix {

namespace {

std::atomic<std::uint64_t> treeGeneration{0};

struct Observers {
    std::mutex mutex;
    std::uint64_t nextId = 1;                           // guarded by mutex
    std::map<std::uint64_t, std::function<void()>> all; // guarded by mutex
};

Observers& observers()
{
    static Observers o;
    return o;
}

} // namespace

std::uint64_t ViewTree::generation()
{
    return treeGeneration.load(std::memory_order_acquire);
}

void ViewTree::noteChanged()
{
    treeGeneration.fetch_add(1, std::memory_order_acq_rel);
    Observers& o = observers();
    std::lock_guard lock(o.mutex);
    // The mutex stays locked during each callback, so relocking it from an observer is undefined
    // for std::mutex.
    for (auto& [id, changed] : o.all)
        changed();
}

ViewTree::ObserverId ViewTree::addObserver(std::function<void()> changed)
{
    Observers& o = observers();
    std::lock_guard lock(o.mutex);
    // Ids start at 1 and only grow, so a removed id is never reused and removing it again does
    // nothing.
    const ObserverId id = o.nextId++;
    o.all.emplace(id, std::move(changed));
    return id;
}

void ViewTree::removeObserver(ObserverId id)
{
    Observers& o = observers();
    std::lock_guard lock(o.mutex);
    o.all.erase(id);
}

} // namespace ombrix
