// A flow that lets go of its requests, end to end on the real web engine, kit and liveness
// engine under a virtual display: the demo host enters the SDK with a page of this suite served
// by a loopback gateway, and the painted user plays the camera. Nothing may open, and no camera
// frame may be analysed, for a request whose page has closed or moved on; a request made while
// a run is on screen is served over it, and the run still ends with the page shown. Typing goes
// on into the page's input after a run closed with the capture screen's close button.
// Every wait follows what the page reports and what the SDK logs, so the suite holds under load.

#include "Classes/OBMainViewController.hpp"
#include "Classes/Ombrix.hpp"
#include "Classes/OmbrixSettings.hpp"
#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessController.hpp"
#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/UI/WindowHost.hpp"
#include "demo/DemoGateway.hpp"
#include "demo/DemoHost.hpp"
#include "tests/support/XClick.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace ombrix;
using ombrix::demo::DemoGateway;
using ombrix::demo::DemoHost;
using ombrix::demo::DemoOptions;

#if defined(__SANITIZE_ADDRESS__)
#define FLOW_END_SLOW_ENGINE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLOW_END_SLOW_ENGINE 1
#endif
#endif

namespace {

// Seconds a run may take: the painted user passes the three actions in well under this.
constexpr double kRunTimeout = 75.0;

// The page: what it asks for depends on "mode"; it reports every answer to its gateway.
//   close    "face" and "close" in one script turn
//   away     a face check; on its code-1 answer "face" again and at once off to the site "away"
//   contact  a face check of two actions, and a contact asked for during the run
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>flow end</title>
<script>
  const query = new URLSearchParams(location.search);
  const mode = query.get("mode");
  const post = (body) => window.webkit.messageHandlers.ombsdk.postMessage(body);
  function report(event, detail) {
    return fetch("/demo/report", {method: "POST", headers: {"Content-Type": "application/json"},
                                  body: JSON.stringify({event: event, detail: detail})}).catch(() => {});
  }
  window.onNativeCall = function (text) {
    const answer = JSON.parse(text);
    // Reported first: a navigation would cut the report short.
    report(answer.method + "-answer", answer.data).then(() => {
      if (mode === "away" && answer.method === "face" && answer.data.code === 1) {
        post({method: "face", data: [4]});
        location.href = query.get("away") + "/landed.html";
      }
    });
  };
  document.cookie = "token=flow-end; path=/";
  setTimeout(() => {
    // The contact is asked for during a run of two actions (a second or more).
    post({method: "face", data: mode === "contact" ? [4, 1] : [4]});
    if (mode === "close") post({method: "close", data: {closed: "with face"}});
    if (mode === "contact") setTimeout(() => post({method: "contacts"}), 800);
  }, 500);
</script></head><body>flow end</body></html>)";

const char* const kLandedPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>landed</title>
<script>
  fetch("/demo/report", {method: "POST", headers: {"Content-Type": "application/json"},
                         body: JSON.stringify({event: "landed"})});
</script></head><body>landed</body></html>)";

// The step at which the SDK's log says a face request ended because its page let go ("the
// cookie read", "the presentation", ...); empty when none did.
std::string stepWhereTheFaceRequestEnded(const std::string& log)
{
    const std::string mark = "face request ended at ";
    const size_t at = log.find(mark);
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size();
    return log.substr(from, log.find(':', from) - from);
}

// Ends that come before any liveness screen was shown.
bool beforeAnyScreen(const std::string& step)
{
    return step == "the message" || step == "the cookie read" || step == "the presentation";
}

// What the key window presents above its root, bottom first.
std::vector<std::shared_ptr<ViewController>> presentedChain()
{
    std::vector<std::shared_ptr<ViewController>> chain;
    auto window = Application::sharedApplication().keyWindow();
    for (auto c = window ? window->rootViewController()->presentedViewController() : nullptr; c; c = c->presentedViewController())
        chain.push_back(c);
    return chain;
}

bool kitOrPickerPresented()
{
    for (const auto& controller : presentedChain())
        if (std::dynamic_pointer_cast<NVMultipleLivenessController>(controller) ||
            std::dynamic_pointer_cast<NVLivefaceViewController>(controller) ||
            std::dynamic_pointer_cast<ContactPickerViewController>(controller))
            return true;
    return false;
}

class FlowEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!WindowHost::displayAvailable()) GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
        folder_ = std::filesystem::path(::testing::TempDir()) / ("ombrix_flow_end_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "web");
        std::filesystem::create_directories(folder_ / "away");
        std::ofstream(folder_ / "web" / "index.html") << kPage;
        std::ofstream(folder_ / "away" / "landed.html") << kLandedPage;
        UserDefaults::standardUserDefaults().setPath((folder_ / "UserDefaults.json").string());
        Ombrix::resetProcessStateForTesting();
        gateway_ = std::make_unique<DemoGateway>((folder_ / "web").string());
        ASSERT_TRUE(gateway_->isListening());
        gateway_->setReportObserver([this](const nlohmann::json& report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(report);
        });
    }
    void TearDown() override
    {
        host_.reset();
        gateway_.reset();
        Ombrix::resetProcessStateForTesting();
        Settings::shared().resetAll();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The demo host on this suite's gateway, entering the page with `query`.
    void enter(const std::string& query)
    {
        DemoOptions options;
        options.picturesDir = (folder_ / "pictures").string();
        options.timeoutSeconds = kRunTimeout;
        const auto settings = folder_ / "settings.json";
        std::ofstream(settings) << nlohmann::json{{DemoOptions::kStartURLKey, gateway_->origin() + "/index.html?" + query},
                                                  {OmbrixSettings::kGatewayEndpoint, gateway_->origin()}}
                                       .dump();
        options.settingsFile = settings.string();
        host_ = std::make_unique<DemoHost>(options);
        std::string error;
        ASSERT_TRUE(host_->setUp(&error)) << error;
        Ombrix::setPresentMode(true);
        Ombrix::enterWithParam(nlohmann::json{{"url", host_->startURL()}},
                               [this](const std::optional<nlohmann::json>& result) { callbacks_.push_back(result); });
    }

    // The details of the page's reports of `event`.
    std::vector<nlohmann::json> reported(const std::string& event) const
    {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> details;
        for (const auto& report : reports_)
            if (report.value("event", std::string()) == event)
                details.push_back(report.contains("detail") ? report["detail"] : nlohmann::json());
        return details;
    }

    static bool runUntil(const std::function<bool()>& done, double seconds = kRunTimeout)
    {
        return RunLoop::main().runUntil(done, seconds);
    }
    // Waits until no presentation or dismissal is under way or asked for.
    static bool settled()
    {
        return runUntil([] { return !ViewController::isTransitionInProgress(); }, 10.0);
    }

    std::filesystem::path folder_;
    std::unique_ptr<DemoGateway> gateway_;
    std::unique_ptr<DemoHost> host_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> reports_; // guarded by mutex_
    std::vector<std::optional<nlohmann::json>> callbacks_;
};

TEST_F(FlowEnd, FaceAndCloseInOneTurnOpenNothing)
{
    Log::Capture log;
    enter("mode=close");
    ASSERT_TRUE(runUntil([&] { return !callbacks_.empty() && log.text().find("face request ended") != std::string::npos; }))
        << "the host callback, and the end of the face request";
    ASSERT_TRUE(settled());
    EXPECT_EQ(callbacks_, (std::vector<std::optional<nlohmann::json>>{nlohmann::json{{"closed", "with face"}}}));
    const std::string text = log.text();
    EXPECT_TRUE(beforeAnyScreen(stepWhereTheFaceRequestEnded(text))) << stepWhereTheFaceRequestEnded(text);
    EXPECT_EQ(text.find("action is"), std::string::npos) << "no camera frame reached the engine";
    EXPECT_FALSE(kitOrPickerPresented());
    EXPECT_FALSE(Ombrix::shareInstance()->multipleLiveness());
    EXPECT_EQ(gateway_->photos().size(), 0u);
}

TEST_F(FlowEnd, FaceAskedByAPageThatMovesOnOpensNothing)
{
#ifdef FLOW_END_SLOW_ENGINE
    // The SDK sees the page go when the engine has started (or committed) the new page's load.
    // Under the sanitizers the engine starts it more than a second after the page asked, when
    // the run has opened already; this case needs the engine at its own speed.
    GTEST_SKIP() << "the engine's navigation is too slow under the sanitizers";
#endif
    DemoGateway away((folder_ / "away").string());
    ASSERT_TRUE(away.isListening());
    std::atomic<bool> landed{false};
    away.setReportObserver([&landed](const nlohmann::json& report) {
        if (report.value("event", std::string()) == "landed") landed = true;
    });
    Log::Capture log;
    enter("mode=away&away=" + away.origin());
    ASSERT_TRUE(runUntil([&] { return landed.load() && log.text().find("face request ended") != std::string::npos; }))
        << "the page moved on after its code-1 answer, and its second face request ended";
    ASSERT_TRUE(settled());
    const auto answers = reported("face-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("code", 0), 1);
    const std::string text = log.text();
    // The engine may start the new page's load only after the screens of the second request
    // were asked for (its provisional load comes late under load); they may then come up, but
    // leave again before their camera starts.
    EXPECT_FALSE(stepWhereTheFaceRequestEnded(text).empty());
    const size_t second = text.find("setJsonCommand", text.find("setJsonCommand") + 1);
    if (second != std::string::npos) {
        EXPECT_EQ(text.find("action is", second), std::string::npos) << "no camera frame for the gone page";
    }
    EXPECT_FALSE(kitOrPickerPresented());
    EXPECT_EQ(gateway_->photos().size(), 1u) << "one photo, of the first check";
    EXPECT_TRUE(callbacks_.empty());
}

TEST_F(FlowEnd, ContactAskedDuringARunIsServedAndTheRunEnds)
{
    // Watches for the picker standing over the liveness screens.
    bool pickerOverTheRun = false;
    RunLoop::Timer eyes([&] {
        bool run = false;
        for (const auto& controller : presentedChain()) {
            run = run || std::dynamic_pointer_cast<NVMultipleLivenessController>(controller);
            pickerOverTheRun = pickerOverTheRun || (run && std::dynamic_pointer_cast<ContactPickerViewController>(controller));
        }
    });
    eyes.startRepeating(0.05);
    enter("mode=contact");
    ASSERT_TRUE(runUntil([&] { return !reported("face-answer").empty() && !reported("contacts-answer").empty(); }))
        << "both answers";
    ASSERT_TRUE(settled());
    eyes.stop();
    EXPECT_TRUE(pickerOverTheRun) << "the picker was shown over the run";
    const auto face = reported("face-answer");
    ASSERT_EQ(face.size(), 1u);
    EXPECT_EQ(face[0].value("code", 0), 1);
    EXPECT_TRUE(gateway_->servesPhoto(face[0].value("url", std::string()))) << face[0].dump();
    const auto contact = reported("contacts-answer");
    ASSERT_EQ(contact.size(), 1u);
    EXPECT_FALSE(contact[0].value("phone", std::string()).empty()) << contact[0].dump();
    // The window shows the page again.
    EXPECT_TRUE(std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController()));
    EXPECT_FALSE(kitOrPickerPresented());
    EXPECT_EQ(presentedChain().size(), 1u) << "only the container's navigation controller over the home screen";
}

// A page with an input at its top, that asks for a face check when told to and reports its answers.
const char* const kTypingPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>typing</title>
<meta name="viewport" content="width=device-width">
<style>body { margin: 0; } #field { position: fixed; left: 20px; top: 100px; width: 300px; height: 40px; font-size: 16px; }</style>
<script>
  window.onNativeCall = function (text) {
    const answer = JSON.parse(text);
    fetch("/demo/report", {method: "POST", headers: {"Content-Type": "application/json"},
                           body: JSON.stringify({event: answer.method + "-answer", detail: answer.data})});
  };
  document.cookie = "token=flow-end; path=/";
</script></head><body><input id="field"></body></html>)";

TEST_F(FlowEnd, TypingGoesOnAfterARunClosedWithItsCloseButton)
{
    std::ofstream(folder_ / "web" / "index.html") << kTypingPage;
    enter("mode=typing");
    WindowHost* window = host_->windowHost();
    ASSERT_TRUE(window);
    std::shared_ptr<OBMainViewController> container;
    const auto evaluate = [&](const std::string& script) {
        bool done = false;
        std::optional<nlohmann::json> value;
        container->wkWebView()->webView()->evaluateJavaScript(script, [&](auto result, auto) {
            value = std::move(result);
            done = true;
        });
        runUntil([&] { return done; }, 20.0);
        return value;
    };
    const auto field = [&] { return evaluate("document.getElementById('field').value").value_or(""); };
    const auto typing = [&] {
        return evaluate("document.hasFocus() && document.activeElement === document.getElementById('field')") ==
               nlohmann::json(true);
    };
    ASSERT_TRUE(runUntil([&] {
        container = std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController());
        return container && container->wkWebView() && !container->wkWebView()->webView()->isLoading() &&
               evaluate("document.title") == nlohmann::json("typing");
    }, 20.0));
    ASSERT_TRUE(settled());
    window->screenshot(); // the server shows the window: the pointer's events reach it

    const Rect page = container->view()->convertRectToView(container->view()->bounds(), nullptr);
    ASSERT_TRUE(ombrix::test::xClick(window->gtkWindow(), 100, page.origin.y + 120));
    ASSERT_TRUE(runUntil(typing, 20.0));
    ASSERT_TRUE(ombrix::test::xType("ab"));
    ASSERT_TRUE(runUntil([&] { return field() == "ab"; }, 20.0));

    // A face check, closed with the capture screen's close button as soon as it shows.
    evaluate(R"(window.webkit.messageHandlers.ombsdk.postMessage({method: "face", data: [4]}); 1)");
    std::shared_ptr<NVLivefaceViewController> screen;
    ASSERT_TRUE(runUntil([&] {
        auto plan = Ombrix::shareInstance()->multipleLiveness();
        screen = plan ? plan->livefaceVC() : nullptr;
        return screen && screen->isViewLoaded() && screen->btnBack() && !ViewController::isTransitionInProgress();
    }));
    const auto& close = screen->btnBack();
    const Rect place = close->convertRectToView(close->bounds(), nullptr);
    ASSERT_TRUE(ombrix::test::xClick(window->gtkWindow(), place.origin.x + place.size.width / 2, place.origin.y + place.size.height / 2));
    ASSERT_TRUE(runUntil([&] { return !reported("face-answer").empty(); })) << "the run ends";
    EXPECT_EQ(reported("face-answer")[0].value("code", -1), 0);
    ASSERT_TRUE(settled());
    ASSERT_FALSE(kitOrPickerPresented());

    // Without a click, the keys go on into the input.
    EXPECT_TRUE(runUntil(typing, 20.0)) << "the page has the keyboard back";
    ASSERT_TRUE(ombrix::test::xType("cd"));
    EXPECT_TRUE(runUntil([&] { return field() == "abcd"; }, 20.0)) << field();
}

} // namespace
