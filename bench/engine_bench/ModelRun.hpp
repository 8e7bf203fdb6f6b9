#pragma once
// One TensorFlow Lite model through the adapter, for a benchmark: built on a given engine with
// one thread and tensors allocated once, every float input filled with the real-model suite's
// ramp (element i = (i mod 256) / 255 x 2 - 1), then one Invoke per iteration.
//
//   void BM_Something(benchmark::State& state)
//   {
//       ModelRun run(bytes, tflite::InferenceBackend::kXNNPACK);
//       run.invokeEachIteration(state);   // an error row with the engine's reason if refused
//   }

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/ErrorReporter.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ModelRun {
public:
    ModelRun(std::vector<uint8_t> bytes, tflite::InferenceBackend backend) : bytes_(std::move(bytes))
    {
        model_ = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes_.data()), bytes_.size(), &reporter_);
        tflite::ops::builtin::BuiltinOpResolver resolver;
        if (!model_ || tflite::InterpreterBuilder(*model_, resolver, backend)(&interpreter_) != kTfLiteOk ||
            interpreter_->SetNumThreads(1) != kTfLiteOk || interpreter_->AllocateTensors() != kTfLiteOk) {
            interpreter_.reset();
            return;
        }
        for (size_t k = 0; k < interpreter_->inputs().size(); ++k) {
            float* input = interpreter_->typed_input_tensor<float>(static_cast<int>(k));
            const size_t count = tflite::NumElements(interpreter_->tensor(interpreter_->inputs()[k]));
            for (size_t i = 0; input != nullptr && i < count; ++i) input[i] = static_cast<float>(static_cast<double>(i % 256) / 255.0 * 2.0 - 1.0);
        }
    }

    // The model and the interpreter keep pointers to the bytes and the reporter.
    ModelRun(const ModelRun&) = delete;
    ModelRun& operator=(const ModelRun&) = delete;

    // The engine's last message: why it refused the model or failed a run.
    const std::string& lastMessage() const { return reporter_.last; }
    tflite::Interpreter* interpreter() { return interpreter_.get(); }

    void invokeEachIteration(benchmark::State& state)
    {
        if (!interpreter_) {
            state.SkipWithError(("not run: " + reporter_.last).c_str());
            return;
        }
        for (auto _ : state) {
            if (interpreter_->Invoke() != kTfLiteOk) {
                state.SkipWithError(("Invoke failed: " + reporter_.last).c_str());
                return;
            }
            benchmark::DoNotOptimize(interpreter_->typed_output_tensor<float>(0));
        }
    }

private:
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

    std::vector<uint8_t> bytes_;
    LastMessage reporter_;
    std::unique_ptr<tflite::FlatBufferModel> model_;
    std::unique_ptr<tflite::Interpreter> interpreter_;
};
