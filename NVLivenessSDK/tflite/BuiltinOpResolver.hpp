#pragma once
// tflite::ops::builtin::BuiltinOpResolver: the builtin operators one of our engines can run:
// those Arm NN (20.08's TfLite parser on the CpuRef backend) parses, with its one custom
// operator "TFLite_Detection_PostProcess", and those only the fast path takes (DEPTH_TO_SPACE,
// DENSIFY of constant weights, FLOOR, GATHER, PRELU, EXPAND_DIMS, SUM, SQRT, RSQRT,
// SQUARED_DIFFERENCE, ABS, ELU). Whether an engine takes the whole model is
// its own question (ArmNNParsesOperator, xnnpack::ReadGraph).
//
//   tflite::ops::builtin::BuiltinOpResolver resolver;
//   resolver.FindOp(3 /* CONV_2D */, 1);    // true
//   resolver.FindOp(66 /* SIN */, 1);       // false: neither engine has SIN
//
// Stateless; may be shared between threads.

#include "NVLivenessSDK/tflite/OpResolver.hpp"

namespace tflite {

// The schema's name of a builtin operator ("CONV_2D"), or "#<number>" for one we do not name.
std::string BuiltinOperatorName(int32_t builtinCode);

// True for the builtin operators Arm NN's TfLite parser turns into layers.
bool ArmNNParsesOperator(int32_t builtinCode);

namespace ops::builtin {

class BuiltinOpResolver : public OpResolver {
public:
    bool FindOp(int32_t builtinCode, int version) const override;
    bool FindOp(const std::string& customCode, int version) const override;
};

} // namespace ops::builtin
} // namespace tflite
