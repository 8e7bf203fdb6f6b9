// The entry and the hybrid web container on a scripted web view: where containers go, the back
// and close table, the failure-page toggle, the navigation policy, the user agent, refresh and
// reload, the navigation controller's dismissal, and the page following the view's frame.

#include "ContainerFixture.hpp"

#include "Classes/OBWKScriptMessageHandler.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Net/URLError.hpp"

using namespace ombrix;

namespace {

const std::string kStart = "https://www.example.com/flow";
const std::string kNext = "https://www.example.com/next";

class Container : public ContainerFixture {};

enum class Trigger { Back, Close };
enum class Mode { Present, PushOnHostNavigation, PushWithoutNavigation };

} // namespace

TEST_F(Container, EntryPlacesTheContainer)
{
    // Present mode: presented full screen in its own navigation controller.
    Ombrix::setPresentMode(true);
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto presented = std::dynamic_pointer_cast<OBNavigationController>(hostScreen_->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    auto container = std::dynamic_pointer_cast<OBMainViewController>(presented->topViewController());
    ASSERT_TRUE(container);
    EXPECT_FALSE(container->isPushedStack());
    EXPECT_TRUE(container->isRootContainer());
    EXPECT_EQ(scripted(container)->loadedRequests().at(0).url(), kStart);
    EXPECT_EQ(Ombrix::ob_topViewController(), container);

    // Push mode on top of it: pushed after the first container, so it goes back to it.
    Ombrix::setPresentMode(false);
    Ombrix::openNativeVCWithURLString(kNext);
    settle();
    auto second = topContainer();
    ASSERT_TRUE(second);
    EXPECT_NE(second, container);
    EXPECT_TRUE(second->isPushedStack());
    EXPECT_FALSE(second->isRootContainer());
}

TEST_F(Container, HostNavigationControllerSwitchesToPushMode)
{
    auto navigation = useHostNavigation();
    Ombrix::setPresentMode(true);
    Ombrix::enterWithNavigationController(navigation, nlohmann::json{{"url", kStart}}, recorder());
    settle();
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto container = std::dynamic_pointer_cast<OBMainViewController>(navigation->topViewController());
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->isPushedStack());
    EXPECT_TRUE(container->isRootContainer()) << "pushed on a host screen: the root of the flow";
    EXPECT_FALSE(Ombrix::presentMode()) << "push mode sticks";

    // A nil navigation controller clears the held one; the entry then follows the mode.
    Ombrix::setPresentMode(true);
    Ombrix::enterWithNavigationController(nullptr, nlohmann::json{{"url", kNext}}, recorder());
    settle();
    EXPECT_FALSE(Ombrix::shareInstance()->navigationController());
    EXPECT_TRUE(std::dynamic_pointer_cast<OBNavigationController>(navigation->presentedViewController()));
}

TEST_F(Container, MissingParametersShowTheToast)
{
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    const auto first = Ombrix::shareInstance()->callback();
    ASSERT_TRUE(first);

    auto toasts = [&] {
        size_t n = 0;
        for (const auto& view : window_->subviews())
            if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view))
                n += hud->detailsLabel()->text() == std::optional<std::string>("传入参数为空");
        return n;
    };
    Ombrix::enterWithParam(std::nullopt, nullptr); // nil dictionary: the callback stays
    EXPECT_EQ(toasts(), 1u);
    EXPECT_TRUE(Ombrix::shareInstance()->callback());
    Ombrix::enterWithParam(nlohmann::json{{"other", 1}}, nullptr); // no "url": the callback is replaced
    EXPECT_EQ(toasts(), 2u);
    EXPECT_FALSE(Ombrix::shareInstance()->callback());
    Ombrix::enterWithParam(nlohmann::json{{"url", ""}}, recorder());
    EXPECT_EQ(toasts(), 3u);

    Log::Capture log;
    Ombrix::enterWithParam(nlohmann::json{{"url", 42}}, recorder());
    Ombrix::enterWithParam(nlohmann::json::array({1}), recorder());
    EXPECT_NE(log.text().find("Exception occurred: the \"url\" is not a string, (null)"), std::string::npos);
    EXPECT_NE(log.text().find("Exception occurred: the parameter is not a dictionary"), std::string::npos);
}

TEST_F(Container, BackAndCloseTable)
{
    struct Row {
        const char* name;
        Trigger trigger;
        bool nonRoot;  // a container pushed after another container (backAction)
        bool canGoBack;
        Mode mode;
        // Expected:
        bool wentBack;
        bool containerGone;
        std::optional<nlohmann::json> payload; // nullopt: no callback
        bool atOnce;                           // the callback ran before any transition time passed
    };
    const nlohmann::json quit = OBMainViewController::quitNotice();
    const nlohmann::json data = {{"orderId", "A1"}};
    const Row rows[] = {
        {"back with history", Trigger::Back, true, true, Mode::Present, true, false, std::nullopt, false},
        {"back, present mode", Trigger::Back, true, false, Mode::Present, false, true, quit, false},
        {"back, push mode: popped only", Trigger::Back, true, false, Mode::PushOnHostNavigation, false, true, std::nullopt, false},
        {"root back with history", Trigger::Back, false, true, Mode::PushOnHostNavigation, true, false, std::nullopt, false},
        {"root back, present mode", Trigger::Back, false, false, Mode::Present, false, true, quit, false},
        {"root back, push, pushed stack", Trigger::Back, false, false, Mode::PushOnHostNavigation, false, true, quit, true},
        {"root back, push, presented", Trigger::Back, false, false, Mode::PushWithoutNavigation, false, true, quit, false},
        {"close, present mode", Trigger::Close, false, false, Mode::Present, false, true, data, false},
        {"close, push, pushed stack", Trigger::Close, false, false, Mode::PushOnHostNavigation, false, true, data, true},
        {"close, push, presented", Trigger::Close, false, false, Mode::PushWithoutNavigation, false, true, data, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Ombrix::resetProcessStateForTesting();
        window_->setRootViewController(hostScreen_ = std::make_shared<ViewController>());
        callbacks_.clear();
        std::shared_ptr<NavigationController> host;
        if (row.mode == Mode::PushOnHostNavigation)
            host = useHostNavigation();
        Ombrix::setPresentMode(row.mode == Mode::Present);
        if (host)
            Ombrix::enterWithNavigationController(host, nlohmann::json{{"url", kStart}}, recorder());
        else
            Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
        settle();
        if (row.nonRoot) {
            const bool present = Ombrix::presentMode();
            Ombrix::setPresentMode(false);
            Ombrix::openNativeVCWithURLString(kNext);
            Ombrix::setPresentMode(present);
            settle();
        }
        auto container = topContainer();
        ASSERT_TRUE(container);
        ASSERT_EQ(container->isRootContainer(), !row.nonRoot);
        auto web = scripted(container);
        if (row.canGoBack) {
            web->loadRequest(URLRequest(kStart + "/page2"));
            settle();
            ASSERT_TRUE(web->canGoBack());
        }
        std::weak_ptr<OBMainViewController> weak = container;
        const int wentBackBefore = web->goBackCount();
        if (row.trigger == Trigger::Back) {
            container->backButton()->tap();
        } else {
            web->postScriptMessage("ombsdk", {{"method", "close"}, {"data", data}}, ScriptedWebView::mainFrame(kStart));
        }
        const size_t atOnce = callbacks_.size();
        container.reset();
        web.reset();
        settle();
        EXPECT_EQ(atOnce, row.payload && row.atOnce ? 1u : 0u);
        EXPECT_EQ(callbacks_.size(), row.payload ? 1u : 0u);
        if (row.payload && !callbacks_.empty()) {
            EXPECT_EQ(callbacks_.front(), row.payload);
        }
        auto still = weak.lock();
        EXPECT_EQ(!still || !still->view()->window(), row.containerGone);
        if (still && row.wentBack) {
            EXPECT_EQ(scripted(still)->goBackCount(), wentBackBefore + 1);
        }
    }
}

TEST_F(Container, CloseWithoutDataHandsNil)
{
    Ombrix::setPresentMode(true);
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    scripted(topContainer())->postScriptMessage("ombsdk", R"({"method":"close"})", ScriptedWebView::mainFrame(kStart));
    settle();
    ASSERT_EQ(callbacks_.size(), 1u);
    EXPECT_EQ(callbacks_.front(), std::nullopt);
}

TEST_F(Container, DismissalSparesTheContainerWhileAChildIsPresented)
{
    Ombrix::setPresentMode(true);
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto navigation = std::dynamic_pointer_cast<OBNavigationController>(container->navigationController());
    ASSERT_TRUE(navigation);
    auto picker = std::make_shared<ViewController>();
    container->presentViewController(picker, true);
    settle();
    ASSERT_EQ(navigation->presentedViewController(), picker);

    int first = 0, second = 0;
    navigation->dismissViewControllerAnimated(true, [&] { ++first; });
    navigation->dismissViewControllerAnimated(true, [&] { ++second; }); // while the child goes
    EXPECT_EQ(navigation->lastPresentedController(), picker);
    settle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1) << "a dismissal asked meanwhile still completes";
    EXPECT_FALSE(navigation->presentedViewController());
    EXPECT_EQ(hostScreen_->presentedViewController(), navigation) << "only the child went";

    container->dismissNavigationAndCall(nlohmann::json{{"x", 1}});
    settle();
    EXPECT_FALSE(hostScreen_->presentedViewController());
    ASSERT_EQ(callbacks_.size(), 1u);
}

TEST_F(Container, FailurePageToggle)
{
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto web = scripted(container);
    auto fail = [&](long code) {
        NavigationError error;
        static_cast<Error&>(error) = URLError::error(static_cast<URLError::Code>(code));
        error.failingURL = kStart;
        web->failNextNavigation(error);
        web->loadRequest(URLRequest(kStart));
        settle();
    };
    const size_t before = web->loadedHTML().size();
    fail(URLError::CannotConnectToHost);
    ASSERT_EQ(web->loadedHTML().size(), before + 1);
    EXPECT_NE(web->loadedHTML().back().first.find("网络连接失败"), std::string::npos);
    EXPECT_EQ(web->loadedHTML().back().second, kStart) << "based at the failing URL";
    fail(URLError::CannotConnectToHost); // the second loads nothing
    EXPECT_EQ(web->loadedHTML().size(), before + 1);
    fail(URLError::Cancelled); // cancellations leave the toggle
    EXPECT_FALSE(container->faildPageLoad());
    fail(URLError::TimedOut); // the third loads it again
    EXPECT_EQ(web->loadedHTML().size(), before + 2);
    EXPECT_FALSE(container->webProgress()->isHidden());
    EXPECT_EQ(container->webProgress()->progress(), 0);
}

TEST_F(Container, OnlyHttpLoadsAndDangerousSchemesNeverLeave)
{
    Application::sharedApplication().clearOpenedURLs();
    Application::sharedApplication().setURLOpener([](const std::string&) { return true; });
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    const std::pair<const char*, NavigationActionPolicy> rows[] = {
        {"https://www.example.com/a", NavigationActionPolicy::Allow},
        {"http://other.example.org/", NavigationActionPolicy::Allow},
        {"HTTPS://www.example.com/", NavigationActionPolicy::Cancel}, // the prefix test is case-sensitive
        {"tel:10086", NavigationActionPolicy::Cancel},
        {"weixin://dl/business", NavigationActionPolicy::Cancel},
        {"file:///etc/passwd", NavigationActionPolicy::Cancel},
        {"javascript:alert(1)", NavigationActionPolicy::Cancel},
        {"data:text/html,<b>x</b>", NavigationActionPolicy::Cancel},
        {"blob:https://www.example.com/1", NavigationActionPolicy::Cancel},
        {"about:blank", NavigationActionPolicy::Cancel},
    };
    for (const auto& [url, policy] : rows) {
        std::optional<NavigationActionPolicy> decided;
        NavigationAction action;
        action.url = url;
        container->decidePolicyForNavigationAction(*container->wkWebView()->webView(), action,
                                                   [&](NavigationActionPolicy p) { decided = p; });
        EXPECT_EQ(decided, policy) << url;
    }
    settle();
    EXPECT_EQ(Application::sharedApplication().openedURLs(),
              (std::vector<std::string>{"HTTPS://www.example.com/", "tel:10086", "weixin://dl/business"}));
    Application::sharedApplication().setURLOpener(nullptr);
}

TEST_F(Container, UserAgentTokenAndCertificates)
{
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto web = scripted(container);
    const std::string token = "OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/" + Ombrix::deviceId();
    EXPECT_EQ(web->configuration().applicationNameForUserAgent(), token);
    EXPECT_NE(web->userAgent().find(token), std::string::npos);
    EXPECT_FALSE(web->customUserAgent()) << "the agent already carries the token: left alone";

    // An agent without the token gets it appended as a product of its own.
    web->setScriptResult("navigator.userAgent", {nlohmann::json("Mozilla/5.0 Engine/1"), std::nullopt});
    web->loadRequest(URLRequest(kNext));
    settle();
    EXPECT_EQ(web->customUserAgent(), "Mozilla/5.0 Engine/1 " + token);
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("UserAgent"), "Mozilla/5.0 Engine/1 " + token);
    EXPECT_EQ(container->HTTPURL(), kNext);

    web->presentServerTrustChallenge({"www.example.com", 443, kStart, "", {"unknown-ca"}});
    settle();
    EXPECT_EQ(web->trustDispositions(), std::vector<AuthChallengeDisposition>{AuthChallengeDisposition::PerformDefaultHandling});
}

TEST_F(Container, RefreshAndReload)
{
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto web = scripted(container);
    container->refreshControl()->pull(); // an http page reloads
    settle();
    EXPECT_EQ(web->reloadCount(), 1);
    EXPECT_FALSE(container->refreshControl()->isRefreshing());

    // A local page (the container's own policy keeps file URLs out, so it is shown bypassing it).
    auto showLocalPage = [&] {
        web->setNavigationDelegate({});
        web->loadHTMLString("<p>x</p>", std::string("file:///tmp/local.html"));
        settle();
        web->setNavigationDelegate(std::static_pointer_cast<WebNavigationDelegate>(container));
        ASSERT_EQ(web->URL(), "file:///tmp/local.html");
    };
    showLocalPage();
    const size_t loads = web->loadedRequests().size();
    container->refreshControl()->pull(); // a file page loads the start URL
    settle();
    ASSERT_EQ(web->loadedRequests().size(), loads + 1);
    EXPECT_EQ(web->loadedRequests().back().url(), kStart);

    showLocalPage();
    container->reload(); // reload on a file page loads the last http(s) URL
    settle();
    EXPECT_EQ(web->loadedRequests().back().url(), kStart);
    EXPECT_EQ(web->reloadCount(), 1);
}

TEST_F(Container, ProgressBarAndTitle)
{
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto web = scripted(container);
    web->setTitle("订单");
    turn();
    EXPECT_EQ(container->navigationItem()->title(), "订单");
    web->setEstimatedProgress(0.5);
    turn();
    EXPECT_DOUBLE_EQ(container->webProgress()->progress(), 0.5);
    EXPECT_TRUE(container->webProgress()->lastChangeAnimated());
    web->setEstimatedProgress(1.0);
    turn();
    EXPECT_TRUE(container->webProgress()->isHidden());
    settle();
    EXPECT_EQ(container->webProgress()->progress(), 0) << "reset once the bar has faded";
}

TEST_F(Container, PageAndProgressBarFollowTheViewsFrame)
{
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    ASSERT_TRUE(container);
    // Whatever frames the view is given (under a bar, after the window changes size), the page
    // and its engine web view cover exactly its bounds and the bar runs along its top edge.
    for (const Rect frame : {Rect::make(0, 44, 375, 768), Rect::make(0, 0, 320, 480), Rect::make(0, 64, 414, 832)}) {
        container->view()->setFrame(frame);
        const Rect bounds = container->view()->bounds();
        EXPECT_EQ(container->wkWebView()->frame(), bounds);
        EXPECT_EQ(container->wkWebView()->webView()->frame(), container->wkWebView()->bounds());
        EXPECT_EQ(container->wkWebView()->webView()->convertRectToView(container->wkWebView()->webView()->bounds(),
                                                                       container->view().get()),
                  bounds);
        EXPECT_EQ(container->webProgress()->frame(), Rect::make(0, 0, frame.size.width, 2));
    }
}
