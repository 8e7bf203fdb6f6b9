#pragma once
// NVLivefaceViewController: the capture screen on which a liveness run takes place. It owns the
// front camera and its circular preview, hands every camera frame to its detection manager on
// the serial frame queue "LIVENESS_BUFFER_QUEUE", shows the manager's prompts, face states and
// results with its own views and sounds, and relays the run's events to its delegate (the plan
// controller) on the callback queue.
//
//   auto screen = NVLivefaceViewController::initWithDuration(10.0, bundlePath); // null: no bundle
//   screen->setBVoicePrompt(true);
//   screen->setDelegate(planController, DispatchQueue::main(), {NVDetectionTypeBlink, NVDetectionTypeNod});
//   screen->setOutputType(NVOutputTypeSingleImg, NVComplexity1);
//   screen->setAppId(id); screen->setAppSecret(secret);
//   parent->addChildViewController(screen); parent->view()->addSubview(screen->view()); // camera starts
//   screen->startDetection();      // each run, main thread
//
// The detection manager is made by the initialiser, for the same duration and bundle, and loads
// its models there: a bundle that is missing or whose models cannot be loaded makes the
// initialiser return null.
//
// Threads. Everything the screen shows or plays runs on the main thread, and the screen is
// deleted there too, wherever its last reference goes. Camera frames arrive on the frame queue
// and reach the manager there, but only while a run is active: the run starts on the frame
// queue (startDetection posts it there, so a start never overlaps a frame and the main thread
// never waits for one) and ends there at a failure, a cancel or the finish step. On the main
// thread a cancel or a failure ends the run at once: the start, face-state and loading events
// that its frames (or its start, still waiting behind a slow frame) send afterwards are
// dropped, so the delegate never hears a start after the cancel, and no prompt sound starts
// while the camera is stopped. The cancel event itself is sent at once. A cancelled run is over
// for good: its cloud check is called off (the manager's cancel), and a success or failure of
// it that is still on its way, or whose relay is already posted, is dropped: after the cancel
// the delegate hears nothing of that run but the cancel.
// Events that the manager sends on the frame queue (face states, frame rate, failures 2, 3, 6,
// the loading event) never wait for the main thread: their view and audio work is posted to the
// main queue in the order they came, and their relay follows that work. A failure stops the
// camera at once. Relays go to the callback queue (the main queue when none was given); the
// relay blocks hold the screen and read the delegate again when they run.

#include "Libraries/NVMultipleLiveness/NVLivefacePrompts.hpp"
#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Media/AudioPlayer.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CaptureDevice.hpp"
#include "Platform/Media/CaptureDeviceInput.hpp"
#include "Platform/Media/CaptureSession.hpp"
#include "Platform/Media/CaptureVideoDataOutput.hpp"
#include "Platform/Media/CaptureVideoPreviewLayer.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ImageView.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewController.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NVLivefaceViewController : public ombrix::ViewController,
                                 public NVLivenessDetetorManagerDelegate,
                                 public ombrix::CaptureVideoDataOutputSampleBufferDelegate {
public:
    static constexpr const char* kFrameQueueLabel = "LIVENESS_BUFFER_QUEUE";
    static constexpr float kDefaultPlayerVolume = 0.8f;
    static constexpr float kOpenEyeThreshold = 0.5f;
    static constexpr int kKeyPointViews = 21;

    // Null (after the warning banner) when the path is missing, empty or names nothing that
    // exists, and null when the bundle's models cannot be loaded.
    static std::shared_ptr<NVLivefaceViewController> initWithDuration(double duration,
                                                                      const std::optional<std::string>& resourcesBundlePath);
    static std::string getSDKVersion();

    ~NVLivefaceViewController() override;

    // --- Configuration (main thread, before the view loads) ---
    // An empty sequence logs the warning banner and leaves the manager unconfigured; the delegate
    // and the queue are stored either way.
    void setDelegate(std::weak_ptr<NVLivenessDetetorManagerDelegate> delegate,
                     std::shared_ptr<ombrix::DispatchQueue> callBackQueue, const std::vector<int64_t>& detectionSequence);
    void setOutputType(uint64_t outputType, uint64_t complexity);
    const std::optional<std::string>& appId() const { return appId_; }
    void setAppId(std::optional<std::string> appId) { appId_ = std::move(appId); }
    const std::optional<std::string>& appSecret() const { return appSecret_; }
    void setAppSecret(std::optional<std::string> appSecret) { appSecret_ = std::move(appSecret); }
    bool bVoicePrompt() const { return bVoicePrompt_; }
    void setBVoicePrompt(bool on);

    // --- Runs (main thread) ---
    void startDetection();
    void cancelDetection();
    // Ends the run as a cancel does, without the cancel event: for an owner whose screens are
    // going away for another reason (the flow closing).
    void cancelRunSilently();
    void btnBackTapped();
    // The latest run started, and whether a cancel has ended that run (main thread): an owner
    // that passes the screen's events on checks the run it got them from before passing them.
    uint64_t currentRun() const { return startedRun_; }
    bool runWasCancelled(uint64_t run) const { return run != 0 && run <= cancelledRun_.load(); }
    void onBtnStartDetect() { startDetection(); }
    void onBtnSound();

    // --- Frames (frame queue) ---
    void captureOutput(const std::shared_ptr<ombrix::CaptureOutput>& output, const ombrix::CMSampleBufferRef& sampleBuffer,
                       const std::shared_ptr<ombrix::CaptureConnection>& connection) override;
    void captureOutput(const ombrix::CMSampleBufferRef& sampleBuffer);

    // --- The manager's events ---
    void livenessDidStartDetectionWithDetectionType(int64_t detectionType, int32_t detectionIndex) override;
    void videoFrameRate(int32_t rate) override;
    bool respondsToVideoFrameRate() const override { return true; }
    void livenessTimeDidPast(double timePast, double durationPerModel) override;
    void livenessDidSuccessfulGetData(std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                      std::optional<ombrix::Data> nvVideoData) override;
    void livenessDidFailWithErrorType(int64_t errorType, int64_t detectionType, int32_t detectionIndex,
                                      std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                      std::optional<ombrix::Data> nvVideoData) override;
    void livenessDidCancelWithDetectionType(int64_t detectionType, int32_t detectionIndex) override;
    void livenessDidFaceChange(int64_t faceState, int32_t faceArea, int64_t facePose) override;
    void livenessLoadingViewAnimation(ombrix::ImageRef image) override;

    // --- Prompts, sounds and messages (main thread) ---
    void showPromptTextWithType(int64_t detectionType, int32_t detectionIndex);
    void setPlayerVolume();
    void stopAudioPlayer();
    void clearStepViewAndStopSound();
    void displayViewsIfRunning(bool running);
    // The landmark marker, from any thread: x and y are fractions of the screen. (The manager's
    // three-argument event of the same name is not answered.)
    using NVLivenessDetetorManagerDelegate::nvLivenessDetetorManagerX;
    void nvLivenessDetetorManagerX(float x, float y);

    // The image file of that name in the liveness bundle's "images" folder; null when it is
    // missing, or when the name is not a plain file name (a path separator or "..").
    static ombrix::ImageRef imageWithFullFileName(const std::string& fileName);
    // Runs `work` on the main thread and returns when it has run: directly when the caller is on
    // the main thread, otherwise through the main queue (which must then be running).
    static void runOnMainThreadAndWait(const std::function<void()>& work);

    // --- State, for the layout, ring and result pieces and for tests ---
    const std::shared_ptr<NVLivenessDetetorManager>& detectorManger() const { return detectorManger_; }
    std::shared_ptr<NVLivenessDetetorManagerDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<ombrix::DispatchQueue>& callBackQueue() const { return callBackQueue_; }
    const std::shared_ptr<ombrix::DispatchQueue>& queueBuffer() const { return queueBuffer_; }
    float fMaxDuration() const { return fMaxDuration_; }
    const std::optional<std::string>& strBundlePath() const { return strBundlePath_; }
    int64_t detectionType() const { return detectionType_; }
    int32_t iDetectionIndex() const { return iDetectionIndex_; }
    float fCurrentPlayerVolume() const { return fCurrentPlayerVolume_; }
    bool isStartSound() const { return isStartSound_; }
    double headArea() const { return headArea_; }
    bool ishasFace() const { return ishasFace_; }
    double captureVideoPreviewLayerArea() const { return captureVideoPreviewLayerArea_; }

    const std::shared_ptr<ombrix::AudioPlayer>& blinkAudioPlayer() const { return blinkAudioPlayer_; }
    const std::shared_ptr<ombrix::AudioPlayer>& mouthAudioPlayer() const { return mouthAudioPlayer_; }
    const std::shared_ptr<ombrix::AudioPlayer>& nodAudioPlayer() const { return nodAudioPlayer_; }
    const std::shared_ptr<ombrix::AudioPlayer>& yawAudioPlayer() const { return yawAudioPlayer_; }
    const std::shared_ptr<ombrix::AudioPlayer>& currentAudioPlayer() const { return currentAudioPlayer_; }
    const std::shared_ptr<ombrix::CaptureSession>& session() const { return session_; }
    const std::shared_ptr<ombrix::CaptureDevice>& deviceFront() const { return deviceFront_; }
    const std::shared_ptr<ombrix::CaptureDeviceInput>& deviceInput() const { return deviceInput_; }
    const std::shared_ptr<ombrix::CaptureVideoDataOutput>& dataOutput() const { return dataOutput_; }
    const std::shared_ptr<ombrix::CaptureVideoPreviewLayer>& captureVideoPreviewLayer() const { return captureVideoPreviewLayer_; }
    const std::shared_ptr<ombrix::View>& preview() const { return preview_; }
    const std::shared_ptr<ombrix::ShapeLayer>& allLayerAnimation() const { return allLayerAnimation_; }
    // The face-fit ring's quarters, made empty and unattached by the layout.
    const std::shared_ptr<ombrix::ShapeLayer>& firstWormShapeLayer() const { return firstWormShapeLayer_; }
    const std::shared_ptr<ombrix::ShapeLayer>& layerSecond() const { return layerSecond_; }
    const std::shared_ptr<ombrix::ShapeLayer>& layerThird() const { return layerThird_; }
    const std::shared_ptr<ombrix::ShapeLayer>& layerFourth() const { return layerFourth_; }
    const std::shared_ptr<ombrix::Label>& lblPrompt() const { return lblPrompt_; }
    const std::shared_ptr<ombrix::Label>& headMessage() const { return headMessage_; }
    const std::shared_ptr<ombrix::Button>& btnSound() const { return btnSound_; }
    const std::shared_ptr<ombrix::Button>& btnBack() const { return btnBack_; }
    const std::vector<std::shared_ptr<ombrix::ImageView>>& faceArrM() const { return faceArrM_; }
    const std::shared_ptr<ombrix::ImageView>& imageframeView() const { return imageframeView_; }

    // Design scale (main screen width / 375) and the notch-screen test, read afresh each time.
    static double designScale();
    static bool isNotchScreen();

    struct PrivateTag {};
    NVLivefaceViewController(PrivateTag, double duration, std::string bundlePath,
                             std::shared_ptr<NVLivenessDetetorManager> manager);

    // The static views (prompt, message, sound and close buttons, the preview view).
    void setupUI();
    // --- The face-fit ring (main thread) ---
    // Up to four orange quarters around the camera circle, growing clockwise from 12 o'clock by
    // at most one quarter per face-change event as the face fills more of the circle, and
    // retracting to one quarter after the face was lost once. Each quarter grows or retracts in
    // 0.25 s; while one does, isAnimation() is set and further steps are ignored.
    //   face area / circle area:  (0.1, 0.25) one quarter, (0.25, 0.4) two, (0.4, 0.5) three,
    //   above 0.5 four; the bounds themselves, 0.1 and below, and NaN change nothing.
    // Every start of a run takes the ring down and clears its counters, so that each run shows
    // the ring from nothing again.
    void drewRect();
    void btnclick();          // grow quarter 1
    void animationSecond();   // grow quarter 2
    void animationThird();    // grow quarter 3
    void animationFourth();   // grow quarter 4
    void movePathFourthLayer(); // erase 4, then 3 and 2
    void movePathThirdLayer();  // erase 3, then 2
    void movePathSecondLayer(); // erase 2
    void movePathFisrtLayer();  // erase 1 (not guarded by the busy flag)
    int srartNum() const { return srartNum_; }
    // The inputs of the decision step, normally set by the face-change events and the camera.
    void setHeadArea(double area) { headArea_ = area; }
    void setCaptureVideoPreviewLayerArea(double area) { captureVideoPreviewLayerArea_ = area; }
    void setIshasFace(bool lost) { ishasFace_ = lost; }
    bool isAnimation() const { return isAnimation_; }
    // The ring's centre and radius (points of the screen) from the camera circle as it is now.
    ombrix::Point ringCenter() const;
    static double ringRadius() { return 311 * designScale() / 2; }

    // --- Result animations (main thread) ---
    // Loading: the blurred still over the camera circle, then the spinner step.
    void showLoadingAnimation(const ombrix::ImageRef& image);
    // The spinner: a dotted ring ("dotted_line" from the host's bundle) turning once every 2 s
    // over the loading view; the ring layers, the prompt and the sound button are taken away.
    void checkMarkAnimCircular();
    // Success: the circle darkened, the spinner removed, a white check mark stroked in 0.25 s;
    // the success goes to the delegate (on the callback queue) only when that stroke is done.
    void checkMarkAnimData(std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> images,
                           std::optional<ombrix::Data> video);
    // The image blurred by "CIGaussianBlur" with that radius, at the image's own pixel size
    // (scale 1, edges fading to transparent); null for a null image.
    static ombrix::ImageRef blurryImage(const ombrix::ImageRef& image, double blurLevel);
    // The view drawn into an opaque image of that size at the screen's scale.
    static ombrix::ImageRef makeImageWithView(const ombrix::View& view, ombrix::Size size);
    // A rectangle (pixels) of the root view's picture, as an image of scale 1; null when the
    // rectangle lies outside the picture.
    ombrix::ImageRef getSubImage(const ombrix::Rect& rect);
    const std::shared_ptr<ombrix::View>& loadignView() const { return loadignView_; }
    const std::shared_ptr<ombrix::ImageView>& imageV() const { return imageV_; }
    const std::shared_ptr<ombrix::View>& maskBackView() const { return maskBackView_; }
    const std::shared_ptr<ombrix::View>& animationCirculView() const { return animationCirculView_; }
    // The circle and check-mark layers of the latest success.
    const std::shared_ptr<ombrix::ShapeLayer>& circleLayer() const { return circleLayer_; }
    const std::shared_ptr<ombrix::ShapeLayer>& checkMarkLayer() const { return checkMarkLayer_; }
    // The camera-circle square (points of the screen), by the layout's rule.
    static ombrix::Rect cameraCircleSquare();

protected:
    void viewDidLoad() override;

private:
    // What the frame queue knows of the run. `running` is touched only on the frame queue; the
    // run numbers may be read anywhere.
    struct FrameGate {
        bool running = false;
        // The run whose frames the frame queue serves (set once its start has run there), and
        // the run whose events the manager is posting to the callback queue now (set on that
        // queue, ahead of the run's first event): 0 before any.
        std::atomic<uint64_t> run{0};
        std::atomic<uint64_t> eventRun{0};
    };
    // Deletes the screen on the main thread: its players, its session and its views belong
    // there, while its last reference may go on any thread (a frame in progress holds it).
    struct ReleaseOnMain {
        void operator()(NVLivefaceViewController* screen) const;
    };

    std::shared_ptr<NVLivefaceViewController> self() { return std::static_pointer_cast<NVLivefaceViewController>(shared_from_this()); }
    bool setupCaptureSession();
    void startSession();
    void stopSession();
    bool isSessionRunning() const;
    void setupAudio();
    const std::shared_ptr<ombrix::AudioPlayer>& playerFor(int64_t detectionType) const;
    // Posts `send` to the callback queue when the delegate is there; the block holds the screen
    // and hands `send` the delegate as it is when the block runs.
    // With a run, the block sends nothing once that run has been cancelled.
    void relay(std::function<void(NVLivenessDetetorManagerDelegate&)> send, uint64_t run = 0);
    // Runs `work` on the main thread: at once when the caller is there, else posted in order.
    void onMain(std::function<void()> work);
    // Ends the run on the frame queue: at once when the caller is there, else posted.
    void endRunOnFrameQueue();
    void reportCameraFailure();
    // Has this run ended on the main thread (closed by a cancel or a failure)? Run 0 stands for
    // events that no run of this screen produced, which are never dropped. Main thread.
    bool runHasEnded(uint64_t run) const { return run != 0 && run <= endedRun_.load(); }
    // The cancel shared by cancelDetection and cancelRunSilently, up to the manager's part.
    void endRunForCancel();
    void handleFaceChange(int64_t faceState, int32_t faceArea, int64_t facePose);
    void showMessage(const NVLivefacePrompts::FaceStateMessage& message, bool frameAfterText);
    // The ring's shared step bodies: quarter k (1...4) grows or retracts.
    void growQuarter(int quarter);
    void eraseQuarter(int quarter, bool guarded);
    const std::shared_ptr<ombrix::ShapeLayer>& ringLayer(int quarter) const;
    // Takes the ring down and clears its counters; steps still running then are forgotten.
    void resetRing();

    const std::shared_ptr<NVLivenessDetetorManager> detectorManger_;
    const float fMaxDuration_;
    const std::optional<std::string> strBundlePath_;
    const std::shared_ptr<ombrix::DispatchQueue> queueBuffer_;
    const std::shared_ptr<FrameGate> frameGate_ = std::make_shared<FrameGate>();

    // Runs as the main thread numbers them: the latest started, the latest ended (by a cancel or
    // a failure) and the latest cancelled; start, face-state and loading events of an ended run
    // are dropped, and everything of a cancelled one. Written on the main thread; the ended and
    // cancelled marks are read by relay blocks on the callback queue too.
    uint64_t startedRun_ = 0;
    std::atomic<uint64_t> endedRun_{0};
    std::atomic<uint64_t> cancelledRun_{0};

    std::weak_ptr<NVLivenessDetetorManagerDelegate> delegate_;
    std::shared_ptr<ombrix::DispatchQueue> callBackQueue_;
    std::vector<int64_t> arrDetection_;
    std::optional<std::string> appId_;
    std::optional<std::string> appSecret_;
    bool bVoicePrompt_ = false;
    int64_t detectionType_ = 0;
    int32_t iDetectionIndex_ = 0;
    float fCurrentPlayerVolume_ = 0;
    bool isStartSound_ = false;
    double headArea_ = 0;
    double captureVideoPreviewLayerArea_ = 0;
    int srartNum_ = 0;
    bool isAnimation_ = false;
    bool ishasFace_ = false;
    uint64_t ringGeneration_ = 0; // bumped by resetRing(): completions of older steps do nothing

    std::shared_ptr<ombrix::AudioPlayer> blinkAudioPlayer_;
    std::shared_ptr<ombrix::AudioPlayer> mouthAudioPlayer_;
    std::shared_ptr<ombrix::AudioPlayer> nodAudioPlayer_;
    std::shared_ptr<ombrix::AudioPlayer> yawAudioPlayer_;
    std::shared_ptr<ombrix::AudioPlayer> currentAudioPlayer_;
    std::shared_ptr<ombrix::CaptureSession> session_;
    std::shared_ptr<ombrix::CaptureDevice> deviceFront_;
    std::shared_ptr<ombrix::CaptureDeviceInput> deviceInput_;
    std::shared_ptr<ombrix::CaptureVideoDataOutput> dataOutput_;
    std::shared_ptr<ombrix::CaptureVideoPreviewLayer> captureVideoPreviewLayer_;
    std::shared_ptr<ombrix::View> preview_;
    std::shared_ptr<ombrix::ShapeLayer> allLayerAnimation_;
    std::shared_ptr<ombrix::ShapeLayer> layerFourth_;
    std::shared_ptr<ombrix::ShapeLayer> layerThird_;
    std::shared_ptr<ombrix::ShapeLayer> layerSecond_;
    std::shared_ptr<ombrix::ShapeLayer> firstWormShapeLayer_;
    std::shared_ptr<ombrix::Label> lblPrompt_;
    std::shared_ptr<ombrix::Label> headMessage_;
    std::shared_ptr<ombrix::Button> btnSound_;
    std::shared_ptr<ombrix::Button> btnBack_;
    std::vector<std::shared_ptr<ombrix::ImageView>> faceArrM_;
    ombrix::ImageRef iamgeframe_;
    std::shared_ptr<ombrix::ImageView> imageframeView_;
    std::shared_ptr<ombrix::View> stepBackGroundView_;
    std::shared_ptr<ombrix::ImageView> imageMaskView_;
    std::shared_ptr<ombrix::View> loadignView_;
    std::shared_ptr<ombrix::ImageView> imageV_;
    std::shared_ptr<ombrix::View> maskBackView_;
    std::shared_ptr<ombrix::View> animationCirculView_;
    std::shared_ptr<ombrix::ShapeLayer> circleLayer_;
    std::shared_ptr<ombrix::ShapeLayer> checkMarkLayer_;
};
