// The fast backend: the model read into XNNPACK nodes (XnnpackGraph), defined as an XNNPACK
// subgraph and made into a runtime without a thread pool, so it runs on the calling thread.
// The runtime allocates its intermediate tensors once, when it is created; the interpreter's
// buffers are bound to it once.

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/InterpreterBackend.hpp"
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"

#include <xnnpack.h>

#include <memory>
#include <mutex>
#include <string>

namespace tflite {

namespace {

const char* statusText(xnn_status status)
{
    switch (status) {
    case xnn_status_success: return "success";
    case xnn_status_uninitialized: return "not initialised";
    case xnn_status_invalid_parameter: return "an invalid parameter";
    case xnn_status_invalid_state: return "an invalid state";
    case xnn_status_unsupported_parameter: return "an unsupported parameter";
    case xnn_status_unsupported_hardware: return "unsupported hardware";
    case xnn_status_out_of_memory: return "out of memory";
    default: return "an unknown failure";
    }
}

// XNNPACK is initialised once for the process and never torn down: interpreters may be built
// and destroyed at any time, from any thread, and the library keeps no per-use state in it.
xnn_status initialise()
{
    static std::once_flag once;
    static xnn_status status = xnn_status_uninitialized;
    std::call_once(once, [] { status = xnn_initialize(nullptr); });
    return status;
}

using Kind = xnnpack::GraphNode::Kind;

xnn_status defineNode(xnn_subgraph_t sg, const xnnpack::Graph& g, const xnnpack::GraphNode& n, const std::vector<uint32_t>& id)
{
    auto in = [&](size_t k) { return id[static_cast<size_t>(n.inputs[k])]; };
    const uint32_t out = id[static_cast<size_t>(n.output)];
    switch (n.kind) {
    case Kind::Convolution:
        return xnn_define_convolution_2d(sg, n.padTop, n.padRight, n.padBottom, n.padLeft, n.kernelHeight, n.kernelWidth,
            n.strideHeight, n.strideWidth, n.dilationHeight, n.dilationWidth, n.groups, n.groupInputChannels,
            n.groupOutputChannels, n.outputMin, n.outputMax, in(0), in(1), in(2), out, 0);
    case Kind::DepthwiseConvolution:
        return xnn_define_depthwise_convolution_2d(sg, n.padTop, n.padRight, n.padBottom, n.padLeft, n.kernelHeight,
            n.kernelWidth, n.strideHeight, n.strideWidth, n.dilationHeight, n.dilationWidth, n.depthMultiplier,
            n.groupInputChannels, n.outputMin, n.outputMax, in(0), in(1), in(2), out, 0);
    case Kind::FullyConnected:
        return xnn_define_fully_connected(sg, n.outputMin, n.outputMax, in(0), in(1), in(2), out,
            n.flatten ? XNN_FLAG_TENSORFLOW_RESHAPE_2D : 0);
    case Kind::Add: return xnn_define_add2(sg, n.outputMin, n.outputMax, in(0), in(1), out, 0);
    case Kind::Subtract: return xnn_define_subtract(sg, n.outputMin, n.outputMax, in(0), in(1), out, 0);
    case Kind::Multiply: return xnn_define_multiply2(sg, n.outputMin, n.outputMax, in(0), in(1), out, 0);
    case Kind::Divide: return xnn_define_divide(sg, n.outputMin, n.outputMax, in(0), in(1), out, 0);
    case Kind::Maximum: return xnn_define_maximum2(sg, in(0), in(1), out, 0);
    case Kind::AveragePooling:
        return xnn_define_average_pooling_2d(sg, n.padTop, n.padRight, n.padBottom, n.padLeft, n.kernelHeight, n.kernelWidth,
            n.strideHeight, n.strideWidth, n.outputMin, n.outputMax, in(0), out, 0);
    case Kind::GlobalAveragePooling: return xnn_define_global_average_pooling_2d(sg, n.outputMin, n.outputMax, in(0), out, 0);
    case Kind::MaxPooling:
        return xnn_define_max_pooling_2d(sg, n.padTop, n.padRight, n.padBottom, n.padLeft, n.kernelHeight, n.kernelWidth,
            n.strideHeight, n.strideWidth, 1, 1, n.outputMin, n.outputMax, in(0), out, 0);
    case Kind::Reshape: {
        const auto& shape = g.tensors[static_cast<size_t>(n.output)].dims;
        return xnn_define_static_reshape(sg, shape.size(), shape.data(), in(0), out, 0);
    }
    case Kind::Pad: return xnn_define_static_constant_pad(sg, n.before.data(), n.after.data(), 0.0f, in(0), out, 0);
    case Kind::Sigmoid: return xnn_define_sigmoid(sg, in(0), out, 0);
    case Kind::Softmax: return xnn_define_softmax(sg, in(0), out, 0);
    case Kind::Clamp: return xnn_define_clamp(sg, n.outputMin, n.outputMax, in(0), out, 0);
    case Kind::ResizeBilinear: {
        // XNNPACK samples at half-pixel centres unless told otherwise, as TensorFlow Lite does
        // with half_pixel_centers; without it and without align_corners, TensorFlow's legacy way.
        const auto& shape = g.tensors[static_cast<size_t>(n.output)].dims;
        const uint32_t flags = n.alignCorners ? XNN_FLAG_ALIGN_CORNERS : n.halfPixelCenters ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        return xnn_define_static_resize_bilinear_2d(sg, shape[1], shape[2], in(0), out, flags);
    }
    case Kind::DepthToSpace: return xnn_define_depth_to_space(sg, in(0), out, n.blockSize, 0);
    }
    return xnn_status_invalid_parameter;
}

class XnnpackBackend final : public InterpreterBackend {
public:
    ~XnnpackBackend() override
    {
        if (runtime_ != nullptr) xnn_delete_runtime(runtime_);
    }

    static std::unique_ptr<InterpreterBackend> load(const FlatBufferModel& model, std::string* why);

    InferenceBackend kind() const override { return InferenceBackend::kXNNPACK; }
    const std::vector<Binding>& inputs() const override { return inputs_; }
    const std::vector<Binding>& outputs() const override { return outputs_; }

    bool bind(const std::vector<float*>& inputs, const std::vector<float*>& outputs, ErrorReporter* reporter) override
    {
        std::vector<xnn_external_value> values;
        for (size_t i = 0; i < inputs_.size(); ++i) values.push_back({static_cast<uint32_t>(inputs_[i].tensorIndex), inputs[i]});
        for (size_t i = 0; i < outputs_.size(); ++i) values.push_back({static_cast<uint32_t>(outputs_[i].tensorIndex), outputs[i]});
        const xnn_status status = xnn_setup_runtime(runtime_, values.size(), values.data());
        if (status != xnn_status_success) {
            reporter->Report("AllocateTensors: XNNPACK could not set up the model's buffers: %s", statusText(status));
            return false;
        }
        return true;
    }

    bool run(ErrorReporter* reporter) override
    {
        const xnn_status status = xnn_invoke_runtime(runtime_);
        if (status == xnn_status_success) return true;
        reporter->Report("Invoke: XNNPACK could not run the network: %s", statusText(status));
        return false;
    }

private:
    xnnpack::Graph graph_; // the constants: they must outlive the runtime
    xnn_runtime_t runtime_ = nullptr;
    std::vector<Binding> inputs_;
    std::vector<Binding> outputs_;
};

std::unique_ptr<InterpreterBackend> XnnpackBackend::load(const FlatBufferModel& model, std::string* why)
{
    auto backend = std::make_unique<XnnpackBackend>();
    std::optional<xnnpack::Graph> read = xnnpack::ReadGraph(reinterpret_cast<const uint8_t*>(model.data()), model.size(), why);
    if (!read) return nullptr;
    backend->graph_ = std::move(*read);
    const xnnpack::Graph& g = backend->graph_;

    if (const xnn_status status = initialise(); status != xnn_status_success) {
        *why = std::string("XNNPACK cannot start on this machine: ") + statusText(status);
        return nullptr;
    }
    xnn_subgraph_t raw = nullptr;
    if (const xnn_status status = xnn_create_subgraph(static_cast<uint32_t>(g.tensors.size()), 0, &raw); status != xnn_status_success) {
        *why = std::string("XNNPACK could not create a subgraph: ") + statusText(status);
        return nullptr;
    }
    std::unique_ptr<xnn_subgraph, decltype(&xnn_delete_subgraph)> sg(raw, &xnn_delete_subgraph);

    // Values: every tensor a node or the model's interface names, under its own index.
    std::vector<bool> used(g.tensors.size(), false);
    for (const auto& n : g.nodes) {
        for (int t : n.inputs) used[static_cast<size_t>(t)] = true;
        used[static_cast<size_t>(n.output)] = true;
    }
    std::vector<uint32_t> id(g.tensors.size(), XNN_INVALID_VALUE_ID);
    auto flagsOf = [&](size_t t) {
        uint32_t flags = 0;
        for (int i : g.inputs)
            if (static_cast<size_t>(i) == t) flags |= XNN_VALUE_FLAG_EXTERNAL_INPUT;
        for (int o : g.outputs)
            if (static_cast<size_t>(o) == t) flags |= XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
        return flags;
    };
    for (size_t t = 0; t < g.tensors.size(); ++t) {
        const uint32_t flags = flagsOf(t);
        if (!used[t] && flags == 0) continue;
        const auto& tensor = g.tensors[t];
        const void* data = tensor.constant >= 0 ? g.constants[static_cast<size_t>(tensor.constant)].data() : nullptr;
        const xnn_status status = xnn_define_tensor_value(sg.get(), xnn_datatype_fp32, tensor.dims.size(), tensor.dims.data(), data,
            static_cast<uint32_t>(t), flags, &id[t]);
        if (status != xnn_status_success) {
            *why = "XNNPACK refused tensor " + std::to_string(t) + ": " + statusText(status);
            return nullptr;
        }
    }
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        const auto& n = g.nodes[k];
        const xnn_status status = defineNode(sg.get(), g, n, id);
        if (status != xnn_status_success) {
            *why = "XNNPACK refused the node of " + BuiltinOperatorName(n.builtinCode) + ": " + statusText(status);
            return nullptr;
        }
    }
    // No thread pool: the runtime runs on the calling thread.
    if (const xnn_status status = xnn_create_runtime_v2(sg.get(), nullptr, 0, &backend->runtime_); status != xnn_status_success) {
        backend->runtime_ = nullptr;
        *why = std::string("XNNPACK could not create the runtime: ") + statusText(status);
        return nullptr;
    }

    auto binding = [&](int t) {
        Binding b;
        b.tensorIndex = t;
        const auto& tensor = g.tensors[static_cast<size_t>(t)];
        b.tensor.type = kTfLiteFloat32;
        for (size_t d : tensor.dims) b.tensor.dims.push_back(static_cast<int>(d));
        b.tensor.bytes = NumElements(&b.tensor) * sizeof(float);
        b.tensor.name = tensor.name;
        return b;
    };
    for (int t : g.inputs) backend->inputs_.push_back(binding(t));
    for (int t : g.outputs) backend->outputs_.push_back(binding(t));
    return backend;
}

} // namespace

std::unique_ptr<InterpreterBackend> LoadXnnpackBackend(const FlatBufferModel& model, std::string* why)
{
    std::string ignored;
    return XnnpackBackend::load(model, why ? why : &ignored);
}

} // namespace tflite
