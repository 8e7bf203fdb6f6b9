// Real converter-made models through the TensorFlow Lite adapter, the cost of one Invoke per
// frame with tensors allocated once. The models come from pinned npm packages (float16 weights
// behind DEQUANTIZE):
//
//   BM_RealShortRangeFaceModel/<engine>  @mediapipe/face_detection's short-range detector
//                                        (128 x 128 x 3 input)
//   BM_RealFaceLandmarkModel/<engine>    @mediapipe/holistic's face landmark network: PRELU
//                                        after every block (192 x 192 x 3)
//   BM_RealHandLandmarkModel/<engine>    @mediapipe/holistic's full hand landmark network: MEAN
//                                        over height and width before its FULLY_CONNECTED heads
//                                        (224 x 224 x 3)
//   BM_RealHandRecropModel/<engine>      @mediapipe/holistic's hand crop network: STRIDED_SLICE
//                                        between convolutions, PRELU (256 x 256 x 3, float32)
//
// <engine> is XNNPACK, the fast path that "auto" chooses, or ArmNN, reported as an error row
// with the reason when Arm NN does not take the model. The input is the ramp of the real-model
// suite; the network's work does not depend on the values. scripts/setup-deps installs the
// packages into OMBRIX_NPM_CACHE (the environment variable of that name moves it) and copies
// the bundled models into its models folder; without them these benchmarks are left out and
// the program says so.

#include "bench/engine_bench/ModelRun.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path npmFolder()
{
    const char* moved = std::getenv("OMBRIX_NPM_CACHE");
    return moved != nullptr && *moved != '\0' ? fs::path(moved) : fs::path(OMBRIX_NPM_CACHE);
}

struct RealModel {
    const char* benchmark;
    const char* file; // under the npm folder
};

const RealModel kModels[] = {
    {"BM_RealShortRangeFaceModel", "node_modules/@mediapipe/face_detection/face_detection_short_range.tflite"},
    {"BM_RealFaceLandmarkModel", "models/face_landmark.tflite"},
    {"BM_RealHandLandmarkModel", "models/hand_landmark_full.tflite"},
    {"BM_RealHandRecropModel", "models/hand_recrop.tflite"},
};

void BM_RealModel(benchmark::State& state, const fs::path& file, tflite::InferenceBackend backend)
{
    std::ifstream in(file, std::ios::binary);
    ModelRun run(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), backend);
    run.invokeEachIteration(state);
}

// Registered only for the models that are installed.
[[maybe_unused]] const bool registered = [] {
    for (const RealModel& m : kModels) {
        const fs::path file = npmFolder() / m.file;
        if (!fs::exists(file)) {
            std::fprintf(stderr, "engine_bench: %s is not installed (scripts/setup-deps); %s is left out\n", file.string().c_str(),
                m.benchmark);
            continue;
        }
        for (const auto& [engine, backend] : {std::pair{"XNNPACK", tflite::InferenceBackend::kXNNPACK},
                 std::pair{"ArmNN", tflite::InferenceBackend::kArmNN}}) {
            benchmark::RegisterBenchmark((std::string(m.benchmark) + "/" + engine).c_str(), BM_RealModel, file, backend)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
