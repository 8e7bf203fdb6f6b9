// livnessSDK: every operation forwards to the shared implementation with the fixed default
// configuration and the process-wide action state (see detection_out_core.hpp).

#include "NVLivenessSDK/lib/detection_out_liveness.hpp"

#include "NVLivenessSDK/lib/detection_out_core.hpp"

// Action state shared by the check functions below. These definitions sit at global scope to match
// the header's extern declarations, and they start false and 0 at program start. Each pair of
// reach flags belongs to one bounded check (ShakeHeadDetection or NodHeadDetection), and each
// combined flag with its float belongs to one siding check. MOUTH_OPEN is shared by both mouth
// checks, so calling one mouth check changes what the other is given.
bool REACH_LEFT = false;
bool REACH_RIGHT = false;
bool REACH_LOWER = false;
bool REACH_UPPER = false;
bool MOUTH_OPEN = false;
bool REACH_RIGHT_LEFT = false;
bool REACH_LOWER_UPPER = false;
// References used by the siding checks. Only the siding checks and the reset functions pass them
// on, and each reset hands its reference to ResetReference together with the matching flag.
float NVMouthDetectStartVaule = 0.0f;
float NVREACHDetectStartVaule = 0.0f;
float NVREACHDetectRightAndLeftStartVaule = 0.0f;

namespace {

using Core = detection_out_core::Decoder<NormalizedBBox, KeyPoints>;

// The header's fixed constants, given by position, so their order here must follow the member
// order that detection_out_core::Config expects. Only DetectionOutputliveness reads this
// configuration; every other wrapper takes its settings as arguments.
constexpr detection_out_core::Config kConfig{livnessSDK::share_location, livnessSDK::background_label_id,
                                             livnessSDK::keep_top_k,     livnessSDK::num_loc_classes,
                                             livnessSDK::num_classes,    livnessSDK::top_k,
                                             livnessSDK::nms_threshold,  livnessSDK::eta};

} // namespace

namespace livnessSDK {

void IntersectBBox(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2, NormalizedBBox* intersect_bbox)
{
    // A null output makes the call do nothing instead of reaching the shared code. ClipBBox guards
    // the same way, while the other wrappers pass their output pointers on unchecked.
    if (intersect_bbox != nullptr) {
        Core::IntersectBBox(bbox1, bbox2, intersect_bbox);
    }
}

float BBoxSize(const NormalizedBBox& bbox)
{
    return Core::BBoxSize(bbox);
}

void ClipBBox(const NormalizedBBox& bbox, NormalizedBBox* clip_bbox)
{
    if (clip_bbox != nullptr) {
        Core::ClipBBox(bbox, clip_bbox);
    }
}

float JaccardOverlap(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2)
{
    return Core::JaccardOverlap(bbox1, bbox2);
}

void GetTopKScoreIndex(const std::vector<float>& scores, const std::vector<int>& indices, int top_k,
                       std::vector<std::pair<float, int>>* score_index_vec)
{
    Core::GetTopKScoreIndex(scores, indices, top_k, score_index_vec);
}

void GetMaxScoreIndex(const std::vector<float>& scores, float threshold, int top_k,
                      std::vector<std::pair<float, int>>* score_index_vec)
{
    Core::GetMaxScoreIndex(scores, threshold, top_k, score_index_vec);
}

void ApplyNMS(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores, float threshold, int top_k,
              std::vector<int>* indices)
{
    Core::ApplyNMS(bboxes, scores, threshold, top_k, indices);
}

void ApplyNMSFast(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores, float score_threshold,
                  float nms_threshold, float eta, int top_k, std::vector<int>* indices)
{
    Core::ApplyNMSFast(bboxes, scores, score_threshold, nms_threshold, eta, top_k, indices);
}

// Named with the Liveness suffix in this namespace but forwarding to the Decoder's
// GetLocPredictions; the key-point reader below is renamed the same way.
void GetLocPredictionsLiveness(const float* loc_data, int num, int num_preds_per_class, int num_loc_classes,
                               bool share_location, std::vector<LabelBBox>* loc_preds)
{
    Core::GetLocPredictions(loc_data, num, num_preds_per_class, num_loc_classes, share_location, loc_preds);
}

void GetKeyPtsPredictionsLiveness(const float* keypts_data, int num, int num_preds_per_class, int num_loc_classes,
                                  bool share_location, std::vector<LabelKeyPoints>* keypts_preds)
{
    Core::GetKeyPtsPredictions(keypts_data, num, num_preds_per_class, num_loc_classes, share_location, keypts_preds);
}

void GetConfidenceScores(const float* conf_data, int num, int num_preds_per_class, int num_classes,
                         std::vector<LabelScores>* conf_preds)
{
    Core::GetConfidenceScores(conf_data, num, num_preds_per_class, num_classes, conf_preds);
}

void GetPriorBBoxes(const float* prior_data, int num_priors, std::vector<NormalizedBBox>* prior_bboxes)
{
    Core::GetPriorBBoxes(prior_data, num_priors, prior_bboxes);
}

void DecodeBBox(const NormalizedBBox& prior_bbox, bool clip_bbox, const NormalizedBBox& bbox,
                NormalizedBBox* decode_bbox)
{
    Core::DecodeBBox(prior_bbox, clip_bbox, bbox, decode_bbox);
}

void DecodeBBoxes(const std::vector<NormalizedBBox>& prior_bboxes, bool clip_bbox,
                  const std::vector<NormalizedBBox>& bboxes, std::vector<NormalizedBBox>* decode_bboxes)
{
    Core::DecodeBBoxes(prior_bboxes, clip_bbox, bboxes, decode_bboxes);
}

void DecodeBBoxesAll(const std::vector<LabelBBox>& all_loc_preds, const std::vector<NormalizedBBox>& prior_bboxes,
                     int num, bool share_location, int num_loc_classes, int background_label_id, bool clip_bbox,
                     std::vector<LabelBBox>* all_decode_bboxes)
{
    Core::DecodeBBoxesAll(all_loc_preds, prior_bboxes, num, share_location, num_loc_classes, background_label_id,
                          clip_bbox, all_decode_bboxes);
}

void DecodeKeypts(const std::vector<NormalizedBBox>& prior_bboxes, bool clip, const std::vector<KeyPoints>& keypts,
                  std::vector<KeyPoints>* decode_keypts)
{
    Core::DecodeKeypts(prior_bboxes, clip, keypts, decode_keypts);
}

void DecodeKeyptsALL(const std::vector<LabelKeyPoints>& all_keypts_preds,
                     const std::vector<NormalizedBBox>& prior_bboxes, bool share_location, int num_loc_classes,
                     int background_label_id, int num, bool clip, std::vector<LabelKeyPoints>* all_decode_keypts)
{
    Core::DecodeKeyptsALL(all_keypts_preds, prior_bboxes, share_location, num_loc_classes, background_label_id, num,
                          clip, all_decode_keypts);
}

// The only wrapper that uses kConfig, so num_priors and confidence_threshold are the only decoder
// settings a caller chooses here.
void DetectionOutputliveness(const std::vector<std::vector<float>>& inputs, std::vector<float>* output,
                             int num_priors, float confidence_threshold)
{
    Core::DetectionOutput(kConfig, inputs, output, num_priors, confidence_threshold);
}

float ScaleBBox(const NormalizedBBox& bbox, NormalizedBBox* scale_bbox, float scale, bool clip)
{
    return Core::ScaleBBox(bbox, scale_bbox, scale, clip);
}

int HeadPoseEstimationInputProcessing(const std::vector<float>& faces, std::vector<float>* boxes, float scale)
{
    return Core::HeadPoseEstimationInputProcessing(faces, boxes, scale);
}

// Clears ShakeHeadDetection's two flags directly, then passes the siding check's flag and
// reference to ResetReference, so one call resets the state of both shake checks.
void shake_head_reset()
{
    REACH_LEFT = false;
    REACH_RIGHT = false;
    detection_out_core::ResetReference(REACH_RIGHT_LEFT, NVREACHDetectRightAndLeftStartVaule);
}

// Same pattern as shake_head_reset for the nod checks: the lower and upper flags of
// NodHeadDetection, then REACH_LOWER_UPPER with NVREACHDetectStartVaule.
void nod_head_reset()
{
    REACH_LOWER = false;
    REACH_UPPER = false;
    detection_out_core::ResetReference(REACH_LOWER_UPPER, NVREACHDetectStartVaule);
}

// A single call covers both mouth checks, because both keep their flag in MOUTH_OPEN and only the
// siding check also uses NVMouthDetectStartVaule.
void open_mouth_reset()
{
    detection_out_core::ResetReference(MOUTH_OPEN, NVMouthDetectStartVaule);
}

// Passes this check's two flags along with the frame's head pose; these flags are cleared only by
// shake_head_reset.
int ShakeHeadDetection(std::vector<float> headpose, float left, float right)
{
    return detection_out_core::ShakeHead(headpose, left, right, REACH_LEFT, REACH_RIGHT);
}

// Uses different state from ShakeHeadDetection (REACH_RIGHT_LEFT and its reference), so the two
// shake checks do not share flags when both are run on the same frames.
int ShakeHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold)
{
    return detection_out_core::ShakeHeadSiding(headpose, threshold, REACH_RIGHT_LEFT,
                                               NVREACHDetectRightAndLeftStartVaule);
}

// The nod counterpart of ShakeHeadDetection, with REACH_LOWER and REACH_UPPER as its flags.
int NodHeadDetection(std::vector<float> headpose, float lower, float upper)
{
    return detection_out_core::NodHead(headpose, lower, upper, REACH_LOWER, REACH_UPPER);
}

int NodHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold)
{
    return detection_out_core::NodHeadSiding(headpose, threshold, REACH_LOWER_UPPER, NVREACHDetectStartVaule);
}

// Shares MOUTH_OPEN with OpenMouthDetectionSidingToSiding, so mixing the two mouth checks between
// resets lets one be given the flag left by the other.
int OpenMouthDetection(std::vector<float> keypts, float threshold)
{
    return detection_out_core::OpenMouth(keypts, threshold, MOUTH_OPEN);
}

// Is given no action state, so it can be called alongside OpenMouthDetectionSidingToSiding on the
// same key points to report the ratio.
float getOpenMouthDegrees(std::vector<float> keypts)
{
    return detection_out_core::MouthOpeningRatio(keypts);
}

int OpenMouthDetectionSidingToSiding(std::vector<float> keypts, float threshold)
{
    return detection_out_core::OpenMouthSiding(keypts, threshold, MOUTH_OPEN, NVMouthDetectStartVaule);
}

} // namespace livnessSDK
