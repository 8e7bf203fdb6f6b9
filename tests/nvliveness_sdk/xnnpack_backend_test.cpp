// The XNNPACK path beside Arm NN: both engines give the same outputs (within kAbsolute +
// kRelative x |reference|) on every generated model, on the realistic-size face model and on a
// model that uses every operator the XNNPACK reader covers; models it does not cover run on
// Arm NN; the setting forces either engine; malformed flat buffers are refused without a crash.

#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "NVLivenessSDK/NVLivenessSDKDetector.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/RC4.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "tools/LivenessModelBuilder.hpp"
#include "tools/LivenessScene.hpp"
#include "tools/TfLiteWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ombrix::tools::LivenessModelBuilder;
using ombrix::tools::LivenessScene;
using ombrix::tools::TfLiteWriter;
using tflite::InferenceBackend;
using Act = TfLiteWriter::Activation;
using Pad = TfLiteWriter::Padding;

// The engines sum in different orders (XNNPACK with fused multiply-adds) and XNNPACK's sigmoid
// and exponential are polynomial approximations: outputs agree to about 1e-6 relative. The
// bound leaves room for that and nothing more.
constexpr float kAbsolute = 1e-4f;
// A value passes when |fast - reference| <= kAbsolute + kRelative * |reference|. For example, a
// reference of 2.0 allows 1e-4 + 2e-4 = 3e-4.
constexpr float kRelative = 1e-4f;

using ombrix::test::randomValues;
using ombrix::test::readFile;
using ombrix::test::RecordingReporter;

// Takes the bytes by value and returns them run through RC4 with the SDK's model key. It deciphers
// bundle files and enciphers generated models, so that both load like bundled ones.
std::vector<uint8_t> rc4(std::vector<uint8_t> bytes)
{
    const std::string key = NVLivenessSettings::modelKey();
    rc4_state state;
    RC4_setup(&state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    RC4_crypt(&state, bytes.data(), bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// Reads a bundled model and deciphers it.
std::vector<uint8_t> bundleModel(const std::string& name) { return rc4(readFile(std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/models/" + name)); }

// A model with one interpreter, built for an engine (or the setting's choice when none).
using Loaded = ombrix::test::LoadedModel;

// The tests here write inputs straight after loading, without calling AllocateTensors, so they
// rely on loadModel's default allocation.
std::unique_ptr<Loaded> load(std::vector<uint8_t> bytes, std::optional<InferenceBackend> backend)
{
    return ombrix::test::loadModel(std::move(bytes), backend);
}

// Every operator the reader covers, with SAME and VALID windows, strides, a depth multiplier,
// fused activations, broadcasting and a three-way concatenation.
std::vector<uint8_t> coverageModel()
{
    TfLiteWriter w;
    // The fixed seed makes the weights identical on every run. Each weights call draws a fresh
    // seed from this generator, so different constants get different values.
    std::mt19937 random(7);
    auto weights = [&](size_t n) { return randomValues(n, static_cast<uint32_t>(random()), -0.5f, 0.5f); };
    int x = w.addInput({1, 17, 13, 3}, "image");
    // SAME padding with stride 2 gives ceil(17/2) = 9 rows and ceil(13/2) = 7 columns.
    int c1 = w.conv2D(x, weights(8 * 3 * 3 * 3), weights(8), 8, 3, 3, 2, 2, Pad::Same, Act::Relu6, "conv");        // 9x7x8
    // A depth multiplier of 2 doubles the 8 channels to 16.
    int d1 = w.depthwiseConv2D(c1, weights(3 * 3 * 16), weights(16), 2, 3, 3, 1, 1, Pad::Same, Act::Relu, "dw");   // 9x7x16
    // A VALID 2x2 window with stride 1 gives 9-2+1 = 8 rows and 7-2+1 = 6 columns.
    int d2 = w.depthwiseConv2D(c1, weights(2 * 2 * 8), weights(8), 1, 2, 2, 1, 1, Pad::Valid, Act::None, "dwvalid"); // 8x6x8
    int m1 = w.maxPool(d1, 3, 3, 2, 2, Pad::Same, "maxpool");                                                     // 5x4x16
    int a1 = w.averagePool(d1, 3, 3, 2, 2, "avgpool", Pad::Same, Act::Relu);                                       // 5x4x16
    // A VALID 2x3 window with stride 2x3 over 8x6 gives (8-2)/2+1 = 4 rows and (6-3)/3+1 = 2
    // columns.
    int a2 = w.averagePool(d2, 2, 3, 2, 3, "avgvalid");                                                            // 4x2x8
    // Three 16-channel inputs joined on axis 3 give 48 channels. The sigmoid branch also brings
    // Logistic into the graph.
    int joined = w.concatenate({m1, a1, w.unary(TfLiteWriter::Op::Logistic, m1, "sigmoid")}, 3, "joined", Act::Relu); // 5x4x48
    // One row before and two columns after turn 5x4 into 6x6.
    int padded = w.pad(joined, {0, 1, 0, 0}, {0, 0, 2, 0}, "pad");                                                // 6x6x48
    // The constants have shapes 1x1x1x48, 1x6x1x1, 1x1x6x48 and 1x1x1x1. Each broadcasts against
    // 1x6x6x48 along different axes, so every broadcasting pattern of the binary operators gets
    // exercised.
    int bias = w.addConstant({1, 1, 1, 48}, weights(48), "channelbias");
    int sum = w.binary(TfLiteWriter::Op::Add, padded, bias, "add");
    int scale = w.addConstant({1, 6, 1, 1}, randomValues(6, 3, 0.5f, 2.0f), "rowscale");
    int prod = w.binary(TfLiteWriter::Op::Mul, sum, scale, "mul");
    int diff = w.binary(TfLiteWriter::Op::Sub, prod, w.addConstant({1, 1, 6, 48}, weights(6 * 48), "columns"), "sub");
    int ratio = w.binary(TfLiteWriter::Op::Div, diff, w.addConstant({1, 1, 1, 1}, {1.5f}, "divisor"), "div");
    int top = w.binary(TfLiteWriter::Op::Maximum, ratio, w.addConstant({1, 1, 1, 1}, {-0.25f}, "floor"), "max");
    int relu6 = w.unary(TfLiteWriter::Op::Relu6, w.unary(TfLiteWriter::Op::Relu, top, "relu"), "relu6");
    // The 6*6*48 = 1728 values are flattened for the fully connected layer.
    int flat = w.reshape(relu6, {1, 6 * 6 * 48}, "flat");
    int fc = w.fullyConnected(flat, weights(10 * 6 * 6 * 48), weights(10), 10, "fc", Act::Relu);
    w.markOutput(w.softmax(fc, 2.0f, "softmax"));
    // Second output: the 4x2x8 pool flattened to 64 values and joined with itself into 128.
    int small = w.reshape(a2, {1, 4 * 2 * 8}, "smallflat");
    w.markOutput(w.concatenate({small, small}, 1, "pair"));
    return w.finish("operator coverage");
}

// float [1,4] -> TANH: Arm NN runs it, the XNNPACK reader does not cover it.
// SPACE_TO_BATCH_ND: an operator Arm NN runs and the fast path does not.
std::vector<uint8_t> spaceToBatchModel(const std::string& description = "space to batch")
{
    TfLiteWriter w;
    int in = w.addInput({1, 4, 4, 1}, "values");
    // A 2x2 block with all-zero paddings splits the 4x4 input into four 2x2 batches, matching the
    // declared output shape [4,2,2,1].
    int block = w.addInt32Constant({2}, {2, 2}, "block");
    int paddings = w.addInt32Constant({2, 2}, {0, 0, 0, 0}, "paddings");
    // op takes the operator's input tensors and declared output shapes and returns the output
    // indexes; index 0 is the single output.
    w.markOutput(w.op(TfLiteWriter::Op::SpaceToBatchND, {in, block, paddings}, {{4, 2, 2, 1}}, 0, {}, "batches")[0]);
    return w.finish(description);
}

struct Agreement {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<float>> inputs; // input 0 of each invocation
};

TEST(XnnpackBackend, AgreesWithArmNNOnEveryModel)
{
    // Inputs are taken from the one-face and two-face scenes, so the bundled models run on scene
    // data rather than only on noise.
    const auto run = LivenessScene::singleFace().modelRun();
    const auto two = LivenessScene::twoFaces().modelRun();
    const std::vector<Agreement> cases = {
        {"face model", bundleModel("liveness_face.model"), {run.faceInput, two.faceInput}},
        {"head-pose model", bundleModel("liveness_headpose.model"), {run.headPoseInput, two.headPoseInput}},
        {"eye model", bundleModel("liveness_eye.model"), {run.eyeInputA, run.eyeInputB}},
        {"realistic face model", rc4(readFile(std::string(OMBRIX_GENERATED_MODELS_DIR) + "/liveness_face_realistic.model")),
            {run.faceInput, randomValues(160 * 160 * 3, 1, -1.0f, 1.0f)}},
        {"operator coverage", coverageModel(), {randomValues(17 * 13 * 3, 2, -1.0f, 1.0f), randomValues(17 * 13 * 3, 3, -3.0f, 3.0f)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fast = load(c.bytes, InferenceBackend::kXNNPACK);
        auto reference = load(c.bytes, InferenceBackend::kArmNN);
        ASSERT_EQ(fast->status, kTfLiteOk) << fast->reporter.all();
        ASSERT_EQ(reference->status, kTfLiteOk) << reference->reporter.all();
        // Each engine is forced and then checked, so a silent fallback to Arm NN cannot turn the
        // comparison into one engine against itself.
        ASSERT_EQ(fast->interpreter->backend(), InferenceBackend::kXNNPACK);
        ASSERT_EQ(reference->interpreter->backend(), InferenceBackend::kArmNN);
        auto& f = *fast->interpreter;
        auto& r = *reference->interpreter;
        // Both engines must expose the same tensor indexes and output dims, so output k is
        // compared like with like.
        ASSERT_EQ(f.inputs(), r.inputs());
        ASSERT_EQ(f.outputs(), r.outputs());
        for (size_t k = 0; k < f.outputs().size(); ++k)
            ASSERT_EQ(f.tensor(f.outputs()[k])->dims, r.tensor(r.outputs()[k])->dims) << "output " << k;

        for (size_t n = 0; n < c.inputs.size(); ++n) {
            const auto& input = c.inputs[n];
            ASSERT_EQ(tflite::NumElements(f.tensor(f.inputs()[0])), input.size());
            // Input 0 of both interpreters receives the same values before each pair of
            // invocations.
            std::copy(input.begin(), input.end(), f.typed_input_tensor<float>(0));
            std::copy(input.begin(), input.end(), r.typed_input_tensor<float>(0));
            ASSERT_EQ(f.Invoke(), kTfLiteOk) << fast->reporter.all();
            ASSERT_EQ(r.Invoke(), kTfLiteOk) << reference->reporter.all();
            double largest = 0.0;
            for (size_t k = 0; k < f.outputs().size(); ++k) {
                const size_t count = tflite::NumElements(f.tensor(f.outputs()[k]));
                const float* a = f.typed_output_tensor<float>(static_cast<int>(k));
                const float* b = r.typed_output_tensor<float>(static_cast<int>(k));
                size_t differing = 0;
                for (size_t i = 0; i < count; ++i) {
                    const float bound = kAbsolute + kRelative * std::fabs(b[i]);
                    // Written as !(<=), so a NaN on either side counts as a difference.
                    if (!(std::fabs(a[i] - b[i]) <= bound)) {
                        // Only the first three mismatches of each output are printed, but all of
                        // them are counted.
                        if (differing++ < 3) ADD_FAILURE() << "input " << n << " output " << k << "[" << i << "]: " << a[i] << " vs " << b[i];
                    }
                    // largest tracks the biggest reference magnitude over all outputs of this
                    // input. If it stays 0, every output was zero and the comparison proved
                    // nothing.
                    largest = std::max(largest, static_cast<double>(std::fabs(b[i])));
                }
                EXPECT_EQ(differing, 0u) << "input " << n << " output " << k;
            }
            EXPECT_GT(largest, 0.0) << "input " << n << ": all outputs zero, nothing was compared";
        }
    }
}

TEST(XnnpackBackend, TheSettingChoosesAndAutoFallsBackToArmNN)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* setting;
        TfLiteStatus status;
        InferenceBackend backend; // when built
        const char* message;      // expected in the reports, or ""
    };
    // Setting strings are matched regardless of case, as "XNNPACK" shows. An unknown value such as
    // "fastest" is taken as auto and reported.
    const std::vector<Case> cases = {
        {"generated model, auto", bundleModel("liveness_eye.model"), "auto", kTfLiteOk, InferenceBackend::kXNNPACK, ""},
        {"generated model, armnn", bundleModel("liveness_eye.model"), "armnn", kTfLiteOk, InferenceBackend::kArmNN, ""},
        {"generated model, XNNPACK in capitals", bundleModel("liveness_eye.model"), "XNNPACK", kTfLiteOk, InferenceBackend::kXNNPACK, ""},
        {"operator not covered, auto", spaceToBatchModel(), "auto", kTfLiteOk, InferenceBackend::kArmNN, "(SPACE_TO_BATCH_ND) is not covered"},
        {"operator not covered, xnnpack", spaceToBatchModel(), "xnnpack", kTfLiteError, InferenceBackend::kArmNN,
            "XNNPACK was asked for and cannot run the model: operator 0 (SPACE_TO_BATCH_ND) is not covered"},
        {"unknown setting counts as auto", spaceToBatchModel("space to batch again"), "fastest", kTfLiteOk, InferenceBackend::kArmNN,
            "\"liveness.inferenceBackend\" is \"fastest\", taken as \"auto\""},
    };
    auto& settings = ombrix::Settings::shared();
    // Registers the defaults first, so the setting read back is the registered default "auto".
    NVLivenessSettings::registerDefaults();
    EXPECT_EQ(NVLivenessSettings::inferenceBackend(), "auto");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared setting is changed before each load. load is given no backend, so the setting
        // decides.
        settings.set(NVLivenessSettings::kInferenceBackend, c.setting);
        auto l = load(c.bytes, std::nullopt);
        ASSERT_NE(l->model, nullptr) << l->reporter.all();
        EXPECT_EQ(l->status, c.status) << l->reporter.all();
        if (c.status == kTfLiteOk) {
            EXPECT_EQ(l->interpreter->backend(), c.backend);
        } else {
            EXPECT_EQ(l->interpreter, nullptr);
        }
        EXPECT_NE(l->reporter.all().find(c.message), std::string::npos) << l->reporter.all();
    }
    // Restores the setting, so later tests see the default again.
    settings.reset(NVLivenessSettings::kInferenceBackend);

    // Types XNNPACK does not handle: a uint8 output (behind QUANTIZE) and an int32 value through
    // a covered operator. Arm NN builds them as it always has, and allocation refuses what is
    // not float32.
    TfLiteWriter q;
    q.markOutput(q.quantizeToUInt8(q.addInput({1, 4}, "values"), 0.5f, 0, "quantized"));
    TfLiteWriter i;
    int x = i.addInput({1, 4}, "values");
    i.setType(x, 2);
    // Relu is covered by the reader, so the refusal of this model must come from the type check,
    // not from the operator.
    int y = i.unary(TfLiteWriter::Op::Relu, x, "positive");
    i.setType(y, 2);
    i.markOutput(y);
    struct TypeCase {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } types[] = {
        {"uint8 output", q.finish("uint8 output"), "operator 0 (QUANTIZE) is not covered"},
        {"int32 values", i.finish("int32 values\n\x1b[2Jforged line"), "tensor 0 is not float32"},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.name);
        auto l = load(t.bytes, InferenceBackend::kAuto);
        EXPECT_NE(l->reporter.all().find(t.reason), std::string::npos) << l->reporter.all();
        for (const auto& m : l->reporter.messages) {
            // Only INFO lines are checked. They carry the model description, which here holds a
            // newline and an escape byte, and neither may reach the report as is.
            if (m.rfind("INFO:", 0) == 0) {
                EXPECT_EQ(m.find_first_of("\n\x1b"), std::string::npos) << "model bytes shaped the report: " << m;
            }
        }
        EXPECT_EQ(l->status, kTfLiteError);
        // An interpreter may or may not exist here, but one that does was built by Arm NN.
        if (l->interpreter) {
            EXPECT_EQ(l->interpreter->backend(), InferenceBackend::kArmNN);
        }
    }
}

TEST(XnnpackBackend, TheChoiceIsReportedOncePerModel)
{
    TfLiteWriter w;
    w.markOutput(w.unary(TfLiteWriter::Op::Logistic, w.addInput({1, 3}, "x"), "y"));
    auto bytes = w.finish("reported once, pid " + std::to_string(::getpid()));
    size_t lines = 0;
    // The same bytes are loaded three times. The matching INFO lines are counted across all loads
    // and must total one, so the choice is reported on the first load only.
    for (int i = 0; i < 3; ++i) {
        auto l = load(bytes, InferenceBackend::kAuto);
        ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
        for (const auto& m : l->reporter.messages)
            if (m.find("INFO: model 'reported once") != std::string::npos) {
                ++lines;
                EXPECT_NE(m.find("runs on XNNPACK"), std::string::npos) << m;
            }
    }
    EXPECT_EQ(lines, 1u);
}

// The runner on either engine: a face model whose outputs are shorter than the runner reads
// leaves it not ready, whichever engine builds it.
TEST(XnnpackBackend, TheRunnerRefusesShortOutputsOnEitherEngine)
{
    TfLiteWriter w;
    int in = w.addInput({1, 160, 160, 3}, "image");
    // A 160x160 pool with stride 160 averages the whole image to 1x1x3.
    int flat = w.reshape(w.averagePool(in, 160, 160, 160, 160, "mean"), {1, 3}, "flat");
    // Four outputs of only 8 values each, much shorter than the real face model's outputs, such as
    // the 540x42 of output 1.
    for (int k = 0; k < 4; ++k) w.markOutput(w.fullyConnected(flat, std::vector<float>(3 * 8, 0.5f), std::vector<float>(8, 0.0f), 8, "o" + std::to_string(k)));
    // Enciphered like a bundled model, so the runner deciphers it the same way.
    const auto shortFace = rc4(w.finish("short outputs"));

    // A bundle directory unique to this process in the temp directory holds the short face model
    // and copies of the real head-pose and eye models.
    const fs::path bundle = fs::temp_directory_path() / ("xnnpack_test_" + std::to_string(::getpid()));
    fs::create_directories(bundle / "models");
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(bundle / "models" / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("liveness_face.model", shortFace);
    // Copied as read from the bundle, still enciphered.
    write("liveness_headpose.model", readFile(std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/models/liveness_headpose.model"));
    write("liveness_eye.model", readFile(std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/models/liveness_eye.model"));
    for (const char* setting : {"xnnpack", "armnn"}) {
        SCOPED_TRACE(setting);
        // The setting is changed before the runner is constructed and registModel builds the
        // interpreters.
        ombrix::Settings::shared().set(NVLivenessSettings::kInferenceBackend, setting);
        NVLivenessSDKDetector runner(bundle.string());
        ombrix::Log::Capture capture;
        runner.registModel();
        EXPECT_FALSE(runner.faceInterpreterReady());
        // Only the face interpreter is refused; the head-pose and eye interpreters still load.
        EXPECT_TRUE(runner.headPoseInterpreterReady() && runner.eyeInterpreterReady());
        auto frame = LivenessScene::singleFace().paintBGR();
        // With the face model unusable, recognition returns 0, and head-pose shake stays empty
        // because no model ran.
        EXPECT_EQ(runner.recognitionWithBuffer(frame.data(), 480, 640, 3), 0);
        EXPECT_TRUE(runner.headPoseShake().empty()) << "no model ran";
    }
    ombrix::Settings::shared().reset(NVLivenessSettings::kInferenceBackend);
    std::error_code ignored;
    // remove_all with an error_code reports failure through that code instead of throwing, so
    // cleanup cannot fail the test.
    fs::remove_all(bundle, ignored);
}

// --- The reader on malformed models ---------------------------------------------------------

struct Malformed {
    const char* name;
    std::vector<uint8_t> bytes;
    // A substring of the reason that ReadGraph writes when it refuses the bytes.
    const char* reason; // part of ReadGraph's reason
};

std::vector<uint8_t> eyeModel() { return LivenessModelBuilder::eyeModel(); }

std::vector<Malformed> malformedModels()
{
    std::vector<Malformed> cases;
    auto eye = eyeModel();
    {
        auto b = eye;
        b.resize(b.size() / 2);
        cases.push_back({"truncated", b, "not a sound TensorFlow Lite flat buffer"});
    }
    {
        auto b = eye;
        // Overwrites the 4-byte identifier that follows the root offset.
        std::memcpy(b.data() + 4, "TFL2", 4);
        cases.push_back({"wrong identifier", b, "not a sound"});
    }
    {
        auto b = eye;
        // A root offset 64 bytes beyond the end of the buffer.
        const uint32_t root = static_cast<uint32_t>(b.size()) + 64;
        std::memcpy(b.data(), &root, 4);
        cases.push_back({"root offset past the end", b, "not a sound"});
    }
    {
        auto b = eye;
        const uint32_t root = 5; // unaligned, inside the header
        std::memcpy(b.data(), &root, 4);
        cases.push_back({"root offset into the header", b, "not a sound"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 4}, "x");
        // rawOperator writes the given input index into the model as is, so it reaches the reader
        // unchanged; the expected reason shows in is 0 here, so the index is 40.
        w.markOutput(w.rawOperator(TfLiteWriter::Op::Relu, {in + 40}, {1, 4}, "y"));
        cases.push_back({"operator input index out of range", w.finish("bad index"), "tensor index 40 is out of range"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 4}, "x");
        w.rawOperator(TfLiteWriter::Op::Relu, {in}, {1, 4}, "y");
        // 99 is far past the two tensors this model declares.
        w.markOutput(99);
        cases.push_back({"output index out of range", w.finish("bad output"), "output tensor index 99 is out of range"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 3}, "x");
        int y = w.fullyConnected(in, std::vector<float>(6, 1.0f), {0.0f, 0.0f}, 2, "y");
        // y - 2 is the weights tensor. Declaring it 2x4 asks for 8 floats, which is 32 bytes,
        // while only 6 floats, 24 bytes, are stored.
        w.setShape(y - 2, {2, 4}); // the weights say 2x4 but hold 2x3 floats
        w.markOutput(y);
        cases.push_back({"constant shorter than its shape", w.finish("short weights"), "has 24 bytes of data, not 32"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 3}, "x");
        int y = w.fullyConnected(in, std::vector<float>(6, 1.0f), {0.0f, 0.0f}, 2, "y");
        // Points the tensor created just before y at buffer 77, which the model does not have.
        w.setBuffer(y - 1, 77);
        w.markOutput(y);
        cases.push_back({"buffer index out of range", w.finish("bad buffer"), "names buffer 77, which does not exist"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 8, 8, 3}, "x");
        int y = w.averagePool(in, 2, 2, 2, 2, "y");
        w.setShape(y, {1, 8, 8, 3}); // a pool of stride 2 writes 4x4
        w.markOutput(y);
        cases.push_back({"output shape disagrees with its operator", w.finish("bad pool"), "is declared 1x8x8x3 but"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 4}, "x");
        // A tensor that is not an input, not a constant, and not written by any operator.
        int later = w.addTensor({1, 4}, "written later");
        int y = w.binary(TfLiteWriter::Op::Add, in, later, "y");
        // The Relu writes z, so later is still never written and the Add reads it unset.
        w.rawOperator(TfLiteWriter::Op::Relu, {in}, {1, 4}, "z");
        w.markOutput(y);
        cases.push_back({"value read before it is written", w.finish("order"), "is read before any operator writes it"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 4}, "x");
        int y = w.rawOperator(TfLiteWriter::Op::Relu, {in}, {1, 4}, "y");
        // 1 * 2^20 * 2^20 * 4 = 2^42 elements, which the reader refuses as too large.
        w.setShape(y, {1, 1 << 20, 1 << 20, 4});
        w.markOutput(y);
        cases.push_back({"tensor too large", w.finish("huge"), "is too large"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 4}, "x");
        int y = w.pad(in, {0, 0}, {0, 1}, "y");
        w.setShape(in, {1, 1, 4}); // three dimensions, paddings for two
        w.setShape(y, {1, 1, 5});
        w.markOutput(y);
        cases.push_back({"paddings for another rank", w.finish("pad rank"), "the paddings are not two per dimension"});
    }
    {
        TfLiteWriter w;
        int in = w.addInput({1, 3}, "x");
        w.addConstant({1, 3}, {1.0f, 2.0f, 3.0f}, "constant"); // buffer 1
        int y = w.unary(TfLiteWriter::Op::Relu, in, "y");
        // Points y at buffer 1, the constant's data, so an operator output becomes a constant.
        w.setBuffer(y, 1);
        w.markOutput(y);
        cases.push_back({"operator writes a constant", w.finish("writes constant"), "is a constant that an operator writes"});
    }
    return cases;
}

// XNNPACK gives a value that nobody reads no memory: an operator writing one is left out rather
// than handed to a runtime that cannot set it up.
TEST(XnnpackBackend, OperatorsWhoseResultsNobodyReadsAreLeftOut)
{
    TfLiteWriter w;
    int in = w.addInput({1, 4}, "x");
    int bias = w.addConstant({1, 4}, {1.0f, 2.0f, 3.0f, 4.0f}, "bias");
    // The Add result is neither read nor marked as an output.
    w.binary(TfLiteWriter::Op::Add, in, bias, "unread");
    int out = w.binary(TfLiteWriter::Op::Mul, in, bias, "read");
    w.markOutput(out);
    auto l = load(w.finish("unread result"), InferenceBackend::kXNNPACK);
    ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
    auto& it = *l->interpreter;
    std::fill(it.typed_input_tensor<float>(0), it.typed_input_tensor<float>(0) + 4, 2.0f);
    ASSERT_EQ(it.Invoke(), kTfLiteOk) << l->reporter.all();
    const float* y = it.typed_output_tensor<float>(0);
    // 2 * {1,2,3,4} = {2,4,6,8}: the Mul ran correctly with the unread Add left out beside it.
    EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{2.0f, 4.0f, 6.0f, 8.0f}));
}

TEST(XnnpackGraphReader, RefusesMalformedModelsWithAReason)
{
    for (const auto& c : malformedModels()) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(tflite::xnnpack::ReadGraph(c.bytes.data(), c.bytes.size(), &why).has_value());
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // The whole road, with Arm NN behind it, refuses them too and nothing ends the process.
        auto l = load(c.bytes, InferenceBackend::kAuto);
        EXPECT_NE(l->status, kTfLiteOk) << l->reporter.all();
    }
    std::string why;
    // A null pointer with size 0 is refused, not read.
    EXPECT_FALSE(tflite::xnnpack::ReadGraph(nullptr, 0, &why).has_value());
    auto eye = eyeModel();
    // One spare byte in front puts the model at data() + 1, off the vector allocation's alignment,
    // so the model bytes are misaligned.
    std::vector<uint8_t> shifted(eye.size() + 1);
    std::memcpy(shifted.data() + 1, eye.data(), eye.size());
    EXPECT_FALSE(tflite::xnnpack::ReadGraph(shifted.data() + 1, eye.size(), &why).has_value()) << "misaligned";
    // The same bytes at the vector's own start read fine, so the refusal above comes from
    // placement alone.
    EXPECT_TRUE(tflite::xnnpack::ReadGraph(eye.data(), eye.size(), &why).has_value()) << why;
}

// Every prefix and a few thousand single-byte changes of a real model: the reader answers each
// without reading outside the bytes (the sanitizer build checks that) and never accepts a graph
// whose node tensors are missing.
TEST(XnnpackGraphReader, SurvivesEveryTruncationAndByteChange)
{
    const auto eye = eyeModel();
    std::vector<uint8_t> copy;
    // Every proper prefix, from 0 bytes to size - 1, must be refused.
    for (size_t n = 0; n < eye.size(); ++n) {
        copy.assign(eye.begin(), eye.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(tflite::xnnpack::ReadGraph(copy.data(), copy.size(), nullptr).has_value()) << n;
    }
    // A fixed seed makes the 4000 changes the same on every run.
    std::mt19937 random(11);
    size_t accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        copy = eye;
        // Sets one random byte to a random value; the draw may leave the byte as it was.
        copy[random() % copy.size()] = static_cast<uint8_t>(random());
        auto g = tflite::xnnpack::ReadGraph(copy.data(), copy.size(), nullptr);
        // A refusal passes. An accepted graph must keep every node's output and input indexes
        // within its tensor list.
        if (!g) continue;
        ++accepted;
        for (const auto& node : g->nodes) {
            ASSERT_LT(static_cast<size_t>(node.output), g->tensors.size());
            for (int t : node.inputs) ASSERT_LT(static_cast<size_t>(t), g->tensors.size());
        }
    }
    // At least one changed model must still be accepted, or the index checks above would never
    // have run.
    EXPECT_GT(accepted, 0u) << "changes in names and weights are still models";
}

} // namespace
