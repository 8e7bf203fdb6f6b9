#pragma once
// CMTime: media time as a rational number, value / timescale seconds, as camera frames carry it
// in their presentation timestamps.
//
//   CMTime t = CMTimeMake(1001, 30000);                     // one frame at 29.97 fps
//   CMTime cutoff = CMTimeSubtract(t, CMTimeMake(1, 1));    // one second earlier, exactly
//   if (CMTimeCompare(oldest, cutoff) < 0) ...              // exact across timescales
//   double s = CMTimeGetSeconds(t);
//
// Arithmetic and comparison are exact: comparison cross-multiplies in 128 bits; addition and
// subtraction work in the least common multiple of the two timescales. When that multiple does not
// fit a 32-bit timescale the result takes the larger of the two timescales and is rounded half
// away from zero; when that loses anything it carries CMTimeFlagsHasBeenRounded (the flag also
// passes on from a rounded operand). When the result's value does not fit 64 bits,
// the result is the positive or negative infinity of its sign.
//
// Besides numeric times there are the two infinities and the invalid time. Ordering:
// negative infinity < every numeric time < positive infinity < invalid (invalid times are equal to
// each other). Arithmetic with an invalid time, or infinity minus the same infinity, is invalid.
// A timescale of 0 or below makes an invalid time.

#include <cstdint>
#include <string>

namespace ombrix {

using CMTimeValue = int64_t;
using CMTimeScale = int32_t;

enum CMTimeFlags : uint32_t {
    CMTimeFlagsNone = 0,
    CMTimeFlagsValid = 1u << 0,
    CMTimeFlagsHasBeenRounded = 1u << 1,
    CMTimeFlagsPositiveInfinity = 1u << 2,
    CMTimeFlagsNegativeInfinity = 1u << 3,
};

struct CMTime {
    CMTimeValue value = 0;
    CMTimeScale timescale = 0;
    uint32_t flags = CMTimeFlagsNone; // CMTimeFlags bits
};

inline constexpr CMTime kCMTimeInvalid{0, 0, CMTimeFlagsNone};
inline constexpr CMTime kCMTimeZero{0, 1, CMTimeFlagsValid};
inline constexpr CMTime kCMTimePositiveInfinity{0, 1, CMTimeFlagsValid | CMTimeFlagsPositiveInfinity};
inline constexpr CMTime kCMTimeNegativeInfinity{0, 1, CMTimeFlagsValid | CMTimeFlagsNegativeInfinity};

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);

bool CMTimeIsValid(const CMTime& time);
bool CMTimeIsNumeric(const CMTime& time); // valid and finite
bool CMTimeIsPositiveInfinity(const CMTime& time);
bool CMTimeIsNegativeInfinity(const CMTime& time);

// -1, 0 or 1 as a is earlier than, equal to or later than b (see the ordering above).
int32_t CMTimeCompare(const CMTime& a, const CMTime& b);

CMTime CMTimeAdd(const CMTime& a, const CMTime& b);
CMTime CMTimeSubtract(const CMTime& a, const CMTime& b); // a - b

// Seconds as a double; NaN for an invalid time, plus or minus infinity for the infinities.
double CMTimeGetSeconds(const CMTime& time);

// "{1/30 = 0.033}", "{+INFINITY}", "{-INFINITY}" or "{INVALID}".
std::string CMTimeDescription(const CMTime& time);
// Writes the description as one log line.
void CMTimeShow(const CMTime& time);

} // namespace ombrix
