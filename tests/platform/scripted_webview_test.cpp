// The scripted web view that unit tests drive, the parts of the web view contract that need no
// engine (argument checks, user-agent checks, observers, the user content controller), and the
// real web view's refusal to start without a display.

#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/UI/RefreshControl.hpp"
#include "Platform/Web/GtkWebView.hpp"
#include "Platform/Web/ScriptedWebView.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using nlohmann::json;

// Records each delegate callback as a short string in call order, and keeps each failure and
// script message whole, so tests can compare entire sequences; policy, when set, decides each
// navigation action, and onStart runs inside the start callback so a test can act in the middle of
// a navigation.
class Recorder : public WebNavigationDelegate, public ScriptMessageHandler {
public:
    std::vector<std::string> events;
    std::vector<NavigationError> failures;
    std::function<NavigationActionPolicy(const NavigationAction&)> policy;
    std::vector<ScriptMessage> messages;
    std::function<void()> onStart;

    void decidePolicyForNavigationAction(WebView&, const NavigationAction& action,
                                         std::function<void(NavigationActionPolicy)> decide) override
    {
        events.push_back("policy " + action.url);
        // With no policy set, every action is allowed.
        decide(policy ? policy(action) : NavigationActionPolicy::Allow);
    }
    void didStartProvisionalNavigation(WebView&) override
    {
        events.push_back("start");
        // onStart may call back into the web view, for instance to start another load.
        if (onStart)
            onStart();
    }
    void didCommitNavigation(WebView&) override { events.push_back("commit"); }
    void didFinishNavigation(WebView&) override { events.push_back("finish"); }
    void didFailProvisionalNavigation(WebView&, const NavigationError& e) override
    {
        failures.push_back(e);
        // The code goes into the event string so the event list alone shows which error arrived,
        // for example "fail-provisional -1004".
        events.push_back("fail-provisional " + std::to_string(e.code));
    }
    void didFailNavigation(WebView&, const NavigationError& e) override
    {
        failures.push_back(e);
        events.push_back("fail " + std::to_string(e.code));
    }
    void webContentProcessDidTerminate(WebView&) override { events.push_back("terminated"); }
    void didKeepPageOnBeforeUnload(WebView&) override { events.push_back("kept"); }
    void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override
    {
        messages.push_back(message);
    }
};

// SetUp builds a fresh configuration, recorder and scripted view and makes the recorder the
// navigation delegate; tests that loop over cases call SetUp again so each case starts clean.
class ScriptedWebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configuration = std::make_shared<WebViewConfiguration>();
        recorder = std::make_shared<Recorder>();
        web = ScriptedWebView::create(configuration);
        web->setNavigationDelegate(recorder);
    }

    std::shared_ptr<WebViewConfiguration> configuration;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<ScriptedWebView> web;
};

NavigationError failure(URLError::Code code, const std::string& url)
{
    NavigationError error;
    // The cast assigns only the Error base part of the navigation error, so failingURL is left for
    // the next line to set.
    static_cast<Error&>(error) = URLError::error(code);
    error.failingURL = url;
    return error;
}

TEST_F(ScriptedWebViewTest, LoadRunsPolicyStartCommitFinishOnTheLoopWithObservers)
{
    std::vector<std::string> seen;
    // Each observer appends what it sees when its property changes, so seen records the order of
    // the URL, Loading and CanGoBack notifications.
    web->observe(WebView::Property::URL, [&](WebView& w) { seen.push_back("url " + w.URL().value_or("-")); });
    web->observe(WebView::Property::Loading, [&](WebView& w) { seen.push_back(w.isLoading() ? "loading" : "idle"); });
    web->observe(WebView::Property::CanGoBack, [&](WebView& w) { seen.push_back(w.canGoBack() ? "back" : "no-back"); });

    web->loadRequest(URLRequest("https://pay.example.com/a"));
    // loadRequest only queues the work; the delegate hears nothing until the main run loop runs.
    EXPECT_TRUE(recorder->events.empty()) << "nothing happens inside the call";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy https://pay.example.com/a", "start", "commit", "finish"}));
    // The URL changes first, loading is reported next, then CanGoBack reports false because this
    // is the first page, and idle comes after finish.
    EXPECT_EQ(seen, (std::vector<std::string>{"url https://pay.example.com/a", "loading", "no-back", "idle"}));
    EXPECT_DOUBLE_EQ(web->estimatedProgress(), 1.0);
    EXPECT_FALSE(web->isLoading());

    // HTML loaded with no base URL shows as about:blank, and the earlier page becomes the back
    // entry.
    web->loadHTMLString("<p>x</p>", std::nullopt);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(web->URL(), "about:blank");
    EXPECT_TRUE(web->canGoBack());
    web->goBack();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(web->URL(), "https://pay.example.com/a");
    EXPECT_FALSE(web->canGoBack());
    web->goBack(); // nothing to go back to: counted, nothing loads
    RunLoop::main().runUntilIdle();
    // Both goBack calls are counted, including the one that had nothing to go back to.
    EXPECT_EQ(web->goBackCount(), 2);
    // Going back moves within the list and does not drop the about:blank entry.
    EXPECT_EQ(web->backForwardList(), (std::vector<std::string>{"https://pay.example.com/a", "about:blank"}));
    ASSERT_EQ(web->loadedHTML().size(), 1u);
    // loadedHTML keeps the base URL passed with each string; here that is the nullopt given above.
    EXPECT_EQ(web->loadedHTML()[0].second, std::nullopt);
}

TEST_F(ScriptedWebViewTest, CancelledPolicyLeavesThePage)
{
    web->loadRequest(URLRequest("https://pay.example.com/a"));
    RunLoop::main().runUntilIdle();
    recorder->events.clear();
    // rfind at position 0 is a prefix test, so only URLs that begin with "http" are allowed and
    // tel: is cancelled.
    recorder->policy = [](const NavigationAction& action) {
        return action.url.rfind("http", 0) == 0 ? NavigationActionPolicy::Allow : NavigationActionPolicy::Cancel;
    };
    web->loadRequest(URLRequest("tel:10086"));
    RunLoop::main().runUntilIdle();
    // A cancelled action stops at the policy call: no start, commit or failure follows.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy tel:10086"}));
    EXPECT_EQ(web->URL(), "https://pay.example.com/a");
    // The cancelled request is still recorded, next to the first one.
    EXPECT_EQ(web->loadedRequests().size(), 2u);
}

TEST_F(ScriptedWebViewTest, ProgrammedFailuresArriveWithTheirCodesAndStage)
{
    // A case gives the error to inject, whether it strikes before commit (provisional), the
    // delegate events expected, and the URL left afterwards.
    struct Case {
        const char* name;
        NavigationError error;
        bool provisional;
        std::vector<std::string> events;
        std::optional<std::string> urlAfter;
    };
    const std::string url = "https://pay.example.com/b";
    // A provisional failure leaves the previous page's URL, while a failure after commit leaves
    // the new URL, since the commit already moved to it.
    const Case cases[] = {
        {"refused connection", failure(URLError::CannotConnectToHost, url), true,
         {"policy " + url, "start", "fail-provisional -1004"}, "https://pay.example.com/a"},
        {"lost after commit", failure(URLError::NetworkConnectionLost, url), false,
         {"policy " + url, "start", "commit", "fail -1005"}, url},
        {"cancelled", failure(URLError::Cancelled, url), true, {"policy " + url, "start", "fail-provisional -999"},
         "https://pay.example.com/a"},
    };
    for (const Case& c : cases) {
        // A fresh recorder and view per case keep the failure count at exactly one for each case.
        SetUp();
        web->loadRequest(URLRequest("https://pay.example.com/a"));
        RunLoop::main().runUntilIdle();
        recorder->events.clear();
        // The first load of each case has already succeeded; the failure is armed for the second
        // load only.
        web->failNextNavigation(c.error, c.provisional);
        web->loadRequest(URLRequest(url));
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(recorder->events, c.events) << c.name;
        ASSERT_EQ(recorder->failures.size(), 1u) << c.name;
        EXPECT_EQ(recorder->failures[0].failingURL, url) << c.name;
        EXPECT_EQ(web->URL(), c.urlAfter) << c.name;
        EXPECT_FALSE(web->isLoading()) << c.name;
    }
}

TEST_F(ScriptedWebViewTest, NewLoadDuringANavigationCancelsIt)
{
    // The delegate starts another load as the first one starts: the first ends as cancelled.
    recorder->onStart = [&] {
        // Cleared first, so that the nested load's own start does not start yet another load.
        recorder->onStart = nullptr;
        web->loadRequest(URLRequest("https://pay.example.com/second"));
    };
    web->loadRequest(URLRequest("https://pay.example.com/first"));
    RunLoop::main().runUntilIdle();
    // The first navigation reports cancellation (-999) before the second navigation's policy is
    // asked.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy https://pay.example.com/first", "start",
                                                          "fail-provisional -999", "policy https://pay.example.com/second",
                                                          "start", "commit", "finish"}));
    ASSERT_EQ(recorder->failures.size(), 1u);
    EXPECT_EQ(recorder->failures[0].failingURL, "https://pay.example.com/first");
    EXPECT_EQ(web->URL(), "https://pay.example.com/second");
}

TEST_F(ScriptedWebViewTest, ANavigationIsUnderWayFromItsStartUntilItCommitsOrEnds)
{
    std::vector<bool> underWayAtStart;
    // Sampled inside each start callback; the successful load and the failing one both report
    // being under way there.
    recorder->onStart = [&] { underWayAtStart.push_back(web->isMainFrameNavigationUnderWay()); };
    web->loadRequest(URLRequest("https://pay.example.com/a"));
    EXPECT_FALSE(web->isMainFrameNavigationUnderWay()) << "not before it starts";
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(web->isMainFrameNavigationUnderWay()) << "committed";
    web->failNextNavigation(NavigationError{URLError::error(URLError::CannotConnectToHost), "https://pay.example.com/b"});
    web->loadRequest(URLRequest("https://pay.example.com/b"));
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(web->isMainFrameNavigationUnderWay()) << "failed";
    EXPECT_EQ(underWayAtStart, (std::vector<bool>{true, true}));

    // A same-document step moves the address and starts nothing; a navigation that the page
    // keeps from starting starts nothing either, and the delegate hears that it was kept.
    recorder->events.clear();
    // The generation counts navigations that start; it shows that the same-document step and the
    // kept reload start none.
    const auto generation = web->navigationGeneration();
    web->navigateWithinDocument("https://pay.example.com/a#card");
    EXPECT_EQ(web->URL(), "https://pay.example.com/a#card");
    // Only the next navigation is kept: the reload still passes through policy, then the delegate
    // hears "kept" and nothing starts.
    web->keepPageOnNextNavigation();
    web->reload();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"policy https://pay.example.com/a#card", "kept"}));
    EXPECT_FALSE(web->isMainFrameNavigationUnderWay());
    EXPECT_EQ(web->navigationGeneration(), generation);
    web->reload();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(web->navigationGeneration(), generation + 1) << "only the next one was kept";
}

TEST_F(ScriptedWebViewTest, ScriptsAnswerProgrammedResultsAndAreLogged)
{
    // The application name is appended to the engine's user agent, which navigator.userAgent
    // reports below.
    configuration->setApplicationNameForUserAgent("OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/X");
    // Recreated after the name is set, so the view is built from the configuration that carries
    // it.
    web = ScriptedWebView::create(configuration);
    // One programmed answer has a value and no error; the next has an error and no value.
    web->setScriptResult("document.cookie", {json("token=a; appid=7"), std::nullopt});
    web->setScriptResult("broken()", {std::nullopt, Error{WKErrorDomain, WKError::JavaScriptExceptionOccurred, "x"}});

    std::vector<std::pair<std::optional<json>, std::optional<Error>>> answers;
    auto record = [&](std::optional<json> r, std::optional<Error> e) { answers.emplace_back(std::move(r), std::move(e)); };
    // navigator.userAgent is not programmed but still answers the user agent; a script with
    // nothing programmed answers neither a value nor an error.
    for (const char* script : {"document.cookie", "navigator.userAgent", "broken()", "anything else"})
        web->evaluateJavaScript(script, record);
    // A null completion is accepted, and the script is still logged.
    web->evaluateJavaScript("no completion", nullptr);
    // Completions are delivered only when the run loop runs, never inside evaluateJavaScript.
    EXPECT_TRUE(answers.empty());
    RunLoop::main().runUntilIdle();

    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].first, json("token=a; appid=7"));
    EXPECT_EQ(answers[1].first,
              json(std::string(ScriptedWebView::kEngineUserAgent) + " OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/X"));
    EXPECT_FALSE(answers[2].first);
    ASSERT_TRUE(answers[2].second);
    EXPECT_EQ(answers[2].second->code, WKError::JavaScriptExceptionOccurred);
    EXPECT_FALSE(answers[3].first);
    EXPECT_FALSE(answers[3].second);
    EXPECT_EQ(web->evaluatedScripts(),
              (std::vector<std::string>{"document.cookie", "navigator.userAgent", "broken()", "anything else", "no completion"}));

    // Held completions come in order once released.
    answers.clear();
    web->holdScriptCompletions(true);
    web->evaluateJavaScript("document.cookie", record);
    RunLoop::main().runUntilIdle();
    // While held, the completion stays undelivered even after the loop goes idle.
    EXPECT_TRUE(answers.empty());
    web->releaseScriptCompletions();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
}

TEST_F(ScriptedWebViewTest, AsyncCallsKeepTheirArgumentsAndRefuseBadOnes)
{
    // Quotes, a backslash, a newline, U+2028, a closing script tag and non-ASCII text, to show
    // that arguments reach the call unchanged.
    const std::string text = "a'b\"c\\d\n\u2028</script>中文";
    web->setAsyncScriptResult("return onNativeCall(a);", {json("ok"), std::nullopt});
    std::vector<std::pair<std::optional<json>, std::optional<Error>>> answers;
    auto record = [&](std::optional<json> r, std::optional<Error> e) { answers.emplace_back(std::move(r), std::move(e)); };
    web->callAsyncJavaScript("return onNativeCall(a);", json{{"a", text}}, record);
    // The arguments must be an object whose keys are identifiers; an array, or a key containing a
    // dash, is refused with JavaScriptInvalidArguments and not recorded as a call.
    web->callAsyncJavaScript("x", json::array({1}), record);
    web->callAsyncJavaScript("x", json{{"not-an-identifier", 1}}, record);
    RunLoop::main().runUntilIdle();

    // Only the valid call is recorded.
    ASSERT_EQ(web->asyncCalls().size(), 1u);
    EXPECT_EQ(web->asyncCalls()[0].arguments, (json{{"a", text}}));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].first, json("ok"));
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(answers[i].second);
        EXPECT_EQ(answers[i].second->code, WKError::JavaScriptInvalidArguments);
    }
}

TEST_F(ScriptedWebViewTest, MessagesReachTheHandlerOfTheirNameWithTheirFrame)
{
    // The handler goes on the configuration's controller, which is the one the view's messages are
    // delivered through.
    configuration->userContentController()->addScriptMessageHandler(recorder, "ombsdk");
    // postScriptMessage returns whether a handler of that name received the message.
    EXPECT_TRUE(web->postScriptMessage("ombsdk", json{{"method", "face"}}, ScriptedWebView::mainFrame("https://pay.example.com/x")));
    EXPECT_TRUE(web->postScriptMessage("ombsdk", json("text"), ScriptedWebView::subFrame("https://ads.example.net:8443/f")));
    EXPECT_FALSE(web->postScriptMessage("alert", json("nobody listens"), ScriptedWebView::mainFrame("https://pay.example.com/x")));
    ASSERT_EQ(recorder->messages.size(), 2u);
    EXPECT_TRUE(recorder->messages[0].frameInfo.isMainFrame);
    // With no explicit port the origin carries 0; the sub-frame's explicit 8443 is kept.
    EXPECT_EQ(recorder->messages[0].frameInfo.securityOrigin, (SecurityOrigin{"https", "pay.example.com", 0}));
    // The message holds the view weakly; locking it yields the same view.
    EXPECT_EQ(recorder->messages[0].webView.lock(), web);
    EXPECT_FALSE(recorder->messages[1].frameInfo.isMainFrame);
    EXPECT_EQ(recorder->messages[1].frameInfo.securityOrigin, (SecurityOrigin{"https", "ads.example.net", 8443}));

    configuration->userContentController()->removeScriptMessageHandler("ombsdk");
    // Once its handler is removed, the name is no longer delivered.
    EXPECT_FALSE(web->postScriptMessage("ombsdk", json("late"), ScriptedWebView::mainFrame("https://pay.example.com/x")));
}

TEST_F(ScriptedWebViewTest, TrustChallengesAreRefusedUnlessTheDelegateSaysOtherwise)
{
    // Answers twice, to show that the second answer is ignored.
    class Trusting : public WebNavigationDelegate {
        void didReceiveServerTrustChallenge(WebView&, const ServerTrustChallenge&,
                                            std::function<void(AuthChallengeDisposition)> answer) override
        {
            answer(AuthChallengeDisposition::UseCredential);
            answer(AuthChallengeDisposition::CancelAuthenticationChallenge); // only the first answer counts
        }
    };
    // The recorder does not override the trust method; per the first expected entry, the challenge
    // is then cancelled.
    web->presentServerTrustChallenge(ServerTrustChallenge{"pay.example.com", 443, "https://pay.example.com/", "", {"unknown-ca"}});
    auto trusting = std::make_shared<Trusting>();
    web->setNavigationDelegate(trusting);
    web->presentServerTrustChallenge(ServerTrustChallenge{"pay.example.com", 443, "https://pay.example.com/", "", {"unknown-ca"}});
    // With no delegate at all, the third expected entry shows default handling.
    web->setNavigationDelegate(std::weak_ptr<WebNavigationDelegate>());
    web->presentServerTrustChallenge(ServerTrustChallenge{});
    EXPECT_EQ(web->trustDispositions(),
              (std::vector<AuthChallengeDisposition>{AuthChallengeDisposition::CancelAuthenticationChallenge,
                                                     AuthChallengeDisposition::UseCredential,
                                                     AuthChallengeDisposition::PerformDefaultHandling}));
}

// The web view pulls from the scrolls the host tells it of and the engine's word on them (the
// rules themselves are WheelPull's, tested on their own); the page is asked whether its root
// refuses only once a pull is due.
TEST_F(ScriptedWebViewTest, APullComesFromNotchesThePageLeftUnlessItsRootRefusesIt)
{
    // A manual clock, shared so the test steps the time the pull logic sees; it is unset at the
    // end.
    auto clock = std::make_shared<ManualClock>();
    Clock::setShared(clock);
    auto refresh = std::make_shared<RefreshControl>(Rect::make(0, 0, 375, 60));
    int pulls = 0;
    // As the container does: a pull reloads the page (a blank one is loaded again below).
    refresh->addAction(ControlEvent::ValueChanged, [&] {
        ++pulls;
        if (!web->isWebContentProcessTerminated())
            web->reload();
    });
    web->setRefreshControl(refresh);
    web->loadRequest(URLRequest("https://pay.example.com/shown"));
    RunLoop::main().runUntilIdle();

    // What became of each notch: the engine handed it back, or the page told of it.
    enum class Word { None, HandedBack, PageLeft, PageTook, PageLeftButAFrameScrolled };
    // Gives each notch a unique id, so a handed-back report names the notch it is about.
    std::uint64_t next = 0;
    // Sends three notches, each followed by its word as chosen, with 0.12 s of test time between
    // them, then waits out the pull's rest time so that a pull that is due fires.
    const auto wheel = [&](Word word, bool withModifier = false) {
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t id = ++next;
            web->nativeWidgetScrolled({id, {100, 20}, 0, -1, withModifier});
            clock->advance(0.02);
            if (word == Word::HandedBack)
                web->nativeWidgetScrollNotTaken(id);
            // The page's clock: the wheel event at 1000 + id, a frame scrolling a moment later.
            const double pageAt = 1000.0 + static_cast<double>(id);
            if (word == Word::PageLeftButAFrameScrolled)
                web->playPageScrolled(pageAt + 0.5);
            if (word == Word::PageLeft || word == Word::PageTook || word == Word::PageLeftButAFrameScrolled)
                web->playPageWheel(word != Word::PageTook, pageAt);
            RunLoop::main().runUntilIdle();
            clock->advance(0.1);
        }
        clock->advance(WheelPull::kPullRestSeconds);
        RunLoop::main().runUntilIdle();
    };
    // Programs the page's answer to the refuse-pull script: true or false, or with nullopt a
    // script exception, as if the page could not answer.
    const auto refuses = [&](std::optional<bool> answer) {
        if (answer)
            web->setAsyncScriptResult(WebView::pageRefusesPullScript(), {nlohmann::json(*answer), std::nullopt});
        else
            web->setAsyncScriptResult(WebView::pageRefusesPullScript(),
                                      {std::nullopt, Error{WKErrorDomain, WKError::JavaScriptExceptionOccurred, "gone"}});
    };
    struct Case {
        const char* what;
        Word word;
        std::optional<bool> rootRefuses;
        bool withModifier;
        bool dialog;
        int pulls;
    } cases[] = {
        {"notches the engine handed back, the root not refusing", Word::HandedBack, false, false, false, 1},
        {"notches the page tells it left", Word::PageLeft, false, false, false, 1},
        {"notches the page tells it took", Word::PageTook, false, false, false, 0},
        {"notches left where they fell, but the page scrolled since", Word::PageLeftButAFrameScrolled, false, false, false, 0},
        {"notches nobody told of", Word::None, false, false, false, 0},
        {"a root that refuses the pull", Word::PageLeft, true, false, false, 0},
        {"a page that cannot answer is pulled", Word::HandedBack, std::nullopt, false, false, 1},
        {"a modifier held", Word::PageLeft, false, true, false, 0},
        {"a script dialog showing", Word::HandedBack, false, false, true, 0},
    };
    for (const auto& c : cases) {
        pulls = 0;
        refuses(c.rootRefuses);
        web->setShowsScriptDialog(c.dialog);
        // Async calls are counted before the wheel, so the expectation below shows whether the
        // page was asked.
        const size_t asked = web->asyncCalls().size();
        wheel(c.word, c.withModifier);
        EXPECT_EQ(pulls, c.pulls) << c.what;
        // The page is asked when a pull would be due: when one happens, or when the root refusing
        // is what stopped it.
        EXPECT_EQ(web->asyncCalls().size() > asked, c.pulls > 0 || c.rootRefuses == true)
            << c.what << ": the page is asked when a pull is due, and only then";
        // Ending the refresh lets the next case pull again.
        refresh->endRefreshing();
        RunLoop::main().runUntilIdle();
    }
    web->setShowsScriptDialog(false);

    // The blank page left when the web process ended hands nothing back and is not asked: it is
    // pulled, back to the page that was shown, until a document commits again.
    refuses(true);
    web->terminateWebContentProcess();
    const size_t asked = web->asyncCalls().size();
    pulls = 0;
    wheel(Word::None);
    EXPECT_EQ(pulls, 1) << "the blank page is pulled";
    EXPECT_EQ(web->asyncCalls().size(), asked) << "without asking it";
    refresh->endRefreshing();
    // Loading commits a document, which ends the terminated state.
    web->loadRequest(URLRequest("https://pay.example.com/shown"));
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(web->isWebContentProcessTerminated()) << "a document committed";
    pulls = 0;
    wheel(Word::None);
    EXPECT_EQ(pulls, 0) << "the page takes its notches again";

    // The reload keys pull at once, also a page that refuses the wheel's pull; the key that goes
    // past the cache has its pull's reload go there. Without a refresh control they reload.
    struct Key {
        View::KeyCommand command;
        // How many reloads from origin the key is expected to add.
        int fromOrigin;
    } keys[] = {{View::KeyCommand::Reload, 0}, {View::KeyCommand::ReloadFromOrigin, 1}};
    for (const auto& key : keys) {
        pulls = 0;
        const int fromOrigin = web->reloadFromOriginCount();
        // The key command reports that it was handled.
        EXPECT_TRUE(web->nativeWidgetKeyCommand(key.command));
        EXPECT_EQ(pulls, 1);
        EXPECT_EQ(web->reloadFromOriginCount() - fromOrigin, key.fromOrigin);
        refresh->endRefreshing();
        RunLoop::main().runUntilIdle();
    }
    web->reload();
    // The two keys left exactly one reload from origin, and a plain reload afterwards does not add
    // to it.
    EXPECT_EQ(web->reloadFromOriginCount(), 1) << "a reload asked afterwards is a plain one";
    // With the refresh control gone, the keys reload directly.
    refresh.reset();
    for (const auto& key : keys) {
        const auto reloads = web->reloadCount();
        const int fromOrigin = web->reloadFromOriginCount();
        EXPECT_TRUE(web->nativeWidgetKeyCommand(key.command));
        EXPECT_EQ(web->reloadCount(), reloads + 1);
        EXPECT_EQ(web->reloadFromOriginCount() - fromOrigin, key.fromOrigin);
        RunLoop::main().runUntilIdle();
    }
    // Restores the shared clock for later tests.
    Clock::setShared(nullptr);
}

TEST(WebViewContract, UserAgentTextIsCheckedAsAHeaderValue)
{
    struct Case {
        const char* agent;
        bool valid;
    };
    // Valid cases include nested and escaped parentheses in comments; the invalid ones are empty
    // text, a leading comment, trailing spaces, an empty version, an unclosed comment, non-ASCII
    // text, and CR LF.
    const Case cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15", true},
        {"Custom", true},
        {"A/1 B/2 (c (nested) \\) d)", true},
        {"Safari/605.1.15 OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/0A1B", true},
        {"OMBSDK_DEVICE/0A1BOMBSDK_VERSION/1.5.0", false}, // two slashes in one product
        {"", false},
        {"(comment first)", false},
        {"A/1  ", false},
        {"A/ B", false},
        {"A/1 (unclosed", false},
        {"A/1 (中文)", false},
        {"A/1\r\nX-Injected: 1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidUserAgent(c.agent), c.valid) << '"' << c.agent << '"';

    auto web = ScriptedWebView::create(nullptr);
    // A refused agent leaves no custom agent set.
    EXPECT_FALSE(web->setCustomUserAgent("A/1\r\nX-Injected: 1"));
    EXPECT_FALSE(web->customUserAgent());
    EXPECT_TRUE(web->setCustomUserAgent("Custom/1"));
    EXPECT_EQ(web->userAgent(), "Custom/1");
    // An empty string is accepted and clears the custom agent, so the engine's agent is used
    // again.
    EXPECT_TRUE(web->setCustomUserAgent(""));
    EXPECT_EQ(web->userAgent(), ScriptedWebView::kEngineUserAgent);
}

TEST(WebViewContract, ObserversMayRemoveThemselves)
{
    auto web = ScriptedWebView::create(nullptr);
    int first = 0, second = 0;
    WebView::ObservationId id = 0;
    // id is captured by reference, so the callback sees the value observe returns; this observer
    // removes itself during its first call while the second observer keeps firing.
    id = web->observe(WebView::Property::Title, [&](WebView& w) {
        ++first;
        w.removeObservation(id);
    });
    web->observe(WebView::Property::Title, [&](WebView&) { ++second; });
    // A null callback is not registered and yields id 0.
    EXPECT_EQ(web->observe(WebView::Property::Title, nullptr), 0u);
    web->setTitle("a");
    web->setTitle("b");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(web->title(), "b");
}

TEST(WebViewContract, UserContentControllerRefusesDuplicatesAndTellsObservers)
{
    UserContentController controller;
    auto recorder = std::make_shared<Recorder>();
    int changes = 0;
    const auto observer = controller.addObserver([&] { ++changes; });
    EXPECT_TRUE(controller.addScriptMessageHandler(recorder, "ombsdk"));
    // A duplicate name, a null handler and an empty name are refused.
    EXPECT_FALSE(controller.addScriptMessageHandler(recorder, "ombsdk"));
    EXPECT_FALSE(controller.addScriptMessageHandler(nullptr, "alert"));
    EXPECT_FALSE(controller.addScriptMessageHandler(recorder, ""));
    EXPECT_TRUE(controller.addScriptMessageHandler(recorder, "alert"));
    // "alert" is listed first even though it was added second.
    EXPECT_EQ(controller.handlerNames(), (std::vector<std::string>{"alert", "ombsdk"}));
    controller.removeScriptMessageHandler("missing");
    controller.removeScriptMessageHandler("alert");
    controller.removeObserver(observer);
    controller.removeAllScriptMessageHandlers();
    // Three changes: the two successful adds and the removal of "alert"; removing a missing name
    // does not notify, and removeAll comes after the observer is gone.
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(controller.handlerNames().empty());
}

TEST(WebViewContract, SecurityOriginOfURLs)
{
    // Scheme and host are lowercased and an explicit port is kept; path, query and fragment are
    // dropped.
    EXPECT_EQ(SecurityOrigin::fromURL("https://Pay.Example.com:8443/a?b#c"), (SecurityOrigin{"https", "pay.example.com", 8443}));
    EXPECT_EQ(SecurityOrigin::fromURL("http://127.0.0.1/"), (SecurityOrigin{"http", "127.0.0.1", 0}));
    EXPECT_EQ(SecurityOrigin::fromURL("about:blank"), (SecurityOrigin{"about", "", 0}));
    // Text that does not parse as a URL gives a default-constructed origin.
    EXPECT_EQ(SecurityOrigin::fromURL("not a url"), SecurityOrigin{});
}

// The test support gives every test process XDG folders of its own, where a persistent store
// keeps its data under the host's name: the one the host gives, else the program's.
TEST(WebProcessPool, PersistentStoreLivesInTheHostsFoldersAndTheSharedOneKeepsItsChoice)
{
    const std::string data = std::getenv("XDG_DATA_HOME");
    const std::string cache = std::getenv("XDG_CACHE_HOME");
    // The glibc program name without its directory, which names the folder when no host name is
    // given.
    const std::string program = program_invocation_short_name;
    EXPECT_EQ(WebProcessPool(WebProcessPool::DataStore::Persistent, "acme-pay").dataFolder(), data + "/acme-pay");
    EXPECT_EQ(WebProcessPool(WebProcessPool::DataStore::Persistent, "acme-pay").cacheFolder(), cache + "/acme-pay");
    EXPECT_EQ(WebProcessPool().dataFolder(), data + "/" + program);
    EXPECT_EQ(WebProcessPool(WebProcessPool::DataStore::Ephemeral).dataFolder(), std::nullopt);
    EXPECT_EQ(WebProcessPool(WebProcessPool::DataStore::Ephemeral).cacheFolder(), std::nullopt);

    // A name that is not one plain folder name is not taken.
    for (const char* name : {"", ".", "..", "a/b", "/tmp"}) {
        EXPECT_FALSE(WebProcessPool::setSharedDataStore(WebProcessPool::DataStore::Persistent, std::string(name))) << name;
        EXPECT_EQ(WebProcessPool(WebProcessPool::DataStore::Persistent, std::string(name)).dataFolder(), data + "/" + program)
            << name;
    }
    // Once the shared pool is made (by the first web view's configuration), it keeps its store.
    const auto store = WebProcessPool::shared()->dataStore();
    EXPECT_FALSE(WebProcessPool::setSharedDataStore(store == WebProcessPool::DataStore::Persistent
                                                        ? WebProcessPool::DataStore::Ephemeral
                                                        : WebProcessPool::DataStore::Persistent));
    EXPECT_EQ(WebProcessPool::shared()->dataStore(), store);
}

// Runs without a display in CTest; a developer's DISPLAY is hidden from it first.
TEST(GtkWebView, WithoutADisplayTheFactoryGivesNothing)
{
    // Both the X11 and the Wayland variables are cleared, so no display can be found.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(GtkWebView::isAvailable());
    EXPECT_EQ(GtkWebView::create(std::make_shared<WebViewConfiguration>()), nullptr);
}

} // namespace
} // namespace ombrix
