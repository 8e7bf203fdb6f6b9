// Our generated liveness models on Arm NN, fed with painted scenes: the outputs match the
// reference computation, follow the painted face state, decode into the expected face records,
// and the painted frames pass the engine's brightness and sharpness gates.

#include "NVLivenessSDK/BlurDegree.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/RC4.hpp"
#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"
#include "NVLivenessSDK/lib/detection_out_liveness.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "tools/LivenessScene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using ombrix::tools::LivenessFace;
using ombrix::tools::LivenessScene;

// The width passed to keyPointSpan for both the decoded and the painted keypoints, so the two
// spans are measured against the same screen width and can be compared directly.
constexpr float kScreenWidth = 375.0f;

// One generated model from the build tree's bundle, deciphered in memory and ready to invoke.
class Model {
public:
    // Reads the named file from the bundle's models folder, deciphers it in place with RC4 keyed
    // by NVLivenessSettings::modelKey(), builds the flat-buffer model and an interpreter from
    // those bytes, and allocates its tensors. Each step that fails returns early with interpreter_
    // left null, and ready() reports that.
    explicit Model(const std::string& name)
    {
        std::ifstream in(std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/models/" + name, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string key = NVLivenessSettings::modelKey();
        rc4_state state;
        RC4_setup(&state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
        // Input and output are the same buffer, so bytes_ holds the deciphered model from here on.
        // bytes_ is declared before model_ and interpreter_, so it lives as long as the Model and
        // is destroyed after both of them.
        RC4_crypt(&state, bytes_.data(), bytes_.data(), static_cast<int>(bytes_.size()));
        model_ = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
        if (!model_) return;
        tflite::ops::builtin::BuiltinOpResolver resolver;
        if (tflite::InterpreterBuilder(*model_, resolver)(&interpreter_) != kTfLiteOk) return;
        // An allocation failure drops the interpreter, so a model that cannot allocate its tensors
        // reads as not ready, the same as one that failed to load.
        if (interpreter_->AllocateTensors() != kTfLiteOk) interpreter_.reset();
    }

    // True only when the file loaded, the interpreter was built and its tensors were allocated.
    bool ready() const { return interpreter_ != nullptr; }

    // Runs the model on `input` and returns its outputs, in order.
    std::vector<std::vector<float>> run(const std::vector<float>& input)
    {
        // Requires ready(); the fixture's SetUp asserts this before any test calls run().
        auto& it = *interpreter_;
        float* in = it.typed_tensor<float>(it.inputs()[0]);
        // The input must have exactly as many floats as the model's first input tensor; a mismatch
        // fails the current test.
        EXPECT_EQ(tflite::NumElements(it.tensor(it.inputs()[0])), input.size());
        std::copy(input.begin(), input.end(), in);
        EXPECT_EQ(it.Invoke(), kTfLiteOk);
        std::vector<std::vector<float>> outputs;
        // Outputs are copied in the interpreter's output order, each into its own vector of
        // NumElements floats; the tests rely on that order, for example face outputs 0 to 3 being
        // boxes, keypoints, scores and priors.
        for (int index : it.outputs()) {
            const float* out = it.typed_tensor<float>(index);
            outputs.emplace_back(out, out + tflite::NumElements(it.tensor(index)));
        }
        return outputs;
    }

private:
    std::vector<uint8_t> bytes_;
    std::unique_ptr<tflite::FlatBufferModel> model_;
    std::unique_ptr<tflite::Interpreter> interpreter_;
};

// name is the label each test passes to SCOPED_TRACE, so a failure shows which painted scene
// caused it.
struct NamedScene {
    const char* name;
    LivenessScene scene;
};

// Takes the scene by value, applies change to every face in it and returns the copy. For twoFaces
// both faces change, so a single call to with opens both mouths.
LivenessScene with(LivenessScene scene, void (*change)(LivenessFace&))
{
    for (auto& f : scene.faces) change(f);
    return scene;
}

// The sixteen scenes that every scene-based test loops over: no face, one or two faces, eye, mouth
// and head-pose changes, a second tone, a landscape frame and the two lighting extremes.
std::vector<NamedScene> scenes()
{
    LivenessScene offCentre = LivenessScene::singleFace();
    // Replaces the whole face with an aggregate written in LivenessFace's member order rather than
    // editing single fields.
    offCentre.faces[0] = {LivenessFace::Tone::Primary, 0.42f, 0.46f, 0.45f, 0.42f, true, 0.0f, 0.0f, 0.0f};
    // A single face painted in the secondary tone, so only anchor slot 1 should fire and slot 0
    // should stay empty.
    LivenessScene secondary = with(LivenessScene::singleFace(), [](LivenessFace& f) { f.tone = LivenessFace::Tone::Secondary; });
    LivenessScene landscape = LivenessScene::singleFace();
    // A 640x480 frame with the face resized; because its width is 640, the key-point span range
    // check in the decoding test, which applies only to frames 480 wide, skips this scene.
    landscape.width = 640;
    landscape.height = 480;
    landscape.faces[0].width = 0.4f;
    landscape.faces[0].height = 0.6f;
    LivenessScene dark = LivenessScene::singleFace();
    // The dark and bright scenes exist for the brightness gate test, which expects levels at or
    // below 49 and at or above 251 for them.
    dark.light = LivenessScene::Light::TooDark;
    LivenessScene bright = LivenessScene::singleFace();
    bright.light = LivenessScene::Light::TooBright;
    return {
        {"no face", LivenessScene::empty()},
        {"frontal face", LivenessScene::singleFace()},
        {"two faces", LivenessScene::twoFaces()},
        {"eyes closed", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.eyesOpen = false; })},
        {"mouth open", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.mouthOpen = 1.0f; })},
        {"mouth half open", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.mouthOpen = 0.5f; })},
        {"yaw right 25", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.yaw = 25.0f; })},
        {"yaw left 25", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.yaw = -25.0f; })},
        {"pitch down 20", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.pitch = 20.0f; })},
        {"pitch up 20", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.pitch = -20.0f; })},
        {"turned and nodding", with(LivenessScene::singleFace(), [](LivenessFace& f) { f.yaw = -12.0f; f.pitch = 9.0f; })},
        {"smaller face off centre", offCentre},
        {"secondary tone alone", secondary},
        {"landscape frame", landscape},
        {"too dark", dark},
        {"too bright", bright},
    };
}

// Loads the face, head-pose and eye models once for the whole suite and shares them across all
// tests; SetUp then fails each test early if any of the three is not ready.
class GeneratedModels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Raw pointers owned by the suite: created here and deleted in TearDownTestSuite.
        face_ = new Model("liveness_face.model");
        pose_ = new Model("liveness_headpose.model");
        eye_ = new Model("liveness_eye.model");
    }
    static void TearDownTestSuite()
    {
        delete face_;
        delete pose_;
        delete eye_;
    }
    // Without this assertion, run() would dereference a null interpreter on a model that failed to
    // load.
    void SetUp() override { ASSERT_TRUE(face_->ready() && pose_->ready() && eye_->ready()); }

    static Model* face_;
    static Model* pose_;
    static Model* eye_;
};

Model* GeneratedModels::face_ = nullptr;
Model* GeneratedModels::pose_ = nullptr;
Model* GeneratedModels::eye_ = nullptr;

// Returns the largest absolute element-wise difference. A size mismatch is recorded as a failure
// and only the common prefix is compared; two empty vectors give 0.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    float d = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// For every scene, compares each Arm NN output against the reference values the scene computes for
// the same input, with a looser bound on the keypoints, scores and priors than on the boxes.
TEST_F(GeneratedModels, ArmNNOutputsMatchTheReference)
{
    for (const auto& [name, scene] : scenes()) {
        SCOPED_TRACE(name);
        // modelRun supplies each model's input together with the reference outputs those inputs
        // should produce.
        auto run = scene.modelRun();
        auto face = face_->run(run.faceInput);
        ASSERT_EQ(face.size(), 4u);
        EXPECT_LT(maxDifference(face[0], run.face.boxes), 1e-4f);
        EXPECT_LT(maxDifference(face[1], run.face.keypoints), 1e-3f);
        EXPECT_LT(maxDifference(face[2], run.face.scores), 1e-3f);
        EXPECT_LT(maxDifference(face[3], run.face.priors), 1e-3f);
        // An empty head-pose input means the scene cut no face crop, so the head-pose model is not
        // run for it.
        if (!run.headPoseInput.empty()) {
            auto pose = pose_->run(run.headPoseInput)[0];
            ASSERT_EQ(pose.size(), 3u);
            // Head pose is compared within 0.05, much looser than the face and eye outputs; the
            // reference pose is copied into a vector so maxDifference can take it.
            EXPECT_LT(maxDifference(pose, {run.headPose.begin(), run.headPose.end()}), 0.05f);
        }
        // Pairs of pointers link each eye crop to its reference output; an eye crop the scene did
        // not cut is skipped.
        for (auto [input, expected] : {std::pair{&run.eyeInputA, &run.eyeA}, std::pair{&run.eyeInputB, &run.eyeB}}) {
            if (input->empty()) continue;
            EXPECT_LT(maxDifference(eye_->run(*input)[0], {expected->begin(), expected->end()}), 1e-4f);
        }
    }
}

// Checks that the outputs track what was painted: which anchor slot fires, where its prior lies
// and how big it is, the lip distance, the head pose and the eye state.
TEST_F(GeneratedModels, OutputsFollowThePaintedState)
{
    for (const auto& [name, scene] : scenes()) {
        SCOPED_TRACE(name);
        auto run = scene.modelRun();
        auto face = face_->run(run.faceInput);
        const auto& scores = face[2];
        const auto& priors = face[3];
        auto expected = scene.expectation();

        // Which slots see a face: anchor 0 the primary tone, anchor 1 the secondary tone.
        bool primary = false, secondary = false;
        // expected holds one entry per painted face, in the same order as scene.faces, so each
        // face's tone decides which slot must fire.
        for (size_t i = 0; i < expected.size(); ++i) {
            (scene.faces[i].tone == LivenessFace::Tone::Primary ? primary : secondary) = true;
        }
        // Scores come in pairs per anchor and the face score of anchor a is scores[2a+1], so slot
        // 0 is scores[1] and slot 1 is scores[3]. A present face must exceed 0.99, and the checks
        // below require an absent one to fall under 0.01, which leaves no value in between.
        EXPECT_EQ(scores[1] > 0.99f, primary) << scores[1];
        EXPECT_EQ(scores[3] > 0.99f, secondary) << scores[3];
        if (!primary) {
            EXPECT_LT(scores[1], 0.01f);
        }
        if (!secondary) {
            EXPECT_LT(scores[3], 0.01f);
        }
        float best = 0.0f;
        // Anchors 2 to 539 (anchor 2 is scores[5]) must all score exactly 0; together with slots 0
        // and 1 that makes 540 anchors, the count the decoder is given.
        for (size_t a = 2; a < 540; ++a) best = std::max(best, scores[2 * a + 1]);
        EXPECT_EQ(best, 0.0f) << "an empty anchor scores a face";

        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& e = expected[i];
            // The slot follows the tone, not the face's position in the list.
            size_t slot = scene.faces[i].tone == LivenessFace::Tone::Primary ? 0 : 1;
            // Priors are 4 floats per anchor, read as y-centre, x-centre, height and width, while
            // the expected box is x0, y0, x1, y1. The sizes are allowed 0.013, just over one
            // sample of 1/80 = 0.0125.
            const float* p = &priors[4 * slot];
            // Within the model's sampling: half a sample (1/80) for a centre, one for a size.
            EXPECT_NEAR(p[1], (e.box[0] + e.box[2]) / 2, 0.007f) << "centre x";
            EXPECT_NEAR(p[0], (e.box[1] + e.box[3]) / 2, 0.007f) << "centre y";
            EXPECT_NEAR(p[3], e.box[2] - e.box[0], 0.013f) << "width";
            EXPECT_NEAR(p[2], e.box[3] - e.box[1], 0.013f) << "height";
            // Lips 13 and 15 apart by (lip gap + opening) face heights.
            const float* kp = &face[1][42 * slot];
            // Values 26 and 30 of the slot's 42 keypoint values differ by a fraction of the face
            // height, so multiplying by the prior's height p[2] converts the difference into frame
            // units. For a face 0.45 wide with a mouth ratio of 0.25, the expected distance is 0.5
            // * 0.4 * 0.45 = 0.09.
            float lips = (kp[30] - kp[26]) * p[2];
            EXPECT_NEAR(lips, std::sqrt(e.mouthRatio) * 0.4f * (e.box[2] - e.box[0]), 0.01f) << "lip distance";
        }
        // Head pose and eye checks need a single face, so scenes with no face or two faces stop
        // here.
        if (expected.size() != 1) continue;

        // A single face: head pose and both eyes, on the crops the runner cuts.
        const auto& e = expected[0];
        ASSERT_FALSE(run.headPoseInput.empty());
        auto pose = pose_->run(run.headPoseInput)[0];
        // Each angle must be within 3 degrees; the sign checks below still apply to small angles,
        // so yaw 25 requires pose[0] > 0 and pitch -20 requires pose[1] < 0.
        EXPECT_NEAR(pose[0], e.yaw, 3.0f) << "yaw";
        EXPECT_NEAR(pose[1], e.pitch, 3.0f) << "pitch";
        if (e.yaw != 0.0f) {
            EXPECT_EQ(pose[0] > 0, e.yaw > 0) << "yaw sign";
        }
        if (e.pitch != 0.0f) {
            EXPECT_EQ(pose[1] > 0, e.pitch > 0) << "pitch sign";
        }
        // Both eye crops must exist for a single face. eye[0] is read as the open score and eye[1]
        // as the closed one, and whichever matches the painted state must exceed 0.999.
        for (const auto* input : {&run.eyeInputA, &run.eyeInputB}) {
            ASSERT_FALSE(input->empty());
            auto eye = eye_->run(*input)[0];
            EXPECT_GT(e.eyesOpen ? eye[0] : eye[1], 0.999f) << "open " << eye[0] << ", closed " << eye[1];
        }
    }
}

// Decodes the face outputs with DetectionOutLiveness over 540 anchors at a 0.25 threshold and
// compares the decoded records with the painted faces. Each record is 49 floats: a flag at 1, the
// box at 3 to 6 and 42 keypoint values at 7 to 48.
TEST_F(GeneratedModels, DecodedFaceRecordsMatchThePaintedFaces)
{
    for (const auto& [name, scene] : scenes()) {
        SCOPED_TRACE(name);
        auto run = scene.modelRun();
        auto outputs = face_->run(run.faceInput);
        std::vector<float> records;
        DetectionOutLiveness decoder;
        decoder.DetectionOutputliveness(outputs, &records, 540, 0.25f);
        auto expected = scene.expectation();

        // With no face, the decoder still emits one 49-value record, marked by -1 at index 1.
        if (expected.empty()) {
            ASSERT_EQ(records.size(), 49u);
            EXPECT_EQ(records[1], -1.0f);
            continue;
        }
        ASSERT_EQ(records.size(), 49u * expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            const float* rec = &records[49 * r];
            // Records come in slot order: the primary face first.
            const auto& e = expected[scene.faces.size() == 2 ? r : 0];
            EXPECT_EQ(rec[1], 1.0f);
            // Both the boxes and the keypoints get the 0.013 size tolerance used for the priors.
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(rec[3 + k], e.box[static_cast<size_t>(k)], 0.013f) << "box " << k;
            for (int k = 0; k < 42; ++k) EXPECT_NEAR(rec[7 + k], e.keypoints[static_cast<size_t>(k)], 0.013f) << "key value " << k;
        }
        if (expected.size() != 1) continue;

        // The one face passes the runner's placement tests and keeps its mouth ratio.
        const float* rec = records.data();
        // Copies the painted expectation but replaces its keypoints with the decoded ones, so
        // keyPointSpan measures the decoded points with the same box and everything else
        // unchanged.
        LivenessScene::FaceExpectation decoded = expected[0];
        std::copy(rec + 7, rec + 49, decoded.keypoints.begin());
        float span = decoded.keyPointSpan(kScreenWidth);
        EXPECT_NEAR(span, expected[0].keyPointSpan(kScreenWidth), 2.0f);
        // Only frames 480 wide carry the runner's span range, 65 to 102; the 640-wide landscape
        // frame is left out.
        if (scene.width == 480) {
            EXPECT_GT(span, 65.0f);
            EXPECT_LT(span, 102.0f);
        }
        // The box must keep a 0.1 margin on every side, and keypoints 6, 9 and 15 must stay within
        // 0.02 to 0.95 in both coordinates.
        EXPECT_GE(rec[3], 0.1f);
        EXPECT_GE(rec[4], 0.1f);
        EXPECT_LE(rec[5], 0.9f);
        EXPECT_LE(rec[6], 0.9f);
        for (int k : {6, 9, 15}) {
            for (int c = 0; c < 2; ++c) {
                EXPECT_GE(rec[7 + 2 * k + c], 0.02f) << k;
                EXPECT_LE(rec[7 + 2 * k + c], 0.95f) << k;
            }
        }
        // The mouth ratio is computed from the decoded keypoints, and the tolerance is 8% of the
        // expected ratio plus 0.015: 0.095 for a ratio of 1.0 and 0.015 for a ratio of 0.
        float ratio = livnessSDK::getOpenMouthDegrees(std::vector<float>(rec + 7, rec + 49));
        EXPECT_NEAR(ratio, expected[0].mouthRatio, 0.08f * expected[0].mouthRatio + 0.015f);

        // The face crop the scene cut for the head-pose model is the runner's crop of this record.
        std::vector<float> box;
        // The runner turns the record into a head-pose box with a 2.2 factor and returns 1 on
        // success. Its four fractional coordinates are scaled by the frame size and truncated to
        // pixels, and cutting that crop and running rawInput64 on it must reproduce the scene's
        // head-pose input exactly.
        ASSERT_EQ(livnessSDK::HeadPoseEstimationInputProcessing(std::vector<float>(rec, rec + 49), &box, 2.2f), 1);
        ASSERT_EQ(box.size(), 4u);
        float W = static_cast<float>(scene.width), H = static_cast<float>(scene.height);
        int x0 = static_cast<int>(box[0] * W), y0 = static_cast<int>(box[1] * H);
        int x1 = static_cast<int>(box[2] * W), y1 = static_cast<int>(box[3] * H);
        auto crop = LivenessScene::crop(run.frame, scene.width, scene.height, x1 - x0, y1 - y0, x0, y0);
        EXPECT_EQ(ombrix::tools::LivenessModelReference::rawInput64(crop.data(), x1 - x0, y1 - y0), run.headPoseInput);
    }
}

// Measures the mouth ratio, yaw and pitch on a resting face and on three changed faces, and checks
// that each action moves its measure past the threshold it is compared with.
TEST_F(GeneratedModels, ActionsChangeTheOutputsBeyondTheThresholds)
{
    // The strictest complexity row asks for a mouth change above 0.5, a pitch change above 17
    // degrees and a yaw change above 17 degrees; blinks need both scores above 0.6.
    auto measure = [&](void (*change)(LivenessFace&)) {
        // Assumes a single face, so that records[7..49) holds the face's keypoints and a head-pose
        // crop exists.
        auto run = with(LivenessScene::singleFace(), change).modelRun();
        auto outputs = face_->run(run.faceInput);
        std::vector<float> records;
        DetectionOutLiveness().DetectionOutputliveness(outputs, &records, 540, 0.25f);
        auto pose = pose_->run(run.headPoseInput)[0];
        return std::array<float, 3>{livnessSDK::getOpenMouthDegrees(std::vector<float>(records.begin() + 7, records.begin() + 49)),
            pose[0], pose[1]};
    };
    auto rest = measure([](LivenessFace&) {});
    auto open = measure([](LivenessFace& f) { f.mouthOpen = 1.0f; });
    auto right = measure([](LivenessFace& f) { f.yaw = 25.0f; });
    // Pitch is painted at 22 degrees here, not the 20 of the scene list, and the pitch change must
    // still exceed 17.
    auto down = measure([](LivenessFace& f) { f.pitch = 22.0f; });
    EXPECT_GT(open[0] - rest[0], 0.5f);
    EXPECT_GT(right[1] - rest[1], 17.0f);
    EXPECT_GT(down[2] - rest[2], 17.0f);
    // The resting face must read within 3 degrees of zero on both angles, so the action
    // differences above come from the action and not from a resting offset.
    EXPECT_LT(std::fabs(rest[1]), 3.0f);
    EXPECT_LT(std::fabs(rest[2]), 3.0f);
}

// The engine's brightness: the running total truncated after every pixel, columns first.
int brightness(const std::vector<uint8_t>& bgr, int width, int height)
{
    // Because the total is truncated after every pixel, fractional parts are lost as it grows: two
    // pixels each adding 10.6 give 10, then 20 (truncated from 20.6), and an average of 10, not
    // 10.6.
    long total = 0;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            // Pixels are stored row-major with 3 bytes each, but the loops walk column by column,
            // x in the outer loop.
            const uint8_t* p = &bgr[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            total = static_cast<long>(static_cast<double>(total) + 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        }
    }
    // Integer division of the truncated total by the pixel count gives the level that the gates
    // compare.
    return static_cast<int>(total / (static_cast<long>(width) * height));
}

// Every scene's painted frame must have the size its dimensions imply and a brightness level that
// matches its light setting. Normal frames must also score below 8.5/2 on the degree function.
TEST(LivenessScenePainter, FramesPassTheBrightnessAndSharpnessGates)
{
    for (const auto& [name, scene] : scenes()) {
        SCOPED_TRACE(name);
        auto bgr = scene.paintBGR();
        ASSERT_EQ(bgr.size(), static_cast<size_t>(scene.width) * static_cast<size_t>(scene.height) * 3);
        int level = brightness(bgr, scene.width, scene.height);
        switch (scene.light) {
        case LivenessScene::Light::Normal:
            EXPECT_GE(level, 60);
            EXPECT_LE(level, 240);
            EXPECT_LT(cv_sdk_detector_finance_idcard_get_image_num_for_degree(bgr.data(), scene.width, scene.height), 8.5 / 2);
            break;
        case LivenessScene::Light::TooDark: EXPECT_LE(level, 49); break;
        case LivenessScene::Light::TooBright: EXPECT_GE(level, 251); break;
        }
        auto run = scene.modelRun();
        // Only lit scenes that have a head-pose crop, which means a single face, also check the
        // face region itself, cut from the expected box truncated to pixels, against 9.0/2.
        if (!run.headPoseInput.empty() && scene.light == LivenessScene::Light::Normal) {
            auto e = scene.expectation()[0];
            int x0 = static_cast<int>(e.box[0] * static_cast<float>(scene.width));
            int y0 = static_cast<int>(e.box[1] * static_cast<float>(scene.height));
            int w = static_cast<int>((e.box[2] - e.box[0]) * static_cast<float>(scene.width));
            int h = static_cast<int>((e.box[3] - e.box[1]) * static_cast<float>(scene.height));
            auto crop = LivenessScene::crop(bgr, scene.width, scene.height, w, h, x0, y0);
            EXPECT_LT(cv_sdk_detector_finance_idcard_get_image_num_for_degree(crop.data(), w, h), 9.0 / 2);
        }
    }
}

TEST(LivenessScenePainter, CameraFramesAreTheFrameBuffersWithOpaqueAlpha)
{
    // Both faces get a mouth opening of 0.7, because with applies the change to every face.
    auto scene = with(LivenessScene::twoFaces(), [](LivenessFace& f) { f.mouthOpen = 0.7f; });
    auto bgra = scene.paintBGRA();
    ASSERT_EQ(bgra.size(), 480u * 640u * 4u);
    // Every fourth byte, starting at index 3, is the alpha byte and must be 255.
    for (size_t i = 3; i < bgra.size(); i += 4) ASSERT_EQ(bgra[i], 255) << i;
    // Dropping the alpha bytes must give exactly the BGR painting of the same scene.
    EXPECT_EQ(LivenessScene::toBGR(bgra), scene.paintBGR());
    // The painted skin is where the layout puts it: the centre pixel of the left face.
    const auto& skin = ombrix::tools::LivenessModelDesign::kPrimary.skin;
    // Row int(0.5 * 640 + 10) = 330 and column int(0.27 * 480 - 30) = int(99.6) = 99 in a frame
    // 480 wide, with 4 bytes per pixel; the channels follow in B, G, R order.
    size_t centre = (static_cast<size_t>(0.5f * 640 + 10) * 480 + static_cast<size_t>(0.27f * 480 - 30)) * 4;
    EXPECT_EQ(bgra[centre], skin.b);
    EXPECT_EQ(bgra[centre + 1], skin.g);
    EXPECT_EQ(bgra[centre + 2], skin.r);
}

} // namespace
