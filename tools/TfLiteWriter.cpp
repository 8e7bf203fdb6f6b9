/*
 * Builds a TensorFlow Lite model file in memory, writing the schema's tables by field slot number
 * with FlatBuffers. Callers add inputs, constants and operators; each builder method appends a
 * tensor, works out its shape and returns its index. Tensors, buffers and operators live in three
 * vectors indexed by position, with buffer 0 the empty buffer of every non-constant tensor.
 * storeAsHalf and storeAsSparse re-store an existing float constant and insert DEQUANTIZE or
 * DENSIFY operators into a front section of the operator list counted by loadTimeOperators_,
 * rewiring later readers to their results. finish() then serialises everything in list order.
 */
#include "tools/TfLiteWriter.hpp"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace ombrix::tools {

namespace {

// Field slot k of a table lives at vtable offset 4 + 2k.
constexpr flatbuffers::voffset_t slot(int k) { return static_cast<flatbuffers::voffset_t>(4 + 2 * k); }

// Union type numbers of BuiltinOptions in the schema.
constexpr uint8_t kConv2DOptions = 1;
constexpr uint8_t kDepthwiseConv2DOptions = 2;
constexpr uint8_t kPool2DOptions = 5;
constexpr uint8_t kFullyConnectedOptions = 8;
constexpr uint8_t kSoftmaxOptions = 9;
constexpr uint8_t kConcatenationOptions = 10;
constexpr uint8_t kAddOptions = 11;
constexpr uint8_t kReshapeOptions = 17;
constexpr uint8_t kMulOptions = 21;
constexpr uint8_t kPadOptions = 22;
constexpr uint8_t kSubOptions = 28;
constexpr uint8_t kDivOptions = 29;
constexpr uint8_t kMaximumMinimumOptions = 39;
constexpr uint8_t kResizeBilinearOptions = 15;
constexpr uint8_t kDepthToSpaceOptions = 94;

// Tensor element type numbers as stored in each tensor's type field; valuesOf accepts only
// kFloat32.
constexpr int8_t kFloat32 = 0;
constexpr int8_t kFloat16 = 1;
constexpr int8_t kInt32 = 2;
constexpr int8_t kUInt8 = 3;

// Single to IEEE half precision, rounding to nearest even (values in half's normal range).
uint16_t floatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Rebias the exponent from 127 to 15: 1.0f has biased exponent 127, which becomes 15, so 1.0f
    // packs to sign 0, exponent 15, mantissa 0, which is 0x3c00.
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xffu) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffffu;
    // Plus and minus zero keep only their sign and skip the range check, since their exponent
    // field is 0.
    if ((bits & 0x7fffffffu) == 0) return static_cast<uint16_t>(sign);
    // Values that would be subnormal halves (exponent <= 0) and those past half's largest
    // exponent, infinities and NaN included, throw instead of being approximated.
    if (exponent <= 0 || exponent >= 31) throw std::invalid_argument("a value outside float16's normal range");
    uint32_t half = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    // rest is the 13 dropped mantissa bits and 0x1000 is exactly half a unit of the last kept bit:
    // above it rounds up, at it rounds up only when the kept mantissa is odd (ties to even). A
    // carry out of the mantissa moves into the exponent through the plain increment.
    const uint32_t rest = mantissa & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<uint16_t>(half);
}

// Appends the raw in-memory bytes of value, in the host's byte order; used for int32, float and
// half data.
template<class T> void append(std::vector<uint8_t>* bytes, T value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), p, p + sizeof value);
}

// An empty tag type: every table offset is typed Offset<AnyTable>, so tables of different schema
// kinds fit in one vector.
struct AnyTable {};
using TableOffset = flatbuffers::Offset<AnyTable>;

// Product of the dimensions; an empty shape (a scalar) gives 1 and any zero dimension gives 0.
size_t elementCount(const std::vector<int>& shape)
{
    size_t n = 1;
    for (int d : shape) n *= static_cast<size_t>(d);
    return n;
}

// Spatial output size of a convolution or pool. Same gives ceil(in / stride), e.g. 128 with stride
// 2 gives 64; Valid gives (in - kernel) / stride + 1, e.g. 128 with kernel 3 and stride 2 gives
// 63.
int convOutput(int in, int kernel, int stride, TfLiteWriter::Padding padding)
{
    if (padding == TfLiteWriter::Padding::Same) return (in + stride - 1) / stride;
    return (in - kernel) / stride + 1;
}

} // namespace

// valuesOf and setData treat buffer index 0 as no constant, so constants always start at buffer 1.
TfLiteWriter::TfLiteWriter()
{
    buffers_.emplace_back(); // buffer 0: the empty buffer of every non-constant tensor
}

// Tensors are only ever appended, so the returned index stays valid for the writer's life;
// operators and the graph's input and output lists refer to tensors by it.
int TfLiteWriter::addTensor(const std::vector<int>& shape, const std::string& name)
{
    Tensor t;
    t.shape = shape;
    t.name = name;
    tensors_.push_back(std::move(t));
    return static_cast<int>(tensors_.size()) - 1;
}

// Graph inputs are listed in the order of these calls.
int TfLiteWriter::addInput(const std::vector<int>& shape, const std::string& name)
{
    int t = addTensor(shape, name);
    inputs_.push_back(t);
    return t;
}

// Stores the floats as a float32 constant in a new buffer; the value count must equal the shape's
// element count, e.g. shape {2, 3} needs 6 values.
int TfLiteWriter::addConstant(const std::vector<int>& shape, const std::vector<float>& values, const std::string& name)
{
    if (values.size() != elementCount(shape)) throw std::invalid_argument("constant " + name + ": size does not match its shape");
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return addRawConstant(shape, std::move(bytes), kFloat32, name);
}

// Every raw constant gets its own new buffer; the bytes are taken as given and not checked against
// the shape or type.
int TfLiteWriter::addRawConstant(const std::vector<int>& shape, std::vector<uint8_t> bytes, int8_t type, const std::string& name)
{
    buffers_.push_back(std::move(bytes));
    int t = addTensor(shape, name);
    tensors_[static_cast<size_t>(t)].buffer = static_cast<int>(buffers_.size()) - 1;
    tensors_[static_cast<size_t>(t)].type = type;
    return t;
}

// Copies a float32 constant's buffer back into floats; a tensor of another type, or one on the
// empty buffer 0, throws.
std::vector<float> TfLiteWriter::valuesOf(int constant) const
{
    const Tensor& t = tensors_.at(static_cast<size_t>(constant));
    if (t.type != kFloat32 || t.buffer == 0) throw std::invalid_argument("not a float32 constant: " + t.name);
    const auto& bytes = buffers_.at(static_cast<size_t>(t.buffer));
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// Rewires every operator after the load-time section that reads constant to read to instead;
// load-time operators and the graph's input and output lists keep their tensor indices.
void TfLiteWriter::redirect(int constant, int to)
{
    for (size_t o = loadTimeOperators_; o < operators_.size(); ++o)
        for (int& input : operators_[o].inputs)
            if (input == constant) input = to;
}

// Inserts a single-input operator with no options at the end of the load-time section and grows it
// by one, so these conversions stay in call order ahead of every operator added with addOperator
// or op.
int TfLiteWriter::prependOperator(Op code, int from, int8_t type, const std::vector<int>& shape, const std::string& name)
{
    int out = addTensor(shape, name);
    tensors_[static_cast<size_t>(out)].type = type;
    Operator op{code, {from}, {out}, 0, {}, 1.0f};
    operators_.insert(operators_.begin() + static_cast<std::ptrdiff_t>(loadTimeOperators_++), std::move(op));
    return out;
}

// Gives a float32 constant's readers a float16 copy plus a DEQUANTIZE back to float32 that runs
// before the graph; the original constant and its buffer stay in the model. Returns the half
// tensor.
int TfLiteWriter::storeAsHalf(int constant)
{
    const std::vector<int> shape = shapeOf(constant);
    const std::string name = tensors_.at(static_cast<size_t>(constant)).name;
    std::vector<uint8_t> bytes;
    for (float v : valuesOf(constant)) append(&bytes, floatToHalf(v));
    int half = addRawConstant(shape, std::move(bytes), kFloat16, name + "/half");
    // tensors_.size() here is the index the DEQUANTIZE's output will receive, because
    // prependOperator adds exactly one tensor; redirect has to run first, while that tensor does
    // not exist yet.
    redirect(constant, static_cast<int>(tensors_.size())); // the tensor the operator below makes
    prependOperator(Op::Dequantize, half, kFloat32, shape, name + "/dequantized");
    return half;
}

// Stores a float constant in the schema's sparse format and makes later readers use a DENSIFY
// (then a DEQUANTIZE when half) that rebuilds the dense tensor. Dimensions 0..n-1 are the tensor's
// own; n..n+k-1 are block dimensions, one per blockMap entry, splitting that dimension into blocks
// of blockSizes cells, e.g. 8 with block size 4 gives 2 blocks of 4 cells.
void TfLiteWriter::storeAsSparse(int constant, const SparseLayout& layout, bool half)
{
    const std::vector<int> shape = shapeOf(constant);
    const std::string name = tensors_.at(static_cast<size_t>(constant)).name;
    const std::vector<float> dense = valuesOf(constant);
    const size_t n = shape.size(), k = layout.blockMap.size();
    // The traversal order and the sparse flags must name all n + k dimensions, with one block size
    // per blocked dimension.
    if (layout.traversalOrder.size() != n + k || layout.sparseLevels.size() != n + k || layout.blockSizes.size() != k)
        throw std::invalid_argument("storeAsSparse: the layout does not fit " + name);
    // Coordinates per logical dimension: blocked dimensions count blocks, block dimensions cells.
    std::vector<int> size(n + k), blockOf(n, -1);
    for (size_t d = 0; d < n; ++d) size[d] = shape[d];
    for (size_t j = 0; j < k; ++j) {
        const auto d = static_cast<size_t>(layout.blockMap[j]);
        blockOf[d] = static_cast<int>(j);
        size[d] = shape[d] / layout.blockSizes[j];
        size[n + j] = layout.blockSizes[j];
    }
    // Maps a full coordinate to the dense row-major index: a blocked dimension's value is block x
    // blockSize + cell, e.g. block 1, cell 2, block size 4 gives 6.
    auto denseIndex = [&](const std::vector<int>& c) {
        size_t linear = 0;
        for (size_t d = 0; d < n; ++d) {
            int v = c[d];
            if (blockOf[d] >= 0) v = v * layout.blockSizes[static_cast<size_t>(blockOf[d])] + c[n + static_cast<size_t>(blockOf[d])];
            linear = linear * static_cast<size_t>(shape[d]) + static_cast<size_t>(v);
        }
        return linear;
    };
    // Whether any element under a prefix of coordinates (in traversal order) is non-zero.
    std::function<bool(std::vector<int>&, size_t)> anyNonZero = [&](std::vector<int>& c, size_t level) {
        // At the last level c is a full coordinate; otherwise every value of the next dimension in
        // traversal order is tried, stopping at the first non-zero element.
        if (level == n + k) return dense[denseIndex(c)] != 0.0f;
        const auto d = static_cast<size_t>(layout.traversalOrder[level]);
        for (int v = 0; v < size[d]; ++v) {
            c[d] = v;
            if (anyNonZero(c, level + 1)) return true;
        }
        return false;
    };
    Sparsity sp;
    sp.traversalOrder = layout.traversalOrder;
    sp.blockMap = layout.blockMap;
    sp.indexType = layout.indexType;
    // The levels are walked in traversal order, keeping the coordinate prefixes that survive each
    // level; one all-zero coordinate seeds the list.
    std::vector<std::vector<int>> prefixes{std::vector<int>(n + k, 0)};
    // For shape {2, 3}, no blocks, order {0, 1}, sparse flags {false, true} and values {0, 5, 0,
    // 0, 0, 0}: level 0 is dense, keeps rows 0 and 1 and records size 2; level 1 keeps only column
    // 1 of row 0, giving indices {1} and segments {0, 1, 1}; the stored values are {5}.
    for (size_t level = 0; level < n + k; ++level) {
        const auto d = static_cast<size_t>(layout.traversalOrder[level]);
        std::vector<std::vector<int>> next;
        std::vector<int> segments{0}, indices;
        for (auto& c : prefixes) {
            for (int v = 0; v < size[d]; ++v) {
                c[d] = v;
                // A sparse level keeps only values with some non-zero element beneath them and
                // records each as an index; a dense level keeps every value.
                if (layout.sparseLevels[level]) {
                    if (!anyNonZero(c, level + 1)) continue;
                    indices.push_back(v);
                }
                next.push_back(c);
            }
            // segments holds the running count of indices after each parent prefix, so parent i's
            // indices are indices[segments[i]] up to indices[segments[i + 1]].
            segments.push_back(static_cast<int>(indices.size()));
        }
        sp.sparse.push_back(layout.sparseLevels[level]);
        sp.denseSize.push_back(size[d]);
        // A dense level is written with only its size; its segments and indices lists stay empty.
        sp.segments.push_back(layout.sparseLevels[level] ? segments : std::vector<int>{});
        sp.indices.push_back(indices);
        prefixes = std::move(next);
    }
    std::vector<uint8_t> bytes;
    // The surviving full coordinates, in traversal order, give the stored values; zeros under a
    // kept prefix of a dense level are stored too.
    for (const auto& c : prefixes) {
        const float v = dense[denseIndex(c)];
        if (half) append(&bytes, floatToHalf(v));
        else append(&bytes, v);
    }
    const int8_t type = half ? kFloat16 : kFloat32;
    int stored = addRawConstant(shape, std::move(bytes), type, name + "/sparse");
    tensors_[static_cast<size_t>(stored)].sparsity.push_back(std::move(sp));
    lastSparse_ = stored;
    // Readers move to the last tensor made below: DENSIFY's result, or DEQUANTIZE's after it.
    const int last = static_cast<int>(tensors_.size()) + (half ? 1 : 0);
    redirect(constant, last);
    int densified = prependOperator(Op::Densify, stored, type, shape, name + "/dense");
    if (half) densified = prependOperator(Op::Dequantize, densified, kFloat32, shape, name + "/dequantized");
    // Guards that each prependOperator added exactly one tensor, so last really is the final
    // tensor the readers were rewired to.
    if (densified != last) throw std::logic_error("storeAsSparse: tensor indices moved");
}

// Overwrites a constant's bytes and element type in place, keeping its buffer index and shape; the
// bytes are not checked against the shape.
void TfLiteWriter::setData(int constant, const std::vector<uint8_t>& bytes, int8_t schemaType)
{
    Tensor& t = tensors_.at(static_cast<size_t>(constant));
    if (t.buffer == 0) throw std::invalid_argument("not a constant: " + t.name);
    buffers_.at(static_cast<size_t>(t.buffer)) = bytes;
    t.type = schemaType;
}

// finish writes quantization only when scales is non-empty: one scale for the whole tensor, or one
// per index along axis.
void TfLiteWriter::setQuantization(int tensor, const std::vector<float>& scales, const std::vector<int64_t>& zeroPoints, int axis)
{
    Tensor& t = tensors_.at(static_cast<size_t>(tensor));
    t.scales = scales;
    t.zeroPoints = zeroPoints;
    t.quantizedDimension = axis;
}

// Graph outputs are listed in call order; a repeated tensor is not removed.
void TfLiteWriter::markOutput(int tensor) { outputs_.push_back(tensor); }

// Creates the output tensor and appends the operator after all existing ones, so operators are
// serialised in the order they were added.
int TfLiteWriter::addOperator(Operator op, const std::vector<int>& outputShape, const std::string& name)
{
    int out = addTensor(outputShape, name);
    op.outputs = {out};
    operators_.push_back(std::move(op));
    return out;
}

// Weights are laid out {outChannels, kernelH, kernelW, input channels} with one bias per output
// channel; the ints hold padding, stride W, stride H and activation in the order finish writes
// them. E.g. input {1, 128, 128, 3}, 16 channels, 3 x 3, stride 2, Same gives {1, 64, 64, 16}.
int TfLiteWriter::conv2D(int input, const std::vector<float>& weights, const std::vector<float>& bias, int outChannels,
    int kernelH, int kernelW, int strideH, int strideW, Padding padding, Activation activation, const std::string& name)
{
    const std::vector<int> in = shapeOf(input); // a copy: adding tensors may move the table
    int w = addConstant({outChannels, kernelH, kernelW, in[3]}, weights, name + "/weights");
    int b = addConstant({outChannels}, bias, name + "/bias");
    Operator op{Op::Conv2D, {input, w, b}, {}, kConv2DOptions,
        {static_cast<int32_t>(padding), strideW, strideH, static_cast<int32_t>(activation)}, 1.0f};
    return addOperator(std::move(op),
        {in[0], convOutput(in[1], kernelH, strideH, padding), convOutput(in[2], kernelW, strideW, padding), outChannels},
        name);
}

// Depthwise weights are {1, kernelH, kernelW, input channels x multiplier}, e.g. 32 channels with
// multiplier 2 give 64; the ints carry the multiplier before the activation.
int TfLiteWriter::depthwiseConv2D(int input, const std::vector<float>& weights, const std::vector<float>& bias, int multiplier,
    int kernelH, int kernelW, int strideH, int strideW, Padding padding, Activation activation, const std::string& name)
{
    const std::vector<int> in = shapeOf(input); // a copy: adding tensors may move the table
    const int channels = in[3] * multiplier;
    int w = addConstant({1, kernelH, kernelW, channels}, weights, name + "/weights");
    int b = addConstant({channels}, bias, name + "/bias");
    Operator op{Op::DepthwiseConv2D, {input, w, b}, {}, kDepthwiseConv2DOptions,
        {static_cast<int32_t>(padding), strideW, strideH, multiplier, static_cast<int32_t>(activation)}, 1.0f};
    return addOperator(std::move(op),
        {in[0], convOutput(in[1], kernelH, strideH, padding), convOutput(in[2], kernelW, strideW, padding), channels}, name);
}

// Pools keep the channel count; the ints are padding, stride W, stride H, filter W, filter H and
// activation, the slot order finish writes.
int TfLiteWriter::averagePool(int input, int filterH, int filterW, int strideH, int strideW, const std::string& name,
    Padding padding, Activation activation)
{
    const std::vector<int> in = shapeOf(input); // a copy: adding tensors may move the table
    Operator op{Op::AveragePool2D, {input}, {}, kPool2DOptions,
        {static_cast<int32_t>(padding), strideW, strideH, filterW, filterH, static_cast<int32_t>(activation)}, 1.0f};
    return addOperator(std::move(op),
        {in[0], convOutput(in[1], filterH, strideH, padding), convOutput(in[2], filterW, strideW, padding), in[3]}, name);
}

// Same option layout as averagePool, with the activation written as 0.
int TfLiteWriter::maxPool(int input, int filterH, int filterW, int strideH, int strideW, Padding padding, const std::string& name)
{
    const std::vector<int> in = shapeOf(input);
    Operator op{Op::MaxPool2D, {input}, {}, kPool2DOptions,
        {static_cast<int32_t>(padding), strideW, strideH, filterW, filterH, 0}, 1.0f};
    return addOperator(std::move(op),
        {in[0], convOutput(in[1], filterH, strideH, padding), convOutput(in[2], filterW, strideW, padding), in[3]}, name);
}

// Generic operator: finish writes its options from the explicit Field list instead of the ints,
// and each output shape gets its own tensor, named name:i when there is more than one. Returns the
// output indices in order.
std::vector<int> TfLiteWriter::op(Op code, const std::vector<int>& inputs, const std::vector<std::vector<int>>& outputShapes,
    uint8_t optionsType, const std::vector<Field>& fields, const std::string& name)
{
    Operator o{code, inputs, {}, optionsType, {}, 1.0f};
    o.fields = fields;
    std::vector<int> outs;
    for (size_t i = 0; i < outputShapes.size(); ++i)
        outs.push_back(addTensor(outputShapes[i], outputShapes.size() == 1 ? name : name + ":" + std::to_string(i)));
    o.outputs = outs;
    operators_.push_back(std::move(o));
    return outs;
}

// int32 constant; the values are not checked against the shape.
int TfLiteWriter::addInt32Constant(const std::vector<int>& shape, const std::vector<int32_t>& values, const std::string& name)
{
    std::vector<uint8_t> bytes;
    for (int32_t v : values) append(&bytes, v);
    return addRawConstant(shape, std::move(bytes), kInt32, name);
}

// An operator with no options table and one output of the given shape.
int TfLiteWriter::rawOperator(Op code, const std::vector<int>& inputs, const std::vector<int>& outputShape, const std::string& name)
{
    Operator op{code, inputs, {}, 0, {}, 1.0f};
    return addOperator(std::move(op), outputShape, name);
}

// The new shape goes only into ReshapeOptions; element counts must agree, e.g. {1, 4, 4, 8} to {1,
// 128}.
int TfLiteWriter::reshape(int input, const std::vector<int>& shape, const std::string& name)
{
    if (elementCount(shape) != elementCount(shapeOf(input))) throw std::invalid_argument("reshape " + name + ": element count changes");
    Operator op{Op::Reshape, {input}, {}, kReshapeOptions, shape, 1.0f};
    return addOperator(std::move(op), shape, name);
}

// The input counts as a flat vector of all its elements, batch included, so weights are {outputs,
// total input elements} and the output is always {1, outputs}.
int TfLiteWriter::fullyConnected(int input, const std::vector<float>& weights, const std::vector<float>& bias, int outputs,
    const std::string& name, Activation activation)
{
    int inCount = static_cast<int>(elementCount(shapeOf(input)));
    int w = addConstant({outputs, inCount}, weights, name + "/weights");
    int b = addConstant({outputs}, bias, name + "/bias");
    Operator op{Op::FullyConnected, {input, w, b}, {}, kFullyConnectedOptions, {static_cast<int32_t>(activation)}, 1.0f};
    return addOperator(std::move(op), {1, outputs}, name);
}

// Maps each elementwise operator to its options type and throws for any other; Maximum gets
// MaximumMinimumOptions, which finish writes with no fields.
int TfLiteWriter::binary(Op code, int a, int b, const std::string& name)
{
    uint8_t options = 0;
    switch (code) {
    case Op::Add: options = kAddOptions; break;
    case Op::Mul: options = kMulOptions; break;
    case Op::Sub: options = kSubOptions; break;
    case Op::Div: options = kDivOptions; break;
    case Op::Maximum: options = kMaximumMinimumOptions; break;
    default: throw std::invalid_argument("not a binary operator: " + name);
    }
    // Shapes of one rank broadcast where a dimension is 1.
    std::vector<int> sa = shapeOf(a), sb = shapeOf(b);
    if (sa.size() != sb.size()) throw std::invalid_argument("binary " + name + ": ranks differ");
    std::vector<int> out(sa.size());
    // Each output dimension is the larger of the two, e.g. {1, 4, 4, 8} with {1, 1, 1, 8} gives
    // {1, 4, 4, 8}, while {4} with {3} throws.
    for (size_t k = 0; k < sa.size(); ++k) {
        if (sa[k] != sb[k] && sa[k] != 1 && sb[k] != 1) throw std::invalid_argument("binary " + name + ": shapes do not broadcast");
        out[k] = std::max(sa[k], sb[k]);
    }
    // ints {0} fills the activation byte finish writes for Add, Mul, Sub and Div.
    Operator op{code, {a, b}, {}, options, {0}, 1.0f};
    return addOperator(std::move(op), out, name);
}

int TfLiteWriter::unary(Op code, int input, const std::string& name)
{
    Operator op{code, {input}, {}, 0, {}, 1.0f};
    return addOperator(std::move(op), shapeOf(input), name);
}

// beta travels in the operator's own field, which finish writes as the only Softmax option.
int TfLiteWriter::softmax(int input, float beta, const std::string& name)
{
    Operator op{Op::Softmax, {input}, {}, kSoftmaxOptions, {}, beta};
    return addOperator(std::move(op), shapeOf(input), name);
}

// The output is the first input's shape with the axis replaced by the sum over all inputs, e.g.
// {1, 10, 4} and {1, 5, 4} on axis 1 give {1, 15, 4}; other dimensions are not compared, and an
// empty list throws from at(0).
int TfLiteWriter::concatenate(const std::vector<int>& inputs, int axis, const std::string& name, Activation activation)
{
    std::vector<int> shape = shapeOf(inputs.at(0));
    shape[axis] = 0;
    for (int t : inputs) shape[axis] += shapeOf(t)[axis];
    Operator op{Op::Concatenation, inputs, {}, kConcatenationOptions, {axis, static_cast<int32_t>(activation)}, 1.0f};
    return addOperator(std::move(op), shape, name);
}

// Paddings become an int32 constant of shape {rank, 2} with rows (before, after); e.g. {1, 64, 64,
// 3} with {0, 1, 1, 0} before and after gives {1, 66, 66, 3}.
int TfLiteWriter::pad(int input, const std::vector<int>& before, const std::vector<int>& after, const std::string& name)
{
    std::vector<int> shape = shapeOf(input);
    if (before.size() != shape.size() || after.size() != shape.size()) throw std::invalid_argument("pad " + name + ": one pair per dimension");
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < shape.size(); ++k) {
        for (int32_t v : {before[k], after[k]}) {
            auto* p = reinterpret_cast<const uint8_t*>(&v);
            bytes.insert(bytes.end(), p, p + sizeof v);
        }
        shape[k] += before[k] + after[k];
    }
    int paddings = addRawConstant({static_cast<int>(before.size()), 2}, std::move(bytes), kInt32, name + "/paddings");
    Operator op{Op::Pad, {input, paddings}, {}, kPadOptions, {}, 1.0f};
    return addOperator(std::move(op), shape, name);
}

// The QUANTIZE itself has no options; its uint8 output tensor carries the single scale and zero
// point.
int TfLiteWriter::quantizeToUInt8(int input, float scale, int64_t zeroPoint, const std::string& name)
{
    Operator op{Op::Quantize, {input}, {}, 0, {}, 1.0f};
    int out = addOperator(std::move(op), shapeOf(input), name);
    tensors_[static_cast<size_t>(out)].type = kUInt8;
    tensors_[static_cast<size_t>(out)].scales = {scale};
    tensors_[static_cast<size_t>(out)].zeroPoints = {zeroPoint};
    return out;
}

// The target size is an int32 constant {height, width} fed as the second input; the options hold
// the align_corners and half_pixel_centers flags.
int TfLiteWriter::resizeBilinear(int input, int height, int width, bool alignCorners, bool halfPixelCenters, const std::string& name)
{
    const std::vector<int> in = shapeOf(input);
    std::vector<uint8_t> bytes;
    append(&bytes, static_cast<int32_t>(height));
    append(&bytes, static_cast<int32_t>(width));
    int size = addRawConstant({2}, std::move(bytes), kInt32, name + "/size");
    Operator op{Op::ResizeBilinear, {input, size}, {}, kResizeBilinearOptions, {alignCorners ? 1 : 0, halfPixelCenters ? 1 : 0}, 1.0f};
    return addOperator(std::move(op), {in[0], height, width, in[3]}, name);
}

// E.g. {1, 8, 8, 16} with block size 2 gives {1, 16, 16, 4}.
int TfLiteWriter::depthToSpace(int input, int blockSize, const std::string& name)
{
    const std::vector<int> in = shapeOf(input);
    Operator op{Op::DepthToSpace, {input}, {}, kDepthToSpaceOptions, {blockSize}, 1.0f};
    return addOperator(std::move(op), {in[0], in[1] * blockSize, in[2] * blockSize, in[3] / (blockSize * blockSize)}, name);
}

// Unlike reshape, the target shape is an int32 tensor input and the operator has no options table.
int TfLiteWriter::reshapeByInput(int input, const std::vector<int>& shape, const std::string& name)
{
    if (elementCount(shape) != elementCount(shapeOf(input))) throw std::invalid_argument("reshape " + name + ": element count changes");
    std::vector<uint8_t> bytes;
    for (int d : shape) append(&bytes, static_cast<int32_t>(d));
    int target = addRawConstant({static_cast<int>(shape.size())}, std::move(bytes), kInt32, name + "/shape");
    Operator op{Op::Reshape, {input, target}, {}, 0, {}, 1.0f};
    return addOperator(std::move(op), shape, name);
}

// FlatBuffers builds back to front and allows no vector or string to be created while a table is
// open, so every table's children are made first, then the table is started, filled by slot and
// ended.
std::vector<uint8_t> TfLiteWriter::finish(const std::string& description) const
{
    flatbuffers::FlatBufferBuilder fbb(1 << 16);

    // Buffers, each Buffer { data: [ubyte] (force_align: 16) }.
    std::vector<TableOffset> buffers;
    for (const auto& bytes : buffers_) {
        flatbuffers::Offset<flatbuffers::Vector<uint8_t>> data;
        if (!bytes.empty()) {
            // Constant data is aligned to 16 bytes in the file; an empty buffer becomes a table
            // with no data field.
            fbb.ForceVectorAlignment(bytes.size(), 1, 16);
            data = fbb.CreateVector(bytes);
        }
        auto start = fbb.StartTable();
        if (!bytes.empty()) fbb.AddOffset(slot(0), data);
        buffers.push_back(TableOffset(fbb.EndTable(start)));
    }

    // Tensors: shape, type, buffer, name.
    std::vector<TableOffset> tensors;
    for (const auto& t : tensors_) {
        auto shape = fbb.CreateVector(t.shape);
        auto name = fbb.CreateString(t.name);
        TableOffset quantization;
        if (!t.scales.empty()) {
            // QuantizationParameters: scale [float] (slot 2), zero_point [long] (slot 3),
            // quantized_dimension (slot 6).
            auto scale = fbb.CreateVector(t.scales);
            auto zeroPoint = fbb.CreateVector(t.zeroPoints);
            auto q = fbb.StartTable();
            fbb.AddOffset(slot(2), scale);
            fbb.AddOffset(slot(3), zeroPoint);
            fbb.AddElement<int32_t>(slot(6), t.quantizedDimension, 0);
            quantization = TableOffset(fbb.EndTable(q));
        }
        TableOffset sparsity;
        if (!t.sparsity.empty()) {
            // SparsityParameters: traversal_order (0), block_map (1), dim_metadata (2); each
            // DimensionMetadata: format (0), dense_size (1), array_segments type and table (2, 3),
            // array_indices type and table (4, 5); index tables hold their values at slot 0.
            const Sparsity& sp = t.sparsity.front();
            auto indexTable = [&](const std::vector<int>& values) {
                flatbuffers::uoffset_t vec = 0;
                switch (sp.indexType) {
                // indexType picks the element width: 1 gives int32, 2 uint16, anything else uint8,
                // the narrower vectors aligned to 4 bytes.
                case 1: vec = fbb.CreateVector(std::vector<int32_t>(values.begin(), values.end())).o; break;
                case 2:
                    fbb.ForceVectorAlignment(values.size(), sizeof(uint16_t), 4);
                    vec = fbb.CreateVector(std::vector<uint16_t>(values.begin(), values.end())).o;
                    break;
                default:
                    fbb.ForceVectorAlignment(values.size(), sizeof(uint8_t), 4);
                    vec = fbb.CreateVector(std::vector<uint8_t>(values.begin(), values.end())).o;
                    break;
                }
                auto start = fbb.StartTable();
                // Each index list is wrapped in a one-field table whose offset fills the union's
                // table slot.
                fbb.AddOffset(slot(0), flatbuffers::Offset<void>(vec));
                return TableOffset(fbb.EndTable(start));
            };
            std::vector<TableOffset> levels;
            for (size_t l = 0; l < sp.sparse.size(); ++l) {
                TableOffset segments, indices;
                if (sp.sparse[l]) {
                    segments = indexTable(sp.segments[l]);
                    indices = indexTable(sp.indices[l]);
                }
                auto start = fbb.StartTable();
                // Format 1 marks a sparse level and 0 a dense one; the -1 default keeps both
                // written.
                fbb.AddElement<int8_t>(slot(0), sp.sparse[l] ? 1 : 0, -1);
                if (sp.sparse[l]) {
                    // indexType also serves as the union type number for both the segments and the
                    // indices tables.
                    fbb.AddElement<uint8_t>(slot(2), sp.indexType, 0);
                    fbb.AddOffset(slot(3), segments);
                    fbb.AddElement<uint8_t>(slot(4), sp.indexType, 0);
                    fbb.AddOffset(slot(5), indices);
                } else {
                    fbb.AddElement<int32_t>(slot(1), sp.denseSize[l], -1);
                }
                levels.push_back(TableOffset(fbb.EndTable(start)));
            }
            auto order = fbb.CreateVector(sp.traversalOrder);
            flatbuffers::Offset<flatbuffers::Vector<int32_t>> blockMap;
            // block_map is written only when there are blocks.
            if (!sp.blockMap.empty()) blockMap = fbb.CreateVector(sp.blockMap);
            auto metadata = fbb.CreateVector(levels);
            auto start = fbb.StartTable();
            fbb.AddOffset(slot(0), order);
            if (!sp.blockMap.empty()) fbb.AddOffset(slot(1), blockMap);
            fbb.AddOffset(slot(2), metadata);
            sparsity = TableOffset(fbb.EndTable(start));
        }
        auto start = fbb.StartTable();
        fbb.AddOffset(slot(0), shape);
        fbb.AddElement<int8_t>(slot(1), t.type, -1); // written even when it is the default
        // Buffer 0 equals the default and is left out, which readers take as 0.
        fbb.AddElement<uint32_t>(slot(2), static_cast<uint32_t>(t.buffer), 0);
        fbb.AddOffset(slot(3), name);
        if (!t.scales.empty()) fbb.AddOffset(slot(4), quantization);
        if (!t.sparsity.empty()) fbb.AddOffset(slot(6), sparsity);
        tensors.push_back(TableOffset(fbb.EndTable(start)));
    }

    // Operator codes, one per distinct builtin operator, in order of first use.
    std::vector<Op> codes;
    // codes lists each distinct operator once, in order of first use; an operator's opcode index
    // below is its position here.
    for (const auto& op : operators_)
        if (std::find(codes.begin(), codes.end(), op.op) == codes.end()) codes.push_back(op.op);
    std::vector<TableOffset> operatorCodes;
    for (Op code : codes) {
        auto start = fbb.StartTable();
        // The operator number is written both as a byte at slot 0 and as an int32 at slot 3, with
        // version 1 at slot 2.
        fbb.AddElement<int8_t>(slot(0), static_cast<int8_t>(code), 127);
        fbb.AddElement<int32_t>(slot(2), 1, 0);
        fbb.AddElement<int32_t>(slot(3), static_cast<int32_t>(code), -1);
        operatorCodes.push_back(TableOffset(fbb.EndTable(start)));
    }

    std::vector<TableOffset> operators;
    for (const auto& op : operators_) {
        auto inputs = fbb.CreateVector(op.inputs);
        auto outputs = fbb.CreateVector(op.outputs);
        TableOffset options;
        if (op.optionsType != 0) {
            // Options tables by their field slots; defaults are written out so readers never guess.
            const auto& v = op.ints;
            flatbuffers::Offset<flatbuffers::Vector<int32_t>> newShape;
            // The Reshape shape vector and all Ints field lists are built before StartTable, since
            // nothing may be created while a table is open; the lists are used in field order
            // through nextList.
            if (op.optionsType == kReshapeOptions) newShape = fbb.CreateVector(v);
            std::vector<flatbuffers::Offset<flatbuffers::Vector<int32_t>>> lists;
            for (const auto& f : op.fields)
                if (f.kind == Field::Kind::Ints) lists.push_back(fbb.CreateVector(f.list));
            auto start = fbb.StartTable();
            size_t nextList = 0;
            // Every given field is written, even where it equals the schema's default.
            fbb.ForceDefaults(true);
            for (const auto& f : op.fields) {
                switch (f.kind) {
                // Byte and Int fields write an integer, Float a float, Ints the next prebuilt
                // list.
                case Field::Kind::Byte: fbb.AddElement<int8_t>(slot(f.slot), static_cast<int8_t>(f.value), -1); break;
                case Field::Kind::Int: fbb.AddElement<int32_t>(slot(f.slot), f.value, -1); break;
                case Field::Kind::Float: fbb.AddElement<float>(slot(f.slot), f.real, -1.0f); break;
                case Field::Kind::Ints: fbb.AddOffset(slot(f.slot), lists[nextList++]); break;
                }
            }
            fbb.ForceDefaults(false);
            // Explicit fields replace the per-type layout; EndTable runs exactly once, here or
            // after the switch.
            if (!op.fields.empty()) {
                options = TableOffset(fbb.EndTable(start));
            } else switch (op.optionsType) {
            case kConv2DOptions: // padding, stride_w, stride_h, activation, dilation_w, dilation_h
                fbb.AddElement<int8_t>(slot(0), static_cast<int8_t>(v[0]), -1);
                fbb.AddElement<int32_t>(slot(1), v[1], -1);
                fbb.AddElement<int32_t>(slot(2), v[2], -1);
                fbb.AddElement<int8_t>(slot(3), static_cast<int8_t>(v[3]), -1);
                // Both dilations are written as 1.
                fbb.AddElement<int32_t>(slot(4), 1, -1);
                fbb.AddElement<int32_t>(slot(5), 1, -1);
                break;
            case kDepthwiseConv2DOptions: // padding, stride_w, stride_h, depth_multiplier, activation, dilations
                fbb.AddElement<int8_t>(slot(0), static_cast<int8_t>(v[0]), -1);
                fbb.AddElement<int32_t>(slot(1), v[1], -1);
                fbb.AddElement<int32_t>(slot(2), v[2], -1);
                fbb.AddElement<int32_t>(slot(3), v[3], -1);
                fbb.AddElement<int8_t>(slot(4), static_cast<int8_t>(v[4]), -1);
                fbb.AddElement<int32_t>(slot(5), 1, -1);
                fbb.AddElement<int32_t>(slot(6), 1, -1);
                break;
            case kPool2DOptions: // padding, stride_w, stride_h, filter_w, filter_h, activation
                fbb.AddElement<int8_t>(slot(0), static_cast<int8_t>(v[0]), -1);
                for (int k = 1; k <= 4; ++k) fbb.AddElement<int32_t>(slot(k), v[k], -1);
                fbb.AddElement<int8_t>(slot(5), static_cast<int8_t>(v[5]), -1);
                break;
            case kFullyConnectedOptions: // activation, weights_format DEFAULT, keep_num_dims false
                fbb.AddElement<int8_t>(slot(0), static_cast<int8_t>(v[0]), -1);
                fbb.AddElement<int8_t>(slot(1), 0, -1);
                break;
            case kSoftmaxOptions:
                fbb.AddElement<float>(slot(0), op.beta, -1.0f);
                break;
            case kConcatenationOptions: // axis, activation
                fbb.AddElement<int32_t>(slot(0), v[0], -1);
                fbb.AddElement<int8_t>(slot(1), static_cast<int8_t>(v[1]), -1);
                break;
            case kAddOptions:
            case kMulOptions:
            case kSubOptions:
            case kDivOptions: // activation
                fbb.AddElement<int8_t>(slot(0), static_cast<int8_t>(v[0]), -1);
                break;
            case kReshapeOptions:
                fbb.AddOffset(slot(0), newShape);
                break;
            case kResizeBilinearOptions: // align_corners, half_pixel_centers (slots 0 and 1 are unused)
                // A default of 2, which neither flag value equals, keeps both flags written even
                // when false.
                fbb.AddElement<uint8_t>(slot(2), static_cast<uint8_t>(v[0]), 2);
                fbb.AddElement<uint8_t>(slot(3), static_cast<uint8_t>(v[1]), 2);
                break;
            case kDepthToSpaceOptions: // block_size
                fbb.AddElement<int32_t>(slot(0), v[0], -1);
                break;
            default: break; // PadOptions and MaximumMinimumOptions have no fields
            }
            if (op.fields.empty()) options = TableOffset(fbb.EndTable(start));
        }
        // Position of this operator's code in codes, e.g. the third distinct operator gets index
        // 2.
        auto index = std::find(codes.begin(), codes.end(), op.op) - codes.begin();
        auto start = fbb.StartTable();
        // The 0xffffffff default keeps index 0 written.
        fbb.AddElement<uint32_t>(slot(0), static_cast<uint32_t>(index), 0xffffffffu);
        fbb.AddOffset(slot(1), inputs);
        fbb.AddOffset(slot(2), outputs);
        // The options type and table appear only for operators that have options.
        if (op.optionsType != 0) {
            fbb.AddElement<uint8_t>(slot(3), op.optionsType, 0);
            fbb.AddOffset(slot(4), options);
        }
        operators.push_back(TableOffset(fbb.EndTable(start)));
    }

    // The single subgraph holds tensors, inputs, outputs, operators and the name "main" at slots 0
    // to 4.
    auto tensorVector = fbb.CreateVector(tensors);
    auto inputVector = fbb.CreateVector(inputs_);
    auto outputVector = fbb.CreateVector(outputs_);
    auto operatorVector = fbb.CreateVector(operators);
    auto subgraphName = fbb.CreateString("main");
    auto start = fbb.StartTable();
    fbb.AddOffset(slot(0), tensorVector);
    fbb.AddOffset(slot(1), inputVector);
    fbb.AddOffset(slot(2), outputVector);
    fbb.AddOffset(slot(3), operatorVector);
    fbb.AddOffset(slot(4), subgraphName);
    std::vector<TableOffset> subgraphs{TableOffset(fbb.EndTable(start))};

    // Model table: version, operator codes, subgraphs, description and buffers, finished with the
    // file identifier TFL3 and copied out of the builder.
    auto codeVector = fbb.CreateVector(operatorCodes);
    auto subgraphVector = fbb.CreateVector(subgraphs);
    auto descriptionString = fbb.CreateString(description);
    auto bufferVector = fbb.CreateVector(buffers);
    start = fbb.StartTable();
    fbb.AddElement<uint32_t>(slot(0), 3, 0); // schema version 3
    fbb.AddOffset(slot(1), codeVector);
    fbb.AddOffset(slot(2), subgraphVector);
    fbb.AddOffset(slot(3), descriptionString);
    fbb.AddOffset(slot(4), bufferVector);
    fbb.Finish(TableOffset(fbb.EndTable(start)), "TFL3");
    return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

} // namespace ombrix::tools
