/*
 * Holds the SDK's process-wide instance and its everyday services. The instance is made lazily
 * under a mutex and handed out as a shared pointer. The loading indicator is counted: nested show
 * calls reuse one HUD, and only the matching number of hide calls removes it. Toasts are kept as
 * weak pointers, so the host callback can take every toast of the flow off the window before it
 * runs. Registered start URLs widen the domain gate that gatewayBaseAllowed checks.
 */
#include "Classes/Ombrix.hpp"

#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Net/URLComponents.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/Window.hpp"

#include <algorithm>
#include <utility>
#include <mutex>

namespace {

// Taken by shareInstance, existingInstance and resetProcessStateForTesting, so a first use on two
// threads still makes only one instance.
std::mutex g_sharedMutex;
std::shared_ptr<Ombrix> g_shared; // guarded by g_sharedMutex

} // namespace

// Defined with the clock offset (Ombrix+ServerTime.cpp).
void ombrixResetServerTimeForTesting();

// The device id is fixed at construction, so deviceId returns the same text for the life of this
// instance.
Ombrix::Ombrix() : deviceId_(ombrix::UUID().UUIDString())
{
    // The SDK's screens are drawn by the platform's renderer: the capture screen's snapshots and
    // the labels' text measure need it whether or not the host shows a window.
    ombrix::Renderer::install();
}

Ombrix::~Ombrix() = default;

std::shared_ptr<Ombrix> Ombrix::shareInstance()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_shared<Ombrix>();
    return g_shared;
}

// Unlike shareInstance, this returns null rather than creating the instance when none exists yet.
std::shared_ptr<Ombrix> Ombrix::existingInstance()
{
    std::lock_guard lock(g_sharedMutex);
    return g_shared;
}

std::string Ombrix::deviceId()
{
    auto sdk = shareInstance();
    // The id is regenerated only when empty; the constructor always sets one, so this normally
    // returns the stored text.
    if (sdk->deviceId_.empty())
        sdk->deviceId_ = ombrix::UUID().UUIDString();
    return sdk->deviceId_;
}

std::string Ombrix::livenessVersion() { return NVLivenessDetetorManager::getSDKVersion(); }

void Ombrix::setPresentMode(bool presentMode) { shareInstance()->setNeedPresentVC(presentMode); }

bool Ombrix::presentMode() { return shareInstance()->needPresentVC(); }

void Ombrix::showLoading() { shareInstance()->instanceShowLoading(); }

void Ombrix::hideLoading() { shareInstance()->instanceHideLoading(); }

namespace {

// A HUD over the key window with the SDK's dark look (none in the tree when no window is key).
std::shared_ptr<ombrix::ProgressHUD> showDarkHUD(bool solidBlack)
{
    auto hud = ombrix::ProgressHUD::showHUDAddedTo(ombrix::Application::sharedApplication().keyWindow(), true);
    hud->bezel()->setAlpha(0.6);
    if (solidBlack) {
        hud->setContentColor(ombrix::Color::whiteColor());
        hud->setBezelStyle(ombrix::ProgressHUD::BezelStyle::SolidColor);
        hud->bezel()->setBackgroundColor(ombrix::Color::blackColor());
    }
    return hud;
}

} // namespace

// A HUD counts as shown only while it exists and is neither finished nor hidden, so a HUD
// dismissed by other means starts a new count.
bool Ombrix::loadingShown() const { return loadingHUD_ && !loadingHUD_->isFinished() && !loadingHUD_->isHidden(); }

void Ombrix::instanceShowLoading()
{
    // If no HUD is showing, a new one is made and the count restarts at 1; otherwise the count
    // only grows. For example, show, show, hide leaves the count at 1 and the HUD stays up.
    if (!loadingShown()) {
        loadingHUD_ = showDarkHUD(true);
        hudCount_ = 1;
    } else {
        hudCount_ += 1;
    }
    loadingHUD_->setRemoveFromSuperViewOnHide(true);
    loadingHUD_->setMode(ombrix::ProgressHUD::Mode::Indeterminate);
}

// Shares the count and the HUD with instanceShowLoading. An indicator already showing switches to
// the annular mode and keeps its existing look.
void Ombrix::showLoadingWithProgress(float progress)
{
    if (!loadingShown()) {
        loadingHUD_ = showDarkHUD(false);
        hudCount_ = 1;
    } else {
        hudCount_ += 1;
    }
    loadingHUD_->setRemoveFromSuperViewOnHide(true);
    loadingHUD_->setMode(ombrix::ProgressHUD::Mode::AnnularDeterminate);
    loadingHUD_->setProgress(progress);
}

void Ombrix::instanceHideLoading()
{
    hudCount_ -= 1;
    // The HUD goes only when the count reaches exactly zero. Resetting the pointer makes the next
    // show create a fresh HUD.
    if (hudCount_ == 0 && loadingHUD_) {
        loadingHUD_->hideAnimated(true);
        loadingHUD_->removeFromSuperview();
        loadingHUD_.reset();
    }
}

void Ombrix::showToastText(const std::string& text, double duration)
{
    auto hud = showDarkHUD(true);
    hud->setRemoveFromSuperViewOnHide(true);
    hud->setMode(ombrix::ProgressHUD::Mode::Text);
    hud->detailsLabel()->setText(text);
    // Layout is forced before the delayed hide, so the text is measured while the toast is on
    // screen for `duration` seconds.
    hud->setNeedsLayout();
    hud->layoutIfNeeded();
    hud->hideAnimated(true, duration);
    auto sdk = shareInstance();
    // Entries whose toast was released or has left the window are pruned first, so the list holds
    // only toasts still on screen.
    std::erase_if(sdk->toasts_, [](const std::weak_ptr<ombrix::ProgressHUD>& toast) {
        auto shown = toast.lock();
        return !shown || !shown->superview();
    });
    sdk->toasts_.push_back(hud);
}

void Ombrix::callHostCallback(const std::optional<nlohmann::json>& object)
{
    auto sdk = shareInstance();
    // The host's own screen comes back: no toast of the flow is left over it.
    for (const auto& toast : std::exchange(sdk->toasts_, {}))
        if (auto shown = toast.lock())
            shown->removeFromSuperview();
    // A copy of the callback is called, so the callback may replace the stored one while it runs.
    if (const auto callback = sdk->callback())
        callback(object);
}

void Ombrix::registerStartURL(const std::string& url)
{
    // Duplicate URLs are ignored, so each start URL is checked once by gatewayBaseAllowed.
    if (std::find(startURLs_.begin(), startURLs_.end(), url) == startURLs_.end())
        startURLs_.push_back(url);
}

bool Ombrix::gatewayBaseAllowed(const std::string& base) const
{
    auto url = ombrix::URLComponents::parse(base);
    // Unparsable text, any scheme other than http or https, and a URL without a host are all
    // refused.
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->host())
        return false;
    if (OBDomainGate::allows(std::nullopt, url->host()))
        return true; // one of the product's web domains
    return std::any_of(startURLs_.begin(), startURLs_.end(),
                       [&](const std::string& start) { return OBDomainGate::allows(start, url->host()); });
}

void Ombrix::resetProcessStateForTesting()
{
    {
        // Only the global reference is dropped; holders of the old instance keep it alive until
        // they release it.
        std::lock_guard lock(g_sharedMutex);
        g_shared.reset();
    }
    ombrixResetServerTimeForTesting();
}
