#pragma once
// CaptureDeviceInput: a camera as the input of a capture session.
//
//   Error error;
//   auto input = CaptureDeviceInput::deviceInputWithDevice(CaptureDevice::defaultDeviceWithMediaType(MediaType::Video), &error);
//   if (!input) { ... no camera: error.domain "AVFoundationErrorDomain", code -11814 ... }
//   if (session->canAddInput(input)) session->addInput(input);

#include "Platform/Foundation/Error.hpp"
#include "Platform/Media/CaptureDevice.hpp"

#include <atomic>
#include <memory>

namespace ombrix {

inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";
namespace CaptureError {
inline constexpr long DeviceNotConnected = -11814;
} // namespace CaptureError

class CaptureDeviceInput {
public:
    // Null (and the error filled in when asked for) when there is no device.
    static std::shared_ptr<CaptureDeviceInput> deviceInputWithDevice(const std::shared_ptr<CaptureDevice>& device,
                                                                    Error* error = nullptr);

    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device)
        : device_(std::move(device))
    {
    }

private:
    friend class CaptureSession;
    const std::shared_ptr<CaptureDevice> device_;
    std::atomic<bool> inSession_ {false}; // an input belongs to one session at a time
};

} // namespace ombrix
