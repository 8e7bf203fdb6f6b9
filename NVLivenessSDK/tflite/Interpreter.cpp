#include "NVLivenessSDK/tflite/Interpreter.hpp"

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>

namespace tflite {

namespace {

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

const char* typeName(TfLiteType type)
{
    switch (type) {
    case kTfLiteFloat32: return "float32";
    case kTfLiteFloat16: return "float16";
    case kTfLiteInt32: return "int32";
    case kTfLiteUInt8: return "uint8";
    case kTfLiteInt8: return "int8";
    case kTfLiteInt16: return "int16";
    case kTfLiteBool: return "bool";
    default: return "an unsupported type";
    }
}

std::string shapeText(const std::vector<int>& dims)
{
    std::string s;
    for (size_t i = 0; i < dims.size(); ++i) s += (i ? "x" : "") + std::to_string(dims[i]);
    return s.empty() ? "a scalar" : s;
}

// Arm NN logs through its own sinks; the engine's messages must stay the only output.
void quietArmNN()
{
    static std::once_flag once;
    std::call_once(once, [] { armnn::ConfigureLogging(false, false, armnn::LogSeverity::Fatal); });
}

} // namespace

struct Interpreter::Impl {
    struct Binding {
        int tensorIndex = 0;
        armnn::LayerBindingId layer = 0;
        armnn::TensorInfo info;
        TfLiteTensor tensor;
        std::vector<int> requested; // the last shape asked of ResizeInputTensor (inputs)
        std::vector<float> buffer;  // what typed_tensor hands out
        std::vector<float> scratch; // outputs: Arm NN writes here, copied on success
    };

    // The runtime is declared first so that it is destroyed last, after the network is unloaded.
    armnn::IRuntimePtr runtime{nullptr, &armnn::IRuntime::Destroy};
    armnn::NetworkId network = 0;
    bool loaded = false;
    ErrorReporter* reporter = nullptr;
    int threads = -1;
    bool allocated = false;
    std::vector<int> inputIndices;
    std::vector<int> outputIndices;
    std::vector<Binding> inputs;
    std::vector<Binding> outputs;
    armnn::InputTensors inputTensors;
    armnn::OutputTensors outputTensors;

    ~Impl()
    {
        if (loaded) runtime->UnloadNetwork(network);
    }

    Binding* find(int tensorIndex)
    {
        for (auto* list : {&inputs, &outputs})
            for (auto& b : *list)
                if (b.tensorIndex == tensorIndex) return &b;
        return nullptr;
    }
};

Interpreter::Interpreter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Interpreter::~Interpreter() = default;

std::unique_ptr<Interpreter> Interpreter::load(const FlatBufferModel& model)
{
    quietArmNN();
    ErrorReporter* reporter = model.error_reporter();
    auto impl = std::make_unique<Impl>();
    impl->reporter = reporter;
    try {
        auto parser = armnnTfLiteParser::ITfLiteParser::Create();
        armnn::INetworkPtr network{nullptr, &armnn::INetwork::Destroy};
        {
            // The parser reads from a vector of its own; the copy lives only for this call.
            const auto* bytes = reinterpret_cast<const uint8_t*>(model.data());
            network = parser->CreateNetworkFromBinary(std::vector<uint8_t>(bytes, bytes + model.size()));
        }
        auto bind = [&](const FlatBufferModel::TensorDescription& d, bool input) {
            Impl::Binding b;
            b.tensorIndex = d.index;
            auto info = input ? parser->GetNetworkInputBindingInfo(0, d.name) : parser->GetNetworkOutputBindingInfo(0, d.name);
            b.layer = info.first;
            b.info = info.second;
            b.tensor.type = typeOf(b.info.GetDataType());
            for (unsigned k = 0; k < b.info.GetNumDimensions(); ++k) b.tensor.dims.push_back(static_cast<int>(b.info.GetShape()[k]));
            b.tensor.bytes = b.info.GetNumBytes();
            b.tensor.name = d.name;
            b.requested = b.tensor.dims;
            return b;
        };
        for (const auto& d : model.inputs()) {
            impl->inputs.push_back(bind(d, true));
            impl->inputIndices.push_back(d.index);
        }
        for (const auto& d : model.outputs()) {
            impl->outputs.push_back(bind(d, false));
            impl->outputIndices.push_back(d.index);
        }

        impl->runtime = armnn::IRuntime::Create(armnn::IRuntime::CreationOptions());
        std::vector<std::string> messages;
        armnn::IOptimizedNetworkPtr optimized = armnn::Optimize(*network, {armnn::Compute::CpuRef},
            impl->runtime->GetDeviceSpec(), armnn::OptimizerOptions(), armnn::Optional<std::vector<std::string>&>(messages));
        if (!optimized) {
            reporter->Report("Arm NN could not optimise the model for CpuRef%s%s", messages.empty() ? "" : ": ",
                messages.empty() ? "" : messages.front().c_str());
            return nullptr;
        }
        std::string error;
        if (impl->runtime->LoadNetwork(impl->network, std::move(optimized), error, armnn::INetworkProperties()) != armnn::Status::Success) {
            reporter->Report("Arm NN could not load the model: %s", error.c_str());
            return nullptr;
        }
        impl->loaded = true;
    } catch (const std::exception& e) {
        reporter->Report("Arm NN could not build the model: %s", e.what());
        return nullptr;
    } catch (...) {
        reporter->Report("Arm NN could not build the model");
        return nullptr;
    }
    return std::unique_ptr<Interpreter>(new Interpreter(std::move(impl)));
}

TfLiteStatus Interpreter::SetNumThreads(int num_threads)
{
    if (num_threads < -1) {
        impl_->reporter->Report("SetNumThreads: %d threads; give -1 (the engine's choice) or a count from 0", num_threads);
        return kTfLiteError;
    }
    impl_->threads = num_threads;
    return kTfLiteOk;
}

int Interpreter::num_threads() const { return impl_->threads; }

const std::vector<int>& Interpreter::inputs() const { return impl_->inputIndices; }

const std::vector<int>& Interpreter::outputs() const { return impl_->outputIndices; }

TfLiteStatus Interpreter::ResizeInputTensor(int tensor_index, const std::vector<int>& dims)
{
    auto it = std::find_if(impl_->inputs.begin(), impl_->inputs.end(), [&](const auto& b) { return b.tensorIndex == tensor_index; });
    if (it == impl_->inputs.end()) {
        impl_->reporter->Report("ResizeInputTensor: tensor %d is not an input of this model", tensor_index);
        return kTfLiteError;
    }
    for (size_t k = 0; k < dims.size(); ++k) {
        if (dims[k] < 1) {
            impl_->reporter->Report("ResizeInputTensor: dimension %zu of input '%s' is %d; dimensions must be positive", k,
                it->tensor.name.c_str(), dims[k]);
            return kTfLiteError;
        }
    }
    it->requested = dims;
    if (dims != it->tensor.dims) {
        // The network cannot take another shape: nothing may run until the shapes agree again.
        impl_->allocated = false;
        for (auto* list : {&impl_->inputs, &impl_->outputs})
            for (auto& b : *list) b.tensor.data = nullptr;
    }
    return kTfLiteOk;
}

TfLiteStatus Interpreter::AllocateTensors()
{
    auto& d = *impl_;
    for (size_t i = 0; i < d.inputs.size(); ++i) {
        const auto& b = d.inputs[i];
        if (b.requested.size() != b.tensor.dims.size()) {
            d.reporter->Report("AllocateTensors: input %zu ('%s') has %zu dimensions in the model (%s); %zu were requested (%s), "
                               "and this engine cannot resize inputs",
                i, b.tensor.name.c_str(), b.tensor.dims.size(), shapeText(b.tensor.dims).c_str(), b.requested.size(),
                shapeText(b.requested).c_str());
            return kTfLiteError;
        }
        for (size_t k = 0; k < b.requested.size(); ++k) {
            if (b.requested[k] != b.tensor.dims[k]) {
                d.reporter->Report("AllocateTensors: input %zu ('%s') dimension %zu is %d in the model, %d was requested "
                                   "(%s for %s); this engine cannot resize inputs",
                    i, b.tensor.name.c_str(), k, b.tensor.dims[k], b.requested[k], shapeText(b.requested).c_str(),
                    shapeText(b.tensor.dims).c_str());
                return kTfLiteError;
            }
        }
    }
    for (auto [list, kind] : {std::pair{&d.inputs, "input"}, std::pair{&d.outputs, "output"}}) {
        for (size_t i = 0; i < list->size(); ++i) {
            const auto& b = (*list)[i];
            if (b.tensor.type != kTfLiteFloat32) {
                d.reporter->Report("AllocateTensors: %s %zu ('%s') is %s; only float32 tensors are supported", kind, i,
                    b.tensor.name.c_str(), typeName(b.tensor.type));
                return kTfLiteError;
            }
        }
    }
    if (d.allocated) return kTfLiteOk;

    // Buffers are made once; a later allocation (after a resize back to the model's shape)
    // hands out the same memory.
    if (d.inputTensors.empty() && d.outputTensors.empty()) {
        for (auto& b : d.inputs) {
            b.buffer.assign(b.info.GetNumElements(), 0.0f);
            d.inputTensors.emplace_back(b.layer, armnn::ConstTensor(b.info, b.buffer.data()));
        }
        for (auto& b : d.outputs) {
            b.buffer.assign(b.info.GetNumElements(), 0.0f);
            b.scratch.assign(b.info.GetNumElements(), 0.0f);
            d.outputTensors.emplace_back(b.layer, armnn::Tensor(b.info, b.scratch.data()));
        }
    }
    for (auto* list : {&d.inputs, &d.outputs})
        for (auto& b : *list) b.tensor.data = b.buffer.data();
    d.allocated = true;
    return kTfLiteOk;
}

TfLiteStatus Interpreter::Invoke()
{
    auto& d = *impl_;
    if (!d.allocated) {
        d.reporter->Report("Invoke: the tensors are not allocated (call AllocateTensors first)");
        return kTfLiteError;
    }
    try {
        if (d.runtime->EnqueueWorkload(d.network, d.inputTensors, d.outputTensors) != armnn::Status::Success) {
            d.reporter->Report("Invoke: Arm NN could not run the network");
            return kTfLiteError;
        }
    } catch (const std::exception& e) {
        d.reporter->Report("Invoke: Arm NN could not run the network: %s", e.what());
        return kTfLiteError;
    } catch (...) {
        d.reporter->Report("Invoke: Arm NN could not run the network");
        return kTfLiteError;
    }
    for (auto& b : d.outputs) std::copy(b.scratch.begin(), b.scratch.end(), b.buffer.begin());
    return kTfLiteOk;
}

const TfLiteTensor* Interpreter::tensor(int tensor_index) const
{
    const auto* b = impl_->find(tensor_index);
    return b ? &b->tensor : nullptr;
}

float* Interpreter::floatData(int tensor_index)
{
    if (!impl_->allocated) return nullptr;
    auto* b = impl_->find(tensor_index);
    return b && b->tensor.type == kTfLiteFloat32 ? b->buffer.data() : nullptr;
}

} // namespace tflite
