#pragma once
// What the kit's suites share: the build tree's bundles in place (the SDK's resources with the
// generated liveness bundle, and a host folder with the images a host supplies), a recorder of
// the host's events, and helpers to run the main loop.

#include "Libraries/NVMultipleLiveness/NVMultipleLivenessDelegate.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Media/AudioPlayer.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/View.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix::test {

inline const std::string kLivenessBundle = std::string(OMBRIX_RESOURCES_BUILD_DIR) + "/nv_liveness_resource.bundle";

// Points the SDK's and the host's bundles at the build tree for a test's life, on a 375 x 667
// point screen, with a front camera that shows nothing until a test paints for it and sounds
// that play to no speaker.
class KitBundles {
public:
    KitBundles()
    {
        Bundle::setFrameworkBundlePath(OMBRIX_RESOURCES_BUILD_DIR);
        Bundle::setMainBundlePath(OMBRIX_HOST_RESOURCES_DIR);
        Screen::mainScreen().configure({375, 667}, 2, Size{750, 1334});
        CameraProvider::setShared(CameraProvider::paintedFrontCamera([] { return CVPixelBufferRef(); }));
        AudioPlayer::setSinkKind(AudioSinkKind::Fake);
    }
    ~KitBundles()
    {
        RunLoop::main().runUntilIdle();
        CameraProvider::setShared(nullptr);
        Screen::mainScreen().reset();
    }
};

// Records what the kit tells its host, with the thread it arrived on.
class HostRecorder : public NVMultipleLivenessDelegate {
public:
    struct Event {
        std::string name;
        std::vector<int64_t> args;
        bool onMain = false;
        std::shared_ptr<NVImageArray> images;
        std::optional<Data> data;
    };

    void multiLivenessDidSuccessfulGetData(std::optional<Data> data, std::shared_ptr<NVImageArray> images,
                                           std::optional<Data> video) override
    {
        add({"success", {video.has_value()}, isMainThread(), images, data});
    }
    void multiLivenessDidFailWithType(uint64_t type, uint64_t detectionType, int64_t index, std::optional<Data> data,
                                      std::shared_ptr<NVImageArray> images, std::optional<Data> video) override
    {
        add({"failure",
             {static_cast<int64_t>(type), static_cast<int64_t>(detectionType), index, data.has_value(),
              images != nullptr, video.has_value()},
             isMainThread(), images, data});
    }
    void multiLivenessDidCancel() override { add({"cancel", {}, isMainThread(), nullptr, std::nullopt}); }
    void multiLivenessDidStart() override { add({"start", {}, isMainThread(), nullptr, std::nullopt}); }

    std::vector<Event> events(const std::string& name = "") const
    {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : all_) {
            if (name.empty() || e.name == name) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            out.push_back(e.name);
        }
        return out;
    }
    void mark(const std::string& name) { add({name, {}, isMainThread(), nullptr, std::nullopt}); }

private:
    void add(Event e)
    {
        std::lock_guard lock(mutex_);
        all_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    std::vector<Event> all_;
};

// Splits the log into its lines.
inline std::vector<std::string> logLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Expects `view` to lie at `want`, each edge within `tolerance` points.
inline void expectFrame(const std::shared_ptr<View>& view, Rect want, const std::string& what, double tolerance)
{
    ASSERT_TRUE(view) << what;
    const Rect got = view->frame();
    EXPECT_NEAR(got.origin.x, want.origin.x, tolerance) << what;
    EXPECT_NEAR(got.origin.y, want.origin.y, tolerance) << what;
    EXPECT_NEAR(got.size.width, want.size.width, tolerance) << what;
    EXPECT_NEAR(got.size.height, want.size.height, tolerance) << what;
}

// The frame queue is held by a slow frame until the returned function is called.
inline std::function<void()> holdFrameQueue(const std::shared_ptr<DispatchQueue>& frames)
{
    auto busy = std::make_shared<DispatchSemaphore>(0);
    auto entered = std::make_shared<DispatchSemaphore>(0);
    frames->async([busy, entered] {
        entered->signal();
        busy->wait();
    });
    entered->wait();
    return [busy] { busy->signal(); };
}

} // namespace ombrix::test
