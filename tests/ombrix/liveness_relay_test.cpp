// The liveness launch and relay with the real plan controller and capture screen (the build
// tree's liveness bundle, no camera), a loopback gateway, and the kit's
// events played to the entry: answers, retries, toasts, failure alerts and the ways out.

#include "ContainerFixture.hpp"

#include "Classes/OBBridgeRequest.hpp"

#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/UI/AlertController.hpp"
#include "Platform/UI/Screen.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <atomic>
#include <fstream>

using namespace ombrix;
using ombrix::test::bytes;
using ombrix::test::LoopbackServer;
using ombrix::test::Reply;

namespace {

// The code-0 answer with an empty url that a cancelled, refused, failed or out-of-retries face
// request receives in these cases. It is compared string for string with what the delivery hands
// over, so key order and spacing must match exactly.
const std::string kCancelAnswer = R"({"method":"face","data":{"code":0,"url":""}})";

// Each test gets a loopback gateway as the upload endpoint, the liveness bundle from the build
// tree, a camera provider with no camera, and a pair of cloud credentials. Answers delivered to a
// face request made through request() collect in answers_ in arrival order.
class LivenessRelay : public ContainerFixture {
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        // The current framework bundle path is saved before it is overridden, so TearDown can put
        // it back for whatever runs after this suite.
        previousFramework_ = Bundle::frameworkBundle()->bundlePath();
        Bundle::setFrameworkBundlePath(OMBRIX_RESOURCES_BUILD_DIR);
        // No camera: the run reports failure 1, which the entry ignores, so only the events played
        // here drive the relay.
        CameraProvider::setShared(CameraProvider::noCamera());
        // Both credentials are non-empty fixed strings. LaunchPresentsThePlanWithTheCommand
        // expects this id on the plan and a prefix of the secret absent from the log.
        // EmptyCredentialsEndWithOneAnswer blanks the id.
        Settings::shared().set(NVLivenessSettings::kCloudApiId, "0123456789abcdef0123456789abcdef");
        Settings::shared().set(NVLivenessSettings::kCloudApiSecret, "fedcba9876543210fedcba9876543210");
        // Every upload goes to gateway_, so the tests can count, stall, release or answer it.
        Settings::shared().set(OmbrixSettings::kGatewayEndpoint, gateway_.baseURL());
    }
    void TearDown() override
    {
        // Settling first lets pending dismissals, toast fades and deliveries run while the test's
        // camera provider and bundle are still in place. The resets then undo SetUp in reverse
        // order.
        settle();
        CameraProvider::setShared(nullptr);
        Bundle::setFrameworkBundlePath(previousFramework_);
        ContainerFixture::TearDown();
    }

    // A face request from the page, its plan controller presented and started.
    std::shared_ptr<NVMultipleLivenessController> request(const nlohmann::json& codes = {1, 2})
    {
        // The delivery closure captures this and appends each answer to answers_. An empty
        // answers_ after a step therefore means the request is still open or ended without an
        // answer.
        Ombrix::showLiveNessWithTypeList(codes, OBBridgeRequest::withDelivery("face", [this](const std::string& answer) {
                                             answers_.push_back(answer);
                                         }));
        // Settling runs the presentation. The returned plan controller is null when nothing could
        // be presented, as in PresentationsThatCannotBeMadeEndTheirRequests.
        settle();
        return Ombrix::shareInstance()->multipleLiveness();
    }
    static std::shared_ptr<NVImageArray> photos()
    {
        auto images = std::make_shared<NVImageArray>();
        // 8 × 8 pixels at 4 bytes each gives 256 bytes, all 200. Image::make is given 32 as the
        // last argument. The one image gives the success path a photo to upload, while
        // SuccessWithoutAnImageRestartsSilently passes an empty array instead.
        std::vector<uint8_t> pixels(8 * 8 * 4, 200);
        images->addObject(Image::make(8, 8, std::move(pixels), 32));
        return images;
    }
    // Plays the kit's success event, waits for the upload to end and lets the screens settle;
    // gives the toasts shown when the reply came.
    std::vector<std::string> succeed()
    {
        // The request count is taken before the event, so the wait below is for exactly one new
        // upload and not one left over from an earlier row.
        const size_t before = gateway_.requestCount();
        Ombrix::shareInstance()->multiLivenessDidSuccessfulGetData(std::nullopt, photos(), std::nullopt);
        // EXPECT is used here instead of ASSERT because this helper returns a value, and gtest's
        // ASSERT macros only compile in functions returning void.
        EXPECT_TRUE(gateway_.waitForRequests(before + 1));
        // A HUD count of zero means the loading indicator is gone and the reply has been handled.
        // Toasts are read before settle() so that none has faded yet.
        EXPECT_TRUE(runUntil([&] { return Ombrix::shareInstance()->hudCount() == 0; }));
        const auto shown = toasts();
        settle();
        return shown;
    }
    std::vector<std::string> toasts() const
    {
        // Only ProgressHUDs in Text mode count as toasts, so the loading indicator is skipped. A
        // toast without detail text reads as an empty string.
        std::vector<std::string> texts;
        for (const auto& view : window_->subviews())
            if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view); hud && hud->mode() == ProgressHUD::Mode::Text)
                texts.push_back(hud->detailsLabel()->text().value_or(""));
        return texts;
    }
    // Only the controller presented directly by the host screen is checked. A plan presented above
    // another screen, as in the LivenessFromPage chains, does not count here.
    bool livenessOnScreen() const { return std::dynamic_pointer_cast<NVMultipleLivenessController>(hostScreen_->presentedViewController()) != nullptr; }

    // Serves the upload path with whatever reply setReply last set. It can also stall and release
    // that path, and counts requests and abandoned uploads.
    LoopbackServer gateway_;
    // Grows by one per answer. Tests clear it per row so the comparisons see only that row's
    // request.
    std::vector<std::string> answers_;
    std::string previousFramework_;
};

} // namespace

// For the type list {3, 3, 1}, the expected command has a three-step sequence, outType "singleImg"
// and Complexity 1. The plan is presented full screen straight from the host screen.
TEST_F(LivenessRelay, LaunchPresentsThePlanWithTheCommand)
{
    // Log::Capture collects log text from here to the end of the scope, so both the OK line and
    // the absence of the secret are checked against the launch's output.
    Log::Capture log;
    auto plan = request({3, 3, 1});
    ASSERT_TRUE(plan);
    EXPECT_EQ(hostScreen_->presentedViewController(), plan);
    EXPECT_EQ(plan->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(nlohmann::json::parse(*plan->strJsonCommand()),
              nlohmann::json({{"sequence", {"NOD", "NOD", "NOD"}}, {"outType", "singleImg"}, {"Complexity", 1}}));
    EXPECT_EQ(plan->appId(), "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(plan->bVoicePromptOn());
    EXPECT_NE(log.text().find("======LiveNess setJsonCommand:OK"), std::string::npos);
    // "fedcba98" is the first eight characters of the secret set in SetUp.
    EXPECT_EQ(log.text().find("fedcba98"), std::string::npos) << "the secret is never logged";
    // Presenting the run answers nothing, so the request stays open until a kit event arrives.
    EXPECT_TRUE(answers_.empty());
}

TEST_F(LivenessRelay, UploadRepliesAnswerThePage)
{
    // Each row gives the reply served at the upload path, the exact answer string the page should
    // get, and the one toast expected, or nullptr for none.
    struct Row {
        const char* name;
        Reply reply;
        std::string answer;
        const char* toast;
    };
    // Result 200 and Result 0 both give code 1 with Content as the url. An empty object gives code
    // 1 with an empty url. Result 500 and a null Result give code 0 with the first toast text.
    // HTTP status 500 gives code 0 with the second text. The quote row checks that single and
    // double quotes reach the page JSON-escaped.
    const Row rows[] = {
        {"accepted", {200, {}, bytes(R"({"Result":200,"Content":"https://cdn.example.com/f.jpeg"})")},
         R"({"method":"face","data":{"code":1,"url":"https://cdn.example.com/f.jpeg"}})", nullptr},
        {"Result 0", {200, {}, bytes(R"({"Result":0,"Content":"u"})")}, R"({"method":"face","data":{"code":1,"url":"u"}})", nullptr},
        {"no Result, no Content", {200, {}, bytes(R"({})")}, R"({"method":"face","data":{"code":1,"url":""}})", nullptr},
        {"a quote in the URL", {200, {}, bytes(R"({"Result":200,"Content":"a'b\"c"})")},
         R"({"method":"face","data":{"code":1,"url":"a'b\"c"}})", nullptr},
        {"Result 500", {200, {}, bytes(R"({"Result":500})")}, kCancelAnswer, "上传照片失败，请再试一次！"},
        {"Result null", {200, {}, bytes(R"({"Result":null})")}, kCancelAnswer, "上传照片失败，请再试一次！"},
        {"status 500", {500, {}, bytes("{}")}, kCancelAnswer, "网络错误，请稍后再试！"},
    };
    // Each row starts a fresh request in the same fixture. No row here makes the reply unreadable,
    // so the retry counter stays untouched across rows.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        answers_.clear();
        gateway_.setReply(Ombrix::kUploadLocation, row.reply);
        ASSERT_TRUE(request());
        const auto shown = succeed();
        ASSERT_EQ(answers_.size(), 1u);
        EXPECT_EQ(answers_.front(), row.answer);
        // Every listed outcome, accepted or not, dismisses the liveness screens.
        EXPECT_FALSE(livenessOnScreen()) << "the liveness screens are gone";
        EXPECT_EQ(shown, row.toast ? std::vector<std::string>{row.toast} : std::vector<std::string>{});
        const auto upload = gateway_.requests().back();
        EXPECT_EQ(upload.path, Ombrix::kUploadLocation);
        // Waiting for this row's toast to fade keeps it out of the next row's toasts() result.
        settle(8); // toasts fade
    }
}

// An HTML body is not readable JSON. Each of the first two such replies shows the upload-failure
// toast, restarts the run on screen and raises livenessReTryCount to 1 and then 2. The third ends
// the request with code 0.
TEST_F(LivenessRelay, UnreadableRepliesRetryTwiceInAProcess)
{
    gateway_.setReply(Ombrix::kUploadLocation, {200, {}, bytes("<html>oops</html>")});
    auto plan = request();
    ASSERT_TRUE(plan);
    // The same plan stays presented across both retries. The counter reaching 1 and then 2 shows
    // each unreadable reply spent exactly one retry.
    for (int retry = 1; retry <= 2; ++retry) {
        EXPECT_EQ(succeed(), std::vector<std::string>{"上传照片失败，请再试一次！"});
        EXPECT_TRUE(answers_.empty());
        EXPECT_TRUE(livenessOnScreen()) << "restarted, still on screen";
        EXPECT_EQ(Ombrix::shareInstance()->livenessReTryCount(), retry);
    }
    // With two retries spent, the third unreadable reply is not retried.
    succeed();
    EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
    EXPECT_FALSE(livenessOnScreen());
    // The counter is never reset: the next request in this process gets no retry.
    answers_.clear();
    // A new request in the same process starts with the counter still at 2. A single unreadable
    // reply therefore answers code 0 at once.
    ASSERT_TRUE(request());
    succeed();
    EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
}

TEST_F(LivenessRelay, EveryCancelAnswersOnce)
{
    // The capture screen's close button dismisses the screens itself; the kit's cancel follows.
    auto plan = request();
    ASSERT_TRUE(plan);
    auto screen = plan->livefaceVC();
    ASSERT_TRUE(screen);
    // The test's own references are dropped next, so only the SDK's references keep the screens
    // alive while they are dismissed.
    screen->btnBackTapped();
    plan.reset();
    screen.reset();
    settle();
    EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
    EXPECT_FALSE(livenessOnScreen());

    // A cancel that arrives once the plan controller is gone still answers, once.
    answers_.clear();
    ASSERT_TRUE(request());
    // The plan is dismissed behind the kit's back. Both cancels below then find no plan
    // controller. Only one answer is expected, so the first cancel ends the request and the second
    // finds it closed.
    Ombrix::shareInstance()->multipleLiveness()->dismissViewControllerAnimated(false);
    settle();
    Ombrix::shareInstance()->multiLivenessDidCancel();
    Ombrix::shareInstance()->multiLivenessDidCancel();
    settle();
    EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
}

// InTheCheckMark hands the success to the capture screen and runs one turn before the close.
// PlanTurnPending hands it to the plan controller and closes in the same turn. UploadUnderWay
// closes only once the gateway holds the upload. FlowClosedInThePlanTurn dismisses everything over
// the host screen instead of pressing the close button.
TEST_F(LivenessRelay, NothingOfTheRunLeavesAfterACancelWhateverTheGatewaysSpeed)
{
    // The run's success is on its way to the entry, or its photo on its way to the gateway,
    // when the user closes the capture screen (or the flow closes over the screens). No upload
    // may start after that, one under way is called off, and the page hears code 0 once, from
    // a fast gateway as from a slow one.
    enum class Point { InTheCheckMark, PlanTurnPending, UploadUnderWay, FlowClosedInThePlanTurn };
    struct Row {
        const char* name;
        Point point;
        bool slowGateway;
        // The number of uploads the gateway may see for this row. Only the row that waits for the
        // upload expects one.
        size_t uploads;
        std::vector<std::string> answers;
    };
    const std::vector<std::string> codeZero = {kCancelAnswer};
    const Row rows[] = {
        {"check mark, fast gateway", Point::InTheCheckMark, false, 0, codeZero},
        {"check mark, slow gateway", Point::InTheCheckMark, true, 0, codeZero},
        {"plan's turn, fast gateway", Point::PlanTurnPending, false, 0, codeZero},
        {"plan's turn, slow gateway", Point::PlanTurnPending, true, 0, codeZero},
        {"upload under way, slow gateway", Point::UploadUnderWay, true, 1, codeZero},
        // Nobody cancelled the request: the flow's own close answers for it.
        {"flow closed in the plan's turn", Point::FlowClosedInThePlanTurn, false, 0, {}},
    };
    // A cloud result for the kit's success callbacks. The relay tests elsewhere pass std::nullopt
    // here.
    const Data cloudAnswer = bytes("{\"hack\":false}");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        answers_.clear();
        gateway_.setReply(Ombrix::kUploadLocation, {200, {}, bytes(R"({"Result":200,"Content":"https://cdn.example.com/f.jpeg"})")});
        // A stalled gateway holds the upload until release(). Rows with a fast gateway answer at
        // once, so a late upload would show up in the count and in the answers.
        if (row.slowGateway)
            gateway_.stall(Ombrix::kUploadLocation);
        auto plan = request();
        ASSERT_TRUE(plan);
        auto screen = plan->livefaceVC();
        ASSERT_TRUE(screen);
        // Counted after request() so that only uploads caused by this row's success are compared
        // at the end.
        const size_t before = gateway_.requestCount();
        switch (row.point) {
        case Point::InTheCheckMark:
            screen->livenessDidSuccessfulGetData(cloudAnswer, photos(), std::nullopt);
            turn();
            screen->btnBackTapped();
            break;
        case Point::PlanTurnPending:
            plan->livenessDidSuccessfulGetData(cloudAnswer, photos(), std::nullopt);
            screen->btnBackTapped();
            break;
        case Point::UploadUnderWay:
            plan->livenessDidSuccessfulGetData(cloudAnswer, photos(), std::nullopt);
            ASSERT_TRUE(runUntil([&] { return gateway_.requestCount() > before; }));
            screen->btnBackTapped();
            break;
        case Point::FlowClosedInThePlanTurn:
            plan->livenessDidSuccessfulGetData(cloudAnswer, photos(), std::nullopt);
            hostScreen_->dismissViewControllerAnimated(true);
            break;
        }
        // The test's references are dropped so the screens can actually leave during settle().
        plan.reset();
        screen.reset();
        settle();
        EXPECT_EQ(answers_, row.answers);
        EXPECT_FALSE(livenessOnScreen());
        // An upload under way was called off: the indicator goes without the gateway's reply.
        EXPECT_TRUE(runUntil([] { return Ombrix::shareInstance()->hudCount() == 0; }));
        // Whatever the gateway does now changes nothing.
        gateway_.release(Ombrix::kUploadLocation);
        settle();
        // The difference from before counts only this row's uploads. It must match row.uploads
        // even after the release.
        EXPECT_EQ(gateway_.requestCount() - before, row.uploads);
        EXPECT_EQ(answers_, row.answers);
    }
}

// A face request made while a run is under way is answered code 0 within one settle. The original
// plan controller stays the SDK's current one, and the later success answers only the first
// request.
TEST_F(LivenessRelay, SecondRequestDoesNotStackAKit)
{
    auto plan = request();
    ASSERT_TRUE(plan);
    std::vector<std::string> second;
    Ombrix::showLiveNessWithTypeList(nlohmann::json{4},
                                     OBBridgeRequest::withDelivery("face", [&](const std::string& a) { second.push_back(a); }));
    settle();
    EXPECT_EQ(second, std::vector<std::string>{kCancelAnswer});
    EXPECT_EQ(Ombrix::shareInstance()->multipleLiveness(), plan) << "the first run goes on";
    // The reply is set after the second request, so its Content identifies which request received
    // the upload's answer.
    gateway_.setReply(Ombrix::kUploadLocation, {200, {}, bytes(R"({"Result":200,"Content":"first"})")});
    succeed();
    EXPECT_EQ(answers_, std::vector<std::string>{R"({"method":"face","data":{"code":1,"url":"first"}})"});
    // Still exactly one answer, so the second request was not answered a second time by the first
    // run's success.
    EXPECT_EQ(second.size(), 1u);
}

// With the third argument 0, types 1 and 2 show no alert. With 1, every listed type shows an alert
// with the expected message, or none for type 0, and a single action titled as checked below.
TEST_F(LivenessRelay, FailureAlerts)
{
    auto plan = request();
    ASSERT_TRUE(plan);
    auto sdk = Ombrix::shareInstance();
    auto alertOnTop = [&] { return std::dynamic_pointer_cast<AlertController>(Ombrix::ob_topViewController()); };

    sdk->multiLivenessDidFailWithType(1, 0, 0, std::nullopt, nullptr, std::nullopt); // camera: nothing
    sdk->multiLivenessDidFailWithType(2, 0, 0, std::nullopt, nullptr, std::nullopt); // first action: silent restart
    settle();
    EXPECT_FALSE(alertOnTop());

    // Each pair is a failure type and the exact alert message expected for it. Type 0 expects an
    // alert with no message at all.
    const std::pair<uint64_t, std::optional<std::string>> messages[] = {
        {2, "认证失败，摆正姿势再试一次"}, {3, "动作超时，再试一次吧"},
        {4, "活体检测失败, 请保持前台运行,点击确定重试"}, {5, "内部错误,点击确定重试"}, {0, std::nullopt}};
    for (const auto& [type, message] : messages) {
        SCOPED_TRACE(type);
        sdk->multiLivenessDidFailWithType(type, 0, 1, std::nullopt, nullptr, std::nullopt);
        settle();
        auto alert = alertOnTop();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message(), message);
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions()[0]->title(), "重新认证");
        // A second failure while the alert is up shows no second alert.
        sdk->multiLivenessDidFailWithType(3, 0, 1, std::nullopt, nullptr, std::nullopt);
        settle();
        EXPECT_EQ(alertOnTop(), alert);
        // Tapping the only action removes the alert and keeps the liveness screen up. The request
        // gets no answer from these failures.
        alert->tapAction(0); // restarts the run
        settle();
        EXPECT_FALSE(alertOnTop());
        EXPECT_TRUE(livenessOnScreen());
        EXPECT_TRUE(answers_.empty());
    }
}

// Types 10, 6 and 11 with third argument 0 each show an alert. Its first action ends the request
// with code 0 and takes the liveness screens away.
TEST_F(LivenessRelay, UncurableFailuresLeadOut)
{
    for (uint64_t type : {10u, 6u, 11u}) {
        SCOPED_TRACE(type);
        answers_.clear();
        ASSERT_TRUE(request());
        Ombrix::shareInstance()->multiLivenessDidFailWithType(type, 0, 0, std::nullopt, nullptr, std::nullopt);
        settle();
        auto alert = std::dynamic_pointer_cast<AlertController>(Ombrix::ob_topViewController());
        ASSERT_TRUE(alert);
        alert->tapAction(0);
        settle();
        EXPECT_FALSE(livenessOnScreen()) << "no liveness screen is left behind";
        EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
    }
}

// With the id blanked, the failure is played with NVMultipleLivenessErrorTypeCloudCredentials and
// third argument 2. The alert carries no message, and its action yields exactly one code-0 answer.
TEST_F(LivenessRelay, EmptyCredentialsEndWithOneAnswer)
{
    // The real road: the kit refuses the cloud check without credentials (type 10).
    Settings::shared().set(NVLivenessSettings::kCloudApiId, "");
    auto plan = request();
    ASSERT_TRUE(plan);
    Ombrix::shareInstance()->multiLivenessDidFailWithType(NVMultipleLivenessErrorTypeCloudCredentials, 0, 2,
                                                          std::nullopt, nullptr, std::nullopt);
    settle();
    auto alert = std::dynamic_pointer_cast<AlertController>(Ombrix::ob_topViewController());
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->message());
    alert->tapAction(0);
    settle();
    EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
}

// An image array with no image starts no upload and sends no answer, and the run stays presented.
TEST_F(LivenessRelay, SuccessWithoutAnImageRestartsSilently)
{
    ASSERT_TRUE(request());
    Ombrix::shareInstance()->multiLivenessDidSuccessfulGetData(std::nullopt, std::make_shared<NVImageArray>(), std::nullopt);
    settle();
    EXPECT_EQ(gateway_.requestCount(), 0u);
    EXPECT_TRUE(answers_.empty());
    EXPECT_TRUE(livenessOnScreen());
}

// Each row's reply is stalled, the request is cancelled while the photo is held, and a second face
// request is opened before the reply is released. None of the four reply kinds may reach the
// second request, show a toast or spend a retry.
TEST_F(LivenessRelay, LateReplyOfAnEndedRequestChangesNothing)
{
    // The user closes the screens while the photo is on its way; the page asks again; then the
    // gateway's reply to the first photo arrives. Whatever it says belongs to the first request.
    struct Row {
        const char* name;
        Reply reply;
    };
    const Row rows[] = {
        {"accepted", {200, {}, bytes(R"({"Result":200,"Content":"https://cdn.example.com/old.jpeg"})")}},
        {"unreadable", {200, {}, bytes("<html>oops</html>")}},
        {"refused", {200, {}, bytes(R"({"Result":500})")}},
        {"server error", {500, {}, bytes("{}")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        answers_.clear();
        gateway_.setReply(Ombrix::kUploadLocation, row.reply);
        gateway_.stall(Ombrix::kUploadLocation);
        ASSERT_TRUE(request());
        const size_t before = gateway_.requestCount();
        Ombrix::shareInstance()->multiLivenessDidSuccessfulGetData(std::nullopt, photos(), std::nullopt);
        // The cancel is sent only once the gateway holds the upload, so the reply that arrives
        // later belongs to a request that has already ended.
        ASSERT_TRUE(gateway_.waitForRequests(before + 1));
        Ombrix::shareInstance()->multiLivenessDidCancel();
        settle();
        ASSERT_EQ(answers_, std::vector<std::string>{kCancelAnswer});

        std::vector<std::string> second;
        Ombrix::showLiveNessWithTypeList(nlohmann::json{4}, OBBridgeRequest::withDelivery("face", [&](const std::string& a) {
                                             second.push_back(a);
                                         }));
        settle();
        // The second request's plan is kept, so its identity can be checked after the late reply
        // has been handled.
        auto plan = Ombrix::shareInstance()->multipleLiveness();
        ASSERT_TRUE(plan) << "the second run is on screen";
        // Earlier toasts, such as the previous row's, are allowed to fade first. Any toast seen
        // after the release can then only come from the late reply.
        settle(8); // earlier toasts fade
        ASSERT_TRUE(toasts().empty());

        gateway_.release(Ombrix::kUploadLocation);
        // The loading indicator of the first upload ends with the reply. Toasts are read right
        // after it, before any fade could hide one.
        ASSERT_TRUE(runUntil([&] { return Ombrix::shareInstance()->hudCount() == 0; }));
        EXPECT_TRUE(toasts().empty()) << "no toast for a reply nobody waits for";
        settle();
        EXPECT_TRUE(second.empty()) << "the new request is not answered with the old photo";
        EXPECT_EQ(answers_.size(), 1u) << "the first request was answered once";
        // Even the unreadable reply leaves the counter at 0, because the request it belonged to
        // had already ended.
        EXPECT_EQ(Ombrix::shareInstance()->livenessReTryCount(), 0) << "no retry spent";
        EXPECT_EQ(Ombrix::shareInstance()->multipleLiveness(), plan) << "the second run stays on screen";
        EXPECT_TRUE(livenessOnScreen());

        // The second request still gets its own answer.
        Ombrix::shareInstance()->multiLivenessDidCancel();
        settle();
        EXPECT_EQ(second, std::vector<std::string>{kCancelAnswer});
    }
}

// The plan is dismissed directly while the upload is held. When the unreadable reply arrives, no
// plan controller is left to restart, so the request is answered code 0 and the counter stays at
// 0.
TEST_F(LivenessRelay, RetryNeedsItsScreens)
{
    // An unreadable reply while the request is open but its screens went without a word: no
    // retry is spent on screens that are not there; the request ends with code 0.
    gateway_.setReply(Ombrix::kUploadLocation, {200, {}, bytes("<html>oops</html>")});
    gateway_.stall(Ombrix::kUploadLocation);
    ASSERT_TRUE(request());
    const size_t before = gateway_.requestCount();
    Ombrix::shareInstance()->multiLivenessDidSuccessfulGetData(std::nullopt, photos(), std::nullopt);
    ASSERT_TRUE(gateway_.waitForRequests(before + 1));
    Ombrix::shareInstance()->multipleLiveness()->dismissViewControllerAnimated(false);
    settle();
    ASSERT_FALSE(Ombrix::shareInstance()->multipleLiveness());
    gateway_.release(Ombrix::kUploadLocation);
    ASSERT_TRUE(runUntil([&] { return !answers_.empty(); }));
    EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
    EXPECT_EQ(Ombrix::shareInstance()->livenessReTryCount(), 0);
}

TEST_F(LivenessRelay, AskingAgainRightAfterTheAnswerIsServedOnceTheScreensHaveLeft)
{
    // One vCard whose N field gives the name 张三 and whose TEL value, once its spaces are removed,
    // matches the phone 13800138000 in the expected contacts answer.
    const auto cards = folder_ / "contacts.vcf";
    std::ofstream(cards) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:张;三;;;\r\nTEL:138 0013 8000\r\nEND:VCARD\r\n";
    Settings::shared().set(ContactStore::kVCardFileSetting, cards.string());
    // Builds a Result 200 reply whose Content is the given url. code1 builds the matching answer
    // string.
    auto replyWith = [&](const std::string& url) {
        gateway_.setReply(Ombrix::kUploadLocation, {200, {}, bytes(R"({"Result":200,"Content":")" + url + R"("})")});
    };
    auto code1 = [](const std::string& url) { return R"({"method":"face","data":{"code":1,"url":")" + url + R"("}})"; };

    enum class Next { Face, Contacts };
    for (const Next next : {Next::Face, Next::Contacts}) {
        SCOPED_TRACE(next == Next::Face ? "face again" : "contacts");
        answers_.clear();
        replyWith("first");
        auto first = request();
        ASSERT_TRUE(first);
        // Only a weak reference is kept, so the test does not hold the first run's screens alive.
        // Its expiry below proves they left.
        std::weak_ptr<NVMultipleLivenessController> weakFirst = first;
        first.reset();
        // The reply is not stalled. The code-1 answer arrives while the plan controller is still
        // being dismissed, as the next assertion requires.
        Ombrix::shareInstance()->multiLivenessDidSuccessfulGetData(std::nullopt, photos(), std::nullopt);
        ASSERT_TRUE(runUntil([&] { return !answers_.empty(); }));
        EXPECT_EQ(answers_, std::vector<std::string>{code1("first")});
        // The page asks at once: the code-1 answer came before the liveness screens left.
        ASSERT_TRUE(weakFirst.lock() && weakFirst.lock()->isBeingDismissed());
        std::vector<std::string> again;
        auto record = [&](const std::string& answer) { again.push_back(answer); };
        // Either request is made while the first run's screens are still leaving. It must be
        // presented from the host screen once they have gone, not from a screen on its way out.
        if (next == Next::Face)
            Ombrix::showLiveNessWithTypeList(nlohmann::json{4}, OBBridgeRequest::withDelivery("face", record));
        else
            Ombrix::showContactPickerWithContactCallback(OBBridgeRequest::withDelivery("contacts", record));
        settle();

        EXPECT_TRUE(weakFirst.expired()) << "the last run's screens are gone";
        auto shown = hostScreen_->presentedViewController();
        ASSERT_TRUE(shown) << "the new screen is presented from the screen that is really on top";
        EXPECT_EQ(Ombrix::ob_topViewController(), shown);
        // HUDs are skipped because a toast may still be up. Every other view in the window must
        // belong to the host screen or to the newly shown screen.
        for (const auto& view : window_->subviews()) {
            if (std::dynamic_pointer_cast<ProgressHUD>(view))
                continue;
            auto owner = view->owningViewController();
            EXPECT_TRUE(owner == hostScreen_ || owner == shown) << "a view in the window without its controller";
        }

        if (next == Next::Face) {
            ASSERT_EQ(shown, Ombrix::shareInstance()->multipleLiveness());
            replyWith("second");
            succeed();
            EXPECT_EQ(again, std::vector<std::string>{code1("second")}) << "the second check gets its own answer";
        } else {
            auto picker = std::dynamic_pointer_cast<ContactPickerViewController>(shown);
            ASSERT_TRUE(picker);
            ASSERT_EQ(picker->rowButtons().size(), 1u);
            picker->rowButtons()[0]->tap();
            settle();
            EXPECT_EQ(again, std::vector<std::string>{R"({"method":"contacts","data":{"name":"张三","phone":"13800138000"}})"});
        }
        EXPECT_EQ(answers_.size(), 1u) << "the first request was answered once";
        // After the second request is served, the host screen presents nothing.
        EXPECT_FALSE(hostScreen_->presentedViewController());
        settle(8); // toasts fade
    }
}

// With the window hidden, the face request cannot be presented. It returns no plan and is answered
// code 0. The contacts request also cannot open but is not answered, so answers_ keeps only the
// face answer.
TEST_F(LivenessRelay, PresentationsThatCannotBeMadeEndTheirRequests)
{
    // No window to show a screen in: neither request is left waiting.
    window_->resignKeyAndHide();
    Log::Capture log;
    ASSERT_FALSE(request());
    EXPECT_EQ(answers_, std::vector<std::string>{kCancelAnswer});
    Ombrix::showContactPickerWithContactCallback(
        OBBridgeRequest::withDelivery("contacts", [this](const std::string& a) { answers_.push_back(a); }));
    settle();
    auto contacts = Ombrix::shareInstance()->contackInfoCallback();
    ASSERT_TRUE(contacts);
    EXPECT_FALSE(contacts->isOpen());
    EXPECT_EQ(answers_.size(), 1u) << "the contacts request ends without an answer";
    EXPECT_NE(log.text().find("contacts request ended"), std::string::npos);
    // Restores the window so TearDown and any later test start with it key and visible.
    window_->makeKeyAndVisible();
}

namespace {

// The page's own requests through the bridge of a container on a scripted web view, served by
// the real plan controller and contact picker.
class LivenessFromPage : public LivenessRelay {
protected:
    // The URL every openPage() loads. post() takes the message's frame from the web view's current
    // URL.
    static constexpr const char* kPage = "https://www.example.com/flow";

    // Writes the same single vCard as
    // AskingAgainRightAfterTheAnswerIsServedOnceTheScreensHaveLeft, so every contacts request here
    // has one row to tap.
    void SetUp() override
    {
        LivenessRelay::SetUp();
        const auto cards = folder_ / "contacts.vcf";
        std::ofstream(cards) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:张;三;;;\r\nTEL:138 0013 8000\r\nEND:VCARD\r\n";
        Settings::shared().set(ContactStore::kVCardFileSetting, cards.string());
    }
    // The page in a container presented over the host's screen, or pushed on the host's
    // navigation controller.
    void openPage(bool pushed = false)
    {
        // The previous row's flow is dismissed and settled before the process state is reset. The
        // new container then starts from a bare host screen.
        hostScreen_->dismissViewControllerAnimated(false); // the last page's flow
        settle();
        Ombrix::resetProcessStateForTesting();
        callbacks_.clear();
        // The host navigation controller is created once and popped to its root for each pushed
        // row. The container is then pushed on it instead of being presented.
        if (pushed) {
            if (!hostNavigation_)
                useHostNavigation();
            hostNavigation_->popToRootViewControllerAnimated(false);
            settle();
            Ombrix::enterWithNavigationController(hostNavigation_, nlohmann::json{{"url", kPage}}, recorder());
        } else {
            Ombrix::enterWithParam(nlohmann::json{{"url", kPage}}, recorder());
        }
        settle();
        container_ = topContainer();
        ASSERT_TRUE(container_);
        // The scripted web view lets the test post bridge messages, reload, navigate, hold script
        // completions and read the async calls made into the page.
        web_ = scripted(container_);
    }
    void post(const std::string& method)
    {
        // Every method is posted with data [4] under the "ombsdk" message name, from the main
        // frame of the page's current URL.
        web_->postScriptMessage("ombsdk", {{"method", method}, {"data", {4}}}, ScriptedWebView::mainFrame(*web_->URL()));
    }
    // Every answer the page received, parsed.
    std::vector<nlohmann::json> pageAnswers() const
    {
        // Each async call carries its answer as a JSON string in argument "a". It is parsed so
        // comparisons ignore formatting.
        std::vector<nlohmann::json> answers;
        for (const auto& call : web_->asyncCalls())
            answers.push_back(nlohmann::json::parse(call.arguments["a"].get<std::string>()));
        return answers;
    }
    bool kitPresented() const
    {
        for (const auto& controller : presented())
            if (std::dynamic_pointer_cast<NVMultipleLivenessController>(controller))
                return true;
        return false;
    }
    // What the key window presents above its root, bottom first.
    std::vector<std::shared_ptr<ViewController>> presented() const
    {
        // Follows presentedViewController from the root, so chain[0] is what the root presents and
        // the last element is the top of the stack.
        std::vector<std::shared_ptr<ViewController>> chain;
        for (auto c = window_->rootViewController()->presentedViewController(); c; c = c->presentedViewController())
            chain.push_back(c);
        return chain;
    }
    // The window shows the page: the container on top, nothing of the kit or the picker in the
    // tree, and no view in the window without its controller.
    void expectPageShown() const
    {
        // The container must be on top, with only its navigation controller presented over the
        // host's root, and no plan controller left in the SDK.
        EXPECT_EQ(Ombrix::ob_topViewController(), container_);
        const auto chain = presented();
        ASSERT_EQ(chain.size(), 1u) << "only the container's navigation controller over the host";
        for (const auto& view : window_->subviews()) {
            if (std::dynamic_pointer_cast<ProgressHUD>(view))
                continue;
            auto owner = view->owningViewController();
            EXPECT_TRUE(owner == hostScreen_ || owner == chain[0]) << "a view in the window without its controller";
        }
        EXPECT_FALSE(Ombrix::shareInstance()->multipleLiveness());
    }

    std::shared_ptr<OBMainViewController> container_;
    std::shared_ptr<ScriptedWebView> web_;
};

const nlohmann::json kContactAnswer = {{"method", "contacts"}, {"data", {{"name", "张三"}, {"phone", "13800138000"}}}};
const nlohmann::json kFaceCodeZero = {{"method", "face"}, {"data", {{"code", 0}, {"url", ""}}}};

} // namespace

// A screen presented over the container is dismissed with animation, so the transition is still
// running while the page asks twice. Both requests must be presented, one over the other, in the
// order they were asked for.
TEST_F(LivenessFromPage, TwoRequestsInOneTransitionWindowAreBothServed)
{
    for (const bool contactsFirst : {true, false}) {
        SCOPED_TRACE(contactsFirst ? "contacts, then face" : "face, then contacts");
        openPage();
        // A screen is on its way out while the page asks twice.
        auto moving = std::make_shared<ViewController>();
        container_->presentViewController(moving, false);
        settle();
        moving->dismissViewControllerAnimated(true);
        moving.reset();
        if (contactsFirst) {
            post("contacts");
            post("face");
            turn();
        } else {
            post("face");
            // One turn lets the face request's cookie read finish, so its presentation is asked
            // for before the contacts request arrives.
            turn(); // the cookie read: the face's presentation is asked for first
            post("contacts");
            turn();
        }
        ASSERT_TRUE(ViewController::isTransitionInProgress()) << "both asked within the transition";
        settle();
        {
            const auto chain = presented();
            // chain[0] is the container's navigation controller. The screen asked for first sits
            // at index 1 and the later one at index 2.
            ASSERT_EQ(chain.size(), 3u) << "both screens are up, one over the other";
            EXPECT_TRUE(std::dynamic_pointer_cast<ContactPickerViewController>(chain[contactsFirst ? 1 : 2]));
            EXPECT_TRUE(std::dynamic_pointer_cast<NVMultipleLivenessController>(chain[contactsFirst ? 2 : 1]));
        }

        // The user deals with the screen on top each time: the picker's row, the capture
        // screen's way out.
        for (int step = 0; step < 2; ++step) {
            auto top = Ombrix::ob_topViewController();
            if (auto picker = std::dynamic_pointer_cast<ContactPickerViewController>(top)) {
                ASSERT_FALSE(picker->rowButtons().empty());
                picker->rowButtons()[0]->tap();
            } else {
                ASSERT_TRUE(std::dynamic_pointer_cast<NVMultipleLivenessController>(top) ||
                            std::dynamic_pointer_cast<NVLivefaceViewController>(top));
                Ombrix::shareInstance()->multiLivenessDidCancel();
            }
            settle();
        }
        const auto answers = pageAnswers();
        EXPECT_EQ(answers.size(), 2u);
        // Both answers are looked up by content, because their order follows which screen was on
        // top and not which request came first.
        EXPECT_NE(std::find(answers.begin(), answers.end(), kContactAnswer), answers.end());
        EXPECT_NE(std::find(answers.begin(), answers.end(), kFaceCodeZero), answers.end());
        expectPageShown();
    }
}

// With the picker presented over the plan, each way of ending the run takes the picker away with
// it. The page gets the face answer alone, and the contacts request ends unanswered.
TEST_F(LivenessFromPage, PickerOverTheLivenessScreensLeavesWithThem)
{
    enum class End { UploadAccepted, UploadRefused, FailsForGood };
    struct Row {
        const char* name;
        End end;
        nlohmann::json faceData;
    };
    const Row rows[] = {
        {"upload accepted", End::UploadAccepted, {{"code", 1}, {"url", "https://cdn.example.com/f.jpeg"}}},
        {"upload refused", End::UploadRefused, {{"code", 0}, {"url", ""}}},
        {"a failure no restart cures", End::FailsForGood, {{"code", 0}, {"url", ""}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        openPage();
        post("face");
        settle();
        post("contacts");
        settle();
        {
            const auto chain = presented();
            ASSERT_EQ(chain.size(), 3u);
            ASSERT_TRUE(std::dynamic_pointer_cast<NVMultipleLivenessController>(chain[1]));
            ASSERT_TRUE(std::dynamic_pointer_cast<ContactPickerViewController>(chain[2])) << "the picker over the run";
        }
        // Kept so the test can check after the run ends that the contacts request was closed.
        auto contacts = Ombrix::shareInstance()->contackInfoCallback();
        ASSERT_TRUE(contacts);

        if (row.end == End::FailsForGood) {
            Ombrix::shareInstance()->multiLivenessDidFailWithType(NVMultipleLivenessErrorTypeCloudCredentials, 0, 2,
                                                                  std::nullopt, nullptr, std::nullopt);
        } else {
            Ombrix::shareInstance()->ckDict().erase("apihost"); // the loopback gateway takes the photo
            gateway_.setReply(Ombrix::kUploadLocation,
                              row.end == End::UploadAccepted
                                  ? Reply{200, {}, bytes(R"({"Result":200,"Content":"https://cdn.example.com/f.jpeg"})")}
                                  : Reply{200, {}, bytes(R"({"Result":500})")});
            succeed();
        }
        settle();
        // Exactly one answer reaches the page, and it is the face answer. The contacts request
        // gets none.
        EXPECT_EQ(pageAnswers(), std::vector<nlohmann::json>{(nlohmann::json{{"method", "face"}, {"data", row.faceData}})});
        EXPECT_FALSE(contacts->isOpen()) << "the picker taken away ends its request, without an answer";
        expectPageShown();
        settle(8); // toasts fade
    }
}

TEST_F(LivenessFromPage, NothingStartsForAPageThatLetGoDuringTheCookieRead)
{
    // A provider that returns no devices and counts each lookup, so the test can show the run
    // never reached the camera.
    struct CountingCameras : CameraProvider {
        std::vector<std::shared_ptr<CaptureDevice>> devices() override
        {
            ++lookups;
            return {};
        }
        std::atomic<int> lookups{0};
    };
    struct Row {
        const char* name;
        // Also gives the number of host callbacks expected: one when the page closes, none when it
        // navigates.
        bool closes; // else it navigates
        size_t hostCallbacks;
    };
    const Row rows[] = {
        {"the page closes", true, 1},
        {"the page navigates", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        openPage();
        auto cameras = std::make_shared<CountingCameras>();
        CameraProvider::setShared(cameras);
        // Script completions are held, so the face request's cookie read stays unfinished until
        // releaseScriptCompletions().
        web_->holdScriptCompletions(true);
        post("face");
        turn();
        ASSERT_FALSE(web_->evaluatedScripts().empty()) << "the cookie read is under way";
        Log::Capture log;
        // The page closes, or navigates, while the cookie read is still pending. The completion
        // released afterwards must not build a run, look for a camera or present anything.
        if (row.closes) {
            post("close");
            post("contacts"); // from the closing page: no picker either
        } else
            web_->loadRequest(URLRequest("https://pay.example.com/next"));
        settle();
        web_->releaseScriptCompletions();
        settle();
        EXPECT_EQ(log.text().find("setJsonCommand"), std::string::npos) << "no liveness screen was made";
        // The log must show the face request ending at the cookie read and no setJsonCommand line,
        // so no plan was configured.
        EXPECT_NE(log.text().find("face request ended at the cookie read"), std::string::npos);
        EXPECT_FALSE(Ombrix::shareInstance()->multipleLiveness());
        EXPECT_EQ(cameras->lookups.load(), 0) << "no camera was looked for";
        EXPECT_EQ(callbacks_.size(), row.hostCallbacks);
        for (const auto& controller : presented()) {
            EXPECT_FALSE(std::dynamic_pointer_cast<NVMultipleLivenessController>(controller));
            EXPECT_FALSE(std::dynamic_pointer_cast<ContactPickerViewController>(controller));
        }
        if (row.closes) {
            EXPECT_NE(log.text().find("contacts request ended at the message"), std::string::npos);
        }
        // Puts back the fixture's no-camera provider. The next row installs its own counting
        // provider, and TearDown expects a provider to still be set.
        CameraProvider::setShared(CameraProvider::noCamera());
    }
}

namespace {

// Views of the SDK's own screens and indicators that a person could see on the window now: the
// liveness kit, the contact picker, an alert, the loading indicator or a toast.
std::vector<std::string> visibleSDKViews(const Window& window)
{
    std::vector<std::string> shown;
    // Hidden views are skipped. Text-mode HUDs read as "toast" and other HUDs as "loading
    // indicator". Any other view is named by its owning controller, and views owned by the host or
    // the container add nothing.
    for (const auto& view : window.subviews()) {
        if (view->isHidden())
            continue;
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view)) {
            shown.push_back(hud->mode() == ProgressHUD::Mode::Text ? "toast" : "loading indicator");
            continue;
        }
        auto owner = view->owningViewController();
        if (std::dynamic_pointer_cast<NVMultipleLivenessController>(owner) || std::dynamic_pointer_cast<NVLivefaceViewController>(owner))
            shown.push_back("liveness screens");
        else if (std::dynamic_pointer_cast<ContactPickerViewController>(owner))
            shown.push_back("picker");
        else if (std::dynamic_pointer_cast<AlertController>(owner))
            shown.push_back("alert");
    }
    return shown;
}

std::string joined(const std::vector<std::string>& names)
{
    // Joins the names with ", " to give readable failure messages. An empty list gives an empty
    // string.
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

// Three stages times four ways of going gives twelve runs. Each must end the old run's request
// without an answer and remove its screens and indicator within one turn. After a reload or
// navigation the next document's face request must get a run of its own.
TEST_F(LivenessFromPage, APageThatGoesEndsItsRunAtOnceAndTheNextDocumentIsServed)
{
    // The page that asked goes while its run is arriving, on screen, or uploading the photo:
    // its screens leave the window at once, an upload is called off with its indicator, its
    // request ends unanswered, and whatever the gateway says later shows nothing. The document
    // that comes next asks for a face check of its own and gets a run, not a code 0.
    enum class Stage { ScreensArriving, RunOnScreen, UploadHeld };
    enum class Goes { Reload, Navigation, ProcessEnded, Close };
    const std::pair<Stage, const char*> stages[] = {
        {Stage::ScreensArriving, "screens arriving"}, {Stage::RunOnScreen, "run on screen"}, {Stage::UploadHeld, "upload held"}};
    const std::pair<Goes, const char*> ways[] = {
        {Goes::Reload, "reload"}, {Goes::Navigation, "navigation"}, {Goes::ProcessEnded, "web process ended"}, {Goes::Close, "close"}};
    for (const auto& [stage, stageName] : stages) {
        for (const auto& [goes, goesName] : ways) {
            SCOPED_TRACE(std::string(stageName) + ", " + goesName);
            openPage();
            std::vector<std::string> shownAtCallback;
            // Records what the SDK shows on the window at the moment the host's callback fires.
            // The Close rows require that to be nothing.
            Ombrix::shareInstance()->setCallback([&](const std::optional<nlohmann::json>& object) {
                callbacks_.push_back(object);
                shownAtCallback = visibleSDKViews(*window_);
            });
            // A stalled Result 500 reply. If it were handled after the page went, it would show a
            // toast, which the checks after the release forbid.
            gateway_.setReply(Ombrix::kUploadLocation, {200, {}, bytes(R"({"Result":500})")});
            gateway_.stall(Ombrix::kUploadLocation);
            const size_t abandonedBefore = gateway_.abandonedCount();
            post("face");
            if (stage == Stage::ScreensArriving) {
                // The stage is taken while the plan controller is still being presented, before
                // settling lets the transition finish.
                ASSERT_TRUE(runUntil([] {
                    auto plan = Ombrix::shareInstance()->multipleLiveness();
                    return plan && plan->isBeingPresented();
                }));
            } else {
                settle();
                ASSERT_TRUE(kitPresented());
            }
            if (stage == Stage::UploadHeld) {
                // The upload has to be under way, with its loading indicator visible, before the
                // page goes.
                Ombrix::shareInstance()->ckDict().erase("apihost"); // the loopback gateway takes the photo
                const size_t before = gateway_.requestCount();
                Ombrix::shareInstance()->multiLivenessDidSuccessfulGetData(std::nullopt, photos(), std::nullopt);
                ASSERT_TRUE(gateway_.waitForRequests(before + 1));
                const auto shown = visibleSDKViews(*window_);
                ASSERT_NE(std::find(shown.begin(), shown.end(), "loading indicator"), shown.end()) << joined(shown);
            }
            auto request = Ombrix::shareInstance()->liveNessCheckCallback();
            ASSERT_TRUE(request && request->isOpen());
            // A weak reference, so the test does not keep the old run alive. Its expiry after
            // settling shows the screens were released.
            std::weak_ptr<NVMultipleLivenessController> oldRun = Ombrix::shareInstance()->multipleLiveness();
            ASSERT_FALSE(oldRun.expired());

            switch (goes) {
            case Goes::Reload: web_->reload(); break;
            case Goes::Navigation: web_->loadRequest(URLRequest(std::string(kPage) + "/next")); break;
            case Goes::ProcessEnded: web_->terminateWebContentProcess(); break;
            case Goes::Close: post("close"); break;
            }
            // A single turn, so the assertions below hold "at once" and not only after the
            // dismissal animations finish.
            turn();
            EXPECT_FALSE(request->isOpen()) << "the request ended with its page";
            EXPECT_TRUE(visibleSDKViews(*window_).empty()) << "nothing of the run is left in sight: " << joined(visibleSDKViews(*window_));
            EXPECT_EQ(Ombrix::shareInstance()->hudCount(), 0);
            // A new document may ask at once, in the turn after its commit.
            const bool asksAtOnce = goes == Goes::Reload || goes == Goes::Navigation;
            if (asksAtOnce)
                post("face");
            settle();
            EXPECT_TRUE(oldRun.expired()) << "the old run's screens have left";
            // The gateway records the held upload as abandoned, so the call-off reached the
            // connection and did not just ignore the reply.
            if (stage == Stage::UploadHeld) {
                EXPECT_TRUE(gateway_.waitForAbandoned(abandonedBefore + 1)) << "the gateway saw the upload called off";
            }
            gateway_.release(Ombrix::kUploadLocation);
            settle();
            // After the release, the only SDK views allowed are the new run's liveness screens. No
            // toast or indicator may appear for the called-off upload.
            for (const auto& shown : visibleSDKViews(*window_))
                EXPECT_EQ(shown, "liveness screens") << "no toast or indicator for the called-off upload";
            EXPECT_TRUE(pageAnswers().empty()) << "no answer to any page";

            if (goes == Goes::Close) {
                EXPECT_EQ(callbacks_.size(), 1u);
                EXPECT_TRUE(shownAtCallback.empty()) << "nothing of the SDK over the host's screen at its callback";
                continue;
            }
            // After the web content process ends, nothing posts until the page is reloaded. The
            // new document then asks for its face check itself.
            if (goes == Goes::ProcessEnded) {
                container_->refreshReload(); // the person pulls the blank page back
                settle();
                post("face");
                settle();
            }
            // The next document's request is served with a run of its own.
            ASSERT_TRUE(Ombrix::shareInstance()->multipleLiveness()) << "a new run";
            EXPECT_TRUE(kitPresented());
            EXPECT_TRUE(Ombrix::shareInstance()->liveNessCheckCallback()->isOpen());
            Ombrix::shareInstance()->multiLivenessDidCancel();
            settle();
            // Cancelling the new run gives the only answer the page ever receives, so nothing of
            // the old request reached it.
            EXPECT_EQ(pageAnswers(), std::vector<nlohmann::json>{kFaceCodeZero}) << "only the new request's own answer";
            expectPageShown();
        }
    }
}

// Four kinds of reply times three ways of showing the container gives twelve runs. Each closes the
// flow while the photo is held and then releases the reply.
TEST_F(LivenessFromPage, ACloseWhileThePhotoGoesUpLeavesNothingOverTheHostsScreen)
{
    // The page closes its flow while the upload is held; then the gateway answers. In push and
    // in present mode, the host hears one callback, nothing of the SDK is in sight from then on,
    // and the gateway sees the upload called off.
    struct Row {
        const char* name;
        Reply reply;
    };
    const Row rows[] = {
        {"200", {200, {}, bytes(R"({"Result":200,"Content":"https://cdn.example.com/f.jpeg"})")}},
        {"500", {500, {}, bytes("{}")}},
        {"not JSON", {200, {}, bytes("<html>oops</html>")}},
        {"Result 500", {200, {}, bytes(R"({"Result":500})")}},
    };
    enum class Mode { Presented, PresentMode, Pushed };
    const std::pair<Mode, const char*> modes[] = {
        {Mode::Presented, "push mode, presented"}, {Mode::PresentMode, "present mode"}, {Mode::Pushed, "pushed on the host's"}};
    for (const auto& [mode, modeName] : modes) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + modeName);
            openPage(mode == Mode::Pushed);
            // Present mode is set after openPage() because openPage() resets process state. Only
            // the PresentMode row turns it on.
            Ombrix::setPresentMode(mode == Mode::PresentMode);
            std::vector<std::string> shownAtCallback;
            Ombrix::shareInstance()->setCallback([&](const std::optional<nlohmann::json>& object) {
                callbacks_.push_back(object);
                shownAtCallback = visibleSDKViews(*window_);
            });
            gateway_.setReply(Ombrix::kUploadLocation, row.reply);
            gateway_.stall(Ombrix::kUploadLocation);
            const size_t abandonedBefore = gateway_.abandonedCount();
            post("face");
            settle();
            Ombrix::shareInstance()->ckDict().erase("apihost");
            // A 30-second toast shown before the upload. It must also be gone when the host's
            // callback fires.
            Ombrix::showToastText("an earlier toast of the flow", 30.0);
            const size_t before = gateway_.requestCount();
            Ombrix::shareInstance()->multiLivenessDidSuccessfulGetData(std::nullopt, photos(), std::nullopt);
            ASSERT_TRUE(gateway_.waitForRequests(before + 1));
            post("close");
            settle();
            ASSERT_EQ(callbacks_.size(), 1u);
            EXPECT_TRUE(shownAtCallback.empty()) << joined(shownAtCallback);
            // The call-off is checked before the release, so the abandonment comes from the close
            // and not from the reply.
            EXPECT_TRUE(gateway_.waitForAbandoned(abandonedBefore + 1)) << "the gateway saw the upload called off";
            gateway_.release(Ombrix::kUploadLocation);
            settle();
            EXPECT_TRUE(visibleSDKViews(*window_).empty()) << joined(visibleSDKViews(*window_));
            EXPECT_FALSE(kitPresented());
            EXPECT_EQ(Ombrix::shareInstance()->hudCount(), 0);
            EXPECT_EQ(callbacks_.size(), 1u);
            EXPECT_TRUE(pageAnswers().empty());
            EXPECT_EQ(Ombrix::shareInstance()->livenessReTryCount(), 0) << "no retry spent";
            // A script alert from the closed page must not bring any SDK view back into sight.
            web_->postScriptMessage("alert", "after the close", ScriptedWebView::mainFrame(*web_->URL()));
            settle();
            EXPECT_TRUE(visibleSDKViews(*window_).empty()) << "a closing page shows no toast";
        }
    }
}

// Whether both requests arrive in one turn or the second arrives while the first choice waits out
// its pause, there is one picker at most. The earlier request ends unanswered, and the page gets
// exactly one contacts answer.
TEST_F(LivenessFromPage, OnePickerAtATime)
{
    // Two "contacts" in one script turn, or a second while the first one's choice waits out its
    // pause: one picker, the earlier request ends unanswered, the latest gets the one answer.
    for (const bool duringThePause : {false, true}) {
        SCOPED_TRACE(duringThePause ? "second during the pause" : "two in one turn");
        openPage();
        post("contacts");
        // The request object exists as soon as the message is posted, before any settle, so it can
        // be compared with the second one below.
        auto first = Ombrix::shareInstance()->contackInfoCallback();
        if (duringThePause) {
            settle();
            auto picker = std::dynamic_pointer_cast<ContactPickerViewController>(Ombrix::ob_topViewController());
            ASSERT_TRUE(picker);
            picker->rowButtons()[0]->tap();
            // One turn after the tap, the choice is still pending, so the second post arrives
            // inside that pause.
            turn();
        }
        post("contacts");
        auto second = Ombrix::shareInstance()->contackInfoCallback();
        // Each contacts message makes a new request object, and making the second one closes the
        // first.
        ASSERT_NE(first, second);
        EXPECT_FALSE(first->isOpen()) << "the earlier request ended";
        settle();
        size_t pickers = 0;
        for (const auto& controller : presented())
            pickers += std::dynamic_pointer_cast<ContactPickerViewController>(controller) ? 1 : 0;
        if (!duringThePause) {
            EXPECT_EQ(pickers, 1u);
            auto picker = std::dynamic_pointer_cast<ContactPickerViewController>(Ombrix::ob_topViewController());
            ASSERT_TRUE(picker);
            picker->rowButtons()[0]->tap();
            settle();
        } else {
            // In the pause case the pending choice answers the second request, and no new picker
            // is presented for it.
            EXPECT_EQ(pickers, 0u) << "the choice answers the latest request; no second picker";
        }
        EXPECT_EQ(pageAnswers(), std::vector<nlohmann::json>{kContactAnswer});
        EXPECT_FALSE(second->isOpen());
        expectPageShown();
    }
}

// In one case the page reloads under an open picker and the new page asks for a contact. In the
// other, "contacts" and "close" come in one turn. There is never more than one picker in sight,
// none once the host callback fires, and one answer goes to the latest request.
TEST_F(LivenessFromPage, APickerWhosePageGoesLeavesAtOnce)
{
    // A reload while the picker is up, and the new page asks for a contact; "contacts" and
    // "close" in one turn. One picker in sight at any moment, none after the host callback, and
    // one answer, to the latest request.
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "contacts and close in one turn" : "reload under the picker");
        openPage();
        std::vector<std::string> shownAtCallback;
        Ombrix::shareInstance()->setCallback([&](const std::optional<nlohmann::json>& object) {
            callbacks_.push_back(object);
            shownAtCallback = visibleSDKViews(*window_);
        });
        // Counts only visible picker views, so a picker that is hidden while leaving does not
        // count.
        auto countPickers = [&] {
            const auto shown = visibleSDKViews(*window_);
            return std::count(shown.begin(), shown.end(), "picker");
        };
        post("contacts");
        auto first = Ombrix::shareInstance()->contackInfoCallback();
        if (closes) {
            post("close");
            // Checked before any settle, so the close must end the request and hide the picker
            // that is on its way in the same call.
            EXPECT_FALSE(first->isOpen());
            EXPECT_EQ(countPickers(), 0) << "the picker on its way is out of sight at once";
            settle();
            EXPECT_EQ(callbacks_.size(), 1u);
            EXPECT_TRUE(shownAtCallback.empty());
            EXPECT_TRUE(visibleSDKViews(*window_).empty());
            // Any picker left in the presentation chain must not be its top.
            EXPECT_TRUE(presented().empty() || !std::dynamic_pointer_cast<ContactPickerViewController>(presented().back()));
            continue;
        }
        settle();
        ASSERT_EQ(countPickers(), 1);
        // The reload ends the first request and takes its picker out of sight within one turn.
        web_->reload();
        turn();
        EXPECT_FALSE(first->isOpen());
        EXPECT_EQ(countPickers(), 0);
        post("contacts");
        auto second = Ombrix::shareInstance()->contackInfoCallback();
        // Twelve turns with the clock moved 0.05 s each, 0.6 s in all, cover the old picker
        // leaving and the new one arriving, with at most one in sight at every step.
        for (int i = 0; i < 12; ++i) {
            EXPECT_LE(countPickers(), 1);
            turn();
            clock_->advance(0.05);
        }
        settle();
        ASSERT_EQ(countPickers(), 1);
        auto picker = std::dynamic_pointer_cast<ContactPickerViewController>(Ombrix::ob_topViewController());
        ASSERT_TRUE(picker);
        picker->rowButtons()[0]->tap();
        settle();
        // Only the second request's answer reaches the page. The first request, ended by the
        // reload, gets none.
        EXPECT_EQ(pageAnswers(), std::vector<nlohmann::json>{kContactAnswer});
        EXPECT_FALSE(second->isOpen());
        expectPageShown();
    }
}
