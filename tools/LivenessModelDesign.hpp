#pragma once
// LivenessModelDesign: the one place that fixes how our generated liveness models read a
// painted frame. The model builder (LivenessModelBuilder), the reference computation of the
// outputs (LivenessModelReference) and the scene painter (LivenessScene) all take their numbers
// from here, so a frame painted for a state gives the outputs documented below.
//
// Colours. Every painted colour is a (blue, green, red) byte triple. What the models look at is
// its chroma, two byte differences that do not change with brightness:
//
//   d1 = red - green      d2 = green - blue
//
//   background, any grey ........... d1 =   0  d2 =   0
//   primary face (skin, eye white,
//     pupil, lid, lips) ............ d1 = +60  d2 =   0
//   primary open-mouth interior .... d1 = +60  d2 = +60
//   primary nose ................... d1 = +60  d2 = -60
//   secondary face ................. d1 = -60  d2 =   0
//   secondary open-mouth interior .. d1 = -60  d2 = +60
//   secondary nose ................. d1 = -60  d2 = -60
//
// A class is recognised per pixel by a "bump" of half-width 30 around its chroma,
// relu(1 - |d - c| / 30) (two such terms summed inside the relu for a 2-D chroma), built from
// two 1x1 convolutions with relu. The classes are 60 apart, so flat painted colours are
// recognised exactly (1 or 0), whatever their brightness. The face indicator of a tone takes d1
// alone, so every pixel of a face (skin, eyes, mouth, nose) counts as face.
//
// Face model (input 1x160x160x3 floats, (byte - 127.5) / 127.5 in buffer order b, g, r):
//   every second pixel of every second row is classified (1x1 convolution, stride 2) into
//   primary face, secondary face, primary mouth, secondary mouth on an 80x80 grid; row and
//   column means weighted by position (u = column / 80, v = row / 80) give each class's
//   moments (area, first and second moments in x and y); then
//     centre = first moment / area, size = sqrt(12 variance + kFaceSampleCorrection)
//   (square root by Newton's method), presence = logistic(1000 (area - 0.01)), and
//   mouth = mouth area / face area. Anchor 0 carries the primary face, anchor 1 the secondary
//   face; anchors 2..539 are empty (score 1, 0; prior (0.5, 0.5, 0.1, 0.1); zero offsets).
//   Outputs, in order: [1,540,4] box offsets (all 0, so a decoded box is its prior), [1,540,42]
//   key-point offsets (dy, dx per point: the layout below relative to the prior), [1,540,2]
//   scores (1 - presence, presence), [1,540,4] priors (centre y, centre x, height, width).
//
// Head-pose model (input 1x64x64x3 raw bytes of the face crop, the face box scaled 2.2 about
// its centre): classifies each pixel as face (either tone) or nose (either tone), takes the
// centroids (positions column / 64, row / 64) and the face's size (sqrt(12 variance +
// kCropSampleCorrection)) in the crop, and outputs
//   yaw   = kYawGain   * (nose x - face x) / face width          (degrees, + = nose to the right)
//   pitch = kPitchGain * ((nose y - face y) / face height - kNoseV + 0.5)  (+ = nose lower)
//   third = nose area / face area.
//
// Eye model (input 1x64x64x3 raw bytes of an eye crop): z = (mean of b + g + r over the crop
// - kEyeThreshold) / kEyeScale; output softmax(z, -z) = (open score, closed score).
//
// Face layout, fractions of the face box (u from the left, v from the top); key point k sits
// at kKeyPoints[k], except points 13 and 15 (inner lips), which move apart with the mouth:
// v13 = kMouthV - kLipGap / 2 - f / 2 and v15 = kMouthV + kLipGap / 2 + f / 2, where f is the
// open-mouth height fraction, recovered by the model as
// mouth area / face area / (kMouthAreaFactor kMouthWidth) (mouthHeightFromRatio).

#include <array>
#include <cstdint>

namespace ombrix::tools {

struct Bgr {
    uint8_t b;
    uint8_t g;
    uint8_t r;
};

struct LivenessModelDesign {
    // --- Chroma classes -------------------------------------------------------------------
    static constexpr float kChroma = 60.0f;    // |d| of a face class
    static constexpr float kBumpWidth = 30.0f; // half-width of a class's recognition bump

    // --- Palette (b, g, r) ------------------------------------------------------------------
    struct Tone {
        Bgr skin, eyeWhite, pupil, lid, lips, mouth, nose;
    };
    static constexpr Tone kPrimary{
        {130, 130, 190}, {195, 195, 255}, {40, 40, 100}, {70, 70, 130}, {90, 90, 150}, {40, 100, 160}, {170, 110, 170}};
    static constexpr Tone kSecondary{
        {190, 190, 130}, {255, 255, 195}, {100, 100, 40}, {130, 130, 70}, {150, 150, 90}, {60, 120, 60}, {200, 140, 80}};
    static constexpr uint8_t kBackgroundGrey = 118;

    // --- Face layout (fractions of the face box) ------------------------------------------
    static constexpr float kEyeTop = 0.22f, kEyeBottom = 0.32f;
    static constexpr float kEyeAFrom = 0.20f, kEyeATo = 0.40f; // the eye at key points 0..2, 16
    static constexpr float kEyeBFrom = 0.60f, kEyeBTo = 0.80f; // the eye at key points 3..5, 17
    static constexpr float kPupilWidth = 0.05f;
    static constexpr float kLidHeight = 0.03f; // closed eye: a lid line across the eye's middle
    // The nose is a diamond: its slanted edges cross the models' sampling grids at every phase,
    // so its centroid is measured to a fraction of a sample.
    static constexpr float kNoseU = 0.50f, kNoseV = 0.55f;
    static constexpr float kNoseHalfWidth = 0.08f, kNoseHalfHeight = 0.08f;
    static constexpr float kMouthU = 0.50f, kMouthV = 0.82f;
    static constexpr float kMouthWidth = 0.40f;
    static constexpr float kLipGap = 0.04f;        // closed mouth: the lip line's height
    static constexpr float kMouthOpenMax = 0.28f;  // open-mouth height at mouthOpen = 1
    // The open mouth's interior is a diamond too (area = half its box), for the same reason.
    static constexpr float kMouthAreaFactor = 0.5f;

    // (u, v) of the 21 key points; 13 and 15 are the closed-mouth positions.
    static constexpr std::array<std::array<float, 2>, 21> kKeyPoints{{
        {0.20f, 0.27f}, {0.30f, 0.22f}, {0.40f, 0.27f},  // 0..2: eye A outer, top, inner
        {0.60f, 0.27f}, {0.70f, 0.22f}, {0.80f, 0.27f},  // 3..5: eye B inner, top, outer
        {0.30f, 0.14f}, {0.30f, 0.40f},                  // 6, 7: above and below eye A
        {0.70f, 0.14f}, {0.70f, 0.40f},                  // 8, 9: above and below eye B
        {0.50f, 0.55f}, {0.42f, 0.55f}, {0.58f, 0.55f},  // 10..12: nose tip, wings
        {0.50f, 0.80f}, {0.50f, 0.82f}, {0.50f, 0.84f},  // 13..15: upper lip, mouth, lower lip
        {0.30f, 0.27f}, {0.70f, 0.27f},                  // 16, 17: eye centres
        {0.50f, 0.99f},                                  // 18: chin
        {0.30f, 0.82f}, {0.70f, 0.82f},                  // 19, 20: mouth corners
    }};

    // --- Face model -----------------------------------------------------------------------
    static constexpr int kFaceInput = 160;
    static constexpr int kFaceSamples = 80;   // classified grid (stride 2)
    static constexpr int kAnchors = 540;
    static constexpr int kFaceSlots = 2;      // anchor 0: primary face, anchor 1: secondary face
    static constexpr float kAreaEpsilon = 1e-6f;
    static constexpr float kMinVariance = 1e-6f;
    static constexpr float kMinSize = 0.01f;
    static constexpr float kPresenceGain = 1000.0f;
    static constexpr float kPresenceArea = 0.01f;
    // 12 x the variance of a uniform spread over one sample (1/80): with it, n samples in a row
    // measure a size of n / 80.
    static constexpr float kFaceSampleCorrection = 1.0f / 6400.0f;
    static constexpr int kNewtonSteps = 8;
    static constexpr float kNewtonStart = 0.5f;
    static constexpr std::array<float, 4> kEmptyPrior{0.5f, 0.5f, 0.1f, 0.1f};

    // --- Head-pose model ------------------------------------------------------------------
    static constexpr int kCropInput = 64;
    static constexpr float kCropSampleCorrection = 1.0f / 4096.0f; // as above, for 1/64
    static constexpr float kYawGain = 100.0f;   // degrees per face width of nose shift
    static constexpr float kPitchGain = 100.0f; // degrees per face height of nose shift

    // --- Eye model ------------------------------------------------------------------------
    static constexpr float kEyeThreshold = 485.0f;
    static constexpr float kEyeScale = 6.0f;

    // The open-mouth height (fraction of the face height) from the model's mouth value
    // m = mouth area / face area.
    static constexpr float mouthHeightFromRatio(float m) { return m / (kMouthAreaFactor * kMouthWidth); }
};

} // namespace ombrix::tools
