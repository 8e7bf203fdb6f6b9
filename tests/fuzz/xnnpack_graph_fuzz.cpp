// Model bytes through the XNNPACK graph reader alone (the model checker's fuzzer drives the
// whole build). The reader must answer every input without reading outside it, give a reason
// for every refusal, and accept only graphs whose nodes name tensors that exist, with constants
// as large as their shapes and the slack that XNNPACK's kernels read past the end.
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"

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
        for (const auto& node : graph->nodes) {
            for (int t : node.inputs) check(t);
            check(node.output);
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
