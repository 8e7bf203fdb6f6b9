#pragma once
// CameraProvider: which cameras the process has. One provider is current for the whole
// process; CaptureDevice's lookups ask it. A host or a test installs the one it wants:
//
//   CameraProvider::setShared(CameraProvider::paintedFrontCamera([&] { return nextFrame(); }));
//   CameraProvider::setShared(CameraProvider::imageFilesFrontCamera({"face1.png", "face2.png"}));
//   CameraProvider::setShared(CameraProvider::testPatternFrontCamera());   // GStreamer videotestsrc
//   CameraProvider::setShared(CameraProvider::noCamera());                 // lookups answer nothing
//   CameraProvider::setShared(nullptr);                                    // back to the system's
//
// The system provider (the default) offers the machine's V4L2 capture nodes (/dev/video*)
// through GStreamer's v4l2src: the first one as the front camera, any others at an unspecified
// position; none when there is no such node or GStreamer lacks v4l2src. It answers the same
// device object for a node each time, so a configuration lock or frame duration set on it holds.
//
// Every provider's camera makes a new frame source each time a session starts it. The painted
// front camera calls the same `nextFrame` callback for every session that runs it, on that
// source's own queue. All calls are thread-safe.

#include "Platform/Media/CaptureDevice.hpp"
#include "Platform/Media/FrameSource.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ombrix {

class CameraProvider {
public:
    virtual ~CameraProvider();
    virtual std::vector<std::shared_ptr<CaptureDevice>> devices() = 0;

    // The installed provider, or the system provider when none is installed.
    static std::shared_ptr<CameraProvider> shared();
    // Installs the provider for the whole process; nullptr returns to the system provider.
    static void setShared(std::shared_ptr<CameraProvider> provider);

    static std::shared_ptr<CameraProvider> system();
    static std::shared_ptr<CameraProvider> noCamera();
    static std::shared_ptr<CameraProvider> withDevices(std::vector<std::shared_ptr<CaptureDevice>> devices);

    // One front camera each, supporting 1 to 30 frames per second.
    static std::shared_ptr<CameraProvider> paintedFrontCamera(FrameSource::NextFrame nextFrame);
    // No camera at all when none of the files can be read.
    static std::shared_ptr<CameraProvider> imageFilesFrontCamera(std::vector<std::string> paths);
    static std::shared_ptr<CameraProvider> testPatternFrontCamera(int pattern = 0);
};

} // namespace ombrix
