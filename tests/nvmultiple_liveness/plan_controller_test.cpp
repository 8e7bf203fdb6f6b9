// The plan controller: commands turned into capture screens, command failures at view load, the
// relays to the host and the turns of the main queue they take, cancel and restart.

#include "Libraries/NVMultipleLiveness/NVMultipleLivenessController.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ombrix;
using ombrix::test::holdFrameQueue;
using ombrix::test::HostRecorder;
using ombrix::test::KitBundles;

namespace {

// The entry's command: its sequence becomes detection types {3, 2, 4} in the same order (MOUTH,
// NOD, YAW), singleImg becomes output type 0, and strJsonCommand hands back this exact text.
const std::string kEntryCommand = R"({
  "Complexity" : 1,
  "outType" : "singleImg",
  "sequence" : [
    "MOUTH",
    "NOD",
    "YAW"
  ]
})";

// Each test gets a fresh controller wired to its own HostRecorder, with an app id and secret but
// no command, so a test that loads the view without calling setJsonCommand gets failure 11 and no
// screen.
class PlanControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plan = std::make_shared<NVMultipleLivenessController>();
        plan->setDelegate(host);
        plan->setAppId("0123456789abcdef0123456789abcdef");
        plan->setAppSecret("fedcba9876543210fedcba9876543210");
    }
    void TearDown() override
    {
        // Releasing the controller and then draining the main run loop lets relays it already
        // posted run out here, so none of them lands in the next test.
        plan.reset();
        RunLoop::main().runUntilIdle();
    }

    // Members are destroyed in reverse order, so this one, declared first, outlives the log, the
    // recorder and the controller.
    KitBundles bundles;
    Log::Capture log;
    std::shared_ptr<HostRecorder> host = std::make_shared<HostRecorder>();
    std::shared_ptr<NVMultipleLivenessController> plan;
};

TEST_F(PlanControllerTest, AcceptedCommandBuildsAConfiguredScreen)
{
    plan->setVoicePromptOn(false);
    ASSERT_TRUE(plan->setJsonCommand(kEntryCommand));
    EXPECT_EQ(plan->strJsonCommand(), kEntryCommand);
    EXPECT_EQ(plan->strBundlePath(), ombrix::test::kLivenessBundle);
    const auto& screen = plan->livefaceVC();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->bVoicePrompt());
    EXPECT_EQ(screen->appId(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(screen->appSecret(), "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(screen->delegate(), plan);
    EXPECT_EQ(screen->callBackQueue(), DispatchQueue::main());
    const auto& manager = screen->detectorManger();
    EXPECT_EQ(manager->arrDetectionTypes(), (std::vector<int64_t>{3, 2, 4}));
    EXPECT_EQ(manager->iCurrentOutputType(), 0u);
    EXPECT_EQ(manager->iCurrentComplexity(), 1u);
    EXPECT_EQ(NVMultipleLivenessController::getLivenessVersion(), "5.0.1");

    // Later settings do not reach the screen already built.
    plan->setVoicePromptOn(true);
    // The screen took the id, secret and voice flag when setJsonCommand built it, so these changes
    // leave it as it was.
    plan->setAppId("changed");
    EXPECT_FALSE(screen->bVoicePrompt());
    EXPECT_EQ(screen->appId(), "0123456789abcdef0123456789abcdef");

    // The view load embeds it as the only child and reports nothing.
    (void)plan->view();
    ASSERT_EQ(plan->childViewControllers().size(), 1u);
    EXPECT_EQ(plan->childViewControllers()[0], screen);
    EXPECT_EQ(screen->view()->superview(), plan->view());
    EXPECT_TRUE(host->events().empty());
}

TEST_F(PlanControllerTest, CommandFailuresAreReportedSynchronouslyWhenTheViewLoads)
{
    // One command failure: reported is the first of the six numbers the host gets, frameworkBundle
    // is installed before the controller is made, and a nullopt command skips setJsonCommand.
    struct Case {
        const char* name;
        std::optional<std::string> command;
        std::optional<std::string> frameworkBundle; // nullopt: the build tree's
        int64_t reported;
    } cases[] = {
        {"refused command", std::string(R"({"outType": "SingleImg", "sequence": ["NOD"]})"), std::nullopt, 6},
        {"not JSON", std::string("{"), std::nullopt, 6},
        {"top-level array", std::string(R"([{"outType": "singleImg", "sequence": []}])"), std::nullopt, 6},
        {"no command at all", std::nullopt, std::nullopt, 11},
        {"no liveness bundle", kEntryCommand, std::string("/no/such/folder"), 11},
    };
    // outType is matched with its case, so SingleImg is refused; refused, unparsable and
    // non-object commands report 6, while no command and no usable bundle report 11.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.frameworkBundle) {
            Bundle::setFrameworkBundlePath(*c.frameworkBundle);
        }
        auto recorder = std::make_shared<HostRecorder>();
        auto controller = std::make_shared<NVMultipleLivenessController>();
        controller->setDelegate(recorder);
        if (c.command) {
            // setJsonCommand returns false in every case here but reports nothing itself; the
            // failure waits for view().
            EXPECT_FALSE(controller->setJsonCommand(*c.command));
        }
        EXPECT_TRUE(recorder->events().empty()); // nothing from setJsonCommand itself
        (void)controller->view();
        const auto events = recorder->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "failure");
        // The host hears exactly one failure, synchronously during view(), with the code first and
        // five zeros after it.
        EXPECT_EQ(events[0].args, (std::vector<int64_t>{c.reported, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(controller->childViewControllers().empty());
        // Restoring the build tree's path after each case keeps the missing-bundle case from
        // leaking into later cases and tests.
        Bundle::setFrameworkBundlePath(OMBRIX_RESOURCES_BUILD_DIR);
    }
}

// A resource bundle whose models folder is empty counts as no bundle: setJsonCommand refuses and
// the view load reports 11, the same code as a missing folder.
TEST_F(PlanControllerTest, BundleWithoutUsableModelsIsReportedAsMissing)
{
    const auto sdk = std::filesystem::temp_directory_path() / "kit_sdk_without_models";
    std::filesystem::create_directories(sdk / "nv_liveness_resource.bundle" / "models");
    Bundle::setFrameworkBundlePath(sdk.string());
    EXPECT_FALSE(plan->setJsonCommand(kEntryCommand));
    (void)plan->view();
    const auto failures = host->events("failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].args[0], 11);
    std::filesystem::remove_all(sdk);
}

// With no bundle, setJsonCommand logs the screen's banner and leaves strBundlePath empty.
TEST_F(PlanControllerTest, MissingBundleLogsTheScreensBanner)
{
    Bundle::setFrameworkBundlePath("/no/such/folder");
    log.clear();
    EXPECT_FALSE(plan->setJsonCommand(kEntryCommand));
    EXPECT_NE(log.text().find("Please add nv_liveness_resource.bundle to your project !"), std::string::npos);
    EXPECT_EQ(plan->strBundlePath(), std::nullopt);
}

TEST_F(PlanControllerTest, EmptySequenceIsAcceptedWithTheScreensBanner)
{
    log.clear();
    // An empty sequence is not a refusal: the call returns true and only the banner asks for a
    // sequence.
    EXPECT_TRUE(plan->setJsonCommand(R"({"outType": "multiImg", "sequence": []})"));
    EXPECT_NE(log.text().find("Please set detection sequence !"), std::string::npos);
}

// Codes from the screen are translated for the host: 6 becomes 10, 7 and -1 become 0, 4 and 2 pass
// unchanged; the next two numbers pass through and the rest are zero. This 6 is not the 6 that
// setJsonCommand failures report directly.
TEST_F(PlanControllerTest, FailureTypesAreMappedForTheHost)
{
    struct Case {
        int64_t received;
        int64_t reported;
    } cases[] = {{6, 10}, {7, 0}, {-1, 0}, {4, 4}, {2, 2}};
    for (const auto& c : cases) {
        // Each call posts its relay, so nothing reaches the host until the run loop below drains
        // the main queue, where all five arrive in call order.
        plan->livenessDidFailWithErrorType(c.received, 3, 2, std::nullopt, nullptr, std::nullopt);
    }
    RunLoop::main().runUntilIdle();
    const auto failures = host->events("failure");
    ASSERT_EQ(failures.size(), std::size(cases));
    for (size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].args, (std::vector<int64_t>{cases[i].reported, 3, 2, 0, 0, 0}));
        EXPECT_TRUE(failures[i].onMain);
    }
}

TEST_F(PlanControllerTest, StartAndCancelReachTheHostThroughTwoMainQueueTurns)
{
    ASSERT_TRUE(plan->setJsonCommand(kEntryCommand));
    (void)plan->view();
    const auto& screen = plan->livefaceVC();
    // The screen's relay is one turn, the plan controller's post a second one.
    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeMouth, 0);
    // Queue trace: the screen's relay sits ahead of turn 1; running it queues the controller's
    // post behind turn 1; turn 1 then queues turn 2 behind that post. So the host hears turn 1,
    // start, turn 2; a third hop would put start after turn 2.
    DispatchQueue::main()->async([this] {
        host->mark("turn 1");
        DispatchQueue::main()->async([this] { host->mark("turn 2"); });
    });
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(host->names(), (std::vector<std::string>{"turn 1", "start", "turn 2"}));

    // A new recorder, so the cancel check sees only its own three names.
    host = std::make_shared<HostRecorder>();
    plan->setDelegate(host);
    screen->livenessDidCancelWithDetectionType(NVDetectionTypeMouth, 0);
    DispatchQueue::main()->async([this] {
        host->mark("turn 1");
        DispatchQueue::main()->async([this] { host->mark("turn 2"); });
    });
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(host->names(), (std::vector<std::string>{"turn 1", "cancel", "turn 2"}));
}

TEST_F(PlanControllerTest, CancelWithoutAScreenAnswersAtOnce)
{
    (void)plan->view(); // reports failure 11, keeps no child
    host = std::make_shared<HostRecorder>();
    plan->setDelegate(host);
    // With no screen to forward to, cancel answers the host synchronously, before any run-loop
    // turn.
    plan->cancel();
    EXPECT_EQ(host->names(), (std::vector<std::string>{"cancel"}));
    plan->restart(); // nothing to start
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(host->names(), (std::vector<std::string>{"cancel"}));
}

TEST_F(PlanControllerTest, RestartAndCancelReachTheScreen)
{
    ASSERT_TRUE(plan->setJsonCommand(kEntryCommand));
    (void)plan->view();
    plan->restart();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->events("start").empty(); }, 10.0));
    plan->cancel();
    EXPECT_TRUE(host->events("cancel").empty()); // the screen's cancel comes back later
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->events("cancel").empty(); }, 10.0));
}

TEST_F(PlanControllerTest, HostNeverHearsAStartAfterTheCancel)
{
    ASSERT_TRUE(plan->setJsonCommand(kEntryCommand));
    (void)plan->view();
    const auto frames = plan->livefaceVC()->queueBuffer();
    // A slow frame holds the frame queue while the host restarts and at once cancels.
    auto release = holdFrameQueue(frames);
    // restart's work queues behind the held frame, while cancel is answered first; the start
    // released later must then be dropped.
    plan->restart();
    plan->cancel();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->events("cancel").empty(); }, 10.0));
    release(); // the start that the cancel overtook comes through now
    // Waits for the released work on the frame queue, then drains what it posted to the main
    // queue, so a late start would show in names.
    frames->sync([] {});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(host->names(), (std::vector<std::string>{"cancel"}));

    // A start whose event is out is heard before the cancel that follows it.
    plan->restart();
    // This time the start is heard before cancel is called, so start then cancel follow the first
    // run's lone cancel.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->events("start").empty(); }, 10.0));
    plan->cancel();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return host->events("cancel").size() == 2; }, 10.0));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(host->names(), (std::vector<std::string>{"cancel", "start", "cancel"}));
}

TEST_F(PlanControllerTest, HostWithoutTheOptionalStartStillHearsTheRest)
{
    // (The count outlives the host, so that a post reaching it after its release would show.)
    struct RequiredOnly : NVMultipleLivenessDelegate {
        std::shared_ptr<int> cancels = std::make_shared<int>(0);
        void multiLivenessDidCancel() override { ++*cancels; }
    };
    auto required = std::make_shared<RequiredOnly>();
    const auto cancels = required->cancels;
    plan->setDelegate(required);
    // The controller's screen-delegate entry points are called directly; the start finds no
    // override on this host and must not stop the cancel after it.
    plan->livenessDidStartDetectionWithDetectionType(1, 0);
    plan->livenessDidCancelWithDetectionType(1, 0);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*cancels, 1);

    // A host gone by the time the post runs hears nothing.
    plan->livenessDidCancelWithDetectionType(1, 0);
    std::weak_ptr<RequiredOnly> gone = required;
    required.reset();
    EXPECT_TRUE(gone.expired()) << "the posted relay must not hold the host";
    RunLoop::main().runUntilIdle();
    // The queued cancel ran after the host was released, and the count, kept alive by its own
    // shared pointer, stays 1.
    EXPECT_EQ(*cancels, 1);
}

TEST_F(PlanControllerTest, PlanInfo)
{
    // Without a plan key multiImg gives 0, with plan 2 it gives 1, and an unknown outType gives
    // UINT64_MAX even with a plan.
    EXPECT_EQ(plan->getPlanInfoWithJsonDic(nlohmann::json::parse(R"({"outType": "multiImg"})")), 0u);
    EXPECT_EQ(plan->getPlanInfoWithJsonDic(nlohmann::json::parse(R"({"outType": "multiImg", "plan": 2})")), 1u);
    EXPECT_EQ(plan->getPlanInfoWithJsonDic(nlohmann::json::parse(R"({"outType": "x", "plan": 2})")), UINT64_MAX);
}

TEST_F(PlanControllerTest, SelectPlanReplacesTheEmbeddedScreen)
{
    ASSERT_TRUE(plan->setJsonCommand(kEntryCommand));
    (void)plan->view();
    // A copy, so it still names the old screen after livefaceVC() changes.
    const auto first = plan->livefaceVC();
    plan->selectPlanWithJsonCommand(R"({"outType": "multiImg", "sequence": ["BLINK"]})");
    const auto& second = plan->livefaceVC();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    ASSERT_EQ(plan->childViewControllers().size(), 1u);
    EXPECT_EQ(plan->childViewControllers()[0], second);
    EXPECT_EQ(first->view()->superview(), nullptr);
    EXPECT_EQ(second->view()->superview(), plan->view());
    // The new screen gets the app id from the controller, and its BLINK sequence becomes type 1.
    EXPECT_EQ(second->appId(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(second->detectorManger()->arrDetectionTypes(), (std::vector<int64_t>{1}));

    // A refused command reports one failure at once, with no run-loop turn, and keeps the screen
    // already embedded.
    plan->selectPlanWithJsonCommand("[]");
    EXPECT_EQ(host->events("failure").size(), 1u);
    EXPECT_EQ(plan->livefaceVC(), second);
}

} // namespace

namespace {

TEST_F(PlanControllerTest, ReleasingThePlanControllerReleasesItsScreenAndCamera)
{
    ASSERT_TRUE(plan->setJsonCommand(kEntryCommand));
    (void)plan->view();
    plan->restart();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->events("start").empty(); }, 10.0));
    std::weak_ptr<NVLivefaceViewController> screen = plan->livefaceVC();
    std::weak_ptr<NVLivenessDetetorManager> manager = plan->livefaceVC()->detectorManger();
    // Kept by the test so the session's running state can be read after the controller is gone.
    auto session = plan->livefaceVC()->session();
    ASSERT_TRUE(session->isRunning());
    plan.reset();
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(screen.expired());
    // A frame in progress on the frame queue may still hold the manager for a moment: the screen
    // never waits for it, so the manager goes when that frame is done.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return manager.expired(); }, 5.0));
    EXPECT_FALSE(session->isRunning());
}

} // namespace
