#pragma once
// A float model that uses every operator of converted vision models beyond the liveness models'
// own (PRELU, LEAKY_RELU, HARD_SWISH, ELU, TANH, EXP, MINIMUM, SQUARED_DIFFERENCE, ABS, NEG,
// FLOOR, SQRT, RSQRT, MEAN, SUM, SQUEEZE, EXPAND_DIMS, STRIDED_SLICE, SLICE, TRANSPOSE, SPLIT,
// SPLIT_V, PACK, UNPACK, GATHER, TRANSPOSE_CONV, RESIZE_NEAREST_NEIGHBOR, L2_NORMALIZATION and
// FULLY_CONNECTED keeping its dimensions), XNNPACK's and the runner's own kernels interleaved:
// a seed for the model fuzzers and the corruption test, and a whole-graph case for the
// comparison with the official interpreter. One input "image" of 1x8x8x3, four outputs.

#include <cstdint>
#include <vector>

namespace ombrix::tools {

std::vector<uint8_t> convertedOperatorsModel();

} // namespace ombrix::tools
