#include "demo/DemoHost.hpp"

#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/Media/CaptureDevice.hpp"
#include "Platform/Media/FrameSource.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/ProgressHUD.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/ViewTree.hpp"
#include "Platform/Web/WebView.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>

namespace ombrix::demo {

namespace {

// The token cookie that the sample page sets (demo/web/flow.js); the embedded gateway checks
// that the photo upload carries it back, which shows the page's cookies reaching the gateway.
constexpr const char* kPageToken = "demo-session-token";
// Cloud credentials for the embedded liveness cloud only (it accepts any non-empty pair).
constexpr const char* kDemoCloudApiId = "0d3e0a7c5b1f4e2a9c8d7b6a5f4e3d2c";
constexpr const char* kDemoCloudApiSecret = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
// The SDK's gateway endpoint setting (used when the page gives no usable origin).
constexpr const char* kGatewayEndpointKey = "ombrix.gatewayEndpoint";
// The address book that the SDK's contact picker shows: a vCard file.
constexpr const char* kContactsFileKey = "contacts.vcardFile";

// The host application's own first screen, from which the SDK's flow is presented.
class HomeScreen : public ViewController {
public:
    void viewDidLoad() override
    {
        ViewController::viewDidLoad();
        view()->setBackgroundColor(Color::whiteColor());
        auto title = std::make_shared<Label>();
        title->setFrame({{20, 120}, {335, 40}});
        title->setText("Ombrix demo host");
        auto note = std::make_shared<Label>();
        note->setFrame({{20, 170}, {335, 40}});
        note->setText("The SDK's web flow opens over this screen.");
        view()->addSubview(title);
        view()->addSubview(note);
    }
};

void collectTexts(const std::shared_ptr<View>& view, std::vector<std::string>& texts)
{
    if (!view || view->isHidden() || view->alpha() <= 0.0) return;
    if (auto label = std::dynamic_pointer_cast<Label>(view); label && label->text() && !label->text()->empty())
        texts.push_back(*label->text());
    for (const auto& subview : view->subviews()) collectTexts(subview, texts);
}

// A row of the contact picker: a button whose title carries a phone number.
std::shared_ptr<Button> firstContactRow(const std::shared_ptr<View>& view)
{
    if (!view || view->isHidden() || view->alpha() <= 0.0) return nullptr;
    if (auto button = std::dynamic_pointer_cast<Button>(view)) {
        const auto& title = button->titleLabel() ? button->titleLabel()->text() : std::nullopt;
        if (title && std::count_if(title->begin(), title->end(), [](char c) { return c >= '0' && c <= '9'; }) >= 7)
            return button;
    }
    for (const auto& subview : view->subviews())
        if (auto row = firstContactRow(subview)) return row;
    return nullptr;
}

// The progress HUDs on screen in a view tree (toasts and the loading indicator).
void collectHUDs(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<ProgressHUD>>& huds)
{
    if (!view || view->isHidden() || view->alpha() <= 0.0) return;
    if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view); hud && !hud->isFinished()) huds.push_back(hud);
    for (const auto& subview : view->subviews()) collectHUDs(subview, huds);
}

bool sameFileContents(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    const std::string left{std::istreambuf_iterator<char>(first), {}}, right{std::istreambuf_iterator<char>(second), {}};
    return first && second && left == right;
}

std::string slug(PaintedUser::Action action)
{
    std::string name = PaintedUser::name(action);
    for (auto& c : name)
        if (c == ' ') c = '-';
    return name;
}

} // namespace

DemoHost::DemoHost(DemoOptions options) : options_(std::move(options)) {}

DemoHost::~DemoHost()
{
    if (treeObserver_) ViewTree::removeObserver(treeObserver_);
    eyes_.reset();
    CameraProvider::setShared(nullptr);
    windowHost_.reset();
}

void DemoHost::print(const std::string& line)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%6.2fs] ", seconds);
    std::lock_guard lock(printMutex_);
    std::cout << stamp << line << std::endl;
}

bool DemoHost::setUp(std::string* error)
{
    auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };

    // The SDK's resources (the liveness bundle with the generated models, the kit's images and
    // sounds) and the host's own images, as a host application ships them.
    Bundle::setFrameworkBundlePath(OMBRIX_RESOURCES_BUILD_DIR);
    Bundle::setMainBundlePath(OMBRIX_HOST_RESOURCES_DIR);
    Screen::mainScreen().configure({375, 667}, 2, Size{750, 1334});
    // The machine's camera, when asked for: the capture screen runs the front camera, and the SDK
    // ignores a missing one (the screen would wait without a picture until the run times out),
    // so the host looks before it enters.
    if (options_.realCamera) {
        CameraProvider::setShared(options_.cameras); // null: the machine's own cameras
        if (!hasFrontCamera())
            return fail("no camera: --camera needs a front camera (a video capture device such as /dev/video0) and "
                        "none was found; run without --camera to let the painted face play the camera");
    }
    if (!WindowHost::displayAvailable())
        return fail("no display: the web view needs one; run the demo under xvfb-run (scripts/demo does)");
    // The web data store, chosen before the first web view.
    if (options_.forgetWebData)
        WebProcessPool::setSharedDataStore(WebProcessPool::DataStore::Ephemeral);
    if (auto folder = WebProcessPool::shared()->dataFolder())
        print("web data: kept in " + *folder + " and " + WebProcessPool::shared()->cacheFolder().value_or(""));
    else
        print("web data: in memory only, forgotten at exit");

    // Settings. A host sets them at start-up, before the SDK reads them.
    NVLivenessSettings::registerDefaults();
    nlohmann::json given = nlohmann::json::object();
    if (options_.settingsFile) {
        std::ifstream in(*options_.settingsFile);
        if (!in) return fail("cannot read the settings file " + *options_.settingsFile);
        given = nlohmann::json::parse(in, nullptr, false);
        Error loadError;
        if (!given.is_object() || !Settings::shared().load(given, &loadError))
            return fail("the settings file must be a JSON object of key to string: " + *options_.settingsFile);
        print("settings: loaded " + *options_.settingsFile);
        for (const auto& [key, value] : given.items()) print("settings:   " + Settings::shared().describe(key));
    }
    auto isGiven = [&](const char* key) { return given.contains(key); };

    if (!isGiven(NVLivenessSettings::kCloudEndpoint)) {
        cloud_ = std::make_unique<DemoLivenessCloud>();
        if (!cloud_->isListening()) return fail("the embedded liveness cloud could not listen on a loopback port");
        cloud_->setObserver([this](const std::string& line) { print(line); });
        Settings::shared().set(NVLivenessSettings::kCloudEndpoint, cloud_->origin());
        print("cloud: embedded liveness cloud at " + cloud_->origin());
    }
    if (!isGiven(NVLivenessSettings::kCloudApiId)) Settings::shared().set(NVLivenessSettings::kCloudApiId, kDemoCloudApiId);
    if (!isGiven(NVLivenessSettings::kCloudApiSecret))
        Settings::shared().set(NVLivenessSettings::kCloudApiSecret, kDemoCloudApiSecret);

    if (!isGiven(kContactsFileKey)) Settings::shared().set(kContactsFileKey, std::string(OMBRIX_DEMO_DIR) + "/contacts.vcf");
    if (isGiven(DemoOptions::kStartURLKey)) {
        startURL_ = Settings::shared().string(DemoOptions::kStartURLKey);
    } else {
        gateway_ = std::make_unique<DemoGateway>(std::string(OMBRIX_DEMO_DIR) + "/web", kPageToken);
        if (!gateway_->isListening()) return fail("the embedded gateway could not listen on a loopback port");
        gateway_->setObserver([this](const std::string& line) { print(line); });
        // A second for the photo to go up, as over a real network: the loading indicator shows.
        gateway_->setUploadPause(1.0);
        if (!isGiven(kGatewayEndpointKey)) Settings::shared().set(kGatewayEndpointKey, gateway_->origin());
        startURL_ = gateway_->startURL();
        print("gateway: embedded gateway at " + gateway_->origin());
        gateway_->setReportObserver([this](const nlohmann::json& report) {
            std::weak_ptr<bool> alive = alive_;
            RunLoop::main().dispatch([this, alive, report] {
                if (alive.lock()) onPageReport(report);
            });
        });
    }
    if (startURL_.empty()) return fail("no start URL: set \"demo.startURL\" in the settings file");

    // The camera.
    if (options_.realCamera) {
        print("camera: the machine's camera. The bundled models are our own synthetic ones: they answer the painted"
              " scenes of tools/LivenessScene, not real faces, so expect the check not to pass with a real face"
              " unless you install models of your own (README, \"Models\").");
    } else {
        user_ = std::make_shared<PaintedUser>();
        std::weak_ptr<PaintedUser> user = user_;
        CameraProvider::setShared(CameraProvider::paintedFrontCamera([user]() -> CVPixelBufferRef {
            auto painter = user.lock();
            return painter ? FrameSource::pixelBufferWithBGRA(480, 640, painter->paintBGRA()) : CVPixelBufferRef();
        }));
        print("camera: the painted user (a painted face that follows the prompts on screen)");
    }

    // The host's own screen in the key window, shown in a window on the display.
    window_ = std::make_shared<Window>();
    home_ = std::make_shared<HomeScreen>();
    window_->setRootViewController(home_);
    window_->makeKeyAndVisible();
    windowHost_ = WindowHost::create("Ombrix demo");
    if (!windowHost_) return fail("the display could not show a window");
    windowHost_->setCloseHandler([this] {
        print("window closed");
        RunLoop::main().stop();
    });

    std::filesystem::create_directories(options_.picturesDir);
    sdkLog_ = std::make_unique<Log::Capture>(options_.verbose ? Log::Capture::Echo::Yes : Log::Capture::Echo::No);
    eyes_ = std::make_unique<RunLoop::Timer>([this] {
        if (user_) user_->look();
        watchScreen();
    });
    eyes_->startRepeating(0.1);
    print("host: start URL " + startURL_);
    return true;
}

bool DemoHost::hasFrontCamera()
{
    const auto cameras = CaptureDevice::devicesWithMediaType(MediaType::Video);
    return std::any_of(cameras.begin(), cameras.end(), [](const std::shared_ptr<CaptureDevice>& camera) {
        return camera && camera->position() == CaptureDevicePosition::Front;
    });
}

std::string DemoHost::startURL() const { return startURL_; }

std::vector<std::string> DemoHost::visibleTexts() const
{
    std::vector<std::string> texts;
    collectTexts(Application::sharedApplication().keyWindow(), texts);
    return texts;
}

void DemoHost::watchScreen()
{
    // The person picks the first phone number that a contact picker shows, after a look at it.
    // A picker that takes another's place, even with no look in between that sees none, shows
    // rows of its own: the person looks at it anew.
    auto row = firstContactRow(Application::sharedApplication().keyWindow());
    if (!row) {
        rowToTap_.reset();
    } else if (row != rowToTap_.lock() && (!mayTapContact_ || mayTapContact_())) {
        rowToTap_ = row;
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<Button> weakRow = row;
        // Once the picker has slid in.
        RunLoop::main().dispatchAfter(ViewController::kTransitionDuration + 0.3, [this, alive] {
            if (alive.lock()) takePicture("contact-picker.png");
        });
        RunLoop::main().dispatchAfter(1.0, [this, alive, weakRow] {
            auto target = weakRow.lock();
            auto window = Application::sharedApplication().keyWindow();
            if (!alive.lock() || !target || !window) return;
            if (mayTapContact_ && !mayTapContact_()) {
                rowToTap_.reset(); // held: planned again at a later look
                return;
            }
            const Rect frame = target->convertRectToView(target->bounds(), window.get());
            print("user: taps \"" + target->titleLabel()->text().value_or("") + "\"");
            window->sendTap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
        });
    }

    watchHUDs();

    auto texts = visibleTexts();
    if (texts == lastTexts_) return;
    PaintedUser::Action prompt = PaintedUser::Action::None;
    for (const auto& text : texts) {
        if (std::find(lastTexts_.begin(), lastTexts_.end(), text) == lastTexts_.end()) print("screen: " + text);
        if (prompt == PaintedUser::Action::None) prompt = PaintedUser::actionForPrompt(text);
    }
    const PaintedUser::Action previousPrompt = lastPrompt_;
    lastPrompt_ = prompt;
    lastTexts_ = texts;
    if (prompt != PaintedUser::Action::None && prompt != previousPrompt) {
        char name[64];
        std::snprintf(name, sizeof name, "capture-%02d-%s.png", ++pictureCount_, slug(prompt).c_str());
        std::weak_ptr<bool> alive = alive_;
        const std::string file = name;
        RunLoop::main().dispatchAfter(0.2, [this, alive, file] {
            if (alive.lock()) takePicture(file);
        });
    }
}

void DemoHost::watchHUDs()
{
    // A new toast or loading indicator is pictured while it shows: a loading indicator once it
    // has faded in (the demo's gateway holds the upload a second), a toast (1.5 s or more) late
    // in its time, as the page under it may take a moment to be painted again.
    std::vector<std::shared_ptr<ProgressHUD>> huds;
    collectHUDs(Application::sharedApplication().keyWindow(), huds);
    std::erase_if(hudsSeen_, [](const std::weak_ptr<ProgressHUD>& seen) { return seen.expired(); });
    for (const auto& hud : huds) {
        const bool seen = std::any_of(hudsSeen_.begin(), hudsSeen_.end(),
                                      [&](const std::weak_ptr<ProgressHUD>& known) { return known.lock() == hud; });
        if (seen) continue;
        hudsSeen_.push_back(hud);
        char name[64];
        if (hud->mode() == ProgressHUD::Mode::Text) {
            std::snprintf(name, sizeof name, "toast-%02d.png", ++toastCount_);
            print("screen: toast \"" + (hud->detailsLabel() ? hud->detailsLabel()->text().value_or("") : std::string()) + "\"");
        } else {
            std::snprintf(name, sizeof name, "loading-indicator-%02d.png", ++loadingCount_);
            print("screen: loading indicator");
        }
        std::weak_ptr<bool> alive = alive_;
        const std::string file = name;
        const double after = hud->mode() == ProgressHUD::Mode::Text ? 1.1 : ProgressHUD::kFadeDuration + 0.2;
        RunLoop::main().dispatchAfter(after, [this, alive, file] {
            if (alive.lock()) takePicture(file);
        });
    }
}

void DemoHost::onPageReport(const nlohmann::json& report)
{
    const std::string event = report.value("event", std::string());
    std::weak_ptr<bool> alive = alive_;
    // The page is pictured while the person looks at it (demo/web/flow.js waits 2 s before the
    // face check), late in that pause, once the web engine has painted it.
    if (event == "loaded")
        RunLoop::main().dispatchAfter(1.5, [this, alive] {
            if (alive.lock()) takePicture("page-before.png");
        });
    // The page after the contact's answer, once the page has painted it (the page says so).
    if (event == "contact-shown" && !pageAfter_) {
        const auto& detail = report.contains("detail") ? report["detail"] : nlohmann::json();
        const bool fits = detail.is_object() && detail.value("scrollWidth", -1) >= 0 &&
                          detail.value("scrollWidth", -1) <= detail.value("width", -1);
        pageAfter_ = PageAfter{};
        pageAfter_->fits = fits;
        if (!fits) print("page: wider than the window, it scrolls sideways: " + detail.dump());
        const auto& box = detail.is_object() && detail.contains("box") ? detail["box"] : nlohmann::json();
        std::array<int, 3> colour{};
        if (box.is_object() &&
            std::sscanf(box.value("colour", std::string()).c_str(), "rgb(%d, %d, %d)", &colour[0], &colour[1], &colour[2]) == 3) {
            pageAfter_->boxColour = colour;
            pageAfter_->boxArea = box.value("width", 0.0) * box.value("height", 0.0);
        }
        pictureThePageWhenClear();
    }
}

void DemoHost::pictureThePageWhenClear()
{
    // Taken when nothing lies over the page: the picker has left (no transition under way) and no
    // toast or loading indicator is in the window. A toast leaves the tree when it has faded out,
    // so the host looks again at each change of the tree until then.
    std::weak_ptr<bool> alive = alive_;
    ViewController::afterTransitions([this, alive] {
        if (!alive.lock() || !pageAfter_ || pageAfter_->taken) return;
        std::vector<std::shared_ptr<ProgressHUD>> huds;
        collectHUDs(Application::sharedApplication().keyWindow(), huds);
        if (!huds.empty()) {
            if (!treeObserver_)
                treeObserver_ = ViewTree::addObserver([this, alive] {
                    // Never inside the change itself: the tree is looked at once it has settled.
                    if (lookAgainScheduled_) return;
                    lookAgainScheduled_ = true;
                    RunLoop::main().dispatch([this, alive] {
                        if (!alive.lock()) return;
                        lookAgainScheduled_ = false;
                        pictureThePageWhenClear();
                    });
                });
            return;
        }
        if (treeObserver_) {
            ViewTree::removeObserver(treeObserver_);
            treeObserver_ = 0;
        }
        pageAfter_->taken = true;
        pictureThePageOnceDrawn(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    });
}

void DemoHost::pictureThePageOnceDrawn(std::chrono::steady_clock::time_point until)
{
    // The page's report comes after its own frames, but the window may still show an older
    // drawing of the page for a moment: the picture is taken again, a frame or so later, until
    // it shows the chosen contact's box (a quarter of its area in its colour is enough: the text
    // covers part of it), or the time is up.
    auto shot = windowHost_ ? windowHost_->screenshot() : nullptr;
    int inColour = 0;
    if (shot && pageAfter_->boxColour) {
        const auto& want = *pageAfter_->boxColour;
        for (int y = 0; y < shot->height(); ++y)
            for (int x = 0; x < shot->width(); ++x) {
                const uint8_t* p = shot->pixelAt(x, y);
                inColour += std::abs(p[0] - want[0]) <= 3 && std::abs(p[1] - want[1]) <= 3 && std::abs(p[2] - want[2]) <= 3;
            }
    }
    pageAfter_->drawn = pageAfter_->boxArea > 0 && inColour >= pageAfter_->boxArea / 4;
    if (!pageAfter_->drawn && shot && std::chrono::steady_clock::now() < until) {
        std::weak_ptr<bool> alive = alive_;
        RunLoop::main().dispatchAfter(0.05, [this, alive, until] {
            if (alive.lock()) pictureThePageOnceDrawn(until);
        });
        return;
    }
    std::vector<std::shared_ptr<ProgressHUD>> huds;
    collectHUDs(Application::sharedApplication().keyWindow(), huds);
    pageAfter_->clear = pagePresented() && huds.empty();
    if (!pageAfter_->drawn) print("page: the picture after the contact's answer does not show the contact");
    takePicture("page-after.png", shot);
}

bool DemoHost::pagePresented() const
{
    // The flow's screen over the home screen, staying, with nothing presented over it.
    auto flow = home_ ? home_->presentedViewController() : nullptr;
    return flow && !flow->isBeingDismissed() && !flow->presentedViewController();
}

void DemoHost::takePicture(const std::string& name, ImageRef shot)
{
    const std::string path = (std::filesystem::path(options_.picturesDir) / name).string();
    // The window as the display shows it to a person: the page drawn by the web engine, and
    // whatever lies above it. No window on a display: the tree as the renderer draws it.
    if (!shot && windowHost_) shot = windowHost_->screenshot();
    else if (!shot && window_) shot = Renderer::imageWithView(*window_, window_->bounds().size);
    bool saved = false;
    if (auto png = PNGRepresentation(shot)) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        saved = static_cast<bool>(file.flush());
    }
    if (saved && std::find(pictures_.begin(), pictures_.end(), path) == pictures_.end()) pictures_.push_back(path);
}

void DemoHost::hostCallback(const std::optional<nlohmann::json>& object)
{
    print("host callback: " + (object ? object->dump() : std::string("nil")));
    callbackCame_ = true;
    callbackObject_ = object;
    if (finishing_) return;
    finishing_ = true;
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main().dispatchAfter(1.0, [this, alive] {
        if (!alive.lock()) return;
        takePicture("host-after.png");
        RunLoop::main().stop();
    });
}

int DemoHost::run()
{
    RunLoop::Timer deadline([this] {
        print("host: no host callback within " + std::to_string(int(options_.timeoutSeconds)) + " seconds");
        RunLoop::main().stop();
    });
    deadline.startOneShot(options_.timeoutSeconds);
    RunLoop::main().run();
    deadline.stop();
    eyes_.reset();

    const std::string logPath = (std::filesystem::path(options_.picturesDir) / "sdk.log").string();
    if (sdkLog_) {
        std::ofstream(logPath) << sdkLog_->text();
        sdkLog_.reset();
    }

    // The outcome, as the page and the host saw it.
    bool code1 = false, photoServed = false, photoShown = false;
    std::string url;
    if (gateway_) {
        // The page sends each report on its own request: they may arrive in any order.
        const auto reports = gateway_->pageReports();
        for (const auto& report : reports) {
            const auto& detail = report.contains("detail") ? report["detail"] : nlohmann::json();
            if (report.value("event", std::string()) == "face-answer" && detail.is_object() &&
                detail.value("code", 0) == 1 && detail.contains("url") && detail["url"].is_string()) {
                code1 = true;
                url = detail["url"];
                photoServed = gateway_->servesPhoto(url);
            }
        }
        for (const auto& report : reports) {
            const auto& detail = report.contains("detail") ? report["detail"] : nlohmann::json();
            if (report.value("event", std::string()) == "photo-shown" && detail.is_object() &&
                detail.value("url", std::string()) == url && !url.empty())
                photoShown = true;
        }
    }
    const bool closeData = callbackCame_ && callbackObject_ && callbackObject_->is_object() &&
                           callbackObject_->value("result", std::string()) == "verified";

    print("pictures and the SDK's log are in " + std::filesystem::absolute(options_.picturesDir).string() + ":");
    for (const auto& picture : pictures_) print("  " + std::filesystem::path(picture).filename().string());
    print("  sdk.log");
    if (!gateway_) {
        print(callbackCame_ ? "done: the host callback came (a real gateway: the page's answers are its own)"
                            : "not done: no host callback");
        return callbackCame_ ? 0 : 1;
    }
    auto mark = [](bool ok) { return ok ? "yes" : "NO"; };
    print(std::string("check: the page received code 1 with a photo URL: ") + mark(code1) + (url.empty() ? "" : " (" + url + ")"));
    print(std::string("check: the gateway serves that photo: ") + mark(photoServed));
    print(std::string("check: the page showed the photo: ") + mark(photoShown));
    print(std::string("check: the host received the page's close data: ") + mark(closeData));
    // The page after the contact's answer: pictured with nothing over it (and so unlike every
    // toast's picture), and as wide as the window.
    const std::string pageAfterPath = (std::filesystem::path(options_.picturesDir) / "page-after.png").string();
    bool pageAfterClear = pageAfter_ && pageAfter_->taken && pageAfter_->clear &&
                          std::find(pictures_.begin(), pictures_.end(), pageAfterPath) != pictures_.end();
    for (const auto& picture : pictures_)
        if (pageAfterClear && std::filesystem::path(picture).filename().string().rfind("toast-", 0) == 0)
            pageAfterClear = !sameFileContents(picture, pageAfterPath);
    const bool pageFits = pageAfter_ && pageAfter_->fits;
    const bool pageAfterDrawn = pageAfter_ && pageAfter_->taken && pageAfter_->drawn;
    print(std::string("check: the page after the contact's answer was pictured with no toast over it: ") +
          mark(pageAfterClear));
    print(std::string("check: that picture shows the contact the page drew: ") + mark(pageAfterDrawn));
    print(std::string("check: the page does not scroll sideways: ") + mark(pageFits));
    const bool ok = code1 && photoServed && photoShown && closeData && pageAfterClear && pageAfterDrawn && pageFits;
    print(ok ? "demo: the whole face flow ran" : "demo: the face flow did not finish");
    return ok ? 0 : 1;
}

} // namespace ombrix::demo
