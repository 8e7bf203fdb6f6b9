#pragma once
// CaptureVideoPreviewLayer: a layer that shows what a capture session's camera sees. It holds its
// session and the newest frame as an image (its contents), which the renderer draws like any
// layer's contents, filled into the layer by the video gravity.
//
//   auto preview = CaptureVideoPreviewLayer::layerWithSession(session);
//   preview->setFrame({{x, y}, {256 * s, 256 * s}});
//   preview->setVideoGravity(LayerVideoGravity::ResizeAspectFill);
//   preview->setCornerRadius(128 * s);
//   preview->setMasksToBounds(true);                      // the camera circle
//   view->layer()->addSublayer(preview);
//   ... RunLoop turns ...
//   ImageRef shown = preview->contents();                 // the newest frame, upright, mirrored
//
// Frames arrive on the camera's thread; the layer keeps only the newest and turns it into an
// image on the main thread (one pending update at most, so a busy main loop skips frames rather
// than queueing them). The image stands in the preview's orientation (Portrait unless set) and is
// mirrored like a front camera's preview unless set otherwise. When the session stops, the last
// frame stays shown. Main thread only, like every layer; the layer may outlive its session.

#include "Platform/Media/CaptureSession.hpp"
#include "Platform/UI/Layer.hpp"

#include <memory>
#include <string>

namespace ombrix {

enum class LayerVideoGravity {
    Resize,           // "AVLayerVideoGravityResize": stretched to the layer
    ResizeAspect,     // "AVLayerVideoGravityResizeAspect": whole frame visible (the default)
    ResizeAspectFill, // "AVLayerVideoGravityResizeAspectFill": layer covered, overflow cut off
};

class CaptureVideoPreviewLayer : public Layer {
public:
    static std::shared_ptr<CaptureVideoPreviewLayer> layerWithSession(const std::shared_ptr<CaptureSession>& session);
    ~CaptureVideoPreviewLayer() override;

    std::shared_ptr<CaptureSession> session() const { return session_; }
    // Moves the preview to another session (or none).
    void setSession(const std::shared_ptr<CaptureSession>& session);

    LayerVideoGravity videoGravity() const { return videoGravity_; }
    void setVideoGravity(LayerVideoGravity gravity);

    CaptureVideoOrientation videoOrientation() const { return orientation_; }
    void setVideoOrientation(CaptureVideoOrientation orientation);
    bool isVideoMirrored() const { return mirrored_; }
    void setVideoMirrored(bool mirrored);

    // The newest frame shown (the layer's contents); null before the first frame.
    ImageRef currentFrame() const { return contents(); }
    // Frames shown since the layer was made.
    uint64_t shownFrameCount() const { return shown_; }

    struct Feed; // implementation detail, shared with the camera's thread

    CaptureVideoPreviewLayer();

private:
    void showNewestFrame();

    std::shared_ptr<CaptureSession> session_;
    std::shared_ptr<Feed> feed_;
    LayerVideoGravity videoGravity_ = LayerVideoGravity::ResizeAspect;
    CaptureVideoOrientation orientation_ = CaptureVideoOrientation::Portrait;
    bool mirrored_ = true;
    uint64_t shown_ = 0;
};

} // namespace ombrix
