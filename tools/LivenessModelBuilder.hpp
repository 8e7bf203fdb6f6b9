#pragma once
// LivenessModelBuilder: writes our own liveness models as TensorFlow Lite flat buffers (plain,
// not enciphered). The face, head-pose and eye models read a painted frame as
// LivenessModelDesign documents; LivenessModelReference computes the same outputs in plain C++.
//
//   std::vector<uint8_t> face = LivenessModelBuilder::faceModel();   // 1x160x160x3 -> 4 outputs
//   std::vector<uint8_t> pose = LivenessModelBuilder::headPoseModel(); // 1x64x64x3 -> [1,3]
//   std::vector<uint8_t> eye = LivenessModelBuilder::eyeModel();       // 1x64x64x3 -> [1,2]
//
// Two more serve tests and benchmarks: a face model of realistic cost (a stack of 3x3
// convolutions of about 55 million multiply-adds with seeded random weights, same input and
// outputs as the face model) and a model with an operator (FLOOR) that Arm NN cannot run.

#include <cstdint>
#include <vector>

namespace ombrix::tools {

class LivenessModelBuilder {
public:
    static std::vector<uint8_t> faceModel();
    static std::vector<uint8_t> headPoseModel();
    static std::vector<uint8_t> eyeModel();
    static std::vector<uint8_t> realisticFaceModel(uint32_t seed = 20200801u);
    static std::vector<uint8_t> unsupportedOperatorModel();
};

} // namespace ombrix::tools
