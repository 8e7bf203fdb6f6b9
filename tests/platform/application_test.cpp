// The application object: activity notifications reach observers once per call, from the shared
// application, with the state they promise.

#include "Platform/Dispatch/RunLoop.hpp"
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

namespace ombrix {
namespace {

TEST(Application, OpenURLRequestsAreRecordedAndGoToTheHostsOpener)
{
    auto& app = Application::sharedApplication();
    app.clearOpenedURLs();
    app.setURLOpener(nullptr);

    // Without an opener nothing can be opened, but the request is still recorded.
    EXPECT_FALSE(app.canOpenURL("tel:10086"));
    EXPECT_FALSE(app.openURL("tel:10086"));

    std::vector<std::string> handed;
    app.setURLOpener([&](const std::string& url) {
        handed.push_back(url);
        return url.rfind("tel:", 0) == 0;
    });
    app.setCanOpenURLHandler([](const std::string& url) { return url.rfind("weixin:", 0) != 0; });
    EXPECT_TRUE(app.canOpenURL("tel:10086"));
    EXPECT_FALSE(app.canOpenURL("weixin://pay"));
    EXPECT_FALSE(app.canOpenURL("no scheme here"));

    std::vector<bool> answers;
    app.openURL("tel:10010", {}, [&](bool opened) { answers.push_back(opened); });
    app.openURL("alipays://x", {{"k", "v"}}, [&](bool opened) { answers.push_back(opened); });
    EXPECT_TRUE(answers.empty()); // answered later, on the main run loop
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(handed, (std::vector<std::string>{"tel:10010", "alipays://x"}));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"tel:10086", "tel:10010", "alipays://x"}));

    app.setURLOpener(nullptr);
    app.setCanOpenURLHandler(nullptr);
    app.clearOpenedURLs();
}

} // namespace
} // namespace ombrix
