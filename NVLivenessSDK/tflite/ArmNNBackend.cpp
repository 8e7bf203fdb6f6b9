// The reference backend: Arm NN 20.08's TfLite parser, optimised for and loaded on the CpuRef
// backend, one runtime per interpreter.

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/InterpreterBackend.hpp"
#include "NVLivenessSDK/tflite/TfLiteSchema.hpp"

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

namespace tflite {

namespace {

// Maps the data type Arm NN reports for a bound tensor onto the TfLite type enum. Both signed
// 8-bit quantised kinds become kTfLiteInt8, and any type without a case here becomes kTfLiteNoType
// rather than failing.
TfLiteType typeOf(armnn::DataType type)
{
    switch (type) {
    case armnn::DataType::Float32: return kTfLiteFloat32;
    case armnn::DataType::Float16: return kTfLiteFloat16;
    case armnn::DataType::Signed32: return kTfLiteInt32;
    case armnn::DataType::QAsymmU8: return kTfLiteUInt8;
    case armnn::DataType::QAsymmS8:
    case armnn::DataType::QSymmS8: return kTfLiteInt8;
    case armnn::DataType::QSymmS16: return kTfLiteInt16;
    case armnn::DataType::Boolean: return kTfLiteBool;
    default: return kTfLiteNoType;
    }
}

// Arm NN logs through its own sinks; the engine's messages must stay the only output.
void quietArmNN()
{
    // call_once makes the logging setup run a single time per process, even when several
    // interpreters load backends at once. Both output sinks are turned off and only fatal severity
    // would pass.
    static std::once_flag once;
    std::call_once(once, [] { armnn::ConfigureLogging(false, false, armnn::LogSeverity::Fatal); });
}

class ArmNNBackend final : public InterpreterBackend {
public:
    // Only a network that LoadNetwork accepted is unloaded; a backend discarded partway through
    // load still has loaded_ false.
    ~ArmNNBackend() override
    {
        if (loaded_) runtime_->UnloadNetwork(network_);
    }

    static std::unique_ptr<InterpreterBackend> load(const FlatBufferModel& model);

    InferenceBackend kind() const override { return InferenceBackend::kArmNN; }
    const std::vector<Binding>& inputs() const override { return inputs_; }
    const std::vector<Binding>& outputs() const override { return outputs_; }

    // Rebuilds both tensor lists on every call from the caller's buffer pointers. Input i is
    // paired with layers_[i] and infos_[i], and output i with the entries after all inputs. Each
    // vector must hold at least as many pointers as there are bindings. The tensors keep the
    // pointers, so the buffers must stay valid for every run until the next bind.
    bool bind(const std::vector<float*>& inputs, const std::vector<float*>& outputs, ErrorReporter*) override
    {
        inputTensors_.clear();
        outputTensors_.clear();
        for (size_t i = 0; i < inputs_.size(); ++i) inputTensors_.emplace_back(layers_[i], armnn::ConstTensor(infos_[i], inputs[i]));
        for (size_t i = 0; i < outputs_.size(); ++i) {
            const size_t k = inputs_.size() + i;
            outputTensors_.emplace_back(layers_[k], armnn::Tensor(infos_[k], outputs[i]));
        }
        return true;
    }

    // Runs the network on the tensors from the last bind. A failed status or any exception is
    // reported and turned into false, so no exception leaves the call.
    bool run(ErrorReporter* reporter) override
    {
        try {
            if (runtime_->EnqueueWorkload(network_, inputTensors_, outputTensors_) == armnn::Status::Success) return true;
            reporter->Report("Invoke: Arm NN could not run the network");
        } catch (const std::exception& e) {
            reporter->Report("Invoke: Arm NN could not run the network: %s", e.what());
        } catch (...) {
            reporter->Report("Invoke: Arm NN could not run the network");
        }
        return false;
    }

private:
    // The runtime is declared first so that it is destroyed last, after the network is unloaded.
    armnn::IRuntimePtr runtime_{nullptr, &armnn::IRuntime::Destroy};
    armnn::NetworkId network_ = 0;
    bool loaded_ = false;
    std::vector<Binding> inputs_;
    std::vector<Binding> outputs_;
    // Layer ids and tensor infos of the inputs, then the outputs.
    std::vector<armnn::LayerBindingId> layers_;
    std::vector<armnn::TensorInfo> infos_;
    armnn::InputTensors inputTensors_;
    armnn::OutputTensors outputTensors_;
};

// Builds the backend in a fixed order: parse the model, record the bindings for each declared
// input and output, then create the runtime, optimise for CpuRef and load. Any failure or
// exception reports one message and returns null, and the partly built backend is destroyed with
// it.
std::unique_ptr<InterpreterBackend> ArmNNBackend::load(const FlatBufferModel& model)
{
    quietArmNN();
    ErrorReporter* reporter = model.error_reporter();
    auto backend = std::make_unique<ArmNNBackend>();
    try {
        auto parser = armnnTfLiteParser::ITfLiteParser::Create();
        armnn::INetworkPtr network{nullptr, &armnn::INetwork::Destroy};
        {
            // The parser reads from a vector of its own; the copy lives only for this call.
            const auto* bytes = reinterpret_cast<const uint8_t*>(model.data());
            network = parser->CreateNetworkFromBinary(std::vector<uint8_t>(bytes, bytes + model.size()));
        }
        // Looks up each tensor by name in subgraph 0 and appends its layer id and info. As a
        // result, layers_ and infos_ hold the inputs in model order followed by the outputs, which
        // is the order bind relies on.
        auto bind = [&](const FlatBufferModel::TensorDescription& d, bool input) {
            Binding b;
            b.tensorIndex = d.index;
            auto info = input ? parser->GetNetworkInputBindingInfo(0, d.name) : parser->GetNetworkOutputBindingInfo(0, d.name);
            backend->layers_.push_back(info.first);
            backend->infos_.push_back(info.second);
            b.tensor.type = typeOf(info.second.GetDataType());
            for (unsigned k = 0; k < info.second.GetNumDimensions(); ++k) b.tensor.dims.push_back(static_cast<int>(info.second.GetShape()[k]));
            b.tensor.bytes = info.second.GetNumBytes();
            b.tensor.name = d.name;
            return b;
        };
        for (const auto& d : model.inputs()) backend->inputs_.push_back(bind(d, true));
        for (const auto& d : model.outputs()) backend->outputs_.push_back(bind(d, false));

        // The runtime is created only after the bindings, so a model whose tensor names the parser
        // rejects fails before any runtime exists.
        backend->runtime_ = armnn::IRuntime::Create(armnn::IRuntime::CreationOptions());
        std::vector<std::string> messages;
        armnn::IOptimizedNetworkPtr optimized = armnn::Optimize(*network, {armnn::Compute::CpuRef},
            backend->runtime_->GetDeviceSpec(), armnn::OptimizerOptions(), armnn::Optional<std::vector<std::string>&>(messages));
        // Only the first optimiser message is passed on; when there is none, the report ends after
        // CpuRef.
        if (!optimized) {
            reporter->Report("Arm NN could not optimise the model for CpuRef%s%s", messages.empty() ? "" : ": ",
                messages.empty() ? "" : messages.front().c_str());
            return nullptr;
        }
        std::string error;
        if (backend->runtime_->LoadNetwork(backend->network_, std::move(optimized), error, armnn::INetworkProperties()) !=
            armnn::Status::Success) {
            reporter->Report("Arm NN could not load the model: %s", error.c_str());
            return nullptr;
        }
        backend->loaded_ = true;
    } catch (const std::exception& e) {
        reporter->Report("Arm NN could not build the model: %s", e.what());
        return nullptr;
    } catch (...) {
        reporter->Report("Arm NN could not build the model");
        return nullptr;
    }
    return backend;
}

} // namespace

std::unique_ptr<InterpreterBackend> LoadArmNNBackend(const FlatBufferModel& model) { return ArmNNBackend::load(model); }

// Returns the reason Arm NN cannot run the model, or nullopt when none of the checks below finds
// one. The constants are the TfLite schema's builtin operator codes for CUSTOM, DEQUANTIZE and
// RESIZE_BILINEAR.
std::optional<std::string> ArmNNRefusal(const FlatBufferModel& model)
{
    constexpr int32_t kCustom = 32, kDequantize = 6, kResizeBilinear = 23;
    // First pass over the operator codes: a code whose two fields differ, or whose operator the
    // parser lacks, refuses the model and names that operator.
    for (const auto& code : model.operatorCodes()) {
        if (code.builtinCode == kCustom) continue; // the resolver has vetted custom operators
        if (code.deprecatedBuiltinCode != code.builtinCode) return "it reads only the older operator code field, and " +
            BuiltinOperatorName(code.builtinCode) + " is in the newer";
        if (!ArmNNParsesOperator(code.builtinCode)) return "it has no " + BuiltinOperatorName(code.builtinCode);
    }
    // The model has passed the checker: the views below stay inside its bytes.
    const auto* root = flatbuffers::GetRoot<schema::Model>(model.data());
    const auto* graph = root->subgraphs()->Get(0);
    const auto* tensors = graph->tensors();
    const auto* operators = graph->operators();
    const auto* codes = root->operatorCodes();
    const auto* buffers = root->buffers();
    for (flatbuffers::uoffset_t o = 0; operators && codes && o < operators->size(); ++o) {
        const auto* op = operators->Get(o);
        const auto* code = codes->Get(op->opcodeIndex());
        // Takes the larger of the two code fields, so an operator recorded only in the newer field
        // is still recognised.
        const int32_t builtin = std::max<int32_t>(code->deprecatedBuiltinCode(), code->builtinCode());
        // Its parser reads align_corners only: half-pixel centres would be sampled the legacy way.
        if (builtin == kResizeBilinear && op->optionsType() == schema::kResizeBilinearOptions && op->options() != nullptr &&
            op->options()->Field<uint8_t>(3, 0) != 0)
            return "operator " + std::to_string(o) + " (RESIZE_BILINEAR) samples at half-pixel centres, which it does not";
        // Only DEQUANTIZE operators with at least one input are checked further. An input tensor
        // index or buffer index out of range is skipped rather than refused.
        if (builtin != kDequantize || op->inputs() == nullptr || op->inputs()->size() == 0 || tensors == nullptr) continue;
        const int32_t t = op->inputs()->Get(0);
        if (t < 0 || static_cast<flatbuffers::uoffset_t>(t) >= tensors->size()) continue;
        const uint32_t b = tensors->Get(static_cast<flatbuffers::uoffset_t>(t))->buffer();
        const auto* data = buffers && b < buffers->size() ? buffers->Get(b)->data() : nullptr;
        // A buffer with data marks the input as a constant; an empty or missing buffer is
        // accepted.
        if (data != nullptr && data->size() != 0)
            return "operator " + std::to_string(o) + " (DEQUANTIZE) makes weights from a constant at load, which it does not take";
    }
    return std::nullopt;
}

} // namespace tflite
