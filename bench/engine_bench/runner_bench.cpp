// The model runner with the bundle's generated models, on XNNPACK and on Arm NN's CpuRef backend.
// A 30 fps camera leaves 33 ms per frame for the whole engine.
//
//   BM_RecognizeFrame/<engine>   one 480 x 640 painted frame with a face nodding (within the nod
//                                threshold, so the action never completes and every iteration
//                                does the same work) through recognitionWithBuffer: face model,
//                                decoder, face gate, face crop, head-pose model, nod check
//   BM_RegisterModels/<engine>   reading, deciphering, checking and building all three models,
//                                as a capture screen does when it opens

#include "BackendSetting.hpp"
#include "NVLivenessSDK/NVLivenessSDKDetector.hpp"
#include "tools/LivenessScene.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using ombrix::tools::LivenessScene;

void BM_RecognizeFrame(benchmark::State& state, const char* backend)
{
    BackendSetting use(backend);
    NVLivenessSDKDetector runner(std::string(OMBRIX_LIVENESS_BUNDLE_DIR));
    if (!runner.registModel()) {
        state.SkipWithError("the generated models could not be registered");
        return;
    }
    runner.restartDetector();
    runner.resetActionState();
    runner.setNVLowAndUpPitch(8.0f);

    constexpr int32_t kNod = 3;
    LivenessScene start = LivenessScene::singleFace();
    std::vector<uint8_t> reference = start.paintBGR();
    runner.recognitionWithBuffer(reference.data(), start.width, start.height, kNod); // the nod's reference pitch

    LivenessScene nodding = LivenessScene::singleFace();
    nodding.faces[0].pitch = 4.0f;
    std::vector<uint8_t> frame = nodding.paintBGR();
    for (auto _ : state) {
        int32_t done = runner.recognitionWithBuffer(frame.data(), nodding.width, nodding.height, kNod);
        benchmark::DoNotOptimize(done);
        if (done != 0) {
            state.SkipWithError("the nod completed: the frame no longer measures the steady cost");
            return;
        }
    }
    if (runner.headPoseShake().size() != 3) state.SkipWithError("the frame never reached the head-pose model");
}
BENCHMARK_CAPTURE(BM_RecognizeFrame, XNNPACK, "xnnpack")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecognizeFrame, ArmNN, "armnn")->Unit(benchmark::kMillisecond);

void BM_RegisterModels(benchmark::State& state, const char* backend)
{
    BackendSetting use(backend);
    for (auto _ : state) {
        NVLivenessSDKDetector runner(std::string(OMBRIX_LIVENESS_BUNDLE_DIR));
        if (!runner.registModel() || !runner.faceInterpreterReady() || !runner.headPoseInterpreterReady() ||
            !runner.eyeInterpreterReady()) {
            state.SkipWithError("the generated models could not be registered");
            return;
        }
    }
}
BENCHMARK_CAPTURE(BM_RegisterModels, XNNPACK, "xnnpack")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegisterModels, ArmNN, "armnn")->Unit(benchmark::kMillisecond);

} // namespace
