/*
 * Loads three TensorFlow Lite models (face, head pose, eye) that are stored RC4-enciphered, builds
 * one single-threaded interpreter per model, and marks each one ready only after its input and
 * output tensors match the sizes the frame code reads. recognitionWithBuffer takes one packed
 * 3-byte-per-pixel frame and an action code. The face model finds faces, and exactly one
 * well-placed face of suitable span is cropped and passed to the head-pose model. The action code
 * then picks blink (eye model), open-mouth, head-shake or nod evaluation. Evidence images are held
 * in shared arrays that the reset methods replace, and results go to a weakly held delegate.
 */
#include "NVLivenessSDK/NVLivenessSDKDetector.hpp"

#include "NVLivenessSDK/BlurDegree.hpp"
#include "NVLivenessSDK/NSMutableArray+Safe.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/RC4.hpp"
#include "NVLivenessSDK/lib/detection_out_liveness.hpp"
#include "NVLivenessSDK/lib/face_record.hpp"
#include "NVLivenessSDK/tflite/InterpreterBuilder.hpp"
#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Graphics/BitmapContext.hpp"
#include "Platform/UI/Screen.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

using ombrix::Log;
using ombrix::MutableArray;
using ombrix::Number;
using namespace face_record;

namespace {

// The file names are joined to the bundle's models folder; the bare model names are used as paths
// when no bundle path was given.
constexpr const char* kFaceModelFile = "liveness_face.model";
constexpr const char* kHeadPoseModelFile = "liveness_headpose.model";
constexpr const char* kEyeModelFile = "liveness_eye.model";
constexpr const char* kFaceModelName = "liveness_face";
constexpr const char* kHeadPoseModelName = "liveness_headpose";
constexpr const char* kEyeModelName = "liveness_eye";

// The face model takes a 160x160x3 float input; the head-pose and eye models take 64x64x3.
constexpr int kFaceInputSide = 160;
constexpr int kCropInputSide = 64;
constexpr int kChannels = 3;
// Per anchor, the face outputs hold 4 box floats, 42 key-point floats, 2 scores and 4 prior
// floats, so output 1 holds 540 x 42 = 22680 floats.
constexpr int kAnchors = 540;
constexpr float kConfidenceThreshold = 0.25f;
// With mean and std both 127.5, byte 0 maps to -1 and byte 255 maps to 1.
constexpr float kFaceMean = 127.5f;
constexpr float kFaceStd = 127.5f;
// Scales passed to HeadPoseEstimationInputProcessing to widen a face box about its centre.
constexpr float kFaceCropScale = 2.2f;
constexpr float kBrightnessCropScale = 1.2f;
// Floats of the face model's four outputs, in output order: box offsets, key-point offsets,
// scores, priors. A constant array, never destroyed: a frame may still be under way on the frame
// queue while a host's process ends.
constexpr std::array<size_t, 4> kFaceOutputFloats{kAnchors * 4, kAnchors * 42, kAnchors * 2, kAnchors * 4};

// The placement limits of one face besides its key-point span.
constexpr double kBoxMin = 0.1;
constexpr double kBoxMax = 0.9;
// Only key points 6, 9 and 15 are held to these limits.
constexpr double kKeyPointMin = 0.02;
constexpr double kKeyPointMax = 0.95;

// Sharpness limits (blur measure below them keeps an image).
constexpr double kCaptureBlur = 8.5;
// kOpenEyeBlur gates the open-eye image and kMouthCropBlur gates the mouth reference (measured on
// the face crop). kCaptureOpenEye is the open score both eyes must exceed at capture.
constexpr double kOpenEyeBlur = 9.5;
constexpr double kMouthCropBlur = 9.0;
constexpr double kCaptureOpenEye = 0.6;

int32_t toInt(double v) { return Number::saturate<int32_t>(v); }

// A rectangle in frame pixels; width and height may come out zero or negative for a degenerate
// box.
struct PixelRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// A normalised box (xmin, ymin, xmax, ymax) in pixels, each product in single precision and
// truncated toward zero.
PixelRect pixelRect(const std::vector<float>& box, int32_t width, int32_t height)
{
    // Example: box {0.25, 0.125, 0.75, 0.875} on 640x480 gives corners (160, 60) and (480, 420),
    // so {160, 60, 320, 360}. Width is taken from the two truncated corners, not by truncating one
    // product.
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const int32_t x0 = toInt(box[0] * W), y0 = toInt(box[1] * H);
    const int32_t x1 = toInt(box[2] * W), y1 = toInt(box[3] * H);
    return {x0, y0, toInt(static_cast<double>(x1) - x0), toInt(static_cast<double>(y1) - y0)};
}

} // namespace

// Without a bundle path the model paths stay unset, and loadModel later falls back to the bare
// model names.
NVLivenessSDKDetector::NVLivenessSDKDetector(const std::optional<std::string>& bundlePath)
{
    if (bundlePath && !bundlePath->empty()) {
        const std::filesystem::path models = std::filesystem::path(*bundlePath) / "models";
        stFaceModelPath_ = (models / kFaceModelFile).string();
        strHeadPoseModelPath_ = (models / kHeadPoseModelFile).string();
        strEyeModelPath_ = (models / kEyeModelFile).string();
    }
}

NVLivenessSDKDetector::~NVLivenessSDKDetector() { releaseModels(); }

void NVLivenessSDKDetector::releaseModels()
{
    // Interpreters before models, models before the deciphered bytes they view.
    _interpreter.reset();
    _interpreter2.reset();
    _interpreterEye.reset();
    // The ready flags drop together with the interpreters, so no frame path can reach a released
    // interpreter.
    faceReady_ = headPoseReady_ = eyeReady_ = false;
    _model.reset();
    _model2.reset();
    _modelEye.reset();
    _rc4_decode_buffer_info.clear();
    _rc4_decode_buffer_info2.clear();
    _rc4_decode_buffer_infoEye.clear();
}

// --- Registration ------------------------------------------------------------------------------

bool NVLivenessSDKDetector::registModel()
{
    // Every model is tried, so the log names each one that is unusable.
    const bool face = RunInferenceOnImage(nullptr);
    const bool headPose = RunInferenceOnImageFacePose(nullptr);
    const bool eye = RunInferenceOnImageEye();
    return face && headPose && eye;
}

// Both arguments are ignored; registration always uses the paths set by the constructor.
bool NVLivenessSDKDetector::registModelPath(const void*, const void*) { return registModel(); }

// Returns the name unchanged; the second argument is ignored.
std::string NVLivenessSDKDetector::FilePathForResourceLivenessName(const std::string& name, const std::string&) const
{
    return name;
}

bool NVLivenessSDKDetector::RunInferenceOnImage(const void*)
{
    // Registering the face model also restarts the run: it clears the evidence arrays, replaces
    // the anti-spoofing array and the face decoder state.
    clearActionEvidence();
    arrHackImage_ = std::make_shared<NVImageArray>();
    _livenessDetection = DetectionOutLiveness();

    if (!loadModel(stFaceModelPath_, kFaceModelName, _rc4_decode_buffer_info, _model, _interpreter, faceReady_)) return false;
    builderForTflite();
    return faceReady_;
}

bool NVLivenessSDKDetector::RunInferenceOnImageFacePose(const void*)
{
    // Unlike the face slot, this slot touches no action state.
    if (!loadModel(strHeadPoseModelPath_, kHeadPoseModelName, _rc4_decode_buffer_info2, _model2, _interpreter2,
            headPoseReady_)) {
        return false;
    }
    builderForTfliteSecondInterpreter();
    return headPoseReady_;
}

bool NVLivenessSDKDetector::RunInferenceOnImageEye()
{
    if (!loadModel(strEyeModelPath_, kEyeModelName, _rc4_decode_buffer_infoEye, _modelEye, _interpreterEye, eyeReady_)) {
        return false;
    }
    builderForTfliteEyeInterpreter();
    return eyeReady_;
}

// Reads the file at path (or the bare name), enciphers it in place with RC4 and the settings key,
// and builds a flatbuffer model that views those bytes. Whatever the outcome, the slot's old
// interpreter, model and bytes are dropped first, so a failed reload leaves the slot empty with
// ready false. ready stays false until buildInterpreter succeeds.
bool NVLivenessSDKDetector::loadModel(const std::optional<std::string>& path, const char* bareName,
    std::vector<uint8_t>& buffer, std::unique_ptr<tflite::FlatBufferModel>& model,
    std::unique_ptr<tflite::Interpreter>& interpreter, bool& ready)
{
    const std::string name = FilePathForResourceLivenessName(path.value_or(bareName), "model");

    // A file above the limit is refused before it is read: it is held twice while it loads.
    const size_t limit = std::min<size_t>(NVLivenessSettings::maxModelBytes(), std::numeric_limits<int>::max());
    // An absent result becomes an empty vector, which skips the build and ends in the failure
    // branch.
    std::vector<uint8_t> bytes = ombrix::dataWithContentsOfRegularFile(name, limit).value_or(std::vector<uint8_t>{});
    std::unique_ptr<tflite::FlatBufferModel> built;
    if (!bytes.empty()) {
        // The key length is counted with strlen, so it ends at the key's first zero byte.
        const std::string key = NVLivenessSettings::modelKey();
        rc4_state state;
        RC4_setup(&state, reinterpret_cast<const unsigned char*>(key.c_str()), static_cast<int>(std::strlen(key.c_str())));
        // The byte count fits int because the read limit was capped at the largest int.
        RC4_crypt(&state, bytes.data(), bytes.data(), static_cast<int>(bytes.size()));
        built = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size(),
            tflite::DefaultErrorReporter());
    }

    // The slot's interpreter goes before its model, and the model before the bytes it views.
    ready = false;
    interpreter.reset();
    model.reset();
    buffer.clear();
    // shrink_to_fit frees the old block before the new bytes take its place.
    buffer.shrink_to_fit();
    if (!built) {
        OB_NSLOG("加载模型失败，Failed to mmap model %s.", name.c_str());
        return false;
    }
    // Moving the vector keeps its heap block, so the model's view of the bytes stays valid.
    buffer = std::move(bytes);
    model = std::move(built);
    return true;
}

void NVLivenessSDKDetector::builderForTflite()
{
    buildInterpreter(_model, _resolver, _interpreter, faceReady_, {1, kFaceInputSide, kFaceInputSide, kChannels},
        std::vector<size_t>(kFaceOutputFloats.begin(), kFaceOutputFloats.end()));
}

void NVLivenessSDKDetector::builderForTfliteSecondInterpreter()
{
    // The head-pose runner reads 3 output floats: yaw, pitch and one more.
    buildInterpreter(_model2, _resolver2, _interpreter2, headPoseReady_, {1, kCropInputSide, kCropInputSide, kChannels},
        {3});
}

void NVLivenessSDKDetector::builderForTfliteEyeInterpreter()
{
    // The eye runner reads 2 output floats: open score, then closed score.
    buildInterpreter(_modelEye, _resolverEye, _interpreterEye, eyeReady_, {1, kCropInputSide, kCropInputSide, kChannels},
        {2});
}

// ready becomes true only when all of these hold: the input is resized to inputShape, the tensors
// are allocated, each read output holds at least its expected count of floats with a float
// pointer, and the input is float. A failing step returns with ready still false, even if an
// interpreter was built.
void NVLivenessSDKDetector::buildInterpreter(const std::unique_ptr<tflite::FlatBufferModel>& model,
    const tflite::OpResolver& resolver, std::unique_ptr<tflite::Interpreter>& interpreter, bool& ready,
    const std::vector<int>& inputShape, const std::vector<size_t>& outputFloats)
{
    ready = false;
    interpreter.reset();
    // A null model leaves the interpreter null, which takes the failure branch below.
    if (model) tflite::InterpreterBuilder(*model, resolver)(&interpreter);
    if (!interpreter) {
        Log::write("Failed to construct interpreter ");
        return;
    }
    // model cannot be null here, because an interpreter is only built from a model.
    tflite::ErrorReporter* reporter = model->error_reporter();
    interpreter->SetNumThreads(1);
    if (interpreter->inputs().empty()) {
        reporter->Report("model runner: the model has no input");
        Log::write("Failed to allocate tensors!");
        return;
    }
    // The resize must come before AllocateTensors so the input buffers get the requested shape.
    interpreter->ResizeInputTensor(interpreter->inputs()[0], inputShape);
    if (interpreter->AllocateTensors() != kTfLiteOk) {
        Log::write("Failed to allocate tensors!");
        return;
    }

    // The runner reads fixed counts of floats from the outputs: a model with fewer is not used.
    const auto& outputs = interpreter->outputs();
    if (outputs.size() < outputFloats.size()) {
        reporter->Report("model runner: the model has %zu outputs, %zu are read", outputs.size(), outputFloats.size());
        return;
    }
    for (size_t i = 0; i < outputFloats.size(); ++i) {
        const size_t have = tflite::NumElements(interpreter->tensor(outputs[i]));
        if (have < outputFloats[i] || interpreter->typed_tensor<float>(outputs[i]) == nullptr) {
            reporter->Report("model runner: output %zu holds %zu floats, %zu are read", i, have, outputFloats[i]);
            return;
        }
    }
    // The frame code writes floats straight into input 0, so a non-float input keeps the slot
    // unready.
    ready = interpreter->typed_tensor<float>(interpreter->inputs()[0]) != nullptr;
}

// A refused value leaves the threshold unchanged. std::exchange sets the slot's flag and returns
// its old value, so only the first refusal per slot is logged.
void NVLivenessSDKDetector::setThreshold(float& threshold, float value, int slot, const char* name)
{
    if (isUsableThreshold(value)) {
        threshold = value;
    } else if (!std::exchange(refusedThresholdLogged_[slot], true)) {
        OB_NSLOG("Ignoring the %s threshold %g: it must be finite and not negative", name, static_cast<double>(value));
    }
}

// Callers keep an image only when this measure is below a limit, so lower means sharper.
double NVLivenessSDKDetector::blurDegree(const uint8_t* image, int32_t width, int32_t height) const
{
    return cv_sdk_detector_finance_idcard_get_image_num_for_degree(image, width, height);
}

// --- Resets ------------------------------------------------------------------------------------

void NVLivenessSDKDetector::restartDetector()
{
    // Unlike resetActionState, this keeps the decoder's shake and nod references and the mouth
    // state, but replaces the anti-spoofing array.
    clearActionEvidence();
    arrHackImage_ = std::make_shared<NVImageArray>();
    iScloseEye_ = false;
    iSopenEye_ = false;
}

void NVLivenessSDKDetector::resetActionState()
{
    // The next shake or nod check takes a new reference, as after the namespace's resets.
    constexpr float kNoReference = std::numeric_limits<float>::max();
    auto& d = _livenessDetection;
    d.REACH_LEFT = d.REACH_RIGHT = d.REACH_RIGHT_LEFT = false;
    d.NVREACHDetectRightAndLeftStartVaule = kNoReference;
    d.REACH_LOWER = d.REACH_UPPER = d.REACH_LOWER_UPPER = false;
    d.NVREACHDetectStartVaule = kNoReference;
    livnessSDK::open_mouth_reset();

    iSopenEye_ = false;
    iScloseEye_ = false;
    clearActionEvidence();
    // The anti-spoofing capture survives an action reset, so the next action does not capture
    // again; an array is only created when none exists.
    if (!arrHackImage_) arrHackImage_ = std::make_shared<NVImageArray>();
}

void NVLivenessSDKDetector::clearActionEvidence()
{
    // Fresh arrays are made instead of emptying the old ones, so a delegate still holding the
    // previous top33_ keeps its contents. tempMouth_ at float max lets the first sharp mouth crop
    // become the reference.
    top33_ = std::make_shared<MutableArray<Number>>();
    arrMouthImages_ = std::make_shared<NVImageArray>();
    arrEyeImages_ = std::make_shared<NVImageArray>();
    arrYawImage_ = std::make_shared<NVImageArray>();
    arrUpPitchImage_ = std::make_shared<NVImageArray>();
    tempMouth_ = std::numeric_limits<float>::max();
}

// --- Per-frame recognition ---------------------------------------------------------------------

void NVLivenessSDKDetector::report(const std::vector<float>& records, bool facePose)
{
    // If the delegate is gone, the result is dropped silently.
    if (auto d = delegate_.lock()) d->NVLivenessSDKDetectorDidDetector(records, facePose);
}

// A face passes when its box lies within 0.1..0.9 and key points 6, 9 and 15 lie within
// 0.02..0.95, limits included. The tests are negated, so a NaN coordinate counts as misplaced.
bool NVLivenessSDKDetector::faceRecordIsPlaced(const std::vector<float>& record)
{
    if (record.size() < static_cast<size_t>(kRecordValues)) return false;
    const double xmin = record[kRecordBox], ymin = record[kRecordBox + 1];
    const double xmax = record[kRecordBox + 2], ymax = record[kRecordBox + 3];
    if (!(xmin >= kBoxMin && ymin >= kBoxMin && xmax <= kBoxMax && ymax <= kBoxMax)) return false;
    for (int k : {6, 9, 15}) {
        const double x = keyX(record, k), y = keyY(record, k);
        if (!(x >= kKeyPointMin && x <= kKeyPointMax && y >= kKeyPointMin && y <= kKeyPointMax)) return false;
    }
    return true;
}

// Returns 1 when the action given by financeMotion is complete on this frame, else 0. The codes
// are -1 skip, 0 blink, 1 open mouth, 2 shake, 3 nod; other codes end in the default branch with
// 0. The buffer must hold iWidth x iHeight packed 3-byte pixels.
int32_t NVLivenessSDKDetector::recognitionWithBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight,
    int32_t financeMotion)
{
    const int32_t m = financeMotion;
    if (m == -1) return 0;
    // An unusable interpreter is never run: the frame has no result.
    if (!interpretersReady() || buffer == nullptr || iWidth < 1 || iHeight < 1) return 0;

    // Face model and decoder.
    float* faceInput = _interpreter->typed_tensor<float>(_interpreter->inputs()[0]);
    ProcessInputWithFloatModelNew(buffer, faceInput, iWidth, iHeight, kChannels, kFaceMean, kFaceStd, kFaceInputSide,
        kFaceInputSide, kChannels);
    // A failed invoke is only logged; the outputs are still read.
    if (_interpreter->Invoke() != kTfLiteOk) Log::write("Failed to invoke!");
    // buildInterpreter checked each output size, so these copies stay inside their tensors.
    faceOutputs_.resize(kFaceOutputFloats.size());
    for (size_t i = 0; i < kFaceOutputFloats.size(); ++i) {
        const float* out = _interpreter->typed_tensor<float>(_interpreter->outputs()[i]);
        faceOutputs_[i].assign(out, out + kFaceOutputFloats[i]);
    }
    std::vector<float> records;
    _livenessDetection.DetectionOutputliveness(faceOutputs_, &records, kAnchors, kConfidenceThreshold);

    // Exactly one face.
    const size_t count = records.size() / kRecordValues;
    if (count == 0) return 0;
    // A single face labelled -1 is reported but gives no result.
    if (count == 1 && Number::saturate<int32_t>(records[kRecordLabel]) == -1) {
        report(records, true);
        return 0;
    }
    if (count >= 2) {
        report(records, true);
        return 0;
    }

    // Its size on the screen, its box and key points inside the frame.
    const double span = keyPointSpan(records, ombrix::Screen::mainScreen().bounds().size.width);
    if (span < kSpanMin || span > kSpanMax) {
        report(records, true);
        return 0;
    }
    if (!faceRecordIsPlaced(records)) return 0;

    // Face crop: the box widened 2.2 times about its centre, clipped to the frame.
    std::vector<float> box;
    // Only the first record is used; by now it is the only one.
    const std::vector<float> first(records.begin(), records.begin() + kRecordValues);
    if (livnessSDK::HeadPoseEstimationInputProcessing(first, &box, kFaceCropScale) != 1 || box.size() < 4) return 0;
    const PixelRect crop = pixelRect(box, iWidth, iHeight);
    // faceCrop is empty when the crop width or height is below 1 or its byte count exceeds the
    // 32-bit limit.
    const std::vector<uint8_t> faceCrop = ChangeSizeRGB(buffer, iWidth, iHeight, crop.width, crop.height, crop.left, crop.top);
    if (faceCrop.empty()) return 0; // a crop of no size has no head pose

    // Head pose.
    fillRaw64(faceCrop.data(), crop.width, crop.height, _interpreter2->typed_tensor<float>(_interpreter2->inputs()[0]));
    if (_interpreter2->Invoke() != kTfLiteOk) Log::write("Failed to invoke!");
    const float* pose = _interpreter2->typed_tensor<float>(_interpreter2->outputs()[0]);
    _headPoseShake.assign(pose, pose + 3);
    const float yaw = _headPoseShake[0], pitch = _headPoseShake[1];

    // Anti-spoofing capture, for the blink and mouth actions, while none is held.
    if ((m == 0 || m == 1) && isEmpty(arrHackImage_)) {
        if (yaw >= -20 && yaw <= 20 && pitch >= -20 && pitch <= 20) {
            report(records, true);
        } else {
            report(records, false);
            return 0;
        }
        // The test is negated, so a NaN blur also fails.
        if (!(blurDegree(buffer, iWidth, iHeight) < kCaptureBlur)) return 0;
        if (!BlinkisOpenStatusForfaceEyeIamgeBuffer(buffer, iWidth, iHeight, records)) return 0;
        addImage(arrHackImage_, imageFromCharRef(buffer, iWidth, iHeight));
    }

    // The blink pose window is asymmetric in yaw: -22 to 19.
    if (m == 0) {
        if (yaw >= -22 && yaw <= 19 && pitch >= -20 && pitch <= 20) {
            report(records, true);
            return runModelForfaceEyeIamgeBuffer(buffer, iWidth, iHeight, records);
        }
        report(records, false);
        return 0;
    }
    // These are strict bounds, so a span exactly equal to kSpanMin passes the earlier check but
    // returns 0 here.
    if (!(span > kSpanMin && span < kSpanMax)) return 0;
    report(records, true);
    // The face crop feeds the mouth sharpness test, and the full frame is what gets stored as
    // evidence.
    return runModelForfaceCutIamgeBuffer(faceCrop.data(), crop.width, crop.height, m, records, buffer, iWidth, iHeight);
}

// --- Inputs ------------------------------------------------------------------------------------

void NVLivenessSDKDetector::ProcessInputWithFloatModelNew(const uint8_t* input, float* output, int32_t image_width,
    int32_t image_height, int32_t image_channels, float input_mean, float input_std, int32_t wanted_width,
    int32_t wanted_height, int32_t wanted_channels) const
{
    // Nearest-neighbour sampling with truncating division. Example: from 640x480 to 160x160,
    // output x 1 reads input x 4 and output y 1 reads input y 3; byte 255 becomes (255 - 127.5) /
    // 127.5 = 1.
    if (wanted_width < 1 || wanted_height < 1 || wanted_channels < 1) return;
    if (input == nullptr || output == nullptr || image_width < 1 || image_height < 1 || image_channels < 1) return;
    // 64-bit products: the same indices as 32-bit arithmetic wherever that does not overflow.
    for (int64_t y = 0; y < wanted_height; ++y) {
        const int64_t inY = y * image_height / wanted_height;
        for (int64_t x = 0; x < wanted_width; ++x) {
            const int64_t inX = x * image_width / wanted_width;
            const uint8_t* pixel = input + (inY * image_width + inX) * image_channels;
            float* out = output + (y * wanted_width + x) * wanted_channels;
            for (int c = 0; c < wanted_channels; ++c) out[c] = (static_cast<float>(pixel[c]) - input_mean) / input_std;
        }
    }
}

// Samples a packed 3-byte image to 64x64 by truncating division; width and height must be at least
// 1. Example: width 100, x 63 reads column 63 x 100 / 64 = 98.
void NVLivenessSDKDetector::fillRaw64(const uint8_t* source, int32_t width, int32_t height, float* output)
{
    for (int64_t y = 0; y < kCropInputSide; ++y) {
        const int64_t row = y * height / kCropInputSide;
        for (int64_t x = 0; x < kCropInputSide; ++x) {
            const int64_t column = x * width / kCropInputSide;
            const uint8_t* pixel = source + (row * width + column) * 3;
            float* out = output + (y * kCropInputSide + x) * 3;
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
        }
    }
}

std::vector<uint8_t> NVLivenessSDKDetector::ChangeSizeRGB(const uint8_t* source, int32_t originalWith,
    int32_t originalHeight, int32_t width, int32_t height, int32_t topx, int32_t topy) const
{
    // Example: 100x50 needs 15000 bytes; a rectangle over INT32_MAX / 3 pixels gives an empty
    // vector.
    if (width < 1 || height < 1) return {};
    // The pixel count of two 32-bit sides always fits 64 bits; the byte count must fit 32.
    const int64_t pixels = int64_t{width} * height;
    if (pixels > std::numeric_limits<int32_t>::max() / 3) return {};
    const int64_t bytes = pixels * 3;
    // Zero-filled: where the rectangle reaches outside the frame no byte is left undefined.
    std::vector<uint8_t> out(static_cast<size_t>(bytes), 0);
    if (source == nullptr || originalWith < 1 || originalHeight < 1) return out;

    // Clipped to the frame. Example: topx -10, width 100, frame width 640 gives columns 0..90, so
    // 270 bytes per row.
    const int64_t x0 = std::max<int64_t>(topx, 0), x1 = std::min<int64_t>(int64_t{topx} + width, originalWith);
    const int64_t y0 = std::max<int64_t>(topy, 0), y1 = std::min<int64_t>(int64_t{topy} + height, originalHeight);
    if (x0 >= x1 || y0 >= y1) return out;
    // The pixels of the rectangle that lie in the frame, in row order, packed from the start.
    const size_t run = static_cast<size_t>(x1 - x0) * 3;
    size_t next = 0;
    for (int64_t y = y0; y < y1 && next < out.size(); ++y) {
        const uint8_t* row = source + (y * originalWith + x0) * 3;
        // n never passes the end of out, even if the clipped rows would need more room.
        const size_t n = std::min(run, out.size() - next);
        std::memcpy(out.data() + next, row, n);
        next += n;
    }
    return out;
}

// The first and third bytes of each pixel trade places, and alpha is set to 255. The result is
// null on bad input or if the context cannot be created.
ombrix::ImageRef NVLivenessSDKDetector::imageFromCharRef(const uint8_t* buffer, int32_t width, int32_t height)
{
    if (buffer == nullptr || width < 1 || height < 1) return nullptr;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> rgba(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        rgba[4 * i] = buffer[3 * i + 2];
        rgba[4 * i + 1] = buffer[3 * i + 1];
        rgba[4 * i + 2] = buffer[3 * i];
        rgba[4 * i + 3] = 255;
    }
    auto context = ombrix::BitmapContext::create(rgba.data(), static_cast<size_t>(width), static_cast<size_t>(height), 8,
        static_cast<size_t>(width) * 4, ombrix::ColorSpace::DeviceRGB, ombrix::BitmapAlphaInfo::PremultipliedLast);
    return context ? context->makeImage() : nullptr;
}

// A null array is skipped.
void NVLivenessSDKDetector::addImage(const std::shared_ptr<NVImageArray>& array, const ombrix::ImageRef& image)
{
    if (array) nv_safeAddObject(*array, image);
}

// --- Eye runs ----------------------------------------------------------------------------------

std::array<float, 2> NVLivenessSDKDetector::classifyEye(const uint8_t* buffer, int32_t frameWidth, int32_t frameHeight,
    int32_t width, int32_t height, int32_t left, int32_t top)
{
    // Zero scores are returned when the eye model is not ready, and these fail the 0.6 capture
    // test.
    if (!eyeReady_) return {0.0f, 0.0f};
    // An eye wholly outside the frame has not been seen: its crop would be nothing but fill.
    const bool inFrame = int64_t{left} + width > 0 && left < frameWidth && int64_t{top} + height > 0 && top < frameHeight;
    if (!inFrame) return {0.0f, 0.0f};
    const std::vector<uint8_t> crop = ChangeSizeRGB(buffer, frameWidth, frameHeight, width, height, left, top);
    // A width or height below 1, such as one from crossed key points, gives an empty crop and zero
    // scores.
    if (crop.empty()) return {0.0f, 0.0f};
    fillRaw64(crop.data(), width, height, _interpreterEye->typed_tensor<float>(_interpreterEye->inputs()[0]));
    if (_interpreterEye->Invoke() != kTfLiteOk) Log::write("Failed to invoke!");
    const float* out = _interpreterEye->typed_tensor<float>(_interpreterEye->outputs()[0]);
    return {out[0], out[1]};
}

NVLivenessSDKDetector::EyeScores NVLivenessSDKDetector::eyeScores(const uint8_t* buffer, int32_t width, int32_t height,
    const std::vector<float>& records)
{
    EyeScores s;
    if (records.size() < static_cast<size_t>(kRecordValues)) return s;
    const auto& r = records;
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const double Wd = width, Hd = height;

    // First eye: around key point 16, 1.2 x its corner distance wide, 1.6 x its depth high.
    const double wA = 1.2 * static_cast<double>((keyX(r, 2) - keyX(r, 0)) * W);
    const double hA = 1.6 * static_cast<double>((keyY(r, 16) - keyY(r, 1)) * H);
    const auto a = classifyEye(buffer, width, height, toInt(wA), toInt(hA), toInt(Wd * keyX(r, 16) - wA / 2),
        toInt(Hd * keyY(r, 16) - hA / 2));

    // Second eye: around the mean of key points 8, 9 and 17.
    const double wB = 1.2 * static_cast<double>((keyX(r, 5) - keyX(r, 3)) * W);
    const double hB = 1.6 * static_cast<double>((keyY(r, 17) - keyY(r, 4)) * H);
    // The second eye's centre is the plain mean of three key points.
    const float cx = (keyX(r, 8) + keyX(r, 9) + keyX(r, 17)) / 3;
    const float cy = (keyY(r, 8) + keyY(r, 9) + keyY(r, 17)) / 3;
    const auto b = classifyEye(buffer, width, height, toInt(wB), toInt(hB), toInt(Wd * cx - wB / 2), toInt(Hd * cy - hB / 2));

    s.openA = a[0];
    s.closedA = a[1];
    s.openB = b[0];
    s.closedB = b[1];
    return s;
}

// The open state is set once per run, and only from a frame whose blur is below 9.5; the closed
// state can come from any frame and may come first. Once both are set, every later frame returns 1
// until a reset clears the flags.
int32_t NVLivenessSDKDetector::runModelForfaceEyeIamgeBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight,
    std::vector<float> topFirstModel)
{
    const EyeScores s = eyeScores(buffer, iWidth, iHeight, topFirstModel);
    if (!iSopenEye_ && s.openA > NVOpenEye_ && s.openB > NVOpenEye_) {
        if (blurDegree(buffer, iWidth, iHeight) < kOpenEyeBlur) {
            addImage(arrEyeImages_, imageFromCharRef(buffer, iWidth, iHeight));
            iSopenEye_ = true;
        }
    }
    if (s.closedA > NVOpenEye_ && s.closedB > NVOpenEye_) iScloseEye_ = true;
    return iScloseEye_ && iSopenEye_ ? 1 : 0;
}

bool NVLivenessSDKDetector::BlinkisOpenStatusForfaceEyeIamgeBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight,
    std::vector<float> topFirstModel)
{
    const EyeScores s = eyeScores(buffer, iWidth, iHeight, topFirstModel);
    // The scores are widened to double before the 0.6 comparison.
    return static_cast<double>(s.openA) > kCaptureOpenEye && static_cast<double>(s.openB) > kCaptureOpenEye;
}

// --- Face-crop runs ----------------------------------------------------------------------------

int32_t NVLivenessSDKDetector::OpenMouthDetectionTop(std::vector<float> keypts)
{
    // NVMouth_ is the threshold passed to the namespace's mouth detector.
    return livnessSDK::OpenMouthDetectionSidingToSiding(std::move(keypts), NVMouth_);
}

// Appends at most three head-pose values; the caller empties top33_ first, so it holds only the
// current frame's pose.
void NVLivenessSDKDetector::fillTop33()
{
    if (!top33_) top33_ = std::make_shared<MutableArray<Number>>();
    for (size_t i = 0; i < std::min<size_t>(_headPoseShake.size(), 3); ++i) {
        nv_safeAddObject(*top33_, Number::numberWithFloat(_headPoseShake[i]));
    }
}

// buffer is the face crop; originalBuff is the whole frame, which is the one stored as evidence.
int32_t NVLivenessSDKDetector::runModelForfaceCutIamgeBuffer(const uint8_t* buffer, int32_t iWidth, int32_t iHeight,
    int32_t financeMotion, std::vector<float> topFirstModel, const uint8_t* originalBuff, int32_t originalWidth,
    int32_t originalHeight)
{
    if (top33_) top33_->removeAllObjects();

    switch (financeMotion) {
    case 1: { // open mouth
        // The mouth action needs the anti-spoofing capture first.
        if (isEmpty(arrHackImage_)) return 0;
        std::vector<float> keypts;
        // The key points are the record's floats from offset kRecordKeyPoints onward.
        if (topFirstModel.size() > static_cast<size_t>(kRecordKeyPoints)) {
            keypts.assign(topFirstModel.begin() + kRecordKeyPoints, topFirstModel.end());
        }
        const float ratio = livnessSDK::getOpenMouthDegrees(keypts);
        // The reference image is the least open mouth of the run whose face crop is sharp.
        if (tempMouth_ > ratio && blurDegree(buffer, iWidth, iHeight) < kMouthCropBlur) {
            tempMouth_ = ratio;
            if (!arrMouthImages_) arrMouthImages_ = std::make_shared<NVImageArray>();
            arrMouthImages_->removeAllObjects();
            addImage(arrMouthImages_, imageFromCharRef(originalBuff, originalWidth, originalHeight));
        }
        const int32_t r = OpenMouthDetectionTop(std::move(keypts));
        // Success needs both a detected open mouth and a stored reference image.
        return r == 1 && !isEmpty(arrMouthImages_) ? 1 : 0;
    }
    case 2: { // head shake
        fillTop33();
        // The delegate gets the pose only on a detected shake. The first success stores the frame
        // in both the anti-spoofing and yaw arrays, and later successes return 1 as long as an
        // anti-spoofing image exists.
        if (_livenessDetection.ShakeHeadDetectionSidingToSiding(_headPoseShake, NVYaw_) != 1) return 0;
        if (auto d = delegate_.lock()) d->nvLivenessDetetorTop3(top33_);
        if (isEmpty(arrYawImage_)) {
            const auto image = imageFromCharRef(originalBuff, originalWidth, originalHeight);
            addImage(arrHackImage_, image);
            addImage(arrYawImage_, image);
        }
        return isEmpty(arrHackImage_) ? 0 : 1;
    }
    case 3: { // nod
        // Unlike a shake, a nod returns 1 only on its first detection in a run; later detections
        // find arrUpPitchImage_ filled and return 0.
        const int32_t r = _livenessDetection.NodHeadDetectionSidingToSiding(_headPoseShake, NVLowAndUpPitch_);
        fillTop33();
        if (r != 1) return 0;
        if (auto d = delegate_.lock()) d->nvLivenessDetetorTop3(top33_);
        if (!isEmpty(arrUpPitchImage_)) return 0;
        const auto image = imageFromCharRef(originalBuff, originalWidth, originalHeight);
        addImage(arrHackImage_, image);
        addImage(arrUpPitchImage_, image);
        return 1;
    }
    default: return 0;
    }
}

// Returns the result of HeadPoseEstimationInputProcessing at scale 1.2; the crop has no effect on
// it.
int32_t NVLivenessSDKDetector::DetectionBrightness(std::vector<float> records, int32_t iWidth, int32_t iHeight,
    const uint8_t* imageBuff)
{
    std::vector<float> boxes;
    const int32_t result = livnessSDK::HeadPoseEstimationInputProcessing(records, &boxes, kBrightnessCropScale);
    if (boxes.size() >= 4) {
        const PixelRect rect = pixelRect(boxes, iWidth, iHeight);
        // Cut and released again: nothing is measured on it.
        (void)ChangeSizeRGB(imageBuff, iWidth, iHeight, rect.width, rect.height, rect.left, rect.top);
    }
    return result;
}
