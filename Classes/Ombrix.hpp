#pragma once
// Ombrix: the SDK's entry. A host application opens the product's web flow through its class
// operations, which all work on one shared instance that lives for the whole process and holds
// the process-wide state: the device id, the present mode, the host callback, the gateway
// context, the loading indicator's count and the liveness relay's retry count.
//
//   Ombrix::enterWithParam({{"url", "https://pay.example.com/start"}},
//                          [](const std::optional<nlohmann::json>& result) { ... });  // quit notice or close data
//   Ombrix::deviceId();                                                  // same text for the whole process
//
// The same class carries the gateway client (JSON POST and the multipart photo upload, each with
// the "X-GW-" headers and the SDK's user agent) and the server clock offset learnt from the
// gateway's "X-GW-TIMESTAMP" reply header:
//
//   auto sdk = Ombrix::shareInstance();
//   sdk->ckDict()["apihost"] = "https://gw.example.com";
//   sdk->uploadWithLocation("/api/ombuuser/photoapi/uploadSave", photo,
//       [](const std::optional<nlohmann::json>& reply) { ... },   // status 200: parsed body or nullopt
//       [] { ... });                                                // transport error or other status
//
// Threads: every operation is called on the main thread, and every block it takes is called
// there (URL-session completions are posted to the main queue). The clock offset alone may also
// be read from other threads.
//
// Gateway requests carry the page's token and the face photo, so they go only to an "apihost"
// whose host passes the web container's domain gate (OBDomainGate, against the start URLs the
// host gave and the product's web domains) and otherwise to the configured gateway endpoint; a
// request whose URL would leave that origin is not sent. Neither the token nor any other cookie
// value is ever logged.

#include "Classes/OBDomainGate.hpp"
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessController.hpp"
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessDelegate.hpp"
#include "Platform/Foundation/Data.hpp"
#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Net/HTTPHeaderFields.hpp"
#include "Platform/Net/HTTPURLResponse.hpp"
#include "Platform/Net/URLRequest.hpp"
#include "Platform/Net/URLSessionTask.hpp"
#include "Platform/UI/NavigationController.hpp"
#include "Platform/UI/ProgressHUD.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class OBBridgeRequest;

class Ombrix : public std::enable_shared_from_this<Ombrix>,
               public NVMultipleLivenessDelegate,
               public ombrix::ContactPickerDelegate {
public:
    static constexpr const char* kSDKVersion = "1.5.0";
    // User-defaults key of the persisted server clock offset, in seconds.
    static constexpr const char* kNetworkTimeDifferenceKey = "OB_NetworkTimeDifferenceKey";
    static constexpr double kGatewayTimeoutInterval = 20.0;

    // The host callback: the quit notice or the page's close data; nullopt stands for nil.
    using HostCallback = std::function<void(const std::optional<nlohmann::json>& object)>;
    // A page's request through the bridge, answered once (Classes/OBBridgeRequest.hpp).
    using Request = std::shared_ptr<OBBridgeRequest>;
    // The gateway's reply parsed as JSON (an object or an array), nullopt when the body is not JSON.
    using ReplyBlock = std::function<void(const std::optional<nlohmann::json>& reply)>;
    using ErrorBlock = std::function<void()>;
    // The gateway context: cookie values by name and "apihost", the gateway base.
    using GatewayContext = std::map<std::string, std::string>;
    // Text fields of a multipart form, in the order they are written.
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    // --- Entry ---

    // Stores the host's navigation controller (null clears it), then enters as enterWithParam.
    static void enterWithNavigationController(const std::shared_ptr<ombrix::NavigationController>& navigationController,
                                              const std::optional<nlohmann::json>& param, HostCallback callback);
    // Opens the web flow for the parameter dictionary's "url": pushed on the host's navigation
    // controller when one is held, else presented full screen (present mode) or placed by
    // openNativeVCWithURLString (push mode). A missing dictionary or "url" shows the toast
    // "传入参数为空" for 1.5 s.
    static void enterWithParam(const std::optional<nlohmann::json>& param, HostCallback callback);
    static void openNativeVCWithURLString(const std::string& urlString);
    // The controller on top, walked from the key window's root controller.
    static std::shared_ptr<ombrix::ViewController> ob_topViewController();
    static std::shared_ptr<ombrix::ViewController> topViewControllerWithRootViewController(
        const std::shared_ptr<ombrix::ViewController>& root);

    // --- Liveness and contacts (answers for the page) ---

    // Runs a face check for the page's action codes and answers `callback`, the page's request.
    // Its upload reply, its retries and its cancel belong to it: once it is answered or replaced,
    // they answer nothing, and a late reply shows and restarts nothing. Screens that cannot be
    // shown answer code 0; a request whose page let go before they were shown is only ended.
    static void showLiveNessWithTypeList(const std::optional<nlohmann::json>& typeList, Request callback);
    // Shows the contact picker and answers `callback`, the page's request, with the contact chosen.
    // A picker that cannot be shown, is cancelled or is taken away ends the request unanswered.
    // One picker at a time: a request made while another one's picker is open (or its choice's
    // answer is on its way) takes that picker over, and the earlier request ends unanswered.
    static void showContactPickerWithContactCallback(Request callback);
    // The action names of the liveness command for the page's action codes (1 and 3 "NOD",
    // 2 "YAW", 4 "MOUTH"; others skipped; none gives "MOUTH", "NOD", "YAW").
    static std::vector<std::string> livenessActionNames(const std::optional<nlohmann::json>& typeList);
    // The pretty-printed liveness command: "sequence", "outType" "singleImg", "Complexity" 1.
    static std::string livenessJSONCommand(const std::optional<nlohmann::json>& typeList);
    // The face answer's data, {"code":<code>,"url":<url>}.
    static nlohmann::ordered_json faceAnswerData(int code, const std::string& url);
    // The contacts answer's data, {"name":<name>,"phone":<phone>}.
    static nlohmann::ordered_json contactsAnswerData(const std::string& name, const std::string& phone);

    // The contact picker's choice: answered to the page 0.3 s after it with the cleaned name and number.
    void contactPickerDidSelectPhoneNumber(ombrix::ContactPickerViewController& picker, const ombrix::Contact& contact,
                                           const std::string& phoneNumber) override;
    // The picker left without a choice (cancelled, or taken away with the screen it stood on):
    // its request ends without an answer.
    void contactPickerDidCancel(ombrix::ContactPickerViewController& picker) override;
    // Spaces, no-break spaces and "-" removed, then a leading "+86" dropped.
    static std::string cleanedPhoneNumber(const std::string& number);
    // Spaces removed (no-break spaces stay).
    static std::string cleanedContactName(const std::string& name);

    static constexpr const char* kUploadLocation = "/api/ombuuser/photoapi/uploadSave";
    // The failure alert's message for a kit failure type (nullopt: the alert shows no message).
    static std::optional<std::string> livenessFailureMessage(uint64_t type);

    // The liveness kit's events (the shared instance is the plan controller's delegate).
    void multiLivenessDidStart() override {}
    void multiLivenessDidSuccessfulGetData(std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                           std::optional<ombrix::Data> nvVideoData) override;
    void multiLivenessDidFailWithType(uint64_t type, uint64_t detectionType, int64_t detectionIndex,
                                      std::optional<ombrix::Data> data, std::shared_ptr<NVImageArray> nvImages,
                                      std::optional<ombrix::Data> nvVideoData) override;
    void multiLivenessDidCancel() override;

    // Ends, as a cancel does, the open requests whose page has let go (its container closed or
    // closing, gone, showing another document, or its web process ended): their screens leave
    // with everything above them at once, the camera stops, an upload under way is called off
    // with its loading indicator, and nothing of them answers or shows afterwards. The
    // containers call it when a document commits, a web process ends or they start to close.
    static void endRequestsWhosePageLetGo();
    // Hands the quit notice or the page's close data to the host callback, once every toast of
    // the flow has been taken off the window.
    static void callHostCallback(const std::optional<nlohmann::json>& object);

    // The plan controller of the current face request (held by its presentation).
    std::shared_ptr<NVMultipleLivenessController> multipleLiveness() const { return multipleLiveness_.lock(); }
    // Whether a face request waits for its answer.
    bool faceRequestOpen() const;

    // Launchers of the liveness check and the contact picker, replaceable by a host or a test.
    using LivenessLauncher = std::function<void(const std::optional<nlohmann::json>& typeList)>;
    using ContactPickerLauncher = std::function<void()>;
    static void setLivenessLauncher(LivenessLauncher launcher);
    static void setContactPickerLauncher(ContactPickerLauncher launcher);

    // The shared instance, created on first use.
    static std::shared_ptr<Ombrix> shareInstance();
    // The shared instance's random device id (upper-case UUID text); one per process, never stored.
    static std::string deviceId();
    static std::string sdkVersion() { return kSDKVersion; }
    // The liveness engine's version.
    static std::string livenessVersion();

    // Present mode (true) or push mode (false, the initial mode) for new containers and for the
    // back and close handling of the containers already shown.
    static void setPresentMode(bool presentMode);
    static bool presentMode();

    // The counted loading indicator: shown by the first showLoading, hidden when as many
    // hideLoading calls have followed.
    static void showLoading();
    static void hideLoading();
    void showLoadingWithProgress(float progress);
    // A text-only toast on the key window for `duration` seconds.
    static void showToastText(const std::string& text, double duration);

    // Properties of the shared instance.
    bool needPresentVC() const { return needPresentVC_; }
    void setNeedPresentVC(bool value) { needPresentVC_ = value; }
    int hudCount() const { return hudCount_; }
    void setHudCount(int value) { hudCount_ = value; }
    int livenessReTryCount() const { return livenessReTryCount_; }
    void setLivenessReTryCount(int value) { livenessReTryCount_ = value; }
    const HostCallback& callback() const { return callback_; }
    void setCallback(HostCallback callback) { callback_ = std::move(callback); }
    // The latest face request (answered or not).
    const Request& liveNessCheckCallback() const { return liveNessCheckCallback_; }
    const std::shared_ptr<ombrix::NavigationController>& navigationController() const { return navigationController_; }
    void setNavigationController(std::shared_ptr<ombrix::NavigationController> navigation)
    {
        navigationController_ = std::move(navigation);
    }
    // The view serving as the loading indicator (null when none is shown).
    const std::shared_ptr<ombrix::ProgressHUD>& loadingHUD() const { return loadingHUD_; }
    // The latest contacts request (answered or not).
    const Request& contackInfoCallback() const { return contackInfoCallback_; }

    // The gateway context, shared by every container and never cleared.
    GatewayContext& ckDict() { return ckDict_; }

    // Start URLs that the host application gave the SDK; their registrable domains (with the
    // product's web domains) bound where the gateway client sends the page's credentials.
    void registerStartURL(const std::string& url);
    const std::vector<std::string>& startURLs() const { return startURLs_; }
    // Whether a gateway base may receive the page's credentials: an http(s) origin whose host
    // passes the domain gate for one of the start URLs.
    bool gatewayBaseAllowed(const std::string& base) const;

    // --- Gateway client ---

    // JSON POST of `params` (pretty-printed) to the gateway base followed by `location`.
    void requestWithLocation(const std::string& location, const nlohmann::json& params, ReplyBlock okBlock,
                             ErrorBlock errorBlock);
    // Multipart upload of the image as JPEG at quality 1.0, with the loading indicator shown
    // until the outcome is known. Returns the running task (null when the request was refused
    // before sending); cancelling it ends the upload with the error block.
    std::shared_ptr<ombrix::URLSessionTask> uploadWithLocation(const std::string& location,
                                                               const std::shared_ptr<const ombrix::Image>& image,
                                                               ReplyBlock okBlock, ErrorBlock errorBlock);
    // The context's "apihost" when it is an http(s) origin that may receive the page's
    // credentials, otherwise the configured gateway endpoint.
    std::string getBaseURLString() const;
    // The multipart body: each text field, then the file part, then the closing delimiter.
    static ombrix::Data createBodyWithBoundary(const std::string& boundary, const FormFields& parameters,
                                               const ombrix::Data& fileData, const std::string& mimetype,
                                               const std::string& fieldName, const std::string& fileName);
    // "OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/<device id>"
    static std::string userAgent();
    // Every gateway header but "X-GW-BODYSIGN"; the arguments are not read.
    ombrix::HTTPHeaderFields gwHeaderForParams(const nlohmann::json& params, const ombrix::URLRequest& request);
    // The context's value when it is a non-empty string, else the key's default ("" for most).
    std::string getValueByKey(const std::optional<std::string>& key) const;
    static std::string bodySignWithFormData(const ombrix::Data& body);
    static std::string bodySignWithBodyParams(const nlohmann::json& params);

    // Seconds a gateway request may take as a whole (20 by default); a value that is not a
    // positive number restores the default.
    static void setGatewayTimeoutInterval(double seconds);
    static double gatewayTimeoutInterval();

    // --- Server clock offset ---

    // Synchronises from a positive, finite "X-GW-TIMESTAMP" (milliseconds) of a reply.
    void syncTime(const std::shared_ptr<ombrix::HTTPURLResponse>& response);
    // Server time in seconds: the new offset is stored at once and takes effect on the main
    // queue's next turn. A time that is not finite is ignored.
    void syncToServerTime(double serverTime);
    // Device time plus the offset, in seconds and in milliseconds.
    double serverTimeIntervalSince1970();
    double gwServerTimeIntervalSince1970();
    // The offset in effect, in seconds.
    static double timeDifference();

    // Forgets the process-wide state (shared instance, clock offset and its one-time loads) as
    // if the process had restarted; persisted values stay. For tests.
    static void resetProcessStateForTesting();

    Ombrix();
    virtual ~Ombrix();
    Ombrix(const Ombrix&) = delete;
    Ombrix& operator=(const Ombrix&) = delete;

private:
    bool loadingShown() const;
    void launchLiveness(const std::optional<nlohmann::json>& typeList);
    // The liveness screens of one face request and what it needs to end them.
    struct FaceRun {
        Request request;
        std::weak_ptr<NVMultipleLivenessController> plan;
        bool open() const;
    };
    FaceRun currentFaceRun() const { return {liveNessCheckCallback_, multipleLiveness_}; }
    static void answerFace(const Request& request, int code, const std::string& url);
    // Dismisses the run's liveness screens, then runs `then` (at once when they have gone already).
    static void dismissLivenessThen(const FaceRun& run, std::function<void()> then);
    // The way out of a run that gives no photo (cancel, failed upload, incurable failure): its
    // screens go, then its request hears code 0.
    static void endWithoutPhoto(const FaceRun& run);
    static void restartLiveness(const FaceRun& run);
    // The run's page let go: its request ends unanswered, its upload is called off, and its
    // screens stop and leave at once.
    void endFaceRunWithoutPage(const FaceRun& run, const char* why);
    void endContactsWithoutPage(const char* why);
    // Calls off the photo upload under way for `request`, and its loading indicator with it.
    void callOffFaceUpload(const Request& request);
    // The shared instance when there is one (never makes it).
    static std::shared_ptr<Ombrix> existingInstance();
    void uploadFacePhoto(const FaceRun& run, const std::shared_ptr<const ombrix::Image>& photo);
    // Has the user cancelled this run? Its request then waits only for its code 0.
    bool faceRunCancelled(const FaceRun& run) const;
    // Is the run still to be served: open and not cancelled?
    bool faceRunLive(const FaceRun& run) const { return run.open() && !faceRunCancelled(run); }
    void instanceShowLoading();
    void instanceHideLoading();
    ombrix::URLRequest gatewayRequest(const std::string& location, const std::string& contentType,
                                      std::optional<std::string>* refusal) const;
    // `loadingOwed`, when given, is true while the request holds the loading indicator; the
    // first to set it false (the outcome or a call-off) hides the indicator.
    std::shared_ptr<ombrix::URLSessionTask> sendGatewayRequest(ombrix::URLRequest request,
                                                               std::optional<ombrix::Data> uploadBody,
                                                               std::shared_ptr<bool> loadingOwed, ReplyBlock okBlock,
                                                               ErrorBlock errorBlock);
    std::shared_ptr<ombrix::URLSessionTask> upload(const std::string& location,
                                                   const std::shared_ptr<const ombrix::Image>& image, ReplyBlock okBlock,
                                                   ErrorBlock errorBlock, std::shared_ptr<bool> loadingOwed);

    std::string deviceId_;
    bool needPresentVC_ = false;
    int hudCount_ = 0;
    int livenessReTryCount_ = 0;
    HostCallback callback_;
    GatewayContext ckDict_;
    Request liveNessCheckCallback_;
    Request contackInfoCallback_;
    std::weak_ptr<ombrix::ContactPickerViewController> contactPicker_; // the picker of contackInfoCallback_
    // A choice made in the picker whose answer waits out its pause: its number, 0 when none.
    // The answer goes only while the number is unchanged.
    std::uint64_t contactChoicePending_ = 0;
    std::uint64_t contactChoices_ = 0;
    std::vector<std::weak_ptr<ombrix::ProgressHUD>> toasts_;
    std::vector<std::string> startURLs_;
    std::shared_ptr<ombrix::NavigationController> navigationController_;
    std::weak_ptr<NVMultipleLivenessController> multipleLiveness_;
    // The face request whose run the user cancelled, and the photo upload under way with the
    // request it serves: a cancel calls that upload off.
    std::weak_ptr<OBBridgeRequest> cancelledFaceRequest_;
    struct FaceUpload {
        std::weak_ptr<OBBridgeRequest> request;
        std::shared_ptr<ombrix::URLSessionTask> task;
        std::shared_ptr<bool> loadingOwed;
    } faceUpload_;
    std::shared_ptr<ombrix::ProgressHUD> loadingHUD_;
};
