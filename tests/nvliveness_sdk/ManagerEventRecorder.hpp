#pragma once
// What an owner of a detection manager sees: every event with its arguments and the queue and
// thread it arrived on, plus camera samples made from raw BGRA bytes. Shared by the manager's
// suites (scripted runner and whole runs with the real models).

#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Number.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::test {

// Records every event with the thread it arrived on.
class ManagerEventRecorder : public NVLivenessDetetorManagerDelegate {
public:
    struct Event {
        std::string name;
        std::vector<int64_t> args;
        std::string queue; // label of the queue it ran on ("" when none)
        bool onMain = false;
        std::optional<Data> data;
        std::vector<ImageRef> images;
    };

    // success: {video given}; failure: {type, action, index, data given, images given, video given}.
    void livenessDidSuccessfulGetData(std::optional<Data> data, std::shared_ptr<NVImageArray> images,
                                      std::optional<Data> video) override
    {
        Event e = make("success", {video.has_value()});
        e.data = std::move(data);
        if (images) {
            e.images = images->copy();
        }
        add(std::move(e));
    }
    void livenessDidFailWithErrorType(int64_t type, int64_t detectionType, int32_t index, std::optional<Data> data,
                                      std::shared_ptr<NVImageArray> images, std::optional<Data> video) override
    {
        add(make("failure", {type, detectionType, index, data.has_value(), images != nullptr, video.has_value()}));
        if (onFailure) {
            onFailure();
        }
    }
    void livenessDidCancelWithDetectionType(int64_t type, int32_t index) override { add(make("cancel", {type, index})); }
    void livenessDidFaceChange(int64_t state, int32_t area, int64_t pose) override
    {
        add(make("face", {state, area, pose}));
        if (onFace) {
            auto hook = std::move(onFace);
            onFace = nullptr;
            hook();
        }
    }
    void livenessLoadingViewAnimation(ImageRef image) override
    {
        Event e = make("loading", {});
        e.images = {image};
        add(std::move(e));
        if (onLoading) {
            onLoading();
        }
    }
    void livenessDidStartDetectionWithDetectionType(int64_t type, int32_t index) override
    {
        add(make("start", {type, index}));
    }
    void videoFrameRate(int32_t rate) override { add(make("rate", {rate})); }
    bool respondsToVideoFrameRate() const override { return wantsRate; }
    void nvLivenessDetetorTop3(std::shared_ptr<NVNumberArray> arr) override
    {
        add(make("top3", {static_cast<int64_t>(arr ? arr->count() : -1)}));
    }
    void nvLivenessDetetorManagerX(float x, float y, std::shared_ptr<NVNumberArray> arr) override
    {
        // Model outputs may be anything, NaN included: convert them without undefined behaviour.
        add(make("x", {Number::saturate<int64_t>(x), Number::saturate<int64_t>(y), static_cast<int64_t>(arr->count())}));
    }

    std::vector<Event> events(const std::string& name = "") const
    {
        std::lock_guard lock(mutex);
        std::vector<Event> out;
        for (const auto& e : all) {
            if (name.empty() || e.name == name) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Names in order, leaving out the report echoes (top3, x) unless asked for.
    std::vector<std::string> names(bool withEchoes = false) const
    {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (withEchoes || (e.name != "top3" && e.name != "x")) {
                out.push_back(e.name);
            }
        }
        return out;
    }
    // Runs the main loop until `count` events of the name have arrived (bounded).
    bool waitFor(const std::string& name, size_t count = 1, double seconds = 10.0)
    {
        return RunLoop::main().runUntil([&] { return events(name).size() >= count; }, seconds);
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        all.clear();
    }

    bool wantsRate = true;
    std::function<void()> onFace;
    std::function<void()> onFailure;
    std::function<void()> onLoading; // on the thread of the finish step

private:
    static Event make(std::string name, std::vector<int64_t> args)
    {
        Event e;
        e.name = std::move(name);
        e.args = std::move(args);
        auto queue = DispatchQueue::current();
        e.queue = queue ? queue->label() : "";
        e.onMain = isMainThread();
        return e;
    }
    void add(Event e)
    {
        std::lock_guard lock(mutex);
        all.push_back(std::move(e));
    }

    mutable std::mutex mutex;
    std::vector<Event> all;
};

// A camera sample over a new pixel buffer holding packed BGRA rows.
inline CMSampleBufferRef cameraSample(const std::vector<uint8_t>& bgra, size_t width, size_t height, CMTime pts,
                                      CVPixelBufferRef* pixelsOut = nullptr)
{
    auto pixels = CVPixelBuffer::create(width, height);
    CVPixelBufferLockBaseAddress(pixels, 0);
    std::memcpy(CVPixelBufferGetBaseAddress(pixels), bgra.data(), std::min(bgra.size(), width * height * 4));
    CVPixelBufferUnlockBaseAddress(pixels, 0);
    if (pixelsOut) {
        *pixelsOut = pixels;
    }
    return CMSampleBuffer::create(pixels, pts);
}

} // namespace ombrix::test
