#pragma once
// CMSampleBuffer: one camera frame as the capture output delivers it: the picture (a pixel
// buffer, which may be absent) and the time at which it was captured.
//
//   CMSampleBufferRef sample = CMSampleBuffer::create(pixelBuffer, CMTimeMake(frame, 30));
//   CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
//   CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);

#include "Platform/Media/CMTime.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"

#include <memory>

namespace ombrix {

class CMSampleBuffer {
public:
    static std::shared_ptr<CMSampleBuffer> create(CVImageBufferRef imageBuffer, CMTime presentationTimeStamp,
                                                  CMTime duration = kCMTimeInvalid);

    const CVImageBufferRef& imageBuffer() const { return imageBuffer_; }
    CMTime presentationTimeStamp() const { return presentationTimeStamp_; }
    CMTime duration() const { return duration_; }

    CMSampleBuffer(CVImageBufferRef imageBuffer, CMTime presentationTimeStamp, CMTime duration);

private:
    const CVImageBufferRef imageBuffer_;
    const CMTime presentationTimeStamp_;
    const CMTime duration_;
};

using CMSampleBufferRef = std::shared_ptr<CMSampleBuffer>;

// Null-safe: a null sample gives a null image buffer and an invalid time.
CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& sample);
CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBufferRef& sample);
CMTime CMSampleBufferGetDuration(const CMSampleBufferRef& sample);

} // namespace ombrix
