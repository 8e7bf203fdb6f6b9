// The model checker: sound models pass; each kind of unsound model (indices out of range,
// shapes and buffers that disagree, options that would make an engine divide by zero) is
// refused before any engine sees it; damaged models never crash the load.

#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "NVLivenessSDK/tflite/ModelChecker.hpp"
#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "tools/ConvertedOperatorsModel.hpp"
#include "tools/LivenessModelBuilder.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using ombrix::test::readFile;
using ombrix::tools::LivenessModelBuilder;

namespace {

// Builtin operator codes and options-table fields used below (TensorFlow Lite schema).
constexpr int32_t kAveragePool = 1;
constexpr int32_t kConcatenation = 2;
constexpr int32_t kConv2D = 3;
constexpr int32_t kReshape = 22;
constexpr int32_t kPad = 34;

// A writable view of a flat buffer, navigated by field slots, for damaging one value at a time.
class FlatBytes {
public:
    explicit FlatBytes(std::vector<uint8_t>& bytes) : b_(bytes) {}

    uint32_t u32(size_t at) const
    {
        uint32_t v;
        std::memcpy(&v, b_.data() + at, 4);
        return v;
    }
    void put32(size_t at, int32_t v) { std::memcpy(b_.data() + at, &v, 4); }
    void put8(size_t at, int8_t v) { b_[at] = static_cast<uint8_t>(v); }

    size_t root() const { return u32(0); }
    // Position of field k of the table at `table` (the generators write every field we touch).
    size_t field(size_t table, int k) const
    {
        int32_t back;
        std::memcpy(&back, b_.data() + table, 4);
        const size_t vtable = table - static_cast<size_t>(back);
        uint16_t entry;
        std::memcpy(&entry, b_.data() + vtable + 4 + 2 * k, 2);
        EXPECT_NE(entry, 0) << "field " << k << " is absent";
        return table + entry;
    }
    size_t follow(size_t at) const { return at + u32(at); }
    size_t child(size_t table, int k) const { return follow(field(table, k)); }
    // Element i of the vector of tables in field k.
    size_t tableAt(size_t table, int k, uint32_t i) const
    {
        const size_t vec = child(table, k);
        return follow(vec + 4 + 4 * i);
    }
    size_t element(size_t table, int k, uint32_t i) const { return child(table, k) + 4 + 4 * i; }

    size_t subgraph() const { return tableAt(root(), 2, 0); }
    size_t tensor(uint32_t t) const { return tableAt(subgraph(), 0, t); }
    uint32_t operatorCount() const { return u32(child(subgraph(), 3)); }
    size_t op(uint32_t o) const { return tableAt(subgraph(), 3, o); }
    int32_t codeOf(uint32_t o) const
    {
        const size_t code = tableAt(root(), 1, u32(field(op(o), 0)));
        return static_cast<int32_t>(u32(field(code, 3)));
    }
    // The first operator with this builtin code.
    size_t firstOp(int32_t builtin) const
    {
        for (uint32_t o = 0; o < operatorCount(); ++o)
            if (codeOf(o) == builtin) return op(o);
        ADD_FAILURE() << "no operator " << builtin;
        return op(0);
    }

private:
    std::vector<uint8_t>& b_;
};

class Quiet : public tflite::ErrorReporter {
public:
    int Report(const char*, va_list) override { return 0; }
};

// Builds the model's interpreter as the runner does (and, with `run`, runs it once); false when
// any step refuses it.
bool loads(const std::vector<uint8_t>& bytes, bool run = false)
{
    static Quiet quiet;
    auto model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &quiet);
    if (!model) return false;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    std::unique_ptr<tflite::Interpreter> interpreter;
    if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk || !interpreter) return false;
    return interpreter->AllocateTensors() == kTfLiteOk && (!run || interpreter->Invoke() == kTfLiteOk);
}

std::optional<std::string> check(const std::vector<uint8_t>& bytes) { return tflite::CheckModel(bytes.data(), bytes.size()); }

} // namespace

TEST(ModelChecker, GeneratedModelsAreSound)
{
    for (const auto& model : {LivenessModelBuilder::faceModel(), LivenessModelBuilder::headPoseModel(),
             LivenessModelBuilder::eyeModel(), LivenessModelBuilder::realisticFaceModel(),
             LivenessModelBuilder::unsupportedOperatorModel()}) {
        EXPECT_EQ(check(model), std::nullopt);
    }
}

TEST(ModelChecker, UnsoundModelsAreRefusedWithAReason)
{
    struct Case {
        const char* name;
        std::function<void(FlatBytes&)> damage;
        const char* reason; // a part of the reason given
    };
    const std::vector<Case> cases = {
        {"operator code index", [](FlatBytes& f) { f.put32(f.field(f.op(0), 0), 999); }, "names operator code 999"},
        {"operator input index", [](FlatBytes& f) { f.put32(f.element(f.op(0), 1, 0), 100000); }, "input 0 names tensor 100000"},
        {"operator input below -1", [](FlatBytes& f) { f.put32(f.element(f.op(0), 1, 0), -2); }, "names tensor -2"},
        {"operator output index", [](FlatBytes& f) { f.put32(f.element(f.op(0), 2, 0), -1); }, "output 0 names tensor -1"},
        {"input made by a later operator",
            [](FlatBytes& f) { f.put32(f.element(f.op(0), 1, 0), static_cast<int32_t>(f.u32(f.element(f.op(1), 2, 0)))); },
            "before anything makes it"},
        {"input made by the operator itself",
            [](FlatBytes& f) { f.put32(f.element(f.op(1), 1, 0), static_cast<int32_t>(f.u32(f.element(f.op(1), 2, 0)))); },
            "before anything makes it"},
        {"output made twice",
            [](FlatBytes& f) { f.put32(f.element(f.op(1), 2, 0), static_cast<int32_t>(f.u32(f.element(f.op(0), 2, 0)))); },
            "again"},
        {"subgraph input index", [](FlatBytes& f) { f.put32(f.element(f.subgraph(), 1, 0), 5000); }, "subgraph input 0 names tensor 5000"},
        {"subgraph output index", [](FlatBytes& f) { f.put32(f.element(f.subgraph(), 2, 0), -7); }, "subgraph output 0"},
        {"tensor buffer index",
            [](FlatBytes& f) { f.put32(f.field(f.tensor(f.u32(f.element(f.firstOp(kConv2D), 1, 1))), 2), 4096); },
            "names buffer 4096"},
        {"zero dimension", [](FlatBytes& f) { f.put32(f.element(f.tensor(0), 0, 1), 0); }, "dimension 1 is 0"},
        {"negative dimension", [](FlatBytes& f) { f.put32(f.element(f.tensor(0), 0, 2), -160); }, "dimension 2 is -160"},
        {"tensor too large", [](FlatBytes& f) { f.put32(f.element(f.tensor(0), 0, 1), 1 << 30); }, "too large"},
        {"constant shorter than its shape",
            [](FlatBytes& f) {
                // The convolution's weights (input 1) claim twice the elements their buffer holds.
                const size_t conv = f.firstOp(kConv2D);
                const uint32_t weights = f.u32(f.element(conv, 1, 1));
                f.put32(f.element(f.tensor(weights), 0, 0), static_cast<int32_t>(2 * f.u32(f.element(f.tensor(weights), 0, 0))));
            },
            "its buffer holds"},
        {"parameter input not constant",
            [](FlatBytes& f) {
                const size_t conv = f.firstOp(kConv2D);
                f.put32(f.element(conv, 1, 1), static_cast<int32_t>(f.u32(f.element(conv, 1, 0))));
            },
            "input 1 must be constant"},
        {"convolution stride 0", [](FlatBytes& f) { f.put32(f.field(f.child(f.firstOp(kConv2D), 4), 2), 0); }, "stride_h is 0"},
        {"convolution dilation 0", [](FlatBytes& f) { f.put32(f.field(f.child(f.firstOp(kConv2D), 4), 4), 0); }, "dilation_w"},
        {"unknown padding", [](FlatBytes& f) { f.put8(f.field(f.child(f.firstOp(kConv2D), 4), 0), 7); }, "padding 7 is unknown"},
        {"unknown activation", [](FlatBytes& f) { f.put8(f.field(f.child(f.firstOp(kConv2D), 4), 3), 9); }, "activation 9 is unknown"},
        {"another operator's options", [](FlatBytes& f) { f.put8(f.field(f.firstOp(kConv2D), 3), 11); }, "own options"},
        {"paddings of another rank",
            [](FlatBytes& f) {
                const uint32_t paddings = f.u32(f.element(f.firstOp(kPad), 1, 1));
                f.put32(f.element(f.tensor(paddings), 0, 0), 2);
                f.put32(f.element(f.tensor(paddings), 0, 1), 3);
            },
            "wrong shape"},
        {"pool size 0", [](FlatBytes& f) { f.put32(f.field(f.child(f.firstOp(kAveragePool), 4), 3), 0); }, "filter_width is 0"},
        {"pool stride negative", [](FlatBytes& f) { f.put32(f.field(f.child(f.firstOp(kAveragePool), 4), 1), -3); }, "stride_w is -3"},
        {"concatenation axis", [](FlatBytes& f) { f.put32(f.field(f.child(f.firstOp(kConcatenation), 4), 0), 4); }, "axis 4 lies outside"},
        {"reshape to a zero dimension", [](FlatBytes& f) { f.put32(f.element(f.child(f.firstOp(kReshape), 4), 0, 0), 0); },
            "new_shape dimension 0 is 0"},
    };
    const auto face = LivenessModelBuilder::faceModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = face;
        FlatBytes f(bytes);
        c.damage(f);
        const auto reason = check(bytes);
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        EXPECT_FALSE(loads(bytes)) << "the adapter builds only what the checker accepts";
    }
}

TEST(ModelChecker, BytesThatAreNoModelAreRefusedWithoutReadingPastThem)
{
    // 28 bytes: root offset, "TFL3", a vtable whose entry puts field 1 (the operator codes)
    // 60,000 bytes past the end, and the table. A verifier that follows an offset before
    // checking it reads far outside these bytes.
    alignas(8) uint8_t handMade[28] = {};
    const uint32_t root = 16;
    std::memcpy(handMade, &root, 4);
    std::memcpy(handMade + 4, "TFL3", 4);
    const uint16_t vtable[4] = {8, 8, 0, 60000}; // vtable size, table size, field 0, field 1
    std::memcpy(handMade + 8, vtable, 8);
    const int32_t back = 16 - 8;
    std::memcpy(handMade + 16, &back, 4);
    std::vector<uint8_t> bytes(handMade, handMade + sizeof handMade);
    EXPECT_TRUE(check(bytes).has_value());
    EXPECT_FALSE(loads(bytes));

    EXPECT_EQ(tflite::CheckModel(nullptr, 0), "no model bytes");
    EXPECT_TRUE(check({1, 2, 3, 4, 5, 6, 7, 8}).has_value()) << "no identifier";
    alignas(4) uint8_t unaligned[64] = {};
    EXPECT_EQ(tflite::CheckModel(unaligned + 1, 32), "the model bytes are not 4-byte aligned");
}

// A fixed seed flips 1 to 4 bits of each model, thousands of times: every damaged model either
// loads or is refused; none may crash the process or read outside its bytes (the suite also runs
// under AddressSanitizer). The models are our three generated ones, the model with every operator
// of converted models beyond those (slices, splits, packs, gathers and the rest, between XNNPACK
// partitions), and two real converter-made ones of the fuzz corpus, whose fewer trials each
// build a larger network: the short-range face detector (float16 weights through DEQUANTIZE)
// and the hand crop network (PRELU, STRIDED_SLICE between convolutions). Each model's trials run
// in two shards of their own, so that the slowest stays well inside a test's time limit under
// the sanitizers.
class ModelCorruption : public ::testing::TestWithParam<int> {};

TEST_P(ModelCorruption, FlippedBitsLoadOrAreRefused)
{
    const std::vector<uint8_t> models[] = {LivenessModelBuilder::faceModel(), LivenessModelBuilder::headPoseModel(),
        LivenessModelBuilder::eyeModel(), readFile(std::string(OMBRIX_FUZZ_CORPUS_DIR) + "/model_checker/face_detection_short_range.tflite"),
        ombrix::tools::convertedOperatorsModel(), readFile(std::string(OMBRIX_FUZZ_CORPUS_DIR) + "/model_checker/hand_recrop.tflite")};
    const auto& original = models[GetParam() / 2];
    ASSERT_FALSE(original.empty());
    std::mt19937 random(20261214u + static_cast<uint32_t>(GetParam()));
    std::uniform_int_distribution<size_t> byte(0, original.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7), flips(1, 4);
    // The operators model is small and its own kernels index by what the reader worked out:
    // its damaged forms also run.
    const bool run = GetParam() / 2 == 4;
    const bool real = GetParam() / 2 == 3 || GetParam() / 2 == 5;
    const int kTrials = real ? 300 : run ? 3000 : 1000; // per shard
    int refused = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        auto bytes = original;
        for (int k = flips(random); k > 0; --k) bytes[byte(random)] ^= static_cast<uint8_t>(1u << bit(random));
        if (!loads(bytes, run)) ++refused;
    }
    // Both outcomes occur: flips in weights load, flips in the structure are refused.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, kTrials);
}

std::string shardName(const ::testing::TestParamInfo<int>& info)
{
    static const char* const kNames[] = {"Face", "HeadPose", "Eye", "ConverterShortRange", "ConvertedOperators", "ConverterHandRecrop"};
    return std::string(kNames[info.param / 2]) + "Shard" + std::to_string(info.param % 2);
}

INSTANTIATE_TEST_SUITE_P(EachModel, ModelCorruption, ::testing::Range(0, 12), shardName);
