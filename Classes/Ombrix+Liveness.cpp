// The page's face request: action codes to the liveness command, and the launch.

#include "Classes/OBBridgeRequest.hpp"
#include "Classes/Ombrix.hpp"
#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/AlertController.hpp"

#include <cmath>

namespace {

Ombrix::LivenessLauncher& livenessLauncher()
{
    static Ombrix::LivenessLauncher launcher;
    return launcher;
}

// The decimal text of an action code as the page's numbers read: integers only.
std::optional<long long> actionCode(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return static_cast<long long>(number);
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text == "1" || text == "2" || text == "3" || text == "4")
            return std::stoll(text);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> Ombrix::livenessActionNames(const std::optional<nlohmann::json>& typeList)
{
    std::vector<std::string> names;
    if (typeList && typeList->is_array()) {
        for (const auto& element : *typeList) {
            switch (actionCode(element).value_or(0)) {
            case 1:
            case 3:
                names.emplace_back("NOD");
                break;
            case 2:
                names.emplace_back("YAW");
                break;
            case 4:
                names.emplace_back("MOUTH");
                break;
            default:
                break; // no entry: skipped
            }
        }
    }
    if (names.empty())
        names = {"MOUTH", "NOD", "YAW"};
    return names;
}

std::string Ombrix::livenessJSONCommand(const std::optional<nlohmann::json>& typeList)
{
    const nlohmann::json command = {
        {"sequence", livenessActionNames(typeList)}, {"outType", "singleImg"}, {"Complexity", 1}};
    return ombrix::JSONSerialization::stringWithJSONObject(command, ombrix::JSONSerialization::PrettyPrinted)
        .value_or("{}");
}

nlohmann::ordered_json Ombrix::faceAnswerData(int code, const std::string& url)
{
    nlohmann::ordered_json data;
    data["code"] = code;
    data["url"] = url;
    return data;
}

void Ombrix::setLivenessLauncher(LivenessLauncher launcher) { livenessLauncher() = std::move(launcher); }

bool Ombrix::FaceRun::open() const { return request && request->isOpen(); }

bool Ombrix::faceRequestOpen() const { return currentFaceRun().open(); }

void Ombrix::showLiveNessWithTypeList(const std::optional<nlohmann::json>& typeList, Request callback)
{
    auto sdk = shareInstance();
    if (livenessLauncher()) {
        sdk->liveNessCheckCallback_ = std::move(callback);
        livenessLauncher()(typeList);
        return;
    }
    // A run whose page has let go is over, whether or not its container has told us yet: the
    // new request is served, not refused because of it.
    if (sdk->faceRequestOpen())
        if (const char* why = sdk->liveNessCheckCallback_->pageLetGo(false))
            sdk->endFaceRunWithoutPage(sdk->currentFaceRun(), why);
    // One liveness run at a time: a second request while one is on screen is answered at once,
    // and the first run and its answer go on untouched.
    if (sdk->faceRequestOpen() && sdk->multipleLiveness_.lock()) {
        answerFace(callback, 0, "");
        return;
    }
    // A request left open without screens (they went without a word) is over: whatever of it
    // still arrives (an upload reply) must not answer or restart anything.
    if (sdk->liveNessCheckCallback_)
        sdk->liveNessCheckCallback_->end();
    sdk->liveNessCheckCallback_ = std::move(callback);
    sdk->launchLiveness(typeList);
}

void Ombrix::launchLiveness(const std::optional<nlohmann::json>& typeList)
{
    const std::string command = livenessJSONCommand(typeList);
    auto plan = std::make_shared<NVMultipleLivenessController>();
    multipleLiveness_ = plan;
    plan->setDelegate(std::static_pointer_cast<NVMultipleLivenessDelegate>(shared_from_this()));
    plan->setAppId(NVLivenessSettings::cloudApiId());
    plan->setAppSecret(NVLivenessSettings::cloudApiSecret());
    plan->setVoicePromptOn(true);
    const bool accepted = plan->setJsonCommand(command);
    OB_LOG("======LiveNess setJsonCommand:%s", accepted ? "OK" : "Faild");

    plan->setModalPresentationStyle(ombrix::ModalPresentationStyle::FullScreen);
    // The screens of the last run (or the contact picker) may still be coming or leaving: the
    // presenter is the screen on top when the presentation starts, after the transitions asked
    // for before it. Until then the platform holds the plan controller. A presentation that
    // cannot be made answers code 0; one whose page has gone meanwhile ends the request.
    Request request = liveNessCheckCallback_;
    std::weak_ptr<NVMultipleLivenessController> weakPlan = plan;
    ombrix::ViewController::presentFromChosenPresenter(
        [request]() -> std::shared_ptr<ombrix::ViewController> {
            if (request && !request->mayStartAt("the presentation"))
                return nullptr;
            return ob_topViewController();
        },
        plan, true,
        [weakPlan, request] {
            auto presented = weakPlan.lock();
            if (!presented)
                return;
            // The page went while the screens came up: they leave before the camera starts.
            if (request && !request->mayStartAt("the first run")) {
                presented->dismissWithEverythingAbove(true);
                return;
            }
            presented->restart();
        },
        [request] {
            OB_LOG("======LiveNess screens could not be shown");
            answerFace(request, 0, "");
        });
}

namespace {

// Takes a screen and everything presented above it off the window at once; their dismissal
// follows in the order of the transitions, with nothing of them showing meanwhile.
void hideWithEverythingAbove(const std::shared_ptr<ombrix::ViewController>& screen)
{
    for (auto shown = screen; shown; shown = shown->presentedViewController())
        if (auto view = shown->viewIfLoaded())
            view->setHidden(true);
}

} // namespace

void Ombrix::endRequestsWhosePageLetGo()
{
    auto sdk = existingInstance();
    if (!sdk)
        return;
    if (sdk->faceRequestOpen())
        if (const char* why = sdk->liveNessCheckCallback_->pageLetGo(false))
            sdk->endFaceRunWithoutPage(sdk->currentFaceRun(), why);
    if (sdk->contackInfoCallback_ && sdk->contackInfoCallback_->isOpen())
        if (const char* why = sdk->contackInfoCallback_->pageLetGo(false))
            sdk->endContactsWithoutPage(why);
}

void Ombrix::endFaceRunWithoutPage(const FaceRun& run, const char* why)
{
    run.request->end();
    OB_LOG("======face request ended: %s", why);
    callOffFaceUpload(run.request);
    auto plan = run.plan.lock();
    if (!plan)
        return;
    // The camera stops and the cloud check is called off now, whatever transition the screens
    // wait for; a presentation still arriving is taken off the window as well.
    plan->endRunSilently();
    hideWithEverythingAbove(plan);
    plan->dismissWithEverythingAbove(false);
}

void Ombrix::callOffFaceUpload(const Request& request)
{
    if (!faceUpload_.task || faceUpload_.request.lock() != request)
        return;
    auto upload = std::exchange(faceUpload_, {});
    upload.task->cancel();
    // The indicator goes with the upload, not a turn later with its cancelled outcome.
    if (upload.loadingOwed && *upload.loadingOwed) {
        *upload.loadingOwed = false;
        instanceHideLoading();
    }
}

void Ombrix::answerFace(const Request& request, int code, const std::string& url)
{
    // Every request is answered once; the request refuses a second answer.
    if (request)
        request->answer(faceAnswerData(code, url));
}

void Ombrix::dismissLivenessThen(const FaceRun& run, std::function<void()> then)
{
    // From the flow's presenter: a picker or an alert standing over the liveness screens leaves
    // with them instead of keeping them on the window.
    if (auto plan = run.plan.lock()) {
        plan->dismissWithEverythingAbove(true, std::move(then));
        return;
    }
    // Already gone (its own close button dismissed it): nothing to wait for.
    if (then)
        then();
}

void Ombrix::endWithoutPhoto(const FaceRun& run)
{
    dismissLivenessThen(run, [run] { answerFace(run.request, 0, ""); });
}

void Ombrix::restartLiveness(const FaceRun& run)
{
    if (auto plan = run.plan.lock())
        plan->restart();
}

std::optional<std::string> Ombrix::livenessFailureMessage(uint64_t type)
{
    switch (type) {
    case NVMultipleLivenessErrorTypeFaceLost:
        return "认证失败，摆正姿势再试一次";
    case NVMultipleLivenessErrorTypeTimeOut:
        return "动作超时，再试一次吧";
    case NVMultipleLivenessErrorTypeResignActive:
        return "活体检测失败, 请保持前台运行,点击确定重试";
    case NVMultipleLivenessErrorTypeInternal:
        return "内部错误,点击确定重试";
    case NVMultipleLivenessErrorTypeBadJson:
        return "内部json错误,点击确定重试";
    default:
        return std::nullopt;
    }
}

void Ombrix::multiLivenessDidFailWithType(uint64_t type, uint64_t /*detectionType*/, int64_t detectionIndex,
                                          std::optional<ombrix::Data>, std::shared_ptr<NVImageArray>,
                                          std::optional<ombrix::Data>)
{
    const FaceRun run = currentFaceRun();
    // A request that has ended (its page let go) shows and restarts nothing.
    if (!run.open())
        return;
    if (type == NVMultipleLivenessErrorTypeFaceLost && detectionIndex == 0) {
        restartLiveness(run);
        return;
    }
    if (type == NVMultipleLivenessErrorTypeCamera)
        return;
    // A refused command, a missing bundle or empty cloud credentials stay so on a restart: the
    // alert's action ends the liveness screens instead, and the page hears code 0.
    const bool curable = type != NVMultipleLivenessErrorTypeBadJson && type != NVMultipleLivenessErrorTypeCloudCredentials &&
                         type != NVMultipleLivenessErrorTypeNoResourceBundle;

    auto top = ob_topViewController();
    const bool kitOnTop = std::dynamic_pointer_cast<NVMultipleLivenessController>(top) ||
                          std::dynamic_pointer_cast<NVLivefaceViewController>(top);
    if (!kitOnTop) {
        // Another controller (an earlier alert) is on top: no second alert. A failure that a
        // restart cannot cure must still not leave the user without a way out.
        if (!curable && run.plan.lock() && !std::dynamic_pointer_cast<ombrix::AlertController>(top))
            endWithoutPhoto(run);
        return;
    }
    auto alert = ombrix::AlertController::alertControllerWithTitle("", livenessFailureMessage(type),
                                                                  ombrix::AlertControllerStyle::Alert);
    alert->addAction(ombrix::AlertAction::actionWithTitle(
        "重新认证", ombrix::AlertActionStyle::Destructive, [run, curable](const ombrix::AlertAction&) {
            if (!curable) {
                endWithoutPhoto(run);
                return;
            }
            restartLiveness(run);
        }));
    alert->setModalPresentationStyle(ombrix::ModalPresentationStyle::FullScreen);
    top->presentViewController(alert, true);
}

bool Ombrix::faceRunCancelled(const FaceRun& run) const
{
    return run.request && cancelledFaceRequest_.lock() == run.request;
}

void Ombrix::multiLivenessDidCancel()
{
    const FaceRun run = currentFaceRun();
    // From here on nothing of the run leaves the device: a success still on its way starts no
    // upload, an upload under way is called off, and its reply (whatever the gateway's speed)
    // cannot answer before the code 0 that the dismissal brings.
    if (run.request)
        cancelledFaceRequest_ = run.request;
    callOffFaceUpload(run.request);
    endWithoutPhoto(run);
}

namespace {

// "Result" read as an integer: a number, or text that holds one; nullopt for anything else.
std::optional<long long> resultCode(const nlohmann::json& reply)
{
    auto found = reply.find("Result");
    if (found == reply.end())
        return 0; // missing counts as 0
    if (found->is_number_integer())
        return found->get<long long>();
    if (found->is_number_float() && std::isfinite(found->get<double>()))
        return static_cast<long long>(found->get<double>());
    if (found->is_string()) {
        try {
            size_t used = 0;
            const long long value = std::stoll(found->get<std::string>(), &used);
            return value;
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

void Ombrix::multiLivenessDidSuccessfulGetData(std::optional<ombrix::Data>, std::shared_ptr<NVImageArray> nvImages,
                                               std::optional<ombrix::Data>)
{
    const FaceRun run = currentFaceRun();
    if (!faceRunLive(run)) {
        OB_LOG("======Face活体：no open request, result dropped");
        return;
    }
    auto photo = nvImages ? nvImages->firstObject() : nullptr;
    if (!photo) {
        restartLiveness(run);
        return;
    }
    uploadFacePhoto(run, photo);
}

void Ombrix::uploadFacePhoto(const FaceRun& run, const std::shared_ptr<const ombrix::Image>& photo)
{
    // The reply belongs to the request that sent the photo: once that one is answered or
    // replaced (the user closed the screens, a new request came), the reply changes nothing.
    std::weak_ptr<Ombrix> weak = weak_from_this();
    auto ended = [run, weak] {
        auto self = weak.lock();
        if (self && self->faceRunLive(run))
            return false;
        OB_LOG("======Face活体：reply of an ended request dropped");
        return true;
    };
    auto failThenAnswer = [run](const char* toast) {
        OB_LOG("======Face活体：上传照片失败");
        showToastText(toast, 1.5);
        endWithoutPhoto(run);
    };
    // The upload's task is kept until its outcome, so that a cancel can call it off.
    auto settled = [weak, run] {
        if (auto self = weak.lock(); self && self->faceUpload_.request.lock() == run.request)
            self->faceUpload_ = {};
    };
    auto loadingOwed = std::make_shared<bool>(false);
    auto task = upload(
        kUploadLocation, photo,
        [weak, run, ended, failThenAnswer, settled](const std::optional<nlohmann::json>& reply) {
            settled();
            auto self = weak.lock();
            if (!self || ended())
                return;
            // A reply that is not a JSON object is no usable reply. A retry needs the screens to
            // run again on; without them the request ends here.
            if (!reply || !reply->is_object()) {
                if (self->livenessReTryCount_ < 2 && run.plan.lock()) {
                    OB_LOG("======Face活体：上传照片失败");
                    showToastText("上传照片失败，请再试一次！", 1.5);
                    self->livenessReTryCount_ += 1;
                    restartLiveness(run);
                } else {
                    failThenAnswer("上传照片失败，请再试一次！");
                }
                return;
            }
            const auto result = resultCode(*reply);
            if (!result || (*result != 200 && *result != 0)) {
                failThenAnswer("上传照片失败，请再试一次！");
                return;
            }
            auto content = reply->find("Content");
            answerFace(run.request, 1, content != reply->end() && content->is_string() ? content->get<std::string>() : "");
            dismissLivenessThen(run, nullptr);
        },
        [ended, failThenAnswer, settled] {
            settled();
            if (!ended())
                failThenAnswer("网络错误，请稍后再试！");
        },
        loadingOwed);
    if (task)
        faceUpload_ = {run.request, std::move(task), std::move(loadingOwed)};
}
