// The liveness models through the TensorFlow Lite adapter, on XNNPACK and on Arm NN's CpuRef
// backend: the cost of one Invoke, tensors allocated once, input a painted frame. A 30 fps
// camera leaves 33 ms per frame for everything; one frame runs the face model once, the
// head-pose model once and the eye model up to four times.
//
//   BM_FaceModelRealistic_XNNPACK, _ArmNN   a face model of realistic cost (3x3 convolutions,
//                                           ~55 M multiply-adds)
//   BM_GeneratedFaceModel/<engine>          the bundle's generated face model
//   BM_HeadPoseModel/<engine>               the bundle's head-pose model
//   BM_EyeModel/<engine>                    the bundle's eye model

#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/RC4.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "tools/LivenessScene.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using ombrix::tools::LivenessScene;

struct Loaded {
    std::vector<uint8_t> bytes;
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
};

// Reads and deciphers a generated model, builds its interpreter on the engine and allocates
// its tensors.
std::unique_ptr<Loaded> load(const std::string& path, tflite::InferenceBackend backend)
{
    auto l = std::make_unique<Loaded>();
    std::ifstream in(path, std::ios::binary);
    l->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string key = NVLivenessSettings::modelKey();
    rc4_state state;
    RC4_setup(&state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    RC4_crypt(&state, l->bytes.data(), l->bytes.data(), static_cast<int>(l->bytes.size()));
    l->model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(l->bytes.data()), l->bytes.size());
    if (!l->model) return nullptr;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    if (tflite::InterpreterBuilder(*l->model, resolver, backend)(&l->interpreter) != kTfLiteOk) return nullptr;
    l->interpreter->SetNumThreads(1);
    if (l->interpreter->AllocateTensors() != kTfLiteOk) return nullptr;
    return l;
}

void invokeLoop(benchmark::State& state, const std::string& path, const std::vector<float>& input, tflite::InferenceBackend backend)
{
    auto l = load(path, backend);
    if (!l) {
        state.SkipWithError(("cannot load " + path).c_str());
        return;
    }
    auto& it = *l->interpreter;
    float* in = it.typed_tensor<float>(it.inputs()[0]);
    if (tflite::NumElements(it.tensor(it.inputs()[0])) != input.size()) {
        state.SkipWithError("input size differs from the model's");
        return;
    }
    std::copy(input.begin(), input.end(), in);
    for (auto _ : state) {
        if (it.Invoke() != kTfLiteOk) {
            state.SkipWithError("Invoke failed");
            return;
        }
        benchmark::DoNotOptimize(it.typed_tensor<float>(it.outputs()[0]));
    }
}

const LivenessScene::ModelRun& frontalFace()
{
    static const LivenessScene::ModelRun run = LivenessScene::singleFace().modelRun();
    return run;
}

std::string bundleModel(const char* name) { return std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/models/" + name; }

constexpr auto kXNNPACK = tflite::InferenceBackend::kXNNPACK;
constexpr auto kArmNN = tflite::InferenceBackend::kArmNN;

std::string realisticModel() { return std::string(OMBRIX_GENERATED_MODELS_DIR) + "/liveness_face_realistic.model"; }

void BM_FaceModelRealistic_XNNPACK(benchmark::State& state) { invokeLoop(state, realisticModel(), frontalFace().faceInput, kXNNPACK); }
BENCHMARK(BM_FaceModelRealistic_XNNPACK)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FaceModelRealistic_ArmNN(benchmark::State& state) { invokeLoop(state, realisticModel(), frontalFace().faceInput, kArmNN); }
BENCHMARK(BM_FaceModelRealistic_ArmNN)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GeneratedFaceModel(benchmark::State& state, tflite::InferenceBackend backend)
{
    invokeLoop(state, bundleModel("liveness_face.model"), frontalFace().faceInput, backend);
}
BENCHMARK_CAPTURE(BM_GeneratedFaceModel, XNNPACK, kXNNPACK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GeneratedFaceModel, ArmNN, kArmNN)->Unit(benchmark::kMicrosecond);

void BM_HeadPoseModel(benchmark::State& state, tflite::InferenceBackend backend)
{
    invokeLoop(state, bundleModel("liveness_headpose.model"), frontalFace().headPoseInput, backend);
}
BENCHMARK_CAPTURE(BM_HeadPoseModel, XNNPACK, kXNNPACK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HeadPoseModel, ArmNN, kArmNN)->Unit(benchmark::kMicrosecond);

void BM_EyeModel(benchmark::State& state, tflite::InferenceBackend backend)
{
    invokeLoop(state, bundleModel("liveness_eye.model"), frontalFace().eyeInputA, backend);
}
BENCHMARK_CAPTURE(BM_EyeModel, XNNPACK, kXNNPACK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EyeModel, ArmNN, kArmNN)->Unit(benchmark::kMicrosecond);

} // namespace
