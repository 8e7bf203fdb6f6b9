/*
 * Wraps a camera for a session, or reports DeviceNotConnected through the optional error when the
 * device pointer is null.
 */
#include "Platform/Media/CaptureDeviceInput.hpp"

namespace ombrix {

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(const std::shared_ptr<CaptureDevice>& device,
                                                                              Error* error)
{
    if (!device) {
        fail(error, {AVFoundationErrorDomain, CaptureError::DeviceNotConnected, "Cannot Record"});
        return nullptr;
    }
    return std::make_shared<CaptureDeviceInput>(device);
}

} // namespace ombrix
