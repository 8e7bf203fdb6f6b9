// Real converter-made models on our engines against the official TensorFlow Lite interpreter.
//
// The pinned npm package @mediapipe/face_detection ships three face models as the TensorFlow Lite
// converter writes them (float16 weights behind DEQUANTIZE, sparse weights behind DENSIFY,
// RESHAPE without options, RESIZE_BILINEAR, ...). For each model, tools/tflite-reference/
// reference.mjs runs the official interpreter (the WASM build of @tensorflow/tfjs-tflite, under
// Node) on a ramp and on a constant input; the suite runs the same model on the same inputs and
// compares every output element within kAbsolute + kRelative x |reference|:
//   - with the engine chosen as hosts get it ("auto"), which must be XNNPACK: these models are
//     what the fast path is for;
//   - on Arm NN, which either runs the model with the same outputs or refuses it with a reason
//     (it must never end the process).
// scripts/setup-deps installs the packages into OMBRIX_NPM_CACHE; without that folder (a
// developer who never ran setup-deps) the suite skips and says so.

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
using ombrix::test::official::packagesDir;
using tflite::InferenceBackend;

struct RealModel {
    const char* label;  // test-name suffix
    const char* file;   // in @mediapipe/face_detection
};

const RealModel kModels[] = {
    {"ShortRange", "face_detection_short_range.tflite"},
    {"FullRange", "face_detection_full_range.tflite"},
    {"FullRangeSparse", "face_detection_full_range_sparse.tflite"},
};

void PrintTo(const RealModel& m, std::ostream* os) { *os << m.file; }

fs::path modelPath(const RealModel& m) { return packagesDir() / "@mediapipe" / "face_detection" / m.file; }

bool packagesInstalled(const RealModel& m) { return fs::exists(modelPath(m)) && ombrix::test::official::interpreterInstalled(); }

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
        if (!packagesInstalled(GetParam())) {
            GTEST_SKIP() << "the pinned npm packages are not installed in " << npmCache()
                         << " (run scripts/setup-deps, or configure with -DOMBRIX_NPM_CACHE=<folder>)";
        }
    }
};

TEST_P(RealModelTest, RunsOnXnnpackWithTheOfficialInterpretersOutputs)
{
    const auto reference = officialOutputs(GetParam());
    ASSERT_TRUE(reference.has_value());
    auto loaded = load(GetParam(), InferenceBackend::kAuto);
    ASSERT_EQ(loaded->status, kTfLiteOk) << loaded->reporter.all();
    EXPECT_EQ(loaded->interpreter->backend(), InferenceBackend::kXNNPACK) << loaded->reporter.all();
    expectOfficialOutputs(*loaded->interpreter, *reference, loaded->reporter);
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
    expectOfficialOutputs(*loaded->interpreter, *reference, loaded->reporter);
}

INSTANTIATE_TEST_SUITE_P(FaceDetection, RealModelTest, ::testing::ValuesIn(kModels),
    [](const ::testing::TestParamInfo<RealModel>& info) { return std::string(info.param.label); });

} // namespace
