#pragma once
// livnessSDK: the face decoder and the head and mouth action checks as free functions.
//
// Every operation has the name, arguments and results of its DetectionOutLiveness member
// (DetectionOutLiveness.hpp describes the decoder's input and its 49-float face records); the
// two copies give identical results. Here the configuration is fixed (the constants below, the
// class's defaults) and the action state lives in process-wide variables at global scope with
// the class's member names. The prediction readers are named GetLocPredictionsLiveness and
// GetKeyPtsPredictionsLiveness here.
//
// The model runner uses this copy for the face-crop box and the mouth check:
//
//   std::vector<float> box;
//   if (livnessSDK::HeadPoseEstimationInputProcessing(firstRecord, &box, 2.2f) == 1 && box.size() == 4) {
//       // box: xmin, ymin, xmax, ymax of the face widened 2.2 times about its centre, clipped
//   }
//   std::vector<float> keypts(faces.begin() + 7, faces.end());
//   float ratio = livnessSDK::getOpenMouthDegrees(keypts);
//   int opened = livnessSDK::OpenMouthDetectionSidingToSiding(keypts, 0.09f);
//
// The action state is not synchronised: use it from one thread (the camera frame queue).

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// Normalised box with the layout of DetectionOutLiveness::NormalizedBBox; by default the whole image.
struct NormalizedBBox {
    float xmin = 0.0f;
    float ymin = 0.0f;
    float xmax = 1.0f;
    float ymax = 1.0f;
};

// 21 key points with the layout of DetectionOutLiveness::KeyPoints: x of point k at points[2k].
struct KeyPoints {
    static constexpr int kNumPoints = 21;
    static constexpr int kNumValues = 2 * kNumPoints;
    std::array<float, kNumValues> points{};
};

// Action state of the namespace's checks: false and 0 when the process starts; the resets set
// a reference to the largest finite float.
extern bool REACH_LEFT;
extern bool REACH_RIGHT;
extern bool REACH_LOWER;
extern bool REACH_UPPER;
extern bool MOUTH_OPEN;
extern bool REACH_RIGHT_LEFT;
extern bool REACH_LOWER_UPPER;
extern float NVMouthDetectStartVaule;
extern float NVREACHDetectStartVaule;
extern float NVREACHDetectRightAndLeftStartVaule;

namespace livnessSDK {

using LabelBBox = std::map<int, std::vector<NormalizedBBox>>;
using LabelKeyPoints = std::map<int, std::vector<KeyPoints>>;
using LabelScores = std::map<int, std::vector<float>>;

// The fixed configuration (the same values as DetectionOutLiveness's defaults).
inline constexpr bool share_location = true;
inline constexpr int32_t background_label_id = 0;
inline constexpr int32_t keep_top_k = 10;
inline constexpr int32_t num_loc_classes = 1;
inline constexpr int32_t num_classes = 2;
inline constexpr int32_t top_k = 100;
inline constexpr float nms_threshold = 0.2f;
inline constexpr float eta = 0.99f;

template <typename T>
bool SortScorePairDescend(const std::pair<float, T>& pair1, const std::pair<float, T>& pair2)
{
    return pair1.first > pair2.first;
}

void IntersectBBox(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2, NormalizedBBox* intersect_bbox);
float BBoxSize(const NormalizedBBox& bbox);
void ClipBBox(const NormalizedBBox& bbox, NormalizedBBox* clip_bbox);
float JaccardOverlap(const NormalizedBBox& bbox1, const NormalizedBBox& bbox2);

void GetTopKScoreIndex(const std::vector<float>& scores, const std::vector<int>& indices, int top_k,
                       std::vector<std::pair<float, int>>* score_index_vec);
void GetMaxScoreIndex(const std::vector<float>& scores, float threshold, int top_k,
                      std::vector<std::pair<float, int>>* score_index_vec);
void ApplyNMS(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores, float threshold,
              int top_k, std::vector<int>* indices);
void ApplyNMSFast(const std::vector<NormalizedBBox>& bboxes, const std::vector<float>& scores, float score_threshold,
                  float nms_threshold, float eta, int top_k, std::vector<int>* indices);

void GetLocPredictionsLiveness(const float* loc_data, int num, int num_preds_per_class, int num_loc_classes,
                               bool share_location, std::vector<LabelBBox>* loc_preds);
void GetKeyPtsPredictionsLiveness(const float* keypts_data, int num, int num_preds_per_class, int num_loc_classes,
                                  bool share_location, std::vector<LabelKeyPoints>* keypts_preds);
void GetConfidenceScores(const float* conf_data, int num, int num_preds_per_class, int num_classes,
                         std::vector<LabelScores>* conf_preds);
void GetPriorBBoxes(const float* prior_data, int num_priors, std::vector<NormalizedBBox>* prior_bboxes);

void DecodeBBox(const NormalizedBBox& prior_bbox, bool clip_bbox, const NormalizedBBox& bbox,
                NormalizedBBox* decode_bbox);
void DecodeBBoxes(const std::vector<NormalizedBBox>& prior_bboxes, bool clip_bbox,
                  const std::vector<NormalizedBBox>& bboxes, std::vector<NormalizedBBox>* decode_bboxes);
void DecodeBBoxesAll(const std::vector<LabelBBox>& all_loc_preds, const std::vector<NormalizedBBox>& prior_bboxes,
                     int num, bool share_location, int num_loc_classes, int background_label_id, bool clip_bbox,
                     std::vector<LabelBBox>* all_decode_bboxes);
void DecodeKeypts(const std::vector<NormalizedBBox>& prior_bboxes, bool clip, const std::vector<KeyPoints>& keypts,
                  std::vector<KeyPoints>* decode_keypts);
void DecodeKeyptsALL(const std::vector<LabelKeyPoints>& all_keypts_preds,
                     const std::vector<NormalizedBBox>& prior_bboxes, bool share_location, int num_loc_classes,
                     int background_label_id, int num, bool clip, std::vector<LabelKeyPoints>* all_decode_keypts);

void DetectionOutputliveness(const std::vector<std::vector<float>>& inputs, std::vector<float>* output,
                             int num_priors, float confidence_threshold);

float ScaleBBox(const NormalizedBBox& bbox, NormalizedBBox* scale_bbox, float scale, bool clip);

int HeadPoseEstimationInputProcessing(const std::vector<float>& faces, std::vector<float>* boxes, float scale);

// Clear a check's flags and set its reference to the largest finite float, so that the next
// reference check takes a new reference.
void shake_head_reset();
void nod_head_reset();
void open_mouth_reset();

int ShakeHeadDetection(std::vector<float> headpose, float left, float right);
int ShakeHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold);
int NodHeadDetection(std::vector<float> headpose, float lower, float upper);
int NodHeadDetectionSidingToSiding(std::vector<float> headpose, float threshold);
int OpenMouthDetection(std::vector<float> keypts, float threshold);
float getOpenMouthDegrees(std::vector<float> keypts);
int OpenMouthDetectionSidingToSiding(std::vector<float> keypts, float threshold);

} // namespace livnessSDK
