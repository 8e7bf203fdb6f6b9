#pragma once
// WebView: what code that shows a web page sees of it, whichever engine is behind. Two web views
// implement it: GtkWebView, the real one on WebKitGTK (Platform/Web/GtkWebView.hpp), and
// ScriptedWebView, a programmable one for unit tests (Platform/Web/ScriptedWebView.hpp). Code is
// written once against this interface. A web view is a View of the view tree: the real one hands
// its engine widget to the window host through nativeWidget(), placed at the view's frame.
//
//   auto configuration = std::make_shared<WebViewConfiguration>();
//   configuration->userContentController()->addScriptMessageHandler(handler, "ombsdk");
//   configuration->setApplicationNameForUserAgent("OMBSDK_VERSION/1.5.0 ...");
//   std::shared_ptr<WebView> web = GtkWebView::create(configuration);   // nullptr without a display
//   web->setNavigationDelegate(controller);                              // weak
//   auto progress = web->observe(WebView::Property::EstimatedProgress, [&](WebView& w) { ... });
//   web->loadRequest(URLRequest("https://pay.example.com/start"));
//   web->callAsyncJavaScript("return onNativeCall(a);", {{"a", answer}}, nullptr);
//
// Everything happens on the main thread: the engine's events are served by the main run loop,
// and every delegate call, observer, script message and completion arrives there, never inside
// the call that caused it. Every script completion runs exactly once, also when the web view is
// destroyed first (then with an error).
//
// Answers to a page go as arguments, never spliced into script text: callAsyncJavaScript() hands
// each argument to the body as the very value given (quotes, backslashes, line breaks, U+2028,
// "</script>" all arrive unchanged), so no page text can turn into code.
//
// Pull to refresh: a web view may be given the refresh control that lies over the top of its page
// (setRefreshControl; the owner adds the control to the tree itself, over the web view). Its
// rules, each decided from what the engine and the page did, not from a guess about the element
// under the pointer (WheelPull has the detail):
//   - A wheel notch counts only when nothing in the page took it: no listener prevented it and no
//     scroller or frame, at any depth, moved, as the page tells of each wheel event (pageHadWheel,
//     pageScrolled; a notch the page took makes the count start again), or as the engine tells
//     when it hands a scroll back (nativeWidgetScrollNotTaken). A notch with a modifier key held,
//     a sideways one (also one the engine turns vertical) and one made while a script dialog
//     shows (isShowingScriptDialog) never count.
//   - WheelPull::kPullNotches such notches upwards within kPullSeconds pull, once the wheel has
//     rested kPullRestSeconds. The rest gives the engine time to answer the pointer move that
//     came with the wheel before the reload freezes the old page: an unanswered move holds the
//     page's pointer input until the new document shows (GtkWebView.hpp tells how). It is a
//     margin, not a promise: while a reload is on its way the old page keeps its keyboard, and
//     its clicks may wait for the new document.
//   - A page whose root (html or body) says "overscroll-behavior-y: none" or "contain" is never
//     pulled, as phones' browsers do (asked when a pull is due, in the page's own world: a page
//     can only make itself more or less pullable).
//   - The blank page left when the web process ended (isWebContentProcessTerminated) takes
//     nothing and answers nothing: its notches count, and it is pulled without asking.
//   - The reload keys (View::KeyCommand) pull the control at once, whatever the page says; the
//     reload that ReloadFromOrigin leads to goes past the cache. A web view without a control
//     reloads.
//
// Server certificates are checked by the engine. A certificate that fails the check becomes a
// server-trust challenge to the navigation delegate, whose default answer refuses it; the load
// then fails with URLError::ServerCertificateUntrusted.

#include "Platform/Foundation/Error.hpp"
#include "Platform/Net/URLRequest.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/Web/UserContentController.hpp"
#include "Platform/Web/WheelPull.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

class RefreshControl;
class WebView;

// Domain of the web view's own errors, with the platform's codes.
inline constexpr const char* WKErrorDomain = "WKErrorDomain";
namespace WKError {
inline constexpr long Unknown = 1;
inline constexpr long WebContentProcessTerminated = 2;
inline constexpr long WebViewInvalidated = 3;
inline constexpr long JavaScriptExceptionOccurred = 4;
inline constexpr long JavaScriptResultTypeIsUnsupported = 5;
inline constexpr long JavaScriptInvalidArguments = 14; // arguments that cannot reach the script
} // namespace WKError
// A navigation stopped by the navigation policy.
inline constexpr const char* WebKitErrorDomain = "WebKitErrorDomain";
inline constexpr long WebKitErrorFrameLoadInterruptedByPolicyChange = 102;

// A failed navigation: network failures carry NSURLErrorDomain codes (URLError), a cancelled
// load URLError::Cancelled (-999); `failingURL` is the URL that failed (the platform's
// "NSErrorFailingURLKey"), absent when the engine did not say.
struct NavigationError : Error {
    std::optional<std::string> failingURL;
};

// True for a navigation that ended without a new document and without a fault of the network or
// the server: cancelled (URLError::Cancelled: the page, the delegate or a newer navigation called
// it off) or interrupted by the engine's policy (WebKitErrorFrameLoadInterruptedByPolicyChange:
// a 204 answer, a response that is not shown, a download refused). The page shown stays as it was.
bool endedWithoutDocument(const NavigationError& error);

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationAction {
    std::string url; // the request's URL text, empty when there is none
    NavigationType navigationType = NavigationType::Other;
    bool isUserGesture = false;
    bool opensNewWindow = false; // a target="_blank" link or form (window.open() is not put to the policy)
};

enum class NavigationActionPolicy { Cancel, Allow };

// The response that a frame's navigation received, before its document is shown.
struct NavigationResponse {
    std::string url;             // the response's URL text
    bool isForMainFrame = false; // the top frame's document (else a sub-frame's)
    std::string mimeType;
    bool canShowMIMEType = true; // the engine can show it as a document
};

enum class NavigationResponsePolicy { Cancel, Allow };

// A server certificate that the engine's check refused.
struct ServerTrustChallenge {
    std::string host;
    int port = 0;
    std::string failingURL;
    std::string certificatePEM;      // the server's certificate, PEM text
    std::vector<std::string> errors; // "unknown-ca", "bad-identity", "not-activated", "expired", "revoked", "insecure", "generic-error"
};

enum class AuthChallengeDisposition {
    UseCredential,                 // trust this certificate for this host from now on and load again
    PerformDefaultHandling,        // the engine's verdict: refused
    CancelAuthenticationChallenge, // refused
    RejectProtectionSpace,         // refused
};

// The navigation delegate. Every method has a default, so a delegate implements only what it
// needs; a missing delegate gets the defaults. Decision handlers may be called later (on the
// main thread); only their first call counts.
class WebNavigationDelegate {
public:
    virtual ~WebNavigationDelegate() = default;

    // Default: allow.
    virtual void decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action,
                                                 std::function<void(NavigationActionPolicy)> decisionHandler);
    // Default: allow, and the engine shows what it can show. A cancelled response ends its
    // navigation: a top-frame one with didFailProvisionalNavigation, WebKitErrorDomain /
    // WebKitErrorFrameLoadInterruptedByPolicyChange.
    virtual void decidePolicyForNavigationResponse(WebView& webView, const NavigationResponse& response,
                                                   std::function<void(NavigationResponsePolicy)> decisionHandler);
    virtual void didStartProvisionalNavigation(WebView&) {}
    virtual void didReceiveServerRedirectForProvisionalNavigation(WebView&) {}
    virtual void didCommitNavigation(WebView&) {}
    // The committed document's first frame has been drawn: the person sees the new page, whether
    // or not all of its resources have loaded (it comes before didFinishNavigation, or after it
    // when the page is hidden). At most once per committed document; never for a document that
    // another navigation replaced first.
    virtual void didDrawFirstFrame(WebView&) {}
    virtual void didFinishNavigation(WebView&) {}
    // Before the page was committed (connection, certificate, policy) ...
    virtual void didFailProvisionalNavigation(WebView&, const NavigationError&) {}
    // ... and after.
    virtual void didFailNavigation(WebView&, const NavigationError&) {}
    virtual void webContentProcessDidTerminate(WebView&) {}
    // The page's beforeunload kept the person on the page: the navigation asked for (a reload, a
    // load) does not start, and the engine says nothing else of it.
    virtual void didKeepPageOnBeforeUnload(WebView&) {}
    // The web view downloads nothing: a response that the engine would save as a file (an
    // attachment, a link with a download attribute) is refused before anything is written, and
    // the delegate hears its URL. The page stays as it was.
    virtual void didRefuseDownload(WebView&, const std::string& /*url*/) {}
    // Default: refuse (CancelAuthenticationChallenge).
    virtual void didReceiveServerTrustChallenge(WebView& webView, const ServerTrustChallenge& challenge,
                                                std::function<void(AuthChallengeDisposition)> completionHandler);
};

// The process pool: web views that share one share their engine context (cookies, cache, the
// certificates trusted for hosts). Its pages run in the engine's bubblewrap sandbox.
// WebViewConfiguration uses the process-wide shared pool unless given another.
//
// Its data store is persistent by default, as the platform's default store is: cookies with their
// expiry, local storage and the other web data live in the user's data folder for this host,
// $XDG_DATA_HOME/<name> (~/.local/share/<name>), and the cache in $XDG_CACHE_HOME/<name>
// (~/.cache/<name>), so that they outlast the process. <name> is the folder name the host gives,
// else the program's name. An ephemeral store keeps everything in memory, for this pool's life.
// A host chooses for the shared pool at start-up, before the first web view:
//
//   WebProcessPool::setSharedDataStore(WebProcessPool::DataStore::Ephemeral);  // forget at exit
//   WebProcessPool::setSharedDataStore(WebProcessPool::DataStore::Persistent, "acme-pay");
//
// A download that a page starts (a link with "download", an attachment that reaches the engine)
// is refused and logged: a web view never saves files by itself.
//
// How its pages are drawn: through the GPU (the engine composites and rasterises with GL) or on
// the CPU (the engine paints with its own painter into shared memory, with no GL thread at all).
// Automatic, the default, draws through the GPU when the machine has one that the engine can use,
// a DRI render node it may open (/dev/dri/renderD*), and on the CPU otherwise: without one the
// engine's GL is Mesa's software renderer (a virtual display, a VM, CI), which draws the same
// pages at a higher cost and has crashed the web process on the engine's GPU raster thread. A
// host that knows better chooses with setDrawing(); the choice reaches web views made afterwards.
class WebProcessPool {
public:
    enum class DataStore { Persistent, Ephemeral };
    enum class Drawing { Automatic, GPU, CPU };
    // `folderName`: the folder of a persistent store (nullopt: the program's name).
    explicit WebProcessPool(DataStore store = DataStore::Persistent, std::optional<std::string> folderName = std::nullopt);
    ~WebProcessPool();
    WebProcessPool(const WebProcessPool&) = delete;
    WebProcessPool& operator=(const WebProcessPool&) = delete;

    static std::shared_ptr<WebProcessPool> shared();
    // How the shared pool keeps its data. False, and nothing changes, once the shared pool has
    // been made, or for a folder name that is not one plain name (empty, ".", "..", with a "/").
    static bool setSharedDataStore(DataStore store, std::optional<std::string> folderName = std::nullopt);

    DataStore dataStore() const { return store_; }
    // Where a persistent store keeps its data and its cache; nullopt for an ephemeral one.
    std::optional<std::string> dataFolder() const;
    std::optional<std::string> cacheFolder() const;

    Drawing drawing() const { return drawing_; }
    void setDrawing(Drawing drawing) { drawing_ = drawing; }
    // What the pool's next web view will draw with: the choice, or for Automatic whether a render
    // node can be opened (looked for once).
    bool drawsOnGPU() const;
    // Whether `folder` (normally /dev/dri) holds a render node that this process may open for
    // reading and writing, as the engine would.
    static bool hasUsableRenderNode(const std::string& folder = "/dev/dri");

    // Trusts one certificate (PEM text) for one host in every web view of this pool, as a test
    // server's own certificate is trusted; the engine's check stays on for everything else.
    // False when the text holds no certificate.
    bool allowTLSCertificateForHost(const std::string& certificatePEM, const std::string& host);

    // The engine's context (a WebKitWebContext*), made on first use. For GtkWebView.
    void* engineContext();

private:
    DataStore store_;
    Drawing drawing_ = Drawing::Automatic;
    std::string folderName_;
    void* context_ = nullptr;
};

class WebViewConfiguration {
public:
    WebViewConfiguration();

    const std::shared_ptr<UserContentController>& userContentController() const { return userContentController_; }
    void setUserContentController(std::shared_ptr<UserContentController> controller);

    const std::shared_ptr<WebProcessPool>& processPool() const { return processPool_; }
    void setProcessPool(std::shared_ptr<WebProcessPool> pool);

    // Appended to the engine's default user agent after a space ("Mozilla/5.0 ... <name>").
    const std::optional<std::string>& applicationNameForUserAgent() const { return applicationName_; }
    void setApplicationNameForUserAgent(std::optional<std::string> name) { applicationName_ = std::move(name); }

private:
    std::shared_ptr<UserContentController> userContentController_;
    std::shared_ptr<WebProcessPool> processPool_;
    std::optional<std::string> applicationName_;
};

class WebView : public View {
public:
    // A script's result as JSON: std::nullopt for undefined, null for null. With an error the
    // result is std::nullopt.
    using ScriptCompletion = std::function<void(std::optional<nlohmann::json> result, std::optional<Error> error)>;

    enum class Property { EstimatedProgress, Title, URL, Loading, CanGoBack };
    using ObservationId = std::uint64_t;

    WebView(std::shared_ptr<WebViewConfiguration> configuration, const Rect& frame);
    ~WebView() override;

    // This web view as shared and weak pointers (it is always owned by a std::shared_ptr).
    std::shared_ptr<WebView> sharedWebView() { return std::static_pointer_cast<WebView>(shared_from_this()); }
    std::weak_ptr<WebView> weakWebView() { return std::static_pointer_cast<WebView>(weak_from_this().lock()); }

    // A copy of what the web view was made with; changes to it do not reach the web view, except
    // through its user content controller, which is shared.
    const WebViewConfiguration& configuration() const { return *configuration_; }

    std::shared_ptr<WebNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    void setNavigationDelegate(std::weak_ptr<WebNavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }

    // The engine loads GET requests: the request's URL and header fields are sent; a method or
    // body is not.
    virtual void loadRequest(const URLRequest& request) = 0;
    virtual void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;
    virtual bool canGoBack() const = 0;
    virtual void stopLoading() = 0;

    virtual std::optional<std::string> URL() const = 0;
    virtual std::optional<std::string> title() const = 0;
    // The document shown: URL() runs ahead to a navigation still on its way (and follows the
    // page's own history steps), while these change only when a main-frame navigation commits:
    // the URL the document was committed with, and the count of such commits, so that a
    // document loaded anew (a reload, going back, a second visit of the same URL) is another one.
    const std::optional<std::string>& committedURL() const { return committedURL_; }
    std::uint64_t navigationGeneration() const { return navigationGeneration_; }
    // True from the end of the page's web process (webContentProcessDidTerminate) until a
    // document commits again: the web view shows a blank page, committedURL() still names the
    // page that was shown, and URL() may be gone.
    bool isWebContentProcessTerminated() const { return webContentProcessTerminated_; }
    // True from the start of a main-frame navigation (didStartProvisionalNavigation) until it
    // commits, fails or is cancelled: a navigation away from the document shown is under way. A
    // same-document navigation (pushState, replaceState, a fragment, back and forward between such
    // entries) starts none, though it moves URL(); nor does a navigation that its policy or the
    // page's beforeunload kept from starting.
    bool isMainFrameNavigationUnderWay() const { return mainFrameNavigationUnderWay_; }
    virtual double estimatedProgress() const = 0;
    virtual bool isLoading() const = 0;

    // Runs `script` in the page's own world and hands its value to `completion` (may be empty).
    // A script that throws ends with WKErrorDomain / JavaScriptExceptionOccurred; a value that
    // JSON cannot hold (a function) with JavaScriptResultTypeIsUnsupported.
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion) = 0;
    // Runs `body` as the body of an async function in the page's own world, whose parameters are
    // the members of `arguments` (a JSON object; each name must be a script identifier). A body
    // that returns a promise completes with the promise's value. Arguments that are not an object
    // of identifiers end with WKErrorDomain / JavaScriptInvalidArguments, and the body is not run.
    virtual void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                     ScriptCompletion completion) = 0;

    // Replaces the whole user agent; nullopt or the empty string brings back the default one (the
    // engine's, followed by the configuration's application name). Text that is not a valid
    // User-Agent header value (isValidUserAgent) is refused: false, and nothing changes.
    virtual std::optional<std::string> customUserAgent() const = 0;
    virtual bool setCustomUserAgent(std::optional<std::string> userAgent) = 0;

    bool allowsBackForwardNavigationGestures() const { return allowsGestures_; }
    virtual void setAllowsBackForwardNavigationGestures(bool allowed) { allowsGestures_ = allowed; }

    // Reloads the page past every cache (the engine asks the server again for everything).
    virtual void reloadFromOrigin() = 0;
    // True while the engine shows one of the page's script dialogs (alert, confirm, prompt, "leave
    // this page?") over it.
    virtual bool isShowingScriptDialog() const { return false; }

    // The page's pull-to-refresh control (held weakly), pulled as told above.
    std::shared_ptr<RefreshControl> refreshControl() const { return refreshControl_.lock(); }
    void setRefreshControl(std::weak_ptr<RefreshControl> control) { refreshControl_ = std::move(control); }
    // The body that tells whether the page's root refuses the pull (true when it does).
    static const char* pageRefusesPullScript();
    void nativeWidgetScrolled(const NativeScroll& scroll) override;
    void nativeWidgetScrollNotTaken(std::uint64_t id) override;
    bool nativeWidgetKeyCommand(KeyCommand command) override;

    // Key-value observation: `changed` runs on the main thread after the property changed (read
    // the new value through its getter). 0 for nothing to observe.
    ObservationId observe(Property property, std::function<void(WebView&)> changed);
    void removeObservation(ObservationId id);

protected:
    // For implementations: calls the observers of `property`.
    void notifyObservers(Property property);
    // For implementations: a main-frame navigation to `url` committed, before the delegate hears of it.
    void mainFrameCommitted(std::optional<std::string> url);
    // For implementations: the page's web process ended, before the delegate hears of it.
    void webContentProcessEnded();
    // For implementations: a main-frame navigation started, and one ended before its commit
    // (failed or cancelled), before the delegate hears of it.
    void mainFrameNavigationStarted() { mainFrameNavigationUnderWay_ = true; }
    void mainFrameNavigationEnded() { mainFrameNavigationUnderWay_ = false; }
    // For implementations: true while a reload key that goes past the cache pulls the refresh
    // control, so that the reload the pull leads to goes there too.
    bool reloadGoesToOrigin() const { return reloadFromOriginKey_; }
    // For implementations: the page's word on the next wheel event it had, `notches` notches'
    // worth, in the order the scrolls were told: whether nothing in it took them (no listener
    // prevented it, nothing in its frame scrolled), and when the page had it (`at`, on the clock
    // of pageScrolled).
    void pageHadWheel(bool left, int notches, double at);
    // For implementations: something in the page (any frame) scrolled at `at`, on the page's clock.
    void pageScrolled(double at);
    std::shared_ptr<WebViewConfiguration> configuration_;

private:
    std::weak_ptr<WebNavigationDelegate> navigationDelegate_;
    std::optional<std::string> committedURL_;
    std::uint64_t navigationGeneration_ = 0;
    bool webContentProcessTerminated_ = false;
    bool mainFrameNavigationUnderWay_ = false;
    struct Observation {
        Property property;
        std::function<void(WebView&)> changed;
    };
    std::map<ObservationId, Observation> observations_;
    ObservationId nextObservation_ = 1;
    bool allowsGestures_ = false;
    std::weak_ptr<RefreshControl> refreshControl_;
    WheelPull wheelPull_;
    // Scrolls told that the page will give its word on, oldest first: number, when told.
    std::deque<std::pair<std::uint64_t, double>> wheelsToPage_;
    double pageScrolledAt_ = -1; // on the page's clock
    bool reloadFromOriginKey_ = false;
    void pullUnlessRefused();
};

// A User-Agent header value as HTTP defines it: products ("name" or "name/version", made of token
// characters) and parenthesised comments of printable ASCII, separated by blanks. The engine
// sends no other. Note that "A/1B/2" (two slashes in one product) is not one.
bool isValidUserAgent(const std::string& userAgent);

// Checks and turns the arguments of callAsyncJavaScript() into the body that the engine runs:
// each argument travels as JSON text in a string parameter of its own name and is read back with
// the page world's JSON.parse before `body` runs. nullopt (with `error` set) for arguments that
// are not a JSON object of identifiers, or that hold text that is not UTF-8.
struct AsyncScriptArguments {
    std::string body;
    std::vector<std::pair<std::string, std::string>> jsonTexts; // parameter name, JSON text
};
std::optional<AsyncScriptArguments> prepareAsyncScript(const std::string& body, const nlohmann::json& arguments,
                                                       Error* error);

} // namespace ombrix
