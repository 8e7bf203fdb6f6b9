/*
 * Runs camera frame sources and routes their frames to outputs and observers. Public calls change
 * inputs, outputs, preset or the running wish under mutex_ and then call applyLocked(). That call
 * returns early inside a configuration block. Otherwise it rebuilds the Router's routes, stops
 * what should not run, and starts a source for each input that has none. Frames travel from a
 * source's thread through the Router, which has its own mutex, so delivery never waits on the
 * session lock. stopAllLocked() ends output deliveries before stopping sources.
 */
#include "Platform/Media/CaptureSession.hpp"

#include "Platform/Foundation/Log.hpp"

#include <algorithm>
#include <utility>

namespace ombrix {

namespace {

struct PresetSize {
    const char* name;
    int width;
    int height;
};

// Lookup is by string content. High and 1280x720 share one size; Medium gives 480 x 360.
constexpr PresetSize kPresets[] = {
    {CaptureSessionPresetHigh, 1280, 720},
    {CaptureSessionPresetMedium, 480, 360},
    {CaptureSessionPresetLow, 192, 144},
    {CaptureSessionPreset352x288, 352, 288},
    {CaptureSessionPreset640x480, 640, 480},
    {CaptureSessionPreset1280x720, 1280, 720},
    {CaptureSessionPreset1920x1080, 1920, 1080},
};

} // namespace

// Where a camera's frames go: the connections of the session's outputs and the frame
// observers. Frame sources call it on their own threads, so it has a lock of its own and never
// touches the session's.
struct CaptureSession::Router {
    struct Route {
        const CaptureDeviceInput* input;
        std::weak_ptr<CaptureOutput> output;
        std::shared_ptr<CaptureConnection> connection;
    };

    void setRoutes(std::vector<Route> next)
    {
        std::lock_guard lock(mutex);
        routes = std::move(next);
    }

    // Routes and observers are copied under the lock and called after it is released, so a
    // callback can add or remove observers without deadlocking on the Router's mutex.
    void dispatch(const CaptureDeviceInput* input, const CVPixelBufferRef& frame, CMTime timestamp,
                  CaptureVideoOrientation orientation, bool mirrored)
    {
        std::vector<Route> targets;
        std::vector<std::weak_ptr<CaptureSessionFrameObserver>> watchers;
        {
            std::lock_guard lock(mutex);
            for (const auto& route : routes) {
                if (route.input == input)
                    targets.push_back(route);
            }
            watchers = observers;
        }
        for (const auto& route : targets) {
            // The output is held weakly, so an output released elsewhere gets no frame.
            auto output = route.output.lock();
            // A connection that is disabled skips its output, but frame observers still see the
            // frame.
            if (output && route.connection->isEnabled())
                output->sessionDidCaptureFrame(frame, timestamp, route.connection, orientation, mirrored);
        }
        for (const auto& weak : watchers) {
            if (auto observer = weak.lock())
                observer->sessionDidCaptureFrame(frame, timestamp, orientation, mirrored);
        }
    }

    std::mutex mutex;
    std::vector<Route> routes;                                       // guarded by mutex
    std::vector<std::weak_ptr<CaptureSessionFrameObserver>> observers; // guarded by mutex
};

std::shared_ptr<CaptureSession> CaptureSession::create()
{
    return std::make_shared<CaptureSession>(Token {});
}

CaptureSession::CaptureSession(Token)
    : router_(std::make_shared<Router>())
{
}

CaptureSession::~CaptureSession()
{
    std::lock_guard lock(mutex_);
    wantsRunning_ = false;
    // Clears wantsRunning_ first, then stops all sources. Inputs and outputs are then freed for
    // use by another session.
    stopAllLocked();
    for (auto& input : inputs_)
        input->inSession_ = false;
    for (auto& output : outputs_) {
        output->removeConnectionsTo(nullptr);
        output->setInSession(false);
    }
}

std::string CaptureSession::sessionPreset() const
{
    std::lock_guard lock(mutex_);
    return preset_;
}

bool CaptureSession::presetSize(const std::string& preset, int& width, int& height)
{
    for (const auto& known : kPresets) {
        if (preset == known.name) {
            width = known.width;
            height = known.height;
            return true;
        }
    }
    return false;
}

bool CaptureSession::canSetSessionPreset(const std::string& preset) const
{
    int width = 0;
    int height = 0;
    return presetSize(preset, width, height);
}

bool CaptureSession::setSessionPreset(const std::string& preset)
{
    // The preset is validated before the lock is taken, so preset_ only ever holds a name from
    // kPresets.
    if (!canSetSessionPreset(preset)) {
        OB_NSLOG("CaptureSession: unknown preset %s refused", preset.c_str());
        return false;
    }
    std::lock_guard lock(mutex_);
    preset_ = preset;
    return true;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const
{
    if (!input || input->inSession_)
        return false;
    std::lock_guard lock(mutex_);
    // Devices are compared by pointer identity, so two inputs wrapping the same camera object
    // cannot coexist.
    return std::none_of(inputs_.begin(), inputs_.end(),
        [&](const auto& existing) { return existing->device() == input->device(); });
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input)
{
    // canAddInput takes and releases the lock itself, so the check and the insert below run under
    // separate locks.
    if (!canAddInput(input)) {
        OB_NSLOG("CaptureSession: input refused");
        return;
    }
    std::lock_guard lock(mutex_);
    input->inSession_ = true;
    inputs_.push_back(input);
    // Each output gets one connection per input; addOutput builds the mirror pairs, so every input
    // and output pair is linked.
    for (auto& output : outputs_)
        output->addConnection(std::make_shared<CaptureConnection>(input, output));
    applyLocked();
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input)
{
    std::lock_guard lock(mutex_);
    auto it = std::find(inputs_.begin(), inputs_.end(), input);
    if (it == inputs_.end())
        return;
    // Connections are dropped before applyLocked, so the rebuilt routes no longer carry this
    // input, and its source is stopped if running.
    for (auto& output : outputs_)
        output->removeConnectionsTo(input.get());
    inputs_.erase(it);
    input->inSession_ = false;
    applyLocked();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const
{
    std::lock_guard lock(mutex_);
    return inputs_;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const
{
    return output && !output->isInSession();
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output)
{
    if (!canAddOutput(output)) {
        OB_NSLOG("CaptureSession: output refused");
        return;
    }
    std::lock_guard lock(mutex_);
    output->setInSession(true);
    outputs_.push_back(output);
    for (auto& input : inputs_)
        output->addConnection(std::make_shared<CaptureConnection>(input, output));
    applyLocked();
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output)
{
    std::lock_guard lock(mutex_);
    auto it = std::find(outputs_.begin(), outputs_.end(), output);
    if (it == outputs_.end())
        return;
    // Delivery stops before the output leaves, so the output gets its stop call while it is still
    // in the session.
    if (delivering_.erase(output.get()))
        output->sessionDidStopDelivering();
    outputs_.erase(it);
    // The routes go before the output leaves, whatever the configuration depth.
    std::vector<Router::Route> routes;
    for (auto& remaining : outputs_) {
        for (auto& connection : remaining->connections())
            routes.push_back({connection->input().get(), remaining, connection});
    }
    // The routes are rebuilt here rather than left to applyLocked, which skips the rebuild inside
    // a configuration block. Without this, frames would still reach the departing output.
    router_->setRoutes(std::move(routes));
    output->removeConnectionsTo(nullptr);
    output->setInSession(false);
    applyLocked();
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const
{
    std::lock_guard lock(mutex_);
    return outputs_;
}

void CaptureSession::beginConfiguration()
{
    std::lock_guard lock(mutex_);
    ++configurationDepth_;
}

void CaptureSession::commitConfiguration()
{
    std::lock_guard lock(mutex_);
    // An unmatched commit is ignored. Example: begin, begin, commit leaves depth 1 and applies
    // nothing; the second commit applies.
    if (configurationDepth_ == 0)
        return;
    --configurationDepth_;
    applyLocked();
}

void CaptureSession::startRunning()
{
    std::lock_guard lock(mutex_);
    // A second start is a no-op, so sources are never started twice.
    if (wantsRunning_)
        return;
    wantsRunning_ = true;
    applyLocked();
}

void CaptureSession::stopRunning()
{
    std::lock_guard lock(mutex_);
    if (!wantsRunning_)
        return;
    wantsRunning_ = false;
    stopAllLocked();
}

bool CaptureSession::isRunning() const
{
    std::lock_guard lock(mutex_);
    return wantsRunning_;
}

void CaptureSession::addFrameObserver(const std::weak_ptr<CaptureSessionFrameObserver>& observer)
{
    // An already-expired observer is not stored; removal also prunes expired entries.
    if (observer.expired())
        return;
    std::lock_guard lock(router_->mutex);
    router_->observers.push_back(observer);
}

void CaptureSession::removeFrameObserver(const CaptureSessionFrameObserver* observer)
{
    std::lock_guard lock(router_->mutex);
    std::erase_if(router_->observers, [observer](const auto& weak) {
        auto locked = weak.lock();
        return !locked || locked.get() == observer;
    });
}

void CaptureSession::stopAllLocked()
{
    // Deliveries first, so that nothing a source still hands over reaches a delegate.
    for (auto& output : outputs_) {
        // The erase is tested per output so each output hears stopDelivering only once, however
        // many times stop runs.
        if (delivering_.erase(output.get()))
            output->sessionDidStopDelivering();
    }
    delivering_.clear();
    for (auto& [input, running] : sources_)
        running.source->stop();
    sources_.clear();
}

void CaptureSession::applyLocked()
{
    if (configurationDepth_ > 0)
        return;

    std::vector<Router::Route> routes;
    for (auto& output : outputs_) {
        for (auto& connection : output->connections())
            routes.push_back({connection->input().get(), output, connection});
    }
    router_->setRoutes(std::move(routes));

    // Routes are still rebuilt above when not running, so a later start finds them current.
    if (!wantsRunning_) {
        stopAllLocked();
        return;
    }

    // Cameras that left the session stop.
    for (auto it = sources_.begin(); it != sources_.end();) {
        const bool present = std::any_of(inputs_.begin(), inputs_.end(),
            [&](const auto& input) { return input.get() == it->first; });
        if (present) {
            ++it;
        } else {
            it->second.source->stop();
            it = sources_.erase(it);
        }
    }
    for (auto& output : outputs_) {
        // insert reports whether the output is new to the set, so sessionDidStartDelivering fires
        // once per run.
        if (delivering_.insert(output.get()).second)
            output->sessionDidStartDelivering();
    }

    FrameRequest request;
    // The result is ignored because preset_ is always a known name.
    presetSize(preset_, request.width, request.height);
    for (auto& input : inputs_) {
        // Inputs already running keep their source; only new inputs start, which lets a camera
        // join a running session.
        if (sources_.count(input.get()))
            continue;
        const auto& device = input->device();
        request.frameDuration = device->activeVideoMinFrameDuration();
        std::unique_ptr<FrameSource> source = device->makeFrameSource();
        bool started = false;
        if (source) {
            const CaptureDeviceInput* key = input.get();
            const CaptureVideoOrientation orientation = source->nativeOrientation();
            const bool mirrored = source->nativelyMirrored();
            // The lambda holds router_ by shared pointer, so the Router stays alive while a source
            // still runs its handler. The input pointer serves only as a routing key.
            started = source->start(request, [router = router_, key, orientation, mirrored](
                                                 const CVPixelBufferRef& frame, CMTime timestamp) {
                router->dispatch(key, frame, timestamp, orientation, mirrored);
            });
        }
        if (!started) {
            OB_NSLOG("CaptureSession: the camera %s could not start; the session does not run",
                device->localizedName().c_str());
            // One failed camera stops every source and clears wantsRunning_, so isRunning()
            // reports false.
            wantsRunning_ = false;
            stopAllLocked();
            return;
        }
        sources_[input.get()] = RunningSource {std::move(source)};
    }
}

} // namespace ombrix
