/*
 * Turns the four flat outputs of a prior-based face detector into fixed-size face records, and
 * tests head and mouth movements against thresholds. DetectionOutput checks the input sizes and
 * reads offsets, scores and priors into per-label maps. It decodes each offset set against its
 * prior, suppresses overlaps per class, caps the total at keep_top_k, and writes one record per
 * kept face with that face's key points decoded on the spot. HeadPoseEstimationInputProcessing
 * reads those records back into scaled crop boxes. The action checks keep no state of their own:
 * the flags and references they update belong to the caller, persist across frames, and are
 * cleared by a success or by ResetReference.
 */
#pragma once
// The one implementation behind DetectionOutLiveness and livnessSDK. Internal to
// NVLivenessSDK/lib: include it only from DetectionOutLiveness.cpp and detection_out_liveness.cpp.
//
// The decoder is a template over the box and key-point types, because the class nests its own
// NormalizedBBox and KeyPoints while the namespace uses global ones of the same layout; the
// action checks take the state they change by reference, so the class passes its members and
// the namespace its process-wide variables. One body per operation keeps the copies identical.
//
//   using Core = detection_out_core::Decoder<NormalizedBBox, KeyPoints>;
//   Core::DetectionOutput(detection_out_core::kDefaultConfig, outputs, &faces, 540, 0.25f);

#include "NVLivenessSDK/lib/face_record.hpp"
#include "Platform/Foundation/Log.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

namespace detection_out_core {

// Values per prior in each of the face model's outputs.
constexpr int kNumInputs = 4;
// Indices into the inputs vector for offsets, key-point offsets, class scores and prior boxes.
// kBoxValues and kKeyPointValues give each prior's run length in the first two outputs, so 42
// values hold 21 two-value points.
constexpr int kLocInput = 0;
constexpr int kKeyPointInput = 1;
constexpr int kConfidenceInput = 2;
constexpr int kPriorInput = 3;
constexpr int kBoxValues = 4;
constexpr int kKeyPointValues = 42;
constexpr int kKeyPointCount = kKeyPointValues / 2;

// Face record layout, shared with the runner and the manager that read the records.
using face_record::kRecordBox;
using face_record::kRecordKeyPoints;
using face_record::kRecordLabel;
using face_record::kRecordScore;
using face_record::kRecordValues;
// Fills every slot of the no-face record except the image index. HeadPoseEstimationInputProcessing
// recognises that record by this value in the label slot.
constexpr float kNoFaceValue = -1.0f;

// Label under which the box and key-point sets shared by all classes are stored.
constexpr int kSharedLocationLabel = -1;

// ApplyNMS drops boxes smaller than this area (compared in double precision).
constexpr double kMinBoxArea = 0.00001;
// The adaptive threshold shrinks by eta only while it is above this value.
constexpr float kAdaptiveFloor = 0.5f;

// background_label_id names the class that is never suppressed or reported. top_k caps the
// candidates each class brings to suppression, and keep_top_k caps the records across classes; a
// negative value disables either cap. An eta below 1 tightens the overlap threshold after each
// kept box.
struct Config {
    bool share_location;
    int32_t background_label_id;
    int32_t keep_top_k;
    int32_t num_loc_classes;
    int32_t num_classes;
    int32_t top_k;
    float nms_threshold;
    float eta;
};

// A shared location with one box set and two classes, of which 0 is background, so only class 1
// yields faces. At most 100 candidates enter suppression and at most 10 records come out;
// nms_threshold 0.2 is already below kAdaptiveFloor, so eta 0.99 never changes it.
inline constexpr Config kDefaultConfig{true, 0, 10, 1, 2, 100, 0.2f, 0.99f};

// Strictly greater, so equal scores compare as equivalent, and the stable sorts that use it keep
// ties in input order, which puts the lower prior index first.
template <typename T>
bool ScoreDescend(const std::pair<float, T>& pair1, const std::pair<float, T>& pair2)
{
    return pair1.first > pair2.first;
}

// The single no-face record: 0, then 48 times -1.
inline void WriteNoFaceRecord(std::vector<float>* output)
{
    // Filling the whole record first and then overwriting slot 0 gives the layout the caller tests
    // for: one image index followed by kNoFaceValue everywhere else.
    output->assign(kRecordValues, kNoFaceValue);
    (*output)[0] = 0.0f;
}

// Whether the four outputs hold what N priors need under this configuration. Sizes are computed
// in 64 bits so that no product can wrap.
inline bool InputsFitPriors(const Config& config, const std::vector<std::vector<float>>& inputs, int num_priors)
{
    // With fewer than four outputs or no prior there is nothing to decode.
    if (inputs.size() < static_cast<size_t>(kNumInputs) || num_priors < 1) {
        return false;
    }
    if (config.num_loc_classes < 1 || config.num_classes < 1) {
        return false;
    }
    // "num_loc_classes == 1" whenever the location is shared.
    if (config.share_location && config.num_loc_classes != 1) {
        return false;
    }
    const uint64_t n = static_cast<uint64_t>(num_priors);
    const uint64_t locClasses = static_cast<uint64_t>(config.num_loc_classes);
    const uint64_t classes = static_cast<uint64_t>(config.num_classes);
    // Example with the default configuration and 540 priors: the outputs need at least 2160
    // offsets, 22680 key-point values, 1080 scores and 2160 prior values. Longer vectors also
    // pass; only their leading values are read.
    return inputs[kLocInput].size() >= n * locClasses * kBoxValues &&
           inputs[kKeyPointInput].size() >= n * locClasses * kKeyPointValues &&
           inputs[kConfidenceInput].size() >= n * classes && inputs[kPriorInput].size() >= n * kBoxValues;
}

// Holds only static functions and keeps nothing between calls. Box must be constructible from four
// floats in xmin, ymin, xmax, ymax order, and Kp must be value-initialisable with an indexable
// points array of at least kKeyPointValues floats.
template <typename Box, typename Kp>
struct Decoder {
    using LabelBBox = std::map<int, std::vector<Box>>;
    using LabelKeyPoints = std::map<int, std::vector<Kp>>;
    using LabelScores = std::map<int, std::vector<float>>;
    using LabelValid = std::map<int, std::vector<uint8_t>>;
    using ScoreIndex = std::pair<float, int>;

    // --- Box operations ---------------------------------------------------------------------

    static void IntersectBBox(const Box& bbox1, const Box& bbox2, Box* intersect_bbox)
    {
        // Boxes that only touch along an edge pass this test and give a zero-width or zero-height
        // intersection, which JaccardOverlap then treats as no overlap.
        if (bbox2.xmin > bbox1.xmax || bbox2.xmax < bbox1.xmin || bbox2.ymin > bbox1.ymax || bbox2.ymax < bbox1.ymin) {
            *intersect_bbox = Box{0.0f, 0.0f, 0.0f, 0.0f};
            return;
        }
        *intersect_bbox = Box{std::max(bbox1.xmin, bbox2.xmin), std::max(bbox1.ymin, bbox2.ymin),
                              std::min(bbox1.xmax, bbox2.xmax), std::min(bbox1.ymax, bbox2.ymax)};
    }

    // Inverted boxes count as empty rather than negative, so they can never shrink a union.
    static float BBoxSize(const Box& bbox)
    {
        if (bbox.xmax < bbox.xmin || bbox.ymax < bbox.ymin) {
            return 0.0f;
        }
        return (bbox.xmax - bbox.xmin) * (bbox.ymax - bbox.ymin);
    }

    // The result is built in full before it is assigned, so bbox and clip_bbox may be the same
    // object; ScaleBBox and DecodeBBoxChecked both clip in place this way.
    static void ClipBBox(const Box& bbox, Box* clip_bbox)
    {
        *clip_bbox = Box{std::max(std::min(bbox.xmin, 1.0f), 0.0f), std::max(std::min(bbox.ymin, 1.0f), 0.0f),
                         std::max(std::min(bbox.xmax, 1.0f), 0.0f), std::max(std::min(bbox.ymax, 1.0f), 0.0f)};
    }

    // Intersection over union. Example: (0, 0, 2, 2) and (1, 1, 3, 3) intersect in (1, 1, 2, 2) of
    // size 1, and the union is 4 + 4 - 1 = 7, so the overlap is about 0.143.
    static float JaccardOverlap(const Box& bbox1, const Box& bbox2)
    {
        Box intersect;
        IntersectBBox(bbox1, bbox2, &intersect);
        const float width = intersect.xmax - intersect.xmin;
        const float height = intersect.ymax - intersect.ymin;
        if (width > 0 && height > 0) {
            const float size = width * height;
            return size / ((BBoxSize(bbox1) + BBoxSize(bbox2)) - size);
        }
        return 0.0f;
    }

    // Grows or shrinks the box about its centre. It returns 1 once written, and 0 with scale_bbox
    // untouched for an inverted box or a null output. Example: (0.4, 0.4, 0.6, 0.6) at scale 1.5
    // has half-width 0.15 and becomes (0.35, 0.35, 0.65, 0.65).
    static float ScaleBBox(const Box& bbox, Box* scale_bbox, float scale, bool clip)
    {
        if (bbox.xmin > bbox.xmax || bbox.ymin > bbox.ymax || scale_bbox == nullptr) {
            return 0.0f;
        }
        const float centreX = (bbox.xmin + bbox.xmax) * 0.5f;
        const float centreY = (bbox.ymin + bbox.ymax) * 0.5f;
        const float halfWidth = scale * (bbox.xmax - bbox.xmin) * 0.5f;
        const float halfHeight = scale * (bbox.ymax - bbox.ymin) * 0.5f;
        *scale_bbox = Box{centreX - halfWidth, centreY - halfHeight, centreX + halfWidth, centreY + halfHeight};
        if (clip) {
            ClipBBox(*scale_bbox, scale_bbox);
        }
        return 1.0f;
    }

    // --- Score ordering and suppression -----------------------------------------------------

    static void GetTopKScoreIndex(const std::vector<float>& scores, const std::vector<int>& indices, int top_k,
                                  std::vector<ScoreIndex>* score_index_vec)
    {
        // "scores.size() == indices.size()"
        if (score_index_vec == nullptr || scores.size() != indices.size()) {
            return;
        }
        // Appends without clearing score_index_vec, so pairs already present take part in the sort
        // and the trim.
        for (size_t i = 0; i < scores.size(); ++i) {
            score_index_vec->emplace_back(scores[i], indices[i]);
        }
        std::stable_sort(score_index_vec->begin(), score_index_vec->end(), ScoreDescend<int>);
        TrimToTopK(top_k, score_index_vec);
    }

    static void GetMaxScoreIndex(const std::vector<float>& scores, float threshold, int top_k,
                                 std::vector<ScoreIndex>* score_index_vec)
    {
        if (score_index_vec == nullptr) {
            return;
        }
        // Only scores strictly above threshold become candidates, and each is paired with its
        // position in scores. Minus infinity and NaN fail this test for any threshold.
        for (size_t i = 0; i < scores.size(); ++i) {
            if (scores[i] > threshold) {
                score_index_vec->emplace_back(scores[i], static_cast<int>(i));
            }
        }
        std::stable_sort(score_index_vec->begin(), score_index_vec->end(), ScoreDescend<int>);
        TrimToTopK(top_k, score_index_vec);
    }

    // Greedy suppression over all boxes. The top_k best scores become candidates; each round takes
    // the best remaining one and removes every later candidate that overlaps it by more than
    // threshold. top_k also ends the loop once that many indices are kept.
    static void ApplyNMS(const std::vector<Box>& bboxes, const std::vector<float>& scores, float threshold, int top_k,
                         std::vector<int>* indices)
    {
        if (indices == nullptr) {
            return;
        }
        indices->clear();
        // "bboxes.size() == scores.size()"
        if (bboxes.size() != scores.size()) {
            return;
        }
        // The indices 0..n-1 pair each score with the box at the same position.
        std::vector<int> order(scores.size());
        std::iota(order.begin(), order.end(), 0);
        std::vector<ScoreIndex> candidates;
        GetTopKScoreIndex(scores, order, top_k, &candidates);

        size_t next = 0; // candidates before `next` are taken; the rest are still in the running
        while (next < candidates.size()) {
            const int best = candidates[next].second;
            ++next; // the best is taken out whatever follows, so a threshold of 1 or more cannot loop
            const Box& bestBox = bboxes[best];
            // A box below kMinBoxArea is passed over: it is not kept and suppresses nothing.
            if (static_cast<double>(BBoxSize(bestBox)) < kMinBoxArea) {
                continue;
            }
            indices->push_back(best);
            if (top_k > -1 && indices->size() >= static_cast<size_t>(top_k)) {
                break;
            }
            // remove_if works only on the candidates after next, so taken ones stay put and the
            // survivors keep their score order; the best remaining candidate is therefore always
            // at next.
            auto survivors = std::remove_if(candidates.begin() + static_cast<std::ptrdiff_t>(next), candidates.end(),
                                            [&](const ScoreIndex& candidate) {
                                                const Box& box = bboxes[candidate.second];
                                                return static_cast<double>(BBoxSize(box)) < kMinBoxArea ||
                                                       JaccardOverlap(bestBox, box) > threshold;
                                            });
            candidates.erase(survivors, candidates.end());
        }
    }

    // Keeps a candidate unless it overlaps a box already kept by more than the current threshold.
    // Candidates arrive in descending score order, only those above score_threshold and at most
    // top_k of them. Unlike ApplyNMS, top_k limits the candidates rather than the kept count, and
    // tiny boxes are not filtered out.
    static void ApplyNMSFast(const std::vector<Box>& bboxes, const std::vector<float>& scores, float score_threshold,
                             float nms_threshold, float eta, int top_k, std::vector<int>* indices)
    {
        if (indices == nullptr) {
            return;
        }
        indices->clear();
        // "bboxes.size() == scores.size()"
        if (bboxes.size() != scores.size()) {
            return;
        }
        std::vector<ScoreIndex> candidates;
        GetMaxScoreIndex(scores, score_threshold, top_k, &candidates);
        // Example: nms_threshold 0.8 with eta 0.9 becomes 0.72 after the first kept box, then
        // 0.648, 0.5832 and 0.52488, and last 0.472392. It stops there because each step needs the
        // value before it to be above 0.5.
        float adaptive_threshold = nms_threshold;
        for (const ScoreIndex& candidate : candidates) {
            const int idx = candidate.second;
            bool keep = true;
            // The scan stops at the first kept box that overlaps too much.
            for (size_t k = 0; k < indices->size() && keep; ++k) {
                keep = !(JaccardOverlap(bboxes[idx], bboxes[(*indices)[k]]) > adaptive_threshold);
            }
            if (keep) {
                indices->push_back(idx);
            }
            if (keep && eta < 1 && adaptive_threshold > kAdaptiveFloor) {
                adaptive_threshold *= eta;
            }
        }
    }

    // --- Reading the model outputs ----------------------------------------------------------

    static void GetLocPredictions(const float* loc_data, int num, int num_preds_per_class, int num_loc_classes,
                                  bool share_location, std::vector<LabelBBox>* loc_preds)
    {
        // Null data or no image leaves loc_preds empty, not merely unchanged.
        if (loc_preds == nullptr) {
            return;
        }
        loc_preds->clear();
        if (loc_data == nullptr || num < 1) {
            return;
        }
        loc_preds->resize(static_cast<size_t>(num));
        // Offsets are laid out image by image, then prior by prior, then box set by box set, with
        // four values in each; perImage moves loc_data to the next image.
        const size_t perImage = PerImage(num_preds_per_class, num_loc_classes, kBoxValues);
        for (int i = 0; i < num; ++i) {
            const std::vector<std::vector<Box>*> sets =
                LabelVectors((*loc_preds)[static_cast<size_t>(i)], num_preds_per_class, num_loc_classes, share_location);
            for (int p = 0; p < num_preds_per_class; ++p) {
                for (int c = 0; c < num_loc_classes; ++c) {
                    const float* run = loc_data + Run(p, num_loc_classes, c, kBoxValues);
                    // The box carries the offsets dy, dx, dh, dw until it is decoded.
                    (*sets[static_cast<size_t>(c)])[static_cast<size_t>(p)] = Box{run[0], run[1], run[2], run[3]};
                }
            }
            loc_data += perImage;
        }
    }

    // Same layout and pointer walk as GetLocPredictions, with kKeyPointValues values per set, read
    // through ReadKeyPointRun so that x comes before y.
    static void GetKeyPtsPredictions(const float* keypts_data, int num, int num_preds_per_class, int num_loc_classes,
                                     bool share_location, std::vector<LabelKeyPoints>* keypts_preds)
    {
        if (keypts_preds == nullptr) {
            return;
        }
        keypts_preds->clear();
        if (keypts_data == nullptr || num < 1) {
            return;
        }
        keypts_preds->resize(static_cast<size_t>(num));
        const size_t perImage = PerImage(num_preds_per_class, num_loc_classes, kKeyPointValues);
        for (int i = 0; i < num; ++i) {
            const std::vector<std::vector<Kp>*> sets = LabelVectors((*keypts_preds)[static_cast<size_t>(i)],
                                                                     num_preds_per_class, num_loc_classes, share_location);
            for (int p = 0; p < num_preds_per_class; ++p) {
                for (int c = 0; c < num_loc_classes; ++c) {
                    const float* run = keypts_data + Run(p, num_loc_classes, c, kKeyPointValues);
                    ReadKeyPointRun(run, &(*sets[static_cast<size_t>(c)])[static_cast<size_t>(p)]);
                }
            }
            keypts_data += perImage;
        }
    }

    // Scores are prior-major. With two classes, prior 3's class-1 score sits at index 3 * 2 + 1 =
    // 7.
    static void GetConfidenceScores(const float* conf_data, int num, int num_preds_per_class, int num_classes,
                                    std::vector<LabelScores>* conf_preds)
    {
        if (conf_preds == nullptr) {
            return;
        }
        conf_preds->clear();
        if (conf_data == nullptr || num < 1) {
            return;
        }
        conf_preds->resize(static_cast<size_t>(num));
        for (int i = 0; i < num; ++i) {
            if (num_preds_per_class < 1) {
                continue; // no prior, no score: the map stays empty
            }
            LabelScores& label_scores = (*conf_preds)[static_cast<size_t>(i)];
            // The pointers are taken once per image; std::map does not move its elements when
            // later labels are inserted, so they stay valid.
            std::vector<std::vector<float>*> classes;
            for (int c = 0; c < num_classes; ++c) {
                std::vector<float>& scores = label_scores[c];
                scores.reserve(scores.size() + static_cast<size_t>(num_preds_per_class));
                classes.push_back(&scores);
            }
            for (int p = 0; p < num_preds_per_class; ++p) {
                for (int c = 0; c < num_classes; ++c) {
                    classes[static_cast<size_t>(c)]->push_back(conf_data[Run(p, num_classes, c, 1)]);
                }
            }
            conf_data += PerImage(num_preds_per_class, num_classes, 1);
        }
    }

    // One prior set serves every image. Each prior is four values in centre-y, centre-x, height,
    // width order, converted to corners by PriorBox.
    static void GetPriorBBoxes(const float* prior_data, int num_priors, std::vector<Box>* prior_bboxes)
    {
        if (prior_bboxes == nullptr) {
            return;
        }
        prior_bboxes->clear();
        if (prior_data == nullptr || num_priors < 1) {
            return;
        }
        prior_bboxes->reserve(static_cast<size_t>(num_priors));
        for (int p = 0; p < num_priors; ++p) {
            prior_bboxes->push_back(PriorBox(prior_data + static_cast<size_t>(p) * kBoxValues));
        }
    }

    // --- Decoding ---------------------------------------------------------------------------

    static void DecodeBBox(const Box& prior_bbox, bool clip_bbox, const Box& bbox, Box* decode_bbox)
    {
        // A null output is ignored, and the validity flag from DecodeBBoxChecked is dropped.
        if (decode_bbox != nullptr) {
            DecodeBBoxChecked(prior_bbox, clip_bbox, bbox, decode_bbox);
        }
    }

    static void DecodeBBoxes(const std::vector<Box>& prior_bboxes, bool clip_bbox, const std::vector<Box>& bboxes,
                             std::vector<Box>* decode_bboxes)
    {
        // Same as the checked version, but without validity flags; a failed decode shows up only
        // as a zero box.
        if (decode_bboxes != nullptr) {
            DecodeBBoxesChecked(prior_bboxes, clip_bbox, bboxes, decode_bboxes, nullptr);
        }
    }

    static void DecodeBBoxesAll(const std::vector<LabelBBox>& all_loc_preds, const std::vector<Box>& prior_bboxes,
                                int num, bool share_location, int num_loc_classes, int background_label_id,
                                bool clip_bbox, std::vector<LabelBBox>* all_decode_bboxes)
    {
        if (all_decode_bboxes != nullptr) {
            DecodeBBoxesAllChecked(all_loc_preds, prior_bboxes, num, share_location, num_loc_classes,
                                   background_label_id, clip_bbox, all_decode_bboxes, nullptr);
        }
    }

    // Decodes one point set per prior, matched by index. The clip flag is accepted and ignored
    // because points are never clipped, and mismatched sizes leave the output empty.
    static void DecodeKeypts(const std::vector<Box>& prior_bboxes, bool /*clip*/, const std::vector<Kp>& keypts,
                             std::vector<Kp>* decode_keypts)
    {
        if (decode_keypts == nullptr) {
            return;
        }
        decode_keypts->clear();
        // "prior_bboxes.size() == keypts.size()"
        if (prior_bboxes.size() != keypts.size()) {
            return;
        }
        decode_keypts->resize(keypts.size());
        for (size_t p = 0; p < keypts.size(); ++p) {
            DecodeKeyPointSet(prior_bboxes[p], keypts[p], &(*decode_keypts)[p]);
        }
    }

    // Decodes each non-background location label present in each image. With a shared location
    // only label -1 is looked up, so the default background 0 never causes a skip.
    static void DecodeKeyptsALL(const std::vector<LabelKeyPoints>& all_keypts_preds, const std::vector<Box>& prior_bboxes,
                                bool share_location, int num_loc_classes, int background_label_id, int num,
                                bool /*clip*/, std::vector<LabelKeyPoints>* all_decode_keypts)
    {
        if (all_decode_keypts == nullptr) {
            return;
        }
        all_decode_keypts->clear();
        // "all_keypts_preds.size() == num"
        if (num < 0 || all_keypts_preds.size() != static_cast<size_t>(num)) {
            return;
        }
        all_decode_keypts->resize(static_cast<size_t>(num));
        for (size_t i = 0; i < all_keypts_preds.size(); ++i) {
            for (int c = 0; c < num_loc_classes; ++c) {
                const int label = share_location ? kSharedLocationLabel : c;
                if (label == background_label_id) {
                    continue;
                }
                // "all_keypts_preds[i].find(label) != all_keypts_preds[i].end()": a missing label is left out.
                auto found = all_keypts_preds[i].find(label);
                if (found == all_keypts_preds[i].end()) {
                    continue;
                }
                DecodeKeypts(prior_bboxes, false, found->second, &(*all_decode_keypts)[i][label]);
            }
        }
    }

    // --- One frame --------------------------------------------------------------------------

    static void DetectionOutput(const Config& config, const std::vector<std::vector<float>>& inputs,
                                std::vector<float>* output, int num_priors, float confidence_threshold)
    {
        if (output == nullptr) {
            return;
        }
        output->clear();
        // Any size mismatch produces the single no-face record instead of an error.
        if (!InputsFitPriors(config, inputs, num_priors)) {
            WriteNoFaceRecord(output);
            return;
        }

        // Read.
        std::vector<LabelBBox> all_loc_preds;
        // One image per call, so only index 0 of each per-image vector is used below.
        GetLocPredictions(inputs[kLocInput].data(), 1, num_priors, config.num_loc_classes, config.share_location,
                          &all_loc_preds);
        std::vector<LabelScores> all_conf_scores;
        GetConfidenceScores(inputs[kConfidenceInput].data(), 1, num_priors, config.num_classes, &all_conf_scores);
        std::vector<Box> prior_bboxes;
        GetPriorBBoxes(inputs[kPriorInput].data(), num_priors, &prior_bboxes);

        // Decode, remembering which priors gave a usable box.
        std::vector<LabelBBox> all_decode_bboxes;
        std::vector<LabelValid> all_decodable;
        // Clipping is off, so decoded boxes may extend beyond [0, 1].
        DecodeBBoxesAllChecked(all_loc_preds, prior_bboxes, 1, config.share_location, config.num_loc_classes,
                               config.background_label_id, false, &all_decode_bboxes, &all_decodable);
        // Key points are read and decoded below for the priors that become records only. Each prior's
        // points depend on nothing but its own run and prior, so this gives the same records as
        // GetKeyPtsPredictions and DecodeKeyptsALL over all priors, without the work for the
        // hundreds that never become faces.

        const LabelScores& conf_scores = all_conf_scores[0];
        const LabelBBox& decode_bboxes = all_decode_bboxes[0];
        const LabelValid& decodable = all_decodable[0];

        // Suppress per class.
        std::map<int, std::vector<int>> indices;
        size_t num_det = 0;
        for (int c = 0; c < config.num_classes; ++c) {
            if (c == config.background_label_id) {
                continue;
            }
            // The entry is created before any skip, so every non-background class has one,
            // possibly empty, which the write loop passes over.
            std::vector<int>& kept = indices[c];
            const int loc_label = config.share_location ? kSharedLocationLabel : c;
            auto scores = conf_scores.find(c);
            auto boxes = decode_bboxes.find(loc_label);
            auto valid = decodable.find(loc_label);
            if (scores == conf_scores.end() || boxes == decode_bboxes.end() || valid == decodable.end()) {
                continue;
            }
            // A prior whose box could not be decoded never becomes a candidate.
            std::vector<float> candidate_scores = scores->second;
            for (size_t p = 0; p < candidate_scores.size(); ++p) {
                if (!valid->second[p]) {
                    // Minus infinity fails the strict score test in GetMaxScoreIndex for any
                    // confidence_threshold, so the prior never becomes a candidate.
                    candidate_scores[p] = -std::numeric_limits<float>::infinity();
                }
            }
            ApplyNMSFast(boxes->second, candidate_scores, confidence_threshold, config.nms_threshold, config.eta,
                         config.top_k, &kept);
            num_det += kept.size();
        }

        // Cap.
        size_t num_kept = num_det;
        // Example with keep_top_k 10: if class 1 keeps 14 boxes, all 14 are sorted by score, the
        // 10 best are regrouped by label, and 10 records are written.
        if (config.keep_top_k > -1 && num_det > static_cast<size_t>(config.keep_top_k)) {
            std::vector<std::pair<float, std::pair<int, int>>> score_index_pairs;
            for (const auto& [label, label_indices] : indices) {
                const std::vector<float>& scores = conf_scores.find(label)->second;
                for (int idx : label_indices) {
                    score_index_pairs.emplace_back(scores[static_cast<size_t>(idx)], std::make_pair(label, idx));
                }
            }
            // Unstable on purpose: equal scores beyond the cap come out in no promised order.
            std::sort(score_index_pairs.begin(), score_index_pairs.end(), ScoreDescend<std::pair<int, int>>);
            score_index_pairs.resize(static_cast<size_t>(config.keep_top_k));
            std::map<int, std::vector<int>> new_indices;
            for (const auto& pair : score_index_pairs) {
                new_indices[pair.second.first].push_back(pair.second.second);
            }
            // After regrouping, each label's indices are in descending score order.
            indices.swap(new_indices);
            num_kept = static_cast<size_t>(config.keep_top_k);
        }

        // Write.
        if (num_kept == 0) {
            WriteNoFaceRecord(output);
            return;
        }
        // Records are zero-filled first, then written label by label in map order, and within a
        // label in the order suppression kept them.
        output->assign(num_kept * kRecordValues, 0.0f);
        float* record = output->data();
        for (const auto& [label, label_indices] : indices) {
            if (label_indices.empty()) {
                continue;
            }
            const int loc_label = config.share_location ? kSharedLocationLabel : label;
            // The box set whose key points go with these boxes (with a shared location, the only one).
            const int loc_class = config.share_location ? 0 : label;
            const std::vector<float>& scores = conf_scores.find(label)->second;
            const std::vector<Box>& boxes = decode_bboxes.find(loc_label)->second;
            for (int idx : label_indices) {
                const size_t p = static_cast<size_t>(idx);
                Kp offsets;
                // Offsets are read from the raw key-point output for kept priors only, at the same
                // offset GetKeyPtsPredictions would use for this prior and box set.
                ReadKeyPointRun(inputs[kKeyPointInput].data() + Run(idx, config.num_loc_classes, loc_class, kKeyPointValues),
                                &offsets);
                Kp keypts;
                DecodeKeyPointSet(prior_bboxes[p], offsets, &keypts);
                // The reported score comes from the unmasked scores; a kept prior was decodable,
                // so it matches the masked value.
                WriteRecord(label, scores[p], boxes[p], keypts, record);
                record += kRecordValues;
            }
        }
    }

    // --- Face boxes for the head-pose crop --------------------------------------------------

    static int HeadPoseEstimationInputProcessing(const std::vector<float>& faces, std::vector<float>* boxes,
                                                 float scale)
    {
        if (boxes == nullptr) {
            return 0;
        }
        boxes->clear();
        // Integer division drops a trailing partial record.
        const size_t count = faces.size() / kRecordValues;
        // A lone record whose label slot holds kNoFaceValue is the no-face record, so no box is
        // produced.
        if (count == 1 && faces[kRecordLabel] == kNoFaceValue) {
            return 0;
        }
        // Each face adds four floats, xmin, ymin, xmax, ymax, scaled about the face centre and
        // clipped to [0, 1].
        for (size_t r = 0; r < count; ++r) {
            const float* box = faces.data() + r * kRecordValues + kRecordBox;
            Box scaled; // the whole frame, kept when the face box is inverted
            ScaleBBox(Box{box[0], box[1], box[2], box[3]}, &scaled, scale, true);
            boxes->insert(boxes->end(), {scaled.xmin, scaled.ymin, scaled.xmax, scaled.ymax});
        }
        return 1;
    }

private:
    static void TrimToTopK(int top_k, std::vector<ScoreIndex>* score_index_vec)
    {
        // Any negative top_k keeps everything; a top_k at or above the size changes nothing.
        if (top_k > -1 && static_cast<size_t>(top_k) < score_index_vec->size()) {
            score_index_vec->resize(static_cast<size_t>(top_k));
        }
    }

    // Offset of box set c of prior p in a run of `width` values per set.
    static size_t Run(int p, int sets, int c, int width)
    {
        // Example: prior 2, one set, set 0 and width 42 give (2 * 1 + 0) * 42 = 84.
        return (static_cast<size_t>(p) * static_cast<size_t>(sets) + static_cast<size_t>(c)) * static_cast<size_t>(width);
    }

    static size_t PerImage(int priors, int sets, int width)
    {
        // Zero for no priors or no sets, so the data pointer does not advance.
        return priors < 1 || sets < 1 ? 0 : static_cast<size_t>(priors) * static_cast<size_t>(sets) * static_cast<size_t>(width);
    }

    // The vector of every box set's label in one image's map, each sized to the prior count (with a
    // shared location every set maps to label -1). Empty when there are no priors.
    template <typename T>
    static std::vector<std::vector<T>*> LabelVectors(std::map<int, std::vector<T>>& labels, int priors, int sets,
                                                     bool share_location)
    {
        std::vector<std::vector<T>*> vectors;
        if (priors < 1) {
            return vectors;
        }
        for (int c = 0; c < sets; ++c) {
            // With a shared location every c maps to label -1, so all returned pointers name the
            // same vector. The map keeps element addresses stable, so earlier pointers survive
            // later inserts.
            std::vector<T>& values = labels[share_location ? kSharedLocationLabel : c];
            values.resize(static_cast<size_t>(priors));
            vectors.push_back(&values);
        }
        return vectors;
    }

    // The model gives each point's y offset before its x offset.
    static void ReadKeyPointRun(const float* run, Kp* keypts)
    {
        // x goes to even slots and y to odd ones, so a run of (dy, dx) for a point is stored as
        // (dx, dy).
        for (int j = 0; j < kKeyPointCount; ++j) {
            keypts->points[2 * j] = run[2 * j + 1];
            keypts->points[2 * j + 1] = run[2 * j];
        }
    }

    // Centre y, centre x, height, width -> corner box.
    static Box PriorBox(const float* prior)
    {
        const float centreY = prior[0];
        const float centreX = prior[1];
        const float height = prior[2];
        const float width = prior[3];
        // Example: (0.5, 0.4, 0.2, 0.1) is centre y 0.5, centre x 0.4, height 0.2 and width 0.1,
        // giving the corner box (0.35, 0.4, 0.45, 0.6).
        return Box{centreX - width * 0.5f, centreY - height * 0.5f, centreX + width * 0.5f, centreY + height * 0.5f};
    }

    // Writes the decoded box; false, with (0, 0, 0, 0), when the prior has no positive size or the
    // decoded size is not positive and finite.
    static bool DecodeBBoxChecked(const Box& prior_bbox, bool clip_bbox, const Box& bbox, Box* decode_bbox)
    {
        // The checks below are written as !(x > 0), so NaN sizes fail as well as zero or negative
        // ones.
        const float prior_width = prior_bbox.xmax - prior_bbox.xmin;
        const float prior_height = prior_bbox.ymax - prior_bbox.ymin;
        // "prior_width > 0", "prior_height > 0"
        if (!(prior_width > 0) || !(prior_height > 0)) {
            *decode_bbox = Box{0.0f, 0.0f, 0.0f, 0.0f};
            return false;
        }
        const float prior_center_x = (prior_bbox.xmin + prior_bbox.xmax) * 0.5f;
        const float prior_center_y = (prior_bbox.ymin + prior_bbox.ymax) * 0.5f;
        // Offsets: xmin = dy, ymin = dx, xmax = dh, ymax = dw; applied without variances.
        const float decode_bbox_center_x = prior_width * bbox.ymin + prior_center_x;
        const float decode_bbox_center_y = prior_height * bbox.xmin + prior_center_y;
        // A large dw or dh makes exp overflow to infinity, which the finiteness check below
        // rejects.
        const float decode_bbox_width = std::exp(bbox.ymax) * prior_width;
        const float decode_bbox_height = std::exp(bbox.xmax) * prior_height;
        // "decode_bbox_width > 0", "decode_bbox_height > 0", and finite.
        if (!(decode_bbox_width > 0) || !(decode_bbox_height > 0) || !std::isfinite(decode_bbox_width) ||
            !std::isfinite(decode_bbox_height)) {
            *decode_bbox = Box{0.0f, 0.0f, 0.0f, 0.0f};
            return false;
        }
        *decode_bbox = Box{decode_bbox_center_x - decode_bbox_width * 0.5f,
                           decode_bbox_center_y - decode_bbox_height * 0.5f,
                           decode_bbox_center_x + decode_bbox_width * 0.5f,
                           decode_bbox_center_y + decode_bbox_height * 0.5f};
        if (clip_bbox) {
            ClipBBox(*decode_bbox, decode_bbox);
        }
        return true;
    }

    static void DecodeBBoxesChecked(const std::vector<Box>& prior_bboxes, bool clip_bbox, const std::vector<Box>& bboxes,
                                    std::vector<Box>* decode_bboxes, std::vector<uint8_t>* decodable)
    {
        // Both outputs are cleared first, so a size mismatch leaves them empty rather than stale.
        decode_bboxes->clear();
        if (decodable != nullptr) {
            decodable->clear();
        }
        // "prior_bboxes.size() == bboxes.size()"
        if (prior_bboxes.size() != bboxes.size()) {
            return;
        }
        decode_bboxes->resize(bboxes.size());
        if (decodable != nullptr) {
            decodable->resize(bboxes.size());
        }
        for (size_t p = 0; p < bboxes.size(); ++p) {
            // Each prior gets a flag at its own index: 1 when its box decoded and 0 when
            // DecodeBBoxChecked wrote the zero box.
            const bool ok = DecodeBBoxChecked(prior_bboxes[p], clip_bbox, bboxes[p], &(*decode_bboxes)[p]);
            if (decodable != nullptr) {
                (*decodable)[p] = ok ? 1 : 0;
            }
        }
    }

    static void DecodeBBoxesAllChecked(const std::vector<LabelBBox>& all_loc_preds, const std::vector<Box>& prior_bboxes,
                                       int num, bool share_location, int num_loc_classes, int background_label_id,
                                       bool clip_bbox, std::vector<LabelBBox>* all_decode_bboxes,
                                       std::vector<LabelValid>* all_decodable)
    {
        // Produces one label map of boxes per image and, when requested, a parallel map of flags.
        all_decode_bboxes->clear();
        if (all_decodable != nullptr) {
            all_decodable->clear();
        }
        // "all_loc_preds.size() == num"
        if (num < 0 || all_loc_preds.size() != static_cast<size_t>(num)) {
            return;
        }
        all_decode_bboxes->resize(static_cast<size_t>(num));
        if (all_decodable != nullptr) {
            all_decodable->resize(static_cast<size_t>(num));
        }
        for (size_t i = 0; i < all_loc_preds.size(); ++i) {
            for (int c = 0; c < num_loc_classes; ++c) {
                const int label = share_location ? kSharedLocationLabel : c;
                if (label == background_label_id) {
                    continue;
                }
                // "all_loc_preds[i].find(label) != all_loc_preds[i].end()": a missing label is left out.
                auto found = all_loc_preds[i].find(label);
                if (found == all_loc_preds[i].end()) {
                    continue;
                }
                // The flags are stored under the same label as the boxes, and DetectionOutput
                // relies on that to pair them.
                DecodeBBoxesChecked(prior_bboxes, clip_bbox, found->second, &(*all_decode_bboxes)[i][label],
                                    all_decodable != nullptr ? &(*all_decodable)[i][label] : nullptr);
            }
        }
    }

    // Points are placed on the prior, not on the decoded box, and never clipped.
    static void DecodeKeyPointSet(const Box& prior_bbox, const Kp& offsets, Kp* decoded)
    {
        // Example: a prior centred at (0.5, 0.5) with width 0.2 and an x offset of 0.25 gives x =
        // 0.25 * 0.2 + 0.5 = 0.55.
        const float prior_width = prior_bbox.xmax - prior_bbox.xmin;
        const float prior_height = prior_bbox.ymax - prior_bbox.ymin;
        // "prior_width > 0", "prior_height > 0": such a prior gives no points (all zeros).
        if (!(prior_width > 0) || !(prior_height > 0)) {
            *decoded = Kp{};
            return;
        }
        const float prior_center_x = (prior_bbox.xmin + prior_bbox.xmax) * 0.5f;
        const float prior_center_y = (prior_bbox.ymin + prior_bbox.ymax) * 0.5f;
        for (int j = 0; j < kKeyPointCount; ++j) {
            decoded->points[2 * j] = offsets.points[2 * j] * prior_width + prior_center_x;
            decoded->points[2 * j + 1] = offsets.points[2 * j + 1] * prior_height + prior_center_y;
        }
    }

    // Fills one record of kRecordValues floats at record; the caller advances the pointer between
    // records.
    static void WriteRecord(int label, float score, const Box& box, const Kp& keypts, float* record)
    {
        record[0] = 0.0f; // image index: one image per call
        record[kRecordLabel] = static_cast<float>(label);
        record[kRecordScore] = score;
        record[kRecordBox + 0] = box.xmin;
        record[kRecordBox + 1] = box.ymin;
        record[kRecordBox + 2] = box.xmax;
        record[kRecordBox + 3] = box.ymax;
        // All 42 decoded values are copied, x before y for each of the 21 points.
        for (int k = 0; k < kKeyPointValues; ++k) {
            record[kRecordKeyPoints + k] = keypts.points[static_cast<size_t>(k)];
        }
    }
};

// --- Action checks ---------------------------------------------------------------------------

// Values a check needs before it reads its input: yaw at 0, pitch at 1; key point 20's y at 41.
constexpr size_t kYawValues = 1;
// The mouth checks read points 13, 15, 19 and 20, whose values lie at indices 26 to 41.
constexpr size_t kPitchValues = 2;
constexpr size_t kMouthKeyPointValues = 42;
constexpr int kMouthUpper = 13; // key points whose distance is the opening
constexpr int kMouthLower = 15;
constexpr int kMouthLeft = 19; // key points whose distance is the mouth's width
constexpr int kMouthRight = 20;
// Keeps the division finite when the left and right mouth points coincide; the ratio is then very
// large.
constexpr double kMouthWidthEpsilon = 0.0000000001;
// A cleared reference.
constexpr float kNoReference = FLT_MAX;

// Both distances are squared, so the ratio is the square of the length ratio. Example: upper (0.5,
// 0.5) and lower (0.5, 0.56) give 0.0036, left (0.45, 0.53) and right (0.55, 0.53) give 0.01, and
// the ratio is 0.36. Input that is too short gives 0.
inline float MouthOpeningRatio(const std::vector<float>& keypts)
{
    if (keypts.size() < kMouthKeyPointValues) {
        return 0.0f;
    }
    auto squaredDistance = [&keypts](int a, int b) {
        const float dx = keypts[2 * a] - keypts[2 * b];
        const float dy = keypts[2 * a + 1] - keypts[2 * b + 1];
        return dx * dx + dy * dy;
    };
    const float opening = squaredDistance(kMouthUpper, kMouthLower);
    const float width = squaredDistance(kMouthLeft, kMouthRight);
    // The division is done in double and the result narrowed back to float.
    return static_cast<float>(static_cast<double>(opening) / (static_cast<double>(width) + kMouthWidthEpsilon));
}

// The first measurement after the state was cleared becomes the reference; the action is done
// once a measurement lies more than the threshold away from it, in either direction.
inline int ReferenceCheck(float value, float threshold, bool& reference_taken, float& reference)
{
    // The first call after a reset stores its own value, so that call's difference is zero and it
    // returns 0.
    if (!reference_taken) {
        reference_taken = true;
        reference = value;
    }
    const float start = reference;
    // The check stays at 0 while the stored reference holds kNoReference.
    if (start == kNoReference) {
        return 0;
    }
    // Example: reference 0.1, threshold 0.2 and value 0.35 give 0.25 > 0.2, so the result is 1.
    // The reference is kept afterwards until ResetReference.
    return std::fabs(value - start) > threshold ? 1 : 0;
}

// Both flags latch across calls, so the turns may come in either order over several frames.
// Example with left and right 20: yaw 25 sets reach_right, and a later yaw of -22 satisfies -20 >=
// -22, sets reach_left and returns 1.
inline int ShakeHead(const std::vector<float>& headpose, float left, float right, bool& reach_left, bool& reach_right)
{
    if (headpose.size() < kYawValues) {
        return 0;
    }
    const float yaw = headpose[0];
    if (yaw >= right) {
        reach_right = true;
    }
    if (-left >= yaw) {
        OB_PRINTF("左摇头通过阈值：%f\n", static_cast<double>(yaw));
        reach_left = true;
    }
    // Both flags are cleared on success, so the next shake needs both turns again.
    if (reach_left && reach_right) {
        reach_left = false;
        reach_right = false;
        return 1;
    }
    return 0;
}

// Example with lower -10 and upper 15: pitch 16 sets reach_upper, and a later pitch of -12 sets
// reach_lower and returns 1; both flags are then cleared.
inline int NodHead(const std::vector<float>& headpose, float lower, float upper, bool& reach_lower, bool& reach_upper)
{
    if (headpose.size() < kPitchValues) {
        return 0;
    }
    const float pitch = headpose[1];
    if (pitch >= upper) {
        reach_upper = true;
    }
    // The lower bound is the limit itself (unlike the shake's left bound, it is not negated).
    if (lower >= pitch) {
        reach_lower = true;
    }
    if (reach_lower && reach_upper) {
        reach_lower = false;
        reach_upper = false;
        return 1;
    }
    return 0;
}

// Compares yaw at index 0 with the yaw taken as reference.
inline int ShakeHeadSiding(const std::vector<float>& headpose, float threshold, bool& reference_taken, float& reference)
{
    if (headpose.size() < kYawValues) {
        return 0;
    }
    return ReferenceCheck(headpose[0], threshold, reference_taken, reference);
}

// Compares pitch at index 1 with the pitch taken as reference.
inline int NodHeadSiding(const std::vector<float>& headpose, float threshold, bool& reference_taken, float& reference)
{
    if (headpose.size() < kPitchValues) {
        return 0;
    }
    return ReferenceCheck(headpose[1], threshold, reference_taken, reference);
}

// Keeps no memory across frames: each frame's ratio alone decides. On success mouth_open is
// written false; otherwise nothing is changed.
inline int OpenMouth(const std::vector<float>& keypts, float threshold, bool& mouth_open)
{
    if (keypts.size() < kMouthKeyPointValues) {
        return 0;
    }
    if (MouthOpeningRatio(keypts) >= threshold) {
        mouth_open = false;
        return 1;
    }
    return 0;
}

// Compares the current opening ratio with the ratio taken as reference. Example: a reference of
// 0.05 and a threshold of 0.2 return 1 once the ratio passes 0.25.
inline int OpenMouthSiding(const std::vector<float>& keypts, float threshold, bool& reference_taken, float& reference)
{
    if (keypts.size() < kMouthKeyPointValues) {
        return 0;
    }
    return ReferenceCheck(MouthOpeningRatio(keypts), threshold, reference_taken, reference);
}

// After this, the next reference check stores its own value and returns 0 for that frame.
inline void ResetReference(bool& reference_taken, float& reference)
{
    reference_taken = false;
    reference = kNoReference;
}

} // namespace detection_out_core
