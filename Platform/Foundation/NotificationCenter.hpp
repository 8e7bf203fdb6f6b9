#pragma once
// NotificationCenter: process-wide broadcast of named events.
//
//   auto& center = NotificationCenter::defaultCenter();
//   center.addObserver(this, UIApplicationWillResignActiveNotification, nullptr,
//                      [this](const Notification&) { willResignActive(); });
//   center.post(UIApplicationWillResignActiveNotification, application);
//   center.removeObserver(this);              // every registration of this observer; call it
//                                             // before the observer goes away
//
// Delivery is synchronous on the posting thread, in registration order, to the registrations
// that existed when the post began. A registration removed while a post is under way (by the
// observer itself or by another thread) receives nothing more from it; one added during a post
// first hears the next post. The centre's lock is never held while an observer runs, so
// observers may add, remove and post freely. Removal does not wait for a delivery that is
// already running on another thread.
//
// An observer may register more than once; each registration is delivered to separately.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix {

// Posted by the application object when it is about to leave the foreground.
inline constexpr char UIApplicationWillResignActiveNotification[] = "UIApplicationWillResignActiveNotification";

struct Notification {
    std::string name;
    const void* object = nullptr; // the sender, compared by identity only
    nlohmann::json userInfo; // null when the poster gave none
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `name` nullopt: every name. `object` null: any sender; otherwise only posts from that sender.
    void addObserver(const void* observer, std::optional<std::string> name, const void* object, Handler handler);

    // Every registration of the observer.
    void removeObserver(const void* observer);
    // The observer's registrations for that name (and, when `object` is given, that sender).
    void removeObserver(const void* observer, const std::string& name, const void* object = nullptr);

    void post(const std::string& name, const void* object = nullptr, nlohmann::json userInfo = nullptr);
    void post(const Notification& notification);

private:
    struct Registration;
    void removeMatching(const std::function<bool(const Registration&)>& matches);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_; // guarded by mutex_, registration order
};

} // namespace ombrix
