#pragma once
// ScriptedWebView: a web view without an engine, for unit tests that need exact control of what
// a page answers and when. It keeps the WebView contract (everything arrives on the main run
// loop, never inside the call that caused it; every script completion runs once), logs what it
// was asked to do, and lets the test play the page's part.
//
//   auto web = ScriptedWebView::create(configuration);
//   web->setNavigationDelegate(controller);
//   web->setScriptResult("document.cookie", {"token=a; appid=7"});
//   web->loadRequest(URLRequest("https://pay.example.com/start"));
//   RunLoop::main().runUntilIdle();       // policy, start, commit, finish, in that order
//   web->postScriptMessage("ombsdk", {{"method", "face"}}, ScriptedWebView::mainFrame(*web->URL()));
//   web->failNextNavigation(NavigationError{URLError::error(URLError::CannotConnectToHost), "https://x/"});
//   EXPECT_EQ(web->evaluatedScripts().back(), "document.cookie");
//
// Navigation: a load asks the delegate's policy (a new task), and once allowed runs start (a
// main-frame navigation is under way from here until it commits or fails), then
// either the programmed failure (provisional or after commit) or commit, first frame and finish,
// each with the URL, loading, progress and back-list observers the engine would call. URL() changes at the
// start; committedURL() and navigationGeneration() at the commit, as on the engine. A load, reload or stop
// while a navigation is still on its way cancels it: that one ends with a provisional failure
// URLError::Cancelled (-999), as the engine's do.
//
// Scripts: a programmed result for the exact script text wins; otherwise "navigator.userAgent"
// answers the current user agent, and every other script answers undefined.

#include "Platform/Web/WebView.hpp"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

class ScriptedWebView final : public WebView {
public:
    static constexpr const char* kEngineUserAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

    static std::shared_ptr<ScriptedWebView> create(std::shared_ptr<WebViewConfiguration> configuration,
                                                   const Rect& frame = Rect{});

    // --- WebView ---
    void loadRequest(const URLRequest& request) override;
    void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
    void reload() override;
    void reloadFromOrigin() override;
    bool isShowingScriptDialog() const override { return showsScriptDialog_; }
    // The page's script dialog shows (or no longer shows) over it.
    void setShowsScriptDialog(bool shown) { showsScriptDialog_ = shown; }
    // The page's word on the next wheel event it had, and that something in it scrolled (times on
    // the page's clock).
    void playPageWheel(bool left, double at, int notches = 1) { pageHadWheel(left, notches, at); }
    void playPageScrolled(double at) { pageScrolled(at); }
    void goBack() override;
    bool canGoBack() const override { return historyIndex_ > 0; }
    void stopLoading() override;
    std::optional<std::string> URL() const override { return url_; }
    std::optional<std::string> title() const override { return title_; }
    double estimatedProgress() const override { return progress_; }
    bool isLoading() const override { return loading_; }
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
    void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                             ScriptCompletion completion) override;
    std::optional<std::string> customUserAgent() const override { return customUserAgent_; }
    bool setCustomUserAgent(std::optional<std::string> userAgent) override;

    // The user agent that pages see now.
    std::string userAgent() const;

    // --- Programmed answers ---
    struct ScriptResult {
        std::optional<nlohmann::json> result; // nullopt: undefined
        std::optional<Error> error;
    };
    void setScriptResult(const std::string& script, ScriptResult result);
    void setAsyncScriptResult(const std::string& body, ScriptResult result);
    // The next navigation that gets past its policy fails with `error`: before commit when
    // `provisional`, after it otherwise. Each call programs one more navigation.
    void failNextNavigation(NavigationError error, bool provisional = true);
    // Holds the end of every navigation after its first frame (a page whose images are still
    // loading) until finishHeldNavigation() ends the latest one, if nothing replaced it.
    void holdNavigationFinish(bool hold) { holdFinish_ = hold; }
    void finishHeldNavigation();
    // The page's beforeunload keeps the person on the page for the next navigation that gets past
    // its policy: it does not start, and the delegate hears didKeepPageOnBeforeUnload (a turn
    // later), as from the engine.
    void keepPageOnNextNavigation() { keepPage_ = true; }
    // Holds script completions until releaseScriptCompletions() (to test answers that arrive late).
    void holdScriptCompletions(bool hold) { holdScripts_ = hold; }
    void releaseScriptCompletions();

    // --- The page's part ---
    void setTitle(std::optional<std::string> title);
    void setEstimatedProgress(double progress);
    // Delivers a message as the engine would (synchronously, to the handler of that name in the
    // configuration's controller); false when no handler of that name is registered.
    bool postScriptMessage(const std::string& name, nlohmann::json body, FrameInfo frame);
    // A same-document navigation (pushState, replaceState, a fragment): URL() moves and its
    // observers hear of it; no navigation starts or commits.
    void navigateWithinDocument(const std::string& url);
    static FrameInfo mainFrame(const std::string& url) { return FrameInfo{true, url, SecurityOrigin::fromURL(url)}; }
    static FrameInfo subFrame(const std::string& url) { return FrameInfo{false, url, SecurityOrigin::fromURL(url)}; }
    // Ends the page's "web process": URL() becomes empty, as on the engine, and the delegate hears of it.
    void terminateWebContentProcess();
    // Asks the delegate about a certificate; its answers are kept in trustDispositions().
    void presentServerTrustChallenge(ServerTrustChallenge challenge);

    // --- What was asked ---
    const std::vector<URLRequest>& loadedRequests() const { return loadedRequests_; }
    const std::vector<std::pair<std::string, std::optional<std::string>>>& loadedHTML() const { return loadedHTML_; }
    const std::vector<std::string>& evaluatedScripts() const { return evaluatedScripts_; }
    struct AsyncCall {
        std::string body;
        nlohmann::json arguments;
    };
    const std::vector<AsyncCall>& asyncCalls() const { return asyncCalls_; }
    int reloadCount() const { return reloadCount_; }
    // Of those, the reloads past the cache.
    int reloadFromOriginCount() const { return reloadFromOriginCount_; }
    int goBackCount() const { return goBackCount_; }
    int stopCount() const { return stopCount_; }
    const std::vector<AuthChallengeDisposition>& trustDispositions() const { return trustDispositions_; }
    const std::vector<std::string>& backForwardList() const { return history_; }

private:
    ScriptedWebView(std::shared_ptr<WebViewConfiguration> configuration, const Rect& frame);

    enum class HistoryStep { Push, Replace, Back };
    void navigate(std::string url, NavigationType type, HistoryStep step);
    void run(std::uint64_t navigation, std::string url, HistoryStep step);
    void cancelPending();
    void complete(ScriptCompletion completion, ScriptResult result);

    std::optional<std::string> url_;
    std::optional<std::string> title_;
    double progress_ = 0;
    bool loading_ = false;
    std::optional<std::string> customUserAgent_;

    std::vector<std::string> history_;
    size_t historyIndex_ = 0;

    std::uint64_t navigation_ = 0;      // the navigation that may still run; older ones are stale
    std::optional<std::string> startedURL_; // the running navigation's URL once it started
    std::deque<std::pair<NavigationError, bool>> failures_;

    std::map<std::string, ScriptResult> scriptResults_;
    std::map<std::string, ScriptResult> asyncResults_;
    bool holdScripts_ = false;
    bool holdFinish_ = false;
    bool keepPage_ = false;
    struct HeldFinish {
        std::uint64_t navigation;
        std::optional<NavigationError> failure;
    };
    std::optional<HeldFinish> heldFinish_;
    std::vector<std::pair<ScriptCompletion, ScriptResult>> heldScripts_;

    std::vector<URLRequest> loadedRequests_;
    std::vector<std::pair<std::string, std::optional<std::string>>> loadedHTML_;
    std::vector<std::string> evaluatedScripts_;
    std::vector<AsyncCall> asyncCalls_;
    std::vector<AuthChallengeDisposition> trustDispositions_;
    int reloadCount_ = 0;
    int reloadFromOriginCount_ = 0;
    bool showsScriptDialog_ = false;
    int goBackCount_ = 0;
    int stopCount_ = 0;
};

} // namespace ombrix
