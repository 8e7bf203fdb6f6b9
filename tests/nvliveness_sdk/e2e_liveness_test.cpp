// Whole liveness runs: painted camera frames through the frame queue, the detection manager,
// the real model runner with the generated models, and the cloud check against a loopback
// server, down to the events that the capture screen receives.

#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"
#include "Platform/UI/Application.hpp"
#include "tests/nvliveness_sdk/LoopbackCloud.hpp"
#include "tests/nvliveness_sdk/ManagerEventRecorder.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tools/LivenessScene.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace ombrix;
using ombrix::test::kCloudAnswer;
using ombrix::test::LoopbackServer;
using ombrix::tools::LivenessScene;

namespace {

// What the capture screen would see.
using CaptureScreen = ombrix::test::ManagerEventRecorder;

// The other scene builders start from this neutral face and change one field of faces[0], so each
// action frame differs from the frame before it in exactly one trait.
LivenessScene face() { return LivenessScene::singleFace(); }
LivenessScene closedEyes()
{
    auto s = face();
    s.faces[0].eyesOpen = false;
    return s;
}
// The tests use 15 degrees of pitch as the nod that follows a level face.
LivenessScene pitched(float degrees)
{
    auto s = face();
    s.faces[0].pitch = degrees;
    return s;
}
// The tests use 25 degrees of yaw as the head shake that follows a frontal face.
LivenessScene turned(float degrees)
{
    auto s = face();
    s.faces[0].yaw = degrees;
    return s;
}
LivenessScene openMouth()
{
    auto s = face();
    s.faces[0].mouthOpen = 1.0f;
    return s;
}

// Paints the scene into BGRA pixels at its own size and stamps the frame at frameNumber/30
// seconds, so frame 30 sits at one second; increasing frame numbers keep the timestamps rising.
CMSampleBufferRef cameraSample(const LivenessScene& scene, int64_t frameNumber)
{
    return ombrix::test::cameraSample(scene.paintBGRA(), static_cast<size_t>(scene.width),
                                      static_cast<size_t>(scene.height), CMTimeMake(frameNumber, 30));
}

// Each test gets a fresh loopback cloud, a manager with its models registered, and a frame queue
// named like the SDK's buffer queue, so a recorded queue name of "LIVENESS_BUFFER_QUEUE" shows
// that an event was raised on that frame queue.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The returned manual clock is moved by hand in the timeout test.
        clock = ombrix::test::useLoopbackCloud(server);

        // The timeout test expects no failure at 109.9 and a failure at 110.0 when the limit
        // counts from 100, which matches the 10.0 passed here.
        manager = NVLivenessDetetorManager::create(10.0, std::string(OMBRIX_LIVENESS_BUNDLE_DIR));
        ASSERT_TRUE(manager->registModels());
        frames = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
    }
    void TearDown() override
    {
        // The empty sync drains any frame work still queued, so no block runs against a manager
        // that is already released; the idle run then delivers pending main-queue events before
        // the loopback cloud is left.
        if (frames) {
            frames->sync([] {});
        }
        manager.reset();
        RunLoop::main().runUntilIdle();
        ombrix::test::leaveLoopbackCloud();
    }

    // What the capture screen does before a run.
    void begin(std::vector<int64_t> sequence, uint64_t outputType)
    {
        // Delegate events go to the main queue, and the sequence sets the order of actions, one
        // action per entry.
        manager->setDelegate(screen, DispatchQueue::main(), sequence);
        manager->setOutputType(outputType, 1);
        manager->setAppId("0123456789abcdef0123456789abcdef");
        manager->setAppSecret("fedcba9876543210fedcba9876543210");
        manager->setNVOpenEye(0.5f);
        manager->startDetection();
        // Four neutral frames come before any action scene, so every action in the tests starts
        // after this warm-up.
        for (int i = 0; i < 4; ++i) {
            play(face()); // the camera warms up
        }
    }

    // One camera frame, delivered on the frame queue while the main loop runs.
    void play(const LivenessScene& scene)
    {
        auto sample = cameraSample(scene, frameNumber++);
        // wanted is the count of frames posted so far, including this one; waiting until processed
        // reaches it makes play return only after the manager has handled this frame, so frames
        // never overlap.
        const int64_t wanted = ++posted;
        frames->async([this, sample] {
            manager->trackAndDetectWithCMSampleBuffer(sample);
            ++processed;
        });
        // The main loop keeps running during the wait, so events the manager posts to the main
        // queue are delivered meanwhile; 20 seconds caps the wait.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return processed.load() >= wanted; }, 20.0));
    }
    void play(const std::vector<LivenessScene>& scenes)
    {
        for (const auto& scene : scenes) {
            play(scene);
        }
    }

    std::shared_ptr<ManualClock> clock;
    LoopbackServer server;
    std::shared_ptr<NVLivenessDetetorManager> manager;
    std::shared_ptr<CaptureScreen> screen = std::make_shared<CaptureScreen>();
    std::shared_ptr<DispatchQueue> frames;
    int64_t frameNumber = 0;
    int64_t posted = 0;
    // Atomic because the frame queue increments it while the main loop reads it.
    std::atomic<int64_t> processed{0};
};

} // namespace

// Each action is a neutral frame followed by the action frame, in the order the sequence gives.
TEST_F(EndToEndTest, FourActionsReachTheCloudAndSucceed)
{
    begin({NVDetectionTypeBlink, NVDetectionTypeNod, NVDetectionTypeMouth, NVDetectionTypeYaw}, NVOutputTypeMultiImg);
    play({face(), closedEyes()});    // blink: open (anti-spoofing capture), then closed
    play({face(), pitched(15)});     // nod
    play({face(), openMouth()});     // open mouth
    play({face(), turned(25)});      // shake head: the last action
    // Success arrives only after the cloud answers, so the run loop is driven until it is
    // recorded.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !screen->events("success").empty(); }, 20.0));

    auto starts = screen->events("start");
    ASSERT_EQ(starts.size(), 4u);
    // Start events number the actions from one, so the four starts carry 1, 2, 3 and 4.
    for (int64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(starts[static_cast<size_t>(i)].args[0], i + 1);
    }
    EXPECT_TRUE(screen->events("failure").empty());

    auto loading = screen->events("loading");
    ASSERT_EQ(loading.size(), 1u);
    // The loading event is raised on the frame queue and carries the newest anti-spoofing image,
    // the head-shake frame.
    EXPECT_EQ(loading[0].queue, "LIVENESS_BUFFER_QUEUE");
    auto hack = manager->sdkDetector()->arrHackImage();
    ASSERT_TRUE(hack && hack->count() >= 2); // the capture, then the head-shake frame
    EXPECT_EQ(loading[0].images[0], hack->lastObject());

    auto success = screen->events("success")[0];
    EXPECT_TRUE(success.onMain);
    EXPECT_EQ(success.data, ombrix::test::bytes(kCloudAnswer));
    ASSERT_EQ(success.images.size(), 5u); // the anti-spoofing image, then one per action
    EXPECT_EQ(success.images[0], hack->firstObject());
    for (const auto& image : success.images) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 480);
        EXPECT_EQ(image->height(), 640);
    }
    // The cloud received the anti-spoofing image and the credentials.
    ASSERT_EQ(server.requestCount(), 1u);
    const std::string body = server.requests()[0].bodyText();
    // Compressing with quality 0 and finding those bytes right before the closing "--Nivora--"
    // boundary shows that the upload body holds this same image as a JPEG part.
    auto jpeg = NVLivenessDetetorManager::compressQualityWithMaxLength(0, success.images[0]);
    ASSERT_TRUE(jpeg);
    EXPECT_NE(body.find(std::string(jpeg->begin(), jpeg->end()) + "\r\n--Nivora--"), std::string::npos);
    EXPECT_NE(body.find("0123456789abcdef0123456789abcdef"), std::string::npos);
}

TEST_F(EndToEndTest, RepeatedNodsEachFinish)
{
    // Three identical nods check that each one completes on its own, with indexOfDetection rising
    // by one after every neutral-then-pitched pair.
    begin({NVDetectionTypeNod, NVDetectionTypeNod, NVDetectionTypeNod}, NVOutputTypeSingleImg);
    for (int i = 0; i < 3; ++i) {
        play({face(), pitched(15)});
        EXPECT_EQ(manager->indexOfDetection(), i + 1);
    }
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !screen->events("success").empty(); }, 20.0));
    EXPECT_EQ(screen->events("start").size(), 3u);
    EXPECT_EQ(screen->events("loading").size(), 1u);
    EXPECT_EQ(server.requestCount(), 1u);
    auto success = screen->events("success")[0];
    // Single-image output gives two images, even though three nods each ran.
    ASSERT_EQ(success.images.size(), 2u); // output type 0: the anti-spoofing image and one nod
    EXPECT_EQ(success.images[0], manager->sdkDetector()->arrHackImage()->firstObject());
    EXPECT_EQ(manager->sdkDetector()->arrHackImage()->count(), 3u);
}

TEST_F(EndToEndTest, NoMovementDoesNotPassAnAction)
{
    // The first run nods from a level head; the second starts with the head already down and
    // keeps it there. Its nod must take its own reference rather than the first run's.
    begin({NVDetectionTypeNod}, NVOutputTypeSingleImg);
    play({face(), pitched(15)});
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !screen->events("success").empty(); }, 20.0));

    // The second run reuses the same manager; after four neutral warm-up frames the head stays
    // pitched for three frames, so the index stays at 0 and only the first run's loading event
    // exists.
    manager->startDetection();
    play(std::vector<LivenessScene>(4, face()));
    play({pitched(15), pitched(15), pitched(15)});
    EXPECT_EQ(manager->indexOfDetection(), 0);
    EXPECT_EQ(screen->events("loading").size(), 1u);
}

TEST_F(EndToEndTest, FaceLeavingDuringTheSecondActionIsFailureTwo)
{
    begin({NVDetectionTypeBlink, NVDetectionTypeNod}, NVOutputTypeSingleImg);
    play({face(), closedEyes()});
    ASSERT_EQ(manager->indexOfDetection(), 1);
    play(LivenessScene::empty());
    auto failures = screen->events("failure");
    ASSERT_EQ(failures.size(), 1u);
    // The failure arguments are reason 2, the failing action type, and the number of actions
    // already passed, which is 1 here, as indexOfDetection showed.
    EXPECT_EQ(failures[0].args, (std::vector<int64_t>{2, NVDetectionTypeNod, 1, 0, 0, 0}));
    EXPECT_EQ(failures[0].queue, "LIVENESS_BUFFER_QUEUE");
    auto faces = screen->events("face");
    ASSERT_FALSE(faces.empty());
    // With no face in the frame, the last face event carries three zeros.
    EXPECT_EQ(faces.back().args, (std::vector<int64_t>{0, 0, 0}));
}

TEST_F(EndToEndTest, RunWithoutProgressTimesOutNearTheLimit)
{
    begin({NVDetectionTypeYaw}, NVOutputTypeSingleImg);
    play(face()); // first analysed frame at 100.9: the limit counts from 100
    // 109.9 is still inside the limit, so no failure yet.
    clock->setAbsoluteTime(109.9);
    play(face());
    EXPECT_TRUE(screen->events("failure").empty());
    clock->setAbsoluteTime(110.0);
    play(face());
    play(face());
    auto failures = screen->events("failure");
    // Each frame played past the limit reports again, so two frames after 110.0 give two failures
    // with reason 3 and no actions passed.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].args, (std::vector<int64_t>{3, NVDetectionTypeYaw, 0, 0, 0, 0}));
    EXPECT_EQ(failures[0].queue, "LIVENESS_BUFFER_QUEUE");
}

TEST_F(EndToEndTest, LeavingTheForegroundIsFailureFour)
{
    begin({NVDetectionTypeMouth}, NVOutputTypeSingleImg);
    play(face());
    // The failure is read right after the app resigns, without driving the run loop, and it is
    // expected to be recorded on the main queue with reason 4.
    Application::sharedApplication().resignActive();
    auto failures = screen->events("failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].args, (std::vector<int64_t>{4, NVDetectionTypeMouth, 0, 0, 0, 0}));
    EXPECT_TRUE(failures[0].onMain);
}
