/*
 * Keeps each registration as a shared pointer in a vector guarded by one mutex. post copies the
 * matching registrations under the lock and calls their handlers after releasing it. Removal
 * clears each registration's active flag under the same lock, and post checks that flag before
 * each call, so a registration removed during a post is skipped even though the snapshot still
 * holds it.
 */
#include "Platform/Foundation/NotificationCenter.hpp"

#include <algorithm>
#include <atomic>

namespace ombrix {

struct NotificationCenter::Registration {
    const void* observer;
    std::optional<std::string> name;
    const void* object;
    Handler handler;
    // Cleared on removal, so that a post that took its snapshot earlier skips it.
    std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter; // never destroyed: posts may come late
    return *center;
}

void NotificationCenter::addObserver(const void* observer, std::optional<std::string> name, const void* object,
                                     Handler handler)
{
    // An empty handler is dropped without registering anything.
    if (!handler)
        return;
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = std::move(name);
    registration->object = object;
    registration->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

void NotificationCenter::removeMatching(const std::function<bool(const Registration&)>& matches)
{
    std::vector<std::shared_ptr<Registration>> removed; // handlers are destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        // stable_partition moves the matching registrations to the back and keeps the rest in
        // registration order.
        auto keep = std::stable_partition(registrations_.begin(), registrations_.end(),
                                          [&](const auto& r) { return !matches(*r); });
        for (auto it = keep; it != registrations_.end(); ++it) {
            (*it)->active = false;
            removed.push_back(std::move(*it));
        }
        registrations_.erase(keep, registrations_.end());
    }
}

void NotificationCenter::removeObserver(const void* observer)
{
    removeMatching([observer](const Registration& r) { return r.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* object)
{
    removeMatching([&](const Registration& r) {
        // A registration made for every name (nullopt) never matches here; a null object matches
        // any sender.
        return r.observer == observer && r.name && *r.name == name && (!object || r.object == object);
    });
}

void NotificationCenter::post(const std::string& name, const void* object, nlohmann::json userInfo)
{
    post(Notification{name, object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Registration>> snapshot;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : registrations_) {
            // A nullopt name or a null object on a registration acts as a wildcard; otherwise it
            // must equal the posted value.
            if (r->name && *r->name != notification.name)
                continue;
            if (r->object && r->object != notification.object)
                continue;
            snapshot.push_back(r);
        }
    }
    for (const auto& r : snapshot) {
        if (r->active)
            r->handler(notification);
    }
}

} // namespace ombrix
