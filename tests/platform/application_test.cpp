// The application object: activity notifications reach observers once per call, from the shared
// application, with the state they promise.

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/Application.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ombrix {
namespace {

TEST(Application, ResignAndBecomeActivePostOncePerCall)
{
    auto& app = Application::sharedApplication();
    auto& center = NotificationCenter::defaultCenter();
    int observer = 0;

    std::vector<std::string> heard;
    std::vector<ApplicationState> stateWhenHeard;
    std::vector<const void*> senders;
    auto record = [&](const Notification& n) {
        heard.push_back(n.name);
        stateWhenHeard.push_back(app.applicationState());
        senders.push_back(n.object);
    };
    center.addObserver(&observer, std::string(UIApplicationWillResignActiveNotification), nullptr, record);
    center.addObserver(&observer, std::string(UIApplicationDidBecomeActiveNotification), &app, record);

    app.becomeActive();
    heard.clear();
    stateWhenHeard.clear();
    senders.clear();

    app.resignActive();
    EXPECT_EQ(app.applicationState(), ApplicationState::Inactive);
    app.resignActive(); // already inactive: the notification still goes out once more
    app.becomeActive();
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    center.removeObserver(&observer);
    app.resignActive(); // nobody listening any more
    app.becomeActive();

    EXPECT_EQ(heard, (std::vector<std::string>{UIApplicationWillResignActiveNotification,
                                               UIApplicationWillResignActiveNotification,
                                               UIApplicationDidBecomeActiveNotification}));
    // "Will resign" is heard while still active; "did become" once active again.
    EXPECT_EQ(stateWhenHeard,
              (std::vector<ApplicationState>{ApplicationState::Active, ApplicationState::Inactive, ApplicationState::Active}));
    for (const void* sender : senders)
        EXPECT_EQ(sender, &app);
}

} // namespace
} // namespace ombrix
