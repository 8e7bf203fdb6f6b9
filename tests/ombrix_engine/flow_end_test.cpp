// A flow that lets go of its requests, end to end on the real web engine, kit and liveness
// engine under a virtual display: the demo host enters the SDK with a page of this suite served
// by a loopback gateway, and the painted user plays the camera. Nothing may open, and no camera
// frame may be analysed, for a request whose page has closed or moved on; a request made while
// a run is on screen is served over it, and the run still ends with the page shown. Typing goes
// on into the page's input after a run closed with the capture screen's close button. Links to a
// 204 answer and to an attachment during a run leave the page and its run as they were, and
// nothing is saved into the suite's own home folder.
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
#include "demo/DemoLivenessCloud.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/UI/ProgressHUD.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/XClick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace ombrix;
using ombrix::demo::DemoGateway;
using ombrix::demo::DemoHost;
using ombrix::demo::DemoLivenessCloud;
using ombrix::demo::DemoOptions;

#if defined(__SANITIZE_ADDRESS__)
#define FLOW_END_SLOW_ENGINE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLOW_END_SLOW_ENGINE 1
#endif
#endif

namespace {

// The suite's own home folder, set before anything reads it: a download the engine saved would
// land in it (its default folder is the user's home), so a test can tell that none was saved.
struct OwnHome {
    std::filesystem::path path;
    OwnHome()
    {
        char pattern[] = "/tmp/ombrix_flow_end_home_XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            path = made;
            ::setenv("HOME", made, 1);
            ::setenv("XDG_CONFIG_HOME", (path / ".config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (path / ".local/share").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (path / ".cache").c_str(), 1);
        }
    }
    ~OwnHome()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
} ownHome;

// Files under the suite's home whose name is `name`.
size_t filesNamed(const std::string& name)
{
    size_t n = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(ownHome.path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        n += it->path().filename() == name;
    return n;
}

// Seconds a run may take: the painted user passes the three actions in well under this.
constexpr double kRunTimeout = 75.0;

// The page: what it asks for depends on "mode"; it reports every answer to its gateway.
//   close    "face" and "close" in one script turn
//   away     a face check; on its code-1 answer "face" again and at once off to the site "away"
//   contact  a face check of two actions, and a contact asked for during the run
//   reload   a face check of three actions; the test reloads the page during it (as the page's
//            own location.reload()); the new document reports, and asks for a face check of its own
//   pickers  "contacts" twice in one turn; the test reloads the page while the picker is up (as
//            the page's own location.reload()); the new document asks for a contact of its own
//   contactclose  "contacts" and "close" in one turn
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
  // A document loaded again in the same tab (the reload) knows it from its session storage.
  const again = sessionStorage.getItem("loaded") === mode;
  sessionStorage.setItem("loaded", mode);
  if (mode === "reload" && again) {
    report("second-document").then(() => setTimeout(() => post({method: "face", data: [4]}), 1200));
  } else if (mode === "reload") {
    setTimeout(() => post({method: "face", data: [4, 1, 2]}), 500);
  } else if (mode === "pickers" && again) {
    report("second-document");
    post({method: "contacts"});
  } else if (mode === "pickers") {
    setTimeout(() => {
      post({method: "contacts"});
      post({method: "contacts"});
    }, 500);
  } else if (mode === "contactclose") {
    setTimeout(() => {
      post({method: "contacts"});
      post({method: "close", data: {closed: "with contacts"}});
    }, 500);
  } else setTimeout(() => {
    // The contact is asked for during a run of two actions (a second or more).
    post({method: "face", data: mode === "contact" ? [4, 1] : [4]});
    if (mode === "close") post({method: "close", data: {closed: "with face"}});
    if (mode === "contact") setTimeout(() => post({method: "contacts"}), 800);
  }, 500);
</script></head><body>flow end</body></html>)";

// The test follows links of the page during its run, with a run of three actions.
const char* const kLinksPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>links</title>
<script>
  window.onNativeCall = function (text) {
    const answer = JSON.parse(text);
    fetch("/demo/report", {method: "POST", headers: {"Content-Type": "application/json"},
                           body: JSON.stringify({event: answer.method + "-answer", detail: answer.data})});
  };
  window.follow = function (url) {
    const a = document.createElement("a");
    a.href = url;
    document.body.appendChild(a);
    a.click();
  };
  document.cookie = "token=flow-end; path=/";
  setTimeout(() => window.webkit.messageHandlers.ombsdk.postMessage({method: "face", data: [4, 1, 2]}), 500);
</script></head><body>links</body></html>)";

const char* const kLandedPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>landed</title>
<script>
  fetch("/demo/report", {method: "POST", headers: {"Content-Type": "application/json"},
                         body: JSON.stringify({event: "landed"})});
</script></head><body>landed</body></html>)";

// The step at which the SDK's log says a face request ended because its page let go ("the
// cookie read", "the presentation", ...; "the page's going" when it ended as its page went,
// with its screens up or on their way); empty when none did.
std::string stepWhereTheFaceRequestEnded(const std::string& log)
{
    const std::string mark = "face request ended";
    const size_t at = log.find(mark);
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size();
    if (log.compare(from, 4, " at ") != 0) return "the page's going";
    return log.substr(from + 4, log.find(':', from) - from - 4);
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

// Views of the SDK's screens and indicators in sight on the key window (not hidden): "picker",
// "liveness screens", "loading indicator" or "toast".
std::vector<std::string> visibleSDKViews()
{
    std::vector<std::string> shown;
    auto window = Application::sharedApplication().keyWindow();
    if (!window) return shown;
    for (const auto& view : window->subviews()) {
        if (view->isHidden()) continue;
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view)) {
            shown.push_back(hud->mode() == ProgressHUD::Mode::Text ? "toast" : "loading indicator");
            continue;
        }
        auto owner = view->owningViewController();
        if (std::dynamic_pointer_cast<ContactPickerViewController>(owner)) shown.push_back("picker");
        else if (std::dynamic_pointer_cast<NVMultipleLivenessController>(owner)) shown.push_back("liveness screens");
    }
    return shown;
}

size_t count(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

size_t occurrences(const std::string& text, const std::string& what, size_t from = 0)
{
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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
        cloud_ = std::make_unique<DemoLivenessCloud>();
        ASSERT_TRUE(cloud_->isListening());
        gateway_->setReportObserver([this](const nlohmann::json& report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(report);
        });
    }
    void TearDown() override
    {
        host_.reset();
        gateway_.reset();
        cloud_.reset();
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
                                                  {OmbrixSettings::kGatewayEndpoint, gateway_->origin()},
                                                  {NVLivenessSettings::kCloudEndpoint, cloud_->origin()}}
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

    // The cloud holds each check's answer until `release` holds (a minute at most), on the
    // cloud's own thread: a run cannot end by itself before the moment a test is about.
    void holdCloudAnswersUntil(std::function<bool()> release)
    {
        cloud_->setObserver([release = std::move(release)](const std::string&) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!release() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }

    // The container shown under the SDK's screens (the top of the presented navigation controller).
    static std::shared_ptr<OBMainViewController> containerUnderTheScreens()
    {
        std::shared_ptr<OBMainViewController> container;
        for (const auto& controller : presentedChain())
            if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller))
                container = std::dynamic_pointer_cast<OBMainViewController>(navigation->topViewController());
        return container;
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
    std::unique_ptr<DemoLivenessCloud> cloud_;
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
    // The cloud answers once the page has its contact. Were the run to end first, the loading
    // indicator would take the user's tap and the picker would leave with the run, its request
    // unanswered (as it should): that is not the case under test.
    holdCloudAnswersUntil([this] { return !reported("contacts-answer").empty(); });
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

TEST_F(FlowEnd, AReloadUnderTheCaptureScreenEndsTheRunAndTheNewPageGetsItsOwn)
{
    Log::Capture log;
    // Should the old run pass its actions before the reload commits (a busy machine may take
    // seconds to commit it), the cloud holds its check until the commit has been seen: the run
    // is still going when its document goes, which is the case under test.
    auto committed = std::make_shared<std::atomic<bool>>(false);
    holdCloudAnswersUntil([committed] { return committed->load(); });
    enter("mode=reload");
    ASSERT_TRUE(runUntil([&] { return log.text().find("action is") != std::string::npos; })) << "the run analyses frames";
    // The page reloads itself a moment into its first action.
    RunLoop::main().runUntil([] { return false; }, 0.3);
    ASSERT_TRUE(Ombrix::shareInstance()->multipleLiveness());
    auto container = containerUnderTheScreens();
    ASSERT_TRUE(container);
    container->wkWebView()->webView()->evaluateJavaScript("location.reload()", nullptr);

    ASSERT_TRUE(runUntil([&] { return log.text().find("face request ended") != std::string::npos; }))
        << "the run's request ends with its document";
    const size_t endedAt = log.text().find("face request ended");
    // The screens leave with the document, while the run's answer is still held.
    ASSERT_TRUE(runUntil([] { return count(visibleSDKViews(), "liveness screens") == 0 && !kitOrPickerPresented(); }, 10.0));
    EXPECT_TRUE(reported("face-answer").empty()) << "the old run was not answered";
    const size_t checksOfTheOldRun = cloud_->checksAnswered();
    committed->store(true);
    ASSERT_TRUE(runUntil([&] { return !reported("face-answer").empty(); })) << "the new document's face check is answered";
    ASSERT_TRUE(settled());
    EXPECT_EQ(reported("second-document").size(), 1u);
    const auto answers = reported("face-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("code", 0), 1) << "a run of its own, not a code 0: " << answers[0].dump();
    EXPECT_TRUE(gateway_->servesPhoto(answers[0].value("url", std::string())));
    EXPECT_EQ(gateway_->photos().size(), 1u) << "one photo, of the new document's run";
    EXPECT_EQ(cloud_->checksAnswered() - checksOfTheOldRun, 1u) << "one cloud check, of the new document's run";
    // Frames of the old run may have been on their way to the main thread at the end; its
    // camera sent no more (a running camera gives some thirty a second).
    const std::string text = log.text();
    const size_t nextRun = text.find("setJsonCommand", endedAt);
    ASSERT_NE(nextRun, std::string::npos);
    EXPECT_LE(occurrences(text.substr(endedAt, nextRun - endedAt), "action is"), 5u);
    EXPECT_TRUE(std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController()));
    EXPECT_FALSE(kitOrPickerPresented());
    EXPECT_TRUE(callbacks_.empty());
}

TEST_F(FlowEnd, OnePickerAtATimeThroughAReload)
{
    // Two "contacts" in one turn and a reload under the picker, with a request of the new page.
    size_t mostPickers = 0;
    RunLoop::Timer eyes([&] { mostPickers = std::max(mostPickers, count(visibleSDKViews(), "picker")); });
    eyes.startRepeating(0.02);
    Log::Capture log;
    enter("mode=pickers");
    // The person picks a contact only from the new document's picker.
    host_->holdContactTapUntil([this] { return !reported("second-document").empty(); });
    // The reload comes once the picker is up and still.
    ASSERT_TRUE(runUntil([] { return count(visibleSDKViews(), "picker") == 1 && !ViewController::isTransitionInProgress(); }))
        << "the picker shows";
    auto container = containerUnderTheScreens();
    ASSERT_TRUE(container);
    container->wkWebView()->webView()->evaluateJavaScript("location.reload()", nullptr);
    ASSERT_TRUE(runUntil([&] { return !reported("contacts-answer").empty(); })) << "the new page's contact";
    ASSERT_TRUE(settled());
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_EQ(mostPickers, 1u) << "one picker in sight at any moment";
    EXPECT_EQ(reported("second-document").size(), 1u);
    const auto answers = reported("contacts-answer");
    ASSERT_EQ(answers.size(), 1u) << "one answer, to the latest request";
    EXPECT_FALSE(answers[0].value("phone", std::string()).empty());
    const std::string text = log.text();
    EXPECT_NE(text.find("contacts request ended: a later one took over its picker"), std::string::npos);
    EXPECT_NE(text.find("contacts request ended: the page that asked is no longer shown"), std::string::npos);
    EXPECT_TRUE(std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController())) << "the page is shown";
    EXPECT_FALSE(kitOrPickerPresented());
    eyes.stop();
}

TEST_F(FlowEnd, ContactsAndCloseInOneTurnLeaveNothingOverTheHostsScreen)
{
    std::vector<std::string> shownAtCallback;
    bool afterCallback = false;
    std::vector<std::string> shownAfterCallback;
    // Looks taken while a picker was in sight: the close comes in the same script turn as the
    // contact request, so the picker on its way leaves the window at once.
    int pickerSeen = 0;
    RunLoop::Timer eyes([&] {
        const auto shown = visibleSDKViews();
        pickerSeen += count(shown, "picker") > 0 ? 1 : 0;
        if (afterCallback) shownAfterCallback.insert(shownAfterCallback.end(), shown.begin(), shown.end());
    });
    eyes.startRepeating(0.02);
    enter("mode=contactclose");
    Ombrix::shareInstance()->setCallback([&](const std::optional<nlohmann::json>& result) {
        callbacks_.push_back(result);
        shownAtCallback = visibleSDKViews();
        afterCallback = true;
    });
    ASSERT_TRUE(runUntil([&] { return !callbacks_.empty(); }));
    ASSERT_TRUE(settled());
    RunLoop::main().runUntil([] { return false; }, 0.3);
    eyes.stop();
    EXPECT_EQ(callbacks_, (std::vector<std::optional<nlohmann::json>>{nlohmann::json{{"closed", "with contacts"}}}));
    EXPECT_TRUE(shownAtCallback.empty()) << shownAtCallback.size() << " SDK views in sight at the callback";
    EXPECT_TRUE(shownAfterCallback.empty()) << shownAfterCallback.size() << " SDK views in sight after the callback";
    EXPECT_LE(pickerSeen, 2) << "looks of 20 ms with the picker in sight";
    EXPECT_FALSE(kitOrPickerPresented());
}

TEST_F(FlowEnd, ALinkToA204OrADownloadDuringARunKeepsThePageAndItsRun)
{
    // Another site of the flow answers one link with 204 and another with an attachment.
    ombrix::test::LoopbackServer elsewhere;
    elsewhere.setReply("/nothing", ombrix::test::Reply{204, {}, {}});
    elsewhere.setReply("/receipt", ombrix::test::Reply{200,
                                                       {{"Content-Type", "text/plain"},
                                                        {"Content-Disposition", "attachment; filename=\"receipt.txt\""}},
                                                       ombrix::test::bytes("a receipt")});
    // The run goes on until both links were followed.
    std::atomic<bool> linksFollowed{false};
    cloud_->setObserver([&linksFollowed](const std::string&) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!linksFollowed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::ofstream(folder_ / "web" / "index.html") << kLinksPage;
    Log::Capture log;
    enter("mode=links");
    ASSERT_TRUE(runUntil([&] { return log.text().find("action is") != std::string::npos; })) << "the run analyses frames";
    std::shared_ptr<OBMainViewController> container;
    for (const auto& controller : presentedChain())
        if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller))
            container = std::dynamic_pointer_cast<OBMainViewController>(navigation->topViewController());
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    const auto document = web->navigationGeneration();
    for (const char* path : {"/nothing", "/receipt"}) {
        SCOPED_TRACE(path);
        const size_t asked = elsewhere.requestCount();
        web->evaluateJavaScript("follow(" + nlohmann::json(elsewhere.baseURL() + path).dump() + ")", nullptr);
        ASSERT_TRUE(runUntil([&] { return elsewhere.requestCount() > asked; }, 20.0)) << "the link was followed";
        ASSERT_TRUE(runUntil([&] { return !web->isMainFrameNavigationUnderWay(); }, 20.0));
    }
    EXPECT_TRUE(runUntil([&] { return log.text().find("download refused: " + elsewhere.baseURL() + "/receipt") != std::string::npos; },
                         20.0));
    linksFollowed = true;

    ASSERT_TRUE(runUntil([&] { return !reported("face-answer").empty(); })) << "the run ends";
    ASSERT_TRUE(settled());
    const auto answers = reported("face-answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("code", 0), 1) << "the same page is answered: " << answers[0].dump();
    EXPECT_EQ(gateway_->photos().size(), 1u);
    EXPECT_EQ(web->navigationGeneration(), document) << "no other document was shown: no failure page";
    EXPECT_EQ(log.text().find("face request ended"), std::string::npos);
    EXPECT_EQ(filesNamed("receipt.txt"), 0u) << "nothing was saved in the home folder";
    EXPECT_TRUE(std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController()));
    EXPECT_FALSE(kitOrPickerPresented());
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
    // The run cannot succeed before the close button is clicked: the cloud holds its answer
    // until the page has its answer (up to the check's own time-out).
    holdCloudAnswersUntil([this] { return !reported("face-answer").empty(); });
    Log::Capture log;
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
    }));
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
    // The server shows the screen (and the window takes clicks where it lies) before the click.
    window->screenshot();
    const auto& close = screen->btnBack();
    const Rect place = close->convertRectToView(close->bounds(), nullptr);
    ASSERT_TRUE(ombrix::test::xClick(window->gtkWindow(), place.origin.x + place.size.width / 2, place.origin.y + place.size.height / 2));
    ASSERT_TRUE(runUntil([&] { return !reported("face-answer").empty(); })) << "the run ends\n" << log.text();
    EXPECT_EQ(reported("face-answer")[0].value("code", -1), 0) << log.text();
    ASSERT_TRUE(settled());
    ASSERT_FALSE(kitOrPickerPresented());

    // Without a click, the keys go on into the input.
    EXPECT_TRUE(runUntil(typing, 20.0)) << "the page has the keyboard back";
    ASSERT_TRUE(ombrix::test::xType("cd"));
    EXPECT_TRUE(runUntil([&] { return field() == "abcd"; }, 20.0)) << field();
}

} // namespace
