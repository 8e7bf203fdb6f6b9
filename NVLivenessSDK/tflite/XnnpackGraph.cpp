/*
 * Reads the first subgraph of a TensorFlow Lite flat buffer into a Graph of float32 nodes, or
 * gives the reason it refuses the model. ReadGraph verifies the bytes and hands the model and
 * subgraph 0 to a Reader. Reader::read declares the inputs, lowers each operator in model order
 * through readOperator, checks the outputs, and then drops the nodes that no output needs. Model
 * tensors keep their indices in the Graph; tensors the lowering adds (zero biases, intermediates,
 * scaled inputs) are appended after them, and every constant's values sit in graph.constants.
 * Across all of these steps, declared_, produced_ and elements_ are shared, so each tensor is
 * checked once, written once and counted against kMaxElements.
 */
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/SparseTensor.hpp"
#include "NVLivenessSDK/tflite/TfLiteSchema.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

namespace tflite::xnnpack {

namespace {

namespace fb = flatbuffers;
using Kind = GraphNode::Kind;
using Dims = std::vector<size_t>;

// Shapes of more dimensions are refused wherever a model shape is read, and the shapes that
// EXPAND_DIMS, PACK and GATHER build are checked against it too.
constexpr size_t kMaxRank = 6; // XNN_MAX_TENSOR_DIMS
// Tensor type codes, compared with schema::Tensor::type(); a graph tensor is always float32, and
// float16 appears only in constants folded at load.
constexpr int8_t kFloat32 = 0;
constexpr int8_t kFloat16 = 1;
constexpr int8_t kInt32 = 2;

// Builtin operator codes of the schema.
enum Builtin : int32_t {
    // Only the codes listed here have a case in readOperator; any other code is refused as "not
    // covered".
    kAdd = 0,
    kAveragePool2D = 1,
    kConcatenation = 2,
    kConv2D = 3,
    kDepthwiseConv2D = 4,
    kDepthToSpace = 5,
    kDequantize = 6,
    kFullyConnected = 9,
    kLogistic = 14,
    kMaxPool2D = 17,
    kMul = 18,
    kRelu = 19,
    kRelu6 = 21,
    kReshape = 22,
    kResizeBilinear = 23,
    kSoftmax = 25,
    kPad = 34,
    kSub = 41,
    kDiv = 42,
    kMaximum = 55,
    kDensify = 124,
    kFloor = 8,
    kL2Normalization = 11,
    kTanh = 28,
    kGather = 36,
    kTranspose = 39,
    kMean = 40,
    kSqueeze = 43,
    kStridedSlice = 45,
    kExp = 47,
    kSplit = 49,
    kPrelu = 54,
    kMinimum = 57,
    kNeg = 59,
    kSlice = 65,
    kTransposeConv = 67,
    kExpandDims = 70,
    kSum = 74,
    kSqrt = 75,
    kRsqrt = 76,
    kPack = 83,
    kUnpack = 88,
    kResizeNearestNeighbor = 97,
    kLeakyRelu = 98,
    kSquaredDifference = 99,
    kAbs = 101,
    kSplitV = 102,
    kElu = 111,
    kHardSwish = 117,
};

// Accepted only by int32Constant, which narrows each 8-byte value and refuses any that does not
// fit in 32 bits.
constexpr int8_t kInt64 = 4;

// Row-major strides of a shape, in elements.
std::vector<size_t> stridesOf(const Dims& d)
{
    std::vector<size_t> s(d.size(), 1);
    // Walks from the last dimension back: for {2, 3, 4}, s[2] stays 1, s[1] = 1 * 4 = 4 and s[0] =
    // 4 * 3 = 12. A scalar gives no strides, and a one-dimensional shape gives {1}.
    for (size_t k = d.size(); k-- > 1;) s[k - 1] = s[k] * d[k];
    return s;
}

// The same strides as ptrdiff_t, the type CopyBox strides use, since a slice stepping backward
// multiplies them by a negative step.
std::vector<ptrdiff_t> signedStrides(const Dims& d)
{
    const std::vector<size_t> s = stridesOf(d);
    return std::vector<ptrdiff_t>(s.begin(), s.end());
}

// IEEE half precision to single: exact for every value, infinities and NaNs included.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
    if (exponent == 0) {
        // A zero exponent gives mantissa * 2^-24, so mantissa 1 becomes the smallest half
        // subnormal, 2^-24; the sign is applied afterwards, so a half with only the sign bit set
        // gives -0.0f.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24); // subnormal (or zero)
        return sign ? -magnitude : magnitude;
    }
    // Rebiases the exponent from 15 to 127 by adding 112 and widens the mantissa from 10 to 23
    // bits; exponent 15 with mantissa 0 becomes float exponent 127, which is 1.0f. Exponent 31
    // maps to the all-ones float exponent, keeping the mantissa, so infinities and NaNs carry
    // over.
    const uint32_t bits = sign | (exponent == 0x1fu ? 0x7f800000u | (mantissa << 13) : ((exponent + 112u) << 23) | (mantissa << 13));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Why a model is not read; carried out of the nested steps by value.
struct Refusal {
    std::string reason;
};

// Only for refusal text: {1, 224, 224, 3} becomes "1x224x224x3", and an empty shape becomes "a
// scalar".
std::string dimsText(const Dims& d)
{
    std::string s;
    for (size_t i = 0; i < d.size(); ++i) s += (i ? "x" : "") + std::to_string(d[i]);
    return s.empty() ? "a scalar" : s;
}

// Element count of a shape, where the empty product makes a scalar 1.
size_t count(const Dims& d)
{
    size_t n = 1;
    for (size_t x : d) n *= x;
    return n;
}

// NumPy broadcasting, as TensorFlow Lite's element-wise operators do it: dimensions aligned from
// the right, 1 stretches.
std::optional<Refusal> broadcast(const Dims& a, const Dims& b, Dims* y)
{
    // Example: a = {4, 1, 3} and b = {5, 1} give y size 3; from the right, 3 with 1 gives 3, 1
    // with 5 gives 5, and 4 with the absent dimension (taken as 1) gives 4, so y = {4, 5, 3}. {2,
    // 3} with {4, 3} is refused because 2 and 4 differ and neither is 1.
    y->assign(std::max(a.size(), b.size()), 1);
    for (size_t k = 0; k < y->size(); ++k) {
        const size_t da = k < a.size() ? a[a.size() - 1 - k] : 1, db = k < b.size() ? b[b.size() - 1 - k] : 1;
        if (da != db && da != 1 && db != 1) return Refusal{dimsText(a) + " and " + dimsText(b) + " do not broadcast"};
        (*y)[y->size() - 1 - k] = std::max(da, db);
    }
    return std::nullopt;
}

// An axis of a tensor of `rank` dimensions, negative ones counted from the end; false when it
// lies outside.
bool normaliseAxis(int64_t axis, size_t rank, size_t* out)
{
    // For rank 4, axis -1 becomes 3 and -4 becomes 0, while 4 and -5 are refused. Callers pass
    // rank + 1 when the axis names a position for a new dimension, as EXPAND_DIMS and PACK do.
    const int64_t r = static_cast<int64_t>(rank);
    if (axis < -r || axis >= r) return false;
    *out = static_cast<size_t>(axis < 0 ? axis + r : axis);
    return true;
}

// Turns one subgraph into a Graph in a single pass. read must run first, because it sizes
// declared_ and produced_ to the model's tensors before any operator is read; graph is public so
// that read can move the result out.
class Reader {
public:
    // Keeps only the two pointers, so the model's bytes must outlive the Reader.
    Reader(const schema::Model* model, const schema::SubGraph* graph) : model_(model), graph_(graph) {}

    std::optional<Refusal> read(Graph* out);

private:
    // --- tensors ---
    const schema::Tensor* modelTensor(int index) const
    {
        // Returns null for a negative index or one at or past modelTensorCount_; tensors appended
        // by addTensor lie past that count, so they are never looked up in the model and declare
        // refuses them.
        return index >= 0 && static_cast<size_t>(index) < modelTensorCount_ ? graph_->tensors()->Get(static_cast<fb::uoffset_t>(index))
                                                                          : nullptr;
    }
    // Reasons name tensors by index only: they quote no model bytes.
    std::string tensorName(int index) const { return "tensor " + std::to_string(index); }
    // The bytes of a tensor's buffer; empty for none. Refuses an index out of range or an
    // external (offset) buffer.
    std::optional<Refusal> bufferOf(int index, const uint8_t** data, size_t* size) const;
    // Declares a model tensor of the graph (once): checks its type, shape and constant data.
    std::optional<Refusal> declare(int index);
    // A tensor an operator reads: declared, and a constant or an already written value.
    std::optional<Refusal> useTensor(int index, bool mayBeConstant, bool mustBeConstant);
    // An int32 constant's values (paddings, sizes, shapes).
    std::optional<Refusal> int32Constant(int index, std::vector<int32_t>* values);

    // Constants worked out at load (DEQUANTIZE, DENSIFY). A float16 result waits here for the
    // DEQUANTIZE that reads it; a float32 result becomes a constant of the graph.
    struct Folded {
        // Starts as the type the input tensor had; foldOutput replaces it with the output tensor's
        // type before storing the value.
        int8_t type = kFloat32;
        Dims dims;
        std::vector<float> values;
    };
    // The float values of a tensor a load-time operator reads: sparse (for DENSIFY), a dense
    // float16 constant, or the float16 result of an earlier DENSIFY (for DEQUANTIZE).
    std::optional<Refusal> foldInput(int index, bool sparse, Folded* in);
    // Stores a load-time result as the output tensor, which must be declared as `in` is but
    // for its type.
    std::optional<Refusal> foldOutput(int index, int8_t type, Folded value);
    // Float16 results keyed by model tensor index, held until a DEQUANTIZE reads them through
    // foldInput. They are stored without being declared, so they get no graph constant and no
    // node.
    std::map<int, Folded> folded_;
    // Appends a tensor that is declared but not yet written; because produce refuses indices past
    // the model's tensors, each caller marks it written itself through produced_.back().
    int addTensor(Dims dims, std::string name);
    // Appends the values with kSlackFloats zeros after them and returns the new tensor's index;
    // the caller counts the elements with account beforehand.
    int addConstant(Dims dims, std::vector<float> values, std::string name);
    // Adds to the running total of elements over every tensor the read creates or declares.
    std::optional<Refusal> account(size_t elements);

    // --- operators ---
    std::optional<Refusal> readOperator(size_t position, const schema::Operator* op);
    std::optional<Refusal> activation(int8_t code, GraphNode* node) const;
    // Checks that an operator's output is declared, written only once, not a constant, and of the
    // shape the operator computes, then marks it written.
    std::optional<Refusal> produce(int tensor, const Dims& computed, const std::string& what);
    // Conv2DOptions, DepthwiseConv2DOptions and Pool2DOptions keep padding and strides in slots
    // 0 to 2; the dilations follow at slots 4 and 5 (convolution) or 5 and 6 (depthwise).
    enum class Layout { Convolution, Depthwise, Pool };
    std::optional<Refusal> window(const schema::ScalarTable* options, Layout layout, size_t inH, size_t inW, GraphNode* node,
        size_t* outH, size_t* outW) const;

    // Valid only for an index that declare has accepted or that addTensor returned.
    const Dims& dims(int t) const { return graph.tensors[static_cast<size_t>(t)].dims; }
    // A constant is a tensor whose constant index into graph.constants is 0 or more; -1 means its
    // value is computed at run time.
    bool isConstant(int t) const { return graph.tensors[static_cast<size_t>(t)].constant >= 0; }

    const schema::Model* model_;
    const schema::SubGraph* graph_;
    // Number of tensors in the model's subgraph; graph.tensors grows past it as the lowering adds
    // tensors.
    size_t modelTensorCount_ = 0;
    // True once a tensor's type, shape and data have been checked. Appended tensors start out
    // true.
    std::vector<bool> declared_;
    // True once an input or an operator gives the tensor its value; useTensor refuses to read any
    // other non-constant tensor.
    std::vector<bool> produced_;
    // Sum of counted elements, kept at or below kMaxElements.
    size_t elements_ = 0;

public:
    Graph graph;
};

std::optional<Refusal> Reader::account(size_t elements)
{
    // The limit is compared as elements > kMaxElements - elements_ so that the sum cannot
    // overflow. With a limit of 100 and 90 elements already counted, a request for 11 is refused
    // and a request for 10 is accepted.
    if (elements > kMaxElements - elements_) return Refusal{"the tensors hold more than " + std::to_string(kMaxElements) + " floats"};
    elements_ += elements;
    return std::nullopt;
}

int Reader::addTensor(Dims dims, std::string name)
{
    // Constant index -1 marks a computed value; addConstant overwrites it right after.
    graph.tensors.push_back({std::move(dims), std::move(name), -1});
    produced_.push_back(false);
    declared_.push_back(true);
    return static_cast<int>(graph.tensors.size()) - 1;
}

int Reader::addConstant(Dims dims, std::vector<float> values, std::string name)
{
    // Each constant in graph.constants carries this tail of zeros; declare and foldOutput pad
    // their constants in the same way.
    values.resize(values.size() + kSlackFloats, 0.0f);
    graph.constants.push_back(std::move(values));
    int t = addTensor(std::move(dims), std::move(name));
    graph.tensors[static_cast<size_t>(t)].constant = static_cast<int>(graph.constants.size()) - 1;
    return t;
}

std::optional<Refusal> Reader::bufferOf(int index, const uint8_t** data, size_t* size) const
{
    *data = nullptr;
    *size = 0;
    const schema::Tensor* t = modelTensor(index);
    // The buffer index is taken from the flat buffer; the vector of buffers may be absent, which
    // the next checks handle.
    const uint32_t b = t->buffer();
    const auto* buffers = model_->buffers();
    if (b == 0) return std::nullopt; // buffer 0 is the empty buffer by convention
    if (buffers == nullptr || b >= buffers->size()) return Refusal{tensorName(index) + " names buffer " + std::to_string(b) + ", which does not exist"};
    const schema::Buffer* buffer = buffers->Get(b);
    // Data given by offset and size, rather than inside the buffer's data vector, is refused.
    if (buffer->offset() != 0 || buffer->size() != 0) return Refusal{tensorName(index) + " keeps its data outside the flat buffer"};
    // A buffer without a data vector leaves data null and size 0, the same as buffer 0.
    if (const auto* v = buffer->data()) {
        *data = v->data();
        *size = v->size();
    }
    return std::nullopt;
}

std::optional<Refusal> Reader::declare(int index)
{
    const schema::Tensor* t = modelTensor(index);
    if (t == nullptr) return Refusal{"tensor index " + std::to_string(index) + " is out of range"};
    const size_t i = static_cast<size_t>(index);
    // Work is done only on the first declaration; later calls only repeat the range check, which
    // keeps the element total from counting a tensor twice.
    if (!declared_[i]) {
        if (t->type() != kFloat32) return Refusal{tensorName(index) + " is not float32 (type " + std::to_string(t->type()) + ")"};
        if (t->isVariable() || t->sparse()) return Refusal{tensorName(index) + " is a variable or sparse tensor"};
        Dims d;
        if (const auto* shape = t->shape()) {
            // A missing shape leaves d empty, so the tensor is a scalar with one element.
            if (shape->size() > kMaxRank) return Refusal{tensorName(index) + " has more than 6 dimensions"};
            for (int32_t x : *shape) {
                if (x < 1) return Refusal{tensorName(index) + " has a dimension of " + std::to_string(x)};
                d.push_back(static_cast<size_t>(x));
            }
        }
        // Each dimension is below 2^31 and there are at most 6: the product is checked step by step.
        size_t n = 1;
        for (size_t x : d) {
            if (n > kMaxElements / x) return Refusal{tensorName(index) + " of " + dimsText(d) + " is too large"};
            n *= x;
        }
        // The tensor counts against the total whether it is a constant or a computed value.
        if (auto r = account(n)) return r;
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        if (auto r = bufferOf(index, &bytes, &size)) return r;
        GraphTensor& g = graph.tensors[i];
        g.dims = d;
        g.name = t->name() ? t->name()->str() : std::string();
        // No bytes means the value is computed or is an input. Otherwise the bytes must be exactly
        // n floats: a 2x3 tensor needs 24 bytes.
        if (size != 0) {
            if (size != n * sizeof(float))
                return Refusal{tensorName(index) + " of " + dimsText(d) + " has " + std::to_string(size) + " bytes of data, not " +
                    std::to_string(n * sizeof(float))};
            // Copies into a vector of n floats plus the zero tail, so the constant's index in
            // graph.constants gives both the values and the slack.
            std::vector<float> values(n + kSlackFloats, 0.0f);
            std::memcpy(values.data(), bytes, size);
            graph.constants.push_back(std::move(values));
            g.constant = static_cast<int>(graph.constants.size()) - 1;
        }
        declared_[i] = true;
    }
    return std::nullopt;
}

std::optional<Refusal> Reader::useTensor(int index, bool mayBeConstant, bool mustBeConstant)
{
    // Declaring first sets the dims and constant index that the checks below read.
    if (auto r = declare(index)) return r;
    const size_t i = static_cast<size_t>(index);
    // mayBeConstant is false where an operator needs a run-time value, such as a convolution's
    // input. mustBeConstant is set only by the weights lambda, for filters and biases.
    if (isConstant(index) && !mayBeConstant) return Refusal{tensorName(index) + " is a constant where a computed value is needed"};
    if (!isConstant(index) && mustBeConstant) return Refusal{tensorName(index) + " is not a constant (weights and biases must be)"};
    // Inputs are marked written in read, so a computed tensor passes here only if it is an input
    // or an earlier operator wrote it; this makes operators refer only backward in model order.
    if (!isConstant(index) && !produced_[i]) return Refusal{tensorName(index) + " is read before any operator writes it"};
    return std::nullopt;
}

// Reads a parameter tensor straight from the model without declaring it, so it is not counted in
// elements_ and its graph tensor keeps an empty shape.
std::optional<Refusal> Reader::int32Constant(int index, std::vector<int32_t>* values)
{
    const schema::Tensor* t = modelTensor(index);
    if (t == nullptr) return Refusal{"tensor index " + std::to_string(index) + " is out of range"};
    if (t->type() != kInt32 && t->type() != kInt64) return Refusal{tensorName(index) + " is not int32"};
    // Parameters (axes, bounds, sizes) and gather indices: a few thousand values at most.
    constexpr size_t kMaxValues = size_t{1} << 16;
    size_t n = 1;
    if (const auto* shape = t->shape()) {
        if (shape->size() > kMaxRank) return Refusal{tensorName(index) + " has more than 6 dimensions"};
        for (int32_t x : *shape) {
            // Both the single dimension and the running product stay at or below 2^16; a zero
            // dimension is allowed and makes the tensor empty.
            if (x < 0 || static_cast<size_t>(x) > kMaxValues || n * static_cast<size_t>(x) > kMaxValues)
                return Refusal{tensorName(index) + " is not a small int32 constant"};
            n *= static_cast<size_t>(x);
        }
    }
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (auto r = bufferOf(index, &bytes, &size)) return r;
    // Int64 values take 8 bytes each, and the byte count must match exactly: a {4} int64 tensor
    // needs 32 bytes.
    const size_t width = t->type() == kInt64 ? 8 : 4;
    if (size != n * width || bytes == nullptr) return Refusal{tensorName(index) + " is not an int32 constant of its shape"};
    values->resize(n);
    for (size_t i = 0; i < n; ++i) {
        int64_t v = 0;
        if (width == 8) {
            std::memcpy(&v, bytes + 8 * i, 8);
        } else {
            int32_t narrow;
            std::memcpy(&narrow, bytes + 4 * i, 4);
            v = narrow;
        }
        // Both widths go through int64 so that one range check covers them.
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return Refusal{tensorName(index) + " holds a value beyond 32 bits"};
        (*values)[i] = static_cast<int32_t>(v);
    }
    return std::nullopt;
}

std::optional<Refusal> Reader::foldInput(int index, bool sparse, Folded* in)
{
    // The result of an earlier DENSIFY is copied out of folded_, and its entry stays. Because
    // folded values are dense, a request for sparse input is refused.
    if (auto it = folded_.find(index); it != folded_.end()) {
        if (sparse) return Refusal{tensorName(index) + " is not sparse"};
        *in = it->second;
        return std::nullopt;
    }
    const schema::Tensor* t = modelTensor(index);
    if (t == nullptr) return Refusal{"tensor index " + std::to_string(index) + " is out of range"};
    // Sparseness must match what the operator reads: DENSIFY takes only sparse tensors and
    // DEQUANTIZE only dense ones.
    if (t->sparse() != sparse) return Refusal{tensorName(index) + (sparse ? " is not sparse" : " is sparse")};
    if (t->isVariable()) return Refusal{tensorName(index) + " is a variable"};
    in->type = t->type();
    if (in->type != kFloat32 && in->type != kFloat16) return Refusal{tensorName(index) + " is neither float32 nor float16"};
    // A dense input must be float16, while a sparse input may be float32 or float16.
    if (!sparse && in->type != kFloat16) return Refusal{tensorName(index) + " is not float16"};
    in->dims.clear();
    // The same dimensions as int64, in the form sparse::Densify takes.
    std::vector<int64_t> wide;
    size_t n = 1;
    if (const auto* shape = t->shape()) {
        if (shape->size() > kMaxRank) return Refusal{tensorName(index) + " has more than 6 dimensions"};
        for (int32_t x : *shape) {
            if (x < 1) return Refusal{tensorName(index) + " has a dimension of " + std::to_string(x)};
            if (n > kMaxElements / static_cast<size_t>(x)) return Refusal{tensorName(index) + " is too large"};
            n *= static_cast<size_t>(x);
            in->dims.push_back(static_cast<size_t>(x));
            wide.push_back(x);
        }
    }
    // The input is counted even though it never becomes a graph tensor.
    if (auto r = account(n)) return r;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (auto r = bufferOf(index, &bytes, &size)) return r;
    const size_t element = in->type == kFloat16 ? 2 : 4;
    std::vector<uint8_t> dense;
    if (sparse) {
        // On success, Densify leaves the dense bytes in dense, which then replace the buffer for
        // the conversion below; on failure its reason is prefixed with the tensor's name.
        if (auto why = sparse::Densify(t->sparsity(), wide, element, bytes, size, &dense)) return Refusal{tensorName(index) + " " + *why};
        bytes = dense.data();
        size = dense.size();
    } else if (size != n * element) {
        return Refusal{tensorName(index) + " of " + dimsText(in->dims) + " has " + std::to_string(size) + " bytes of data, not " +
            std::to_string(n * element)};
    }
    in->values.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Float16 values are widened exactly through halfToFloat; float32 values are copied as
        // they are.
        if (in->type == kFloat16) {
            uint16_t h;
            std::memcpy(&h, bytes + 2 * i, 2);
            in->values[i] = halfToFloat(h);
        } else {
            std::memcpy(&in->values[i], bytes + 4 * i, 4);
        }
    }
    return std::nullopt;
}

std::optional<Refusal> Reader::foldOutput(int index, int8_t type, Folded value)
{
    const schema::Tensor* t = modelTensor(index);
    if (t == nullptr) return Refusal{"tensor index " + std::to_string(index) + " is out of range"};
    const size_t i = static_cast<size_t>(index);
    // The output may not be an input, may not have been read or written as a graph tensor, and may
    // not have been folded before, so a folded value is written once.
    if (declared_[i] || folded_.count(index) != 0) return Refusal{tensorName(index) + " is written twice or is an input"};
    if (t->type() != type) return Refusal{tensorName(index) + " is not of the type its operator makes"};
    if (t->sparse() || t->isVariable()) return Refusal{tensorName(index) + " is a variable or sparse tensor"};
    Dims d;
    if (const auto* shape = t->shape())
        for (int32_t x : *shape) d.push_back(x < 0 ? 0 : static_cast<size_t>(x));
    if (d != value.dims) return Refusal{tensorName(index) + " is declared " + dimsText(d) + " but its operator gives " + dimsText(value.dims)};
    value.type = type;
    // A float16 result, from a DENSIFY of a float16 tensor, is counted and stored in folded_
    // without being declared, because declare accepts only float32.
    if (type != kFloat32) {
        if (auto r = account(value.values.size())) return r;
        folded_[index] = std::move(value);
        return std::nullopt;
    }
    // A float32 result is declared like any model tensor, which checks its shape and counts it,
    // and then becomes a constant of the graph rather than a node.
    if (auto r = declare(index)) return r;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (auto r = bufferOf(index, &bytes, &size)) return r;
    // The output's own buffer must be empty, because its values come from the operator.
    if (size != 0) return Refusal{tensorName(index) + " holds data that an operator writes"};
    value.values.resize(value.values.size() + kSlackFloats, 0.0f);
    graph.constants.push_back(std::move(value.values));
    graph.tensors[i].constant = static_cast<int>(graph.constants.size()) - 1;
    return std::nullopt;
}

std::optional<Refusal> Reader::activation(int8_t code, GraphNode* node) const
{
    // Code 0 leaves the output unbounded, 1 bounds it below at 0, 2 clamps it to [-1, 1] and 3 to
    // [0, 6]; every other code is refused.
    switch (code) {
    case 0: return std::nullopt;
    case 1: node->outputMin = 0.0f; return std::nullopt;
    case 2: node->outputMin = -1.0f; node->outputMax = 1.0f; return std::nullopt;
    case 3: node->outputMin = 0.0f; node->outputMax = 6.0f; return std::nullopt;
    default: return Refusal{"fused activation " + std::to_string(code) + " is not covered"};
    }
}

std::optional<Refusal> Reader::produce(int tensor, const Dims& computed, const std::string& what)
{
    // Prefixes the operator's description, because declare's reasons name only the tensor.
    if (auto r = declare(tensor)) return Refusal{what + ": " + r->reason};
    const size_t i = static_cast<size_t>(tensor);
    if (produced_[i]) return Refusal{tensorName(tensor) + " is written twice"};
    if (isConstant(tensor)) return Refusal{tensorName(tensor) + " is a constant that an operator writes"};
    // The model's declared shape must equal the computed one: a convolution computing {1, 112,
    // 112, 32} into a tensor declared {1, 56, 56, 32} is refused.
    if (dims(tensor) != computed)
        return Refusal{tensorName(tensor) + " is declared " + dimsText(dims(tensor)) + " but " + what + " gives " + dimsText(computed)};
    produced_[i] = true;
    return std::nullopt;
}

// Output size of a window along one dimension, TensorFlow Lite's way; padding before and after.
bool windowSize(size_t in, size_t kernel, size_t stride, size_t dilation, bool same, size_t* out, uint32_t* before, uint32_t* after)
{
    // Example with dilation 2: a kernel of 3 spans (3 - 1) * 2 + 1 = 5 input positions.
    const size_t effective = (kernel - 1) * dilation + 1;
    // SAME: out = ceil(in / stride), and the missing input is split with the odd element after.
    // For in 224, kernel 3, stride 2, out is 112 and needed is 111 * 2 + 3 = 225, so total is 1,
    // before 0 and after 1. For in 7, needed is 9 and total is 2, so before and after are 1 each.
    if (same) {
        *out = (in + stride - 1) / stride;
        const size_t needed = (*out - 1) * stride + effective;
        const size_t total = needed > in ? needed - in : 0;
        *before = static_cast<uint32_t>(total / 2);
        *after = static_cast<uint32_t>(total - total / 2);
        return true;
    }
    // VALID: no padding. For in 7, kernel 3, stride 2, out is (7 - 3) / 2 + 1 = 3; an input
    // shorter than the dilated kernel is refused.
    if (in < effective) return false;
    *out = (in - effective) / stride + 1;
    *before = *after = 0;
    return true;
}

std::optional<Refusal> Reader::window(const schema::ScalarTable* o, Layout layout, size_t inH, size_t inW, GraphNode* node, size_t* outH,
    size_t* outW) const
{
    // Padding 0 is treated as SAME and 1 as VALID, as the calls to windowSize below show; any
    // other value is refused.
    const int8_t padding = o->Field<int8_t>(0, 0);
    const int32_t strideW = o->Field<int32_t>(1, 0), strideH = o->Field<int32_t>(2, 0);
    const bool dw = layout == Layout::Depthwise;
    // Pooling takes a dilation of 1; for convolutions an absent field also defaults to 1.
    const int32_t dilationW = layout == Layout::Pool ? 1 : o->Field<int32_t>(dw ? 5 : 4, 1);
    const int32_t dilationH = layout == Layout::Pool ? 1 : o->Field<int32_t>(dw ? 6 : 5, 1);
    // Strides and dilations are limited to 2^16, which keeps the products in windowSize small.
    constexpr int32_t kLimit = 1 << 16;
    if (padding != 0 && padding != 1) return Refusal{"padding " + std::to_string(padding) + " is not SAME or VALID"};
    if (strideW < 1 || strideH < 1 || strideW > kLimit || strideH > kLimit) return Refusal{"a stride is out of range"};
    if (dilationW < 1 || dilationH < 1 || dilationW > kLimit || dilationH > kLimit) return Refusal{"a dilation is out of range"};
    node->strideWidth = static_cast<uint32_t>(strideW);
    node->strideHeight = static_cast<uint32_t>(strideH);
    node->dilationWidth = static_cast<uint32_t>(dilationW);
    node->dilationHeight = static_cast<uint32_t>(dilationH);
    // Reads kernelHeight and kernelWidth from node, so callers must set them before calling
    // window.
    if (!windowSize(inH, node->kernelHeight, node->strideHeight, node->dilationHeight, padding == 0, outH, &node->padTop, &node->padBottom) ||
        !windowSize(inW, node->kernelWidth, node->strideWidth, node->dilationWidth, padding == 0, outW, &node->padLeft, &node->padRight))
        return Refusal{"the window is larger than its VALID input"};
    return std::nullopt;
}

std::optional<Refusal> Reader::readOperator(size_t position, const schema::Operator* op)
{
    const auto* codes = model_->operatorCodes();
    if (codes == nullptr || op->opcodeIndex() >= codes->size())
        return Refusal{"operator " + std::to_string(position) + " names operator code " + std::to_string(op->opcodeIndex()) + ", which does not exist"};
    const schema::OperatorCode* code = codes->Get(op->opcodeIndex());
    // The larger of the two code fields is taken as the operator's code: deprecated 0 with builtin
    // 124 gives 124, DENSIFY.
    const int32_t builtin = std::max<int32_t>(code->deprecatedBuiltinCode(), code->builtinCode());
    const std::string name = BuiltinOperatorName(builtin);
    const std::string where = "operator " + std::to_string(position) + " (" + name + ")";

    std::vector<int> in;
    if (const auto* v = op->inputs()) in.assign(v->begin(), v->end());
    const auto* outs = op->outputs();
    // Only SPLIT, SPLIT_V and UNPACK may have more than one output, and at most 4096.
    const bool severalOutputs = builtin == kSplit || builtin == kSplitV || builtin == kUnpack;
    if (outs == nullptr || outs->size() == 0 || (!severalOutputs && outs->size() != 1)) return Refusal{where + " does not have one output"};
    if (outs->size() > 4096) return Refusal{where + " has too many outputs"};
    const std::vector<int> outList(outs->begin(), outs->end());
    // The first output is the one that single-output operators write and that every node records
    // in output.
    const int out = outList[0];
    // Optional inputs given as -1 still count toward the number of inputs.
    auto arity = [&](size_t low, size_t high) -> std::optional<Refusal> {
        if (in.size() < low || in.size() > high) return Refusal{where + " has " + std::to_string(in.size()) + " inputs"};
        return std::nullopt;
    };
    // With required set, the operator must carry options of this type. Otherwise it may carry
    // none, but any options it does carry must be of this type.
    auto options = [&](uint8_t type, bool required) -> std::optional<Refusal> {
        if (op->optionsType() == type && op->options() != nullptr) return std::nullopt;
        if (op->optionsType() == schema::kNoOptions && !required) return std::nullopt;
        return Refusal{where + " does not carry its options"};
    };
    // Activation code from a options field, or none when the operator has no options.
    auto fused = [&](int k, GraphNode* node) -> std::optional<Refusal> {
        if (op->options() == nullptr) return std::nullopt;
        if (auto r = activation(op->options()->Field<int8_t>(k, 0), node)) return Refusal{where + ": " + r->reason};
        return std::nullopt;
    };
    auto input = [&](int t, bool mayBeConstant = true) -> std::optional<Refusal> {
        if (auto r = useTensor(t, mayBeConstant, false)) return Refusal{where + ": " + r->reason};
        return std::nullopt;
    };
    auto weights = [&](int t) -> std::optional<Refusal> {
        if (auto r = useTensor(t, true, true)) return Refusal{where + ": " + r->reason};
        return std::nullopt;
    };
    // produce runs first, so a shape mismatch adds no node.
    auto finish = [&](GraphNode node, const Dims& computed) -> std::optional<Refusal> {
        if (auto r = produce(out, computed, where)) return r;
        node.builtinCode = builtin;
        node.output = out;
        graph.nodes.push_back(std::move(node));
        return std::nullopt;
    };
    // An operator with several outputs (SPLIT, UNPACK): each output's shape.
    auto finishAll = [&](GraphNode node, const std::vector<Dims>& computed) -> std::optional<Refusal> {
        for (size_t i = 0; i < outList.size(); ++i)
            if (auto r = produce(outList[i], computed[i], where)) return r;
        node.builtinCode = builtin;
        node.output = out;
        node.moreOutputs.assign(outList.begin() + 1, outList.end());
        graph.nodes.push_back(std::move(node));
        return std::nullopt;
    };
    // A tensor of the lowering's own between two nodes of one operator.
    auto intermediate = [&](GraphNode node, const Dims& d, const std::string& what, int* made) -> std::optional<Refusal> {
        if (auto r = account(count(d))) return r;
        node.builtinCode = builtin;
        node.output = *made = addTensor(d, what + " of " + where);
        // produce would refuse an appended index, so the intermediate is marked written here.
        produced_.back() = true;
        graph.nodes.push_back(std::move(node));
        return std::nullopt;
    };
    // An absent bias becomes a constant of zeros.
    auto biasTensor = [&](size_t channels, int* t) -> std::optional<Refusal> {
        // An index of -1 at position 2 means the bias is absent.
        if (in.size() > 2 && in[2] >= 0) {
            if (auto r = weights(in[2])) return r;
            if (dims(in[2]) != Dims{channels}) return Refusal{where + ": the bias is " + dimsText(dims(in[2])) + ", not " + std::to_string(channels)};
            *t = in[2];
            return std::nullopt;
        }
        // The zero bias is counted before it is appended, as every added constant is.
        if (auto r = account(channels)) return r;
        *t = addConstant({channels}, std::vector<float>(channels, 0.0f), "bias of " + where);
        return std::nullopt;
    };

    switch (builtin) {
    case kConv2D:
    case kDepthwiseConv2D: {
        const bool dw = builtin == kDepthwiseConv2D;
        if (auto r = arity(2, 3)) return r;
        if (auto r = options(dw ? schema::kDepthwiseConv2DOptions : schema::kConv2DOptions, true)) return r;
        if (auto r = input(in[0], false)) return r;
        if (auto r = weights(in[1])) return r;
        // Shapes are NHWC. A convolution filter is {output channels, height, width, input channels
        // per group}; a depthwise filter is {1, height, width, output channels}.
        const Dims x = dims(in[0]), w = dims(in[1]);
        if (x.size() != 4 || w.size() != 4) return Refusal{where + ": input and filter must have 4 dimensions"};
        GraphNode node;
        node.kind = dw ? Kind::DepthwiseConvolution : Kind::Convolution;
        node.kernelHeight = static_cast<uint32_t>(w[1]);
        node.kernelWidth = static_cast<uint32_t>(w[2]);
        size_t channelsOut = 0;
        if (dw) {
            channelsOut = w[3];
            // Output channels must be a whole multiple of input channels: an input of 32 channels
            // with a filter of 64 gives depthMultiplier 2.
            if (w[0] != 1 || channelsOut % x[3] != 0) return Refusal{where + ": the filter " + dimsText(w) + " does not fit the input " + dimsText(x)};
            node.depthMultiplier = static_cast<uint32_t>(channelsOut / x[3]);
            node.groupInputChannels = x[3];
        } else {
            channelsOut = w[0];
            // Groups are input channels divided by the filter's input depth: 64 input channels
            // with a filter depth of 16 give 4 groups, and 128 output channels then give 32 per
            // group.
            if (x[3] % w[3] != 0 || channelsOut % (x[3] / w[3]) != 0)
                return Refusal{where + ": the filter " + dimsText(w) + " does not fit the input " + dimsText(x)};
            node.groups = static_cast<uint32_t>(x[3] / w[3]);
            node.groupInputChannels = w[3];
            node.groupOutputChannels = channelsOut / node.groups;
        }
        // The activation code sits in options slot 3 for a convolution and slot 4 for a depthwise
        // one.
        if (auto r = fused(dw ? 4 : 3, &node)) return r;
        size_t oh = 0, ow = 0;
        // window sets strides, dilations and padding on node and computes the output height and
        // width.
        if (auto r = window(op->options(), dw ? Layout::Depthwise : Layout::Convolution, x[1], x[2], &node, &oh, &ow)) return Refusal{where + ": " + r->reason};
        int b = -1;
        if (auto r = biasTensor(channelsOut, &b)) return r;
        // Inputs are ordered input, filter, bias; bias is either the model's or a zero constant.
        node.inputs = {in[0], in[1], b};
        return finish(std::move(node), {x[0], oh, ow, channelsOut});
    }
    case kAveragePool2D:
    case kMaxPool2D: {
        if (auto r = arity(1, 1)) return r;
        if (auto r = options(schema::kPool2DOptions, true)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        if (x.size() != 4) return Refusal{where + ": the input must have 4 dimensions"};
        const auto* o = op->options();
        // Filter width is in slot 3, height in slot 4, and the activation in slot 5.
        const int32_t fw = o->Field<int32_t>(3, 0), fh = o->Field<int32_t>(4, 0);
        if (fw < 1 || fh < 1) return Refusal{where + ": the filter is empty"};
        GraphNode node;
        node.kind = builtin == kMaxPool2D ? Kind::MaxPooling : Kind::AveragePooling;
        node.kernelWidth = static_cast<uint32_t>(fw);
        node.kernelHeight = static_cast<uint32_t>(fh);
        if (auto r = fused(5, &node)) return r;
        size_t oh = 0, ow = 0;
        if (auto r = window(o, Layout::Pool, x[1], x[2], &node, &oh, &ow)) return Refusal{where + ": " + r->reason};
        // An average pool whose single window covers the whole unpadded image becomes a global
        // average pool: a 7x7 input with a 7x7 VALID window gives 1x1. Any other pool with a 1x1
        // window, max or average, is refused.
        if (node.kind == Kind::AveragePooling && oh == 1 && ow == 1 && x[1] == node.kernelHeight && x[2] == node.kernelWidth &&
            node.padTop + node.padBottom + node.padLeft + node.padRight == 0)
            node.kind = Kind::GlobalAveragePooling;
        else if (node.kernelHeight * static_cast<size_t>(node.kernelWidth) == 1)
            return Refusal{where + ": a 1x1 pooling window is not covered"};
        node.inputs = {in[0]};
        return finish(std::move(node), {x[0], oh, ow, x[3]});
    }
    case kFullyConnected: {
        if (auto r = arity(2, 3)) return r;
        if (auto r = options(schema::kFullyConnectedOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        if (auto r = weights(in[1])) return r;
        const Dims x = dims(in[0]), w = dims(in[1]);
        if (w.size() != 2) return Refusal{where + ": the weights must have 2 dimensions"};
        GraphNode node;
        node.kind = Kind::FullyConnected;
        // The activation code is in slot 0. Slot 1 must be 0, and a nonzero slot 2 keeps the
        // input's leading dimensions.
        if (auto r = fused(0, &node)) return r;
        const auto* o = op->options();
        if (o != nullptr && o->Field<int8_t>(1, 0) != 0) return Refusal{where + ": shuffled weights are not covered"};
        node.flatten = !(o != nullptr && o->Field<uint8_t>(2, 0) != 0);
        Dims y;
        if (node.flatten) {
            // Flattening: x = {2, 3, 4} with weights {10, 12} gives 24 / 12 = 2 rows, so y = {2,
            // 10}. Without flattening, x = {2, 3, 12} gives y = {2, 3, 10}.
            if (count(x) % w[1] != 0) return Refusal{where + ": " + dimsText(x) + " does not divide into rows of " + std::to_string(w[1])};
            y = {count(x) / w[1], w[0]};
        } else {
            if (x.empty() || x.back() != w[1]) return Refusal{where + ": the input's last dimension is not " + std::to_string(w[1])};
            y = x;
            y.back() = w[0];
        }
        int b = -1;
        if (auto r = biasTensor(w[0], &b)) return r;
        node.inputs = {in[0], in[1], b};
        return finish(std::move(node), y);
    }
    case kAdd:
    case kSub:
    case kMul:
    case kDiv:
    case kMaximum:
    case kMinimum:
    case kSquaredDifference: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = input(in[0])) return r;
        if (auto r = input(in[1])) return r;
        // Both operands may be constants only one at a time; two constants are refused rather than
        // computed at load.
        if (isConstant(in[0]) && isConstant(in[1])) return Refusal{where + ": both operands are constants"};
        GraphNode node;
        switch (builtin) {
        case kAdd: node.kind = Kind::Add; if (auto r = options(schema::kAddOptions, false)) return r; break;
        case kSub: node.kind = Kind::Subtract; if (auto r = options(schema::kSubOptions, false)) return r; break;
        case kMul: node.kind = Kind::Multiply; if (auto r = options(schema::kMulOptions, false)) return r; break;
        case kDiv: node.kind = Kind::Divide; if (auto r = options(schema::kDivOptions, false)) return r; break;
        case kMaximum: node.kind = Kind::Maximum; if (auto r = options(schema::kMaximumMinimumOptions, false)) return r; break;
        case kMinimum: node.kind = Kind::Minimum; if (auto r = options(schema::kMaximumMinimumOptions, false)) return r; break;
        default: node.kind = Kind::SquaredDifference; if (auto r = options(schema::kSquaredDifferenceOptions, false)) return r; break;
        }
        // Only these four kinds carry a fused activation, in slot 0.
        if (builtin == kAdd || builtin == kSub || builtin == kMul || builtin == kDiv)
            if (auto r = fused(0, &node)) return r;
        Dims y;
        if (auto r = broadcast(dims(in[0]), dims(in[1]), &y)) return Refusal{where + ": " + r->reason};
        node.inputs = {in[0], in[1]};
        return finish(std::move(node), y);
    }
    case kLogistic:
    case kRelu:
    case kRelu6: {
        if (auto r = arity(1, 1)) return r;
        if (auto r = input(in[0], false)) return r;
        GraphNode node;
        node.kind = builtin == kLogistic ? Kind::Sigmoid : Kind::Clamp;
        // RELU is a clamp below at 0, and RELU6 also clamps above at 6.
        if (builtin != kLogistic) node.outputMin = 0.0f;
        if (builtin == kRelu6) node.outputMax = 6.0f;
        node.inputs = {in[0]};
        return finish(std::move(node), dims(in[0]));
    }
    case kSoftmax: {
        if (auto r = arity(1, 1)) return r;
        if (auto r = options(schema::kSoftmaxOptions, true)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        if (x.empty()) return Refusal{where + ": a scalar has no classes"};
        // Beta in slot 0 must lie in (0, 1e6]; a NaN fails the first comparison and is refused.
        const float beta = op->options()->Field<float>(0, 0.0f);
        if (!(beta > 0.0f) || beta > 1e6f) return Refusal{where + ": beta " + std::to_string(beta) + " is not covered"};
        int source = in[0];
        // Softmax of beta * x: the input is first multiplied by a one-element constant. The count
        // covers that constant plus the scaled tensor of count(x) elements.
        if (beta != 1.0f) {
            if (auto r = account(1 + count(x))) return r;
            GraphNode scale;
            scale.kind = Kind::Multiply;
            scale.builtinCode = builtin;
            scale.inputs = {in[0], addConstant({1}, {beta}, "beta of " + where)};
            scale.output = addTensor(x, "scaled input of " + where);
            produced_.back() = true;
            source = scale.output;
            graph.nodes.push_back(std::move(scale));
        }
        GraphNode node;
        node.kind = Kind::Softmax;
        node.inputs = {source};
        return finish(std::move(node), x);
    }
    case kReshape: {
        if (auto r = arity(1, 2)) return r;
        if (auto r = options(schema::kReshapeOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        // The output tensor's own shape is the new shape; it must keep the element count.
        if (auto r = declare(out)) return Refusal{where + ": " + r->reason};
        if (count(dims(out)) != count(dims(in[0])))
            return Refusal{where + ": " + dimsText(dims(in[0])) + " cannot become " + dimsText(dims(out))};
        // A shape the operator is given (new_shape, or the converter's constant second input)
        // must be the output's, one dimension at most left to -1.
        auto agrees = [&](const std::vector<int32_t>& shape, const char* what) -> std::optional<Refusal> {
            if (shape.size() != dims(out).size()) return Refusal{where + ": the " + std::string(what) + " has another rank than the output"};
            int stretch = 0;
            for (size_t k = 0; k < shape.size(); ++k) {
                // Only the first -1 is skipped. A second -1 falls through to the check and is
                // refused as less than 1. Shape {-1, 10} agrees with an output of {3, 10}.
                if (shape[k] == -1 && ++stretch == 1) continue;
                if (shape[k] < 1 || static_cast<size_t>(shape[k]) != dims(out)[k])
                    return Refusal{where + ": the " + std::string(what) + " is not the output's " + dimsText(dims(out))};
            }
            return std::nullopt;
        };
        // A second input of -1 means no shape input.
        if (in.size() == 2 && in[1] >= 0) {
            std::vector<int32_t> shape;
            if (auto r = int32Constant(in[1], &shape)) return Refusal{where + ": " + r->reason};
            if (auto r = agrees(shape, "shape input")) return r;
        }
        if (op->optionsType() == schema::kReshapeOptions && op->reshapeOptions()->newShape() != nullptr &&
            op->reshapeOptions()->newShape()->size() != 0) {
            const auto* v = op->reshapeOptions()->newShape();
            if (auto r = agrees(std::vector<int32_t>(v->begin(), v->end()), "new shape")) return r;
        }
        GraphNode node;
        node.kind = Kind::Reshape;
        node.inputs = {in[0]};
        return finish(std::move(node), dims(out));
    }
    case kPad: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = options(schema::kPadOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        std::vector<int32_t> paddings;
        if (auto r = int32Constant(in[1], &paddings)) return Refusal{where + ": " + r->reason};
        const Dims x = dims(in[0]);
        // Two paddings per dimension: x = {1, 4, 4, 3} with {0, 0, 1, 1, 2, 2, 0, 0} gives y = {1,
        // 6, 8, 3}.
        if (paddings.size() != 2 * x.size()) return Refusal{where + ": the paddings are not two per dimension"};
        GraphNode node;
        node.kind = Kind::Pad;
        Dims y = x;
        for (size_t k = 0; k < x.size(); ++k) {
            const int32_t before = paddings[2 * k], after = paddings[2 * k + 1];
            if (before < 0 || after < 0) return Refusal{where + ": a padding is negative"};
            node.before.push_back(static_cast<size_t>(before));
            node.after.push_back(static_cast<size_t>(after));
            y[k] += static_cast<size_t>(before) + static_cast<size_t>(after);
        }
        node.inputs = {in[0]};
        return finish(std::move(node), y);
    }
    case kConcatenation: {
        if (in.empty()) return Refusal{where + " has no inputs"};
        if (auto r = options(schema::kConcatenationOptions, true)) return r;
        for (int t : in)
            if (auto r = input(t)) return r;
        const Dims first = dims(in[0]);
        const int32_t rank = static_cast<int32_t>(first.size());
        // The axis is in slot 0 and the activation in slot 1; a negative axis counts from the end.
        int32_t axis = op->options()->Field<int32_t>(0, 0);
        if (axis < 0) axis += rank;
        if (axis < 0 || axis >= rank) return Refusal{where + ": axis " + std::to_string(axis) + " is out of range"};
        const size_t ax = static_cast<size_t>(axis);
        Dims y = first;
        // Every dimension but the axis must match, and the axis sizes add up: {1, 4, 4, 2} beside
        // {1, 4, 4, 3} on axis 3 gives {1, 4, 4, 5}.
        y[ax] = 0;
        for (int t : in) {
            const Dims& d = dims(t);
            if (d.size() != first.size()) return Refusal{where + ": the inputs differ in rank"};
            for (size_t k = 0; k < d.size(); ++k)
                if (k != ax && d[k] != first[k]) return Refusal{where + ": " + dimsText(d) + " does not fit beside " + dimsText(first)};
            y[ax] += d[ax];
        }
        GraphNode last;
        last.kind = Kind::Clamp;
        if (auto r = fused(1, &last)) return r;
        // A single input becomes a clamp that carries only the fused activation.
        if (in.size() == 1) {
            last.inputs = {in[0]};
            return finish(std::move(last), y);
        }
        // Each input padded with zeros to the output's shape, at its place along the axis; the
        // sum of the padded inputs is the concatenation.
        std::vector<int> padded;
        size_t offset = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            // Each padded part has the full output shape, so each is counted.
            if (auto r = account(count(y))) return r;
            GraphNode pad;
            pad.kind = Kind::Pad;
            pad.builtinCode = builtin;
            pad.before.assign(y.size(), 0);
            pad.after.assign(y.size(), 0);
            // Sizes 2 and 3 on an axis of 5: part 0 is padded 0 before and 3 after, and part 1 is
            // padded 2 before and 0 after.
            pad.before[ax] = offset;
            offset += dims(in[i])[ax];
            pad.after[ax] = y[ax] - offset;
            pad.inputs = {in[i]};
            pad.output = addTensor(y, "part " + std::to_string(i) + " of " + where);
            produced_.back() = true;
            padded.push_back(pad.output);
            graph.nodes.push_back(std::move(pad));
        }
        // All but the last part are chained into intermediate sums; with two inputs the loop does
        // not run.
        int sum = padded[0];
        for (size_t i = 1; i + 1 < padded.size(); ++i) {
            if (auto r = account(count(y))) return r;
            GraphNode add;
            add.kind = Kind::Add;
            add.builtinCode = builtin;
            add.inputs = {sum, padded[i]};
            add.output = addTensor(y, "sum " + std::to_string(i) + " of " + where);
            produced_.back() = true;
            sum = add.output;
            graph.nodes.push_back(std::move(add));
        }
        // The final add writes the model's output and carries the fused activation's bounds.
        GraphNode add;
        add.kind = Kind::Add;
        add.outputMin = last.outputMin;
        add.outputMax = last.outputMax;
        add.inputs = {sum, padded.back()};
        return finish(std::move(add), y);
    }
    case kResizeBilinear: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = options(schema::kResizeBilinearOptions, true)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        if (x.size() != 4) return Refusal{where + ": the input must have 4 dimensions"};
        std::vector<int32_t> size;
        if (auto r = int32Constant(in[1], &size)) return Refusal{where + ": " + r->reason};
        // The size is read as {height, width}, and each must be at least 1.
        if (size.size() != 2 || size[0] < 1 || size[1] < 1) return Refusal{where + ": the size is not a height and a width of at least 1"};
        GraphNode node;
        node.kind = Kind::ResizeBilinear;
        // align_corners is in slot 2 and half_pixel_centers in slot 3; both together are refused.
        node.alignCorners = op->options()->Field<uint8_t>(2, 0) != 0;
        node.halfPixelCenters = op->options()->Field<uint8_t>(3, 0) != 0;
        if (node.alignCorners && node.halfPixelCenters) return Refusal{where + ": align_corners with half_pixel_centers is not covered"};
        node.inputs = {in[0]};
        return finish(std::move(node), {x[0], static_cast<size_t>(size[0]), static_cast<size_t>(size[1]), x[3]});
    }
    case kDepthToSpace: {
        if (auto r = arity(1, 1)) return r;
        if (auto r = options(schema::kDepthToSpaceOptions, true)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        if (x.size() != 4) return Refusal{where + ": the input must have 4 dimensions"};
        const int32_t block = op->options()->Field<int32_t>(0, 0);
        if (block < 1 || block > (1 << 16)) return Refusal{where + ": block size " + std::to_string(block) + " is out of range"};
        const size_t b = static_cast<size_t>(block);
        // Example: x = {1, 8, 8, 12} with block 2 needs a depth divisible by 4 and gives {1, 16,
        // 16, 3}.
        if (x[3] % (b * b) != 0) return Refusal{where + ": depth " + std::to_string(x[3]) + " is not a multiple of " + std::to_string(b * b)};
        GraphNode node;
        node.kind = Kind::DepthToSpace;
        node.blockSize = static_cast<uint32_t>(block);
        node.inputs = {in[0]};
        return finish(std::move(node), {x[0], x[1] * b, x[2] * b, x[3] / (b * b)});
    }
    case kPrelu: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = input(in[0], false)) return r;
        if (auto r = input(in[1])) return r;
        const Dims x = dims(in[0]), a = dims(in[1]);
        Dims y;
        if (auto r = broadcast(x, a, &y)) return Refusal{where + ": " + r->reason};
        // XNNPACK's PReLU takes an image and one slope per channel; the converter's usual slope
        // is [1, 1, C] or [C].
        const bool perChannel = isConstant(in[1]) && x.size() == 4 && y == x && !a.empty() && a.back() == x[3] &&
            count(a) == x[3];
        if (perChannel) {
            if (auto r = account(x[3])) return r;
            // The first C values of the slope constant are copied, leaving out its zero tail: a
            // {1, 1, 8} slope gives a new {8} constant.
            const auto& values = graph.constants[static_cast<size_t>(graph.tensors[static_cast<size_t>(in[1])].constant)];
            std::vector<float> slope(values.begin(), values.begin() + static_cast<ptrdiff_t>(x[3]));
            GraphNode node;
            node.kind = Kind::Prelu;
            node.inputs = {in[0], addConstant({x[3]}, std::move(slope), "slope of " + where)};
            return finish(std::move(node), y);
        }
        // Any other slope: max(x, 0) + slope * min(x, 0), which is exact.
        int positive = -1, negative = -1, scaled = -1;
        GraphNode up;
        up.kind = Kind::Clamp;
        up.outputMin = 0.0f;
        up.inputs = {in[0]};
        // The positive and negative parts have the input's shape. The product with the slope
        // broadcasts to y, and the final add gives y.
        if (auto r = intermediate(std::move(up), x, "positive part", &positive)) return r;
        GraphNode down;
        down.kind = Kind::Clamp;
        down.outputMax = 0.0f;
        down.inputs = {in[0]};
        if (auto r = intermediate(std::move(down), x, "negative part", &negative)) return r;
        GraphNode times;
        times.kind = Kind::Multiply;
        times.inputs = {negative, in[1]};
        if (auto r = intermediate(std::move(times), y, "scaled negative part", &scaled)) return r;
        GraphNode sum;
        sum.kind = Kind::Add;
        sum.inputs = {positive, scaled};
        return finish(std::move(sum), y);
    }
    case kLeakyRelu:
    case kHardSwish:
    case kElu:
    case kAbs:
    case kNeg:
    case kFloor:
    case kSqrt:
    case kTanh:
    case kExp: {
        if (auto r = arity(1, 1)) return r;
        if (auto r = input(in[0], false)) return r;
        GraphNode node;
        switch (builtin) {
        case kLeakyRelu:
            if (auto r = options(schema::kLeakyReluOptions, true)) return r;
            node.kind = Kind::LeakyRelu;
            // Alpha is in slot 0 and must be finite.
            node.alpha = op->options()->Field<float>(0, 0.0f);
            if (!std::isfinite(node.alpha)) return Refusal{where + ": alpha is not a number"};
            break;
        case kHardSwish: node.kind = Kind::HardSwish; if (auto r = options(schema::kHardSwishOptions, false)) return r; break;
        case kElu: node.kind = Kind::Elu; break;
        case kAbs: node.kind = Kind::Abs; if (auto r = options(schema::kAbsOptions, false)) return r; break;
        case kNeg: node.kind = Kind::Negate; if (auto r = options(schema::kNegOptions, false)) return r; break;
        case kFloor: node.kind = Kind::Floor; break;
        case kSqrt: node.kind = Kind::SquareRoot; break;
        case kTanh: node.kind = Kind::Tanh; break;
        default: node.kind = Kind::Exp; if (auto r = options(schema::kExpOptions, false)) return r; break;
        }
        node.inputs = {in[0]};
        return finish(std::move(node), dims(in[0]));
    }
    case kRsqrt: {
        // 1 / sqrt(x): two correctly rounded steps.
        if (auto r = arity(1, 1)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        // Counts the one-element constant 1 that divides the square root.
        if (auto r = account(1)) return r;
        GraphNode root;
        root.kind = Kind::SquareRoot;
        root.inputs = {in[0]};
        int rooted = -1;
        if (auto r = intermediate(std::move(root), x, "square root", &rooted)) return r;
        GraphNode node;
        node.kind = Kind::Divide;
        // The one-element dividend broadcasts against the square root's shape.
        node.inputs = {addConstant({1}, {1.0f}, "one of " + where), rooted};
        return finish(std::move(node), x);
    }
    case kMean:
    case kSum: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = options(schema::kReducerOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        std::vector<int32_t> axes;
        if (auto r = int32Constant(in[1], &axes)) return Refusal{where + ": " + r->reason};
        const Dims x = dims(in[0]);
        std::vector<bool> reduced(x.size(), false);
        // Each axis is normalised and marked, and repeated axes mark the same dimension again.
        for (int32_t a : axes) {
            size_t k = 0;
            if (!normaliseAxis(a, x.size(), &k)) return Refusal{where + ": axis " + std::to_string(a) + " is out of range"};
            reduced[k] = true;
        }
        // A nonzero slot 0 keeps the reduced dimensions as 1.
        const bool keep = op->options() != nullptr && op->options()->Field<uint8_t>(0, 0) != 0;
        Dims y;
        // x = {1, 7, 7, 64} reduced over {1, 2} gives {1, 1, 1, 64} when kept and {1, 64}
        // otherwise.
        for (size_t k = 0; k < x.size(); ++k) {
            if (!reduced[k]) y.push_back(x[k]);
            else if (keep) y.push_back(1);
        }
        // The mean over height and width of an image is XNNPACK's global average pooling.
        if (builtin == kMean && x.size() == 4 && reduced == std::vector<bool>{false, true, true, false}) {
            GraphNode pool;
            pool.kind = Kind::GlobalAveragePooling;
            pool.inputs = {in[0]};
            // With kept dimensions, the pool's {1, 1, 1, 64} output is already the operator's
            // shape.
            if (keep) return finish(std::move(pool), y);
            int pooled = -1;
            // Without them, the pooled image is an intermediate, and a reshape drops the two 1s.
            if (auto r = intermediate(std::move(pool), {x[0], 1, 1, x[3]}, "pooled", &pooled)) return r;
            GraphNode flat;
            flat.kind = Kind::Reshape;
            flat.inputs = {pooled};
            return finish(std::move(flat), y);
        }
        GraphNode node;
        node.kind = Kind::Reduce;
        node.reduceDims = x;
        node.reduced = reduced;
        node.mean = builtin == kMean;
        node.inputs = {in[0]};
        return finish(std::move(node), y);
    }
    case kSqueeze:
    case kExpandDims: {
        if (auto r = arity(builtin == kSqueeze ? 1 : 2, builtin == kSqueeze ? 1 : 2)) return r;
        if (auto r = options(builtin == kSqueeze ? schema::kSqueezeOptions : schema::kExpandDimsOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        Dims y;
        if (builtin == kSqueeze) {
            std::vector<bool> drop(x.size(), false);
            const auto* list = op->options() != nullptr ? op->options()->Ints(0) : nullptr;
            // Without an axis list, every dimension of size 1 is dropped: {1, 3, 1} becomes {3}.
            if (list == nullptr || list->size() == 0) {
                for (size_t k = 0; k < x.size(); ++k) drop[k] = x[k] == 1;
            } else {
                for (int32_t a : *list) {
                    size_t k = 0;
                    if (!normaliseAxis(a, x.size(), &k)) return Refusal{where + ": axis " + std::to_string(a) + " is out of range"};
                    if (x[k] != 1) return Refusal{where + ": dimension " + std::to_string(k) + " of " + dimsText(x) + " is not 1"};
                    drop[k] = true;
                }
            }
            for (size_t k = 0; k < x.size(); ++k)
                if (!drop[k]) y.push_back(x[k]);
        } else {
            std::vector<int32_t> axis;
            if (auto r = int32Constant(in[1], &axis)) return Refusal{where + ": " + r->reason};
            size_t k = 0;
            // The axis names a position among rank + 1: x = {3, 4} with axis -1 gives k = 2 and y
            // = {3, 4, 1}.
            if (axis.size() != 1 || !normaliseAxis(axis[0], x.size() + 1, &k)) return Refusal{where + ": the axis is not one in range"};
            y = x;
            y.insert(y.begin() + static_cast<ptrdiff_t>(k), 1);
            if (y.size() > kMaxRank) return Refusal{where + ": the output has more than 6 dimensions"};
        }
        GraphNode node;
        // Both become Reshape nodes, because the element order does not change.
        node.kind = Kind::Reshape;
        node.inputs = {in[0]};
        return finish(std::move(node), y);
    }
    case kStridedSlice:
    case kSlice: {
        const bool strided = builtin == kStridedSlice;
        if (auto r = arity(strided ? 4 : 3, strided ? 4 : 3)) return r;
        if (auto r = options(strided ? schema::kStridedSliceOptions : schema::kSliceOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        const size_t rank = x.size();
        std::vector<int32_t> begin, second, strides;
        if (auto r = int32Constant(in[1], &begin)) return Refusal{where + ": " + r->reason};
        if (auto r = int32Constant(in[2], &second)) return Refusal{where + ": " + r->reason};
        if (strided) {
            if (auto r = int32Constant(in[3], &strides)) return Refusal{where + ": " + r->reason};
        } else {
            strides.assign(rank, 1);
        }
        // A strided slice may bound fewer dimensions than the rank, and the rest are kept whole;
        // SLICE must bound all of them.
        if (begin.size() > rank || second.size() != begin.size() || strides.size() != begin.size() || (!strided && begin.size() != rank))
            return Refusal{where + ": the bounds are not one per dimension"};
        const auto* o = op->options();
        // Begin and end masks are in slots 0 and 1 and the shrink mask in slot 4, with bit k for
        // dimension k; slots 2, 3 and 5 must be zero.
        const int32_t beginMask = strided && o ? o->Field<int32_t>(0, 0) : 0, endMask = strided && o ? o->Field<int32_t>(1, 0) : 0;
        const int32_t shrinkMask = strided && o ? o->Field<int32_t>(4, 0) : 0;
        if (strided && o && (o->Field<int32_t>(2, 0) != 0 || o->Field<int32_t>(3, 0) != 0))
            return Refusal{where + ": ellipsis and new-axis masks are not covered"};
        if (strided && o && o->Field<uint8_t>(5, 0) != 0) return Refusal{where + ": bounds given as offsets are not covered"};
        const std::vector<size_t> inStrides = stridesOf(x);
        GraphNode::CopyBox box;
        box.from = in[0];
        box.to = out;
        Dims y;
        for (size_t k = 0; k < rank; ++k) {
            const int64_t dim = static_cast<int64_t>(x[k]);
            int64_t start = 0, length = dim, step = 1;
            if (k < begin.size()) {
                step = strides[k];
                if (step == 0) return Refusal{where + ": a stride is 0"};
                const bool shrink = (shrinkMask >> k & 1) != 0;
                // Bounds as TensorFlow Lite takes them: masks first, negative ones from the end,
                // then clamped to the dimension (to [-1, dim - 1] when stepping back).
                auto bound = [&](int64_t value, bool masked, bool isBegin) {
                    // A masked begin means 0 when stepping forward and dim - 1 backward; a masked
                    // end means dim forward and -1 backward.
                    if (masked) return isBegin == (step > 0) ? (step > 0 ? int64_t{0} : dim - 1) : (step > 0 ? dim : int64_t{-1});
                    if (value < 0) value += dim;
                    return step > 0 ? std::clamp<int64_t>(value, 0, dim) : std::clamp<int64_t>(value, -1, dim - 1);
                };
                if (strided) {
                    start = bound(begin[k], (beginMask >> k & 1) != 0, true);
                    // A shrunk dimension takes one element at start with step 1, whatever its
                    // stride was.
                    const int64_t stop = shrink ? start + 1 : bound(second[k], (endMask >> k & 1) != 0, false);
                    if (shrink) {
                        if (start < 0 || start >= dim) return Refusal{where + ": the shrunk index of dimension " + std::to_string(k) + " is out of range"};
                        step = 1;
                    }
                    // Ceiling division: dim 10, begin 1, end 8, step 3 gives (7 + 2) / 3 = 3
                    // elements, at 1, 4 and 7. Backward, dim 5 with both masks and step -1 gives
                    // start 4 and stop -1, so (5 + 0) / 1 = 5 elements.
                    length = step > 0 ? (stop - start + step - 1) / step : (start - stop + (-step) - 1) / (-step);
                } else {
                    start = begin[k];
                    // For SLICE, size -1 runs to the end: dim 10 with begin 3 gives length 7.
                    length = second[k] == -1 ? dim - start : second[k];
                    if (start < 0 || start > dim || length > dim - start) return Refusal{where + ": the slice of dimension " + std::to_string(k) + " is out of range"};
                }
                if (length < 1) return Refusal{where + ": dimension " + std::to_string(k) + " of the slice is empty"};
                // A shrunk dimension leaves the output shape but stays in the box with length 1,
                // so the copy still steps over it.
                if (!shrink) y.push_back(static_cast<size_t>(length));
            } else {
                y.push_back(x[k]);
            }
            box.dims.push_back(static_cast<size_t>(length));
            // The offset adds start times the input stride of each dimension, and a negative step
            // makes that dimension's source stride negative: x = {10}, start 4, step -1 gives
            // offset 4 and stride -1.
            box.fromOffset += static_cast<ptrdiff_t>(start) * static_cast<ptrdiff_t>(inStrides[k]);
            box.fromStrides.push_back(static_cast<ptrdiff_t>(step) * static_cast<ptrdiff_t>(inStrides[k]));
        }
        // The destination is written densely in row-major order.
        box.toStrides = stridesOf(box.dims);
        GraphNode node;
        node.kind = Kind::Copy;
        node.inputs = {in[0]};
        node.copies = {std::move(box)};
        return finish(std::move(node), y);
    }
    case kTranspose: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = options(schema::kTransposeOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        std::vector<int32_t> perm;
        if (auto r = int32Constant(in[1], &perm)) return Refusal{where + ": " + r->reason};
        if (perm.size() != x.size()) return Refusal{where + ": the permutation is not one per dimension"};
        std::vector<bool> seen(x.size(), false);
        const std::vector<size_t> inStrides = stridesOf(x);
        GraphNode::CopyBox box;
        box.from = in[0];
        box.to = out;
        // Output dimension k takes input dimension perm[k] and its stride. For x = {2, 3, 4} with
        // strides {12, 4, 1}, perm {2, 0, 1} gives dims {4, 2, 3} and source strides {1, 12, 4}.
        for (int32_t p : perm) {
            if (p < 0 || static_cast<size_t>(p) >= x.size() || seen[static_cast<size_t>(p)]) return Refusal{where + ": the permutation is not one"};
            seen[static_cast<size_t>(p)] = true;
            box.dims.push_back(x[static_cast<size_t>(p)]);
            box.fromStrides.push_back(static_cast<ptrdiff_t>(inStrides[static_cast<size_t>(p)]));
        }
        box.toStrides = stridesOf(box.dims);
        const Dims y = box.dims;
        GraphNode node;
        node.kind = Kind::Copy;
        node.inputs = {in[0]};
        node.copies = {std::move(box)};
        return finish(std::move(node), y);
    }
    case kSplit:
    case kSplitV: {
        const bool sized = builtin == kSplitV;
        if (auto r = arity(sized ? 3 : 2, sized ? 3 : 2)) return r;
        if (auto r = options(sized ? schema::kSplitVOptions : schema::kSplitOptions, true)) return r;
        // SPLIT takes the axis in input 0 and the value in input 1. SPLIT_V takes the value in
        // input 0, the sizes in input 1 and the axis in input 2.
        const int value = sized ? in[0] : in[1];
        if (auto r = input(value, false)) return r;
        std::vector<int32_t> axisValues;
        if (auto r = int32Constant(sized ? in[2] : in[0], &axisValues)) return Refusal{where + ": " + r->reason};
        const Dims x = dims(value);
        size_t axis = 0;
        if (axisValues.size() != 1 || !normaliseAxis(axisValues[0], x.size(), &axis)) return Refusal{where + ": the axis is not one in range"};
        const int32_t splits = op->options()->Field<int32_t>(0, 0);
        // num_splits, in slot 0, must equal the number of outputs.
        if (splits < 1 || static_cast<size_t>(splits) != outList.size()) return Refusal{where + ": num_splits is not its number of outputs"};
        std::vector<size_t> sizes;
        if (sized) {
            std::vector<int32_t> given;
            if (auto r = int32Constant(in[1], &given)) return Refusal{where + ": " + r->reason};
            if (given.size() != outList.size()) return Refusal{where + ": the sizes are not one per output"};
            int64_t known = 0;
            int stretch = -1;
            for (size_t i = 0; i < given.size(); ++i) {
                // One -1 may stretch to the remainder; a second -1 falls through and is refused as
                // less than 1.
                if (given[i] == -1 && stretch < 0) stretch = static_cast<int>(i);
                else if (given[i] < 1) return Refusal{where + ": size " + std::to_string(given[i]) + " is not covered"};
                else known += given[i];
            }
            // Dim 10 with sizes {3, -1, 2} gives known 5 and a stretched size of 5. A stretch that
            // would be left with 0 is refused, as are sizes that do not add up exactly when there
            // is no stretch.
            if (known > static_cast<int64_t>(x[axis]) || (stretch < 0 && known != static_cast<int64_t>(x[axis])) ||
                (stretch >= 0 && known == static_cast<int64_t>(x[axis])))
                return Refusal{where + ": the sizes do not add up to dimension " + std::to_string(axis)};
            for (int32_t g : given) sizes.push_back(g == -1 ? x[axis] - static_cast<size_t>(known) : static_cast<size_t>(g));
        } else {
            if (x[axis] % static_cast<size_t>(splits) != 0) return Refusal{where + ": " + std::to_string(splits) + " does not divide dimension " + std::to_string(axis)};
            sizes.assign(outList.size(), x[axis] / static_cast<size_t>(splits));
        }
        GraphNode node;
        node.kind = Kind::Copy;
        node.inputs = {value};
        std::vector<Dims> shapes;
        size_t offset = 0;
        // Each box copies the whole input but for its part along the axis: x = {4, 6} split on
        // axis 1 into {2, 4} gives box 0 at offset 0 with dims {4, 2} and box 1 at offset 2 with
        // dims {4, 4}, both with source strides {6, 1}.
        for (size_t i = 0; i < outList.size(); ++i) {
            GraphNode::CopyBox box;
            box.from = value;
            box.to = outList[i];
            box.dims = x;
            box.dims[axis] = sizes[i];
            box.fromOffset = static_cast<ptrdiff_t>(offset * stridesOf(x)[axis]);
            box.fromStrides = signedStrides(x);
            box.toStrides = stridesOf(box.dims);
            offset += sizes[i];
            shapes.push_back(box.dims);
            node.copies.push_back(std::move(box));
        }
        return finishAll(std::move(node), shapes);
    }
    case kPack: {
        if (in.empty()) return Refusal{where + " has no inputs"};
        if (auto r = options(schema::kPackOptions, true)) return r;
        for (int t : in)
            if (auto r = input(t)) return r;
        const Dims x = dims(in[0]);
        // values_count is in slot 0 and the axis in slot 1, the axis counted among rank + 1
        // positions.
        if (op->options()->Field<int32_t>(0, 0) != static_cast<int32_t>(in.size())) return Refusal{where + ": values_count is not its number of inputs"};
        size_t axis = 0;
        if (!normaliseAxis(op->options()->Field<int32_t>(1, 0), x.size() + 1, &axis)) return Refusal{where + ": the axis is out of range"};
        Dims y = x;
        y.insert(y.begin() + static_cast<ptrdiff_t>(axis), in.size());
        if (y.size() > kMaxRank) return Refusal{where + ": the output has more than 6 dimensions"};
        // Two {3, 4} inputs on axis 1 give y = {3, 2, 4} with strides {8, 4, 1}. The step is 4,
        // and each input writes with strides {8, 1} starting at i * 4.
        std::vector<size_t> outStrides = stridesOf(y);
        const size_t step = outStrides[axis];
        outStrides.erase(outStrides.begin() + static_cast<ptrdiff_t>(axis));
        GraphNode node;
        node.kind = Kind::Copy;
        for (size_t i = 0; i < in.size(); ++i) {
            // Every input must have the first input's shape.
            if (dims(in[i]) != x) return Refusal{where + ": " + dimsText(dims(in[i])) + " does not stack with " + dimsText(x)};
            GraphNode::CopyBox box;
            box.from = in[i];
            box.to = out;
            box.dims = x;
            box.fromStrides = signedStrides(x);
            box.toOffset = i * step;
            box.toStrides = outStrides;
            node.copies.push_back(std::move(box));
        }
        node.inputs = in;
        return finish(std::move(node), y);
    }
    case kUnpack: {
        if (auto r = arity(1, 1)) return r;
        if (auto r = options(schema::kUnpackOptions, true)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        size_t axis = 0;
        // The axis is in slot 1 and num in slot 0; num must equal both the axis size and the
        // number of outputs.
        if (!normaliseAxis(op->options()->Field<int32_t>(1, 0), x.size(), &axis)) return Refusal{where + ": the axis is out of range"};
        const int32_t num = op->options()->Field<int32_t>(0, 0);
        if (num < 0 || static_cast<size_t>(num) != x[axis] || outList.size() != x[axis]) return Refusal{where + ": num is not dimension " + std::to_string(axis) + " and its number of outputs"};
        Dims y = x;
        y.erase(y.begin() + static_cast<ptrdiff_t>(axis));
        // x = {3, 2, 4} on axis 1 gives y = {3, 4}, source strides {8, 1} and step 4, so output i
        // reads from offset 4 * i.
        std::vector<ptrdiff_t> inStrides = signedStrides(x);
        const ptrdiff_t step = inStrides[axis];
        inStrides.erase(inStrides.begin() + static_cast<ptrdiff_t>(axis));
        GraphNode node;
        node.kind = Kind::Copy;
        node.inputs = {in[0]};
        for (size_t i = 0; i < outList.size(); ++i) {
            GraphNode::CopyBox box;
            box.from = in[0];
            box.to = outList[i];
            box.dims = y;
            box.fromOffset = static_cast<ptrdiff_t>(i) * step;
            box.fromStrides = inStrides;
            box.toStrides = stridesOf(y);
            node.copies.push_back(std::move(box));
        }
        return finishAll(std::move(node), std::vector<Dims>(outList.size(), y));
    }
    case kGather: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = options(schema::kGatherOptions, false)) return r;
        // The data may be a constant; only the indices must be known at load.
        if (auto r = input(in[0])) return r;
        const Dims x = dims(in[0]);
        size_t axis = 0;
        if (!normaliseAxis(op->options() ? op->options()->Field<int32_t>(0, 0) : 0, x.size(), &axis)) return Refusal{where + ": the axis is out of range"};
        if (op->options() && op->options()->Field<int32_t>(1, 0) != 0) return Refusal{where + ": batch dimensions are not covered"};
        std::vector<int32_t> indices;
        if (auto r = int32Constant(in[1], &indices)) return Refusal{where + ": indices are not constant: " + r->reason};
        Dims indexShape;
        // The index tensor's shape is inserted in place of the gathered axis; int32Constant has
        // already bounded its dimensions.
        if (const auto* shape = modelTensor(in[1])->shape())
            for (int32_t d : *shape) indexShape.push_back(static_cast<size_t>(d));
        Dims y(x.begin(), x.begin() + static_cast<ptrdiff_t>(axis));
        y.insert(y.end(), indexShape.begin(), indexShape.end());
        y.insert(y.end(), x.begin() + static_cast<ptrdiff_t>(axis) + 1, x.end());
        if (y.size() > kMaxRank) return Refusal{where + ": the output has more than 6 dimensions"};
        size_t outer = 1, inner = 1;
        for (size_t k = 0; k < axis; ++k) outer *= x[k];
        for (size_t k = axis + 1; k < x.size(); ++k) inner *= x[k];
        GraphNode node;
        node.kind = Kind::Copy;
        node.inputs = {in[0]};
        // One box per index copies an outer x inner block. For x = {5, 8} on axis 0 with indices
        // {3, 1}, outer is 1 and inner 8; index 0 reads from offset 24 and writes at 0 with
        // destination strides {16, 1}. Repeated indices give repeated boxes.
        for (size_t j = 0; j < indices.size(); ++j) {
            if (indices[j] < 0 || static_cast<size_t>(indices[j]) >= x[axis]) return Refusal{where + ": index " + std::to_string(indices[j]) + " is out of range"};
            GraphNode::CopyBox box;
            box.from = in[0];
            box.to = out;
            box.dims = {outer, inner};
            box.fromOffset = static_cast<ptrdiff_t>(static_cast<size_t>(indices[j]) * inner);
            box.fromStrides = {static_cast<ptrdiff_t>(x[axis] * inner), 1};
            box.toOffset = j * inner;
            box.toStrides = {indices.size() * inner, 1};
            node.copies.push_back(std::move(box));
        }
        return finish(std::move(node), y);
    }
    case kResizeNearestNeighbor: {
        if (auto r = arity(2, 2)) return r;
        if (auto r = options(schema::kResizeNearestNeighborOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        const Dims x = dims(in[0]);
        if (x.size() != 4) return Refusal{where + ": the input must have 4 dimensions"};
        std::vector<int32_t> size;
        if (auto r = int32Constant(in[1], &size)) return Refusal{where + ": " + r->reason};
        if (size.size() != 2 || size[0] < 1 || size[1] < 1) return Refusal{where + ": the size is not a height and a width of at least 1"};
        GraphNode node;
        node.kind = Kind::ResizeNearest;
        // align_corners is in slot 0 and half_pixel_centers in slot 1; without options, both are
        // false.
        node.alignCorners = op->options() && op->options()->Field<uint8_t>(0, 0) != 0;
        node.halfPixelCenters = op->options() && op->options()->Field<uint8_t>(1, 0) != 0;
        node.inputs = {in[0]};
        return finish(std::move(node), {x[0], static_cast<size_t>(size[0]), static_cast<size_t>(size[1]), x[3]});
    }
    case kL2Normalization: {
        if (auto r = arity(1, 1)) return r;
        if (auto r = options(schema::kL2NormOptions, false)) return r;
        if (auto r = input(in[0], false)) return r;
        if (dims(in[0]).empty()) return Refusal{where + ": a scalar has no axis to normalise"};
        // A nonzero activation code in slot 0 is refused.
        if (op->options() && op->options()->Field<int8_t>(0, 0) != 0) return Refusal{where + ": a fused activation is not covered"};
        GraphNode node;
        node.kind = Kind::L2Normalize;
        node.inputs = {in[0]};
        return finish(std::move(node), dims(in[0]));
    }
    case kTransposeConv: {
        if (auto r = arity(3, 4)) return r;
        if (auto r = options(schema::kTransposeConvOptions, true)) return r;
        std::vector<int32_t> shape;
        // Inputs are the output shape, the filter {out, height, width, in}, the input, and an
        // optional bias.
        if (auto r = int32Constant(in[0], &shape)) return Refusal{where + ": " + r->reason};
        if (auto r = weights(in[1])) return r;
        if (auto r = input(in[2], false)) return r;
        const Dims w = dims(in[1]), x = dims(in[2]);
        if (x.size() != 4 || w.size() != 4 || w[3] != x[3]) return Refusal{where + ": the filter " + dimsText(w) + " does not fit the input " + dimsText(x)};
        // The output shape must keep the batch and the filter's output channels, with a height and
        // width of at least 1.
        if (shape.size() != 4 || shape[0] != static_cast<int32_t>(x[0]) || shape[3] != static_cast<int32_t>(w[0]) || shape[1] < 1 || shape[2] < 1)
            return Refusal{where + ": the output shape does not fit the input and filter"};
        const auto* o = op->options();
        const int8_t padding = o->Field<int8_t>(0, 0);
        const int32_t strideW = o->Field<int32_t>(1, 0), strideH = o->Field<int32_t>(2, 0);
        if (padding != 0 && padding != 1) return Refusal{where + ": padding " + std::to_string(padding) + " is not SAME or VALID"};
        if (strideW < 1 || strideH < 1 || strideW > (1 << 16) || strideH > (1 << 16)) return Refusal{where + ": a stride is out of range"};
        GraphNode node;
        node.kind = Kind::Deconvolution;
        // The activation code is in slot 3.
        if (auto r = fused(3, &node)) return r;
        node.kernelHeight = static_cast<uint32_t>(w[1]);
        node.kernelWidth = static_cast<uint32_t>(w[2]);
        node.strideHeight = static_cast<uint32_t>(strideH);
        node.strideWidth = static_cast<uint32_t>(strideW);
        node.groupInputChannels = x[3];
        node.groupOutputChannels = w[0];
        // The output is the input spread by the stride with the filter laid over each sample:
        // (in - 1) * stride + kernel, of which SAME padding crops the excess evenly (the extra
        // one at the end), VALID at the end only; a larger output is padded at the end.
        auto edges = [&](size_t in, size_t kernel, size_t stride, size_t out, uint32_t* before, uint32_t* after, uint32_t* adjust) {
            // In 4, kernel 3, stride 2 gives full = 9. An output of 8 crops 1, which goes after
            // under SAME (before 0, after 1). An output of 10 gives adjust 1, which is below the
            // stride; 11 would need 2 and is refused.
            const size_t full = (in - 1) * stride + kernel;
            *before = *after = *adjust = 0;
            if (full >= out) {
                const size_t crop = full - out;
                *before = static_cast<uint32_t>(padding == 0 ? crop / 2 : 0);
                *after = static_cast<uint32_t>(crop - *before);
                return true;
            }
            *adjust = static_cast<uint32_t>(out - full);
            return *adjust < stride;
        };
        const size_t oh = static_cast<size_t>(shape[1]), ow = static_cast<size_t>(shape[2]);
        if (!edges(x[1], w[1], node.strideHeight, oh, &node.padTop, &node.padBottom, &node.adjustmentHeight) ||
            !edges(x[2], w[2], node.strideWidth, ow, &node.padLeft, &node.padRight, &node.adjustmentWidth))
            return Refusal{where + ": the output shape is larger than the stride allows"};
        int b = -1;
        if (in.size() > 3 && in[3] >= 0) {
            if (auto r = weights(in[3])) return r;
            if (dims(in[3]) != Dims{w[0]}) return Refusal{where + ": the bias is " + dimsText(dims(in[3])) + ", not " + std::to_string(w[0])};
            b = in[3];
        } else {
            if (auto r = account(w[0])) return r;
            b = addConstant({w[0]}, std::vector<float>(w[0], 0.0f), "bias of " + where);
        }
        // Ordered input, filter, bias, as for a convolution node.
        node.inputs = {in[2], in[1], b};
        return finish(std::move(node), {x[0], oh, ow, w[0]});
    }
    case kDequantize: {
        // Float16 weights, turned into float32 once; a value computed at run time is not covered.
        if (auto r = arity(1, 1)) return r;
        // A tensor that is neither folded nor backed by a buffer holds a run-time value and is
        // refused before any folding.
        if (in[0] < 0 || (modelTensor(in[0]) != nullptr && folded_.count(in[0]) == 0 && modelTensor(in[0])->buffer() == 0))
            return Refusal{where + ": only constants are covered"};
        Folded value;
        if (auto r = foldInput(in[0], false, &value)) return Refusal{where + ": " + r->reason};
        if (value.type != kFloat16) return Refusal{where + ": only float16 is covered"};
        // No node is made: the float32 values become the output tensor's constant.
        if (auto r = foldOutput(out, kFloat32, std::move(value))) return Refusal{where + ": " + r->reason};
        return std::nullopt;
    }
    case kDensify: {
        if (auto r = arity(1, 1)) return r;
        if (in[0] < 0) return Refusal{where + " has no input"};
        Folded value;
        if (auto r = foldInput(in[0], true, &value)) return Refusal{where + ": " + r->reason};
        const int8_t type = value.type;
        // The result keeps the input's type. Float32 becomes a constant at once, and float16 waits
        // in folded_ for a DEQUANTIZE.
        if (auto r = foldOutput(out, type, std::move(value))) return Refusal{where + ": " + r->reason};
        return std::nullopt;
    }
    default: return Refusal{where + " is not covered"};
    }
}

std::optional<Refusal> Reader::read(Graph* out)
{
    const auto* tensors = graph_->tensors();
    modelTensorCount_ = tensors ? tensors->size() : 0;
    // More than 2^20 tensors are refused before any per-tensor vector is sized.
    if (modelTensorCount_ > (size_t{1} << 20)) return Refusal{"the subgraph has too many tensors"};
    // Model tensors keep their indices in graph.tensors, and modelTensors records where the
    // appended ones begin.
    graph.tensors.resize(modelTensorCount_);
    graph.modelTensors = modelTensorCount_;
    declared_.assign(modelTensorCount_, false);
    produced_.assign(modelTensorCount_, false);

    const auto* inputs = graph_->inputs();
    const auto* outputs = graph_->outputs();
    if (inputs == nullptr || inputs->size() == 0) return Refusal{"the model has no input"};
    if (outputs == nullptr || outputs->size() == 0) return Refusal{"the model has no output"};
    // Each input is declared, must have no constant data and must be distinct, and is marked
    // written so operators can read it.
    for (int32_t t : *inputs) {
        if (modelTensor(t) == nullptr) return Refusal{"input tensor index " + std::to_string(t) + " is out of range"};
        if (declared_[static_cast<size_t>(t)]) return Refusal{tensorName(t) + " is an input twice"};
        if (auto r = declare(t)) return r;
        if (isConstant(t)) return Refusal{tensorName(t) + " is an input with constant data"};
        produced_[static_cast<size_t>(t)] = true;
        graph.inputs.push_back(t);
    }

    // Operators are read in model order, and a refusal from any of them ends the read.
    if (const auto* ops = graph_->operators()) {
        for (fb::uoffset_t i = 0; i < ops->size(); ++i)
            if (auto r = readOperator(i, ops->Get(i))) return r;
    }
    if (graph.nodes.empty()) return Refusal{"the model has no operator"};

    for (int32_t t : *outputs) {
        if (modelTensor(t) == nullptr) return Refusal{"output tensor index " + std::to_string(t) + " is out of range"};
        const size_t i = static_cast<size_t>(t);
        // Each output must be a computed tensor some operator wrote, distinct from the inputs and
        // from the other outputs.
        if (!declared_[i] || !produced_[i] || isConstant(t)) return Refusal{tensorName(t) + " is an output that no operator writes"};
        if (std::find(graph.inputs.begin(), graph.inputs.end(), t) != graph.inputs.end()) return Refusal{tensorName(t) + " is both input and output"};
        if (std::find(graph.outputs.begin(), graph.outputs.end(), t) != graph.outputs.end()) return Refusal{tensorName(t) + " is an output twice"};
        graph.outputs.push_back(t);
    }

    // Nodes whose results reach no output are dropped: XNNPACK gives a value nobody reads no
    // memory, and a node writing it would fail when its runtime is set up.
    std::vector<bool> live(graph.tensors.size(), false);
    for (int t : graph.outputs) live[static_cast<size_t>(t)] = true;
    std::vector<GraphNode> kept;
    // Walks the nodes backward. A node is kept if any of its outputs is live, and its inputs then
    // become live; kept is reversed back into model order. Tensors of dropped nodes stay in
    // graph.tensors.
    for (auto node = graph.nodes.rbegin(); node != graph.nodes.rend(); ++node) {
        bool needed = live[static_cast<size_t>(node->output)];
        for (int t : node->moreOutputs) needed = needed || live[static_cast<size_t>(t)];
        if (!needed) continue;
        for (int t : node->inputs) live[static_cast<size_t>(t)] = true;
        kept.push_back(std::move(*node));
    }
    graph.nodes.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
    *out = std::move(graph);
    return std::nullopt;
}

} // namespace

bool RunsOnXnnpack(GraphNode::Kind kind)
{
    // Returns false for Tanh, Exp, Copy, Reduce, ResizeNearest and L2Normalize, and true for every
    // other kind. Copy is the kind readOperator builds for STRIDED_SLICE, SLICE, TRANSPOSE, SPLIT,
    // SPLIT_V, PACK, UNPACK and GATHER.
    switch (kind) {
    case Kind::Tanh:
    case Kind::Exp:
    case Kind::Copy:
    case Kind::Reduce:
    case Kind::ResizeNearest:
    case Kind::L2Normalize: return false;
    default: return true;
    }
}

std::optional<Graph> ReadGraph(const uint8_t* data, size_t size, std::string* reason)
{
    // The reason is written only when the caller passed somewhere to put it.
    auto refuse = [&](std::string why) -> std::optional<Graph> {
        if (reason) *reason = std::move(why);
        return std::nullopt;
    };
    // Verification runs before any table is read, so the accessors below work on a checked buffer.
    if (!schema::VerifyModel(data, size)) return refuse("the bytes are not a sound TensorFlow Lite flat buffer");
    const auto* model = fb::GetRoot<schema::Model>(data);
    const auto* subgraphs = model->subgraphs();
    if (subgraphs == nullptr || subgraphs->size() == 0) return refuse("the model has no subgraph");
    // Only the first subgraph is read; any others are left alone.
    Reader reader(model, subgraphs->Get(0));
    Graph graph;
    if (auto r = reader.read(&graph)) return refuse(std::move(r->reason));
    return graph;
}

} // namespace tflite::xnnpack
