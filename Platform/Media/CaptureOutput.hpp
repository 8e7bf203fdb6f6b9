#pragma once
// CaptureOutput: what a capture session delivers frames to (CaptureVideoDataOutput.hpp is the
// one kind there is). An output belongs to at most one session; the session gives it one
// connection per camera input.
//
//   auto connection = output->connectionWithMediaType(MediaType::Video);   // null before a camera is in

#include "Platform/Media/CMTime.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"
#include "Platform/Media/CaptureConnection.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace ombrix {

class CaptureSession;

class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    virtual ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    std::vector<std::shared_ptr<CaptureConnection>> connections() const;
    std::shared_ptr<CaptureConnection> connectionWithMediaType(MediaType type) const;

protected:
    CaptureOutput() = default;

private:
    friend class CaptureSession;

    // The session's calls. Frames arrive on the frame source's thread and must only be handed
    // on; start and stop come from the thread that starts or stops the session.
    virtual void sessionDidStartDelivering() {}
    virtual void sessionDidStopDelivering() {}
    virtual void sessionDidCaptureFrame(const CVPixelBufferRef&, CMTime, const std::shared_ptr<CaptureConnection>&,
                                        CaptureVideoOrientation, bool) {}

    bool isInSession() const;
    void setInSession(bool inSession);
    void addConnection(std::shared_ptr<CaptureConnection> connection);
    void removeConnectionsTo(const CaptureDeviceInput* input); // null: all of them

    mutable std::mutex mutex_;
    bool inSession_ = false;                                     // guarded by mutex_
    std::vector<std::shared_ptr<CaptureConnection>> connections_; // guarded by mutex_
};

} // namespace ombrix
