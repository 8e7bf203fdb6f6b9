#pragma once
// FrameSource: where a camera's pictures come from. A capture device (CaptureDevice.hpp) owns a
// way to make one; a running capture session starts it and routes its frames to the outputs.
//
// Three kinds stand behind the same interface:
//   - painted frames: a callback returns the next frame each frame interval (tests, the demo's
//     scene painter), paced on Clock::shared(), so a ManualClock steps them one by one;
//   - image files: the same, cycling through pictures read from files;
//   - GStreamer (GStreamerFrameSource.hpp): a real camera through v4l2src, or videotestsrc.
//
//   auto source = FrameSource::painted([&] { return FrameSource::pixelBufferWithBGRA(480, 640, scene.paintBGRA()); });
//   source->start(FrameRequest{}, [](const CVPixelBufferRef& frame, CMTime pts) { ... });
//   ...
//   source->stop();   // the handler is not called again once this returns
//
// The handler runs on the source's own thread (a serial queue for painted frames, GStreamer's
// streaming thread for a pipeline). It must only hand the frame over and return: stop() waits
// for a handler call in progress, never for anything longer.
//
// Orientation. A source says in which orientation its frames are (nativeOrientation) and whether
// they are mirrored; a capture connection turns them into the orientation and mirroring it is
// asked for (orientFrame below). Camera sensors deliver LandscapeRight frames, not mirrored;
// painted and image-file frames are taken to be exactly what the capture screen asks for:
// Portrait and mirrored, so they reach it untouched.

#include "Platform/Media/CMTime.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix {

// The platform's video orientations (raw values as the platform numbers them).
enum class CaptureVideoOrientation : int {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

// What a session asks of a source when it starts it: the preset's frame size in the sensor's
// landscape orientation (a source in portrait swaps the sides) and the frame interval that the
// device is configured for.
struct FrameRequest {
    int width = 640;
    int height = 480;
    CMTime frameDuration = CMTimeMake(1, 30);
};

class FrameSource {
public:
    using FrameHandler = std::function<void(const CVPixelBufferRef& frame, CMTime presentationTimeStamp)>;
    using NextFrame = std::function<CVPixelBufferRef()>;

    virtual ~FrameSource();

    // Starts delivering frames to `handler`. False when the source cannot start (then the
    // handler is never called). Starting a started source restarts it with the new request.
    virtual bool start(const FrameRequest& request, FrameHandler handler) = 0;
    // Stops delivering. Once this returns the handler is not called again; a handler call in
    // progress is waited for. Stopping a stopped source does nothing.
    virtual void stop() = 0;

    virtual CaptureVideoOrientation nativeOrientation() const = 0;
    virtual bool nativelyMirrored() const = 0;

    // Painted frames: `nextFrame` is called once per frame interval of the request on the
    // source's own serial queue; a null frame skips that interval. Timestamps are
    // Clock::shared()'s monotonic time in nanoseconds (timescale 1,000,000,000).
    static std::unique_ptr<FrameSource> painted(NextFrame nextFrame);
    // Pictures read from files (PNG or JPEG), one per frame interval, in order and then again
    // from the first, each stretched to `width` x `height` (portrait). Files that cannot be read
    // are skipped; null when none can.
    static std::unique_ptr<FrameSource> imageFiles(const std::vector<std::string>& paths, int width = 480,
                                                   int height = 640);

    // A BGRA pixel buffer holding a copy of packed BGRA rows (4 x width bytes each); null when
    // the sizes disagree.
    static CVPixelBufferRef pixelBufferWithBGRA(int width, int height, const std::vector<uint8_t>& bgra);
};

// Turns a frame that is in orientation `from` (mirrored or not) into orientation `to`
// (mirrored or not): the picture rotated by quarter turns and flipped left to right as needed.
// Returns the same buffer when nothing changes, otherwise a new packed BGRA buffer; null for a
// null frame. Convention: a LandscapeRight frame turned a quarter clockwise is a Portrait frame,
// and mirroring flips the picture left to right as it finally stands.
CVPixelBufferRef orientFrame(const CVPixelBufferRef& frame, CaptureVideoOrientation from, bool fromMirrored,
                             CaptureVideoOrientation to, bool toMirrored);

} // namespace ombrix
