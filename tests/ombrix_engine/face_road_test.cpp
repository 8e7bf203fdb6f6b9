// The face road's ways out, end to end on the real web engine, kit and liveness engine, under a
// virtual display: the demo host (demo/DemoHost) enters the SDK with the sample page served by a
// loopback gateway, the page asks for a face check, the painted user plays the camera, and the
// run ends without a photo because
//   - the user closes the capture screen with its close button: a tap in the view tree, or a
//     click of the X pointer on the cross that the window shows,
//   - the cloud credentials are empty and the user taps the failure alert's action,
//   - the gateway refuses the photo upload (status 500, or its own result code),
//   - the user clicks the close button as the cloud check goes out: no photo may reach the
//     gateway then.
// Each time the page must receive exactly one face answer, with code 0, and no liveness screen
// may be left. The page tells its gateway what it received ("/demo/report"); that is what is
// checked here, together with the screens at the moment the answer arrived.
// A page that asks again inside its code-1 answer (another face check, or a contact) while the
// liveness screens are still leaving must have the new request served and answered as well.

#include "Classes/Ombrix.hpp"
#include "Classes/OmbrixSettings.hpp"
#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessController.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/UI/AlertController.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ProgressHUD.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/UI/WindowHost.hpp"
#include "demo/DemoGateway.hpp"
#include "demo/DemoHost.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/XClick.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <unistd.h>

using namespace ombrix;
using ombrix::demo::DemoGateway;
using ombrix::demo::DemoHost;
using ombrix::demo::DemoOptions;
using ombrix::test::LoopbackServer;
using ombrix::test::Reply;

namespace {

// Seconds a run may take: the painted user passes the three actions in well under this.
constexpr double kRunTimeout = 75.0;

// True when a liveness screen (the plan controller, the capture screen or an alert over them) is
// anywhere in what the key window presents.
bool livenessOnScreen()
{
    if (Ombrix::shareInstance()->multipleLiveness()) return true;
    auto window = Application::sharedApplication().keyWindow();
    for (auto controller = window ? window->rootViewController() : nullptr; controller;
         controller = controller->presentedViewController()) {
        if (std::dynamic_pointer_cast<NVMultipleLivenessController>(controller) ||
            std::dynamic_pointer_cast<NVLivefaceViewController>(controller) ||
            std::dynamic_pointer_cast<AlertController>(controller))
            return true;
    }
    return false;
}

// A tap in the key window at the middle of `view`, as the window host sends a click.
bool tapInKeyWindow(const std::shared_ptr<View>& view)
{
    auto window = Application::sharedApplication().keyWindow();
    if (!view || !window || view->isHidden()) return false;
    const Rect frame = view->convertRectToView(view->bounds(), window.get());
    return window->sendTap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
}

// Clicks the first pointer button with the X pointer (xdotool) at a point of the host's window,
// in points (the window shows one pixel per point): the press and the release go through the X
// server to the window host, as a person's click does.
bool xClick(WindowHost& host, Point point) { return ombrix::test::xClick(host.gtkWindow(), point.x, point.y); }

// Dark pixels (the close cross on the white capture screen) in `area` (points) of what the X
// server shows of the host's window; -1 without a picture.
int darkPixelsOnTheDisplay(const WindowHost& host, const Rect& area)
{
    const ImageRef shot = host.screenshot(); // one pixel per point
    if (!shot) return -1;
    int dark = 0;
    for (int y = static_cast<int>(area.origin.y); y < static_cast<int>(area.origin.y + area.size.height); ++y)
        for (int x = static_cast<int>(area.origin.x); x < static_cast<int>(area.origin.x + area.size.width); ++x) {
            const uint8_t* p = shot->pixelAt(x, y);
            dark += p && p[0] + p[1] + p[2] < 3 * 128;
        }
    return dark;
}

// What the page said about the face answers it received.
struct FaceAnswers {
    std::vector<nlohmann::json> answers;      // the "detail" of each "face-answer" report
    std::vector<bool> livenessGoneAtAnswer;   // the screens when each report came in
};

// A gateway that serves the sample page and hears its reports like the demo's, but answers the
// photo upload with `refusal`.
class RefusingGateway {
public:
    explicit RefusingGateway(Reply refusal)
    {
        server_.setReply(DemoGateway::kUploadPath, std::move(refusal));
        server_.setHandler([this](const test::RecordedRequest& request) { return handle(request); });
    }
    std::string origin() const { return server_.baseURL(); }
    std::string startURL() const { return origin() + "/index.html?auto=1"; }
    size_t uploadsRefused() const
    {
        size_t count = 0;
        for (const auto& request : server_.requests()) count += request.path == DemoGateway::kUploadPath;
        return count;
    }
    void setReportObserver(DemoGateway::ReportObserver observer)
    {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

private:
    Reply handle(const test::RecordedRequest& request)
    {
        if (request.method == "POST" && request.path == DemoGateway::kReportPath) {
            auto report = nlohmann::json::parse(request.bodyText(), nullptr, false);
            DemoGateway::ReportObserver observer;
            {
                std::lock_guard lock(mutex_);
                observer = observer_;
            }
            if (observer && report.is_object()) observer(report);
            return Reply{200, {{"Content-Type", "application/json"}}, test::bytes("{}")};
        }
        static const std::vector<std::pair<std::string, std::string>> files = {
            {"/index.html", "text/html; charset=utf-8"},
            {"/flow.js", "text/javascript; charset=utf-8"},
            {"/flow.css", "text/css; charset=utf-8"}};
        for (const auto& [path, type] : files) {
            if (request.method != "GET" || request.path != path) continue;
            std::ifstream in(std::string(OMBRIX_DEMO_DIR) + "/web" + path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            return Reply{200, {{"Content-Type", type}}, test::bytes(text.str())};
        }
        return Reply{404, {}, {}};
    }

    mutable std::mutex mutex_;
    DemoGateway::ReportObserver observer_; // guarded by mutex_
    LoopbackServer server_;
};

class FaceRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!WindowHost::displayAvailable()) GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
        folder_ = std::filesystem::path(::testing::TempDir()) / ("ombrix_face_road_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        UserDefaults::standardUserDefaults().setPath((folder_ / "UserDefaults.json").string());
        Ombrix::resetProcessStateForTesting();
    }
    void TearDown() override
    {
        host_.reset();
        Ombrix::resetProcessStateForTesting();
        Settings::shared().resetAll();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The demo host, with `settings` (key to string) as its settings file when not empty.
    void makeHost(const nlohmann::json& settings, double timeoutSeconds = kRunTimeout)
    {
        DemoOptions options;
        options.picturesDir = (folder_ / "pictures").string();
        options.timeoutSeconds = timeoutSeconds;
        if (!settings.empty()) {
            const auto file = folder_ / "settings.json";
            std::ofstream(file) << settings.dump();
            options.settingsFile = file.string();
        }
        host_ = std::make_unique<DemoHost>(options);
        std::string error;
        ASSERT_TRUE(host_->setUp(&error)) << error;
    }

    // Called (on a server thread) with each page report: face answers are noted on the main
    // thread together with whether a liveness screen was still up.
    DemoGateway::ReportObserver reportObserver()
    {
        return [this](const nlohmann::json& report) {
            if (report.value("event", std::string()) != "face-answer") return;
            RunLoop::main().dispatch([this, report] {
                seen_.answers.push_back(report.contains("detail") ? report["detail"] : nlohmann::json());
                seen_.livenessGoneAtAnswer.push_back(!livenessOnScreen());
            });
        };
    }

    using ScreenStep = std::function<bool(const std::shared_ptr<NVLivefaceViewController>&)>;

    // The user closes the capture screen with `press` (true when it pressed) as soon as the screen
    // has arrived (its presentation has ended) and `seen` holds (what the user waits to see), long
    // before the painted face (half a second per pose) could pass every action. The user looks on
    // each tick of a timer and presses once. Runs the flow; true when the close button was pressed.
    bool closeTheCaptureScreen(const ScreenStep& seen, const ScreenStep& press)
    {
        bool pressed = false;
        bool looking = false;
        RunLoop::Timer user([&] {
            // A look may serve the main loop (a screenshot waits for a frame to be drawn), in
            // which this timer can fire again: one look at a time, one press in all.
            if (pressed || looking) return;
            auto plan = Ombrix::shareInstance()->multipleLiveness();
            auto screen = plan ? plan->livefaceVC() : nullptr;
            if (!screen || !screen->isViewLoaded() || !screen->btnBack() || ViewController::isTransitionInProgress()) return;
            looking = true;
            if (seen(screen)) pressed = press(screen);
            looking = false;
        });
        user.startRepeating(0.1);
        runFlow();
        user.stop();
        return pressed;
    }

    // Enters the SDK as the demo does and runs until the page closed the flow (or the time-out).
    void runFlow()
    {
        Ombrix::setPresentMode(true);
        Ombrix::enterWithParam(nlohmann::json{{"url", host_->startURL()}},
                               [this](const std::optional<nlohmann::json>& result) {
                                   callbacks_.push_back(result);
                                   host_->hostCallback(result);
                               });
        host_->run();
    }

    // Exactly one face answer with code 0 and no photo, with no liveness screen up then or now,
    // and the page closed the flow as not verified.
    void expectOneFailedAnswer()
    {
        ASSERT_EQ(seen_.answers.size(), 1u) << "face answers the page received";
        EXPECT_EQ(seen_.answers[0], (nlohmann::json{{"code", 0}, {"url", ""}}));
        EXPECT_TRUE(seen_.livenessGoneAtAnswer[0]) << "a liveness screen was still up when the page got its answer";
        EXPECT_FALSE(livenessOnScreen());
        ASSERT_EQ(callbacks_.size(), 1u) << "the page closes the flow after its answer";
        ASSERT_TRUE(callbacks_[0] && callbacks_[0]->is_object());
        EXPECT_EQ(callbacks_[0]->value("result", std::string()), "not-verified");
    }

    std::filesystem::path folder_;
    std::unique_ptr<DemoHost> host_;
    FaceAnswers seen_;
    std::vector<std::optional<nlohmann::json>> callbacks_;
};

TEST_F(FaceRoad, CloseButtonOnTheCaptureScreenAnswersCodeZeroOnce)
{
    makeHost({});
    ASSERT_TRUE(host_->gateway());
    host_->gateway()->setReportObserver(reportObserver());

    const bool tapped = closeTheCaptureScreen([](const auto&) { return true; },
                                              [](const auto& screen) { return tapInKeyWindow(screen->btnBack()); });

    EXPECT_TRUE(tapped) << "the capture screen's close button was never shown";
    expectOneFailedAnswer();
}

TEST_F(FaceRoad, CloseButtonClickedInTheWindowAnswersCodeZeroOnce)
{
    makeHost({});
    ASSERT_TRUE(host_->gateway());
    ASSERT_TRUE(host_->windowHost());
    host_->gateway()->setReportObserver(reportObserver());
    WindowHost& window = *host_->windowHost();

    // Once the display shows the cross (the X server has the window and its picture), the user
    // clicks it with the pointer.
    int crossPixels = -1;
    uint64_t tapsBefore = 0;
    auto closeButtonPlace = [](const std::shared_ptr<NVLivefaceViewController>& screen) {
        auto keyWindow = Application::sharedApplication().keyWindow();
        const auto& button = screen->btnBack();
        return keyWindow ? button->convertRectToView(button->bounds(), keyWindow.get()) : Rect{};
    };
    const bool clicked = closeTheCaptureScreen(
        [&](const auto& screen) {
            crossPixels = darkPixelsOnTheDisplay(window, closeButtonPlace(screen));
            return crossPixels > 44 * 44 / 30;
        },
        [&](const auto& screen) {
            const Rect place = closeButtonPlace(screen);
            tapsBefore = window.tapsTaken();
            return xClick(window, {place.origin.x + place.size.width / 2, place.origin.y + place.size.height / 2});
        });

    ASSERT_TRUE(clicked) << "the display never showed the close button's cross (dark pixels " << crossPixels << ")";
    EXPECT_GT(window.tapsTaken(), tapsBefore) << "the click reached no control";
    expectOneFailedAnswer();
}

TEST_F(FaceRoad, CloseClickedAsTheCloudCheckGoesOutUploadsNoPhoto)
{
    makeHost({});
    ASSERT_TRUE(host_->gateway());
    ASSERT_TRUE(host_->windowHost());
    host_->gateway()->setReportObserver(reportObserver());
    WindowHost& window = *host_->windowHost();

    // The painted user passes every action; the capture screen's spinner comes up as the cloud
    // check goes out, and the user clicks the cross with the pointer right then.
    bool clicked = false;
    RunLoop::Timer user([&] {
        auto plan = Ombrix::shareInstance()->multipleLiveness();
        auto screen = plan ? plan->livefaceVC() : nullptr;
        auto keyWindow = Application::sharedApplication().keyWindow();
        if (clicked || !screen || !screen->loadignView() || !keyWindow) return;
        const auto& button = screen->btnBack();
        const Rect place = button->convertRectToView(button->bounds(), keyWindow.get());
        clicked = xClick(window, {place.origin.x + place.size.width / 2, place.origin.y + place.size.height / 2});
    });
    user.startRepeating(0.01);
    runFlow();
    user.stop();

    ASSERT_TRUE(clicked) << "the run never reached its cloud check";
    EXPECT_TRUE(host_->gateway()->photos().empty()) << "the photo left after the close";
    expectOneFailedAnswer();
}

TEST_F(FaceRoad, EmptyCloudCredentialsEndThroughTheAlertWithCodeZeroOnce)
{
    makeHost({{NVLivenessSettings::kCloudApiId, ""}, {NVLivenessSettings::kCloudApiSecret, ""}});
    ASSERT_TRUE(host_->gateway());
    host_->gateway()->setReportObserver(reportObserver());

    // The user taps the failure alert's only action.
    int alertsTapped = 0;
    std::weak_ptr<AlertController> lastAlert;
    RunLoop::Timer user([&] {
        auto alert = std::dynamic_pointer_cast<AlertController>(Ombrix::ob_topViewController());
        if (!alert || alert == lastAlert.lock() || alert->actionButtons().empty()) return;
        if (tapInKeyWindow(alert->actionButtons()[0])) {
            lastAlert = alert;
            ++alertsTapped;
        }
    });
    user.startRepeating(0.2);
    runFlow();
    user.stop();

    EXPECT_EQ(alertsTapped, 1) << "failure alerts the user had to tap";
    expectOneFailedAnswer();
}

// How the gateway refuses the photo: a server error, or its own result code in a 200 reply.
struct Refusal {
    const char* name;
    int status;
    const char* contentType;
    const char* body;
};

class FaceRoadRefusedUpload : public FaceRoad, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FaceRoadRefusedUpload, AnswersCodeZeroOnce)
{
    const Refusal& refusal = GetParam();
    RefusingGateway gateway(Reply{refusal.status, {{"Content-Type", refusal.contentType}}, test::bytes(refusal.body)});
    gateway.setReportObserver(reportObserver());
    makeHost({{DemoOptions::kStartURLKey, gateway.startURL()}, {OmbrixSettings::kGatewayEndpoint, gateway.origin()}});
    runFlow();

    EXPECT_EQ(gateway.uploadsRefused(), 1u) << "the painted user passed the check and the photo went up once";
    expectOneFailedAnswer();
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, FaceRoadRefusedUpload,
    ::testing::Values(Refusal{"ServerError", 500, "text/html", "<html><body>Internal Server Error</body></html>"},
                      Refusal{"ResultCode", 200, "application/json", R"({"Result":500,"Content":"upload refused"})"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A page that runs its `steps` ("face" or "contacts", comma-separated) one after another, each
// asked inside the answer to the one before, then closes the flow; it reports every answer.
const char* const kAskAgainPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>again</title>
<script>
  const steps = (new URLSearchParams(location.search).get("steps") || "").split(",");
  let next = 0;
  function report(event, detail) {
    return fetch("/demo/report", {method: "POST", headers: {"Content-Type": "application/json"},
                                  body: JSON.stringify({event: event, detail: detail})}).catch(() => {});
  }
  function ask() {
    const step = steps[next++];
    const post = (body) => window.webkit.messageHandlers.ombsdk.postMessage(body);
    if (step === "face") post({method: "face", data: [4]});
    else if (step === "contacts") post({method: "contacts"});
    else report("closing").then(() => post({method: "close", data: {answered: next - 1}}));
  }
  window.onNativeCall = function (text) {
    const answer = JSON.parse(text);
    report(answer.method + "-answer", answer.data);
    ask();
  };
  document.cookie = "token=ask-again; path=/";
  setTimeout(ask, 500);
</script></head><body>again</body></html>)";

struct AskAgain {
    const char* name;
    const char* steps;
};

class FaceRoadAskAgain : public FaceRoad, public ::testing::WithParamInterface<AskAgain> {};

TEST_P(FaceRoadAskAgain, RequestRightAfterTheFaceAnswerIsServed)
{
    const std::filesystem::path web = folder_ / "web";
    std::filesystem::create_directories(web);
    std::ofstream(web / "index.html") << kAskAgainPage;
    DemoGateway gateway(web.string());
    ASSERT_TRUE(gateway.isListening());
    std::vector<std::pair<std::string, nlohmann::json>> answers; // event, detail; on the main thread
    gateway.setReportObserver([&answers](const nlohmann::json& report) {
        const std::string event = report.value("event", std::string());
        const nlohmann::json detail = report.contains("detail") ? report["detail"] : nlohmann::json();
        RunLoop::main().dispatch([&answers, event, detail] {
            if (event.size() > 7 && event.compare(event.size() - 7, 7, "-answer") == 0) answers.emplace_back(event, detail);
        });
    });
    makeHost({{DemoOptions::kStartURLKey, gateway.origin() + "/index.html?steps=" + GetParam().steps},
              {OmbrixSettings::kGatewayEndpoint, gateway.origin()}},
             2 * kRunTimeout);
    runFlow();
    RunLoop::main().runUntil([] { return false; }, 0.5); // the last reports

    const std::string steps = GetParam().steps;
    ASSERT_EQ(answers.size(), 2u) << "each request got its answer";
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [event, detail] = answers[i];
        const bool face = i == 0 || steps.rfind("face,face", 0) == 0;
        ASSERT_EQ(event, face ? "face-answer" : "contacts-answer");
        if (face) {
            EXPECT_EQ(detail.value("code", 0), 1);
            EXPECT_TRUE(gateway.servesPhoto(detail.value("url", std::string()))) << detail.dump();
        } else {
            EXPECT_FALSE(detail.value("phone", std::string()).empty()) << detail.dump();
        }
    }
    if (steps.rfind("face,face", 0) == 0) {
        EXPECT_EQ(gateway.photos().size(), 2u);
        EXPECT_NE(answers[0].second["url"], answers[1].second["url"]) << "the second check has its own photo";
    }
    EXPECT_FALSE(livenessOnScreen());
    auto home = host_->homeScreen();
    EXPECT_FALSE(home->presentedViewController()) << "the flow's screens are all gone";
    auto window = Application::sharedApplication().keyWindow();
    ASSERT_TRUE(window);
    for (const auto& view : window->subviews()) {
        if (std::dynamic_pointer_cast<ProgressHUD>(view)) continue;
        EXPECT_EQ(view->owningViewController(), home) << "a view left in the window";
    }
    ASSERT_EQ(callbacks_.size(), 1u);
    EXPECT_EQ(callbacks_[0], (nlohmann::json{{"answered", 2}}));
}

INSTANTIATE_TEST_SUITE_P(Page, FaceRoadAskAgain,
                         ::testing::Values(AskAgain{"FaceAgain", "face,face"}, AskAgain{"Contact", "face,contacts"}),
                         [](const ::testing::TestParamInfo<AskAgain>& info) { return std::string(info.param.name); });

} // namespace
