#pragma once
// tflite::CheckModel: the one gate every model passes before an engine (Arm NN's TfLite parser,
// or any later backend) is given its bytes.
//
//   std::vector<uint8_t> bytes = ...;   // deciphered model, 4-byte aligned
//   if (auto reason = tflite::CheckModel(bytes.data(), bytes.size())) {
//       // refuse the model; *reason says why, e.g. "operator 3 (CONV_2D): stride_h is 0"
//   }
//
// Engines trust what they read: Arm NN dereferences tensor, buffer and operator-code indices
// unchecked, divides by strides and pool sizes, and copies as many bytes out of a buffer as a
// tensor's shape says. So the checker verifies the flat buffer's structure (every table,
// vector and string it reads lies inside [data, data + size)) and then what the schema means:
//   - every subgraph input, output and operator output names a tensor of its subgraph; an
//     operator input does too, or is -1 (an omitted optional input);
//   - every operator names an operator code, every tensor a buffer; buffer data lies inside
//     the flat buffer (no external offsets);
//   - every shape dimension is positive, the tensor's byte size fits in 31 bits, and a buffer
//     that holds data holds exactly the tensor's byte size (fixed-size element types, float16
//     at two bytes); a sparse tensor's compressed form decodes (its orders are permutations,
//     block dimensions divide theirs, segments start at 0, never decrease and end at the index
//     count, every index lies inside its dimension, the values are one per stored position),
//     and only DENSIFY reads it;
//   - per-axis quantization names a dimension of the tensor and gives one scale per index;
//   - operators whose options the engines read carry their own options table (not another
//     operator's, not none); padding and activation enums are known; strides, pool sizes,
//     dilations and split counts are at least 1; axes lie inside the tensor's rank; a reshape
//     target has positive dimensions and at most one -1;
//   - parameter inputs that engines read at build time (weights, paddings, permutations,
//     axes, block shapes, sizes, slice bounds, a reshape's shape input) hold constant integer
//     data of the right shape, and those whose values steer shapes are sane (non-negative
//     paddings, block shapes and sizes at least 1, non-zero slice strides); float weights and
//     biases may instead be made at load by DEQUANTIZE or DENSIFY of a constant, the
//     converter's way of storing them as float16 or sparse;
//   - quantised forms that no engine here runs and Arm NN ends the process on (per-channel
//     weights of a FULLY_CONNECTED with a bias; per-channel weights of a convolution beside an
//     int32 bias without quantisation) are refused;
//   - operators run in the order listed: each input exists before its operator runs (a
//     constant, a subgraph input, a variable or an earlier output), no tensor is made twice,
//     and every subgraph output is made;
//   - data keeps one element type through an operator (QUANTIZE and DEQUANTIZE excepted);
//     weights are numbers, biases float or int32;
//   - for the operators whose output shape follows from their inputs (convolutions, transposed
//     convolutions, pools, fully connected, concatenation, reshape, squeeze, expand dims, pad,
//     both resizes, depth to space, transpose, split, split v, pack, unpack, gather, mean, sum,
//     element-wise operators with broadcasting, PRELU among them), the declared output shape is
//     exactly the one the operator makes: engines infer these shapes themselves and some
//     assert, rather than report, when they disagree; gather indices are integers inside their
//     axis, and a strided slice's shrunk index lies inside its dimension.
// Operators the checker does not know are checked for indices only; refusing operators an
// engine cannot run is its resolver's job.
//
// The reason quotes no model bytes (names and texts are not echoed), only indices, field
// names and numbers. The check reads nothing outside the given bytes and allocates little.
// It may run on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tflite {

// Checks a TensorFlow Lite flat buffer against the schema's meaning (not only its structure).
// std::nullopt when the model is sound, else a short reason that quotes no model bytes.
std::optional<std::string> CheckModel(const uint8_t* data, size_t size);

} // namespace tflite
