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
//
// It also knows the visible windows and the key window (the one that takes taps and over which
// controllers are presented); Window::makeKeyAndVisible() and resignKeyAndHide() maintain them.
// The window calls belong to the main thread.
//
//   auto window = Application::sharedApplication().keyWindow();   // null before any window shows

#include "Platform/Foundation/NotificationCenter.hpp"

#include <atomic>
#include <memory>
#include <vector>

namespace ombrix {

class Window;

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

    // The key window, or null.
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    // Visible windows, in the order they were shown (the application keeps them alive).
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    // Window bookkeeping, used by Window. Adding a window again changes nothing; removing the key
    // window leaves the last remaining window key (or none).
    void addWindow(const std::shared_ptr<Window>& window);
    void removeWindow(const std::shared_ptr<Window>& window);
    void setKeyWindow(const std::shared_ptr<Window>& window);

    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

private:
    std::atomic<ApplicationState> state_{ApplicationState::Active};
    std::vector<std::shared_ptr<Window>> windows_; // main thread
    std::weak_ptr<Window> keyWindow_;               // main thread
};

} // namespace ombrix
