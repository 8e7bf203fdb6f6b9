// The face decoder, run over both copies (the class and the namespace): candidates, suppression,
// caps, record layout, and inputs that do not fit the prior count.

#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"
#include "NVLivenessSDK/lib/detection_out_liveness.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Typed tests run one set of cases against two implementations of the face decoder, a class and a
// namespace of free functions, each wrapped by an adapter struct with the same static methods so
// one TYPED_TEST body serves both. Frame builds the model's four output tensors for n priors
// through chainable setters, Decoder::Decode passes them through the adapter, and Records and At
// read the flat result as 49-float records: 0, label 1, score, box corners xmin ymin xmax ymax,
// then 21 key points as x, y. A last plain test checks that both give identical records for a
// random busy frame.
constexpr int kRecord = 49;
// The decoder's score cut; a face needs a score strictly above it, so 0.25 itself yields nothing.
constexpr float kThreshold = 0.25f;

// The face model's four outputs for n priors. Every prior starts as a small box in the middle
// with a face score well below the threshold and zero offsets.
struct Frame {
    // Tensor 0 holds 4 box offsets per prior (dy, dx, dh, dw), tensor 1 holds 42 key-point offsets
    // (21 points, y then x), tensor 2 holds 2 scores (background, face) and tensor 3 holds the
    // prior as centre y, centre x, height, width.
    explicit Frame(int priors)
        : n(priors),
          outputs{std::vector<float>(4 * static_cast<size_t>(priors), 0.0f),
                  std::vector<float>(42 * static_cast<size_t>(priors), 0.0f),
                  std::vector<float>(2 * static_cast<size_t>(priors), 0.0f),
                  std::vector<float>(4 * static_cast<size_t>(priors), 0.0f)}
    {
        // Every default prior is the same 0.125-wide square at the centre with score 0.01, so
        // priors a test leaves alone never pass the threshold.
        for (int p = 0; p < n; ++p) {
            box(p, 0.4375f, 0.4375f, 0.5625f, 0.5625f);
            score(p, 0.01f);
        }
    }

    // The prior as corners; stored as the model gives it (centre y, centre x, height, width).
    Frame& box(int p, float xmin, float ymin, float xmax, float ymax)
    {
        // For example corners x 0.375..0.625, y 0.25..0.75 become centre (0.5, 0.5), height 0.5,
        // width 0.25.
        return prior(p, (ymin + ymax) * 0.5f, (xmin + xmax) * 0.5f, ymax - ymin, xmax - xmin);
    }
    Frame& prior(int p, float cy, float cx, float h, float w)
    {
        // No bounds check: p must lie in 0..n-1, and every setter returns *this so calls can be
        // chained.
        float* run = &outputs[3][4 * static_cast<size_t>(p)];
        run[0] = cy;
        run[1] = cx;
        run[2] = h;
        run[3] = w;
        return *this;
    }
    Frame& score(int p, float face)
    {
        // The record's score equals the value written at the odd slot; the even slot gets 1 -
        // face.
        outputs[2][2 * static_cast<size_t>(p)] = 1.0f - face;
        outputs[2][2 * static_cast<size_t>(p) + 1] = face;
        return *this;
    }
    Frame& offsets(int p, float dy, float dx, float dh, float dw)
    {
        // Box offsets are stored y first, in the same order as the prior.
        float* run = &outputs[0][4 * static_cast<size_t>(p)];
        run[0] = dy;
        run[1] = dx;
        run[2] = dh;
        run[3] = dw;
        return *this;
    }
    // Point j of prior p, in the model's order: y offset first.
    Frame& keypoint(int p, int j, float dy, float dx)
    {
        // Point j takes slots 2j and 2j+1 of the prior's 42-float run, so j must be 0..20.
        outputs[1][42 * static_cast<size_t>(p) + 2 * static_cast<size_t>(j)] = dy;
        outputs[1][42 * static_cast<size_t>(p) + 2 * static_cast<size_t>(j) + 1] = dx;
        return *this;
    }

    // The prior count passed to the decoder; the tests that need a mismatch pass another count
    // alongside outputs.
    int n;
    std::vector<std::vector<float>> outputs;
};

// What the decoder writes when nothing passes or the inputs do not fit: one record, 0 followed by
// 48 values of -1.
std::vector<float> NoFaceRecord()
{
    std::vector<float> record(kRecord, -1.0f);
    record[0] = 0.0f;
    return record;
}

size_t Records(const std::vector<float>& out)
{
    // Integer division, so a partial trailing record is not counted.
    return out.size() / kRecord;
}

float At(const std::vector<float>& out, size_t record, size_t element)
{
    // at() throws on an index past the end, so a short output fails the test rather than reading
    // beyond it.
    return out.at(record * kRecord + element);
}

// Each copy behind one face, so that a typed test runs the same table over both.
struct ClassCopy {
    using Box = DetectionOutLiveness::NormalizedBBox;
    // CopyNames hands this to GoogleTest as the typed instance's name.
    static constexpr const char* kName = "class";

    static void Decode(const std::vector<std::vector<float>>& inputs, std::vector<float>* out, int n, float t)
    {
        // A fresh decoder object per call, so no state can carry from one call to the next.
        DetectionOutLiveness().DetectionOutputliveness(inputs, out, n, t);
    }
    static float Jaccard(const Box& a, const Box& b) { return DetectionOutLiveness().JaccardOverlap(a, b); }
    static float Scale(const Box& b, Box* out, float s, bool clip) { return DetectionOutLiveness().ScaleBBox(b, out, s, clip); }
    static void MaxScoreIndex(const std::vector<float>& s, float t, int k, std::vector<std::pair<float, int>>* out)
    {
        DetectionOutLiveness().GetMaxScoreIndex(s, t, k, out);
    }
    static void TopKScoreIndex(const std::vector<float>& s, const std::vector<int>& i, int k,
                               std::vector<std::pair<float, int>>* out)
    {
        DetectionOutLiveness().GetTopKScoreIndex(s, i, k, out);
    }
    static void NMS(const std::vector<Box>& b, const std::vector<float>& s, float t, int k, std::vector<int>* out)
    {
        DetectionOutLiveness().ApplyNMS(b, s, t, k, out);
    }
    static void NMSFast(const std::vector<Box>& b, const std::vector<float>& s, float st, float t, float eta, int k,
                        std::vector<int>* out)
    {
        DetectionOutLiveness().ApplyNMSFast(b, s, st, t, eta, k, out);
    }
    static void DecodeBox(const Box& prior, const Box& offsets, Box* out)
    {
        // Both adapters pass the same false flag, so the two DecodeBBox versions are called alike.
        DetectionOutLiveness().DecodeBBox(prior, false, offsets, out);
    }
    // Key points of one prior through the stand-alone readers and decoders.
    static std::vector<float> PriorKeyPoints(const std::vector<std::vector<float>>& inputs, int n, int prior)
    {
        const DetectionOutLiveness d;
        std::vector<DetectionOutLiveness::LabelKeyPoints> raw;
        // One image, one class and the shared-location flag; the same arguments go to
        // DecodeKeyptsALL below, so the result is the raw per-prior points for image 0.
        d.GetKeyPtsPredictions(inputs[1].data(), 1, n, 1, true, &raw);
        std::vector<Box> priors;
        d.GetPriorBBoxes(inputs[3].data(), n, &priors);
        std::vector<DetectionOutLiveness::LabelKeyPoints> decoded;
        d.DecodeKeyptsALL(raw, priors, true, 1, 0, 1, false, &decoded);
        // Image 0, entry -1, then the prior's own index; each at() throws if that entry is
        // missing, failing the test.
        const auto& points = decoded.at(0).at(-1).at(static_cast<size_t>(prior)).points;
        return std::vector<float>(points.begin(), points.end());
    }
};

struct NamespaceCopy {
    using Box = ::NormalizedBBox;
    static constexpr const char* kName = "namespace";

    // Same static interface as ClassCopy over the free functions; only the key-point reader has a
    // different name here.
    static void Decode(const std::vector<std::vector<float>>& inputs, std::vector<float>* out, int n, float t)
    {
        livnessSDK::DetectionOutputliveness(inputs, out, n, t);
    }
    static float Jaccard(const Box& a, const Box& b) { return livnessSDK::JaccardOverlap(a, b); }
    static float Scale(const Box& b, Box* out, float s, bool clip) { return livnessSDK::ScaleBBox(b, out, s, clip); }
    static void MaxScoreIndex(const std::vector<float>& s, float t, int k, std::vector<std::pair<float, int>>* out)
    {
        livnessSDK::GetMaxScoreIndex(s, t, k, out);
    }
    static void TopKScoreIndex(const std::vector<float>& s, const std::vector<int>& i, int k,
                               std::vector<std::pair<float, int>>* out)
    {
        livnessSDK::GetTopKScoreIndex(s, i, k, out);
    }
    static void NMS(const std::vector<Box>& b, const std::vector<float>& s, float t, int k, std::vector<int>* out)
    {
        livnessSDK::ApplyNMS(b, s, t, k, out);
    }
    static void NMSFast(const std::vector<Box>& b, const std::vector<float>& s, float st, float t, float eta, int k,
                        std::vector<int>* out)
    {
        livnessSDK::ApplyNMSFast(b, s, st, t, eta, k, out);
    }
    static void DecodeBox(const Box& prior, const Box& offsets, Box* out)
    {
        livnessSDK::DecodeBBox(prior, false, offsets, out);
    }
    static std::vector<float> PriorKeyPoints(const std::vector<std::vector<float>>& inputs, int n, int prior)
    {
        std::vector<livnessSDK::LabelKeyPoints> raw;
        livnessSDK::GetKeyPtsPredictionsLiveness(inputs[1].data(), 1, n, 1, true, &raw);
        std::vector<Box> priors;
        livnessSDK::GetPriorBBoxes(inputs[3].data(), n, &priors);
        std::vector<livnessSDK::LabelKeyPoints> decoded;
        livnessSDK::DecodeKeyptsALL(raw, priors, true, 1, 0, 1, false, &decoded);
        const auto& points = decoded.at(0).at(-1).at(static_cast<size_t>(prior)).points;
        return std::vector<float>(points.begin(), points.end());
    }
};

template <typename Copy>
class Decoder : public ::testing::Test {
protected:
    // Static so tests call it through this->; the default threshold is kThreshold.
    static std::vector<float> Decode(const Frame& frame, float threshold = kThreshold)
    {
        std::vector<float> out;
        Copy::Decode(frame.outputs, &out, frame.n, threshold);
        return out;
    }
};

using Copies = ::testing::Types<ClassCopy, NamespaceCopy>;
struct CopyNames {
    template <typename T>
    static std::string GetName(int)
    {
        // Test names carry "class" or "namespace" instead of a numeric index.
        return T::kName;
    }
};
TYPED_TEST_SUITE(Decoder, Copies, CopyNames);

// --- Candidates and records ---------------------------------------------------------------------

TYPED_TEST(Decoder, ScoreMustExceedTheThresholdStrictly)
{
    struct Case {
        const char* name;
        float score;
        size_t faces;
    };
    // nextafter gives the smallest float above 0.25, so the case separates "greater than" from
    // "greater or equal".
    const Case cases[] = {
        {"well below", 0.1f, 0},
        {"exactly the threshold", kThreshold, 0},
        {"one step above", std::nextafter(kThreshold, 1.0f), 1},
        {"well above", 0.9f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(8);
        // Only prior 5 is lifted; the other seven keep score 0.01.
        frame.score(5, c.score);
        const std::vector<float> out = this->Decode(frame);
        if (c.faces == 0) {
            EXPECT_EQ(out, NoFaceRecord());
        } else {
            ASSERT_EQ(Records(out), c.faces);
            // Exact comparison: the score must pass through unchanged.
            EXPECT_EQ(At(out, 0, 2), c.score);
        }
    }
}

TYPED_TEST(Decoder, RecordHoldsLabelScoreDecodedBoxAndKeyPointsReadYFirst)
{
    // Prior 2 is the only face; the other three stay at the default.
    Frame frame(4);
    // Prior: x 0.375..0.625, y 0.25..0.75 (centre 0.5, 0.5; width 0.25, height 0.5).
    frame.box(2, 0.375f, 0.25f, 0.625f, 0.75f).score(2, 0.75f);
    // dy 0.125, dx -0.25, height doubled (dh = ln 2), width kept.
    frame.offsets(2, 0.125f, -0.25f, std::log(2.0f), 0.0f);
    frame.keypoint(2, 0, 0.1f, 0.2f);   // y offset 0.1, x offset 0.2
    frame.keypoint(2, 20, -0.5f, 0.5f); // the last point

    const std::vector<float> out = this->Decode(frame);
    // Index 0 is 0 and index 1 is the label 1, the two fields before the score.
    ASSERT_EQ(Records(out), 1u);
    EXPECT_EQ(At(out, 0, 0), 0.0f);
    EXPECT_EQ(At(out, 0, 1), 1.0f);
    EXPECT_EQ(At(out, 0, 2), 0.75f);
    // Centre x = 0.25 * -0.25 + 0.5 = 0.4375, centre y = 0.5 * 0.125 + 0.5 = 0.5625; size 0.25 x 1.0.
    EXPECT_FLOAT_EQ(At(out, 0, 3), 0.3125f);
    EXPECT_FLOAT_EQ(At(out, 0, 4), 0.0625f);
    EXPECT_FLOAT_EQ(At(out, 0, 5), 0.5625f);
    EXPECT_FLOAT_EQ(At(out, 0, 6), 1.0625f); // not clipped
    // Key points sit on the prior (not on the decoded box): x = dx * 0.25 + 0.5, y = dy * 0.5 + 0.5.
    EXPECT_FLOAT_EQ(At(out, 0, 7), 0.55f);
    EXPECT_FLOAT_EQ(At(out, 0, 8), 0.55f);
    // Point j starts at 7 + 2j, so point 20 sits at 47 and 48: x = 0.5 * 0.25 + 0.5 = 0.625, y =
    // -0.5 * 0.5 + 0.5 = 0.25.
    EXPECT_FLOAT_EQ(At(out, 0, 7 + 40), 0.625f);
    EXPECT_FLOAT_EQ(At(out, 0, 8 + 40), 0.25f);
    // Untouched points are the prior's centre.
    EXPECT_FLOAT_EQ(At(out, 0, 7 + 2), 0.5f);
    EXPECT_FLOAT_EQ(At(out, 0, 8 + 2), 0.5f);
}

TYPED_TEST(Decoder, KeyPointsDependOnlyOnPriorAndKeyPointOffsets)
{
    Frame still(3);
    still.box(1, 0.25f, 0.25f, 0.5f, 0.5f).score(1, 0.6f);
    for (int j = 0; j < 21; ++j) {
        still.keypoint(1, j, 0.01f * static_cast<float>(j), -0.02f * static_cast<float>(j));
    }
    // A full copy; the two frames differ only in prior 1's box offsets set next.
    Frame moved = still;
    moved.offsets(1, 0.3f, -0.2f, 0.5f, -0.5f);

    const std::vector<float> a = this->Decode(still);
    const std::vector<float> b = this->Decode(moved);
    ASSERT_EQ(Records(a), 1u);
    ASSERT_EQ(Records(b), 1u);
    // The moved offsets change the box (index 3) ...
    EXPECT_NE(At(a, 0, 3), At(b, 0, 3));
    // ... but every key-point value from index 7 on stays equal, bit for bit.
    EXPECT_EQ(std::vector<float>(a.begin() + 7, a.end()), std::vector<float>(b.begin() + 7, b.end()));
}

TYPED_TEST(Decoder, RecordKeyPointsMatchTheStandAloneReadersAndDecoders)
{
    // Fixed seed keeps the random offsets, and so the expected values, the same on each run.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> offset(-0.5f, 0.5f);
    Frame frame(20);
    // Every prior, not just the faces, gets random key points, so points read from the wrong prior
    // would show.
    for (int p = 0; p < frame.n; ++p) {
        for (int j = 0; j < 21; ++j) {
            frame.keypoint(p, j, offset(random), offset(random));
        }
    }
    // Listed in descending score, the order the records come out, so record r belongs to faces[r].
    const int faces[] = {2, 9, 15};
    // The three boxes do not overlap, so suppression removes none of them.
    frame.box(2, 0.0f, 0.0f, 0.25f, 0.375f).score(2, 0.9f);
    frame.box(9, 0.5f, 0.5f, 0.625f, 0.625f).score(9, 0.8f);
    frame.box(15, 0.75f, 0.0f, 1.0f, 0.25f).score(15, 0.7f);

    const std::vector<float> out = this->Decode(frame);
    ASSERT_EQ(Records(out), 3u);
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        // Record r's key points run from r * 49 + 7 up to the start of the next record.
        const std::vector<float> points(out.begin() + static_cast<std::ptrdiff_t>(r * kRecord + 7),
                                        out.begin() + static_cast<std::ptrdiff_t>((r + 1) * kRecord));
        // Exact equality: the decoder must reach the same floats as the stand-alone reader and
        // decoder.
        EXPECT_EQ(points, TypeParam::PriorKeyPoints(frame.outputs, frame.n, faces[r]));
    }
}

TYPED_TEST(Decoder, BoxAtTheBorderIsReportedUnclipped)
{
    Frame frame(2);
    // Prior centred at 0.125 with size 0.25; offsets of -0.5 move the centre by -0.5 * 0.25 to 0,
    // giving corners -0.125..0.125.
    frame.box(0, 0.0f, 0.0f, 0.25f, 0.25f).score(0, 0.9f).offsets(0, -0.5f, -0.5f, 0.0f, 0.0f);
    const std::vector<float> out = this->Decode(frame);
    ASSERT_EQ(Records(out), 1u);
    // A negative corner is reported as is, not clipped to 0.
    EXPECT_FLOAT_EQ(At(out, 0, 3), -0.125f);
    EXPECT_FLOAT_EQ(At(out, 0, 4), -0.125f);
    EXPECT_FLOAT_EQ(At(out, 0, 5), 0.125f);
}

// --- Suppression, order and caps ----------------------------------------------------------------

TYPED_TEST(Decoder, OverlapEqualToTheThresholdKeepsBothAboveItDropsTheWeaker)
{
    struct Case {
        const char* name;
        float weakerXmax; // the weaker box lies inside the stronger one (0..0.625 x 0..0.5)
        size_t faces;
    };
    // Stronger box area 0.625 * 0.5 = 0.3125; the weaker box lies inside it, so the overlap is its
    // area divided by 0.3125.
    const Case cases[] = {
        {"IoU exactly 0.2 (0.0625 / 0.3125)", 0.125f, 2},
        {"IoU 0.3 (0.09375 / 0.3125)", 0.1875f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(6);
        frame.box(1, 0.0f, 0.0f, 0.625f, 0.5f).score(1, 0.9f);
        frame.box(4, 0.0f, 0.0f, c.weakerXmax, 0.5f).score(4, 0.8f);
        const std::vector<float> out = this->Decode(frame);
        ASSERT_EQ(Records(out), c.faces);
        // The stronger box always survives and comes first.
        EXPECT_EQ(At(out, 0, 2), 0.9f);
        if (c.faces == 2) {
            EXPECT_EQ(At(out, 1, 2), 0.8f);
        }
    }
}

TYPED_TEST(Decoder, EqualScoresLowerPriorIndexWinsAndComesFirst)
{
    // Same box, same score: only the lower index survives suppression (its key point tells).
    Frame same(10);
    // Prior 3 and prior 7 share box and score and differ only in key point 0's x offset.
    same.box(3, 0.25f, 0.25f, 0.5f, 0.5f).score(3, 0.8f).keypoint(3, 0, 0.0f, 1.0f);
    // Had prior 7 won, key point 0 would read -1.0 * 0.25 + 0.375 = 0.125.
    same.box(7, 0.25f, 0.25f, 0.5f, 0.5f).score(7, 0.8f).keypoint(7, 0, 0.0f, -1.0f);
    const std::vector<float> kept = this->Decode(same);
    ASSERT_EQ(Records(kept), 1u);
    EXPECT_FLOAT_EQ(At(kept, 0, 7), 0.625f); // prior 3: 1.0 * 0.25 + 0.375

    // Apart: descending score, equal scores in ascending prior index.
    Frame apart(10);
    apart.box(5, 0.0f, 0.0f, 0.125f, 0.125f).score(5, 0.6f);
    // Prior 2 ties prior 5 at 0.6 and is set after it, so its earlier record comes from the index,
    // not the call order.
    apart.box(2, 0.5f, 0.5f, 0.625f, 0.625f).score(2, 0.6f);
    apart.box(9, 0.75f, 0.0f, 0.875f, 0.125f).score(9, 0.9f);
    const std::vector<float> out = this->Decode(apart);
    ASSERT_EQ(Records(out), 3u);
    // Each record is recognised by xmin: 0.75 is prior 9, 0.5 prior 2, 0.0 prior 5.
    EXPECT_EQ(At(out, 0, 3), 0.75f);
    EXPECT_EQ(At(out, 1, 3), 0.5f);
    EXPECT_EQ(At(out, 2, 3), 0.0f);
}

TYPED_TEST(Decoder, OnlyTheHundredBestEnterSuppression)
{
    // 100 strong candidates on one box (one survives) and a distinct 101st, the weakest.
    Frame frame(120);
    for (int p = 0; p < 100; ++p) {
        // Scores 0.9 down to 0.801, all above the distinct box's 0.3, on one box so 99 of them are
        // suppressed.
        frame.box(p, 0.25f, 0.25f, 0.5f, 0.5f).score(p, 0.9f - 0.001f * static_cast<float>(p));
    }
    frame.box(100, 0.75f, 0.75f, 0.875f, 0.875f).score(100, 0.3f);
    // One record: the 101st candidate is cut before suppression, even though suppression would
    // have kept it.
    EXPECT_EQ(Records(this->Decode(frame)), 1u);

    // With one strong candidate fewer, the distinct one gets in.
    frame.score(99, 0.1f);
    EXPECT_EQ(Records(this->Decode(frame)), 2u);
}

TYPED_TEST(Decoder, MoreThanTenFacesKeepsTheTenBestInDescendingScore)
{
    Frame frame(20);
    // Twelve 0.125 squares on a 0.25 grid (four across, three down), so none overlap; scores run
    // 0.3 up to 0.85.
    for (int f = 0; f < 12; ++f) {
        const float x = 0.25f * static_cast<float>(f % 4);
        const float y = 0.25f * static_cast<float>(f / 4);
        frame.box(f, x, y, x + 0.125f, y + 0.125f).score(f, 0.3f + 0.05f * static_cast<float>(f));
    }
    const std::vector<float> out = this->Decode(frame);
    // Capped at ten records.
    ASSERT_EQ(Records(out), 10u);
    for (size_t r = 0; r < 10; ++r) {
        // Record r holds face 11 - r; faces 0 and 1, the weakest, are dropped.
        EXPECT_FLOAT_EQ(At(out, r, 2), 0.3f + 0.05f * static_cast<float>(11 - r)) << "record " << r;
    }
}

// --- Inputs that do not fit -------------------------------------------------------------------

TYPED_TEST(Decoder, InputsThatDoNotFitThePriorCountGiveTheNoFaceRecord)
{
    Frame good(6);
    good.box(2, 0.25f, 0.25f, 0.5f, 0.5f).score(2, 0.9f);

    struct Case {
        std::string name;
        std::vector<std::vector<float>> inputs;
        int priors;
    };
    std::vector<Case> cases;
    // The prior count 6 matches the good frame, so each case fails only on the named input.
    cases.push_back({"no inputs", {}, 6});
    cases.push_back({"three inputs", {good.outputs[0], good.outputs[1], good.outputs[2]}, 6});
    for (size_t k = 0; k < 4; ++k) {
        Case shorter{"input " + std::to_string(k) + " one float short", good.outputs, 6};
        // Removes one float from input k, leaving it too short for 6 priors.
        shorter.inputs[k].pop_back();
        cases.push_back(shorter);
    }
    cases.push_back({"more priors than the inputs hold", good.outputs, 7});
    cases.push_back({"no priors", good.outputs, 0});
    cases.push_back({"negative prior count", good.outputs, -3});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled to show the decoder replaces the vector rather than leaving or extending it.
        std::vector<float> out{7.0f, 7.0f}; // whatever the caller left there is replaced
        TypeParam::Decode(c.inputs, &out, c.priors, kThreshold);
        EXPECT_EQ(out, NoFaceRecord());
    }

    std::vector<float> out{7.0f};
    TypeParam::Decode(good.outputs, &out, good.n, kThreshold);
    EXPECT_EQ(Records(out), 1u) << "a stale output is replaced, not appended to";
    // With a null output the call must return without writing; nothing beyond completing the call
    // is checked.
    TypeParam::Decode(good.outputs, nullptr, good.n, kThreshold); // no output: nothing to write
}

TYPED_TEST(Decoder, PriorThatCannotBeDecodedNeverBecomesACandidate)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float h, w;          // prior size
        float dh, dw;        // size offsets
    };
    // exp(200) overflows float to infinity and exp(-200) underflows to zero, so those size offsets
    // spoil an otherwise valid prior.
    const Case cases[] = {
        {"zero-width prior", 0.25f, 0.0f, 0.0f, 0.0f},
        {"negative-height prior", -0.25f, 0.25f, 0.0f, 0.0f},
        {"NaN prior", nan, 0.25f, 0.0f, 0.0f},
        {"width overflows to infinity", 0.25f, 0.25f, 0.0f, 200.0f},
        {"height underflows to zero", 0.25f, 0.25f, -200.0f, 0.0f},
        {"infinite size offset", 0.25f, 0.25f, inf, 0.0f},
        {"NaN size offset", 0.25f, 0.25f, 0.0f, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(5);
        // The broken prior has the best score and overlaps the good one completely.
        frame.prior(1, 0.375f, 0.375f, c.h, c.w).offsets(1, 0.0f, 0.0f, c.dh, c.dw).score(1, 0.95f);
        frame.box(3, 0.25f, 0.25f, 0.5f, 0.5f).score(3, 0.6f);
        const std::vector<float> out = this->Decode(frame);
        ASSERT_EQ(Records(out), 1u);
        // Only prior 3 remains, known by its score 0.6 and xmin 0.25.
        EXPECT_EQ(At(out, 0, 2), 0.6f);
        EXPECT_EQ(At(out, 0, 3), 0.25f);
    }
}

// --- Box and score operations -----------------------------------------------------------------

TYPED_TEST(Decoder, JaccardOverlapCases)
{
    using Box = typename TypeParam::Box;
    struct Case {
        const char* name;
        Box a, b;
        float overlap;
    };
    // Boxes are given as xmin, ymin, xmax, ymax; half-shifted squares share 0.125 of a 0.375
    // union, giving 1/3.
    const Case cases[] = {
        {"itself", {0.1f, 0.2f, 0.4f, 0.7f}, {0.1f, 0.2f, 0.4f, 0.7f}, 1.0f},
        {"touching along an edge", {0.0f, 0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 1.0f, 0.5f}, 0.0f},
        {"disjoint", {0.0f, 0.0f, 0.25f, 0.25f}, {0.5f, 0.5f, 1.0f, 1.0f}, 0.0f},
        {"one fifth inside", {0.0f, 0.0f, 0.625f, 0.5f}, {0.0f, 0.0f, 0.125f, 0.5f}, 0.2f},
        {"half-shifted squares", {0.0f, 0.0f, 0.5f, 0.5f}, {0.25f, 0.0f, 0.75f, 0.5f}, 1.0f / 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact equality both ways, so the overlap must be symmetric to the last bit.
        EXPECT_EQ(TypeParam::Jaccard(c.a, c.b), c.overlap);
        EXPECT_EQ(TypeParam::Jaccard(c.b, c.a), c.overlap);
    }
}

TYPED_TEST(Decoder, ScaleBBoxCases)
{
    using Box = typename TypeParam::Box;
    // Sentinel that shows whether ScaleBBox wrote its output.
    const Box untouched{0.5f, 0.5f, 0.5f, 0.5f};
    struct Case {
        const char* name;
        Box in;
        float scale;
        bool clip;
        float result;
        Box out;
    };
    // An inverted box returns 0 and leaves the output untouched; a valid one returns 1. For the
    // 2.2 crop, width 0.2 becomes 0.44 about centre 0.5, giving 0.28..0.72; at the left edge xmin
    // would be -0.12 and is clipped to 0.
    const Case cases[] = {
        {"inverted in x", {0.6f, 0.1f, 0.4f, 0.3f}, 2.0f, true, 0.0f, untouched},
        {"inverted in y", {0.1f, 0.6f, 0.3f, 0.4f}, 2.0f, false, 0.0f, untouched},
        {"doubled about the centre", {0.25f, 0.375f, 0.5f, 0.5f}, 2.0f, false, 1.0f, {0.125f, 0.3125f, 0.625f, 0.5625f}},
        {"doubled past the frame, unclipped", {0.0f, 0.5f, 0.25f, 1.0f}, 2.0f, false, 1.0f, {-0.125f, 0.25f, 0.375f, 1.25f}},
        {"doubled past the frame, clipped", {0.0f, 0.5f, 0.25f, 1.0f}, 2.0f, true, 1.0f, {0.0f, 0.25f, 0.375f, 1.0f}},
        {"face crop, 2.2 times", {0.4f, 0.4f, 0.6f, 0.6f}, 2.2f, true, 1.0f, {0.28f, 0.28f, 0.72f, 0.72f}},
        {"face crop at the left edge", {0.0f, 0.4f, 0.2f, 0.6f}, 2.2f, true, 1.0f, {0.0f, 0.28f, 0.32f, 0.72f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Box out = untouched;
        EXPECT_EQ(TypeParam::Scale(c.in, &out, c.scale, c.clip), c.result);
        EXPECT_FLOAT_EQ(out.xmin, c.out.xmin);
        EXPECT_FLOAT_EQ(out.ymin, c.out.ymin);
        EXPECT_FLOAT_EQ(out.xmax, c.out.xmax);
        EXPECT_FLOAT_EQ(out.ymax, c.out.ymax);
    }
}

TYPED_TEST(Decoder, GetMaxScoreIndexKeepsScoresStrictlyAboveInStableDescendingOrder)
{
    // With threshold 0.25 the 0.25 and 0.1 entries are dropped; the two 0.5 scores keep index
    // order 1 then 3.
    const std::vector<float> scores{0.3f, 0.5f, 0.25f, 0.5f, 0.9f, 0.1f};
    using Pairs = std::vector<std::pair<float, int>>;
    struct Case {
        int top_k;
        Pairs expected;
    };
    // top_k -1 means no limit, 0 keeps nothing, and a limit larger than the survivors keeps them
    // all.
    const Case cases[] = {
        {-1, {{0.9f, 4}, {0.5f, 1}, {0.5f, 3}, {0.3f, 0}}},
        {0, {}},
        {2, {{0.9f, 4}, {0.5f, 1}}},
        {10, {{0.9f, 4}, {0.5f, 1}, {0.5f, 3}, {0.3f, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("top_k " + std::to_string(c.top_k));
        Pairs out;
        TypeParam::MaxScoreIndex(scores, 0.25f, c.top_k, &out);
        EXPECT_EQ(out, c.expected);
    }

    // GetTopKScoreIndex takes every pair; mismatched lengths append nothing.
    Pairs all;
    // Pairs carry the given indices, not positions, and the tied 0.2 scores keep their input
    // order.
    TypeParam::TopKScoreIndex({0.2f, 0.7f, 0.2f}, {10, 11, 12}, -1, &all);
    EXPECT_EQ(all, (Pairs{{0.7f, 11}, {0.2f, 10}, {0.2f, 12}}));
    Pairs mismatched;
    TypeParam::TopKScoreIndex({0.2f, 0.7f}, {10}, -1, &mismatched);
    EXPECT_TRUE(mismatched.empty());
}

TYPED_TEST(Decoder, SuppressionVariants)
{
    using Box = typename TypeParam::Box;
    // 0 and 1 overlap by 1/3; 2 is apart; 3 is too small for ApplyNMS.
    const std::vector<Box> boxes{{0.0f, 0.0f, 0.5f, 0.5f},
                                 {0.25f, 0.0f, 0.75f, 0.5f},
                                 {0.0f, 0.75f, 0.25f, 1.0f},
                                 {0.9f, 0.9f, 0.9001f, 0.9001f}};
    const std::vector<float> scores{0.8f, 0.9f, 0.3f, 0.95f};

    // The 42 checks that NMSFast clears the output first.
    std::vector<int> kept{42};
    // Order by score is 3, 1, 0, 2; box 0 overlaps box 1 by 1/3 > 0.3 and is dropped, and NMSFast
    // keeps the tiny box.
    TypeParam::NMSFast(boxes, scores, 0.25f, 0.3f, 1.0f, -1, &kept);
    EXPECT_EQ(kept, (std::vector<int>{3, 1, 2}));
    // With limit 0.5 the 1/3 overlap is allowed, so box 0 stays.
    TypeParam::NMSFast(boxes, scores, 0.25f, 0.5f, 1.0f, -1, &kept);
    EXPECT_EQ(kept, (std::vector<int>{3, 1, 0, 2}));
    TypeParam::NMSFast(boxes, {0.8f, 0.9f}, 0.25f, 0.5f, 1.0f, -1, &kept);
    EXPECT_TRUE(kept.empty()) << "boxes and scores of different lengths keep nothing";

    // Same boxes and limit as the first NMSFast call, but ApplyNMS also drops box 3 for its size.
    TypeParam::NMS(boxes, scores, 0.3f, -1, &kept);
    EXPECT_EQ(kept, (std::vector<int>{1, 2})) << "the tiny box is dropped, box 0 suppressed";
    // top_k trims the ordered candidates first: of the best two, the tiny box is dropped.
    TypeParam::NMS(boxes, scores, 0.5f, 2, &kept);
    EXPECT_EQ(kept, (std::vector<int>{1}));
    // A threshold of 1 or more suppresses nothing; each box is still taken once.
    TypeParam::NMS(boxes, scores, 1.0f, -1, &kept);
    EXPECT_EQ(kept, (std::vector<int>{1, 0, 2}));
    // A NaN limit gives the same result as a limit of 1.
    TypeParam::NMS(boxes, scores, std::numeric_limits<float>::quiet_NaN(), -1, &kept);
    EXPECT_EQ(kept, (std::vector<int>{1, 0, 2}));
}

TYPED_TEST(Decoder, DecodeBBoxGivesAnEmptyBoxForAPriorItCannotDecode)
{
    using Box = typename TypeParam::Box;
    Box out{0.5f, 0.5f, 0.5f, 0.5f};
    // Prior x runs 0.25..0.25, width zero, so the output is zeroed rather than decoded.
    TypeParam::DecodeBox(Box{0.25f, 0.25f, 0.25f, 0.5f}, Box{0.0f, 0.0f, 0.0f, 0.0f}, &out);
    EXPECT_EQ(out.xmin, 0.0f);
    EXPECT_EQ(out.xmax, 0.0f);
    EXPECT_EQ(out.ymax, 0.0f);
    // Width offset 100 means exp(100), which overflows float, so again an empty box.
    TypeParam::DecodeBox(Box{0.25f, 0.25f, 0.5f, 0.5f}, Box{0.0f, 0.0f, 0.0f, 100.0f}, &out);
    EXPECT_EQ(out.xmax, 0.0f);
    // A valid prior with zero offsets comes back as the prior itself.
    TypeParam::DecodeBox(Box{0.25f, 0.25f, 0.5f, 0.5f}, Box{0.0f, 0.0f, 0.0f, 0.0f}, &out);
    EXPECT_EQ(out.xmin, 0.25f);
    EXPECT_EQ(out.ymax, 0.5f);
}

// --- The two copies agree ---------------------------------------------------------------------

TEST(DecoderCopies, GiveIdenticalRecordsForABusyFrame)
{
    // Fixed seed makes the busy frame identical on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> offset(-0.3f, 0.3f);
    Frame frame(540);
    for (int p = 0; p < frame.n; ++p) {
        // Widths 0.05..0.25 with height 1.25 times the width, scattered over the frame so many
        // boxes overlap.
        const float w = 0.05f + 0.2f * unit(random);
        frame.prior(p, unit(random), unit(random), w * 1.25f, w);
        frame.offsets(p, offset(random), offset(random), offset(random), offset(random));
        for (int j = 0; j < 21; ++j) {
            frame.keypoint(p, j, offset(random), offset(random));
        }
        // Plenty of candidates, some with equal scores.
        frame.score(p, std::round(unit(random) * 20.0f) / 20.0f);
    }
    std::vector<float> fromClass;
    std::vector<float> fromNamespace;
    DetectionOutLiveness().DetectionOutputliveness(frame.outputs, &fromClass, frame.n, kThreshold);
    livnessSDK::DetectionOutputliveness(frame.outputs, &fromNamespace, frame.n, kThreshold);
    // At least ten faces survive, so the cap is exercised too.
    EXPECT_EQ(Records(fromClass), 10u);
    // Whole-vector equality: both decoders must produce the same records in the same order, bit
    // for bit.
    EXPECT_EQ(fromClass, fromNamespace);
}

} // namespace
