#pragma once
// CaptureSession: runs cameras and routes their frames to outputs.
//
//   auto session = CaptureSession::create();
//   session->setSessionPreset(CaptureSessionPreset640x480);
//   auto input = CaptureDeviceInput::deviceInputWithDevice(front);
//   auto output = CaptureVideoDataOutput::create();
//   output->setSampleBufferDelegate(delegate, DispatchQueue::create("LIVENESS_BUFFER_QUEUE"));
//   session->beginConfiguration();
//   if (session->canAddOutput(output)) session->addOutput(output);
//   if (session->canAddInput(input)) session->addInput(input);
//   session->commitConfiguration();
//   session->startRunning();      // frames flow to the delegate's queue
//   ...
//   session->stopRunning();       // no delivery begins after this returns
//
// Starting makes a new frame source for each camera input (CaptureDevice::makeFrameSource) and
// starts it with the preset's frame size and the camera's activeVideoMinFrameDuration; when a
// source cannot start (a busy or vanished camera) the session does not run at all and says so
// in the log. A session without inputs runs and delivers nothing.
//
// Stopping stops every output's deliveries first (frames waiting for a delegate are dropped),
// then every source: a frame source's stop waits only for its own hand-over of a frame in
// progress, never for a delegate, so stopRunning() may be called from a delegate's queue and
// never waits for the frame the delegate is working on.
//
// Configuration. Inputs and outputs may be added and removed at any time; inside a
// beginConfiguration() / commitConfiguration() pair the changes take effect together at the
// outermost commit, otherwise at once (a camera added to a running session starts). The
// session links every camera input to every output with a CaptureConnection.
//
// Frame observers (the preview layer) see every frame of the session's cameras, in the
// source's own orientation, on the source's thread.
//
// All calls are thread-safe. startRunning() blocks while cameras start, as the platform's does
// (a GStreamer pipeline is given a few seconds).

#include "Platform/Media/CaptureDeviceInput.hpp"
#include "Platform/Media/CaptureOutput.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ombrix {

inline constexpr const char* CaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char* CaptureSessionPresetMedium = "AVCaptureSessionPresetMedium";
inline constexpr const char* CaptureSessionPresetLow = "AVCaptureSessionPresetLow";
inline constexpr const char* CaptureSessionPreset352x288 = "AVCaptureSessionPreset352x288";
inline constexpr const char* CaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
inline constexpr const char* CaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
inline constexpr const char* CaptureSessionPreset1920x1080 = "AVCaptureSessionPreset1920x1080";

class CaptureSessionFrameObserver {
public:
    virtual ~CaptureSessionFrameObserver() = default;
    // Every frame, on the frame source's thread: keep it and return at once.
    virtual void sessionDidCaptureFrame(const CVPixelBufferRef& frame, CMTime timestamp,
                                        CaptureVideoOrientation orientation, bool mirrored) = 0;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession(); // stops running
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // CaptureSessionPresetHigh unless set.
    std::string sessionPreset() const;
    bool canSetSessionPreset(const std::string& preset) const;
    // An unknown preset is refused (false) and the preset stays as it was.
    bool setSessionPreset(const std::string& preset);
    // The preset's frame size in the camera's landscape orientation (640 x 480 for 640x480).
    static bool presetSize(const std::string& preset, int& width, int& height);

    // Refused: null, already in a session, or a second input on the same camera.
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    void addInput(const std::shared_ptr<CaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

    // Refused: null or already in a session (this one or another).
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    void beginConfiguration();
    void commitConfiguration();

    void startRunning();
    void stopRunning();
    bool isRunning() const;

    void addFrameObserver(const std::weak_ptr<CaptureSessionFrameObserver>& observer);
    void removeFrameObserver(const CaptureSessionFrameObserver* observer);

    struct Router; // implementation detail, shared with the frame sources' handlers

private:
    struct Token {};

public:
    explicit CaptureSession(Token);

private:
    struct RunningSource {
        std::unique_ptr<FrameSource> source;
    };

    void applyLocked();
    void stopAllLocked();

    mutable std::mutex mutex_;
    std::string preset_ = CaptureSessionPresetHigh;           // guarded by mutex_
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_; // guarded by mutex_
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;     // guarded by mutex_
    int configurationDepth_ = 0;                              // guarded by mutex_
    bool wantsRunning_ = false;                               // guarded by mutex_
    std::map<const CaptureDeviceInput*, RunningSource> sources_; // guarded by mutex_
    std::set<const CaptureOutput*> delivering_;               // guarded by mutex_
    const std::shared_ptr<Router> router_;
};

} // namespace ombrix
