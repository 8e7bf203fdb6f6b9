/*
 * Builds immutable frame records that hold an image buffer, a presentation time and a duration. It
 * also answers the free accessor calls, which treat a null sample as having no image and invalid
 * times.
 */
#include "Platform/Media/CMSampleBuffer.hpp"

#include <utility>

namespace ombrix {

CMSampleBuffer::CMSampleBuffer(CVImageBufferRef imageBuffer, CMTime presentationTimeStamp, CMTime duration)
    : imageBuffer_(std::move(imageBuffer))
    , presentationTimeStamp_(presentationTimeStamp)
    , duration_(duration)
{
}

std::shared_ptr<CMSampleBuffer> CMSampleBuffer::create(CVImageBufferRef imageBuffer, CMTime presentationTimeStamp,
                                                       CMTime duration)
{
    return std::make_shared<CMSampleBuffer>(std::move(imageBuffer), presentationTimeStamp, duration);
}

CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& sample)
{
    return sample ? sample->imageBuffer() : nullptr;
}

CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBufferRef& sample)
{
    // An invalid time rather than zero, so a missing sample cannot be taken for one captured at
    // time zero.
    return sample ? sample->presentationTimeStamp() : kCMTimeInvalid;
}

CMTime CMSampleBufferGetDuration(const CMSampleBufferRef& sample)
{
    return sample ? sample->duration() : kCMTimeInvalid;
}

} // namespace ombrix
