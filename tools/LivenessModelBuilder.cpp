#include "tools/LivenessModelBuilder.hpp"

#include "tools/LivenessModelDesign.hpp"
#include "tools/TfLiteWriter.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace ombrix::tools {

namespace {

using D = LivenessModelDesign;
using Op = TfLiteWriter::Op;
using Act = TfLiteWriter::Activation;

// One chroma term of a recognition bump: +-(d - centre) / kBumpWidth, d being d1 (r - g) or
// d2 (g - b) in bytes. `scale` turns the input's units into bytes (127.5 for the face model's
// normalised input, whose offset cancels in a difference; 1 for raw bytes).
struct ChromaTerm {
    int chroma; // 1: d1, 2: d2
    float centre;
};

// First 1x1 convolution of a classifier: two channels (+ and -) per term, in order.
void chromaLayer(const std::vector<ChromaTerm>& terms, float scale, std::vector<float>* weights, std::vector<float>* bias)
{
    for (const auto& t : terms) {
        for (float sign : {1.0f, -1.0f}) {
            float k = sign * scale / D::kBumpWidth;
            // Input channels in buffer order: b, g, r.
            if (t.chroma == 1) weights->insert(weights->end(), {0.0f, -k, k});
            else weights->insert(weights->end(), {-k, k, 0.0f});
            bias->push_back(-sign * t.centre / D::kBumpWidth);
        }
    }
}

// Second 1x1 convolution: class c = relu(1 - sum of the channels of its terms); `classes`
// lists each class's term indices into the first layer's terms.
void bumpLayer(const std::vector<std::vector<int>>& classes, int terms, std::vector<float>* weights, std::vector<float>* bias)
{
    for (const auto& cls : classes) {
        std::vector<float> row(static_cast<size_t>(2 * terms), 0.0f);
        for (int t : cls) {
            row[static_cast<size_t>(2 * t)] = -1.0f;
            row[static_cast<size_t>(2 * t + 1)] = -1.0f;
        }
        weights->insert(weights->end(), row.begin(), row.end());
        bias->push_back(1.0f);
    }
}

std::vector<float> filled(size_t n, float v) { return std::vector<float>(n, v); }

// sqrt(v) element-wise for v > 0 by Newton's method from kNewtonStart, then floored at
// kMinSize so a prior or a face size is never zero.
int newtonSqrt(TfLiteWriter& w, int v, const std::string& name)
{
    auto shape = w.shapeOf(v);
    size_t n = 1;
    for (int d : shape) n *= static_cast<size_t>(d);
    int y = w.addConstant(shape, filled(n, D::kNewtonStart), name + "/start");
    int half = w.addConstant(shape, filled(n, 0.5f), name + "/half");
    for (int step = 0; step < D::kNewtonSteps; ++step) {
        std::string s = name + "/step" + std::to_string(step);
        int q = w.binary(Op::Div, v, y, s + "/quotient");
        int sum = w.binary(Op::Add, y, q, s + "/sum");
        y = w.binary(Op::Mul, sum, half, s + "/mean");
    }
    int floor = w.addConstant(shape, filled(n, D::kMinSize), name + "/min");
    return w.binary(Op::Maximum, y, floor, name);
}

// size = sqrt(max(12 (e2 - c^2) + correction, kMinVariance)) for [1, n] tensors.
int sizeFromMoments(TfLiteWriter& w, int e2, int centre, float correction, const std::string& name)
{
    size_t n = static_cast<size_t>(w.shapeOf(centre)[1]);
    std::vector<int> shape{1, static_cast<int>(n)};
    int squared = w.binary(Op::Mul, centre, centre, name + "/centre2");
    int variance = w.binary(Op::Sub, e2, squared, name + "/variance");
    int twelve = w.addConstant(shape, filled(n, 12.0f), name + "/twelve");
    int spread = w.binary(Op::Mul, variance, twelve, name + "/spread");
    int corrected = spread;
    if (correction != 0.0f) {
        int c = w.addConstant(shape, filled(n, correction), name + "/correction");
        corrected = w.binary(Op::Add, spread, c, name + "/corrected");
    }
    int floor = w.addConstant(shape, filled(n, D::kMinVariance), name + "/minvar");
    int positive = w.binary(Op::Maximum, corrected, floor, name + "/positive");
    return newtonSqrt(w, positive, name + "/sqrt");
}

// Fully connected layer from a [1, in] tensor whose output o is the sum of the inputs listed
// in picks[o] (weight 1 each) plus a bias.
int pick(TfLiteWriter& w, int input, const std::vector<std::vector<int>>& picks, float bias, const std::string& name)
{
    int in = w.shapeOf(input)[1];
    std::vector<float> weights(picks.size() * static_cast<size_t>(in), 0.0f);
    for (size_t o = 0; o < picks.size(); ++o)
        for (int i : picks[o]) weights[o * static_cast<size_t>(in) + static_cast<size_t>(i)] = 1.0f;
    return w.fullyConnected(input, weights, filled(picks.size(), bias), static_cast<int>(picks.size()), name);
}

// Mean over an n x n grid of each class and of its position moments (u = column / n,
// v = row / n): [area, u, v, u^2, v^2] x classes as a [1, 5 x classes] tensor. Rows and
// columns are averaged first and weighted by position after, which keeps the work (and Arm
// NN's reference kernels are slow per element) to two passes over the grid.
int positionMoments(TfLiteWriter& w, int classes, const std::string& name)
{
    const int n = w.shapeOf(classes)[1], count = w.shapeOf(classes)[3];
    std::vector<float> p, p2;
    for (int k = 0; k < n; ++k) {
        float v = static_cast<float>(k) / static_cast<float>(n);
        p.push_back(v);
        p2.push_back(v * v);
    }
    int rows = w.averagePool(classes, 1, n, 1, n, name + "/rows"); // [1, n, 1, C]: mean of each row
    int cols = w.averagePool(classes, n, 1, n, 1, name + "/cols"); // [1, 1, n, C]: mean of each column
    int v = w.addConstant({1, n, 1, 1}, p, name + "/v");
    int vv = w.addConstant({1, n, 1, 1}, p2, name + "/vv");
    int u = w.addConstant({1, 1, n, 1}, p, name + "/u");
    int uu = w.addConstant({1, 1, n, 1}, p2, name + "/uu");
    auto overRows = [&](int t, const std::string& s) { return w.averagePool(t, n, 1, n, 1, name + "/" + s); };
    auto overCols = [&](int t, const std::string& s) { return w.averagePool(t, 1, n, 1, n, name + "/" + s); };
    int area = overRows(rows, "area");
    int x = overCols(w.binary(Op::Mul, cols, u, name + "/ucols"), "x");
    int y = overRows(w.binary(Op::Mul, rows, v, name + "/vrows"), "y");
    int xx = overCols(w.binary(Op::Mul, cols, uu, name + "/uucols"), "xx");
    int yy = overRows(w.binary(Op::Mul, rows, vv, name + "/vvrows"), "yy");
    int all = w.concatenate({area, x, y, xx, yy}, 3, name + "/all");
    return w.reshape(all, {1, 5 * count}, name);
}

} // namespace

std::vector<uint8_t> LivenessModelBuilder::faceModel()
{
    TfLiteWriter w;
    const int n = D::kFaceInput;
    int image = w.addInput({1, n, n, 3}, "image");

    // Terms |d1 - 60|, |d1 + 60|, |d2 - 60|; classes: primary face, secondary face, primary
    // mouth, secondary mouth.
    std::vector<ChromaTerm> terms{{1, D::kChroma}, {1, -D::kChroma}, {2, D::kChroma}};
    std::vector<float> w1, b1, w2, b2;
    chromaLayer(terms, 127.5f, &w1, &b1);
    bumpLayer({{0}, {1}, {0, 2}, {1, 2}}, 3, &w2, &b2);
    int chroma = w.conv2D(image, w1, b1, 6, 1, 1, 2, 2, TfLiteWriter::Padding::Valid, Act::Relu, "classify/chroma");
    int classes = w.conv2D(chroma, w2, b2, 4, 1, 1, 1, 1, TfLiteWriter::Padding::Valid, Act::Relu, "classify/classes");
    // Moments, index moment x 4 + class (moments: area, x, y, xx, yy).
    int moments = positionMoments(w, classes, "moments");
    auto at = [](int moment, int cls) { return std::vector<int>{moment * 4 + cls}; };
    int area = pick(w, moments, {at(0, 0), at(0, 0), at(0, 1), at(0, 1)}, 0.0f, "moments/area");
    int first = pick(w, moments, {at(1, 0), at(2, 0), at(1, 1), at(2, 1)}, 0.0f, "moments/first");
    int second = pick(w, moments, {at(3, 0), at(4, 0), at(3, 1), at(4, 1)}, 0.0f, "moments/second");
    int mouthArea = pick(w, moments, {at(0, 2), at(0, 2), at(0, 3), at(0, 3)}, 0.0f, "moments/mouth");

    const std::vector<int> v4{1, 4};
    int eps = w.addConstant(v4, filled(4, D::kAreaEpsilon), "area/epsilon");
    int safeArea = w.binary(Op::Add, area, eps, "area/safe");
    int centre = w.binary(Op::Div, first, safeArea, "centre");          // cxA, cyA, cxB, cyB
    int e2 = w.binary(Op::Div, second, safeArea, "second/mean");
    int size = sizeFromMoments(w, e2, centre, D::kFaceSampleCorrection, "size"); // wA, hA, wB, hB
    std::vector<float> presenceWeights(16, 0.0f);
    for (int k = 0; k < 4; ++k) presenceWeights[static_cast<size_t>(k * 4 + k)] = D::kPresenceGain;
    int presenceLogit = w.fullyConnected(area, presenceWeights, filled(4, -D::kPresenceGain * D::kPresenceArea), 4, "presence/logit");
    int presence = w.unary(Op::Logistic, presenceLogit, "presence");   // pA, pA, pB, pB
    int mouth = w.binary(Op::Div, mouthArea, safeArea, "mouth");       // mA, mA, mB, mB
    int features = w.concatenate({centre, size, presence, mouth}, 1, "features");

    // Slot parts of the four outputs from the 16 features.
    constexpr int kCx = 0, kCy = 1, kW = 4, kH = 5, kP = 8, kM = 12;
    auto feature = [](int base, int slot) { return base + 2 * slot; };

    std::vector<float> boxW(8 * 16, 0.0f);
    int boxes = w.fullyConnected(features, boxW, filled(8, 0.0f), 8, "slots/boxes");

    std::vector<float> kpW(84 * 16, 0.0f), kpB(84, 0.0f);
    for (int s = 0; s < D::kFaceSlots; ++s) {
        for (int k = 0; k < 21; ++k) {
            size_t dy = static_cast<size_t>(s * 42 + 2 * k), dx = dy + 1;
            kpB[dy] = D::kKeyPoints[static_cast<size_t>(k)][1] - 0.5f;
            kpB[dx] = D::kKeyPoints[static_cast<size_t>(k)][0] - 0.5f;
            float lipShift = 0.5f * D::mouthHeightFromRatio(1.0f);
            if (k == 13) kpW[dy * 16 + static_cast<size_t>(feature(kM, s))] = -lipShift;
            if (k == 15) kpW[dy * 16 + static_cast<size_t>(feature(kM, s))] = lipShift;
        }
    }
    int keypoints = w.fullyConnected(features, kpW, kpB, 84, "slots/keypoints");

    std::vector<float> scoreW(4 * 16, 0.0f), scoreB(4, 0.0f);
    for (int s = 0; s < D::kFaceSlots; ++s) {
        scoreW[static_cast<size_t>(2 * s) * 16 + static_cast<size_t>(feature(kP, s))] = -1.0f;
        scoreB[static_cast<size_t>(2 * s)] = 1.0f;
        scoreW[static_cast<size_t>(2 * s + 1) * 16 + static_cast<size_t>(feature(kP, s))] = 1.0f;
    }
    int scores = w.fullyConnected(features, scoreW, scoreB, 4, "slots/scores");

    std::vector<float> priorW(8 * 16, 0.0f);
    for (int s = 0; s < D::kFaceSlots; ++s) {
        size_t row = static_cast<size_t>(4 * s);
        priorW[(row + 0) * 16 + static_cast<size_t>(feature(kCy, s))] = 1.0f;
        priorW[(row + 1) * 16 + static_cast<size_t>(feature(kCx, s))] = 1.0f;
        priorW[(row + 2) * 16 + static_cast<size_t>(feature(kH, s))] = 1.0f;
        priorW[(row + 3) * 16 + static_cast<size_t>(feature(kW, s))] = 1.0f;
    }
    int priors = w.fullyConnected(features, priorW, filled(8, 0.0f), 8, "slots/priors");

    // Each output: the two slots, then the empty anchors (zero padding plus their constant).
    const int rest = D::kAnchors - D::kFaceSlots;
    auto assemble = [&](int slots, int width, const std::vector<float>& emptyRow, const std::string& name) {
        int shaped = w.reshape(slots, {1, D::kFaceSlots, width}, name + "/slots");
        bool constant = std::any_of(emptyRow.begin(), emptyRow.end(), [](float v) { return v != 0.0f; });
        int padded = w.pad(shaped, {0, 0, 0}, {0, rest, 0}, constant ? name + "/padded" : name);
        int out = padded;
        if (constant) {
            std::vector<float> fill(static_cast<size_t>(D::kFaceSlots * width), 0.0f);
            for (int a = 0; a < rest; ++a) fill.insert(fill.end(), emptyRow.begin(), emptyRow.end());
            int empty = w.addConstant({1, D::kAnchors, width}, fill, name + "/empty");
            out = w.binary(Op::Add, padded, empty, name);
        }
        w.markOutput(out);
    };
    assemble(boxes, 4, {0, 0, 0, 0}, "boxes");
    assemble(keypoints, 42, std::vector<float>(42, 0.0f), "keypoints");
    assemble(scores, 2, {1.0f, 0.0f}, "scores");
    assemble(priors, 4, {D::kEmptyPrior.begin(), D::kEmptyPrior.end()}, "priors");
    return w.finish("liveness face model");
}

std::vector<uint8_t> LivenessModelBuilder::headPoseModel()
{
    TfLiteWriter w;
    const int n = D::kCropInput;
    int image = w.addInput({1, n, n, 3}, "crop");

    // Classes: primary face, secondary face, nose (either tone); the face is both tones.
    std::vector<ChromaTerm> terms{{1, D::kChroma}, {1, -D::kChroma}, {2, -D::kChroma}};
    std::vector<float> w1, b1, w2, b2;
    chromaLayer(terms, 1.0f, &w1, &b1);
    bumpLayer({{0}, {1}, {2}}, 3, &w2, &b2);
    int chroma = w.conv2D(image, w1, b1, 6, 1, 1, 1, 1, TfLiteWriter::Padding::Valid, Act::Relu, "classify/chroma");
    int classes = w.conv2D(chroma, w2, b2, 3, 1, 1, 1, 1, TfLiteWriter::Padding::Valid, Act::Relu, "classify/classes");

    // Moments, index moment x 3 + class.
    int moments = positionMoments(w, classes, "moments");
    auto face = [](int moment) { return std::vector<int>{moment * 3, moment * 3 + 1}; };
    auto nose = [](int moment) { return std::vector<int>{moment * 3 + 2}; };
    int faceArea = pick(w, moments, {face(0), face(0)}, D::kAreaEpsilon, "face/area");
    int noseArea = pick(w, moments, {nose(0), nose(0)}, 0.0f, "nose/area");
    int faceFirst = pick(w, moments, {face(1), face(2)}, 0.0f, "face/first");
    int noseFirst = pick(w, moments, {nose(1), nose(2)}, 0.0f, "nose/first");
    int second = pick(w, moments, {face(3), face(4)}, 0.0f, "face/secondmoment");
    int faceCentre = w.binary(Op::Div, faceFirst, faceArea, "face/centre");
    int e2 = w.binary(Op::Div, second, faceArea, "face/second");
    int faceSize = sizeFromMoments(w, e2, faceCentre, D::kCropSampleCorrection, "face/size");
    // (nose first - face centre x nose area) / nose area: the nose relative to the face centre,
    // 0 when no nose is seen.
    int noseOnCentre = w.binary(Op::Mul, faceCentre, noseArea, "nose/oncentre");
    int noseRelFirst = w.binary(Op::Sub, noseFirst, noseOnCentre, "nose/relfirst");
    int eps = w.addConstant({1, 2}, filled(2, D::kAreaEpsilon), "nose/epsilon");
    int noseSafe = w.binary(Op::Add, noseArea, eps, "nose/safe");
    int noseOffset = w.binary(Op::Div, noseRelFirst, noseSafe, "nose/offset");
    int ratio = w.binary(Op::Div, noseOffset, faceSize, "nose/ratio");
    int coverage = w.binary(Op::Div, noseArea, faceArea, "nose/coverage");
    int features = w.concatenate({ratio, coverage}, 1, "features");
    std::vector<float> outW{
        D::kYawGain, 0, 0, 0,
        0, D::kPitchGain, 0, 0,
        0, 0, 1, 0};
    std::vector<float> outB{0.0f, D::kPitchGain * (0.5f - D::kNoseV), 0.0f};
    int pose = w.fullyConnected(features, outW, outB, 3, "pose");
    w.markOutput(pose);
    return w.finish("liveness head-pose model");
}

std::vector<uint8_t> LivenessModelBuilder::eyeModel()
{
    TfLiteWriter w;
    const int n = D::kCropInput;
    int image = w.addInput({1, n, n, 3}, "eye");
    int mean = w.averagePool(image, n, n, n, n, "mean");
    int flat = w.reshape(mean, {1, 3}, "mean/flat");
    float k = 1.0f / D::kEyeScale;
    float b = D::kEyeThreshold / D::kEyeScale;
    int logits = w.fullyConnected(flat, {k, k, k, -k, -k, -k}, {-b, b}, 2, "logits");
    int scores = w.softmax(logits, 1.0f, "scores");
    w.markOutput(scores);
    return w.finish("liveness eye model");
}

std::vector<uint8_t> LivenessModelBuilder::realisticFaceModel(uint32_t seed)
{
    TfLiteWriter w;
    std::mt19937 random(seed);
    auto randomWeights = [&](size_t count, int fanIn) {
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        float scale = std::sqrt(3.0f / static_cast<float>(fanIn));
        std::vector<float> v(count);
        for (auto& x : v) x = dist(random) * scale;
        return v;
    };
    auto conv = [&](int input, int out, int kernel, int stride, TfLiteWriter::Padding padding, Act act, const std::string& name) {
        int in = w.shapeOf(input)[3];
        int fanIn = kernel * kernel * in;
        return w.conv2D(input, randomWeights(static_cast<size_t>(out * fanIn), fanIn), filled(static_cast<size_t>(out), 0.01f),
            out, kernel, kernel, stride, stride, padding, act, name);
    };
    using P = TfLiteWriter::Padding;
    int image = w.addInput({1, D::kFaceInput, D::kFaceInput, 3}, "image");
    int x = conv(image, 16, 3, 2, P::Same, Act::Relu, "conv1");  // 80 x 80 x 16
    x = conv(x, 24, 3, 1, P::Same, Act::Relu, "conv2");          // 80 x 80 x 24
    x = conv(x, 48, 3, 2, P::Same, Act::Relu, "conv3");          // 40 x 40 x 48
    x = conv(x, 64, 3, 2, P::Same, Act::Relu, "conv4");          // 20 x 20 x 64
    x = conv(x, 64, 3, 3, P::Valid, Act::Relu, "conv5");         // 6 x 6 x 64
    // 36 cells x 15 anchors = 540 anchors.
    auto head = [&](int perAnchor, const std::string& name) {
        int h = conv(x, 15 * perAnchor, 1, 1, P::Valid, Act::None, name + "/head");
        int out = w.reshape(h, {1, D::kAnchors, perAnchor}, name);
        w.markOutput(out);
    };
    head(4, "boxes");
    head(42, "keypoints");
    head(2, "scores");
    head(4, "priors");
    return w.finish("liveness face model, realistic cost");
}

std::vector<uint8_t> LivenessModelBuilder::unsupportedOperatorModel()
{
    TfLiteWriter w;
    const int n = D::kCropInput;
    int image = w.addInput({1, n, n, 3}, "image");
    int mean = w.averagePool(image, n, n, n, n, "mean");
    int flat = w.reshape(mean, {1, 3}, "mean/flat");
    int sine = w.unary(Op::Sin, flat, "sine");
    w.markOutput(sine);
    return w.finish("model with an operator no engine here runs");
}

} // namespace ombrix::tools
