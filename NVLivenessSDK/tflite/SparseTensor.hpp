#pragma once
// tflite::sparse: the converter's compressed constants (a tensor's SparsityParameters), checked
// and expanded to their dense form. Shared by the model checker (which only checks) and the
// XNNPACK reader (which expands the weights once, at load).
//
//   flatbuffers::Verifier v(bytes, size);
//   if (!sparse::VerifySparsity(v, sparsityTable)) { ... }     // structure
//   std::vector<uint8_t> dense;
//   if (auto why = sparse::Densify(sparsityTable, {8, 1, 1, 32}, 2, values, valuesSize, &dense)) { ... }
//
// The format: a dense shape d0..dn-1, optionally cut into k-dimensional blocks (block_map names
// the dimension each block dimension divides), is traversed in traversal_order (n + k levels);
// each level is DENSE (dense_size coordinates, all stored) or SPARSE_CSR (array_segments splits
// array_indices per position of the level above, array_indices holds the stored coordinates).
// The values are the leaves, in traversal order. Densify checks everything it relies on before
// it writes: the orders are permutations, block dimensions are dense and divide their dimension,
// dense sizes match the shape, segments start at 0, never decrease and end at the index count,
// every index lies inside its dimension, and the values hold exactly one element per leaf. The
// reasons quote no model bytes, only numbers.

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tflite::sparse {

// True when the SparsityParameters table and everything it reaches (dimension metadata, index
// vectors of each union type) lie inside the verifier's bytes. A null table verifies.
bool VerifySparsity(flatbuffers::Verifier& v, const flatbuffers::Table* sparsity);

// Checks the sparsity of a tensor of `dims` (each at least 1) whose stored values are
// `valuesSize` bytes of `elementSize`-byte elements; with `dense` not null, also writes the dense
// tensor there (zeros where nothing is stored). std::nullopt when sound, else a reason.
std::optional<std::string> Densify(const flatbuffers::Table* sparsity, const std::vector<int64_t>& dims, size_t elementSize,
    const uint8_t* values, size_t valuesSize, std::vector<uint8_t>* dense);

} // namespace tflite::sparse
