/*
 * Builds camera objects from a provider's description, lists the provider's cameras, and keeps
 * each camera's active frame durations. The nesting configuration-lock count and both active
 * durations share one mutex. A setter first checks the duration against the format's frame-rate
 * ranges and then stores it only while at least one configuration lock is held. The format never
 * changes after construction, so its ranges are read without locking.
 */
#include "Platform/Media/CaptureDevice.hpp"

#include "Platform/Foundation/Log.hpp"
#include "Platform/Media/CameraProvider.hpp"

#include <utility>

namespace ombrix {

// Durations are reciprocals of rates, so the fastest rate gives the shortest duration:
// fromRates(1, 30) yields minFrameDuration 1/30 s and maxFrameDuration 1/1 s.
FrameRateRange FrameRateRange::fromRates(int minRate, int maxRate)
{
    FrameRateRange range;
    // A non-positive minimum, or a maximum below the minimum, returns a range whose durations stay
    // kCMTimeInvalid, which make() then refuses.
    if (minRate <= 0 || maxRate < minRate)
        return range;
    range.minFrameRate = minRate;
    range.maxFrameRate = maxRate;
    range.minFrameDuration = CMTimeMake(1, maxRate);
    range.maxFrameDuration = CMTimeMake(1, minRate);
    return range;
}

std::shared_ptr<CaptureDevice> CaptureDevice::make(Description description)
{
    // At least one range is required because defaultDuration() reads the first range without
    // checking.
    if (!description.makeSource || description.frameRateRanges.empty())
        return nullptr;
    for (const auto& range : description.frameRateRanges) {
        if (!CMTimeIsNumeric(range.minFrameDuration) || !CMTimeIsNumeric(range.maxFrameDuration))
            return nullptr;
    }
    return std::make_shared<CaptureDevice>(Token {}, std::move(description));
}

CaptureDevice::CaptureDevice(Token, Description description)
    : description_(std::move(description))
    , format_(description_.frameRateRanges)
{
    activeMin_ = defaultDuration();
    activeMax_ = defaultDuration();
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devices()
{
    auto provider = CameraProvider::shared();
    return provider ? provider->devices() : std::vector<std::shared_ptr<CaptureDevice>> {};
}

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devicesWithMediaType(MediaType type)
{
    std::vector<std::shared_ptr<CaptureDevice>> found;
    // hasMediaType is true only for Video, so an Audio lookup is always empty.
    for (auto& device : devices()) {
        if (device && device->hasMediaType(type))
            found.push_back(device);
    }
    return found;
}

std::shared_ptr<CaptureDevice> CaptureDevice::defaultDeviceWithMediaType(MediaType type)
{
    auto found = devicesWithMediaType(type);
    return found.empty() ? nullptr : found.front();
}

// Each call adds one nesting level; setters need a count above zero.
bool CaptureDevice::lockForConfiguration(Error*)
{
    std::lock_guard lock(mutex_);
    ++locks_;
    return true;
}

void CaptureDevice::unlockForConfiguration()
{
    std::lock_guard lock(mutex_);
    // An unmatched unlock is ignored, so the count never goes negative.
    if (locks_ > 0)
        --locks_;
}

bool CaptureDevice::isLockedForConfiguration() const
{
    std::lock_guard lock(mutex_);
    return locks_ > 0;
}

CMTime CaptureDevice::activeVideoMinFrameDuration() const
{
    std::lock_guard lock(mutex_);
    return activeMin_;
}

CMTime CaptureDevice::activeVideoMaxFrameDuration() const
{
    std::lock_guard lock(mutex_);
    return activeMax_;
}

bool CaptureDevice::setActiveVideoMinFrameDuration(CMTime duration)
{
    return setDuration(duration, activeMin_, "activeVideoMinFrameDuration");
}

bool CaptureDevice::setActiveVideoMaxFrameDuration(CMTime duration)
{
    return setDuration(duration, activeMax_, "activeVideoMaxFrameDuration");
}

bool CaptureDevice::isFrameDurationSupported(CMTime duration) const
{
    if (!CMTimeIsNumeric(duration))
        return false;
    for (const auto& range : format_.videoSupportedFrameRateRanges()) {
        // Inclusive at both ends: with the single range 1 to 30 fps, 1/30 s and 1/1 s pass, 1/60 s
        // fails.
        if (CMTimeCompare(range.minFrameDuration, duration) <= 0 && CMTimeCompare(duration, range.maxFrameDuration) <= 0)
            return true;
    }
    return false;
}

std::unique_ptr<FrameSource> CaptureDevice::makeFrameSource() const
{
    return description_.makeSource();
}

bool CaptureDevice::setDuration(CMTime duration, CMTime& target, const char* name)
{
    // An invalid time asks for the default, so it skips the support check.
    const bool restoreDefault = !CMTimeIsValid(duration);
    if (!restoreDefault && !isFrameDurationSupported(duration)) {
        OB_NSLOG("%s: unsupported frame duration %s refused", name, CMTimeDescription(duration).c_str());
        return false;
    }
    std::lock_guard lock(mutex_);
    if (locks_ == 0) {
        OB_NSLOG("%s: set without lockForConfiguration, refused", name);
        return false;
    }
    target = restoreDefault ? defaultDuration() : duration;
    return true;
}

CMTime CaptureDevice::defaultDuration() const
{
    // The fastest rate of the first range, as a camera starts by default.
    return format_.videoSupportedFrameRateRanges().front().minFrameDuration;
}

} // namespace ombrix
