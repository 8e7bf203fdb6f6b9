#pragma once
// tflite::InterpreterBackend: what runs an interpreter's model. The interpreter keeps the
// TensorFlow Lite side (tensor descriptions, the buffers it hands out, resizing and allocation
// rules, the output copy that keeps the last good outputs); a backend only loads a model, is
// given the buffers once, and runs.
//
//   std::string why;
//   auto fast = LoadXnnpackBackend(model, &why);      // null: XNNPACK does not take the model
//   auto reference = LoadArmNNBackend(model);         // null after a report to the model's reporter
//   backend->bind(inputBuffers, outputBuffers, reporter);   // once
//   backend->run(reporter);                                 // per Invoke
//
// Buffers handed to bind() hold each tensor's element count plus xnnpack::kSlackFloats floats,
// and outlive the backend. Backends never throw.

#include "NVLivenessSDK/tflite/ErrorReporter.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/TfLiteTypes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tflite {

// Which engine runs a model: kAuto takes the fast path (XNNPACK, with the runner's own kernels
// for the operators it lacks) when it reads the whole model and Arm NN otherwise; the other two
// force one.
enum class InferenceBackend { kAuto, kXNNPACK, kArmNN };

// "auto", "xnnpack", "armnn" (the setting's values); the parse takes them in any case.
const char* InferenceBackendName(InferenceBackend backend);
std::optional<InferenceBackend> ParseInferenceBackend(std::string_view text);

class InterpreterBackend {
public:
    struct Binding {
        int tensorIndex = 0;  // the model's tensor index
        TfLiteTensor tensor;  // type, dims, bytes, name; data unset
    };

    virtual ~InterpreterBackend() = default;
    // kXNNPACK or kArmNN.
    virtual InferenceBackend kind() const = 0;
    virtual const std::vector<Binding>& inputs() const = 0;
    virtual const std::vector<Binding>& outputs() const = 0;
    // Called once, with one float buffer per input and output, in order.
    virtual bool bind(const std::vector<float*>& inputs, const std::vector<float*>& outputs, ErrorReporter* reporter) = 0;
    virtual bool run(ErrorReporter* reporter) = 0;
};

std::unique_ptr<InterpreterBackend> LoadArmNNBackend(const FlatBufferModel& model);
// Why Arm NN must not be given the model, or std::nullopt: an operator its parser lacks, an
// operator code only in the newer code field (it reads the older), or weights made at load
// (DEQUANTIZE of a constant, DENSIFY), which its parser takes for constants and reads unchecked,
// or a RESIZE_BILINEAR with half-pixel centres, which its parser samples the legacy way.
std::optional<std::string> ArmNNRefusal(const FlatBufferModel& model);
// The fast path: XNNPACK runtimes with the runner's own kernels between them. Null with the
// reason in *why when it does not read the whole model (an operator or type not covered, a shape
// that does not fit) or XNNPACK cannot build it.
std::unique_ptr<InterpreterBackend> LoadXnnpackBackend(const FlatBufferModel& model, std::string* why);

} // namespace tflite
