#pragma once
// tflite::InterpreterBuilder: turns a FlatBufferModel into an Interpreter on XNNPACK or, when
// XNNPACK does not take the whole model, on Arm NN.
//
//   tflite::ops::builtin::BuiltinOpResolver resolver;
//   std::unique_ptr<tflite::Interpreter> interpreter;
//   if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk) {
//       // interpreter is null; the model's error reporter has said why
//   }
//   tflite::InterpreterBuilder(*model, resolver, tflite::InferenceBackend::kArmNN)(&reference);
//
// The model has passed the model checker (FlatBufferModel::BuildFromBuffer runs it), so both
// engines see only checked bytes. Every operator code of the model is then checked with the resolver ("Didn't find op for
// builtin opcode 'FLOOR' version '1'"). Then the engine is chosen: the builder's backend
// argument, or else the setting "liveness.inferenceBackend" ("auto", "xnnpack" or "armnn"; any
// other value counts as "auto" and is named in the report). With "auto" the model's bytes are
// read into an XNNPACK subgraph (XnnpackGraph.hpp lists what it covers) and run by an XNNPACK
// runtime without a thread pool; a model it does not take in full runs on Arm NN instead.
// "xnnpack" refuses such a model (kTfLiteError, with the reason); "armnn" never tries XNNPACK.
// The choice is reported once per model to the model's error reporter as an "INFO:" line,
// with the reason when XNNPACK was passed over.
//
// On Arm NN, Arm NN 20.08's TfLite parser builds the network
// from the model's bytes (CreateNetworkFromBinary takes its own copy in memory for the time of
// the call; nothing is written to storage), armnn::Optimize prepares it for the CpuRef
// backend, and a runtime of its own (one per interpreter) loads it. Any Arm NN exception or
// failed step leaves the interpreter empty and returns kTfLiteError; no exception escapes.
// Arm NN's own logging is switched off (fatal only) so that it never writes to standard output
// or standard error.
//
// Threads: build interpreters one at a time (Arm NN's backend registry is process-wide and
// unsynchronised); the model must outlive the call, and the model's bytes must outlive the
// interpreter's building only (both engines keep what they need: XNNPACK a copy of the
// constants, Arm NN its loaded network).

#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/OpResolver.hpp"
#include "NVLivenessSDK/tflite/TfLiteTypes.hpp"

#include <memory>
#include <optional>

namespace tflite {

class InterpreterBuilder {
public:
    // Without a backend, the setting "liveness.inferenceBackend" decides.
    InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver,
        std::optional<InferenceBackend> backend = std::nullopt);
    TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);

private:
    const FlatBufferModel& model_;
    const OpResolver& resolver_;
    std::optional<InferenceBackend> backend_;
};

} // namespace tflite
