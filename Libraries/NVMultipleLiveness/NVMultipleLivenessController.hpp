#pragma once
// NVMultipleLivenessController: the liveness kit's outward face. A host gives it a delegate, the
// cloud credentials, the voice-prompt switch and a liveness JSON command; it builds the capture
// screen the command describes, embeds it as its only child when its view loads, and passes the
// capture screen's results on to the delegate.
//
//   auto plan = std::make_shared<NVMultipleLivenessController>();
//   plan->setDelegate(host);                                   // held weakly
//   plan->setAppId(Settings::shared().string("liveness.cloudApiId"));
//   plan->setAppSecret(Settings::shared().string("liveness.cloudApiSecret"));
//   plan->setVoicePromptOn(true);
//   bool accepted = plan->setJsonCommand(R"({"sequence": ["NOD"], "outType": "singleImg", "Complexity": 1})");
//   top->presentViewController(plan, true, [plan] { plan->restart(); });   // the first run
//
// The credentials and the voice switch reach the capture screen when setJsonCommand builds it;
// later changes do not. A refused command is reported when the view loads, synchronously: failure
// 11 when the liveness bundle is missing (or unusable), 6 otherwise. Every other event reaches the
// delegate one main-queue turn after the capture screen relayed it; the posted blocks hold the
// plan controller and read the delegate again when they run. A success or failure whose run is
// cancelled in that turn (the close button) is not passed on. When the plan controller is
// dismissed by anyone (the flow closing under it), its run is called off without a word: no
// cloud check goes on, and nothing of the run reaches the delegate. Main thread only.

#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessDelegate.hpp"
#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "Platform/UI/ViewController.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class NVMultipleLivenessController : public ombrix::ViewController, public NVLivenessDetetorManagerDelegate {
public:
    static constexpr double kDuration = 10.0;

    NVMultipleLivenessController();
    ~NVMultipleLivenessController() override;

    // Reads the command and builds its capture screen; false when the command is refused (the
    // view load reports it).
    bool setJsonCommand(const std::string& jsonCommand);
    void cancel();
    void restart();
    // Ends the run under way for good without telling the delegate (its host has let go of it):
    // the camera stops, the cloud check is called off, whatever the run still sends is dropped,
    // and a later restart starts nothing.
    void endRunSilently();
    static std::string getLivenessVersion();
    void setVoicePromptOn(bool on) { bVoicePromptOn_ = on; }
    // Replaces the embedded capture screen with one built from `jsonCommand`, which also becomes
    // livefaceVC with the current credentials; a refused command is reported at once.
    void selectPlanWithJsonCommand(const std::string& jsonCommand);
    void callBackWithBadJsonError();
    uint64_t getPlanInfoWithJsonDic(const nlohmann::json& jsonDic) const;
    std::shared_ptr<NVLivefaceViewController> createControllerWithJsonDic(const nlohmann::json& jsonDic);

    // The capture screen's events.
    void livenessDidStartDetectionWithDetectionType(int64_t detectionType, int32_t detectionIndex) override;
    void livenessTimeDidPast(double timePast, double durationPerModel) override;
    void videoFrameRate(int32_t rate) override;
    bool respondsToVideoFrameRate() const override { return true; }
    void livenessDidSuccessfulGetData(std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                      std::optional<ombrix::Data> nvVideoData) override;
    void livenessDidFailWithErrorType(int64_t errorType, int64_t detectionType, int32_t detectionIndex,
                                      std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                      std::optional<ombrix::Data> nvVideoData) override;
    void livenessDidCancelWithDetectionType(int64_t detectionType, int32_t detectionIndex) override;

    // Properties.
    uint64_t iOutputType() const { return iOutputType_; }
    void setIOutputType(uint64_t value) { iOutputType_ = value; }
    const std::shared_ptr<NVLivefaceViewController>& livefaceVC() const { return livefaceVC_; }
    void setLivefaceVC(std::shared_ptr<NVLivefaceViewController> screen) { livefaceVC_ = std::move(screen); }
    bool bVoicePromptOn() const { return bVoicePromptOn_; }
    void setBVoicePromptOn(bool on) { bVoicePromptOn_ = on; }
    const std::optional<std::string>& strBundlePath() const { return strBundlePath_; }
    void setStrBundlePath(std::optional<std::string> path) { strBundlePath_ = std::move(path); }
    std::shared_ptr<NVMultipleLivenessDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NVMultipleLivenessDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::optional<std::string>& appId() const { return appId_; }
    void setAppId(std::optional<std::string> appId) { appId_ = std::move(appId); }
    const std::optional<std::string>& appSecret() const { return appSecret_; }
    void setAppSecret(std::optional<std::string> appSecret) { appSecret_ = std::move(appSecret); }
    const std::optional<std::string>& strJsonCommand() const { return strJsonCommand_; }

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    std::shared_ptr<NVMultipleLivenessController> self();
    // Posts `send` to the main queue when the delegate is there; the block holds the plan
    // controller and sends to the delegate as it is when the block runs. With `ofRun`, the block
    // sends nothing once the capture screen's current run (as it is now) has been cancelled.
    void post(std::function<void(NVMultipleLivenessDelegate&)> send, bool ofRun = false);
    void embed(const std::shared_ptr<NVLivefaceViewController>& screen);

    uint64_t iOutputType_ = 0;
    std::shared_ptr<NVLivefaceViewController> livefaceVC_;
    bool bVoicePromptOn_ = true;
    bool endedForGood_ = false;
    std::optional<std::string> strBundlePath_;
    std::weak_ptr<NVMultipleLivenessDelegate> delegate_;
    std::optional<std::string> appId_;
    std::optional<std::string> appSecret_;
    std::optional<std::string> strJsonCommand_;
    // The bundle was there but the capture screen could not load it (its models).
    bool bundleUnusable_ = false;
};
