#pragma once
// tflite::xnnpack::Graph: a TensorFlow Lite model read into graph nodes, with every shape
// checked: nodes that XNNPACK's subgraph API defines, and nodes that the runner's own float
// kernels run (FloatKernels.hpp) where the packaged XNNPACK has no operator. The XNNPACK backend
// (XnnpackBackend.cpp) runs them as partitions; this reader calls nothing of XNNPACK, so it can
// be tested and fuzzed on its own.
//
//   std::string why;
//   std::optional<xnnpack::Graph> g = xnnpack::ReadGraph(bytes, size, &why);
//   if (!g) { /* why: "operator 3 (SPACE_TO_BATCH_ND) is not covered", "tensor 7 is not float32", ... */ }
//
// What it reads: the first subgraph of a "TFL3" flat buffer (4-byte aligned), float32 tensors
// of up to 6 dimensions (parameter inputs int32 or int64 constants), and these operators:
//   - as XNNPACK nodes: CONV_2D, DEPTHWISE_CONV_2D, TRANSPOSE_CONV (a deconvolution; SAME
//     padding crops evenly, an output up to stride - 1 larger is an adjustment), FULLY_CONNECTED
//     (keep_num_dims too), ADD, SUB, MUL, DIV, MAXIMUM, MINIMUM, SQUARED_DIFFERENCE (NumPy
//     broadcasting), PRELU (a constant per-channel slope over an image is XNNPACK's PReLU, any
//     other slope max(x, 0) + slope x min(x, 0), exactly), LEAKY_RELU, HARD_SWISH, ELU, ABS, NEG,
//     FLOOR, SQRT, RSQRT (a square root, then 1 divided by it), AVERAGE_POOL_2D, MAX_POOL_2D, MEAN
//     over height and width of an image (global average pooling, reshaped without keep_dims),
//     RESHAPE (its shape from the options, a constant second input or the output itself),
//     SQUEEZE and EXPAND_DIMS (reshapes), CONCATENATION, PAD, LOGISTIC, SOFTMAX, RELU, RELU6,
//     RESIZE_BILINEAR (align_corners or half_pixel_centers or neither) and DEPTH_TO_SPACE, with
//     fused activations NONE, RELU, RELU_N1_TO_1 and RELU6;
//   - as own-kernel nodes: TANH, EXP, L2_NORMALIZATION (last axis, no fused activation), MEAN and
//     SUM over any other axes (keep_dims either way), RESIZE_NEAREST_NEIGHBOR (align_corners,
//     half_pixel_centers), and as strided copies STRIDED_SLICE (begin, end and shrink-axis masks,
//     negative bounds and strides, fewer bounds than dimensions; no ellipsis or new-axis masks,
//     no offsets), SLICE, TRANSPOSE, SPLIT, SPLIT_V, PACK, UNPACK and GATHER (constant indices,
//     no batch dimensions).
// The converter's compressed weights are worked out once, here: DEQUANTIZE of a float16 constant
// becomes a float32 constant, and DENSIFY of a sparse constant (float32 or float16) its dense
// form. Anything else is refused with a reason, never guessed at: another operator or element
// type, weights or parameters that are not constants, a buffer whose size disagrees with its
// tensor's shape, sparsity that does not decode, a shape that disagrees with what its operator
// computes, an axis, bound, count or index out of range, an empty slice, a tensor written twice
// or read before it is written, more than kMaxElements floats in all. Reading never goes outside
// [data, data + size). Reasons name operators and tensors by index and quote no model bytes.
//
// The nodes are XNNPACK's own: TensorFlow Lite's SAME padding becomes explicit padding, RELU and
// RELU6 become clamps, LOGISTIC a sigmoid, a softmax with beta other than 1 a multiplication
// first, and a concatenation (XNNPACK has none here) zero padding of each input to the output's
// shape followed by additions, which is exact. Extra tensors that the lowering needs come after
// the model's own, so a model tensor keeps its index. Constants are copied out of the model.
// Operators whose results reach no output are left out; an own-kernel node with several outputs
// (SPLIT, UNPACK) stays while any of them is needed.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tflite::xnnpack {

// The most floats that all tensors of a graph together may hold (256 MiB): far above a face
// model's few megabytes, low enough that a hostile shape cannot make XNNPACK allocate much.
constexpr size_t kMaxElements = size_t{1} << 26;

struct GraphTensor {
    std::vector<size_t> dims;
    std::string name;
    int constant = -1; // index into Graph::constants, or -1 for a value computed at run time
};

struct GraphNode {
    enum class Kind {
        Convolution,
        DepthwiseConvolution,
        FullyConnected,
        Add,
        Subtract,
        Multiply,
        Divide,
        Maximum,
        AveragePooling,
        GlobalAveragePooling,
        MaxPooling,
        Reshape,
        Pad,
        Sigmoid,
        Softmax,
        Clamp,
        ResizeBilinear,
        DepthToSpace,
        Minimum,
        SquaredDifference,
        Prelu,
        LeakyRelu,
        HardSwish,
        Elu,
        Abs,
        Negate,
        Floor,
        SquareRoot,
        Deconvolution,
        // Run by the runner's own float kernels (FloatKernels.hpp), between XNNPACK partitions.
        Tanh,
        Exp,
        Copy,
        Reduce,
        ResizeNearest,
        L2Normalize,
    };
    // One strided copy: the elements of a box of `dims` read from tensor `from` at
    // fromOffset + sum(i_k * fromStrides[k]) and written to tensor `to` at
    // toOffset + sum(i_k * toStrides[k]). Slices, transposes, splits, packs and gathers are lists
    // of these.
    struct CopyBox {
        int from = -1, to = -1;
        std::vector<size_t> dims;
        ptrdiff_t fromOffset = 0;
        std::vector<ptrdiff_t> fromStrides;
        size_t toOffset = 0;
        std::vector<size_t> toStrides;
    };
    Kind kind = Kind::Clamp;
    int32_t builtinCode = -1;   // the model operator it came from, for messages
    std::vector<int> inputs;    // tensor indices
    int output = -1;
    std::vector<int> moreOutputs; // a Copy's further outputs (SPLIT, UNPACK)
    float outputMin = -std::numeric_limits<float>::infinity();
    float outputMax = std::numeric_limits<float>::infinity();
    // Windows (convolutions, pooling).
    uint32_t padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;
    uint32_t kernelHeight = 1, kernelWidth = 1, strideHeight = 1, strideWidth = 1;
    uint32_t dilationHeight = 1, dilationWidth = 1;
    uint32_t groups = 1, depthMultiplier = 1;
    size_t groupInputChannels = 0, groupOutputChannels = 0;
    // Fully connected: flatten the input to [elements / inputs, inputs].
    bool flatten = true;
    // Pad: elements before and after, per dimension.
    std::vector<size_t> before, after;
    // Resize bilinear: TensorFlow Lite's sampling (half-pixel centres, aligned corners, or the
    // legacy neither). The output size is the output tensor's.
    bool alignCorners = false, halfPixelCenters = false;
    // Depth to space.
    uint32_t blockSize = 1;
    // Leaky ReLU's negative slope, ELU's alpha.
    float alpha = 1.0f;
    // Deconvolution: rows and columns added after the bottom and right edge.
    uint32_t adjustmentHeight = 0, adjustmentWidth = 0;
    // Copy.
    std::vector<CopyBox> copies;
    // Reduce: the input's dimensions, which of them are summed, and whether the sum is divided
    // by the count (MEAN) or not (SUM).
    std::vector<size_t> reduceDims;
    std::vector<bool> reduced;
    bool mean = false;
};

// Whether XNNPACK runs a node of this kind; the others run on the runner's own kernels.
bool RunsOnXnnpack(GraphNode::Kind kind);

struct Graph {
    std::vector<GraphTensor> tensors;
    // Constant data, each with slack after the end for kernels that read ahead.
    std::vector<std::vector<float>> constants;
    std::vector<GraphNode> nodes;
    std::vector<int> inputs;
    std::vector<int> outputs;
    size_t modelTensors = 0; // tensors [0, modelTensors) are the model's own
};

// Floats of slack after every constant and every buffer handed to XNNPACK: its kernels may read
// (never write) up to 16 bytes past the end.
constexpr size_t kSlackFloats = 4;

// The graph, or nullopt and a reason (when `reason` is not null).
std::optional<Graph> ReadGraph(const uint8_t* data, size_t size, std::string* reason);

} // namespace tflite::xnnpack
