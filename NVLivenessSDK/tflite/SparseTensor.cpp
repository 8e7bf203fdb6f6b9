/*
 * Verifies and expands TensorFlow Lite sparse tensors stored in a flat buffer's SparsityParameters
 * table. VerifySparsity runs inside a flatbuffers Verifier and checks only that each table, vector
 * and union it reaches lies inside the buffer. Densify then reads the same tables without bounds
 * checks, so they must have passed VerifySparsity first. Densify checks what the encoding means
 * (traversal order, block map, level formats and sizes, segments, indices) and the byte count of
 * the values, and returns a reason at the first fault. Given an output vector, it zero-fills a
 * dense row-major buffer and lets Expander walk the levels to place each stored value.
 */
#include "NVLivenessSDK/tflite/SparseTensor.hpp"

#include <algorithm>
#include <cstring>

namespace tflite::sparse {

namespace {

namespace fb = flatbuffers;

// Vtable offset of field k: a flat buffer vtable starts with two 16-bit sizes and then holds one
// 16-bit entry per field, so field 0 sits at 4 and field 3 at 10.
constexpr fb::voffset_t slot(int k) { return static_cast<fb::voffset_t>(4 + 2 * k); }

// SparsityParameters { traversal_order: [int]; block_map: [int]; dim_metadata: [DimensionMetadata] }
// DimensionMetadata { format: byte; dense_size: int; array_segments: SparseIndexVector (type at
// slot 2, table at slot 3); array_indices: SparseIndexVector (type at slot 4, table at slot 5) }
// SparseIndexVector = Int32Vector (1) | Uint16Vector (2) | Uint8Vector (3), each { values: [T] }.
constexpr int8_t kDense = 0;
// These are the only format bytes Densify accepts; the three vector kinds are the union tags
// Indices can read, and any other tag is treated as absent.
constexpr int8_t kSparseCsr = 1;
constexpr uint8_t kInt32Vector = 1, kUint16Vector = 2, kUint8Vector = 3;
// More levels than this are no tensor a model needs (XNNPACK takes 6 dimensions, blocks double it).
constexpr size_t kMaxLevels = 12;

// Reads field k of t as an offset to a T, giving nullptr when the field is absent; only verified
// tables may be read this way.
template<class T> const T* pointer(const fb::Table* t, int k) { return t->GetPointer<const T*>(slot(k)); }

// True when field k is absent, or when it is an offset to a vector of T that lies wholly inside
// the buffer.
template<class T> bool vectorField(fb::Verifier& v, const fb::Table* t, int k)
{
    return t->VerifyOffset(v, slot(k)) && v.VerifyVector(pointer<fb::Vector<T>>(t, k));
}

// Verifies one union: first the one-byte tag and the offset to its table, then the table and its
// single values vector, read at the element type the tag names.
bool indexVector(fb::Verifier& v, const fb::Table* owner, int typeSlot, int tableSlot)
{
    if (!owner->VerifyField<uint8_t>(v, slot(typeSlot), 1) || !owner->VerifyOffset(v, slot(tableSlot))) return false;
    const auto* table = pointer<fb::Table>(owner, tableSlot);
    // An absent union table passes here; Densify refuses it only for a sparse level, which needs
    // both segments and indices.
    if (table == nullptr) return true;
    if (!table->VerifyTableStart(v)) return false;
    bool ok = true;
    switch (owner->GetField<uint8_t>(slot(typeSlot), 0)) {
    case kInt32Vector: ok = vectorField<int32_t>(v, table, 0); break;
    case kUint16Vector: ok = vectorField<uint16_t>(v, table, 0); break;
    case kUint8Vector: ok = vectorField<uint8_t>(v, table, 0); break;
    default: break; // an unknown type: its contents are never read (Densify refuses it)
    }
    return ok && v.EndTable();
}

bool dimensionMetadata(fb::Verifier& v, const fb::Table* t)
{
    // Verifies the fields in slot order: the format byte, dense_size, then the segments and
    // indices unions, each through indexVector.
    return t->VerifyTableStart(v) && t->VerifyField<int8_t>(v, slot(0), 1) && t->VerifyField<int32_t>(v, slot(1), 4) &&
        indexVector(v, t, 2, 3) && indexVector(v, t, 4, 5) && v.EndTable();
}

// One level's index vector, whatever its element type.
struct Indices {
    uint8_t type = 0;
    const void* vector = nullptr;

    // Only a known tag with a vector that was found counts. Densify checks this before it calls
    // size or at on a sparse level, and walk reads indices only on sparse levels.
    bool present() const { return vector != nullptr && type >= kInt32Vector && type <= kUint8Vector; }
    size_t size() const
    {
        switch (type) {
        case kInt32Vector: return static_cast<const fb::Vector<int32_t>*>(vector)->size();
        case kUint16Vector: return static_cast<const fb::Vector<uint16_t>*>(vector)->size();
        default: return static_cast<const fb::Vector<uint8_t>*>(vector)->size();
        }
    }
    // Widens every element type to int64, so uint8, uint16 and int32 indices compare alike; i must
    // be below size().
    int64_t at(size_t i) const
    {
        const auto k = static_cast<fb::uoffset_t>(i);
        switch (type) {
        case kInt32Vector: return static_cast<const fb::Vector<int32_t>*>(vector)->Get(k);
        case kUint16Vector: return static_cast<const fb::Vector<uint16_t>*>(vector)->Get(k);
        default: return static_cast<const fb::Vector<uint8_t>*>(vector)->Get(k);
        }
    }
};

// Collects the union stored at the two slots of one level's metadata; a missing table or an
// unknown tag leaves vector null, which present() then reports.
Indices indicesOf(const fb::Table* metadata, int typeSlot, int tableSlot)
{
    Indices i;
    i.type = metadata->GetField<uint8_t>(slot(typeSlot), 0);
    if (const auto* table = pointer<fb::Table>(metadata, tableSlot)) {
        switch (i.type) {
        case kInt32Vector: i.vector = pointer<fb::Vector<int32_t>>(table, 0); break;
        case kUint16Vector: i.vector = pointer<fb::Vector<uint16_t>>(table, 0); break;
        case kUint8Vector: i.vector = pointer<fb::Vector<uint8_t>>(table, 0); break;
        default: break;
        }
    }
    return i;
}

// One traversal level, in traversal order: the logical dimension it steps through, whether every
// coordinate is stored, and, for a sparse level, the segments that split its indices among the
// positions of the level above.
struct Level {
    int dimension = 0; // the logical dimension it traverses (n + j for block dimension j)
    bool dense = true;
    int64_t size = 0;  // coordinates of the dimension
    Indices segments, indices;
};

// Writes each leaf's element at its dense position.
class Expander {
public:
    // Holds references to Densify's vectors, so it must not outlive that call; coords_ has one
    // entry per logical dimension, first the n tensor dimensions and then the k block dimensions.
    Expander(const std::vector<Level>& levels, const std::vector<int64_t>& dims, const std::vector<int>& blockOf,
        const std::vector<int64_t>& blockSize, size_t elementSize, const uint8_t* values, uint8_t* dense)
        : levels_(levels), dims_(dims), blockOf_(blockOf), blockSize_(blockSize), elementSize_(elementSize), values_(values),
          dense_(dense), coords_(levels.size(), 0)
    {
    }

    // Depth-first over the levels. position is this level's index among the stored positions of
    // its parent, and at the leaf it is also the index of the value in values_.
    void walk(size_t level, size_t position)
    {
        if (level == levels_.size()) {
            std::memcpy(dense_ + offset() * elementSize_, values_ + position * elementSize_, elementSize_);
            return;
        }
        const Level& l = levels_[level];
        // A dense level visits every coordinate, and the child position is the parent position
        // times size plus c. With dense sizes 4 then 6, coordinate (2,5) becomes position 2×6+5 =
        // 17.
        if (l.dense) {
            for (int64_t c = 0; c < l.size; ++c) {
                coords_[static_cast<size_t>(l.dimension)] = c;
                walk(level + 1, position * static_cast<size_t>(l.size) + static_cast<size_t>(c));
            }
            return;
        }
        // The entries stored for this parent are indices[segments[position]] up to
        // indices[segments[position+1]]. Densify checked that segments has one entry more than the
        // parent has positions, so position + 1 is in range. Each entry's index p is the child's
        // position.
        const auto begin = static_cast<size_t>(l.segments.at(position)), end = static_cast<size_t>(l.segments.at(position + 1));
        for (size_t p = begin; p < end; ++p) {
            coords_[static_cast<size_t>(l.dimension)] = l.indices.at(p);
            walk(level + 1, p);
        }
    }

private:
    // Row-major offset of the current coordinates in the dense tensor; a blocked dimension's
    // coordinate is block number × block size + coordinate inside the block. With dims {4,6},
    // dimension 1 in blocks of 3 and coords {1,1,2}: dimension 0 gives 1, dimension 1 gives 1×3+2
    // = 5, and the offset is 1×6+5 = 11.
    size_t offset() const
    {
        const size_t n = dims_.size();
        size_t linear = 0;
        for (size_t d = 0; d < n; ++d) {
            int64_t c = coords_[d];
            if (blockOf_[d] >= 0) c = c * blockSize_[d] + coords_[n + static_cast<size_t>(blockOf_[d])];
            linear = linear * static_cast<size_t>(dims_[d]) + static_cast<size_t>(c);
        }
        return linear;
    }

    const std::vector<Level>& levels_;
    const std::vector<int64_t>& dims_;
    const std::vector<int>& blockOf_;
    const std::vector<int64_t>& blockSize_;
    size_t elementSize_;
    const uint8_t* values_;
    uint8_t* dense_;
    // walk writes an entry before each descent, and offset reads them all at the leaf. The
    // traversal order is a permutation of all n + k dimensions, so every entry has been set by
    // then.
    std::vector<int64_t> coords_;
};

// Builds a reason such as "has sparse levels: 13".
std::string text(const char* what, int64_t value) { return std::string(what) + " " + std::to_string(value); }

} // namespace

// Structure only: an absent sparsity table passes. Field 0 is traversal_order, field 1 block_map
// and field 2 the vector of dimension metadata tables.
bool VerifySparsity(fb::Verifier& v, const fb::Table* sparsity)
{
    if (sparsity == nullptr) return true;
    if (!sparsity->VerifyTableStart(v) || !vectorField<int32_t>(v, sparsity, 0) || !vectorField<int32_t>(v, sparsity, 1) ||
        !sparsity->VerifyOffset(v, slot(2))) {
        return false;
    }
    const auto* metadata = pointer<fb::Vector<fb::Offset<fb::Table>>>(sparsity, 2);
    if (!v.VerifyVector(metadata)) return false;
    // Each metadata entry is verified as a table; the vector itself may be absent, and Densify
    // refuses that later.
    for (fb::uoffset_t i = 0; metadata && i < metadata->size(); ++i)
        if (!dimensionMetadata(v, metadata->Get(i))) return false;
    return v.EndTable();
}

// Checks the encoding against dims (the tensor's shape) and elementSize, and checks that
// valuesSize holds one element per stored position. If dense is non-null, fills it with the
// row-major tensor of product(dims) × elementSize bytes and leaves every position that is not
// stored at zero.
std::optional<std::string> Densify(const fb::Table* sparsity, const std::vector<int64_t>& dims, size_t elementSize, const uint8_t* values,
    size_t valuesSize, std::vector<uint8_t>* dense)
{
    if (sparsity == nullptr) return std::string("has no sparsity parameters");
    const auto* order = pointer<fb::Vector<int32_t>>(sparsity, 0);
    const auto* blockMap = pointer<fb::Vector<int32_t>>(sparsity, 1);
    const auto* metadata = pointer<fb::Vector<fb::Offset<fb::Table>>>(sparsity, 2);
    const size_t n = dims.size();
    const size_t k = blockMap ? blockMap->size() : 0;
    // Zero dimensions or a zero element size is refused before any sizes are worked out.
    if (n == 0 || elementSize == 0) return std::string("is a sparse scalar");
    if (n + k > kMaxLevels) return text("has sparse levels:", static_cast<int64_t>(n + k));
    if (order == nullptr || order->size() != n + k) return std::string("has a traversal order of another length than its levels");
    if (metadata == nullptr || metadata->size() != n + k) return std::string("has dimension metadata of another length than its levels");

    // The first n entries order the tensor's dimensions, the last k the block's.
    std::vector<bool> seen(n + k, false);
    for (size_t i = 0; i < n + k; ++i) {
        const int32_t d = order->Get(static_cast<fb::uoffset_t>(i));
        // Entries before n must name a tensor dimension and entries from n on a block dimension,
        // so block levels always come after every tensor level. A negative d also fails here,
        // because it casts to a huge size_t.
        const bool inPart = i < n ? d >= 0 && static_cast<size_t>(d) < n : static_cast<size_t>(d) >= n && static_cast<size_t>(d) < n + k;
        if (d < 0 || !inPart || seen[static_cast<size_t>(d)]) return std::string("has a traversal order that is no permutation");
        seen[static_cast<size_t>(d)] = true;
    }
    // Each block dimension divides one dimension of the tensor, at most one block per dimension.
    std::vector<int> blockOf(n, -1);
    std::vector<int64_t> blockSize(n, 1);
    for (size_t j = 0; j < k; ++j) {
        const int32_t d = blockMap->Get(static_cast<fb::uoffset_t>(j));
        // blockMap[j] names the tensor dimension that block dimension n + j splits; a second block
        // on the same dimension is refused.
        if (d < 0 || static_cast<size_t>(d) >= n || blockOf[static_cast<size_t>(d)] >= 0) return std::string("has a block map that names no free dimension");
        blockOf[static_cast<size_t>(d)] = static_cast<int>(j);
    }

    std::vector<Level> levels(n + k);
    std::vector<int64_t> size(n + k, 0); // coordinates of each logical dimension
    for (size_t i = 0; i < n + k; ++i) {
        const fb::Table* m = metadata->Get(static_cast<fb::uoffset_t>(i));
        Level& l = levels[i];
        l.dimension = order->Get(static_cast<fb::uoffset_t>(i));
        const int8_t format = m->GetField<int8_t>(slot(0), 0);
        if (format != kDense && format != kSparseCsr) return text("has a level of unknown format", format);
        l.dense = format == kDense;
        // A block level must be dense, and its dense_size gives the block's length; tensor levels
        // get their size later, from dims.
        if (static_cast<size_t>(l.dimension) >= n) {
            const int64_t b = m->GetField<int32_t>(slot(1), 0);
            if (!l.dense || b < 1) return std::string("has a block dimension that is not dense or is empty");
            size[static_cast<size_t>(l.dimension)] = b;
        }
        l.segments = indicesOf(m, 2, 3);
        l.indices = indicesOf(m, 4, 5);
    }
    // total becomes the dense element count, and size[d] becomes the number of blocks along d.
    // With dims {4,6} and blocks of 3 on dimension 1: size = {4, 2, 3} and total = 24.
    int64_t total = 1;
    for (size_t d = 0; d < n; ++d) {
        if (dims[d] < 1) return std::string("has an empty dimension");
        if (blockOf[d] >= 0) {
            const int64_t b = size[n + static_cast<size_t>(blockOf[d])];
            if (dims[d] % b != 0) return "has blocks of " + std::to_string(b) + " that do not divide dimension " + std::to_string(d);
            blockSize[d] = b;
        }
        size[d] = dims[d] / blockSize[d];
        total *= dims[d];
    }

    // Positions per level: a dense level multiplies them, a sparse level has one per stored index.
    int64_t positions = 1;
    for (size_t i = 0; i < n + k; ++i) {
        Level& l = levels[i];
        l.size = size[static_cast<size_t>(l.dimension)];
        if (l.dense) {
            if (static_cast<size_t>(l.dimension) < n) {
                // The dense_size a dense tensor level declares must equal the size worked out from
                // dims, so the stored positions agree with the layout Expander walks.
                const int64_t declared = metadata->Get(static_cast<fb::uoffset_t>(i))->GetField<int32_t>(slot(1), 0);
                if (declared != l.size) return "has a dense level of " + std::to_string(declared) + " where the shape gives " + std::to_string(l.size);
            }
            positions *= l.size;
        } else {
            if (!l.segments.present() || !l.indices.present()) return std::string("has a sparse level without segments or indices");
            // Segments hold one start for each position of the level above, plus an end. With dims
            // {4,6}, a dense level of 4 and then a sparse level of 6, segments need 5 entries such
            // as {0,2,2,3,5}. The indices then need 5 entries, each below 6, and positions becomes
            // 5.
            if (l.segments.size() != static_cast<size_t>(positions) + 1) return std::string("has segments of another count than the level above");
            if (l.segments.at(0) != 0) return std::string("has segments that do not start at 0");
            for (size_t s = 1; s < l.segments.size(); ++s)
                if (l.segments.at(s) < l.segments.at(s - 1)) return std::string("has segments that decrease");
            if (l.segments.at(l.segments.size() - 1) != static_cast<int64_t>(l.indices.size()))
                return std::string("has segments that do not end at its index count");
            for (size_t p = 0; p < l.indices.size(); ++p) {
                const int64_t c = l.indices.at(p);
                if (c < 0 || c >= l.size) return "has index " + std::to_string(c) + " outside a dimension of " + std::to_string(l.size);
            }
            // From here positions counts the stored indices; that count sets the number of
            // segments the next sparse level needs.
            positions = static_cast<int64_t>(l.indices.size());
        }
        // A sound encoding never holds more positions than the dense tensor has elements.
        if (positions > total) return std::string("stores more positions than the tensor has elements");
    }
    // The values must hold exactly one element per final position: in the example above, 5 float32
    // values make 20 bytes.
    if (static_cast<uint64_t>(positions) * elementSize != valuesSize)
        return "stores " + std::to_string(valuesSize) + " bytes for " + std::to_string(positions) + " values";
    // A null dense only validates; otherwise assign zero-fills the tensor first, so each position
    // that is not stored reads as zero.
    if (dense != nullptr) {
        dense->assign(static_cast<size_t>(total) * elementSize, 0);
        // With no stored positions there are no values to copy, so the walk is skipped.
        if (positions > 0) Expander(levels, dims, blockOf, blockSize, elementSize, values, dense->data()).walk(0, 0);
    }
    return std::nullopt;
}

} // namespace tflite::sparse
