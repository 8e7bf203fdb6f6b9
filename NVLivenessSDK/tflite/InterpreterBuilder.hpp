#pragma once
// tflite::InterpreterBuilder: turns a FlatBufferModel into an Interpreter on Arm NN.
//
//   tflite::ops::builtin::BuiltinOpResolver resolver;
//   std::unique_ptr<tflite::Interpreter> interpreter;
//   if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk) {
//       // interpreter is null; the model's error reporter has said why
//   }
//
// Every operator code of the model is first checked with the resolver ("Didn't find op for
// builtin opcode 'FLOOR' version '1'"). Then Arm NN 20.08's TfLite parser builds the network
// from the model's bytes (CreateNetworkFromBinary takes its own copy in memory for the time of
// the call; nothing is written to storage), armnn::Optimize prepares it for the CpuRef
// backend, and a runtime of its own (one per interpreter) loads it. Any Arm NN exception or
// failed step leaves the interpreter empty and returns kTfLiteError; no exception escapes.
// Arm NN's own logging is switched off (fatal only) so that it never writes to standard output
// or standard error.
//
// Threads: build interpreters one at a time (Arm NN's backend registry is process-wide and
// unsynchronised); the model must outlive the call, and the model's bytes must outlive the
// interpreter's building only (the loaded network keeps what it needs).

#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/OpResolver.hpp"
#include "NVLivenessSDK/tflite/TfLiteTypes.hpp"

#include <memory>

namespace tflite {

class InterpreterBuilder {
public:
    InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver);
    TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);

private:
    const FlatBufferModel& model_;
    const OpResolver& resolver_;
};

} // namespace tflite
