#pragma once
// tflite::schema: read-only views of the TensorFlow Lite flat-buffer tables, by field slot, for
// readers that walk a model's graph (the XNNPACK graph reader). No schema header is installed
// here, so each table names the few fields we read.
//
//   flatbuffers::Verifier v(bytes, size);
//   if (!schema::VerifyModel(bytes, size)) { ... }            // every table below, checked
//   const schema::Model* m = flatbuffers::GetRoot<schema::Model>(bytes);
//   for (const schema::Operator* op : *m->subgraphs()->Get(0)->operators()) { ... }
//
// VerifyModel checks the identifier "TFL3" and every field, vector, string and nested table
// the views can reach, builtin options included (as the table named by the operator's options
// type), so accessors stay inside [bytes, bytes + size) once it has said yes. The buffer must
// be 4-byte aligned (scalars are read in place).

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>

namespace tflite::schema {

namespace fb = flatbuffers;

// Field slot k of a table lives at vtable offset 4 + 2k.
constexpr fb::voffset_t slot(int k) { return static_cast<fb::voffset_t>(4 + 2 * k); }

// Union type numbers of BuiltinOptions that the readers know.
enum BuiltinOptionsType : uint8_t {
    kNoOptions = 0,
    kConv2DOptions = 1,
    kDepthwiseConv2DOptions = 2,
    kPool2DOptions = 5,
    kFullyConnectedOptions = 8,
    kSoftmaxOptions = 9,
    kConcatenationOptions = 10,
    kAddOptions = 11,
    kResizeBilinearOptions = 15,
    kReshapeOptions = 17,
    kMulOptions = 21,
    kPadOptions = 22,
    kSubOptions = 28,
    kDivOptions = 29,
    kMaximumMinimumOptions = 39,
    kL2NormOptions = 12,
    kGatherOptions = 23,
    kTransposeOptions = 26,
    kReducerOptions = 27,
    kSqueezeOptions = 30,
    kStridedSliceOptions = 32,
    kExpOptions = 33,
    kSplitOptions = 35,
    kNegOptions = 42,
    kSliceOptions = 48,
    kTransposeConvOptions = 49,
    kExpandDimsOptions = 52,
    kPackOptions = 59,
    kUnpackOptions = 64,
    kResizeNearestNeighborOptions = 74,
    kLeakyReluOptions = 75,
    kSquaredDifferenceOptions = 76,
    kAbsOptions = 78,
    kSplitVOptions = 79,
    kHardSwishOptions = 91,
    kDepthToSpaceOptions = 94,
};

// Any table with scalar fields only: Field<T>(k, default) reads slot k.
struct ScalarTable : fb::Table {
    template<class T> T Field(int k, T defaultValue) const { return GetField<T>(slot(k), defaultValue); }
    // An int32 vector field (SqueezeOptions' squeeze_dims), verified with its table.
    const fb::Vector<int32_t>* Ints(int k) const { return GetPointer<const fb::Vector<int32_t>*>(slot(k)); }
};

// ReshapeOptions { new_shape: [int] }.
struct ReshapeOptions : fb::Table {
    const fb::Vector<int32_t>* newShape() const { return GetPointer<const fb::Vector<int32_t>*>(slot(0)); }
};

struct Buffer : fb::Table {
    const fb::Vector<uint8_t>* data() const { return GetPointer<const fb::Vector<uint8_t>*>(slot(0)); }
    uint64_t offset() const { return GetField<uint64_t>(slot(1), 0); }
    uint64_t size() const { return GetField<uint64_t>(slot(2), 0); }
};

struct Tensor : fb::Table {
    const fb::Vector<int32_t>* shape() const { return GetPointer<const fb::Vector<int32_t>*>(slot(0)); }
    int8_t type() const { return GetField<int8_t>(slot(1), 0); }
    uint32_t buffer() const { return GetField<uint32_t>(slot(2), 0); }
    const fb::String* name() const { return GetPointer<const fb::String*>(slot(3)); }
    bool isVariable() const { return GetField<uint8_t>(slot(5), 0) != 0; }
    // SparsityParameters (read through tflite::sparse), or null for a dense tensor.
    const fb::Table* sparsity() const { return GetPointer<const fb::Table*>(slot(6)); }
    bool sparse() const { return sparsity() != nullptr; }
};

struct Operator : fb::Table {
    uint32_t opcodeIndex() const { return GetField<uint32_t>(slot(0), 0); }
    const fb::Vector<int32_t>* inputs() const { return GetPointer<const fb::Vector<int32_t>*>(slot(1)); }
    const fb::Vector<int32_t>* outputs() const { return GetPointer<const fb::Vector<int32_t>*>(slot(2)); }
    uint8_t optionsType() const { return GetField<uint8_t>(slot(3), 0); }
    const ScalarTable* options() const { return GetPointer<const ScalarTable*>(slot(4)); }
    const ReshapeOptions* reshapeOptions() const { return GetPointer<const ReshapeOptions*>(slot(4)); }
};

struct SubGraph : fb::Table {
    const fb::Vector<fb::Offset<Tensor>>* tensors() const { return GetPointer<const fb::Vector<fb::Offset<Tensor>>*>(slot(0)); }
    const fb::Vector<int32_t>* inputs() const { return GetPointer<const fb::Vector<int32_t>*>(slot(1)); }
    const fb::Vector<int32_t>* outputs() const { return GetPointer<const fb::Vector<int32_t>*>(slot(2)); }
    const fb::Vector<fb::Offset<Operator>>* operators() const
    {
        return GetPointer<const fb::Vector<fb::Offset<Operator>>*>(slot(3));
    }
};

struct OperatorCode : fb::Table {
    int8_t deprecatedBuiltinCode() const { return GetField<int8_t>(slot(0), 0); }
    int32_t version() const { return GetField<int32_t>(slot(2), 1); }
    int32_t builtinCode() const { return GetField<int32_t>(slot(3), 0); }
};

struct Model : fb::Table {
    const fb::Vector<fb::Offset<OperatorCode>>* operatorCodes() const
    {
        return GetPointer<const fb::Vector<fb::Offset<OperatorCode>>*>(slot(1));
    }
    const fb::Vector<fb::Offset<SubGraph>>* subgraphs() const { return GetPointer<const fb::Vector<fb::Offset<SubGraph>>*>(slot(2)); }
    const fb::String* description() const { return GetPointer<const fb::String*>(slot(3)); }
    const fb::Vector<fb::Offset<Buffer>>* buffers() const { return GetPointer<const fb::Vector<fb::Offset<Buffer>>*>(slot(4)); }
};

// True when the bytes are a "TFL3" flat buffer whose tables, as far as the views above reach,
// lie inside the bytes. A null or misaligned pointer is refused.
bool VerifyModel(const uint8_t* data, size_t size);

} // namespace tflite::schema
