/*
 * Verifies a TensorFlow Lite model flat buffer one table at a time, so that the schema views can
 * read it afterwards. VerifyModel checks the pointer, the size and the identifier, then walks the
 * root Model into its operator codes, its subgraphs (tensors and operators) and its buffers. Each
 * kind of table has a function that lists its field types by slot through the chainable Check
 * helper. Check keeps one ok flag, so after the first failing step every later step is skipped and
 * done() returns false. Sparsity tables go to sparse::VerifySparsity, and builtin options are
 * checked as the table that the operator's options type names.
 */
#include "NVLivenessSDK/tflite/TfLiteSchema.hpp"

#include "NVLivenessSDK/tflite/SparseTensor.hpp"

namespace tflite::schema {

namespace {

constexpr const char* kIdentifier = "TFL3";

// One checked table: its header, then each field by slot, then its end.
class Check {
public:
    // A null t, meaning an absent table field, passes every step without touching the verifier.
    // Otherwise the header is verified here, and done() closes it with EndTable, so every Check
    // must finish with done().
    Check(fb::Verifier& v, const fb::Table* t) : v_(v), t_(t), ok_(t == nullptr || t->VerifyTableStart(v)) {}

    template<class T> Check& scalar(int k)
    {
        // VerifyField checks that slot k's sizeof(T) bytes lie inside the buffer and are aligned.
        // An absent field passes, and the view's accessor then returns its default.
        ok_ = ok_ && (t_ == nullptr || t_->VerifyField<T>(v_, slot(k), sizeof(T)));
        return *this;
    }
    template<class T> Check& vector(int k)
    {
        // The slot's offset is checked before it is followed. An absent field gives a null
        // pointer, which VerifyVector accepts, so an absent vector verifies.
        ok_ = ok_ && (t_ == nullptr || (t_->VerifyOffset(v_, slot(k)) && v_.VerifyVector(t_->GetPointer<const fb::Vector<T>*>(slot(k)))));
        return *this;
    }
    Check& string(int k)
    {
        ok_ = ok_ && (t_ == nullptr || (t_->VerifyOffset(v_, slot(k)) && v_.VerifyString(t_->GetPointer<const fb::String*>(slot(k)))));
        return *this;
    }
    // A nested table whose own fields are checked by `each` (a table we do not read: header only).
    template<class Each> Check& table(int k, Each each)
    {
        // Each callback must accept null, because GetPointer yields null for an absent field;
        // opaque, options and VerifySparsity all do.
        if (ok_ && t_ != nullptr) {
            ok_ = t_->VerifyOffset(v_, slot(k));
            if (ok_) ok_ = each(t_->GetPointer<const fb::Table*>(slot(k)));
        }
        return *this;
    }
    template<class Each> Check& tables(int k, Each each)
    {
        if (ok_ && t_ != nullptr) {
            // The offset is checked before it is followed.
            ok_ = t_->VerifyOffset(v_, slot(k));
            auto vec = ok_ ? t_->GetPointer<const fb::Vector<fb::Offset<fb::Table>>*>(slot(k)) : nullptr;
            ok_ = ok_ && v_.VerifyVector(vec);
            if (ok_ && vec != nullptr)
                for (fb::uoffset_t i = 0; ok_ && i < vec->size(); ++i) ok_ = each(vec->Get(i));
        }
        return *this;
    }
    bool done() { return ok_ && (t_ == nullptr || v_.EndTable()); }

private:
    fb::Verifier& v_;
    const fb::Table* t_;
    bool ok_;
};

// Used for tables that no view reads: only the header and its vtable are checked.
bool opaque(fb::Verifier& v, const fb::Table* t) { return Check(v, t).done(); }

// The builtin options table of an operator, as the table its type names.
bool options(fb::Verifier& v, uint8_t type, const fb::Table* t)
{
    Check c(v, t);
    switch (type) {
    case kConv2DOptions: // padding, stride_w, stride_h, activation, dilation_w, dilation_h
        c.scalar<int8_t>(0).scalar<int32_t>(1).scalar<int32_t>(2).scalar<int8_t>(3).scalar<int32_t>(4).scalar<int32_t>(5);
        break;
    case kDepthwiseConv2DOptions: // padding, stride_w, stride_h, depth_multiplier, activation, dilation_w, dilation_h
        c.scalar<int8_t>(0).scalar<int32_t>(1).scalar<int32_t>(2).scalar<int32_t>(3).scalar<int8_t>(4).scalar<int32_t>(5).scalar<int32_t>(6);
        break;
    case kPool2DOptions: // padding, stride_w, stride_h, filter_w, filter_h, activation
        c.scalar<int8_t>(0).scalar<int32_t>(1).scalar<int32_t>(2).scalar<int32_t>(3).scalar<int32_t>(4).scalar<int8_t>(5);
        break;
    case kFullyConnectedOptions: // activation, weights_format, keep_num_dims, asymmetric_quantize_inputs
        c.scalar<int8_t>(0).scalar<int8_t>(1).scalar<uint8_t>(2).scalar<uint8_t>(3);
        break;
    case kSoftmaxOptions: c.scalar<float>(0); break;
    case kConcatenationOptions: c.scalar<int32_t>(0).scalar<int8_t>(1); break;
    case kAddOptions:
    case kSubOptions: c.scalar<int8_t>(0).scalar<uint8_t>(1); break; // activation, pot_scale_int16
    case kMulOptions:
    case kDivOptions: c.scalar<int8_t>(0); break;
    case kReshapeOptions: c.vector<int32_t>(0); break;
    case kResizeBilinearOptions: // new_height, new_width (both unused), align_corners, half_pixel_centers
        c.scalar<int32_t>(0).scalar<int32_t>(1).scalar<uint8_t>(2).scalar<uint8_t>(3);
        break;
    case kDepthToSpaceOptions: c.scalar<int32_t>(0); break; // block_size
    case kL2NormOptions: c.scalar<int8_t>(0); break;        // activation
    case kGatherOptions: c.scalar<int32_t>(0).scalar<int32_t>(1); break; // axis, batch_dims
    case kReducerOptions: c.scalar<uint8_t>(0); break;      // keep_dims
    case kSqueezeOptions: c.vector<int32_t>(0); break;      // squeeze_dims
    case kStridedSliceOptions: // begin, end, ellipsis, new_axis and shrink_axis masks, offset
        c.scalar<int32_t>(0).scalar<int32_t>(1).scalar<int32_t>(2).scalar<int32_t>(3).scalar<int32_t>(4).scalar<uint8_t>(5);
        break;
    case kSplitOptions:
    case kSplitVOptions: c.scalar<int32_t>(0); break;       // num_splits
    case kTransposeConvOptions: // padding, stride_w, stride_h, activation
        c.scalar<int8_t>(0).scalar<int32_t>(1).scalar<int32_t>(2).scalar<int8_t>(3);
        break;
    case kPackOptions:
    case kUnpackOptions: c.scalar<int32_t>(0).scalar<int32_t>(1); break; // values_count (num), axis
    case kResizeNearestNeighborOptions: c.scalar<uint8_t>(0).scalar<uint8_t>(1); break; // align_corners, half_pixel_centers
    case kLeakyReluOptions: c.scalar<float>(0); break;      // alpha
    default: break; // options we never read: header only
    }
    return c.done();
}

bool buffer(fb::Verifier& v, const fb::Table* t)
{
    return Check(v, t).vector<uint8_t>(0).scalar<uint64_t>(1).scalar<uint64_t>(2).done();
}

bool tensor(fb::Verifier& v, const fb::Table* t)
{
    // The table at slot 4 is not read by the views, so only its header is checked.
    auto nested = [&](const fb::Table* n) { return opaque(v, n); };
    return Check(v, t)
        .vector<int32_t>(0)
        .scalar<int8_t>(1)
        .scalar<uint32_t>(2)
        .string(3)
        .table(4, nested)
        .scalar<uint8_t>(5)
        .table(6, [&](const fb::Table* n) { return sparse::VerifySparsity(v, n); })
        .vector<int32_t>(7)
        .done();
}

bool op(fb::Verifier& v, const fb::Table* t)
{
    if (t == nullptr) return true;
    Check c(v, t);
    c.scalar<uint32_t>(0).vector<int32_t>(1).vector<int32_t>(2).scalar<uint8_t>(3);
    // The options type must be read after its field has been checked.
    if (!c.done()) return false;
    const auto* o = static_cast<const Operator*>(t);
    auto withOptions = [&](const fb::Table* n) { return options(v, o->optionsType(), n); };
    // A second Check reopens the same table to check slots 4 to 8, with slot 4 checked as the
    // options table that type names.
    Check again(v, t);
    return again.table(4, withOptions).vector<uint8_t>(5).scalar<int8_t>(6).vector<uint8_t>(7).vector<int32_t>(8).done();
}

bool subgraph(fb::Verifier& v, const fb::Table* t)
{
    return Check(v, t)
        .tables(0, [&](const fb::Table* n) { return tensor(v, n); })
        .vector<int32_t>(1)
        .vector<int32_t>(2)
        .tables(3, [&](const fb::Table* n) { return op(v, n); })
        .string(4)
        .done();
}

bool operatorCode(fb::Verifier& v, const fb::Table* t)
{
    return Check(v, t).scalar<int8_t>(0).string(1).scalar<int32_t>(2).scalar<int32_t>(3).done();
}

} // namespace

bool VerifyModel(const uint8_t* data, size_t size)
{
    // The views read scalars in place, so the data must be 4-byte aligned.
    if (data == nullptr || reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) != 0) return false;
    // At least 8 bytes are needed, the root offset plus the four identifier bytes, and the size
    // must stay under the flatbuffers maximum that the Verifier accepts.
    if (size < 2 * sizeof(fb::uoffset_t) || size >= FLATBUFFERS_MAX_BUFFER_SIZE) return false;
    if (!fb::BufferHasIdentifier(data, kIdentifier)) return false;
    fb::Verifier v(data, size);
    // The root offset is verified before GetRoot follows it to the Model table.
    if (!v.VerifyOffset(0)) return false; // the root offset
    const auto* root = fb::GetRoot<fb::Table>(data);
    // Slot 0 is a uint32 scalar that no view reads. Slots 1 to 4 are the tables and the string
    // that Model's accessors reach.
    return Check(v, root)
        .scalar<uint32_t>(0)
        .tables(1, [&](const fb::Table* n) { return operatorCode(v, n); })
        .tables(2, [&](const fb::Table* n) { return subgraph(v, n); })
        .string(3)
        .tables(4, [&](const fb::Table* n) { return buffer(v, n); })
        .done();
}

} // namespace tflite::schema
