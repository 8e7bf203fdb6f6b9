// The detection manager's per-frame costs: frame conversion against a plain copy of the same
// bytes, the exact brightness sum, and one whole analysed frame through the manager and the
// generated models (BM_ManagerFrame/<engine>, on XNNPACK and on Arm NN).

#include "BackendSetting.hpp"
#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"
#include "tools/LivenessScene.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::vector<uint8_t> cameraFrame()
{
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    uint32_t seed = 12345;
    for (auto& byte : bgra) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return bgra;
}

void BM_FrameConvert640x480(benchmark::State& state)
{
    const auto bgra = cameraFrame();
    for (auto _ : state) {
        auto bgr = NVLivenessDetetorManager::transformRGBAtoRGB(bgra.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(bgr.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bgra.size()));
}
BENCHMARK(BM_FrameConvert640x480);

// The yardstick: copying the camera frame's 1,228,800 bytes into fresh memory, as the
// conversion writes into a fresh frame buffer.
void BM_Memcpy640x480(benchmark::State& state)
{
    const auto bgra = cameraFrame();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bgra.size()]);
        std::memcpy(copy.get(), bgra.data(), bgra.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bgra.size()));
}
BENCHMARK(BM_Memcpy640x480);

void BM_Brightness640x480(benchmark::State& state)
{
    const auto bgra = cameraFrame();
    auto bgr = NVLivenessDetetorManager::transformRGBAtoRGB(bgra.data(), kWidth, kHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(NVLivenessDetetorManager::getRGBBright(bgr.get(), kWidth, kHeight));
    }
}
BENCHMARK(BM_Brightness640x480)->Unit(benchmark::kMicrosecond);

// One analysed camera frame of a nod in progress: gate, conversion, brightness, the three
// models' work in the runner and the face report. No time limit, so the run never ends.
void BM_ManagerFrame(benchmark::State& state, const char* backend)
{
    BackendSetting use(backend);
    auto manager = NVLivenessDetetorManager::create(0, std::string(OMBRIX_LIVENESS_BUNDLE_DIR));
    if (!manager->registModels()) {
        state.SkipWithError("the generated liveness models could not be registered");
        return;
    }
    auto owner = std::make_shared<NVLivenessDetetorManagerDelegate>();
    manager->setDelegate(owner, nullptr, {NVDetectionTypeNod});
    manager->setOutputType(NVOutputTypeSingleImg, NVComplexity1);
    manager->startDetection();

    auto scene = ombrix::tools::LivenessScene::singleFace();
    scene.faces[0].pitch = 3; // a little nod, below the threshold
    const auto bgra = scene.paintBGRA();
    auto pixels = ombrix::CVPixelBuffer::create(static_cast<size_t>(scene.width), static_cast<size_t>(scene.height));
    ombrix::CVPixelBufferLockBaseAddress(pixels, 0);
    std::memcpy(ombrix::CVPixelBufferGetBaseAddress(pixels), bgra.data(), bgra.size());
    ombrix::CVPixelBufferUnlockBaseAddress(pixels, 0);
    int64_t frame = 0;
    auto sample = [&] { return ombrix::CMSampleBuffer::create(pixels, ombrix::CMTimeMake(frame++, 30)); };
    for (int i = 0; i < 5; ++i) {
        manager->trackAndDetectWithCMSampleBuffer(sample()); // warm-up, then the nod's reference
    }
    for (auto _ : state) {
        manager->trackAndDetectWithCMSampleBuffer(sample());
    }
    if (manager->indexOfDetection() != 0) {
        state.SkipWithError("the nod completed: frames were not the steady state measured");
    }
}
BENCHMARK_CAPTURE(BM_ManagerFrame, XNNPACK, "xnnpack")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManagerFrame, ArmNN, "armnn")->Unit(benchmark::kMillisecond);

} // namespace
