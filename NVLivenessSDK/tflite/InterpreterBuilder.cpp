#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"

namespace tflite {

InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver)
    : model_(model), resolver_(op_resolver)
{
}

TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter)
{
    ErrorReporter* reporter = model_.error_reporter();
    if (interpreter == nullptr) {
        reporter->Report("InterpreterBuilder: no interpreter slot to fill");
        return kTfLiteError;
    }
    interpreter->reset();

    constexpr int32_t kCustom = 32;
    for (const auto& code : model_.operatorCodes()) {
        if (code.builtinCode == kCustom) {
            if (!resolver_.FindOp(code.customCode, code.version)) {
                reporter->Report("Didn't find custom op for name '%s' version '%d'", code.customCode.c_str(), code.version);
                return kTfLiteError;
            }
            continue;
        }
        // Arm NN reads only the older code field: a model that needs the newer one cannot run.
        if (code.deprecatedBuiltinCode != code.builtinCode || !resolver_.FindOp(code.builtinCode, code.version)) {
            reporter->Report("Didn't find op for builtin opcode '%s' version '%d'", BuiltinOperatorName(code.builtinCode).c_str(),
                code.version);
            return kTfLiteError;
        }
    }
    *interpreter = Interpreter::load(model_);
    return *interpreter ? kTfLiteOk : kTfLiteError;
}

} // namespace tflite
