/*
 * Float kernels for the graph nodes XNNPACK does not run. RunOwnNode dispatches on the node's
 * kind, taking dimensions from the graph's tensor table and buffers from the data callback. The
 * helpers copyBox, reduce and nearest hold the index arithmetic. Every tensor is treated as a
 * dense row-major float array, and nothing here checks bounds.
 */
#include "NVLivenessSDK/tflite/FloatKernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tflite::xnnpack {

namespace {

using Kind = GraphNode::Kind;

// This returns 1 for an empty list (a scalar) and 0 when any dimension is 0.
size_t count(const std::vector<size_t>& d)
{
    size_t n = 1;
    for (size_t x : d) n *= x;
    return n;
}

// Copies a box element by element: an odometer over all dimensions but the last, which is the
// inner loop.
void copyBox(const GraphNode::CopyBox& box, const float* from, float* to)
{
    const size_t rank = box.dims.size();
    // A rank-0 box is a single element with no strides to walk.
    if (rank == 0) {
        to[box.toOffset] = from[box.fromOffset];
        return;
    }
    // An empty box copies nothing. Returning here keeps the inner loop from writing even once.
    if (count(box.dims) == 0) return;
    std::vector<size_t> index(rank, 0);
    const size_t innerCount = box.dims[rank - 1];
    // The source strides are signed, so a source may be walked with a negative step.
    const ptrdiff_t innerFrom = box.fromStrides[rank - 1];
    const size_t innerTo = box.toStrides[rank - 1];
    while (true) {
        ptrdiff_t f = box.fromOffset;
        size_t t = box.toOffset;
        // Only the outer dimensions add to the offsets here; the last one is handled by the inner
        // loop below.
        for (size_t k = 0; k + 1 < rank; ++k) {
            f += static_cast<ptrdiff_t>(index[k]) * box.fromStrides[k];
            t += index[k] * box.toStrides[k];
        }
        for (size_t i = 0; i < innerCount; ++i) to[t + i * innerTo] = from[f + static_cast<ptrdiff_t>(i) * innerFrom];
        // The odometer steps the outer indices from the innermost outer dimension upward. For dims
        // {2,3,4}, index[1] runs 0..2, then index[0] advances, and wrapping index[0] ends the
        // copy.
        size_t k = rank - 1;
        while (k > 0) {
            --k;
            if (++index[k] < box.dims[k]) break;
            index[k] = 0;
            if (k == 0) return;
        }
        // At rank 1, the inner loop has already copied the whole box and the odometer loop never
        // runs, so without this return the copy would repeat forever.
        if (rank == 1) return;
    }
}

// Sums (or means) over the reduced dimensions, in float, in the input's order.
void reduce(const GraphNode& node, const float* x, float* y, size_t outputs)
{
    const auto& dims = node.reduceDims;
    const size_t rank = dims.size();
    std::vector<size_t> outStride(rank, 0);
    size_t stride = 1, divisor = 1;
    // This walks from the last dimension down. Kept dimensions get an output stride, while reduced
    // ones get stride 0 and multiply the divisor. For dims {2,3,4} with axis 1 reduced, the
    // strides are {4,0,1}, the divisor is 3, and there are 8 outputs.
    for (size_t k = rank; k-- > 0;) {
        if (node.reduced[k]) {
            divisor *= dims[k];
        } else {
            outStride[k] = stride;
            stride *= dims[k];
        }
    }
    // Outputs are accumulators, so they must start at zero.
    std::fill(y, y + outputs, 0.0f);
    const size_t n = count(dims);
    std::vector<size_t> index(rank, 0);
    size_t o = 0;
    // The input is read in row-major order while o tracks the matching output. Stepping a
    // dimension adds its stride, and wrapping it subtracts stride times size. Reduced dimensions
    // add 0, so their elements fall on the same output.
    for (size_t i = 0; i < n; ++i) {
        y[o] += x[i];
        for (size_t k = rank; k-- > 0;) {
            o += outStride[k];
            if (++index[k] < dims[k]) break;
            o -= outStride[k] * dims[k];
            index[k] = 0;
        }
    }
    if (node.mean)
        for (size_t i = 0; i < outputs; ++i) y[i] /= static_cast<float>(divisor);
}

// TensorFlow Lite's nearest source row or column of an output one.
size_t nearest(size_t out, size_t inSize, size_t outSize, bool alignCorners, bool halfPixelCenters)
{
    // With alignCorners and a single output, there is no outSize - 1 to divide by, so the plain
    // ratio is used. For example, inSize 4 and outSize 8 give scale 0.5.
    const float scale = alignCorners && outSize > 1 ? static_cast<float>(inSize - 1) / static_cast<float>(outSize - 1)
                                                    : static_cast<float>(inSize) / static_cast<float>(outSize);
    const float offset = halfPixelCenters ? 0.5f : 0.0f;
    const float position = (static_cast<float>(out) + offset) * scale;
    // Continuing with scale 0.5, output 3 maps to position 1.5 and source 1. With
    // halfPixelCenters, the position is 1.75, still source 1.
    const int64_t source = alignCorners ? static_cast<int64_t>(std::round(position)) : static_cast<int64_t>(std::floor(position));
    // The clamp keeps rounding at the far edge inside 0..inSize-1.
    return static_cast<size_t>(std::clamp<int64_t>(source, 0, static_cast<int64_t>(inSize) - 1));
}

} // namespace

void RunOwnNode(const Graph& graph, const GraphNode& node, const std::function<float*(int)>& data)
{
    // Every kind handled here has at least one input, and the first one supplies the dimensions
    // that the kernels use.
    const auto& inDims = graph.tensors[static_cast<size_t>(node.inputs[0])].dims;
    const auto& outDims = graph.tensors[static_cast<size_t>(node.output)].dims;
    switch (node.kind) {
    case Kind::Tanh:
    case Kind::Exp: {
        const float* x = data(node.inputs[0]);
        float* y = data(node.output);
        // These are element-wise, so the output has as many elements as the input.
        const size_t n = count(inDims);
        if (node.kind == Kind::Tanh)
            for (size_t i = 0; i < n; ++i) y[i] = std::tanh(x[i]);
        else
            for (size_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
        return;
    }
    case Kind::Copy:
        // Each box names its own source and destination tensors, so one Copy node can move data
        // between several tensors.
        for (const auto& box : node.copies) copyBox(box, data(box.from), data(box.to));
        return;
    case Kind::Reduce: reduce(node, data(node.inputs[0]), data(node.output), count(outDims)); return;
    case Kind::ResizeNearest: {
        const float* x = data(node.inputs[0]);
        float* y = data(node.output);
        // Tensors are laid out NHWC, so a pixel's c channels are contiguous and can be copied as
        // one block.
        const size_t batch = inDims[0], h = inDims[1], w = inDims[2], c = inDims[3], oh = outDims[1], ow = outDims[2];
        for (size_t b = 0; b < batch; ++b)
            for (size_t oy = 0; oy < oh; ++oy) {
                // The source row depends only on oy, so it is computed once per output row.
                const size_t sy = nearest(oy, h, oh, node.alignCorners, node.halfPixelCenters);
                for (size_t ox = 0; ox < ow; ++ox) {
                    const size_t sx = nearest(ox, w, ow, node.alignCorners, node.halfPixelCenters);
                    const float* from = x + ((b * h + sy) * w + sx) * c;
                    std::copy(from, from + c, y + ((b * oh + oy) * ow + ox) * c);
                }
            }
        return;
    }
    case Kind::L2Normalize: {
        // x / max(|x|, 1e-6) along the last dimension.
        const float* x = data(node.inputs[0]);
        float* y = data(node.output);
        // The last dimension is normalised row by row; for example, 2x3x8 gives 6 rows of depth 8.
        const size_t depth = inDims.back(), rows = count(inDims) / depth;
        for (size_t r = 0; r < rows; ++r) {
            float squares = 0.0f;
            for (size_t i = 0; i < depth; ++i) squares += x[r * depth + i] * x[r * depth + i];
            // The lower bound keeps an all-zero row from dividing by zero; such a row stays zero.
            const float norm = std::max(std::sqrt(squares), 1e-6f);
            for (size_t i = 0; i < depth; ++i) y[r * depth + i] = x[r * depth + i] / norm;
        }
        return;
    }
    default: return; // XNNPACK's nodes never come here
    }
}

} // namespace tflite::xnnpack
