#pragma once
// tflite::OpResolver: tells the interpreter builder which operators of a model the engine can
// run. The interpreter builder asks it for every operator code of the model before it hands
// the model to Arm NN, and refuses the model with a message naming the first missing operator.

#include <cstdint>
#include <string>

namespace tflite {

class OpResolver {
public:
    virtual ~OpResolver();
    // A builtin operator by the schema's BuiltinOperator number, at an operator version.
    virtual bool FindOp(int32_t builtinCode, int version) const = 0;
    // A custom operator by its custom code.
    virtual bool FindOp(const std::string& customCode, int version) const = 0;
};

} // namespace tflite
