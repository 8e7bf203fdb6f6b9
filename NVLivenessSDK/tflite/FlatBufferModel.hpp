#pragma once
// tflite::FlatBufferModel: a TensorFlow Lite model ("TFL3" flat buffer) held in the caller's
// memory.
//
//   std::vector<uint8_t> bytes = ...;   // deciphered model; must outlive the model and every
//                                       // interpreter built from it
//   auto model = tflite::FlatBufferModel::BuildFromBuffer(
//       reinterpret_cast<const char*>(bytes.data()), bytes.size(), tflite::DefaultErrorReporter());
//   if (!model) { /* not a TensorFlow Lite model */ }
//
// BuildFromBuffer returns null, after one message to the error reporter, when the bytes are
// not a model: a null or misaligned (not 4-byte aligned) buffer, fewer than 8 bytes, no "TFL3"
// identifier, a flat buffer that does not verify against the tables we read (Model,
// OperatorCode, SubGraph, Tensor, Operator, Buffer, Metadata), no subgraph, or input/output
// indices outside the first subgraph's tensors. Verification never reads outside
// [buffer, buffer + size). The model keeps a view of the caller's bytes: nothing is copied
// and nothing is written to storage.
//
// A model is immutable after it is built; it may be read from any thread.

#include "NVLivenessSDK/tflite/ErrorReporter.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tflite {

class FlatBufferModel {
public:
    struct OperatorCode {
        int32_t builtinCode = 0;          // the larger of the two code fields, as readers take it
        int32_t deprecatedBuiltinCode = 0; // slot 0, the one older readers (Arm NN 20.08) use
        std::string customCode;
        int32_t version = 1;
    };

    struct TensorDescription {
        int index = 0;          // tensor index within the first subgraph
        std::string name;
        std::vector<int> shape;
        int schemaType = 0;     // the schema's TensorType (0 float32)
    };

    static std::unique_ptr<FlatBufferModel> BuildFromBuffer(const char* caller_owned_buffer, size_t buffer_size,
        ErrorReporter* error_reporter = DefaultErrorReporter());

    FlatBufferModel(const FlatBufferModel&) = delete;
    FlatBufferModel& operator=(const FlatBufferModel&) = delete;

    const char* data() const { return data_; }
    size_t size() const { return size_; }
    ErrorReporter* error_reporter() const { return reporter_; }

    const std::vector<OperatorCode>& operatorCodes() const { return codes_; }
    // Inputs and outputs of the first subgraph, in the model's order.
    const std::vector<TensorDescription>& inputs() const { return inputs_; }
    const std::vector<TensorDescription>& outputs() const { return outputs_; }

private:
    FlatBufferModel(const char* data, size_t size, ErrorReporter* reporter);

    const char* data_;
    size_t size_;
    ErrorReporter* reporter_;
    std::vector<OperatorCode> codes_;
    std::vector<TensorDescription> inputs_;
    std::vector<TensorDescription> outputs_;
};

} // namespace tflite
