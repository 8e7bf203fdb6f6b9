#pragma once
// NVLivenessSDKDetector: the model runner. It owns the three liveness models (face with 21 key
// points, head pose, eye state), deciphers them from the liveness bundle into memory, builds one
// single-threaded interpreter per model, and runs them over the analysed frames of a run:
//
//   auto runner = std::make_shared<NVLivenessSDKDetector>(bundlePath);   // paths only
//   runner->setDelegate(manager);                                       // weak
//   if (!runner->registModel()) { ...report the missing resource... }    // reads the models
//   runner->restartDetector();                                          // per run
//   runner->setNVMouth(0.09f); ...                                       // thresholds of the run
//   int done = runner->recognitionWithBuffer(bgr, width, height, motion); // per frame, frame queue
//
// Frames are 3 bytes per pixel (blue, green, red), rows of width x 3 bytes. Motions: 0 blink,
// 1 open mouth, 2 head shake, 3 nod, -1 none. The runner has no thread and no lock: its calls
// must never overlap (registration and the per-run reset happen between frames).
//
// Models: "<bundle>/models/liveness_face.model" (input 1x160x160x3, outputs of 540 anchors:
// 2160 box offsets, 22680 key-point offsets, 1080 scores, 2160 priors), "liveness_headpose.model"
// (input 1x64x64x3 raw bytes, output yaw, pitch, third value) and "liveness_eye.model" (input
// 1x64x64x3 raw bytes, output open score, closed score), each RC4-enciphered as a whole under the
// model key setting. Without a bundle path the bare names "liveness_face", "liveness_headpose" and
// "liveness_eye" are read as paths. Deciphered bytes stay in memory; each buffer outlives the
// model and the interpreter built over it.
//
// Failures never end the process:
//   - a model file that cannot be read, is not a regular file, is larger than the setting
//     liveness.maxModelBytes (64 MiB), or whose bytes do not pass tflite::CheckModel is logged
//     ("加载模型失败，Failed to mmap model <path>.") and registModel() answers false;
//   - an interpreter that cannot be built or allocated, or whose outputs hold fewer floats than
//     the runner reads, is reported on the console ("Failed to construct interpreter ", "Failed
//     to allocate tensors!"); registModel() answers false, and while any of the three is
//     unusable recognitionWithBuffer() answers 0 for every frame without a report;
//   - a failed invocation prints "Failed to invoke!" and the frame goes on with the outputs of the
//     last successful one.
// Crops of zero or negative size (or whose byte count does not fit 32 bits) are empty: an empty
// eye crop, or one wholly outside the frame, classifies nothing and counts as neither open nor
// closed; an empty face crop ends the frame with 0 and no report. Crop pixels outside the frame
// are zero. Pixel positions computed
// from model outputs saturate (not-a-number gives 0), so no conversion is undefined.
//
// The per-frame and reset entry points are virtual so that the detection manager's logic can be
// driven by a scripted runner in tests.

#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"
#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"
#include "NVLivenessSDK/tflite/FlatBufferModel.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"
#include "Platform/Foundation/MutableArray.hpp"
#include "Platform/Foundation/Number.hpp"
#include "Platform/Graphics/Image.hpp"

#include <array>
#include <cstdint>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Reports of the model runner to its owner. Every method defaults to doing nothing, so an owner
// that does not answer one is skipped silently.
class NVLivenessSDKDetectorDelegate {
public:
    virtual ~NVLivenessSDKDetectorDelegate() = default;
    // The face records of the frame (49 floats each) and whether the head pose was frontal.
    virtual void NVLivenessSDKDetectorDidDetector(std::vector<float> faceRecords, bool facePose)
    {
        (void)faceRecords;
        (void)facePose;
    }
    // The three head-pose values, when a shake or nod completes.
    virtual void nvLivenessDetetorTop3(std::shared_ptr<ombrix::MutableArray<ombrix::Number>> top3) { (void)top3; }
    virtual void nvLivenessDetetorFacePose(bool facePose) { (void)facePose; }
};

using NVImageArray = ombrix::MutableArray<const ombrix::Image>;

class NVLivenessSDKDetector {
public:
    explicit NVLivenessSDKDetector(const std::optional<std::string>& bundlePath);
    virtual ~NVLivenessSDKDetector();
    NVLivenessSDKDetector(const NVLivenessSDKDetector&) = delete;
    NVLivenessSDKDetector& operator=(const NVLivenessSDKDetector&) = delete;

    // Loads the three models (face, head pose, eye). True only when all three interpreters are
    // ready to run; otherwise the failure is logged and reported here (the *InterpreterReady()
    // queries tell which), never ends the process, and the runner answers no frame.
    virtual bool registModel();
    bool registModelPath(const void* ignored1, const void* ignored2);

    // Per-run reset: empty evidence, tempMouth to the largest float, both eye flags cleared.
    virtual void restartDetector();

    // Between actions and at the start of a run: clears the references of the shake, nod and
    // mouth checks and the evidence of every action (eye flags, tempMouth, the per-action image
    // arrays), keeping the anti-spoofing images. Without it a repeated action could never finish
    // (or would finish at once) and a stale reference could pass an action without movement.
    virtual void resetActionState();

    // Per-frame recognition. 1 when the current action's run judges the action complete.
    virtual int32_t recognitionWithBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight, int32_t financeMotion);

    // Thresholds (pushed by the detection manager) and the per-run evidence.
    std::weak_ptr<NVLivenessSDKDetectorDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<NVLivenessSDKDetectorDelegate> delegate) { delegate_ = std::move(delegate); }
    // Thresholds. A negative or non-finite value would let every action pass on a still
    // photograph: it is ignored (the threshold held stays) and logged once per threshold.
    static bool isUsableThreshold(float v) { return std::isfinite(v) && v >= 0.0f; }
    float NVYaw() const { return NVYaw_; }
    virtual void setNVYaw(float v) { setThreshold(NVYaw_, v, 0, "NVYaw"); }
    float NVMouth() const { return NVMouth_; }
    virtual void setNVMouth(float v) { setThreshold(NVMouth_, v, 1, "NVMouth"); }
    float NVLowAndUpPitch() const { return NVLowAndUpPitch_; }
    virtual void setNVLowAndUpPitch(float v) { setThreshold(NVLowAndUpPitch_, v, 2, "NVLowAndUpPitch"); }
    float NVOpenEye() const { return NVOpenEye_; }
    virtual void setNVOpenEye(float v) { setThreshold(NVOpenEye_, v, 3, "NVOpenEye"); }

    // Evidence arrays; null until the first per-run reset or face-model registration.
    std::shared_ptr<NVImageArray> arrHackImage() const { return arrHackImage_; }
    std::shared_ptr<NVImageArray> arrEyeImages() const { return arrEyeImages_; }
    std::shared_ptr<NVImageArray> arrMouthImages() const { return arrMouthImages_; }
    std::shared_ptr<NVImageArray> arrUpPitchImage() const { return arrUpPitchImage_; }
    std::shared_ptr<NVImageArray> arrYawImage() const { return arrYawImage_; }
    std::shared_ptr<ombrix::MutableArray<ombrix::Number>> top33() const { return top33_; }
    float tempMouth() const { return tempMouth_; }
    void setTempMouth(float v) { tempMouth_ = v; }
    bool iSopenEye() const { return iSopenEye_; }
    void setISopenEye(bool v) { iSopenEye_ = v; }
    bool iScloseEye() const { return iScloseEye_; }
    void setIScloseEye(bool v) { iScloseEye_ = v; }
    const std::optional<std::string>& stFaceModelPath() const { return stFaceModelPath_; }
    const std::optional<std::string>& strHeadPoseModelPath() const { return strHeadPoseModelPath_; }
    const std::optional<std::string>& strEyeModelPath() const { return strEyeModelPath_; }

    // --- Model loading ----------------------------------------------------------------------

    // Face model: resets the evidence and the decoder's action state, then reads, deciphers and
    // builds the model and its interpreter. False when the file cannot be read or built, or the
    // interpreter is not ready (logged).
    bool RunInferenceOnImage(const void* ignored);
    bool RunInferenceOnImageFacePose(const void* ignored);
    bool RunInferenceOnImageEye();
    // Build the interpreter of the face, head-pose and eye model from the model held.
    void builderForTflite();
    void builderForTfliteSecondInterpreter();
    void builderForTfliteEyeInterpreter();
    // The name unchanged: models are read from the path (or bare name) given.
    std::string FilePathForResourceLivenessName(const std::string& name, const std::string& type) const;
    // Whether each interpreter exists with allocated tensors of the expected sizes.
    bool faceInterpreterReady() const { return faceReady_; }
    bool headPoseInterpreterReady() const { return headPoseReady_; }
    bool eyeInterpreterReady() const { return eyeReady_; }

    // --- Inputs, crops and images -----------------------------------------------------------

    // Nearest-neighbour sample of an interleaved byte image into wanted_width x wanted_height x
    // wanted_channels floats, (byte - mean) / std, bytes in their stored order. Writes nothing
    // when a wanted side is below 1 (or a pointer is null, or an image side is below 1).
    void ProcessInputWithFloatModelNew(const uint8_t* input, float* output, int32_t image_width, int32_t image_height,
        int32_t image_channels, float input_mean, float input_std, int32_t wanted_width, int32_t wanted_height,
        int32_t wanted_channels) const;
    // The width x height x 3 bytes of the rectangle at (topx, topy): the pixels that lie in the
    // source, packed from the start in row order, the rest zero. Empty for a side below 1 or a
    // byte count beyond 32 bits.
    std::vector<uint8_t> ChangeSizeRGB(const uint8_t* source, int32_t originalWith, int32_t originalHeight, int32_t width,
        int32_t height, int32_t topx, int32_t topy) const;
    // The frame (3 bytes a pixel: blue, green, red) as an opaque image of its pixel size; null
    // for an empty frame. The detection manager's conversion of the same name is this one.
    static ombrix::ImageRef imageFromCharRef(const uint8_t* buffer, int32_t width, int32_t height);
    // The placement test of the one face of a frame (its first 49-float record): box inside
    // [0.1, 0.9] and key points 6, 9 and 15 inside [0.02, 0.95] on both axes, bounds included,
    // compared in double precision.
    static bool faceRecordIsPlaced(const std::vector<float>& record);

    // --- Action runs ------------------------------------------------------------------------

    // Blink: 1 once an open (sharp) and a closed state have both been seen since the last reset.
    int32_t runModelForfaceEyeIamgeBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight,
        std::vector<float> topFirstModel);
    // Both eyes open (scores above a fixed 0.6). Changes nothing.
    bool BlinkisOpenStatusForfaceEyeIamgeBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight,
        std::vector<float> topFirstModel);
    // Open mouth (1), head shake (2) and nod (3) over the face crop and the head pose of the frame.
    int32_t runModelForfaceCutIamgeBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight, int32_t financeMotion,
        std::vector<float> topFirstModel, const uint8_t* originalBuff, int32_t originalWidth, int32_t originalHeight);
    // The mouth check over the 42 key-point values, against NVMouth.
    int32_t OpenMouthDetectionTop(std::vector<float> keypts);
    // Cuts (and frees) the face box scaled 1.2; answers 0 for the no-face record, else 1.
    int32_t DetectionBrightness(std::vector<float> records, int32_t iWidth, int32_t iHeight, const uint8_t* imageBuff);

    // The last head-pose output: yaw, pitch, third value (empty before the first face frame).
    const std::vector<float>& headPoseShake() const { return _headPoseShake; }

protected:
    // The blur measure behind the three sharpness gates (see BlurDegree.hpp); a seam for tests
    // that need an image of an exact measure at a gate.
    virtual double blurDegree(const uint8_t* image, int32_t width, int32_t height) const;

    std::weak_ptr<NVLivenessSDKDetectorDelegate> delegate_;
    float NVYaw_ = 0;
    float NVMouth_ = 0;
    float NVLowAndUpPitch_ = 0;
    float NVOpenEye_ = 0;
    bool refusedThresholdLogged_[4] = {false, false, false, false};
    void setThreshold(float& threshold, float value, int slot, const char* name);
    std::shared_ptr<NVImageArray> arrHackImage_;
    std::shared_ptr<NVImageArray> arrEyeImages_;
    std::shared_ptr<NVImageArray> arrMouthImages_;
    std::shared_ptr<NVImageArray> arrUpPitchImage_;
    std::shared_ptr<NVImageArray> arrYawImage_;
    std::shared_ptr<ombrix::MutableArray<ombrix::Number>> top33_;
    float tempMouth_ = 0;
    bool iSopenEye_ = false;
    bool iScloseEye_ = false;
    std::optional<std::string> stFaceModelPath_;
    std::optional<std::string> strHeadPoseModelPath_;
    std::optional<std::string> strEyeModelPath_;

private:
    struct EyeScores {
        float openA = 0, closedA = 0, openB = 0, closedB = 0;
    };

    // Reads and deciphers one model file and builds its model; the slot's previous interpreter,
    // model and buffer are released in that order first.
    bool loadModel(const std::optional<std::string>& path, const char* bareName, std::vector<uint8_t>& buffer,
        std::unique_ptr<tflite::FlatBufferModel>& model, std::unique_ptr<tflite::Interpreter>& interpreter, bool& ready);
    void buildInterpreter(const std::unique_ptr<tflite::FlatBufferModel>& model, const tflite::OpResolver& resolver,
        std::unique_ptr<tflite::Interpreter>& interpreter, bool& ready, const std::vector<int>& inputShape,
        const std::vector<size_t>& outputFloats);
    void releaseModels();
    // Empties top33 and the per-action evidence arrays (not the anti-spoofing images) and sets
    // tempMouth back to the largest float.
    void clearActionEvidence();
    bool interpretersReady() const { return faceReady_ && headPoseReady_ && eyeReady_; }
    void report(const std::vector<float>& records, bool facePose);
    // The raw 64 x 64 sample of a crop into an interpreter's input 0.
    static void fillRaw64(const uint8_t* source, int32_t width, int32_t height, float* output);
    // Open and closed score of the eye crop at (left, top); nothing is classified (0, 0) for a
    // crop of no size or one wholly outside the frame.
    std::array<float, 2> classifyEye(const uint8_t* buffer, int32_t frameWidth, int32_t frameHeight, int32_t width,
        int32_t height, int32_t left, int32_t top);
    EyeScores eyeScores(const uint8_t* buffer, int32_t width, int32_t height, const std::vector<float>& records);
    void addImage(const std::shared_ptr<NVImageArray>& array, const ombrix::ImageRef& image);
    static bool isEmpty(const std::shared_ptr<NVImageArray>& array) { return !array || array->count() == 0; }
    void fillTop33();

    // Models, resolvers and interpreters; each interpreter is destroyed before its model and each
    // model before its buffer.
    std::unique_ptr<tflite::FlatBufferModel> _model;
    std::unique_ptr<tflite::FlatBufferModel> _model2;
    std::unique_ptr<tflite::FlatBufferModel> _modelEye;
    tflite::ops::builtin::BuiltinOpResolver _resolver;
    tflite::ops::builtin::BuiltinOpResolver _resolver2;
    tflite::ops::builtin::BuiltinOpResolver _resolverEye;
    std::unique_ptr<tflite::Interpreter> _interpreter;
    std::unique_ptr<tflite::Interpreter> _interpreter2;
    std::unique_ptr<tflite::Interpreter> _interpreterEye;
    std::vector<float> _headPoseShake;
    std::vector<uint8_t> _rc4_decode_buffer_info;
    std::vector<uint8_t> _rc4_decode_buffer_info2;
    std::vector<uint8_t> _rc4_decode_buffer_infoEye;
    DetectionOutLiveness _livenessDetection;

    bool faceReady_ = false;
    bool headPoseReady_ = false;
    bool eyeReady_ = false;
    std::vector<std::vector<float>> faceOutputs_; // reused per frame
};
