// A whole liveness run inside the kit: the plan controller built from the entry's command, its
// capture screen running a front camera that paints liveness scenes, the real engine with the
// generated models, and the cloud check answered by a loopback server, from restart to the
// host's success. The camera paints one frame each time the test's clock moves a frame on.

#include "Libraries/NVMultipleLiveness/NVMultipleLivenessController.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "tests/nvliveness_sdk/LoopbackCloud.hpp"
#include "tests/nvliveness_sdk/ManagerEventRecorder.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tools/LivenessScene.hpp"
#include "tools/LivenessSceneCamera.hpp"

#include <gtest/gtest.h>

using namespace ombrix;
using ombrix::test::HostRecorder;
using ombrix::test::kCloudAnswer;
using ombrix::test::KitBundles;
using ombrix::test::LoopbackServer;
using ombrix::tools::LivenessScene;

namespace {

LivenessScene face() { return LivenessScene::singleFace(); }
LivenessScene pitched(float degrees)
{
    auto s = face();
    s.faces[0].pitch = degrees;
    return s;
}
LivenessScene openMouth()
{
    auto s = face();
    s.faces[0].mouthOpen = 1.0f;
    return s;
}

class KitEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = ombrix::test::useLoopbackCloud(server);
        CameraProvider::setShared(ombrix::tools::LivenessSceneCamera::provider([this] {
            std::lock_guard lock(sceneMutex);
            return scene;
        }));
    }
    void TearDown() override
    {
        if (plan && plan->livefaceVC()) {
            plan->livefaceVC()->queueBuffer()->sync([] {});
        }
        plan.reset();
        RunLoop::main().runUntilIdle();
        ombrix::test::leaveLoopbackCloud();
    }

    // The camera shows `next` for one frame; returns when the screen has handled it.
    void play(const LivenessScene& next)
    {
        {
            std::lock_guard lock(sceneMutex);
            scene = next;
        }
        const auto& screen = plan->livefaceVC();
        const uint64_t before = screen->dataOutput()->deliveredFrameCount();
        clock->advance(1.0 / 30);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen->dataOutput()->deliveredFrameCount() > before; }, 20.0));
        screen->queueBuffer()->sync([] {});
    }

    KitBundles bundles;
    Log::Capture log;
    std::shared_ptr<ManualClock> clock;
    LoopbackServer server;
    std::shared_ptr<HostRecorder> host = std::make_shared<HostRecorder>();
    std::shared_ptr<NVMultipleLivenessController> plan;
    std::mutex sceneMutex;
    LivenessScene scene = LivenessScene::singleFace(); // guarded by sceneMutex
};

TEST_F(KitEndToEndTest, FromRestartToTheHostsSuccess)
{
    plan = std::make_shared<NVMultipleLivenessController>();
    plan->setDelegate(host);
    plan->setAppId("0123456789abcdef0123456789abcdef");
    plan->setAppSecret("fedcba9876543210fedcba9876543210");
    plan->setVoicePromptOn(true);
    ASSERT_TRUE(plan->setJsonCommand(R"({"sequence": ["MOUTH", "NOD"], "outType": "singleImg", "Complexity": 1})"));
    (void)plan->view();
    plan->restart();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return host->events("start").size() == 1; }, 10.0));

    const auto& screen = plan->livefaceVC();
    for (int i = 0; i < 4; ++i) {
        play(face()); // the camera warms up
    }
    play({face()});
    play(openMouth());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return host->events("start").size() == 2; }, 10.0));
    EXPECT_EQ(screen->lblPrompt()->text(), "点点头");
    // The camera circle shows what the camera films.
    ASSERT_TRUE(screen->captureVideoPreviewLayer()->currentFrame());
    EXPECT_EQ(screen->captureVideoPreviewLayer()->videoGravity(), LayerVideoGravity::ResizeAspectFill);
    play(face());
    play(pitched(15));
    // The cloud's answer comes, then the check mark is stroked on the test's clock: the host
    // hears of the success only when the mark is complete.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen->checkMarkLayer() != nullptr; }, 20.0));
    EXPECT_TRUE(host->events("success").empty());
    clock->advance(0.25);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->events("success").empty(); }, 20.0));

    const auto success = host->events("success")[0];
    EXPECT_TRUE(success.onMain);
    EXPECT_EQ(success.data, ombrix::test::bytes(kCloudAnswer));
    ASSERT_TRUE(success.images);
    ASSERT_EQ(success.images->count(), 2u); // the anti-spoofing image, then the first action's
    EXPECT_EQ(success.images->objectAtIndex(0), screen->detectorManger()->sdkDetector()->arrHackImage()->firstObject());
    EXPECT_TRUE(host->events("failure").empty());
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.requests()[0].bodyText().find("0123456789abcdef0123456789abcdef"), std::string::npos);
    // Every frame handed to the engine was logged with its prompt.
    EXPECT_NE(log.text().find("action is: 将脸移入框内，张张嘴\n"), std::string::npos);
    EXPECT_NE(log.text().find("action is: 点点头\n"), std::string::npos);
}

} // namespace
