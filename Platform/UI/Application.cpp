/*
 * Keeps the process-wide application object: its activity state, the host's URL callbacks with a
 * log of every URL request, and the list of shown windows with the key one among them.
 * resignActive and becomeActive order the state change around the notification post, the URL
 * methods defer to the host's callbacks, and each window change is reported to ViewTree.
 */
#include "Platform/UI/Application.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/ViewTree.hpp"
#include "Platform/UI/Window.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace ombrix {

Application& Application::sharedApplication()
{
    // A function-local static is built on the first call and is the same object on every later
    // call.
    static Application application;
    return application;
}

void Application::resignActive()
{
    // Observers hear the news while the application is still active, as the platform's "will"
    // notifications promise.
    NotificationCenter::defaultCenter().post(UIApplicationWillResignActiveNotification, this);
    state_.store(ApplicationState::Inactive);
}

void Application::becomeActive()
{
    // The state is set before the post, so observers of the "did" notification already read
    // Active.
    state_.store(ApplicationState::Active);
    NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification, this);
}

namespace {

bool hasScheme(const std::string& url)
{
    // g_uri_parse_scheme returns a newly allocated scheme or null: "tel:10086" has one, "10086"
    // has none.
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    const bool found = scheme != nullptr;
    g_free(scheme);
    return found;
}

} // namespace

void Application::setURLOpener(URLOpener opener) { opener_ = std::move(opener); }

void Application::setCanOpenURLHandler(std::function<bool(const std::string&)> handler) { canOpen_ = std::move(handler); }

bool Application::canOpenURL(const std::string& url) const
{
    // With no opener the answer is false even when a handler is set.
    if (!hasScheme(url) || !opener_)
        return false;
    return canOpen_ ? canOpen_(url) : true;
}

bool Application::openURL(const std::string& url)
{
    // Recorded before the opener is consulted, so requests nobody could open are logged too.
    openedURLs_.push_back(url);
    return opener_ ? opener_(url) : false;
}

void Application::openURL(const std::string& url, const std::map<std::string, std::string>&,
                          std::function<void(bool)> completion)
{
    const bool opened = openURL(url);
    if (completion)
        RunLoop::main().dispatch([completion = std::move(completion), opened] { completion(opened); });
}

std::vector<std::string> Application::openedURLs() const { return openedURLs_; }

void Application::clearOpenedURLs() { openedURLs_.clear(); }

void Application::addWindow(const std::shared_ptr<Window>& window)
{
    // Null windows and windows already listed are ignored, so each window appears at most once.
    if (!window || std::find(windows_.begin(), windows_.end(), window) != windows_.end())
        return;
    windows_.push_back(window);
    ViewTree::noteChanged();
}

void Application::removeWindow(const std::shared_ptr<Window>& window)
{
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    // Only removing the key window moves key status, to the most recently added remaining window.
    if (keyWindow_.lock() == window)
        keyWindow_ = windows_.empty() ? std::weak_ptr<Window>() : std::weak_ptr<Window>(windows_.back());
    ViewTree::noteChanged();
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window)
{
    keyWindow_ = window;
    ViewTree::noteChanged();
}

} // namespace ombrix
