// The GStreamer camera pipeline, run over videotestsrc: the same pipeline and hand-off as a real
// camera (v4l2src), so CI covers it without a device.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/Media/CaptureSession.hpp"
#include "Platform/Media/CaptureVideoDataOutput.hpp"
#include "Platform/Media/GStreamer.hpp"
#include "Platform/Media/GStreamerFrameSource.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace ombrix {
namespace {

// videotestsrc's solid-colour patterns.
constexpr int kPatternRed = 4;

uint32_t pixel(const CVPixelBufferRef& buffer, size_t x, size_t y)
{
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    uint32_t value = 0;
    std::memcpy(&value, base + y * buffer->bytesPerRow() + x * 4, 4);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    return value;
}

class Recorder : public CaptureVideoDataOutputSampleBufferDelegate {
public:
    void captureOutput(const std::shared_ptr<CaptureOutput>&, const CMSampleBufferRef& sample,
                       const std::shared_ptr<CaptureConnection>&) override
    {
        const bool late = stopReturned.load();
        {
            std::lock_guard lock(mutex);
            samples.push_back(sample);
            if (late)
                ++afterStop;
        }
        if (onFrame)
            onFrame();
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }

    std::mutex mutex;
    std::vector<CMSampleBufferRef> samples;
    size_t afterStop = 0;
    std::atomic<bool> stopReturned {false};
    std::function<void()> onFrame;
};

class GStreamerCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GStreamer::hasElement("videotestsrc") || !GStreamer::hasElement("appsink"))
            GTEST_SKIP() << "GStreamer's base plugins are not installed";
    }
    void TearDown() override { CameraProvider::setShared(nullptr); }

    // A session on the test-pattern camera with the capture screen's settings.
    void build(int pattern)
    {
        CameraProvider::setShared(CameraProvider::testPatternFrontCamera(pattern));
        auto device = CaptureDevice::defaultDeviceWithMediaType(MediaType::Video);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->position(), CaptureDevicePosition::Front);
        session->setSessionPreset(CaptureSessionPreset640x480);
        output->setSampleBufferDelegate(recorder, queue);
        session->addOutput(output);
        session->addInput(CaptureDeviceInput::deviceInputWithDevice(device));
        auto connection = output->connectionWithMediaType(MediaType::Video);
        connection->setVideoOrientation(CaptureVideoOrientation::Portrait);
        connection->setVideoMirrored(true);
    }

    std::shared_ptr<CaptureSession> session = CaptureSession::create();
    std::shared_ptr<CaptureVideoDataOutput> output = CaptureVideoDataOutput::create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
};

TEST_F(GStreamerCamera, DeliversUprightBGRAFramesWithPipelineTimestamps)
{
    build(kPatternRed);
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->count() >= 3; }, 10.0));
    session->stopRunning();
    queue->sync([] {});

    std::lock_guard lock(recorder->mutex);
    CMTime previous = kCMTimeNegativeInfinity;
    for (const auto& sample : recorder->samples) {
        auto frame = CMSampleBufferGetImageBuffer(sample);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width(), 480u); // 640 x 480 turned upright
        EXPECT_EQ(frame->height(), 640u);
        EXPECT_EQ(frame->pixelFormatType(), kCVPixelFormatType_32BGRA);
        EXPECT_TRUE(frame->isBalanced());
        // Pure red in blue, green, red, alpha byte order.
        EXPECT_EQ(pixel(frame, 10, 10), 0xFFFF0000u);
        EXPECT_EQ(pixel(frame, 470, 630), 0xFFFF0000u);
        const CMTime timestamp = CMSampleBufferGetPresentationTimeStamp(sample);
        EXPECT_EQ(timestamp.timescale, 1000000000);
        EXPECT_EQ(CMTimeCompare(previous, timestamp), -1);
        previous = timestamp;
    }
}

TEST_F(GStreamerCamera, StopsWithoutWaitingForASlowDelegateAndDeliversNothingAfterwards)
{
    build(0);
    std::atomic<bool> inside {false};
    std::atomic<bool> release {false};
    recorder->onFrame = [&] {
        inside = true;
        // A slow engine: holds the frame queue until the test lets go (10 s at most).
        for (int i = 0; i < 10000 && !release.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    session->startRunning();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return inside.load(); }, 10.0));
    // Frames keep coming from the pipeline while the delegate is busy: newer ones replace each
    // other (waited for rather than slept on: a loaded machine may be slow to paint the next two).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output->droppedFrameCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(output->droppedFrameCount(), 0u);

    session->stopRunning(); // returns while the delegate is still inside its frame
    recorder->stopReturned = true;
    EXPECT_FALSE(release.load());
    EXPECT_FALSE(session->isRunning());
    release = true;
    queue->sync([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue->sync([] {});
    EXPECT_EQ(recorder->count(), 1u);
    EXPECT_EQ(recorder->afterStop, 0u);
    EXPECT_GT(output->droppedFrameCount(), 0u);
}

TEST_F(GStreamerCamera, StartsAndStopsRepeatedlyAndFromTheDelegateQueue)
{
    build(0);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const size_t before = recorder->count();
        session->startRunning();
        ASSERT_TRUE(session->isRunning());
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->count() > before; }, 10.0));
        session->stopRunning();
    }
    queue->sync([] {}); // a delivery that began before the stop has ended
    // The capture screen stops its camera on the frame queue when a run fails.
    recorder->onFrame = [weak = std::weak_ptr<CaptureSession>(session)] {
        if (auto s = weak.lock())
            s->stopRunning();
    };
    session->startRunning();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !session->isRunning(); }, 10.0));
    queue->sync([] {});
}

TEST(GStreamerFrameSource, AMissingCameraNodeDoesNotStart)
{
    if (!GStreamer::hasElement("v4l2src"))
        GTEST_SKIP() << "v4l2src is not installed";
    auto source = GStreamerFrameSource::camera("/dev/ombrix-no-such-camera");
    std::atomic<int> frames {0};
    EXPECT_FALSE(source->start(FrameRequest {}, [&](const CVPixelBufferRef&, CMTime) { ++frames; }));
    source->stop();
    EXPECT_EQ(frames.load(), 0);
}

} // namespace
} // namespace ombrix
