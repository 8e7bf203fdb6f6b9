// The demo host with the machine's camera (--camera): on a machine without a front camera it
// refuses to start and says why, before any window or backend exists; with one it goes on.

#include "demo/DemoHost.hpp"

#include "Platform/Media/CameraProvider.hpp"
#include "Platform/Media/CaptureDevice.hpp"
#include "Platform/UI/Screen.hpp"

#include <gtest/gtest.h>

using namespace ombrix;
using ombrix::demo::DemoHost;
using ombrix::demo::DemoOptions;

namespace {

std::shared_ptr<CaptureDevice> camera(CaptureDevicePosition position)
{
    CaptureDevice::Description description;
    description.uniqueID = "camera-" + std::to_string(static_cast<int>(position));
    description.localizedName = "test camera";
    description.position = position;
    description.makeSource = [] { return std::unique_ptr<FrameSource>(); };
    return CaptureDevice::make(std::move(description));
}

TEST(DemoHostCamera, WithoutAFrontCameraTheHostSaysSoAndDoesNotStart)
{
    struct Case {
        const char* what;
        std::shared_ptr<CameraProvider> cameras;
    } cases[] = {
        {"no camera at all", CameraProvider::noCamera()},
        {"a back camera only", CameraProvider::withDevices({camera(CaptureDevicePosition::Back)})},
        {"a camera of unknown position", CameraProvider::withDevices({camera(CaptureDevicePosition::Unspecified)})},
    };
    for (const auto& c : cases) {
        DemoOptions options;
        options.realCamera = true;
        options.cameras = c.cameras;
        options.picturesDir = ::testing::TempDir() + "/demo_host_camera";
        std::string error;
        {
            DemoHost host(options);
            EXPECT_FALSE(host.setUp(&error)) << c.what;
            EXPECT_FALSE(host.gateway()) << c.what << ": nothing is started before the camera check";
            EXPECT_FALSE(host.homeScreen()) << c.what;
        }
        EXPECT_NE(error.find("no camera"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("without --camera"), std::string::npos) << c.what << ": the way on is named";
    }
    Screen::mainScreen().reset();
}

TEST(DemoHostCamera, AFrontCameraPassesTheCheck)
{
    DemoOptions options;
    options.realCamera = true;
    options.cameras = CameraProvider::withDevices({camera(CaptureDevicePosition::Back), camera(CaptureDevicePosition::Front)});
    options.picturesDir = ::testing::TempDir() + "/demo_host_camera";
    std::string error;
    {
        DemoHost host(options);
        // Without a display the host stops at the window, for that reason and not the camera.
        if (!host.setUp(&error)) {
            EXPECT_EQ(error.find("camera"), std::string::npos) << error;
        }
    }
    Screen::mainScreen().reset();
}

} // namespace
