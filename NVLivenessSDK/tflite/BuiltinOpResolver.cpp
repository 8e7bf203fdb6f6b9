#include "NVLivenessSDK/tflite/BuiltinOpResolver.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace tflite {

namespace {

// Builtin operators that Arm NN 20.08's TfLite parser turns into layers (its dispatch table),
// with the schema's names. A model with any other code is refused before Arm NN is asked to
// build anything, with the message TensorFlow Lite gives for a missing operator.
constexpr std::array<std::pair<int32_t, const char*>, 41> kSupported{{
    {0, "ADD"}, {1, "AVERAGE_POOL_2D"}, {2, "CONCATENATION"}, {3, "CONV_2D"}, {4, "DEPTHWISE_CONV_2D"},
    {6, "DEQUANTIZE"}, {9, "FULLY_CONNECTED"}, {11, "L2_NORMALIZATION"}, {14, "LOGISTIC"}, {17, "MAX_POOL_2D"},
    {18, "MUL"}, {19, "RELU"}, {21, "RELU6"}, {22, "RESHAPE"}, {23, "RESIZE_BILINEAR"}, {25, "SOFTMAX"},
    {28, "TANH"}, {32, "CUSTOM"}, {34, "PAD"}, {37, "BATCH_TO_SPACE_ND"}, {38, "SPACE_TO_BATCH_ND"},
    {39, "TRANSPOSE"}, {40, "MEAN"}, {41, "SUB"}, {42, "DIV"}, {43, "SQUEEZE"}, {45, "STRIDED_SLICE"},
    {47, "EXP"}, {49, "SPLIT"}, {55, "MAXIMUM"}, {57, "MINIMUM"}, {59, "NEG"}, {65, "SLICE"},
    {67, "TRANSPOSE_CONV"}, {83, "PACK"}, {88, "UNPACK"}, {97, "RESIZE_NEAREST_NEIGHBOR"}, {98, "LEAKY_RELU"},
    {102, "SPLIT_V"}, {114, "QUANTIZE"}, {117, "HARD_SWISH"},
}};

// Operators that only the fast path (XNNPACK with the runner's own kernels) runs.
constexpr std::array<std::pair<int32_t, const char*>, 12> kXnnpackOnly{{
    {5, "DEPTH_TO_SPACE"}, {8, "FLOOR"}, {36, "GATHER"}, {54, "PRELU"}, {70, "EXPAND_DIMS"}, {74, "SUM"}, {75, "SQRT"},
    {76, "RSQRT"}, {99, "SQUARED_DIFFERENCE"}, {101, "ABS"}, {111, "ELU"}, {124, "DENSIFY"},
}};

// Names of a few operators neither engine runs, for messages.
constexpr std::array<std::pair<int32_t, const char*>, 6> kUnsupportedNames{{
    {16, "LSTM"}, {20, "RELU_N1_TO_1"}, {24, "RNN"}, {48, "TOPK_V2"}, {53, "CAST"}, {66, "SIN"},
}};

constexpr int32_t kCustom = 32;

} // namespace

std::string BuiltinOperatorName(int32_t builtinCode)
{
    for (const auto& [code, name] : kSupported)
        if (code == builtinCode) return name;
    for (const auto& [code, name] : kXnnpackOnly)
        if (code == builtinCode) return name;
    for (const auto& [code, name] : kUnsupportedNames)
        if (code == builtinCode) return name;
    return "#" + std::to_string(builtinCode);
}

bool ArmNNParsesOperator(int32_t builtinCode)
{
    return builtinCode != kCustom &&
        std::any_of(kSupported.begin(), kSupported.end(), [&](const auto& entry) { return entry.first == builtinCode; });
}

namespace ops::builtin {

bool BuiltinOpResolver::FindOp(int32_t builtinCode, int version) const
{
    if (version < 1) return false;
    return ArmNNParsesOperator(builtinCode) ||
        std::any_of(kXnnpackOnly.begin(), kXnnpackOnly.end(), [&](const auto& entry) { return entry.first == builtinCode; });
}

bool BuiltinOpResolver::FindOp(const std::string& customCode, int version) const
{
    return version >= 1 && customCode == "TFLite_Detection_PostProcess";
}

} // namespace ops::builtin
} // namespace tflite
