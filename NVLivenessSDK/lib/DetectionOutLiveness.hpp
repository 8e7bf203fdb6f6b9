#pragma once
// DetectionOutLiveness: the face model's detection-output decoder and the head and mouth action
// checks, with their configuration and action state held in members.
//
// Input of the decoder: the face model's four outputs, in output order, for N priors (anchors):
//
//   outputs[0]  4 x N floats   box offsets per prior: dy, dx, dh, dw
//   outputs[1] 42 x N floats   key-point offsets per prior, 21 points, each dy then dx
//   outputs[2]  2 x N floats   class scores per prior: background, face
//   outputs[3]  4 x N floats   the prior boxes: centre y, centre x, height, width
//
// Output: face records of 49 floats each, back to back, in descending score (equal scores in
// ascending prior index when no more than keep_top_k faces were found):
//
//   [0] image index (0)  [1] class label (1 for a face)  [2] score
//   [3..6] box xmin, ymin, xmax, ymax  [7 + 2k, 8 + 2k] x, y of key point k (k = 0..20)
//
// Everything is normalised to the frame the model saw and is not clipped. When no face is found
// the output is the single no-face record: 0 followed by 48 times -1. The output is never empty.
//
//   DetectionOutLiveness decoder;
//   std::vector<float> faces;
//   decoder.DetectionOutputliveness(outputs, &faces, 540, 0.25f);
//   if (faces.size() == 49 && static_cast<int>(faces[1]) == -1) { /* no face */ }
//
// Inputs that do not fit the prior count (fewer than four vectors, a vector shorter than N
// priors need, N below 1, a configuration without box sets or classes) give the no-face record.
// A prior that cannot be decoded (no positive width or height, or a size offset whose decoded
// size is not positive and finite) never becomes a candidate.
//
// Action checks (each gives 1 when the action is complete, else 0); the runner uses the
// reference forms, which take their first measurement as the reference:
//
//   decoder.ShakeHeadDetectionSidingToSiding({yaw, pitch, roll}, 12.5f);  // |yaw - first yaw| > 12.5
//   decoder.NodHeadDetectionSidingToSiding({yaw, pitch, roll}, 8.0f);     // |pitch - first pitch| > 8
//
// A value of this class is used on one thread (the camera frame queue); it takes no lock.
// The namespace livnessSDK (detection_out_liveness.hpp) offers the same operations with the
// default configuration as constants and the action state in process-wide variables; both give
// identical results.

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class DetectionOutLiveness {
public:
    // Normalised box: 0 is the left or top edge of the image, 1 the right or bottom edge.
    // Between reading and decoding the same type carries a prior's offsets dy, dx, dh, dw.
    struct NormalizedBBox {
        float xmin = 0.0f;
        float ymin = 0.0f;
        float xmax = 1.0f;
        float ymax = 1.0f;
    };

    // 21 key points as (x, y) pairs: x of point k at points[2k], y at points[2k + 1].
    struct KeyPoints {
        static constexpr int kNumPoints = 21;
        static constexpr int kNumValues = 2 * kNumPoints;
        std::array<float, kNumValues> points{};
    };

    // Per image: label -> one entry per prior (label -1 holds the shared box set).
    using LabelBBox = std::map<int, std::vector<NormalizedBBox>>;
    using LabelKeyPoints = std::map<int, std::vector<KeyPoints>>;
    using LabelScores = std::map<int, std::vector<float>>;

    DetectionOutLiveness() = default;
    DetectionOutLiveness(const DetectionOutLiveness&) = default;
    DetectionOutLiveness& operator=(const DetectionOutLiveness&) = default;
    ~DetectionOutLiveness() {}

    // --- Box operations -------------------------------------------------------------------

    // Intersection of two boxes; (0, 0, 0, 0) when they do not meet.
    void IntersectBBox(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2, NormalizedBBox* intersect_bbox) const;
    // Area; 0 for an inverted box.
    float BBoxSize(const NormalizedBBox& bbox) const;
    // Each value clamped to [0, 1]; clip_bbox may be &bbox.
    void ClipBBox(const NormalizedBBox& bbox, NormalizedBBox* clip_bbox) const;
    // Intersection over union; 0 for boxes that only touch or do not meet.
    float JaccardOverlap(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2) const;

    // --- Score ordering and suppression ---------------------------------------------------

    // Appends (scores[i], indices[i]) for every i, stable-sorted by score descending, trimmed to
    // top_k when top_k is not negative. Vectors of different lengths append nothing.
    void GetTopKScoreIndex(const std::vector<float>& scores, const std::vector<int>& indices, int top_k,
                           std::vector<std::pair<float, int>>* score_index_vec) const;
    // Appends (score, i) for every score strictly above the threshold, stable-sorted by score
    // descending (equal scores in ascending i), trimmed to top_k when top_k is not negative.
    void GetMaxScoreIndex(const std::vector<float>& scores, float threshold, int top_k,
                          std::vector<std::pair<float, int>>* score_index_vec) const;
    // Greedy suppression over all priors, dropping boxes of area below 1e-5. Unused by the engine.
    void ApplyNMS(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores, float threshold,
                  int top_k, std::vector<int>* indices) const;
    // The decoder's suppression: candidates above score_threshold, best first; a candidate is
    // dropped when its overlap with a kept box exceeds the adaptive threshold (equal does not
    // suppress). Vectors of different lengths keep nothing.
    void ApplyNMSFast(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores,
                      float score_threshold, float nms_threshold, float eta, int top_k,
                      std::vector<int>* indices) const;

    // --- Reading the model outputs --------------------------------------------------------
    // The readers take raw model output; the caller guarantees the lengths
    // (num x num_preds_per_class x num_loc_classes x 4, ... x 42, num x num_preds_per_class x
    // num_classes, num_priors x 4). DetectionOutputliveness checks them before calling.

    void GetLocPredictions(const float* loc_data, int num, int num_preds_per_class, int num_loc_classes,
                           bool share_location, std::vector<LabelBBox>* loc_preds) const;
    // Point j's input values are dy at 2j and dx at 2j + 1; the stored x comes from 2j + 1.
    void GetKeyPtsPredictions(const float* keypts_data, int num, int num_preds_per_class, int num_loc_classes,
                              bool share_location, std::vector<LabelKeyPoints>* keypts_preds) const;
    void GetConfidenceScores(const float* conf_data, int num, int num_preds_per_class, int num_classes,
                             std::vector<LabelScores>* conf_preds) const;
    // Priors given as centre y, centre x, height, width become corner boxes.
    void GetPriorBBoxes(const float* prior_data, int num_priors, std::vector<NormalizedBBox>* prior_bboxes) const;

    // --- Decoding -------------------------------------------------------------------------

    // Offsets (dy, dx, dh, dw) applied unscaled to the prior. A prior without positive width or
    // height, or a decoded size that is not positive and finite, gives (0, 0, 0, 0).
    void DecodeBBox(const NormalizedBBox& prior_bbox, bool clip_bbox, const NormalizedBBox& bbox,
                    NormalizedBBox* decode_bbox) const;
    // One DecodeBBox per prior; vectors of different lengths give an empty output.
    void DecodeBBoxes(const std::vector<NormalizedBBox>& prior_bboxes, bool clip_bbox,
                      const std::vector<NormalizedBBox>& bboxes, std::vector<NormalizedBBox>* decode_bboxes) const;
    // num maps, one per image; a label missing from the predictions is left out, and a
    // prediction list whose length is not num gives an empty output.
    void DecodeBBoxesAll(const std::vector<LabelBBox>& all_loc_preds, const std::vector<NormalizedBBox>& prior_bboxes,
                         int num, bool share_location, int num_loc_classes, int background_label_id, bool clip_bbox,
                         std::vector<LabelBBox>* all_decode_bboxes) const;
    // Key points placed relative to the prior (never clipped; clip is not used). A prior without
    // positive width or height gives all zeros; vectors of different lengths an empty output.
    void DecodeKeypts(const std::vector<NormalizedBBox>& prior_bboxes, bool clip, const std::vector<KeyPoints>& keypts,
                      std::vector<KeyPoints>* decode_keypts) const;
    // As DecodeBBoxesAll (note the argument order); always decodes with clip false.
    void DecodeKeyptsALL(const std::vector<LabelKeyPoints>& all_keypts_preds,
                         const std::vector<NormalizedBBox>& prior_bboxes, bool share_location, int num_loc_classes,
                         int background_label_id, int num, bool clip,
                         std::vector<LabelKeyPoints>* all_decode_keypts) const;

    // Decodes one frame into face records (see the top of this file). output is replaced.
    void DetectionOutputliveness(const std::vector<std::vector<float>>& inputs, std::vector<float>* output,
                                 int num_priors, float confidence_threshold) const;

    // The box scaled about its centre (and clipped to [0, 1] when clip is set) into scale_bbox:
    // 1. An inverted box gives 0 and leaves scale_bbox as it was.
    float ScaleBBox(const NormalizedBBox& bbox, NormalizedBBox* scale_bbox, float scale, bool clip) const;

    // --- Action checks (they read and write the action state below) -----------------------

    // Face records -> one enlarged, clipped box per record (4 floats each) in boxes. 0 for the
    // no-face record (no boxes), else 1.
    int HeadPoseEstimationInputProcessing(const std::vector<float>& faces, std::vector<float>* boxes,
                                          float scale) const;
    // Head pose: [0] yaw, [1] pitch in degrees. 1 once the yaw has reached both
    // yaw >= right and yaw <= -left (in either order), then both sides start again.
    int ShakeHeadDetection(std::vector<float> headpose, float left, float right);
    // 1 when |yaw - reference| > threshold; the first yaw becomes the reference.
    int ShakeHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold);
    // 1 once the pitch has reached both pitch >= upper and pitch <= lower (not negated).
    int NodHeadDetection(std::vector<float> headpose, float lower, float upper);
    // 1 when |pitch - reference| > threshold; the first pitch becomes the reference.
    int NodHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold);
    // Key points: x of point k at 2k, y at 2k + 1. 1 when the opening ratio reaches threshold.
    int OpenMouthDetection(std::vector<float> keypts, float threshold);
    // |P13 - P15|^2 / (|P19 - P20|^2 + 1e-10); 0 for an empty vector.
    float getOpenMouthDegrees(std::vector<float> keypts) const;
    // 1 when |ratio - reference| > threshold; the first ratio becomes the reference.
    int OpenMouthDetectionSidingToSiding(std::vector<float> keypts, float threshold);
    // A vector too short for the values a check reads (the yaw at 0, the pitch at 1, the 42
    // key-point values) is treated like an empty one: 0, and nothing changes.

    // --- Configuration (fixed after construction) -----------------------------------------
    bool share_location = true;
    int32_t background_label_id = 0;
    int32_t keep_top_k = 10;
    int32_t num_loc_classes = 1;
    int32_t num_classes = 2;
    int32_t top_k = 100;
    float nms_threshold = 0.2f;
    float eta = 0.99f;

    // --- Action state ---------------------------------------------------------------------
    bool REACH_LEFT = false;
    bool REACH_RIGHT = false;
    bool REACH_LOWER = false;
    bool REACH_UPPER = false;
    bool MOUTH_OPEN = false;
    bool REACH_RIGHT_LEFT = false;
    bool REACH_LOWER_UPPER = false;
    float NVMouthDetectStartVaule = 0.0f;
    float NVREACHDetectStartVaule = 0.0f;
    float NVREACHDetectRightAndLeftStartVaule = 0.0f;
};

// The ordering of every score sort of the decoder: the first pair's score strictly greater.
template <typename T>
bool SortScorePairDescend(const std::pair<float, T>& pair1, const std::pair<float, T>& pair2)
{
    return pair1.first > pair2.first;
}
