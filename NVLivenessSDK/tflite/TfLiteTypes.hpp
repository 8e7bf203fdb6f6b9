#pragma once
// The plain types of our TensorFlow Lite adapter, under TensorFlow Lite's own names: the status
// of every call, the element types and the description of a tensor.
//
//   if (interpreter->AllocateTensors() != kTfLiteOk) { ... }
//   const TfLiteTensor* t = interpreter->tensor(interpreter->outputs()[0]);
//   size_t floats = tflite::NumElements(t);

#include <cstddef>
#include <string>
#include <vector>

enum TfLiteStatus { kTfLiteOk = 0, kTfLiteError = 1 };

// Element types, numbered as TensorFlow Lite numbers them.
enum TfLiteType {
    kTfLiteNoType = 0,
    kTfLiteFloat32 = 1,
    kTfLiteInt32 = 2,
    kTfLiteUInt8 = 3,
    kTfLiteInt64 = 4,
    kTfLiteString = 5,
    kTfLiteBool = 6,
    kTfLiteInt16 = 7,
    kTfLiteComplex64 = 8,
    kTfLiteInt8 = 9,
    kTfLiteFloat16 = 10,
};

// An input or output tensor of an interpreter. `data` is null until AllocateTensors succeeds;
// the adapter allocates float32 tensors only.
struct TfLiteTensor {
    TfLiteType type = kTfLiteNoType;
    std::vector<int> dims;
    size_t bytes = 0;
    std::string name;
    float* data = nullptr;
};

namespace tflite {

// The number of elements of a tensor (the product of its dimensions); 0 for null.
inline size_t NumElements(const TfLiteTensor* tensor)
{
    if (tensor == nullptr) return 0;
    size_t n = 1;
    for (int d : tensor->dims) n *= d > 0 ? static_cast<size_t>(d) : 0;
    return n;
}

} // namespace tflite
