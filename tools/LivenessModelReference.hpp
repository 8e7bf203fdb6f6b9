#pragma once
// LivenessModelReference: the outputs our generated liveness models must give, computed in
// plain C++ from the same design (LivenessModelDesign), and the input fills the model runner
// uses, so a test can hand identical tensors to Arm NN and to this reference.
//
//   auto input = LivenessModelReference::faceInput(frame.data(), 480, 640);
//   auto expected = LivenessModelReference::faceModel(input);
//   // expected.boxes (2160), .keypoints (22680), .scores (1080), .priors (2160)
//
//   auto crop = LivenessModelReference::rawInput64(cropBytes, cropWidth, cropHeight);
//   std::array<float, 3> pose = LivenessModelReference::headPoseModel(crop); // yaw, pitch, nose/face
//   std::array<float, 2> eye = LivenessModelReference::eyeModel(eyeCrop);    // open, closed
//
// The arithmetic follows the graph's order of operations in single precision; Arm NN may sum in
// another order, so compare with a small tolerance (1e-3 is ample for every output).

#include <array>
#include <cstdint>
#include <vector>

namespace ombrix::tools {

class LivenessModelReference {
public:
    struct FaceOutputs {
        std::vector<float> boxes;     // 540 x 4: dy, dx, dh, dw
        std::vector<float> keypoints; // 540 x 42: dy, dx per point
        std::vector<float> scores;    // 540 x 2: background, face
        std::vector<float> priors;    // 540 x 4: centre y, centre x, height, width
    };

    // The face model's input from a frame buffer (3 bytes per pixel, rows of width x 3 bytes):
    // nearest-neighbour 160 x 160 sample (row y x height / 160, column x x width / 160),
    // (byte - 127.5) / 127.5, bytes in stored order.
    static std::vector<float> faceInput(const uint8_t* bgr, int width, int height);
    // The head-pose and eye models' input from a crop: 64 x 64 nearest-neighbour sample, raw
    // byte values as floats.
    static std::vector<float> rawInput64(const uint8_t* bgr, int width, int height);

    static FaceOutputs faceModel(const std::vector<float>& input);
    static std::array<float, 3> headPoseModel(const std::vector<float>& input);
    static std::array<float, 2> eyeModel(const std::vector<float>& input);
};

} // namespace ombrix::tools
