#pragma once
// TfLiteWriter: writes TensorFlow Lite flat buffers ("TFL3") with the flatbuffers library.
//
// No TensorFlow Lite schema is installed here, so the few tables we need are written by their
// field slots: Model, SubGraph, Tensor, Buffer, Operator, OperatorCode, the builtin options of
// the operators we use, and (for the converter's forms) QuantizationParameters and
// SparsityParameters. A graph is one subgraph of float32 tensors, whose constants may then be
// stored as the converter stores them (float16, sparse); constants carry their data in a
// buffer of their own (16-byte aligned), activations refer to the empty buffer 0.
//
//   TfLiteWriter w;
//   int in = w.addInput({1, 64, 64, 3}, "image");
//   int pooled = w.averagePool(in, 64, 64, 64, 64, "pooled");
//   int flat = w.reshape(pooled, {1, 3}, "flat");
//   int out = w.fullyConnected(flat, weights /* 2 x 3 */, bias, 2, "scores");
//   w.markOutput(out);
//   std::vector<uint8_t> bytes = w.finish();
//
// Every operator code is written into OperatorCode slot 0 (deprecated_builtin_code, int8) and
// slot 3 (builtin_code, int32): older readers, this Arm NN among them, read slot 0.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::tools {

class TfLiteWriter {
public:
    // Builtin operator codes of the TensorFlow Lite schema that the generators use.
    enum class Op : int32_t {
        Add = 0,
        AveragePool2D = 1,
        Concatenation = 2,
        Conv2D = 3,
        DepthwiseConv2D = 4,
        DepthToSpace = 5,
        Dequantize = 6,
        Floor = 8,
        FullyConnected = 9,
        Logistic = 14,
        MaxPool2D = 17,
        Mul = 18,
        Relu = 19,
        Relu6 = 21,
        Reshape = 22,
        ResizeBilinear = 23,
        Pad = 34,
        Softmax = 25,
        Tanh = 28,
        Sub = 41,
        Div = 42,
        Maximum = 55,
        Quantize = 114,
        Densify = 124,
        L2Normalization = 11,
        Gather = 36,
        SpaceToBatchND = 38,
        Transpose = 39,
        Mean = 40,
        Squeeze = 43,
        StridedSlice = 45,
        Exp = 47,
        Split = 49,
        Prelu = 54,
        Minimum = 57,
        Neg = 59,
        Slice = 65,
        Sin = 66,
        TransposeConv = 67,
        ExpandDims = 70,
        Sum = 74,
        Sqrt = 75,
        Rsqrt = 76,
        Pack = 83,
        Unpack = 88,
        ResizeNearestNeighbor = 97,
        LeakyRelu = 98,
        SquaredDifference = 99,
        Abs = 101,
        SplitV = 102,
        Elu = 111,
        HardSwish = 117,
    };

    // An options field written by slot: a 1-byte or 4-byte integer, a float, or an int32 vector.
    struct Field {
        enum class Kind { Byte, Int, Float, Ints } kind = Kind::Int;
        int slot = 0;
        int32_t value = 0;
        float real = 0.0f;
        std::vector<int32_t> list;
        static Field byte(int slot, int32_t v) { return {Kind::Byte, slot, v, 0.0f, {}}; }
        static Field integer(int slot, int32_t v) { return {Kind::Int, slot, v, 0.0f, {}}; }
        static Field number(int slot, float v) { return {Kind::Float, slot, 0, v, {}}; }
        static Field ints(int slot, std::vector<int32_t> v) { return {Kind::Ints, slot, 0, 0.0f, std::move(v)}; }
    };

    // How a sparse constant is stored: the traversal order of its n dimensions and k block
    // dimensions (n + k entries), the dimension each block dimension divides with its size, the
    // format of each level in traversal order (true: SPARSE_CSR), and the element type of the
    // index vectors (1 int32, 2 uint16, 3 uint8).
    struct SparseLayout {
        std::vector<int> traversalOrder;
        std::vector<int> blockMap;
        std::vector<int> blockSizes;
        std::vector<bool> sparseLevels;
        uint8_t indexType = 3;
    };

    enum class Activation : int8_t { None = 0, Relu = 1, Relu6 = 3 };
    enum class Padding : int8_t { Same = 0, Valid = 1 };

    TfLiteWriter();

    // Tensors. Shapes are NHWC for images. Each returns the new tensor's index.
    int addInput(const std::vector<int>& shape, const std::string& name);
    int addConstant(const std::vector<int>& shape, const std::vector<float>& values, const std::string& name);
    int addTensor(const std::vector<int>& shape, const std::string& name);
    void markOutput(int tensor);

    const std::vector<int>& shapeOf(int tensor) const { return tensors_.at(tensor).shape; }

    // Operators: each creates its output tensor (shape inferred) and returns its index.
    int conv2D(int input, const std::vector<float>& weights /* O x kh x kw x I */, const std::vector<float>& bias,
        int outChannels, int kernelH, int kernelW, int strideH, int strideW, Padding padding,
        Activation activation, const std::string& name);
    // weights: 1 x kh x kw x (channels x multiplier).
    int depthwiseConv2D(int input, const std::vector<float>& weights, const std::vector<float>& bias, int multiplier,
        int kernelH, int kernelW, int strideH, int strideW, Padding padding, Activation activation, const std::string& name);
    int averagePool(int input, int filterH, int filterW, int strideH, int strideW, const std::string& name,
        Padding padding = Padding::Valid, Activation activation = Activation::None);
    int maxPool(int input, int filterH, int filterW, int strideH, int strideW, Padding padding, const std::string& name);
    int reshape(int input, const std::vector<int>& shape, const std::string& name);
    // y = x W^T + b for x of shape [1, in] (or any shape of `in` elements); W is out x in.
    int fullyConnected(int input, const std::vector<float>& weights, const std::vector<float>& bias, int outputs,
        const std::string& name, Activation activation = Activation::None);
    // ADD, SUB, MUL, DIV, MAXIMUM; shapes of one rank, broadcasting dimensions of 1.
    int binary(Op op, int a, int b, const std::string& name);
    int unary(Op op, int input, const std::string& name);
    int softmax(int input, float beta, const std::string& name);
    int concatenate(const std::vector<int>& inputs, int axis, const std::string& name, Activation activation = Activation::None);
    // Zero padding: `before` and `after` elements per dimension.
    int pad(int input, const std::vector<int>& before, const std::vector<int>& after, const std::string& name);
    // Float to uint8 (asymmetric, scale and zero point): a model whose output is not float.
    int quantizeToUInt8(int input, float scale, int64_t zeroPoint, const std::string& name);
    // RESIZE_BILINEAR to height x width, and DEPTH_TO_SPACE.
    int resizeBilinear(int input, int height, int width, bool alignCorners, bool halfPixelCenters, const std::string& name);
    int depthToSpace(int input, int blockSize, const std::string& name);
    // The converter's RESHAPE: the shape as a constant int32 second input, no options table.
    int reshapeByInput(int input, const std::vector<int>& shape, const std::string& name);

    // The converter's compressed weights, in place of a float32 constant that operators read:
    // its values stored as float16 and turned back by DEQUANTIZE; or stored sparse (float32 or,
    // with `half`, float16) and expanded by DENSIFY (then DEQUANTIZE). The new operators come
    // first in the list; every reader of the constant reads their result instead. Values should
    // be exact in float16 where `half` is asked for, so that the model computes what it did.
    // Each returns the tensor that holds the stored values.
    int storeAsHalf(int constant);
    void storeAsSparse(int constant, const SparseLayout& layout, bool half);

    // For tests of quantised forms: a constant's raw bytes and element type, and a tensor's
    // quantisation (one scale per index of `axis` when there are several).
    void setData(int constant, const std::vector<uint8_t>& bytes, int8_t schemaType);
    void setQuantization(int tensor, const std::vector<float>& scales, const std::vector<int64_t>& zeroPoints, int axis);

    // A sparse constant's encoding as storeAsSparse wrote it, per level in traversal order:
    // dense size, or (sparse) segments and indices; open to change, for tests of readers.
    struct Sparsity {
        std::vector<int> traversalOrder, blockMap;
        std::vector<bool> sparse;
        std::vector<int> denseSize;
        std::vector<std::vector<int>> segments, indices;
        uint8_t indexType = 3;
    };
    Sparsity& sparsityOf(int tensor) { return tensors_.at(static_cast<size_t>(tensor)).sparsity.at(0); }
    // The tensor storeAsSparse last made for the stored values.
    int lastSparse() const { return lastSparse_; }
    std::vector<uint8_t>& bufferOf(int tensor) { return buffers_.at(static_cast<size_t>(tensors_.at(static_cast<size_t>(tensor)).buffer)); }

    // For tests of model readers: an operator without options over any tensor indices (in range
    // or not), with an output of the given shape; a tensor's declared shape or buffer index
    // changed after the fact, so that it disagrees with its data or its operator.
    int rawOperator(Op op, const std::vector<int>& inputs, const std::vector<int>& outputShape, const std::string& name);
    void setShape(int tensor, const std::vector<int>& shape) { tensors_.at(static_cast<size_t>(tensor)).shape = shape; }
    void setBuffer(int tensor, int buffer) { tensors_.at(static_cast<size_t>(tensor)).buffer = buffer; }
    void setType(int tensor, int8_t schemaType) { tensors_.at(static_cast<size_t>(tensor)).type = schemaType; }
    // Input `input` of the operator at `position` in the list becomes `tensor`.
    void setInput(size_t position, size_t input, int tensor) { operators_.at(position).inputs.at(input) = tensor; }

    // Any operator: its inputs (-1 for an omitted one), one output of each given shape, and an
    // options table of the schema's union type `optionsType` (0: none) holding `fields`. The
    // caller gives the output shapes; nothing is inferred or checked. Returns the outputs.
    std::vector<int> op(Op code, const std::vector<int>& inputs, const std::vector<std::vector<int>>& outputShapes, uint8_t optionsType,
        const std::vector<Field>& fields, const std::string& name);
    // A constant of int32 values (axes, bounds, sizes, indices).
    int addInt32Constant(const std::vector<int>& shape, const std::vector<int32_t>& values, const std::string& name);

    // The serialised model, identifier "TFL3".
    std::vector<uint8_t> finish(const std::string& description) const;

private:
    struct Tensor {
        std::vector<int> shape;
        int buffer = 0;
        std::string name;
        int8_t type = 0; // the schema's TensorType: 0 float32, 1 float16, 2 int32, 3 uint8, 9 int8
        std::vector<float> scales;
        std::vector<int64_t> zeroPoints;
        int quantizedDimension = 0;
        std::vector<Sparsity> sparsity; // none or one
    };
    struct Operator {
        Operator(Op code, std::vector<int> in, std::vector<int> out, uint8_t type, std::vector<int32_t> values, float b)
            : op(code), inputs(std::move(in)), outputs(std::move(out)), optionsType(type), ints(std::move(values)), beta(b)
        {
        }
        Op op;
        std::vector<int> inputs;
        std::vector<int> outputs;
        // Builtin options as the union type of the schema and the few numbers they need.
        uint8_t optionsType = 0;
        std::vector<int32_t> ints;
        float beta = 1.0f;
        std::vector<Field> fields; // for op(): written as they stand
    };

    int addOperator(Operator op, const std::vector<int>& outputShape, const std::string& name);
    // A new constant of raw bytes; a load-time operator placed first, reading `from` into a new
    // tensor of `type`; every later reader of `constant` then reads `to`.
    int addRawConstant(const std::vector<int>& shape, std::vector<uint8_t> bytes, int8_t type, const std::string& name);
    int prependOperator(Op op, int from, int8_t type, const std::vector<int>& shape, const std::string& name);
    void redirect(int constant, int to);
    std::vector<float> valuesOf(int constant) const;

    std::vector<Tensor> tensors_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<Operator> operators_;
    size_t loadTimeOperators_ = 0; // DEQUANTIZE and DENSIFY of constants, placed first
    int lastSparse_ = -1;
    std::vector<int> inputs_;
    std::vector<int> outputs_;
};

} // namespace ombrix::tools
