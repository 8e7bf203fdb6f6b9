#pragma once
// GStreamerFrameSource: camera frames from a GStreamer pipeline: a real camera (v4l2src on a
// /dev/video node) or GStreamer's test pattern (videotestsrc, live, so it is paced like a
// camera). Both run the same pipeline after the source element:
//
//   source ! videoconvert ! videoscale ! videorate
//          ! video/x-raw,format=BGRA,width=640,height=480,framerate=30/1
//          ! appsink drop=true max-buffers=1 sync=false
//
//   auto source = GStreamerFrameSource::testPattern();
//   source->start(FrameRequest{}, [](const CVPixelBufferRef& frame, CMTime pts) { ... });
//   source->stop();
//
// Frames are LandscapeRight and not mirrored, as a camera sensor delivers them; a capture
// connection turns them upright. Timestamps are the buffers' running time in the pipeline, in
// nanoseconds (timescale 1,000,000,000).
//
// Threads: GStreamer's streaming thread copies each new frame into a pixel buffer and calls the
// handler, nothing more: the appsink keeps only the newest buffer and drops the rest. Setting a
// pipeline to NULL waits for a callback in progress, and a few more callbacks may still run
// before it returns, so the source keeps a stopping flag: once stop() has set it (under the lock
// that the handler runs under) the handler is never called again.
//
// The pipeline is made of elements, not parsed from text, so a device path is only ever a
// property value. The bus is served synchronously on the posting thread: errors are logged
// (and make start() fail while it waits), everything else is dropped.

#include "Platform/Media/FrameSource.hpp"

#include <memory>
#include <string>

namespace ombrix {

class GStreamerFrameSource final : public FrameSource {
public:
    // A camera device node such as "/dev/video0".
    static std::unique_ptr<GStreamerFrameSource> camera(std::string devicePath);
    // videotestsrc with the given pattern number (0 is the colour bars).
    static std::unique_ptr<GStreamerFrameSource> testPattern(int pattern = 0);

    ~GStreamerFrameSource() override;

    // Builds the pipeline and waits (at most a few seconds) until it plays. False when GStreamer
    // or an element is missing or the pipeline fails to start (device busy or gone).
    bool start(const FrameRequest& request, FrameHandler handler) override;
    void stop() override;

    CaptureVideoOrientation nativeOrientation() const override { return CaptureVideoOrientation::LandscapeRight; }
    bool nativelyMirrored() const override { return false; }

    struct State; // implementation detail, shared with the streaming thread

private:
    enum class Kind { Camera, TestPattern };
    GStreamerFrameSource(Kind kind, std::string devicePath, int pattern);

    const Kind kind_;
    const std::string devicePath_;
    const int pattern_;
    std::shared_ptr<State> state_; // the running pipeline; null while stopped
};

} // namespace ombrix
