// The forms the TensorFlow Lite converter writes, one by one on small models: float16 weights
// through DEQUANTIZE, sparse weights through DENSIFY (row-wise, column-wise and in blocks, with
// each index width), RESHAPE with its shape as an input and no options, RESIZE_BILINEAR in its
// three sampling modes and DEPTH_TO_SPACE. Each runs on XNNPACK and gives what a plain reference
// gives: the same model with dense float32 weights, or the operator worked out here. Malformed
// sparsity and the quantised forms that no engine here runs are refused with a reason, and
// Arm NN is never handed what it cannot take. A real converter-made model (the short-range face
// detector of the fuzz corpus) loads and runs.

#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "NVLivenessSDK/tflite/ModelChecker.hpp"
#include "NVLivenessSDK/tflite/XnnpackGraph.hpp"
#include "tools/TfLiteWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using ombrix::test::randomValues;
using ombrix::test::readFile;
using ombrix::test::RecordingReporter;
using ombrix::tools::TfLiteWriter;
using tflite::InferenceBackend;
using Act = TfLiteWriter::Activation;
using Pad = TfLiteWriter::Padding;
using Layout = TfLiteWriter::SparseLayout;

using Loaded = ombrix::test::LoadedModel;

// std::nullopt passes no backend choice, and the tests that use it then expect XNNPACK to be
// chosen.
std::unique_ptr<Loaded> load(std::vector<uint8_t> bytes, std::optional<InferenceBackend> backend)
{
    return ombrix::test::loadModel(std::move(bytes), backend);
}

// Every output, flat, after one run on `input` (the model's single input).
std::vector<std::vector<float>> run(Loaded& l, const std::vector<float>& input)
{
    // The input size is checked against the input tensor's element count before copying. On
    // failure, the EXPECT reports the difference, but the copy still runs. When Invoke fails, the
    // message carries everything the reporter collected. Outputs are read in the model's output
    // order.
    tflite::Interpreter& it = *l.interpreter;
    float* in = it.typed_input_tensor<float>(0);
    EXPECT_EQ(static_cast<size_t>(tflite::NumElements(it.tensor(it.inputs()[0]))), input.size());
    std::copy(input.begin(), input.end(), in);
    EXPECT_EQ(it.Invoke(), kTfLiteOk) << l.reporter.all();
    std::vector<std::vector<float>> out;
    for (size_t k = 0; k < it.outputs().size(); ++k) {
        const float* o = it.typed_output_tensor<float>(static_cast<int>(k));
        out.emplace_back(o, o + tflite::NumElements(it.tensor(it.outputs()[k])));
    }
    return out;
}

// Both readers refuse `bytes`: the model checker with a reason holding `checkerReason`, the
// XNNPACK graph reader with one holding `readerReason`.
void expectBothReadersRefuse(const std::vector<uint8_t>& bytes, const std::string& checkerReason, const std::string& readerReason)
{
    // CheckModel returns nullopt when it accepts a model and a reason when it refuses one.
    // ReadGraph returns an empty optional and fills why. The ASSERT only ends this helper, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    const auto reason = tflite::CheckModel(bytes.data(), bytes.size());
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find(checkerReason), std::string::npos) << *reason;
    std::string why;
    EXPECT_FALSE(tflite::xnnpack::ReadGraph(bytes.data(), bytes.size(), &why).has_value());
    EXPECT_NE(why.find(readerReason), std::string::npos) << why;
}

// Weights exact in float16 (multiples of 1/64 below 2), about `zeros` of them zero.
std::vector<float> halfExactWeights(size_t n, uint32_t seed, double zeros = 0.0)
{
    // Steps from -100 to 100 divided by 64 give multiples of 1/64 between -1.5625 and 1.5625. For
    // example, step 37 gives 0.578125. float16 holds every such value exactly, so half storage
    // loses nothing and a 1e-5 tolerance holds. A step is drawn only when the zero draw fails, so
    // the sequence depends on `zeros`.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-100, 100);
    std::bernoulli_distribution zero(zeros);
    std::vector<float> v(n);
    for (auto& x : v) x = zero(random) ? 0.0f : static_cast<float>(step(random)) / 64.0f;
    return v;
}

// A small network whose weighted operators are a convolution, a depthwise convolution and a
// fully connected layer. `convert` rewrites the writer's float32 weights into a converter form
// (it receives the constants: conv weights, conv bias, depthwise weights, fc weights, fc bias).
std::vector<uint8_t> weightedModel(const std::function<void(TfLiteWriter&, const std::vector<int>&)>& convert)
{
    // Input 1x6x5x4. The stride-1 SAME convolution with 8 filters keeps 6x5. The stride-2 SAME
    // depthwise convolution gives 3x3x8, which is 72 values, reshaped to 1x72 for the fully
    // connected layer with 6 outputs and 6x72 weights.
    TfLiteWriter w;
    int x = w.addInput({1, 6, 5, 4}, "image");
    int c = w.conv2D(x, halfExactWeights(8 * 3 * 3 * 4, 1, 0.6), halfExactWeights(8, 2), 8, 3, 3, 1, 1, Pad::Same, Act::Relu, "conv");
    int d = w.depthwiseConv2D(c, halfExactWeights(3 * 3 * 8, 3, 0.5), halfExactWeights(8, 4), 1, 3, 3, 2, 2, Pad::Same, Act::None, "dw");
    int flat = w.reshape(d, {1, 3 * 3 * 8}, "flat");
    int fc = w.fullyConnected(flat, halfExactWeights(6 * 72, 5, 0.7), halfExactWeights(6, 6), 6, "fc");
    w.markOutput(fc);
    // The writer makes each weighted operator's weights and bias just before its output.
    const std::vector<int> constants = {c - 2, c - 1, d - 2, fc - 2, fc - 1};
    // The conversion runs before finish, so its rewrites go into the serialised model.
    convert(w, constants);
    return w.finish("weighted");
}

// The traversal is in storage order and only the last level is compressed, so each row stores only
// the indices and values of its non-zero columns. indexType is passed to the writer unchanged.
Layout rowsSparse(size_t rank, uint8_t indexType)
{
    Layout l;
    for (size_t d = 0; d < rank; ++d) l.traversalOrder.push_back(static_cast<int>(d));
    l.sparseLevels.assign(rank, false);
    l.sparseLevels.back() = true; // the converter's way: the innermost dimension compressed
    l.indexType = indexType;
    return l;
}

} // namespace

// The reference is the same network with dense float32 weights. Each stored form must pass the
// checker, load with both a forced and an automatic backend, and in both cases run on XNNPACK and
// match the reference within 1e-5.
TEST(ConverterForms, WeightsStoredAsTheConverterDoesComputeWhatDenseWeightsDo)
{
    struct Case {
        const char* name;
        std::function<void(TfLiteWriter&, const std::vector<int>&)> convert;
    };
    const std::vector<Case> cases = {
        {"float16 weights and biases through DEQUANTIZE",
            [](TfLiteWriter& w, const std::vector<int>& k) {
                // All five constants, biases included, are turned into float16 read through
                // DEQUANTIZE.
                for (int t : k) w.storeAsHalf(t);
            }},
        {"sparse float32 weights, uint8 indices, through DENSIFY",
            [](TfLiteWriter& w, const std::vector<int>& k) {
                // The convolution and depthwise weights are rank 4 and the fully connected weights
                // rank 2. The biases stay dense float32.
                w.storeAsSparse(k[0], rowsSparse(4, 3), false);
                w.storeAsSparse(k[2], rowsSparse(4, 3), false);
                w.storeAsSparse(k[3], rowsSparse(2, 3), false);
            }},
        {"sparse float16 weights through DENSIFY then DEQUANTIZE, the rest float16",
            [](TfLiteWriter& w, const std::vector<int>& k) {
                w.storeAsSparse(k[0], rowsSparse(4, 2), true);
                w.storeAsHalf(k[1]);
                w.storeAsSparse(k[3], rowsSparse(2, 1), true);
                w.storeAsHalf(k[4]);
            }},
        {"sparse weights traversed column by column, int32 indices",
            [](TfLiteWriter& w, const std::vector<int>& k) {
                Layout l;
                l.traversalOrder = {1, 0};
                l.sparseLevels = {false, true};
                l.indexType = 1;
                w.storeAsSparse(k[3], l, false);
            }},
        {"block-sparse weights (2 x 4 blocks, sparse block rows and columns)",
            [](TfLiteWriter& w, const std::vector<int>& k) {
                // 6 rows in blocks of 2 give 3 block rows, and 72 columns in blocks of 4 give 18
                // block columns. The levels are block row, block column, then the row and column
                // inside a block. Only the block column level is compressed.
                Layout l; // fc weights 6 x 72: 3 x 18 blocks of 2 x 4
                l.traversalOrder = {0, 1, 2, 3};
                l.blockMap = {0, 1};
                l.blockSizes = {2, 4};
                l.sparseLevels = {false, true, false, false};
                l.indexType = 2;
                w.storeAsSparse(k[3], l, false);
                // Dimension 3 holds 4 channels, which form two blocks of 2. The fifth traversal
                // level is the position inside a channel block.
                Layout m; // conv weights 8 x 3 x 3 x 4, its channels in blocks of 2 stored second
                m.traversalOrder = {0, 3, 1, 2, 4};
                m.blockMap = {3};
                m.blockSizes = {2};
                m.sparseLevels = {true, true, false, true, false};
                m.indexType = 3;
                w.storeAsSparse(k[0], m, true);
            }},
    };
    // The conversion here does nothing, so the weights stay dense float32.
    const auto reference = load(weightedModel([](TfLiteWriter&, const std::vector<int>&) {}), InferenceBackend::kXNNPACK);
    ASSERT_TRUE(reference->ok()) << reference->reporter.all();
    const auto input = randomValues(6 * 5 * 4, 11, -1.0f, 1.0f);
    const auto expected = run(*reference, input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = weightedModel(c.convert);
        EXPECT_EQ(tflite::CheckModel(bytes.data(), bytes.size()), std::nullopt);
        // The automatic choice must also land on XNNPACK for every stored form.
        for (auto backend : {std::optional<InferenceBackend>(InferenceBackend::kXNNPACK), std::optional<InferenceBackend>(InferenceBackend::kAuto)}) {
            auto l = load(bytes, backend);
            ASSERT_TRUE(l->ok()) << l->reporter.all();
            EXPECT_EQ(l->interpreter->backend(), InferenceBackend::kXNNPACK);
            const auto got = run(*l, input);
            ASSERT_EQ(got.size(), expected.size());
            // The model has a single output, so only out[0] is compared element by element.
            for (size_t i = 0; i < got[0].size(); ++i) EXPECT_NEAR(got[0][i], expected[0][i], 1e-5f) << "output element " << i;
        }
    }
}

TEST(ConverterForms, ReshapeByItsShapeInputWithoutOptions)
{
    // byInput chooses a reshape that takes its new shape from an input tensor. When the declared
    // shape matches, the reshape feeds a multiplication by [2, -1] over the last dimension, so it
    // is not itself the model's output. Otherwise its declared shape is overwritten and the
    // reshape becomes the output.
    auto model = [](bool byInput, std::vector<int> declared) {
        TfLiteWriter w;
        int x = w.addInput({1, 4, 3, 2}, "x");
        int r = byInput ? w.reshapeByInput(x, {1, 12, 2}, "r") : w.reshape(x, {1, 12, 2}, "r");
        if (declared != w.shapeOf(r)) {
            w.setShape(r, declared);
            w.markOutput(r);
        } else {
            w.markOutput(w.binary(TfLiteWriter::Op::Mul, r, w.addConstant({1, 1, 2}, {2.0f, -1.0f}, "k"), "y"));
        }
        return w.finish("reshape");
    };
    const auto input = randomValues(24, 5, -1.0f, 1.0f);
    auto withOptions = load(model(false, {1, 12, 2}), InferenceBackend::kXNNPACK);
    auto byInput = load(model(true, {1, 12, 2}), std::nullopt);
    ASSERT_TRUE(withOptions->ok() && byInput->ok()) << withOptions->reporter.all() << byInput->reporter.all();
    EXPECT_EQ(run(*byInput, input), run(*withOptions, input));
    // In shape 1x12x2, element i sits at i % 2 of the last dimension. Even elements are doubled
    // and odd ones negated, so input[3] comes out as -input[3].
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(run(*byInput, input)[0][i], input[i] * (i % 2 ? -1.0f : 2.0f));

    // A declared output that is not the shape input's is refused by both readers.
    auto wrong = model(true, {1, 6, 4});
    // 1x6x4 also holds 24 elements, so the only thing refused is that the declared shape differs
    // from the shape input.
    ASSERT_NO_FATAL_FAILURE(expectBothReadersRefuse(wrong, "shape input that is not its output's", "shape input is not the output's"));
}

namespace {

// TensorFlow Lite's bilinear resize, worked out directly (NHWC, one batch).
std::vector<float> resizeReference(const std::vector<float>& in, int h, int w, int c, int oh, int ow, bool align, bool half)
{
    // With aligned corners and more than one output row, the scale is (from - 1) / (to - 1): 3 to
    // 7 gives 2/6. Otherwise it is from / to: 3 to 6 gives 0.5. The to > 1 test keeps one output
    // row from dividing by zero.
    auto scale = [&](int from, int to) {
        return align && to > 1 ? static_cast<float>(from - 1) / static_cast<float>(to - 1) : static_cast<float>(from) / static_cast<float>(to);
    };
    const float sy = scale(h, oh), sx = scale(w, ow);
    std::vector<float> out(static_cast<size_t>(oh * ow * c));
    for (int y = 0; y < oh; ++y) {
        // With half-pixel centres, doubling 3 rows to 6 gives fy = 0.5 * 0.5 - 0.5 = -0.25 at y =
        // 0. floor is -1, clamped to y0 = 0, and ceil is 0, so y1 = 0 too. dy is 0.75, but both
        // rows are row 0, so the value is row 0 itself.
        const float fy = half ? (static_cast<float>(y) + 0.5f) * sy - 0.5f : static_cast<float>(y) * sy;
        // y0 is clamped at the top edge and y1 at the bottom, so sampling never reads outside the
        // input.
        const int y0 = std::max(static_cast<int>(std::floor(fy)), 0), y1 = std::min(static_cast<int>(std::ceil(fy)), h - 1);
        const float dy = fy - std::floor(fy);
        for (int x = 0; x < ow; ++x) {
            const float fx = half ? (static_cast<float>(x) + 0.5f) * sx - 0.5f : static_cast<float>(x) * sx;
            const int x0 = std::max(static_cast<int>(std::floor(fx)), 0), x1 = std::min(static_cast<int>(std::ceil(fx)), w - 1);
            const float dx = fx - std::floor(fx);
            for (int k = 0; k < c; ++k) {
                auto at = [&](int yy, int xx) { return in[static_cast<size_t>((yy * w + xx) * c + k)]; };
                // The four neighbour weights add up to 1, so a constant input comes out unchanged.
                out[static_cast<size_t>((y * ow + x) * c + k)] = at(y0, x0) * (1 - dy) * (1 - dx) + at(y0, x1) * (1 - dy) * dx +
                    at(y1, x0) * dy * (1 - dx) + at(y1, x1) * dy * dx;
            }
        }
    }
    return out;
}

} // namespace

TEST(ConverterForms, ResizeBilinearSamplesAsTensorFlowLiteDoes)
{
    struct Case {
        const char* name;
        int h, w, oh, ow;
        bool align, half;
    };
    const std::vector<Case> cases = {
        {"doubling with half-pixel centres (the converter's)", 3, 4, 6, 8, false, true},
        {"odd growth with half-pixel centres", 5, 3, 7, 8, false, true},
        {"shrinking with half-pixel centres", 6, 7, 4, 3, false, true},
        {"aligned corners", 3, 5, 7, 9, true, false},
        {"legacy sampling (neither)", 4, 4, 7, 5, false, false},
    };
    constexpr int kChannels = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfLiteWriter w;
        int x = w.addInput({1, c.h, c.w, kChannels}, "x");
        w.markOutput(w.resizeBilinear(x, c.oh, c.ow, c.align, c.half, "resized"));
        auto l = load(w.finish("resize"), InferenceBackend::kXNNPACK);
        ASSERT_TRUE(l->ok()) << l->reporter.all();
        // The seed is the same for every case, but the size of the input changes from case to
        // case.
        const auto input = randomValues(static_cast<size_t>(c.h * c.w * kChannels), 3, -2.0f, 2.0f);
        const auto got = run(*l, input)[0];
        const auto want = resizeReference(input, c.h, c.w, kChannels, c.oh, c.ow, c.align, c.half);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "element " << i;
    }
    // Both flags at once is a sampling XNNPACK has not: the reader says so.
    TfLiteWriter w;
    // Both align_corners and half_pixel_centers are set on a 2x2 to 4x4 resize.
    w.markOutput(w.resizeBilinear(w.addInput({1, 2, 2, 1}, "x"), 4, 4, true, true, "resized"));
    const auto bytes = w.finish("both");
    std::string why;
    EXPECT_FALSE(tflite::xnnpack::ReadGraph(bytes.data(), bytes.size(), &why).has_value());
    EXPECT_NE(why.find("align_corners with half_pixel_centers"), std::string::npos) << why;
}

TEST(ConverterForms, DepthToSpaceMovesEachDepthBlockIntoSpace)
{
    // depth is outDepth * block * block, so 8 for block 2 and 18 for block 3.
    for (int block : {2, 3}) {
        SCOPED_TRACE(block);
        const int h = 2, w = 3, outDepth = 2, depth = outDepth * block * block;
        TfLiteWriter writer;
        int x = writer.addInput({1, h, w, depth}, "x");
        writer.markOutput(writer.depthToSpace(x, block, "spread"));
        auto l = load(writer.finish("depth to space"), std::nullopt);
        ASSERT_TRUE(l->ok()) << l->reporter.all();
        EXPECT_EQ(l->interpreter->backend(), InferenceBackend::kXNNPACK);
        const auto input = randomValues(static_cast<size_t>(h * w * depth), 8, -1.0f, 1.0f);
        const auto got = run(*l, input)[0];
        // Output (y, x, c) comes from input (y / b, x / b, ((y % b) b + x % b) outDepth + c).
        const int oh = h * block, ow = w * block;
        ASSERT_EQ(got.size(), static_cast<size_t>(oh * ow * outDepth));
        for (int y = 0; y < oh; ++y)
            for (int xx = 0; xx < ow; ++xx)
                for (int c = 0; c < outDepth; ++c) {
                    // With block 2, y = 3 and xx = 4 read input pixel (1, 2), at depth offset (1 *
                    // 2 + 0) * 2 + c = 4 + c.
                    const int from = ((y / block) * w + xx / block) * depth + ((y % block) * block + xx % block) * outDepth + c;
                    EXPECT_EQ(got[static_cast<size_t>((y * ow + xx) * outDepth + c)], input[static_cast<size_t>(from)]);
                }
    }
}

TEST(ConverterForms, MalformedSparsityAndShortFloat16AreRefusedWithAReason)
{
    struct Case {
        const char* name;
        std::function<void(TfLiteWriter&, int)> damage;
        const char* reason;
    };
    using S = TfLiteWriter::Sparsity;
    // Each damage targets the sparse fully connected weights that build creates. Level 0 of
    // rowsSparse(2, ...) is dense, so segments[1] and indices[1] belong to the compressed column
    // level.
    const std::vector<Case> cases = {
        {"index outside its dimension", [](TfLiteWriter& w, int t) { w.sparsityOf(t).indices[1][0] = 200; }, "outside a dimension"},
        {"decreasing segments",
            [](TfLiteWriter& w, int t) {
                S& s = w.sparsityOf(t);
                std::swap(s.segments[1][1], s.segments[1][2]);
            },
            "segments that decrease"},
        {"segments that do not start at 0", [](TfLiteWriter& w, int t) { w.sparsityOf(t).segments[1][0] = 1; }, "do not start at 0"},
        {"segments past the indices", [](TfLiteWriter& w, int t) { w.sparsityOf(t).segments[1].back() += 1; }, "do not end at its index count"},
        {"a segment too few", [](TfLiteWriter& w, int t) { w.sparsityOf(t).segments[1].pop_back(); }, "segments of another count"},
        {"traversal order that is no permutation", [](TfLiteWriter& w, int t) { w.sparsityOf(t).traversalOrder = {0, 0}; }, "no permutation"},
        {"dense size that is not the shape's", [](TfLiteWriter& w, int t) { w.sparsityOf(t).denseSize[0] = 5; }, "dense level of 5"},
        {"block map naming no dimension",
            [](TfLiteWriter& w, int t) {
                S& s = w.sparsityOf(t);
                // Block map 7 names no dimension of a rank-2 tensor. The traversal order, level
                // flags, dense sizes, segments and indices are each extended to three levels, so
                // the block map is what the readers refuse.
                s.blockMap = {7};
                s.traversalOrder = {0, 1, 2};
                s.sparse.push_back(false);
                s.denseSize.push_back(1);
                s.segments.emplace_back();
                s.indices.emplace_back();
            },
            "block map"},
        {"values fewer than the indices", [](TfLiteWriter& w, int t) { w.bufferOf(t).resize(w.bufferOf(t).size() - 4); }, "bytes for"},
    };
    // A 6x8 fully connected layer with about half its weights zero, stored with rowsSparse.
    // lastSparse gives the stored tensor, so the damage changes that tensor's metadata or buffer.
    auto build = [](const std::function<void(TfLiteWriter&, int)>& damage) {
        TfLiteWriter w;
        int x = w.addInput({1, 8}, "x");
        int fc = w.fullyConnected(x, halfExactWeights(6 * 8, 9, 0.5), halfExactWeights(6, 10), 6, "fc");
        w.markOutput(fc);
        w.storeAsSparse(fc - 2, rowsSparse(2, 3), false);
        damage(w, w.lastSparse());
        return w.finish("sparse");
    };
    // The undamaged model must pass the checker and load, so each refusal below comes from its
    // damage alone.
    auto sound = build([](TfLiteWriter&, int) {});
    ASSERT_EQ(tflite::CheckModel(sound.data(), sound.size()), std::nullopt);
    ASSERT_TRUE(load(sound, InferenceBackend::kXNNPACK)->ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = build(c.damage);
        ASSERT_NO_FATAL_FAILURE(expectBothReadersRefuse(bytes, c.reason, c.reason));
        // Loading with no backend choice must fail as well.
        EXPECT_FALSE(load(bytes, std::nullopt)->ok());
    }

    // Float16 weights a byte short of their shape.
    {
        TfLiteWriter w;
        int x = w.addInput({1, 8}, "x");
        int fc = w.fullyConnected(x, halfExactWeights(6 * 8, 9), halfExactWeights(6, 10), 6, "fc");
        w.markOutput(fc);
        // 48 weights at 2 bytes each make 96 bytes, and dropping the last byte leaves the 95 that
        // both reasons name.
        const int half = w.storeAsHalf(fc - 2);
        w.bufferOf(half).pop_back();
        auto bytes = w.finish("short half");
        ASSERT_NO_FATAL_FAILURE(expectBothReadersRefuse(bytes, "needs 96 bytes, its buffer holds 95", "has 95 bytes of data, not 96"));
    }

    // Sparse data read by anything but DENSIFY would be read past its end.
    TfLiteWriter w;
    int x = w.addInput({1, 8}, "x");
    int fc = w.fullyConnected(x, halfExactWeights(6 * 8, 9, 0.5), halfExactWeights(6, 10), 6, "fc");
    w.markOutput(fc);
    w.storeAsSparse(fc - 2, rowsSparse(2, 3), false);
    w.setInput(1, 1, w.lastSparse()); // the fully connected layer reads the stored values directly
    auto direct = w.finish("sparse read directly");
    // Only the checker is asked here.
    const auto reason = tflite::CheckModel(direct.data(), direct.size());
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("reads a sparse tensor"), std::string::npos) << *reason;
}

namespace {

// int8 models with per-channel weights, as post-training quantisation writes them.
std::vector<uint8_t> quantizedModel(TfLiteWriter::Op op, bool biasQuantized, bool withBias = true)
{
    // Builds the float model, then retypes it. The input becomes int8 at scale 0.05. The weights
    // become int8, all 3, with per-channel scale 0.01 along the channel axis. The bias becomes
    // int32 zeros, optionally quantised. The output becomes int8 at scale 0.1.
    TfLiteWriter w;
    constexpr int8_t kInt8 = 9, kInt32 = 2;
    int x = w.addInput(op == TfLiteWriter::Op::FullyConnected ? std::vector<int>{1, 4} : std::vector<int>{1, 4, 4, 2}, "x");
    int out = 0;
    if (op == TfLiteWriter::Op::FullyConnected) out = w.fullyConnected(x, std::vector<float>(12, 0.5f), std::vector<float>(3, 0.0f), 3, "fc");
    else if (op == TfLiteWriter::Op::Conv2D) out = w.conv2D(x, std::vector<float>(6, 0.5f), std::vector<float>(3, 0.0f), 3, 1, 1, 1, 1, Pad::Valid, Act::None, "conv");
    else out = w.depthwiseConv2D(x, std::vector<float>(6, 0.5f), std::vector<float>(6, 0.0f), 3, 1, 1, 1, 1, Pad::Valid, Act::None, "dw");
    // As in weightedModel, the weights and bias are written just before the operator's output.
    const int weights = out - 2, bias = out - 1;
    const auto shape = w.shapeOf(weights);
    size_t n = 1;
    for (int d : shape) n *= static_cast<size_t>(d);
    // The channel count comes from the bias length. It is 3 for the fully connected layer and the
    // convolution, and 6 for the depthwise layer, whose 2 input channels have multiplier 3.
    const int channels = w.shapeOf(bias)[0];
    // Per-channel scales run along dimension 3 for depthwise weights and along dimension 0 for the
    // others.
    const int axis = op == TfLiteWriter::Op::DepthwiseConv2D ? 3 : 0;
    w.setType(x, kInt8);
    w.setQuantization(x, {0.05f}, {0}, 0);
    w.setData(weights, std::vector<uint8_t>(n, 3), kInt8);
    w.setQuantization(weights, std::vector<float>(static_cast<size_t>(channels), 0.01f), std::vector<int64_t>(static_cast<size_t>(channels), 0), axis);
    // An int32 bias takes 4 bytes per channel.
    w.setData(bias, std::vector<uint8_t>(4 * static_cast<size_t>(channels), 0), kInt32);
    if (biasQuantized)
        w.setQuantization(bias, std::vector<float>(static_cast<size_t>(channels), 0.0005f), std::vector<int64_t>(static_cast<size_t>(channels), 0), 0);
    // Input 2 of operator 0 is set to -1, which in TensorFlow Lite marks an omitted optional
    // input, so the operator has no bias.
    if (!withBias) w.setInput(0, 2, -1);
    w.setType(out, kInt8);
    w.setQuantization(out, {0.1f}, {0}, 0);
    w.markOutput(out);
    return w.finish("int8 per channel");
}

} // namespace

TEST(ConverterForms, QuantisedFormsThatWouldEndTheProcessAreRefusedFirst)
{
    struct Case {
        const char* name;
        TfLiteWriter::Op op;
        bool biasQuantized;
    };
    // Arm NN asserts on each of these (the process ends with SIGABRT); XNNPACK here reads float.
    const std::vector<Case> cases = {
        {"fully connected, per-channel weights and bias", TfLiteWriter::Op::FullyConnected, true},
        {"fully connected, per-channel weights, bias without quantisation", TfLiteWriter::Op::FullyConnected, false},
        {"convolution, per-channel weights, bias without quantisation", TfLiteWriter::Op::Conv2D, false},
        {"depthwise, per-channel weights, bias without quantisation", TfLiteWriter::Op::DepthwiseConv2D, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = quantizedModel(c.op, c.biasQuantized);
        const auto reason = tflite::CheckModel(bytes.data(), bytes.size());
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find("per-channel quantised weights"), std::string::npos) << *reason;
        // Both the automatic choice and forced Arm NN must fail, and the report must say why,
        // instead of the process ending.
        for (auto backend : {InferenceBackend::kAuto, InferenceBackend::kArmNN}) {
            auto l = load(bytes, backend);
            EXPECT_FALSE(l->ok());
            EXPECT_NE(l->reporter.all().find("per-channel"), std::string::npos) << l->reporter.all();
        }
    }
    // Forms that Arm NN refuses with a report of its own (or that no engine here is asked to run,
    // int8 data being outside the interpreter's float tensors) are left to the engines.
    for (const auto& bytes : {quantizedModel(TfLiteWriter::Op::Conv2D, true), quantizedModel(TfLiteWriter::Op::DepthwiseConv2D, true),
             quantizedModel(TfLiteWriter::Op::FullyConnected, true, false)}) {
        // These three pass the checker, and forced Arm NN must still fail through its own report.
        EXPECT_EQ(tflite::CheckModel(bytes.data(), bytes.size()), std::nullopt);
        EXPECT_FALSE(load(bytes, InferenceBackend::kArmNN)->ok());
    }
}

TEST(ConverterForms, ArmNNIsNotHandedWhatItCannotTake)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Each of the three models runs on XNNPACK but is one that Arm NN cannot take.
    TfLiteWriter half;
    int x = half.addInput({1, 4}, "x");
    int fc = half.fullyConnected(x, halfExactWeights(8, 1), halfExactWeights(2, 2), 2, "fc");
    half.markOutput(fc);
    half.storeAsHalf(fc - 2);
    TfLiteWriter spread;
    spread.markOutput(spread.depthToSpace(spread.addInput({1, 1, 1, 4}, "x"), 2, "spread"));
    TfLiteWriter resize; // Arm NN would run it, sampling the legacy way: wrong values, no report
    resize.markOutput(resize.resizeBilinear(resize.addInput({1, 2, 3, 1}, "x"), 4, 6, false, true, "resized"));
    const std::vector<Case> cases = {
        {"weights made by DEQUANTIZE at load", half.finish("half"), "DEQUANTIZE"},
        {"an operator its parser lacks", spread.finish("spread"), "it has no DEPTH_TO_SPACE"},
        {"resize at half-pixel centres", resize.finish("resize"), "half-pixel centres"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Forcing Arm NN must fail with the general message plus this case's reason.
        auto forced = load(c.bytes, InferenceBackend::kArmNN);
        EXPECT_FALSE(forced->ok());
        EXPECT_NE(forced->reporter.all().find("Arm NN was asked for and cannot run the model"), std::string::npos) << forced->reporter.all();
        EXPECT_NE(forced->reporter.all().find(c.reason), std::string::npos) << forced->reporter.all();
        // The automatic choice must skip Arm NN for these and run on XNNPACK.
        auto chosen = load(c.bytes, InferenceBackend::kAuto);
        ASSERT_TRUE(chosen->ok()) << chosen->reporter.all();
        EXPECT_EQ(chosen->interpreter->backend(), InferenceBackend::kXNNPACK);
    }
}

TEST(ConverterForms, ARealConverterModelLoadsAndRuns)
{
    // The short-range face detector of MediaPipe's face detection package (Apache-2.0): float16
    // weights through 74 DEQUANTIZE operators.
    const auto bytes = readFile(std::string(OMBRIX_FUZZ_CORPUS_DIR) + "/model_checker/face_detection_short_range.tflite");
    // An empty result means the corpus file could not be read.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(tflite::CheckModel(bytes.data(), bytes.size()), std::nullopt);
    auto l = load(bytes, std::nullopt);
    ASSERT_TRUE(l->ok()) << l->reporter.all();
    EXPECT_EQ(l->interpreter->backend(), InferenceBackend::kXNNPACK);
    // The input is 128x128x3, read through the model's single input tensor.
    const auto out = run(*l, randomValues(128 * 128 * 3, 4, -1.0f, 1.0f));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 896u * 16u); // boxes and key points of 896 anchors
    EXPECT_EQ(out[1].size(), 896u);       // their scores
    // Every score and box value must be finite. A NaN or infinity would point to weights that were
    // misread.
    for (const auto& o : out)
        for (float v : o) ASSERT_TRUE(std::isfinite(v));
    // Forced Arm NN must refuse this model, as with the DEQUANTIZE case in
    // ArmNNIsNotHandedWhatItCannotTake.
    auto armnn = load(bytes, InferenceBackend::kArmNN);
    EXPECT_FALSE(armnn->ok());
}
