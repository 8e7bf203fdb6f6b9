// Head and mouth action checks and the face-crop boxes, over both copies: the class keeps the
// action state in its members, the namespace in process-wide variables.

#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"
#include "NVLivenessSDK/lib/detection_out_liveness.hpp"
#include "Platform/Foundation/Log.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Length of one face record in the faces vector: Faces puts the box at indices 3 to 6, and a
// vector of 48 values, one short of a record, gives a result of 1 with no boxes.
constexpr int kRecord = 49;

// A copy of the checks with its state, fresh for each test.
class ClassCopy {
public:
    // CopyNames reads this, so each typed test is reported under "class" or "namespace".
    static constexpr const char* kName = "class";

    // Each wrapper forwards to the same check on the one instance d_, so state carries from call
    // to call within a test, and a new fixture starts from a new instance.
    int shakeSiding(std::vector<float> pose, float t) { return d_.ShakeHeadDetectionSidingToSiding(pose, t); }
    int nodSiding(std::vector<float> pose, float t) { return d_.NodHeadDetectionSidingToSiding(pose, t); }
    int mouthSiding(std::vector<float> kp, float t) { return d_.OpenMouthDetectionSidingToSiding(kp, t); }
    int shake(std::vector<float> pose, float l, float r) { return d_.ShakeHeadDetection(pose, l, r); }
    int nod(std::vector<float> pose, float lo, float up) { return d_.NodHeadDetection(pose, lo, up); }
    int mouth(std::vector<float> kp, float t) { return d_.OpenMouthDetection(kp, t); }
    float ratio(std::vector<float> kp) { return d_.getOpenMouthDegrees(kp); }
    int faceBoxes(const std::vector<float>& faces, std::vector<float>* out, float s)
    {
        return d_.HeadPoseEstimationInputProcessing(faces, out, s);
    }

    // These read the check's state directly, so tests can assert whether a reference was taken,
    // and its value, without running another check.
    bool yawTaken() const { return d_.REACH_RIGHT_LEFT; }
    float yawReference() const { return d_.NVREACHDetectRightAndLeftStartVaule; }
    bool pitchTaken() const { return d_.REACH_LOWER_UPPER; }
    float pitchReference() const { return d_.NVREACHDetectStartVaule; }
    bool mouthTaken() const { return d_.MOUTH_OPEN; }
    float mouthReference() const { return d_.NVMouthDetectStartVaule; }
    bool reachedLeft() const { return d_.REACH_LEFT; }
    bool reachedRight() const { return d_.REACH_RIGHT; }
    bool reachedLower() const { return d_.REACH_LOWER; }
    bool reachedUpper() const { return d_.REACH_UPPER; }

private:
    DetectionOutLiveness d_;
};

class NamespaceCopy {
public:
    static constexpr const char* kName = "namespace";

    // The namespace checks keep their state in process-wide variables, so each fixture resets all
    // three first; without this, references and flags from an earlier test would carry into the
    // next.
    NamespaceCopy()
    {
        livnessSDK::shake_head_reset();
        livnessSDK::nod_head_reset();
        livnessSDK::open_mouth_reset();
    }

    int shakeSiding(std::vector<float> pose, float t) { return livnessSDK::ShakeHeadDetectionSidingToSiding(pose, t); }
    int nodSiding(std::vector<float> pose, float t) { return livnessSDK::NodHeadDetectionSidingToSiding(pose, t); }
    int mouthSiding(std::vector<float> kp, float t) { return livnessSDK::OpenMouthDetectionSidingToSiding(kp, t); }
    int shake(std::vector<float> pose, float l, float r) { return livnessSDK::ShakeHeadDetection(pose, l, r); }
    int nod(std::vector<float> pose, float lo, float up) { return livnessSDK::NodHeadDetection(pose, lo, up); }
    int mouth(std::vector<float> kp, float t) { return livnessSDK::OpenMouthDetection(kp, t); }
    float ratio(std::vector<float> kp) { return livnessSDK::getOpenMouthDegrees(kp); }
    int faceBoxes(const std::vector<float>& faces, std::vector<float>* out, float s)
    {
        return livnessSDK::HeadPoseEstimationInputProcessing(faces, out, s);
    }

    // The same process-wide variables the namespace checks use, read so that one set of typed
    // assertions runs against both copies.
    bool yawTaken() const { return REACH_RIGHT_LEFT; }
    float yawReference() const { return NVREACHDetectRightAndLeftStartVaule; }
    bool pitchTaken() const { return REACH_LOWER_UPPER; }
    float pitchReference() const { return NVREACHDetectStartVaule; }
    bool mouthTaken() const { return MOUTH_OPEN; }
    float mouthReference() const { return NVMouthDetectStartVaule; }
    bool reachedLeft() const { return REACH_LEFT; }
    bool reachedRight() const { return REACH_RIGHT; }
    bool reachedLower() const { return REACH_LOWER; }
    bool reachedUpper() const { return REACH_UPPER; }
};

// 21 key points with the mouth's four points placed: 13 above 15 (the opening), 19 and 20 the
// corners (the width). Other points are spread so that nothing coincides by accident.
std::vector<float> Mouth(float opening, float width, float cx = 0.5f, float cy = 0.6f)
{
    // 21 (x, y) pairs: every y starts at 0.4 and the x values step by 0.01 from 0.3, so no two
    // points coincide before the mouth points are placed.
    std::vector<float> kp(42);
    for (int k = 0; k < 21; ++k) {
        kp[2 * k] = 0.3f + 0.01f * static_cast<float>(k);
        kp[2 * k + 1] = 0.4f;
    }
    auto put = [&kp](int k, float x, float y) {
        kp[2 * k] = x;
        kp[2 * k + 1] = y;
    };
    // The opening is vertical between 13 and 15 and the width horizontal between 19 and 20; for
    // example, Mouth(0.1, 0.2) puts 13 at (0.5, 0.55), 15 at (0.5, 0.65), 19 at (0.4, 0.6) and 20
    // at (0.6, 0.6), a ratio of 0.01 / 0.04 = 0.25.
    put(13, cx, cy - opening / 2);
    put(15, cx, cy + opening / 2);
    put(19, cx - width / 2, cy);
    put(20, cx + width / 2, cy);
    return kp;
}

// Face records with the given boxes (key points irrelevant here).
std::vector<float> Faces(const std::vector<std::vector<float>>& boxes)
{
    std::vector<float> faces;
    for (const std::vector<float>& box : boxes) {
        // Every field not set here stays 0.5; fields 0 to 2 are fixed, and the four box values
        // overwrite indices 3 to 6.
        std::vector<float> record(kRecord, 0.5f);
        record[0] = 0.0f;
        record[1] = 1.0f;
        record[2] = 0.9f;
        std::copy(box.begin(), box.end(), record.begin() + 3);
        faces.insert(faces.end(), record.begin(), record.end());
    }
    return faces;
}

// One Copy per test: a fresh member instance for the class copy, and the constructor's resets for
// the namespace copy.
template <typename Copy>
class ActionChecks : public ::testing::Test {
protected:
    Copy copy;
};

using Copies = ::testing::Types<ClassCopy, NamespaceCopy>;
struct CopyNames {
    template <typename T>
    static std::string GetName(int)
    {
        return T::kName;
    }
};
TYPED_TEST_SUITE(ActionChecks, Copies, CopyNames);

// --- Reference checks -------------------------------------------------------------------------

// One measurement after another against the first one as reference, for each of the three
// checks: (value, expected result).
struct Step {
    float value;
    int done;
};

// With reference 3 and threshold 12.5 the differences are 12.5, 12.6, 12.6 (in absolute value), 7
// and 12.6, so only a strictly larger difference completes, and the reference stays at 3
// throughout.
const std::vector<Step> kAngleSteps{
    {3.0f, 0},   // the reference
    {15.5f, 0},  // exactly the threshold away: not enough
    {15.6f, 1},  // more than the threshold
    {-9.6f, 1},  // the other direction counts too
    {10.0f, 0},  // back near the reference
    {15.6f, 1},  // the reference is kept after a success
};

TYPED_TEST(ActionChecks, ShakeComparesTheYawWithItsFirstValue)
{
    for (const Step& s : kAngleSteps) {
        SCOPED_TRACE(s.value);
        // Yaw is element 0; the pitch of 100 would complete a nod, so a wrong element read would
        // show.
        EXPECT_EQ(this->copy.shakeSiding({s.value, 100.0f, 7.0f}, 12.5f), s.done);
    }
    EXPECT_TRUE(this->copy.yawTaken());
    EXPECT_EQ(this->copy.yawReference(), 3.0f);
    EXPECT_FALSE(this->copy.pitchTaken()) << "the pitch is not the shake's measure";
}

TYPED_TEST(ActionChecks, NodComparesThePitchWithItsFirstValue)
{
    for (const Step& s : kAngleSteps) {
        SCOPED_TRACE(s.value);
        // Pitch is element 1; the yaw of -100 would complete a shake if it were read.
        EXPECT_EQ(this->copy.nodSiding({-100.0f, s.value, 7.0f}, 12.5f), s.done);
    }
    EXPECT_TRUE(this->copy.pitchTaken());
    EXPECT_EQ(this->copy.pitchReference(), 3.0f);
    EXPECT_FALSE(this->copy.yawTaken());
}

TYPED_TEST(ActionChecks, MouthComparesTheOpeningRatioWithItsFirstValue)
{
    // Width 0.2 (squared 0.04): an opening o gives the ratio o^2 / 0.04.
    const float reference = this->copy.ratio(Mouth(0.02f, 0.2f)); // 0.01
    struct MouthStep {
        float opening;
        int done;
    };
    // At threshold 0.09 against the reference 0.01, opening 0.06 falls short by a hair, 0.07
    // exceeds it, and the return to 0.02 shows that a completion does not move the reference.
    const MouthStep steps[] = {{0.02f, 0}, {0.06f, 0} /* 0.09 - 0.01 = 0.08 */, {0.07f, 1} /* 0.1225 */,
                               {0.02f, 0}, {0.08f, 1}};
    for (const MouthStep& s : steps) {
        SCOPED_TRACE(s.opening);
        EXPECT_EQ(this->copy.mouthSiding(Mouth(s.opening, 0.2f), 0.09f), s.done);
    }
    EXPECT_TRUE(this->copy.mouthTaken());
    // Exact equality holds because the reference is the very ratio of the first step, kept
    // unchanged after the later completions.
    EXPECT_EQ(this->copy.mouthReference(), reference);
}

TYPED_TEST(ActionChecks, InputsWithoutTheMeasureChangeNothing)
{
    // Before any reference: nothing is taken.
    EXPECT_EQ(this->copy.shakeSiding({}, 1.0f), 0);
    EXPECT_EQ(this->copy.nodSiding({}, 1.0f), 0);
    EXPECT_EQ(this->copy.nodSiding({20.0f}, 1.0f), 0) << "a pose without a pitch";
    EXPECT_EQ(this->copy.mouthSiding({}, 0.0f), 0);
    // Key point 20 needs indices 40 and 41, so 41 values lack its y.
    EXPECT_EQ(this->copy.mouthSiding(std::vector<float>(41, 0.5f), 0.0f), 0) << "key point 20 incomplete";
    EXPECT_FALSE(this->copy.yawTaken());
    EXPECT_FALSE(this->copy.pitchTaken());
    EXPECT_FALSE(this->copy.mouthTaken());

    // After the references: still nothing changes.
    this->copy.shakeSiding({1.0f, 2.0f}, 1.0f);
    this->copy.nodSiding({1.0f, 2.0f}, 1.0f);
    this->copy.mouthSiding(Mouth(0.02f, 0.2f), 0.09f);
    const float mouth = this->copy.mouthReference();
    EXPECT_EQ(this->copy.shakeSiding({}, 0.0f), 0);
    // A one-element pose has no pitch, so even a value far from the reference 2 does nothing.
    EXPECT_EQ(this->copy.nodSiding({40.0f}, 0.0f), 0);
    EXPECT_EQ(this->copy.mouthSiding({}, 0.0f), 0);
    EXPECT_EQ(this->copy.yawReference(), 1.0f);
    EXPECT_EQ(this->copy.pitchReference(), 2.0f);
    EXPECT_EQ(this->copy.mouthReference(), mouth);

    // The two-sided forms and the ratio likewise.
    EXPECT_EQ(this->copy.shake({}, 10.0f, 10.0f), 0);
    EXPECT_EQ(this->copy.nod({}, 5.0f, 10.0f), 0);
    EXPECT_EQ(this->copy.nod({0.0f}, 5.0f, 10.0f), 0);
    EXPECT_EQ(this->copy.mouth({}, 0.0f), 0);
    EXPECT_EQ(this->copy.ratio({}), 0.0f);
    EXPECT_FALSE(this->copy.reachedLeft() || this->copy.reachedRight() || this->copy.reachedLower() ||
                 this->copy.reachedUpper());
}

TYPED_TEST(ActionChecks, AReferenceOfTheLargestFloatNeverCompletes)
{
    // FLT_MAX is also the reference the resets leave behind (see the reset test), and no later
    // value completes against it, not even -FLT_MAX, whose difference from it lies beyond the
    // float range.
    EXPECT_EQ(this->copy.shakeSiding({FLT_MAX}, 1.0f), 0);
    EXPECT_EQ(this->copy.shakeSiding({0.0f}, 1.0f), 0);
    EXPECT_EQ(this->copy.shakeSiding({-FLT_MAX}, 1.0f), 0);
}

// Only the namespace copy has reset functions, so this is a plain test on one NamespaceCopy.
TEST(ActionChecksNamespace, ResetsMakeTheNextCheckTakeANewReference)
{
    NamespaceCopy copy;
    EXPECT_EQ(copy.shakeSiding({0.0f}, 10.0f), 0);
    EXPECT_EQ(copy.nodSiding({0.0f, 0.0f}, 10.0f), 0);
    EXPECT_EQ(copy.mouthSiding(Mouth(0.02f, 0.2f), 0.09f), 0);
    // Each is more than its threshold from the reference taken just above: 20 against 0, and a
    // ratio of 0.25 against 0.01.
    EXPECT_EQ(copy.shakeSiding({20.0f}, 10.0f), 1);
    EXPECT_EQ(copy.nodSiding({0.0f, 20.0f}, 10.0f), 1);
    EXPECT_EQ(copy.mouthSiding(Mouth(0.1f, 0.2f), 0.09f), 1);
    // The shake's two-sided flags go with its reset too.
    copy.shake({15.0f}, 10.0f, 10.0f);
    copy.nod({0.0f, 15.0f}, 5.0f, 10.0f);
    ASSERT_TRUE(copy.reachedRight());
    ASSERT_TRUE(copy.reachedUpper());

    livnessSDK::shake_head_reset();
    EXPECT_FALSE(copy.yawTaken());
    EXPECT_FALSE(copy.reachedRight());
    EXPECT_EQ(copy.yawReference(), FLT_MAX);
    EXPECT_TRUE(copy.pitchTaken()) << "each reset clears its own check only";
    livnessSDK::nod_head_reset();
    EXPECT_FALSE(copy.pitchTaken());
    EXPECT_FALSE(copy.reachedUpper());
    EXPECT_EQ(copy.pitchReference(), FLT_MAX);
    livnessSDK::open_mouth_reset();
    EXPECT_FALSE(copy.mouthTaken());
    EXPECT_EQ(copy.mouthReference(), FLT_MAX);

    // The same far values are now the new references.
    EXPECT_EQ(copy.shakeSiding({20.0f}, 10.0f), 0);
    EXPECT_EQ(copy.nodSiding({0.0f, 20.0f}, 10.0f), 0);
    EXPECT_EQ(copy.mouthSiding(Mouth(0.1f, 0.2f), 0.09f), 0);
    EXPECT_EQ(copy.yawReference(), 20.0f);
    EXPECT_EQ(copy.shakeSiding({0.0f}, 10.0f), 1);
}

// --- Two-sided checks -------------------------------------------------------------------------

TYPED_TEST(ActionChecks, ShakeNeedsBothSidesInEitherOrderThenStartsAgain)
{
    // Captures the log text so the exact lines written during the sequences can be compared at the
    // end.
    ombrix::Log::Capture capture;
    struct Sequence {
        const char* name;
        std::vector<Step> yaws;
    };
    // With bounds of 10 the right side is reached at a yaw of 10 or more and the left at -10 or
    // less, as 9.9 and 10.5 show; the flags clear at each completion, so the sequences share one
    // fixture without interfering.
    const Sequence sequences[] = {
        {"right then left", {{10.0f, 0}, {0.0f, 0}, {-10.0f, 1}}},
        {"left then right", {{-10.5f, 0}, {9.9f, 0}, {10.5f, 1}}},
        {"after a completion one side is not enough", {{10.0f, 0}, {-10.0f, 1}, {-11.0f, 0}, {12.0f, 1}}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        for (const Step& yaw : s.yaws) {
            SCOPED_TRACE(yaw.value);
            EXPECT_EQ(this->copy.shake({yaw.value, 0.0f, 0.0f}, 10.0f, 10.0f), yaw.done);
        }
        EXPECT_FALSE(this->copy.reachedLeft());
        EXPECT_FALSE(this->copy.reachedRight());
    }
    // Each arrival at the left bound is announced with the yaw.
    EXPECT_EQ(capture.text(), "左摇头通过阈值：-10.000000\n"
                              "左摇头通过阈值：-10.500000\n"
                              "左摇头通过阈值：-10.000000\n"
                              "左摇头通过阈值：-11.000000\n");
}

TYPED_TEST(ActionChecks, NodUsesTheLowerBoundAsItIs)
{
    // Bounds 5 and 10: a pitch of 4 reaches the lower bound (it is not negated to -5).
    struct Sequence {
        const char* name;
        std::vector<Step> pitches;
    };
    // 4 and 5.0 both reach the lower bound and 10.0 the upper, so both comparisons include their
    // bound; 5.1 and 9.9 reach neither.
    const Sequence sequences[] = {
        {"lower then upper", {{4.0f, 0}, {9.9f, 0}, {10.0f, 1}}},
        {"upper then lower", {{12.0f, 0}, {5.1f, 0}, {5.0f, 1}}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        for (const Step& pitch : s.pitches) {
            SCOPED_TRACE(pitch.value);
            EXPECT_EQ(this->copy.nod({0.0f, pitch.value}, 5.0f, 10.0f), pitch.done);
        }
        EXPECT_FALSE(this->copy.reachedLower());
        EXPECT_FALSE(this->copy.reachedUpper());
    }
}

TYPED_TEST(ActionChecks, OpenMouthReachesItsThresholdAndClearsTheReferenceFlag)
{
    // The two-sided mouth form needs the reference from the siding form; its completion clears
    // mouthTaken, so the next siding call takes a new reference.
    this->copy.mouthSiding(Mouth(0.02f, 0.2f), 0.09f);
    ASSERT_TRUE(this->copy.mouthTaken());
    EXPECT_EQ(this->copy.mouth(Mouth(0.05f, 0.2f), 0.09f), 0); // 0.0625
    EXPECT_TRUE(this->copy.mouthTaken());
    EXPECT_EQ(this->copy.mouth(Mouth(0.08f, 0.2f), 0.09f), 1); // 0.16
    EXPECT_FALSE(this->copy.mouthTaken());
}

// --- Mouth-opening ratio ----------------------------------------------------------------------

TYPED_TEST(ActionChecks, MouthRatioCases)
{
    // 0.1 squared over 0.2 squared: 0.01 / 0.04 = 0.25.
    EXPECT_FLOAT_EQ(this->copy.ratio(Mouth(0.1f, 0.2f)), 0.25f);
    // Corners on one spot: the tiny constant keeps it finite, opening^2 x 1e10.
    EXPECT_NEAR(this->copy.ratio(Mouth(0.1f, 0.0f)), 1e8f, 1e8f * 1e-5f);
    // No opening and no width give exactly 0, not a NaN.
    EXPECT_EQ(this->copy.ratio(Mouth(0.0f, 0.0f)), 0.0f);
    // Only the first 42 values are read (the runner passes everything after element 6).
    std::vector<float> longer = Mouth(0.1f, 0.2f);
    // Zeros padded out to 91 values must leave the ratio unchanged.
    longer.resize(91, 0.0f);
    EXPECT_FLOAT_EQ(this->copy.ratio(longer), 0.25f);
}

TYPED_TEST(ActionChecks, MouthRatioDoesNotChangeWithTheFaceSize)
{
    const std::vector<float> face = Mouth(0.03f, 0.17f, 0.48f, 0.63f);
    const float ratio = this->copy.ratio(face);
    struct Scaling {
        float factor, cx, cy;
    };
    // Scaling every point by f about any centre multiplies the opening and the width alike, so f
    // squared cancels in the quotient; the relative tolerance of 1e-4 covers float rounding.
    const Scaling scalings[] = {{0.5f, 0.0f, 0.0f}, {2.0f, 0.5f, 0.5f}, {1.7f, 0.3f, 0.9f}, {0.25f, 1.0f, 0.0f}};
    for (const Scaling& s : scalings) {
        SCOPED_TRACE(s.factor);
        std::vector<float> scaled = face;
        for (size_t k = 0; k < scaled.size(); k += 2) {
            scaled[k] = s.cx + (scaled[k] - s.cx) * s.factor;
            scaled[k + 1] = s.cy + (scaled[k + 1] - s.cy) * s.factor;
        }
        EXPECT_NEAR(this->copy.ratio(scaled), ratio, ratio * 1e-4f);
    }
}

// --- Face-crop boxes --------------------------------------------------------------------------

TYPED_TEST(ActionChecks, FaceBoxesForTheHeadPoseCrop)
{
    // Record 0 is 0 here just as in Faces; the rest differs only by being -1 instead of 0.5 with a
    // box, and that gives a result of 0.
    std::vector<float> noFace(kRecord, -1.0f);
    noFace[0] = 0.0f;
    struct Case {
        const char* name;
        std::vector<float> faces;
        int result;
        std::vector<float> boxes;
    };
    // At scale 2.2 a box 0.2 wide grows to 0.44 about its centre: 0.5 gives 0.28 to 0.72, and 0.1
    // gives -0.12 to 0.32, clamped to 0; an inverted box yields the whole frame, and two faces
    // give four values each, in record order.
    const Case cases[] = {
        {"no-face record", noFace, 0, {}},
        {"fewer than one record", std::vector<float>(48, 0.5f), 1, {}},
        {"centred face", Faces({{0.4f, 0.4f, 0.6f, 0.6f}}), 1, {0.28f, 0.28f, 0.72f, 0.72f}},
        {"face at the left edge", Faces({{0.0f, 0.4f, 0.2f, 0.6f}}), 1, {0.0f, 0.28f, 0.32f, 0.72f}},
        {"inverted box gives the whole frame", Faces({{0.6f, 0.4f, 0.4f, 0.6f}}), 1, {0.0f, 0.0f, 1.0f, 1.0f}},
        {"two faces",
         Faces({{0.4f, 0.4f, 0.6f, 0.6f}, {0.0f, 0.4f, 0.2f, 0.6f}}),
         1,
         {0.28f, 0.28f, 0.72f, 0.72f, 0.0f, 0.28f, 0.32f, 0.72f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value left in beforehand shows that the boxes replace the vector's contents rather
        // than being appended.
        std::vector<float> boxes{9.0f}; // replaced
        EXPECT_EQ(this->copy.faceBoxes(c.faces, &boxes, 2.2f), c.result);
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t k = 0; k < boxes.size(); ++k) {
            EXPECT_NEAR(boxes[k], c.boxes[k], 1e-6f) << "value " << k;
        }
    }
}

} // namespace
