/*
 * Checks that the caller's bytes form a TensorFlow Lite flat buffer, then extracts the operator
 * codes and the first subgraph's input and output descriptions. Small views over
 * flatbuffers::Table give each schema table a Verify that checks its slots and recursively the
 * tables and vectors it reaches. BuildFromBuffer works in a fixed order: null, alignment, size and
 * identifier checks, full verification, CheckModel's checks of the model's contents, and only then
 * reading through the accessors. Reading comes last because the accessors are bounded only by the
 * earlier verification. The resulting model keeps a pointer to the caller's bytes and copies out
 * only the small descriptions.
 */
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"

#include "NVLivenessSDK/tflite/ModelChecker.hpp"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstdint>

namespace tflite {

namespace {

namespace fb = flatbuffers;

// Field slot k of a table lives at vtable offset 4 + 2k.
constexpr fb::voffset_t slot(int k) { return static_cast<fb::voffset_t>(4 + 2 * k); }

// FlatBuffers stores the file identifier right after the 4-byte root offset, so a valid buffer has
// these four characters at bytes 4 to 7.
constexpr const char* kIdentifier = "TFL3";

// Read-only views of the schema's tables, by field slot. Verify() checks every field we read
// and every nested table and vector we can reach, so the accessors below stay inside the
// buffer once the root has verified.

// A table whose fields we do not read (builtin options, quantization, sparsity): its vtable
// and table header are checked, its contents are left to the engine's own verifier.
struct OpaqueTable : private fb::Table {
    // VerifyTableStart checks the vtable and raises the verifier's depth count, and EndTable
    // lowers it again, so the two must always be paired.
    bool Verify(fb::Verifier& v) const { return VerifyTableStart(v) && v.EndTable(); }
};

template<class T> bool verifyVector(const fb::Table* table, fb::Verifier& v, int k)
{
    // An absent field has offset 0, which VerifyOffset accepts, and VerifyVector accepts the
    // resulting null pointer, so an optional vector passes.
    return table->VerifyOffset(v, slot(k)) && v.VerifyVector(table->GetPointer<const fb::Vector<T>*>(slot(k)));
}

// The offset is checked before it is followed: a vtable entry may point anywhere.
template<class T> bool verifyTables(const fb::Table* table, fb::Verifier& v, int k)
{
    if (!table->VerifyOffset(v, slot(k))) return false;
    auto vec = table->GetPointer<const fb::Vector<fb::Offset<T>>*>(slot(k));
    // VerifyVectorOfTables calls each element's own Verify. A Model therefore verifies its
    // SubGraphs, and they in turn verify their Tensors and Operators.
    return v.VerifyVector(vec) && v.VerifyVectorOfTables(vec);
}

bool verifyString(const fb::Table* table, fb::Verifier& v, int k)
{
    return table->VerifyOffset(v, slot(k)) && v.VerifyString(table->GetPointer<const fb::String*>(slot(k)));
}

bool verifyOpaque(const fb::Table* table, fb::Verifier& v, int k)
{
    if (!table->VerifyOffset(v, slot(k))) return false;
    auto t = table->GetPointer<const OpaqueTable*>(slot(k));
    // A field that is absent gives null and passes. Otherwise only the table's header is checked,
    // through OpaqueTable::Verify.
    return t == nullptr || v.VerifyTable(t);
}

struct Buffer : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        // The uint64 fields are checked to lie inside the table at 8-byte alignment, since they
        // are read in place.
        return VerifyTableStart(v) && verifyVector<uint8_t>(this, v, 0) && VerifyField<uint64_t>(v, slot(1), 8) &&
            VerifyField<uint64_t>(v, slot(2), 8) && v.EndTable();
    }
};

struct Tensor : fb::Table {
    const fb::Vector<int32_t>* shape() const { return GetPointer<const fb::Vector<int32_t>*>(slot(0)); }
    // The type defaults to 0 when absent, which the header gives as float32.
    int8_t type() const { return GetField<int8_t>(slot(1), 0); }
    const fb::String* name() const { return GetPointer<const fb::String*>(slot(3)); }
    bool Verify(fb::Verifier& v) const
    {
        // Every slot through 7 is verified, including those never read here, so the whole tensor
        // table is known to be in bounds.
        return VerifyTableStart(v) && verifyVector<int32_t>(this, v, 0) && VerifyField<int8_t>(v, slot(1), 1) &&
            VerifyField<uint32_t>(v, slot(2), 4) && verifyString(this, v, 3) && verifyOpaque(this, v, 4) &&
            VerifyField<uint8_t>(v, slot(5), 1) && verifyOpaque(this, v, 6) && verifyVector<int32_t>(this, v, 7) && v.EndTable();
    }
};

struct Operator : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        // Operators are never read in this file, but SubGraph's verifyTables reaches them, so
        // their slots must still check out.
        return VerifyTableStart(v) && VerifyField<uint32_t>(v, slot(0), 4) && verifyVector<int32_t>(this, v, 1) &&
            verifyVector<int32_t>(this, v, 2) && VerifyField<uint8_t>(v, slot(3), 1) && verifyOpaque(this, v, 4) &&
            verifyVector<uint8_t>(this, v, 5) && VerifyField<int8_t>(v, slot(6), 1) && verifyVector<uint8_t>(this, v, 7) &&
            verifyVector<int32_t>(this, v, 8) && v.EndTable();
    }
};

struct SubGraph : fb::Table {
    const fb::Vector<fb::Offset<Tensor>>* tensors() const { return GetPointer<const fb::Vector<fb::Offset<Tensor>>*>(slot(0)); }
    const fb::Vector<int32_t>* inputs() const { return GetPointer<const fb::Vector<int32_t>*>(slot(1)); }
    const fb::Vector<int32_t>* outputs() const { return GetPointer<const fb::Vector<int32_t>*>(slot(2)); }
    bool Verify(fb::Verifier& v) const
    {
        // The inputs and outputs vectors are verified here before describe iterates them.
        return VerifyTableStart(v) && verifyTables<Tensor>(this, v, 0) && verifyVector<int32_t>(this, v, 1) &&
            verifyVector<int32_t>(this, v, 2) && verifyTables<Operator>(this, v, 3) && verifyString(this, v, 4) && v.EndTable();
    }
};

struct OperatorCodeTable : fb::Table {
    // This is an int8 with default 0, so it can hold only codes up to 127.
    int8_t deprecatedBuiltinCode() const { return GetField<int8_t>(slot(0), 0); }
    const fb::String* customCode() const { return GetPointer<const fb::String*>(slot(1)); }
    // The version defaults to 1 when the field is absent.
    int32_t version() const { return GetField<int32_t>(slot(2), 1); }
    int32_t builtinCode() const { return GetField<int32_t>(slot(3), 0); }
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && VerifyField<int8_t>(v, slot(0), 1) && verifyString(this, v, 1) &&
            VerifyField<int32_t>(v, slot(2), 4) && VerifyField<int32_t>(v, slot(3), 4) && v.EndTable();
    }
};

struct Metadata : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && verifyString(this, v, 0) && VerifyField<uint32_t>(v, slot(1), 4) && v.EndTable();
    }
};

struct Model : fb::Table {
    const fb::Vector<fb::Offset<OperatorCodeTable>>* operatorCodes() const
    {
        return GetPointer<const fb::Vector<fb::Offset<OperatorCodeTable>>*>(slot(1));
    }
    const fb::Vector<fb::Offset<SubGraph>>* subgraphs() const { return GetPointer<const fb::Vector<fb::Offset<SubGraph>>*>(slot(2)); }
    bool Verify(fb::Verifier& v) const
    {
        // Each of the seven slots is checked in schema order. Any failure stops the chain and
        // makes VerifyBuffer fail.
        return VerifyTableStart(v) && VerifyField<uint32_t>(v, slot(0), 4) && verifyTables<OperatorCodeTable>(this, v, 1) &&
            verifyTables<SubGraph>(this, v, 2) && verifyString(this, v, 3) && verifyTables<Buffer>(this, v, 4) &&
            verifyVector<int32_t>(this, v, 5) && verifyTables<Metadata>(this, v, 6) && v.EndTable();
    }
};

// Input or output tensor descriptions; false when an index lies outside the tensors.
bool describe(const SubGraph* graph, const fb::Vector<int32_t>* indices, std::vector<FlatBufferModel::TensorDescription>* out)
{
    // A subgraph without this vector simply has no inputs or outputs, which is not an error.
    if (indices == nullptr) return true;
    const auto* tensors = graph->tensors();
    // When there is no tensors vector, count is 0, so any index is rejected before tensors->Get
    // could follow a null pointer.
    uint32_t count = tensors ? tensors->size() : 0;
    for (int32_t index : *indices) {
        // A negative index fails here too; for example, index 5 with 5 tensors is rejected.
        if (index < 0 || static_cast<uint32_t>(index) >= count) return false;
        const Tensor* t = tensors->Get(static_cast<uint32_t>(index));
        FlatBufferModel::TensorDescription d;
        d.index = index;
        // The name and shape are optional; when they are absent, the description keeps an empty
        // name or shape.
        if (t->name()) d.name = t->name()->str();
        if (t->shape()) d.shape.assign(t->shape()->begin(), t->shape()->end());
        // The raw schema value is kept; mapping it to a TfLiteType happens elsewhere.
        d.schemaType = t->type();
        out->push_back(std::move(d));
    }
    return true;
}

} // namespace

FlatBufferModel::FlatBufferModel(const char* data, size_t size, ErrorReporter* reporter)
    : data_(data), size_(size), reporter_(reporter)
{
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromBuffer(const char* buffer, size_t size, ErrorReporter* reporter)
{
    // Substituting the default here means every later Report call has a non-null reporter,
    // including the one stored in the model.
    if (reporter == nullptr) reporter = DefaultErrorReporter();
    if (buffer == nullptr) {
        reporter->Report("BuildFromBuffer: the buffer is null");
        return nullptr;
    }
    // The tables are read in place: their scalars need the buffer's natural alignment.
    if (reinterpret_cast<uintptr_t>(buffer) % alignof(uint32_t) != 0) {
        reporter->Report("BuildFromBuffer: the buffer is not 4-byte aligned");
        return nullptr;
    }
    // The buffer must hold at least the 4-byte root offset and the 4-byte identifier. The upper
    // limit is the largest buffer FlatBuffers can address.
    if (size < 2 * sizeof(fb::uoffset_t) || size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        reporter->Report("BuildFromBuffer: %zu bytes cannot hold a TensorFlow Lite model", size);
        return nullptr;
    }
    // This cheap test runs first, so bytes that are not a model get a specific message instead of
    // a generic verification failure.
    if (!fb::BufferHasIdentifier(buffer, kIdentifier)) {
        reporter->Report("BuildFromBuffer: the buffer has no \"%s\" identifier: not a TensorFlow Lite model", kIdentifier);
        return nullptr;
    }
    fb::Verifier verifier(reinterpret_cast<const uint8_t*>(buffer), size);
    if (!verifier.VerifyBuffer<Model>(kIdentifier)) {
        reporter->Report("BuildFromBuffer: the model's flat buffer does not verify (damaged or truncated)");
        return nullptr;
    }
    // Structure alone is not enough: engines index, divide and copy by what the model says.
    if (auto reason = CheckModel(reinterpret_cast<const uint8_t*>(buffer), size)) {
        reporter->Report("BuildFromBuffer: the model is unsound: %s", reason->c_str());
        return nullptr;
    }
    // GetRoot follows the root offset unchecked, which is acceptable only because VerifyBuffer has
    // already passed.
    const Model* model = fb::GetRoot<Model>(buffer);
    const auto* subgraphs = model->subgraphs();
    // Only subgraph 0 is described; a model with zero subgraphs cannot be run, so it is refused.
    if (subgraphs == nullptr || subgraphs->size() == 0) {
        reporter->Report("BuildFromBuffer: the model has no subgraph");
        return nullptr;
    }

    // new is used here rather than make_unique because the constructor is private.
    std::unique_ptr<FlatBufferModel> result(new FlatBufferModel(buffer, size, reporter));
    if (const auto* codes = model->operatorCodes()) {
        for (const OperatorCodeTable* c : *codes) {
            OperatorCode code;
            code.deprecatedBuiltinCode = c->deprecatedBuiltinCode();
            // Older writers fill only the int8 field, and newer ones put codes above 127 only in
            // the int32 field, so the larger value is the real code. For example, 3 and 0 give 3,
            // and 127 and 150 give 150.
            code.builtinCode = std::max<int32_t>(c->deprecatedBuiltinCode(), c->builtinCode());
            if (c->customCode()) code.customCode = c->customCode()->str();
            code.version = c->version();
            result->codes_.push_back(std::move(code));
        }
    }
    const SubGraph* graph = subgraphs->Get(0);
    // If either describe call fails, the partly built result is freed by its unique_ptr when null
    // is returned.
    if (!describe(graph, graph->inputs(), &result->inputs_) || !describe(graph, graph->outputs(), &result->outputs_)) {
        reporter->Report("BuildFromBuffer: an input or output index lies outside the subgraph's tensors");
        return nullptr;
    }
    return result;
}

} // namespace tflite
