#include "Platform/Web/WebView.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/UI/RefreshControl.hpp"

#include <algorithm>
#include <cmath>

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
    if (completionHandler)
        completionHandler(AuthChallengeDisposition::CancelAuthenticationChallenge);
}

bool endedWithoutDocument(const NavigationError& error)
{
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
{
}

WebView::~WebView() = default;

// True when the page stands at its top at (x, y): the document and every element from the one
// under the point up to the root are scrolled to their tops.
const char* WebView::pageAtTopScript()
{
    return R"(for (var e = document.elementFromPoint(x, y); e; e = e.parentElement)
    if (e.scrollTop > 0) return false;
var s = document.scrollingElement;
return !(s && s.scrollTop > 0) && !(window.scrollY > 0);)";
}

void WebView::nativeWidgetScrolled(Point point, double deltaX, double deltaY)
{
    const bool vertical = std::abs(deltaY) > std::abs(deltaX);
    // A counted pull waits until the wheel rests; a scroll back down lets it go.
    if (pullArmed_) {
        if (vertical && deltaY > 0)
            disarmPull();
        else
            armPull();
    }
    // Only a mainly vertical scroll moves towards or away from a pull: a sideways one (a tilted
    // wheel, Shift with the wheel, a touchpad swiped across) leaves the count as it is.
    if (!vertical)
        return;
    if (!(deltaY < 0)) {
        pullSteps_.clear();
        ++pullRound_;
        return;
    }
    if (!refreshControl())
        return;
    const double at = Clock::shared()->monotonic();
    const double notches = -deltaY;
    // A page whose web process ended shows nothing and cannot answer: it stands at its top.
    if (webContentProcessTerminated_) {
        countPullStep(at, notches);
        return;
    }
    const std::uint64_t round = pullRound_;
    std::weak_ptr<WebView> weak = weakWebView();
    // The next turn of the loop: the engine has had the scroll by then.
    RunLoop::main().dispatch([weak, point, at, notches, round] {
        auto self = weak.lock();
        if (!self || self->pullRound_ != round)
            return;
        self->callAsyncJavaScript(pageAtTopScript(), {{"x", point.x}, {"y", point.y}},
                                  [weak, at, notches, round](std::optional<nlohmann::json> result, std::optional<Error> error) {
                                      auto view = weak.lock();
                                      if (!view || view->pullRound_ != round)
                                          return;
                                      // No answer at all (the page is gone, or its script cannot
                                      // run) counts as the top: a page that shows nothing can
                                      // still be pulled.
                                      if (result == nlohmann::json(true) || (!result && error)) {
                                          view->countPullStep(at, notches);
                                      } else {
                                          view->pullSteps_.clear();
                                          ++view->pullRound_;
                                      }
                                  });
    });
}

void WebView::countPullStep(double at, double notches)
{
    pullSteps_.emplace_back(at, notches);
    const double latest = std::max_element(pullSteps_.begin(), pullSteps_.end())->first;
    std::erase_if(pullSteps_, [&](const auto& step) { return step.first <= latest - kPullSeconds; });
    double pulled = 0;
    for (const auto& step : pullSteps_)
        pulled += step.second;
    if (pulled < kPullNotches - 1e-9)
        return;
    pullSteps_.clear();
    ++pullRound_;
    armPull();
}

void WebView::armPull()
{
    pullArmed_ = true;
    const std::uint64_t token = ++pullToken_;
    std::weak_ptr<WebView> weak = weakWebView();
    RunLoop::main().dispatchAfter(kPullRestSeconds, [weak, token] {
        auto self = weak.lock();
        if (!self || self->pullToken_ != token)
            return;
        self->pullArmed_ = false;
        if (auto refresh = self->refreshControl())
            refresh->pull();
    });
}

void WebView::disarmPull()
{
    pullArmed_ = false;
    ++pullToken_;
}

bool WebView::nativeWidgetKeyCommand(KeyCommand command)
{
    if (command != KeyCommand::Reload)
        return false;
    pullSteps_.clear();
    ++pullRound_;
    disarmPull();
    if (auto refresh = refreshControl())
        refresh->pull();
    else
        reload();
    return true;
}

WebView::ObservationId WebView::observe(Property property, std::function<void(WebView&)> changed)
{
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
    ++navigationGeneration_;
    webContentProcessTerminated_ = false;
    mainFrameNavigationUnderWay_ = false;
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
    while (i < text.size() && isTokenCharacter(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

} // namespace

bool isValidUserAgent(const std::string& userAgent)
{
    size_t i = 0;
    bool first = true;
    while (i < userAgent.size()) {
        if (!first) {
            const size_t blanks = i;
            while (i < userAgent.size() && (userAgent[i] == ' ' || userAgent[i] == '\t'))
                ++i;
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
                text = value.dump();
            } catch (const nlohmann::json::exception&) {
                return refuse("The argument \"" + name + "\" holds text that is not UTF-8.");
            }
            prepared.jsonTexts.emplace_back(name, std::move(text));
            prologue += name + " = JSON.parse(" + name + ");";
        }
    }
    // The prologue shares the first line with the body so that line numbers in the page's error
    // messages stay those of the body.
    prepared.body = prologue + body;
    return prepared;
}

} // namespace ombrix
