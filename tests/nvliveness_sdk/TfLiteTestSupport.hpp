#pragma once
// Helpers shared by the model-adapter suites: an error reporter that keeps every message, a
// whole-file read of a model, a model loaded with its interpreter, and random test values.

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/ErrorReporter.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ombrix::test {

class RecordingReporter : public tflite::ErrorReporter {
public:
    using tflite::ErrorReporter::Report;
    int Report(const char* format, va_list args) override
    {
        char text[2048];
        int n = std::vsnprintf(text, sizeof text, format, args);
        messages.emplace_back(text);
        return n;
    }
    std::string all() const
    {
        std::string s;
        for (const auto& m : messages) s += m + "\n";
        return s;
    }
    std::vector<std::string> messages;
};

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A model with its bytes, its interpreter and the messages of both.
struct LoadedModel {
    std::vector<uint8_t> bytes;
    RecordingReporter reporter;
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
    TfLiteStatus status = kTfLiteError;
    bool ok() const { return status == kTfLiteOk; }
};

// Builds the model and its interpreter for an engine (or the setting's choice when none). With
// `allocate`, the tensors are allocated too and a failure there is the load's failure;
// without, `status` is the interpreter builder's own.
inline std::unique_ptr<LoadedModel> loadModel(std::vector<uint8_t> bytes, std::optional<tflite::InferenceBackend> backend,
                                              bool allocate = true)
{
    auto l = std::make_unique<LoadedModel>();
    l->bytes = std::move(bytes);
    l->model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(l->bytes.data()), l->bytes.size(), &l->reporter);
    if (!l->model) return l;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    l->status = tflite::InterpreterBuilder(*l->model, resolver, backend)(&l->interpreter);
    if (allocate && l->status == kTfLiteOk && (!l->interpreter || l->interpreter->AllocateTensors() != kTfLiteOk))
        l->status = kTfLiteError;
    return l;
}

inline std::vector<float> randomValues(size_t n, uint32_t seed, float low, float high)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(random);
    return v;
}

} // namespace ombrix::test
