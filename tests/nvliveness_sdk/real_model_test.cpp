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

#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrix::test::readFile;
using ombrix::test::RecordingReporter;
using tflite::InferenceBackend;

// Both interpreters run XNNPACK kernels, but they sum in different orders and the official one
// is a WASM build without fused multiply-adds; these float16-weight models reach outputs of a
// few hundred. The bound is the one every engine comparison of the project uses.
constexpr double kAbsolute = 1e-4;
constexpr double kRelative = 1e-4;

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

// The configured folder; the environment variable of the same name (which scripts/setup-deps
// also reads) moves it at run time.
std::string npmCache()
{
    const char* moved = std::getenv("OMBRIX_NPM_CACHE");
    return moved != nullptr && *moved != '\0' ? std::string(moved) : std::string(OMBRIX_NPM_CACHE);
}

fs::path packagesDir() { return fs::path(npmCache()) / "node_modules"; }
fs::path modelPath(const RealModel& m) { return packagesDir() / "@mediapipe" / "face_detection" / m.file; }

bool packagesInstalled(const RealModel& m)
{
    return fs::exists(modelPath(m)) && fs::exists(packagesDir() / "@tensorflow" / "tfjs-tflite" / "wasm" / "tflite_web_api_cc.wasm");
}

// The inputs of reference.mjs, element by element (i is the flat index in the tensor).
float inputValue(const std::string& kind, size_t i)
{
    if (kind == "ramp") return static_cast<float>(static_cast<double>(i % 256) / 255.0 * 2.0 - 1.0);
    if (kind == "constant") return 0.5f;
    ADD_FAILURE() << "unknown input kind " << kind;
    return 0.0f;
}

// reference.mjs's check value of input 0: the sum of x[i] * ((i mod 7) + 1) in index order.
double inputChecksum(const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(i % 7 + 1);
    return sum;
}

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A folder of its own under the system's temporary folder, removed with the object.
struct TempDir {
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "real_model_test_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Runs reference.mjs on one model; the parsed reference, or nullopt after a test failure that
// carries the script's output.
std::optional<json> officialOutputs(const RealModel& m)
{
    if (std::string(OMBRIX_NODE).empty() || std::string(OMBRIX_NODE).ends_with("-NOTFOUND")) {
        ADD_FAILURE() << "the npm packages are installed but Node was not found when the build was configured";
        return std::nullopt;
    }
    TempDir out;
    if (out.path.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return std::nullopt;
    }
    const std::string command = quoted(OMBRIX_NODE) + " " + quoted(OMBRIX_TFLITE_REFERENCE_SCRIPT) + " --packages " +
        quoted(npmCache()) + " --out " + quoted(out.path.string()) + " " + quoted(modelPath(m).string()) + " 2>&1";
    std::string log;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return std::nullopt;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) log.append(chunk, n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the official interpreter's run failed (status " << status << "):\n" << command << "\n" << log;
        return std::nullopt;
    }
    std::ifstream in(out.path / (fs::path(m.file).stem().string() + ".json"));
    json reference = json::parse(in, nullptr, false);
    if (reference.is_discarded() || !reference.contains("cases")) {
        ADD_FAILURE() << "unreadable reference output; the script said:\n" << log;
        return std::nullopt;
    }
    return reference;
}

std::unique_ptr<ombrix::test::LoadedModel> load(const RealModel& m, InferenceBackend backend)
{
    return ombrix::test::loadModel(readFile(modelPath(m).string()), backend);
}

std::vector<int> shapeOf(const json& shape) { return shape.get<std::vector<int>>(); }

// Runs every case of the reference on the interpreter and compares every output element.
void expectOfficialOutputs(tflite::Interpreter& interpreter, const json& reference, const RecordingReporter& reporter)
{
    // Same inputs and outputs, in the same order, with the same names and shapes.
    ASSERT_EQ(interpreter.inputs().size(), reference["inputs"].size());
    for (size_t k = 0; k < interpreter.inputs().size(); ++k) {
        const TfLiteTensor* t = interpreter.tensor(interpreter.inputs()[k]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, reference["inputs"][k]["name"].get<std::string>()) << "input " << k;
        ASSERT_EQ(t->dims, shapeOf(reference["inputs"][k]["shape"])) << "input " << k;
    }
    const json& firstOutputs = reference["cases"][0]["outputs"];
    ASSERT_EQ(interpreter.outputs().size(), firstOutputs.size());
    for (size_t k = 0; k < interpreter.outputs().size(); ++k) {
        const TfLiteTensor* t = interpreter.tensor(interpreter.outputs()[k]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, firstOutputs[k]["name"].get<std::string>()) << "output " << k;
        ASSERT_EQ(t->dims, shapeOf(firstOutputs[k]["shape"])) << "output " << k;
    }

    for (const json& c : reference["cases"]) {
        const std::string kind = c["input"].get<std::string>();
        SCOPED_TRACE("input " + kind);
        for (size_t k = 0; k < interpreter.inputs().size(); ++k) {
            float* in = interpreter.typed_input_tensor<float>(static_cast<int>(k));
            ASSERT_NE(in, nullptr);
            const size_t count = tflite::NumElements(interpreter.tensor(interpreter.inputs()[k]));
            for (size_t i = 0; i < count; ++i) in[i] = inputValue(kind, i);
        }
        const double checksum = inputChecksum(interpreter.typed_input_tensor<float>(0), tflite::NumElements(interpreter.tensor(interpreter.inputs()[0])));
        ASSERT_NEAR(checksum, c["inputChecksum"].get<double>(), 1e-6 * (1.0 + std::fabs(checksum))) << "the script made another input";

        ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.all();
        for (size_t k = 0; k < interpreter.outputs().size(); ++k) {
            const json& expected = c["outputs"][k];
            const std::vector<double> values = expected["values"].get<std::vector<double>>();
            const size_t count = tflite::NumElements(interpreter.tensor(interpreter.outputs()[k]));
            ASSERT_EQ(count, values.size()) << "output " << k;
            const float* actual = interpreter.typed_output_tensor<float>(static_cast<int>(k));
            ASSERT_NE(actual, nullptr);
            size_t differing = 0;
            double worst = 0.0;
            size_t worstAt = 0;
            bool anyNonZero = false;
            for (size_t i = 0; i < count; ++i) {
                const double deviation = std::fabs(static_cast<double>(actual[i]) - values[i]);
                const double bound = kAbsolute + kRelative * std::fabs(values[i]);
                anyNonZero = anyNonZero || values[i] != 0.0;
                if (!(deviation <= bound)) {
                    ++differing;
                    if (!(deviation <= worst)) {
                        worst = deviation;
                        worstAt = i;
                    }
                }
            }
            EXPECT_EQ(differing, 0u) << "output " << k << " (" << expected["name"].get<std::string>() << "): " << differing << " of "
                                     << count << " elements outside the bound; worst at " << worstAt << ": " << actual[worstAt]
                                     << " vs " << values[worstAt];
            EXPECT_TRUE(anyNonZero) << "output " << k << " is all zero: nothing was compared";
        }
    }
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
