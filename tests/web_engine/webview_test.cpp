// The real web view on WebKitGTK, under a virtual display: loads and their delegate calls, script
// messages with their frame, arguments that reach the page intact, script results and errors,
// the user agent, the navigation policy, failures with their codes, certificates, and whether
// pages are drawn through the GPU or on the CPU.

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/Web/GtkWebView.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using nlohmann::json;
using test::LoopbackServer;
using test::Reply;

// Drives the real GTK web view through loads, scripts and certificate checks, and asserts what
// reaches its navigation delegate, its script message handlers and the local test servers. Each
// fixture test gets a fresh configuration, a handler registered under two names and a recording
// delegate from SetUp, while the engine context comes from one static pool unless a test swaps in
// its own. Results come back asynchronously, so each step starts an action and then spins
// RunLoop::main() until a recorded event, message or completion appears or kLoadDeadline runs out.
// Load waits look at the delegate's event list, so a test clears it before starting a new load.
constexpr double kLoadDeadline = 20.0;

// Wraps a page in a 200 reply with an HTML content type, for the loopback server's routes.
Reply html(const std::string& text)
{
    return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(text)};
}

// Records every delegate callback as a short event string plus its argument, and answers each
// decision through a test-set function when one is set, otherwise through the base class's
// default.
class RecordingDelegate : public WebNavigationDelegate {
public:
    // Events in arrival order, such as "policy <url>", "start", "commit", "finish", "fail -999",
    // "trust <host>" or "terminated"; response decisions add none.
    std::vector<std::string> events;
    std::vector<NavigationError> failures;
    std::vector<NavigationAction> actions;
    std::vector<ServerTrustChallenge> challenges;
    // When empty, the base class decides; tests set it before the view loads anything.
    std::function<NavigationActionPolicy(const NavigationAction&)> policy;
    std::vector<NavigationResponse> responses;
    std::function<NavigationResponsePolicy(const NavigationResponse&)> responsePolicy;
    // Set to answer every certificate challenge with this disposition instead of the default.
    std::optional<AuthChallengeDisposition> trustAnswer; // nullopt: the default (refuse)

    void decidePolicyForNavigationAction(WebView& web, const NavigationAction& action,
                                         std::function<void(NavigationActionPolicy)> decide) override
    {
        actions.push_back(action);
        events.push_back("policy " + action.url);
        // The decision is handed on synchronously, inside this callback.
        if (policy)
            decide(policy(action));
        else
            WebNavigationDelegate::decidePolicyForNavigationAction(web, action, decide);
    }
    void decidePolicyForNavigationResponse(WebView& web, const NavigationResponse& response,
                                           std::function<void(NavigationResponsePolicy)> decide) override
    {
        responses.push_back(response);
        if (responsePolicy)
            decide(responsePolicy(response));
        else
            WebNavigationDelegate::decidePolicyForNavigationResponse(web, response, decide);
    }
    void didStartProvisionalNavigation(WebView&) override { events.push_back("start"); }
    void didCommitNavigation(WebView&) override { events.push_back("commit"); }
    void didFinishNavigation(WebView&) override { events.push_back("finish"); }
    void didFailProvisionalNavigation(WebView&, const NavigationError& error) override
    {
        failures.push_back(error);
        events.push_back("fail-provisional " + std::to_string(error.code));
    }
    void didFailNavigation(WebView&, const NavigationError& error) override
    {
        failures.push_back(error);
        events.push_back("fail " + std::to_string(error.code));
    }
    void webContentProcessDidTerminate(WebView&) override { events.push_back("terminated"); }
    void didReceiveServerTrustChallenge(WebView& web, const ServerTrustChallenge& challenge,
                                        std::function<void(AuthChallengeDisposition)> answer) override
    {
        challenges.push_back(challenge);
        events.push_back("trust " + challenge.host);
        if (trustAnswer)
            answer(*trustAnswer);
        else
            WebNavigationDelegate::didReceiveServerTrustChallenge(web, challenge, answer);
    }

    // Counts exact matches only, so "fail" does not count "fail -999".
    size_t count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
    // True once the list holds a finish or any entry starting with "fail", covering both
    // "fail-provisional <code>" and "fail <code>"; because it looks at the whole list, a stale
    // finish from an earlier load would end the next wait at once.
    bool ended() const
    {
        return std::any_of(events.begin(), events.end(), [](const std::string& e) {
            return e == "finish" || e.rfind("fail", 0) == 0;
        });
    }
};

// Keeps every script message it is handed, in order; one instance is registered under several
// names, and each message's name tells them apart.
class RecordingHandler : public ScriptMessageHandler {
public:
    std::vector<ScriptMessage> messages;
    void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override
    {
        messages.push_back(message);
    }
};

class GtkWebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a display the view cannot be created, so the test is skipped rather than failed.
        if (!GtkWebView::isAvailable())
            GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
        configuration = std::make_shared<WebViewConfiguration>();
        configuration->setProcessPool(pool());
        handler = std::make_shared<RecordingHandler>();
        // The same handler serves both names; the other test pages rely on "ombsdk" and "alert"
        // being the only registered names.
        configuration->userContentController()->addScriptMessageHandler(handler, "ombsdk");
        configuration->userContentController()->addScriptMessageHandler(handler, "alert");
        delegate = std::make_shared<RecordingDelegate>();
    }

    // One engine context for the suite: each new one starts its own network process.
    static std::shared_ptr<WebProcessPool> pool()
    {
        // A function-local static, built on the first call and then shared by every fixture test;
        // tests that trust certificates install a fresh pool on their configuration instead, so
        // their trust state stays out of this one.
        static auto shared = std::make_shared<WebProcessPool>(WebProcessPool::DataStore::Ephemeral);
        return shared;
    }

    std::shared_ptr<GtkWebView> makeWebView()
    {
        auto web = GtkWebView::create(configuration);
        // The delegate is attached only to a created view; callers assert the pointer before using
        // it.
        if (web)
            web->setNavigationDelegate(delegate);
        return web;
    }

    // Runs the loop until the current navigation finished or failed.
    bool waitForLoad()
    {
        // Returns false when the deadline passes first; it does not say whether the load finished
        // or failed.
        return RunLoop::main().runUntil([&] { return delegate->ended(); }, kLoadDeadline);
    }

    // The engine may tell the title after the load finished.
    static bool waitForTitle(WebView& web, const std::string& title)
    {
        // Polls the title on each loop turn, so a title set late by script still counts if it
        // arrives within the deadline.
        return RunLoop::main().runUntil([&] { return web.title() == title; }, kLoadDeadline);
    }

    bool loadHTML(WebView& web, const std::string& page, const std::string& base)
    {
        // Cleared first so that ended() reacts only to this load's events.
        delegate->events.clear();
        web.loadHTMLString(page, base);
        // True only for a finished load: a failure ends the wait but leaves the finish count at
        // zero.
        return waitForLoad() && delegate->count("finish") == 1;
    }

    // The outcome of one evaluateJavaScript call; done stays false if the completion never arrived
    // before the deadline.
    struct Answer {
        bool done = false;
        std::optional<json> result;
        std::optional<Error> error;
    };
    Answer evaluate(WebView& web, const std::string& script)
    {
        // Shared with the completion, so a completion arriving after this function gave up writes
        // to live memory instead of a dead stack frame.
        auto answer = std::make_shared<Answer>();
        web.evaluateJavaScript(script, [answer](std::optional<json> result, std::optional<Error> error) {
            answer->done = true;
            answer->result = std::move(result);
            answer->error = std::move(error);
        });
        // Any completion run synchronously would already have set done here.
        EXPECT_FALSE(answer->done) << "completions never run inside the call";
        RunLoop::main().runUntil([&] { return answer->done; }, kLoadDeadline);
        // Returned by value even when the wait timed out, so callers check done.
        return *answer;
    }

    std::shared_ptr<WebViewConfiguration> configuration;
    std::shared_ptr<RecordingHandler> handler;
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(GtkWebViewTest, LoadsHTMLWithDelegateCallsInOrderAndObservedProgressAndTitle)
{
    auto web = makeWebView();
    ASSERT_TRUE(web);
    std::vector<double> progress;
    std::vector<std::optional<std::string>> titles;
    // Both observers capture the local vectors by reference; they stay valid because the view
    // lives in the same scope.
    web->observe(WebView::Property::EstimatedProgress, [&](WebView& w) { progress.push_back(w.estimatedProgress()); });
    web->observe(WebView::Property::Title, [&](WebView& w) { titles.push_back(w.title()); });

    const std::string base = "https://page.example/app/index.html";
    ASSERT_TRUE(loadHTML(*web, "<html><head><title>Hello 你好</title></head><body>x</body></html>", base));

    // A load from a string still asks the policy for its base URL and then starts, commits and
    // finishes in that order, with nothing else between.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"policy " + base, "start", "commit", "finish"}));
    EXPECT_EQ(web->URL(), base);
    // Waits because the title may be reported after finish.
    EXPECT_TRUE(waitForTitle(*web, "Hello 你好"));
    EXPECT_FALSE(web->isLoading());
    EXPECT_FALSE(web->canGoBack());
    ASSERT_FALSE(progress.empty());
    // The last progress report of a finished load is exactly 1.0.
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "Hello 你好");
}

TEST_F(GtkWebViewTest, TopFrameMessagesArriveWithBodyURLAndMainFrameFlag)
{
    auto web = makeWebView();
    ASSERT_TRUE(web);
    const std::string base = "https://pay.example.com:8443/flow?step=1";
    // Five statements: a JSON-looking string, an object, a string for the second name, a call with
    // no argument, and a probe for an unregistered name written into the title.
    ASSERT_TRUE(loadHTML(*web, R"(<script>
        window.webkit.messageHandlers.ombsdk.postMessage('{"method":"face","data":"[1,2]"}');
        window.webkit.messageHandlers.ombsdk.postMessage({method: "close", data: {a: [1, null, "二"]}});
        window.webkit.messageHandlers.alert.postMessage("提示 'quoted'");
        window.webkit.messageHandlers.ombsdk.postMessage();
        document.title = typeof window.webkit.messageHandlers.other;
    </script>)", base));
    // Waits for the four expected messages, then lets the loop drain so that any extra message
    // would show up in the exact size check below.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return handler->messages.size() >= 4; }, kLoadDeadline));
    RunLoop::main().runUntilIdle();

    ASSERT_EQ(handler->messages.size(), 4u);
    const auto& m = handler->messages;
    EXPECT_EQ(m[0].name, "ombsdk");
    // The string that looks like JSON arrives as a JSON string, not parsed into an object.
    EXPECT_EQ(m[0].body, json(R"({"method":"face","data":"[1,2]"})"));
    EXPECT_EQ(m[1].body, (json{{"method", "close"}, {"data", {{"a", {1, nullptr, "二"}}}}}));
    EXPECT_EQ(m[2].name, "alert");
    EXPECT_EQ(m[2].body, json("提示 'quoted'"));
    // postMessage() with no argument arrives as a null body.
    EXPECT_TRUE(m[3].body.is_null());
    for (const auto& message : m) {
        EXPECT_TRUE(message.frameInfo.isMainFrame);
        EXPECT_EQ(message.frameInfo.url, base);
        // The origin keeps the non-default port 8443 from the base URL.
        EXPECT_EQ(message.frameInfo.securityOrigin, (SecurityOrigin{"https", "pay.example.com", 8443}));
        // The message points back at its view weakly; locking it yields the same view.
        EXPECT_EQ(message.webView.lock(), web);
    }
    EXPECT_TRUE(waitForTitle(*web, "undefined")); // only registered names exist
}

TEST_F(GtkWebViewTest, CrossOriginIframeHasNoHandlersAndCannotPassForTheTopFrame)
{
    LoopbackServer server;
    ASSERT_TRUE(server.isListening());
    const std::string frameURL = server.baseURL() + "/frame"; // 127.0.0.1
    const std::string topURL = "http://localhost:" + std::to_string(server.port()) + "/top";
    // The frame reports whether it can see window.webkit, then tries to forge a handler message
    // with a custom event, and only after that tells the top page it is done.
    server.setReply("/frame", html(R"(<script>
        fetch('/report?webkit=' + typeof window.webkit).then(function () {
            document.dispatchEvent(new CustomEvent('ombrix-script-message',
                {detail: JSON.stringify({name: 'ombsdk', body: 'forged'})}));
            parent.postMessage('frame-done', '*');
        });
    </script>)"));
    // The top page posts "top-done" on hearing from the frame, which gives the test one message to
    // wait for that arrives after the frame's script ran.
    server.setReply("/top", html(R"(<iframe src=")" + frameURL + R"("></iframe><script>
        window.addEventListener('message', function (e) {
            if (e.data === 'frame-done') window.webkit.messageHandlers.ombsdk.postMessage('top-done');
        });
    </script>)"));

    auto web = makeWebView();
    ASSERT_TRUE(web);
    web->loadRequest(URLRequest(topURL));
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        return std::any_of(handler->messages.begin(), handler->messages.end(),
                           [](const ScriptMessage& m) { return m.body == json("top-done"); });
    }, kLoadDeadline));

    bool reported = false;
    // The report request is sent before the frame tells the top page it is done, so it is recorded
    // by the time the wait above ends.
    for (const auto& request : server.requests())
        if (request.path == "/report") {
            reported = true;
            // The cross-origin frame sees no window.webkit at all.
            EXPECT_EQ(request.query, "webkit=undefined");
        }
    EXPECT_TRUE(reported);
    // Apart from "top-done", the only message allowed is the forged one, and it must be labelled
    // with the frame's own URL and origin, never the top frame's.
    for (const auto& message : handler->messages) {
        if (message.body == json("top-done")) {
            EXPECT_TRUE(message.frameInfo.isMainFrame);
            EXPECT_EQ(message.frameInfo.url, topURL);
        } else {
            // A forged message may arrive, but only as what it is.
            EXPECT_EQ(message.body, json("forged"));
            EXPECT_FALSE(message.frameInfo.isMainFrame);
            EXPECT_EQ(message.frameInfo.url, frameURL);
            EXPECT_EQ(message.frameInfo.securityOrigin.host, "127.0.0.1");
        }
    }
}

TEST_F(GtkWebViewTest, AsyncScriptArgumentsReachThePageByteForByte)
{
    auto web = makeWebView();
    ASSERT_TRUE(web);
    ASSERT_TRUE(loadHTML(*web, R"(<script>
        function onNativeCall(text) { window.webkit.messageHandlers.ombsdk.postMessage(text); return text; }
    </script>)", "https://page.example/"));

    // Quotes, backslashes, a script-closing tag, template syntax, line and paragraph separators,
    // control characters, CJK text, an emoji and an embedded NUL; the NUL is appended as its own
    // std::string because a NUL inside the literal would end the C string there.
    const std::string hostile = std::string("{\"method\":\"face\",\"data\":{\"url\":\"a'b\\\"c\\\\d\"}} ') ; alert(1); ('")
        + " line\nbreak\r\ttab \u2028\u2029 </script><script>alert(2)</script> ${x} `tick` 中文字符 😀 "
        + std::string(1, '\0') + " end";
    bool done = false;
    std::optional<json> result;
    std::optional<Error> error;
    web->callAsyncJavaScript("return onNativeCall(a);", json{{"a", hostile}},
                             [&](std::optional<json> r, std::optional<Error> e) {
                                 done = true;
                                 result = std::move(r);
                                 error = std::move(e);
                             });
    // The completion must not run inside the call.
    EXPECT_FALSE(done);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, kLoadDeadline));
    EXPECT_FALSE(error) << error->description;
    ASSERT_TRUE(result);
    // The string comes back unchanged both as the function's result and in the message the page
    // posted.
    EXPECT_EQ(result->get<std::string>(), hostile);
    ASSERT_EQ(handler->messages.size(), 1u);
    EXPECT_EQ(handler->messages[0].body.get<std::string>(), hostile);

    // Other JSON values keep their types; a promise is awaited.
    done = false;
    web->callAsyncJavaScript("return await Promise.resolve([typeof n, n, o.list[1], o.list.length, flag]);",
                             json{{"n", 1.5}, {"o", {{"list", {1, nullptr, "x"}}}}, {"flag", false}},
                             [&](std::optional<json> r, std::optional<Error> e) {
                                 done = true;
                                 result = std::move(r);
                                 error = std::move(e);
                             });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, kLoadDeadline));
    EXPECT_FALSE(error);
    // typeof n is "number", n keeps 1.5, o.list[1] is null, the list has 3 items and flag stays
    // boolean false, all after the awaited promise resolves.
    EXPECT_EQ(result, (json{"number", 1.5, nullptr, 3, false}));

    // Arguments that are not an object of identifiers never reach the page.
    const json refused[] = {json::array({1}), json("text"), json{{"a-b", 1}}, json{{"1a", 1}}, json{{"a", "\xff"}}};
    for (const json& arguments : refused) {
        done = false;
        web->callAsyncJavaScript("onNativeCall('should not run')", arguments, [&](std::optional<json> r, std::optional<Error> e) {
            done = true;
            result = std::move(r);
            error = std::move(e);
        });
        // Even a refusal is reported asynchronously, never inside the call.
        EXPECT_FALSE(done);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, kLoadDeadline));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, WKErrorDomain);
        EXPECT_EQ(error->code, WKError::JavaScriptInvalidArguments);
        EXPECT_FALSE(result);
    }
    // Drains the loop so that a script that ran anyway would have posted; the count stays at the
    // one message from the first call.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(handler->messages.size(), 1u);
}

TEST_F(GtkWebViewTest, EvaluatedScriptsAnswerJSONOrAnError)
{
    auto web = makeWebView();
    ASSERT_TRUE(web);
    ASSERT_TRUE(loadHTML(*web, "<script>document.cookie = 'token=abc';</script>", "https://page.example/"));

    // A script with its expected JSON result and its expected error code; nullopt in either means
    // none.
    struct Case {
        const char* script;
        std::optional<json> result;
        std::optional<long> errorCode;
    };
    const Case cases[] = {
        {"1 + 1", json(2), std::nullopt},
        {"'text ' + '中文'", json("text 中文"), std::nullopt},
        {"({a: [1, 'b', null], t: true})", json{{"a", {1, "b", nullptr}}, {"t", true}}, std::nullopt},
        {"null", json(nullptr), std::nullopt},
        {"undefined", std::nullopt, std::nullopt},
        {"throw new Error('boom')", std::nullopt, WKError::JavaScriptExceptionOccurred},
        {"this is not script", std::nullopt, WKError::JavaScriptExceptionOccurred},
        {"(function () {})", std::nullopt, WKError::JavaScriptResultTypeIsUnsupported},
    };
    for (const Case& c : cases) {
        const Answer answer = evaluate(*web, c.script);
        ASSERT_TRUE(answer.done) << c.script;
        EXPECT_EQ(answer.result, c.result) << c.script;
        if (c.errorCode) {
            ASSERT_TRUE(answer.error) << c.script;
            EXPECT_EQ(answer.error->domain, WKErrorDomain);
            EXPECT_EQ(answer.error->code, *c.errorCode) << c.script << ": " << answer.error->description;
        } else {
            EXPECT_FALSE(answer.error) << c.script << ": " << answer.error->description;
        }
    }
}

TEST_F(GtkWebViewTest, UserAgentCarriesTheApplicationNameUntilACustomOneReplacesIt)
{
    const std::string token = "OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/0A1B";
    // Set on the configuration before the view is created from it.
    configuration->setApplicationNameForUserAgent(token);
    LoopbackServer server;
    auto web = makeWebView();
    ASSERT_TRUE(web);
    URLRequest first(server.baseURL() + "/first");
    first.setValue("a1", "X-Entry");
    web->loadRequest(first);
    ASSERT_TRUE(waitForLoad());
    // Header fields set on the request itself are sent with the first load.
    EXPECT_EQ(server.requests().at(0).header("X-Entry"), "a1"); // the request's own fields go along

    const Answer initial = evaluate(*web, "navigator.userAgent");
    ASSERT_TRUE(initial.result && initial.result->is_string());
    const std::string agent = initial.result->get<std::string>();
    // The agent must end in a blank followed by the token; checking the length first keeps the
    // unsigned start index from wrapping, and for this 59-character token the compare covers the
    // last 60 characters.
    EXPECT_TRUE(agent.size() > token.size() && agent.compare(agent.size() - token.size() - 1, std::string::npos, " " + token) == 0)
        << agent;
    EXPECT_EQ(agent.rfind("Mozilla/5.0", 0), 0u) << agent;
    // The header the server saw matches what the page reports.
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), agent);
    // An application name alone does not count as a custom agent.
    EXPECT_FALSE(web->customUserAgent());

    // Glued on without a blank, the token would end in a second slash: not a user agent the
    // engine sends. It is refused and the old one stays.
    EXPECT_FALSE(web->setCustomUserAgent(agent + token));
    EXPECT_FALSE(web->customUserAgent());
    const std::string custom = "Custom/2.0 (X11; (nested) \\) quoted) " + token;
    // Nested and escaped parentheses in the comment part are accepted.
    EXPECT_TRUE(web->setCustomUserAgent(custom));
    EXPECT_EQ(web->customUserAgent(), custom);
    delegate->events.clear();
    web->loadRequest(URLRequest(server.baseURL() + "/second"));
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(evaluate(*web, "navigator.userAgent").result, json(custom));
    // The custom agent reaches both the page and the request header of the next load.
    EXPECT_EQ(server.requests().back().header("User-Agent"), custom);

    // Clearing the custom agent brings the earlier default back, visible to the current page
    // without a new load.
    EXPECT_TRUE(web->setCustomUserAgent(std::nullopt));
    EXPECT_EQ(evaluate(*web, "navigator.userAgent").result, json(agent));
}

TEST_F(GtkWebViewTest, PolicyCancelsOtherSchemesAndHistoryGoesBack)
{
    LoopbackServer server;
    server.setDefaultReply(html("<title>page</title>"));
    // Allows anything starting with "http", which covers https too, and cancels every other
    // scheme.
    delegate->policy = [](const NavigationAction& action) {
        return action.url.rfind("http", 0) == 0 ? NavigationActionPolicy::Allow : NavigationActionPolicy::Cancel;
    };
    auto web = makeWebView();
    ASSERT_TRUE(web);
    const std::string first = server.baseURL() + "/one";
    const std::string second = server.baseURL() + "/two";
    // No committed URL before the first load.
    EXPECT_FALSE(web->committedURL());
    web->loadRequest(URLRequest(first));
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"policy " + first, "start", "commit", "finish"}));
    // Each committed document is a generation of its own; a same-document step is not.
    EXPECT_EQ(web->committedURL(), first);
    auto generation = web->navigationGeneration();
    // replaceState changes the URL but not the document, so neither the generation nor the
    // committed URL moves.
    evaluate(*web, "history.replaceState({}, '', '/one#moved'); 1");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return web->URL() == first + "#moved"; }, kLoadDeadline));
    EXPECT_EQ(web->navigationGeneration(), generation);
    EXPECT_EQ(web->committedURL(), first);
    // Puts the URL back so that going back later lands on exactly the first URL.
    evaluate(*web, "history.replaceState({}, '', '/one'); 1");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return web->URL() == first; }, kLoadDeadline));

    delegate->events.clear();
    evaluate(*web, "location.href = 'tel:10086'");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !delegate->events.empty(); }, kLoadDeadline));
    // Spins for a short while with a condition that never holds, giving any start or failure event
    // time to show up.
    RunLoop::main().runUntil([] { return false; }, 0.3); // nothing more may follow
    // A cancelled action produces only its policy call: no start, no failure, and the page stays.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"policy tel:10086"}));
    EXPECT_EQ(web->URL(), first);

    delegate->events.clear();
    evaluate(*web, "document.body.innerHTML = '<a id=l href=\"" + second + "\">x</a>'; document.getElementById('l').click()");
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(delegate->actions.back().navigationType, NavigationType::LinkActivated);
    EXPECT_EQ(web->URL(), second);
    EXPECT_TRUE(web->canGoBack());
    EXPECT_EQ(web->committedURL(), second);
    // A new document raises the generation; only its growth is checked, not by how much.
    EXPECT_GT(web->navigationGeneration(), generation);
    generation = web->navigationGeneration();

    delegate->events.clear();
    web->goBack();
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(web->URL(), first);
    EXPECT_FALSE(web->canGoBack());
    EXPECT_EQ(delegate->actions.back().navigationType, NavigationType::BackForward);
    EXPECT_EQ(web->committedURL(), first);
    EXPECT_GT(web->navigationGeneration(), generation) << "going back shows another document";
    generation = web->navigationGeneration();

    delegate->events.clear();
    const size_t requestsBefore = server.requestCount();
    web->reload();
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"policy " + first, "start", "commit", "finish"}));
    EXPECT_EQ(delegate->actions.back().navigationType, NavigationType::Reload);
    EXPECT_GT(web->navigationGeneration(), generation) << "a reload is a new document";
    // Exactly one new request reaches the server, so the reload goes to the network.
    EXPECT_EQ(server.requestCount(), requestsBefore + 1);
}

TEST_F(GtkWebViewTest, FailuresCarryURLErrorCodesAndTheFailingURL)
{
    std::string closedURL;
    {
        // The server is destroyed at the end of this block, leaving a URL whose port no longer
        // listens.
        LoopbackServer gone;
        closedURL = gone.baseURL() + "/nothing";
    } // the port is closed now
    auto web = makeWebView();
    ASSERT_TRUE(web);
    web->loadRequest(URLRequest(closedURL));
    ASSERT_TRUE(waitForLoad());
    ASSERT_EQ(delegate->failures.size(), 1u);
    // A refused connection fails before commit, with the URL error code for a host it cannot
    // connect to.
    EXPECT_EQ(delegate->events.back(), "fail-provisional " + std::to_string(URLError::CannotConnectToHost));
    EXPECT_EQ(delegate->failures[0].domain, URLError::kDomain);
    EXPECT_EQ(delegate->failures[0].failingURL, closedURL);
    EXPECT_EQ(delegate->count("finish"), 0u);

    // A load that a newer one replaces ends as cancelled (-999).
    LoopbackServer server;
    // Requests for this path get no reply, so the load stays in flight.
    server.stall("/slow");
    delegate->events.clear();
    delegate->failures.clear();
    web->loadRequest(URLRequest(server.baseURL() + "/slow"));
    // The engine's requests go out while the main loop runs.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requestCount() > 0; }, kLoadDeadline));
    web->loadHTMLString("<p>next</p>", "https://page.example/next");
    // Waits for the new page's finish; the replaced load's failure is recorded along the way.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->count("finish") == 1; }, kLoadDeadline));
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, URLError::Cancelled);
    EXPECT_EQ(delegate->failures[0].failingURL, server.baseURL() + "/slow");
}

TEST_F(GtkWebViewTest, DocumentResponsesReachTheDelegateAndARefusedOneStopsItsLoad)
{
    LoopbackServer server;
    server.setReply("/page", html(R"(<title>page</title><iframe src="/frame"></iframe>)"));
    server.setReply("/frame", html("<title>frame</title>"));
    server.setReply("/refused", html("<title>refused</title>"));
    delegate->responsePolicy = [](const NavigationResponse& response) {
        // Cancels only documents whose URL ends in /refused.
        return response.url.ends_with("/refused") ? NavigationResponsePolicy::Cancel : NavigationResponsePolicy::Allow;
    };
    auto web = makeWebView();
    ASSERT_TRUE(web);
    const std::string page = server.baseURL() + "/page";
    web->loadRequest(URLRequest(page));
    ASSERT_TRUE(waitForLoad());
    // The iframe's response may come after the top page finished, so the wait is on the response
    // count.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->responses.size() == 2; }, kLoadDeadline));
    EXPECT_EQ(delegate->responses[0].url, page);
    EXPECT_TRUE(delegate->responses[0].isForMainFrame);
    // Only the MIME type is compared, without the charset parameter the server sends.
    EXPECT_EQ(delegate->responses[0].mimeType, "text/html");
    EXPECT_TRUE(delegate->responses[0].canShowMIMEType);
    EXPECT_EQ(delegate->responses[1].url, server.baseURL() + "/frame");
    EXPECT_FALSE(delegate->responses[1].isForMainFrame) << "the iframe's document";
    EXPECT_EQ(delegate->count("finish"), 1u);

    // A refused document ends its navigation as one that a policy stopped; the page stays.
    delegate->events.clear();
    web->loadRequest(URLRequest(server.baseURL() + "/refused"));
    ASSERT_TRUE(waitForLoad());
    // The first load recorded no failures, so the list still holds just this one.
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].domain, WebKitErrorDomain);
    EXPECT_EQ(delegate->failures[0].code, WebKitErrorFrameLoadInterruptedByPolicyChange);
    EXPECT_EQ(delegate->count("commit"), 0u);
    // The earlier page stays committed.
    EXPECT_EQ(web->committedURL(), page);
}

TEST_F(GtkWebViewTest, UntrustedCertificateIsRefusedByDefaultAndLoadsOnceTrustedForItsHost)
{
    // A pool of its own, so the certificate trusted below is not kept by the suite's shared pool.
    configuration->setProcessPool(std::make_shared<WebProcessPool>(WebProcessPool::DataStore::Ephemeral));
    LoopbackServer server(LoopbackServer::Transport::SelfSignedTLS);
    server.setDefaultReply(html("<title>secure</title>"));
    auto web = makeWebView();
    ASSERT_TRUE(web);
    const std::string url = server.baseURL() + "/secure";

    web->loadRequest(URLRequest(url));
    ASSERT_TRUE(waitForLoad());
    ASSERT_EQ(delegate->challenges.size(), 1u);
    EXPECT_EQ(delegate->challenges[0].host, "127.0.0.1");
    EXPECT_EQ(delegate->challenges[0].port, server.port());
    EXPECT_EQ(delegate->challenges[0].failingURL, url);
    // The challenge names the issuer problem among its errors.
    EXPECT_NE(std::find(delegate->challenges[0].errors.begin(), delegate->challenges[0].errors.end(), "unknown-ca"),
              delegate->challenges[0].errors.end());
    EXPECT_EQ(delegate->challenges[0].certificatePEM.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, URLError::ServerCertificateUntrusted);
    EXPECT_EQ(delegate->failures[0].failingURL, url);
    EXPECT_EQ(delegate->count("finish"), 0u);
    // The server saw no HTTP request: the load stopped during the TLS handshake.
    EXPECT_EQ(server.requestCount(), 0u);

    // The test trusts its own certificate for its own host; the check itself stays on.
    ASSERT_TRUE(configuration->processPool()->allowTLSCertificateForHost(server.certificatePEM(), "127.0.0.1"));
    // Text that is not a certificate is refused.
    EXPECT_FALSE(configuration->processPool()->allowTLSCertificateForHost("not a certificate", "127.0.0.1"));
    delegate->events.clear();
    delegate->challenges.clear();
    web->loadRequest(URLRequest(url));
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(delegate->count("finish"), 1u);
    // Once the certificate is allowed for this host, no challenge is raised at all.
    EXPECT_TRUE(delegate->challenges.empty());
    EXPECT_TRUE(waitForTitle(*web, "secure"));
}

TEST_F(GtkWebViewTest, DelegateThatTrustsTheCertificateGetsThePageLoaded)
{
    // A fresh pool, so no certificate allowed elsewhere can skip the challenge here.
    configuration->setProcessPool(std::make_shared<WebProcessPool>(WebProcessPool::DataStore::Ephemeral));
    LoopbackServer server(LoopbackServer::Transport::SelfSignedTLS);
    server.setDefaultReply(html("<title>trusted</title>"));
    delegate->trustAnswer = AuthChallengeDisposition::UseCredential;
    auto web = makeWebView();
    ASSERT_TRUE(web);
    web->loadRequest(URLRequest(server.baseURL() + "/"));
    // Waits on finish alone; a refused certificate would fail and run out the deadline instead.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->count("finish") == 1; }, kLoadDeadline));
    EXPECT_EQ(delegate->challenges.size(), 1u);
    EXPECT_TRUE(waitForTitle(*web, "trusted"));
}

TEST_F(GtkWebViewTest, OffscreenPageGetsAnimationFramesAndProcessEndIsReported)
{
    auto web = makeWebView();
    ASSERT_TRUE(web);
    ASSERT_TRUE(loadHTML(*web, R"(<script>
        var frames = 0;
        function tick() { if (++frames === 3) window.webkit.messageHandlers.ombsdk.postMessage('frames'); else requestAnimationFrame(tick); }
        requestAnimationFrame(tick);
    </script>)", "https://page.example/"));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !handler->messages.empty(); }, kLoadDeadline))
        << "a page in the offscreen window counts as shown";

    web->terminateWebContentProcess();
    // Ending the content process is reported to the delegate once.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return delegate->count("terminated") == 1; }, kLoadDeadline));
}

TEST_F(GtkWebViewTest, PendingScriptCompletesOnceWhenTheWebViewGoes)
{
    auto web = makeWebView();
    ASSERT_TRUE(web);
    ASSERT_TRUE(loadHTML(*web, "<p>x</p>", "https://page.example/"));
    int calls = 0;
    std::optional<Error> error;
    // This promise never settles, so the completion can only come from the view going away.
    web->callAsyncJavaScript("await new Promise(function () {});", json::object(),
                             [&](std::optional<json>, std::optional<Error> e) {
                                 ++calls;
                                 error = std::move(e);
                             });
    // Gives the script time to start; the completion must still be pending.
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(calls, 0);
    // Drops the test's reference to the view.
    web.reset();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls > 0; }, kLoadDeadline));
    // A second wait makes sure the completion is not run again.
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, WKError::WebViewInvalidated);
}

TEST_F(GtkWebViewTest, HandlersAddedLaterReachTheNextDocument)
{
    auto web = makeWebView();
    ASSERT_TRUE(web);
    auto late = std::make_shared<RecordingHandler>();
    ASSERT_TRUE(configuration->userContentController()->addScriptMessageHandler(late, "late"));
    // A name that is already registered is refused, and the first registration stays.
    EXPECT_FALSE(configuration->userContentController()->addScriptMessageHandler(late, "late"));
    ASSERT_TRUE(loadHTML(*web, "<script>window.webkit.messageHandlers.late.postMessage(7)</script>", "https://page.example/"));
    // A handler added after the view exists reaches the next document loaded into it.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !late->messages.empty(); }, kLoadDeadline));
    EXPECT_EQ(late->messages[0].body, json(7));

    configuration->userContentController()->removeScriptMessageHandler("late");
    ASSERT_TRUE(loadHTML(*web, "<script>document.title = typeof window.webkit.messageHandlers.late</script>",
                         "https://page.example/"));
    // After removal the next document no longer sees the name.
    EXPECT_TRUE(waitForTitle(*web, "undefined"));
    EXPECT_EQ(late->messages.size(), 1u);
}

TEST_F(GtkWebViewTest, FilePagesLoadInTheSandboxedEngine)
{
    char folderTemplate[] = "/tmp/ombrix-web-XXXXXX";
    // mkdtemp replaces the X's in the array in place, so the array holds the folder path
    // afterwards.
    ASSERT_TRUE(mkdtemp(folderTemplate));
    const std::string folder = folderTemplate;
    const std::string page = folder + "/page.html";
    {
        // The stream is closed at the end of its block, so the file is complete before the load
        // reads it.
        std::ofstream out(page);
        out << "<script>window.webkit.messageHandlers.ombsdk.postMessage(location.protocol)</script>";
    }
    auto web = makeWebView();
    ASSERT_TRUE(web);
    web->loadRequest(URLRequest("file://" + page));
    EXPECT_TRUE(waitForLoad());
    EXPECT_EQ(delegate->count("finish"), 1u);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !handler->messages.empty(); }, kLoadDeadline));
    // Guarded because the wait above is an EXPECT, so a missing message must not lead to indexing
    // an empty list.
    if (!handler->messages.empty()) {
        EXPECT_EQ(handler->messages[0].body, json("file:"));
    }
    // The file goes first, because rmdir only removes an empty folder.
    std::remove(page.c_str());
    rmdir(folder.c_str());
}

// The pool's drawing choice reaches the engine, as the page itself can tell: only an engine that
// composites through GL renders 3D transforms. Automatic draws on the CPU unless the machine has
// a render node the engine may open, so no test here draws through a software GL driver unasked.
TEST_F(GtkWebViewTest, PagesAreDrawnAsThePoolChoseAndThroughTheGPUOnlyWhereThereIsOne)
{
    const struct {
        WebProcessPool::Drawing drawing;
        bool composited;
        const char* what;
    } rows[] = {
        {WebProcessPool::Drawing::CPU, false, "CPU"},
        {WebProcessPool::Drawing::GPU, true, "GPU"},
        {WebProcessPool::Drawing::Automatic, WebProcessPool::hasUsableRenderNode(), "Automatic"},
    };
    for (const auto& row : rows) {
        // The shared pool's setting is put back to Automatic right after the view is created,
        // before any assertion could end the test early.
        pool()->setDrawing(row.drawing);
        auto web = makeWebView();
        pool()->setDrawing(WebProcessPool::Drawing::Automatic);
        ASSERT_TRUE(web) << row.what;
        // After that reset the pool reports Automatic's choice again, while the 3D-transform check
        // below shows what the view was created with.
        EXPECT_EQ(pool()->drawsOnGPU(), WebProcessPool::hasUsableRenderNode());
        // Posts after two animation frames, so the message shows that frames were actually drawn.
        ASSERT_TRUE(loadHTML(*web, R"(<script>
            requestAnimationFrame(function () { requestAnimationFrame(function () {
                window.webkit.messageHandlers.ombsdk.postMessage('drawn'); }); });
        </script>)", "https://page.example/")) << row.what;
        EXPECT_EQ(evaluate(*web, "matchMedia('(-webkit-transform-3d)').matches").result, json(row.composited)) << row.what;
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return !handler->messages.empty(); }, kLoadDeadline))
            << row.what << ": the page is drawn";
        // Cleared so that the next row waits for its own message.
        handler->messages.clear();
    }
}

// Automatic looks for a render node (renderD*) that this process may open for reading and
// writing; a card node alone, or something that cannot be opened so, does not count.
TEST(WebProcessPoolDrawing, AutomaticLooksForARenderNodeThisProcessMayOpen)
{
    char folderTemplate[] = "/tmp/ombrix-dri-XXXXXX";
    ASSERT_TRUE(mkdtemp(folderTemplate));
    const std::string folder = folderTemplate;
    // Creates an empty file of the given name in the folder.
    const auto touch = [&](const std::string& name) { std::ofstream(folder + "/" + name) << ""; };
    EXPECT_FALSE(WebProcessPool::hasUsableRenderNode(folder + "/missing")) << "no such folder";
    EXPECT_FALSE(WebProcessPool::hasUsableRenderNode(folder)) << "an empty folder";
    touch("card0");
    EXPECT_FALSE(WebProcessPool::hasUsableRenderNode(folder)) << "a card node only";
    // A directory named like a render node cannot be opened for reading and writing, so it does
    // not count.
    ASSERT_EQ(mkdir((folder + "/renderD128").c_str(), 0700), 0);
    EXPECT_FALSE(WebProcessPool::hasUsableRenderNode(folder)) << "a render node that cannot be opened for writing";
    touch("renderD129");
    // An ordinary file that this process may open read-write is enough.
    EXPECT_TRUE(WebProcessPool::hasUsableRenderNode(folder)) << "a render node it may open";
    // Files are removed before the directories, because rmdir only removes empty ones.
    std::remove((folder + "/renderD129").c_str());
    std::remove((folder + "/card0").c_str());
    rmdir((folder + "/renderD128").c_str());
    rmdir(folder.c_str());
}

} // namespace
} // namespace ombrix
