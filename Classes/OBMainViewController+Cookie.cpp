// The cookie gate, the cookie capture into the gateway context, and the gateway base.

#include "Classes/OBDomainGate.hpp"
#include "Classes/OBMainViewController.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Net/URLComponents.hpp"

namespace {

// The gateway context's keys, in the order they are read from the cookies.
const char* const kCookieNames[] = {"appid", "tenantid", "deviceid", "timestamp", "token",
                                    "platform", "omb", "channelapp", "channelname", "entryId"};

// Compares case-insensitively for ASCII only, so cookie names match regardless of case.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Uses the same six characters as isspace in the "C" locale, without depending on the locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns nullopt when there is no URL, when the URL does not parse, and when it parses without a
// host.
std::optional<std::string> hostOf(const std::optional<std::string>& url)
{
    if (!url)
        return std::nullopt;
    auto parsed = ombrix::URLComponents::parse(*url);
    return parsed ? parsed->host() : std::nullopt;
}

} // namespace

std::optional<std::string> OBMainViewController::getCookieItemWithName(const std::string& name,
                                                                      const std::string& cookieText)
{
    // "name=value" pairs separated by ";" and blanks; a value runs up to the next blank or ";"
    // and may be empty. The last cookie of that whole name wins.
    std::optional<std::string> found;
    // A single left-to-right pass with no backtracking: each round skips separators, reads a name,
    // reads an optional value, then skips the rest of that cookie.
    size_t i = 0;
    while (i < cookieText.size()) {
        while (i < cookieText.size() && (cookieText[i] == ';' || isBlank(cookieText[i])))
            ++i;
        const size_t nameStart = i;
        while (i < cookieText.size() && cookieText[i] != '=' && cookieText[i] != ';' && !isBlank(cookieText[i]))
            ++i;
        const std::string_view cookieName(cookieText.data() + nameStart, i - nameStart);
        // A name not followed directly by '=' gets no value, so in "a b=c" the name "a" is dropped
        // and "b=c" is skipped with it up to the next ';'.
        if (i < cookieText.size() && cookieText[i] == '=') {
            ++i;
            const size_t valueStart = i;
            // A value stops at the first blank: "x=1 2" yields "1".
            while (i < cookieText.size() && cookieText[i] != ';' && !isBlank(cookieText[i]))
                ++i;
            // Later matches overwrite earlier ones: with "token=abc; Token=def", "token" yields
            // "def".
            if (equalsIgnoringCase(cookieName, name))
                found = cookieText.substr(valueStart, i - valueStart);
        }
        // Whatever follows up to the next ";" belongs to this cookie.
        while (i < cookieText.size() && cookieText[i] != ';')
            ++i;
    }
    return found;
}

bool OBMainViewController::pagePassesGate() const
{
    if (!wkWebView_)
        return false;
    // The container's start URL chooses the allowed domains, and the host of the web view's
    // current URL is the one tested.
    return OBDomainGate::allows(urlstring_, hostOf(wkWebView_->webView()->URL()));
}

void OBMainViewController::getCookieWithCompletionHandler(ombrix::WebView::ScriptCompletion handler)
{
    if (!wkWebView_) {
        // The handler gets no result together with an error, so callers must accept a nullopt
        // result.
        if (handler)
            handler(std::nullopt, ombrix::Error{ombrix::WKErrorDomain, ombrix::WKError::Unknown, "no web view"});
        return;
    }
    wkWebView_->webView()->evaluateJavaScript("document.cookie", std::move(handler));
}

void OBMainViewController::setupCookieWithCompletionBlock(std::function<void()> completion)
{
    // When the gate refuses, only the host is logged and the function returns without calling
    // completion.
    if (!pagePassesGate()) {
        OB_LOG("===========cookie gate refused %s",
               hostOf(wkWebView_ ? wkWebView_->webView()->URL() : std::nullopt).value_or("(no page)").c_str());
        return;
    }
    // The callback holds the container weakly: if the container is gone, the context is left
    // unchanged, but completion still runs.
    std::weak_ptr<OBMainViewController> weak = self();
    getCookieWithCompletionHandler([weak, completion = std::move(completion)](std::optional<nlohmann::json> result,
                                                                            std::optional<ombrix::Error>) {
        if (auto container = weak.lock()) {
            // A cookie text that cannot be read counts as one without cookies: the context keeps
            // its earlier values.
            const std::string cookieText = result && result->is_string() ? result->get<std::string>() : "";
            auto& context = Ombrix::shareInstance()->ckDict();
            std::string names;
            for (const char* name : kCookieNames) {
                auto value = getCookieItemWithName(name, cookieText);
                // An empty value such as "token=" overwrites nothing, so the earlier value in the
                // context stays.
                if (value && !value->empty()) {
                    context[name] = *value;
                    // Only the names that were found are logged, never their values.
                    names += names.empty() ? name : std::string(", ") + name;
                }
            }
            auto url = container->wkWebView_ ? container->wkWebView_->webView()->URL() : std::nullopt;
            OB_LOG("====url:%s \n cookies found:%s", hostOf(url).value_or("(null)").c_str(),
                   names.empty() ? "(none)" : names.c_str());
        }
        if (completion)
            completion();
    });
}

void OBMainViewController::setAPIHost()
{
    // The URL from the last provisional start that began with "http" is the fallback; the current
    // URL replaces it only when it has a host and differs.
    std::optional<std::string> url = HTTPURL_;
    if (wkWebView_) {
        auto current = wkWebView_->webView()->URL();
        if (hostOf(current) && current != HTTPURL_)
            url = current;
    }
    auto parsed = url ? ombrix::URLComponents::parse(*url) : std::nullopt;
    auto origin = parsed ? parsed->origin() : std::nullopt;
    // Without a parseable URL or an origin, the earlier "apihost" value stays in the context.
    if (!origin)
        return;
    Ombrix::shareInstance()->ckDict()["apihost"] = *origin;
    OB_LOG("=========apihost:%s", origin->c_str());
}
