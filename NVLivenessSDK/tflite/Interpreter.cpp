/*
 * Implements a TensorFlow Lite–style Interpreter over an InterpreterBackend. create copies the
 * backend's input and output descriptions into Bindings. ResizeInputTensor records a requested
 * shape. AllocateTensors checks that each requested shape equals the model's and that every tensor
 * is float32, then allocates buffers and binds them to the backend only once. Invoke runs the
 * backend and copies the scratch outputs into the buffers handed out to callers. The required
 * order is create, optional resize, AllocateTensors, then Invoke; resizing to a different shape
 * undoes the allocation.
 */
#include "NVLivenessSDK/tflite/Interpreter.hpp"

#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"

#include <algorithm>
#include <string>

namespace tflite {

namespace {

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

// For example, {1,160,160,3} gives "1x160x160x3", and an empty shape gives "a scalar".
std::string shapeText(const std::vector<int>& dims)
{
    std::string s;
    for (size_t i = 0; i < dims.size(); ++i) s += (i ? "x" : "") + std::to_string(dims[i]);
    return s.empty() ? "a scalar" : s;
}

} // namespace

struct Interpreter::Impl {
    struct Binding {
        int tensorIndex = 0;
        TfLiteTensor tensor;
        std::vector<int> requested; // the last shape asked of ResizeInputTensor (inputs)
        std::vector<float> buffer;  // what typed_tensor hands out
        // A failed Invoke leaves these scratch buffers uncopied, so callers keep the outputs of
        // the last successful run.
        std::vector<float> scratch; // outputs: the backend writes here, copied on success
    };

    ErrorReporter* reporter = nullptr;
    // -1 means the engine's choice; the value is only stored and returned by num_threads.
    int threads = -1;
    // This is true from a successful AllocateTensors until a resize to a different shape.
    bool allocated = false;
    // This is set once after a successful bind and never cleared, so the backend is bound to one
    // set of buffers.
    bool bound = false;
    std::vector<int> inputIndices;
    std::vector<int> outputIndices;
    std::vector<Binding> inputs;
    std::vector<Binding> outputs;
    // Declared last: destroyed first, while the buffers it was bound to still exist.
    std::unique_ptr<InterpreterBackend> backend;

    Binding* find(int tensorIndex)
    {
        // Inputs are searched before outputs, so an index present in both resolves to its input
        // binding.
        for (auto* list : {&inputs, &outputs})
            for (auto& b : *list)
                if (b.tensorIndex == tensorIndex) return &b;
        return nullptr;
    }
};

Interpreter::Interpreter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Interpreter::~Interpreter() = default;

std::unique_ptr<Interpreter> Interpreter::create(std::unique_ptr<InterpreterBackend> backend, ErrorReporter* reporter)
{
    // A null backend yields null without a report.
    if (!backend) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->reporter = reporter;
    for (const auto& b : backend->inputs()) {
        // requested starts as the model's own shape, so AllocateTensors passes without any call to
        // ResizeInputTensor.
        impl->inputs.push_back({b.tensorIndex, b.tensor, b.tensor.dims, {}, {}});
        impl->inputIndices.push_back(b.tensorIndex);
    }
    for (const auto& b : backend->outputs()) {
        impl->outputs.push_back({b.tensorIndex, b.tensor, b.tensor.dims, {}, {}});
        impl->outputIndices.push_back(b.tensorIndex);
    }
    impl->backend = std::move(backend);
    return std::unique_ptr<Interpreter>(new Interpreter(std::move(impl)));
}

InferenceBackend Interpreter::backend() const { return impl_->backend->kind(); }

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
    // Only inputs can be resized; an output index is refused like an unknown one.
    auto it = std::find_if(impl_->inputs.begin(), impl_->inputs.end(), [&](const auto& b) { return b.tensorIndex == tensor_index; });
    if (it == impl_->inputs.end()) {
        impl_->reporter->Report("ResizeInputTensor: tensor %d is not an input of this model", tensor_index);
        return kTfLiteError;
    }
    // An empty dims (a scalar) passes this loop.
    for (size_t k = 0; k < dims.size(); ++k) {
        if (dims[k] < 1) {
            impl_->reporter->Report("ResizeInputTensor: dimension %zu of input '%s' is %d; dimensions must be positive", k,
                it->tensor.name.c_str(), dims[k]);
            return kTfLiteError;
        }
    }
    // The shape is recorded even when it differs from the model's; the mismatch is reported later
    // by AllocateTensors.
    it->requested = dims;
    // Asking for the model's own shape keeps an existing allocation.
    if (dims != it->tensor.dims) {
        // The network cannot take another shape: nothing may run until the shapes agree again.
        impl_->allocated = false;
        // Nulling every data pointer means tensor() shows no data until AllocateTensors succeeds
        // again.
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
        // For example, a model input of 1x160x160x3 requested as 1x64x64x3 passes the rank test
        // here and fails on dimension 1 below.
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
    // The shape and type checks run on every call, even when the tensors are already allocated.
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

    // Buffers are made once and bound to the backend once; a later allocation (after a resize
    // back to the model's shape) hands out the same memory.
    if (!d.bound) {
        std::vector<float*> in, out;
        for (auto& b : d.inputs) {
            // The buffer is sized from the model's shape, which cannot change, because any other
            // requested shape is refused above.
            b.buffer.assign(NumElements(&b.tensor) + xnnpack::kSlackFloats, 0.0f);
            in.push_back(b.buffer.data());
        }
        for (auto& b : d.outputs) {
            b.buffer.assign(NumElements(&b.tensor) + xnnpack::kSlackFloats, 0.0f);
            // Scratch has the same size as the buffer, so Invoke's copy fills the whole buffer.
            b.scratch.assign(b.buffer.size(), 0.0f);
            out.push_back(b.scratch.data());
        }
        // When bind fails, bound stays false, so a later call retries the bind with freshly
        // assigned buffers.
        if (!d.backend->bind(in, out, d.reporter)) return kTfLiteError;
        d.bound = true;
    }
    // Pointers nulled by a resize are restored, pointing at the same memory as before.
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
    // When the run fails, the buffers keep their previous contents, because the copy is skipped.
    if (!d.backend->run(d.reporter)) return kTfLiteError;
    for (auto& b : d.outputs) std::copy(b.scratch.begin(), b.scratch.end(), b.buffer.begin());
    return kTfLiteOk;
}

// The description is available before allocation, but its data pointer is null until
// AllocateTensors succeeds.
const TfLiteTensor* Interpreter::tensor(int tensor_index) const
{
    const auto* b = impl_->find(tensor_index);
    return b ? &b->tensor : nullptr;
}

float* Interpreter::floatData(int tensor_index)
{
    if (!impl_->allocated) return nullptr;
    auto* b = impl_->find(tensor_index);
    // After a successful AllocateTensors every binding is float32, so this returns null only for
    // an index that is neither an input nor an output.
    return b && b->tensor.type == kTfLiteFloat32 ? b->buffer.data() : nullptr;
}

} // namespace tflite
