// The model runner on Arm NN with the generated models from the build tree's liveness bundle:
// registration (bundle, bare names, unusable files, repeated registration, interpreters that
// cannot be built), per-frame recognition of painted frames (face gate, anti-spoofing capture,
// the four actions, evidence images, resets), and the crop, input and image operations.

#include "NVLivenessSDK/BlurDegree.hpp"
#include "NVLivenessSDK/NVLivenessSDKDetector.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/RC4.hpp"
#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/UI/Screen.hpp"
#include "tools/LivenessModelBuilder.hpp"
#include "tools/LivenessModelReference.hpp"
#include "tools/LivenessScene.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ombrix::Log;
using ombrix::tools::LivenessFace;
using ombrix::tools::LivenessModelBuilder;
using ombrix::tools::LivenessScene;

// Bundle folder of the build tree, given as a compile definition; tests read its enciphered models
// from the "models" folder below it and pass it whole to runners, whose model paths are built from
// it.
const std::string kBundle = OMBRIX_LIVENESS_BUNDLE_DIR;
// The value tempMouth holds while no mouth reference is stored: after registration,
// resetActionState and restartDetector, and while the anti-spoofing capture is missing.
constexpr float kFloatMax = std::numeric_limits<float>::max();

// Motions of the runner.
constexpr int32_t kNone = -1, kBlink = 0, kMouth = 1, kShake = 2, kNod = 3;

// --- Helpers -----------------------------------------------------------------------------------

class Recorder : public NVLivenessSDKDetectorDelegate {
public:
    // One delegate call. Records hold 49 floats per decoded face (98 for two faces), and facePose
    // is the flag the runner passed with them.
    struct Report {
        std::vector<float> records;
        bool facePose;
    };
    // Reports are kept in call order, because one frame can report more than once (the capture
    // step, then the action), and the tests compare the whole sequence of flags.
    void NVLivenessSDKDetectorDidDetector(std::vector<float> records, bool facePose) override
    {
        reports.push_back({std::move(records), facePose});
    }
    // Copies the three numbers out as doubles, so each call's values stay as they were even if the
    // runner later changes the array it passed. The tests read index 0 as yaw and index 1 as
    // pitch.
    void nvLivenessDetetorTop3(std::shared_ptr<ombrix::MutableArray<ombrix::Number>> top3) override
    {
        std::vector<double> values;
        for (const auto& n : *top3) values.push_back(n->doubleValue());
        top3s.push_back(values);
    }
    // The facePose flags of all reports, in call order. Tests compare this against an expected
    // vector, so both a missing report and an extra one fail.
    std::vector<bool> poses() const
    {
        std::vector<bool> p;
        for (const auto& r : reports) p.push_back(r.facePose);
        return p;
    }
    std::vector<Report> reports;
    std::vector<std::vector<double>> top3s;
};

// A single-face scene whose one face the caller may alter before painting. With no change it is
// the default frontal face with open eyes, which the tests treat as passing every check.
LivenessScene face(const std::function<void(LivenessFace&)>& change = nullptr)
{
    LivenessScene scene = LivenessScene::singleFace();
    if (change) change(scene.faces[0]);
    return scene;
}

// Reads the whole file as bytes. A missing file leaves the stream failed, so both iterators
// compare equal and the result is empty.
std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent folders are created first and the file is truncated, so writing over a model replaces it
// wholly. An empty vector leaves an empty file, which is one of the damaged-model cases.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// RC4 is symmetric, so one call both enciphers and deciphers. The tests use it to make a model
// under another key and to decipher the bundle's eye model with modelKey. The vector is taken by
// value and changed in place.
std::vector<uint8_t> encipher(std::vector<uint8_t> bytes, const std::string& key)
{
    rc4_state state;
    RC4_setup(&state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    RC4_crypt(&state, bytes.data(), bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// The bytes of a model exactly as they lie in the build tree's bundle, still enciphered. Empty if
// the file is absent.
std::vector<uint8_t> bundleModel(const char* file) { return readFile(fs::path(kBundle) / "models" / file); }

// A scratch folder of the test's own, removed afterwards.
class ScratchDir {
public:
    // The folder name joins the process id and a per-process counter, so two scratch folders in
    // one run, or two test processes running side by side, never share a folder.
    ScratchDir()
    {
        static int counter = 0;
        path_ = fs::temp_directory_path() / ("detector_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    // Errors are collected in the error code rather than thrown, so a destructor that fails to
    // remove the folder never throws while the stack unwinds.
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A liveness bundle folder holding the three model files given.
void writeBundle(const fs::path& bundle, const std::vector<uint8_t>& faceModel, const std::vector<uint8_t>& headPose,
    const std::vector<uint8_t>& eye)
{
    // These three relative paths are the ones the runner's path getters report for a bundle, so a
    // scratch bundle written here is read like the build tree's.
    writeFile(bundle / "models" / "liveness_face.model", faceModel);
    writeFile(bundle / "models" / "liveness_headpose.model", headPose);
    writeFile(bundle / "models" / "liveness_eye.model", eye);
}

// The decoder's records for a painted frame, from the reference outputs of the face model.
std::vector<float> referenceRecords(const LivenessScene& scene)
{
    // The scene's reference outputs of the face model are decoded with the same decoder into the
    // flat record layout the runner reports: a face's box at floats 3 to 6 and key point k at 7 +
    // 2k (x) and 8 + 2k (y).
    auto run = scene.modelRun();
    std::vector<float> records;
    DetectionOutLiveness().DetectionOutputliveness({run.face.boxes, run.face.keypoints, run.face.scores, run.face.priors},
        &records, 540, 0.25f);
    return records;
}

// The eye model's answer (open, closed) for one 64 x 64 input, from an interpreter of our own
// over the bundle's eye model: the same engine and model as the runner's, so the same floats.
std::optional<std::array<float, 2>> eyeModelAnswer(const std::vector<float>& input)
{
    // The bundle's model is enciphered with modelKey, so passing it through RC4 with that key
    // again yields the plain model the engine reads.
    const auto bytes = encipher(bundleModel("liveness_eye.model"), NVLivenessSettings::modelKey());
    auto model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size(),
        tflite::DefaultErrorReporter());
    // Failures give nullopt rather than asserting here, so the calling test reports them with its
    // own message.
    if (!model) return std::nullopt;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    std::unique_ptr<tflite::Interpreter> interpreter;
    tflite::InterpreterBuilder(*model, resolver)(&interpreter);
    // The input must be exactly 64 x 64 x 3 floats, the size of the eye crops the scene's
    // reference run gives; any other size gives nullopt.
    if (!interpreter || interpreter->AllocateTensors() != kTfLiteOk || input.size() != 64 * 64 * 3) return std::nullopt;
    // The floats go into the first input tensor. Of the output, the first two floats are read as
    // (open, closed), which the callers pick by index 0 for open and 1 for closed.
    std::copy(input.begin(), input.end(), interpreter->typed_tensor<float>(interpreter->inputs()[0]));
    if (interpreter->Invoke() != kTfLiteOk) return std::nullopt;
    const float* out = interpreter->typed_tensor<float>(interpreter->outputs()[0]);
    return std::array<float, 2>{out[0], out[1]};
}

// Turns packed b, g, r triples into r, g, b, 255 quadruples, the layout of the runner's opaque
// images. For example, the bytes 1, 2, 3 become 3, 2, 1, 255. A trailing partial triple is not
// handled.
std::vector<uint8_t> rgbaOf(const std::vector<uint8_t>& bgr)
{
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < bgr.size(); i += 3) rgba.insert(rgba.end(), {bgr[i + 2], bgr[i + 1], bgr[i], 255});
    return rgba;
}

// A registered runner with the complexity-1 thresholds, reporting to a recorder.
class DetectorRunner : public ::testing::Test {
protected:
    // Every test of this fixture starts from a registered runner with empty run and action state.
    // The four thresholds are set after the resets, and a later test shows that restartDetector
    // keeps thresholds anyway.
    void SetUp() override
    {
        // One test configures the main screen's width, which scales the span of the face.
        // Resetting it here keeps every other test on the default screen, even if that test
        // stopped before its own reset.
        ombrix::Screen::mainScreen().reset();
        runner = std::make_shared<NVLivenessSDKDetector>(kBundle);
        runner->setDelegate(recorder);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
        // unregistered runner.
        ASSERT_TRUE(runner->registModel());
        runner->restartDetector();
        runner->resetActionState();
        runner->setNVMouth(0.09f);
        runner->setNVLowAndUpPitch(8.0f);
        runner->setNVYaw(12.5f);
        runner->setNVOpenEye(0.6f);
    }

    // The painted bytes are kept in lastFrame, so a test can compare a stored evidence image with
    // the exact frame passed to the runner.
    int32_t recognize(const LivenessScene& scene, int32_t motion)
    {
        lastFrame = scene.paintBGR();
        return runner->recognitionWithBuffer(lastFrame.data(), scene.width, scene.height, motion);
    }

    // Runs the frames in order and returns each frame's result.
    std::vector<int32_t> play(const std::vector<LivenessScene>& frames, int32_t motion)
    {
        std::vector<int32_t> results;
        for (const auto& f : frames) results.push_back(recognize(f, motion));
        return results;
    }

    // A null array counts as empty, because the runner's image arrays are null before
    // registration.
    static size_t count(const std::shared_ptr<NVImageArray>& array) { return array ? array->count() : 0; }

    // The image is the whole frame, pixel for pixel.
    static void expectFrameImage(const ombrix::ImageRef& image, const std::vector<uint8_t>& frame)
    {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), 480);
        EXPECT_EQ(image->height(), 640);
        EXPECT_TRUE(image->isOpaque());
        EXPECT_TRUE(image->pixels() == rgbaOf(frame)) << "the image is not the frame";
    }

    // Held by a shared pointer because setDelegate takes one, and the runner keeps reporting to it
    // for the whole test.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<NVLivenessSDKDetector> runner;
    std::vector<uint8_t> lastFrame;
};

// --- Registration ------------------------------------------------------------------------------

TEST(DetectorRegistration, BundleOfTheBuildTreeRegistersSilently)
{
    // Model paths come from the bundle path alone, before any registration, so no file is read
    // yet.
    NVLivenessSDKDetector runner(kBundle);
    EXPECT_EQ(runner.stFaceModelPath(), kBundle + "/models/liveness_face.model");
    EXPECT_EQ(runner.strHeadPoseModelPath(), kBundle + "/models/liveness_headpose.model");
    EXPECT_EQ(runner.strEyeModelPath(), kBundle + "/models/liveness_eye.model");
    EXPECT_EQ(runner.arrHackImage(), nullptr) << "nothing is made before registration";

    // Log::Capture gathers what is logged while it lives; an empty text shows that a good bundle
    // logs nothing at all.
    Log::Capture capture;
    ASSERT_TRUE(runner.registModel());
    EXPECT_TRUE(runner.faceInterpreterReady() && runner.headPoseInterpreterReady() && runner.eyeInterpreterReady());
    EXPECT_EQ(capture.text(), "");
    ASSERT_NE(runner.arrHackImage(), nullptr);
    // Registration leaves no mouth reference, shown by the maximal float.
    EXPECT_EQ(runner.tempMouth(), kFloatMax);
    EXPECT_TRUE(runner.registModelPath(nullptr, nullptr)) << "the arguments are ignored";
}

TEST(DetectorRegistration, WithoutBundlePathTheBareNamesAreRead)
{
    // An absent path and an empty path are both tried, and each leaves the runner without any
    // model path.
    for (const std::optional<std::string>& path : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        NVLivenessSDKDetector runner(path);
        EXPECT_FALSE(runner.stFaceModelPath() || runner.strHeadPoseModelPath() || runner.strEyeModelPath());

        ScratchDir dir;
        const fs::path previous = fs::current_path();
        fs::current_path(dir.path());
        {
            // No such files: each model is logged by its bare name and registration fails.
            Log::Capture capture;
            EXPECT_FALSE(runner.registModel());
            // One line per model, in the order face, head pose, eye: a model that fails does not
            // stop the runner from trying the next.
            EXPECT_EQ(capture.text(), "加载模型失败，Failed to mmap model liveness_face.\n"
                                      "加载模型失败，Failed to mmap model liveness_headpose.\n"
                                      "加载模型失败，Failed to mmap model liveness_eye.\n");
        }
        // The same names, present in the working folder, register.
        writeFile(dir.path() / "liveness_face", bundleModel("liveness_face.model"));
        writeFile(dir.path() / "liveness_headpose", bundleModel("liveness_headpose.model"));
        writeFile(dir.path() / "liveness_eye", bundleModel("liveness_eye.model"));
        EXPECT_TRUE(runner.registModel());
        fs::current_path(previous);
    }
}

TEST(DetectorRegistration, UnusableModelFilesFailRegistrationAndTheRunnerStaysSilent)
{
    // Each case damages one file of a copy of the good bundle and names the one file whose failure
    // must be logged.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage; // applied to a copy of the bundle
        const char* failedFile;
    };
    const std::vector<Case> cases = {
        {"enciphered with another key",
            [](const fs::path& b) {
                // A face model built by the tool and enciphered with a key other than modelKey, so
                // deciphering it with modelKey yields bytes the engine cannot read.
                writeFile(b / "models/liveness_face.model", encipher(LivenessModelBuilder::faceModel(), "Another-Key-1234"));
            },
            "liveness_face.model"},
        {"missing file", [](const fs::path& b) { fs::remove(b / "models/liveness_headpose.model"); }, "liveness_headpose.model"},
        {"empty file", [](const fs::path& b) { writeFile(b / "models/liveness_eye.model", {}); }, "liveness_eye.model"},
        {"not enciphered", [](const fs::path& b) { writeFile(b / "models/liveness_eye.model", LivenessModelBuilder::eyeModel()); },
            "liveness_eye.model"},
        // A pipe in place of a model would block the read for ever; it is never opened for that.
        {"pipe in place of the file",
            [](const fs::path& b) {
                fs::remove(b / "models/liveness_headpose.model");
                // ASSERT inside the lambda leaves only the lambda, but the fatal failure is still
                // recorded for the test.
                ASSERT_EQ(::mkfifo((b / "models/liveness_headpose.model").c_str(), 0600), 0);
            },
            "liveness_headpose.model"},
        // The size limit is a setting: a model one byte above it is refused unread.
        {"larger than the size limit",
            [](const fs::path& b) {
                // The limit is set to the face model's size minus one, so that file is exactly one
                // byte over the limit while the other two stay under it.
                ombrix::Settings::shared().set(NVLivenessSettings::kMaxModelBytes,
                    std::to_string(fs::file_size(b / "models/liveness_face.model") - 1));
            },
            "liveness_face.model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeBundle(dir.path(), bundleModel("liveness_face.model"), bundleModel("liveness_headpose.model"),
            bundleModel("liveness_eye.model"));
        c.damage(dir.path());

        auto recorder = std::make_shared<Recorder>();
        NVLivenessSDKDetector runner(dir.path().string());
        runner.setDelegate(recorder);
        Log::Capture capture;
        EXPECT_FALSE(runner.registModel());
        // Only the damaged file's full path is logged: the other two models of the same bundle
        // load without a message.
        EXPECT_EQ(capture.text(),
            "加载模型失败，Failed to mmap model " + (dir.path() / "models" / c.failedFile).string() + ".\n");
        // The limit goes back to its default after every case, so later cases and later tests read
        // models of any normal size.
        ombrix::Settings::shared().reset(NVLivenessSettings::kMaxModelBytes);

        // A runner without all of its models answers no frame.
        auto frame = LivenessScene::empty().paintBGR();
        // Recognition answers 0 and never reaches the delegate, even for an empty frame that a
        // registered runner would report.
        EXPECT_EQ(runner.recognitionWithBuffer(frame.data(), 480, 640, kBlink), 0);
        EXPECT_TRUE(recorder->reports.empty());
    }
}

TEST(DetectorRegistration, InterpreterThatCannotBeBuiltOrAllocatedIsNeverRun)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> faceModel;
        std::vector<uint8_t> headPoseModel;
        const char* console;
        bool faceReady, headPoseReady;
    };
    const std::string key = NVLivenessSettings::modelKey();
    const auto headPose = bundleModel("liveness_headpose.model");
    // In the first two cases the face interpreter cannot be made ready; in the third the face
    // model is fine and the head-pose interpreter fails, with nothing logged.
    const std::vector<Case> cases = {
        {"operator the engine lacks", encipher(LivenessModelBuilder::unsupportedOperatorModel(), key), headPose,
            "Failed to construct interpreter ", false, true},
        {"input of another shape", bundleModel("liveness_eye.model"), headPose, "Failed to allocate tensors!", false, true},
        // The eye model answers two floats where the head-pose model's three are read.
        {"output shorter than what is read", bundleModel("liveness_face.model"), bundleModel("liveness_eye.model"), "",
            true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeBundle(dir.path(), c.faceModel, c.headPoseModel, bundleModel("liveness_eye.model"));
        auto recorder = std::make_shared<Recorder>();
        NVLivenessSDKDetector runner(dir.path().string());
        runner.setDelegate(recorder);
        Log::Capture capture;
        // The model was read but cannot run: the bundle is unusable, and the interpreter is
        // never used.
        EXPECT_FALSE(runner.registModel());
        // The whole log text must match, so a case that expects an empty log fails on any message
        // at all.
        EXPECT_EQ(capture.text(), c.console);
        EXPECT_EQ(runner.faceInterpreterReady(), c.faceReady);
        EXPECT_EQ(runner.headPoseInterpreterReady(), c.headPoseReady);
        EXPECT_TRUE(runner.eyeInterpreterReady());

        auto frame = face().paintBGR();
        // All four motions answer 0 with a model missing, so no action path runs an interpreter
        // that is not ready.
        for (int32_t motion : {kBlink, kMouth, kShake, kNod}) {
            EXPECT_EQ(runner.recognitionWithBuffer(frame.data(), 480, 640, motion), 0);
        }
        EXPECT_TRUE(recorder->reports.empty());
        // An empty head pose shows the head-pose model never ran on any of the four frames.
        EXPECT_TRUE(runner.headPoseShake().empty()) << "no model ran";
    }
}

TEST(DetectorRegistration, RegisteringAgainReplacesTheModels)
{
    ScratchDir dir;
    const auto goodFace = bundleModel("liveness_face.model");
    writeBundle(dir.path(), goodFace, bundleModel("liveness_headpose.model"), bundleModel("liveness_eye.model"));
    auto recorder = std::make_shared<Recorder>();
    NVLivenessSDKDetector runner(dir.path().string());
    runner.setDelegate(recorder);
    auto frame = LivenessScene::empty().paintBGR();

    ASSERT_TRUE(runner.registModel());
    // A second registration over the same good files must still leave a runner that recognises
    // frames.
    ASSERT_TRUE(runner.registModel());
    // An empty frame gives one no-face report when the runner is usable, which makes the report
    // count a test of registration.
    EXPECT_EQ(runner.recognitionWithBuffer(frame.data(), 480, 640, kBlink), 0);
    EXPECT_EQ(recorder->reports.size(), 1u) << "the models registered twice still run";

    // A replacement that fails leaves no stale model behind; a good one brings the runner back.
    writeFile(dir.path() / "models/liveness_face.model", encipher(LivenessModelBuilder::faceModel(), "wrong"));
    {
        Log::Capture capture;
        // RunInferenceOnImage reloads the face model from its path; the file now holds a model
        // enciphered with the wrong key, so the reload fails. The capture keeps the failure's log
        // line out of the test output.
        EXPECT_FALSE(runner.RunInferenceOnImage(nullptr));
    }
    // After the failed reload the empty frame gives no report, so the runner did not keep the face
    // model it had before.
    EXPECT_EQ(runner.recognitionWithBuffer(frame.data(), 480, 640, kBlink), 0);
    EXPECT_EQ(recorder->reports.size(), 1u);
    writeFile(dir.path() / "models/liveness_face.model", goodFace);
    // With the good file back, a full registration restores the runner and the next empty frame
    // reports again.
    EXPECT_TRUE(runner.registModel());
    runner.recognitionWithBuffer(frame.data(), 480, 640, kBlink);
    EXPECT_EQ(recorder->reports.size(), 2u);
}

// --- Face gate ---------------------------------------------------------------------------------

TEST_F(DetectorRunner, NoMotionRunsNothing)
{
    // With no motion the frame is not processed: no report, no head pose, no capture and no log
    // line.
    Log::Capture capture;
    EXPECT_EQ(recognize(face(), kNone), 0);
    EXPECT_TRUE(recorder->reports.empty());
    EXPECT_TRUE(runner->headPoseShake().empty());
    EXPECT_EQ(count(runner->arrHackImage()), 0u);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(DetectorRunner, FaceGateReportsAndSilentEnds)
{
    struct Case {
        const char* name;
        LivenessScene scene;
        int32_t motion;
        std::vector<bool> reports; // facePose of each report, in order
        size_t recordFloats;       // of the reports
    };
    // A face outside the span range (45 and 105 here) or a missing or second face gives one report
    // and ends the frame. A box near an edge ends it with no report. A turned or raised head is
    // reported with a false flag for blink and mouth, which capture first, but not for shake,
    // which does not.
    const std::vector<Case> cases = {
        {"no face", LivenessScene::empty(), kMouth, {true}, 49},
        {"two faces", LivenessScene::twoFaces(), kNod, {true}, 98},
        {"two faces while blinking", LivenessScene::twoFaces(), kBlink, {true}, 98},
        {"face too small (span 45)", face([](LivenessFace& f) { f.width = 0.3f; }), kShake, {true}, 49},
        {"face too large (span 105)", face([](LivenessFace& f) { f.width = 0.7f; }), kShake, {true}, 49},
        {"box near the left edge", face([](LivenessFace& f) { f.centerX = 0.29f; }), kMouth, {}, 0},
        {"box near the bottom edge", face([](LivenessFace& f) { f.centerY = 0.7f; }), kNod, {}, 0},
        {"head turned before the capture (blink)", face([](LivenessFace& f) { f.yaw = 30.0f; }), kBlink, {false}, 49},
        {"head raised before the capture (mouth)", face([](LivenessFace& f) { f.pitch = -30.0f; }), kMouth, {false}, 49},
        {"head turned while shaking (no capture)", face([](LivenessFace& f) { f.yaw = 30.0f; }), kShake, {true}, 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports are cleared and the run restarted before each case, so no capture or reference
        // from an earlier case affects the next.
        recorder->reports.clear();
        runner->restartDetector();
        EXPECT_EQ(recognize(c.scene, c.motion), 0);
        EXPECT_EQ(recorder->poses(), c.reports);
        // Two faces give 98 floats, twice the 49 of one face record.
        for (const auto& r : recorder->reports) EXPECT_EQ(r.records.size(), c.recordFloats);
        EXPECT_EQ(count(runner->arrHackImage()), 0u);
    }
    // The no-face report carries the decoder's no-face record.
    recorder->reports.clear();
    recognize(LivenessScene::empty(), kMouth);
    ASSERT_EQ(recorder->reports.size(), 1u);
    // The no-face record is 0 in its first float and -1 in each of the other 48.
    EXPECT_EQ(recorder->reports[0].records[0], 0.0f);
    for (size_t i = 1; i < 49; ++i) EXPECT_EQ(recorder->reports[0].records[i], -1.0f);
}

TEST_F(DetectorRunner, SpanBoundsAreInclusiveForTheGateAndExclusiveForTheFaceCropActions)
{
    // The span is |A - B| x screen width, A and B the single-precision means of key points 6, 7,
    // 16 and 8, 9, 17. Setting the screen width puts the span of a real frame exactly on a bound.
    const auto scene = face();
    // A shake frame reports the record without capturing, so its key points can be read back
    // without changing any capture state.
    recognize(scene, kShake); // a face-crop motion: the record is reported, nothing is captured
    ASSERT_FALSE(recorder->reports.empty());
    const std::vector<float> r = recorder->reports.back().records;
    ASSERT_EQ(r.size(), 49u);
    // The x coordinate of key point k within the reported record.
    auto x = [&](int k) { return r[static_cast<size_t>(7 + 2 * k)]; };
    // The means are taken in single precision, as the runner takes them, so the span computed here
    // is the runner's to the last bit.
    const float a = (x(6) + x(7) + x(16)) / 3, b = (x(8) + x(9) + x(17)) / 3;
    // The difference is widened to double before it is scaled, so the span is compared in double
    // precision.
    const double d = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    ASSERT_GT(d, 0.0);
    // The screen width whose product with d is exactly the bound.
    auto widthFor = [&](double bound) -> std::optional<double> {
        double w = bound / d;
        for (double c : {w, std::nextafter(w, 0.0), std::nextafter(w, 1e9)}) {
            if (c * d == bound) return c;
        }
        return std::nullopt;
    };
    const auto at65 = widthFor(65.0), at102 = widthFor(102.0);
    ASSERT_TRUE(at65 && at102) << "no screen width puts the span exactly on a bound";
    // The nearest screen widths whose span lies just beyond a bound.
    auto beyond = [&](double width, double bound, double direction) {
        while ((width * d - bound) * direction <= 0) width = std::nextafter(width, direction > 0 ? 1e9 : 0.0);
        return width;
    };

    struct Case {
        const char* name;
        double screenWidth;
        int32_t motion;
        std::vector<bool> reports;
        size_t captured;
    };
    const std::vector<Case> cases = {
        // The gate takes 65 and 102; the blink goes on (capture and blink both report).
        {"blink at 65", *at65, kBlink, {true, true}, 1},
        {"blink at 102", *at102, kBlink, {true, true}, 1},
        // The face-crop actions need the span strictly inside: silent end, no report at all.
        {"shake at 65", *at65, kShake, {}, 0},
        {"nod at 102", *at102, kNod, {}, 0},
        // The mouth is captured first (one report), then ends silently at the second span test.
        {"mouth at 65", *at65, kMouth, {true}, 1},
        // Just outside: the gate reports and ends the frame, nothing is captured.
        {"blink below 65", beyond(*at65, 65.0, -1), kBlink, {true}, 0},
        {"mouth above 102", beyond(*at102, 102.0, +1), kMouth, {true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the width enters the span; the other arguments are kept fixed for every case.
        ASSERT_TRUE(ombrix::Screen::mainScreen().configure({c.screenWidth, 812}, 3));
        // Both resets clear the capture of the previous case, so each case's capture count starts
        // from zero.
        runner->restartDetector();
        runner->resetActionState();
        recorder->reports.clear();
        EXPECT_EQ(recognize(scene, c.motion), 0);
        EXPECT_EQ(recorder->poses(), c.reports);
        EXPECT_EQ(count(runner->arrHackImage()), c.captured);
    }
    // Puts the default screen back for the later tests.
    ombrix::Screen::mainScreen().reset();
}

TEST_F(DetectorRunner, ReportedRecordIsTheDecodedFace)
{
    auto scene = face();
    recognize(scene, kNod);
    ASSERT_EQ(recorder->reports.size(), 1u);
    const auto& r = recorder->reports[0].records;
    ASSERT_EQ(r.size(), 49u);
    const auto expected = scene.expectation()[0];
    // Float 1 of the record is 1 for the detected face, and the decoded box and key points match
    // the painted ones to within 0.013.
    EXPECT_EQ(r[1], 1.0f);
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(r[3 + k], expected.box[k], 0.013f);
    for (size_t k = 0; k < 42; ++k) EXPECT_NEAR(r[7 + k], expected.keypoints[k], 0.013f);
    ASSERT_EQ(runner->headPoseShake().size(), 3u);
    // A frontal face gives a head pose near 0 degrees in its first two values, within 3 degrees.
    EXPECT_NEAR(runner->headPoseShake()[0], 0.0f, 3.0f);
    EXPECT_NEAR(runner->headPoseShake()[1], 0.0f, 3.0f);
}

TEST_F(DetectorRunner, HeadPoseIsTheModelsAnswerForTheFaceCrop)
{
    // The face box scaled 2.2 about its centre, cut in pixels and sampled raw to 64 x 64 with
    // its bytes in stored order: the head-pose model then answers what it answers for that crop.
    struct Case {
        const char* name;
        float yaw, pitch, centerX, width;
    };
    const std::vector<Case> cases = {
        {"frontal", 0, 0, 0.5f, 0.5f},
        {"turned and raised", 11, -7, 0.5f, 0.5f},
        {"off centre, crop clipped at the left", -6, 9, 0.4f, 0.55f},
    };
    // The runner's head pose is compared with the reference run's answer for the same crop to
    // within 1e-3, so the crop, the sampling and the byte order must all match the reference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene = face([&](LivenessFace& f) {
            f.yaw = c.yaw;
            f.pitch = c.pitch;
            f.centerX = c.centerX;
            f.width = c.width;
        });
        recorder->reports.clear();
        // A nod frame reports once and captures nothing, so the head pose it leaves belongs to
        // this frame alone.
        recognize(scene, kNod);
        ASSERT_EQ(recorder->reports.size(), 1u) << "the frame did not reach the action";
        const auto expected = scene.modelRun().headPose;
        ASSERT_EQ(runner->headPoseShake().size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(runner->headPoseShake()[i], expected[i], 1e-3f) << "value " << i;
    }
}

// --- Anti-spoofing capture ---------------------------------------------------------------------

TEST_F(DetectorRunner, CaptureTakesOneSharpFrontalOpenEyedFrame)
{
    // Blocked: eyes closed (the eyes-open test), then nothing is captured for shake and nod.
    EXPECT_EQ(recognize(face([](LivenessFace& f) { f.eyesOpen = false; }), kMouth), 0);
    // The closed eyes fail the capture's eyes-open test, which reports once and ends the frame
    // before the mouth check.
    EXPECT_EQ(recorder->poses(), std::vector<bool>{true}) << "reported once: the capture step ends the frame";
    // Shake and nod frames never capture, so the capture stays empty after them.
    for (int32_t motion : {kShake, kNod}) recognize(face(), motion);
    EXPECT_EQ(count(runner->arrHackImage()), 0u);

    // Captured, and the same frame goes on to the mouth check: YES twice.
    recorder->reports.clear();
    // With open eyes the same mouth frame is captured and then goes on to the mouth check, which
    // reports a second time.
    EXPECT_EQ(recognize(face(), kMouth), 0);
    EXPECT_EQ(recorder->poses(), (std::vector<bool>{true, true}));
    ASSERT_EQ(count(runner->arrHackImage()), 1u);
    expectFrameImage(runner->arrHackImage()->firstObject(), lastFrame);
    // Once captured, the frame also becomes the mouth reference.
    EXPECT_EQ(count(runner->arrMouthImages()), 1u) << "the captured frame became the mouth reference";

    // Held: later frames report once and capture nothing more.
    recorder->reports.clear();
    // With the capture held, a blink frame skips the capture step and reports only once.
    recognize(face(), kBlink);
    EXPECT_EQ(recorder->poses(), std::vector<bool>{true});
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
}

TEST_F(DetectorRunner, CaptureAndBlinkPoseBoundsDiffer)
{
    // A yaw between 19 and 20 degrees: inside the capture's bounds, outside the blink's.
    std::optional<float> paintedYaw;
    // The painted yaw is stepped by 0.1 degree until the head-pose model measures it between 19.2
    // and 19.8. The loop stops at the first such yaw, and an empty result stops the test.
    for (float yaw = 17.0f; yaw < 22.0f && !paintedYaw; yaw += 0.1f) {
        float measured = face([&](LivenessFace& f) { f.yaw = yaw; }).modelRun().headPose[0];
        if (measured > 19.2f && measured < 19.8f) paintedYaw = yaw;
    }
    ASSERT_TRUE(paintedYaw) << "no painted yaw measures between 19 and 20 degrees";
    EXPECT_EQ(recognize(face([&](LivenessFace& f) { f.yaw = *paintedYaw; }), kBlink), 0);
    // The capture accepts this yaw and reports true; the blink's own pose check then refuses it
    // and reports false.
    EXPECT_EQ(recorder->poses(), (std::vector<bool>{true, false}));
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
    // The open-eye flag stays false, so the eye model did not run on this frame.
    EXPECT_FALSE(runner->iSopenEye()) << "the blink run was not reached";
}

// --- Actions -----------------------------------------------------------------------------------

TEST_F(DetectorRunner, BlinkCompletesOnceOpenAndClosedEyesAreSeen)
{
    const auto open = face(), closed = face([](LivenessFace& f) { f.eyesOpen = false; });
    // Three open frames never complete: a blink needs both states seen in one action.
    EXPECT_EQ(play({open, open, open}, kBlink), (std::vector<int32_t>{0, 0, 0})) << "no blink without closing";
    EXPECT_TRUE(runner->iSopenEye());
    EXPECT_FALSE(runner->iScloseEye());
    // Three open frames keep only one open-eye image: the image is stored once per run.
    ASSERT_EQ(count(runner->arrEyeImages()), 1u) << "one open-eye image per run";
    expectFrameImage(runner->arrEyeImages()->firstObject(), open.paintBGR());

    // The closed frame completes at once, since an open eye is already seen, and the action
    // answers 1 on each later frame until it is reset.
    EXPECT_EQ(play({closed, open}, kBlink), (std::vector<int32_t>{1, 1})) << "complete until the next reset";

    // Closed first: completes as soon as an open frame follows (the capture is already held).
    runner->resetActionState();
    // resetActionState keeps the anti-spoofing capture, so the next frames need no new capture.
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
    // Two closed frames only mark the closed state; the first open frame after them completes the
    // blink.
    EXPECT_EQ(play({closed, closed, open}, kBlink), (std::vector<int32_t>{0, 0, 1}));
}

TEST_F(DetectorRunner, BlinkThresholdIsStrictAndTheCaptureUsesAFixedOne)
{
    // The eye model gives open scores below 1: a threshold of 1 never counts an open eye, while
    // the capture's eyes-open test keeps its own 0.6.
    runner->setNVOpenEye(1.0f);
    // No open or closed score exceeds a threshold of 1, so neither state is counted and nothing
    // completes, while the capture, tested against its own 0.6, still takes the first frame.
    EXPECT_EQ(play({face(), face([](LivenessFace& f) { f.eyesOpen = false; }), face()}, kBlink),
        (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
    EXPECT_FALSE(runner->iSopenEye());
    EXPECT_FALSE(runner->iScloseEye());
}

TEST_F(DetectorRunner, BlinkScoresMustExceedTheThresholdStrictly)
{
    // The exact scores of both eye crops (cut from the records as the runner cuts them); a
    // threshold equal to the lower of the two does not count the state, one just below does.
    for (bool eyesOpen : {true, false}) {
        SCOPED_TRACE(eyesOpen ? "open" : "closed");
        const auto scene = face([&](LivenessFace& f) { f.eyesOpen = eyesOpen; });
        const auto run = scene.modelRun();
        // Both eye crops are classified by an interpreter of the test's own over the same model,
        // so their scores are the runner's exact floats.
        const auto a = eyeModelAnswer(run.eyeInputA), b = eyeModelAnswer(run.eyeInputB);
        ASSERT_TRUE(a && b) << "the eye crops could not be classified";
        const size_t state = eyesOpen ? 0 : 1;
        // The state's score must exceed the threshold for both crops, so the lower of the two
        // scores decides the outcome.
        const float lower = std::min((*a)[state], (*b)[state]);
        // Above 0.5, the painted state is the model's answer for both crops.
        ASSERT_GT(lower, 0.5f);
        const auto frame = scene.paintBGR();
        const auto records = referenceRecords(scene);
        // At a threshold equal to the lower score the state is not counted; at the next float
        // below it, it is. That shows the comparison is strictly greater than.
        for (const auto& [threshold, counted] : {std::pair{lower, false}, std::pair{std::nextafter(lower, 0.0f), true}}) {
            // The reset clears the flags set by the previous threshold, so each run counts from
            // nothing.
            runner->resetActionState();
            runner->setNVOpenEye(threshold);
            // A single frame never completes a blink, so the call answers 0 whether or not the
            // state is counted.
            EXPECT_EQ(runner->runModelForfaceEyeIamgeBuffer(frame.data(), 480, 640, records), 0);
            EXPECT_EQ(eyesOpen ? runner->iSopenEye() : runner->iScloseEye(), counted) << "threshold " << threshold;
            // The state not painted is never counted, at either threshold.
            EXPECT_FALSE(eyesOpen ? runner->iScloseEye() : runner->iSopenEye());
        }
    }
}

TEST_F(DetectorRunner, NodCompletesOnceAndStoresItsFrame)
{
    auto pitch = [](float p) { return face([=](LivenessFace& f) { f.pitch = p; }); };
    // Pitches within 2 degrees of the first frame stay under the 8-degree threshold set in SetUp,
    // so the nod stays incomplete.
    EXPECT_EQ(play({pitch(0), pitch(0), pitch(2), pitch(-2)}, kNod), (std::vector<int32_t>{0, 0, 0, 0}))
        << "no nod without movement beyond 8 degrees";
    EXPECT_EQ(count(runner->arrHackImage()), 0u) << "nod frames are never captured";
    // 15 degrees from the 0-degree reference exceeds 8, so the nod completes; the completing frame
    // is stored both as the up-pitch image and as the capture.
    EXPECT_EQ(recognize(pitch(15), kNod), 1);
    ASSERT_EQ(count(runner->arrUpPitchImage()), 1u);
    ASSERT_EQ(count(runner->arrHackImage()), 1u);
    // Both arrays hold the same image object, not two equal copies.
    EXPECT_EQ(runner->arrUpPitchImage()->firstObject(), runner->arrHackImage()->firstObject());
    expectFrameImage(runner->arrUpPitchImage()->firstObject(), lastFrame);
    ASSERT_EQ(recorder->top3s.size(), 1u);
    ASSERT_EQ(recorder->top3s[0].size(), 3u);
    // The delegate's three values carry the measured pitch at index 1, near the painted 15
    // degrees.
    EXPECT_NEAR(recorder->top3s[0][1], 15.0, 3.0);

    // A second completion in the same action gives 0 and stores nothing.
    EXPECT_EQ(recognize(pitch(16), kNod), 0);
    EXPECT_EQ(count(runner->arrUpPitchImage()), 1u);
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
}

TEST_F(DetectorRunner, ShakeCompletesAndStaysCompleteWithoutMoreImages)
{
    auto yaw = [](float y) { return face([=](LivenessFace& f) { f.yaw = y; }); };
    // Yaws within 5 degrees of the first frame stay under the 12.5-degree threshold, and no values
    // reach the delegate.
    EXPECT_EQ(play({yaw(0), yaw(5), yaw(-5)}, kShake), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_TRUE(recorder->top3s.empty());
    // 25 degrees from the 0-degree reference completes the shake; -25 answers 1 again, since the
    // action stays complete.
    EXPECT_EQ(play({yaw(25), yaw(-25)}, kShake), (std::vector<int32_t>{1, 1}));
    ASSERT_EQ(count(runner->arrYawImage()), 1u);
    ASSERT_EQ(count(runner->arrHackImage()), 1u);
    EXPECT_EQ(runner->arrYawImage()->firstObject(), runner->arrHackImage()->firstObject());
    // The yaw image is the first completing frame (yaw 25), which is also the capture; the second
    // completing frame adds no image.
    expectFrameImage(runner->arrYawImage()->firstObject(), yaw(25).paintBGR());
    // Each completing frame reports its three values, so two completing frames give two reports.
    EXPECT_EQ(recorder->top3s.size(), 2u);
    ASSERT_EQ(runner->top33()->count(), 3u);
    // top33 holds the latest frame's values, whose yaw is near -25.
    EXPECT_NEAR(runner->top33()->objectAtIndex(0)->doubleValue(), -25.0, 3.0);
}

TEST_F(DetectorRunner, MouthCompletesAgainstTheLeastOpenSharpFrame)
{
    auto mouth = [](float m) { return face([=](LivenessFace& f) { f.mouthOpen = m; }); };
    // With a 0.09 threshold, a mouth opened by 0.1 against a closed reference does not complete.
    EXPECT_EQ(play({mouth(0), mouth(0), mouth(0.1f)}, kMouth), (std::vector<int32_t>{0, 0, 0}))
        << "no completion without opening";
    ASSERT_EQ(count(runner->arrMouthImages()), 1u);
    // The reference is the first frame, taken with the capture; later, equally closed frames do
    // not replace it.
    expectFrameImage(runner->arrMouthImages()->firstObject(), mouth(0).paintBGR());
    const float closedRatio = runner->tempMouth();
    EXPECT_NEAR(closedRatio, 0.01f, 0.01f * 0.08f + 0.015f);

    // A wide-open mouth completes against the closed reference.
    EXPECT_EQ(recognize(mouth(1.0f), kMouth), 1);
    // The stored ratio is unchanged, so the reference only moves towards a less open mouth.
    EXPECT_EQ(runner->tempMouth(), closedRatio) << "a wider mouth is never the reference";
    EXPECT_EQ(count(runner->arrMouthImages()), 1u);
}

TEST_F(DetectorRunner, MouthWaitsForTheAntiSpoofingImage)
{
    // Eyes closed: nothing is captured, so the mouth check is never reached.
    auto closedEyes = [](float m) {
        return face([=](LivenessFace& f) {
            f.eyesOpen = false;
            f.mouthOpen = m;
        });
    };
    // With no capture the mouth frames end before the mouth check, so even a wide-open mouth
    // neither completes nor sets a reference.
    EXPECT_EQ(play({closedEyes(0), closedEyes(1)}, kMouth), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(count(runner->arrMouthImages()), 0u);
    EXPECT_EQ(runner->tempMouth(), kFloatMax);
}

// --- Resets ------------------------------------------------------------------------------------

TEST_F(DetectorRunner, ResetActionStateLetsAnActionRepeatAndKeepsTheCapture)
{
    auto pitch = [](float p) { return face([=](LivenessFace& f) { f.pitch = p; }); };
    // A first nod completes at 15 degrees from the 0-degree reference.
    ASSERT_EQ(play({pitch(0), pitch(15)}, kNod), (std::vector<int32_t>{0, 1}));
    runner->resetActionState();
    // The reset drops the up-pitch image but keeps the capture taken by the completing nod.
    EXPECT_EQ(count(runner->arrUpPitchImage()), 0u);
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
    // The second nod takes a new reference (15 degrees) and needs movement again.
    EXPECT_EQ(play({pitch(15), pitch(12), pitch(0)}, kNod), (std::vector<int32_t>{0, 0, 1}));
    // The second completing nod adds its frame to the capture array, making two.
    EXPECT_EQ(count(runner->arrHackImage()), 2u);

    // The mouth reference is cleared too: an open mouth after the reset is the new reference.
    auto mouth = [](float m) { return face([=](LivenessFace& f) { f.mouthOpen = m; }); };
    ASSERT_EQ(play({mouth(0), mouth(1)}, kMouth), (std::vector<int32_t>{0, 1}));
    runner->resetActionState();
    EXPECT_EQ(count(runner->arrMouthImages()), 0u);
    EXPECT_EQ(runner->tempMouth(), kFloatMax);
    // Two equally open frames after the reset give no completion: the first is the new reference
    // and the second is no wider.
    EXPECT_EQ(play({mouth(1), mouth(1)}, kMouth), (std::vector<int32_t>{0, 0}));

    // And the blink evidence.
    ASSERT_EQ(play({face(), face([](LivenessFace& f) { f.eyesOpen = false; })}, kBlink), (std::vector<int32_t>{0, 1}));
    runner->resetActionState();
    EXPECT_FALSE(runner->iSopenEye() || runner->iScloseEye());
    EXPECT_EQ(count(runner->arrEyeImages()), 0u);
    // The reset also empties the last reported three values.
    EXPECT_EQ(runner->top33()->count(), 0u);
}

TEST_F(DetectorRunner, RestartDetectorClearsTheRunButKeepsThresholdsAndPose)
{
    auto yaw = [](float y) { return face([=](LivenessFace& f) { f.yaw = y; }); };
    // The shake completes, and the following blink frame adds evidence to several arrays before
    // the restart.
    ASSERT_EQ(play({yaw(0), yaw(25)}, kShake), (std::vector<int32_t>{0, 1}));
    play({face()}, kBlink);
    const auto pose = runner->headPoseShake();
    runner->restartDetector();
    // After the restart every evidence array exists and is empty, rather than null.
    for (const auto& array : {runner->arrHackImage(), runner->arrEyeImages(), runner->arrMouthImages(),
             runner->arrUpPitchImage(), runner->arrYawImage()}) {
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->count(), 0u);
    }
    EXPECT_EQ(runner->top33()->count(), 0u);
    EXPECT_EQ(runner->tempMouth(), kFloatMax);
    EXPECT_FALSE(runner->iSopenEye() || runner->iScloseEye());
    // The thresholds set in SetUp survive the restart, and so does the last head pose.
    EXPECT_EQ(runner->NVYaw(), 12.5f);
    EXPECT_EQ(runner->NVOpenEye(), 0.6f);
    EXPECT_EQ(runner->headPoseShake(), pose);
    // The shake reference survives the per-run reset (it belongs to the action glue).
    EXPECT_EQ(recognize(yaw(25), kShake), 1);
}

TEST_F(DetectorRunner, RegisteringTheFaceModelAgainClearsHeadChecksButNotEyeFlags)
{
    auto yaw = [](float y) { return face([=](LivenessFace& f) { f.yaw = y; }); };
    // The 0-degree frame sets the yaw reference.
    ASSERT_EQ(recognize(yaw(0), kShake), 0);
    runner->setISopenEye(true);
    // Reloading the face model succeeds with the bundle's good file and clears the head checks,
    // but not the open-eye flag set just before.
    ASSERT_TRUE(runner->RunInferenceOnImage(nullptr));
    EXPECT_TRUE(runner->iSopenEye());
    // With the reference cleared, the 25-degree frame becomes the new reference instead of
    // completing.
    EXPECT_EQ(recognize(yaw(25), kShake), 0) << "the yaw reference was taken again";
    // 0 degrees is 25 from the new reference, so the shake completes.
    EXPECT_EQ(recognize(yaw(0), kShake), 1);
}

// --- Eye crops and values from model outputs ---------------------------------------------------

TEST_F(DetectorRunner, EyeCropsOfNoSizeOrUnusableKeyPointsClassifyNothing)
{
    const auto scene = face();
    const auto frame = scene.paintBGR();
    const auto records = referenceRecords(scene);
    ASSERT_EQ(records.size(), 49u);
    // The untouched record classifies the eyes as open, so each case below fails only because of
    // its change.
    EXPECT_TRUE(runner->BlinkisOpenStatusForfaceEyeIamgeBuffer(frame.data(), 480, 640, records)) << "control";

    // Key point k: x at 7 + 2k, y at 8 + 2k.
    auto setKeyPoints = [&](const std::function<float(int k, bool isY, float was)>& value) {
        // Applies the function to each of the 42 key-point floats: k is the point's number and isY
        // is true for its y coordinate.
        auto r = records;
        for (int i = 7; i < 49; ++i) r[static_cast<size_t>(i)] = value((i - 7) / 2, (i - 7) % 2 == 1, r[static_cast<size_t>(i)]);
        return r;
    };
    auto zeroWidthEyes = records;
    // Key points 0 and 2 and points 3 and 5 are given equal x, which gives eye crops of zero
    // width.
    zeroWidthEyes[7 + 2 * 2] = zeroWidthEyes[7 + 2 * 0]; // x2 = x0
    zeroWidthEyes[7 + 2 * 5] = zeroWidthEyes[7 + 2 * 3]; // x5 = x3
    auto invertedEyes = records;
    // Swapping the same x values makes each crop's right side lie left of its left side.
    std::swap(invertedEyes[7 + 2 * 2], invertedEyes[7 + 2 * 0]);
    std::swap(invertedEyes[7 + 2 * 5], invertedEyes[7 + 2 * 3]);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> records;
    };
    const std::vector<Case> cases = {
        {"eyes of zero width", zeroWidthEyes},
        {"eyes of negative width", invertedEyes},
        {"key points not a number", setKeyPoints([&](int, bool, float) { return nan; })},
        {"key points infinite", setKeyPoints([&](int k, bool isY, float) { return k == (isY ? 1 : 0) ? -inf : inf; })},
        {"key points huge", setKeyPoints([](int k, bool, float) { return static_cast<float>(k) * 1e30f; })},
        {"eyes wholly outside the frame", setKeyPoints([](int, bool isY, float was) { return isY ? was : was + 3.0f; })},
        {"record cut short", std::vector<float>(records.begin(), records.begin() + 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with neither flag set, so any flag set afterwards comes from that case.
        runner->resetActionState();
        EXPECT_FALSE(runner->BlinkisOpenStatusForfaceEyeIamgeBuffer(frame.data(), 480, 640, c.records));
        // The blink run on such a record answers 0 and counts neither state.
        EXPECT_EQ(runner->runModelForfaceEyeIamgeBuffer(frame.data(), 480, 640, c.records), 0);
        // A crop of fill alone would have read as closed eyes.
        EXPECT_FALSE(runner->iScloseEye());
        EXPECT_FALSE(runner->iSopenEye());
    }
}

TEST_F(DetectorRunner, DetectionBrightnessAnswersFromTheFaceBox)
{
    const auto frame = face().paintBGR();
    auto records = referenceRecords(face());
    auto noFace = referenceRecords(LivenessScene::empty());
    auto nanBox = records;
    for (size_t i = 3; i < 7; ++i) nanBox[i] = std::numeric_limits<float>::quiet_NaN();
    // The no-face record answers 0; the face record answers 1, and so does the same record with a
    // NaN box.
    EXPECT_EQ(runner->DetectionBrightness(noFace, 480, 640, frame.data()), 0);
    EXPECT_EQ(runner->DetectionBrightness(records, 480, 640, frame.data()), 1);
    EXPECT_EQ(runner->DetectionBrightness(nanBox, 480, 640, frame.data()), 1);
}

// --- Crop, input and image ---------------------------------------------------------------------

TEST(DetectorImageOperations, CropCopiesThePixelsInsideTheFrameAndZeroFillsTheRest)
{
    // 5 x 4 frame; pixel (x, y) holds (x, y, 9).
    const int W = 5, H = 4;
    // Pixel (x, y) of the frame holds the bytes x, y, 9, so each copied pixel shows where it came
    // from.
    std::vector<uint8_t> frame;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) frame.insert(frame.end(), {uint8_t(x), uint8_t(y), 9});
    auto px = [](int x, int y) { return std::vector<uint8_t>{uint8_t(x), uint8_t(y), 9}; };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> zero3(3, 0);
    struct Case {
        const char* name;
        int w, h, left, top;
        std::vector<uint8_t> expected;
    };
    // The expected bytes are the frame pixels the rectangle covers, in row order and packed at the
    // front, then zero bytes up to w x h x 3. For a 2 x 2 crop at left -1, top 0, that is px(0,
    // 0), px(0, 1), then two zero pixels. A size of zero or less, or a byte count too large for 32
    // bits, gives no bytes.
    const std::vector<Case> cases = {
        {"inside", 2, 2, 1, 1, cat({px(1, 1), px(2, 1), px(1, 2), px(2, 2)})},
        {"whole frame", W, H, 0, 0, frame},
        {"one pixel at the last corner", 1, 1, 4, 3, px(4, 3)},
        {"reaching out on the left", 2, 2, -1, 0, cat({px(0, 0), px(0, 1), zero3, zero3})},
        {"reaching out at the bottom right", 2, 2, 4, 3, cat({px(4, 3), zero3, zero3, zero3})},
        {"wholly outside", 2, 1, 7, 0, cat({zero3, zero3})},
        {"wider than the frame", 7, 1, -1, 2, cat({px(0, 2), px(1, 2), px(2, 2), px(3, 2), px(4, 2), zero3, zero3})},
        {"zero width", 0, 3, 0, 0, {}},
        {"zero height", 3, 0, 0, 0, {}},
        {"negative size", -2, -2, 1, 1, {}},
        {"byte count beyond 32 bits", std::numeric_limits<int32_t>::max(), 2, 0, 0, {}},
        {"both sides at the largest integer", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0, 0, {}},
    };
    // A runner with no bundle path serves the image operations without registration.
    NVLivenessSDKDetector runner(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runner.ChangeSizeRGB(frame.data(), W, H, c.w, c.h, c.left, c.top), c.expected);
    }
}

TEST(DetectorImageOperations, FrameImageIsOpaqueRGBOfTheFrame)
{
    NVLivenessSDKDetector runner(std::nullopt);
    // Two by two pixels as packed b, g, r triples; the expected image is the same pixels as r, g,
    // b, 255.
    const std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 250, 251, 252}; // 2 x 2, b g r
    auto image = runner.imageFromCharRef(frame.data(), 2, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 2);
    EXPECT_EQ(image->height(), 2);
    EXPECT_TRUE(image->isOpaque());
    EXPECT_EQ(image->pixels(), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 252, 251, 250, 255}));
    // A width of zero or a null buffer gives no image.
    EXPECT_EQ(runner.imageFromCharRef(frame.data(), 0, 2), nullptr);
    EXPECT_EQ(runner.imageFromCharRef(nullptr, 2, 2), nullptr);
}

TEST(DetectorImageOperations, FaceInputSamplesAndNormalisesTheFrame)
{
    NVLivenessSDKDetector runner(std::nullopt);
    // A painted portrait frame gives the reference input (source column x * 480 / 160, row
    // y * 640 / 160, bytes in stored order).
    auto scene = face([](LivenessFace& f) { f.centerX = 0.43f; f.mouthOpen = 0.6f; });
    auto frame = scene.paintBGR();
    // The input is prefilled with 99, so a float left unwritten fails the comparison.
    std::vector<float> input(160 * 160 * 3, 99.0f);
    runner.ProcessInputWithFloatModelNew(frame.data(), input.data(), 480, 640, 3, 127.5f, 127.5f, 160, 160, 3);
    // The result must equal the reference input exactly, float for float.
    EXPECT_EQ(input, ombrix::tools::LivenessModelReference::faceInput(frame.data(), 480, 640));

    // Exact values: one pixel (b 0, g 255, r 51) spread over 2 x 2.
    const std::vector<uint8_t> pixel = {0, 255, 51};
    std::vector<float> out(12, 99.0f);
    // Each value becomes (v - 127.5) / 127.5: b 0 gives -1, g 255 gives 1, and r 51 gives -76.5 /
    // 127.5 = -0.6. A 1 x 1 source sampled to 2 x 2 repeats its one pixel four times.
    runner.ProcessInputWithFloatModelNew(pixel.data(), out.data(), 1, 1, 3, 127.5f, 127.5f, 2, 2, 3);
    for (size_t i = 0; i < 12; i += 3) {
        EXPECT_EQ(out[i], -1.0f);
        EXPECT_EQ(out[i + 1], 1.0f);
        EXPECT_FLOAT_EQ(out[i + 2], -0.6f);
    }
    // No wanted size, nothing written.
    std::vector<float> untouched(12, 99.0f);
    // A wanted width or height of zero leaves the output untouched.
    runner.ProcessInputWithFloatModelNew(pixel.data(), untouched.data(), 1, 1, 3, 127.5f, 127.5f, 0, 2, 3);
    runner.ProcessInputWithFloatModelNew(pixel.data(), untouched.data(), 1, 1, 3, 127.5f, 127.5f, 2, 0, 3);
    EXPECT_EQ(untouched, std::vector<float>(12, 99.0f));
}

TEST(DetectorImageOperations, ResourceNameAndModelPathsAreKeptAsGiven)
{
    NVLivenessSDKDetector runner(std::string("/bundle/nv_liveness_resource.bundle"));
    EXPECT_EQ(runner.stFaceModelPath(), "/bundle/nv_liveness_resource.bundle/models/liveness_face.model");
    // The resource name comes back unchanged, whatever type is given.
    EXPECT_EQ(runner.FilePathForResourceLivenessName("any/name", "model"), "any/name");
}

} // namespace

// --- Sharpness gates ---------------------------------------------------------------------------

namespace {

// Ramp images of width 48: flat 10, a ramp from 10 up to `top` over `steps` columns, then
// top + 10. Their one edge is 9 (top 70) or 10 (top 80) pixels wide, so the measure is that
// width times (height - 2) / (height - 1): 8.5 at height 19 and 8.47 at 18 (top 70); 9.0 at
// height 11, 9.44 at 19 and 9.5 at 21 (top 80).
std::vector<uint8_t> ramp(int top, int height)
{
    // Ramps of top 70 take 5 steps: 10, 25, 40, 55, 70, then 80 to the end. Ramps of top 80 take 6
    // steps: 10, 24, 38, 52, 66, 80, then 90. Integer division rounds each step down.
    const int flat = 4, steps = top == 70 ? 5 : 6;
    std::vector<int> profile(flat, 10);
    for (int k = 0; k < steps; ++k) profile.push_back(10 + (top - 10) * k / (steps - 1));
    profile.resize(48, top + 10);
    std::vector<uint8_t> image;
    for (int y = 0; y < height; ++y)
        for (int v : profile) image.insert(image.end(), 3, static_cast<uint8_t>(v));
    return image;
}

double rampMeasure(int top, int height)
{
    const auto image = ramp(top, height);
    // The library measure for a ramp of width 48 and the given height.
    return cv_sdk_detector_finance_idcard_get_image_num_for_degree(image.data(), 48, height);
}

// A runner whose gates measure the given ramp images, one per measurement, in order.
class RampBlurRunner : public NVLivenessSDKDetector {
public:
    using NVLivenessSDKDetector::NVLivenessSDKDetector;
    std::vector<std::pair<int, int>> ramps; // (top, height) per measurement
    size_t measured = 0;

protected:
    // Ignores the frame and returns the measure of the next listed ramp, so each gate is fed a
    // known value. const_cast lets the const override advance the counter.
    double blurDegree(const uint8_t*, int32_t, int32_t) const override
    {
        auto* self = const_cast<RampBlurRunner*>(this);
        // A measurement beyond the list fails the test and returns 0.
        EXPECT_LT(measured, ramps.size()) << "an unexpected measurement";
        if (measured >= ramps.size()) return 0.0;
        const auto [top, height] = ramps[self->measured++];
        return rampMeasure(top, height);
    }
};

} // namespace

class SharpnessGates : public DetectorRunner {
protected:
    // The base SetUp's runner is replaced by a ramp-measuring one, which needs the same
    // registration, resets, thresholds and recorder.
    void SetUp() override
    {
        DetectorRunner::SetUp();
        blurRunner = std::make_shared<RampBlurRunner>(kBundle);
        runner = blurRunner;
        runner->setDelegate(recorder);
        ASSERT_TRUE(runner->registModel());
        runner->restartDetector();
        runner->resetActionState();
        runner->setNVMouth(0.09f);
        runner->setNVLowAndUpPitch(8.0f);
        runner->setNVYaw(12.5f);
        runner->setNVOpenEye(0.6f);
    }
    std::shared_ptr<RampBlurRunner> blurRunner;
};

TEST(SharpnessRamps, MeasureExactlyAtTheGates)
{
    // These are exact: each gate test below compares its limit with one of these values.
    EXPECT_EQ(rampMeasure(70, 19), 8.5);
    EXPECT_FLOAT_EQ(rampMeasure(70, 18), 9.0f * 16 / 17); // 8.47
    EXPECT_EQ(rampMeasure(80, 11), 9.0);
    EXPECT_FLOAT_EQ(rampMeasure(80, 10), 10.0f * 8 / 9);  // 8.89
    EXPECT_EQ(rampMeasure(80, 21), 9.5);
    EXPECT_FLOAT_EQ(rampMeasure(80, 19), 10.0f * 17 / 18); // 9.44
}

TEST_F(SharpnessGates, AntiSpoofingCaptureNeedsAMeasureBelow8_5)
{
    // The single listed ramp is used by the capture; 8.5 is not below the capture's limit, so the
    // frame ends there.
    blurRunner->ramps = {{70, 19}};
    EXPECT_EQ(recognize(face(), kMouth), 0);
    EXPECT_EQ(count(runner->arrHackImage()), 0u) << "8.5 is not below the limit";

    // Captured at 8.47; the same frame's mouth reference measures 9.0, not below its 9.0.
    blurRunner->ramps.insert(blurRunner->ramps.end(), {{70, 18}, {80, 11}});
    recognize(face(), kMouth);
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
    EXPECT_EQ(count(runner->arrMouthImages()), 0u) << "9.0 is not below the mouth limit";

    // With the capture held, the next frame measures only for the mouth reference.
    blurRunner->ramps.push_back({80, 10});
    recognize(face(), kMouth);
    EXPECT_EQ(count(runner->arrMouthImages()), 1u) << "8.89 is";
    // Every listed ramp was used, so each gate took exactly one measurement per frame it reached.
    EXPECT_EQ(blurRunner->measured, blurRunner->ramps.size());
}

TEST_F(SharpnessGates, OpenEyeImageNeedsAMeasureBelow9_5)
{
    // The capture (8.47) and the open-eye image share the frame; 9.5 keeps no open-eye image.
    blurRunner->ramps = {{70, 18}, {80, 21}};
    EXPECT_EQ(recognize(face(), kBlink), 0);
    EXPECT_EQ(count(runner->arrHackImage()), 1u);
    EXPECT_EQ(count(runner->arrEyeImages()), 0u);
    // Without an open-eye image the open state is not counted either.
    EXPECT_FALSE(runner->iSopenEye());

    // The capture is held, so the next frame measures only for the open-eye image.
    blurRunner->ramps.push_back({80, 19});
    recognize(face(), kBlink);
    EXPECT_EQ(count(runner->arrEyeImages()), 1u) << "9.44 is below the limit";
    EXPECT_TRUE(runner->iSopenEye());
    EXPECT_EQ(blurRunner->measured, blurRunner->ramps.size());
}

// --- Placement of the face ---------------------------------------------------------------------

TEST(FacePlacement, BoxAndKeyPointsLieInsideTheFrameBoundsIncluded)
{
    // A well-placed record: box (0.3, 0.3, 0.7, 0.7), every key point at (0.5, 0.5).
    auto placed = [] {
        // Floats 0 to 2 are fixed and the box lies well inside the frame; every key point starts
        // at the centre.
        std::vector<float> r(49, 0.5f);
        r[0] = 0, r[1] = 1, r[2] = 0.9f;
        r[3] = 0.3f, r[4] = 0.3f, r[5] = 0.7f, r[6] = 0.7f;
        return r;
    };
    auto keyX = [](int k) { return static_cast<size_t>(7 + 2 * k); };
    auto keyY = [](int k) { return static_cast<size_t>(8 + 2 * k); };
    struct Case {
        const char* name;
        size_t field;
        float value;
        bool placed;
    };
    // The record is single precision and the bounds are compared in double precision, so the
    // float nearest a bound may lie on either side of it.
    const float below01 = std::nextafter(0.1f, 0.0f), above09 = std::nextafter(0.9f, 1.0f);
    // The box must lie within 0.1 to 0.9, key point 6's x must be above 0.02, and key point 9's y
    // below 0.95. Points 7 and 16 are not tested. Point 15 fails at an x of 0.96 and at a y of
    // 0.01.
    const Case cases[] = {
        {"xmin exactly 0.1", 3, 0.1f, true},
        {"xmin just below 0.1", 3, below01, false},
        {"xmin 0.09", 3, 0.09f, false},
        {"ymin exactly 0.1", 4, 0.1f, true},
        {"ymin just below 0.1", 4, below01, false},
        {"xmax 0.9f", 5, 0.9f, true}, // 0.9f lies just below 0.9 in double precision
        {"xmax 0.89", 5, 0.89f, true},
        {"ymax just above 0.9", 6, above09, false},
        {"point 6 x at 0.02f", keyX(6), 0.02f, false}, // 0.02f lies just below 0.02
        {"point 6 x just above 0.02", keyX(6), std::nextafter(0.02f, 1.0f), true},
        {"point 6 x at 0.019", keyX(6), 0.019f, false},
        {"point 9 y at 0.95f", keyY(9), 0.95f, true}, // 0.95f lies just below 0.95
        {"point 9 y just above 0.95", keyY(9), std::nextafter(0.95f, 1.0f), false},
        {"point 9 y at 0.9499", keyY(9), 0.9499f, true},
        {"point 15 x at 0.96", keyX(15), 0.96f, false},
        {"point 15 y at 0.01", keyY(15), 0.01f, false},
        {"point 7 (not tested) at 0", keyX(7), 0.0f, true},
        {"point 16 (not tested) at 1", keyY(16), 1.0f, true},
        {"not a number", keyX(9), std::numeric_limits<float>::quiet_NaN(), false},
    };
    EXPECT_TRUE(NVLivenessSDKDetector::faceRecordIsPlaced(placed()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = placed();
        // Only one field differs from the placed record, so each case tests a single bound.
        r[c.field] = c.value;
        EXPECT_EQ(NVLivenessSDKDetector::faceRecordIsPlaced(r), c.placed);
    }
    EXPECT_FALSE(NVLivenessSDKDetector::faceRecordIsPlaced(std::vector<float>(48, 0.5f))) << "no whole record";
}
