#pragma once
// CaptureDevice: a camera as the capture screen sees it: where it sits, which frame rates its
// active format supports, and the frame duration it is configured for (under a configuration
// lock). Frames come from the device's frame source (FrameSource.hpp), made afresh each time a
// running session starts the device.
//
//   std::shared_ptr<CaptureDevice> front;
//   for (auto& device : CaptureDevice::devicesWithMediaType(MediaType::Video))
//       if (device->position() == CaptureDevicePosition::Front) front = device;
//   if (front && front->lockForConfiguration()) {
//       front->setActiveVideoMinFrameDuration(CMTimeMake(1, 30));
//       front->setActiveVideoMaxFrameDuration(CMTimeMake(1, 30));
//       front->unlockForConfiguration();
//   }
//
// Which cameras exist is the business of the camera provider (CameraProvider.hpp), which a host
// or a test sets; without one, the system's cameras are listed (a /dev/video capture node through
// GStreamer), and on a machine without any the lookups answer nothing.
//
// Frame durations. A duration is supported when some range of the active format has
// minFrameDuration <= duration <= maxFrameDuration. The active durations change only while the
// device is locked for configuration and only to a supported duration (or kCMTimeInvalid, which
// restores the default); anything else is refused with a log line and leaves the value as it
// was (the platform would raise an exception here; nothing is thrown across this layer). A
// session reads activeVideoMinFrameDuration when it starts the device: it is the interval of
// painted frames and the frame rate asked of a GStreamer pipeline. All calls are thread-safe.

#include "Platform/Foundation/Error.hpp"
#include "Platform/Media/CMTime.hpp"
#include "Platform/Media/FrameSource.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

enum class MediaType { Video, Audio };

enum class CaptureDevicePosition : int { Unspecified = 0, Back = 1, Front = 2 };

struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    CMTime minFrameDuration = kCMTimeInvalid; // 1 / maxFrameRate
    CMTime maxFrameDuration = kCMTimeInvalid; // 1 / minFrameRate

    // The range of whole frame rates from `minRate` to `maxRate` per second.
    static FrameRateRange fromRates(int minRate, int maxRate);
};

class CaptureDeviceFormat {
public:
    explicit CaptureDeviceFormat(std::vector<FrameRateRange> ranges)
        : ranges_(std::move(ranges))
    {
    }
    const std::vector<FrameRateRange>& videoSupportedFrameRateRanges() const { return ranges_; }

private:
    std::vector<FrameRateRange> ranges_;
};

class CaptureDevice {
public:
    using SourceFactory = std::function<std::unique_ptr<FrameSource>()>;

    // What a camera provider says about a camera it offers.
    struct Description {
        std::string uniqueID;
        std::string localizedName;
        CaptureDevicePosition position = CaptureDevicePosition::Front;
        std::vector<FrameRateRange> frameRateRanges {FrameRateRange::fromRates(1, 30)};
        SourceFactory makeSource;
    };

    // A camera; null without a source factory or without a frame-rate range.
    static std::shared_ptr<CaptureDevice> make(Description description);

    // The cameras of the current camera provider, in its order.
    static std::vector<std::shared_ptr<CaptureDevice>> devices();
    static std::vector<std::shared_ptr<CaptureDevice>> devicesWithMediaType(MediaType type);
    // The first camera offering that media type; null when there is none.
    static std::shared_ptr<CaptureDevice> defaultDeviceWithMediaType(MediaType type);

    const std::string& uniqueID() const { return description_.uniqueID; }
    const std::string& localizedName() const { return description_.localizedName; }
    CaptureDevicePosition position() const { return description_.position; }
    bool hasMediaType(MediaType type) const { return type == MediaType::Video; }
    const CaptureDeviceFormat& activeFormat() const { return format_; }

    // Always granted here (no other application competes for the camera); locks nest.
    bool lockForConfiguration(Error* error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;

    CMTime activeVideoMinFrameDuration() const;
    CMTime activeVideoMaxFrameDuration() const;
    // False (value unchanged) when the device is not locked or the duration is not supported.
    bool setActiveVideoMinFrameDuration(CMTime duration);
    bool setActiveVideoMaxFrameDuration(CMTime duration);
    bool isFrameDurationSupported(CMTime duration) const;

    // A new frame source for this camera (the session's use).
    std::unique_ptr<FrameSource> makeFrameSource() const;

private:
    struct Token {};

public:
    CaptureDevice(Token, Description description);
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

private:
    bool setDuration(CMTime duration, CMTime& target, const char* name);
    CMTime defaultDuration() const;

    const Description description_;
    const CaptureDeviceFormat format_;

    mutable std::mutex mutex_;
    int locks_ = 0;        // guarded by mutex_
    CMTime activeMin_;     // guarded by mutex_
    CMTime activeMax_;     // guarded by mutex_
};

} // namespace ombrix
