// Deciphered model bytes through the model checker, then (when it accepts them) through the
// adapter's model and interpreter build, as the model runner does at registration. Nothing may
// crash or read outside the bytes, whatever they hold.
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/ErrorReporter.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "NVLivenessSDK/tflite/ModelChecker.hpp"

#include <cstdarg>
#include <cstdint>
#include <vector>

namespace {

// The fuzzer's inputs make many reports; they are not the finding.
class Quiet : public tflite::ErrorReporter {
public:
    int Report(const char*, va_list) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The runner hands over a vector's bytes: aligned, and exactly as long as the file.
    const std::vector<uint8_t> bytes(data, data + size);
    const auto reason = tflite::CheckModel(bytes.data(), bytes.size());
    static Quiet quiet;
    auto model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &quiet);
    // One gate: the adapter builds exactly the models the checker accepts.
    if (reason.has_value() == (model != nullptr)) __builtin_trap();
    if (!model) return 0;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    std::unique_ptr<tflite::Interpreter> interpreter;
    if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) == kTfLiteOk && interpreter) {
        interpreter->SetNumThreads(1);
        interpreter->AllocateTensors();
    }
    return 0;
}
