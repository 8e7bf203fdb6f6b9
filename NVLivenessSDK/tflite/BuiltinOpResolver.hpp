#pragma once
// tflite::ops::builtin::BuiltinOpResolver: the builtin operators our Arm NN engine (20.08's
// TfLite parser on the CpuRef backend) can run, and its one custom operator,
// "TFLite_Detection_PostProcess".
//
//   tflite::ops::builtin::BuiltinOpResolver resolver;
//   resolver.FindOp(3 /* CONV_2D */, 1);    // true
//   resolver.FindOp(8 /* FLOOR */, 1);      // false: the parser has no FLOOR
//
// Stateless; may be shared between threads.

#include "NVLivenessSDK/tflite/OpResolver.hpp"

namespace tflite {

// The schema's name of a builtin operator ("CONV_2D"), or "#<number>" for one we do not name.
std::string BuiltinOperatorName(int32_t builtinCode);

namespace ops::builtin {

class BuiltinOpResolver : public OpResolver {
public:
    bool FindOp(int32_t builtinCode, int version) const override;
    bool FindOp(const std::string& customCode, int version) const override;
};

} // namespace ops::builtin
} // namespace tflite
