// A real converter-made model through the TensorFlow Lite adapter: the short-range face
// detection model of the pinned npm package @mediapipe/face_detection (128 x 128 x 3 input,
// float16 weights behind DEQUANTIZE), the cost of one Invoke per frame with tensors allocated
// once.
//
//   BM_RealShortRangeFaceModel/XNNPACK   the fast path, which "auto" chooses for it
//   BM_RealShortRangeFaceModel/ArmNN     reported as an error row, with the reason, when Arm NN
//                                        does not take the model
//
// The input is the ramp of the real-model suite (element i = (i mod 256) / 255 x 2 - 1); the
// network's work does not depend on the values. scripts/setup-deps installs the package into
// OMBRIX_NPM_CACHE (the environment variable of that name moves it); without it these
// benchmarks are left out and the program says so.

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/ErrorReporter.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path shortRangeModel()
{
    const char* moved = std::getenv("OMBRIX_NPM_CACHE");
    const fs::path cache = moved != nullptr && *moved != '\0' ? fs::path(moved) : fs::path(OMBRIX_NPM_CACHE);
    return cache / "node_modules" / "@mediapipe" / "face_detection" / "face_detection_short_range.tflite";
}

// Keeps the last message, which names the reason a model was refused.
class LastMessage : public tflite::ErrorReporter {
public:
    using tflite::ErrorReporter::Report;
    int Report(const char* format, va_list args) override
    {
        char text[1024];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        last = text;
        return n;
    }
    std::string last;
};

void BM_RealShortRangeFaceModel(benchmark::State& state, tflite::InferenceBackend backend)
{
    std::ifstream in(shortRangeModel(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LastMessage reporter;
    auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &reporter);
    std::unique_ptr<tflite::Interpreter> interpreter;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    if (!model || tflite::InterpreterBuilder(*model, resolver, backend)(&interpreter) != kTfLiteOk ||
        interpreter->SetNumThreads(1) != kTfLiteOk || interpreter->AllocateTensors() != kTfLiteOk) {
        state.SkipWithError(("not run: " + reporter.last).c_str());
        return;
    }
    float* input = interpreter->typed_input_tensor<float>(0);
    const size_t count = tflite::NumElements(interpreter->tensor(interpreter->inputs()[0]));
    for (size_t i = 0; i < count; ++i) input[i] = static_cast<float>(static_cast<double>(i % 256) / 255.0 * 2.0 - 1.0);
    for (auto _ : state) {
        if (interpreter->Invoke() != kTfLiteOk) {
            state.SkipWithError(("Invoke failed: " + reporter.last).c_str());
            return;
        }
        benchmark::DoNotOptimize(interpreter->typed_output_tensor<float>(0));
    }
}

// Registered only when the package is installed.
[[maybe_unused]] const bool registered = [] {
    if (!fs::exists(shortRangeModel())) {
        std::fprintf(stderr, "engine_bench: %s is not installed (scripts/setup-deps); the real-model benchmarks are left out\n",
            shortRangeModel().string().c_str());
        return false;
    }
    benchmark::RegisterBenchmark("BM_RealShortRangeFaceModel/XNNPACK", BM_RealShortRangeFaceModel, tflite::InferenceBackend::kXNNPACK)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RealShortRangeFaceModel/ArmNN", BM_RealShortRangeFaceModel, tflite::InferenceBackend::kArmNN)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
