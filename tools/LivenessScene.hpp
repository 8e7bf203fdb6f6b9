#pragma once
// LivenessScene: paints camera frames of face states for our generated liveness models, and says
// what those models report for them.
//
//   LivenessScene scene = LivenessScene::singleFace();   // 480 x 640, one frontal face
//   scene.faces[0].eyesOpen = false;                     // a blink frame
//   std::vector<uint8_t> bgra = scene.paintBGRA();       // the camera's 32-bit pixels
//   std::vector<uint8_t> bgr = scene.paintBGR();         // the engine's frame buffer
//   LivenessScene::ModelRun run = scene.modelRun();      // model inputs and expected outputs
//
// Frames are flat colour blocks with hard edges (no gradients, no anti-aliasing), so the blur
// measure stays low, and a normal scene's brightness (0.299 b + 0.587 g + 0.114 r, buffer order)
// lies well inside 50..250. Colours and layout come from LivenessModelDesign.
//
// How a painted state maps to model outputs:
//
//   state                     painted as                         the models report
//   ------------------------  ---------------------------------  --------------------------------
//   no face                   background grey only               face score ~0 on every anchor:
//                                                                the decoder's no-face record
//   one face (primary tone)   skin rectangle at centre/size      anchor 0: score ~1, prior =
//                                                                the rectangle (cy, cx, h, w) in
//                                                                frame fractions; box offsets 0;
//                                                                key points at the layout
//   two faces                 second face in the secondary tone  anchor 1 as anchor 0 for it:
//                                                                two records after suppression
//                                                                when the rectangles are apart
//   face size                 rectangle width w (fraction)       key-point span =
//                                                                0.4 w x screen width (375: a
//                                                                width of 0.5 gives 75 points)
//   eyes open                 eye white with a pupil             eye model open score > 0.99
//   eyes closed               skin with a dark lid line          eye model closed score > 0.99
//   mouth open m (0..1)       lip band with a diamond interior   lips 13 / 15 apart by
//                             of height 0.28 m of the face       (0.04 + 0.28 m) face heights;
//                                                                ratio (dy / (0.4 w))^2 with dy
//                                                                in frame fractions
//   yaw y degrees             nose (a diamond) shifted y / 100   head-pose yaw ~ y (+ = right)
//                             face widths
//   pitch p degrees           nose shifted p / 100 face heights  head-pose pitch ~ p (+ = down)
//   too dark / too bright     the scene scaled toward black /    brightness <= 49 / >= 251; the
//                             white                              faces lose their chroma: no face
//
// Accuracy: box centres within half a sample and sizes within one sample of the model's 80 x 80
// grid (0.00625 and 0.0125 of the frame); yaw and pitch within 3 degrees (the 64 x 64 crop's
// sampling; the diamond nose keeps it there); the mouth ratio within 8 % + 0.015. Nodding down
// beyond 20 degrees with an open mouth lets the nose cover part of the mouth. The exact model
// outputs for a frame come from modelRun(), which uses LivenessModelReference.

#include "tools/LivenessModelDesign.hpp"
#include "tools/LivenessModelReference.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace ombrix::tools {

struct LivenessFace {
    enum class Tone { Primary, Secondary };
    Tone tone = Tone::Primary;
    float centerX = 0.5f; // box centre, fraction of the frame width
    float centerY = 0.5f; // fraction of the frame height
    float width = 0.5f;   // box width, fraction of the frame width
    float height = 0.5f;  // box height, fraction of the frame height
    bool eyesOpen = true;
    float mouthOpen = 0.0f; // 0 closed .. 1 wide open
    float yaw = 0.0f;       // degrees, + turns the nose to the frame's right
    float pitch = 0.0f;     // degrees, + moves the nose down
};

class LivenessScene {
public:
    enum class Light { Normal, TooDark, TooBright };

    int width = 480;  // the camera's portrait frames
    int height = 640;
    uint8_t background = LivenessModelDesign::kBackgroundGrey;
    Light light = Light::Normal;
    std::vector<LivenessFace> faces;

    static LivenessScene empty();
    static LivenessScene singleFace();
    // A primary face on the left and a secondary face on the right, apart.
    static LivenessScene twoFaces();

    // 4 bytes per pixel, blue, green, red, 255; rows of width x 4 bytes.
    std::vector<uint8_t> paintBGRA() const;
    // 3 bytes per pixel, blue, green, red; rows of width x 3 bytes.
    std::vector<uint8_t> paintBGR() const;
    // Drops every fourth byte, as the engine's frame conversion does.
    static std::vector<uint8_t> toBGR(const std::vector<uint8_t>& bgra);

    // The face as painted, in frame fractions; the layout is LivenessModelDesign's.
    struct FaceExpectation {
        std::array<float, 4> box;       // xmin, ymin, xmax, ymax
        std::array<float, 42> keypoints; // x, y of key points 0..20
        float mouthRatio;               // |13 - 15|^2 / |19 - 20|^2
        float yaw;
        float pitch;
        bool eyesOpen;
        // |mean x of 6, 7, 16 - mean x of 8, 9, 17| x screen width.
        float keyPointSpan(float screenWidth) const;
    };
    // One entry per painted face that the models can see (none for too dark or too bright).
    std::vector<FaceExpectation> expectation() const;

    // What the model runner feeds the models for this frame and what they must answer, by the
    // reference computation. The head-pose and eye inputs are cut as the runner cuts them from
    // the first face of the face model's answer, the decoder's first record (face box scaled
    // 2.2 about its centre; eye crops around key point 16 and the mean of 8, 9, 17); they are
    // empty when the face model sees no face.
    struct ModelRun {
        std::vector<uint8_t> frame; // the BGR frame buffer
        std::vector<float> faceInput;
        LivenessModelReference::FaceOutputs face;
        std::vector<float> headPoseInput;
        std::array<float, 3> headPose{};
        std::vector<float> eyeInputA;
        std::vector<float> eyeInputB;
        std::array<float, 2> eyeA{};
        std::array<float, 2> eyeB{};
    };
    ModelRun modelRun() const;

    // A crop of a frame buffer as the runner cuts it: the pixels of the rectangle that lie in
    // the frame, packed from the start, the rest zero.
    static std::vector<uint8_t> crop(const std::vector<uint8_t>& bgr, int frameWidth, int frameHeight, int cropWidth,
        int cropHeight, int left, int top);
};

} // namespace ombrix::tools
