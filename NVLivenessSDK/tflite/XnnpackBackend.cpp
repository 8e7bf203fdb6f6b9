// The fast backend: the model read into graph nodes (XnnpackGraph), run as partitions in the
// model's order. A run of consecutive nodes that XNNPACK defines is one XNNPACK subgraph, made
// into a runtime without a thread pool (it runs on the calling thread); a node XNNPACK lacks
// runs on the runner's own float kernel (FloatKernels) between them, as TensorFlow Lite runs
// what its XNNPACK delegate does not take. Only tensors that cross a partition's edge get a
// buffer of the backend's own; everything else stays inside XNNPACK's runtimes, which allocate
// their intermediate tensors once, when they are created. The interpreter's buffers are bound
// once.

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FloatKernels.hpp"
#include "NVLivenessSDK/tflite/InterpreterBackend.hpp"
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"

#include <xnnpack.h>

#include <algorithm>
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
    case Kind::Minimum: return xnn_define_minimum2(sg, in(0), in(1), out, 0);
    case Kind::SquaredDifference: return xnn_define_squared_difference(sg, in(0), in(1), out, 0);
    case Kind::Prelu: return xnn_define_prelu(sg, in(0), in(1), out, 0);
    case Kind::LeakyRelu: return xnn_define_leaky_relu(sg, n.alpha, in(0), out, 0);
    case Kind::HardSwish: return xnn_define_hardswish(sg, in(0), out, 0);
    case Kind::Elu: return xnn_define_elu(sg, n.alpha, in(0), out, 0);
    case Kind::Abs: return xnn_define_abs(sg, in(0), out, 0);
    case Kind::Negate: return xnn_define_negate(sg, in(0), out, 0);
    case Kind::Floor: return xnn_define_floor(sg, in(0), out, 0);
    case Kind::SquareRoot: return xnn_define_square_root(sg, in(0), out, 0);
    case Kind::Deconvolution:
        return xnn_define_deconvolution_2d(sg, n.padTop, n.padRight, n.padBottom, n.padLeft, n.adjustmentHeight, n.adjustmentWidth,
            n.kernelHeight, n.kernelWidth, n.strideHeight, n.strideWidth, 1, 1, 1, n.groupInputChannels, n.groupOutputChannels,
            n.outputMin, n.outputMax, in(0), in(1), in(2), out, 0);
    case Kind::Tanh:
    case Kind::Exp:
    case Kind::Copy:
    case Kind::Reduce:
    case Kind::ResizeNearest:
    case Kind::L2Normalize: break; // the runner's own kernels
    }
    return xnn_status_invalid_parameter;
}

using Runtime = std::unique_ptr<xnn_runtime, decltype(&xnn_delete_runtime)>;

// One step of a run: an XNNPACK runtime over a run of nodes, or one node of our own.
struct Partition {
    Runtime runtime{nullptr, &xnn_delete_runtime};
    std::vector<int> externals; // the tensors it reads or writes across its edge
    int ownNode = -1;           // index into Graph::nodes, for a node of our own
};

class XnnpackBackend final : public InterpreterBackend {
public:
    static std::unique_ptr<InterpreterBackend> load(const FlatBufferModel& model, std::string* why);

    InferenceBackend kind() const override { return InferenceBackend::kXNNPACK; }
    const std::vector<Binding>& inputs() const override { return inputs_; }
    const std::vector<Binding>& outputs() const override { return outputs_; }

    bool bind(const std::vector<float*>& inputs, const std::vector<float*>& outputs, ErrorReporter* reporter) override
    {
        for (size_t i = 0; i < inputs_.size(); ++i) buffer_[static_cast<size_t>(inputs_[i].tensorIndex)] = inputs[i];
        for (size_t i = 0; i < outputs_.size(); ++i) buffer_[static_cast<size_t>(outputs_[i].tensorIndex)] = outputs[i];
        for (auto& p : partitions_) {
            if (!p.runtime) continue;
            std::vector<xnn_external_value> values;
            for (int t : p.externals) values.push_back({static_cast<uint32_t>(t), buffer_[static_cast<size_t>(t)]});
            const xnn_status status = xnn_setup_runtime(p.runtime.get(), values.size(), values.data());
            if (status != xnn_status_success) {
                reporter->Report("AllocateTensors: XNNPACK could not set up the model's buffers: %s", statusText(status));
                return false;
            }
        }
        return true;
    }

    bool run(ErrorReporter* reporter) override
    {
        const auto data = [this](int t) { return buffer_[static_cast<size_t>(t)]; };
        for (auto& p : partitions_) {
            if (!p.runtime) {
                xnnpack::RunOwnNode(graph_, graph_.nodes[static_cast<size_t>(p.ownNode)], data);
                continue;
            }
            const xnn_status status = xnn_invoke_runtime(p.runtime.get());
            if (status != xnn_status_success) {
                reporter->Report("Invoke: XNNPACK could not run the network: %s", statusText(status));
                return false;
            }
        }
        return true;
    }

private:
    // Defines the nodes [first, last) as one subgraph and makes its runtime.
    bool makeRuntime(size_t first, size_t last, const std::vector<bool>& crossing, std::string* why);

    xnnpack::Graph graph_; // the constants: they must outlive the runtimes
    std::vector<Partition> partitions_;
    std::vector<float*> buffer_;               // per tensor: where a crossing tensor or constant lives
    std::vector<std::vector<float>> owned_;    // the crossing tensors that are neither input nor output
    std::vector<Binding> inputs_;
    std::vector<Binding> outputs_;
};

bool XnnpackBackend::makeRuntime(size_t first, size_t last, const std::vector<bool>& crossing, std::string* why)
{
    const xnnpack::Graph& g = graph_;
    xnn_subgraph_t raw = nullptr;
    if (const xnn_status status = xnn_create_subgraph(static_cast<uint32_t>(g.tensors.size()), 0, &raw); status != xnn_status_success) {
        *why = std::string("XNNPACK could not create a subgraph: ") + statusText(status);
        return false;
    }
    std::unique_ptr<xnn_subgraph, decltype(&xnn_delete_subgraph)> sg(raw, &xnn_delete_subgraph);

    // Values: every tensor a node of the run names, under its own index; those that cross the
    // run's edge are external (read from or written to the backend's buffers).
    std::vector<bool> used(g.tensors.size(), false), written(g.tensors.size(), false);
    for (size_t k = first; k < last; ++k) {
        for (int t : g.nodes[k].inputs) used[static_cast<size_t>(t)] = true;
        used[static_cast<size_t>(g.nodes[k].output)] = written[static_cast<size_t>(g.nodes[k].output)] = true;
    }
    Partition partition;
    std::vector<uint32_t> id(g.tensors.size(), XNN_INVALID_VALUE_ID);
    for (size_t t = 0; t < g.tensors.size(); ++t) {
        if (!used[t]) continue;
        const auto& tensor = g.tensors[t];
        uint32_t flags = 0;
        if (tensor.constant < 0 && crossing[t]) {
            flags = written[t] ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : XNN_VALUE_FLAG_EXTERNAL_INPUT;
            partition.externals.push_back(static_cast<int>(t));
        }
        const void* data = tensor.constant >= 0 ? g.constants[static_cast<size_t>(tensor.constant)].data() : nullptr;
        const xnn_status status = xnn_define_tensor_value(sg.get(), xnn_datatype_fp32, tensor.dims.size(), tensor.dims.data(), data,
            static_cast<uint32_t>(t), flags, &id[t]);
        if (status != xnn_status_success) {
            *why = "XNNPACK refused tensor " + std::to_string(t) + ": " + statusText(status);
            return false;
        }
    }
    for (size_t k = first; k < last; ++k) {
        const auto& n = g.nodes[k];
        const xnn_status status = defineNode(sg.get(), g, n, id);
        if (status != xnn_status_success) {
            *why = "XNNPACK refused the node of " + BuiltinOperatorName(n.builtinCode) + ": " + statusText(status);
            return false;
        }
    }
    // No thread pool: the runtime runs on the calling thread.
    xnn_runtime_t runtime = nullptr;
    if (const xnn_status status = xnn_create_runtime_v2(sg.get(), nullptr, 0, &runtime); status != xnn_status_success) {
        *why = std::string("XNNPACK could not create the runtime: ") + statusText(status);
        return false;
    }
    partition.runtime.reset(runtime);
    partitions_.push_back(std::move(partition));
    return true;
}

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

    // Each node's step: runs of XNNPACK nodes share one, each own node has its own. A tensor
    // crosses an edge when it is the model's input or output, or is read in another step than
    // the one that writes it.
    std::vector<size_t> step(g.nodes.size(), 0);
    for (size_t k = 1; k < g.nodes.size(); ++k) {
        const bool joins = xnnpack::RunsOnXnnpack(g.nodes[k].kind) && xnnpack::RunsOnXnnpack(g.nodes[k - 1].kind);
        step[k] = step[k - 1] + (joins ? 0 : 1);
    }
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> writer(g.tensors.size(), kNone);
    std::vector<bool> crossing(g.tensors.size(), false);
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        for (int t : g.nodes[k].inputs) {
            const size_t i = static_cast<size_t>(t);
            if (g.tensors[i].constant < 0 && writer[i] != step[k]) crossing[i] = true; // a model input has no writer
        }
        writer[static_cast<size_t>(g.nodes[k].output)] = step[k];
        for (int t : g.nodes[k].moreOutputs) writer[static_cast<size_t>(t)] = step[k];
        if (!xnnpack::RunsOnXnnpack(g.nodes[k].kind)) {
            crossing[static_cast<size_t>(g.nodes[k].output)] = true;
            for (int t : g.nodes[k].moreOutputs) crossing[static_cast<size_t>(t)] = true;
        }
    }
    for (int t : g.inputs) crossing[static_cast<size_t>(t)] = true;
    for (int t : g.outputs) crossing[static_cast<size_t>(t)] = true;

    // Buffers: constants where they are, inputs and outputs at bind(), the rest our own.
    backend->buffer_.assign(g.tensors.size(), nullptr);
    for (size_t t = 0; t < g.tensors.size(); ++t) {
        const auto& tensor = g.tensors[t];
        if (tensor.constant >= 0) {
            backend->buffer_[t] = const_cast<float*>(g.constants[static_cast<size_t>(tensor.constant)].data());
            continue;
        }
        const bool bound = std::find(g.inputs.begin(), g.inputs.end(), static_cast<int>(t)) != g.inputs.end() ||
            std::find(g.outputs.begin(), g.outputs.end(), static_cast<int>(t)) != g.outputs.end();
        if (!crossing[t] || bound) continue;
        size_t n = 1;
        for (size_t d : tensor.dims) n *= d;
        backend->owned_.emplace_back(n + xnnpack::kSlackFloats, 0.0f);
        backend->buffer_[t] = backend->owned_.back().data();
    }

    for (size_t first = 0; first < g.nodes.size();) {
        size_t last = first + 1;
        while (last < g.nodes.size() && step[last] == step[first]) ++last;
        if (!xnnpack::RunsOnXnnpack(g.nodes[first].kind)) {
            Partition own;
            own.ownNode = static_cast<int>(first);
            backend->partitions_.push_back(std::move(own));
        } else if (!backend->makeRuntime(first, last, crossing, why)) {
            return nullptr;
        }
        first = last;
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
