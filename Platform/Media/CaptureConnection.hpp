#pragma once
// CaptureConnection: the link a session makes between a camera input and an output, with the
// orientation and mirroring in which the output receives the frames.
//
//   auto connection = output->connectionWithMediaType(MediaType::Video);
//   connection->setVideoOrientation(CaptureVideoOrientation::Portrait);   // 640x480 -> 480x640
//   connection->setVideoMirrored(true);
//
// A new connection delivers frames as a camera sensor gives them: LandscapeRight, not mirrored.
// The session makes a connection for every pair of camera input and video output it holds, as
// soon as both are in it (whichever is added first), and drops it when either leaves. Settings
// may change while frames flow; each frame uses the settings read when it is delivered. All
// calls are thread-safe.

#include "Platform/Media/CaptureDevice.hpp"
#include "Platform/Media/FrameSource.hpp"

#include <memory>
#include <mutex>

namespace ombrix {

class CaptureDeviceInput;
class CaptureOutput;

class CaptureConnection {
public:
    CaptureConnection(std::shared_ptr<CaptureDeviceInput> input, std::weak_ptr<CaptureOutput> output);

    const std::shared_ptr<CaptureDeviceInput>& input() const { return input_; }
    std::shared_ptr<CaptureOutput> output() const { return output_.lock(); }
    bool hasMediaType(MediaType type) const { return type == MediaType::Video; }

    bool isEnabled() const;
    void setEnabled(bool enabled);

    bool isVideoOrientationSupported() const { return true; }
    CaptureVideoOrientation videoOrientation() const;
    void setVideoOrientation(CaptureVideoOrientation orientation);

    bool isVideoMirroringSupported() const { return true; }
    bool isVideoMirrored() const;
    void setVideoMirrored(bool mirrored);

    // The frame as this connection delivers it, from a frame in the source's own orientation.
    CVPixelBufferRef orient(const CVPixelBufferRef& frame, CaptureVideoOrientation sourceOrientation,
                            bool sourceMirrored) const;

private:
    const std::shared_ptr<CaptureDeviceInput> input_;
    const std::weak_ptr<CaptureOutput> output_;

    mutable std::mutex mutex_;
    bool enabled_ = true;                                                   // guarded by mutex_
    CaptureVideoOrientation orientation_ = CaptureVideoOrientation::LandscapeRight; // guarded by mutex_
    bool mirrored_ = false;                                                 // guarded by mutex_
};

} // namespace ombrix
