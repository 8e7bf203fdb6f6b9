#pragma once
// OBMainViewController: the hybrid web container. One web page with a native back button, the
// page title, a thin load-progress bar, pull-to-refresh, a failure page, the SDK's user-agent
// token and the script bridge ("ombsdk" and "alert").
//
//   auto container = OBMainViewController::webViewControllerWithURLString("https://pay.example.com/start");
//   container->setIsPushedStack(true);
//   hostNavigation->pushViewController(container, true);          // loads the URL when its view loads
//
//   auto navigation = OBMainViewController::navigationControllerWithURLString(url);   // presented form
//
// Back and close: when the page has history the back button goes back; otherwise the container
// closes itself (dismissing its navigation controller in present mode, popping or dismissing it in
// push mode) and the host callback receives the quit notice {"code":"QUIT","msg":"流程退出"}
// (not for a container pushed after another container, which is only popped). A container closes
// once: after that a further "close" or back tap is ignored, so one flow gives one host callback.
//
// The page's requests belong to the document that made them. When that document goes (another
// one commits in its place: a reload, a navigation, the failure page; or its web process ends)
// or the container starts to close, the container has the entry end them at once, as a cancel
// would (Ombrix::endRequestsWhosePageLetGo): their screens leave the window, the camera stops, an
// upload is called off, and nothing of them answers or shows afterwards. The host callback comes
// with no toast of the flow left on the window.
//
// Cookie gate and gateway base (for the bridge's face requests): a page may hand its cookies and
// origin to the gateway context only when the host of the page it shows lies within the
// registrable domain of this container's start URL or within one of the product's web domains
// (OBDomainGate). Cookie names match whole names; the cookie values and the token are never
// logged, only which names were found. The gateway base keeps the page's port.
//
// Navigation: http(s) URLs load in the container, in the top frame and in frames. A navigation
// that asks for a new window (a target="_blank" link or form, window.open) loads in the container
// itself, which has no other window; its back button then returns to the page that opened it, and
// window.open gives the page no window object (null). The page's own in-page documents
// ("about:blank", "about:srcdoc", "data:" and "blob:" addresses) load in its frames as in a
// browser; in the top frame a "data:" or "blob:" document is refused (when its response comes),
// and the page that was shown stays, as it does after any load that a policy stopped (no failure
// page). Other schemes are cancelled, in the top frame and in frames: "file" and "javascript" URLs
// go nowhere, every other one is handed to the host's open-URL handler (Application::openURL),
// which decides. Downloads are refused and logged. Server certificates are checked by the engine
// as for any browser: a certificate that fails is refused.
//
// Failures: a load that fails for the network or the server (host not found, refused connection,
// TLS, time-out) shows the failure page, on every second such failure. A navigation that ends
// without a new document and without such a fault (cancelled; interrupted by the engine's policy:
// a 204 answer, a response that would be downloaded) is no failure: the page stays as it was and
// what it started goes on. The container downloads nothing (didRefuseDownload).
//
// Pull-to-refresh (a pull past the page's top, or a reload key: F5 / Ctrl+R, and Shift+F5, Ctrl+F5
// or Ctrl+Shift+R, whose reload goes past the cache): an http(s) page reloads, a page of another
// scheme loads the start URL. When a pull counts is the web view's (WebView.hpp). The spinner
// shows until the reloaded document is drawn (didDrawFirstFrame), whatever of it is still
// loading, or the load fails or is cancelled, or the page's beforeunload keeps the person on the
// page (the reload then does not happen, and the next pull asks the page again). When
// the page's web process ends nothing is reloaded; the page goes blank and its URL may go with
// it, and a pull or F5 there loads the page that was shown (the web view's committed URL).
//
// The web view comes from a factory (GtkWebView by default; tests install ScriptedWebView).
// Main thread only.

#include "Classes/OBShownDocument.hpp"
#include "Classes/OBWebView.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ProgressView.hpp"
#include "Platform/UI/RefreshControl.hpp"
#include "Platform/UI/ViewController.hpp"
#include "Platform/Web/WebView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class OBNavigationController;
class OBWKScriptMessageHandler;

class OBMainViewController : public ombrix::ViewController, public ombrix::WebNavigationDelegate {
public:
    // Makes the engine's web view for a container (null when none can be made).
    using WebViewFactory = std::function<std::shared_ptr<ombrix::WebView>(
        std::shared_ptr<ombrix::WebViewConfiguration> configuration, const ombrix::Rect& frame)>;
    // GtkWebView::create unless replaced; an empty factory restores it.
    static void setWebViewFactory(WebViewFactory factory);

    // {"code":"QUIT","msg":"流程退出"}
    static nlohmann::json quitNotice();

    static std::shared_ptr<OBMainViewController> webViewControllerWithURLString(const std::string& urlString);
    static std::shared_ptr<OBNavigationController> navigationControllerWithURLString(const std::string& urlString);
    static std::shared_ptr<ombrix::WebProcessPool> pool();

    OBMainViewController();
    ~OBMainViewController() override;

    bool originNavigationBarHidden() const { return originNavigationBarHidden_; }
    bool isPushedStack() const { return isPushedStack_; }
    void setIsPushedStack(bool pushed) { isPushedStack_ = pushed; }
    bool faildPageLoad() const { return faildPageLoad_; }
    const std::shared_ptr<OBWebView>& wkWebView() const { return wkWebView_; }
    const std::optional<std::string>& urlstring() const { return urlstring_; }
    void setUrlstring(std::optional<std::string> url) { urlstring_ = std::move(url); }
    const std::shared_ptr<ombrix::ProgressView>& webProgress() const { return webProgress_; }
    const std::shared_ptr<ombrix::RefreshControl>& refreshControl() const { return refreshControl_; }
    const std::shared_ptr<ombrix::WebViewConfiguration>& configuration() const { return configuration_; }
    const std::optional<std::string>& HTTPURL() const { return HTTPURL_; }
    // The back button in the navigation bar (null before the view loads).
    const std::shared_ptr<ombrix::Button>& backButton() const { return backButton_; }
    // Whether the back button runs rootBackAction (decided when the view loads).
    bool isRootContainer() const { return rootContainer_; }

    // --- Life cycle ---
    // The view keeps the page pinned to its four edges and the progress bar to its top edge.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void setSubViews();
    void loadURL(const std::string& url);
    void reload();
    void refreshReload();

    // --- Back and close ---
    void backAction();
    void rootBackAction();
    // The steps both back actions start with: the page's own history, then (present mode) the
    // dismissal with the quit notice. False when neither applied.
    bool backWithinPageOrPresentation();
    // Pops (pushed stack) or dismisses the container and hands `object` to the host callback.
    void closeNativeVCWithDict(const std::optional<nlohmann::json>& object);
    // Dismisses the container's navigation controller, then hands `object` to the host callback.
    void dismissNavigationAndCall(const std::optional<nlohmann::json>& object);
    // True once the container has started to close (popped, or its navigation controller
    // dismissed, with the close data or the quit notice on its way to the host): from then on a
    // further "close" or back tap does nothing, so the host hears one callback per flow.
    bool isClosing() const { return closing_; }
    // The document shown, whether its web process ended and whether a navigation away from it
    // is under way: what the page's requests ask.
    const OBShownDocument& shownDocument() const { return shownDocument_; }

    // --- Failure page and resources ---
    void loadFaildPageWithWebview(ombrix::WebView& webView, const ombrix::NavigationError& error);
    static std::optional<std::string> faildPageURL();
    static ombrix::ImageRef imageNamed(const std::string& name);
    // Hands a URL that is not http(s) to the host, unless its scheme is one that must never leave.
    static void appOpenURLString(const std::string& urlString);

    // --- Cookie gate and gateway base ---
    // Whether the page now shown may hand its cookies and origin to the gateway.
    bool pagePassesGate() const;
    // Gate, then cookie capture, then `completion`; the completion never runs when the gate refuses.
    void setupCookieWithCompletionBlock(std::function<void()> completion);
    void getCookieWithCompletionHandler(ombrix::WebView::ScriptCompletion handler);
    // The value of the last cookie whose whole name is `name` (compared without case); nullopt
    // when there is none.
    static std::optional<std::string> getCookieItemWithName(const std::string& name, const std::string& cookieText);
    void setAPIHost();

    // --- Navigation delegate ---
    void decidePolicyForNavigationAction(ombrix::WebView& webView, const ombrix::NavigationAction& action,
                                         std::function<void(ombrix::NavigationActionPolicy)> decisionHandler) override;
    void decidePolicyForNavigationResponse(ombrix::WebView& webView, const ombrix::NavigationResponse& response,
                                           std::function<void(ombrix::NavigationResponsePolicy)> decisionHandler) override;
    void didStartProvisionalNavigation(ombrix::WebView& webView) override;
    void didCommitNavigation(ombrix::WebView& webView) override;
    void didDrawFirstFrame(ombrix::WebView& webView) override;
    void didFinishNavigation(ombrix::WebView& webView) override;
    void didFailProvisionalNavigation(ombrix::WebView& webView, const ombrix::NavigationError& error) override;
    void didFailNavigation(ombrix::WebView& webView, const ombrix::NavigationError& error) override;
    void webContentProcessDidTerminate(ombrix::WebView& webView) override;
    void didKeepPageOnBeforeUnload(ombrix::WebView& webView) override;
    // Logs the refused download with its address cut before the query (which may carry a
    // ticket). The web view has refused it already; whoever refuses a download tells it here.
    void didRefuseDownload(ombrix::WebView& webView, const std::string& url) override;
    void didReceiveServerTrustChallenge(ombrix::WebView& webView, const ombrix::ServerTrustChallenge& challenge,
                                        std::function<void(ombrix::AuthChallengeDisposition)> completionHandler) override;

private:
    std::shared_ptr<OBMainViewController> self();
    // Marks the container (and every container leaving with it) as closing, and ends what
    // their pages' requests started.
    void startClosing(const std::shared_ptr<ombrix::NavigationController>& leavingWith);
    std::shared_ptr<ombrix::Button> backItemWithAction(bool root);
    void navigationFailed(ombrix::WebView& webView, const ombrix::NavigationError& error);
    void endRefreshing();
    void loadEnded();
    void resetProgressBar();
    void progressChanged();
    void titleChanged();

    bool originNavigationBarHidden_ = false;
    bool isPushedStack_ = false;
    bool faildPageLoad_ = false;
    bool rootContainer_ = true;
    bool closing_ = false;
    bool refreshPending_ = false; // a pull's load is on its way: the spinner shows until it is shown
    std::uint64_t refreshGeneration_ = 0; // the document shown when the pull began
    std::shared_ptr<OBWebView> wkWebView_;
    OBShownDocument shownDocument_;
    std::optional<std::string> urlstring_;
    std::shared_ptr<ombrix::ProgressView> webProgress_;
    std::shared_ptr<ombrix::RefreshControl> refreshControl_;
    std::shared_ptr<ombrix::WebViewConfiguration> configuration_;
    std::optional<std::string> HTTPURL_;
    std::shared_ptr<ombrix::Button> backButton_;
    ombrix::WebView::ObservationId progressObservation_ = 0;
    ombrix::WebView::ObservationId titleObservation_ = 0;
};
