// Model bytes through the XNNPACK graph reader alone (the model checker's fuzzer drives the
// whole build). The reader must answer every input without reading outside it, give a reason
// for every refusal, and accept only graphs whose nodes name tensors that exist, with constants
// as large as their shapes and the slack that XNNPACK's kernels read past the end, and whose
// own-kernel copies stay inside the tensors they read and write.
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tflite::xnnpack;
    // A vector's bytes are aligned, as the runner's deciphered buffer is.
    const std::vector<uint8_t> bytes(data, data + size);
    std::string why;
    const auto graph = ReadGraph(bytes.data(), bytes.size(), &why);
    if (!graph) {
        if (why.empty()) __builtin_trap();
    } else {
        size_t elements = 0;
        auto check = [&](int t) {
            if (t < 0 || static_cast<size_t>(t) >= graph->tensors.size()) __builtin_trap();
            const auto& tensor = graph->tensors[static_cast<size_t>(t)];
            size_t n = 1;
            for (size_t d : tensor.dims) n *= d;
            if (n > kMaxElements) __builtin_trap();
            if (tensor.constant >= 0) {
                if (static_cast<size_t>(tensor.constant) >= graph->constants.size()) __builtin_trap();
                if (graph->constants[static_cast<size_t>(tensor.constant)].size() < n + kSlackFloats) __builtin_trap();
            }
            elements += n;
        };
        auto elementsOf = [&](int t) {
            size_t n = 1;
            for (size_t d : graph->tensors[static_cast<size_t>(t)].dims) n *= d;
            return n;
        };
        for (const auto& node : graph->nodes) {
            for (int t : node.inputs) check(t);
            check(node.output);
            for (int t : node.moreOutputs) check(t);
            // The own kernels' copies read and write inside their tensors only.
            for (const auto& box : node.copies) {
                check(box.from);
                check(box.to);
                if (box.fromStrides.size() != box.dims.size() || box.toStrides.size() != box.dims.size()) __builtin_trap();
                ptrdiff_t low = box.fromOffset, high = box.fromOffset;
                size_t toHigh = box.toOffset;
                for (size_t k = 0; k < box.dims.size(); ++k) {
                    if (box.dims[k] == 0) __builtin_trap();
                    const ptrdiff_t reach = static_cast<ptrdiff_t>(box.dims[k] - 1) * box.fromStrides[k];
                    (reach < 0 ? low : high) += reach;
                    toHigh += (box.dims[k] - 1) * box.toStrides[k];
                }
                if (low < 0 || static_cast<size_t>(high) >= elementsOf(box.from) || toHigh >= elementsOf(box.to)) __builtin_trap();
            }
            if (node.kind == GraphNode::Kind::Reduce) {
                size_t n = 1;
                for (size_t d : node.reduceDims) n *= d;
                if (n != elementsOf(node.inputs[0]) || node.reduced.size() != node.reduceDims.size()) __builtin_trap();
            }
        }
        for (int t : graph->inputs) check(t);
        for (int t : graph->outputs) check(t);
    }
    // The same bytes one byte off alignment are refused, never read unaligned.
    std::vector<uint8_t> shifted(size + 1);
    if (size != 0) std::memcpy(shifted.data() + 1, data, size);
    if (ReadGraph(shifted.data() + 1, size, nullptr).has_value()) __builtin_trap();
    return 0;
}
