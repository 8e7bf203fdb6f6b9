// The web container and its script bridge on the real web engine (WebKitGTK), under a virtual
// display: answers with hostile text received intact by the page, an iframe of another origin
// that cannot reach the bridge, the user-agent token, a page whose "close" reaches the host, and
// a contact answer that only the document that asked for it receives. A page's same-document
// steps leave its requests served; only a real failure of the network shows the failure page; a
// message of a document never reaches the document after it.

#include "Classes/OBBridgeRequest.hpp"
#include "Classes/OBMainViewController.hpp"
#include "Classes/OBNavigationController.hpp"
#include "Classes/Ombrix.hpp"
#include "Classes/OmbrixSettings.hpp"
#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/Web/GtkWebView.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace ombrix;
using ombrix::test::LoopbackServer;
using ombrix::test::Reply;

namespace {

constexpr double kDeadline = 20.0;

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
        if (!GtkWebView::isAvailable())
            GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
        folder_ = std::filesystem::path(::testing::TempDir()) / ("ombrix_engine_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        UserDefaults::standardUserDefaults().setPath((folder_ / "UserDefaults.json").string());
        Ombrix::resetProcessStateForTesting();
        Ombrix::setLivenessLauncher([this](const std::optional<nlohmann::json>& codes) { faces_.push_back(codes); });
        window_->setRootViewController(host_);
        window_->makeKeyAndVisible();
        site_.setReply("/flow", html(kFlowPage));
    }
    void TearDown() override
    {
        window_->resignKeyAndHide();
        RunLoop::main().runUntil([] { return false; }, 0.5);
        Ombrix::setLivenessLauncher(nullptr);
        Ombrix::resetProcessStateForTesting();
        Settings::shared().resetAll();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::shared_ptr<OBMainViewController> enter(const std::string& url)
    {
        Ombrix::enterWithParam(nlohmann::json{{"url", url}}, [this](const std::optional<nlohmann::json>& object) {
            callbacks_.push_back(object);
        });
        std::shared_ptr<OBMainViewController> container;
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
        container->wkWebView()->webView()->evaluateJavaScript(script, [&](auto result, auto) {
            value = std::move(result);
            done = true;
        });
        RunLoop::main().runUntil([&] { return done; }, kDeadline);
        return value;
    }

    std::filesystem::path folder_;
    LoopbackServer site_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    std::shared_ptr<ViewController> host_ = std::make_shared<ViewController>();
    std::vector<std::optional<nlohmann::json>> faces_;
    std::vector<std::optional<nlohmann::json>> callbacks_;
};

} // namespace

TEST_F(ContainerOnEngine, HostileAnswersArriveIntact)
{
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    auto ask = [&] {
        const size_t before = faces_.size();
        evaluate(container, R"(post({method: "face", data: "[1,4]"}); 1)");
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return faces_.size() > before; }, kDeadline));
        return Ombrix::shareInstance()->liveNessCheckCallback();
    };
    ask();
    ASSERT_EQ(faces_.size(), 1u);
    EXPECT_EQ(faces_.front(), nlohmann::json({1, 4}));

    const std::vector<std::string> values = {
        "https://cdn.example.com/p/1.jpeg",
        "it's \"quoted\" \\ back\\slashed",
        "line\nbreak\r\nand\u2028separator\u2029",
        "</script><script>window.pwned=1</script>",
        "人脸照片上传成功",
    };
    for (const auto& value : values) {
        auto request = ask();
        ASSERT_TRUE(request);
        request->answer(Ombrix::faceAnswerData(1, value));
    }
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            auto n = evaluate(container, "window.answers.length");
            return n && *n == values.size();
        },
        kDeadline));
    auto answers = evaluate(container, "window.answers");
    ASSERT_TRUE(answers && answers->is_array());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_EQ((*answers)[i], OBBridgeRequest::answerText("face", Ombrix::faceAnswerData(1, values[i])))
            << "the page got exactly the JSON text";
        EXPECT_EQ(nlohmann::json::parse((*answers)[i].get<std::string>())["data"]["url"], values[i]);
    }
    EXPECT_EQ(evaluate(container, "typeof window.pwned"), nlohmann::json("undefined"));
}

TEST_F(ContainerOnEngine, IframeOfAnotherOriginIsRefused)
{
    LoopbackServer other; // "localhost" is another host than 127.0.0.1
    const std::string frameURL = "http://localhost:" + std::to_string(other.port()) + "/frame";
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
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(faces_.empty());
}

TEST_F(ContainerOnEngine, UserAgentCarriesTheToken)
{
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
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
    evaluate(container, R"(post(JSON.stringify({method: "close", data: {orderId: "A1", paid: true}})); 1)");
    container.reset();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !callbacks_.empty(); }, kDeadline));
    EXPECT_EQ(callbacks_.front(), nlohmann::json({{"orderId", "A1"}, {"paid", true}}));
    RunLoop::main().runUntil([&] { return !host_->presentedViewController(); }, kDeadline);
    EXPECT_FALSE(host_->presentedViewController()) << "the container's navigation controller was dismissed";
}

TEST_F(ContainerOnEngine, ContactAnswerReachesOnlyTheDocumentThatAsked)
{
    const auto cards = folder_ / "contacts.vcf";
    std::ofstream(cards) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:王;五;;;\r\nTEL:+86 139-0000-1111\r\nEND:VCARD\r\n";
    Settings::shared().set(ContactStore::kVCardFileSetting, cards.string());
    LoopbackServer other; // "localhost" is another site than 127.0.0.1
    other.setReply("/flow", html(kFlowPage));
    const std::string start = site_.baseURL() + "/flow";
    const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/flow";

    auto container = enter(start);
    ASSERT_TRUE(container);
    auto web = container->wkWebView()->webView();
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
    EXPECT_EQ((*answers)[0], R"({"method":"contacts","data":{"name":"王五","phone":"13900001111"}})");

    // The page asks, then navigates to another site before the choice: that site hears nothing.
    picker = ask();
    ASSERT_TRUE(picker);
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
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return navigation->isBeingDismissed(); }, kDeadline));
    auto button = container->backButton();
    const Rect frame = button->convertRectToView(button->bounds(), window_.get());
    EXPECT_TRUE(window_->sendTap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2}))
        << "the back button took the tap";
    container.reset();
    navigation.reset();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !callbacks_.empty(); }, kDeadline));
    RunLoop::main().runUntil([] { return false; }, 1.0);
    EXPECT_EQ(callbacks_, (std::vector<std::optional<nlohmann::json>>{nlohmann::json{{"orderId", "A1"}}}));
    EXPECT_FALSE(host_->presentedViewController());

    // Push mode on the host's navigation controller: the page says "close" twice in a row.
    callbacks_.clear();
    auto hostNavigation = std::make_shared<NavigationController>(host_ = std::make_shared<ViewController>());
    window_->setRootViewController(hostNavigation);
    Ombrix::enterWithNavigationController(hostNavigation, nlohmann::json{{"url", site_.baseURL() + "/flow"}},
                                          [this](const std::optional<nlohmann::json>& object) { callbacks_.push_back(object); });
    std::shared_ptr<OBMainViewController> pushed;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            pushed = std::dynamic_pointer_cast<OBMainViewController>(hostNavigation->topViewController());
            return pushed && !pushed->wkWebView()->webView()->isLoading() && pushed->wkWebView()->webView()->URL();
        },
        kDeadline));
    evaluate(pushed, R"(post({method: "close", data: {n: 1}}); post({method: "close", data: {n: 2}}); 1)");
    pushed.reset();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !callbacks_.empty(); }, kDeadline));
    RunLoop::main().runUntil([] { return false; }, 1.0);
    EXPECT_EQ(callbacks_, (std::vector<std::optional<nlohmann::json>>{nlohmann::json{{"n", 1}}}));
    EXPECT_EQ(hostNavigation->viewControllers(), std::vector<std::shared_ptr<ViewController>>{host_})
        << "the host's own screen was not popped";
}

TEST_F(ContainerOnEngine, ASameDocumentNavigationWithAnImageHeldIsNoDeparture)
{
    // The page still loads an image when it moves its address within its document (pushState,
    // replaceState, a fragment, back between such entries) and asks: each request is served.
    size_t contacts = 0;
    Ombrix::setContactPickerLauncher([&] { ++contacts; });
    site_.setReply("/app", html(R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>app</title>
<script>
  window.answers = [];
  function onNativeCall(a) { window.answers.push(a); return true; }
  function post(body) { window.webkit.messageHandlers.ombsdk.postMessage(body); }
</script></head><body>app<img src="/held.png"></body></html>)"));
    site_.stall("/held.png");
    const std::string url = site_.baseURL() + "/app";
    Ombrix::enterWithParam(nlohmann::json{{"url", url}}, [](const std::optional<nlohmann::json>&) {});
    std::shared_ptr<OBMainViewController> container;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            container = std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController());
            return container && container->wkWebView() && container->wkWebView()->webView()->committedURL() == url &&
                   evaluate(container, "typeof window.answers") == nlohmann::json("object");
        },
        kDeadline));
    const auto& web = container->wkWebView()->webView();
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
            ASSERT_TRUE(web->isLoading()) << "the image is still held";
            evaluate(container, std::string("(function () { var next = function () { post({method: '") + method + "'}); }; " +
                                    step.script + " })(); 1");
            EXPECT_TRUE(RunLoop::main().runUntil(
                [&] { return std::string(method) == "face" ? faces_.size() > faces : contacts > pickers; }, kDeadline))
                << "served";
        }
    }
    EXPECT_EQ(web->navigationGeneration(), generation) << "one document all along";
    // Its answer reaches it, at its new address.
    ASSERT_TRUE(Ombrix::shareInstance()->liveNessCheckCallback());
    EXPECT_TRUE(Ombrix::shareInstance()->liveNessCheckCallback()->answer(Ombrix::faceAnswerData(1, "u")));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return evaluate(container, "window.answers.length") == nlohmann::json(1); },
                                         kDeadline));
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
        LoopbackServer gone;
        refused = gone.baseURL() + "/x";
    }
    auto container = enter(site_.baseURL() + "/flow");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    const auto generation = web->navigationGeneration();
    auto follow = [&](const std::string& url) {
        evaluate(container, "var a = document.createElement('a'); a.href = " + nlohmann::json(url).dump() +
                                "; document.body.appendChild(a); a.click(); 1");
    };
    follow(site_.baseURL() + "/nothing");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return site_.requestCount() >= 2; }, kDeadline)) << "the link was followed";
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !web->isLoading() && !web->isMainFrameNavigationUnderWay(); }, kDeadline));
    RunLoop::main().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(web->navigationGeneration(), generation) << "no document came";
    EXPECT_EQ(evaluate(container, "document.title"), nlohmann::json("flow")) << "the page stays";

    follow(refused);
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
    evaluate(container, R"(setInterval(function () { post({method: "face"}); }, 0);
        addEventListener("pagehide", function () { post({method: "face"}); });
        addEventListener("unload", function () { post({method: "face"}); });
        setTimeout(function () { location.href = "/quiet"; }, 50); 1)");
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return web->navigationGeneration() > first && !web->isLoading(); }, kDeadline));
    RunLoop::main().runUntil([] { return false; }, 1.0);
    EXPECT_FALSE(askedBy.empty()) << "the first document was heard while it was shown";
    for (auto generation : askedBy)
        EXPECT_EQ(generation, first) << "a request stamped with a document that did not ask";
    EXPECT_EQ(evaluate(container, "document.title"), nlohmann::json("quiet"));
}
