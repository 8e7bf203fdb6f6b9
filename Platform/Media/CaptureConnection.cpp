/*
 * Holds a connection's enabled, orientation and mirroring settings under one mutex and applies
 * them to frames through orientFrame. The output is held weakly, so output() returns null once the
 * output is gone.
 */
#include "Platform/Media/CaptureConnection.hpp"

#include <utility>

namespace ombrix {

CaptureConnection::CaptureConnection(std::shared_ptr<CaptureDeviceInput> input, std::weak_ptr<CaptureOutput> output)
    : input_(std::move(input))
    , output_(std::move(output))
{
}

bool CaptureConnection::isEnabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

void CaptureConnection::setEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

CaptureVideoOrientation CaptureConnection::videoOrientation() const
{
    std::lock_guard lock(mutex_);
    return orientation_;
}

void CaptureConnection::setVideoOrientation(CaptureVideoOrientation orientation)
{
    std::lock_guard lock(mutex_);
    orientation_ = orientation;
}

bool CaptureConnection::isVideoMirrored() const
{
    std::lock_guard lock(mutex_);
    return mirrored_;
}

void CaptureConnection::setVideoMirrored(bool mirrored)
{
    std::lock_guard lock(mutex_);
    mirrored_ = mirrored;
}

CVPixelBufferRef CaptureConnection::orient(const CVPixelBufferRef& frame, CaptureVideoOrientation sourceOrientation,
                                           bool sourceMirrored) const
{
    CaptureVideoOrientation orientation;
    bool mirrored;
    {
        // Both settings are copied in one locked step, so a frame never mixes an old orientation
        // with a new mirroring. orientFrame then runs without the mutex, so setters are not kept
        // waiting on it.
        std::lock_guard lock(mutex_);
        orientation = orientation_;
        mirrored = mirrored_;
    }
    return orientFrame(frame, sourceOrientation, sourceMirrored, orientation, mirrored);
}

} // namespace ombrix
