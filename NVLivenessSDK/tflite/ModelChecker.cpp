/*
 * Decides whether a TensorFlow Lite flat buffer may be handed to the engines, and returns the
 * first reason it may not, or std::nullopt. CheckModel runs two passes. First, a flatbuffers
 * Verifier walks hand-written table types (Model, SubGraph, Tensor, Operator and the rest), so
 * that every field the second pass reads lies inside the buffer. Then Checker reads the model's
 * meaning: it checks the buffers, then each subgraph's tensors, and then its operators in list
 * order. For each operator it checks, in a fixed order, that its inputs exist, its rule, its
 * element types, its options and its declared shapes. Checker keeps per-subgraph state in facts_
 * and ready_. An operator's checks read facts that earlier operators updated, so the operators
 * must be visited in order.
 */
#include "NVLivenessSDK/tflite/ModelChecker.hpp"

#include "NVLivenessSDK/tflite/SparseTensor.hpp"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tflite {

namespace {

namespace fb = flatbuffers;

// Field slot k of a table lives at vtable offset 4 + 2k.
constexpr fb::voffset_t slot(int k) { return static_cast<fb::voffset_t>(4 + 2 * k); }

// The file identifier, at bytes 4 to 7 of the buffer. Both BufferHasIdentifier and VerifyBuffer
// compare it.
constexpr const char* kIdentifier = "TFL3";
// Byte sizes above this overflow the 32-bit element and byte counts some engines keep.
constexpr uint64_t kMaxTensorBytes = uint64_t{1} << 31;

// --- Structure -------------------------------------------------------------------------------
// Every reader below checks a field's offset before it follows it (VerifyOffset, then
// GetPointer), so a vtable entry can never place a field outside the buffer.

struct Opaque : fb::Table {
    // An option table whose layout is unknown: only its start and vtable are verified, so none of
    // its fields may be read.
    bool Verify(fb::Verifier& v) const { return VerifyTableStart(v) && v.EndTable(); }
};

// An absent field gives null. Callers must have run VerifyOffset on slot k first, and every caller
// below does so before it follows the pointer.
template<class T> const T* pointer(const fb::Table* t, int k) { return t->GetPointer<const T*>(slot(k)); }

template<class T> bool vectorField(const fb::Table* t, fb::Verifier& v, int k)
{
    // VerifyVector accepts a null vector, so an absent field passes and later reads must allow for
    // null.
    return t->VerifyOffset(v, slot(k)) && v.VerifyVector(pointer<fb::Vector<T>>(t, k));
}

template<class T> bool tablesField(const fb::Table* t, fb::Verifier& v, int k)
{
    // The offset is checked before the vector it leads to is dereferenced; then both the vector
    // and each table in it are verified.
    if (!t->VerifyOffset(v, slot(k))) return false;
    const auto* vec = pointer<fb::Vector<fb::Offset<T>>>(t, k);
    return v.VerifyVector(vec) && v.VerifyVectorOfTables(vec);
}

bool stringField(const fb::Table* t, fb::Verifier& v, int k)
{
    // An absent string passes, as with vectors.
    return t->VerifyOffset(v, slot(k)) && v.VerifyString(pointer<fb::String>(t, k));
}

bool opaqueField(const fb::Table* t, fb::Verifier& v, int k)
{
    if (!t->VerifyOffset(v, slot(k))) return false;
    const auto* table = pointer<Opaque>(t, k);
    // A null table counts as verified; otherwise only its start and vtable are checked, as in
    // Opaque.
    return table == nullptr || v.VerifyTable(table);
}

// Builtin options by field layout: 'b' a 1-byte scalar, 'i' a 4-byte scalar (int or float),
// 'v' a vector of int32. Unknown option tables are verified as opaque tables and never read.
const char* optionsLayout(uint8_t type)
{
    // Maps a builtin options type (the union tag from operator slot 3) to a layout string, in
    // which character k describes field slot k. For example, "biibii" verifies slot 0 as one byte,
    // slots 1 and 2 as four bytes, slot 3 as one byte and slots 4 and 5 as four bytes. The option
    // reads in checkOptions and checkShapes stay within the slots listed here, so every option
    // byte they read has been bounds-checked.
    switch (type) {
    case 1: return "biibii";   // Conv2DOptions
    case 2: return "biiibii";  // DepthwiseConv2DOptions
    case 5: return "biiiib";   // Pool2DOptions
    case 8: return "bbbb";     // FullyConnectedOptions
    case 9: return "i";        // SoftmaxOptions
    case 10: return "ib";      // ConcatenationOptions
    case 11: return "bb";      // AddOptions
    case 12: return "b";       // L2NormOptions
    case 15: return "iibb";    // ResizeBilinearOptions
    case 17: return "v";       // ReshapeOptions
    case 21: return "b";       // MulOptions
    case 27: return "b";       // ReducerOptions
    case 28: return "bb";      // SubOptions
    case 29: return "b";       // DivOptions
    case 30: return "v";       // SqueezeOptions
    case 32: return "iiiiib";  // StridedSliceOptions
    case 35: return "i";       // SplitOptions
    case 49: return "biib";    // TransposeConvOptions
    case 59: return "ii";      // PackOptions
    case 64: return "ii";      // UnpackOptions
    case 74: return "bb";      // ResizeNearestNeighborOptions
    case 94: return "i";       // DepthToSpaceOptions
    case 75: return "i";       // LeakyReluOptions
    case 79: return "i";       // SplitVOptions
    case 23: return "ii";      // GatherOptions
    default: return nullptr;
    }
}

// Verifies the builtin options table at operator slot 4 against the layout for its union tag. An
// absent table passes here; checkOperator later refuses a declared type that has no table.
bool verifyOptions(const fb::Table* op, fb::Verifier& v, uint8_t type)
{
    if (!op->VerifyOffset(v, slot(4))) return false;
    const auto* options = pointer<fb::Table>(op, 4);
    if (options == nullptr) return true;
    const char* layout = optionsLayout(type);
    // For an unknown tag, only the table's frame is verified, and nothing later reads its fields.
    if (layout == nullptr) return v.VerifyTable(static_cast<const Opaque*>(options));
    if (!options->VerifyTableStart(v)) return false;
    // Slot k follows character k. A field that the layout does not list is left unverified and
    // must never be read.
    for (int k = 0; layout[k] != '\0'; ++k) {
        bool ok = true;
        switch (layout[k]) {
        case 'b': ok = options->VerifyField<uint8_t>(v, slot(k), 1); break;
        case 'i': ok = options->VerifyField<uint32_t>(v, slot(k), 4); break;
        case 'v': ok = vectorField<int32_t>(options, v, k); break;
        }
        if (!ok) return false;
    }
    return v.EndTable();
}

// Quantization parameters. Slots 0 to 3 are float and int64 vectors: checkTensor reads slot 2 as
// the scales and slot 3 as the zero points. Slot 5 is an opaque details table, and slot 6 is the
// four-byte axis that per-channel scales follow.
struct Quantization : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && vectorField<float>(this, v, 0) && vectorField<float>(this, v, 1) &&
            vectorField<float>(this, v, 2) && vectorField<int64_t>(this, v, 3) && VerifyField<uint8_t>(v, slot(4), 1) &&
            opaqueField(this, v, 5) && VerifyField<int32_t>(v, slot(6), 4) && v.EndTable();
    }
};

// A buffer. Slot 0 holds the bytes; slots 1 and 2 are eight-byte values that checkBuffers reads to
// refuse data stored outside the model.
struct Buffer : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && vectorField<uint8_t>(this, v, 0) && VerifyField<uint64_t>(v, slot(1), 8) &&
            VerifyField<uint64_t>(v, slot(2), 8) && v.EndTable();
    }
};

// A tensor. Slot 0 is the shape, 1 the element type, 2 the buffer index, 3 the name, 4 the
// quantization, 5 a one-byte flag that the readiness check treats as marking a variable, 6 the
// sparsity, and 7 a further int32 vector.
struct Tensor : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        if (!VerifyTableStart(v) || !vectorField<int32_t>(this, v, 0) || !VerifyField<int8_t>(v, slot(1), 1) ||
            !VerifyField<uint32_t>(v, slot(2), 4) || !stringField(this, v, 3) || !VerifyOffset(v, slot(4))) {
            return false;
        }
        const auto* q = pointer<Quantization>(this, 4);
        // The quantization offset at slot 4 and the sparsity offset at slot 6 are both checked
        // before their pointers are taken.
        if ((q != nullptr && !v.VerifyTable(q)) || !VerifyField<uint8_t>(v, slot(5), 1) || !VerifyOffset(v, slot(6))) return false;
        // The sparsity table, which may be null, is verified by sparse::VerifySparsity.
        return sparse::VerifySparsity(v, pointer<fb::Table>(this, 6)) && vectorField<int32_t>(this, v, 7) && v.EndTable();
    }
};

// An operator. Slot 0 is the operator code index, 1 and 2 are the input and output tensor lists, 3
// the options union tag, 4 the options table, 5 to 7 further byte and flag fields, and 8 the
// intermediate tensors.
struct Operator : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        // The && chain verifies slot 3 before GetField reads it as the tag that verifyOptions
        // uses, so the tag is never read from an unchecked position.
        return VerifyTableStart(v) && VerifyField<uint32_t>(v, slot(0), 4) && vectorField<int32_t>(this, v, 1) &&
            vectorField<int32_t>(this, v, 2) && VerifyField<uint8_t>(v, slot(3), 1) &&
            verifyOptions(this, v, GetField<uint8_t>(slot(3), 0)) && vectorField<uint8_t>(this, v, 5) &&
            VerifyField<int8_t>(v, slot(6), 1) && vectorField<uint8_t>(this, v, 7) && vectorField<int32_t>(this, v, 8) &&
            v.EndTable();
    }
};

// A subgraph: a tensor table vector, input and output index lists, an operator table vector, and a
// name.
struct SubGraph : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && tablesField<Tensor>(this, v, 0) && vectorField<int32_t>(this, v, 1) &&
            vectorField<int32_t>(this, v, 2) && tablesField<Operator>(this, v, 3) && stringField(this, v, 4) && v.EndTable();
    }
};

// An operator code. Slot 0 is the older one-byte builtin code, 1 the custom name, 2 the version
// and 3 the newer four-byte builtin code; checkOperator takes the larger of the two codes.
struct OperatorCode : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && VerifyField<int8_t>(v, slot(0), 1) && stringField(this, v, 1) &&
            VerifyField<int32_t>(v, slot(2), 4) && VerifyField<int32_t>(v, slot(3), 4) && v.EndTable();
    }
};

// A metadata entry: a name string and a four-byte buffer index. Nothing here reads these beyond
// structure.
struct Metadata : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && stringField(this, v, 0) && VerifyField<uint32_t>(v, slot(1), 4) && v.EndTable();
    }
};

// The root table. Slot 1 holds the operator codes, 2 the subgraphs, 3 the description, 4 the
// buffers and 5 an int32 vector. Slots 6 and 7 are table vectors; slot 7 is verified only as
// opaque tables.
struct Model : fb::Table {
    bool Verify(fb::Verifier& v) const
    {
        return VerifyTableStart(v) && VerifyField<uint32_t>(v, slot(0), 4) && tablesField<OperatorCode>(this, v, 1) &&
            tablesField<SubGraph>(this, v, 2) && stringField(this, v, 3) && tablesField<Buffer>(this, v, 4) &&
            vectorField<int32_t>(this, v, 5) && tablesField<Metadata>(this, v, 6) && tablesField<Opaque>(this, v, 7) &&
            v.EndTable();
    }
};

// --- Meaning ---------------------------------------------------------------------------------

using Ints = fb::Vector<int32_t>;
// A vector of offsets to tables of type T, as the schema stores subgraphs, tensors and operators.
template<class T> using Tables = fb::Vector<fb::Offset<T>>;

// Builds message prefixes such as "tensor 7" or "operator 12".
std::string at(const char* what, size_t index) { return std::string(what) + " " + std::to_string(index); }

// Element byte sizes by TensorType; 0 for variable-size types (string, resource, variant),
// -1 for int4 (two per byte), -2 for a type the schema does not know.
int elementSize(int8_t type)
{
    // The table is indexed by the element type code. A negative code, or one at or past the
    // table's end, gives -2, and checkTensor refuses it as unknown.
    static constexpr std::array<int, 18> kSizes{4, 2, 4, 1, 8, 0, 1, 2, 8, 1, 8, 16, 8, 0, 0, 4, 2, -1};
    return type >= 0 && static_cast<size_t>(type) < kSizes.size() ? kSizes[static_cast<size_t>(type)] : -2;
}

// Element type codes that constantInts and the type checks compare against.
constexpr int8_t kInt32 = 2;
constexpr int8_t kInt64 = 4;

// The operators whose options or parameter inputs engines read. `constInputs` is a bit mask of
// input positions that must hold constant data; `options` is the options type the operator
// must carry (0: it may carry none), unless `optionsOptional` lets it carry its own or none.
struct OpRule {
    // The builtin code, compared with the larger of an operator code's two code fields.
    int32_t code;
    // Printed in parentheses at the start of each reason about this operator.
    const char* name;
    // The options union tag this operator must carry; 0 means it carries none from a known layout.
    uint8_t options;
    // Bit i set means input i is a parameter or weight that must hold constant data. For example,
    // 0b110 marks inputs 1 and 2, and STRIDED_SLICE's 0b1110 marks inputs 1 to 3.
    uint8_t constInputs;
    // Lets GATHER and RESHAPE carry either their own options or none at all.
    bool optionsOptional = false;
};

// Operators whose outputs become load-time constants when their single input is one; see the
// folding step in checkSubgraph.
constexpr int32_t kDequantize = 6;
constexpr int32_t kDensify = 124;

// One rule per operator whose options or parameter inputs an engine reads. ruleFor searches the
// table linearly by code, so the order of entries does not matter.
constexpr std::array<OpRule, 52> kRules{{
    {36, "GATHER", 23, 0, true}, {54, "PRELU", 0, 0}, {70, "EXPAND_DIMS", 0, 0b10}, {74, "SUM", 27, 0b10},
    {75, "SQRT", 0, 0}, {76, "RSQRT", 0, 0}, {99, "SQUARED_DIFFERENCE", 0, 0}, {101, "ABS", 0, 0}, {111, "ELU", 0, 0},
    {0, "ADD", 11, 0}, {1, "AVERAGE_POOL_2D", 5, 0}, {2, "CONCATENATION", 10, 0}, {3, "CONV_2D", 1, 0b110},
    {4, "DEPTHWISE_CONV_2D", 2, 0b110}, {6, "DEQUANTIZE", 0, 0}, {8, "FLOOR", 0, 0}, {9, "FULLY_CONNECTED", 8, 0b110},
    {11, "L2_NORMALIZATION", 12, 0}, {14, "LOGISTIC", 0, 0}, {17, "MAX_POOL_2D", 5, 0}, {18, "MUL", 21, 0},
    {19, "RELU", 0, 0}, {21, "RELU6", 0, 0}, {22, "RESHAPE", 17, 0, true}, {23, "RESIZE_BILINEAR", 15, 0b10},
    {25, "SOFTMAX", 9, 0}, {28, "TANH", 0, 0}, {34, "PAD", 0, 0b10}, {37, "BATCH_TO_SPACE_ND", 0, 0b110},
    {38, "SPACE_TO_BATCH_ND", 0, 0b110}, {39, "TRANSPOSE", 0, 0b10}, {40, "MEAN", 27, 0b10}, {41, "SUB", 28, 0},
    {42, "DIV", 29, 0}, {43, "SQUEEZE", 30, 0}, {45, "STRIDED_SLICE", 32, 0b1110}, {47, "EXP", 0, 0},
    {49, "SPLIT", 35, 0b1}, {55, "MAXIMUM", 0, 0}, {57, "MINIMUM", 0, 0}, {59, "NEG", 0, 0}, {65, "SLICE", 0, 0b110},
    {67, "TRANSPOSE_CONV", 49, 0b11}, {83, "PACK", 59, 0}, {88, "UNPACK", 64, 0}, {97, "RESIZE_NEAREST_NEIGHBOR", 74, 0b10},
    {98, "LEAKY_RELU", 75, 0}, {102, "SPLIT_V", 79, 0b110}, {114, "QUANTIZE", 0, 0}, {117, "HARD_SWISH", 0, 0},
    {5, "DEPTH_TO_SPACE", 94, 0}, {kDensify, "DENSIFY", 0, 0}, // DENSIFY: its input is sparse, hence constant
}};

// Returns null for a code that has no rule. Such an operator still gets the generic checks in
// checkOperator (tensor ranges, constant outputs, sparse inputs, declared-but-missing options) and
// then passes.
const OpRule* ruleFor(int32_t code)
{
    for (const auto& rule : kRules)
        if (rule.code == code) return &rule;
    return nullptr;
}

// The semantic pass. Its constructor's precondition is that the Verifier has accepted the buffer.
// codes_ and buffers_ are set once for the whole model; facts_ and ready_ are rebuilt for each
// subgraph.
class Checker {
public:
    explicit Checker(const uint8_t* data) : data_(data) {}

    // Sets the model-wide pointers first, because checkBuffers and checkOperator read them. It
    // stops at the first reason found.
    std::optional<std::string> run()
    {
        // The root is read through the generic Table type, by slot number, as the structural pass
        // laid it out.
        const auto* model = fb::GetRoot<fb::Table>(data_);
        codes_ = pointer<Tables<OperatorCode>>(model, 1);
        buffers_ = pointer<Tables<Buffer>>(model, 4);
        const auto* subgraphs = pointer<Tables<SubGraph>>(model, 2);
        // A model with no subgraph, or with an empty subgraph vector, is refused.
        if (subgraphs == nullptr || subgraphs->size() == 0) return "the model has no subgraph";
        if (auto reason = checkBuffers()) return reason;
        for (uint32_t g = 0; g < subgraphs->size(); ++g) {
            if (auto reason = checkSubgraph(subgraphs->Get(g))) {
                // Reasons are prefixed with "subgraph g: " only when there are several subgraphs.
                // With a single one, the message is "tensor 3 ..." rather than "subgraph 0: tensor
                // 3 ...".
                return subgraphs->size() == 1 ? reason : at("subgraph", g) + ": " + *reason;
            }
        }
        return std::nullopt;
    }

private:
    // What checkTensor learns about one tensor of the current subgraph. checkOperator and the
    // type, option and shape checks read these facts instead of going back to the flat buffer.
    struct TensorFacts {
        // The number of shape entries; 0 when the tensor has no shape vector.
        int rank = 0;
        // The raw element type code from tensor slot 1.
        int8_t type = 0;
        const fb::Vector<uint8_t>* data = nullptr; // null or empty: not a constant
        const Ints* shape = nullptr;
        bool sparse = false;  // its data are compressed: only DENSIFY may read them
        bool folded = false;  // made at load from constants (DEQUANTIZE or DENSIFY of a constant)
        bool perChannel = false; // quantised with one scale per index of a dimension
        bool quantized = false;  // carries at least one scale
    };

    // Weights and biases may be constants or made from constants at load; other parameter
    // inputs are read from the model's own data.
    static bool loadTimeConstant(const TensorFacts& t) { return (t.data && t.data->size() != 0) || t.folded; }

    // Returns 0 when the field is absent, which matches the schema default. It copies the bytes
    // rather than dereferencing a cast pointer, so the read does not depend on the field's
    // alignment.
    static uint64_t readU64(const fb::Table* t, int k)
    {
        const uint8_t* p = t->GetAddressOf(slot(k));
        uint64_t value = 0;
        if (p) std::memcpy(&value, p, sizeof value);
        return value;
    }

    // A model without a buffer vector has nothing to check. Otherwise each buffer must keep its
    // bytes inside the model: an offset above 1, or any nonzero size, is refused.
    std::optional<std::string> checkBuffers() const
    {
        if (buffers_ == nullptr) return std::nullopt;
        for (uint32_t b = 0; b < buffers_->size(); ++b) {
            const auto* buffer = buffers_->Get(b);
            // Offsets of 0 and 1 both mean "no external data" to the schema's readers.
            if (readU64(buffer, 1) > 1 || readU64(buffer, 2) != 0) return at("buffer", b) + " keeps its data outside the model";
        }
        return std::nullopt;
    }

    // Fills *facts from the tensor, then checks its element type, shape, buffer, sparsity and
    // quantization in that order. It returns the first fault.
    std::optional<std::string> checkTensor(const fb::Table* tensor, uint32_t index, TensorFacts* facts) const
    {
        // May be null, in which case the rank is 0 and the element count is 1.
        facts->shape = pointer<Ints>(tensor, 0);
        facts->type = tensor->GetField<int8_t>(slot(1), 0);
        facts->rank = facts->shape ? static_cast<int>(facts->shape->size()) : 0;
        const int element = elementSize(facts->type);
        // Only codes outside elementSize's table are refused here; size 0 (variable-size types)
        // and -1 (int4) are handled below.
        if (element == -2) return at("tensor", index) + " has an unknown element type " + std::to_string(facts->type);

        // Every dimension must be at least 1; -1 or 0 are refused here, so dynamic shapes do not
        // pass. The product is checked after each step. Because each factor is below 2^31 and the
        // running count is below 2^31 before each multiply, the uint64 product cannot wrap.
        uint64_t count = 1;
        for (uint32_t d = 0; facts->shape && d < facts->shape->size(); ++d) {
            const int32_t dim = facts->shape->Get(d);
            if (dim < 1) return at("tensor", index) + " dimension " + std::to_string(d) + " is " + std::to_string(dim);
            count *= static_cast<uint64_t>(dim);
            if (count >= kMaxTensorBytes) return at("tensor", index) + " is too large";
        }
        // Byte count by element size. For example, a [2, 3] tensor of a four-byte type needs 24
        // bytes, and 7 int4 elements need (7 + 1) / 2 = 4 bytes. Variable-size types count 0 bytes
        // and are not compared with their buffer.
        const uint64_t bytes = element > 0 ? count * static_cast<uint64_t>(element) : element == -1 ? (count + 1) / 2 : 0;
        if (bytes >= kMaxTensorBytes) return at("tensor", index) + " is too large";

        // Absent means buffer 0.
        const uint32_t buffer = tensor->GetField<uint32_t>(slot(2), 0);
        const uint32_t bufferCount = buffers_ ? buffers_->size() : 0;
        // Buffer 0 is the schema's empty sentinel; a model without buffers may still name it.
        if (buffer >= bufferCount && !(buffer == 0 && bufferCount == 0)) {
            return at("tensor", index) + " names buffer " + std::to_string(buffer) + " of " + std::to_string(bufferCount);
        }
        // Null when the model has no buffers, so such tensors are never constants.
        facts->data = buffer < bufferCount ? pointer<fb::Vector<uint8_t>>(buffers_->Get(buffer), 0) : nullptr;
        // The sparsity table was verified structurally; here its encoding is checked against the
        // shape and the stored bytes.
        if (const auto* sparsity = pointer<fb::Table>(tensor, 6)) {
            // Compressed values: the stored elements must be exactly what the encoding names.
            facts->sparse = true;
            // A sparse tensor must have a fixed element size, and it must store values.
            if (element <= 0) return at("tensor", index) + " is sparse with elements of no fixed size";
            if (facts->data == nullptr || facts->data->size() == 0) return at("tensor", index) + " is sparse but holds no values";
            std::vector<int64_t> dims;
            for (uint32_t d = 0; facts->shape && d < facts->shape->size(); ++d) dims.push_back(facts->shape->Get(d));
            // sparse::Densify is called only for its reason, with the dimensions widened to int64;
            // any reason it gives refuses the tensor.
            if (auto why = sparse::Densify(sparsity, dims, static_cast<size_t>(element), facts->data->data(), facts->data->size(), nullptr))
                return at("tensor", index) + " " + *why;
        } else if (facts->data && facts->data->size() != 0 && element != 0 && facts->data->size() != bytes) {
            // Dense constant data must fill the shape exactly. In the [2, 3] example above, a
            // 20-byte or 28-byte buffer is refused.
            return at("tensor", index) + " needs " + std::to_string(bytes) + " bytes, its buffer holds " +
                std::to_string(facts->data->size());
        }

        // Quantization is checked only when present. A tensor without it keeps quantized and
        // perChannel false.
        if (const auto* q = pointer<fb::Table>(tensor, 4)) {
            const auto* scales = pointer<fb::Vector<float>>(q, 2);
            const auto* zeroPoints = pointer<fb::Vector<int64_t>>(q, 3);
            const uint32_t scaleCount = scales ? scales->size() : 0;
            const uint32_t zeroCount = zeroPoints ? zeroPoints->size() : 0;
            // One zero point, or none, may go with any number of scales; several zero points must
            // match the scales one for one.
            if (zeroCount > 1 && zeroCount != scaleCount) return at("tensor", index) + " has mismatched quantization";
            facts->quantized = scaleCount > 0;
            facts->perChannel = scaleCount > 1;
            // With several scales, the axis at quantization slot 6 must name a dimension whose
            // extent equals the scale count. For example, weights [16, 3, 3, 3] with 16 scales
            // pass on axis 0 and are refused on axis 1. The shape is non-null there, because an
            // axis below the rank means the rank is positive.
            if (scaleCount > 1) {
                const int32_t axis = q->GetField<int32_t>(slot(6), 0);
                if (axis < 0 || axis >= facts->rank) return at("tensor", index) + " quantizes along a missing dimension";
                if (static_cast<uint32_t>(facts->shape->Get(static_cast<uint32_t>(axis))) != scaleCount) {
                    return at("tensor", index) + " has mismatched quantization";
                }
            }
        }
        return std::nullopt;
    }

    // The int32 (or int64) values of a constant tensor; false when it holds none.
    static bool constantInts(const TensorFacts& t, std::vector<int64_t>* values)
    {
        // Reads only int32 or int64 tensors that hold buffer data. Values are read as whole words
        // in host byte order, and trailing bytes that do not fill a word are ignored. For example,
        // 12 bytes of int32 give three values.
        values->clear();
        if (t.data == nullptr || t.data->size() == 0) return false;
        const size_t width = t.type == kInt64 ? 8 : t.type == kInt32 ? 4 : 0;
        if (width == 0) return false;
        for (size_t offset = 0; offset + width <= t.data->size(); offset += width) {
            if (width == 8) {
                int64_t v;
                std::memcpy(&v, t.data->data() + offset, 8);
                values->push_back(v);
            } else {
                int32_t v;
                std::memcpy(&v, t.data->data() + offset, 4);
                values->push_back(v);
            }
        }
        return true;
    }

    // Works in four steps: it fills facts_ for every tensor, range-checks the subgraph's input and
    // output lists, walks the operators in order, and finally requires every subgraph output to
    // have been made.
    std::optional<std::string> checkSubgraph(const fb::Table* graph)
    {
        const auto* tensors = pointer<Tables<Tensor>>(graph, 0);
        const uint32_t tensorCount = tensors ? tensors->size() : 0;
        // facts_ is rebuilt for each subgraph; checkOperator reads it through the member, not
        // through a parameter.
        facts_.assign(tensorCount, TensorFacts{});
        for (uint32_t t = 0; t < tensorCount; ++t)
            if (auto reason = checkTensor(tensors->Get(t), t, &facts_[t])) return reason;

        auto inRange = [&](int32_t index) { return index >= 0 && static_cast<uint32_t>(index) < tensorCount; };
        // Slot 1 is the subgraph's input list and slot 2 its output list; every entry must name
        // one of its tensors.
        for (auto [k, what] : {std::pair{1, "input"}, std::pair{2, "output"}}) {
            if (const auto* list = pointer<Ints>(graph, k)) {
                for (uint32_t i = 0; i < list->size(); ++i) {
                    if (!inRange(list->Get(i))) {
                        return std::string("subgraph ") + what + " " + std::to_string(i) + " names tensor " +
                            std::to_string(list->Get(i)) + " of " + std::to_string(tensorCount);
                    }
                }
            }
        }

        // Operators run in the order listed: an input must already exist when its operator runs
        // (a constant, a subgraph input, a variable, or an earlier operator's output), and no
        // tensor is made twice. Engines that wire a graph from the list assume both.
        ready_.assign(tensorCount, false);
        // Tensors that exist before any operator runs: those whose buffer holds bytes, and those
        // with tensor slot 5 set.
        for (uint32_t t = 0; t < tensorCount; ++t) {
            ready_[t] = (facts_[t].data && facts_[t].data->size() != 0) || tensors->Get(t)->GetField<uint8_t>(slot(5), 0) != 0;
        }
        // Subgraph inputs also start ready. Their indices were range-checked above, so they can be
        // used to index ready_ directly.
        if (const auto* list = pointer<Ints>(graph, 1))
            for (uint32_t i = 0; i < list->size(); ++i) ready_[static_cast<uint32_t>(list->Get(i))] = true;

        // Readiness is checked before checkOperator, so a use-before-make reason is reported ahead
        // of any other fault in the same operator.
        const auto* operators = pointer<Tables<Operator>>(graph, 3);
        for (uint32_t o = 0; operators && o < operators->size(); ++o) {
            const auto* op = operators->Get(o);
            // Inputs are checked before outputs. An operator that reads its own output is
            // therefore refused as reading a tensor before anything makes it, rather than
            // accepted.
            for (auto [k, produced] : {std::pair{1, false}, std::pair{2, true}}) {
                const auto* list = pointer<Ints>(op, k);
                for (uint32_t i = 0; list && i < list->size(); ++i) {
                    const int32_t t = list->Get(i);
                    // An index of -1 (an omitted optional input) is also skipped here.
                    if (t < 0 || static_cast<uint32_t>(t) >= tensorCount) continue; // refused below
                    const auto index = static_cast<uint32_t>(t);
                    if (!produced && !ready_[index]) {
                        return at("operator", o) + " reads tensor " + std::to_string(t) + " before anything makes it";
                    }
                    // An output that is already ready is refused. This covers a constant, a
                    // subgraph input, a variable, or an output made by an earlier operator.
                    if (produced && ready_[index]) return at("operator", o) + " makes tensor " + std::to_string(t) + " again";
                    if (produced) ready_[index] = true;
                }
            }
            int32_t builtin = -1;
            // builtin stays -1 when checkOperator fails before reading the operator code.
            if (auto reason = checkOperator(op, tensorCount, &builtin)) return at("operator", o) + " " + *reason;
            // DEQUANTIZE and DENSIFY of constants are worked out once, at load: their outputs
            // serve as weights wherever a constant does.
            if (builtin == kDequantize || builtin == kDensify) {
                const auto* ins = pointer<Ints>(op, 1);
                const auto* outs = pointer<Ints>(op, 2);
                // Runs only after checkOperator has accepted the operator, so ins->Get(0) is known
                // to lie below the tensor count. A constant input may itself be a folded output,
                // so chains such as DENSIFY followed by DEQUANTIZE fold as well.
                bool constantIn = ins && ins->size() == 1 && ins->Get(0) >= 0 && loadTimeConstant(facts_[static_cast<uint32_t>(ins->Get(0))]);
                // Outputs too were range-checked by checkOperator. The folded flag lets later
                // weighted operators accept these outputs as float weights and biases.
                for (uint32_t i = 0; constantIn && outs && i < outs->size(); ++i) facts_[static_cast<uint32_t>(outs->Get(i))].folded = true;
            }
        }
        // Entries were range-checked at the start. A subgraph input listed as an output counts as
        // made.
        if (const auto* list = pointer<Ints>(graph, 2)) {
            for (uint32_t i = 0; i < list->size(); ++i)
                if (!ready_[static_cast<uint32_t>(list->Get(i))]) return at("subgraph output", i) + " is never made";
        }
        return std::nullopt;
    }

    // Checks one operator and returns its reason without the "operator o" prefix. *builtinOut is
    // set once the code is known, so that checkSubgraph can fold DEQUANTIZE and DENSIFY.
    std::optional<std::string> checkOperator(const fb::Table* op, uint32_t tensorCount, int32_t* builtinOut) const
    {
        const uint32_t codeIndex = op->GetField<uint32_t>(slot(0), 0);
        const uint32_t codeCount = codes_ ? codes_->size() : 0;
        // An operator without slot 0 uses code 0, which must then exist.
        if (codeIndex >= codeCount) {
            return "names operator code " + std::to_string(codeIndex) + " of " + std::to_string(codeCount);
        }
        const auto* code = codes_->Get(codeIndex);
        // Readers take the larger of the old 8-bit and the new 32-bit code field.
        const int32_t builtin = std::max<int32_t>(code->GetField<int8_t>(slot(0), 0), code->GetField<int32_t>(slot(3), 0));
        *builtinOut = builtin;
        // For example, an older code of 0 (or none) with a newer code of 124 gives 124, which is
        // DENSIFY.
        const OpRule* rule = ruleFor(builtin);
        // Unlisted codes appear as their number, such as "(#150)".
        const std::string name = rule ? std::string("(") + rule->name + ")" : "(#" + std::to_string(builtin) + ")";

        const auto* inputs = pointer<Ints>(op, 1);
        const auto* outputs = pointer<Ints>(op, 2);
        std::vector<const TensorFacts*> in, out;
        for (uint32_t i = 0; inputs && i < inputs->size(); ++i) {
            const int32_t t = inputs->Get(i);
            // -1 marks an omitted optional input. A null entry keeps the positions of later
            // inputs, so bit i of constInputs still means input i.
            if (t == -1) {
                in.push_back(nullptr);
                continue;
            }
            if (t < 0 || static_cast<uint32_t>(t) >= tensorCount) {
                return name + " input " + std::to_string(i) + " names tensor " + std::to_string(t) + " of " + std::to_string(tensorCount);
            }
            // Points into facts_. The vector is not resized while `in` is in use, so these
            // pointers stay valid.
            in.push_back(&facts_[static_cast<uint32_t>(t)]);
        }
        for (uint32_t i = 0; outputs && i < outputs->size(); ++i) {
            const int32_t t = outputs->Get(i);
            if (t < 0 || static_cast<uint32_t>(t) >= tensorCount) {
                // An output index must name a real tensor; -1 is refused here.
                return name + " output " + std::to_string(i) + " names tensor " + std::to_string(t) + " of " + std::to_string(tensorCount);
            }
            // Arm NN's parser follows a constant that an operator also writes into a null layer.
            if (const auto* data = facts_[static_cast<uint32_t>(t)].data; data != nullptr && data->size() != 0)
                return name + " output " + std::to_string(i) + " writes tensor " + std::to_string(t) + ", which holds constant data";
            // Only real tensors are collected, so no entry of `out` is ever null.
            out.push_back(&facts_[static_cast<uint32_t>(t)]);
        }
        // Intermediate tensors are only range-checked.
        if (const auto* intermediates = pointer<Ints>(op, 8)) {
            for (uint32_t i = 0; i < intermediates->size(); ++i)
                if (!inRange(intermediates->Get(i), tensorCount)) return name + " names a missing intermediate tensor";
        }

        const uint8_t optionsType = op->GetField<uint8_t>(slot(3), 0);
        const auto* options = pointer<fb::Table>(op, 4);
        // A nonzero union tag without a table would leave later option reads with a null table.
        if (optionsType != 0 && options == nullptr) return name + " declares options it does not carry";
        // Compressed data means nothing to any operator but DENSIFY: read as it stands, it is
        // shorter than its shape.
        for (size_t i = 0; i < in.size(); ++i) {
            // Exactly one position may be sparse: input 0 of DENSIFY, which must be sparse. Every
            // other input must be dense. Omitted inputs are skipped.
            if (in[i] != nullptr && in[i]->sparse != (builtin == kDensify && i == 0)) {
                return name + (in[i]->sparse ? " reads a sparse tensor as input " : " needs a sparse tensor as input ") + std::to_string(i);
            }
        }
        // Operators without a rule stop here, having passed the generic checks.
        if (rule == nullptr) return std::nullopt;
        // The operator must carry a non-null table of its own options type, except that
        // optionsOptional also lets it carry none. Because of this, checkOptions and checkShapes
        // may read `o` without a null test for every operator whose rule names options. For
        // example, CONV_2D with tag 0 is refused, while RESHAPE with tag 0 passes.
        if (rule->options != 0 && (optionsType != rule->options || options == nullptr) &&
            !(rule->optionsOptional && optionsType == 0)) {
            return name + " does not carry its own options";
        }
        // Only a known layout counts as another operator's options. For example, RELU carrying a
        // Conv2DOptions tag is refused, while a tag with no layout here passes.
        if (rule->options == 0 && optionsType != 0 && optionLayoutKnown(optionsType)) {
            return name + " carries another operator's options";
        }
        // CONV_2D, DEPTHWISE_CONV_2D and FULLY_CONNECTED. TRANSPOSE_CONV is not included, so its
        // weights must be stored constants, not folded ones.
        const bool weighted = builtin == 3 || builtin == 4 || builtin == 9;
        // Only eight positions fit the one-byte mask. An omitted input is skipped here and caught
        // by the lacks-input loop below.
        for (size_t i = 0; i < in.size() && i < 8; ++i) {
            if (!(rule->constInputs >> i & 1) || in[i] == nullptr) continue;
            // Float weights and biases may be made at load from constants; parameters may not.
            const bool isFloat = in[i]->type == 0 || in[i]->type == 1;
            // For the weighted operators, a float16 or float32 weight or bias may be a stored or
            // folded constant. Every other marked input must have bytes in its buffer.
            const bool constant = weighted && isFloat ? loadTimeConstant(*in[i]) : in[i]->data != nullptr && in[i]->data->size() != 0;
            if (!constant) return name + " input " + std::to_string(i) + " must be constant";
        }
        // Runs before the lacks-input loop, so a quantized-form reason comes first when both
        // apply.
        if (auto reason = checkQuantizedForms(builtin, in)) return name + " " + *reason;
        // Required parameter inputs may not be omitted (bias, position 2, is optional).
        for (size_t i = 0; i < 8; ++i) {
            // The bias of a weighted operator may be omitted; any other marked position must be
            // present. For example, TRANSPOSE_CONV's 0b11 requires both input 0 and input 1.
            const bool optional = i == 2 && (builtin == 3 || builtin == 4 || builtin == 9);
            if ((rule->constInputs >> i & 1) && !optional && (i >= in.size() || in[i] == nullptr)) {
                return name + " lacks input " + std::to_string(i);
            }
        }
        // The order matters. Types are settled before checkOptions reads integer constants through
        // constantInts, and options (axes, sizes) are checked before checkShapes indexes
        // dimensions by them.
        if (auto reason = checkTypes(builtin, rule->constInputs, in, out)) return name + " " + *reason;
        if (auto reason = checkOptions(builtin, options, in, out)) return name + " " + *reason;
        if (auto reason = checkShapes(builtin, options, in, out)) return name + " " + *reason;
        return std::nullopt;
    }

    // The overload used for intermediate tensors; checkSubgraph has a lambda of the same name for
    // its own lists.
    static bool inRange(int32_t index, uint32_t count) { return index >= 0 && static_cast<uint32_t>(index) < count; }

    // Quantised forms that neither engine runs: XNNPACK here takes float models only, and Arm NN
    // ends the whole process on an assertion for these two rather than report them.
    static std::optional<std::string> checkQuantizedForms(int32_t builtin, const std::vector<const TensorFacts*>& in)
    {
        // Looks only at weights in position 1 and a bias in position 2, and acts only when the
        // weights carry per-channel scales.
        const TensorFacts* weights = in.size() > 1 ? in[1] : nullptr;
        const TensorFacts* bias = in.size() > 2 ? in[2] : nullptr;
        if (weights == nullptr || !weights->perChannel) return std::nullopt;
        // FULLY_CONNECTED with per-channel weights is refused whenever a bias is present, whatever
        // its type.
        if (builtin == 9 && bias != nullptr) return std::optional<std::string>("has per-channel quantised weights beside a bias, which no engine here runs");
        // CONV_2D and DEPTHWISE_CONV_2D are refused only when the bias is int32 and carries no
        // scale.
        if ((builtin == 3 || builtin == 4) && bias != nullptr && bias->type == kInt32 && !bias->quantized)
            return std::optional<std::string>("has per-channel quantised weights beside an int32 bias without quantisation, which no engine here runs");
        return std::nullopt;
    }
    // True for the options types that optionsLayout lists.
    static bool optionLayoutKnown(uint8_t type) { return optionsLayout(type) != nullptr; }

    // An absent field reads as 0 and is refused. For example, options without a stride_w fail with
    // "stride_w is 0".
    static std::optional<std::string> positive(const fb::Table* options, int k, const char* field)
    {
        const int32_t value = options->GetField<int32_t>(slot(k), 0);
        if (value < 1) return std::string(field) + " is " + std::to_string(value);
        return std::nullopt;
    }

    // Accepts only padding codes 0 and 1. windowed treats 0 with the rounded-up formula and 1 with
    // the formula that fits whole windows.
    static std::optional<std::string> padding(const fb::Table* options, int k)
    {
        const int8_t value = options->GetField<int8_t>(slot(k), 0);
        if (value != 0 && value != 1) return "padding " + std::to_string(value) + " is unknown";
        return std::nullopt;
    }

    // Activation codes 0 to 5 pass; anything else, including an absent-but-negative byte, is
    // refused.
    static std::optional<std::string> activation(const fb::Table* options, int k)
    {
        const int8_t value = options->GetField<int8_t>(slot(k), 0);
        if (value < 0 || value > 5) return "activation " + std::to_string(value) + " is unknown";
        return std::nullopt;
    }

    // The axis must lie in [-rank, rank), so for rank 4, -4 to 3 pass. Rank 0 refuses every axis.
    static std::optional<std::string> axisIn(int64_t axis, int rank, const char* what)
    {
        if (rank < 1 || axis < -rank || axis >= rank) {
            return std::string(what) + " " + std::to_string(axis) + " lies outside rank " + std::to_string(rank);
        }
        return std::nullopt;
    }

    // Gives 0 for a missing position or an omitted input.
    static int rankOf(const std::vector<const TensorFacts*>& list, size_t i)
    {
        return i < list.size() && list[i] ? list[i]->rank : 0;
    }

    // Every candidate in the list has already been computed when this is called. The first
    // non-empty one, in the listed order, is the reason returned.
    static std::optional<std::string> firstOf(std::initializer_list<std::optional<std::string>> reasons)
    {
        for (const auto& r : reasons)
            if (r) return r;
        return std::nullopt;
    }

    // The shape of parameter input i, when it is present: engines size their copies by it.
    static bool shapeIs(const std::vector<const TensorFacts*>& in, size_t i, std::initializer_list<int64_t> dims)
    {
        // An absent input passes, because the lacks-input check deals with it. The rank must match
        // before any extent is compared, which is also what makes t.shape non-null when dims is
        // not empty.
        if (i >= in.size() || in[i] == nullptr) return true;
        const TensorFacts& t = *in[i];
        if (static_cast<size_t>(t.rank) != dims.size()) return false;
        uint32_t d = 0;
        for (int64_t want : dims) {
            // A negative wanted extent takes any extent.
            if (want >= 0 && t.shape->Get(d) != want) return false;
            ++d;
        }
        return true;
    }

    // Checks the shapes of parameter inputs against the data input's rank before checkOptions
    // reads their values.
    std::optional<std::string> checkParameterShapes(int32_t builtin, const std::vector<const TensorFacts*>& in) const
    {
        const int rank = rankOf(in, 0);
        bool ok = true;
        switch (builtin) {
        case 34: ok = shapeIs(in, 1, {rank, 2}); break;                      // PAD: [rank, 2]
        case 39: ok = shapeIs(in, 1, {rank}); break;                         // TRANSPOSE: [rank]
        case 37:
        // The block shape must be one-dimensional, and the crops or paddings must be [n, 2] with n
        // the block shape's length. When the block shape is not one-dimensional, any first extent
        // is accepted there.
        case 38: ok = shapeIs(in, 1, {-1}) && shapeIs(in, 2, {in.size() > 1 && in[1] && in[1]->rank == 1 ? in[1]->shape->Get(0) : -1, 2}); break;
        case 45: { // STRIDED_SLICE: bounds for the first dimensions (the rest are taken whole), as many of each
            // n is the length of begin. For example, an input of rank 4 with begin [2] needs end
            // and strides of [2], and leaves dimensions 2 and 3 whole. A begin longer than the
            // rank, or one that is not one-dimensional, is refused.
            const int64_t n = in.size() > 1 && in[1] && in[1]->rank == 1 ? in[1]->shape->Get(0) : -1;
            ok = n >= 0 && n <= rank && shapeIs(in, 1, {n}) && shapeIs(in, 2, {n}) && shapeIs(in, 3, {n});
            break;
        }
        case 65: ok = shapeIs(in, 1, {rank}) && shapeIs(in, 2, {rank}); break; // SLICE
        case 23:
        case 97: ok = shapeIs(in, 1, {2}); break;                            // RESIZE_*: [height, width]
        // The axes may be a vector of any length or a scalar.
        case 40: ok = shapeIs(in, 1, {-1}) || shapeIs(in, 1, {}); break;     // MEAN: a list of axes
        default: break;
        }
        if (!ok) return std::optional<std::string>("a parameter input has the wrong shape");
        return std::nullopt;
    }

    // Validates option fields and constant parameter values. checkShapes depends on this: it uses
    // the axes, block sizes and sizes checked here without bounding them again.
    std::optional<std::string> checkOptions(int32_t builtin, const fb::Table* o, const std::vector<const TensorFacts*>& in,
        const std::vector<const TensorFacts*>& out) const
    {
        if (auto r = checkParameterShapes(builtin, in)) return r;
        std::vector<int64_t> values;
        // Fills `values` as a side effect; each case reads `values` right after calling
        // `constant`.
        auto constant = [&](size_t i) { return i < in.size() && in[i] && constantInts(*in[i], &values); };
        switch (builtin) {
        case 3: // CONV_2D: padding, stride_w, stride_h, activation, dilation_w, dilation_h
            return firstOf({padding(o, 0), positive(o, 1, "stride_w"), positive(o, 2, "stride_h"), activation(o, 3),
                o->GetField<int32_t>(slot(4), 1) < 1 ? std::optional<std::string>("dilation_w is below 1") : std::nullopt,
                o->GetField<int32_t>(slot(5), 1) < 1 ? std::optional<std::string>("dilation_h is below 1") : std::nullopt});
        case 4: // DEPTHWISE_CONV_2D: padding, stride_w, stride_h, multiplier, activation, dilations
            // In DepthwiseConv2DOptions, slot 3 is not checked, activation sits at slot 4 and the
            // dilations at slots 5 and 6; elsewhere depthwise reads differ from CONV_2D by one
            // slot.
            return firstOf({padding(o, 0), positive(o, 1, "stride_w"), positive(o, 2, "stride_h"), activation(o, 4),
                o->GetField<int32_t>(slot(5), 1) < 1 ? std::optional<std::string>("dilation_w is below 1") : std::nullopt,
                o->GetField<int32_t>(slot(6), 1) < 1 ? std::optional<std::string>("dilation_h is below 1") : std::nullopt});
        case 1:
        case 17: // pools: padding, stride_w, stride_h, filter_width, filter_height, activation
            return firstOf({padding(o, 0), positive(o, 1, "stride_w"), positive(o, 2, "stride_h"),
                positive(o, 3, "filter_width"), positive(o, 4, "filter_height"), activation(o, 5)});
        case 67: // TRANSPOSE_CONV: padding, stride_w, stride_h
            return firstOf({padding(o, 0), positive(o, 1, "stride_w"), positive(o, 2, "stride_h")});
        case 9: { // FULLY_CONNECTED: activation, weights_format
            const int8_t format = o->GetField<int8_t>(slot(1), 0);
            return firstOf({activation(o, 0),
                format != 0 && format != 1 ? std::optional<std::string>("weights format is unknown") : std::nullopt});
        }
        case 0:
        case 11:
        case 18:
        case 41:
        case 42: // ADD, L2_NORMALIZATION, MUL, SUB, DIV: activation
            return activation(o, 0);
        case 2: // CONCATENATION: axis, activation
            // The axis is checked against the output's rank, which is the rank checkShapes
            // compares all inputs with.
            return firstOf({activation(o, 1), axisIn(o->GetField<int32_t>(slot(0), 0), rankOf(out, 0), "axis")});
        case 22: { // RESHAPE: new_shape (the options may be absent), or a shape input of int32 values
            // When a shape input is present it must be a constant rank-1 list whose length matches
            // its values. Each entry is at least 1, or -1 once. For example, [-1, 4] passes, while
            // [-1, -1] and [0, 4] are refused.
            if (in.size() > 1 && in[1] != nullptr) {
                if (!constant(1)) return std::optional<std::string>("shape input is not a constant");
                if (in[1]->rank != 1 || values.size() != static_cast<size_t>(in[1]->shape->Get(0)))
                    return std::optional<std::string>("shape input is not a list of dimensions");
                int stretch = 0;
                for (size_t i = 0; i < values.size(); ++i) {
                    if (values[i] == -1) ++stretch;
                    if ((values[i] < 1 && values[i] != -1) || stretch > 1) return "shape dimension " + std::to_string(i) + " is " + std::to_string(values[i]);
                }
            }
            // The options may be absent, since RESHAPE's rule makes them optional. The same rule
            // applies to new_shape as to the shape input.
            const auto* shape = o ? pointer<Ints>(o, 0) : nullptr;
            int stretch = 0;
            for (uint32_t i = 0; shape && i < shape->size(); ++i) {
                const int32_t d = shape->Get(i);
                if (d == -1) ++stretch;
                if ((d < 1 && d != -1) || stretch > 1) return "new_shape dimension " + std::to_string(i) + " is " + std::to_string(d);
            }
            return std::nullopt;
        }
        case 43: { // SQUEEZE: squeeze_dims
            // The options are present here, because SQUEEZE's rule requires them. Each listed
            // dimension must be inside the input's rank.
            const auto* dims = pointer<Ints>(o, 0);
            for (uint32_t i = 0; dims && i < dims->size(); ++i)
                if (auto r = axisIn(dims->Get(i), rankOf(in, 0), "squeeze dimension")) return r;
            return std::nullopt;
        }
        case 49: // SPLIT: num_splits; input 0 the axis, input 1 the value
            if (auto r = positive(o, 0, "num_splits")) return r;
            // The axis is input 0 and is checked against the value's rank, which is input 1.
            if (constant(0))
                for (int64_t axis : values)
                    if (auto r = axisIn(axis, rankOf(in, 1), "axis")) return r;
            return std::nullopt;
        case 102: // SPLIT_V: num_splits; input 2 the axis
            if (auto r = positive(o, 0, "num_splits")) return r;
            // The axis is input 2 and is checked against the rank of input 0.
            if (constant(2))
                for (int64_t axis : values)
                    if (auto r = axisIn(axis, rankOf(in, 0), "axis")) return r;
            return std::nullopt;
        case 83: { // PACK: values_count, axis (of the output)
            if (auto r = positive(o, 0, "values_count")) return r;
            // The axis may be one of rank + 1 positions, so it is checked against the output's
            // rank. For example, stacking [2, 3] inputs allows axes -3 to 2.
            return axisIn(o->GetField<int32_t>(slot(1), 0), rankOf(out, 0), "axis");
        }
        case 88: { // UNPACK: num, axis (of the input)
            if (o->GetField<int32_t>(slot(0), 0) < 0) return std::optional<std::string>("num is negative");
            return axisIn(o->GetField<int32_t>(slot(1), 0), rankOf(in, 0), "axis");
        }
        case 36: // GATHER: axis of input 0; no batch dimensions
            // With no options, the defaults (axis 0, no batch dimensions) stand.
            if (o != nullptr) {
                if (o->GetField<int32_t>(slot(1), 0) != 0) return std::optional<std::string>("batch_dims is not 0");
                return axisIn(o->GetField<int32_t>(slot(0), 0), rankOf(in, 0), "axis");
            }
            return std::nullopt;
        case 70: // EXPAND_DIMS: one axis of the output
            // The output has one more dimension than the input, so for an input of rank 3, axes -4
            // to 3 pass. Exactly one value is required.
            if (constant(1) && (values.size() != 1 || axisIn(values[0], rankOf(in, 0) + 1, "axis")))
                return std::optional<std::string>("axis is not one inside the output's rank");
            return std::nullopt;
        case 74: // SUM: axes of input 0
        case 40: // MEAN: axes of input 0
            // Every listed axis must lie inside the input's rank; checkShapes then normalises them
            // without a further bound check.
            if (constant(1))
                for (int64_t axis : values)
                    if (auto r = axisIn(axis, rankOf(in, 0), "axis")) return r;
            return std::nullopt;
        case 34: // PAD: two non-negative paddings per dimension of the input
            if (constant(1)) {
                // For example, an input of rank 4 needs 8 values, each at least 0.
                if (rankOf(in, 0) < 0 || values.size() != 2 * static_cast<size_t>(rankOf(in, 0)))
                    return std::optional<std::string>("paddings are not two per dimension of the input");
                for (int64_t p : values)
                    if (p < 0) return "padding " + std::to_string(p) + " is negative";
            }
            return std::nullopt;
        case 39: // TRANSPOSE: a permutation of the input's dimensions
            if (constant(1)) {
                const int rank = rankOf(in, 0);
                if (values.size() != static_cast<size_t>(rank)) return std::optional<std::string>("permutation does not match the rank");
                // Each index below the rank must appear exactly once. For example, [0, 3, 1, 2]
                // passes, while [0, 1, 1, 2] is refused.
                std::vector<bool> seen(values.size(), false);
                for (int64_t p : values) {
                    if (p < 0 || p >= rank || seen[static_cast<size_t>(p)]) return std::optional<std::string>("permutation is not one");
                    seen[static_cast<size_t>(p)] = true;
                }
            }
            return std::nullopt;
        case 37:
        case 38: // BATCH_TO_SPACE_ND, SPACE_TO_BATCH_ND: block shape at least 1, crops/paddings not negative
            // Input 1 holds the block sizes and input 2 the crops or paddings.
            if (constant(1))
                for (int64_t b : values)
                    if (b < 1) return "block size " + std::to_string(b) + " is below 1";
            if (constant(2))
                for (int64_t p : values)
                    if (p < 0) return "crop or padding " + std::to_string(p) + " is negative";
            return std::nullopt;
        case 23:
        case 97: // RESIZE_*: output size at least 1
            // Both output extents must be at least 1.
            if (constant(1))
                for (int64_t s : values)
                    if (s < 1) return "size " + std::to_string(s) + " is below 1";
            return std::nullopt;
        case 5: // DEPTH_TO_SPACE: block_size
            return positive(o, 0, "block_size");
        case 45: // STRIDED_SLICE: strides are never 0; an index whose dimension goes lies inside it
            // Input 3 holds the strides, and none may be 0.
            if (constant(3))
                for (int64_t s : values)
                    if (s == 0) return std::optional<std::string>("a stride is 0");
            // Slot 4 of the options is the shrink mask, and bit k removes dimension k. The begin
            // value for such a dimension must then lie in [-dim, dim); for an extent of 5, -5 to 4
            // pass. k stays below 32 so the shift stays within the mask's width.
            if (constant(1) && o != nullptr) {
                const int32_t shrink = o->GetField<int32_t>(slot(4), 0);
                for (size_t k = 0; k < values.size() && k < 32 && static_cast<int>(k) < rankOf(in, 0); ++k) {
                    const int64_t dim = in[0]->shape->Get(static_cast<uint32_t>(k));
                    if ((shrink >> k & 1) && (values[k] < -dim || values[k] >= dim))
                        return "the index of shrunk dimension " + std::to_string(k) + " lies outside it";
                }
            }
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    // --- Element types -----------------------------------------------------------------------
    // Data flows through an operator in one element type (QUANTIZE and DEQUANTIZE change it);
    // weights are a number type and biases a float or int32 type; parameter inputs are
    // integers. Engines assert on anything else rather than report it.
    static std::optional<std::string> checkTypes(int32_t builtin, uint8_t constInputs, const std::vector<const TensorFacts*>& in,
        const std::vector<const TensorFacts*>& out)
    {
        // Element type codes used below, alongside kInt32 and kInt64.
        constexpr int8_t kFloat32 = 0, kFloat16 = 1, kUInt8 = 3, kInt16 = 7, kInt8 = 9;
        auto typeOf = [](const std::vector<const TensorFacts*>& list, size_t i) -> int {
            // -1 for a missing position or an omitted input, so an operator without its data input
            // skips the shared-type check.
            return i < list.size() && list[i] ? list[i]->type : -1;
        };
        // TRANSPOSE_CONV counts as weighted here, for the types of its weights, but it has no bias
        // at position 2; its input 2 is data.
        const bool weighted = builtin == 3 || builtin == 4 || builtin == 9 || builtin == 67;
        const size_t weights = 1, bias = 2;
        // The data input whose type the outputs share; TRANSPOSE_CONV's data is input 2, SPLIT's
        // input 1. GATHER's indices (input 1) are integers.
        const size_t data = builtin == 67 ? 2 : builtin == 49 ? 1 : 0;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] == nullptr) continue;
            const int8_t t = in[i]->type;
            // Weights must be float32, float16, uint8, int8 or int16.
            if (weighted && i == weights) {
                if (t != kFloat32 && t != kFloat16 && t != kUInt8 && t != kInt8 && t != kInt16) return std::optional<std::string>("weights are not numbers");
            } else if (weighted && i == bias && builtin != 67) {
                if (t != kFloat32 && t != kFloat16 && t != kInt32) return std::optional<std::string>("a bias is neither float nor int32");
            } else if (constInputs >> i & 1) {
                if (t != kInt32 && t != kInt64) return "parameter input " + std::to_string(i) + " is not integer";
            }
        }
        // GATHER's indices are not in its mask, so their integer type is checked separately.
        if (builtin == 36 && in.size() > 1 && in[1] && in[1]->type != kInt32 && in[1]->type != kInt64)
            return std::optional<std::string>("indices are not integers");
        // These operators change the element type, so their inputs and outputs are not compared.
        if (builtin == 6 || builtin == 114) return std::nullopt; // DEQUANTIZE, QUANTIZE change the type
        const int type = typeOf(in, data);
        if (type < 0) return std::nullopt;
        for (size_t i = 0; i < in.size(); ++i) {
            // An input counts as data unless it is a marked parameter, a weight or bias, SPLIT's
            // axis, RESHAPE's shape or GATHER's indices. PRELU's alpha is therefore data and must
            // share the input's type. For example, ADD with float32 inputs and an int8 output is
            // refused.
            const bool isData = !(constInputs >> i & 1) && !(weighted && (i == weights || i == bias)) && !(builtin == 49 && i == 0) &&
                !(builtin == 22 && i == 1) && !(builtin == 36 && i == 1);
            if (isData && in[i] && in[i]->type != type) return std::optional<std::string>("inputs of different element types");
        }
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] && out[i]->type != type) return std::optional<std::string>("an output of another element type");
        return std::nullopt;
    }

    // --- Declared shapes -------------------------------------------------------------------
    // Engines derive some shapes themselves and assert, rather than report, when the model's
    // own shapes disagree (Arm NN's layers do): for the operators whose shapes follow from
    // their inputs, the declared output must be exactly what the operator makes.

    using Dims = std::vector<int64_t>;

    // Takes the declared extents in order; a null tensor gives an empty list.
    static Dims dims(const TensorFacts* t)
    {
        Dims d;
        for (int k = 0; t && k < t->rank; ++k) d.push_back(t->shape->Get(static_cast<uint32_t>(k)));
        return d;
    }

    static int64_t elements(const Dims& d)
    {
        int64_t n = 1;
        for (int64_t v : d) n *= v; // each below 2^31, the product below 2^31 (checked per tensor)
        return n;
    }

    // Output extent of a window over `in` (SAME or VALID padding); 0 when nothing fits.
    static int64_t windowed(int64_t in, int64_t filter, int64_t stride, int64_t dilation, int8_t padding)
    {
        // For example, with in = 160, filter 3 and stride 2: padding 0 gives (160 + 1) / 2 = 80,
        // and padding 1 gives (160 - 3) / 2 + 1 = 79. With dilation 2 the filter spans (3 - 1) * 2
        // + 1 = 5 positions.
        const int64_t effective = (filter - 1) * dilation + 1;
        if (padding == 0) return (in + stride - 1) / stride;
        return in >= effective ? (in - effective) / stride + 1 : 0;
    }

    // Every shape reason reads "declares ...".
    static std::optional<std::string> shapeFault(const char* what) { return std::string("declares ") + what; }

    // Compares declared output shapes with the shapes the operator makes. It relies on
    // checkOperator's earlier steps: options are present wherever a rule requires them, and axes
    // and constant values are in range.
    std::optional<std::string> checkShapes(int32_t builtin, const fb::Table* o, const std::vector<const TensorFacts*>& in,
        const std::vector<const TensorFacts*>& out) const
    {
        // Requires at least `inputs` entries in `in`, the first `inputs` of them present, and at
        // least `outputs` outputs. Outputs need no null test, since checkOperator never stores a
        // null one.
        auto has = [&](size_t inputs, size_t outputs) {
            if (in.size() < inputs || out.size() < outputs) return false;
            for (size_t i = 0; i < inputs; ++i)
                if (in[i] == nullptr) return false;
            return true;
        };
        switch (builtin) {
        case 3:   // CONV_2D
        case 4: { // DEPTHWISE_CONV_2D
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]), w = dims(in[1]), y = dims(out[0]);
            if (x.size() != 4 || w.size() != 4 || y.size() != 4) return shapeFault("a convolution that is not 4-D");
            const bool depthwise = builtin == 4;
            // For example, input [1, 160, 160, 3] with filters [16, 3, 3, 3], stride 2 and padding
            // 0 must declare [1, 80, 80, 16]. For depthwise, the filters are [1, H, W, C] and the
            // output has C channels.
            const int64_t channels = depthwise ? w[3] : w[0];
            if (depthwise ? w[0] != 1 : w[3] != x[3]) return shapeFault("filters that do not fit the input's channels");
            if (in.size() > 2 && in[2] && dims(in[2]) != Dims{channels}) return shapeFault("a bias of another size");
            // Depthwise options hold the multiplier at slot 3, so its dilations sit one slot
            // later.
            const int k = depthwise ? 1 : 0;
            const int64_t h = windowed(x[1], w[1], o->GetField<int32_t>(slot(2), 0), o->GetField<int32_t>(slot(5 + k), 1),
                o->GetField<int8_t>(slot(0), 0));
            const int64_t wd = windowed(x[2], w[2], o->GetField<int32_t>(slot(1), 0), o->GetField<int32_t>(slot(4 + k), 1),
                o->GetField<int8_t>(slot(0), 0));
            // An output extent of 0 means no window fits, and it is refused even when declared.
            if (y != Dims{x[0], h, wd, channels} || h < 1 || wd < 1) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 1:
        case 17: { // pools
            if (!has(1, 1)) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]), y = dims(out[0]);
            if (x.size() != 4) return shapeFault("a pool that is not 4-D");
            const int8_t padding = o->GetField<int8_t>(slot(0), 0);
            // Slot 4 holds the filter height and slot 3 the filter width; strides are in slots 2
            // and 1. The channel count passes through unchanged.
            const int64_t h = windowed(x[1], o->GetField<int32_t>(slot(4), 0), o->GetField<int32_t>(slot(2), 0), 1, padding);
            const int64_t wd = windowed(x[2], o->GetField<int32_t>(slot(3), 0), o->GetField<int32_t>(slot(1), 0), 1, padding);
            if (y != Dims{x[0], h, wd, x[3]} || h < 1 || wd < 1) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 9: { // FULLY_CONNECTED: weights [units, depth], input of a whole number of depth rows
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]), w = dims(in[1]), y = dims(out[0]);
            // For example, input [1, 7, 7, 64] has 3136 elements. Weights [128, 3136] fit it, and
            // the output must end in 128 and hold 128 elements in all.
            if (w.size() != 2 || x.empty() || elements(x) % w[1] != 0) return shapeFault("weights that do not fit the input");
            if (in.size() > 2 && in[2] && dims(in[2]) != Dims{w[0]}) return shapeFault("a bias of another size");
            if (y.empty() || y.back() != w[0] || elements(y) != elements(x) / w[1] * w[0]) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 2: { // CONCATENATION: equal ranks, equal dimensions but the axis, which adds up
            if (in.empty() || out.empty() || !out[0]) return shapeFault("too few inputs or outputs");
            const Dims y = dims(out[0]);
            const int rank = static_cast<int>(y.size());
            // checkOptions has bounded the axis by the output's rank. For example, -1 with rank 4
            // becomes 3, and inputs [1, 10, 10, 3] and [1, 10, 10, 5] must give [1, 10, 10, 8].
            int64_t axis = o->GetField<int32_t>(slot(0), 0);
            if (axis < 0) axis += rank;
            int64_t sum = 0;
            for (const auto* t : in) {
                const Dims x = dims(t);
                if (t == nullptr || x.size() != y.size()) return shapeFault("inputs of another rank");
                for (int d = 0; d < rank; ++d)
                    if (d != axis && x[static_cast<size_t>(d)] != y[static_cast<size_t>(d)]) return shapeFault("inputs of another shape");
                sum += x[static_cast<size_t>(axis)];
            }
            if (sum != y[static_cast<size_t>(axis)]) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 22: { // RESHAPE: the same elements; new_shape or the shape input, when given, is the output's shape
            if (!has(1, 1)) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]), y = dims(out[0]);
            // The element counts must match. A new shape given in the options or as a shape input
            // must then equal the output, with -1 entries taking any extent.
            if (elements(x) != elements(y)) return shapeFault("an output with another number of elements");
            if (const auto* shape = o ? pointer<Ints>(o, 0) : nullptr; shape && shape->size() != 0) {
                if (shape->size() != y.size()) return shapeFault("a new shape of another rank than its output");
                for (uint32_t d = 0; d < shape->size(); ++d)
                    if (shape->Get(d) != -1 && shape->Get(d) != y[d]) return shapeFault("a new shape that is not its output's");
            }
            std::vector<int64_t> shape;
            if (in.size() > 1 && in[1] && constantInts(*in[1], &shape)) {
                if (shape.size() != y.size()) return shapeFault("a shape input of another rank than its output");
                for (size_t d = 0; d < shape.size(); ++d)
                    if (shape[d] != -1 && shape[d] != y[d]) return shapeFault("a shape input that is not its output's");
            }
            return std::nullopt;
        }
        case 5: { // DEPTH_TO_SPACE: [N, H, W, C] becomes [N, H b, W b, C / b^2]
            if (!has(1, 1)) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]), y = dims(out[0]);
            const int64_t b = o->GetField<int32_t>(slot(0), 0);
            // For example, [1, 4, 4, 16] with b = 2 must give [1, 8, 8, 4]; a depth of 12 with b =
            // 2 is refused.
            if (x.size() != 4 || x[3] % (b * b) != 0) return shapeFault("an input whose depth the block does not divide");
            if (y != Dims{x[0], x[1] * b, x[2] * b, x[3] / (b * b)}) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 23:
        case 97: { // RESIZE_BILINEAR, RESIZE_NEAREST_NEIGHBOR: [N, H, W, C] becomes [N, size[0], size[1], C]
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]), y = dims(out[0]);
            std::vector<int64_t> size;
            // Input 1 is present (has checks it) and constant (its rule requires it), so
            // constantInts fails only when the input is not the expected integer list.
            if (x.size() != 4 || !constantInts(*in[1], &size) || size.size() != 2) return shapeFault("an input that is not an image");
            if (y != Dims{x[0], size[0], size[1], x[3]}) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 34: { // PAD: each dimension grows by its paddings
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            std::vector<int64_t> pads;
            const Dims x = dims(in[0]), y = dims(out[0]);
            if (!constantInts(*in[1], &pads) || pads.size() != 2 * x.size() || y.size() != x.size()) {
                return shapeFault("paddings that do not fit the input");
            }
            // For example, [1, 8, 8, 3] padded by 1 on each side of dimensions 1 and 2 must give
            // [1, 10, 10, 3].
            for (size_t d = 0; d < x.size(); ++d)
                if (y[d] != x[d] + pads[2 * d] + pads[2 * d + 1]) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 40:
        case 74: { // MEAN, SUM: the reduced dimensions become 1 (keep_dims) or go
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            std::vector<int64_t> axes;
            // Non-constant axes leave the shape unchecked.
            if (!constantInts(*in[1], &axes)) return std::nullopt;
            const Dims x = dims(in[0]);
            std::vector<bool> reduced(x.size(), false);
            for (int64_t a : axes) reduced[static_cast<size_t>(a < 0 ? a + static_cast<int64_t>(x.size()) : a)] = true; // axes checked above
            // The keep_dims flag is at slot 0. For example, [1, 8, 8, 32] reduced over axes [1, 2]
            // must give [1, 32], or [1, 1, 1, 32] with keep_dims set.
            const bool keep = o != nullptr && o->GetField<uint8_t>(slot(0), 0) != 0;
            Dims y;
            for (size_t d = 0; d < x.size(); ++d) {
                if (!reduced[d]) y.push_back(x[d]);
                else if (keep) y.push_back(1);
            }
            if (dims(out[0]) != y) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 43:
        case 70: // SQUEEZE, EXPAND_DIMS: the same elements
            if (!has(1, 1)) return shapeFault("too few inputs or outputs");
            // Only the element count is compared; which dimensions appear or disappear is not
            // checked.
            if (elements(dims(in[0])) != elements(dims(out[0]))) return shapeFault("an output with another number of elements");
            return std::nullopt;
        case 39: { // TRANSPOSE: the input's dimensions, permuted
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            std::vector<int64_t> perm;
            const Dims x = dims(in[0]), y = dims(out[0]);
            // Non-constant permutations are not checked. checkOptions has already made a constant
            // one a valid permutation of the input's rank, so perm[d] indexes x within range.
            if (!constantInts(*in[1], &perm)) return std::nullopt;
            if (y.size() != x.size()) return shapeFault("an output of another rank");
            for (size_t d = 0; d < perm.size(); ++d)
                if (y[d] != x[static_cast<size_t>(perm[d])]) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 49:
        case 102: { // SPLIT, SPLIT_V: as many outputs as num_splits, the input's shape but along the axis, which adds up
            const size_t value = builtin == 49 ? 1 : 0;
            if (!has(builtin == 49 ? 2 : 3, 1)) return shapeFault("too few inputs or outputs");
            std::vector<int64_t> axis;
            // SPLIT's axis is input 0 and SPLIT_V's is input 2. Anything other than a single
            // constant value leaves the shape unchecked.
            if (!constantInts(*in[builtin == 49 ? 0 : 2], &axis) || axis.size() != 1) return std::nullopt;
            const Dims x = dims(in[value]);
            const size_t a = static_cast<size_t>(axis[0] < 0 ? axis[0] + static_cast<int64_t>(x.size()) : axis[0]);
            if (out.size() != static_cast<size_t>(o->GetField<int32_t>(slot(0), 0))) return shapeFault("another number of outputs than num_splits");
            int64_t sum = 0;
            for (const auto* t : out) {
                Dims y = dims(t);
                if (y.size() != x.size()) return shapeFault("an output of another rank");
                sum += y[a];
                // The axis extent is copied from the input so that all other dimensions can be
                // compared at once. For example, [1, 8, 8, 12] split three ways on axis 3 needs
                // three [1, 8, 8, 4] outputs whose extents sum to 12.
                y[a] = x[a];
                if (y != x) return shapeFault("an output of another shape");
            }
            if (sum != x[a]) return shapeFault("outputs that do not add up to the input");
            return std::nullopt;
        }
        case 83: { // PACK: inputs of one shape, stacked along a new axis
            if (in.empty() || out.empty() || !in[0]) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]);
            for (const auto* t : in)
                if (t == nullptr || dims(t) != x) return shapeFault("inputs of another shape");
            // values_count must equal the number of inputs.
            if (static_cast<size_t>(o->GetField<int32_t>(slot(0), 0)) != in.size()) return shapeFault("another number of inputs than values_count");
            int64_t axis = o->GetField<int32_t>(slot(1), 0);
            // A negative axis counts from the output's rank. For example, -1 on [2, 3] inputs
            // becomes 2, and four inputs must give [2, 3, 4].
            if (axis < 0) axis += static_cast<int64_t>(x.size()) + 1;
            if (axis < 0 || axis > static_cast<int64_t>(x.size())) return shapeFault("an axis outside the output");
            Dims y = x;
            y.insert(y.begin() + axis, static_cast<int64_t>(in.size()));
            if (dims(out[0]) != y) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 88: { // UNPACK: one output per index of the axis, each without it
            if (!has(1, 1)) return shapeFault("too few inputs or outputs");
            Dims x = dims(in[0]);
            int64_t axis = o->GetField<int32_t>(slot(1), 0);
            if (axis < 0) axis += static_cast<int64_t>(x.size());
            // checkOptions bounded the axis by the input's rank. There must be one output per
            // index along it, each shaped like the input without that dimension.
            if (static_cast<int64_t>(out.size()) != x[static_cast<size_t>(axis)]) return shapeFault("another number of outputs than the axis holds");
            x.erase(x.begin() + axis);
            for (const auto* t : out)
                if (dims(t) != x) return shapeFault("an output of another shape");
            return std::nullopt;
        }
        case 36: { // GATHER: the axis replaced by the indices' shape; indices inside it
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            const Dims x = dims(in[0]), idx = dims(in[1]);
            int64_t axis = o ? o->GetField<int32_t>(slot(0), 0) : 0;
            if (axis < 0) axis += static_cast<int64_t>(x.size());
            if (axis < 0 || axis >= static_cast<int64_t>(x.size())) return shapeFault("an axis outside the input");
            // For example, x [5, 6, 7] with indices [2, 3] on axis 1 must give [5, 2, 3, 7].
            // Constant indices must also lie within the axis extent, 0 to 5 here.
            Dims y(x.begin(), x.begin() + axis);
            y.insert(y.end(), idx.begin(), idx.end());
            y.insert(y.end(), x.begin() + axis + 1, x.end());
            if (dims(out[0]) != y) return shapeFault("an output of another shape");
            std::vector<int64_t> indices;
            if (constantInts(*in[1], &indices))
                for (int64_t i : indices)
                    if (i < 0 || i >= x[static_cast<size_t>(axis)]) return shapeFault("an index outside its axis");
            return std::nullopt;
        }
        case 67: { // TRANSPOSE_CONV: output_shape, filters [O, H, W, I] over an input [N, H, W, I]
            if (!has(3, 1)) return shapeFault("too few inputs or outputs");
            // Inputs are ordered output_shape, filters, data, and an optional bias at position 3.
            // The filters' last extent must equal the input's depth.
            const Dims w = dims(in[1]), x = dims(in[2]), y = dims(out[0]);
            std::vector<int64_t> shape;
            if (w.size() != 4 || x.size() != 4 || w[3] != x[3]) return shapeFault("filters that do not fit the input");
            // A constant output_shape must equal the declared output exactly. The output keeps the
            // batch size and takes its depth from the filters' first extent; height and width are
            // not derived.
            if (constantInts(*in[0], &shape) && shape != y) return shapeFault("an output other than its output_shape");
            if (y.size() != 4 || y[0] != x[0] || y[3] != w[0]) return shapeFault("an output of another shape");
            if (in.size() > 3 && in[3] && dims(in[3]) != Dims{w[0]}) return shapeFault("a bias of another size");
            return std::nullopt;
        }
        case 54:
        case 99:
        case 0:
        case 18:
        case 41:
        case 42:
        case 55:
        case 57: { // element-wise with broadcasting (right-aligned, dimensions of 1 stretch)
            if (!has(2, 1)) return shapeFault("too few inputs or outputs");
            // Shapes are aligned on the right, with missing leading dimensions counting as 1. For
            // example, [1, 4, 4, 3] with [3] compares [1, 1, 1, 3] and must give [1, 4, 4, 3],
            // while [4] against [3] is refused.
            const Dims a = dims(in[0]), b = dims(in[1]), y = dims(out[0]);
            const size_t rank = std::max(a.size(), b.size());
            if (y.size() != rank) return shapeFault("an output of another rank");
            for (size_t d = 0; d < rank; ++d) {
                const int64_t da = d < rank - a.size() ? 1 : a[d - (rank - a.size())];
                const int64_t db = d < rank - b.size() ? 1 : b[d - (rank - b.size())];
                if (da != db && da != 1 && db != 1) return shapeFault("inputs that do not broadcast");
                if (y[d] != std::max(da, db)) return shapeFault("an output of another shape");
            }
            return std::nullopt;
        }
        case 6:
        case 8:
        case 11:
        case 14:
        case 19:
        case 21:
        case 25:
        case 28:
        case 47:
        case 59:
        case 98:
        case 75:
        case 76:
        case 101:
        case 111:
        case 114:
        case 117:
        case kDensify: // element-wise on one input: the output has the input's shape
            // Each of these operators, including SOFTMAX, L2_NORMALIZATION, QUANTIZE, DEQUANTIZE
            // and DENSIFY, must declare an output with exactly its input's dimensions.
            if (!has(1, 1)) return shapeFault("too few inputs or outputs");
            if (dims(in[0]) != dims(out[0])) return shapeFault("an output of another shape");
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    // The model's bytes; Checker never owns them, and they must outlive run().
    const uint8_t* data_;
    const Tables<OperatorCode>* codes_ = nullptr;
    const Tables<Buffer>* buffers_ = nullptr;
    // Indexed by tensor index within the current subgraph, and rebuilt by checkSubgraph.
    std::vector<TensorFacts> facts_;
    // Whether each tensor of the current subgraph exists at the point the operator walk has
    // reached.
    std::vector<bool> ready_;
};

} // namespace

// Returns std::nullopt when the model passes, or else one English reason. The steps run in order,
// and each later step assumes the earlier ones have passed.
std::optional<std::string> CheckModel(const uint8_t* data, size_t size)
{
    if (data == nullptr) return "no model bytes";
    // Tables are read in place: their scalars need the buffer's natural alignment.
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) != 0) return "the model bytes are not 4-byte aligned";
    // The lower bound covers the root offset and the identifier; the upper bound is the largest
    // buffer flatbuffers can address.
    if (size < 2 * sizeof(fb::uoffset_t) || size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        return std::to_string(size) + " bytes cannot hold a model";
    }
    if (!fb::BufferHasIdentifier(data, kIdentifier)) return "no \"TFL3\" identifier";
    fb::Verifier verifier(data, size);
    // Only after this succeeds does Checker read fields without further bounds checks.
    if (!verifier.VerifyBuffer<Model>(kIdentifier)) return "the flat buffer does not verify (damaged or truncated)";
    return Checker(data).run();
}

} // namespace tflite
