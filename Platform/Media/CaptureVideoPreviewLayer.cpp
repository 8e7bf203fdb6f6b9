/*
 * Shows a capture session's newest frame as this layer's contents. A Feed registered as the
 * session's frame observer stores each frame on the camera's thread and keeps at most one update
 * posted to the main run loop at a time. showNewestFrame then takes whichever frame is newest,
 * turns it from its source orientation and mirroring into the layer's, converts BGRA to an RGBA
 * image and sets it as contents. Each setSession builds a new Feed, and an update reads whichever
 * feed the layer holds when it runs.
 */
#include "Platform/Media/CaptureVideoPreviewLayer.hpp"

#include "Platform/Dispatch/RunLoop.hpp"

#include <mutex>
#include <utility>

namespace ombrix {

// Receives the session's frames on the camera's thread and asks the main thread to show the
// newest one.
struct CaptureVideoPreviewLayer::Feed : CaptureSessionFrameObserver {
    // A frame arriving while an update is posted only replaces the stored one; ten frames in one
    // busy main-loop turn yield one update, showing the tenth.
    void sessionDidCaptureFrame(const CVPixelBufferRef& frame, CMTime, CaptureVideoOrientation orientation,
                                bool mirrored) override
    {
        {
            std::lock_guard lock(mutex);
            newest = frame;
            newestOrientation = orientation;
            newestMirrored = mirrored;
            if (updatePosted)
                return;
            updatePosted = true;
        }
        // The task holds the layer weakly, so an update for a destroyed layer does nothing;
        // showNewestFrame clears updatePosted.
        RunLoop::main().dispatch([weak = layer] {
            if (auto layer = weak.lock())
                static_cast<CaptureVideoPreviewLayer*>(layer.get())->showNewestFrame();
        });
    }

    std::weak_ptr<Layer> layer; // set on the main thread before the feed is observed

    std::mutex mutex;
    CVPixelBufferRef newest;                                                        // guarded by mutex
    CaptureVideoOrientation newestOrientation = CaptureVideoOrientation::Portrait; // guarded by mutex
    bool newestMirrored = false;                                                    // guarded by mutex
    bool updatePosted = false;                                                      // guarded by mutex
};

namespace {

// A value outside the three cases falls back to aspect-fit.
ContentMode gravityMode(LayerVideoGravity gravity)
{
    switch (gravity) {
    case LayerVideoGravity::Resize:
        return ContentMode::ScaleToFill;
    case LayerVideoGravity::ResizeAspect:
        return ContentMode::ScaleAspectFit;
    case LayerVideoGravity::ResizeAspectFill:
        return ContentMode::ScaleAspectFill;
    }
    return ContentMode::ScaleAspectFit;
}

// An opaque BGRA frame as the platform image (RGBA; opaque, so premultiplying changes nothing).
ImageRef imageOfFrame(const CVPixelBufferRef& frame)
{
    if (!frame)
        return nullptr;
    // Output rows are packed at width * 4 bytes, while source rows are read at bytesPerRow, which
    // may be wider.
    const size_t width = frame->width();
    const size_t height = frame->height();
    std::vector<uint8_t> rgba(width * height * 4);
    CVPixelBufferLockBaseAddress(frame, kCVPixelBufferLock_ReadOnly);
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(frame));
    if (base) {
        for (size_t y = 0; y < height; ++y) {
            const uint8_t* in = base + y * frame->bytesPerRow();
            uint8_t* out = rgba.data() + y * width * 4;
            for (size_t x = 0; x < width; ++x) {
                // BGRA bytes 0 to 2 are blue, green and red; they are swapped into red, green and
                // blue, and alpha is set to 255.
                out[x * 4 + 0] = in[x * 4 + 2];
                out[x * 4 + 1] = in[x * 4 + 1];
                out[x * 4 + 2] = in[x * 4 + 0];
                out[x * 4 + 3] = 255;
            }
        }
    }
    // Unlocked even when no base address was given, before the null check returns no image.
    CVPixelBufferUnlockBaseAddress(frame, kCVPixelBufferLock_ReadOnly);
    if (!base)
        return nullptr;
    return Image::make(static_cast<int>(width), static_cast<int>(height), std::move(rgba), width * 4);
}

} // namespace

std::shared_ptr<CaptureVideoPreviewLayer> CaptureVideoPreviewLayer::layerWithSession(
    const std::shared_ptr<CaptureSession>& session)
{
    // Made by make_shared first, because setSession calls shared_from_this, which needs the layer
    // to be owned by a shared_ptr already.
    auto layer = std::make_shared<CaptureVideoPreviewLayer>();
    layer->setSession(session);
    return layer;
}

CaptureVideoPreviewLayer::CaptureVideoPreviewLayer()
{
    // Applies the default gravity, ResizeAspect, so the contents mode matches what videoGravity()
    // reports.
    setContentsGravity(gravityMode(videoGravity_));
}

CaptureVideoPreviewLayer::~CaptureVideoPreviewLayer()
{
    // Removing the feed stops the session from calling it; updates it already posted hold the
    // layer weakly and do nothing.
    if (session_ && feed_)
        session_->removeFrameObserver(feed_.get());
}

void CaptureVideoPreviewLayer::setSession(const std::shared_ptr<CaptureSession>& session)
{
    // Setting the same session again keeps the current feed and any frame waiting in it.
    if (session == session_)
        return;
    if (session_ && feed_)
        session_->removeFrameObserver(feed_.get());
    session_ = session;
    // A fresh feed, so that a frame of the old session still on its way is not shown.
    feed_ = std::make_shared<Feed>();
    // Set before addFrameObserver, so the feed knows its layer before its first frame can arrive.
    feed_->layer = std::static_pointer_cast<Layer>(shared_from_this());
    if (session_)
        session_->addFrameObserver(feed_);
    changed();
}

void CaptureVideoPreviewLayer::setVideoGravity(LayerVideoGravity gravity)
{
    videoGravity_ = gravity;
    setContentsGravity(gravityMode(gravity));
}

void CaptureVideoPreviewLayer::setVideoOrientation(CaptureVideoOrientation orientation)
{
    orientation_ = orientation;
    changed();
}

void CaptureVideoPreviewLayer::setVideoMirrored(bool mirrored)
{
    mirrored_ = mirrored;
    changed();
}

void CaptureVideoPreviewLayer::showNewestFrame()
{
    CVPixelBufferRef frame;
    CaptureVideoOrientation orientation;
    bool mirrored;
    // An update posted by an old feed reads the current one, which may hold no frame yet; the null
    // frame then gives no image and nothing changes.
    std::shared_ptr<Feed> feed = feed_;
    {
        std::lock_guard lock(feed->mutex);
        // Moving the frame out leaves the feed empty, and clearing updatePosted lets the next
        // captured frame post a new update.
        frame = std::move(feed->newest);
        orientation = feed->newestOrientation;
        mirrored = feed->newestMirrored;
        feed->updatePosted = false;
    }
    // With an unmirrored source, a LandscapeRight frame shown in Portrait takes one clockwise
    // quarter turn in orientFrame.
    ImageRef image = imageOfFrame(orientFrame(frame, orientation, mirrored, orientation_, mirrored_));
    if (!image)
        return;
    setContents(std::move(image));
    // Counts only frames that became contents; null frames and failed conversions are not counted.
    ++shown_;
}

} // namespace ombrix
