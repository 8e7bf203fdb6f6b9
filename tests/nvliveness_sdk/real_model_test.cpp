// Real converter-made models on our engines against the official TensorFlow Lite interpreter.
//
// Pinned npm packages ship models as the TensorFlow Lite converter writes them:
//   - @mediapipe/face_detection: three face detectors (float16 weights behind DEQUANTIZE, sparse
//     weights behind DENSIFY, RESHAPE without options, RESIZE_BILINEAR, ...);
//   - @mediapipe/holistic: landmark, palm and crop networks with PRELU activations, a global
//     average pooling written as MEAN, STRIDED_SLICE, FULLY_CONNECTED heads. They sit in the
//     package's asset bundle; tools/tflite-reference/extract-models.mjs copies them out (checked
//     against their SHA-256) into <npm folder>/models.
// For each model, tools/tflite-reference/reference.mjs runs the official interpreter (the WASM build of @tensorflow/tfjs-tflite, under
// Node) on a ramp and on a constant input; the suite runs the same model on the same inputs and
// compares every output element within kAbsolute + kRelative x |reference|:
//   - with the engine chosen as hosts get it ("auto"), which must be XNNPACK: these models are
//     what the fast path is for;
//   - on Arm NN, which either runs the model with the same outputs or refuses it with a reason
//     (it must never end the process).
// scripts/setup-deps installs the packages into OMBRIX_NPM_CACHE; without that folder (a
// developer who never ran setup-deps) the suite skips and says so. A folder without one of the
// models is a failure: setup-deps was run for an older list.

#include "tests/nvliveness_sdk/OfficialInterpreter.hpp"
#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrix::test::readFile;
using ombrix::test::official::expectOfficialOutputs;
using ombrix::test::official::npmCache;
using tflite::InferenceBackend;

struct RealModel {
    const char* label; // test-name suffix
    const char* file;  // under the npm folder
    // Each element's bound also grows by this share of its output's largest |reference|, for the
    // models whose official builds disagree with each other beyond the per-element bound.
    double ofLargest = 0.0;
};

// The official interpreter's own WASM builds, with SIMD and without, differ from each other on
// the palm detector's regressors and the hand landmarks by up to 2e-6 of the output's largest
// magnitude (palm detector 1.2e-3 at 542, hand landmarks 2.4e-4 at 178), and fail the
// per-element bound against each other on small elements of those outputs (14 of 36288 and 1 of
// 63): summation order, not a fault. Five times that share bounds our engines there.
constexpr double kOfficialBuildsSpread = 1e-5;

const RealModel kFaceDetectors[] = {
    {"ShortRange", "node_modules/@mediapipe/face_detection/face_detection_short_range.tflite"},
    {"FullRange", "node_modules/@mediapipe/face_detection/face_detection_full_range.tflite"},
    {"FullRangeSparse", "node_modules/@mediapipe/face_detection/face_detection_full_range_sparse.tflite"},
};

// Out of @mediapipe/holistic's asset bundle (extract-models.mjs).
const RealModel kHolisticModels[] = {
    // float32 weights; PRELU, STRIDED_SLICE (half of the channels, in the middle of the graph)
    {"HandRecrop", "models/hand_recrop.tflite"},
    // float16 weights; PRELU after every convolution block
    {"FaceLandmark", "models/face_landmark.tflite"},
    // float16 weights; PRELU, RESIZE_BILINEAR, two output heads
    {"PalmDetectionLite", "models/palm_detection_lite.tflite", kOfficialBuildsSpread},
    // float16 weights; MEAN over height and width without keep_dims, FULLY_CONNECTED heads, LOGISTIC
    {"HandLandmarkFull", "models/hand_landmark_full.tflite", kOfficialBuildsSpread},
};

void PrintTo(const RealModel& m, std::ostream* os) { *os << m.file; }

fs::path modelPath(const RealModel& m) { return fs::path(npmCache()) / m.file; }

// Runs reference.mjs on one model.
std::optional<json> officialOutputs(const RealModel& m)
{
    auto references = ombrix::test::official::officialOutputs({modelPath(m)});
    if (!references) return std::nullopt;
    return references->front();
}

std::unique_ptr<ombrix::test::LoadedModel> load(const RealModel& m, InferenceBackend backend)
{
    return ombrix::test::loadModel(readFile(modelPath(m).string()), backend);
}

class RealModelTest : public ::testing::TestWithParam<RealModel> {
protected:
    void SetUp() override
    {
        if (!ombrix::test::official::interpreterInstalled()) {
            GTEST_SKIP() << "the pinned npm packages are not installed in " << npmCache()
                         << " (run scripts/setup-deps, or configure with -DOMBRIX_NPM_CACHE=<folder>)";
        }
        ASSERT_TRUE(fs::exists(modelPath(GetParam()))) << modelPath(GetParam()) << " is missing: run scripts/setup-deps again";
    }
};

TEST_P(RealModelTest, RunsOnXnnpackWithTheOfficialInterpretersOutputs)
{
    const auto reference = officialOutputs(GetParam());
    ASSERT_TRUE(reference.has_value());
    auto loaded = load(GetParam(), InferenceBackend::kAuto);
    ASSERT_EQ(loaded->status, kTfLiteOk) << loaded->reporter.all();
    EXPECT_EQ(loaded->interpreter->backend(), InferenceBackend::kXNNPACK) << loaded->reporter.all();
    expectOfficialOutputs(*loaded->interpreter, *reference, loaded->reporter, true, GetParam().ofLargest);
}

TEST_P(RealModelTest, ArmNNRunsItWithTheOfficialInterpretersOutputsOrRefusesWithAReason)
{
    auto loaded = load(GetParam(), InferenceBackend::kArmNN);
    if (loaded->status != kTfLiteOk) {
        EXPECT_EQ(loaded->interpreter, nullptr);
        // The engine choice is an "INFO:" line; the refusal must say more than that.
        const auto& messages = loaded->reporter.messages;
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) { return !m.starts_with("INFO:"); }))
            << "refused without a reason:\n" << loaded->reporter.all();
        std::printf("not run on Arm NN: %s: %s", GetParam().file, loaded->reporter.all().c_str());
        return;
    }
    ASSERT_EQ(loaded->interpreter->backend(), InferenceBackend::kArmNN);
    const auto reference = officialOutputs(GetParam());
    ASSERT_TRUE(reference.has_value());
    expectOfficialOutputs(*loaded->interpreter, *reference, loaded->reporter, true, GetParam().ofLargest);
}

std::string labelOf(const ::testing::TestParamInfo<RealModel>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(FaceDetection, RealModelTest, ::testing::ValuesIn(kFaceDetectors), labelOf);
INSTANTIATE_TEST_SUITE_P(Holistic, RealModelTest, ::testing::ValuesIn(kHolisticModels), labelOf);

} // namespace
