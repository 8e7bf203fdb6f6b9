/*
 * Paints synthetic BGR frames of flat-colour faces and predicts what the models should report for
 * them. paintBGR fills a grey Canvas and draws each face with paintFace, using the
 * LivenessModelDesign palette and layout, then applies the lighting. expectation gives the
 * geometry a detector should find. modelRun passes the painted frame through
 * LivenessModelReference, decodes the winning face slot and cuts the face and eye crops, so tests
 * can give identical inputs to the real models and to the reference.
 */
#include "tools/LivenessScene.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ombrix::tools {

namespace {

using D = LivenessModelDesign;

// A half-open pixel rectangle, x0 <= x < x1; a box with zero or negative size paints nothing.
struct PixelBox {
    int x0, y0, x1, y1;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    // A sub-rectangle given in fractions of this box.
    PixelBox part(float u0, float v0, float u1, float v1) const
    {
        // Rounds each edge to the nearest pixel: u from 0.2 to 0.4 of a box spanning x 100 to 300
        // gives x 140 to 180.
        return {x0 + static_cast<int>(std::lround(u0 * static_cast<float>(width()))),
            y0 + static_cast<int>(std::lround(v0 * static_cast<float>(height()))),
            x0 + static_cast<int>(std::lround(u1 * static_cast<float>(width()))),
            y0 + static_cast<int>(std::lround(v1 * static_cast<float>(height())))};
    }
};

PixelBox faceBox(const LivenessFace& f, int width, int height)
{
    // Turns normalised centre and size into rounded pixel edges: centerX 0.27 and width 0.36 on a
    // 480-wide frame give x 43 to 216.
    auto px = [](float v, int size) { return static_cast<int>(std::lround(v * static_cast<float>(size))); };
    return {px(f.centerX - f.width / 2, width), px(f.centerY - f.height / 2, height), px(f.centerX + f.width / 2, width),
        px(f.centerY + f.height / 2, height)};
}

// mouthOpen is clamped to 0..1, so the interior is at most kMouthOpenMax face heights tall.
float openHeight(const LivenessFace& f) { return std::clamp(f.mouthOpen, 0.0f, 1.0f) * D::kMouthOpenMax; }

class Canvas {
public:
    Canvas(int width, int height, uint8_t grey)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, grey)
    {
    }

    void fill(const PixelBox& box, Bgr colour)
    {
        // Clips to the frame, so a face partly off-screen paints only its visible part.
        int x0 = std::max(box.x0, 0), x1 = std::min(box.x1, width_);
        int y0 = std::max(box.y0, 0), y1 = std::min(box.y1, height_);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
                p[0] = colour.b;
                p[1] = colour.g;
                p[2] = colour.r;
            }
        }
    }

    // The diamond inscribed in the box: pixel centres within |dx| / a + |dy| / b <= 1.
    void fillDiamond(const PixelBox& box, Bgr colour)
    {
        // Each row's pixel centre sets the half-width a (1 - dy), and the row goes through fill,
        // so it is clipped too. Example: the middle row of a 20 x 20 box (dy 0.05) spans 19
        // pixels.
        float cx = static_cast<float>(box.x0 + box.x1) / 2, cy = static_cast<float>(box.y0 + box.y1) / 2;
        float a = static_cast<float>(box.width()) / 2, b = static_cast<float>(box.height()) / 2;
        if (a <= 0 || b <= 0) return;
        for (int y = box.y0; y < box.y1; ++y) {
            float dy = std::fabs(static_cast<float>(y) + 0.5f - cy) / b;
            if (dy > 1.0f) continue;
            float half = a * (1.0f - dy);
            int x0 = static_cast<int>(std::lround(cx - half)), x1 = static_cast<int>(std::lround(cx + half));
            fill({x0, y, x1, y + 1}, colour);
        }
    }

    std::vector<uint8_t>& pixels() { return pixels_; }

private:
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

void paintFace(Canvas& canvas, const LivenessFace& f, int width, int height)
{
    const auto& tone = f.tone == LivenessFace::Tone::Primary ? D::kPrimary : D::kSecondary;
    PixelBox box = faceBox(f, width, height);
    canvas.fill(box, tone.skin);

    // An open eye is a white band with a pupil strip at its middle. A closed eye is only a lid
    // line, with skin above and below it.
    for (auto [from, to] : {std::pair{D::kEyeAFrom, D::kEyeATo}, std::pair{D::kEyeBFrom, D::kEyeBTo}}) {
        if (f.eyesOpen) {
            float mid = (from + to) / 2;
            canvas.fill(box.part(from, D::kEyeTop, to, D::kEyeBottom), tone.eyeWhite);
            canvas.fill(box.part(mid - D::kPupilWidth / 2, D::kEyeTop, mid + D::kPupilWidth / 2, D::kEyeBottom), tone.pupil);
        } else {
            float mid = (D::kEyeTop + D::kEyeBottom) / 2;
            canvas.fill(box.part(from, mid - D::kLidHeight / 2, to, mid + D::kLidHeight / 2), tone.lid);
        }
    }

    float open = openHeight(f);
    float u0 = D::kMouthU - D::kMouthWidth / 2, u1 = D::kMouthU + D::kMouthWidth / 2;
    // The lips form a band kLipGap + open high. The interior diamond painted over it leaves lip
    // colour at the corners and at the top and bottom edges.
    canvas.fill(box.part(u0, D::kMouthV - D::kLipGap / 2 - open / 2, u1, D::kMouthV + D::kLipGap / 2 + open / 2), tone.lips);
    if (open > 0.0f) canvas.fillDiamond(box.part(u0, D::kMouthV - open / 2, u1, D::kMouthV + open / 2), tone.mouth);

    // The nose last: turned far down it may cover the lips, never the reverse.
    float noseU = D::kNoseU + f.yaw / D::kYawGain;
    float noseV = D::kNoseV + f.pitch / D::kPitchGain;
    canvas.fillDiamond(box.part(noseU - D::kNoseHalfWidth, noseV - D::kNoseHalfHeight, noseU + D::kNoseHalfWidth,
                           noseV + D::kNoseHalfHeight),
        tone.nose);
}

} // namespace

LivenessScene LivenessScene::empty() { return LivenessScene{}; }

LivenessScene LivenessScene::singleFace()
{
    LivenessScene scene;
    scene.faces.push_back(LivenessFace{});
    return scene;
}

// Two faces 0.36 wide, centred at 0.27 and 0.73 with a 0.10 gap. They have different tones, so the
// face model reports them in separate slots.
LivenessScene LivenessScene::twoFaces()
{
    LivenessScene scene;
    LivenessFace left;
    left.centerX = 0.27f;
    left.width = 0.36f;
    left.height = 0.36f;
    LivenessFace right = left;
    right.tone = LivenessFace::Tone::Secondary;
    right.centerX = 0.73f;
    scene.faces = {left, right};
    return scene;
}

std::vector<uint8_t> LivenessScene::paintBGR() const
{
    if (width < 1 || height < 1) throw std::invalid_argument("LivenessScene: frame size must be positive");
    Canvas canvas(width, height, background);
    // Faces are painted in order, so a later face covers an earlier one where they overlap.
    for (const auto& f : faces) paintFace(canvas, f, width, height);
    auto& pixels = canvas.pixels();
    // Dividing by 4 turns primary skin's red 190 and green 130 into 47 and 32, so d1 = 15 and
    // every class bump is 0. Brightening maps them to 254 and 253, so d1 = 1. Under either light
    // no face is recognised.
    if (light == Light::TooDark) {
        for (auto& v : pixels) v = static_cast<uint8_t>(v / 4);
    } else if (light == Light::TooBright) {
        for (auto& v : pixels) v = static_cast<uint8_t>(255 - (255 - v) / 50);
    }
    return std::move(pixels);
}

std::vector<uint8_t> LivenessScene::paintBGRA() const
{
    std::vector<uint8_t> bgr = paintBGR();
    std::vector<uint8_t> bgra(bgr.size() / 3 * 4);
    for (size_t i = 0, j = 0; i < bgr.size(); i += 3, j += 4) {
        bgra[j] = bgr[i];
        bgra[j + 1] = bgr[i + 1];
        bgra[j + 2] = bgr[i + 2];
        bgra[j + 3] = 255;
    }
    return bgra;
}

std::vector<uint8_t> LivenessScene::toBGR(const std::vector<uint8_t>& bgra)
{
    // A trailing partial pixel is dropped.
    std::vector<uint8_t> bgr(bgra.size() / 4 * 3);
    for (size_t i = 0, j = 0; j < bgr.size(); i += 4, j += 3) {
        bgr[j] = bgra[i];
        bgr[j + 1] = bgra[i + 1];
        bgr[j + 2] = bgra[i + 2];
    }
    return bgr;
}

float LivenessScene::FaceExpectation::keyPointSpan(float screenWidth) const
{
    // keypoints holds (x, y) pairs. Indices 12, 14 and 32 are the x of points 6, 7 and 16 (u
    // 0.30); indices 16, 18 and 34 are the x of points 8, 9 and 17 (u 0.70). The span is therefore
    // 0.4 face widths, in screen units.
    const auto& k = keypoints;
    float a = (k[12] + k[14] + k[32]) / 3.0f;
    float b = (k[16] + k[18] + k[34]) / 3.0f;
    return std::fabs(a - b) * screenWidth;
}

std::vector<LivenessScene::FaceExpectation> LivenessScene::expectation() const
{
    std::vector<FaceExpectation> out;
    // Under TooDark or TooBright the painted chroma matches no class, so no face is expected.
    if (light != Light::Normal) return out;
    for (const auto& f : faces) {
        PixelBox box = faceBox(f, width, height);
        FaceExpectation e{};
        float W = static_cast<float>(width), H = static_cast<float>(height);
        e.box = {static_cast<float>(box.x0) / W, static_cast<float>(box.y0) / H, static_cast<float>(box.x1) / W,
            static_cast<float>(box.y1) / H};
        float bw = e.box[2] - e.box[0], bh = e.box[3] - e.box[1];
        float open = openHeight(f);
        // Unlike the model's dy, dx offsets, these are absolute (x, y) frame fractions taken from
        // the rounded pixel box.
        for (size_t k = 0; k < 21; ++k) {
            float v = D::kKeyPoints[k][1];
            if (k == 13) v -= open / 2;
            if (k == 15) v += open / 2;
            e.keypoints[2 * k] = e.box[0] + D::kKeyPoints[k][0] * bw;
            e.keypoints[2 * k + 1] = e.box[1] + v * bh;
        }
        // The squared ratio of the lips' outer height to the mouth width. With bw = bh, a closed
        // mouth gives (0.04 / 0.4)^2 = 0.01.
        float dy = (D::kLipGap + open) * bh, dx = D::kMouthWidth * bw;
        e.mouthRatio = (dy * dy) / (dx * dx);
        e.yaw = f.yaw;
        e.pitch = f.pitch;
        e.eyesOpen = f.eyesOpen;
        out.push_back(e);
    }
    return out;
}

std::vector<uint8_t> LivenessScene::crop(const std::vector<uint8_t>& bgr, int frameWidth, int frameHeight, int cropWidth,
    int cropHeight, int left, int top)
{
    // An empty size returns an empty buffer, which callers treat as no crop. Otherwise the output
    // is zero-filled, and only pixels inside both the crop rectangle and the frame are copied, in
    // row order.
    if (cropWidth < 1 || cropHeight < 1) return {};
    std::vector<uint8_t> out(static_cast<size_t>(cropWidth) * static_cast<size_t>(cropHeight) * 3, 0);
    size_t next = 0;
    for (int y = std::max(top, 0); y < std::min(top + cropHeight, frameHeight); ++y) {
        for (int x = std::max(left, 0); x < std::min(left + cropWidth, frameWidth); ++x) {
            const uint8_t* p = &bgr[(static_cast<size_t>(y) * static_cast<size_t>(frameWidth) + static_cast<size_t>(x)) * 3];
            out[next++] = p[0];
            out[next++] = p[1];
            out[next++] = p[2];
        }
    }
    return out;
}

LivenessScene::ModelRun LivenessScene::modelRun() const
{
    ModelRun run;
    run.frame = paintBGR();
    run.faceInput = LivenessModelReference::faceInput(run.frame.data(), width, height);
    run.face = LivenessModelReference::faceModel(run.faceInput);
    // The decoder's first record: the face slot of the higher score (the lower anchor on a tie).
    const size_t slot = run.face.scores[3] > run.face.scores[1] ? 1 : 0;
    // A face score of 0.25 or less, or NaN, leaves the crops and their model outputs unset.
    if (!(run.face.scores[2 * slot + 1] > 0.25f)) return run;

    // The slot decoded as the decoder does: the prior box, offsets 0, key points on the prior.
    const float* p = &run.face.priors[4 * slot];
    float xmin = p[1] - p[3] * 0.5f, ymin = p[0] - p[2] * 0.5f, xmax = p[1] + p[3] * 0.5f, ymax = p[0] + p[2] * 0.5f;
    float pw = xmax - xmin, ph = ymax - ymin, pcx = (xmin + xmax) * 0.5f, pcy = (ymin + ymax) * 0.5f;
    std::array<float, 42> kp{};
    for (size_t k = 0; k < 21; ++k) {
        // Offsets are stored dy, dx. Decoding swaps them into (x, y) and scales them by the prior
        // size around the prior's centre.
        kp[2 * k] = run.face.keypoints[42 * slot + 2 * k + 1] * pw + pcx;
        kp[2 * k + 1] = run.face.keypoints[42 * slot + 2 * k] * ph + pcy;
    }
    float bx0 = pcx - pw * 0.5f, by0 = pcy - ph * 0.5f, bx1 = pcx + pw * 0.5f, by1 = pcy + ph * 0.5f;

    // Face crop: the box scaled 2.2 about its centre, clipped to the frame.
    float cx = (bx0 + bx1) * 0.5f, cy = (by0 + by1) * 0.5f;
    // Example: a box 0.4 wide centred at 0.5 gives a half-width of 0.44, so x runs from 0.06 to
    // 0.94. The edges are then clipped to 0..1 and truncated to pixels.
    float hw = 2.2f * (bx1 - bx0) * 0.5f, hh = 2.2f * (by1 - by0) * 0.5f;
    auto clip = [](float v) { return std::max(std::min(v, 1.0f), 0.0f); };
    float W = static_cast<float>(width), H = static_cast<float>(height);
    int x0 = static_cast<int>(clip(cx - hw) * W), y0 = static_cast<int>(clip(cy - hh) * H);
    int x1 = static_cast<int>(clip(cx + hw) * W), y1 = static_cast<int>(clip(cy + hh) * H);
    auto faceCrop = crop(run.frame, width, height, x1 - x0, y1 - y0, x0, y0);
    if (!faceCrop.empty()) {
        run.headPoseInput = LivenessModelReference::rawInput64(faceCrop.data(), x1 - x0, y1 - y0);
        run.headPose = LivenessModelReference::headPoseModel(run.headPoseInput);
    }

    // Eye crops around key point 16 and the mean of 8, 9 and 17.
    auto x = [&](int k) { return kp[static_cast<size_t>(2 * k)]; };
    auto y = [&](int k) { return kp[static_cast<size_t>(2 * k + 1)]; };
    auto eye = [&](float widthSpan, float heightSpan, float centreX, float centreY, std::vector<float>* input, std::array<float, 2>* scores) {
        // The crop is 1.2 times the width span and 1.6 times the height span, in pixels, centred
        // on the given point and truncated toward zero.
        double w = 1.2 * static_cast<double>(widthSpan * W);
        double h = 1.6 * static_cast<double>(heightSpan * H);
        int left = static_cast<int>(static_cast<double>(W) * static_cast<double>(centreX) - w / 2);
        int top = static_cast<int>(static_cast<double>(H) * static_cast<double>(centreY) - h / 2);
        auto c = crop(run.frame, width, height, static_cast<int>(w), static_cast<int>(h), left, top);
        if (c.empty()) return;
        *input = LivenessModelReference::rawInput64(c.data(), static_cast<int>(w), static_cast<int>(h));
        *scores = LivenessModelReference::eyeModel(*input);
    };
    // Eye A spans points 0 to 2, which is 0.2 face widths, and from its top point 1 down to centre
    // 16, which is 0.05 face heights.
    eye(x(2) - x(0), y(16) - y(1), x(16), y(16), &run.eyeInputA, &run.eyeA);
    // In the layout, points 8, 9 and 17 average to u 0.70, v 0.27, the centre of eye B.
    float bxc = (x(8) + x(9) + x(17)) / 3.0f, byc = (y(8) + y(9) + y(17)) / 3.0f;
    eye(x(5) - x(3), y(17) - y(4), bxc, byc, &run.eyeInputB, &run.eyeB);
    return run;
}

} // namespace ombrix::tools
