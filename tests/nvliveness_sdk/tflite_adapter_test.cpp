// The TensorFlow Lite adapter over Arm NN: reading model bytes, building interpreters, tensor
// shapes and types at the boundary, and running real networks on the CpuRef backend.

#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/RC4.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/ErrorReporter.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "tools/LivenessModelBuilder.hpp"
#include "tools/TfLiteWriter.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ombrix::tools::LivenessModelBuilder;
using ombrix::tools::TfLiteWriter;

using ombrix::test::readFile;
using ombrix::test::RecordingReporter;

// Enciphers or deciphers in place: RC4 is a symmetric stream cipher, so a second pass with the
// same key undoes the first. The key is passed with its explicit length, and both sizes are
// narrowed to int for the C interface.
void rc4(std::vector<uint8_t>* bytes, const std::string& key)
{
    rc4_state state;
    RC4_setup(&state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    RC4_crypt(&state, bytes->data(), bytes->data(), static_cast<int>(bytes->size()));
}

// Reads a bundled model file and deciphers it, by default with the SDK's model key. Passing
// another key yields bytes that do not decipher into a model, which the refusal test uses.
std::vector<uint8_t> bundleModel(const std::string& name, const std::string& key = NVLivenessSettings::modelKey())
{
    auto bytes = readFile(std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/models/" + name);
    rc4(&bytes, key);
    return bytes;
}

// Builds a model from the vector's storage. ReadsTheGeneratedModelInPlace shows the model points
// into these bytes, so the vector must outlive the returned model.
std::unique_ptr<tflite::FlatBufferModel> build(const std::vector<uint8_t>& bytes, tflite::ErrorReporter* reporter)
{
    return tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size(), reporter);
}

// A model with its interpreter; the tensors are left for each test to allocate.
std::unique_ptr<ombrix::test::LoadedModel> load(std::vector<uint8_t> bytes, std::optional<tflite::InferenceBackend> backend = std::nullopt)
{
    // allocate=false leaves AllocateTensors to each test, so a test can inspect tensors before
    // allocation or resize inputs first.
    return ombrix::test::loadModel(std::move(bytes), backend, /*allocate=*/false);
}

// Four outputs of distinct sizes and constant values (fully connected layers with zero weights),
// listed in an order that differs from the order their tensors were made in.
std::vector<uint8_t> constantOutputModel()
{
    // The image is averaged down to three values. Each fully connected layer then gets
    // values.size()*3 zero weights, so its output is exactly its bias whatever the input; for
    // example, c always yields {3.5, -3.5}.
    TfLiteWriter w;
    int in = w.addInput({1, 2, 2, 3}, "image");
    // A 2x2 pool with stride 2 over a 2x2x3 input leaves 1x1x3, reshaped to [1,3] to feed every
    // fully connected layer.
    int flat = w.reshape(w.averagePool(in, 2, 2, 2, 2, "mean"), {1, 3}, "flat");
    auto constant = [&](const std::vector<float>& values, const std::string& name) {
        return w.fullyConnected(flat, std::vector<float>(values.size() * 3, 0.0f), values, static_cast<int>(values.size()), name);
    };
    int c = constant({3.5f, -3.5f}, "c");
    int a = constant({1.0f, 1.5f, 2.0f}, "a");
    int d = constant({4.0f, 4.25f, 4.5f, 4.75f}, "d");
    int b = constant({2.0f, 2.1f, 2.2f, 2.3f, 2.4f}, "b");
    // The tensors were made in the order c, a, d, b but are marked a, b, c, d, so output position
    // k follows marking order, not creation order.
    for (int out : {a, b, c, d}) w.markOutput(out);
    return w.finish("constant outputs");
}

// float [1,4] -> QUANTIZE -> uint8 [1,4].
std::vector<uint8_t> uint8OutputModel()
{
    TfLiteWriter w;
    int in = w.addInput({1, 4}, "values");
    // Quantizes with scale 0.5 and zero point 0; the resulting uint8 output is what allocation
    // refuses in later tests.
    w.markOutput(w.quantizeToUInt8(in, 0.5f, 0, "quantized"));
    return w.finish("uint8 output");
}

TEST(TfLiteFlatBufferModel, RefusesBytesThatAreNotAModel)
{
    const auto face = bundleModel("liveness_face.model");
    auto truncated = face;
    truncated.resize(face.size() / 2);
    auto otherKey = bundleModel("liveness_face.model", "Another-Key-1234");
    std::vector<uint8_t> garbage(4096);
    // Filled by a fixed formula, so the buffer is the same on every run.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
    auto garbageWithIdentifier = garbage;
    // Writes the file identifier at offset 4, right after the 4-byte root offset. The bytes then
    // pass the identifier check and must fail later, at verification.
    std::copy_n("TFL3", 4, garbageWithIdentifier.begin() + 4);
    auto badRoot = face;
    badRoot[0] = 0xf0; // root offset far beyond the end
    // Byte 3 is the most significant byte of the little-endian root offset, so 0x7f there puts the
    // offset far beyond any buffer in this test.
    badRoot[3] = 0x7f;
    // The raw file bytes, not deciphered, as a caller who skipped the cipher step would pass them.
    const auto enciphered = readFile(std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/models/liveness_face.model");

    // Each message is a substring the reporter must contain, naming the check that refused the
    // bytes: size first, then the identifier, then full verification.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "BuildFromBuffer: "},
        {"seven bytes", {1, 2, 3, 4, 'T', 'F', 'L'}, "cannot hold"},
        {"garbage", garbage, "identifier"},
        {"garbage with the identifier", garbageWithIdentifier, "does not verify"},
        {"root offset beyond the end", badRoot, "does not verify"},
        {"truncated model", truncated, "does not verify"},
        {"enciphered with another key", otherKey, "identifier"},
        {"file bytes still enciphered", enciphered, "identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReporter reporter;
        // Every case must yield no model and leave a report; the full report is streamed on
        // failure.
        EXPECT_EQ(build(c.bytes, &reporter), nullptr);
        EXPECT_NE(reporter.all().find(c.message), std::string::npos) << reporter.all();
    }

    RecordingReporter reporter;
    // A null pointer with a nonzero size is refused.
    EXPECT_EQ(tflite::FlatBufferModel::BuildFromBuffer(nullptr, 100, &reporter), nullptr);
    // uint32 storage is 4-byte aligned and, after the integer division, still leaves at least 5
    // spare bytes, so starting one byte in gives a buffer that is certainly misaligned yet holds
    // all of face.
    std::vector<uint32_t> aligned((face.size() + 8) / 4);
    auto* misaligned = reinterpret_cast<char*>(aligned.data()) + 1;
    std::copy(face.begin(), face.end(), misaligned);
    EXPECT_EQ(tflite::FlatBufferModel::BuildFromBuffer(misaligned, face.size(), &reporter), nullptr);
    EXPECT_NE(reporter.all().find("aligned"), std::string::npos);
}

TEST(TfLiteFlatBufferModel, ReadsTheGeneratedModelInPlace)
{
    const auto face = bundleModel("liveness_face.model");
    RecordingReporter reporter;
    auto model = build(face, &reporter);
    ASSERT_NE(model, nullptr) << reporter.all();
    EXPECT_EQ(model->data(), reinterpret_cast<const char*>(face.data())); // a view, not a copy
    EXPECT_EQ(model->size(), face.size());
    ASSERT_EQ(model->inputs().size(), 1u);
    EXPECT_EQ(model->inputs()[0].shape, (std::vector<int>{1, 160, 160, 3}));
    ASSERT_EQ(model->outputs().size(), 4u);
    EXPECT_EQ(model->outputs()[1].shape, (std::vector<int>{1, 540, 42}));
    // A model that builds leaves no report messages.
    EXPECT_TRUE(reporter.messages.empty());
}

TEST(TfLiteInterpreter, ReadsConstantOutputsBackInOrder)
{
    auto l = load(constantOutputModel());
    ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
    auto& it = *l->interpreter;
    EXPECT_EQ(it.SetNumThreads(1), kTfLiteOk);
    ASSERT_EQ(it.inputs().size(), 1u);
    ASSERT_EQ(it.outputs().size(), 4u);
    ASSERT_EQ(it.AllocateTensors(), kTfLiteOk) << l->reporter.all();

    // The biases of the layers, in marking order a, b, c, d.
    const std::vector<std::vector<float>> expected{
        {1.0f, 1.5f, 2.0f}, {2.0f, 2.1f, 2.2f, 2.3f, 2.4f}, {3.5f, -3.5f}, {4.0f, 4.25f, 4.5f, 4.75f}};
    float* input = it.typed_tensor<float>(it.inputs()[0]);
    ASSERT_NE(input, nullptr);
    // The two fills, 0 and 100, show that the outputs do not depend on the input, because every
    // weight is zero.
    for (float fill : {0.0f, 100.0f}) {
        // Twelve floats, the 1*2*2*3 elements of the input.
        std::fill(input, input + 12, fill);
        ASSERT_EQ(it.Invoke(), kTfLiteOk) << l->reporter.all();
        for (size_t k = 0; k < expected.size(); ++k) {
            int index = it.outputs()[k];
            ASSERT_EQ(tflite::NumElements(it.tensor(index)), expected[k].size());
            EXPECT_EQ(it.tensor(index)->type, kTfLiteFloat32);
            const float* out = it.typed_tensor<float>(index);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::vector<float>(out, out + expected[k].size()), expected[k]) << "output " << k;
            // typed_output_tensor(k) takes an output position and must reach the same buffer as
            // typed_tensor on the tensor index outputs()[k].
            EXPECT_EQ(it.typed_output_tensor<float>(static_cast<int>(k)), out);
        }
    }
}

TEST(TfLiteInterpreter, OperatorsTheEngineCannotRunLeaveNoInterpreter)
{
    // The generated model with a SIN operator is stored enciphered, so it is deciphered with the
    // model key before loading.
    auto unsupported = readFile(std::string(OMBRIX_GENERATED_MODELS_DIR) + "/liveness_unsupported.model");
    rc4(&unsupported, NVLivenessSettings::modelKey());
    auto l = load(std::move(unsupported));
    // The flat buffer itself parses. Only the interpreter build fails, so model is set while
    // interpreter stays null.
    ASSERT_NE(l->model, nullptr);
    EXPECT_EQ(l->status, kTfLiteError);
    EXPECT_EQ(l->interpreter, nullptr);
    EXPECT_NE(l->reporter.all().find("Didn't find op for builtin opcode 'SIN' version '1'"), std::string::npos) << l->reporter.all();

    // A sound model that Arm NN still cannot take (six dimensions, one more than it holds)
    // ends as an empty interpreter too: Arm NN's exception stays inside the builder. (XNNPACK
    // would run it: Arm NN is asked for.)
    TfLiteWriter w;
    int a = w.addInput({1, 4}, "a");
    w.markOutput(w.reshape(a, {1, 1, 1, 1, 1, 4}, "six"));
    auto refused = load(w.finish("six dimensions"), tflite::InferenceBackend::kArmNN);
    ASSERT_NE(refused->model, nullptr) << refused->reporter.all();
    EXPECT_EQ(refused->status, kTfLiteError);
    EXPECT_EQ(refused->interpreter, nullptr);
    EXPECT_NE(refused->reporter.all().find("Arm NN could not build the model"), std::string::npos) << refused->reporter.all();
}

TEST(TfLiteInterpreter, AllocationChecksShapesAndTypes)
{
    auto l = load(bundleModel("liveness_face.model"));
    ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
    auto& it = *l->interpreter;
    const int input = it.inputs()[0];

    struct Case {
        const char* name;
        std::vector<int> dims;
        const char* message;
    } cases[] = {
        {"narrower", {1, 64, 64, 3}, "dimension 1 is 160 in the model, 64 was requested"},
        {"two images", {2, 160, 160, 3}, "dimension 0 is 1 in the model, 2 was requested"},
        {"rank 3", {1, 160, 160}, "has 4 dimensions in the model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the messages for each case makes find match only this case's report.
        l->reporter.messages.clear();
        // Resizing alone is accepted. The mismatch with the model's fixed shape surfaces at
        // AllocateTensors, which fails, leaves the input without a buffer and makes Invoke fail as
        // well.
        ASSERT_EQ(it.ResizeInputTensor(input, c.dims), kTfLiteOk);
        EXPECT_EQ(it.AllocateTensors(), kTfLiteError);
        EXPECT_NE(l->reporter.all().find(c.message), std::string::npos) << l->reporter.all();
        EXPECT_EQ(it.typed_tensor<float>(input), nullptr);
        EXPECT_EQ(it.Invoke(), kTfLiteError);
    }

    // Back to the model's own shape: allocation succeeds and keeps its buffers from then on.
    ASSERT_EQ(it.ResizeInputTensor(input, {1, 160, 160, 3}), kTfLiteOk);
    ASSERT_EQ(it.AllocateTensors(), kTfLiteOk);
    float* buffer = it.typed_tensor<float>(input);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(it.tensor(input)->data, buffer);
    // A second allocation on an already allocated interpreter keeps the same buffer, so pointers
    // taken earlier stay valid.
    ASSERT_EQ(it.AllocateTensors(), kTfLiteOk);
    EXPECT_EQ(it.typed_tensor<float>(input), buffer);

    // Calls that name no input, or no valid size, are refused.
    EXPECT_EQ(it.ResizeInputTensor(it.outputs()[0], {1, 540, 4}), kTfLiteError);
    EXPECT_EQ(it.ResizeInputTensor(input, {1, 0, 160, 3}), kTfLiteError);
    // -2 is refused while -1 is accepted.
    EXPECT_EQ(it.SetNumThreads(-2), kTfLiteError);
    EXPECT_EQ(it.SetNumThreads(-1), kTfLiteOk);

    auto u8 = load(uint8OutputModel());
    ASSERT_EQ(u8->status, kTfLiteOk) << u8->reporter.all();
    EXPECT_EQ(u8->interpreter->tensor(u8->interpreter->outputs()[0])->type, kTfLiteUInt8);
    // The uint8 output tensor exists and reports its type, but allocation refuses it and Invoke
    // then fails.
    EXPECT_EQ(u8->interpreter->AllocateTensors(), kTfLiteError);
    EXPECT_NE(u8->reporter.all().find("output 0 ('quantized') is uint8; only float32"), std::string::npos) << u8->reporter.all();
    EXPECT_EQ(u8->interpreter->Invoke(), kTfLiteError);
}

TEST(TfLiteInterpreter, TypedTensorsExistOnlyForAllocatedFloatInputsAndOutputs)
{
    auto l = load(bundleModel("liveness_eye.model"));
    ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
    auto& it = *l->interpreter;
    const int input = it.inputs()[0], output = it.outputs()[0];

    // Before AllocateTensors the tensors exist with their shapes but no data, so typed access
    // gives nullptr and Invoke fails.
    EXPECT_EQ(it.typed_tensor<float>(input), nullptr);
    EXPECT_EQ(it.typed_tensor<float>(output), nullptr);
    EXPECT_EQ(it.Invoke(), kTfLiteError); // nothing allocated yet
    ASSERT_NE(it.tensor(input), nullptr);
    EXPECT_EQ(it.tensor(input)->dims, (std::vector<int>{1, 64, 64, 3}));
    EXPECT_EQ(it.tensor(input)->data, nullptr);

    ASSERT_EQ(it.AllocateTensors(), kTfLiteOk);
    EXPECT_NE(it.typed_tensor<float>(input), nullptr);
    EXPECT_NE(it.typed_tensor<float>(output), nullptr);
    // typed_tensor checks the element type: asking for int on a float tensor gives nullptr.
    EXPECT_EQ(it.typed_tensor<int>(input), nullptr);
    // -1 and 1 << 20 lie outside the tensor list on either side, so both accessors give nullptr.
    for (int index : {-1, 1 << 20}) {
        EXPECT_EQ(it.typed_tensor<float>(index), nullptr) << index;
        EXPECT_EQ(it.tensor(index), nullptr) << index;
    }
    // The eye model has one input, so input position 1 is out of range; output position -1 is out
    // of range too.
    EXPECT_EQ(it.typed_input_tensor<float>(1), nullptr);
    EXPECT_EQ(it.typed_output_tensor<float>(-1), nullptr);
    // Intermediate tensors of the network are not reachable.
    for (int index = 0; index < 8; ++index) {
        if (index != input && index != output) {
            EXPECT_EQ(it.typed_tensor<float>(index), nullptr) << index;
        }
    }
}

TEST(TfLiteInterpreter, AFailedInvokeKeepsTheLastOutputs)
{
    auto l = load(bundleModel("liveness_eye.model"));
    ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
    auto& it = *l->interpreter;
    const int input = it.inputs()[0], output = it.outputs()[0];
    ASSERT_EQ(it.AllocateTensors(), kTfLiteOk);
    std::fill(it.typed_tensor<float>(input), it.typed_tensor<float>(input) + 64 * 64 * 3, 40.0f); // dark: closed
    ASSERT_EQ(it.Invoke(), kTfLiteOk);
    const float* scores = it.typed_tensor<float>(output);
    // The two scores are copied while valid; closed[1] above 0.99 confirms that the dark input was
    // scored as closed.
    const std::vector<float> closed(scores, scores + 2);
    ASSERT_GT(closed[1], 0.99f);

    ASSERT_EQ(it.ResizeInputTensor(input, {1, 32, 32, 3}), kTfLiteOk);
    // Invoke after a resize, with no successful allocation since, fails; the checks below show it
    // left the output buffer untouched.
    EXPECT_EQ(it.Invoke(), kTfLiteError);
    ASSERT_EQ(it.ResizeInputTensor(input, {1, 64, 64, 3}), kTfLiteOk);
    // Reallocating at the original shape hands back the same output buffer, with the earlier
    // scores still in it.
    ASSERT_EQ(it.AllocateTensors(), kTfLiteOk);
    EXPECT_EQ(it.typed_tensor<float>(output), scores);
    EXPECT_EQ(std::vector<float>(scores, scores + 2), closed);
}

TEST(TfLiteInterpreter, InterpretersRunIndependentlyOfOneAnother)
{
    // One runtime per interpreter: dropping one must not disturb the others.
    auto eye = load(bundleModel("liveness_eye.model"));
    auto pose = load(bundleModel("liveness_headpose.model"));
    auto eye2 = load(bundleModel("liveness_eye.model"));
    for (auto* l : {eye.get(), pose.get(), eye2.get()}) {
        ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
        ASSERT_EQ(l->interpreter->AllocateTensors(), kTfLiteOk);
    }
    // The first eye interpreter is destroyed before the other two run, so any shared runtime state
    // would show up as a failure here.
    eye.reset();
    for (auto* l : {pose.get(), eye2.get()}) {
        auto& it = *l->interpreter;
        float* in = it.typed_tensor<float>(it.inputs()[0]);
        std::fill(in, in + 64 * 64 * 3, 250.0f); // bright: an open eye, no face
        ASSERT_EQ(it.Invoke(), kTfLiteOk) << l->reporter.all();
    }
    // Score 0 is above 0.99 for the bright input, the counterpart of score 1 for the dark input in
    // the previous test.
    EXPECT_GT(eye2->interpreter->typed_tensor<float>(eye2->interpreter->outputs()[0])[0], 0.99f);
    const float* angles = pose->interpreter->typed_tensor<float>(pose->interpreter->outputs()[0]);
    EXPECT_FLOAT_EQ(angles[0], 0.0f); // no nose seen: no turn
}

TEST(TfLiteInterpreter, ArmNNWritesNothingToTheStandardStreams)
{
    // The engine's own lines are the only output a host (and its tests) may see.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        TfLiteWriter w;
        int a = w.addInput({1, 2}, "a");
        int b = w.addInput({1, 3}, "b");
        w.markOutput(w.concatenate({a, b}, 0, "joined"));
        // Concatenating [1,2] with [1,3] along axis 0 is inconsistent, so this build takes an
        // error path.
        auto refused = load(w.finish("mismatched concatenation"));
        auto eye = load(bundleModel("liveness_eye.model"));
        // The guards let the block run the success path and two failure paths without asserting;
        // only the captured streams are checked.
        if (eye->interpreter && eye->interpreter->AllocateTensors() == kTfLiteOk) eye->interpreter->Invoke();
        auto u8 = load(uint8OutputModel());
        if (u8->interpreter) u8->interpreter->AllocateTensors();
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(TfLiteInterpreter, BuildsTheRealisticFaceModel)
{
    auto l = load(LivenessModelBuilder::realisticFaceModel());
    ASSERT_EQ(l->status, kTfLiteOk) << l->reporter.all();
    auto& it = *l->interpreter;
    ASSERT_EQ(it.outputs().size(), 4u);
    // Element counts of the four outputs, in output order.
    const size_t floats[] = {2160, 22680, 1080, 2160};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(tflite::NumElements(it.tensor(it.outputs()[k])), floats[k]) << k;
}

} // namespace
