// The operators of converted float vision models, each in a model made with the project's writer,
// against the official TensorFlow Lite interpreter (tools/tflite-reference, see
// OfficialInterpreter.hpp) on its ramp and constant inputs: run as hosts get it ("auto"), every
// model must take the fast path, whether XNNPACK defines the operator or the runner's own kernel
// runs it between XNNPACK partitions. Broadcasting shapes and edge options (negative axes,
// strides other than 1, masks, keep_dims false) are rows of the tables. Without the pinned npm
// packages (scripts/setup-deps) the comparisons skip and say so.
//
// Malformed forms of the same operators are refused with a reason by the fast path's reader,
// and never crash.

#include "tests/nvliveness_sdk/OfficialInterpreter.hpp"
#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/ModelChecker.hpp"
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"
#include "tools/ConvertedOperatorsModel.hpp"
#include "tools/TfLiteWriter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrix::test::randomValues;
using ombrix::tools::TfLiteWriter;
using tflite::InferenceBackend;
using Op = TfLiteWriter::Op;
using F = TfLiteWriter::Field;
using Shape = std::vector<int>;

// Union type numbers of the options tables the cases write.
enum Options : uint8_t {
    // kNone is written for operators whose options table is left out, such as ABS and the PRELU
    // rows.
    kNone = 0,
    kFullyConnected = 8,
    kL2Norm = 12,
    kGather = 23,
    kReducer = 27,
    kSqueeze = 30,
    kStridedSlice = 32,
    kSplit = 35,
    kMaximumMinimum = 39,
    kTransposeConv = 49,
    kPack = 59,
    kUnpack = 64,
    kResizeNearest = 74,
    kLeakyRelu = 75,
    kSquaredDifference = 76,
    kSplitV = 79,
};

// Product of the dimensions; an empty shape, meaning a scalar, gives 1.
int count(const Shape& s) { return std::accumulate(s.begin(), s.end(), 1, std::multiplies<int>()); }

// Fills a shape with as many values as it holds, drawn in -1.5 to 1.5 and fixed by the seed, so
// each model's constants are the same on every run and the reference cache key stays stable.
std::vector<float> values(const Shape& s, uint32_t seed) { return randomValues(static_cast<size_t>(count(s)), seed, -1.5f, 1.5f); }

// A model: the writer with its inputs made; `build` adds the operators and marks the outputs.
struct Case {
    const char* name;
    std::function<void(TfLiteWriter&)> build;
    // When set, whole supplies the entire model bytes and build is not used.
    std::vector<uint8_t> (*whole)() = nullptr; // a model made elsewhere, in place of `build`
};

// A fresh writer per call; finish takes the case name, so every case produces its own complete
// model.
std::vector<uint8_t> bytesOf(const Case& c)
{
    if (c.whole != nullptr) return c.whole();
    TfLiteWriter w;
    c.build(w);
    return w.finish(c.name);
}

// Lets googletest print a Case parameter by its name instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// One operator over one input of `shape` (and constant or further inputs the builder makes).
Case single(const char* name, Shape shape, std::function<std::vector<int>(TfLiteWriter&, int)> op)
{
    // shape and op are captured by value, so the lambda stays valid after single returns; the
    // cases are kept in a static table and built later.
    return {name, [shape, op](TfLiteWriter& w) {
                int x = w.addInput(shape, "x");
                for (int out : op(w, x)) w.markOutput(out);
            }};
}

// Always uses a 1x4x5x3 input. A scale other than 1 adds a MUL by a 1x1x1x1 constant and a shift
// other than 0 adds an ADD, so a default row holds only the operator. Floor with scale 3 and shift
// 0.25 maps -1.5 to 1.5 onto -4.25 to 4.75.
Case unary(const char* name, Op code, uint8_t options, std::vector<F> fields, float scale = 1.0f, float shift = 0.0f)
{
    return single(name, {1, 4, 5, 3}, [=](TfLiteWriter& w, int x) {
        int in = x;
        if (scale != 1.0f) in = w.binary(Op::Mul, in, w.addConstant({1, 1, 1, 1}, {scale}, "scale"), "scaled");
        if (shift != 0.0f) in = w.binary(Op::Add, in, w.addConstant({1, 1, 1, 1}, {shift}, "shift"), "shifted");
        return w.op(code, {in}, {w.shapeOf(x)}, options, fields, "y");
    });
}

// |x| + 0.25: inputs in the domain of square roots.
int positive(TfLiteWriter& w, int x)
{
    // ABS, then ADD of a 0.25 constant with one 1-sized dimension per input dimension, which gives
    // a 1x1x1x1 constant for a 1x4x5x3 input. Every value is at least 0.25, so SQRT and RSQRT only
    // see positive inputs.
    int a = w.op(Op::Abs, {x}, {w.shapeOf(x)}, 0, {}, "abs")[0];
    return w.binary(Op::Add, a, w.addConstant(Shape(w.shapeOf(x).size(), 1), {0.25f}, "quarter"), "positive");
}

// Aligns the shapes from the right, treats a missing dimension as 1 and takes the larger size at
// each position: 2x1x3x1x2 and 3x4x1 give 2x1x3x4x2. It does not check that the two shapes are
// compatible.
Shape broadcastShape(const Shape& a, const Shape& b)
{
    Shape y(std::max(a.size(), b.size()), 1);
    for (size_t k = 0; k < y.size(); ++k) {
        const int da = k < a.size() ? a[a.size() - 1 - k] : 1, db = k < b.size() ? b[b.size() - 1 - k] : 1;
        y[y.size() - 1 - k] = std::max(da, db);
    }
    return y;
}

// A binary operator over an input of shape `a` and, for `bConstant`, a constant of shape `b`,
// else a second input.
Case binary(const char* name, Op code, uint8_t options, Shape a, Shape b, bool bConstant)
{
    // A constant b is seeded with 7. The output is declared with the broadcast shape, and no
    // option fields are written.
    return {name, [=](TfLiteWriter& w) {
                int x = w.addInput(a, "a");
                int y = bConstant ? w.addConstant(b, values(b, 7), "b") : w.addInput(b, "b");
                w.markOutput(w.op(code, {x, y}, {broadcastShape(a, b)}, options, {}, "y")[0]);
            }};
}

Case reduce(const char* name, Op code, Shape x, std::vector<int32_t> axes, bool keep, Shape out)
{
    return single(name, x, [=](TfLiteWriter& w, int in) {
        // The axes go in as an int32 constant; keep_dims is option byte 0, and out is the shape
        // the caller declares for that choice.
        int a = w.addInt32Constant({static_cast<int>(axes.size())}, axes, "axes");
        return w.op(code, {in, a}, {out}, kReducer, {F::byte(0, keep ? 1 : 0)}, "y");
    });
}

Case stridedSlice(const char* name, std::vector<int32_t> begin, std::vector<int32_t> end, std::vector<int32_t> strides, int beginMask,
    int endMask, int shrinkMask, Shape out)
{
    // Always slices a 2x6x5x4 input. Option fields 0, 1 and 4 carry the begin, end and shrink
    // masks, and fields 2 and 3 are written as 0; the malformed table shows that setting field 2
    // is refused by the fast path's reader.
    return single(name, {2, 6, 5, 4}, [=](TfLiteWriter& w, int in) {
        const int n = static_cast<int>(begin.size());
        int b = w.addInt32Constant({n}, begin, "begin"), e = w.addInt32Constant({n}, end, "end"), s = w.addInt32Constant({n}, strides, "strides");
        return w.op(Op::StridedSlice, {in, b, e, s}, {out}, kStridedSlice,
            {F::integer(0, beginMask), F::integer(1, endMask), F::integer(2, 0), F::integer(3, 0), F::integer(4, shrinkMask)}, "y");
    });
}

Case transposeConv(const char* name, Shape input, int outChannels, int kernel, int stride, int padding, Shape out, bool bias)
{
    return single(name, input, [=](TfLiteWriter& w, int in) {
        // Filters are laid out output channels x kernel x kernel x input channels, taking the
        // input channel count from input[3].
        const Shape filter{outChannels, kernel, kernel, input[3]};
        int shape = w.addInt32Constant({4}, {out[0], out[1], out[2], out[3]}, "output_shape");
        int weights = w.addConstant(filter, values(filter, 3), "weights");
        // The inputs go in the order output shape, weights, data, with the bias appended only when
        // asked for.
        std::vector<int> inputs{shape, weights, in};
        if (bias) inputs.push_back(w.addConstant({outChannels}, values({outChannels}, 5), "bias"));
        // Option fields: the padding byte (0 in the rows named Same, 1 in those named Valid), then
        // the stride twice, then a zero byte. For example, the valid row with stride 2, kernel 3
        // and input 4 declares (4 - 1) * 2 + 3 = 9.
        return w.op(Op::TransposeConv, inputs, {out}, kTransposeConv,
            {F::byte(0, padding), F::integer(1, stride), F::integer(2, stride), F::byte(3, 0)}, "y");
    });
}

Case resizeNearest(const char* name, int h, int w, bool align, bool half)
{
    // Resizes a 1x3x4x2 input to h by w, with option bytes 0 and 1 set from align and half.
    return single(name, {1, 3, 4, 2}, [=](TfLiteWriter& wr, int in) {
        int size = wr.addInt32Constant({2}, {h, w}, "size");
        return wr.op(Op::ResizeNearestNeighbor, {in, size}, {{1, h, w, 2}}, kResizeNearest,
            {F::byte(0, align ? 1 : 0), F::byte(1, half ? 1 : 0)}, "y");
    });
}

const Case kCases[] = {
    // Element-wise, with TensorFlow Lite's broadcasting.
    binary("MinimumSameShape", Op::Minimum, kMaximumMinimum, {1, 4, 5, 3}, {1, 4, 5, 3}, false),
    binary("MinimumPerChannel", Op::Minimum, kMaximumMinimum, {1, 4, 5, 3}, {3}, true),
    binary("MinimumBothWays", Op::Minimum, kMaximumMinimum, {1, 4, 1, 3}, {1, 1, 5, 1}, false),
    binary("MinimumLowerRank", Op::Minimum, kMaximumMinimum, {2, 1, 3, 1, 2}, {3, 4, 1}, false),
    binary("SquaredDifferenceSameShape", Op::SquaredDifference, kSquaredDifference, {1, 4, 5, 3}, {1, 4, 5, 3}, true),
    binary("SquaredDifferencePerRow", Op::SquaredDifference, kSquaredDifference, {1, 4, 5, 3}, {1, 4, 1, 1}, true),
    binary("SquaredDifferenceBothWays", Op::SquaredDifference, kSquaredDifference, {4, 1}, {1, 6}, true),
    binary("PreluPerChannel", Op::Prelu, kNone, {1, 4, 5, 3}, {1, 1, 3}, true),
    binary("PreluFlatSlope", Op::Prelu, kNone, {1, 4, 5, 3}, {3}, true),
    binary("PreluPerRow", Op::Prelu, kNone, {1, 4, 5, 3}, {1, 4, 1, 1}, true),
    binary("PreluSlopeInput", Op::Prelu, kNone, {1, 4, 5, 3}, {1, 1, 5, 1}, false),
    binary("PreluOnRows", Op::Prelu, kNone, {2, 6}, {6}, true),
    unary("LeakyRelu", Op::LeakyRelu, kLeakyRelu, {F::number(0, 0.2f)}),
    unary("HardSwish", Op::HardSwish, kNone, {}, 5.0f),
    unary("Elu", Op::Elu, kNone, {}, 3.0f),
    unary("Tanh", Op::Tanh, kNone, {}, 3.0f),
    unary("Exp", Op::Exp, kNone, {}, 3.0f),
    unary("Abs", Op::Abs, kNone, {}),
    unary("Neg", Op::Neg, kNone, {}),
    unary("Floor", Op::Floor, kNone, {}, 3.0f, 0.25f),
    single("Sqrt", {1, 4, 5, 3}, [](TfLiteWriter& w, int x) { return w.op(Op::Sqrt, {positive(w, x)}, {w.shapeOf(x)}, 0, {}, "y"); }),
    single("Rsqrt", {1, 4, 5, 3}, [](TfLiteWriter& w, int x) { return w.op(Op::Rsqrt, {positive(w, x)}, {w.shapeOf(x)}, 0, {}, "y"); }),
    // Reductions.
    reduce("MeanOverImageKept", Op::Mean, {2, 4, 5, 3}, {1, 2}, true, {2, 1, 1, 3}),
    reduce("MeanOverImage", Op::Mean, {2, 4, 5, 3}, {2, 1}, false, {2, 3}),
    reduce("MeanLastAxisNegative", Op::Mean, {2, 4, 5, 3}, {-1}, true, {2, 4, 5, 1}),
    reduce("MeanOuterAxes", Op::Mean, {2, 4, 5, 3}, {0, 3}, false, {4, 5}),
    reduce("MeanRepeatedAxis", Op::Mean, {2, 4, 5, 3}, {-3, 1}, false, {2, 5, 3}),
    reduce("SumOverImage", Op::Sum, {2, 4, 5, 3}, {1, 2}, true, {2, 1, 1, 3}),
    reduce("SumLastAxis", Op::Sum, {2, 4, 5, 3}, {-1}, false, {2, 4, 5}),
    reduce("SumAllButOne", Op::Sum, {2, 4, 5, 3}, {0, 1, 3}, false, {5}),
    single("MeanOfEverythingIntoXnnpack", {2, 3},
        [](TfLiteWriter& w, int x) {
            // MEAN over both axes of a 2x3 input with keep_dims off gives a scalar, which is
            // declared with the empty shape {}.
            int all = w.op(Op::Mean, {x, w.addInt32Constant({2}, {0, 1}, "axes")}, {{}}, kReducer, {F::byte(0, 0)}, "mean")[0];
            // The scalar is reshaped to 1x1 so that MUL can broadcast it over x; both the product
            // and the scalar are outputs, so a rank-0 tensor reaches the outputs too.
            return std::vector<int>{w.binary(Op::Mul, x, w.reshape(all, {1, 1}, "mean/2d"), "scaled"), all};
        }),
    // Shapes.
    single("SqueezeAllOnes", {1, 4, 1, 3}, [](TfLiteWriter& w, int x) { return w.op(Op::Squeeze, {x}, {{4, 3}}, kSqueeze, {}, "y"); }),
    single("SqueezeToAScalar", {1, 1}, [](TfLiteWriter& w, int x) { return w.op(Op::Squeeze, {x}, {{}}, kSqueeze, {}, "y"); }),
    single("SqueezeNegativeAxis", {1, 4, 1, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::Squeeze, {x}, {{1, 4, 3}}, kSqueeze, {F::ints(0, {-2})}, "y"); }),
    single("ExpandDimsFront", {4, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::ExpandDims, {x, w.addInt32Constant({1}, {0}, "axis")}, {{1, 4, 3}}, 0, {}, "y"); }),
    single("ExpandDimsNegative", {4, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::ExpandDims, {x, w.addInt32Constant({1}, {-1}, "axis")}, {{4, 3, 1}}, 0, {}, "y"); }),
    // Slices: strides other than 1, negative bounds and strides, masks, shrinking, clamping.
    stridedSlice("StridedSliceStepTwo", {0, 1, 0, 0}, {2, 5, 5, 4}, {1, 2, 1, 1}, 0, 0, 0, {2, 2, 5, 4}),
    stridedSlice("StridedSliceNegativeBounds", {1, -5, 0, -3}, {2, -1, 5, -1}, {1, 1, 1, 1}, 0, 0, 0, {1, 4, 5, 2}),
    stridedSlice("StridedSliceBackwards", {0, 5, 4, 0}, {2, 0, 0, 4}, {1, -2, -1, 1}, 0b0001, 0, 0, {2, 3, 4, 4}),
    stridedSlice("StridedSliceMasks", {9, 9, 1, 9}, {0, 0, 4, 0}, {1, 1, 1, 1}, 0b1011, 0b1011, 0, {2, 6, 3, 4}),
    stridedSlice("StridedSliceShrink", {1, 2, 0, 0}, {2, 3, 5, 4}, {1, 1, 1, 1}, 0, 0, 0b0011, {5, 4}),
    stridedSlice("StridedSliceShrinkNegative", {0, -1, 0, 0}, {2, 0, 5, 4}, {1, 1, 1, 1}, 0, 0, 0b0010, {2, 5, 4}),
    stridedSlice("StridedSliceFewerBounds", {0, 1}, {2, 4}, {1, 1}, 0, 0, 0, {2, 3, 5, 4}),
    stridedSlice("StridedSliceClamped", {0, 0, 0, 0}, {2, 100, 5, 4}, {1, 3, 2, 1}, 0, 0, 0, {2, 2, 3, 4}),
    single("Slice", {2, 6, 5, 4},
        [](TfLiteWriter& w, int x) {
            // A size of -1 takes the rest of the dimension: 6 - 1 = 5, which is why the output is
            // 2x5x2x3.
            return w.op(Op::Slice, {x, w.addInt32Constant({4}, {0, 1, 2, 1}, "begin"), w.addInt32Constant({4}, {2, -1, 2, 3}, "size")},
                {{2, 5, 2, 3}}, 0, {}, "y");
        }),
    single("TransposeToChannelsFirst", {2, 6, 5, 4},
        [](TfLiteWriter& w, int x) { return w.op(Op::Transpose, {x, w.addInt32Constant({4}, {0, 3, 1, 2}, "perm")}, {{2, 4, 6, 5}}, 0, {}, "y"); }),
    single("TransposeReversed", {2, 6, 5},
        [](TfLiteWriter& w, int x) { return w.op(Op::Transpose, {x, w.addInt32Constant({3}, {2, 1, 0}, "perm")}, {{5, 6, 2}}, 0, {}, "y"); }),
    single("SplitLastAxis", {2, 6, 5, 4},
        [](TfLiteWriter& w, int x) {
            // SPLIT takes the axis first, as a scalar constant (shape {}); 4 channels in 2 splits
            // give 2 channels per output.
            return w.op(Op::Split, {w.addInt32Constant({}, {3}, "axis"), x}, {{2, 6, 5, 2}, {2, 6, 5, 2}}, kSplit, {F::integer(0, 2)}, "y");
        }),
    single("SplitNegativeAxis", {2, 6, 5, 4},
        [](TfLiteWriter& w, int x) {
            // Axis -3 on rank 4 is axis 1, and its 6 rows in 3 splits give 2 rows per output.
            return w.op(Op::Split, {w.addInt32Constant({1}, {-3}, "axis"), x}, {{2, 2, 5, 4}, {2, 2, 5, 4}, {2, 2, 5, 4}}, kSplit,
                {F::integer(0, 3)}, "y");
        }),
    single("SplitVWithStretch", {2, 6, 5, 4},
        [](TfLiteWriter& w, int x) {
            // SPLIT_V takes the data first; the -1 size stretches to 6 - 1 - 2 = 3 along axis 1.
            return w.op(Op::SplitV, {x, w.addInt32Constant({3}, {1, -1, 2}, "sizes"), w.addInt32Constant({}, {1}, "axis")},
                {{2, 1, 5, 4}, {2, 3, 5, 4}, {2, 2, 5, 4}}, kSplitV, {F::integer(0, 3)}, "y");
        }),
    {"PackFront", [](TfLiteWriter& w) {
         // Fields 0 and 1 are the value count and the axis: two 3x4 inputs stacked on axis 0 give
         // 2x3x4.
         int a = w.addInput({3, 4}, "a"), b = w.addInput({3, 4}, "b");
         w.markOutput(w.op(Op::Pack, {a, b}, {{2, 3, 4}}, kPack, {F::integer(0, 2), F::integer(1, 0)}, "y")[0]);
     }},
    {"PackNegativeAxisWithConstant", [](TfLiteWriter& w) {
         int a = w.addInput({3, 4}, "a");
         int b = w.addConstant({3, 4}, values({3, 4}, 9), "b");
         // The same input appears twice next to a constant; axis -1 adds a new last axis of 3,
         // giving 3x4x3.
         w.markOutput(w.op(Op::Pack, {a, b, a}, {{3, 4, 3}}, kPack, {F::integer(0, 3), F::integer(1, -1)}, "y")[0]);
     }},
    single("UnpackMiddle", {2, 3, 4},
        [](TfLiteWriter& w, int x) {
            // Unpacking axis 1 of 2x3x4 gives three 2x4 outputs, and num is set to 3 to match.
            return w.op(Op::Unpack, {x}, {{2, 4}, {2, 4}, {2, 4}}, kUnpack, {F::integer(0, 3), F::integer(1, 1)}, "y");
        }),
    single("UnpackNegativeAxis", {2, 3, 4},
        [](TfLiteWriter& w, int x) {
            // Axis -1 is the last axis, of 4, so there are four 2x3 outputs.
            return w.op(Op::Unpack, {x}, {{2, 3}, {2, 3}, {2, 3}, {2, 3}}, kUnpack, {F::integer(0, 4), F::integer(1, -1)}, "y");
        }),
    single("GatherRows", {5, 4},
        [](TfLiteWriter& w, int x) { return w.op(Op::Gather, {x, w.addInt32Constant({3}, {4, 0, 2}, "indices")}, {{3, 4}}, kGather, {F::integer(0, 0)}, "y"); }),
    single("GatherMatrixOfIndices", {2, 5, 4},
        [](TfLiteWriter& w, int x) {
            // A 2x2 matrix of indices on axis 1 of 2x5x4 takes the place of that axis: 2x(2x2)x4.
            return w.op(Op::Gather, {x, w.addInt32Constant({2, 2}, {3, 0, 1, 1}, "indices")}, {{2, 2, 2, 4}}, kGather, {F::integer(0, 1)}, "y");
        }),
    single("GatherNegativeAxis", {2, 5, 4},
        [](TfLiteWriter& w, int x) {
            // Axis -1 gathers along the last axis of 4, and the repeated index 3 appears twice in
            // the output.
            return w.op(Op::Gather, {x, w.addInt32Constant({3}, {0, 3, 3}, "indices")}, {{2, 5, 3}}, kGather, {F::integer(0, -1)}, "y");
        }),
    // Upsampling.
    transposeConv("TransposeConvSameStrideTwo", {1, 4, 4, 3}, 2, 3, 2, 0, {1, 8, 8, 2}, false),
    transposeConv("TransposeConvValidStrideTwo", {1, 4, 4, 3}, 2, 3, 2, 1, {1, 9, 9, 2}, true),
    transposeConv("TransposeConvSameStrideOne", {1, 4, 5, 3}, 4, 3, 1, 0, {1, 4, 5, 4}, true),
    transposeConv("TransposeConvSameOddOutput", {1, 4, 4, 3}, 2, 4, 2, 0, {1, 7, 7, 2}, false),
    transposeConv("TransposeConvValidLarger", {1, 3, 3, 2}, 2, 2, 3, 1, {1, 10, 10, 2}, true),
    resizeNearest("ResizeNearestUp", 6, 8, false, false),
    resizeNearest("ResizeNearestUnevenUp", 5, 7, false, false),
    resizeNearest("ResizeNearestAlignCorners", 5, 7, true, false),
    resizeNearest("ResizeNearestHalfPixel", 5, 7, false, true),
    resizeNearest("ResizeNearestDown", 2, 3, false, true),
    single("L2NormalizationImage", {1, 4, 5, 3}, [](TfLiteWriter& w, int x) { return w.op(Op::L2Normalization, {x}, {{1, 4, 5, 3}}, kL2Norm, {F::byte(0, 0)}, "y"); }),
    single("L2NormalizationRows", {2, 6}, [](TfLiteWriter& w, int x) { return w.op(Op::L2Normalization, {x}, {{2, 6}}, kL2Norm, {}, "y"); }),
    single("FullyConnectedKeepNumDims", {2, 3, 4},
        [](TfLiteWriter& w, int x) {
            int weights = w.addConstant({5, 4}, values({5, 4}, 11), "weights"), bias = w.addConstant({5}, values({5}, 12), "bias");
            // Option byte 2 set to 1 keeps the leading 2x3 dimensions, so the 5 outputs of each
            // row give a declared 2x3x5.
            return w.op(Op::FullyConnected, {x, weights, bias}, {{2, 3, 5}}, kFullyConnected,
                {F::byte(0, 0), F::byte(1, 0), F::byte(2, 1)}, "y");
        }),
    // Own kernels at the start, the middle and the end, and an output taken from the middle of
    // an XNNPACK partition (the convolution, which the PRELU after it reads too).
    {"MixedPartitions", [](TfLiteWriter& w) {
         // TANH feeds a 3x3 convolution with 4 outputs and same padding.
         int x = w.addInput({1, 8, 8, 3}, "image");
         int t = w.op(Op::Tanh, {x}, {{1, 8, 8, 3}}, 0, {}, "tanh")[0];
         int conv = w.conv2D(t, values({4, 3, 3, 3}, 21), values({4}, 22), 4, 3, 3, 1, 1, TfLiteWriter::Padding::Same,
             TfLiteWriter::Activation::None, "conv");
         // The PRELU slope of 1x1x4 broadcasts over the convolution's 4 channels.
         int p = w.op(Op::Prelu, {conv, w.addConstant({1, 1, 4}, {0.1f, 0.2f, 0.3f, 0.4f}, "slope")}, {{1, 8, 8, 4}}, 0, {}, "prelu")[0];
         // The two transposes cancel each other: to channels-first and back to 1x8x8x4, so the ADD
         // below combines the transposed PRELU result with the raw convolution.
         int nchw = w.op(Op::Transpose, {p, w.addInt32Constant({4}, {0, 3, 1, 2}, "perm")}, {{1, 4, 8, 8}}, 0, {}, "nchw")[0];
         int back = w.op(Op::Transpose, {nchw, w.addInt32Constant({4}, {0, 2, 3, 1}, "perm back")}, {{1, 8, 8, 4}}, 0, {}, "nhwc")[0];
         int sum = w.binary(Op::Add, back, conv, "sum");
         // MEAN over height and width with keep_dims off leaves 1x4, which EXP then takes.
         int mean = w.op(Op::Mean, {sum, w.addInt32Constant({2}, {1, 2}, "axes")}, {{1, 4}}, kReducer, {F::byte(0, 0)}, "mean")[0];
         int e = w.op(Op::Exp, {mean}, {{1, 4}}, 0, {}, "exp")[0];
         // Outputs are marked in the order EXP, convolution, channels-first tensor, so the
         // convolution is both read inside the graph and returned.
         w.markOutput(e);
         w.markOutput(conv);
         w.markOutput(nchw);
     }},
    // Every operator above in one graph (also a seed of the model fuzzers).
    {"ConvertedOperators", nullptr, ombrix::tools::convertedOperatorsModel},
};

// Every case's model, written once into a folder, with the official interpreter's outputs.
class OperatorTest : public ::testing::TestWithParam<Case> {
protected:
    // Writes every case's model once, both kept in memory and saved into a temporary folder, then
    // fills references_ from a content-keyed cache or from one run of the official interpreter. If
    // the interpreter is missing, or it returns nothing, references_ stays empty and the test
    // skips or fails per case.
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<ombrix::test::official::TempDir>();
        std::vector<fs::path> paths;
        for (const Case& c : kCases) {
            models_[c.name] = bytesOf(c);
            // Paths are pushed in kCases order, so the official outputs' index i belongs to
            // kCases[i] when they are stored below.
            paths.push_back(folder_->path / (std::string(c.name) + ".tflite"));
            std::ofstream(paths.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(models_[c.name].data()), static_cast<std::streamsize>(models_[c.name].size()));
        }
        if (!ombrix::test::official::interpreterInstalled()) return;
        // CTest runs each case in a process of its own: the official outputs are kept under the
        // temporary folder by the models' and the script's content, so Node runs once for all.
        std::string key(readScript());
        for (const Case& c : kCases) key.append(models_[c.name].begin(), models_[c.name].end());
        const fs::path cache = fs::temp_directory_path() / ("ombrix_operator_references_" + std::to_string(std::hash<std::string>()(key)));
        // The complete marker is written last, so a folder without it is ignored. Each file is
        // parsed without exceptions and a bad one is discarded; only a full set is used, and
        // anything less is cleared and recomputed.
        if (fs::exists(cache / "complete")) {
            for (const Case& c : kCases) {
                std::ifstream in(cache / (std::string(c.name) + ".json"));
                json reference = json::parse(in, nullptr, false);
                if (!reference.is_discarded()) references_[c.name] = std::move(reference);
            }
            if (references_.size() == std::size(kCases)) return;
            references_.clear();
        }
        auto references = ombrix::test::official::officialOutputs(paths);
        if (!references) return;
        for (size_t i = 0; i < references->size(); ++i) references_[std::string(kCases[i].name)] = (*references)[i];
        // Written aside, then moved in whole: another process never reads half a cache.
        const fs::path aside = folder_->path / "references";
        // Errors are ignored: if the rename fails, for example because another process already put
        // the folder in place, this process still has its references in memory.
        std::error_code ignored;
        fs::create_directory(aside, ignored);
        for (const auto& [name, reference] : references_) std::ofstream(aside / (name + ".json")) << reference.dump();
        std::ofstream(aside / "complete") << "1";
        fs::rename(aside, cache, ignored);
    }
    // What the official outputs depend on besides the models: the script and the interpreter's
    // package.
    static std::string readScript()
    {
        // The two files' bytes are appended one after the other into a single key string.
        std::string text;
        for (const fs::path& file : {fs::path(OMBRIX_TFLITE_REFERENCE_SCRIPT),
                 ombrix::test::official::packagesDir() / "@tensorflow" / "tfjs-tflite" / "package.json"}) {
            std::ifstream in(file, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }
    // Releases the temporary folder holder after the last case.
    static void TearDownTestSuite() { folder_.reset(); }

    static std::unique_ptr<ombrix::test::official::TempDir> folder_;
    static std::map<std::string, std::vector<uint8_t>> models_;
    static std::map<std::string, json> references_;
};

std::unique_ptr<ombrix::test::official::TempDir> OperatorTest::folder_;
std::map<std::string, std::vector<uint8_t>> OperatorTest::models_;
std::map<std::string, json> OperatorTest::references_;

// The checks always run in this order: the model checker, then loading with kAuto, which must pick
// XNNPACK. Only then does a missing interpreter skip the comparison, so the backend checks run
// even without the npm packages.
TEST_P(OperatorTest, RunsOnTheFastPathWithTheOfficialInterpretersOutputs)
{
    const std::vector<uint8_t>& bytes = models_.at(GetParam().name);
    // The gate every model passes first takes it.
    EXPECT_EQ(tflite::CheckModel(bytes.data(), bytes.size()), std::nullopt);
    auto loaded = ombrix::test::loadModel(bytes, InferenceBackend::kAuto);
    ASSERT_EQ(loaded->status, kTfLiteOk) << loaded->reporter.all();
    EXPECT_EQ(loaded->interpreter->backend(), InferenceBackend::kXNNPACK) << loaded->reporter.all();
    if (!ombrix::test::official::interpreterInstalled())
        GTEST_SKIP() << "the pinned npm packages are not installed in " << ombrix::test::official::npmCache()
                     << " (run scripts/setup-deps, or configure with -DOMBRIX_NPM_CACHE=<folder>)";
    const auto reference = references_.find(GetParam().name);
    // With the interpreter installed, a case absent from references_ means the official run
    // produced nothing for it.
    ASSERT_NE(reference, references_.end()) << "the official interpreter gave nothing for this model";
    ombrix::test::official::expectOfficialOutputs(*loaded->interpreter, reference->second, loaded->reporter);
}

// Each case's name becomes its test name, so the names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Operators, OperatorTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Malformed forms of the operators: the gate every model passes (CheckModel) refuses what is
// unsound for any engine, the fast path's reader what it cannot run, each with a reason; the
// runner asked for the fast path then has no interpreter and says why. Nothing crashes.
struct Malformed {
    const char* name;
    std::function<void(TfLiteWriter&)> build;
    const char* checker; // the checker's reason, or nullptr when the model is sound
    const char* reader;  // the fast path's reason
};

void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

// Reuses single to build the model and pairs it with the reasons the checker and the reader are
// expected to give.
Malformed malformed(const char* name, Shape shape, std::function<std::vector<int>(TfLiteWriter&, int)> op, const char* checker,
    const char* reader)
{
    return {name, single(name, shape, op).build, checker, reader};
}

const Malformed kMalformed[] = {
    malformed("TransposeRepeatsAnAxis", {2, 3, 4},
        [](TfLiteWriter& w, int x) { return w.op(Op::Transpose, {x, w.addInt32Constant({3}, {0, 0, 1}, "perm")}, {{2, 2, 3}}, 0, {}, "y"); },
        "permutation is not one", "the permutation is not one"),
    malformed("TransposeByAnInput", {2, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::Transpose, {x, w.addInput({2}, "perm")}, {{3, 2}}, 0, {}, "y"); },
        "input 1 must be constant", "is not int32"),
    malformed("StridedSliceEllipsis", {2, 6, 5, 4},
        [](TfLiteWriter& w, int x) {
            int b = w.addInt32Constant({2}, {0, 1}, "b"), e = w.addInt32Constant({2}, {2, 3}, "e"), s = w.addInt32Constant({2}, {1, 1}, "s");
            // Field 2 is the first of the two fields stridedSlice always writes as 0; setting it
            // to 1 passes the checker but not the reader.
            return w.op(Op::StridedSlice, {x, b, e, s}, {{2, 6, 5, 2}}, kStridedSlice, {F::integer(2, 1)}, "y");
        },
        nullptr, "ellipsis and new-axis masks are not covered"),
    malformed("StridedSliceZeroStride", {2, 6},
        [](TfLiteWriter& w, int x) {
            int b = w.addInt32Constant({2}, {0, 0}, "b"), e = w.addInt32Constant({2}, {2, 6}, "e"), s = w.addInt32Constant({2}, {1, 0}, "s");
            // A stride of 0 in dimension 1 is refused by both.
            return w.op(Op::StridedSlice, {x, b, e, s}, {{2, 6}}, kStridedSlice, {}, "y");
        },
        "a stride is 0", "a stride is 0"),
    malformed("StridedSliceEmpty", {2, 6},
        [](TfLiteWriter& w, int x) {
            int b = w.addInt32Constant({2}, {0, 4}, "b"), e = w.addInt32Constant({2}, {2, 1}, "e"), s = w.addInt32Constant({2}, {1, 1}, "s");
            // Begin 4 and end 1 with stride 1 select nothing from the 6 columns; the checker
            // accepts this, but the reader does not.
            return w.op(Op::StridedSlice, {x, b, e, s}, {{2, 1}}, kStridedSlice, {}, "y");
        },
        nullptr, "dimension 1 of the slice is empty"),
    malformed("StridedSliceShrinkOutside", {2, 6},
        [](TfLiteWriter& w, int x) {
            int b = w.addInt32Constant({2}, {0, 6}, "b"), e = w.addInt32Constant({2}, {2, 7}, "e"), s = w.addInt32Constant({2}, {1, 1}, "s");
            // Shrink mask 2 shrinks dimension 1 at index 6, one past the last of its 6 entries.
            return w.op(Op::StridedSlice, {x, b, e, s}, {{2}}, kStridedSlice, {F::integer(4, 2)}, "y");
        },
        "the index of shrunk dimension 1 lies outside it", "the shrunk index of dimension 1 is out of range"),
    malformed("StridedSliceDeclaredWrong", {2, 6},
        [](TfLiteWriter& w, int x) {
            int b = w.addInt32Constant({2}, {0, 0}, "b"), e = w.addInt32Constant({2}, {2, 6}, "e"), s = w.addInt32Constant({2}, {1, 2}, "s");
            // Stride 2 over 6 columns gives 3, but the output is declared with 6.
            return w.op(Op::StridedSlice, {x, b, e, s}, {{2, 6}}, kStridedSlice, {}, "y");
        },
        nullptr, "is declared 2x6 but operator 0 (STRIDED_SLICE) gives 2x3"),
    malformed("SliceBeyondTheEnd", {2, 6},
        [](TfLiteWriter& w, int x) {
            // Begin 4 plus size 3 reaches 7, beyond the 6 columns.
            return w.op(Op::Slice, {x, w.addInt32Constant({2}, {0, 4}, "b"), w.addInt32Constant({2}, {2, 3}, "s")}, {{2, 3}}, 0, {}, "y");
        },
        nullptr, "the slice of dimension 1 is out of range"),
    malformed("SplitIndivisible", {2, 6},
        [](TfLiteWriter& w, int x) {
            // Four outputs of 1 column cover 4 of the 6 columns, and 6 is not divisible by 4.
            return w.op(Op::Split, {w.addInt32Constant({}, {1}, "axis"), x}, {{2, 1}, {2, 1}, {2, 1}, {2, 1}}, kSplit, {F::integer(0, 4)}, "y");
        },
        "outputs that do not add up to the input", "4 does not divide dimension 1"),
    malformed("SplitFewerOutputs", {2, 6},
        [](TfLiteWriter& w, int x) {
            // num_splits says 2, but only one output is declared.
            return w.op(Op::Split, {w.addInt32Constant({}, {1}, "axis"), x}, {{2, 3}}, kSplit, {F::integer(0, 2)}, "y");
        },
        "another number of outputs than num_splits", "num_splits is not its number of outputs"),
    malformed("SplitVSizesDoNotAddUp", {2, 6},
        [](TfLiteWriter& w, int x) {
            // Sizes 2 + 3 = 5 do not match the 6 columns.
            return w.op(Op::SplitV, {x, w.addInt32Constant({2}, {2, 3}, "sizes"), w.addInt32Constant({}, {1}, "axis")}, {{2, 2}, {2, 3}},
                kSplitV, {F::integer(0, 2)}, "y");
        },
        "outputs that do not add up to the input", "the sizes do not add up to dimension 1"),
    {"PackDifferentShapes",
        [](TfLiteWriter& w) {
            int a = w.addInput({3, 4}, "a"), b = w.addInput({4, 3}, "b");
            // A 3x4 and a 4x3 input cannot be stacked into one tensor.
            w.markOutput(w.op(Op::Pack, {a, b}, {{2, 3, 4}}, kPack, {F::integer(0, 2), F::integer(1, 0)}, "y")[0]);
        },
        "inputs of another shape", "4x3 does not stack with 3x4"},
    malformed("UnpackWrongNum", {2, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::Unpack, {x}, {{3}, {3}, {3}}, kUnpack, {F::integer(0, 3), F::integer(1, 0)}, "y"); },
        "another number of outputs than the axis holds", "num is not dimension 0"),
    malformed("GatherIndexOutside", {5, 4},
        [](TfLiteWriter& w, int x) { return w.op(Op::Gather, {x, w.addInt32Constant({2}, {1, 5}, "indices")}, {{2, 4}}, kGather, {}, "y"); },
        "an index outside its axis", "index 5 is out of range"),
    malformed("GatherIndicesComputed", {5, 4},
        [](TfLiteWriter& w, int x) {
            // The indices are a graph input rather than a constant, and the type set below makes
            // them the input the reader refuses.
            int indices = w.addInput({2}, "indices");
            w.setType(indices, 2);
            return w.op(Op::Gather, {x, indices}, {{2, 4}}, kGather, {}, "y");
        },
        nullptr, "tensor 1 is not float32"), // an int32 input: the fast path takes float inputs only
    malformed("GatherFloatIndices", {5, 4},
        [](TfLiteWriter& w, int x) { return w.op(Op::Gather, {x, w.addConstant({2}, {1.0f, 2.0f}, "indices")}, {{2, 4}}, kGather, {}, "y"); },
        "indices are not integers", "is not int32"),
    malformed("MeanAxisOutside", {2, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::Mean, {x, w.addInt32Constant({1}, {2}, "axes")}, {{2}}, kReducer, {}, "y"); },
        "axis 2 lies outside rank 2", "axis 2 is out of range"),
    malformed("SumDeclaredKept", {2, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::Sum, {x, w.addInt32Constant({1}, {1}, "axes")}, {{2, 1}}, kReducer, {}, "y"); },
        "an output of another shape", "is declared 2x1 but operator 0 (SUM) gives 2"),
    malformed("SqueezeDimensionNotOne", {1, 4, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::Squeeze, {x}, {{1, 3}}, kSqueeze, {F::ints(0, {1})}, "y"); },
        "an output with another number of elements", "dimension 1 of 1x4x3 is not 1"),
    malformed("ExpandDimsAxisOutside", {4, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::ExpandDims, {x, w.addInt32Constant({1}, {3}, "axis")}, {{4, 3, 1}}, 0, {}, "y"); },
        "axis is not one inside the output's rank", "the axis is not one in range"),
    malformed("TransposeConvOutputTooLarge", {1, 3, 3, 2},
        [](TfLiteWriter& w, int x) {
            // Asks for a 12x12 output from a 3x3 input with a 2x2 filter and stride 2, under
            // padding byte 1; the checker accepts it and the reader refuses it.
            return w.op(Op::TransposeConv,
                {w.addInt32Constant({4}, {1, 12, 12, 2}, "shape"), w.addConstant({2, 2, 2, 2}, values({2, 2, 2, 2}, 1), "w"), x}, {{1, 12, 12, 2}},
                kTransposeConv, {F::byte(0, 1), F::integer(1, 2), F::integer(2, 2)}, "y");
        },
        nullptr, "the output shape is larger than the stride allows"),
    malformed("TransposeConvWrongChannels", {1, 3, 3, 2},
        [](TfLiteWriter& w, int x) {
            // The filter's last dimension is 3 while the input has 2 channels.
            return w.op(Op::TransposeConv,
                {w.addInt32Constant({4}, {1, 6, 6, 2}, "shape"), w.addConstant({2, 2, 2, 3}, values({2, 2, 2, 3}, 1), "w"), x}, {{1, 6, 6, 2}},
                kTransposeConv, {F::byte(0, 0), F::integer(1, 2), F::integer(2, 2)}, "y");
        },
        "filters that do not fit the input", "does not fit the input"),
    malformed("ResizeNearestToNothing", {1, 3, 4, 2},
        [](TfLiteWriter& w, int x) { return w.op(Op::ResizeNearestNeighbor, {x, w.addInt32Constant({2}, {0, 4}, "size")}, {{1, 1, 4, 2}}, kResizeNearest, {}, "y"); },
        "size 0 is below 1", "the size is not a height and a width of at least 1"),
    malformed("LeakyReluWithoutOptions", {2, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::LeakyRelu, {x}, {{2, 3}}, 0, {}, "y"); },
        "does not carry its own options", "does not carry its options"),
    malformed("L2NormalizationWithRelu", {2, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::L2Normalization, {x}, {{2, 3}}, kL2Norm, {F::byte(0, 1)}, "y"); },
        nullptr, "a fused activation is not covered"),
    malformed("PreluSlopeDoesNotBroadcast", {1, 4, 5, 3},
        [](TfLiteWriter& w, int x) { return w.op(Op::Prelu, {x, w.addConstant({4}, values({4}, 2), "slope")}, {{1, 4, 5, 3}}, 0, {}, "y"); },
        "inputs that do not broadcast", "1x4x5x3 and 4 do not broadcast"),
    {"QuantizedInt8Input",
        [](TfLiteWriter& w) {
            // Both the input and the ABS output are retyped and given a scale of 0.5 and a zero
            // point of 0; the checker accepts this and the reader refuses tensor 0.
            int x = w.addInput({2, 3}, "x");
            w.setType(x, 9);
            w.setQuantization(x, {0.5f}, {0}, 0);
            int y = w.op(Op::Abs, {x}, {{2, 3}}, 0, {}, "y")[0];
            w.setType(y, 9);
            w.setQuantization(y, {0.5f}, {0}, 0);
            w.markOutput(y);
        },
        nullptr, "tensor 0 is not float32"},
};

class MalformedOperatorTest : public ::testing::TestWithParam<Malformed> {};

// Builds the model fresh for each row. The checker must return nothing for a sound row and
// otherwise a reason containing the row's text; the reader must always refuse with its own text.
TEST_P(MalformedOperatorTest, IsRefusedWithAReason)
{
    TfLiteWriter w;
    GetParam().build(w);
    const std::vector<uint8_t> bytes = w.finish(GetParam().name);
    const auto checked = tflite::CheckModel(bytes.data(), bytes.size());
    if (GetParam().checker == nullptr) {
        EXPECT_EQ(checked, std::nullopt);
    } else {
        ASSERT_TRUE(checked.has_value()) << "the checker took it";
        EXPECT_NE(checked->find(GetParam().checker), std::string::npos) << *checked;
    }
    std::string why;
    // ReadGraph returns no graph on refusal and writes the reason into why.
    EXPECT_FALSE(tflite::xnnpack::ReadGraph(bytes.data(), bytes.size(), &why).has_value());
    EXPECT_NE(why.find(GetParam().reader), std::string::npos) << why;

    // Asked for the fast path, the runner gives the reason (Arm NN may still run what it takes).
    auto loaded = ombrix::test::loadModel(bytes, InferenceBackend::kXNNPACK);
    EXPECT_NE(loaded->status, kTfLiteOk);
    EXPECT_EQ(loaded->interpreter, nullptr);
    EXPECT_NE(loaded->reporter.all().find(GetParam().checker ? GetParam().checker : GetParam().reader), std::string::npos)
        << loaded->reporter.all();
}

INSTANTIATE_TEST_SUITE_P(Operators, MalformedOperatorTest, ::testing::ValuesIn(kMalformed),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

} // namespace
