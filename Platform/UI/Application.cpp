#include "Platform/UI/Application.hpp"

#include "Platform/UI/ViewTree.hpp"
#include "Platform/UI/Window.hpp"

#include <algorithm>

namespace ombrix {

Application& Application::sharedApplication()
{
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
    state_.store(ApplicationState::Active);
    NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification, this);
}

void Application::addWindow(const std::shared_ptr<Window>& window)
{
    if (!window || std::find(windows_.begin(), windows_.end(), window) != windows_.end())
        return;
    windows_.push_back(window);
    ViewTree::noteChanged();
}

void Application::removeWindow(const std::shared_ptr<Window>& window)
{
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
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
