/*
 * Computes in plain single-precision C++ the outputs the generated face, head-pose and eye models
 * should give, and builds their nearest-neighbour input tensors. The face and head-pose models
 * classify pixels by chroma bumps, relu(1 - spread), and reduce each class to position moments.
 * sizeFromMoments and the area and centroid then become scores, priors, key points or pose. The
 * eye model only thresholds mean brightness.
 */
#include "tools/LivenessModelReference.hpp"

#include "tools/LivenessModelDesign.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ombrix::tools {

namespace {

using D = LivenessModelDesign;

float relu(float x) { return x > 0.0f ? x : 0.0f; }

// The two relu channels of one chroma term summed: |d - c| / width.
float spread(float d, float centre)
{
    float t = (d - centre) / D::kBumpWidth;
    return relu(t) + relu(-t);
}

// Runs a fixed number of Newton steps from kNewtonStart, as the design specifies, and floors the
// result at kMinSize.
float newtonSqrt(float v)
{
    float y = D::kNewtonStart;
    for (int step = 0; step < D::kNewtonSteps; ++step) y = (y + v / y) * 0.5f;
    return std::max(y, D::kMinSize);
}

float sizeFromMoments(float e2, float centre, float correction)
{
    // 12 x variance is the squared width of a uniform spread, and the correction makes sample
    // counts exact. For n samples 1/80 apart this gives (n^2 - 1) / 6400; adding 1/6400 makes
    // (n/80)^2, so the size is n/80. The floor keeps the root's input positive.
    float spreadValue = (e2 - centre * centre) * 12.0f + correction;
    return newtonSqrt(std::max(spreadValue, D::kMinVariance));
}

// Nearest neighbour by integer division: a 640-row frame sampled to 160 rows reads frame row 4 for
// output row 1. Normalising maps byte 0 to -1 and byte 255 to +1.
std::vector<float> sample(const uint8_t* bgr, int width, int height, int n, bool normalise)
{
    if (bgr == nullptr || width < 1 || height < 1) throw std::invalid_argument("sample: empty image");
    std::vector<float> out(static_cast<size_t>(n) * static_cast<size_t>(n) * 3);
    for (int y = 0; y < n; ++y) {
        int row = (y * height) / n;
        for (int x = 0; x < n; ++x) {
            int column = (x * width) / n;
            const uint8_t* p = bgr + (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)) * 3;
            for (int c = 0; c < 3; ++c) {
                float v = static_cast<float>(p[c]);
                out[(static_cast<size_t>(y) * static_cast<size_t>(n) + static_cast<size_t>(x)) * 3 + static_cast<size_t>(c)] =
                    normalise ? (v - 127.5f) / 127.5f : v;
            }
        }
    }
    return out;
}

} // namespace

std::vector<float> LivenessModelReference::faceInput(const uint8_t* bgr, int width, int height)
{
    return sample(bgr, width, height, D::kFaceInput, true);
}

std::vector<float> LivenessModelReference::rawInput64(const uint8_t* bgr, int width, int height)
{
    return sample(bgr, width, height, D::kCropInput, false);
}

LivenessModelReference::FaceOutputs LivenessModelReference::faceModel(const std::vector<float>& input)
{
    const int n = D::kFaceInput;
    if (input.size() != static_cast<size_t>(n * n * 3)) throw std::invalid_argument("faceModel: input must hold 160 x 160 x 3 floats");

    // Classes of every second pixel of every second row and their position moments:
    // m[class][0 area, 1 x, 2 y, 3 xx, 4 yy], means over the 80 x 80 samples.
    const int samples = D::kFaceSamples;
    const float count = static_cast<float>(samples * samples);
    double sums[4][5] = {};
    for (int i = 0; i < samples; ++i) {
        for (int j = 0; j < samples; ++j) {
            const float* p = &input[(static_cast<size_t>(2 * i) * n + static_cast<size_t>(2 * j)) * 3];
            // Differences of normalised values are byte differences / 127.5, so this recovers d1 =
            // r - g and d2 = g - b in bytes.
            float d1 = 127.5f * (p[2] - p[1]);
            float d2 = 127.5f * (p[1] - p[0]);
            // The classes are primary face and secondary face (d1 only), then primary and
            // secondary open mouth (d1 and d2). Primary skin (d1 = 60, d2 = 0) scores 1 in class 0
            // and relu(1 - 2) = 0 in class 2. A primary mouth pixel (60, 60) scores 1 in both
            // classes, so mouths also count as face.
            float classes[4] = {
                relu(1.0f - spread(d1, D::kChroma)),
                relu(1.0f - spread(d1, -D::kChroma)),
                relu(1.0f - spread(d1, D::kChroma) - spread(d2, D::kChroma)),
                relu(1.0f - spread(d1, -D::kChroma) - spread(d2, D::kChroma)),
            };
            float u = static_cast<float>(j) / static_cast<float>(samples);
            float v = static_cast<float>(i) / static_cast<float>(samples);
            for (int c = 0; c < 4; ++c) {
                float a = classes[c];
                // These sums are divided by all 6400 samples, not by the class area, so m[c][0] is
                // the fraction of the grid the class covers.
                sums[c][0] += a;
                sums[c][1] += a * u;
                sums[c][2] += a * v;
                sums[c][3] += a * u * u;
                sums[c][4] += a * v * v;
            }
        }
    }
    float m[4][5];
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 5; ++k) m[c][k] = static_cast<float>(sums[c][k] / count);

    FaceOutputs out;
    out.boxes.assign(static_cast<size_t>(D::kAnchors) * 4, 0.0f);
    out.keypoints.assign(static_cast<size_t>(D::kAnchors) * 42, 0.0f);
    out.scores.resize(static_cast<size_t>(D::kAnchors) * 2);
    out.priors.resize(static_cast<size_t>(D::kAnchors) * 4);
    // Every anchor starts empty; only anchors 0 and 1 are overwritten below.
    for (int a = 0; a < D::kAnchors; ++a) {
        out.scores[static_cast<size_t>(a) * 2] = 1.0f;
        out.scores[static_cast<size_t>(a) * 2 + 1] = 0.0f;
        for (int k = 0; k < 4; ++k) out.priors[static_cast<size_t>(a) * 4 + static_cast<size_t>(k)] = D::kEmptyPrior[static_cast<size_t>(k)];
    }
    for (int s = 0; s < D::kFaceSlots; ++s) {
        const float* face = m[s];
        // The epsilon avoids a division by zero: an absent face gets centre 0 and size 0.0125,
        // with presence near 0.
        float area = face[0] + D::kAreaEpsilon;
        float cx = face[1] / area, cy = face[2] / area;
        float w = sizeFromMoments(face[3] / area, cx, D::kFaceSampleCorrection);
        float h = sizeFromMoments(face[4] / area, cy, D::kFaceSampleCorrection);
        // Uses the raw area. Area 0 gives logistic(-10), about 0.00005, and area 0.02 gives about
        // 0.99995.
        float presence = 1.0f / (1.0f + std::exp(-(D::kPresenceGain * face[0] - D::kPresenceGain * D::kPresenceArea)));
        float mouth = m[2 + s][0] / area;

        size_t a = static_cast<size_t>(s);
        out.scores[a * 2] = 1.0f - presence;
        out.scores[a * 2 + 1] = presence;
        out.priors[a * 4 + 0] = cy;
        out.priors[a * 4 + 1] = cx;
        out.priors[a * 4 + 2] = h;
        out.priors[a * 4 + 3] = w;
        // Offsets are dy, dx relative to the prior's centre, in prior sizes. A fully open mouth (f
        // = 0.28) has mouth = 0.5 x 0.4 x 0.28 = 0.056. That gives lipShift = 0.14, so point 13
        // sits at v = 0.80 - 0.14 = 0.66.
        for (int k = 0; k < 21; ++k) {
            float dy = D::kKeyPoints[static_cast<size_t>(k)][1] - 0.5f;
            float lipShift = 0.5f * D::mouthHeightFromRatio(1.0f) * mouth;
            if (k == 13) dy -= lipShift;
            if (k == 15) dy += lipShift;
            out.keypoints[a * 42 + static_cast<size_t>(2 * k)] = dy;
            out.keypoints[a * 42 + static_cast<size_t>(2 * k) + 1] = D::kKeyPoints[static_cast<size_t>(k)][0] - 0.5f;
        }
    }
    return out;
}

std::array<float, 3> LivenessModelReference::headPoseModel(const std::vector<float>& input)
{
    const int n = D::kCropInput;
    if (input.size() != static_cast<size_t>(n * n * 3)) throw std::invalid_argument("headPoseModel: input must hold 64 x 64 x 3 floats");
    const double pixels = static_cast<double>(n * n);
    double sf0 = 0, sfx = 0, sfy = 0, sfxx = 0, sfyy = 0, sn0 = 0, snx = 0, sny = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const float* p = &input[(static_cast<size_t>(y) * n + static_cast<size_t>(x)) * 3];
            float d1 = p[2] - p[1];
            float d2 = p[1] - p[0];
            // The input is raw bytes, so d1 and d2 are byte differences. The two tone bumps are
            // 120 apart, so at most one is nonzero; nose pixels count as face too.
            float face = relu(1.0f - spread(d1, D::kChroma)) + relu(1.0f - spread(d1, -D::kChroma));
            float nose = relu(1.0f - spread(d2, -D::kChroma));
            float u = static_cast<float>(x) / static_cast<float>(n);
            float v = static_cast<float>(y) / static_cast<float>(n);
            sf0 += face;
            sfx += face * u;
            sfy += face * v;
            sfxx += face * u * u;
            sfyy += face * v * v;
            sn0 += nose;
            snx += nose * u;
            sny += nose * v;
        }
    }
    auto mean = [&](double s) { return static_cast<float>(s / pixels); };
    float f0 = mean(sf0), fx = mean(sfx), fy = mean(sfy), fxx = mean(sfxx), fyy = mean(sfyy);
    float n0 = mean(sn0), nx = mean(snx), ny = mean(sny);
    float faceArea = f0 + D::kAreaEpsilon;
    float cx = fx / faceArea, cy = fy / faceArea;
    float w = sizeFromMoments(fxx / faceArea, cx, D::kCropSampleCorrection);
    float h = sizeFromMoments(fyy / faceArea, cy, D::kCropSampleCorrection);
    float noseSafe = n0 + D::kAreaEpsilon;
    // Nose centroid minus face centroid, in crop units.
    float offX = (nx - cx * n0) / noseSafe;
    float offY = (ny - cy * n0) / noseSafe;
    // Pitch subtracts the nose's rest offset, kNoseV - 0.5. A nose 0.55 down a face whose centroid
    // is at 0.5 gives 100 x 0.05 - 100 x 0.05 = 0. A nose shifted 0.1 face width to the right
    // gives yaw 10.
    return {D::kYawGain * (offX / w), D::kPitchGain * (offY / h) + D::kPitchGain * (0.5f - D::kNoseV), n0 / faceArea};
}

std::array<float, 2> LivenessModelReference::eyeModel(const std::vector<float>& input)
{
    const int n = D::kCropInput;
    if (input.size() != static_cast<size_t>(n * n * 3)) throw std::invalid_argument("eyeModel: input must hold 64 x 64 x 3 floats");
    // mean is b + g + r per pixel, from 0 to 765. A mean of 485 gives (0.5, 0.5); a mean of 497
    // gives z = 2 and an open score of about 0.98.
    double sum = 0.0;
    for (float v : input) sum += v;
    float mean = static_cast<float>(sum / static_cast<double>(n * n));
    float z = (mean - D::kEyeThreshold) / D::kEyeScale;
    float open = std::exp(z), closed = std::exp(-z);
    return {open / (open + closed), closed / (open + closed)};
}

} // namespace ombrix::tools
