/*
 * Acts as a web view that runs no engine: each load is played out on the main run loop, and tests
 * drive it and read back what it was asked to do. A navigation takes two turns of the loop: one to
 * put the action to the delegate's policy, then one to run it through start, commit, first frame
 * and finish, with history and observed properties updated in step. The counter navigation_ is
 * shared by every queued callback: any new navigation or stop bumps it, and callbacks that carry
 * an older value drop out. Failures, script results and held finishes or completions are queued by
 * the test beforehand and consumed or released later.
 */
#include "Platform/Web/ScriptedWebView.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Net/URLError.hpp"

#include <utility>

namespace ombrix {

std::shared_ptr<ScriptedWebView> ScriptedWebView::create(std::shared_ptr<WebViewConfiguration> configuration,
                                                         const Rect& frame)
{
    return std::shared_ptr<ScriptedWebView>(new ScriptedWebView(std::move(configuration), frame));
}

ScriptedWebView::ScriptedWebView(std::shared_ptr<WebViewConfiguration> configuration, const Rect& frame)
    : WebView(std::move(configuration), frame)
{
}

std::string ScriptedWebView::userAgent() const
{
    // A non-empty custom agent wins. Otherwise the engine string gets the configuration's
    // application name appended, only when the joined string is valid: with name "App/1", the
    // result is the engine string, a space, then "App/1".
    if (customUserAgent_ && !customUserAgent_->empty())
        return *customUserAgent_;
    const auto& name = configuration().applicationNameForUserAgent();
    const std::string engine = kEngineUserAgent;
    if (!name || name->empty() || !isValidUserAgent(engine + " " + *name))
        return engine;
    return engine + " " + *name;
}

bool ScriptedWebView::setCustomUserAgent(std::optional<std::string> userAgent)
{
    // An empty string or nullopt is always accepted and brings back the default, since userAgent()
    // ignores an empty custom value; an invalid non-empty one is refused and the previous value
    // stays.
    if (userAgent && !userAgent->empty() && !isValidUserAgent(*userAgent))
        return false;
    customUserAgent_ = std::move(userAgent);
    return true;
}

// --- Navigation --------------------------------------------------------------------------------

void ScriptedWebView::loadRequest(const URLRequest& request)
{
    // Every request is recorded, but one with an empty URL starts no navigation.
    loadedRequests_.push_back(request);
    if (!request.url().empty())
        navigate(request.url(), NavigationType::Other, HistoryStep::Push);
}

void ScriptedWebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL)
{
    loadedHTML_.emplace_back(html, baseURL);
    navigate(baseURL.value_or("about:blank"), NavigationType::Other, HistoryStep::Push);
}

void ScriptedWebView::reload()
{
    ++reloadCount_;
    // The bool from reloadGoesToOrigin() adds 0 or 1, so a plain reload may also count as a reload
    // from origin.
    reloadFromOriginCount_ += reloadGoesToOrigin();
    // With no URL yet, a reload is only counted.
    if (url_)
        navigate(*url_, NavigationType::Reload, HistoryStep::Replace);
}

void ScriptedWebView::reloadFromOrigin()
{
    ++reloadFromOriginCount_;
    ++reloadCount_;
    if (url_)
        navigate(*url_, NavigationType::Reload, HistoryStep::Replace);
}

void ScriptedWebView::goBack()
{
    // Counted even when there is no entry to go back to.
    ++goBackCount_;
    if (canGoBack())
        navigate(history_[historyIndex_ - 1], NavigationType::BackForward, HistoryStep::Back);
}

void ScriptedWebView::stopLoading()
{
    ++stopCount_;
    cancelPending();
}

void ScriptedWebView::cancelPending()
{
    // Callbacks queued for the older navigation compare against this counter and stop.
    ++navigation_; // whatever was on its way is stale now
    // Only a navigation that already reached run() has something to cancel; one still waiting for
    // its policy just goes stale.
    if (!startedURL_)
        return;
    NavigationError cancelled;
    static_cast<Error&>(cancelled) = URLError::error(URLError::Cancelled);
    cancelled.failingURL = *startedURL_;
    startedURL_.reset();
    std::weak_ptr<WebView> weak = weakWebView();
    RunLoop::main().dispatch([this, weak, cancelled] {
        auto keep = weak.lock();
        if (!keep)
            return;
        // A newer navigation may have started meanwhile: that one is still under way.
        if (!startedURL_)
            mainFrameNavigationEnded();
        if (loading_) {
            loading_ = false;
            notifyObservers(Property::Loading);
        }
        if (auto delegate = navigationDelegate())
            delegate->didFailProvisionalNavigation(*this, cancelled);
    });
}

void ScriptedWebView::navigate(std::string url, NavigationType type, HistoryStep step)
{
    cancelPending();
    const std::uint64_t navigation = navigation_;
    std::weak_ptr<WebView> weak = weakWebView();
    RunLoop::main().dispatch([this, weak, navigation, url = std::move(url), type, step] {
        auto keep = weak.lock();
        if (!keep || navigation != navigation_)
            return;
        // The decided flag makes a second call of the policy handler do nothing. A denied action
        // ends here with no delegate call and no change of state.
        auto proceed = [this, weak, navigation, url, step, decided = std::make_shared<bool>(false)](NavigationActionPolicy policy) {
            if (*decided)
                return;
            *decided = true;
            if (policy != NavigationActionPolicy::Allow)
                return;
            // keepPage_ is consumed by one allowed navigation: it is dropped, and the delegate
            // hears didKeepPageOnBeforeUnload on the next turn; the navigation after it proceeds.
            if (std::exchange(keepPage_, false)) {
                RunLoop::main().dispatch([this, weak] {
                    auto keep = weak.lock();
                    if (!keep)
                        return;
                    if (auto delegate = navigationDelegate())
                        delegate->didKeepPageOnBeforeUnload(*this);
                });
                return;
            }
            RunLoop::main().dispatch([this, weak, navigation, url, step] {
                auto keep = weak.lock();
                if (keep && navigation == navigation_)
                    run(navigation, url, step);
            });
        };
        NavigationAction action{url, type, false, false};
        if (auto delegate = navigationDelegate())
            delegate->decidePolicyForNavigationAction(*this, action, proceed);
        else
            proceed(NavigationActionPolicy::Allow);
    });
}

void ScriptedWebView::run(std::uint64_t navigation, std::string url, HistoryStep step)
{
    // The delegate may start another navigation from any of its calls: stop at once then.
    const auto stale = [&] { return navigation != navigation_; };
    const std::optional<std::string> previousURL = url_;
    startedURL_ = url;
    url_ = url;
    notifyObservers(Property::URL);
    loading_ = true;
    notifyObservers(Property::Loading);
    progress_ = 0.1;
    notifyObservers(Property::EstimatedProgress);
    mainFrameNavigationStarted();
    if (auto delegate = navigationDelegate())
        delegate->didStartProvisionalNavigation(*this);
    if (stale())
        return;

    // Queued failures are taken first in, first out, one per navigation that gets this far; the
    // bool marks a provisional failure.
    std::optional<std::pair<NavigationError, bool>> failure;
    if (!failures_.empty()) {
        failure = failures_.front();
        failures_.pop_front();
    }
    const auto endLoading = [&] {
        startedURL_.reset();
        loading_ = false;
        notifyObservers(Property::Loading);
        progress_ = 1.0;
        notifyObservers(Property::EstimatedProgress);
    };
    if (failure && failure->second) {
        // History is untouched too, and the delegate hears only didFailProvisionalNavigation.
        url_ = previousURL; // nothing was committed: the page stays
        notifyObservers(Property::URL);
        endLoading();
        mainFrameNavigationEnded();
        if (auto delegate = navigationDelegate())
            delegate->didFailProvisionalNavigation(*this, failure->first);
        return;
    }

    switch (step) {
    case HistoryStep::Push:
        // Forward entries are dropped before the push: history [a, b, c] at index 1, then a push
        // of d, gives [a, b, d] at index 2.
        if (!history_.empty())
            history_.resize(historyIndex_ + 1);
        history_.push_back(url);
        historyIndex_ = history_.size() - 1;
        break;
    case HistoryStep::Replace:
        if (history_.empty())
            history_.push_back(url);
        else
            history_[historyIndex_] = url;
        break;
    case HistoryStep::Back:
        // The URL for a step back came from goBack(), which read history_[historyIndex_ - 1]; here
        // the index only follows it.
        if (historyIndex_ > 0)
            --historyIndex_;
        break;
    }
    notifyObservers(Property::CanGoBack);
    title_.reset();
    notifyObservers(Property::Title);
    progress_ = 0.5;
    notifyObservers(Property::EstimatedProgress);
    mainFrameCommitted(url);
    if (auto delegate = navigationDelegate())
        delegate->didCommitNavigation(*this);
    if (stale())
        return;
    if (auto delegate = navigationDelegate())
        delegate->didDrawFirstFrame(*this);
    if (stale())
        return;
    // Commit and first frame have been reported, but loading stays true and progress stays 0.5
    // until finishHeldNavigation(); a non-provisional failure is kept for it.
    if (holdFinish_) {
        heldFinish_ = HeldFinish{navigation, failure ? std::optional<NavigationError>(failure->first) : std::nullopt};
        return;
    }
    endLoading();
    if (auto delegate = navigationDelegate()) {
        if (failure)
            delegate->didFailNavigation(*this, failure->first);
        else
            delegate->didFinishNavigation(*this);
    }
}

void ScriptedWebView::finishHeldNavigation()
{
    auto held = std::move(heldFinish_);
    heldFinish_.reset();
    // A held finish whose navigation was replaced or stopped meanwhile is discarded.
    if (!held || held->navigation != navigation_)
        return;
    startedURL_.reset();
    loading_ = false;
    notifyObservers(Property::Loading);
    progress_ = 1.0;
    notifyObservers(Property::EstimatedProgress);
    if (auto delegate = navigationDelegate()) {
        if (held->failure)
            delegate->didFailNavigation(*this, *held->failure);
        else
            delegate->didFinishNavigation(*this);
    }
}

void ScriptedWebView::failNextNavigation(NavigationError error, bool provisional)
{
    // Provisional fails before commit (didFailProvisionalNavigation, the URL restored); otherwise
    // the page commits and draws, then ends with didFailNavigation.
    failures_.emplace_back(std::move(error), provisional);
}

// --- Scripts -----------------------------------------------------------------------------------

void ScriptedWebView::setScriptResult(const std::string& script, ScriptResult result)
{
    // Matched by the exact script text; a later call with the same text replaces the result.
    scriptResults_[script] = std::move(result);
}

void ScriptedWebView::setAsyncScriptResult(const std::string& body, ScriptResult result)
{
    asyncResults_[body] = std::move(result);
}

void ScriptedWebView::complete(ScriptCompletion completion, ScriptResult result)
{
    // A null completion is dropped. Otherwise the completion runs on a later turn of the loop,
    // never inside the call that asked for it, or waits in heldScripts_ while scripts are held.
    if (!completion)
        return;
    if (holdScripts_) {
        heldScripts_.emplace_back(std::move(completion), std::move(result));
        return;
    }
    RunLoop::main().dispatch([completion = std::move(completion), result = std::move(result)] {
        completion(result.result, result.error);
    });
}

void ScriptedWebView::releaseScriptCompletions()
{
    // The flag is cleared before replaying, so each held completion is dispatched in its original
    // order instead of being held again.
    holdScripts_ = false;
    auto held = std::move(heldScripts_);
    heldScripts_.clear();
    for (auto& [completion, result] : held)
        complete(std::move(completion), std::move(result));
}

void ScriptedWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion)
{
    evaluatedScripts_.push_back(script);
    ScriptResult result;
    if (auto found = scriptResults_.find(script); found != scriptResults_.end())
        result = found->second;
    else if (script == "navigator.userAgent")
        result.result = userAgent();
    complete(std::move(completion), std::move(result));
}

void ScriptedWebView::callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                          ScriptCompletion completion)
{
    Error refused;
    // Refused calls are not recorded in asyncCalls_; their completion gets only the refusal error.
    if (!prepareAsyncScript(body, arguments, &refused)) {
        complete(std::move(completion), ScriptResult{std::nullopt, refused});
        return;
    }
    asyncCalls_.push_back(AsyncCall{body, arguments});
    ScriptResult result;
    if (auto found = asyncResults_.find(body); found != asyncResults_.end())
        result = found->second;
    complete(std::move(completion), std::move(result));
}

// --- The page's part ---------------------------------------------------------------------------

void ScriptedWebView::setTitle(std::optional<std::string> title)
{
    title_ = std::move(title);
    notifyObservers(Property::Title);
}

void ScriptedWebView::setEstimatedProgress(double progress)
{
    progress_ = progress;
    notifyObservers(Property::EstimatedProgress);
}

bool ScriptedWebView::postScriptMessage(const std::string& name, nlohmann::json body, FrameInfo frame)
{
    // Holds a strong reference to the view while the controller's handler runs. The return value
    // is the controller's answer to the delivery.
    auto keep = sharedWebView();
    ScriptMessage message{name, std::move(body), std::move(frame), weakWebView()};
    return configuration_->userContentController()->deliver(message);
}

void ScriptedWebView::navigateWithinDocument(const std::string& url)
{
    // The URL changes with no navigation, history entry or delegate call.
    url_ = url;
    notifyObservers(Property::URL);
}

void ScriptedWebView::terminateWebContentProcess()
{
    // As on the engine: the page goes blank and its URL empty; the document shown stays the
    // committed one.
    webContentProcessEnded();
    // The URL becomes an empty string, not nullopt.
    url_ = std::string();
    notifyObservers(Property::URL);
    if (auto delegate = navigationDelegate())
        delegate->webContentProcessDidTerminate(*this);
}

void ScriptedWebView::presentServerTrustChallenge(ServerTrustChallenge challenge)
{
    std::weak_ptr<WebView> weak = weakWebView();
    auto answered = std::make_shared<bool>(false);
    // Only the first answer is recorded; later answers, or any answer after the view is gone, are
    // ignored.
    auto record = [this, weak, answered](AuthChallengeDisposition disposition) {
        if (*answered || !weak.lock())
            return;
        *answered = true;
        trustDispositions_.push_back(disposition);
    };
    if (auto delegate = navigationDelegate())
        delegate->didReceiveServerTrustChallenge(*this, challenge, record);
    else
        record(AuthChallengeDisposition::PerformDefaultHandling);
}

} // namespace ombrix
