/*
 * Holds the default delegate answers, the configuration setup and the shared WebView logic:
 * pull-to-refresh from wheel scrolls and reload keys, property observers, bookkeeping on commit
 * and process end, and checks of user-agent text and async script arguments. Native wheel scrolls
 * go to wheelPull_. When the page can receive them, they also go into wheelsToPage_ with their
 * time, and the page's later report through pageHadWheel() matches them in order and marks the
 * ones nothing took. wheelPull_ calls pullUnlessRefused(), which asks the page's overscroll style
 * before it pulls the refresh control. mainFrameCommitted() and webContentProcessEnded() reset the
 * state tied to the document.
 */
#include "Platform/Web/WebView.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/UI/RefreshControl.hpp"

#include <algorithm>

#include <cctype>
#include <utility>

namespace ombrix {

void WebNavigationDelegate::decidePolicyForNavigationAction(WebView&, const NavigationAction&,
                                                            std::function<void(NavigationActionPolicy)> decisionHandler)
{
    if (decisionHandler)
        decisionHandler(NavigationActionPolicy::Allow);
}

void WebNavigationDelegate::decidePolicyForNavigationResponse(WebView&, const NavigationResponse&,
                                                              std::function<void(NavigationResponsePolicy)> decisionHandler)
{
    if (decisionHandler)
        decisionHandler(NavigationResponsePolicy::Allow);
}

void WebNavigationDelegate::didReceiveServerTrustChallenge(WebView&, const ServerTrustChallenge&,
                                                           std::function<void(AuthChallengeDisposition)> completionHandler)
{
    // Unless a delegate overrides this, a certificate challenge is cancelled, never accepted. Like
    // the two policy defaults above, a null handler is simply not called.
    if (completionHandler)
        completionHandler(AuthChallengeDisposition::CancelAuthenticationChallenge);
}

bool endedWithoutDocument(const NavigationError& error)
{
    // True for the two errors after which no new document was shown: a URL-loading cancellation,
    // or WebKit's frame load interrupted by a policy change.
    return (error.domain == URLError::kDomain && error.code == URLError::Cancelled) ||
           (error.domain == WebKitErrorDomain && error.code == WebKitErrorFrameLoadInterruptedByPolicyChange);
}

WebViewConfiguration::WebViewConfiguration()
    : userContentController_(std::make_shared<UserContentController>())
    , processPool_(WebProcessPool::shared())
{
}

void WebViewConfiguration::setUserContentController(std::shared_ptr<UserContentController> controller)
{
    userContentController_ = controller ? std::move(controller) : std::make_shared<UserContentController>();
}

void WebViewConfiguration::setProcessPool(std::shared_ptr<WebProcessPool> pool)
{
    processPool_ = pool ? std::move(pool) : WebProcessPool::shared();
}

WebView::WebView(std::shared_ptr<WebViewConfiguration> configuration, const Rect& frame)
    : View(frame)
    , configuration_(std::make_shared<WebViewConfiguration>(configuration ? *configuration : WebViewConfiguration()))
    , wheelPull_([this] { pullUnlessRefused(); })
{
}

WebView::~WebView() = default;

const char* WebView::pageRefusesPullScript()
{
    // The result is true when the root or body element has overscroll-behavior-y none or contain.
    // pullUnlessRefused() takes that as the page refusing the pull.
    return R"(var refuses = function (e) {
    var v = e ? getComputedStyle(e).overscrollBehaviorY : "";
    return v === "none" || v === "contain";
};
return refuses(document.documentElement) || refuses(document.body);)";
}

void WebView::nativeWidgetScrolled(const NativeScroll& scroll)
{
    const bool dialog = isShowingScriptDialog();
    // The scroll is always recorded first. If the process has ended, it is then marked not taken
    // at once, so the pull does not wait for a page that cannot answer.
    wheelPull_.scrolled(scroll.id, {scroll.deltaX, scroll.deltaY, scroll.withModifier, dialog});
    // The blank page left by an ended web process takes nothing, and tells nothing.
    if (webContentProcessTerminated_)
        wheelPull_.notTaken(scroll.id);
    else if (!dialog) // under a dialog the engine keeps the wheel from the page
        wheelsToPage_.emplace_back(scroll.id, Clock::shared()->monotonic());
}

void WebView::nativeWidgetScrollNotTaken(std::uint64_t id) { wheelPull_.notTaken(id); }

void WebView::pageHadWheel(bool left, int notches, double at)
{
    // Scrolls the page never had word of (it was going, say) are past their moment anyway.
    const double now = Clock::shared()->monotonic();
    // Drops queued scrolls older than now minus WheelPull::kAnswerSeconds, so a stale scroll
    // cannot be matched to this wheel event.
    while (!wheelsToPage_.empty() && wheelsToPage_.front().second < now - WheelPull::kAnswerSeconds)
        wheelsToPage_.pop_front();
    // The engine may have joined several notches into one wheel event.
    // A scroll anywhere in the page since the wheel event (a parent frame the scroll went on to)
    // took it.
    const bool nothingTook = left && pageScrolledAt_ < at;
    // Each notch takes one queued scroll, oldest first, and a count below 1 counts as one. For
    // example, 3 notches with 2 queued removes both. When something took the event, the ids are
    // still removed but nothing is reported.
    for (int i = 0; i < std::max(notches, 1) && !wheelsToPage_.empty(); ++i) {
        const std::uint64_t id = wheelsToPage_.front().first;
        wheelsToPage_.pop_front();
        if (nothingTook)
            wheelPull_.notTaken(id);
    }
}

// max keeps the latest time, so a late report of an earlier scroll cannot move it back.
void WebView::pageScrolled(double at) { pageScrolledAt_ = std::max(pageScrolledAt_, at); }

void WebView::pullUnlessRefused()
{
    if (!refreshControl())
        return;
    // The blank page left by an ended process has no script to ask, so the pull goes ahead
    // directly.
    if (webContentProcessTerminated_) {
        refreshControl()->pull();
        return;
    }
    std::weak_ptr<WebView> weak = weakWebView();
    // The weak pointer lets the answer arrive after the view is gone. Only a JSON true refuses;
    // undefined, false or an error let the pull go ahead.
    callAsyncJavaScript(pageRefusesPullScript(), nlohmann::json::object(), [weak](std::optional<nlohmann::json> refuses, std::optional<Error>) {
        auto self = weak.lock();
        // No answer (the page is gone, or its script cannot run) is no refusal.
        if (!self || refuses == nlohmann::json(true))
            return;
        if (auto refresh = self->refreshControl())
            refresh->pull();
    });
}

bool WebView::nativeWidgetKeyCommand(KeyCommand command)
{
    wheelPull_.reset();
    const bool fromOrigin = command == KeyCommand::ReloadFromOrigin;
    if (auto refresh = refreshControl()) {
        // The flag is set only while pull() runs, so code that the pull reaches synchronously can
        // tell the reload-from-origin key apart from a plain reload.
        reloadFromOriginKey_ = fromOrigin;
        refresh->pull();
        reloadFromOriginKey_ = false;
    } else if (fromOrigin) {
        reloadFromOrigin();
    } else {
        reload();
    }
    // The key counts as handled in every case.
    return true;
}

WebView::ObservationId WebView::observe(Property property, std::function<void(WebView&)> changed)
{
    // A missing callback is not stored and gets id 0.
    if (!changed)
        return 0;
    const ObservationId id = nextObservation_++;
    observations_.emplace(id, Observation{property, std::move(changed)});
    return id;
}

void WebView::removeObservation(ObservationId id) { observations_.erase(id); }

void WebView::mainFrameCommitted(std::optional<std::string> url)
{
    committedURL_ = std::move(url);
    // Rises by one on each commit, so comparing it with an earlier value tells whether a commit
    // happened since.
    ++navigationGeneration_;
    // A committed document means a live web process again, and that navigation has ended.
    webContentProcessTerminated_ = false;
    mainFrameNavigationUnderWay_ = false;
    wheelPull_.reset(); // the notches were made on the document that went
    wheelsToPage_.clear();
}

void WebView::webContentProcessEnded()
{
    webContentProcessTerminated_ = true;
    mainFrameNavigationUnderWay_ = false;
}

void WebView::notifyObservers(Property property)
{
    // Observers may remove themselves or others while we walk: go by id.
    std::vector<ObservationId> ids;
    // Ids are gathered first and each is looked up again before its call, because a callback may
    // remove entries from the map.
    for (const auto& [id, observation] : observations_)
        if (observation.property == property)
            ids.push_back(id);
    for (ObservationId id : ids) {
        auto found = observations_.find(id);
        if (found == observations_.end())
            continue;
        auto changed = found->second.changed; // a copy: it may remove itself
        changed(*this);
    }
}

namespace {

bool isScriptIdentifier(const std::string& name)
{
    // The first character must be an ASCII letter, '_' or '$', and digits are allowed after it:
    // "a1" passes, "1a", "a-b" and "" fail.
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = std::isalpha(c) || c == '_' || c == '$';
        if (!(letter || (i > 0 && std::isdigit(c))))
            return false;
    }
    return true;
}

bool isTokenCharacter(unsigned char c)
{
    // The token characters of HTTP header grammar: letters, digits and the listed symbols.
    if (std::isalnum(c))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// ctext and quoted pairs of a comment, with nested comments; `i` stands on the opening parenthesis
// and ends after the closing one.
bool skipComment(const std::string& text, size_t& i)
{
    // depth counts nesting, so "(a (b) c)" returns true with i just past the last ')'. Text that
    // ends before depth comes back to 0 returns false.
    int depth = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                ++i;
                return true;
            }
        } else if (c == '\\') {
            if (++i >= text.size())
                return false;
            const unsigned char quoted = static_cast<unsigned char>(text[i]);
            // After a backslash the quoted character must be printable ASCII or a tab. Other
            // control bytes and bytes from 0x7F up are refused.
            if (quoted < 0x20 ? quoted != '\t' : quoted >= 0x7F)
                return false;
        } else if (c < 0x20 ? c != '\t' : c >= 0x7F) {
            return false; // the engine sends ASCII only
        }
    }
    return false;
}

size_t skipToken(const std::string& text, size_t i)
{
    // Returns i unchanged when no token character stands there; callers take that as a missing
    // token.
    while (i < text.size() && isTokenCharacter(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

} // namespace

// Accepts products (token, optionally "/" and a version token) and comments, separated by spaces
// or tabs. The first element must be a product. Tracing "A/1 (x)": token A, '/', version 1, a
// blank, then the comment, giving true. "A/", "(x)" and the empty text give false.
bool isValidUserAgent(const std::string& userAgent)
{
    size_t i = 0;
    bool first = true;
    while (i < userAgent.size()) {
        if (!first) {
            const size_t blanks = i;
            while (i < userAgent.size() && (userAgent[i] == ' ' || userAgent[i] == '\t'))
                ++i;
            // For example, "A/1(x)" fails because no blank comes before '(', and "A/1 " fails
            // because of the trailing blank.
            if (i == blanks || i == userAgent.size())
                return false; // a blank must separate, and nothing may trail
        }
        if (userAgent[i] == '(' && !first) {
            if (!skipComment(userAgent, i))
                return false;
        } else {
            const size_t end = skipToken(userAgent, i);
            if (end == i)
                return false;
            i = end;
            if (i < userAgent.size() && userAgent[i] == '/') {
                const size_t version = skipToken(userAgent, i + 1);
                if (version == i + 1)
                    return false;
                i = version;
            }
        }
        first = false;
    }
    return !first;
}

std::optional<AsyncScriptArguments> prepareAsyncScript(const std::string& body, const nlohmann::json& arguments,
                                                       Error* error)
{
    const auto refuse = [&](const std::string& why) -> std::optional<AsyncScriptArguments> {
        fail(error, Error{WKErrorDomain, WKError::JavaScriptInvalidArguments, why});
        return std::nullopt;
    };
    // Null arguments are allowed and give an empty prologue. Any other non-object type is refused.
    if (!arguments.is_null() && !arguments.is_object())
        return refuse("The arguments are not an object.");
    AsyncScriptArguments prepared;
    std::string prologue;
    if (arguments.is_object()) {
        for (const auto& [name, value] : arguments.items()) {
            if (!isScriptIdentifier(name))
                return refuse("The argument name \"" + name + "\" is not a script identifier.");
            std::string text;
            try {
                // dump throws on strings that are not valid UTF-8, and this turns that into a
                // refusal that names the argument.
                text = value.dump();
            } catch (const nlohmann::json::exception&) {
                return refuse("The argument \"" + name + "\" holds text that is not UTF-8.");
            }
            prepared.jsonTexts.emplace_back(name, std::move(text));
            // For {"n": 2}, jsonTexts gets ("n", "2") and the prologue "n = JSON.parse(n);", so
            // the body sees the value, not its text.
            prologue += name + " = JSON.parse(" + name + ");";
        }
    }
    // The prologue shares the first line with the body so that line numbers in the page's error
    // messages stay those of the body.
    prepared.body = prologue + body;
    return prepared;
}

} // namespace ombrix
