/*
 * Hosts the liveness flow as a view controller. setJsonCommand or selectPlanWithJsonCommand parses
 * a command, builds an NVLivefaceViewController through createControllerWithJsonDic and gives it
 * the stored credentials; viewDidLoad, or selectPlanWithJsonCommand once the view is loaded,
 * embeds it as a child. The capture screen reports through the NVLivenessDetetorManagerDelegate
 * methods, which post relays to the host's delegate on the main queue, and a run's results are
 * dropped when that run was cancelled in between. cancel and restart act on the first child;
 * endRunSilently and a dismissal call off every child's run without telling the delegate, and
 * endedForGood_ keeps restart from starting anything afterwards.
 */
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessController.hpp"

#include "Libraries/NVMultipleLiveness/NSObject+NVAccess.hpp"
#include "Libraries/NVMultipleLiveness/NVLivenessCommand.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Bundle.hpp"

#include <filesystem>

using ombrix::DispatchQueue;

NVMultipleLivenessController::NVMultipleLivenessController() = default;

NVMultipleLivenessController::~NVMultipleLivenessController()
{
    // Only a view that is already loaded is detached, so destruction does not force the child's
    // view to load.
    if (livefaceVC_ && livefaceVC_->isViewLoaded()) {
        livefaceVC_->viewIfLoaded()->removeFromSuperview();
    }
    livefaceVC_.reset();
}

std::shared_ptr<NVMultipleLivenessController> NVMultipleLivenessController::self()
{
    // The base's shared_from_this is downcast statically, so the controller must already be owned
    // by a shared_ptr; the delegate registration and the posted blocks both depend on that.
    return std::static_pointer_cast<NVMultipleLivenessController>(shared_from_this());
}

std::string NVMultipleLivenessController::getLivenessVersion() { return NVLivefaceViewController::getSDKVersion(); }

// MARK: - Command

bool NVMultipleLivenessController::setJsonCommand(const std::string& jsonCommand)
{
    // The text is stored before parsing, so viewDidLoad's check on strJsonCommand_ passes even for
    // a refused command, and the refusal is seen there through livefaceVC_ being empty when no
    // earlier call built a screen.
    strJsonCommand_ = jsonCommand;
    // The bundle path is looked up again on each call, before parsing, because
    // callBackWithBadJsonError reads it to choose between the bad-JSON failure and the
    // missing-bundle failure.
    strBundlePath_ = ombrix::Bundle::frameworkBundle()->pathForResource("nv_liveness_resource", "bundle");
    const auto jsonDic = NVLivenessCommand::parse(jsonCommand);
    if (!jsonDic) {
        return false;
    }
    auto screen = createControllerWithJsonDic(*jsonDic);
    if (!screen) {
        return false;
    }
    // Only an accepted command replaces livefaceVC_, and nothing is embedded here: a screen built
    // after the view has loaded is not added as a child by this method.
    livefaceVC_ = std::move(screen);
    livefaceVC_->setAppId(appId_);
    livefaceVC_->setAppSecret(appSecret_);
    return true;
}

std::shared_ptr<NVLivefaceViewController> NVMultipleLivenessController::createControllerWithJsonDic(
    const nlohmann::json& jsonDic)
{
    // A missing or null outType returns before any screen is built, so bundleUnusable_ keeps its
    // earlier value.
    if (!objectNotNullForKey(jsonDic, "outType")) {
        return nullptr;
    }
    auto screen = NVLivefaceViewController::initWithDuration(kDuration, strBundlePath_);
    // bundleUnusable_ depends only on whether the screen loaded and is set before the command is
    // checked, so a refused sequence with a working bundle is reported as bad JSON.
    bundleUnusable_ = !screen;
    const auto command = NVLivenessCommand::fromJsonDic(jsonDic);
    if (!screen || !command) {
        return nullptr;
    }
    screen->setBVoicePrompt(bVoicePromptOn_);
    // Registering this controller as the delegate is what routes the screen's events to the relays
    // below, on the main queue.
    screen->setDelegate(std::static_pointer_cast<NVLivenessDetetorManagerDelegate>(self()), DispatchQueue::main(),
                        command->sequence);
    screen->setOutputType(command->outputType, command->complexity);
    return screen;
}

uint64_t NVMultipleLivenessController::getPlanInfoWithJsonDic(const nlohmann::json& jsonDic) const
{
    return NVLivenessCommand::planInfo(jsonDic);
}

void NVMultipleLivenessController::selectPlanWithJsonCommand(const std::string& jsonCommand)
{
    strBundlePath_ = ombrix::Bundle::frameworkBundle()->pathForResource("nv_liveness_resource", "bundle");
    const auto jsonDic = NVLivenessCommand::parse(jsonCommand);
    if (!jsonDic) {
        callBackWithBadJsonError();
        return;
    }
    auto screen = createControllerWithJsonDic(*jsonDic);
    if (!screen) {
        callBackWithBadJsonError();
        return;
    }
    // The new screen takes the old one's place and its part: it is the one that restart,
    // cancel and the credentials reach.
    if (livefaceVC_) {
        // The old child leaves in containment order: it is told it moves to no parent, its view
        // comes out, and then it is removed as a child.
        livefaceVC_->willMoveToParentViewController(nullptr);
        if (auto old = livefaceVC_->viewIfLoaded()) {
            old->removeFromSuperview();
        }
        livefaceVC_->removeFromParentViewController();
    }
    livefaceVC_ = std::move(screen);
    livefaceVC_->setAppId(appId_);
    livefaceVC_->setAppSecret(appSecret_);
    // When the view is not loaded yet, viewDidLoad embeds the new screen later.
    if (isViewLoaded()) {
        embed(livefaceVC_);
    }
}

void NVMultipleLivenessController::callBackWithBadJsonError()
{
    std::error_code error;
    // The error_code overload of exists reports a filesystem error as absent instead of throwing.
    // An unset, empty or absent path, or a bundle the screen could not load, gives
    // NoResourceBundle.
    const bool bundleThere = strBundlePath_ && !strBundlePath_->empty() && std::filesystem::exists(*strBundlePath_, error);
    const uint64_t type = bundleThere && !bundleUnusable_ ? NVMultipleLivenessErrorTypeBadJson
                                                          : NVMultipleLivenessErrorTypeNoResourceBundle;
    if (auto delegate = delegate_.lock()) {
        // The run fields are zeros and empty values because no run took place.
        delegate->multiLivenessDidFailWithType(type, 0, 0, std::nullopt, nullptr, std::nullopt);
    }
}

// MARK: - View and runs

void NVMultipleLivenessController::viewDidLoad()
{
    ViewController::viewDidLoad();
    // Either missing piece is reported synchronously, inside the view load.
    if (!livefaceVC_ || !strJsonCommand_) {
        callBackWithBadJsonError();
        return;
    }
    embed(livefaceVC_);
}

void NVMultipleLivenessController::embed(const std::shared_ptr<NVLivefaceViewController>& screen)
{
    addChildViewController(screen);
    view()->addSubview(screen->view());
    screen->didMoveToParentViewController(self());
}

void NVMultipleLivenessController::cancel()
{
    const auto& children = childViewControllers();
    // With no child embedded, the delegate hears the cancel at once and synchronously; otherwise
    // only the first child is asked to cancel.
    if (children.empty()) {
        if (auto delegate = delegate_.lock()) {
            delegate->multiLivenessDidCancel();
        }
        return;
    }
    if (auto screen = std::dynamic_pointer_cast<NVLivefaceViewController>(children.front())) {
        screen->cancelDetection();
    }
}

void NVMultipleLivenessController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    // Covered by another screen, the run goes on; taken away, it ends here, whoever took it.
    if (!isBeingDismissed()) {
        return;
    }
    // Every child is stopped here, not only the first.
    for (const auto& child : childViewControllers()) {
        if (auto screen = std::dynamic_pointer_cast<NVLivefaceViewController>(child)) {
            screen->cancelRunSilently();
        }
    }
}

void NVMultipleLivenessController::endRunSilently()
{
    // The flag is set before the children are stopped, and nothing here clears it, so every later
    // restart returns early.
    endedForGood_ = true;
    for (const auto& child : childViewControllers()) {
        if (auto screen = std::dynamic_pointer_cast<NVLivefaceViewController>(child)) {
            screen->cancelRunSilently();
        }
    }
}

void NVMultipleLivenessController::restart()
{
    if (endedForGood_) {
        return;
    }
    const auto& children = childViewControllers();
    if (children.empty()) {
        return;
    }
    // Only the first child is restarted; a child of another type is ignored.
    if (auto screen = std::dynamic_pointer_cast<NVLivefaceViewController>(children.front())) {
        screen->startDetection();
    }
}

// MARK: - Relays to the host

void NVMultipleLivenessController::post(std::function<void(NVMultipleLivenessDelegate&)> send, bool ofRun)
{
    // When there is no delegate at this moment, nothing is queued, and a delegate set later never
    // receives this event.
    if (!delegate_.lock()) {
        return;
    }
    // Only run results keep the screen and its current run number; start and cancel events are
    // posted whatever happens to the run.
    std::shared_ptr<NVLivefaceViewController> screen = ofRun ? livefaceVC_ : nullptr;
    const uint64_t run = screen ? screen->currentRun() : 0;
    // The block holds the controller strongly, so the controller outlives a dismissal until the
    // block's turn has run.
    DispatchQueue::main()->async([plan = self(), send = std::move(send), screen, run] {
        if (screen && screen->runWasCancelled(run)) {
            return; // closed between the capture screen's relay and this turn
        }
        if (auto delegate = plan->delegate_.lock()) {
            send(*delegate);
        }
    });
}

void NVMultipleLivenessController::livenessDidStartDetectionWithDetectionType(int64_t, int32_t)
{
    post([](NVMultipleLivenessDelegate& delegate) { delegate.multiLivenessDidStart(); });
}

// Timer ticks and frame rates are received and dropped, even though respondsToVideoFrameRate
// answers true.
void NVMultipleLivenessController::livenessTimeDidPast(double, double) {}

void NVMultipleLivenessController::videoFrameRate(int32_t) {}

void NVMultipleLivenessController::livenessDidSuccessfulGetData(std::optional<ombrix::Data> data,
                                                                std::shared_ptr<NVImageArray> nvImages,
                                                                std::optional<ombrix::Data> nvVideoData)
{
    post([data = std::move(data), nvImages = std::move(nvImages),
          nvVideoData = std::move(nvVideoData)](NVMultipleLivenessDelegate& delegate) {
        delegate.multiLivenessDidSuccessfulGetData(data, nvImages, nvVideoData);
    }, true);
}

void NVMultipleLivenessController::livenessDidFailWithErrorType(int64_t errorType, int64_t detectionType,
                                                                int32_t detectionIndex, std::optional<ombrix::Data> data,
                                                                std::shared_ptr<NVImageArray> nvImages,
                                                                std::optional<ombrix::Data> nvVideoData)
{
    // The error type is mapped now, before posting; the detection type is cast to unsigned, so a
    // negative value wraps to a large one.
    const uint64_t type = NVMultipleLivenessErrorTypeFromLivenessError(errorType);
    // [=] copies the data, images and video into the block instead of moving them.
    post([=](NVMultipleLivenessDelegate& delegate) {
        delegate.multiLivenessDidFailWithType(type, static_cast<uint64_t>(detectionType), detectionIndex, data, nvImages,
                                              nvVideoData);
    }, true);
}

void NVMultipleLivenessController::livenessDidCancelWithDetectionType(int64_t, int32_t)
{
    post([](NVMultipleLivenessDelegate& delegate) { delegate.multiLivenessDidCancel(); });
}
