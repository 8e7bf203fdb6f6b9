#pragma once
// NVLivenessDetetorManager: carries one liveness run at a time. It gates every camera frame
// (warm-up frames, frame rate, time limit, brightness), hands the analysed frames to its model
// runner, turns the runner's face reports into face states, chains the actions of the sequence
// and, after the last one, runs the cloud anti-spoofing check and reports the result.
//
//   auto manager = NVLivenessDetetorManager::create(10.0, bundlePath);
//   if (!manager->registModels()) { ...the liveness bundle is unusable: report it... }
//   manager->setDelegate(screen, DispatchQueue::main(), {NVDetectionTypeBlink, NVDetectionTypeNod});
//   manager->setOutputType(NVOutputTypeSingleImg, NVComplexity1);
//   manager->setAppId(id); manager->setAppSecret(secret);
//   manager->startDetection();                                   // main thread
//   frames->async([=] { manager->trackAndDetectWithCMSampleBuffer(sample); });  // frame queue
//
// Inputs: 32-bit BGRA camera samples (any bytes per row). Outputs: the events of
// NVLivenessDetetorManagerDelegate, on the threads listed there.
//
// Threads. Configuration, start, reset and cancel come from the main thread; frames come from
// the serial frame queue; the resign-active failure arrives on the main thread; the cloud
// completion on the URL session's queue. Two locks keep them apart:
//   - the run lock (recursive) is held by the frame path for a whole frame, by start and reset,
//     by model registration and around every other call of the model runner, so the runner's
//     calls never overlap and a run never changes under a frame. A start therefore waits for at
//     most the frame in progress, never for the cloud check: the finish step gathers what it
//     needs under the lock and releases it before it starts the request and waits.
//   - the state lock guards the run state and the configuration; it is never held while the
//     manager calls out (delegate, model runner).
// Every start and reset begins a new run generation; work that a frame of an earlier run still
// has in hand (the next action, the finish step) is dropped when the generation has moved on.
// Events sent synchronously on the frame queue must therefore not wait for the main thread.
//
// A cancel ends every run begun so far, at once and from any thread: nothing of a cancelled run
// leaves the device or reaches the delegate afterwards. Its frames are no longer analysed, its
// finish step starts no cloud request, a cloud request in flight is cancelled and its answer
// dropped, and its events (face states, failures, the next action's start, the loading event,
// the success) are not sent, even when they were already posted. Only the cancel event goes.

#include "NVLivenessSDK/NVLivenessSDKDetector.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/MutableArray.hpp"
#include "Platform/Foundation/Number.hpp"
#include "Platform/Graphics/BitmapContext.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CMTime.hpp"
#include "Platform/Net/URLSessionTask.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One liveness action.
enum NVDetectionType : int64_t {
    NVDetectionTypeBlink = 1,
    NVDetectionTypeNod = 2,
    NVDetectionTypeMouth = 3,
    NVDetectionTypeYaw = 4,
};

// The model runner's code for the current action.
enum NVDetectorMotion : int32_t {
    NVDetectorMotionNone = -1,
    NVDetectorMotionBlink = 0,
    NVDetectorMotionMouth = 1,
    NVDetectorMotionYaw = 2,
    NVDetectorMotionNod = 3,
};

// Failures reported through livenessDidFailWithErrorType (1 comes from the capture screen).
enum NVLivenessErrorType : int64_t {
    NVLivenessErrorTypeCamera = 1,
    NVLivenessErrorTypeFaceLost = 2,
    NVLivenessErrorTypeTimeOut = 3,
    NVLivenessErrorTypeResignActive = 4,
    NVLivenessErrorTypeCloudCredentials = 6,
};

// First argument of livenessDidFaceChange; a fitting face that is not frontal carries
// NVFaceStateNotFrontalPose as its pose.
enum NVFaceState : int64_t {
    NVFaceStateNoFace = 0,
    NVFaceStateTooClose = 1,
    NVFaceStateTooFar = 2,
    NVFaceStateMultipleFaces = 3,
    NVFaceStateAreaUpdate = 4,
    NVFaceStateFits = 5,
    NVFaceStateTooDark = 6,
    NVFaceStateTooBright = 7,
    NVFaceStateNotFrontalPose = 8,
};

// 0 returns one action image, 1 all of them; the anti-spoofing image stands first in both.
enum NVOutputType : uint64_t {
    NVOutputTypeSingleImg = 0,
    NVOutputTypeMultiImg = 1,
};

// The row of the threshold table; any other value leaves the runner's thresholds as they are.
enum NVComplexity : uint64_t {
    NVComplexity0 = 0,
    NVComplexity1 = 1,
    NVComplexity2 = 2,
    NVComplexity3 = 3,
};

using NVNumberArray = ombrix::MutableArray<ombrix::Number>;

// The events of a detection manager. Every method defaults to doing nothing, so an owner
// answers only what it needs. Threads: start, cancel and success are posted to the callback
// queue; the frame rate, the too-dark and too-bright states and failure 3 come synchronously on
// the frame queue; the other face states, failure 2, the loading event and failure 6 on the
// thread that runs the model runner and the finish step (the frame queue); failure 4
// synchronously on the main thread. Data and video are nullopt and images null where the
// event carries none.
class NVLivenessDetetorManagerDelegate {
public:
    virtual ~NVLivenessDetetorManagerDelegate() = default;

    // The cloud's anti-spoof answer (unjudged) and the result images, anti-spoofing image first.
    // The images are the delegate's own copy.
    virtual void livenessDidSuccessfulGetData(std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                              std::optional<ombrix::Data> nvVideoData)
    {
        (void)data, (void)nvImages, (void)nvVideoData;
    }
    virtual void livenessDidFailWithErrorType(int64_t errorType, int64_t detectionType, int32_t detectionIndex,
                                              std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                              std::optional<ombrix::Data> nvVideoData)
    {
        (void)errorType, (void)detectionType, (void)detectionIndex, (void)data, (void)nvImages, (void)nvVideoData;
    }
    virtual void livenessDidCancelWithDetectionType(int64_t detectionType, int32_t detectionIndex)
    {
        (void)detectionType, (void)detectionIndex;
    }
    // Face area in square screen points.
    virtual void livenessDidFaceChange(int64_t faceState, int32_t faceArea, int64_t facePose)
    {
        (void)faceState, (void)faceArea, (void)facePose;
    }
    // The last anti-spoofing image, shown blurred under a spinner while the cloud check runs.
    virtual void livenessLoadingViewAnimation(ombrix::ImageRef image) { (void)image; }

    // Optional events.
    virtual void livenessDidStartDetectionWithDetectionType(int64_t detectionType, int32_t detectionIndex)
    {
        (void)detectionType, (void)detectionIndex;
    }
    // Never sent by the manager; the capture screen relays it.
    virtual void livenessTimeDidPast(double timePast, double durationPerModel) { (void)timePast, (void)durationPerModel; }
    virtual void videoFrameRate(int32_t rate) { (void)rate; }
    virtual void nvLivenessDetetorManagerX(float x, float yNum, std::shared_ptr<NVNumberArray> arrM)
    {
        (void)x, (void)yNum, (void)arrM;
    }
    virtual void nvLivenessDetetorTop3(std::shared_ptr<NVNumberArray> arr) { (void)arr; }

    // Which optional methods this delegate implements, where that changes what the manager does
    // beyond sending the event. The frame-rate meter runs (and its window fills) only for a
    // delegate that answers videoFrameRate: override this to return true together with
    // videoFrameRate.
    virtual bool respondsToVideoFrameRate() const { return false; }
};

class NVLivenessDetetorManager : public NVLivenessSDKDetectorDelegate,
                                 public std::enable_shared_from_this<NVLivenessDetetorManager> {
public:
    static constexpr const char* kSDKVersion = "5.0.1";

    // The time limit is the duration truncated to whole seconds (0 or less: no limit). The model
    // runner is made for the bundle path and loads nothing yet.
    static std::shared_ptr<NVLivenessDetetorManager> create(double duration,
                                                            const std::optional<std::string>& resourcesBundlePath);
    // The same with a model runner of the caller's (a scripted runner in tests).
    static std::shared_ptr<NVLivenessDetetorManager> create(double duration, std::shared_ptr<NVLivenessSDKDetector> detector);

    ~NVLivenessDetetorManager() override;
    NVLivenessDetetorManager(const NVLivenessDetetorManager&) = delete;
    NVLivenessDetetorManager& operator=(const NVLivenessDetetorManager&) = delete;

    static std::string getSDKVersion() { return kSDKVersion; }

    // Loads the three models once, before the first frame. False when they cannot be loaded;
    // frames are then gated and reported as usual but never reach the model runner.
    bool registModels();

    // Configuration (main thread). An empty sequence logs the warning banner and keeps the
    // sequence held before. A null queue sends the queued events to the main queue.
    void setDelegate(std::weak_ptr<NVLivenessDetetorManagerDelegate> delegate,
                     std::shared_ptr<ombrix::DispatchQueue> callBackQueue, const std::vector<int64_t>& detectionSequence);
    // Takes effect at the next start.
    void setOutputType(uint64_t outputType, uint64_t complexity);

    void startDetection();
    // Per camera frame, on the frame queue.
    void trackAndDetectWithCMSampleBuffer(const ombrix::CMSampleBufferRef& sampleBuffer);
    // Ends the runs begun so far (see above) and posts the cancel event.
    void cancelDetection();
    // The same without the cancel event: for an owner whose screens are going away.
    void cancelRun();
    void reset();
    void changeToDetectionType(int64_t detectionType);
    void loadComplexity(uint64_t complexity);
    // Ends the resign-active registration; reports types 3 and 4.
    void livenessDidFaildWithType(int64_t errorType);
    void willResignActive();

    // Frame-rate meter over the last second of presentation timestamps.
    int32_t calculateFramerateAtTimestamp(const ombrix::CMTime& timestamp);
    // 4-byte pixels to a frame buffer of 3 bytes per pixel (the fourth byte dropped). Rows of
    // the source are bytesPerRow apart (0: packed, 4 x width). Null for a null source or when
    // the memory cannot be had.
    static std::unique_ptr<uint8_t[]> transformRGBAtoRGB(const uint8_t* rgba, int32_t width, int32_t height,
                                                         size_t bytesPerRow = 0);
    // Mean weighted brightness of a frame buffer, -1 for a null buffer, 0 for a frame without
    // pixels.
    static int32_t getRGBBright(const uint8_t* buffer, int32_t iWidth, int32_t iHeight);

    // The model runner's reports.
    void NVLivenessSDKDetectorDidDetector(std::vector<float> faceRecords, bool facePose) override;
    void nvLivenessDetetorFacePose(bool facePose) override;
    using NVLivenessSDKDetectorDelegate::nvLivenessDetetorTop3;
    void nvLivenessDetetorTop3(std::shared_ptr<NVNumberArray> arr, bool standardFacePose);

    // Finish step and its parts.
    void addImages();
    void doNextOrFinish();
    void transitionToStatus(uint64_t status);
    // Loading event, then failure 6 or the cloud check, which blocks the caller until the
    // request has completed. True only when failure 6 was reported.
    bool loadDataHack(const ombrix::ImageRef& image);
    // JPEG at quality 0.5; the length is not used. Nullopt for a null image.
    static std::optional<ombrix::Data> compressQualityWithMaxLength(int64_t maxLength, const ombrix::ImageRef& image);
    // The anti-spoof answer for a finished cloud request: the body of a completed request, else
    // the pretty-printed {"status": ...} answer: "TIME_OUT" for a time-out, otherwise the
    // error's description (the offline text for an offline device; a completion without a
    // body or without an error gets a description of its own). Every completion gets one, so
    // the waiting screen always hears the end of the run.
    static ombrix::Data antiSpoofAnswer(bool success, const std::optional<ombrix::Data>& body,
                                                       const std::optional<ombrix::Error>& error);

    // Bitmap conversions kept for hosts; the engine does not use them.
    static std::shared_ptr<ombrix::BitmapContext> newBitmapRGBA8ContextFromImage(const ombrix::ImageRef& image);
    static std::unique_ptr<uint8_t[]> convertUIImageToBitmapRGBA8(const ombrix::ImageRef& image);
    static ombrix::ImageRef imageFromCharRef(const uint8_t* buffer, int32_t width, int32_t height);

    // Blocks stored for hosts; nothing invokes them.
    void loadingViewBlock(std::function<void()> loadingView, std::function<void()> successRemoveLoadingView);

    // Properties.
    std::shared_ptr<NVLivenessDetetorManagerDelegate> delegate() const;
    std::optional<std::string> appId() const;
    void setAppId(std::optional<std::string> appId);
    std::optional<std::string> appSecret() const;
    void setAppSecret(std::optional<std::string> appSecret);
    bool bDebug() const;
    void setBDebug(bool value);
    // Threshold overrides: a negative or non-finite value is ignored (logged once per threshold).
    float NVMouth() const;
    void setNVMouth(float value);
    float NVLowAndUpPitch() const;
    void setNVLowAndUpPitch(float value);
    float NVYaw() const;
    void setNVYaw(float value);
    float NVOpenEye() const;
    void setNVOpenEye(float value);
    int64_t iCurrentDetectionType() const;
    int32_t iCurrentMotion() const;
    uint64_t iCurrentOutputType() const;
    uint64_t iCurrentComplexity() const;
    const std::shared_ptr<NVLivenessSDKDetector>& sdkDetector() const { return sdkDetector_; }
    // Snapshots: the manager's arrays change on the frame queue.
    std::vector<float> arrM() const;
    std::vector<int64_t> arrDetectionTypes() const;
    std::vector<ombrix::ImageRef> bufferImageArrM() const;
    std::vector<ombrix::CMTime> previousSecondTimestamps() const;
    int64_t dDurationPerModel() const;
    int64_t dStartTime() const;
    double nvFaceArea() const;
    bool isStandardsFace() const;
    int32_t isFirstFrame() const;
    int64_t indexOfDetection() const;

private:
    struct PrivateTag {};

public:
    NVLivenessDetetorManager(PrivateTag, double duration, std::shared_ptr<NVLivenessSDKDetector> detector);

private:
    // What the finish step hands to the cloud check, gathered under the locks.
    struct CloudCheck {
        uint64_t generation = 0;    // the run it finishes
        ombrix::ImageRef image;     // sent to the cloud
        ombrix::ImageRef lastHack;  // shown by the loading event
        std::shared_ptr<NVImageArray> images; // the success event's copy
        std::weak_ptr<NVLivenessDetetorManagerDelegate> delegate;
        std::optional<std::string> appId;
        std::optional<std::string> appSecret;
        int32_t detectionIndex = 0;
        bool debug = false;
    };

    void registerForResignActive();
    void logWarningBanner() const;
    void post(std::function<void()> block) const;
    std::shared_ptr<NVLivenessDetetorManagerDelegate> currentDelegate() const;
    int32_t indexNarrowed() const;
    void sendFailure(int64_t errorType, int64_t detectionType);
    void sendFaceChange(int64_t state, int32_t area, int64_t pose);
    // Glue after a completed action; true when the run's finish step is due. Run lock held.
    bool completeAction(uint64_t generation);
    void finishRun(uint64_t generation);
    CloudCheck gatherCloudCheck(const ombrix::ImageRef& image); // run lock held
    bool runCloudCheck(const CloudCheck& check);
    // Has a cancel ended this run? State lock held.
    bool isCancelledLocked(uint64_t generation) const { return generation < cancelledBefore_; }
    bool isCancelled(uint64_t generation) const;
    bool currentRunCancelled() const;

    const std::shared_ptr<NVLivenessSDKDetector> sdkDetector_;
    const int64_t dDurationPerModel_;

    mutable std::recursive_mutex runMutex_;

    mutable std::mutex stateMutex_;
    // Guarded by stateMutex_:
    std::weak_ptr<NVLivenessDetetorManagerDelegate> delegate_;
    std::shared_ptr<ombrix::DispatchQueue> callBackQueue_;
    std::vector<int64_t> arrDetectionTypes_;
    std::optional<std::string> appId_;
    std::optional<std::string> appSecret_;
    bool bDebug_ = false;
    float NVMouth_ = 0;
    float NVLowAndUpPitch_ = 0;
    float NVYaw_ = 0;
    float NVOpenEye_ = 0;
    bool refusedThresholdLogged_[4] = {false, false, false, false}; // mouth, pitch, yaw, open eye
    int64_t iCurrentDetectionType_ = 0;
    int32_t iCurrentMotion_ = 0;
    uint64_t iCurrentOutputType_ = 0;
    uint64_t iCurrentComplexity_ = 0;
    int64_t indexOfDetection_ = 0;
    int32_t isFirstFrame_ = 0;
    int64_t dStartTime_ = 0;
    double nvFaceArea_ = 0;
    bool isStandardsFace_ = false;
    std::shared_ptr<NVNumberArray> arrM_;
    std::shared_ptr<NVImageArray> bufferImageArrM_ = std::make_shared<NVImageArray>();
    ombrix::MutableArray<const ombrix::CMTime> previousSecondTimestamps_;
    uint64_t generation_ = 0;
    // The runs of a lower generation were cancelled.
    uint64_t cancelledBefore_ = 0;
    // Cloud requests under way, with the run each one finishes.
    std::vector<std::pair<uint64_t, std::shared_ptr<ombrix::URLSessionTask>>> cloudTasks_;
    bool modelsRegistered_ = false;
    std::function<void()> loadingView_;
    std::function<void()> successRemoveLoadingView_;
};
