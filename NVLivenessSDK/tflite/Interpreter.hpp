#pragma once
// tflite::Interpreter: runs one model, on XNNPACK or on Arm NN's CpuRef backend (the builder
// chooses, see InterpreterBuilder.hpp), with float32 input and output tensors that the caller
// reads and writes in place. Built by tflite::InterpreterBuilder.
//
//   interpreter->SetNumThreads(1);
//   interpreter->ResizeInputTensor(interpreter->inputs()[0], {1, 160, 160, 3});
//   if (interpreter->AllocateTensors() != kTfLiteOk) { ... }
//   float* in = interpreter->typed_tensor<float>(interpreter->inputs()[0]);
//   ... fill in ...
//   if (interpreter->Invoke() != kTfLiteOk) { ... }
//   const float* boxes = interpreter->typed_tensor<float>(interpreter->outputs()[0]);
//   size_t count = tflite::NumElements(interpreter->tensor(interpreter->outputs()[0]));
//
// Tensor indices are the model's own (its first subgraph's tensor indices); only inputs and
// outputs are reachable. Neither backend resizes a loaded network: ResizeInputTensor records the
// requested shape, and AllocateTensors fails, naming the dimension, when it differs from the
// model's. AllocateTensors allocates every input and output once (later calls keep the same
// buffers) and fails when a tensor is not float32. typed_tensor<T> gives null before a
// successful allocation, for an index that is not an input or output, and for T other than
// float. Invoke runs the network over the allocated buffers; when it fails the outputs keep
// the contents of the last successful Invoke. backend() says which engine runs the model.
//
// Threads: an interpreter has no lock. All calls on one interpreter, and all use of its
// tensor buffers, must come from one thread at a time. Both backends run on the calling
// thread whatever SetNumThreads says (the value is recorded and checked, not used).

#include "NVLivenessSDK/tflite/TfLiteTypes.hpp"

#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/InterpreterBackend.hpp"

#include <memory>
#include <type_traits>
#include <vector>

namespace tflite {

class Interpreter {
public:
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // -1 (the engine's choice) or a count from 0, as TensorFlow Lite takes it; below -1 is refused.
    TfLiteStatus SetNumThreads(int num_threads);
    int num_threads() const;

    // The engine that runs this interpreter: InferenceBackend::kXNNPACK or kArmNN.
    InferenceBackend backend() const;

    const std::vector<int>& inputs() const;
    const std::vector<int>& outputs() const;

    TfLiteStatus ResizeInputTensor(int tensor_index, const std::vector<int>& dims);
    TfLiteStatus AllocateTensors();
    TfLiteStatus Invoke();

    // The description of an input or output tensor; null for any other index.
    const TfLiteTensor* tensor(int tensor_index) const;

    template<class T> T* typed_tensor(int tensor_index)
    {
        if constexpr (std::is_same_v<T, float>) return floatData(tensor_index);
        else return nullptr;
    }
    template<class T> T* typed_input_tensor(int index)
    {
        return index >= 0 && static_cast<size_t>(index) < inputs().size() ? typed_tensor<T>(inputs()[static_cast<size_t>(index)]) : nullptr;
    }
    template<class T> T* typed_output_tensor(int index)
    {
        return index >= 0 && static_cast<size_t>(index) < outputs().size() ? typed_tensor<T>(outputs()[static_cast<size_t>(index)]) : nullptr;
    }

private:
    friend class InterpreterBuilder;
    struct Impl;
    explicit Interpreter(std::unique_ptr<Impl> impl);
    // An interpreter over a loaded backend; null for a null backend.
    static std::unique_ptr<Interpreter> create(std::unique_ptr<InterpreterBackend> backend, ErrorReporter* reporter);
    float* floatData(int tensor_index);

    std::unique_ptr<Impl> impl_;
};

} // namespace tflite
