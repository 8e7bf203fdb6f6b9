#include "Classes/OBMainViewController.hpp"

#include "Classes/OBNavigationController.hpp"
#include "Classes/OBWKScriptMessageHandler.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Net/URLComponents.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/Web/GtkWebView.hpp"

using ombrix::Rect;

namespace {

constexpr double kProgressBarHeight = 2;

// The container's view: whatever frame the navigation controller gives it (under the bar, after
// a rotation), the page fills it and the progress bar runs along its top edge.
class ContainerView : public ombrix::View {
public:
    using ombrix::View::View;
    std::weak_ptr<ombrix::View> page;
    std::weak_ptr<ombrix::View> progressBar;

    void layoutSubviews() override
    {
        const Rect b = bounds();
        if (auto p = page.lock(); p && p->superview().get() == this)
            p->setFrame(b);
        if (auto bar = progressBar.lock(); bar && bar->superview().get() == this)
            bar->setFrame(Rect::make(b.origin.x, b.origin.y, b.size.width, bar->frame().size.height));
    }
};

OBMainViewController::WebViewFactory& webViewFactory()
{
    static OBMainViewController::WebViewFactory factory;
    return factory;
}

std::shared_ptr<ombrix::WebView> makeWebView(std::shared_ptr<ombrix::WebViewConfiguration> configuration,
                                             const Rect& frame)
{
    if (webViewFactory())
        return webViewFactory()(std::move(configuration), frame);
    return ombrix::GtkWebView::create(std::move(configuration), frame);
}

std::string loggableURL(const std::optional<std::string>& url) { return ombrix::Log::addressWithoutQuery(url); }

bool startsWith(const std::optional<std::string>& text, std::string_view prefix)
{
    return text && text->starts_with(prefix);
}

// The scheme of a URL text ("" when it has none).
std::string_view schemeOf(std::string_view url)
{
    const auto colon = url.find(':');
    return colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
}

// A document of the page's own making: a frame's about:blank or about:srcdoc, a data: or blob:
// document. Such an address loads inside the page as in a browser and never leaves it.
bool isInPageAddress(std::string_view url)
{
    const std::string_view scheme = schemeOf(url);
    return scheme == "about" || scheme == "data" || scheme == "blob";
}

// A data: or blob: document, which browsers refuse to show in the top frame: a page could dress
// up anything it likes there under an address that names no site.
bool isRefusedInTopFrame(std::string_view url)
{
    const std::string_view scheme = schemeOf(url);
    return scheme == "data" || scheme == "blob";
}

} // namespace

void OBMainViewController::setWebViewFactory(WebViewFactory factory) { webViewFactory() = std::move(factory); }

nlohmann::json OBMainViewController::quitNotice() { return {{"code", "QUIT"}, {"msg", "流程退出"}}; }

std::shared_ptr<OBMainViewController> OBMainViewController::webViewControllerWithURLString(const std::string& urlString)
{
    auto container = std::make_shared<OBMainViewController>();
    container->setUrlstring(urlString);
    return container;
}

std::shared_ptr<OBNavigationController> OBMainViewController::navigationControllerWithURLString(
    const std::string& urlString)
{
    return std::make_shared<OBNavigationController>(webViewControllerWithURLString(urlString));
}

std::shared_ptr<ombrix::WebProcessPool> OBMainViewController::pool() { return ombrix::WebProcessPool::shared(); }

OBMainViewController::OBMainViewController() = default;

OBMainViewController::~OBMainViewController()
{
    OB_LOG("===========dealloc");
    if (wkWebView_ && wkWebView_->webView()) {
        wkWebView_->webView()->removeObservation(progressObservation_);
        wkWebView_->webView()->removeObservation(titleObservation_);
    }
    if (configuration_) {
        configuration_->userContentController()->removeScriptMessageHandler("ombsdk");
        configuration_->userContentController()->removeScriptMessageHandler("alert");
    }
    // A container that went without closing (its host took it away) leaves requests without a
    // page: what they started ends on the next turn, outside this destructor.
    ombrix::RunLoop::main().dispatch([] { Ombrix::endRequestsWhosePageLetGo(); });
}

std::shared_ptr<OBMainViewController> OBMainViewController::self()
{
    return std::static_pointer_cast<OBMainViewController>(shared_from_this());
}

// --- Life cycle ---

void OBMainViewController::loadView() { setView(std::make_shared<ContainerView>(ombrix::Screen::mainScreen().bounds())); }

void OBMainViewController::viewDidLoad()
{
    view()->setBackgroundColor(ombrix::Color::whiteColor());

    // A container pushed right after another container goes back to it; any other is the root of
    // the flow.
    rootContainer_ = true;
    if (auto navigation = navigationController()) {
        // A push loads the view as it begins, before the stack lists the new controller.
        auto stack = navigation->viewControllers();
        if (stack.empty() || stack.back().get() != this)
            stack.push_back(self());
        if (stack.size() > 1 && stack.back().get() == this &&
            std::dynamic_pointer_cast<OBMainViewController>(stack[stack.size() - 2]))
            rootContainer_ = false;
    }
    backButton_ = backItemWithAction(rootContainer_);
    navigationItem()->setLeftBarButtonItem(std::make_shared<ombrix::BarButtonItem>(backButton_));

    setSubViews();

    if (urlstring_ && ombrix::URLComponents::parse(*urlstring_))
        loadURL(*urlstring_);
}

void OBMainViewController::viewWillAppear(bool /*animated*/)
{
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(originNavigationBarHidden_, false);
}

void OBMainViewController::viewDidAppear(bool /*animated*/) {}

void OBMainViewController::viewDidDisappear(bool /*animated*/)
{
    ombrix::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
}

void OBMainViewController::setSubViews()
{
    configuration_ = std::make_shared<ombrix::WebViewConfiguration>();
    configuration_->setUserContentController(std::make_shared<ombrix::UserContentController>());
    auto handler = std::make_shared<OBWKScriptMessageHandler>(self());
    configuration_->userContentController()->addScriptMessageHandler(handler, "ombsdk");
    configuration_->userContentController()->addScriptMessageHandler(handler, "alert");
    configuration_->setProcessPool(pool());
    configuration_->setApplicationNameForUserAgent(Ombrix::userAgent());

    const Rect bounds = view()->bounds();
    wkWebView_ = OBWebView::create(makeWebView(configuration_, bounds), bounds);
    if (!wkWebView_) {
        OB_LOG("===========no web view can be made here");
    } else {
        view()->addSubview(wkWebView_);
        auto web = wkWebView_->webView();
        shownDocument_ = OBShownDocument(web);
        web->setNavigationDelegate(std::static_pointer_cast<ombrix::WebNavigationDelegate>(self()));
        web->setAllowsBackForwardNavigationGestures(true);
        std::weak_ptr<OBMainViewController> weak = self();
        progressObservation_ = web->observe(ombrix::WebView::Property::EstimatedProgress, [weak](ombrix::WebView&) {
            if (auto container = weak.lock())
                container->progressChanged();
        });
        titleObservation_ = web->observe(ombrix::WebView::Property::Title, [weak](ombrix::WebView&) {
            if (auto container = weak.lock())
                container->titleChanged();
        });

        refreshControl_ = std::make_shared<ombrix::RefreshControl>(Rect::make(0, 0, bounds.size.width, 60));
        refreshControl_->addAction(ombrix::ControlEvent::ValueChanged, [weak] {
            if (auto container = weak.lock())
                container->refreshReload();
        });
        // Over the top of the page, drawn after it; the engine's web view pulls it.
        wkWebView_->addSubview(refreshControl_);
        web->setRefreshControl(refreshControl_);
    }

    webProgress_ = std::make_shared<ombrix::ProgressView>(Rect::make(0, 0, bounds.size.width, kProgressBarHeight));
    view()->addSubview(webProgress_);
    if (auto container = std::dynamic_pointer_cast<ContainerView>(view())) {
        container->page = wkWebView_;
        container->progressBar = webProgress_;
    }
}

void OBMainViewController::loadURL(const std::string& url)
{
    OB_LOG("===========load: %s", loggableURL(url).c_str());
    if (wkWebView_)
        wkWebView_->webView()->loadRequest(ombrix::URLRequest(url));
}

void OBMainViewController::reload()
{
    if (!wkWebView_)
        return;
    OB_LOG("===========Reload: %s", loggableURL(wkWebView_->webView()->URL()).c_str());
    wkWebView_->reload();
}

void OBMainViewController::refreshReload()
{
    bool loading = false;
    if (wkWebView_) {
        const auto& web = wkWebView_->webView();
        // A page whose web process ended is blank and may have lost its URL: the page to load
        // again is the one that was shown.
        const bool processEnded = web->isWebContentProcessTerminated() && web->committedURL();
        const auto shown = processEnded ? web->committedURL() : web->URL();
        refreshGeneration_ = web->navigationGeneration();
        if (!startsWith(shown, "http")) {
            if (urlstring_) {
                loadURL(*urlstring_);
                loading = true;
            }
        } else if (processEnded) {
            loadURL(*shown);
            loading = true;
        } else {
            reload();
            loading = true;
        }
    }
    // The spinner tells the person that the page is coming again: it stays until the new
    // document is shown (or the load ends: finished, failed or its process gone), and goes at
    // once when nothing was loaded.
    refreshPending_ = loading;
    if (!loading)
        endRefreshing();
}

void OBMainViewController::endRefreshing()
{
    refreshPending_ = false;
    if (refreshControl_)
        refreshControl_->endRefreshing();
}

// --- Progress and title ---

void OBMainViewController::progressChanged()
{
    if (!wkWebView_ || !webProgress_)
        return;
    const double progress = wkWebView_->webView()->estimatedProgress();
    webProgress_->setProgress(progress, progress > webProgress_->progress());
    if (progress >= 1.0) {
        std::weak_ptr<OBMainViewController> weak = self();
        ombrix::View::animateWithDuration(
            0.3, 0.3, ombrix::ViewAnimationOptions::CurveEaseOut,
            [weak] {
                if (auto container = weak.lock())
                    container->webProgress_->setHidden(true);
            },
            [weak](bool) {
                if (auto container = weak.lock())
                    container->webProgress_->setProgress(0, false);
            });
    }
}

void OBMainViewController::titleChanged()
{
    if (wkWebView_)
        navigationItem()->setTitle(wkWebView_->webView()->title());
}

void OBMainViewController::resetProgressBar()
{
    if (!webProgress_)
        return;
    webProgress_->setHidden(false);
    webProgress_->setProgress(0, false);
    webProgress_->setTrackTintColor(ombrix::Color::whiteColor());
}

// --- Navigation delegate ---

void OBMainViewController::didStartProvisionalNavigation(ombrix::WebView& webView)
{
    ombrix::Application::sharedApplication().setNetworkActivityIndicatorVisible(true);
    const auto url = webView.URL();
    OB_LOG("===========StartProvisionalNavigation:%s", loggableURL(url).c_str());
    if (startsWith(url, "http"))
        HTTPURL_ = url;

    std::weak_ptr<ombrix::WebView> weakWeb = webView.weakWebView();
    webView.evaluateJavaScript("navigator.userAgent", [weakWeb](std::optional<nlohmann::json> result,
                                                                 std::optional<ombrix::Error>) {
        auto web = weakWeb.lock();
        if (!web)
            return;
        std::string agent = result && result->is_string() ? result->get<std::string>() : std::string();
        if (agent.find("OMBSDK_VERSION") != std::string::npos)
            return;
        // Joined with a blank: the token is a product list of its own, and "Safari/605.1.15OMBSDK_VERSION/..."
        // would not be a valid User-Agent value.
        if (!agent.empty() && agent.back() != ' ')
            agent += ' ';
        agent += Ombrix::userAgent();
        if (web->setCustomUserAgent(agent))
            ombrix::UserDefaults::standardUserDefaults().registerDefaults({{"UserAgent", agent}});
        else
            OB_LOG_EXCEPTION("the user agent was refused", "(null)");
    });
}

void OBMainViewController::didCommitNavigation(ombrix::WebView& /*webView*/)
{
    // The document that was shown has gone (a reload, a navigation, the failure page): what its
    // requests started ends now, before the new document's first script can ask anew.
    Ombrix::endRequestsWhosePageLetGo();
}

void OBMainViewController::decidePolicyForNavigationAction(
    ombrix::WebView& /*webView*/, const ombrix::NavigationAction& action,
    std::function<void(ombrix::NavigationActionPolicy)> decisionHandler)
{
    const std::string& url = action.url;
    // http(s) loads, also when it asks for a new window: the web view has no other and loads it
    // in place, where the back button returns to the opener. A page's own in-page documents load
    // in its frames; in the top frame a data: or blob: one is refused when its response comes.
    if (url.starts_with("http") || isInPageAddress(url)) {
        OB_LOG("===========打开:%s", loggableURL(url).c_str());
        decisionHandler(ombrix::NavigationActionPolicy::Allow);
        return;
    }
    OB_LOG("======urlString:%s", loggableURL(url).c_str());
    appOpenURLString(url);
    decisionHandler(ombrix::NavigationActionPolicy::Cancel);
}

void OBMainViewController::decidePolicyForNavigationResponse(
    ombrix::WebView& /*webView*/, const ombrix::NavigationResponse& response,
    std::function<void(ombrix::NavigationResponsePolicy)> decisionHandler)
{
    if (response.isForMainFrame && isRefusedInTopFrame(response.url)) {
        OB_LOG("===========refused in the top frame: %s", loggableURL(response.url).c_str());
        decisionHandler(ombrix::NavigationResponsePolicy::Cancel);
        return;
    }
    decisionHandler(ombrix::NavigationResponsePolicy::Allow);
}

void OBMainViewController::appOpenURLString(const std::string& urlString)
{
    auto url = ombrix::URLComponents::parse(urlString);
    if (!url)
        return;
    // Schemes that would run or show something inside this process, never another application.
    static const char* const kNeverHandedOver[] = {"file", "javascript", "data", "blob", "about"};
    for (const char* scheme : kNeverHandedOver)
        if (url->scheme() == scheme)
            return;
    auto& application = ombrix::Application::sharedApplication();
    if (application.canOpenURL(urlString))
        application.openURL(urlString, {}, nullptr);
}

void OBMainViewController::didReceiveServerTrustChallenge(
    ombrix::WebView& /*webView*/, const ombrix::ServerTrustChallenge& challenge,
    std::function<void(ombrix::AuthChallengeDisposition)> completionHandler)
{
    // The engine's own verdict: a certificate that failed its check stays refused.
    OB_LOG("===========server certificate refused for %s", challenge.host.c_str());
    completionHandler(ombrix::AuthChallengeDisposition::PerformDefaultHandling);
}

void OBMainViewController::didDrawFirstFrame(ombrix::WebView& webView)
{
    // The reloaded document is on screen: the person can use it while the rest of it loads.
    if (refreshPending_ && webView.navigationGeneration() != refreshGeneration_)
        endRefreshing();
}

// Nothing more of the load is on its way (finished, failed, or kept from starting): the activity
// indicator and the progress bar end, and so does a pull's spinner.
void OBMainViewController::loadEnded()
{
    ombrix::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
    resetProgressBar();
    if (refreshPending_)
        endRefreshing();
}

void OBMainViewController::didFinishNavigation(ombrix::WebView& /*webView*/)
{
    loadEnded();
}

void OBMainViewController::didFailProvisionalNavigation(ombrix::WebView& webView, const ombrix::NavigationError& error)
{
    navigationFailed(webView, error);
}

void OBMainViewController::didFailNavigation(ombrix::WebView& webView, const ombrix::NavigationError& error)
{
    navigationFailed(webView, error);
}

void OBMainViewController::navigationFailed(ombrix::WebView& webView, const ombrix::NavigationError& error)
{
    loadEnded();
    // No new document and no fault of the network or the server (cancelled; stopped by a policy,
    // this container's or the engine's: a 204 answer, a refused download): the page shown stays,
    // with what it started.
    if (ombrix::endedWithoutDocument(error))
        return;
    if (!faildPageLoad_) {
        loadFaildPageWithWebview(webView, error);
        faildPageLoad_ = true;
    } else {
        faildPageLoad_ = false;
    }
}

void OBMainViewController::webContentProcessDidTerminate(ombrix::WebView& /*webView*/)
{
    // The document died with its process (the web view says so until the next commit): its
    // requests have lost their page.
    Ombrix::endRequestsWhosePageLetGo();
    ombrix::Application::sharedApplication().setNetworkActivityIndicatorVisible(false);
    if (refreshPending_)
        endRefreshing();
}

void OBMainViewController::didKeepPageOnBeforeUnload(ombrix::WebView& /*webView*/)
{
    // The reload the person asked for will not come: nothing more is on its way.
    loadEnded();
}

void OBMainViewController::didRefuseDownload(ombrix::WebView& /*webView*/, const std::string& url)
{
    OB_LOG("===========download refused: %s", loggableURL(url).c_str());
}

// --- Failure page and resources ---

namespace {

std::shared_ptr<ombrix::Bundle> sdkResourceBundle()
{
    if (auto framework = ombrix::Bundle::frameworkBundle())
        if (auto path = framework->pathForResource("Ombrix", "bundle"))
            if (auto bundle = ombrix::Bundle::bundleWithPath(*path))
                return bundle;
    if (auto main = ombrix::Bundle::mainBundle()) {
        if (auto path = main->pathForResource("Ombrix", "bundle"))
            if (auto bundle = ombrix::Bundle::bundleWithPath(*path))
                return bundle;
        return main;
    }
    return nullptr;
}

} // namespace

std::optional<std::string> OBMainViewController::faildPageURL()
{
    auto bundle = sdkResourceBundle();
    if (!bundle)
        return std::nullopt;
    return bundle->pathForResource("faild", "html");
}

ombrix::ImageRef OBMainViewController::imageNamed(const std::string& name)
{
    if (auto image = ombrix::Image::imageNamed(name, sdkResourceBundle()))
        return image;
    return ombrix::Image::imageNamed("back", ombrix::Bundle::frameworkBundle());
}

void OBMainViewController::loadFaildPageWithWebview(ombrix::WebView& webView, const ombrix::NavigationError& error)
{
    auto path = faildPageURL();
    if (!path)
        return;
    auto bytes = ombrix::dataWithContentsOfRegularFile(*path);
    if (!bytes)
        return;
    auto html = ombrix::utf8StringFromData(*bytes);
    if (!html)
        return;
    webView.loadHTMLString(*html, error.failingURL);
}

// --- Back and close ---

std::shared_ptr<ombrix::Button> OBMainViewController::backItemWithAction(bool root)
{
    auto button = ombrix::Button::buttonWithType(ombrix::ButtonType::Custom);
    button->setFrame(Rect::make(0, 0, 44, 44));
    button->setImage(imageNamed("backItem"), ombrix::ControlState::Normal);
    button->setContentHorizontalAlignment(ombrix::ContentHorizontalAlignment::Left);
    button->setImageEdgeInsets({0, -(ombrix::Screen::mainScreen().bounds().size.width / 375.0), 0, 0});
    std::weak_ptr<OBMainViewController> weak = self();
    button->addAction(ombrix::ControlEvent::TouchUpInside, [weak, root] {
        auto container = weak.lock();
        if (!container)
            return;
        if (root)
            container->rootBackAction();
        else
            container->backAction();
    });
    return button;
}

void OBMainViewController::dismissNavigationAndCall(const std::optional<nlohmann::json>& object)
{
    if (closing_)
        return;
    auto navigation = navigationController();
    // Every container of the navigation controller leaves with it: none of them may close again.
    startClosing(navigation);
    auto finish = [object] { Ombrix::callHostCallback(object); };
    // What to dismiss is decided once the transitions under way have ended (the liveness screens
    // may be leaving right after their answer). A screen over the container is never one to spare
    // while the flow closes: dismissing from the flow's presenter takes the flow and whatever
    // stands above it, where dismissing the flow's own controller would take only that screen and
    // leave the flow open behind a back button that no longer answers.
    std::shared_ptr<ombrix::ViewController> target = navigation;
    if (!target)
        target = self();
    ombrix::ViewController::afterTransitions([target, finish] {
        auto presenter = target->presentingViewController();
        (presenter ? presenter : target)->dismissViewControllerAnimated(true, finish);
    });
}

bool OBMainViewController::backWithinPageOrPresentation()
{
    if (wkWebView_ && wkWebView_->webView()->canGoBack()) {
        wkWebView_->goBack();
        return true;
    }
    if (Ombrix::presentMode()) {
        dismissNavigationAndCall(quitNotice());
        return true;
    }
    return false;
}

void OBMainViewController::backAction()
{
    if (closing_)
        return;
    if (backWithinPageOrPresentation())
        return;
    startClosing(nullptr);
    if (auto navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void OBMainViewController::rootBackAction()
{
    if (closing_)
        return;
    if (backWithinPageOrPresentation())
        return;
    closeNativeVCWithDict(quitNotice());
}

void OBMainViewController::closeNativeVCWithDict(const std::optional<nlohmann::json>& object)
{
    if (closing_)
        return;
    if (isPushedStack_) {
        auto keep = self(); // the pop may release this container
        startClosing(nullptr);
        if (auto navigation = navigationController())
            navigation->popViewControllerAnimated(true);
        Ombrix::callHostCallback(object);
        return;
    }
    dismissNavigationAndCall(object);
}

void OBMainViewController::startClosing(const std::shared_ptr<ombrix::NavigationController>& leavingWith)
{
    closing_ = true;
    if (leavingWith)
        for (const auto& controller : leavingWith->viewControllers())
            if (auto container = std::dynamic_pointer_cast<OBMainViewController>(controller))
                container->closing_ = true;
    // The pages' screens, pickers and uploads end now, as a cancel ends them, and nothing of
    // them is left over the host's screen when the host hears of the close.
    Ombrix::endRequestsWhosePageLetGo();
}
