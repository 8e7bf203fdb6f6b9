// DetectionOutLiveness: every operation forwards to the shared implementation with this
// value's configuration and action state (see detection_out_core.hpp).

#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"

#include "NVLivenessSDK/lib/detection_out_core.hpp"

namespace {

using Core = detection_out_core::Decoder<DetectionOutLiveness::NormalizedBBox, DetectionOutLiveness::KeyPoints>;

} // namespace

void DetectionOutLiveness::IntersectBBox(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2,
                                         NormalizedBBox* intersect_bbox) const
{
    // A null destination is caught here and the call is skipped; most other forwards pass their
    // output pointer on unchecked.
    if (intersect_bbox != nullptr) {
        Core::IntersectBBox(bbox1, bbox2, intersect_bbox);
    }
}

float DetectionOutLiveness::BBoxSize(const NormalizedBBox& bbox) const
{
    // A stateless forward: no member of this object is read.
    return Core::BBoxSize(bbox);
}

void DetectionOutLiveness::ClipBBox(const NormalizedBBox& bbox, NormalizedBBox* clip_bbox) const
{
    // The same null guard as IntersectBBox.
    if (clip_bbox != nullptr) {
        Core::ClipBBox(bbox, clip_bbox);
    }
}

float DetectionOutLiveness::JaccardOverlap(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2) const
{
    return Core::JaccardOverlap(bbox1, bbox2);
}

void DetectionOutLiveness::GetTopKScoreIndex(const std::vector<float>& scores, const std::vector<int>& indices,
                                             int top_k, std::vector<std::pair<float, int>>* score_index_vec) const
{
    // The scores, the indices and top_k reach Core exactly as given; this method does not check
    // the vector lengths itself.
    Core::GetTopKScoreIndex(scores, indices, top_k, score_index_vec);
}

void DetectionOutLiveness::GetMaxScoreIndex(const std::vector<float>& scores, float threshold, int top_k,
                                            std::vector<std::pair<float, int>>* score_index_vec) const
{
    Core::GetMaxScoreIndex(scores, threshold, top_k, score_index_vec);
}

void DetectionOutLiveness::ApplyNMS(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores,
                                    float threshold, int top_k, std::vector<int>* indices) const
{
    // Works only from its arguments; the member nms_threshold and top_k play no part here.
    Core::ApplyNMS(bboxes, scores, threshold, top_k, indices);
}

void DetectionOutLiveness::ApplyNMSFast(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores,
                                        float score_threshold, float nms_threshold, float eta, int top_k,
                                        std::vector<int>* indices) const
{
    // The thresholds, eta and top_k come from the arguments, not from the members of the same
    // names.
    Core::ApplyNMSFast(bboxes, scores, score_threshold, nms_threshold, eta, top_k, indices);
}

void DetectionOutLiveness::GetLocPredictions(const float* loc_data, int num, int num_preds_per_class,
                                             int num_loc_classes, bool share_location,
                                             std::vector<LabelBBox>* loc_preds) const
{
    // The reader forwards take raw pointers with no length, so the caller alone bounds how far
    // Core reads.
    Core::GetLocPredictions(loc_data, num, num_preds_per_class, num_loc_classes, share_location, loc_preds);
}

void DetectionOutLiveness::GetKeyPtsPredictions(const float* keypts_data, int num, int num_preds_per_class,
                                                int num_loc_classes, bool share_location,
                                                std::vector<LabelKeyPoints>* keypts_preds) const
{
    Core::GetKeyPtsPredictions(keypts_data, num, num_preds_per_class, num_loc_classes, share_location, keypts_preds);
}

void DetectionOutLiveness::GetConfidenceScores(const float* conf_data, int num, int num_preds_per_class,
                                               int num_classes, std::vector<LabelScores>* conf_preds) const
{
    Core::GetConfidenceScores(conf_data, num, num_preds_per_class, num_classes, conf_preds);
}

void DetectionOutLiveness::GetPriorBBoxes(const float* prior_data, int num_priors,
                                          std::vector<NormalizedBBox>* prior_bboxes) const
{
    Core::GetPriorBBoxes(prior_data, num_priors, prior_bboxes);
}

void DetectionOutLiveness::DecodeBBox(const NormalizedBBox& prior_bbox, bool clip_bbox, const NormalizedBBox& bbox,
                                      NormalizedBBox* decode_bbox) const
{
    Core::DecodeBBox(prior_bbox, clip_bbox, bbox, decode_bbox);
}

void DetectionOutLiveness::DecodeBBoxes(const std::vector<NormalizedBBox>& prior_bboxes, bool clip_bbox,
                                        const std::vector<NormalizedBBox>& bboxes,
                                        std::vector<NormalizedBBox>* decode_bboxes) const
{
    Core::DecodeBBoxes(prior_bboxes, clip_bbox, bboxes, decode_bboxes);
}

void DetectionOutLiveness::DecodeBBoxesAll(const std::vector<LabelBBox>& all_loc_preds,
                                           const std::vector<NormalizedBBox>& prior_bboxes, int num,
                                           bool share_location, int num_loc_classes, int background_label_id,
                                           bool clip_bbox, std::vector<LabelBBox>* all_decode_bboxes) const
{
    Core::DecodeBBoxesAll(all_loc_preds, prior_bboxes, num, share_location, num_loc_classes, background_label_id,
                          clip_bbox, all_decode_bboxes);
}

void DetectionOutLiveness::DecodeKeypts(const std::vector<NormalizedBBox>& prior_bboxes, bool clip,
                                        const std::vector<KeyPoints>& keypts,
                                        std::vector<KeyPoints>* decode_keypts) const
{
    Core::DecodeKeypts(prior_bboxes, clip, keypts, decode_keypts);
}

void DetectionOutLiveness::DecodeKeyptsALL(const std::vector<LabelKeyPoints>& all_keypts_preds,
                                           const std::vector<NormalizedBBox>& prior_bboxes, bool share_location,
                                           int num_loc_classes, int background_label_id, int num, bool clip,
                                           std::vector<LabelKeyPoints>* all_decode_keypts) const
{
    Core::DecodeKeyptsALL(all_keypts_preds, prior_bboxes, share_location, num_loc_classes, background_label_id, num,
                          clip, all_decode_keypts);
}

void DetectionOutLiveness::DetectionOutputliveness(const std::vector<std::vector<float>>& inputs,
                                                   std::vector<float>* output, int num_priors,
                                                   float confidence_threshold) const
{
    // This is a positional aggregate initialisation, so the members must stay in the order of
    // Config's fields. Swapping two fields of one type goes unnoticed: exchanging num_loc_classes
    // and num_classes, for example, would pass 2 box sets and 1 class.
    const detection_out_core::Config config{share_location, background_label_id, keep_top_k, num_loc_classes,
                                            num_classes,    top_k,               nms_threshold, eta};
    // The Config is built anew on each call, so the decoder uses the members as they stand at that
    // moment. The inputs, the output, num_priors and the threshold pass straight through.
    Core::DetectionOutput(config, inputs, output, num_priors, confidence_threshold);
}

float DetectionOutLiveness::ScaleBBox(const NormalizedBBox& bbox, NormalizedBBox* scale_bbox, float scale,
                                      bool clip) const
{
    return Core::ScaleBBox(bbox, scale_bbox, scale, clip);
}

int DetectionOutLiveness::HeadPoseEstimationInputProcessing(const std::vector<float>& faces,
                                                            std::vector<float>* boxes, float scale) const
{
    return Core::HeadPoseEstimationInputProcessing(faces, boxes, scale);
}

int DetectionOutLiveness::ShakeHeadDetection(std::vector<float> headpose, float left, float right)
{
    // left and right pass on unchanged, and REACH_LEFT with REACH_RIGHT is the state this check
    // keeps between frames. The nod checks use other flags, so shaking never disturbs them.
    return detection_out_core::ShakeHead(headpose, left, right, REACH_LEFT, REACH_RIGHT);
}

int DetectionOutLiveness::ShakeHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold)
{
    // Has its own flag and reference, apart from ShakeHeadDetection's REACH_LEFT and REACH_RIGHT,
    // so the two shake checks do not affect each other.
    return detection_out_core::ShakeHeadSiding(headpose, threshold, REACH_RIGHT_LEFT,
                                               NVREACHDetectRightAndLeftStartVaule);
}

int DetectionOutLiveness::NodHeadDetection(std::vector<float> headpose, float lower, float upper)
{
    // REACH_LOWER and REACH_UPPER belong to this check alone.
    return detection_out_core::NodHead(headpose, lower, upper, REACH_LOWER, REACH_UPPER);
}

int DetectionOutLiveness::NodHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold)
{
    // The nod reference is NVREACHDetectStartVaule, separate from the shake reference, so a
    // reference taken for one action does not carry over to the other.
    return detection_out_core::NodHeadSiding(headpose, threshold, REACH_LOWER_UPPER, NVREACHDetectStartVaule);
}

int DetectionOutLiveness::OpenMouthDetection(std::vector<float> keypts, float threshold)
{
    // OpenMouthDetectionSidingToSiding also passes MOUTH_OPEN, so the two mouth checks share that
    // one flag; only the reference form uses NVMouthDetectStartVaule.
    return detection_out_core::OpenMouth(keypts, threshold, MOUTH_OPEN);
}

float DetectionOutLiveness::getOpenMouthDegrees(std::vector<float> keypts) const
{
    // Const and stateless: it gives the raw ratio and does not touch the mouth state, so calling
    // it between checks changes no result.
    return detection_out_core::MouthOpeningRatio(keypts);
}

int DetectionOutLiveness::OpenMouthDetectionSidingToSiding(std::vector<float> keypts, float threshold)
{
    // The reference lives in NVMouthDetectStartVaule, which only this check uses.
    return detection_out_core::OpenMouthSiding(keypts, threshold, MOUTH_OPEN, NVMouthDetectStartVaule);
}
