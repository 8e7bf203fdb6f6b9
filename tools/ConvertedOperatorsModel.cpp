/*
 * Builds a small float TFLite model with TfLiteWriter and returns its serialised bytes. The input
 * "image" (1x8x8x3) runs through a chain of element-wise operators, then upsampling, resampling,
 * slicing, splitting, stacking and gathering, then reductions and a dense layer. Every operator
 * call states its output shapes explicitly, so each shape written must equal what that operator
 * computes from its inputs. The four tensors marked at the end become the model's outputs, and
 * finish closes the graph.
 */
#include "tools/ConvertedOperatorsModel.hpp"

#include "tools/TfLiteWriter.hpp"

#include <cmath>

namespace ombrix::tools {

namespace {

using Op = TfLiteWriter::Op;
using F = TfLiteWriter::Field;

// Deterministic weights in [-1, 1].
std::vector<float> weights(size_t n, float phase)
{
    std::vector<float> v(n);
    // Sine of an evenly stepped angle keeps each value in [-1, 1] and the same on every build; for
    // example, phase 0.5 and i = 2 give sin(1.24) ≈ 0.946.
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(phase + 0.37f * static_cast<float>(i));
    return v;
}

} // namespace

std::vector<uint8_t> convertedOperatorsModel()
{
    TfLiteWriter w;
    // Wraps w.op for operators with a single output: the one shape becomes a one-element output
    // list, and the first returned tensor index is handed back.
    auto one = [&](Op code, std::vector<int> in, std::vector<int> shape, uint8_t options, std::vector<F> fields, const char* name) {
        return w.op(code, in, {shape}, options, fields, name)[0];
    };
    auto ints = [&](std::vector<int> shape, std::vector<int32_t> v, const char* name) { return w.addInt32Constant(shape, v, name); };
    const std::vector<int> image{1, 8, 8, 3};
    int x = w.addInput(image, "image");

    // Activations and element-wise operators, XNNPACK's and ours in turn.
    int a = one(Op::Prelu, {x, w.addConstant({1, 1, 3}, {0.1f, 0.2f, 0.3f}, "slope")}, image, 0, {}, "prelu");
    int b = one(Op::LeakyRelu, {a}, image, 75, {F::number(0, 0.2f)}, "leaky");
    int c = one(Op::HardSwish, {b}, image, 0, {}, "hard_swish");
    int d = one(Op::Elu, {c}, image, 0, {}, "elu");
    int e = one(Op::Tanh, {d}, image, 0, {}, "tanh");
    int f = one(Op::Exp, {e}, image, 0, {}, "exp");
    int g = one(Op::Minimum, {f, w.addConstant({3}, {1.5f, 2.0f, 2.5f}, "ceiling")}, image, 39, {}, "minimum");
    int h = one(Op::SquaredDifference, {g, x}, image, 0, {}, "squared_difference");
    int i = one(Op::Abs, {one(Op::Neg, {h}, image, 0, {}, "neg")}, image, 0, {}, "abs");
    int j = one(Op::Sqrt, {i}, image, 0, {}, "sqrt");
    // Adding 0.5 to the square root keeps the reciprocal square root's argument at 0.5 or more.
    int k = one(Op::Rsqrt, {w.binary(Op::Add, j, w.addConstant({1, 1, 1, 1}, {0.5f}, "half"), "shifted")}, image, 0, {}, "rsqrt");
    int l = w.binary(Op::Add, k, one(Op::Floor, {w.binary(Op::Mul, x, w.addConstant({1, 1, 1, 1}, {3.0f}, "three"), "tripled")}, image, 0, {},
        "floor"), "sum");

    // Upsampling, resampling and slicing.
    int up = one(Op::TransposeConv, {ints({4}, {1, 16, 16, 4}, "output_shape"), w.addConstant({4, 3, 3, 3}, weights(108, 0.5f), "filters"), l},
        {1, 16, 16, 4}, 49, {F::byte(0, 0), F::integer(1, 2), F::integer(2, 2), F::byte(3, 0)}, "transpose_conv");
    // The transposed convolution doubles 8x8 to 16x16 with 4 filters of 3x3x3 (108 weights), and
    // nearest-neighbour resizing brings it back to 8x8.
    int down = one(Op::ResizeNearestNeighbor, {up, ints({2}, {8, 8}, "size")}, {1, 8, 8, 4}, 74, {F::byte(0, 0), F::byte(1, 1)}, "nearest");
    // A row stride of 2 keeps rows 0, 2, 4 and 6, which gives 4 rows.
    int rows = one(Op::StridedSlice, {down, ints({4}, {0, 0, 0, 0}, "begin"), ints({4}, {1, 8, 8, 4}, "end"), ints({4}, {1, 2, 1, 1}, "strides")},
        {1, 4, 8, 4}, 32, {F::integer(0, 0), F::integer(1, 0), F::integer(4, 0)}, "strided_slice");
    // Starting at column 1 and taking 6 columns keeps columns 1 to 6; a size of -1 keeps the rest
    // of that axis.
    int cut = one(Op::Slice, {rows, ints({4}, {0, 0, 1, 0}, "slice_begin"), ints({4}, {-1, -1, 6, -1}, "slice_size")}, {1, 4, 6, 4}, 0, {},
        "slice");
    // The permutation {0, 3, 1, 2} turns [1, 4, 6, 4] into [1, 4, 4, 6].
    int nchw = one(Op::Transpose, {cut, ints({4}, {0, 3, 1, 2}, "perm")}, {1, 4, 4, 6}, 0, {}, "transpose");
    auto halves = w.op(Op::Split, {ints({}, {1}, "split_axis"), nchw}, {{1, 2, 4, 6}, {1, 2, 4, 6}}, 35, {F::integer(0, 2)}, "split");
    // Along the last axis (6), a size of -1 takes the remainder, so the parts hold 2 and 4
    // columns.
    auto parts = w.op(Op::SplitV, {halves[1], ints({2}, {2, -1}, "sizes"), ints({}, {-1}, "split_v_axis")}, {{1, 2, 4, 2}, {1, 2, 4, 4}}, 79,
        {F::integer(0, 2)}, "split_v");
    // Packing on axis 0 gives [2, 1, 2, 4, 6], and unpacking on the same axis returns two [1, 2,
    // 4, 6] tensors.
    int stacked = one(Op::Pack, {halves[0], halves[1]}, {2, 1, 2, 4, 6}, 59, {F::integer(0, 2), F::integer(1, 0)}, "pack");
    auto unstacked = w.op(Op::Unpack, {stacked}, {{1, 2, 4, 6}, {1, 2, 4, 6}}, 64, {F::integer(0, 2), F::integer(1, 0)}, "unpack");
    int squeezed = one(Op::Squeeze, {unstacked[1]}, {2, 4, 6}, 30, {F::ints(0, {0})}, "squeeze");
    int expanded = one(Op::ExpandDims, {squeezed, ints({1}, {-1}, "expand_axis")}, {2, 4, 6, 1}, 0, {}, "expand_dims");
    // Indices 5, 0 and 3 pick 3 of the 6 entries on axis 2.
    int gathered = one(Op::Gather, {expanded, ints({3}, {5, 0, 3}, "indices")}, {2, 4, 3, 1}, 23, {F::integer(0, 2)}, "gather");

    // Reductions, normalisation and a dense layer over the last dimension.
    int mean = one(Op::Mean, {gathered, ints({2}, {1, 2}, "mean_axes")}, {2, 1, 1, 1}, 27, {F::byte(0, 1)}, "mean");
    // Summing the last axis of [1, 2, 4, 4] without keeping it gives [1, 2, 4].
    int total = one(Op::Sum, {parts[1], ints({1}, {-1}, "sum_axes")}, {1, 2, 4}, 27, {F::byte(0, 0)}, "sum_last");
    int normal = one(Op::L2Normalization, {squeezed}, {2, 4, 6}, 12, {F::byte(0, 0)}, "l2_normalization");
    // The 3x6 weights map each last-axis vector of 6 to 3 values, and the leading [2, 4] stays.
    int dense = one(Op::FullyConnected, {normal, w.addConstant({3, 6}, weights(18, 1.5f), "dense_weights"), w.addConstant({3}, {0.1f, 0.0f, -0.1f}, "dense_bias")},
        {2, 4, 3}, 8, {F::byte(0, 0), F::byte(1, 0), F::byte(2, 1)}, "dense");
    w.markOutput(mean);
    w.markOutput(total);
    w.markOutput(dense);
    w.markOutput(parts[0]);
    return w.finish("converted operators");
}

} // namespace ombrix::tools
