// The entry and the hybrid web container on a scripted web view: where containers go, the back
// and close table, the failure-page toggle, the navigation policy, the user agent, refresh and
// reload, the navigation controller's dismissal, and the page following the view's frame.

#include "ContainerFixture.hpp"

#include "Classes/OBWKScriptMessageHandler.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/UI/TabBarController.hpp"

#include <tuple>
#include <variant>

using namespace ombrix;

namespace {

const std::string kStart = "https://www.example.com/flow";
const std::string kNext = "https://www.example.com/next";

enum class Trigger { Back, Close };
enum class Mode { Present, PushOnHostNavigation, PushWithoutNavigation };

class Container : public ContainerFixture {
protected:
    // A fresh process with the host's screen as the window's root, entered at kStart in `mode`.
    // Returns the host's navigation controller when the entry pushes on it, else null.
    std::shared_ptr<NavigationController> enterAfresh(Mode mode)
    {
        Ombrix::resetProcessStateForTesting();
        window_->setRootViewController(hostScreen_ = std::make_shared<ViewController>());
        callbacks_.clear();
        std::shared_ptr<NavigationController> host;
        if (mode == Mode::PushOnHostNavigation)
            host = useHostNavigation();
        Ombrix::setPresentMode(mode == Mode::Present);
        if (host)
            Ombrix::enterWithNavigationController(host, nlohmann::json{{"url", kStart}}, recorder());
        else
            Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
        settle();
        return host;
    }

    // A second container at kNext, pushed after the first; the present mode is left as it was.
    void pushSecondContainer()
    {
        const bool present = Ombrix::presentMode();
        Ombrix::setPresentMode(false);
        Ombrix::openNativeVCWithURLString(kNext);
        Ombrix::setPresentMode(present);
        settle();
    }
};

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

TEST_F(Container, TopControllerWalkAndWhereAPushedContainerGoes)
{
    // Each row builds the host's screens in the key window; the walk must end at `top`, and a
    // container placed in push mode must be pushed on `pushedOn` (or, without one, presented full
    // screen from the root).
    struct Scene {
        std::shared_ptr<ViewController> root;
        std::shared_ptr<ViewController> top;
        std::shared_ptr<NavigationController> pushedOn;
    };
    struct Row {
        const char* name;
        std::function<Scene()> build;
    };
    auto screen = [] { return std::make_shared<ViewController>(); };
    auto tabsOf = [](std::vector<std::shared_ptr<ViewController>> tabs, size_t selected) {
        auto bar = std::make_shared<TabBarController>();
        bar->setViewControllers(std::move(tabs));
        bar->setSelectedIndex(selected);
        return bar;
    };
    const Row rows[] = {
        {"a tab bar leads to its selected screen",
         [&] {
             auto chosen = screen();
             return Scene{tabsOf({screen(), chosen}, 1), chosen, nullptr};
         }},
        {"a tab bar leads into the navigation of its selected tab",
         [&] {
             auto inner = screen();
             auto navigation = std::make_shared<NavigationController>(inner);
             return Scene{tabsOf({navigation, screen()}, 0), inner, navigation};
         }},
        {"a screen inside a tab bar inside a navigation controller: the tab bar's navigation",
         [&] {
             auto chosen = screen();
             auto tabs = tabsOf({screen(), chosen}, 1);
             auto navigation = std::make_shared<NavigationController>(tabs);
             return Scene{navigation, chosen, navigation};
         }},
        {"a navigation controller leads to its top screen",
         [&] {
             auto below = screen();
             auto navigation = std::make_shared<NavigationController>(below);
             return Scene{navigation, below, navigation};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Ombrix::resetProcessStateForTesting();
        Scene scene = row.build();
        window_->setRootViewController(scene.root);
        settle();
        EXPECT_EQ(Ombrix::ob_topViewController(), scene.top);

        const size_t before = scene.pushedOn ? scene.pushedOn->viewControllers().size() : 0;
        Ombrix::openNativeVCWithURLString(kStart);
        settle();
        auto container = topContainer();
        ASSERT_TRUE(container);
        if (scene.pushedOn) {
            const auto stack = scene.pushedOn->viewControllers();
            ASSERT_EQ(stack.size(), before + 1);
            EXPECT_EQ(stack.back(), container);
            EXPECT_EQ(stack[before - 1], scene.top->parentViewController() == scene.pushedOn ? scene.top : scene.top->parentViewController())
                << "the top screen's non-navigation parent stays below the container";
            EXPECT_TRUE(container->isPushedStack());
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<OBNavigationController>(scene.root->presentedViewController()));
            EXPECT_FALSE(container->isPushedStack());
        }
        // A screen presented over everything is on top of the walk.
        auto over = screen();
        Ombrix::ob_topViewController()->presentViewController(over, false);
        settle();
        EXPECT_EQ(Ombrix::ob_topViewController(), over);
        scene.root->dismissViewControllerAnimated(false);
        settle();
    }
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
        enterAfresh(row.mode);
        if (row.nonRoot)
            pushSecondContainer();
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

TEST_F(Container, ClosingContainerIgnoresAFurtherCloseOrBack)
{
    struct Row {
        const char* name;
        Mode mode;
        bool nonRoot;
        bool canGoBack;
        Trigger first;
        Trigger second;
        std::optional<nlohmann::json> payload; // the one callback; nullopt: none
    };
    const nlohmann::json quit = OBMainViewController::quitNotice();
    const nlohmann::json data = {{"orderId", "A1"}};
    const Row rows[] = {
        {"present: close, then back", Mode::Present, false, false, Trigger::Close, Trigger::Back, data},
        {"present: close, then back on a page with history", Mode::Present, false, true, Trigger::Close, Trigger::Back, data},
        {"present: close twice", Mode::Present, false, false, Trigger::Close, Trigger::Close, data},
        {"present: back, then close", Mode::Present, false, false, Trigger::Back, Trigger::Close, quit},
        {"present, second container: back, then close", Mode::Present, true, false, Trigger::Back, Trigger::Close, quit},
        {"push on the host's navigation: close twice", Mode::PushOnHostNavigation, false, false, Trigger::Close, Trigger::Close, data},
        {"push on the host's navigation: close, then back", Mode::PushOnHostNavigation, false, false, Trigger::Close, Trigger::Back, data},
        {"push on the host's navigation, second container: back, then close", Mode::PushOnHostNavigation, true, false,
         Trigger::Back, Trigger::Close, std::nullopt},
        {"push, presented: close twice", Mode::PushWithoutNavigation, false, false, Trigger::Close, Trigger::Close, data},
        {"push, presented: back, then close", Mode::PushWithoutNavigation, false, false, Trigger::Back, Trigger::Close, quit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto host = enterAfresh(row.mode);
        auto root = topContainer();
        if (row.nonRoot)
            pushSecondContainer();
        auto container = topContainer();
        ASSERT_TRUE(container);
        auto web = scripted(container);
        if (row.canGoBack) {
            web->loadRequest(URLRequest(kStart + "/page2"));
            settle();
            ASSERT_TRUE(web->canGoBack());
        }
        auto fire = [&](Trigger trigger) {
            if (trigger == Trigger::Back)
                container->backButton()->tap();
            else
                web->postScriptMessage("ombsdk", {{"method", "close"}, {"data", data}}, ScriptedWebView::mainFrame(kStart));
        };
        fire(row.first);
        EXPECT_TRUE(container->isClosing());
        const int wentBack = web->goBackCount();
        fire(row.second); // while the first close is under way
        EXPECT_EQ(web->goBackCount(), wentBack) << "not even the page goes back";
        container.reset();
        web.reset();
        settle();
        EXPECT_EQ(callbacks_.size(), row.payload ? 1u : 0u) << "one host callback per flow";
        if (row.payload && !callbacks_.empty()) {
            EXPECT_EQ(callbacks_.front(), row.payload);
        }
        if (host) {
            // Nothing below the closed container was popped by the ignored request.
            const auto stack = host->viewControllers();
            ASSERT_FALSE(stack.empty());
            EXPECT_EQ(stack.front(), hostScreen_);
            EXPECT_EQ(stack.back(), row.nonRoot ? std::static_pointer_cast<ViewController>(root) : hostScreen_);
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

TEST_F(Container, CloseWithAScreenOverTheContainerClosesTheFlow)
{
    // The page closes while a screen stands over the container: one that is still leaving (the
    // screen that answered, right after its answer), or one that stays (a run the page gave up
    // on). Neither is one to spare: the whole flow closes, or the user would be left on a page
    // whose back button and "close" no longer do anything.
    for (const bool leaving : {true, false}) {
        SCOPED_TRACE(leaving ? "screen leaving" : "screen staying");
        callbacks_.clear();
        Ombrix::setPresentMode(true);
        Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
        settle();
        auto container = topContainer();
        auto navigation = container->navigationController();
        auto kit = std::make_shared<ViewController>();
        container->presentViewController(kit, true);
        settle();
        if (leaving) {
            kit->dismissViewControllerAnimated(true);
            ASSERT_TRUE(kit->isBeingDismissed());
        }
        scripted(container)->postScriptMessage("ombsdk", {{"method", "close"}, {"data", {{"done", true}}}},
                                               ScriptedWebView::mainFrame(kStart));
        container.reset();
        settle();
        EXPECT_FALSE(hostScreen_->presentedViewController()) << "the flow's navigation controller was dismissed";
        EXPECT_EQ(callbacks_, (std::vector<std::optional<nlohmann::json>>{nlohmann::json{{"done", true}}}));
        EXPECT_FALSE(navigation->viewIfLoaded() && navigation->viewIfLoaded()->window());
        EXPECT_FALSE(kit->viewIfLoaded() && kit->viewIfLoaded()->window());
    }
}

TEST_F(Container, FailurePageToggle)
{
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto web = scripted(container);
    auto fail = [&](std::variant<long, Error> code) {
        NavigationError error;
        if (const long* number = std::get_if<long>(&code))
            static_cast<Error&>(error) = URLError::error(static_cast<URLError::Code>(*number));
        else
            static_cast<Error&>(error) = std::get<Error>(code);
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
    // So does a load that a policy stopped (a document refused in the top frame): nothing failed.
    fail(Error{WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, "Frame load interrupted"});
    EXPECT_FALSE(container->faildPageLoad());
    EXPECT_EQ(web->loadedHTML().size(), before + 1);
    fail(URLError::TimedOut); // the third loads it again
    EXPECT_EQ(web->loadedHTML().size(), before + 2);
    EXPECT_FALSE(container->webProgress()->isHidden());
    EXPECT_EQ(container->webProgress()->progress(), 0);
}

TEST_F(Container, OnlyAFaultOfTheNetworkOrTheServerShowsTheFailurePage)
{
    // A navigation that ends without a new document (cancelled, or interrupted by the engine's
    // policy: a 204 answer, a refused download) leaves the page shown as it was, with what it
    // asked for still open; a failure of the network or the server shows the failure page.
    struct Row {
        const char* name;
        Error error;
        bool failurePage;
    };
    const Row rows[] = {
        {"cancelled", URLError::error(URLError::Cancelled), false},
        {"interrupted by the policy",
         {WebKitErrorDomain, WebKitErrorFrameLoadInterruptedByPolicyChange, "Frame load interrupted"},
         false},
        {"connection refused", URLError::error(URLError::CannotConnectToHost), true},
        {"host not found", URLError::error(URLError::CannotFindHost), true},
        {"timed out", URLError::error(URLError::TimedOut), true},
        {"TLS", URLError::error(URLError::SecureConnectionFailed), true},
    };
    Ombrix::setLivenessLauncher([](const std::optional<nlohmann::json>&) {});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        enterAfresh(Mode::Present);
        auto container = topContainer();
        ASSERT_TRUE(container);
        auto web = scripted(container);
        web->postScriptMessage("ombsdk", {{"method", "face"}}, ScriptedWebView::mainFrame(kStart));
        settle();
        auto request = Ombrix::shareInstance()->liveNessCheckCallback();
        ASSERT_TRUE(request && request->isOpen());
        const auto generation = web->navigationGeneration();
        const size_t pages = web->loadedHTML().size();
        // The person pulls, and the reload ends so.
        web->failNextNavigation(NavigationError{row.error, kStart});
        ASSERT_TRUE(container->refreshControl()->pull());
        settle();
        EXPECT_EQ(web->loadedHTML().size(), pages + (row.failurePage ? 1 : 0));
        EXPECT_EQ(container->faildPageLoad(), row.failurePage);
        EXPECT_EQ(web->navigationGeneration() == generation, !row.failurePage) << "the page shown stays";
        EXPECT_EQ(request->isOpen(), !row.failurePage) << "what the page asked for goes on";
        EXPECT_FALSE(container->refreshControl()->isRefreshing());
        EXPECT_FALSE(container->webProgress()->isHidden());
        EXPECT_EQ(container->webProgress()->progress(), 0) << "the progress bar ends";
    }
}

TEST_F(Container, AReloadThatThePageKeepsFromStartingEndsItsSpinner)
{
    // The page's beforeunload keeps the person on it: the reload does not come, the spinner and
    // the progress bar end at once, and the next pull asks the page again.
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto web = scripted(container);
    const auto generation = web->navigationGeneration();
    web->keepPageOnNextNavigation();
    web->setEstimatedProgress(0.1);
    ASSERT_TRUE(container->refreshControl()->pull());
    EXPECT_TRUE(container->refreshControl()->isRefreshing());
    settle();
    EXPECT_EQ(web->reloadCount(), 1);
    EXPECT_EQ(web->navigationGeneration(), generation) << "the page stayed";
    EXPECT_FALSE(container->refreshControl()->isRefreshing()) << "the spinner goes";
    EXPECT_EQ(container->webProgress()->progress(), 0) << "and the progress bar ends";

    ASSERT_TRUE(container->refreshControl()->pull()) << "a pull works again";
    settle();
    EXPECT_EQ(web->reloadCount(), 2);
    EXPECT_EQ(web->navigationGeneration(), generation + 1) << "this time the page let it go";
    EXPECT_FALSE(container->refreshControl()->isRefreshing());
}

TEST_F(Container, HttpAndInPageAddressesLoadAndDangerousSchemesNeverLeave)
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
        // The page's own documents load (in frames; the top frame refuses data: and blob: ones
        // when their response comes).
        {"data:text/html,<b>x</b>", NavigationActionPolicy::Allow},
        {"blob:https://www.example.com/1", NavigationActionPolicy::Allow},
        {"about:blank", NavigationActionPolicy::Allow},
        {"about:srcdoc", NavigationActionPolicy::Allow},
    };
    for (const auto& [url, policy] : rows) {
        std::optional<NavigationActionPolicy> decided;
        NavigationAction action;
        action.url = url;
        container->decidePolicyForNavigationAction(*container->wkWebView()->webView(), action,
                                                   [&](NavigationActionPolicy p) { decided = p; });
        EXPECT_EQ(decided, policy) << url;
    }
    // A document the top frame may not show, and the same in a frame.
    const std::tuple<const char*, bool, NavigationResponsePolicy> responses[] = {
        {"https://www.example.com/a", true, NavigationResponsePolicy::Allow},
        {"data:text/html,<b>x</b>", true, NavigationResponsePolicy::Cancel},
        {"blob:https://www.example.com/1", true, NavigationResponsePolicy::Cancel},
        {"about:blank", true, NavigationResponsePolicy::Allow},
        {"data:text/html,<b>x</b>", false, NavigationResponsePolicy::Allow},
        {"blob:https://www.example.com/1", false, NavigationResponsePolicy::Allow},
    };
    for (const auto& [url, mainFrame, policy] : responses) {
        std::optional<NavigationResponsePolicy> decided;
        NavigationResponse response;
        response.url = url;
        response.isForMainFrame = mainFrame;
        container->decidePolicyForNavigationResponse(*container->wkWebView()->webView(), response,
                                                     [&](NavigationResponsePolicy p) { decided = p; });
        EXPECT_EQ(decided, policy) << url << (mainFrame ? " in the top frame" : " in a frame");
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
    EXPECT_TRUE(container->refreshControl()->isRefreshing()) << "the spinner shows while the page comes again";
    EXPECT_FALSE(container->refreshControl()->spinner()->isHidden());
    settle();
    EXPECT_EQ(web->reloadCount(), 1);
    EXPECT_FALSE(container->refreshControl()->isRefreshing()) << "the load's end ends it";
    EXPECT_TRUE(container->refreshControl()->spinner()->isHidden());

    // The spinner goes once the reloaded document is drawn, while the page still loads; the
    // page shown when the pull began being drawn again does not end it.
    web->holdNavigationFinish(true);
    container->refreshControl()->pull();
    container->didDrawFirstFrame(*web);
    EXPECT_TRUE(container->refreshControl()->isRefreshing()) << "the old document is no news";
    settle();
    EXPECT_EQ(web->reloadCount(), 2);
    EXPECT_TRUE(web->isLoading());
    EXPECT_FALSE(container->refreshControl()->isRefreshing()) << "the new document is shown";
    web->finishHeldNavigation();
    web->holdNavigationFinish(false);
    settle();
    EXPECT_FALSE(web->isLoading());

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
    EXPECT_FALSE(container->refreshControl()->isRefreshing());

    showLocalPage();
    container->reload(); // reload on a file page loads the last http(s) URL
    settle();
    EXPECT_EQ(web->loadedRequests().back().url(), kStart);
    EXPECT_EQ(web->reloadCount(), 2);
}

// The web process of the page ends: nothing is reloaded, and a pull then loads the page that was
// shown (its URL may be gone with the process), not the flow's start page.
TEST_F(Container, APullAfterTheWebProcessEndedLoadsThePageShown)
{
    const std::string shown = "https://www.example.com/flow/step2";
    Ombrix::enterWithParam(nlohmann::json{{"url", kStart}}, recorder());
    settle();
    auto container = topContainer();
    auto web = scripted(container);
    web->loadRequest(URLRequest(shown));
    settle();
    const size_t loads = web->loadedRequests().size();
    const int reloads = web->reloadCount();

    web->terminateWebContentProcess();
    settle();
    EXPECT_EQ(web->loadedRequests().size(), loads) << "nothing is reloaded when the process ends";
    EXPECT_EQ(web->reloadCount(), reloads);
    EXPECT_EQ(web->URL(), std::optional<std::string>("")) << "the blank page has lost its URL";

    ASSERT_TRUE(container->refreshControl()->pull());
    settle();
    ASSERT_EQ(web->loadedRequests().size(), loads + 1);
    EXPECT_EQ(web->loadedRequests().back().url(), shown);
    EXPECT_EQ(web->committedURL(), shown);
    EXPECT_FALSE(web->isWebContentProcessTerminated());
    EXPECT_FALSE(container->refreshControl()->isRefreshing());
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

TEST_F(Container, TheBuildTreesResourcesCarryTheSDKsOwnBundle)
{
    // A host that points the framework bundle at the build tree's resources (as the demo does)
    // gets the back button's image and the failure page from there, with nothing in its own
    // bundle: without them the container's navigation bar has no way back that a person can see.
    const std::string previousFramework = Bundle::frameworkBundle()->bundlePath();
    Bundle::setMainBundlePath(folder_.string());
    Bundle::setFrameworkBundlePath(OMBRIX_BUILD_RESOURCES_DIR);
    const auto image = OBMainViewController::imageNamed("backItem");
    const auto failurePage = OBMainViewController::faildPageURL();
    Bundle::setFrameworkBundlePath(previousFramework);
    ASSERT_TRUE(image);
    EXPECT_GT(image->size().width, 0);
    ASSERT_TRUE(failurePage);
    EXPECT_TRUE(std::filesystem::is_regular_file(*failurePage)) << *failurePage;
}
