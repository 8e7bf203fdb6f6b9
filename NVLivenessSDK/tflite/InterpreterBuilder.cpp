#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"

#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/TfLiteSchema.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace tflite {

namespace {

// The engine chosen for each model is reported once per process and model (by content), so a
// screen that registers its models every time it opens does not repeat itself.
bool firstChoiceFor(const FlatBufferModel& model, InferenceBackend chosen)
{
    static std::mutex mutex;
    static std::set<std::pair<size_t, int>> seen;
    const size_t key = std::hash<std::string_view>()(std::string_view(model.data(), model.size()));
    std::lock_guard<std::mutex> lock(mutex);
    if (seen.size() > 256) seen.clear(); // a bound, not a cache: at worst a line is repeated
    return seen.emplace(key, static_cast<int>(chosen)).second;
}

// The model's own description, for the report (FlatBufferModel has verified the string): at
// most 64 printable ASCII characters, anything else shown as '?', so that model bytes cannot
// shape the log.
std::string describe(const FlatBufferModel& model)
{
    const auto* root = flatbuffers::GetRoot<schema::Model>(model.data());
    if (root->description() == nullptr) return "(no description)";
    std::string text = root->description()->str().substr(0, 64);
    for (char& c : text)
        if (c < 0x20 || c > 0x7e) c = '?';
    return text;
}

} // namespace

const char* InferenceBackendName(InferenceBackend backend)
{
    switch (backend) {
    case InferenceBackend::kXNNPACK: return "xnnpack";
    case InferenceBackend::kArmNN: return "armnn";
    default: return "auto";
    }
}

std::optional<InferenceBackend> ParseInferenceBackend(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (auto b : {InferenceBackend::kAuto, InferenceBackend::kXNNPACK, InferenceBackend::kArmNN})
        if (lower == InferenceBackendName(b)) return b;
    return std::nullopt;
}

InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver, std::optional<InferenceBackend> backend)
    : model_(model), resolver_(op_resolver), backend_(backend)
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
        if (!resolver_.FindOp(code.builtinCode, code.version)) {
            reporter->Report("Didn't find op for builtin opcode '%s' version '%d'", BuiltinOperatorName(code.builtinCode).c_str(),
                code.version);
            return kTfLiteError;
        }
    }

    InferenceBackend wanted = InferenceBackend::kAuto;
    std::string settingNote;
    if (backend_) {
        wanted = *backend_;
    } else {
        const std::string setting = NVLivenessSettings::inferenceBackend();
        if (auto parsed = ParseInferenceBackend(setting)) wanted = *parsed;
        else settingNote = " (\"" + std::string(NVLivenessSettings::kInferenceBackend) + "\" is \"" + setting + "\", taken as \"auto\")";
    }

    std::unique_ptr<InterpreterBackend> backend;
    std::string why;
    if (wanted != InferenceBackend::kArmNN) {
        backend = LoadXnnpackBackend(model_, &why);
        if (!backend && wanted == InferenceBackend::kXNNPACK) {
            reporter->Report("InterpreterBuilder: XNNPACK was asked for and cannot run the model: %s", why.c_str());
            return kTfLiteError;
        }
    }
    // Arm NN is given only what it takes: it ends the process on some forms rather than report them.
    if (!backend) {
        if (auto refusal = ArmNNRefusal(model_)) {
            if (wanted == InferenceBackend::kArmNN)
                reporter->Report("InterpreterBuilder: Arm NN was asked for and cannot run the model: %s", refusal->c_str());
            else
                reporter->Report("InterpreterBuilder: no engine runs the model: XNNPACK: %s; Arm NN: %s", why.c_str(), refusal->c_str());
            return kTfLiteError;
        }
    }
    // The choice is reported before Arm NN builds, so the reason XNNPACK passed a model over is
    // there even when Arm NN cannot build it either.
    const InferenceBackend chosen = backend ? InferenceBackend::kXNNPACK : InferenceBackend::kArmNN;
    if (firstChoiceFor(model_, chosen)) {
        if (chosen == InferenceBackend::kXNNPACK)
            reporter->Report("INFO: model '%s' runs on XNNPACK%s", describe(model_).c_str(), settingNote.c_str());
        else if (wanted == InferenceBackend::kArmNN)
            reporter->Report("INFO: model '%s' runs on Arm NN, as the setting asks", describe(model_).c_str());
        else
            reporter->Report("INFO: model '%s' runs on Arm NN: XNNPACK does not take it: %s%s", describe(model_).c_str(), why.c_str(),
                settingNote.c_str());
    }
    if (!backend) backend = LoadArmNNBackend(model_);
    if (!backend) return kTfLiteError;
    *interpreter = Interpreter::create(std::move(backend), reporter);
    return *interpreter ? kTfLiteOk : kTfLiteError;
}

} // namespace tflite
