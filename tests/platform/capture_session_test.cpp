// The camera: device lookup and configuration, the session's inputs, outputs and connections,
// frame orientation, and the hand-off of frames to a delegate queue (late frames, stopping).

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/Media/CaptureSession.hpp"
#include "Platform/Media/CaptureVideoDataOutput.hpp"
#include "Platform/Media/CaptureVideoPreviewLayer.hpp"
#include "tools/LivenessSceneCamera.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// A small BGRA frame whose pixels all carry `tag` in the blue byte.
CVPixelBufferRef taggedFrame(uint8_t tag, size_t width = 4, size_t height = 6)
{
    std::vector<uint8_t> bgra(width * height * 4, 0);
    for (size_t i = 0; i < width * height; ++i) {
        bgra[i * 4] = tag;
        bgra[i * 4 + 3] = 255;
    }
    return FrameSource::pixelBufferWithBGRA(static_cast<int>(width), static_cast<int>(height), bgra);
}

uint32_t pixel(const CVPixelBufferRef& buffer, size_t x, size_t y)
{
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    uint32_t value = 0;
    std::memcpy(&value, base + y * buffer->bytesPerRow() + x * 4, 4);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    return value;
}

uint8_t tagOf(const CMSampleBufferRef& sample)
{
    return static_cast<uint8_t>(pixel(CMSampleBufferGetImageBuffer(sample), 0, 0) & 0xff);
}

// Records the frames it is given; can hold the delegate queue on a chosen frame.
class Recorder : public CaptureVideoDataOutputSampleBufferDelegate {
public:
    void captureOutput(const std::shared_ptr<CaptureOutput>& output, const CMSampleBufferRef& sample,
                       const std::shared_ptr<CaptureConnection>& connection) override
    {
        const bool late = stopReturned.load();
        size_t index;
        {
            std::lock_guard lock(mutex);
            samples.push_back(sample);
            index = samples.size();
            if (late)
                ++afterStop;
            lastOutput = output;
            lastConnection = connection;
        }
        if (index == holdOnFrame) {
            entered.signal();
            // Held until the test (or the rig, as it goes) lets go; the bound only keeps a broken
            // run from hanging, and must outlast any wait of the test while it holds.
            released.wait(120.0);
        }
        if (onFrame)
            onFrame();
    }

    size_t count()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    CMSampleBufferRef sample(size_t i)
    {
        std::lock_guard lock(mutex);
        return samples.at(i);
    }

    std::mutex mutex;
    std::vector<CMSampleBufferRef> samples;
    std::shared_ptr<CaptureOutput> lastOutput;
    std::shared_ptr<CaptureConnection> lastConnection;
    size_t afterStop = 0;
    std::atomic<bool> stopReturned {false};
    size_t holdOnFrame = 0; // 1-based; 0 holds nothing
    DispatchSemaphore entered {0};
    DispatchSemaphore released {0};
    std::function<void()> onFrame;
};

// Bounded in real time, and generous: a loaded machine under the sanitizers can be slow to deliver.
constexpr double kStateDeadline = 20.0;

bool eventually(const std::function<bool()>& condition, double seconds = kStateDeadline)
{
    return RunLoop::main().runUntil(condition, seconds);
}

// A running session over one camera, one output and a recorder.
struct Rig {
    std::shared_ptr<CaptureSession> session = CaptureSession::create();
    std::shared_ptr<CaptureDevice> device;
    std::shared_ptr<CaptureVideoDataOutput> output = CaptureVideoDataOutput::create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");

    explicit Rig(bool portraitMirrored = true)
    {
        device = CaptureDevice::defaultDeviceWithMediaType(MediaType::Video);
        EXPECT_TRUE(device);
        session->setSessionPreset(CaptureSessionPreset640x480);
        output->setSampleBufferDelegate(recorder, queue);
        session->beginConfiguration();
        session->addOutput(output);
        session->addInput(CaptureDeviceInput::deviceInputWithDevice(device));
        session->commitConfiguration();
        if (portraitMirrored) {
            auto connection = output->connectionWithMediaType(MediaType::Video);
            connection->setVideoOrientation(CaptureVideoOrientation::Portrait);
            connection->setVideoMirrored(true);
        }
    }
    ~Rig()
    {
        session->stopRunning();
        recorder->released.signal();
        queue->sync([] {});
    }
};

class PaintedCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(clock);
        CameraProvider::setShared(CameraProvider::paintedFrontCamera([this] {
            const int n = ++painted;
            return taggedFrame(static_cast<uint8_t>(n));
        }));
    }
    void TearDown() override
    {
        CameraProvider::setShared(nullptr);
        Clock::setShared(nullptr);
    }

    // One frame interval on the manual clock, then waits until that frame is painted.
    void step(double seconds = 1.0 / 30)
    {
        const int before = painted.load();
        clock->advance(seconds);
        ASSERT_TRUE(eventually([&] { return painted.load() > before; }));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::atomic<int> painted {0};
    std::atomic<bool> wrongThread {false};
};

TEST(CaptureDevice, LookupFollowsTheCameraProvider)
{
    CameraProvider::setShared(CameraProvider::noCamera());
    EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(MediaType::Video), nullptr);
    EXPECT_TRUE(CaptureDevice::devices().empty());
    Error error;
    EXPECT_EQ(CaptureDeviceInput::deviceInputWithDevice(nullptr, &error), nullptr);
    EXPECT_EQ(error.domain, AVFoundationErrorDomain);
    EXPECT_EQ(error.code, CaptureError::DeviceNotConnected);

    CameraProvider::setShared(CameraProvider::paintedFrontCamera([] { return taggedFrame(1); }));
    auto devices = CaptureDevice::devicesWithMediaType(MediaType::Video);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->position(), CaptureDevicePosition::Front);
    EXPECT_EQ(CaptureDevice::devices()[0], devices[0]); // the same camera each time
    EXPECT_TRUE(CaptureDevice::devicesWithMediaType(MediaType::Audio).empty());

    // Image files that cannot be read make no camera at all.
    CameraProvider::setShared(CameraProvider::imageFilesFrontCamera({"/nonexistent/face.png"}));
    EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(MediaType::Video), nullptr);
    CameraProvider::setShared(nullptr);
}

TEST(CaptureDevice, FrameDurationsChangeOnlyUnderTheLockAndWithinARange)
{
    CameraProvider::setShared(CameraProvider::paintedFrontCamera([] { return taggedFrame(1); }));
    auto camera = CaptureDevice::defaultDeviceWithMediaType(MediaType::Video);
    CameraProvider::setShared(nullptr);
    ASSERT_TRUE(camera);
    const auto& ranges = camera->activeFormat().videoSupportedFrameRateRanges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(CMTimeCompare(ranges[0].minFrameDuration, CMTimeMake(1, 30)), 0);
    EXPECT_EQ(CMTimeCompare(ranges[0].maxFrameDuration, CMTimeMake(1, 1)), 0);

    const CMTime fifteen = CMTimeMake(1, 15);
    EXPECT_FALSE(camera->setActiveVideoMinFrameDuration(fifteen)); // not locked
    EXPECT_EQ(CMTimeCompare(camera->activeVideoMinFrameDuration(), CMTimeMake(1, 30)), 0);

    ASSERT_TRUE(camera->lockForConfiguration());
    struct Case {
        CMTime duration;
        bool accepted;
    } cases[] = {
        {CMTimeMake(1, 30), true},   // the range's shortest
        {CMTimeMake(2, 2), true},    // the range's longest, in another timescale
        {CMTimeMake(1, 60), false},  // faster than the camera
        {CMTimeMake(3, 2), false},   // slower than the camera
        {kCMTimePositiveInfinity, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CMTimeDescription(c.duration));
        EXPECT_EQ(camera->isFrameDurationSupported(c.duration), c.accepted);
        EXPECT_TRUE(camera->setActiveVideoMaxFrameDuration(fifteen));
        EXPECT_EQ(camera->setActiveVideoMaxFrameDuration(c.duration), c.accepted);
        EXPECT_EQ(CMTimeCompare(camera->activeVideoMaxFrameDuration(), c.accepted ? c.duration : fifteen), 0);
    }
    EXPECT_TRUE(camera->setActiveVideoMaxFrameDuration(kCMTimeInvalid)); // the default again
    EXPECT_EQ(CMTimeCompare(camera->activeVideoMaxFrameDuration(), CMTimeMake(1, 30)), 0);
    camera->unlockForConfiguration();
    EXPECT_FALSE(camera->isLockedForConfiguration());
}

TEST(CaptureSession, InputsOutputsAndConnections)
{
    CameraProvider::setShared(CameraProvider::paintedFrontCamera([] { return taggedFrame(1); }));
    auto camera = CaptureDevice::defaultDeviceWithMediaType(MediaType::Video);
    CameraProvider::setShared(nullptr);

    auto session = CaptureSession::create();
    EXPECT_EQ(session->sessionPreset(), CaptureSessionPresetHigh);
    EXPECT_FALSE(session->setSessionPreset("AVCaptureSessionPresetNothing"));
    EXPECT_TRUE(session->setSessionPreset(CaptureSessionPreset640x480));
    EXPECT_EQ(session->sessionPreset(), CaptureSessionPreset640x480);

    auto input = CaptureDeviceInput::deviceInputWithDevice(camera);
    auto output = CaptureVideoDataOutput::create();
    EXPECT_FALSE(session->canAddInput(nullptr));
    EXPECT_FALSE(session->canAddOutput(nullptr));

    // The connection appears when both ends are in, whichever came first.
    ASSERT_TRUE(session->canAddOutput(output));
    session->addOutput(output);
    EXPECT_EQ(output->connectionWithMediaType(MediaType::Video), nullptr);
    ASSERT_TRUE(session->canAddInput(input));
    session->addInput(input);
    auto connection = output->connectionWithMediaType(MediaType::Video);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->input(), input);
    EXPECT_EQ(connection->output(), output);
    EXPECT_EQ(connection->videoOrientation(), CaptureVideoOrientation::LandscapeRight);
    EXPECT_FALSE(connection->isVideoMirrored());

    // Each end belongs to one session; a camera has one input per session.
    EXPECT_FALSE(session->canAddInput(input));
    EXPECT_FALSE(session->canAddInput(CaptureDeviceInput::deviceInputWithDevice(camera)));
    EXPECT_FALSE(session->canAddOutput(output));
    auto other = CaptureSession::create();
    EXPECT_FALSE(other->canAddOutput(output));
    EXPECT_FALSE(other->canAddInput(input));

    session->removeInput(input);
    EXPECT_TRUE(output->connections().empty());
    EXPECT_TRUE(other->canAddInput(input));
    session->removeOutput(output);
    EXPECT_TRUE(session->outputs().empty());
    EXPECT_TRUE(other->canAddOutput(output));

    // A session without inputs runs and delivers nothing.
    session->startRunning();
    EXPECT_TRUE(session->isRunning());
    session->stopRunning();
    EXPECT_FALSE(session->isRunning());
}

TEST(CaptureSession, ACameraThatCannotStartLeavesTheSessionStopped)
{
    class Broken : public FrameSource {
        bool start(const FrameRequest&, FrameHandler) override { return false; }
        void stop() override {}
        CaptureVideoOrientation nativeOrientation() const override { return CaptureVideoOrientation::LandscapeRight; }
        bool nativelyMirrored() const override { return false; }
    };
    CaptureDevice::Description description;
    description.uniqueID = "broken";
    description.makeSource = [] { return std::make_unique<Broken>(); };
    CameraProvider::setShared(CameraProvider::withDevices({CaptureDevice::make(description)}));
    Rig rig;
    CameraProvider::setShared(nullptr);
    rig.session->startRunning();
    EXPECT_FALSE(rig.session->isRunning());
}

TEST(OrientFrame, TurnsAndMirrorsAsTheConnectionAsks)
{
    // A 3 x 2 landscape frame with a distinct value per pixel: value = 10 * y + x + 1.
    std::vector<uint8_t> bgra;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            bgra.insert(bgra.end(), {static_cast<uint8_t>(10 * y + x + 1), 0, 0, 255});
    auto frame = FrameSource::pixelBufferWithBGRA(3, 2, bgra);
    auto at = [](const CVPixelBufferRef& b, size_t x, size_t y) { return pixel(b, x, y) & 0xff; };

    // A quarter turn clockwise: the left column, read bottom to top, becomes the top row.
    auto portrait = orientFrame(frame, CaptureVideoOrientation::LandscapeRight, false,
                                CaptureVideoOrientation::Portrait, false);
    ASSERT_EQ(portrait->width(), 2u);
    ASSERT_EQ(portrait->height(), 3u);
    EXPECT_EQ(at(portrait, 0, 0), 11u);
    EXPECT_EQ(at(portrait, 1, 0), 1u);
    EXPECT_EQ(at(portrait, 0, 2), 13u);
    EXPECT_EQ(at(portrait, 1, 2), 3u);
    // Mirrored, as the capture screen asks: left and right change places.
    auto mirrored = orientFrame(frame, CaptureVideoOrientation::LandscapeRight, false,
                                CaptureVideoOrientation::Portrait, true);
    EXPECT_EQ(at(mirrored, 0, 0), 1u);
    EXPECT_EQ(at(mirrored, 1, 0), 11u);
    EXPECT_EQ(at(mirrored, 1, 2), 13u);

    // Nothing to change: the very same buffer, no copy.
    EXPECT_EQ(orientFrame(frame, CaptureVideoOrientation::Portrait, true, CaptureVideoOrientation::Portrait, true), frame);
    EXPECT_EQ(orientFrame(nullptr, CaptureVideoOrientation::Portrait, true, CaptureVideoOrientation::LandscapeLeft, false),
              nullptr);

    // Every change is undone by the opposite one.
    const CaptureVideoOrientation all[] = {CaptureVideoOrientation::Portrait, CaptureVideoOrientation::PortraitUpsideDown,
                                           CaptureVideoOrientation::LandscapeRight, CaptureVideoOrientation::LandscapeLeft};
    for (auto from : all)
        for (auto to : all)
            for (int mirrors = 0; mirrors < 4; ++mirrors) {
                const bool fromMirrored = mirrors & 1;
                const bool toMirrored = mirrors & 2;
                SCOPED_TRACE(::testing::Message() << static_cast<int>(from) << fromMirrored << " -> "
                                                  << static_cast<int>(to) << toMirrored);
                auto there = orientFrame(frame, from, fromMirrored, to, toMirrored);
                auto back = orientFrame(there, to, toMirrored, from, fromMirrored);
                ASSERT_EQ(back->width(), 3u);
                for (size_t y = 0; y < 2; ++y)
                    for (size_t x = 0; x < 3; ++x)
                        EXPECT_EQ(at(back, x, y), 10 * y + x + 1);
            }
    // Upside down is two quarter turns, whichever way round.
    auto upsideDown = orientFrame(frame, CaptureVideoOrientation::Portrait, false,
                                  CaptureVideoOrientation::PortraitUpsideDown, false);
    EXPECT_EQ(at(upsideDown, 0, 0), 13u);
    EXPECT_EQ(at(upsideDown, 2, 1), 1u);
}

TEST_F(PaintedCamera, FramesArriveOnTheDelegateQueueAtTheConfiguredRate)
{
    Rig rig;
    rig.recorder->onFrame = [queue = rig.queue, this] {
        if (!queue->isCurrent())
            wrongThread = true;
    };
    // 16 frames per second (binary fractions keep the manual clock exact): one frame for
    // every two steps of 1/32 s.
    ASSERT_TRUE(rig.device->lockForConfiguration());
    ASSERT_TRUE(rig.device->setActiveVideoMinFrameDuration(CMTimeMake(1, 16)));
    rig.device->unlockForConfiguration();
    const double start = clock->monotonic();
    rig.session->startRunning();
    ASSERT_TRUE(rig.session->isRunning());

    clock->advance(1.0 / 32);
    step(1.0 / 32);
    ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 1; }));
    clock->advance(1.0 / 32);
    step(1.0 / 32);
    ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 2; }));
    EXPECT_EQ(painted.load(), 2);
    EXPECT_FALSE(wrongThread.load());

    // Painted frames are already what the screen asks for: delivered as painted, untouched.
    auto first = rig.recorder->sample(0);
    EXPECT_EQ(tagOf(first), 1);
    EXPECT_EQ(CMSampleBufferGetImageBuffer(first)->width(), 4u);
    EXPECT_EQ(rig.recorder->lastOutput, rig.output);
    EXPECT_EQ(rig.recorder->lastConnection, rig.output->connectionWithMediaType(MediaType::Video));
    // Timestamps are the clock's, exactly, in nanoseconds.
    const CMTime t1 = CMSampleBufferGetPresentationTimeStamp(first);
    const CMTime t2 = CMSampleBufferGetPresentationTimeStamp(rig.recorder->sample(1));
    EXPECT_EQ(t1.timescale, 1000000000);
    EXPECT_EQ(CMTimeCompare(t1, CMTimeMake(std::llround((start + 1.0 / 16) * 1e9), 1000000000)), 0);
    EXPECT_EQ(CMTimeCompare(CMTimeSubtract(t2, t1), CMTimeMake(1, 16)), 0);
}

TEST_F(PaintedCamera, TheDefaultConnectionTurnsPaintedFramesLikeASensor)
{
    Rig rig(false);
    rig.session->startRunning();
    step();
    ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 1; }));
    auto frame = CMSampleBufferGetImageBuffer(rig.recorder->sample(0));
    EXPECT_EQ(frame->width(), 6u); // the 4 x 6 portrait frame turned to landscape
    EXPECT_EQ(frame->height(), 4u);
}

TEST_F(PaintedCamera, ALateDelegateGetsOnlyTheNewestFrame)
{
    Rig rig;
    rig.recorder->holdOnFrame = 1;
    rig.session->startRunning();
    step();
    ASSERT_TRUE(rig.recorder->entered.wait(kStateDeadline));
    // Three more frames while the delegate works on the first.
    for (int i = 0; i < 3; ++i)
        step();
    rig.recorder->released.signal();
    ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 2; }));
    rig.queue->sync([] {});
    EXPECT_EQ(rig.recorder->count(), 2u);
    EXPECT_EQ(tagOf(rig.recorder->sample(1)), 4);
    EXPECT_EQ(rig.output->droppedFrameCount(), 2u);
    EXPECT_EQ(rig.output->deliveredFrameCount(), 2u);
}

TEST_F(PaintedCamera, WithoutDiscardingFramesWaitInOrder)
{
    Rig rig;
    rig.output->setAlwaysDiscardsLateVideoFrames(false);
    rig.recorder->holdOnFrame = 1;
    rig.session->startRunning();
    step();
    ASSERT_TRUE(rig.recorder->entered.wait(kStateDeadline));
    for (int i = 0; i < 6; ++i)
        step();
    rig.recorder->released.signal();
    // Frames 2..7 waited; beyond the queue's room the oldest went.
    const size_t kept = CaptureVideoDataOutput::kMaxQueuedFrames;
    ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 1 + kept; }));
    rig.queue->sync([] {});
    for (size_t i = 0; i < kept; ++i)
        EXPECT_EQ(tagOf(rig.recorder->sample(1 + i)), 7 - kept + 1 + i);
    EXPECT_EQ(rig.output->droppedFrameCount(), 6 - kept);
}

TEST_F(PaintedCamera, StopDoesNotWaitForTheFrameInProgressAndNothingArrivesAfterIt)
{
    Rig rig;
    rig.recorder->holdOnFrame = 1;
    rig.session->startRunning();
    ASSERT_NO_FATAL_FAILURE(step());
    ASSERT_TRUE(rig.recorder->entered.wait(kStateDeadline));
    ASSERT_NO_FATAL_FAILURE(step()); // a newer frame waits for the delegate
    ASSERT_NO_FATAL_FAILURE(step());

    // The delegate is still inside frame 1: stopping must return without it.
    auto stopped = std::async(std::launch::async, [&] {
        rig.session->stopRunning();
        rig.recorder->stopReturned = true;
    });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(rig.session->isRunning());

    rig.recorder->released.signal();
    rig.queue->sync([] {});
    for (int i = 0; i < 3; ++i)
        clock->advance(1.0 / 30);
    rig.queue->sync([] {});
    EXPECT_EQ(rig.recorder->count(), 1u);
    EXPECT_EQ(rig.recorder->afterStop, 0u);

    // Restarted, it delivers new frames only, never the one left from before the stop.
    rig.recorder->stopReturned = false;
    const int before = painted.load();
    rig.session->startRunning();
    step();
    ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 2; }));
    EXPECT_GT(tagOf(rig.recorder->sample(1)), before);
}

TEST_F(PaintedCamera, LettingGoOfTheDelegateQueueDoesNotWaitForTheFrameOnIt)
{
    Rig rig;
    rig.recorder->holdOnFrame = 1;
    rig.session->startRunning();
    step();
    ASSERT_TRUE(rig.recorder->entered.wait(kStateDeadline));

    // The output holds the only reference to the queue that is inside frame 1.
    std::weak_ptr<DispatchQueue> previous = rig.queue;
    rig.queue = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
    auto replaced = std::async(std::launch::async, [&] { rig.output->setSampleBufferDelegate(rig.recorder, rig.queue); });
    const bool returned = replaced.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    rig.recorder->released.signal();
    EXPECT_TRUE(returned) << "replacing the queue waited for the delegate";
    replaced.wait();
    // The previous queue ends by itself once the frame is done; frames go to the new one.
    EXPECT_TRUE(eventually([&] { return previous.expired(); }));
    step();
    EXPECT_TRUE(eventually([&] { return rig.recorder->count() == 2; }));
}

TEST_F(PaintedCamera, TheDelegateMayStopTheSessionFromItsOwnQueue)
{
    Rig rig;
    rig.recorder->onFrame = [session = std::weak_ptr<CaptureSession>(rig.session)] {
        if (auto s = session.lock())
            s->stopRunning();
    };
    rig.session->startRunning();
    step();
    ASSERT_TRUE(eventually([&] { return !rig.session->isRunning(); }));
    clock->advance(1.0 / 30);
    rig.queue->sync([] {});
    EXPECT_EQ(rig.recorder->count(), 1u);
}

TEST_F(PaintedCamera, ThePreviewLayerShowsTheNewestFrameAsItsContents)
{
    Rig rig;
    auto preview = CaptureVideoPreviewLayer::layerWithSession(rig.session);
    EXPECT_EQ(preview->session(), rig.session);
    EXPECT_EQ(preview->videoGravity(), LayerVideoGravity::ResizeAspect);
    preview->setVideoGravity(LayerVideoGravity::ResizeAspectFill);
    EXPECT_EQ(preview->contentsGravity(), ContentMode::ScaleAspectFill);
    EXPECT_EQ(preview->currentFrame(), nullptr);

    rig.session->startRunning();
    step();
    ASSERT_TRUE(eventually([&] { return preview->shownFrameCount() == 1; }));
    ImageRef shown = preview->currentFrame();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, preview->contents());
    EXPECT_EQ(shown->width(), 4); // the painted portrait frame, upright and mirrored as painted
    EXPECT_EQ(shown->height(), 6);
    const uint8_t* rgba = shown->pixelAt(0, 0);
    EXPECT_EQ(rgba[2], 1); // the frame's tag, in the blue component
    EXPECT_EQ(rgba[3], 255);

    // Turned to landscape on request: the next frame comes out 6 x 4.
    preview->setVideoOrientation(CaptureVideoOrientation::LandscapeRight);
    step();
    ASSERT_TRUE(eventually([&] { return preview->shownFrameCount() == 2; }));
    EXPECT_EQ(preview->currentFrame()->width(), 6);
    EXPECT_EQ(preview->currentFrame()->pixelAt(0, 0)[2], 2);

    // Detached from its session, the preview keeps the last frame and takes no more.
    preview->setSession(nullptr);
    step();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(preview->shownFrameCount(), 2u);
    EXPECT_EQ(preview->currentFrame()->pixelAt(0, 0)[2], 2);
}

// A clock that moves only when told, and whose move can be made to land right after one reading
// on a chosen thread: that reading still sees the old time, every later one the new time, and the
// waiters hear of the move when the test announces it, as they would a moment later from the
// thread that moved it.
class ClockMovedAfterAReading : public Clock {
public:
    double monotonic() const override
    {
        std::lock_guard lock(mutex_);
        const double read = now_;
        if (pendingStep_ > 0 && std::this_thread::get_id() == stepThread_) {
            now_ += pendingStep_;
            pendingStep_ = 0;
        }
        return read;
    }
    double wallTime() const override
    {
        std::lock_guard lock(mutex_);
        return kAbsoluteTimeOffset + now_;
    }
    bool advancesByItself() const override { return false; }

    void advance(double seconds)
    {
        {
            std::lock_guard lock(mutex_);
            now_ += seconds;
        }
        notifyChanged();
    }
    // The calling thread's next reading moves the clock on by `seconds`, unannounced.
    void moveAfterTheNextReadingOnThisThread(double seconds)
    {
        std::lock_guard lock(mutex_);
        pendingStep_ = seconds;
        stepThread_ = std::this_thread::get_id();
    }
    bool moved() const
    {
        std::lock_guard lock(mutex_);
        return pendingStep_ == 0;
    }
    void announceTheMove() { notifyChanged(); }

private:
    mutable std::mutex mutex_;
    mutable double now_ = 1000.0;
    mutable double pendingStep_ = 0;
    std::thread::id stepThread_;
};

// The painted camera books its next frame after handing one over. A clock that moves on by a
// frame interval while the booking is made (after any reading the camera took) must still bring
// that frame, not leave it waiting for a further move.
TEST(PaintedFrames, TheClockMovingWhileTheNextFrameIsBookedBringsThatFrame)
{
    auto clock = std::make_shared<ClockMovedAfterAReading>();
    struct Shared {
        explicit Shared(std::shared_ptr<Clock> clock) { Clock::setShared(std::move(clock)); }
        ~Shared() { Clock::setShared(nullptr); }
    } shared(clock);
    constexpr double kInterval = 1.0 / 16; // a binary fraction keeps the clock's sums exact
    std::atomic<int> painted {0};
    std::atomic<int> delivered {0};
    auto source = FrameSource::painted([&] {
        const int n = ++painted;
        if (n == 1) // on the camera's thread, once the first frame is taken
            clock->moveAfterTheNextReadingOnThisThread(kInterval);
        return taggedFrame(static_cast<uint8_t>(n));
    });
    FrameRequest request;
    request.frameDuration = CMTimeMake(1, 16);
    ASSERT_TRUE(source->start(request, [&](const CVPixelBufferRef&, CMTime) { ++delivered; }));

    clock->advance(kInterval);
    ASSERT_TRUE(eventually([&] { return delivered.load() >= 1 && clock->moved(); }));
    clock->announceTheMove();
    EXPECT_TRUE(eventually([&] { return delivered.load() == 2; }));
    EXPECT_EQ(painted.load(), 2);
}

TEST(CaptureSession, PaintedLivenessScenesReachTheFrameQueueAsTheEngineExpectsThem)
{
    auto clock = std::make_shared<ManualClock>();
    Clock::setShared(clock);
    std::mutex mutex;
    tools::LivenessScene scene = tools::LivenessScene::singleFace();
    CameraProvider::setShared(tools::LivenessSceneCamera::provider([&] {
        std::lock_guard lock(mutex);
        return scene;
    }));
    {
        Rig rig;
        rig.session->startRunning();
        clock->advance(1.0 / 30);
        ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 1; }));
        {
            std::lock_guard lock(mutex);
            scene.faces[0].eyesOpen = false; // the next frame blinks
        }
        clock->advance(1.0 / 30);
        ASSERT_TRUE(eventually([&] { return rig.recorder->count() == 2; }));

        tools::LivenessScene expected = tools::LivenessScene::singleFace();
        for (size_t i = 0; i < 2; ++i) {
            auto frame = CMSampleBufferGetImageBuffer(rig.recorder->sample(i));
            ASSERT_EQ(frame->width(), 480u);
            ASSERT_EQ(frame->height(), 640u);
            expected.faces[0].eyesOpen = i == 0;
            const std::vector<uint8_t> painted = expected.paintBGRA();
            CVPixelBufferLockBaseAddress(frame, kCVPixelBufferLock_ReadOnly);
            const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(frame));
            EXPECT_EQ(std::memcmp(base, painted.data(), painted.size()), 0) << "frame " << i;
            CVPixelBufferUnlockBaseAddress(frame, kCVPixelBufferLock_ReadOnly);
        }
    }
    CameraProvider::setShared(nullptr);
    Clock::setShared(nullptr);
}

TEST(CaptureSession, HandsOverFromASourceThatStillCallsBackAfterStopAreDropped)
{
    // A source whose thread goes on calling the handler for a while after stop(), as a
    // pipeline's streaming thread may until it has really stopped.
    class Lingering : public FrameSource {
    public:
        ~Lingering() override
        {
            if (thread_.joinable())
                thread_.join();
        }
        bool start(const FrameRequest&, FrameHandler handler) override
        {
            thread_ = std::thread([this, handler] {
                // Until well after the stop (a slow machine may take long to deliver the first
                // frames), 30 s at most.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                for (int i = 0; lingering_.load() < 100 && std::chrono::steady_clock::now() < end; ++i) {
                    handler(taggedFrame(static_cast<uint8_t>(i % 256)), CMTimeMake(i, 30));
                    if (stopped_)
                        ++lingering_;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            return true;
        }
        void stop() override { stopped_ = true; }
        CaptureVideoOrientation nativeOrientation() const override { return CaptureVideoOrientation::Portrait; }
        bool nativelyMirrored() const override { return true; }

    private:
        std::thread thread_;
        std::atomic<bool> stopped_ {false};
        std::atomic<int> lingering_ {0};
    };
    CaptureDevice::Description description;
    description.uniqueID = "lingering";
    description.makeSource = [] { return std::make_unique<Lingering>(); };
    CameraProvider::setShared(CameraProvider::withDevices({CaptureDevice::make(description)}));
    Rig rig;
    CameraProvider::setShared(nullptr);
    rig.session->startRunning();
    ASSERT_TRUE(eventually([&] { return rig.recorder->count() >= 3; }));
    rig.session->stopRunning();
    rig.recorder->stopReturned = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.queue->sync([] {});
    EXPECT_EQ(rig.recorder->afterStop, 0u);
}

TEST(CaptureSession, ImageFilesPlayTheCameraInTurn)
{
    const fs::path folder = fs::path(::testing::TempDir()) / ("ombrix_camera_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<std::string> paths;
    const uint8_t reds[] = {40, 200};
    for (uint8_t red : reds) {
        // An 8 x 8 opaque picture of one colour (RGBA).
        std::vector<uint8_t> rgba;
        for (int i = 0; i < 64; ++i)
            rgba.insert(rgba.end(), {red, 10, 20, 255});
        auto png = PNGRepresentation(Image::make(8, 8, rgba, 32));
        ASSERT_TRUE(png);
        paths.push_back((folder / ("face" + std::to_string(red) + ".png")).string());
        std::ofstream(paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    }
    paths.push_back((folder / "missing.png").string()); // skipped

    auto clock = std::make_shared<ManualClock>();
    Clock::setShared(clock);
    CameraProvider::setShared(CameraProvider::imageFilesFrontCamera(paths));
    {
        Rig rig;
        rig.session->startRunning();
        for (size_t n = 1; n <= 3; ++n) {
            clock->advance(1.0 / 30);
            ASSERT_TRUE(eventually([&] { return rig.recorder->count() == n; }));
        }
        for (size_t i = 0; i < 3; ++i) {
            auto frame = CMSampleBufferGetImageBuffer(rig.recorder->sample(i));
            ASSERT_EQ(frame->width(), 480u);
            ASSERT_EQ(frame->height(), 640u);
            const uint32_t bgra = pixel(frame, 100, 100);
            EXPECT_EQ(bgra & 0xff, 20u);                // blue
            EXPECT_EQ((bgra >> 16) & 0xff, reds[i % 2]); // red, cycling through the files
            EXPECT_EQ(bgra >> 24, 255u);
        }
    }
    CameraProvider::setShared(nullptr);
    Clock::setShared(nullptr);
    fs::remove_all(folder);
}

} // namespace
} // namespace ombrix
