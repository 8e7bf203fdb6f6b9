#pragma once
// One face record, as the decoder writes it and the model runner and the detection manager read
// it: 49 floats; the label at 1 (-1 when there is no face), the score at 2, the normalised box
// (xmin, ymin, xmax, ymax) at 3..6, and key point k's normalised x at 7 + 2k with its y after it.
//
//   const double span = face_record::keyPointSpan(records, screenWidth);
//   if (span > face_record::kSpanMin && span < face_record::kSpanMax) { /* at a fitting distance */ }

#include <cmath>
#include <cstddef>
#include <vector>

namespace face_record {

inline constexpr int kRecordValues = 49;
inline constexpr int kRecordLabel = 1;
inline constexpr int kRecordScore = 2;
inline constexpr int kRecordBox = 3;
inline constexpr int kRecordKeyPoints = 7;

inline float keyX(const std::vector<float>& record, int k)
{
    return record[static_cast<size_t>(kRecordKeyPoints + 2 * k)];
}

inline float keyY(const std::vector<float>& record, int k)
{
    return record[static_cast<size_t>(kRecordKeyPoints + 2 * k + 1)];
}

// How near the face is: |mean x of key points 6, 7, 16 - mean x of 8, 9, 17| times `width`
// (the screen's width in points gives screen points). The means are taken in single precision.
inline double keyPointSpan(const std::vector<float>& record, double width)
{
    const float a = (keyX(record, 6) + keyX(record, 7) + keyX(record, 16)) / 3;
    const float b = (keyX(record, 8) + keyX(record, 9) + keyX(record, 17)) / 3;
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) * width;
}

// The band of spans, in screen points, at which a face is neither too far nor too close.
inline constexpr double kSpanMin = 65.0;
inline constexpr double kSpanMax = 102.0;

} // namespace face_record
