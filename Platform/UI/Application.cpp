#include "Platform/UI/Application.hpp"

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

} // namespace ombrix
