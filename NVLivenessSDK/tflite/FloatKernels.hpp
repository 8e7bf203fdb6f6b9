#pragma once
// tflite::xnnpack::RunOwnNode: the runner's own float kernels, for the graph nodes that the
// packaged XNNPACK does not define (RunsOnXnnpack false): TANH, EXP, strided copies (slices,
// transposes, splits, packs, gathers), sums and means over any axes, nearest-neighbour resizing
// and L2 normalisation. They compute what TensorFlow Lite's float kernels compute.
//
//   xnnpack::RunOwnNode(graph, node, [&](int tensor) { return bufferOf(tensor); });
//
// `data` gives each tensor the node reads or writes its floats (a constant's own data for a
// constant); the reader has checked every shape, so the kernels index without checks.

#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"

#include <functional>

namespace tflite::xnnpack {

void RunOwnNode(const Graph& graph, const GraphNode& node, const std::function<float*(int)>& data);

} // namespace tflite::xnnpack
