#pragma once
// DemoHost: everything the demo host application does around the SDK's entry. It is the example
// a host developer copies, so it does what a host does, in the open:
//   - points the SDK at its resources and sets the SDK's settings (from a settings file when one
//     is given, else the embedded loopback gateway and liveness cloud with demo credentials);
//   - shows its own home screen in the key window, on a display (a GTK window) when there is one;
//   - chooses the camera: the painted user (default) or the machine's real camera;
//   - watches what a person would see (prompts and messages on screen, the page's progress, the
//     gateway's and the cloud's requests), prints it, and takes pictures as it changes;
//   - hears the SDK's host callback and checks the outcome.
//
//   DemoHost host(options);
//   if (!host.setUp(&error)) ...;
//   Ombrix::enterWithParam({{"url", host.startURL()}}, [&](auto result) { host.hostCallback(result); });
//   return host.run();   // the main loop, until the host callback and the page's last step, or the time-out
//
// Main thread only, except print(), which any thread may call.

#include "demo/DemoGateway.hpp"
#include "demo/DemoLivenessCloud.hpp"
#include "demo/PaintedUser.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ProgressHUD.hpp"
#include "Platform/UI/ViewController.hpp"
#include "Platform/UI/ViewTree.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/UI/WindowHost.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix::demo {

struct DemoOptions {
    bool realCamera = false;                 // --camera
    // The cameras that --camera looks among for a front camera: the machine's (the system's camera
    // provider) when null. A test gives its own.
    std::shared_ptr<CameraProvider> cameras;
    std::optional<std::string> settingsFile; // --settings FILE
    std::string picturesDir = "demo-pictures";
    double timeoutSeconds = 90.0;
    bool verbose = false;                    // echo the SDK's own log lines
    // --forget-web-data: cookies, storage and cache in memory only, gone when the demo ends (else
    // they stay in the user's data and cache folders named after the program, as a host's do).
    bool forgetWebData = false;
    // The settings keys of the demo itself.
    static constexpr const char* kStartURLKey = "demo.startURL";
};

class DemoHost {
public:
    explicit DemoHost(DemoOptions options);
    ~DemoHost();
    DemoHost(const DemoHost&) = delete;
    DemoHost& operator=(const DemoHost&) = delete;

    // Sets everything up; false (with a reason) when the demo cannot run: among others, with
    // --camera on a machine without a front camera (checked first, before any window shows).
    bool setUp(std::string* error);

    std::string startURL() const;
    const std::shared_ptr<ViewController>& homeScreen() const { return home_; }
    DemoGateway* gateway() const { return gateway_.get(); }
    bool embeddedBackends() const { return gateway_ != nullptr; }
    // The window on the display that shows the key window (null before setUp).
    WindowHost* windowHost() const { return windowHost_.get(); }

    // The person taps the first phone number of a contact picker a second after its rows show,
    // and looks again when another picker takes its place. A test may hold that tap until
    // `mayTap` holds (asked when the tap is planned and when it is due); null: no hold.
    void holdContactTapUntil(std::function<bool()> mayTap) { mayTapContact_ = std::move(mayTap); }

    // The SDK's host callback: prints the object and ends the run shortly after.
    void hostCallback(const std::optional<nlohmann::json>& object);
    // Runs the main loop until the host callback came (and the screens settled) or the time-out;
    // then writes the SDK log, prints where the pictures are and checks the outcome: 0 when the
    // page received code 1 with a photo URL that the gateway serves, showed the photo, and the
    // host received the page's close data, and when the page after the contact's answer was
    // pictured with nothing over it and the contact drawn, and did not scroll sideways; 1 otherwise.
    int run();

    void print(const std::string& line);

    // True when the current camera provider offers a front video camera, the one the capture
    // screen runs.
    static bool hasFrontCamera();

private:
    void watchScreen();
    void watchHUDs();
    void onPageReport(const nlohmann::json& report);
    void takePicture(const std::string& name, ImageRef shot = nullptr);
    void pictureThePageWhenClear();
    void pictureThePageOnceDrawn(std::chrono::steady_clock::time_point until);
    bool pagePresented() const;
    std::vector<std::string> visibleTexts() const;

    DemoOptions options_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex printMutex_;
    std::unique_ptr<Log::Capture> sdkLog_;
    std::unique_ptr<DemoGateway> gateway_;
    std::unique_ptr<DemoLivenessCloud> cloud_;
    std::string startURL_;
    std::shared_ptr<PaintedUser> user_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> home_;
    std::unique_ptr<WindowHost> windowHost_;
    std::unique_ptr<RunLoop::Timer> eyes_;
    std::vector<std::string> lastTexts_;
    PaintedUser::Action lastPrompt_ = PaintedUser::Action::None;
    int pictureCount_ = 0;
    int toastCount_ = 0;
    int loadingCount_ = 0;
    std::vector<std::weak_ptr<ProgressHUD>> hudsSeen_;
    std::vector<std::string> pictures_;
    std::optional<nlohmann::json> callbackObject_;
    bool callbackCame_ = false;
    bool finishing_ = false;
    // The picker row the person is about to tap or tapped; none while no picker shows.
    std::weak_ptr<Button> rowToTap_;
    std::function<bool()> mayTapContact_;
    // The page after the contact's answer: whether it fitted the window's width, the chosen
    // contact's box as the page drew it (its colour and size in page pixels), and whether its
    // picture was taken with the page on screen, no toast or indicator over it, and that box in it.
    struct PageAfter {
        bool fits = false;
        std::optional<std::array<int, 3>> boxColour;
        double boxArea = 0;
        bool taken = false;
        bool clear = false;
        bool drawn = false;
    };
    std::optional<PageAfter> pageAfter_;
    ViewTree::ObserverId treeObserver_ = 0;
    bool lookAgainScheduled_ = false;
    // Delayed steps hold this weakly: they do nothing once the host is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ombrix::demo
