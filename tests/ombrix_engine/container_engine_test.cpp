// The web container and its script bridge on the real web engine (WebKitGTK), under a virtual
// display: answers with hostile text received intact by the page, an iframe of another origin
// that cannot reach the bridge, the user-agent token, a page whose "close" reaches the host, a
// contact answer that only the document that asked for it receives, the page's own in-page frames
// (srcdoc, data:) that load while data: and blob: documents stay out of the top frame and a blob
// download is refused, a form posted to a new window that loads in the container, and cookies
// that outlast the host unless its store is a forgetting one. A page's same-document steps leave
// its requests served; only a real failure of the network shows the failure page; a message of a
// document never reaches the document after it.

#include "Classes/OBBridgeRequest.hpp"
#include "Classes/OBMainViewController.hpp"
#include "Classes/OBNavigationController.hpp"
#include "Classes/Ombrix.hpp"
#include "Classes/OmbrixSettings.hpp"
#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/Web/GtkWebView.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace ombrix;
using ombrix::test::LoopbackServer;
using ombrix::test::Reply;

namespace {

// Runs the container on the real engine against a loopback site, site_, while a second server
// reached through localhost counts as another origin. Each test enters the container on a page of
// site_, drives the page through evaluate, and waits on RunLoop::main().runUntil, bounded by
// kDeadline seconds, for the engine's asynchronous effects. SetUp points user defaults into a
// per-process folder, resets Ombrix state, records each liveness launch in faces_ and shows host_
// in a window for the container to be presented over; TearDown undoes these. The cookie test
// respawns this binary to run DISABLED_HostRun as separate host processes.
constexpr double kDeadline = 20.0;

// The reply is declared HTML in UTF-8, so the engine renders the body as a page and decodes its
// non-ASCII text as written.
Reply html(const std::string& text)
{
    return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(text)};
}

// A page that records every answer it is given and can post to the bridge.
const char* const kFlowPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>flow</title>
<script>
  window.answers = [];
  function onNativeCall(a) { window.answers.push(a); return true; }
  function post(body) { window.webkit.messageHandlers.ombsdk.postMessage(body); }
</script></head><body>flow</body></html>)";

class ContainerOnEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine cannot start without a display, so every test skips instead of failing.
        if (!GtkWebView::isAvailable())
            GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
        // The process id keeps folders apart, including those of the child host runs that the
        // cookie test spawns; each child's own SetUp makes its own folder.
        folder_ = std::filesystem::path(::testing::TempDir()) / ("ombrix_engine_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Persisted values land in this file, and TearDown deletes it along with the folder.
        UserDefaults::standardUserDefaults().setPath((folder_ / "UserDefaults.json").string());
        Ombrix::resetProcessStateForTesting();
        // Each liveness launch appends its codes to faces_, which tests poll to know that a face
        // request was served.
        Ombrix::setLivenessLauncher([this](const std::optional<nlohmann::json>& codes) { faces_.push_back(codes); });
        // The container is presented over host_, so host_->presentedViewController() tells whether
        // the container is still shown.
        window_->setRootViewController(host_);
        window_->makeKeyAndVisible();
        site_.setReply("/flow", html(kFlowPage));
    }
    void TearDown() override
    {
        window_->resignKeyAndHide();
        // Pumping the loop for half a second with a predicate that is never true lets the hide and
        // any pending engine callbacks run before Ombrix state is reset.
        RunLoop::main().runUntil([] { return false; }, 0.5);
        Ombrix::setLivenessLauncher(nullptr);
        Ombrix::resetProcessStateForTesting();
        Settings::shared().resetAll();
        // remove_all reports failure through ignored instead of throwing, so a leftover file
        // cannot fail the test during teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::shared_ptr<OBMainViewController> enter(const std::string& url)
    {
        // The host callback keeps each object the container hands back, in order, for the close
        // tests.
        Ombrix::enterWithParam(nlohmann::json{{"url", url}}, [this](const std::optional<nlohmann::json>& object) {
            callbacks_.push_back(object);
        });
        std::shared_ptr<OBMainViewController> container;
        // Ready means the top controller is a container whose web view finished loading exactly
        // url. On timeout the expectation fails and the result may be null or unfinished, so
        // callers assert on it.
        EXPECT_TRUE(RunLoop::main().runUntil(
            [&] {
                container = std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController());
                return container && container->wkWebView() && !container->wkWebView()->webView()->isLoading() &&
                       container->wkWebView()->webView()->URL() == url;
            },
            kDeadline));
        return container;
    }

    // Runs a script in the page and gives back its value.
    static std::optional<nlohmann::json> evaluate(const std::shared_ptr<OBMainViewController>& container,
                                                  const std::string& script)
    {
        bool done = false;
        std::optional<nlohmann::json> value;
        // The completion's second argument is not read. value stays nullopt when no result arrives
        // within kDeadline, and callers treat that as not ready and poll again.
        container->wkWebView()->webView()->evaluateJavaScript(script, [&](auto result, auto) {
            value = std::move(result);
            done = true;
        });
        RunLoop::main().runUntil([&] { return done; }, kDeadline);
        return value;
    }

    std::filesystem::path folder_;
    // The page site; its recorded requests let tests check headers, methods and bodies.
    LoopbackServer site_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // The screen the container is presented over; ClosingFlowCallsTheHostOnce replaces it with the
    // root of a host navigation controller.
    std::shared_ptr<ViewController> host_ = std::make_shared<ViewController>();
    // Codes of each liveness launch, in order.
    std::vector<std::optional<nlohmann::json>> faces_;
    // Objects the host callback received, in order; the close tests demand exactly one.
    std::vector<std::optional<nlohmann::json>> callbacks_;
};

} // namespace

TEST_F(ContainerOnEngine, HostileAnswersArriveIntact)
{
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    // Posts a face request and waits for the launcher to record it, then returns the pending
    // request so the test can answer it.
    auto ask = [&] {
        const size_t before = faces_.size();
        evaluate(container, R"(post({method: "face", data: "[1,4]"}); 1)");
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return faces_.size() > before; }, kDeadline));
        return Ombrix::shareInstance()->liveNessCheckCallback();
    };
    ask();
    ASSERT_EQ(faces_.size(), 1u);
    // data was posted as the JSON text "[1,4]" and reaches the launcher parsed as an array.
    EXPECT_EQ(faces_.front(), nlohmann::json({1, 4}));

    // Each value stresses the answer's encoding: quotes and backslashes, line breaks and Unicode
    // line and paragraph separators, a closing script tag, and non-ASCII text.
    const std::vector<std::string> values = {
        "https://cdn.example.com/p/1.jpeg",
        "it's \"quoted\" \\ back\\slashed",
        "line\nbreak\r\nand\u2028separator\u2029",
        "</script><script>window.pwned=1</script>",
        "人脸照片上传成功",
    };
    // Five asks, each answered at once. The first ask above is never answered, so the page should
    // end with exactly five answers.
    for (const auto& value : values) {
        auto request = ask();
        ASSERT_TRUE(request);
        request->answer(Ombrix::faceAnswerData(1, value));
    }
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            auto n = evaluate(container, "window.answers.length");
            // answers.length comes back as a JSON number, compared with the count of values.
            return n && *n == values.size();
        },
        kDeadline));
    auto answers = evaluate(container, "window.answers");
    ASSERT_TRUE(answers && answers->is_array());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        // onNativeCall receives each answer as a string equal to answerText's output, and parsing
        // that string yields the value unchanged.
        EXPECT_EQ((*answers)[i], OBBridgeRequest::answerText("face", Ombrix::faceAnswerData(1, values[i])))
            << "the page got exactly the JSON text";
        EXPECT_EQ(nlohmann::json::parse((*answers)[i].get<std::string>())["data"]["url"], values[i]);
    }
    // The script in the closing-tag value would have set window.pwned had it run.
    EXPECT_EQ(evaluate(container, "typeof window.pwned"), nlohmann::json("undefined"));
}

TEST_F(ContainerOnEngine, IframeOfAnotherOriginIsRefused)
{
    LoopbackServer other; // "localhost" is another host than 127.0.0.1
    // Same loopback interface but a different host name and port, so the frame is a child of the
    // page from another origin.
    const std::string frameURL = "http://localhost:" + std::to_string(other.port()) + "/frame";
    // The frame reports whether posting to the bridge threw; "no bridge" means
    // messageHandlers.ombsdk was not reachable from it.
    other.setReply("/frame", html(R"(<script>
        var reached = "none";
        try { window.webkit.messageHandlers.ombsdk.postMessage({method: "face"}); reached = "posted"; }
        catch (e) { reached = "no bridge"; }
        parent.postMessage(reached, "*");
    </script>)"));
    site_.setReply("/embed", html(std::string(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
        window.frameSaid = null;
        window.addEventListener("message", function (e) { window.frameSaid = e.data; });
        </script></head><body><iframe src=")") + frameURL + R"("></iframe></body></html>)"));
    auto container = enter(site_.baseURL() + "/embed");
    ASSERT_TRUE(container);
    std::optional<nlohmann::json> said;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            said = evaluate(container, "window.frameSaid");
            return said && said->is_string();
        },
        kDeadline));
    EXPECT_EQ(*said, "no bridge");
    // A short pause, so that a face request which did get through would reach the launcher before
    // faces_ is checked.
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(faces_.empty());
}

TEST_F(ContainerOnEngine, UserAgentCarriesTheToken)
{
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    // The token names the device id; both the user agent the script sees and the HTTP header of
    // the first page request must contain it.
    const std::string token = "OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/" + Ombrix::deviceId();
    auto agent = evaluate(container, "navigator.userAgent");
    ASSERT_TRUE(agent && agent->is_string());
    EXPECT_NE(agent->get<std::string>().find(token), std::string::npos) << *agent;
    ASSERT_GE(site_.requestCount(), 1u);
    EXPECT_NE(site_.requests().front().header("User-Agent").value_or("").find(token), std::string::npos);
}

TEST_F(ContainerOnEngine, CloseReachesTheHostCallback)
{
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    std::weak_ptr<OBMainViewController> weak = container;
    // The body is posted as a JSON string rather than an object, yet the host callback still
    // receives its data as an object.
    evaluate(container, R"(post(JSON.stringify({method: "close", data: {orderId: "A1", paid: true}})); 1)");
    // Drops the test's reference, so only the SDK holds the container while it closes.
    container.reset();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !callbacks_.empty(); }, kDeadline));
    EXPECT_EQ(callbacks_.front(), nlohmann::json({{"orderId", "A1"}, {"paid", true}}));
    // Dismissal may lag the callback, so wait for it before checking.
    RunLoop::main().runUntil([&] { return !host_->presentedViewController(); }, kDeadline);
    EXPECT_FALSE(host_->presentedViewController()) << "the container's navigation controller was dismissed";
}

TEST_F(ContainerOnEngine, ContactAnswerReachesOnlyTheDocumentThatAsked)
{
    const auto cards = folder_ / "contacts.vcf";
    // One vCard in the file the contact store reads. The first expectation shows what picking it
    // yields: family and given name joined, and the phone as bare digits without country code or
    // separators.
    std::ofstream(cards) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:王;五;;;\r\nTEL:+86 139-0000-1111\r\nEND:VCARD\r\n";
    Settings::shared().set(ContactStore::kVCardFileSetting, cards.string());
    LoopbackServer other; // "localhost" is another site than 127.0.0.1
    other.setReply("/flow", html(kFlowPage));
    const std::string start = site_.baseURL() + "/flow";
    const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/flow";

    auto container = enter(start);
    ASSERT_TRUE(container);
    auto web = container->wkWebView()->webView();
    // A page counts as shown once it has committed and finished loading and its script has defined
    // window.answers, so posting to the bridge works.
    auto shown = [&](const std::string& url) {
        return RunLoop::main().runUntil(
            [&] {
                if (web->committedURL() != url || web->isLoading())
                    return false;
                auto ready = evaluate(container, "typeof window.answers");
                return ready && *ready == "object";
            },
            kDeadline);
    };
    auto answersOnPage = [&] { return evaluate(container, "window.answers"); };
    // The page asks; the picker comes up over the container.
    auto ask = [&]() -> std::shared_ptr<ContactPickerViewController> {
        evaluate(container, R"(post({method: "contacts"}); 1)");
        std::shared_ptr<ContactPickerViewController> picker;
        // On timeout picker comes back null or not ready, and callers assert on it.
        RunLoop::main().runUntil(
            [&] {
                picker = std::dynamic_pointer_cast<ContactPickerViewController>(Ombrix::ob_topViewController());
                return picker && picker->isViewLoaded() && !picker->rowButtons().empty();
            },
            kDeadline);
        return picker;
    };
    auto chooseAndWait = [&](const std::shared_ptr<ContactPickerViewController>& picker) {
        picker->rowButtons()[0]->tap();
        RunLoop::main().runUntil([] { return false; }, 1.0); // the answer's pause, and some
    };

    // The page that asked and still shows gets its contact.
    auto picker = ask();
    ASSERT_TRUE(picker);
    chooseAndWait(picker);
    auto answers = answersOnPage();
    ASSERT_TRUE(answers && answers->is_array());
    ASSERT_EQ(answers->size(), 1u);
    // Exactly one answer, as the JSON text of method and data.
    EXPECT_EQ((*answers)[0], R"({"method":"contacts","data":{"name":"王五","phone":"13900001111"}})");

    // The page asks, then navigates to another site before the choice: that site hears nothing.
    picker = ask();
    ASSERT_TRUE(picker);
    // Moves the same web view to the other origin while the picker is still up.
    evaluate(container, "location.href = " + nlohmann::json(elsewhere).dump() + "; 1");
    ASSERT_TRUE(shown(elsewhere));
    chooseAndWait(picker);
    answers = answersOnPage();
    ASSERT_TRUE(answers && answers->is_array());
    EXPECT_TRUE(answers->empty()) << "another site received: " << answers->dump();

    // The page asks, goes away and is loaded anew: the new document is not the one that asked.
    container->loadURL(start);
    ASSERT_TRUE(shown(start));
    picker = ask();
    ASSERT_TRUE(picker);
    evaluate(container, "location.href = " + nlohmann::json(elsewhere).dump() + "; 1");
    ASSERT_TRUE(shown(elsewhere));
    // Returns to the very URL that asked, but as a new document. The answer is withheld here too,
    // so delivery follows the document, not the address.
    evaluate(container, "location.href = " + nlohmann::json(start).dump() + "; 1");
    ASSERT_TRUE(shown(start));
    chooseAndWait(picker);
    answers = answersOnPage();
    ASSERT_TRUE(answers && answers->is_array());
    EXPECT_TRUE(answers->empty()) << "a new document received: " << answers->dump();
}

TEST_F(ContainerOnEngine, ClosingFlowCallsTheHostOnce)
{
    // Present mode: the page's "close", then the user's back tap while the flow's screens leave.
    Ombrix::setPresentMode(true);
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    auto navigation = container->navigationController();
    ASSERT_TRUE(navigation);
    evaluate(container, R"(post({method: "close", data: {orderId: "A1"}}); 1)");
    // The back tap is sent while the navigation controller is being dismissed, so the page's close
    // and the user's back both try to end the same flow.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return navigation->isBeingDismissed(); }, kDeadline));
    auto button = container->backButton();
    // Converts the button's bounds into window coordinates and taps their centre, so the tap goes
    // through the window's own hit testing.
    const Rect frame = button->convertRectToView(button->bounds(), window_.get());
    EXPECT_TRUE(window_->sendTap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2}))
        << "the back button took the tap";
    container.reset();
    navigation.reset();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !callbacks_.empty(); }, kDeadline));
    // After the first callback, one more second lets a late duplicate show up before the check for
    // exactly one.
    RunLoop::main().runUntil([] { return false; }, 1.0);
    EXPECT_EQ(callbacks_, (std::vector<std::optional<nlohmann::json>>{nlohmann::json{{"orderId", "A1"}}}));
    EXPECT_FALSE(host_->presentedViewController());

    // Push mode on the host's navigation controller: the page says "close" twice in a row.
    callbacks_.clear();
    // host_ is replaced inside the call, so the new screen is both the navigation root and what
    // the final check expects.
    auto hostNavigation = std::make_shared<NavigationController>(host_ = std::make_shared<ViewController>());
    window_->setRootViewController(hostNavigation);
    Ombrix::enterWithNavigationController(hostNavigation, nlohmann::json{{"url", site_.baseURL() + "/flow"}},
                                          [this](const std::optional<nlohmann::json>& object) { callbacks_.push_back(object); });
    std::shared_ptr<OBMainViewController> pushed;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            pushed = std::dynamic_pointer_cast<OBMainViewController>(hostNavigation->topViewController());
            // Ready once the pushed container's page has stopped loading and has a URL.
            return pushed && !pushed->wkWebView()->webView()->isLoading() && pushed->wkWebView()->webView()->URL();
        },
        kDeadline));
    // Two closes in one script reach the bridge back to back.
    evaluate(pushed, R"(post({method: "close", data: {n: 1}}); post({method: "close", data: {n: 2}}); 1)");
    pushed.reset();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !callbacks_.empty(); }, kDeadline));
    RunLoop::main().runUntil([] { return false; }, 1.0);
    // Only the first close's data comes back.
    EXPECT_EQ(callbacks_, (std::vector<std::optional<nlohmann::json>>{nlohmann::json{{"n", 1}}}));
    EXPECT_EQ(hostNavigation->viewControllers(), std::vector<std::shared_ptr<ViewController>>{host_})
        << "the host's own screen was not popped";
}

TEST_F(ContainerOnEngine, ASameDocumentNavigationWithAnImageHeldIsNoDeparture)
{
    // The page still loads an image when it moves its address within its document (pushState,
    // replaceState, a fragment, back between such entries) and asks: each request is served.
    size_t contacts = 0;
    // Each contact request that is served increments contacts.
    Ombrix::setContactPickerLauncher([&] { ++contacts; });
    site_.setReply("/app", html(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>app</title>
<script>
  window.answers = [];
  function onNativeCall(a) { window.answers.push(a); return true; }
  function post(body) { window.webkit.messageHandlers.ombsdk.postMessage(body); }
</script></head><body>app<img src="/held.png"></body></html>)"));
    // The stalled image keeps the document loading for the whole test, so each step happens while
    // a load is under way.
    site_.stall("/held.png");
    const std::string url = site_.baseURL() + "/app";
    Ombrix::enterWithParam(nlohmann::json{{"url", url}}, [](const std::optional<nlohmann::json>&) {});
    std::shared_ptr<OBMainViewController> container;
    // Waits on the committed URL and the page script rather than on loading ending, which never
    // happens while the image is held.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            container = std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController());
            return container && container->wkWebView() && container->wkWebView()->webView()->committedURL() == url &&
                   evaluate(container, "typeof window.answers") == nlohmann::json("object");
        },
        kDeadline));
    const auto& web = container->wkWebView()->webView();
    // A new document would raise this number; the test demands it stays put.
    const auto generation = web->navigationGeneration();
    struct Step {
        const char* name;
        const char* script; // moves the address, then runs next()
    } steps[] = {
        {"pushState", "history.pushState({}, '', '/app/card'); next();"},
        {"replaceState", "history.replaceState({}, '', '/app/other'); next();"},
        {"a fragment", "location.hash = 'card'; next();"},
        {"back between entries", "addEventListener('popstate', next, {once: true}); history.back();"},
    };
    for (const auto& step : steps) {
        for (const char* method : {"face", "contacts"}) {
            SCOPED_TRACE(std::string(step.name) + ", " + method);
            const size_t faces = faces_.size(), pickers = contacts;
            // Checked before every step: the image must still be held while the address moves.
            ASSERT_TRUE(web->isLoading()) << "the image is still held";
            // Wraps the step so that next, which posts the method, runs after the address change;
            // for back it runs on the popstate that follows.
            evaluate(container, std::string("(function () { var next = function () { post({method: '") + method + "'}); }; " +
                                    step.script + " })(); 1");
            // A face request shows as faces_ growing, a contact request as contacts rising.
            EXPECT_TRUE(RunLoop::main().runUntil(
                [&] { return std::string(method) == "face" ? faces_.size() > faces : contacts > pickers; }, kDeadline))
                << "served";
        }
    }
    EXPECT_EQ(web->navigationGeneration(), generation) << "one document all along";
    // Its answer reaches it, at its new address.
    ASSERT_TRUE(Ombrix::shareInstance()->liveNessCheckCallback());
    // The pending face request answers the document at its last address, and the page records it.
    EXPECT_TRUE(Ombrix::shareInstance()->liveNessCheckCallback()->answer(Ombrix::faceAnswerData(1, "u")));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return evaluate(container, "window.answers.length") == nlohmann::json(1); },
                                         kDeadline));
    // Lets the held image request finish and removes the launcher, which refers to this test's
    // local counter.
    site_.release("/held.png");
    Ombrix::setContactPickerLauncher(nullptr);
}

TEST_F(ContainerOnEngine, OnlyARealNetworkFailureShowsTheFailurePage)
{
    // A link to a 204 answer ends without a new document: the page stays. A link to a port that
    // nothing listens on fails for the network: the failure page shows.
    site_.setReply("/nothing", Reply{204, {}, {}});
    std::string refused;
    {
        // The server closes when it leaves scope, leaving no listener on its port, so this URL is
        // refused.
        LoopbackServer gone;
        refused = gone.baseURL() + "/x";
    }
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    const auto generation = web->navigationGeneration();
    // Clicks a link the page creates, so the page itself starts the navigation.
    auto follow = [&](const std::string& url) {
        evaluate(container, "var a = document.createElement('a'); a.href = " + nlohmann::json(url).dump() +
                                "; document.body.appendChild(a); a.click(); 1");
    };
    follow(site_.baseURL() + "/nothing");
    // The first request was the page itself; a second means /nothing was fetched.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return site_.requestCount() >= 2; }, kDeadline)) << "the link was followed";
    // The 204 ends the navigation. Wait until neither a load nor a main-frame navigation remains,
    // then pause in case a document still arrives.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !web->isLoading() && !web->isMainFrameNavigationUnderWay(); }, kDeadline));
    RunLoop::main().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(web->navigationGeneration(), generation) << "no document came";
    EXPECT_EQ(evaluate(container, "document.title"), nlohmann::json("flow")) << "the page stays";

    follow(refused);
    // The failure page is a new document, so the generation rises, and its title is the failure
    // page's.
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return web->navigationGeneration() > generation && evaluate(container, "document.title") == nlohmann::json("网络连接失败"); },
        kDeadline))
        << "the failure page shows";
    EXPECT_EQ(web->committedURL(), refused) << "based at the failing address";
}

TEST_F(ContainerOnEngine, AMessageOfADocumentNeverReachesTheNextOne)
{
    // The document posts "face" every moment while it goes (and as it goes) to another page of
    // the site; the next document asks nothing. Every request served belongs to the document
    // that posted it: the engine hands a document's messages over before the next document
    // commits (one web process, one ordered connection).
    std::vector<std::uint64_t> askedBy;
    // Replaces the fixture's launcher so it also notes the generation of the document each served
    // request belongs to, or 0 when it has none.
    Ombrix::setLivenessLauncher([&](const std::optional<nlohmann::json>& codes) {
        faces_.push_back(codes);
        auto request = Ombrix::shareInstance()->liveNessCheckCallback();
        askedBy.push_back(request && request->document() ? request->document()->generation : 0);
    });
    site_.setReply("/quiet", html(R"(<!DOCTYPE html><title>quiet</title><body>quiet</body>)"));
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    const auto first = web->navigationGeneration();
    // A zero-delay interval keeps posting, pagehide and unload post as the page leaves, and after
    // 50 ms the page navigates away.
    evaluate(container, R"(setInterval(function () { post({method: "face"}); }, 0);
        addEventListener("pagehide", function () { post({method: "face"}); });
        addEventListener("unload", function () { post({method: "face"}); });
        setTimeout(function () { location.href = "/quiet"; }, 50); 1)");
    // Wait until the next document has committed and loaded, then a second more for any late
    // message.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return web->navigationGeneration() > first && !web->isLoading(); }, kDeadline));
    RunLoop::main().runUntil([] { return false; }, 1.0);
    EXPECT_FALSE(askedBy.empty()) << "the first document was heard while it was shown";
    // Every served request must belong to the first document.
    for (auto generation : askedBy)
        EXPECT_EQ(generation, first) << "a request stamped with a document that did not ask";
    EXPECT_EQ(evaluate(container, "document.title"), nlohmann::json("quiet"));
}

TEST_F(ContainerOnEngine, InPageFramesLoadWhileDataAndBlobStayOutOfTheTopFrame)
{
    // Captures log output so the refusals below can be found by their text.
    Log::Capture log;
    // Starts with no URLs handed to other applications, so the final check sees only this test's.
    Application::sharedApplication().clearOpenedURLs();
    site_.setReply("/frames", html(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>frames</title><script>
        window.said = [];
        window.addEventListener("message", function (e) { window.said.push(String(e.data)); });
        </script></head><body>
        <iframe srcdoc="<script>parent.postMessage('srcdoc ran', '*')</script>"></iframe>
        <iframe src="data:text/html,<script>parent.postMessage('data ran', '*')</script>"></iframe>
        <a id="data" href="data:text/html,<title>dressed up</title>">data</a>
        <a id="blob">blob</a><a id="download" download="notes.txt">download</a>
        <script>
        document.getElementById("blob").href = URL.createObjectURL(new Blob(["<title>dressed up</title>"], {type: "text/html"}));
        document.getElementById("download").href = URL.createObjectURL(new Blob(["notes"], {type: "text/plain"}));
        </script></body></html>)"));
    const std::string url = site_.baseURL() + "/frames";
    auto container = enter(url);
    ASSERT_TRUE(container);
    auto web = container->wkWebView()->webView();

    // Both frames ran their scripts.
    std::optional<nlohmann::json> said;
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] {
            // Sorted because the two frames may report in either order.
            said = evaluate(container, "window.said.slice().sort()");
            return said == nlohmann::json({"data ran", "srcdoc ran"});
        },
        kDeadline))
        << said.value_or(nullptr);

    // A data: or blob: document in the top frame is refused, and the page stays as it was.
    const std::pair<const char*, const char*> refused[] = {{"data", "refused in the top frame: data:"},
                                                           {"blob", "refused in the top frame: blob:"}};
    for (const auto& [link, line] : refused) {
        SCOPED_TRACE(link);
        evaluate(container, std::string("document.getElementById('") + link + "').click(); 1");
        EXPECT_TRUE(RunLoop::main().runUntil(
            [&, line = line] { return log.text().find(line) != std::string::npos && !web->isLoading(); }, kDeadline))
            << log.text();
        // The refused link leaves the page at its own address and title.
        EXPECT_EQ(web->committedURL(), url);
        EXPECT_EQ(evaluate(container, "document.title"), nlohmann::json("frames"));
        EXPECT_FALSE(container->faildPageLoad()) << "no failure page for a refused document";
    }

    // A download of the page's own making is refused and logged.
    evaluate(container, "document.getElementById('download').click(); 1");
    // The blob URL carries the page's origin, hence the site's base URL in the logged line.
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return log.text().find("download refused: blob:" + site_.baseURL() + "/") != std::string::npos; }, kDeadline))
        << log.text();
    EXPECT_EQ(web->committedURL(), url);
    EXPECT_TRUE(Application::sharedApplication().openedURLs().empty()) << "nothing was handed to another application";
}

TEST_F(ContainerOnEngine, AFormPostedToANewWindowLoadsInTheContainerWithItsBody)
{
    site_.setReply("/form", html(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>form</title></head><body>
        <form id="f" target="_blank" method="post" action="/posted"><input name="q" value="a b&c"></form></body></html>)"));
    site_.setReply("/posted", html("<title>posted</title>"));
    const std::string start = site_.baseURL() + "/form";
    auto container = enter(start);
    ASSERT_TRUE(container);
    auto web = container->wkWebView()->webView();
    // The form targets a new window, yet the container must load the result itself.
    evaluate(container, "document.getElementById('f').submit(); 1");
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return web->committedURL() == site_.baseURL() + "/posted" && !web->isLoading(); }, kDeadline));
    std::optional<test::RecordedRequest> posted;
    for (const auto& request : site_.requests())
        if (request.path == "/posted")
            posted = request;
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->method, "POST");
    // The body is form-encoded: the space becomes + and & becomes %26.
    EXPECT_EQ(posted->bodyText(), "q=a+b%26c");
    EXPECT_TRUE(web->canGoBack()) << "the form's page stays in the history";
}

namespace {

// One run of a host, as a child process of the test below: it enters the container, and either
// sets a cookie that lasts an hour or reports what the page and the cookie gate read.
constexpr char kRunEnv[] = "OMBRIX_HOST_RUN";       // "set" or "read"
constexpr char kStoreEnv[] = "OMBRIX_HOST_STORE";   // "persistent" or "ephemeral"
constexpr char kResultEnv[] = "OMBRIX_HOST_RESULT"; // where "read" writes what it read (JSON)

} // namespace

TEST_F(ContainerOnEngine, DISABLED_HostRun)
{
    // Runs only when spawned by the cookie test, which passes --gtest_also_run_disabled_tests and
    // these variables; a plain run of the suite skips it both for the DISABLED_ prefix and for the
    // missing variables.
    const char* run = std::getenv(kRunEnv);
    const char* store = std::getenv(kStoreEnv);
    if (!run || !store)
        GTEST_SKIP() << "a child run of CookiesOutliveTheHostUnlessItsStoreForgets";
    // The store is chosen before enter, so it is in place by the time the container exists.
    if (std::string(store) == "ephemeral") {
        ASSERT_TRUE(WebProcessPool::setSharedDataStore(WebProcessPool::DataStore::Ephemeral));
    }
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    if (std::string(run) == "set") {
        // The cookie lasts an hour, so a persistent store still has it at the second run.
        evaluate(container, "document.cookie = 'token=kept; max-age=3600; path=/'; 1");
        ASSERT_TRUE(RunLoop::main().runUntil(
            [&] { return evaluate(container, "document.cookie.indexOf('token=kept') >= 0") == nlohmann::json(true); },
            kDeadline));
        // The set run ends once the page sees its cookie.
        return;
    }
    // Read before the gate runs, as the page itself sees its cookies.
    auto page = evaluate(container, "document.cookie");
    bool gated = false;
    // The gate's completion means ckDict holds what it read.
    container->setupCookieWithCompletionBlock([&] { gated = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return gated; }, kDeadline));
    const auto& context = Ombrix::shareInstance()->ckDict();
    // page is null when the script gave no value; gate stays null without a token entry.
    nlohmann::json result = {{"page", page.value_or(nullptr)}, {"gate", nullptr}};
    if (auto token = context.find("token"); token != context.end())
        result["gate"] = token->second;
    // Written to the path the parent chose, which the parent reads after the child exits.
    std::ofstream(std::getenv(kResultEnv)) << result.dump();
}

TEST_F(ContainerOnEngine, CookiesOutliveTheHostUnlessItsStoreForgets)
{
    // The binary's own path serves as argv[0], since G_SPAWN_DEFAULT does not search PATH.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Runs this binary's host run with the same home folders each time; its exit status.
    auto hostRun = [&](const std::string& run, const std::string& store, const std::filesystem::path& home,
                       const std::filesystem::path& result) {
        // Copies this process's environment and adds the data home and the run, store and result
        // variables, so only these differ between runs.
        gchar** environment = g_get_environ();
        environment = g_environ_setenv(environment, "OMBRIX_TEST_DATA_HOME", home.c_str(), TRUE);
        environment = g_environ_setenv(environment, kRunEnv, run.c_str(), TRUE);
        environment = g_environ_setenv(environment, kStoreEnv, store.c_str(), TRUE);
        environment = g_environ_setenv(environment, kResultEnv, result.c_str(), TRUE);
        gchar* argv[] = {const_cast<gchar*>(self.c_str()), const_cast<gchar*>("--gtest_also_run_disabled_tests"),
                         const_cast<gchar*>("--gtest_filter=ContainerOnEngine.DISABLED_HostRun"), nullptr};
        gint status = -1;
        GError* error = nullptr;
        // Null output pointers leave the child writing to this process's output; the call blocks
        // until the child exits.
        const bool ran = g_spawn_sync(nullptr, argv, environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                                      &status, &error);
        g_strfreev(environment);
        if (error)
            g_error_free(error);
        // True only when the spawn worked and the child exited with status 0, meaning its test
        // passed or skipped.
        return ran && g_spawn_check_wait_status(status, nullptr);
    };

    struct Case {
        const char* store;
        bool remembered;
    } cases[] = {{"persistent", true}, {"ephemeral", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        // Each store gets its own home, shared by its set and read runs, so the read sees only
        // what the set run before it left.
        const auto home = folder_ / (std::string("home-") + c.store);
        const auto result = folder_ / (std::string("read-") + c.store + ".json");
        // The read run starts only after the set run has exited.
        ASSERT_TRUE(hostRun("set", c.store, home, result)) << "the first run set its cookie";
        ASSERT_TRUE(hostRun("read", c.store, home, result)) << "the second run read";
        std::ifstream in(result);
        // Parsing without exceptions turns bad input into a discarded value, which fails is_object
        // instead of throwing.
        const auto read = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(read.is_object()) << read.dump();
        const bool onPage = read["page"].is_string() && read["page"].get<std::string>().find("token=kept") != std::string::npos;
        EXPECT_EQ(onPage, c.remembered) << read.dump();
        // With a persistent store both the page and the gate see the cookie; with an ephemeral one
        // neither does.
        EXPECT_EQ(read["gate"], c.remembered ? nlohmann::json("kept") : nlohmann::json(nullptr)) << read.dump();
        // The store lives in the data folder named after the host (the program's name).
        EXPECT_EQ(std::filesystem::exists(home / "data" / std::filesystem::path(self).filename() / "cookies.sqlite"),
                  c.remembered);
    }
}
