#pragma once
// CaptureVideoDataOutput: hands camera frames, as BGRA sample buffers, to a delegate on the
// delegate's serial queue.
//
//   class Screen : public CaptureVideoDataOutputSampleBufferDelegate {
//       void captureOutput(const std::shared_ptr<CaptureOutput>& output, const CMSampleBufferRef& sample,
//                          const std::shared_ptr<CaptureConnection>& connection) override { ... }
//   };
//   auto output = CaptureVideoDataOutput::create();
//   output->setAlwaysDiscardsLateVideoFrames(true);
//   output->setVideoSettings({{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA}});
//   output->setSampleBufferDelegate(screen, DispatchQueue::create("LIVENESS_BUFFER_QUEUE"));
//   if (session->canAddOutput(output)) session->addOutput(output);
//
// Late frames. With alwaysDiscardsLateVideoFrames (the default) the output keeps only the newest
// frame that the delegate has not taken yet: while the delegate works on one frame, newer ones
// replace each other and the delegate gets the newest when it is ready. Without it, up to
// kMaxQueuedFrames frames wait, the oldest dropped beyond that. Dropped frames are counted.
//
// Stopping. When the session stops (or the delegate or queue is replaced), frames that wait are
// dropped and no delivery begins afterwards; a delegate call already under way is not waited
// for and runs to its end. So once stopRunning() has returned, the delegate receives no frame
// that it had not already begun to receive.
//
// Frames are reoriented for the connection on the delegate queue, just before delivery, so a
// dropped frame costs nothing. The delegate is held weakly: a delegate that has gone receives
// nothing. Only 32-bit BGRA pixels are offered. All calls are thread-safe.
//
// Letting go of a delegate queue (replaced, cleared, or the output destroyed) never waits for
// it: the queue's last reference is handed to the queue itself, so its thread ends by itself
// once the tasks already on it have run. A delivery under way may be waiting for this output's
// lock, and the output may be dropped on a camera's thread that a delegate's task waits for.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CaptureOutput.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ombrix {

inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";

class CaptureVideoDataOutputSampleBufferDelegate {
public:
    virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
    // A new frame, on the output's delegate queue.
    virtual void captureOutput(const std::shared_ptr<CaptureOutput>& /*output*/, const CMSampleBufferRef& /*sampleBuffer*/,
                               const std::shared_ptr<CaptureConnection>& /*connection*/)
    {
    }
};

class CaptureVideoDataOutput final : public CaptureOutput {
public:
    using VideoSettings = std::map<std::string, OSType>;
    static constexpr size_t kMaxQueuedFrames = 4;

    static std::shared_ptr<CaptureVideoDataOutput> create();

    // {kCVPixelBufferPixelFormatTypeKey: kCVPixelFormatType_32BGRA} unless set otherwise.
    VideoSettings videoSettings() const;
    // Refused (false, settings unchanged) when the pixel format is missing or not one of
    // availableVideoCVPixelFormatTypes().
    bool setVideoSettings(VideoSettings settings);
    std::vector<OSType> availableVideoCVPixelFormatTypes() const { return {kCVPixelFormatType_32BGRA}; }

    bool alwaysDiscardsLateVideoFrames() const;
    void setAlwaysDiscardsLateVideoFrames(bool discards);

    // A null delegate clears both. A delegate without a queue is refused (false), as the
    // platform refuses it.
    bool setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> sampleBufferDelegate() const;
    std::shared_ptr<DispatchQueue> sampleBufferCallbackQueue() const;

    uint64_t deliveredFrameCount() const;
    uint64_t droppedFrameCount() const;

private:
    struct Token {};

public:
    explicit CaptureVideoDataOutput(Token) {}
    ~CaptureVideoDataOutput() override;

private:
    struct Pending {
        CVPixelBufferRef frame;
        CMTime timestamp = kCMTimeInvalid;
        std::shared_ptr<CaptureConnection> connection;
        CaptureVideoOrientation sourceOrientation = CaptureVideoOrientation::LandscapeRight;
        bool sourceMirrored = false;
    };

    void sessionDidStartDelivering() override;
    void sessionDidStopDelivering() override;
    void sessionDidCaptureFrame(const CVPixelBufferRef& frame, CMTime timestamp,
                                const std::shared_ptr<CaptureConnection>& connection,
                                CaptureVideoOrientation sourceOrientation, bool sourceMirrored) override;
    void deliverNext(uint64_t generation);
    void resetLocked();

    mutable std::mutex deliveryMutex_;
    VideoSettings settings_ {{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA}}; // guarded by deliveryMutex_
    bool discardsLate_ = true;                                             // guarded by deliveryMutex_
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_;   // guarded by deliveryMutex_
    std::shared_ptr<DispatchQueue> queue_;                                 // guarded by deliveryMutex_
    bool delivering_ = false;                                              // guarded by deliveryMutex_
    // Deliveries posted under an older generation do nothing: stop, restart and a new delegate
    // each start a new one.
    uint64_t generation_ = 0;                                              // guarded by deliveryMutex_
    std::deque<Pending> pending_;                                          // guarded by deliveryMutex_
    bool scheduled_ = false; // a delivery of the newest frame is posted;     guarded by deliveryMutex_
    uint64_t delivered_ = 0;                                               // guarded by deliveryMutex_
    uint64_t dropped_ = 0;                                                 // guarded by deliveryMutex_
};

} // namespace ombrix
