// The capture screen: its initialiser and banners, the engine glue and run state on the frame
// queue, the event relays and the threads they run on, prompts, face-state messages and voice.

#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/NVNetWorkingForLiveness.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "tests/nvliveness_sdk/LoopbackCloud.hpp"
#include "tests/nvliveness_sdk/ManagerEventRecorder.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tools/LivenessScene.hpp"
#include "tools/LivenessSceneCamera.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace ombrix;
using ombrix::test::holdFrameQueue;
using ombrix::test::KitBundles;
using ombrix::test::ManagerEventRecorder;
using ombrix::tools::LivenessScene;

namespace {

const std::vector<std::string> kBundleBanner = {
    " ╔————————————————————————— WARNING ————————————————————————╗",
    " |                                                          |",
    " |  Please add nv_liveness_resource.bundle to your project !|",
    " |                                                          |",
    " ╚——————————————————————————————————————————————————————————╝",
};
const std::vector<std::string> kSequenceBanner = {
    " ╔———————————— WARNING ————————————╗",
    " |                                 |",
    " |  Please set detection sequence !|",
    " |                                 |",
    " ╚—————————————————————————————————╝",
};

CMSampleBufferRef faceSample(int64_t frame)
{
    const auto scene = LivenessScene::singleFace();
    return ombrix::test::cameraSample(scene.paintBGRA(), static_cast<size_t>(scene.width),
                                      static_cast<size_t>(scene.height), CMTimeMake(frame, 30));
}

class CaptureScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
        ASSERT_TRUE(screen);
    }
    void TearDown() override
    {
        if (screen) {
            screen->queueBuffer()->sync([] {});
        }
        screen.reset();
        RunLoop::main().runUntilIdle();
    }

    void configure(std::vector<int64_t> sequence = {NVDetectionTypeBlink, NVDetectionTypeNod},
                   std::shared_ptr<DispatchQueue> queue = DispatchQueue::main())
    {
        screen->setDelegate(recorder, std::move(queue), sequence);
        screen->setOutputType(NVOutputTypeSingleImg, 1);
    }
    // Hands frames to the screen on its frame queue, as the camera does, and waits for them.
    void deliverFrames(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto sample = faceSample(frameNumber++);
            screen->queueBuffer()->async([s = screen, sample] { s->captureOutput(sample); });
        }
        screen->queueBuffer()->sync([] {});
    }
    bool runUntil(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, 10.0); }
    // A run started on the shown screen, with a fitting face seen in it.
    void startWithAFittingFace()
    {
        configure();
        (void)screen->view();
        screen->startDetection();
        ASSERT_TRUE(recorder->waitFor("start"));
        screen->livenessDidFaceChange(NVFaceStateFits, 30000, NVFaceStateFits);
        RunLoop::main().runUntilIdle();
    }

    KitBundles bundles;
    Log::Capture log;
    std::shared_ptr<ManagerEventRecorder> recorder = std::make_shared<ManagerEventRecorder>();
    std::shared_ptr<NVLivefaceViewController> screen;
    int64_t frameNumber = 0;
};

// MARK: - Initialiser

TEST(CaptureScreenInitialiser, RefusesAMissingBundleWithTheBanner)
{
    KitBundles bundles;
    const std::optional<std::string> paths[] = {std::nullopt, std::string(), std::string("/no/such/bundle")};
    for (const auto& path : paths) {
        Log::Capture log;
        EXPECT_EQ(NVLivefaceViewController::initWithDuration(10.0, path), nullptr);
        EXPECT_EQ(ombrix::test::logLines(log.text()), kBundleBanner) << path.value_or("(null)");
    }
}

TEST(CaptureScreenInitialiser, RefusesABundleWhoseModelsCannotBeLoaded)
{
    KitBundles bundles;
    const auto empty = std::filesystem::temp_directory_path() / "kit_empty_liveness.bundle";
    std::filesystem::create_directories(empty);
    EXPECT_EQ(NVLivefaceViewController::initWithDuration(10.0, empty.string()), nullptr);
    std::filesystem::remove_all(empty);
}

TEST_F(CaptureScreenTest, MadeWithVoiceOnAndItsOwnManager)
{
    EXPECT_TRUE(screen->bVoicePrompt());
    EXPECT_FLOAT_EQ(screen->fCurrentPlayerVolume(), 0.8f);
    EXPECT_FLOAT_EQ(screen->fMaxDuration(), 10.0f);
    ASSERT_TRUE(screen->detectorManger());
    EXPECT_EQ(screen->detectorManger()->dDurationPerModel(), 10);
    EXPECT_EQ(screen->queueBuffer()->label(), "LIVENESS_BUFFER_QUEUE");
    EXPECT_EQ(NVLivefaceViewController::getSDKVersion(), "5.0.1");
}

TEST_F(CaptureScreenTest, EmptySequenceLogsTheBannerAndLeavesTheManagerAlone)
{
    log.clear();
    screen->setDelegate(recorder, DispatchQueue::main(), {});
    EXPECT_EQ(ombrix::test::logLines(log.text()), kSequenceBanner);
    EXPECT_TRUE(screen->detectorManger()->arrDetectionTypes().empty());
    EXPECT_EQ(screen->detectorManger()->delegate(), nullptr);
    EXPECT_EQ(screen->delegate(), recorder);
    EXPECT_EQ(screen->callBackQueue(), DispatchQueue::main());

    configure({NVDetectionTypeNod, NVDetectionTypeYaw});
    EXPECT_EQ(screen->detectorManger()->arrDetectionTypes(), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(screen->detectorManger()->delegate(), screen);
    EXPECT_EQ(screen->detectorManger()->iCurrentComplexity(), 1u);
}

// MARK: - Run state and frames

TEST_F(CaptureScreenTest, FramesReachTheEngineOnlyWhileARunIsActive)
{
    configure();
    deliverFrames(6); // the camera runs before the first start
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 0);
    EXPECT_EQ(screen->detectorManger()->dStartTime(), 0);

    screen->startDetection();
    deliverFrames(3);
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 3);
    ASSERT_TRUE(recorder->waitFor("start"));

    // A failure ends the run on the frame queue at once: later frames are dropped.
    screen->queueBuffer()->sync([&] {
        screen->livenessDidFailWithErrorType(NVLivenessErrorTypeTimeOut, 1, 0, std::nullopt, nullptr, std::nullopt);
    });
    deliverFrames(3);
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 3);

    // The next start begins a new run.
    screen->startDetection();
    deliverFrames(2);
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 2);

    // So does a cancel end one.
    screen->cancelDetection();
    deliverFrames(2);
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 2);
    ASSERT_TRUE(recorder->waitFor("cancel"));
}

TEST_F(CaptureScreenTest, StartAndCancelNeverWaitForTheFrameQueue)
{
    configure();
    // The frame queue is busy with a long frame.
    auto release = holdFrameQueue(screen->queueBuffer());
    screen->startDetection(); // returns although the frame queue cannot take the start yet
    screen->cancelDetection();
    screen->startDetection();
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 0);
    release();
    deliverFrames(1);
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 1); // the last start won
}

TEST_F(CaptureScreenTest, NoStartIsHeardAfterTheCancel)
{
    // A first run whose prompt sound is on: a fitting face has been seen.
    ASSERT_NO_FATAL_FAILURE(startWithAFittingFace());
    ASSERT_TRUE(screen->blinkAudioPlayer()->isPlaying());
    recorder->clear();

    // The next start waits behind a slow frame; the close comes meanwhile: the run it would
    // have begun has ended before its start came through.
    auto release = holdFrameQueue(screen->queueBuffer());
    screen->startDetection();
    screen->cancelDetection();
    EXPECT_FALSE(screen->session()->isRunning());
    ASSERT_TRUE(recorder->waitFor("cancel")) << "the cancel does not wait for the frame queue";
    release();
    screen->queueBuffer()->sync([] {});
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"cancel"}));
    for (const auto& player : {screen->blinkAudioPlayer(), screen->mouthAudioPlayer(), screen->nodAudioPlayer(),
                               screen->yawAudioPlayer()}) {
        EXPECT_FALSE(player->isPlaying()) << "no prompt sound once the camera has stopped";
    }

    // The run after it is heard as usual.
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"cancel", "start"}));
}

TEST_F(CaptureScreenTest, EventsOfAFrameUnderWayAtTheCancelAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(startWithAFittingFace());
    ASSERT_TRUE(screen->headMessage()->isHidden());

    // A frame under way when the close comes: its face states, the start of a next action and
    // its finish step's loading event reach the screen after the main thread has ended the run.
    auto closed = std::make_shared<DispatchSemaphore>(0);
    auto entered = std::make_shared<DispatchSemaphore>(0);
    auto frame = screen;
    screen->queueBuffer()->async([frame, closed, entered] {
        entered->signal();
        closed->wait();
        frame->livenessDidFaceChange(NVFaceStateNoFace, 0, NVFaceStateNoFace);
        frame->livenessDidFaceChange(NVFaceStateFits, 30000, NVFaceStateFits);
        frame->livenessDidStartDetectionWithDetectionType(NVDetectionTypeNod, 1);
        frame->livenessLoadingViewAnimation(nullptr);
    });
    entered->wait();
    screen->cancelDetection();
    closed->signal();
    ASSERT_TRUE(recorder->waitFor("cancel"));
    screen->queueBuffer()->sync([] {});
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(screen->headMessage()->isHidden()) << screen->headMessage()->text().value_or("");
    EXPECT_FALSE(screen->ishasFace());
    EXPECT_FALSE(screen->loadignView()) << "no spinner after the close";
    EXPECT_FALSE(screen->blinkAudioPlayer()->isPlaying());
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"start", "cancel"}));
    EXPECT_EQ(screen->lblPrompt()->text(), "将脸移入框内，眨眨眼");

    // The next run hears its frames again.
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start", 2));
    screen->queueBuffer()->sync([&] { screen->livenessDidFaceChange(NVFaceStateNoFace, 0, NVFaceStateNoFace); });
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(screen->headMessage()->text(), "未检测到脸");
}

TEST_F(CaptureScreenTest, NothingOfACancelledRunReachesTheDelegateAfterItsCancel)
{
    // The run's success or failure is on its way when the user closes the screen. The callback
    // queue is a thread of its own, as a host may give, so that relay blocks already posted
    // there read the cancel off the main thread.
    struct ClockGuard {
        std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
        ClockGuard() { Clock::setShared(clock); }
        ~ClockGuard() { Clock::setShared(nullptr); }
    } time;
    auto elapse = [&](double seconds) {
        time.clock->advance(seconds);
        RunLoop::main().runUntilIdle();
    };
    auto events = DispatchQueue::create("callbacks");
    configure({NVDetectionTypeBlink}, events);
    (void)screen->view();
    auto images = std::make_shared<NVImageArray>();
    images->addObject(Image::make(2, 2, std::vector<uint8_t>(16, 90), 8));
    const Data answer = dataFromString("{\"hack\":false}");

    enum class Point { DuringTheCheckMark, SuccessRelayPosted, FailureOfAFrameUnderWay, FailureRelayPosted };
    const std::pair<const char*, Point> cases[] = {
        {"the success is in its check-mark stroke", Point::DuringTheCheckMark},
        {"the success relay is posted, not run", Point::SuccessRelayPosted},
        {"a frame under way fails after the close", Point::FailureOfAFrameUnderWay},
        {"the failure relay is posted, not run", Point::FailureRelayPosted},
    };
    for (const auto& [name, point] : cases) {
        SCOPED_TRACE(name);
        recorder->clear();
        screen->startDetection();
        ASSERT_TRUE(recorder->waitFor("start"));
        std::function<void()> release = [] {};
        auto failOnTheFrameQueue = [&] {
            screen->queueBuffer()->sync([&] {
                screen->livenessDidFailWithErrorType(NVLivenessErrorTypeFaceLost, NVDetectionTypeBlink, 1, std::nullopt,
                                                     nullptr, std::nullopt);
            });
        };
        switch (point) {
        case Point::DuringTheCheckMark:
            screen->livenessDidSuccessfulGetData(answer, images, std::nullopt);
            elapse(0.125);
            screen->cancelDetection();
            break;
        case Point::SuccessRelayPosted:
            release = holdFrameQueue(events);
            screen->livenessDidSuccessfulGetData(answer, images, std::nullopt);
            elapse(0.3); // the stroke has completed: its relay waits on the held queue
            screen->cancelDetection();
            break;
        case Point::FailureOfAFrameUnderWay:
            screen->cancelDetection();
            failOnTheFrameQueue();
            break;
        case Point::FailureRelayPosted:
            release = holdFrameQueue(events);
            failOnTheFrameQueue();
            RunLoop::main().runUntilIdle(); // its relay waits on the held queue
            screen->cancelDetection();
            break;
        }
        release();
        ASSERT_TRUE(recorder->waitFor("cancel"));
        elapse(0.3);
        events->sync([] {});
        RunLoop::main().runUntilIdle();
        events->sync([] {});
        EXPECT_EQ(recorder->names(), (std::vector<std::string>{"start", "cancel"}));
    }

    // A run after the close is relayed as usual.
    recorder->clear();
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));
    screen->livenessDidSuccessfulGetData(answer, images, std::nullopt);
    elapse(0.3);
    ASSERT_TRUE(recorder->waitFor("success"));
    screen->queueBuffer()->sync([] {});
}

TEST_F(CaptureScreenTest, RestartWhileFramesFlowIsSerialisedWithThem)
{
    configure();
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        while (!stop) {
            auto sample = faceSample(frameNumber++);
            screen->queueBuffer()->sync([&] { screen->captureOutput(sample); });
        }
    });
    for (int i = 0; i < 20; ++i) {
        screen->startDetection();
        RunLoop::main().runUntilIdle();
    }
    stop = true;
    camera.join();
    ASSERT_TRUE(recorder->waitFor("start", 20));
    EXPECT_TRUE(recorder->events("failure").empty());
}

// MARK: - Threads of the events

TEST_F(CaptureScreenTest, FrameQueueEventsDoNotWaitForTheMainThreadAndKeepTheirOrder)
{
    configure();
    RunLoop::main().runUntilIdle();
    (void)screen->view();
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));

    // The main thread waits for the frame queue, as a start would wait for the run lock: the
    // events sent from there must not wait for the main thread in turn.
    screen->queueBuffer()->sync([&] {
        screen->videoFrameRate(30);
        screen->livenessDidFaceChange(NVFaceStateTooFar, 1000, NVFaceStateTooFar);
        screen->livenessLoadingViewAnimation(nullptr);
        screen->livenessDidFailWithErrorType(NVLivenessErrorTypeFaceLost, 2, 1, std::nullopt, nullptr, std::nullopt);
    });
    EXPECT_TRUE(screen->headMessage()->isHidden()); // nothing ran on the frame queue's behalf yet

    bool messageShownBeforeRelay = false;
    recorder->onFailure = [&] { messageShownBeforeRelay = !screen->headMessage()->isHidden(); };
    ASSERT_TRUE(recorder->waitFor("failure"));
    EXPECT_TRUE(messageShownBeforeRelay);
    EXPECT_EQ(screen->headMessage()->text(), "凑近一点");
    const auto names = recorder->names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"rate", "failure"}));
    const auto failure = recorder->events("failure")[0];
    EXPECT_TRUE(failure.onMain);
    EXPECT_EQ(failure.args, (std::vector<int64_t>{2, 2, 1, 0, 0, 0}));
}

TEST_F(CaptureScreenTest, MissingCallbackQueueRelaysOnTheMainQueue)
{
    configure({NVDetectionTypeNod}, nullptr);
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));
    EXPECT_TRUE(recorder->events("start")[0].onMain);
    screen->cancelDetection();
    ASSERT_TRUE(recorder->waitFor("cancel"));
    EXPECT_TRUE(recorder->events("cancel")[0].onMain);
}

TEST_F(CaptureScreenTest, RelayRule)
{
    configure();
    // The start of the second action reaches the delegate with its own index.
    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeNod, 1);
    EXPECT_TRUE(recorder->events("start").empty()); // posted, not sent
    ASSERT_TRUE(recorder->waitFor("start"));
    EXPECT_EQ(recorder->events("start")[0].args, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(screen->detectionType(), 2);
    EXPECT_EQ(screen->iDetectionIndex(), 1);

    // A time event without a duration ends at the screen.
    // (What it receives outlives it, so that a relay reaching it after its release would show.)
    using Times = std::vector<std::pair<double, double>>;
    struct TimeRecorder : ManagerEventRecorder {
        std::shared_ptr<Times> times = std::make_shared<Times>();
        void livenessTimeDidPast(double past, double duration) override { times->emplace_back(past, duration); }
    };
    auto timeRecorder = std::make_shared<TimeRecorder>();
    const auto received = timeRecorder->times;
    screen->setDelegate(timeRecorder, DispatchQueue::main(), {NVDetectionTypeNod});
    screen->livenessTimeDidPast(3, 0);
    screen->livenessTimeDidPast(4, 10);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*received, (Times{{4, 10}}));

    // A delegate that has gone by the time the relay runs receives nothing, and nothing fails.
    std::weak_ptr<TimeRecorder> gone = timeRecorder;
    screen->livenessTimeDidPast(5, 10);
    timeRecorder.reset();
    EXPECT_TRUE(gone.expired()) << "the posted relay must not hold the delegate";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(*received, (Times{{4, 10}}));
}

TEST_F(CaptureScreenTest, RunOnTheMainThreadAndWait)
{
    bool ran = false;
    NVLivefaceViewController::runOnMainThreadAndWait([&] { ran = true; }); // no loop needed
    EXPECT_TRUE(ran);

    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        NVLivefaceViewController::runOnMainThreadAndWait([&] { onMain = isMainThread(); });
        done = true;
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 5.0));
    other.join();
    EXPECT_TRUE(onMain);
}

// MARK: - Images

TEST(CaptureScreenImages, LookupByFileNameStaysInTheImagesFolder)
{
    KitBundles bundles;
    EXPECT_TRUE(NVLivefaceViewController::imageWithFullFileName("icon_voice.png"));
    EXPECT_TRUE(NVLivefaceViewController::imageWithFullFileName("icon_novoice.png"));
    for (const char* name : {"", "missing.png", "../images/icon_voice.png", "..", "sub/icon_voice.png",
                             "/etc/passwd", "..\\icon_voice.png"}) {
        EXPECT_FALSE(NVLivefaceViewController::imageWithFullFileName(name)) << name;
    }
    // The models lie beside the images: a name must not reach them.
    EXPECT_FALSE(NVLivefaceViewController::imageWithFullFileName("../models/liveness_face.model"));
}

// MARK: - Face states and voice

TEST_F(CaptureScreenTest, FaceStateMessagesOnTheLabel)
{
    configure();
    (void)screen->view();
    const double promptTop = screen->lblPrompt()->frame().origin.y;
    const auto& label = screen->headMessage();
    auto show = [&](int64_t state, int64_t pose) {
        screen->livenessDidFaceChange(state, 4000, pose);
        RunLoop::main().runUntilIdle();
    };
    show(NVFaceStateTooClose, 1);
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), "请离远一点");
    EXPECT_EQ(label->frame(), Rect::make(114, promptTop + 254, 148, 40));
    EXPECT_EQ(screen->headArea(), 4000);

    show(NVFaceStateMultipleFaces, 3);
    EXPECT_EQ(label->text(), "检测到多张人脸");
    EXPECT_EQ(label->frame().size.width, 170);

    for (int64_t state : {4, 9, -1}) {
        show(state, state);
        EXPECT_EQ(label->text(), "检测到多张人脸") << state;
        EXPECT_FALSE(label->isHidden()) << state;
    }
    show(NVFaceStateFits, NVFaceStateNotFrontalPose);
    EXPECT_EQ(label->text(), "请正对屏幕");
    EXPECT_EQ(label->frame().size.width, 148);
    show(NVFaceStateFits, NVFaceStateFits);
    EXPECT_TRUE(label->isHidden());

    EXPECT_FALSE(screen->ishasFace());
    show(NVFaceStateNoFace, 0);
    EXPECT_EQ(label->text(), "未检测到脸");
    EXPECT_TRUE(screen->ishasFace());
}

TEST_F(CaptureScreenTest, VoiceOnAndOff)
{
    screen->setBVoicePrompt(false);
    EXPECT_FLOAT_EQ(screen->fCurrentPlayerVolume(), 0.0f);
    configure();
    (void)screen->view();
    const auto voiceOn = NVLivefaceViewController::imageWithFullFileName("icon_voice.png");
    const auto voiceOff = NVLivefaceViewController::imageWithFullFileName("icon_novoice.png");
    auto shown = [&] { return screen->btnSound()->imageForState(ControlState::Normal); };
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->pixels(), voiceOff->pixels());

    EXPECT_TRUE(screen->btnSound()->tap());
    EXPECT_TRUE(screen->bVoicePrompt());
    EXPECT_FLOAT_EQ(screen->fCurrentPlayerVolume(), 0.8f);
    EXPECT_EQ(shown()->pixels(), voiceOn->pixels());

    EXPECT_TRUE(screen->btnSound()->tap());
    EXPECT_FALSE(screen->bVoicePrompt());
    EXPECT_FLOAT_EQ(screen->fCurrentPlayerVolume(), 0.0f);
    EXPECT_EQ(shown()->pixels(), voiceOff->pixels());
}

TEST_F(CaptureScreenTest, PromptsOfARun)
{
    configure();
    (void)screen->view();
    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeBlink, 0);
    EXPECT_EQ(screen->lblPrompt()->text(), "将脸移入框内，眨眨眼");
    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeNod, 1);
    EXPECT_EQ(screen->lblPrompt()->text(), "点点头");
    screen->livenessDidStartDetectionWithDetectionType(9, 2); // no prompt for it: the text stays
    EXPECT_EQ(screen->lblPrompt()->text(), "点点头");

    // Every frame handed to the engine logs the prompt of the moment: the run's first action.
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start", 4));
    log.clear();
    deliverFrames(1);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(log.text(), "action is: 将脸移入框内，眨眨眼\n");
}

} // namespace

// MARK: - Camera

namespace {

TEST_F(CaptureScreenTest, CameraCircleAndSession)
{
    struct Case {
        Size points;
        Size mode;
        double y;
    } cases[] = {
        {{375, 667}, {750, 1334}, 169},
        {{375, 812}, {1125, 2436}, 193},
        {{414, 896}, {828, 1792}, 193},
        {{390, 844}, {1170, 2532}, 169}, // not among the notch screens
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Screen::mainScreen().configure(c.points, 3, c.mode));
        auto fresh = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
        fresh->setDelegate(recorder, DispatchQueue::main(), {NVDetectionTypeNod});
        (void)fresh->view();
        const double s = c.points.width / 375;
        EXPECT_EQ(fresh->captureVideoPreviewLayer()->frame(), Rect::make((c.points.width - 256 * s) / 2, c.y, 256 * s, 256 * s));
        EXPECT_DOUBLE_EQ(fresh->captureVideoPreviewLayer()->cornerRadius(), 128 * s);
        EXPECT_NEAR(fresh->captureVideoPreviewLayerArea(), 51471.85 * s * s, 0.01 * s * s);
        ASSERT_TRUE(fresh->session());
        EXPECT_TRUE(fresh->session()->isRunning()); // the camera runs from the view load
        EXPECT_EQ(fresh->session()->sessionPreset(), CaptureSessionPreset640x480);
        EXPECT_EQ(CMTimeCompare(fresh->deviceFront()->activeVideoMinFrameDuration(), CMTimeMake(1, 30)), 0);
        const auto connection = fresh->dataOutput()->connections().front();
        EXPECT_EQ(connection->videoOrientation(), CaptureVideoOrientation::Portrait);
        EXPECT_TRUE(connection->isVideoMirrored());
        EXPECT_EQ(fresh->view()->backgroundColor(), Color::blackColor());
        EXPECT_FLOAT_EQ(fresh->detectorManger()->NVOpenEye(), 0.5f);
        fresh->queueBuffer()->sync([] {});
    }
    EXPECT_TRUE(recorder->events("failure").empty());
}

TEST_F(CaptureScreenTest, WithoutACameraOnlyTheCameraFailureIsReported)
{
    CameraProvider::setShared(CameraProvider::noCamera());
    screen->setAppId("id");
    configure({NVDetectionTypeYaw, NVDetectionTypeNod});
    (void)screen->view();
    EXPECT_TRUE(recorder->events("failure").empty()); // posted
    ASSERT_TRUE(recorder->waitFor("failure"));
    EXPECT_EQ(recorder->events("failure")[0].args, (std::vector<int64_t>{1, 4, 0, 0, 0, 0}));
    EXPECT_EQ(screen->detectorManger()->appId(), std::nullopt);
    EXPECT_NE(screen->view()->backgroundColor(), std::optional<Color>(Color::blackColor()));
    EXPECT_FALSE(screen->deviceInput());

    // Without a sequence the failure names no action.
    auto bare = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
    auto bareRecorder = std::make_shared<ManagerEventRecorder>();
    bare->setDelegate(bareRecorder, DispatchQueue::main(), {});
    (void)bare->view();
    ASSERT_TRUE(bareRecorder->waitFor("failure"));
    EXPECT_EQ(bareRecorder->events("failure")[0].args, (std::vector<int64_t>{1, 0, 0, 0, 0, 0}));
    bare->queueBuffer()->sync([] {});
}

TEST_F(CaptureScreenTest, FailureStopsTheCameraAtOnceSuccessDoesNot)
{
    configure();
    screen->setAppId("id");
    screen->setAppSecret("secret");
    (void)screen->view();
    EXPECT_EQ(screen->detectorManger()->appId(), "id");
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));
    ASSERT_TRUE(screen->session()->isRunning());

    screen->livenessDidSuccessfulGetData(std::nullopt, nullptr, std::nullopt);
    ASSERT_TRUE(recorder->waitFor("success"));
    EXPECT_TRUE(screen->session()->isRunning());

    screen->queueBuffer()->sync([&] {
        screen->livenessDidFailWithErrorType(NVLivenessErrorTypeTimeOut, 1, 0, std::nullopt, nullptr, std::nullopt);
    });
    EXPECT_FALSE(screen->session()->isRunning()); // before the main thread has seen the failure
    ASSERT_TRUE(recorder->waitFor("failure"));

    // The next run starts the camera again; a start while it runs restarts only the engine.
    screen->startDetection();
    EXPECT_TRUE(screen->session()->isRunning());
    ASSERT_TRUE(recorder->waitFor("start", 2));
    screen->startDetection();
    EXPECT_TRUE(screen->session()->isRunning());
    ASSERT_TRUE(recorder->waitFor("start", 3));
}

TEST_F(CaptureScreenTest, CloseButtonCancelsAndDismisses)
{
    configure();
    auto host = std::make_shared<ViewController>();
    (void)host->view();
    bool presented = false;
    host->presentViewController(screen, false, [&] { presented = true; });
    ASSERT_TRUE(runUntil([&] { return presented; }));
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));

    EXPECT_TRUE(screen->btnBack()->tap());
    EXPECT_FALSE(screen->session()->isRunning());
    ASSERT_TRUE(recorder->waitFor("cancel"));
    EXPECT_EQ(recorder->events("cancel")[0].args, (std::vector<int64_t>{1, 0}));
    ASSERT_TRUE(runUntil([&] { return !host->presentedViewController(); }));
}

} // namespace

// MARK: - Sounds

namespace {

class CaptureScreenSoundTest : public CaptureScreenTest {
protected:
    void SetUp() override
    {
        CaptureScreenTest::SetUp();
        configure({NVDetectionTypeBlink, NVDetectionTypeNod});
        (void)screen->view();
        ASSERT_TRUE(screen->blinkAudioPlayer() && screen->nodAudioPlayer() && screen->mouthAudioPlayer() &&
                    screen->yawAudioPlayer());
    }
    void fits() { screen->livenessDidFaceChange(NVFaceStateFits, 30000, NVFaceStateFits); RunLoop::main().runUntilIdle(); }
    std::vector<std::shared_ptr<AudioPlayer>> players() const
    {
        return {screen->blinkAudioPlayer(), screen->mouthAudioPlayer(), screen->nodAudioPlayer(), screen->yawAudioPlayer()};
    }
};

TEST_F(CaptureScreenSoundTest, SilentFirstPromptThenEachPromptPlaysAtOnce)
{
    for (const auto& player : players()) {
        EXPECT_EQ(player->numberOfLoops(), -1);
        EXPECT_FLOAT_EQ(player->volume(), 0.8f);
        EXPECT_FALSE(player->isPlaying());
    }
    fits(); // before any prompt: no sound to start
    EXPECT_FALSE(screen->isStartSound());

    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeBlink, 0);
    EXPECT_EQ(screen->currentAudioPlayer(), screen->blinkAudioPlayer());
    EXPECT_FALSE(screen->blinkAudioPlayer()->isPlaying()); // the first prompt is silent

    fits(); // the first fitting face starts the sounds
    EXPECT_TRUE(screen->isStartSound());
    EXPECT_TRUE(screen->blinkAudioPlayer()->isPlaying());

    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeNod, 1);
    EXPECT_FALSE(screen->blinkAudioPlayer()->isPlaying());
    EXPECT_DOUBLE_EQ(screen->blinkAudioPlayer()->currentTime(), 0);
    EXPECT_EQ(screen->currentAudioPlayer(), screen->nodAudioPlayer());
    EXPECT_TRUE(screen->nodAudioPlayer()->isPlaying());

    // The end of a run stops the sound; the next run's first prompt plays at once.
    screen->livenessDidCancelWithDetectionType(NVDetectionTypeNod, 1);
    EXPECT_FALSE(screen->nodAudioPlayer()->isPlaying());
    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeBlink, 0);
    EXPECT_TRUE(screen->blinkAudioPlayer()->isPlaying());

    // A failure from the frame queue stops it on the main thread, before its relay.
    bool silentAtRelay = false;
    recorder->onFailure = [&] { silentAtRelay = !screen->blinkAudioPlayer()->isPlaying(); };
    screen->queueBuffer()->sync([&] {
        screen->livenessDidFailWithErrorType(NVLivenessErrorTypeFaceLost, 1, 1, std::nullopt, nullptr, std::nullopt);
    });
    ASSERT_TRUE(recorder->waitFor("failure"));
    EXPECT_TRUE(silentAtRelay);
}

TEST_F(CaptureScreenSoundTest, VoiceToggleReachesEveryPlayerOnceAPromptWasShown)
{
    EXPECT_TRUE(screen->btnSound()->tap()); // voice off before any prompt: the players keep 0.8
    EXPECT_FLOAT_EQ(screen->fCurrentPlayerVolume(), 0.0f);
    for (const auto& player : players()) {
        EXPECT_FLOAT_EQ(player->volume(), 0.8f);
    }
    screen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeBlink, 0);
    EXPECT_TRUE(screen->btnSound()->tap());
    for (const auto& player : players()) {
        EXPECT_FLOAT_EQ(player->volume(), 0.8f);
    }
    EXPECT_TRUE(screen->btnSound()->tap());
    for (const auto& player : players()) {
        EXPECT_FLOAT_EQ(player->volume(), 0.0f);
    }
}

TEST(CaptureScreenSounds, VoiceOffBeforeTheViewLoadsMakesSilentPlayers)
{
    KitBundles bundles;
    auto screen = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
    auto recorder = std::make_shared<ManagerEventRecorder>();
    screen->setBVoicePrompt(false);
    screen->setDelegate(recorder, DispatchQueue::main(), {NVDetectionTypeYaw});
    (void)screen->view();
    ASSERT_TRUE(screen->yawAudioPlayer());
    EXPECT_FLOAT_EQ(screen->yawAudioPlayer()->volume(), 0.0f);
    screen->queueBuffer()->sync([] {});
}

} // namespace

// MARK: - Layout

namespace {

TEST_F(CaptureScreenTest, StaticViewsOnPlainAndNotchScreens)
{
    struct Case {
        Size points;
        Size mode;
        double promptY, messageY, buttonY;
    } cases[] = {
        {{375, 667}, {750, 1334}, 70, 388, 32},
        {{375, 812}, {1125, 2436}, 94, 436, 56},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Screen::mainScreen().configure(c.points, 2, c.mode));
        auto fresh = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
        (void)fresh->view();
        EXPECT_EQ(fresh->preview()->frame(), Rect::make(0, 0, c.points.width, c.points.height));
        EXPECT_EQ(fresh->lblPrompt()->frame(), Rect::make(64, c.promptY, 241, 33));
        EXPECT_DOUBLE_EQ(fresh->lblPrompt()->cornerRadius(), 16.5);
        EXPECT_EQ(fresh->lblPrompt()->font().pointSize(), 24);
        EXPECT_EQ(fresh->headMessage()->frame(), Rect::make(114, c.messageY, 148, 40));
        EXPECT_TRUE(fresh->headMessage()->isHidden());
        EXPECT_EQ(fresh->btnSound()->frame(), Rect::make(315, c.buttonY, 44, 44));
        EXPECT_EQ(fresh->btnBack()->frame(), Rect::make(16, c.buttonY, 44, 44));
        // The 21 key-point dots lie under the layout's views.
        const auto& subviews = fresh->view()->subviews();
        ASSERT_EQ(fresh->faceArrM().size(), 21u);
        EXPECT_EQ(subviews[0], fresh->faceArrM()[0]);
        EXPECT_EQ(subviews[21], fresh->preview());
        EXPECT_EQ(subviews.back(), fresh->btnBack());
        EXPECT_TRUE(fresh->faceArrM()[0]->image());
        for (const auto& layer : {fresh->firstWormShapeLayer(), fresh->layerSecond(), fresh->layerThird(), fresh->layerFourth()}) {
            ASSERT_TRUE(layer);
            EXPECT_FALSE(layer->superlayer());
        }
        fresh->queueBuffer()->sync([] {});
    }
}

} // namespace

namespace {

TEST_F(CaptureScreenTest, LandmarkMarker)
{
    configure();
    (void)screen->view();
    screen->nvLivenessDetetorManagerX(0.5f, 0.25f);
    EXPECT_FALSE(screen->imageframeView()); // posted to the main queue
    RunLoop::main().runUntilIdle();
    ASSERT_TRUE(screen->imageframeView());
    EXPECT_EQ(screen->imageframeView()->frame(), Rect::make(187.5, 166.75, 5, 5));
    EXPECT_EQ(screen->imageframeView()->superview(), screen->view());
    EXPECT_TRUE(screen->imageframeView()->image());
}

} // namespace

namespace {

TEST_F(CaptureScreenTest, LeavingTheForegroundEndsTheRun)
{
    configure();
    (void)screen->view();
    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));
    deliverFrames(2);
    ASSERT_EQ(screen->detectorManger()->isFirstFrame(), 2);

    Application::sharedApplication().resignActive(); // the failure arrives on the main thread
    Application::sharedApplication().becomeActive();
    EXPECT_FALSE(screen->session()->isRunning());
    ASSERT_TRUE(recorder->waitFor("failure"));
    EXPECT_EQ(recorder->events("failure")[0].args, (std::vector<int64_t>{4, 1, 0, 0, 0, 0}));
    deliverFrames(2);
    EXPECT_EQ(screen->detectorManger()->isFirstFrame(), 2);
}

} // namespace

// MARK: - Closing during the cloud check

namespace {

// Lies in the screen's view tree and goes with the screen: it records the thread it went on.
class ReleaseProbe : public View {
public:
    explicit ReleaseProbe(std::shared_ptr<std::atomic<int>> onMain) : onMain_(std::move(onMain)) {}
    ~ReleaseProbe() override { onMain_->store(isMainThread() ? 1 : 0); }

private:
    std::shared_ptr<std::atomic<int>> onMain_;
};

// A whole run on a camera that films painted scenes, with the cloud check sent to a loopback
// cloud that holds its answer; the camera paints one frame each time the test's clock moves on.
class CaptureScreenCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = ombrix::test::useLoopbackCloud(cloud);
        CameraProvider::setShared(ombrix::tools::LivenessSceneCamera::provider([this] {
            std::lock_guard lock(sceneMutex);
            return scene;
        }));
    }
    void TearDown() override
    {
        cloud.release(NVNetWorkingForLiveness::kSelfieHackDetectPath);
        RunLoop::main().runUntilIdle();
        ombrix::test::leaveLoopbackCloud();
    }

    // The camera shows `next` for one frame; returns once the screen has been handed it, and,
    // unless the frame may stay under way, when the frame queue is done with it.
    void play(const std::shared_ptr<NVLivefaceViewController>& screen, const LivenessScene& next, bool wait = true)
    {
        {
            std::lock_guard lock(sceneMutex);
            scene = next;
        }
        const uint64_t before = screen->dataOutput()->deliveredFrameCount();
        clock->advance(1.0 / 30);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen->dataOutput()->deliveredFrameCount() > before; }, 20.0));
        if (wait) {
            screen->queueBuffer()->sync([] {});
        }
    }

    KitBundles bundles;
    Log::Capture log;
    std::shared_ptr<ManualClock> clock;
    ombrix::test::LoopbackServer cloud;
    std::mutex sceneMutex;
    LivenessScene scene = LivenessScene::singleFace(); // guarded by sceneMutex
};

TEST_F(CaptureScreenCloudTest, ClosingWhileTheCloudIsAskedCallsItOffAndReleasesTheScreenOnTheMainThread)
{
    cloud.stall(NVNetWorkingForLiveness::kSelfieHackDetectPath);
    auto host = std::make_shared<ViewController>();
    (void)host->view();
    auto recorder = std::make_shared<ManagerEventRecorder>();
    auto screen = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
    ASSERT_TRUE(screen);
    screen->setDelegate(recorder, DispatchQueue::main(), {NVDetectionTypeMouth});
    screen->setOutputType(NVOutputTypeSingleImg, 1);
    screen->setAppId("0123456789abcdef0123456789abcdef");
    screen->setAppSecret("fedcba9876543210fedcba9876543210");
    bool presented = false;
    host->presentViewController(screen, false, [&] { presented = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return presented; }, 10.0));
    auto releasedOnMain = std::make_shared<std::atomic<int>>(-1);
    screen->view()->addSubview(std::make_shared<ReleaseProbe>(releasedOnMain));

    screen->startDetection();
    ASSERT_TRUE(recorder->waitFor("start"));
    for (int i = 0; i < 5; ++i) {
        play(screen, LivenessScene::singleFace()); // the camera warms up, then the closed mouth
    }
    auto open = LivenessScene::singleFace();
    open.faces[0].mouthOpen = 1.0f;
    play(screen, open, false); // the last action: the finish step waits for the cloud on this frame
    ASSERT_TRUE(cloud.waitForRequests(1, 20.0));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen->loadignView() != nullptr; }, 10.0));

    // The close during the spinner: the run is cancelled, its cloud request called off, and the
    // screen dismissed at once.
    ASSERT_TRUE(screen->btnBack()->tap());
    clock->advance(1);
    ASSERT_TRUE(recorder->waitFor("cancel"));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !host->presentedViewController(); }, 10.0));
    const auto frames = screen->queueBuffer();
    std::weak_ptr<NVLivefaceViewController> gone = screen;
    screen.reset();

    // The frame ends without the cloud's answer and lets go of the screen's last reference,
    // which is torn down on the main thread all the same.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return gone.expired(); }, 10.0)) << "the frame still waits for the cloud";
    frames->sync([] {});
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return releasedOnMain->load() != -1; }, 10.0));
    EXPECT_EQ(releasedOnMain->load(), 1) << "the screen was torn down on the frame queue";
    cloud.release(NVNetWorkingForLiveness::kSelfieHackDetectPath);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(cloud.requestCount(), 1u);
    EXPECT_TRUE(recorder->events("success").empty());
    EXPECT_EQ(recorder->names().back(), "cancel") << "nothing of the run comes after the cancel";
    for (const auto& playback : AudioPlayer::playbacks()) {
        EXPECT_FALSE(playback.playing) << playback.path;
    }
}

} // namespace
