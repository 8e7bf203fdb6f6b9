/*
 * Runs the capture screen of a multi-action face liveness check. It builds the camera circle,
 * labels and buttons, feeds camera frames to a detector manager on a frame queue, and draws the
 * manager's events: prompts and looping sounds, a four-quarter ring that follows face size, a
 * loading spinner and a success check mark. The screen sits between the manager and the host,
 * receiving the manager's delegate calls and relaying them to the host delegate on the callback
 * queue. Run numbers (`startedRun_`, `endedRun_`, `cancelledRun_` and the counters in
 * `frameGate_`) are taken when work is posted and checked when it runs. They keep late frames and
 * events of a cancelled or ended run off the screen and away from the delegate. Ring completions
 * carry a generation number so a reset run ignores them.
 */
#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/BezierPath.hpp"
#include "Platform/UI/Filter.hpp"
#include "Platform/UI/Font.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/Transaction.hpp"
#include "Platform/UI/Screen.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

using ombrix::DispatchQueue;
using ombrix::ImageRef;
using ombrix::Rect;

namespace {

// Width the layout is drawn for; every design size is multiplied by screen width over this.
constexpr double kDesignWidth = 375;
// Diameter of the camera circle in design points; at scale 1 it is 256 points wide.
constexpr double kCameraCircle = 256; // design points
constexpr double kCameraTop = 105;
// The camera circle's top is `kCameraTop` plus this offset, or plus `kNotchCameraOffset` on a
// notch screen.
constexpr double kCameraOffset = 64;
constexpr double kNotchCameraOffset = 88;
// Added to the prompt label's and buttons' top on a notch screen.
constexpr double kNotchOffset = 24;
constexpr double kPromptTop = 70;
constexpr double kButtonTop = 32;
constexpr double kButtonSide = 44;

const ombrix::Color kTextBlue = ombrix::Color::fromRGB255(10, 35, 61);
const ombrix::Color kOrange = ombrix::Color::fromRGB255(255, 128, 48);

void logBundleBanner()
{
    ombrix::Log::line(" ╔————————————————————————— WARNING ————————————————————————╗");
    ombrix::Log::line(" |                                                          |");
    ombrix::Log::line(" |  Please add nv_liveness_resource.bundle to your project !|");
    ombrix::Log::line(" |                                                          |");
    ombrix::Log::line(" ╚——————————————————————————————————————————————————————————╝");
}

void logSequenceBanner()
{
    ombrix::Log::line(" ╔———————————— WARNING ————————————╗");
    ombrix::Log::line(" |                                 |");
    ombrix::Log::line(" |  Please set detection sequence !|");
    ombrix::Log::line(" |                                 |");
    ombrix::Log::line(" ╚—————————————————————————————————╝");
}

// An absent or empty path counts as missing. The error code keeps `exists` from throwing, and a
// failed check also counts as missing.
bool existsInFileSystem(const std::optional<std::string>& path)
{
    if (!path || path->empty()) {
        return false;
    }
    std::error_code error;
    return std::filesystem::exists(*path, error);
}

// The liveness bundle inside the SDK's own bundle.
std::optional<std::string> livenessBundlePath()
{
    return ombrix::Bundle::frameworkBundle()->pathForResource("nv_liveness_resource", "bundle");
}

} // namespace

// MARK: - Creation and configuration

NVLivefaceViewController::NVLivefaceViewController(PrivateTag, double duration, std::string bundlePath,
                                                   std::shared_ptr<NVLivenessDetetorManager> manager)
    : detectorManger_(std::move(manager))
    , fMaxDuration_(static_cast<float>(duration))
    , strBundlePath_(std::move(bundlePath))
    , queueBuffer_(DispatchQueue::create(kFrameQueueLabel))
{
}

// Returns nullptr in three cases: no bundle at the given path, models that fail to register, or no
// frame queue. In each case the caller gets no screen.
std::shared_ptr<NVLivefaceViewController> NVLivefaceViewController::initWithDuration(
    double duration, const std::optional<std::string>& resourcesBundlePath)
{
    if (!existsInFileSystem(resourcesBundlePath)) {
        logBundleBanner();
        return nullptr;
    }
    // One manager per screen, there before the plan controller configures the screen.
    auto manager = NVLivenessDetetorManager::create(duration, resourcesBundlePath);
    if (!manager->registModels()) {
        return nullptr; // the runner has said which model it could not load
    }
    // The custom deleter makes sure the last release on any thread deletes the screen on the main
    // thread.
    std::shared_ptr<NVLivefaceViewController> screen(
        new NVLivefaceViewController(PrivateTag{}, duration, *resourcesBundlePath, std::move(manager)), ReleaseOnMain{});
    if (!screen->queueBuffer_) {
        return nullptr; // no thread for the frames
    }
    // Voice starts on, and the stored volume is set to its default before any player exists.
    screen->setBVoicePrompt(true);
    screen->fCurrentPlayerVolume_ = kDefaultPlayerVolume;
    return screen;
}

void NVLivefaceViewController::ReleaseOnMain::operator()(NVLivefaceViewController* screen) const
{
    if (ombrix::isMainThread()) {
        delete screen;
        return;
    }
    // Typically a frame that was under way (the finish step waits there for the cloud) while
    // the main thread let the screen go: the frame queue must not tear down what the main
    // thread owns.
    DispatchQueue::main()->async([screen] { delete screen; });
}

// Tears the camera pipeline down inside one configuration, so input and output leave together
// before the session stops.
NVLivefaceViewController::~NVLivefaceViewController()
{
    if (session_) {
        session_->beginConfiguration();
        session_->removeOutput(dataOutput_);
        session_->removeInput(deviceInput_);
        session_->commitConfiguration();
        if (session_->isRunning()) {
            session_->stopRunning();
        }
        session_.reset();
    }
    if (currentAudioPlayer_ && currentAudioPlayer_->isPlaying()) {
        currentAudioPlayer_->stop();
    }
    // The frame queue may be inside a frame (or the cloud check) right now: let its thread end
    // by itself rather than wait for it here.
    if (queueBuffer_) {
        // The empty block holds its own reference to the queue, so the queue outlives this screen
        // until the work ahead of it has run, and the destructor does not block.
        auto queue = queueBuffer_;
        queue->async([queue] {});
    }
}

std::string NVLivefaceViewController::getSDKVersion() { return NVLivenessDetetorManager::getSDKVersion(); }

void NVLivefaceViewController::setDelegate(std::weak_ptr<NVLivenessDetetorManagerDelegate> delegate,
                                           std::shared_ptr<DispatchQueue> callBackQueue,
                                           const std::vector<int64_t>& detectionSequence)
{
    // The manager's delegate is this screen, which relays to the host's delegate. With an empty
    // sequence the manager gets no delegate, but the host delegate and queue are still stored.
    if (!detectionSequence.empty()) {
        detectorManger_->setDelegate(std::static_pointer_cast<NVLivenessDetetorManagerDelegate>(self()), callBackQueue,
                                     detectionSequence);
        arrDetection_ = detectionSequence;
    } else {
        logSequenceBanner();
    }
    delegate_ = std::move(delegate);
    callBackQueue_ = std::move(callBackQueue);
}

void NVLivefaceViewController::setOutputType(uint64_t outputType, uint64_t complexity)
{
    detectorManger_->setOutputType(outputType, complexity);
}

// MARK: - View

double NVLivefaceViewController::designScale()
{
    // For example, a 414-point-wide screen gives 414 / 375 ≈ 1.104, and a 375-point screen gives
    // exactly 1.
    return ombrix::Screen::mainScreen().bounds().size.width / kDesignWidth;
}

bool NVLivefaceViewController::isNotchScreen()
{
    const ombrix::Size mode = ombrix::Screen::mainScreen().currentMode().size;
    // Only these three pixel modes count as notch screens; any other mode gets the plain offsets.
    return mode == ombrix::Size{828, 1792} || mode == ombrix::Size{1242, 2688} || mode == ombrix::Size{1125, 2436};
}

void NVLivefaceViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    const auto& root = view();
    // The key-point dots lie under every view of the layout.
    const ImageRef dot = ombrix::Image::imageNamed("miaodian");
    faceArrM_.clear();
    faceArrM_.reserve(kKeyPointViews);
    for (int i = 0; i < kKeyPointViews; ++i) {
        auto point = std::make_shared<ombrix::ImageView>(dot);
        faceArrM_.push_back(point);
        root->addSubview(point);
    }
    srartNum_ = 0;
    allLayerAnimation_ = std::make_shared<ombrix::ShapeLayer>();
    // `setupUI` must come first because `setupCaptureSession` adds the preview layer to
    // `preview_`. If the session cannot be set up, no audio, session start or manager settings
    // happen.
    setupUI();
    if (setupCaptureSession()) {
        setupAudio();
        if (!isSessionRunning()) {
            startSession();
        }
        detectorManger_->setAppId(appId_);
        detectorManger_->setAppSecret(appSecret_);
        root->setBackgroundColor(ombrix::Color::blackColor());
        detectorManger_->setNVOpenEye(kOpenEyeThreshold);
    }
}

void NVLivefaceViewController::setupUI()
{
    const double s = designScale();
    const ombrix::Size screen = ombrix::Screen::mainScreen().bounds().size;
    const double notch = isNotchScreen() ? kNotchOffset : 0;
    const auto& root = view();

    layerFourth_ = std::make_shared<ombrix::ShapeLayer>();
    layerThird_ = std::make_shared<ombrix::ShapeLayer>();
    layerSecond_ = std::make_shared<ombrix::ShapeLayer>();
    firstWormShapeLayer_ = std::make_shared<ombrix::ShapeLayer>();

    preview_ = std::make_shared<ombrix::View>(Rect::make(0, 0, screen.width, screen.height));
    preview_->setBackgroundColor(ombrix::Color::whiteColor());
    root->addSubview(preview_);

    // The prompt's top is a fixed 70 points (94 on a notch screen), not scaled, while its x,
    // width, height and font scale with the screen.
    lblPrompt_ = std::make_shared<ombrix::Label>(Rect::make(64 * s, kPromptTop + notch, 241 * s, 33 * s));
    lblPrompt_->setFont(ombrix::Font::fontWithName("PingFangSC-Regular", 24 * s));
    lblPrompt_->setTextAlignment(ombrix::TextAlignment::Center);
    lblPrompt_->setTextColor(kTextBlue);
    lblPrompt_->setCornerRadius(lblPrompt_->frame().size.height / 2);
    lblPrompt_->setClipsToBounds(true);
    lblPrompt_->setAdjustsFontSizeToFitWidth(true);
    lblPrompt_->setMinimumScaleFactor(0.5);
    root->addSubview(lblPrompt_);

    headMessage_ = std::make_shared<ombrix::Label>();
    // The message label starts hidden; `showMessage` later moves it and sets its width for each
    // face state.
    headMessage_->setFrame(Rect::make(NVLivefacePrompts::kMessageX * s,
                                      lblPrompt_->frame().origin.y + NVLivefacePrompts::kMessageBelowPrompt + 64 + notch,
                                      NVLivefacePrompts::kMessageWidth * s, NVLivefacePrompts::kMessageHeight * s));
    headMessage_->setFont(ombrix::Font::systemFontOfSize(20 * s));
    headMessage_->setTextAlignment(ombrix::TextAlignment::Center);
    headMessage_->setTextColor(ombrix::Color::whiteColor());
    headMessage_->setCornerRadius(20 * s);
    headMessage_->setClipsToBounds(true);
    headMessage_->setHidden(true);
    headMessage_->setBackgroundColor(kOrange);
    root->addSubview(headMessage_);

    // Button actions hold the screen weakly; the screen owns the buttons, so a strong capture
    // would keep it alive forever.
    std::weak_ptr<NVLivefaceViewController> weakSelf = self();
    btnSound_ = ombrix::Button::buttonWithType(ombrix::ButtonType::Custom);
    btnSound_->setFrame(Rect::make(screen.width - 60 * s, kButtonTop + notch, kButtonSide, kButtonSide));
    // The sound icon follows `bVoicePrompt_`, and `setPlayerVolume` swaps it on each toggle.
    btnSound_->setImage(imageWithFullFileName(bVoicePrompt_ ? "icon_voice.png" : "icon_novoice.png"),
                        ombrix::ControlState::Normal);
    btnSound_->addAction(ombrix::ControlEvent::TouchUpInside, [weakSelf] {
        if (auto screen = weakSelf.lock()) {
            screen->onBtnSound();
        }
    });
    root->addSubview(btnSound_);

    btnBack_ = ombrix::Button::buttonWithType(ombrix::ButtonType::Custom);
    btnBack_->setFrame(Rect::make(16 * s, kButtonTop + notch, kButtonSide, kButtonSide));
    const ImageRef close = ombrix::Image::imageNamed("nivora_icon_close");
    for (auto state : {ombrix::ControlState::Normal, ombrix::ControlState::Selected, ombrix::ControlState::Highlighted}) {
        btnBack_->setImage(close, state);
    }
    btnBack_->addAction(ombrix::ControlEvent::TouchUpInside, [weakSelf] {
        if (auto screen = weakSelf.lock()) {
            screen->btnBackTapped();
        }
    });
    root->addSubview(btnBack_);
}

ImageRef NVLivefaceViewController::imageWithFullFileName(const std::string& fileName)
{
    // A plain file name only: nothing from outside may reach files beside the images folder.
    if (fileName.empty() || fileName.find('/') != std::string::npos || fileName.find('\\') != std::string::npos ||
        fileName.find("..") != std::string::npos || fileName.find('\0') != std::string::npos) {
        return nullptr;
    }
    // Without the liveness bundle there is no images folder, so no image is returned.
    const auto bundle = livenessBundlePath();
    if (!bundle) {
        return nullptr;
    }
    return ombrix::Image::imageWithContentsOfFile((std::filesystem::path(*bundle) / "images" / fileName).string());
}

// MARK: - Threads

void NVLivefaceViewController::runOnMainThreadAndWait(const std::function<void()>& work)
{
    if (ombrix::isMainThread()) {
        work(); // posting and waiting here would wait for ourselves
        return;
    }
    // Blocks the calling thread until the main thread has run the work.
    DispatchQueue::main()->sync(work);
}

void NVLivefaceViewController::onMain(std::function<void()> work)
{
    // On the main thread the work runs at once, before this returns. From any other thread it is
    // queued behind earlier main-thread work, which keeps events in the order they arrived.
    if (ombrix::isMainThread()) {
        work();
    } else {
        DispatchQueue::main()->async(std::move(work));
    }
}

void NVLivefaceViewController::endRunOnFrameQueue()
{
    // On the frame queue the gate closes at once. From elsewhere the close is queued, so it lands
    // after any start block still waiting there, which would otherwise reopen the gate.
    if (queueBuffer_->isCurrent()) {
        frameGate_->running = false;
        return;
    }
    queueBuffer_->async([gate = frameGate_] { gate->running = false; });
}

void NVLivefaceViewController::relay(std::function<void(NVLivenessDetetorManagerDelegate&)> send, uint64_t run)
{
    // With no live host delegate at posting time nothing is queued. The delegate is looked up
    // again when the block runs, since it may be gone by then.
    if (!delegate_.lock()) {
        return;
    }
    // Without a host callback queue, relays go to the main queue.
    const auto queue = callBackQueue_ ? callBackQueue_ : DispatchQueue::main();
    queue->async([screen = self(), send = std::move(send), run] {
        if (screen->runWasCancelled(run)) {
            return; // cancelled after the relay was posted
        }
        if (auto delegate = screen->delegate_.lock()) {
            send(*delegate);
        }
    });
}

// MARK: - Runs

void NVLivefaceViewController::startDetection()
{
    // Clears the previous run's result views (loading circle, blurred still, mask, spinner) so a
    // retry starts from the plain camera screen.
    for (const std::shared_ptr<ombrix::View>& result :
         {std::static_pointer_cast<ombrix::View>(imageMaskView_), loadignView_,
          std::static_pointer_cast<ombrix::View>(imageV_), maskBackView_, animationCirculView_}) {
        if (result) {
            result->removeFromSuperview();
        }
    }
    resetRing();
    if (currentAudioPlayer_) {
        currentAudioPlayer_->stop();
    }
    if (lblPrompt_) {
        lblPrompt_->setHidden(false);
    }
    if (btnSound_) {
        btnSound_->setHidden(false);
    }
    const bool running = isSessionRunning();
    // Each start gets a new run number. Events and completions carry it, so those of an earlier
    // run can be recognised and dropped.
    const uint64_t run = ++startedRun_;
    const auto events = callBackQueue_ ? callBackQueue_ : DispatchQueue::main();
    // The run begins between two frames, on the frame queue; the main thread does not wait.
    queueBuffer_->async([gate = frameGate_, manager = detectorManger_, run, events] {
        gate->running = true;
        // What the manager posts from here on belongs to this run.
        events->async([gate, run] { gate->eventRun.store(run); });
        manager->startDetection();
        // Set after the manager has started; frame-driven events read this counter.
        gate->run.store(run);
    });
    // Whether the session was running is read before the start is posted; a stopped session, as
    // after a finished or cancelled run, is restarted.
    if (!running) {
        startSession();
    }
}

void NVLivefaceViewController::endRunForCancel()
{
    stopSession();
    // The run ends here, for the main thread: what its frames, or a start still waiting on the
    // frame queue, send after this moment is dropped, so the delegate never hears a start after
    // the cancel. The gate closes behind that start on the frame queue.
    endedRun_ = startedRun_;
    // Both counters move to the latest started run, covering a start still waiting on the frame
    // queue.
    cancelledRun_ = startedRun_;
    endRunOnFrameQueue();
}

void NVLivefaceViewController::cancelDetection()
{
    endRunForCancel();
    // The manager calls off the cloud check and posts the cancel event at once (the frame queue
    // may be held by the cloud check, and a host may let the screens go as soon as it has
    // closed them).
    detectorManger_->cancelDetection();
}

void NVLivefaceViewController::cancelRunSilently()
{
    endRunForCancel();
    // The same local shutdown as `cancelDetection`, but the manager is told through `cancelRun`
    // rather than `cancelDetection`.
    detectorManger_->cancelRun();
}

void NVLivefaceViewController::btnBackTapped()
{
    cancelDetection();
    // The cancel comes first, so the run is closed before the screen goes away.
    dismissViewControllerAnimated(true, nullptr);
}

void NVLivefaceViewController::captureOutput(const std::shared_ptr<ombrix::CaptureOutput>& /*output*/,
                                             const ombrix::CMSampleBufferRef& sampleBuffer,
                                             const std::shared_ptr<ombrix::CaptureConnection>& /*connection*/)
{
    captureOutput(sampleBuffer);
}

void NVLivefaceViewController::captureOutput(const ombrix::CMSampleBufferRef& sampleBuffer)
{
    // Called on the frame queue, which reads the gate it alone writes while a run is open or
    // closing.
    if (!frameGate_->running) {
        return; // no run: the frame is dropped
    }
    std::weak_ptr<NVLivefaceViewController> weakSelf = self();
    // The prompt label is read on the main thread. The weak capture lets the screen go if it
    // closes before the block runs.
    DispatchQueue::main()->async([weakSelf] {
        if (auto screen = weakSelf.lock()) {
            const auto& text = screen->lblPrompt_ ? screen->lblPrompt_->text() : std::nullopt;
            ombrix::Log::line("action is: " + text.value_or("(null)"));
        }
    });
    detectorManger_->trackAndDetectWithCMSampleBuffer(sampleBuffer);
}

// MARK: - The manager's events

void NVLivefaceViewController::livenessDidStartDetectionWithDetectionType(int64_t detectionType, int32_t detectionIndex)
{
    // `eventRun` is read when the manager calls, on its callback queue, so the event is judged by
    // the run current when it was sent, not when the main thread gets to it.
    onMain([screen = self(), run = frameGate_->eventRun.load(), detectionType, detectionIndex] {
        if (screen->runHasEnded(run)) {
            return; // cancelled (or failed) before its start or next action came through
        }
        screen->detectionType_ = detectionType;
        screen->iDetectionIndex_ = detectionIndex;
        screen->showPromptTextWithType(detectionType, detectionIndex);
        // The step view shows only while an action is under way; success, failure and cancel hide
        // it.
        screen->displayViewsIfRunning(true);
        screen->relay([detectionType, detectionIndex](NVLivenessDetetorManagerDelegate& delegate) {
            delegate.livenessDidStartDetectionWithDetectionType(detectionType, detectionIndex);
        });
    });
}

void NVLivefaceViewController::videoFrameRate(int32_t rate)
{
    // Through the main thread like every other relay, so that the relays keep their order.
    onMain([screen = self(), rate] {
        screen->relay([rate](NVLivenessDetetorManagerDelegate& delegate) { delegate.videoFrameRate(rate); });
    });
}

void NVLivefaceViewController::livenessTimeDidPast(double timePast, double durationPerModel)
{
    // A zero duration per model is dropped rather than relayed.
    if (durationPerModel == 0) {
        return;
    }
    onMain([screen = self(), timePast, durationPerModel] {
        screen->relay([timePast, durationPerModel](NVLivenessDetetorManagerDelegate& delegate) {
            delegate.livenessTimeDidPast(timePast, durationPerModel);
        });
    });
}

void NVLivefaceViewController::livenessDidSuccessfulGetData(std::optional<ombrix::Data> data,
                                                            std::shared_ptr<NVImageArray> nvImages,
                                                            std::optional<ombrix::Data> nvVideoData)
{
    // Only a cancel drops a success; the run has already ended by this time, since the loading
    // step closed its gate.
    onMain([screen = self(), run = frameGate_->eventRun.load(), data = std::move(data), nvImages = std::move(nvImages),
            nvVideoData = std::move(nvVideoData)] {
        if (screen->runWasCancelled(run)) {
            return; // the user closed the run while its cloud check was answering
        }
        // The result view goes up and the sound stops; the host hears of the success only when the
        // check mark's stroke ends in `checkMarkAnimData`.
        screen->clearStepViewAndStopSound();
        screen->displayViewsIfRunning(false);
        screen->checkMarkAnimData(data, nvImages, nvVideoData);
    });
}

void NVLivefaceViewController::livenessDidFailWithErrorType(int64_t errorType, int64_t detectionType,
                                                            int32_t detectionIndex, std::optional<ombrix::Data> data,
                                                            std::shared_ptr<NVImageArray> nvImages,
                                                            std::optional<ombrix::Data> nvVideoData)
{
    // The run is over: no further frame reaches the manager (which would report the time limit
    // again on every one), and the camera stops now rather than when the main thread gets here.
    const uint64_t run = frameGate_->run.load();
    endRunOnFrameQueue();
    stopSession();
    onMain([screen = self(), run, errorType, detectionType, detectionIndex, data = std::move(data),
            nvImages = std::move(nvImages), nvVideoData = std::move(nvVideoData)] {
        if (screen->runWasCancelled(run)) {
            return; // a frame that was under way at the cancel: the run is over already
        }
        // `max` keeps `endedRun_` from going back when a failure of an older run arrives after a
        // newer one has ended.
        screen->endedRun_ = std::max(screen->endedRun_.load(), run);
        screen->clearStepViewAndStopSound();
        screen->displayViewsIfRunning(false);
        // Stopped again on the main thread after `stopSession` above, since a start may have
        // restarted the session in between.
        screen->stopSession();
        screen->relay(
            [=](NVLivenessDetetorManagerDelegate& delegate) {
                delegate.livenessDidFailWithErrorType(errorType, detectionType, detectionIndex, data, nvImages,
                                                      nvVideoData);
            },
            run);
    });
}

void NVLivefaceViewController::livenessDidCancelWithDetectionType(int64_t detectionType, int32_t detectionIndex)
{
    // A cancel carries no run check; it follows the host's own cancel.
    onMain([screen = self(), detectionType, detectionIndex] {
        screen->clearStepViewAndStopSound();
        screen->displayViewsIfRunning(false);
        screen->relay([detectionType, detectionIndex](NVLivenessDetetorManagerDelegate& delegate) {
            delegate.livenessDidCancelWithDetectionType(detectionType, detectionIndex);
        });
    });
}

void NVLivefaceViewController::livenessDidFaceChange(int64_t faceState, int32_t faceArea, int64_t facePose)
{
    // Posted on the main queue directly, not through `onMain`, because face changes come from the
    // frame queue.
    DispatchQueue::main()->async([screen = self(), run = frameGate_->run.load(), faceState, faceArea, facePose] {
        if (screen->runHasEnded(run)) {
            return; // a frame that was under way when the run ended
        }
        screen->handleFaceChange(faceState, faceArea, facePose);
    });
}

void NVLivefaceViewController::livenessLoadingViewAnimation(ImageRef image)
{
    // The finish step is under way: this run takes no more frames.
    const uint64_t run = frameGate_->run.load();
    endRunOnFrameQueue();
    onMain([screen = self(), run, image = std::move(image)] {
        if (screen->runHasEnded(run)) {
            return; // cancelled while its last frame was under way: no spinner after the close
        }
        screen->clearStepViewAndStopSound();
        screen->showLoadingAnimation(image);
    });
}

// MARK: - Face states, prompts and sounds

void NVLivefaceViewController::handleFaceChange(int64_t faceState, int32_t faceArea, int64_t facePose)
{
    // `drewRect` reads `headArea_`. Here the caller is already on the main thread, so the wait
    // runs it inline.
    headArea_ = static_cast<double>(faceArea);
    runOnMainThreadAndWait([this] { drewRect(); });
    // The first fitting face after a prompt enables the sounds, starting with this action's.
    if (faceState == NVFaceStateFits && currentAudioPlayer_ && !isStartSound_) {
        isStartSound_ = true;
        showPromptTextWithType(detectionType_, iDetectionIndex_);
    }
    const auto message = NVLivefacePrompts::faceStateMessage(faceState, facePose);
    // The multiple-faces message is the only one given its frame after the text.
    showMessage(message, faceState == NVFaceStateMultipleFaces);
    if (faceState == NVFaceStateNoFace) {
        // Seeing no face arms `drewRect` to take the ring back on its next in-band call.
        ishasFace_ = true;
    }
}

void NVLivefaceViewController::showMessage(const NVLivefacePrompts::FaceStateMessage& message, bool frameAfterText)
{
    using Action = NVLivefacePrompts::FaceStateMessage::Action;
    // An unchanged state, or a screen with no message label yet, leaves the label as it is.
    if (!headMessage_ || message.action == Action::Unchanged) {
        return;
    }
    if (message.action == Action::Hide) {
        headMessage_->setHidden(true);
        return;
    }
    headMessage_->setHidden(false);
    const double s = designScale();
    // For example, at scale 1 with the prompt at 70, a multiple-faces message gets frame x 114, y
    // 324, width 170, height 40.
    const double promptTop = lblPrompt_ ? lblPrompt_->frame().origin.y : 0;
    const Rect frame = Rect::make(NVLivefacePrompts::kMessageX * s, promptTop + NVLivefacePrompts::kMessageBelowPrompt,
                                  message.width * s, NVLivefacePrompts::kMessageHeight * s);
    if (!frameAfterText) {
        headMessage_->setFrame(frame);
    }
    // The text is set only when it differs, so repeated identical states do not re-set the label.
    if (headMessage_->text() != std::optional<std::string>(message.text)) {
        headMessage_->setText(std::string(message.text));
    }
    if (frameAfterText) {
        headMessage_->setFrame(frame);
    }
}

void NVLivefaceViewController::showPromptTextWithType(int64_t detectionType, int32_t detectionIndex)
{
    // The previous action's player is stopped and rewound before the next one is picked, so two
    // loops never overlap.
    if (currentAudioPlayer_) {
        if (currentAudioPlayer_->isPlaying()) {
            currentAudioPlayer_->stop();
        }
        currentAudioPlayer_->setCurrentTime(0);
    }
    if (const auto text = NVLivefacePrompts::promptText(detectionType, detectionIndex)) {
        if (lblPrompt_) {
            lblPrompt_->setText(*text);
        }
        // For a type with no prompt, the old player stays current and the label keeps its text.
        currentAudioPlayer_ = playerFor(detectionType);
    }
    // A start or face state that comes after the camera stopped (the end of a run overtook it)
    // must not leave a looping prompt behind.
    if (currentAudioPlayer_ && isStartSound_ && isSessionRunning()) {
        // Rewinds the new player, so its loop always starts from the beginning.
        stopAudioPlayer();
        currentAudioPlayer_->play(); // loops until stopped
    }
}

void NVLivefaceViewController::setBVoicePrompt(bool on)
{
    bVoicePrompt_ = on;
    setPlayerVolume();
}

void NVLivefaceViewController::onBtnSound()
{
    setBVoicePrompt(!bVoicePrompt_);
    setPlayerVolume();
}

void NVLivefaceViewController::setPlayerVolume()
{
    if (btnSound_) {
        btnSound_->setImage(imageWithFullFileName(bVoicePrompt_ ? "icon_voice.png" : "icon_novoice.png"),
                            ombrix::ControlState::Normal);
    }
    // Turning voice off mutes the players by setting their volume to 0 rather than stopping them.
    fCurrentPlayerVolume_ = bVoicePrompt_ ? kDefaultPlayerVolume : 0.0f;
    // Before the first prompt the players keep the volume they were made with.
    if (currentAudioPlayer_) {
        // All four players change together, so switching action keeps the chosen volume.
        for (const auto* player : {&blinkAudioPlayer_, &mouthAudioPlayer_, &nodAudioPlayer_, &yawAudioPlayer_}) {
            if (*player) {
                (*player)->setVolume(fCurrentPlayerVolume_);
            }
        }
    }
}

void NVLivefaceViewController::stopAudioPlayer()
{
    if (!currentAudioPlayer_) {
        return;
    }
    if (currentAudioPlayer_->isPlaying()) {
        currentAudioPlayer_->stop();
    }
    currentAudioPlayer_->setCurrentTime(0);
}

void NVLivefaceViewController::clearStepViewAndStopSound()
{
    if (currentAudioPlayer_) {
        stopAudioPlayer();
    }
    // The step indicators in stepBackGroundView would lose their highlight here; no piece of
    // the screen makes that view, so there is nothing to un-highlight.
}

void NVLivefaceViewController::displayViewsIfRunning(bool running)
{
    // `stepBackGroundView_` is only hidden or shown here; if it is null nothing happens.
    if (stepBackGroundView_) {
        stepBackGroundView_->setHidden(!running);
    }
}

void NVLivefaceViewController::nvLivenessDetetorManagerX(float x, float y)
{
    const ombrix::Size screen = ombrix::Screen::mainScreen().bounds().size;
    // Maps normalised coordinates onto the screen; x 0.5 on a 375-point screen puts the dot at
    // 187.5.
    const auto px = static_cast<float>(x * screen.width);
    const auto py = static_cast<float>(y * screen.height);
    DispatchQueue::main()->async([screen = self(), px, py] {
        // The dot's image view is made once. Each later call re-adds it to the root view, which
        // brings it to the front, and moves it to the new point as a 5 by 5 square.
        if (!screen->iamgeframe_) {
            screen->iamgeframe_ = ombrix::Image::imageNamed("point");
            screen->imageframeView_ = std::make_shared<ombrix::ImageView>(screen->iamgeframe_);
        }
        screen->view()->addSubview(screen->imageframeView_);
        screen->imageframeView_->setFrame(Rect::make(px, py, 5, 5));
    });
}

// MARK: - Face-fit ring

namespace {

constexpr double kRingStroke = 0.25; // seconds per quarter
constexpr double kRingLineWidth = 5;
constexpr const char* kStrokeKey = "strokeEndAnimation";

// Quarter k (1...4) runs clockwise from startAngle(k) to startAngle(k) + pi/2.
double quarterStart(int quarter) { return -std::numbers::pi / 2 + (quarter - 1) * std::numbers::pi / 2; }

std::shared_ptr<ombrix::BasicAnimation> strokeAnimation(const char* keyPath, double duration)
{
    auto stroke = ombrix::BasicAnimation::animationWithKeyPath(keyPath);
    stroke->setFromValue(0.0);
    stroke->setToValue(1.0);
    stroke->setDuration(duration);
    stroke->setTimingFunction(ombrix::TimingFunction::Linear);
    stroke->setAutoreverses(false);
    // Kept on the layer at its final value, so the arc stays drawn (or erased) after the stroke.
    stroke->setRemovedOnCompletion(false);
    stroke->setFillMode(ombrix::FillMode::Forwards);
    return stroke;
}

} // namespace

ombrix::Point NVLivefaceViewController::ringCenter() const
{
    const double side = kCameraCircle * designScale();
    // Uses the preview layer's frame when it exists and the computed camera square otherwise, so
    // the ring is centred on the camera circle either way.
    const Rect camera = captureVideoPreviewLayer_ ? captureVideoPreviewLayer_->frame() : cameraCircleSquare();
    return {camera.origin.x + side / 2, camera.origin.y + side / 2};
}

const std::shared_ptr<ombrix::ShapeLayer>& NVLivefaceViewController::ringLayer(int quarter) const
{
    switch (quarter) {
    case 1: return firstWormShapeLayer_;
    case 2: return layerSecond_;
    case 3: return layerThird_;
    // Any number other than 1 to 3 maps to the fourth layer.
    default: return layerFourth_;
    }
}

void NVLivefaceViewController::drewRect()
{
    // `captureVideoPreviewLayerArea_` is the camera circle's area. For example, a face area of
    // 15,000 over about 51,472 at scale 1 gives about 0.29, which falls in the two-quarter band.
    const double ratio = headArea_ / captureVideoPreviewLayerArea_;
    // Each band grows the ring towards its number of quarters, one quarter per call; the first
    // three also take it back after a lost face. Bounds and NaN fall in no band.
    int quarters = 0;
    if (ratio > 0.1 && ratio < 0.25) {
        quarters = 1;
    } else if (ratio > 0.25 && ratio < 0.4) {
        quarters = 2;
    } else if (ratio > 0.4 && ratio < 0.5) {
        quarters = 3;
    } else if (ratio > 0.5) {
        quarters = 4;
    } else {
        return;
    }
    // At most one quarter grows per call: growth of quarter n starts only when `srartNum_` is n −
    // 1, and `srartNum_` changes only when the stroke completes.
    if (srartNum_ < quarters) {
        switch (srartNum_) {
        case 0: btnclick(); break;
        case 1: animationSecond(); break;
        case 2: animationThird(); break;
        case 3: animationFourth(); break;
        default: break;
        }
    }
    // Shrinking happens once per no-face event, and never while the face fills the fourth band.
    if (quarters == 4 || !ishasFace_) {
        return;
    }
    ishasFace_ = false;
    if (srartNum_ > 3) {
        // Erasing quarter 4 chains through its completion to quarter 3, and quarter 3's completion
        // chains to quarter 2. Calls made here while the first erase still runs return at once
        // because of `isAnimation_`.
        movePathFourthLayer();
    }
    if (quarters <= 2 && srartNum_ > 2) {
        movePathThirdLayer();
    }
    if (quarters == 1 && srartNum_ > 1) {
        movePathSecondLayer();
    }
}

void NVLivefaceViewController::btnclick() { growQuarter(1); }
void NVLivefaceViewController::animationSecond() { growQuarter(2); }
void NVLivefaceViewController::animationThird() { growQuarter(3); }
void NVLivefaceViewController::animationFourth() { growQuarter(4); }
void NVLivefaceViewController::movePathFourthLayer() { eraseQuarter(4, true); }
void NVLivefaceViewController::movePathThirdLayer() { eraseQuarter(3, true); }
void NVLivefaceViewController::movePathSecondLayer() { eraseQuarter(2, true); }
void NVLivefaceViewController::movePathFisrtLayer() { eraseQuarter(1, false); }

void NVLivefaceViewController::growQuarter(int quarter)
{
    const auto& layer = ringLayer(quarter);
    // `isAnimation_` lets only one stroke run at a time. A call during another stroke is dropped,
    // and the next in-band face change asks again.
    if (isAnimation_ || !layer || !preview_) {
        return;
    }
    isAnimation_ = true;
    layer->setFrame(preview_->frame());
    layer->setFillColor(ombrix::Color::clearColor());
    layer->setLineWidth(kRingLineWidth);
    layer->setLineCap(ombrix::LineCap::Round);
    layer->setLineJoin(ombrix::LineJoin::Round);
    layer->setStrokeColor(kOrange);
    preview_->layer()->addSublayer(layer);
    const double start = quarterStart(quarter);
    layer->setPath(
        ombrix::BezierPath::bezierPathWithArcCenter(ringCenter(), ringRadius(), start, start + std::numbers::pi / 2, true));

    std::weak_ptr<NVLivefaceViewController> weakSelf = self();
    ombrix::Transaction::begin();
    ombrix::Transaction::setDisableActions(true);
    // The generation taken now lets `resetRing` void this completion. Without it, a late stroke
    // end would set `srartNum_` on a fresh ring.
    ombrix::Transaction::setCompletionBlock([weakSelf, quarter, generation = ringGeneration_] {
        auto screen = weakSelf.lock();
        if (!screen || screen->ringGeneration_ != generation) {
            return;
        }
        screen->isAnimation_ = false;
        // The ring counts the quarter only once its stroke has finished.
        screen->srartNum_ = quarter;
    });
    layer->addAnimation(strokeAnimation("strokeEnd", kRingStroke), std::string(kStrokeKey));
    ombrix::Transaction::commit();
}

void NVLivefaceViewController::eraseQuarter(int quarter, bool guarded)
{
    const auto& layer = ringLayer(quarter);
    if ((guarded && isAnimation_) || !layer) {
        return;
    }
    if (guarded) {
        isAnimation_ = true;
    }
    const double start = quarterStart(quarter);
    // The arc is drawn end to start, so animating `strokeStart` from 0 to 1 makes it shrink back
    // towards the quarter's start.
    layer->setPath(
        ombrix::BezierPath::bezierPathWithArcCenter(ringCenter(), ringRadius(), start + std::numbers::pi / 2, start, false));

    std::weak_ptr<NVLivefaceViewController> weakSelf = self();
    ombrix::Transaction::begin();
    ombrix::Transaction::setDisableActions(true);
    ombrix::Transaction::setCompletionBlock([weakSelf, quarter, guarded, generation = ringGeneration_] {
        auto screen = weakSelf.lock();
        if (!screen || screen->ringGeneration_ != generation) {
            return;
        }
        if (guarded) {
            screen->isAnimation_ = false;
        }
        // After quarter q is erased, q − 1 quarters remain, and the layer leaves the preview until
        // it grows again.
        screen->srartNum_ = quarter - 1;
        screen->ringLayer(quarter)->removeFromSuperlayer();
        if (quarter == 4) {
            screen->movePathThirdLayer();
        } else if (quarter == 3) {
            screen->movePathSecondLayer();
        }
    });
    layer->addAnimation(strokeAnimation("strokeStart", kRingStroke), std::string(kStrokeKey));
    ombrix::Transaction::commit();
}

void NVLivefaceViewController::resetRing()
{
    // The bump voids the completions of strokes still under way. The layers are removed and the
    // counters cleared, so the next run's ring starts empty.
    ++ringGeneration_;
    for (int quarter = 1; quarter <= 4; ++quarter) {
        if (const auto& layer = ringLayer(quarter)) {
            layer->removeFromSuperlayer();
            layer->removeAllAnimations();
        }
    }
    srartNum_ = 0;
    isAnimation_ = false;
    ishasFace_ = false;
}

// MARK: - Result animations

namespace {

constexpr double kBlurLevel = 10;
constexpr double kDottedRingSide = 73; // points on every screen
constexpr double kSpinPeriod = 2.0;
// The repeat count is large enough that the spin never ends on its own; removing its view is what
// stops it.
constexpr double kNeverEnding = 3.4028235e38;
constexpr double kCheckMarkStroke = 0.25;
constexpr double kCheckMarkDrop = 10; // the mark's corner lies this far below the centre

} // namespace

Rect NVLivefaceViewController::cameraCircleSquare()
{
    const double width = ombrix::Screen::mainScreen().bounds().size.width;
    const double side = kCameraCircle * designScale();
    // At scale 1 on a 375-point screen this gives x 59.5 and side 256, with top 169, or 193 on a
    // notch screen.
    return Rect::make((width - side) / 2, kCameraTop + (isNotchScreen() ? kNotchCameraOffset : kCameraOffset), side,
                      side);
}

void NVLivefaceViewController::showLoadingAnimation(const ImageRef& image)
{
    const Rect square = cameraCircleSquare();
    loadignView_ = std::make_shared<ombrix::View>(square);
    loadignView_->setCornerRadius(square.size.width / 2);
    loadignView_->setClipsToBounds(true);
    view()->addSubview(loadignView_);

    const Rect camera = captureVideoPreviewLayer_ ? captureVideoPreviewLayer_->frame() : square;
    // A null still, or an unavailable blur filter, leaves this image view empty over the camera.
    imageV_ = std::make_shared<ombrix::ImageView>(blurryImage(image, kBlurLevel));
    imageV_->setFrame(camera);
    imageV_->setContentMode(ombrix::ContentMode::ScaleToFill);
    imageV_->setCornerRadius(camera.size.width / 2);
    imageV_->setClipsToBounds(true);
    if (preview_) {
        preview_->addSubview(imageV_);
    }
    checkMarkAnimCircular();
}

void NVLivefaceViewController::checkMarkAnimCircular()
{
    const double s = designScale();
    animationCirculView_ = std::make_shared<ombrix::View>(cameraCircleSquare());
    if (loadignView_) {
        // The spinner view shares the loading view's centre, so the dotted ring turns over the
        // blurred still.
        animationCirculView_->setCenter(loadignView_->center());
    }
    view()->addSubview(animationCirculView_);

    // The ring's four layers go away here, since the spinner takes their place.
    for (const auto* layer : {&firstWormShapeLayer_, &layerSecond_, &layerThird_, &layerFourth_}) {
        if (*layer) {
            (*layer)->removeFromSuperlayer();
        }
    }
    if (lblPrompt_) {
        lblPrompt_->setHidden(true);
    }
    if (btnSound_) {
        btnSound_->setHidden(true);
    }

    auto dotted = std::make_shared<ombrix::ImageView>(ombrix::Image::imageNamed("dotted_line"));
    // Centres the fixed 73-point dotted ring in the camera square; at scale 1 the offset is 128 −
    // 36.5 = 91.5.
    const double offset = kCameraCircle * s / 2 - kDottedRingSide / 2;
    dotted->setFrame(Rect::make(offset, offset, kDottedRingSide, kDottedRingSide));

    auto spin = ombrix::BasicAnimation::animationWithKeyPath("transform.rotation.z");
    spin->setFromValue(0.0);
    spin->setToValue(2 * std::numbers::pi);
    spin->setDuration(kSpinPeriod);
    spin->setTimingFunction(ombrix::TimingFunction::Linear);
    spin->setRepeatCount(kNeverEnding);
    spin->setRemovedOnCompletion(false);
    animationCirculView_->layer()->addAnimation(spin);
    animationCirculView_->addSubview(dotted);
}

void NVLivefaceViewController::checkMarkAnimData(std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> images,
                                                 std::optional<ombrix::Data> video)
{
    const double s = designScale();
    const Rect camera = captureVideoPreviewLayer_ ? captureVideoPreviewLayer_->frame() : cameraCircleSquare();
    maskBackView_ = std::make_shared<ombrix::View>(camera);
    maskBackView_->setCornerRadius(camera.size.width / 2);
    maskBackView_->setClipsToBounds(true);
    maskBackView_->setBackgroundColor(ombrix::Color::blackColor());
    maskBackView_->setAlpha(0.4);
    if (preview_) {
        preview_->addSubview(maskBackView_);
    }

    // Without a loading step there is no loading view to draw in; the mark is then drawn in one
    // made on the camera circle, so that the success still waits for its stroke.
    if (!loadignView_) {
        loadignView_ = std::make_shared<ombrix::View>(cameraCircleSquare());
        loadignView_->setCornerRadius(loadignView_->frame().size.width / 2);
        loadignView_->setClipsToBounds(true);
        view()->addSubview(loadignView_);
    }
    // The mark and circle use the loading view's own coordinates, so `centre` is half its size.
    const ombrix::Size box = loadignView_->frame().size;
    const ombrix::Point centre{box.width / 2, box.height / 2};
    auto whiteStroke = [&](double width) {
        auto layer = std::make_shared<ombrix::ShapeLayer>();
        layer->setFrame(Rect::make(0, 0, box.width, box.height));
        layer->setFillColor(ombrix::Color::clearColor());
        layer->setLineWidth(width);
        layer->setLineCap(ombrix::LineCap::Round);
        layer->setLineJoin(ombrix::LineJoin::Round);
        layer->setStrokeColor(ombrix::Color::whiteColor());
        return layer;
    };
    circleLayer_ = whiteStroke(2.5);
    // A full white circle of diameter 72 design points around the mark.
    circleLayer_->setPath(ombrix::BezierPath::bezierPathWithArcCenter(centre, 72 * s / 2, 0, 2 * std::numbers::pi, true));
    loadignView_->layer()->addSublayer(circleLayer_);

    if (animationCirculView_) {
        animationCirculView_->removeFromSuperview();
    }

    checkMarkLayer_ = whiteStroke(3);
    // At scale 1, `a` is 105 / 6 × 0.7 = 12.25 and `b` is 105 / 3.4 × 0.7 ≈ 21.6, giving a short
    // left arm and a longer right arm.
    const double a = 105 * s / 6 * 0.7;
    const double b = 105 * s / 3.4 * 0.7;
    ombrix::BezierPath mark;
    mark.moveToPoint({centre.x - a, centre.y - a + kCheckMarkDrop});
    mark.addLineToPoint({centre.x, centre.y + kCheckMarkDrop});
    mark.addLineToPoint({centre.x + b, centre.y - b + kCheckMarkDrop});
    checkMarkLayer_->setPath(mark);
    loadignView_->layer()->addSublayer(checkMarkLayer_);

    ombrix::Transaction::begin();
    ombrix::Transaction::setDisableActions(true);
    // The completion holds the screen until it has run, then lets it go: the stroke (kept on
    // its layer, which the screen owns) must not keep the screen alive.
    // A cancel during the stroke, or after the relay is posted, keeps the success from the
    // delegate: the run it belongs to is the one on screen now.
    auto held = std::make_shared<std::shared_ptr<NVLivefaceViewController>>(self());
    // `startedRun_` is read when the stroke begins, so a start or cancel during the stroke is
    // judged against this run.
    ombrix::Transaction::setCompletionBlock([held, run = startedRun_, data = std::move(data),
                                             images = std::move(images), video = std::move(video)] {
        const auto screen = std::move(*held);
        // The reset drops the shared holder's last reference, so the screen is released once this
        // completion has run, even if the block itself lives on.
        held->reset();
        if (screen && !screen->runWasCancelled(run)) {
            screen->relay(
                [data, images, video](NVLivenessDetetorManagerDelegate& delegate) {
                    delegate.livenessDidSuccessfulGetData(data, images, video);
                },
                run);
        }
    });
    checkMarkLayer_->addAnimation(strokeAnimation("strokeEnd", kCheckMarkStroke), std::string(kStrokeKey));
    ombrix::Transaction::commit();
}

ImageRef NVLivefaceViewController::blurryImage(const ImageRef& image, double blurLevel)
{
    if (!image) {
        return nullptr;
    }
    const auto filter = ombrix::Filter::filterWithName("CIGaussianBlur");
    if (!filter) {
        return nullptr;
    }
    filter->setValue(image, ombrix::kCIInputImageKey);
    filter->setValue(blurLevel, ombrix::kCIInputRadiusKey);
    return filter->outputImage();
}

ImageRef NVLivefaceViewController::makeImageWithView(const ombrix::View& view, ombrix::Size size)
{
    return ombrix::Renderer::imageWithView(view, size);
}

ImageRef NVLivefaceViewController::getSubImage(const Rect& rect)
{
    const auto& root = view();
    const ImageRef shot = makeImageWithView(*root, root->frame().size);
    return shot ? ombrix::Renderer::cropImage(shot, rect) : nullptr;
}

// MARK: - Camera and sounds

bool NVLivefaceViewController::setupCaptureSession()
{
    const double width = ombrix::Screen::mainScreen().bounds().size.width;
    const double s = designScale();
    session_ = ombrix::CaptureSession::create();
    // Frames are requested at 640×480.
    session_->setSessionPreset(ombrix::CaptureSessionPreset640x480);

    // The camera circle.
    const double side = kCameraCircle * s;
    captureVideoPreviewLayer_ = ombrix::CaptureVideoPreviewLayer::layerWithSession(session_);
    captureVideoPreviewLayer_->setVideoGravity(ombrix::LayerVideoGravity::ResizeAspectFill);
    captureVideoPreviewLayer_->setFrame(
        Rect::make((width - side) / 2, kCameraTop + (isNotchScreen() ? kNotchCameraOffset : kCameraOffset), side, side));
    captureVideoPreviewLayer_->setCornerRadius(side / 2);
    captureVideoPreviewLayer_->setMasksToBounds(true);
    // The circle's area in points, used as the denominator of the face-fit ratio; at scale 1 it is
    // π × 128² ≈ 51,472.
    captureVideoPreviewLayerArea_ = std::numbers::pi * (side / 2) * (side / 2);
    preview_->layer()->addSublayer(captureVideoPreviewLayer_);

    for (const auto& device : ombrix::CaptureDevice::devicesWithMediaType(ombrix::MediaType::Video)) {
        if (device->position() == ombrix::CaptureDevicePosition::Front) {
            // With several front cameras, the last one listed wins.
            deviceFront_ = device; // the last front camera
        }
    }
    // The same value for both minimum and maximum frame duration fixes the camera at 30 frames per
    // second. This is set only if the device supports it and the configuration lock is granted.
    const ombrix::CMTime desired = ombrix::CMTimeMake(1, 30);
    ombrix::CMTimeShow(desired);
    if (deviceFront_ && deviceFront_->isFrameDurationSupported(desired) && deviceFront_->lockForConfiguration()) {
        deviceFront_->setActiveVideoMaxFrameDuration(desired);
        deviceFront_->setActiveVideoMinFrameDuration(desired);
        deviceFront_->unlockForConfiguration();
    }

    deviceInput_ = deviceFront_ ? ombrix::CaptureDeviceInput::deviceInputWithDevice(deviceFront_) : nullptr;
    // Without a front camera or its input, the host hears a camera failure and `viewDidLoad` skips
    // audio, session start and the manager settings.
    if (!deviceInput_) {
        reportCameraFailure();
        return false;
    }

    dataOutput_ = ombrix::CaptureVideoDataOutput::create();
    dataOutput_->setAlwaysDiscardsLateVideoFrames(true);
    dataOutput_->setVideoSettings({{ombrix::kCVPixelBufferPixelFormatTypeKey, ombrix::kCVPixelFormatType_32BGRA}});
    // Frames arrive on `queueBuffer_`, the same queue that holds the start blocks and gate closes,
    // so frames and those changes run one at a time.
    dataOutput_->setSampleBufferDelegate(
        std::static_pointer_cast<ombrix::CaptureVideoDataOutputSampleBufferDelegate>(self()), queueBuffer_);

    session_->beginConfiguration();
    if (session_->canAddOutput(dataOutput_)) {
        session_->addOutput(dataOutput_);
    }
    if (session_->canAddInput(deviceInput_)) {
        session_->addInput(deviceInput_);
    }
    if (const auto connections = dataOutput_->connections(); !connections.empty()) {
        // Only the first connection is set to portrait and mirrored.
        connections.front()->setVideoOrientation(ombrix::CaptureVideoOrientation::Portrait);
        connections.front()->setVideoMirrored(true);
    }
    session_->commitConfiguration();
    return true;
}

void NVLivefaceViewController::startSession()
{
    if (session_) {
        session_->startRunning();
    }
}

void NVLivefaceViewController::stopSession()
{
    if (session_) {
        session_->stopRunning();
    }
}

bool NVLivefaceViewController::isSessionRunning() const { return session_ && session_->isRunning(); }

void NVLivefaceViewController::setupAudio()
{
    const auto bundle = livenessBundlePath();
    auto make = [&](int64_t detectionType) -> std::shared_ptr<ombrix::AudioPlayer> {
        const auto file = NVLivefacePrompts::soundFileName(detectionType);
        // A missing bundle or sound file leaves that action without a player.
        if (!bundle || !file) {
            return nullptr;
        }
        auto player = ombrix::AudioPlayer::initWithContentsOfURL(
            (std::filesystem::path(*bundle) / "sounds" / std::string(*file)).string());
        if (!player) {
            return nullptr; // that action's prompt is shown silently
        }
        player->setVolume(fCurrentPlayerVolume_);
        // −1 loops without end; each prompt plays until `stopAudioPlayer` stops it.
        player->setNumberOfLoops(-1);
        player->prepareToPlay();
        return player;
    };
    blinkAudioPlayer_ = make(NVDetectionTypeBlink);
    mouthAudioPlayer_ = make(NVDetectionTypeMouth);
    nodAudioPlayer_ = make(NVDetectionTypeNod);
    yawAudioPlayer_ = make(NVDetectionTypeYaw);
}

const std::shared_ptr<ombrix::AudioPlayer>& NVLivefaceViewController::playerFor(int64_t detectionType) const
{
    // Returned by reference, so an unknown type needs a null that outlives the call.
    static const std::shared_ptr<ombrix::AudioPlayer> none;
    switch (detectionType) {
    case NVDetectionTypeBlink: return blinkAudioPlayer_;
    case NVDetectionTypeNod: return nodAudioPlayer_;
    case NVDetectionTypeMouth: return mouthAudioPlayer_;
    case NVDetectionTypeYaw: return yawAudioPlayer_;
    default: return none;
    }
}

void NVLivefaceViewController::reportCameraFailure()
{
    // Reported as the first action of the sequence at index 0, or type 0 if no sequence was set,
    // with no data, images or video.
    const int64_t first = arrDetection_.empty() ? 0 : arrDetection_.front();
    relay([first](NVLivenessDetetorManagerDelegate& delegate) {
        delegate.livenessDidFailWithErrorType(NVLivenessErrorTypeCamera, first, 0, std::nullopt, nullptr, std::nullopt);
    });
}
