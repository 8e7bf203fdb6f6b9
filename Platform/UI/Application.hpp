#pragma once
// Application: the shared application object and its activity state. The host drives it: when its
// window is about to lose the user's attention it calls resignActive(), and becomeActive() when it
// has it back. Each call changes the state and posts the matching notification through the default
// notification centre, synchronously on the calling thread (the main thread, as on the platform),
// with the application as the sender.
//
//   NotificationCenter::defaultCenter().addObserver(this, std::string(UIApplicationWillResignActiveNotification),
//                                                   nullptr, [this](const Notification&) { ... });
//   Application::sharedApplication().resignActive();   // the observer runs once, before this returns

#include "Platform/Foundation/NotificationCenter.hpp"

#include <atomic>

namespace ombrix {

inline constexpr char UIApplicationDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";

enum class ApplicationState { Active, Inactive, Background };

class Application {
public:
    static Application& sharedApplication();

    ApplicationState applicationState() const { return state_.load(); }

    // Posts UIApplicationWillResignActiveNotification (once per call, whatever the state), then
    // the state becomes Inactive.
    void resignActive();
    // The state becomes Active, then UIApplicationDidBecomeActiveNotification is posted (once per
    // call).
    void becomeActive();

    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

private:
    std::atomic<ApplicationState> state_{ApplicationState::Active};
};

} // namespace ombrix
