/*
 * Decides which cameras the process sees. A replaceable process-wide provider falls back to a
 * single system provider that scans /dev for V4L2 capture nodes, while fixed providers answer a
 * set list. Each device carries a factory, so a new frame source is made whenever a session starts
 * it. The painted, image-file and test-pattern helpers each wrap one front camera in a fixed
 * provider, or return a provider with no camera when their source cannot work.
 */
#include "Platform/Media/CameraProvider.hpp"

#include "Platform/Media/GStreamer.hpp"
#include "Platform/Media/GStreamerFrameSource.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace ombrix {

namespace {

class FixedProvider final : public CameraProvider {
public:
    explicit FixedProvider(std::vector<std::shared_ptr<CaptureDevice>> devices)
        : devices_(std::move(devices))
    {
    }
    // Returns a copy of the list each call, holding the same device objects every time.
    std::vector<std::shared_ptr<CaptureDevice>> devices() override { return devices_; }

private:
    const std::vector<std::shared_ptr<CaptureDevice>> devices_;
};

// Whether the node is a V4L2 device that captures video (not a metadata or output node).
bool isCaptureNode(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on the device and O_CLOEXEC keeps the descriptor out
    // of child processes. The descriptor is closed before the result is examined.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability capability {};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
    ::close(fd);
    if (!ok)
        return false;
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, whereas
    // capabilities covers the whole physical device.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

// Video device nodes in the order of their numbers (/dev/video2 before /dev/video10).
std::vector<std::string> videoNodes()
{
    std::vector<std::pair<long, std::string>> nodes;
    std::error_code error;
    // With the error_code overload, a /dev that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        // Skips names not starting with "video" and the bare name "video", which has no number.
        if (name.rfind("video", 0) != 0 || name.size() == 5)
            continue;
        const std::string digits = name.substr(5);
        // Names such as "video0a" are skipped; the six-digit cap keeps std::stol well within
        // range.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.size() > 6)
            continue;
        nodes.emplace_back(std::stol(digits), entry.path().string());
    }
    // Sorting by the parsed number puts video2 (2) before video10 (10), where string order would
    // put video10 first.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    for (auto& node : nodes)
        paths.push_back(std::move(node.second));
    return paths;
}

class SystemProvider final : public CameraProvider {
public:
    std::vector<std::shared_ptr<CaptureDevice>> devices() override
    {
        std::vector<std::string> captureNodes;
        for (const auto& path : videoNodes()) {
            if (isCaptureNode(path))
                captureNodes.push_back(path);
        }
        // The node scan runs before taking the lock. Without v4l2src, no node could be captured
        // from, so there are no devices.
        if (captureNodes.empty() || !GStreamer::hasElement("v4l2src"))
            return {};
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<CaptureDevice>> found;
        for (size_t i = 0; i < captureNodes.size(); ++i) {
            const std::string& path = captureNodes[i];
            // After sorting, the lowest-numbered capture node is the front camera.
            const auto position = i == 0 ? CaptureDevicePosition::Front : CaptureDevicePosition::Unspecified;
            // operator[] inserts an empty entry for a new path. A known device is rebuilt only
            // when its position changed, for example when a lower-numbered node appears and this
            // one is no longer first. Entries for vanished nodes stay in the map but are not
            // returned.
            auto& device = known_[path];
            if (!device || device->position() != position) {
                CaptureDevice::Description description;
                description.uniqueID = path;
                description.localizedName = "Camera " + path;
                description.position = position;
                // The path is captured by value, so the factory stays usable after this loop ends.
                description.makeSource = [path] { return GStreamerFrameSource::camera(path); };
                device = CaptureDevice::make(std::move(description));
            }
            found.push_back(device);
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<CaptureDevice>> known_; // guarded by mutex_
};

std::shared_ptr<CameraProvider> frontCamera(std::string id, std::string name, CaptureDevice::SourceFactory factory)
{
    CaptureDevice::Description description;
    description.uniqueID = std::move(id);
    description.localizedName = std::move(name);
    description.position = CaptureDevicePosition::Front;
    description.makeSource = std::move(factory);
    return CameraProvider::withDevices({CaptureDevice::make(std::move(description))});
}

std::mutex sharedMutex;
std::shared_ptr<CameraProvider> installed; // guarded by sharedMutex

} // namespace

CameraProvider::~CameraProvider() = default;

std::shared_ptr<CameraProvider> CameraProvider::shared()
{
    {
        // The lock is released before falling back, so system() never runs under sharedMutex.
        std::lock_guard lock(sharedMutex);
        if (installed)
            return installed;
    }
    return system();
}

void CameraProvider::setShared(std::shared_ptr<CameraProvider> provider)
{
    std::lock_guard lock(sharedMutex);
    installed = std::move(provider);
}

std::shared_ptr<CameraProvider> CameraProvider::system()
{
    // A function-local static is built once, on first use, so every caller shares one
    // SystemProvider and its map of known devices.
    static const auto provider = std::make_shared<SystemProvider>();
    return provider;
}

std::shared_ptr<CameraProvider> CameraProvider::noCamera()
{
    // Each call makes a new, empty provider.
    return std::make_shared<FixedProvider>(std::vector<std::shared_ptr<CaptureDevice>> {});
}

std::shared_ptr<CameraProvider> CameraProvider::withDevices(std::vector<std::shared_ptr<CaptureDevice>> devices)
{
    // Null entries are dropped, so devices() never answers a null device.
    std::erase(devices, nullptr);
    return std::make_shared<FixedProvider>(std::move(devices));
}

std::shared_ptr<CameraProvider> CameraProvider::paintedFrontCamera(FrameSource::NextFrame nextFrame)
{
    // An empty callback could never produce a frame, so it means no camera.
    if (!nextFrame)
        return noCamera();
    // The lambda holds its own copy of nextFrame, so each session's source calls that same
    // callback.
    return frontCamera("painted", "Painted front camera", [nextFrame] { return FrameSource::painted(nextFrame); });
}

std::shared_ptr<CameraProvider> CameraProvider::imageFilesFrontCamera(std::vector<std::string> paths)
{
    // Read once here, so that a set of unreadable files means no camera at all.
    std::shared_ptr<FrameSource> probe = FrameSource::imageFiles(paths);
    // The probe is only a check and is dropped; each session's factory call reads the files again.
    if (!probe)
        return noCamera();
    return frontCamera("image-files", "Image-file front camera",
        [paths = std::move(paths)] { return FrameSource::imageFiles(paths); });
}

std::shared_ptr<CameraProvider> CameraProvider::testPatternFrontCamera(int pattern)
{
    // The element is checked once, when the provider is made, not each time a session starts.
    if (!GStreamer::hasElement("videotestsrc"))
        return noCamera();
    return frontCamera("videotestsrc", "Test-pattern front camera",
        [pattern] { return GStreamerFrameSource::testPattern(pattern); });
}

} // namespace ombrix
