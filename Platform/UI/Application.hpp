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
// Opening another application's URL: the SDK only asks; the host decides. Every request is
// recorded, and handed to the host's opener when one is set; without an opener no URL can be
// opened. Main thread.
//
//   app.setURLOpener([](const std::string& url) { return launchOtherApp(url); });
//   if (app.canOpenURL("tel:10086")) app.openURL("tel:10086", {}, [](bool opened) { ... });
//
// It also knows the visible windows and the key window (the one that takes taps and over which
// controllers are presented); Window::makeKeyAndVisible() and resignKeyAndHide() maintain them.
// The window calls belong to the main thread.
//
//   auto window = Application::sharedApplication().keyWindow();   // null before any window shows

#include "Platform/Foundation/NotificationCenter.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

    // The host's opener: returns whether it opened the URL. An empty function removes it.
    using URLOpener = std::function<bool(const std::string& url)>;
    void setURLOpener(URLOpener opener);
    // The host's answer to "can this URL be opened": by default, any URL with a scheme can be
    // while an opener is set.
    void setCanOpenURLHandler(std::function<bool(const std::string& url)> handler);

    // True when the text is a URL with a scheme and the host says it can be opened.
    bool canOpenURL(const std::string& url) const;
    // Records the request and hands it to the opener; `completion` (may be empty) runs later on
    // the main run loop with the opener's answer (false without an opener). `options` are
    // recorded only.
    void openURL(const std::string& url, const std::map<std::string, std::string>& options,
                 std::function<void(bool success)> completion);
    // The older form: same request, answered at once.
    bool openURL(const std::string& url);
    // Every URL that was asked to be opened, in order.
    std::vector<std::string> openedURLs() const;
    void clearOpenedURLs();

    // The status bar's network activity indicator, as the web container switches it; there is no
    // status bar here, so the flag is only kept (for the window host to show, or a test to read).
    bool isNetworkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_; }
    void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_ = visible; }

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
    URLOpener opener_;
    std::function<bool(const std::string&)> canOpen_;
    std::vector<std::string> openedURLs_;
    std::vector<std::shared_ptr<Window>> windows_; // main thread
    std::weak_ptr<Window> keyWindow_;               // main thread
    bool networkActivityIndicatorVisible_ = false;  // main thread
};

} // namespace ombrix
