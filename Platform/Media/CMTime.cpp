/*
 * Implements rational media time. Every operation first classifies each operand with rankOf as
 * negative infinity, numeric, positive infinity or invalid, so the flag bits and the timescale
 * sign are read in one place. Comparison orders by rank and then cross-multiplies in 128-bit
 * integers. Addition and subtraction share combine, which settles the infinite and invalid cases
 * before rescaling both values to a common timescale. Seconds and the description switch on the
 * same rank.
 */
#include "Platform/Media/CMTime.hpp"

#include "Platform/Foundation/Log.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace ombrix {

namespace {

using Wide = __int128;

// Ranks of the ordering: negative infinity, numeric, positive infinity, invalid.
enum Rank { NegativeInfinity = 0, Numeric = 1, PositiveInfinity = 2, Invalid = 3 };

Rank rankOf(const CMTime& t)
{
    // Validity is checked first, so a time without the valid bit ranks Invalid even if an infinity
    // bit is set.
    if (!(t.flags & CMTimeFlagsValid))
        return Invalid;
    // Positive infinity is tested before negative, so a time carrying both bits ranks as positive
    // infinity.
    if (t.flags & CMTimeFlagsPositiveInfinity)
        return PositiveInfinity;
    if (t.flags & CMTimeFlagsNegativeInfinity)
        return NegativeInfinity;
    // A numeric time needs a positive timescale; anything else cannot be placed on the time line.
    return t.timescale > 0 ? Numeric : Invalid;
}

bool fitsValue(Wide v)
{
    return v >= static_cast<Wide>(std::numeric_limits<int64_t>::min()) &&
           v <= static_cast<Wide>(std::numeric_limits<int64_t>::max());
}

// Division rounding half away from zero; remainder tells whether anything was lost.
Wide divideRounded(Wide numerator, Wide denominator, bool& inexact)
{
    Wide quotient = numerator / denominator;
    Wide remainder = numerator % denominator;
    inexact = remainder != 0;
    if (remainder < 0)
        remainder = -remainder;
    // Rounds half away from zero for a positive denominator: 7/2 gives quotient 3, remainder 1,
    // and 2 >= 2 makes it 4. For -7/2 the quotient truncates to -3 with remainder -1, whose
    // magnitude 1 again reaches half, giving -4.
    if (2 * remainder >= denominator)
        quotient += numerator < 0 ? -1 : 1;
    return quotient;
}

// a + sign x b.
CMTime combine(const CMTime& a, const CMTime& b, int sign)
{
    const Rank ra = rankOf(a);
    const Rank rb = rankOf(b);
    if (ra == Invalid || rb == Invalid)
        return kCMTimeInvalid;

    // Infinities: the direction each term pushes towards, 0 for a numeric term.
    const int da = ra == PositiveInfinity ? 1 : ra == NegativeInfinity ? -1 : 0;
    // The sign flips b's direction, so subtracting positive infinity pushes towards negative
    // infinity.
    const int db = sign * (rb == PositiveInfinity ? 1 : rb == NegativeInfinity ? -1 : 0);
    // Opposite pushes cancel into nothing meaningful: +inf - +inf has da 1 and db -1, so the
    // result is invalid.
    if (da != 0 && db != 0 && da != db)
        return kCMTimeInvalid;
    if (da != 0 || db != 0)
        return (da + db) > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;

    const int64_t ta = a.timescale, tb = b.timescale;
    const int64_t lcm = ta / std::gcd(ta, tb) * tb; // at most (2^31 - 1)^2, fits
    // Both values are scaled to the common timescale: 1001/30000 minus 1/1 uses lcm 30000 and
    // gives 1001 - 30000 = -28999, so -28999/30000.
    Wide value = static_cast<Wide>(a.value) * (lcm / ta) + sign * (static_cast<Wide>(b.value) * (lcm / tb));
    // A result is marked rounded if either operand was, even when this step itself is exact.
    uint32_t flags = CMTimeFlagsValid | ((a.flags | b.flags) & CMTimeFlagsHasBeenRounded);

    int64_t timescale = lcm;
    // Coprime timescales such as 65537 and 65539 give an lcm above 2^31 - 1, so the result is
    // re-expressed in 65539ths and may be rounded.
    if (lcm > std::numeric_limits<CMTimeScale>::max()) {
        timescale = std::max(ta, tb);
        bool inexact = false;
        value = divideRounded(value * timescale, lcm, inexact); // |value| < 2^96, times < 2^31: fits
        if (inexact)
            flags |= CMTimeFlagsHasBeenRounded;
    }
    // Only a value beyond the 64-bit range lands here, so it is never zero and its sign picks the
    // infinity.
    if (!fitsValue(value))
        return value > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    return CMTime{static_cast<CMTimeValue>(value), static_cast<CMTimeScale>(timescale), flags};
}

} // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale)
{
    // A zero or negative timescale could not be placed on the time line, so it gives the invalid
    // time.
    if (timescale <= 0)
        return kCMTimeInvalid;
    return CMTime{value, timescale, CMTimeFlagsValid};
}

bool CMTimeIsValid(const CMTime& time)
{
    return rankOf(time) != Invalid;
}

bool CMTimeIsNumeric(const CMTime& time)
{
    return rankOf(time) == Numeric;
}

bool CMTimeIsPositiveInfinity(const CMTime& time)
{
    return rankOf(time) == PositiveInfinity;
}

bool CMTimeIsNegativeInfinity(const CMTime& time)
{
    return rankOf(time) == NegativeInfinity;
}

int32_t CMTimeCompare(const CMTime& a, const CMTime& b)
{
    const Rank ra = rankOf(a);
    const Rank rb = rankOf(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Equal non-numeric ranks compare equal, so two invalid times or two positive infinities give
    // 0.
    if (ra != Numeric)
        return 0;
    // value_a / scale_a against value_b / scale_b with positive scales: cross products are exact
    // in 128 bits (63 + 31 bits).
    const Wide left = static_cast<Wide>(a.value) * b.timescale;
    const Wide right = static_cast<Wide>(b.value) * a.timescale;
    // For 1/30 against 1001/30000, left is 1 x 30000 = 30000 and right is 1001 x 30 = 30030, so
    // 1/30 is earlier and the result is -1.
    return left < right ? -1 : (left > right ? 1 : 0);
}

CMTime CMTimeAdd(const CMTime& a, const CMTime& b)
{
    return combine(a, b, 1);
}

CMTime CMTimeSubtract(const CMTime& a, const CMTime& b)
{
    return combine(a, b, -1);
}

double CMTimeGetSeconds(const CMTime& time)
{
    switch (rankOf(time)) {
    case Invalid:
        return std::numeric_limits<double>::quiet_NaN();
    case PositiveInfinity:
        return std::numeric_limits<double>::infinity();
    case NegativeInfinity:
        return -std::numeric_limits<double>::infinity();
    case Numeric:
        break;
    }
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

std::string CMTimeDescription(const CMTime& time)
{
    switch (rankOf(time)) {
    case Invalid:
        return "{INVALID}";
    case PositiveInfinity:
        return "{+INFINITY}";
    case NegativeInfinity:
        return "{-INFINITY}";
    case Numeric:
        break;
    }
    char text[96];
    // Seconds are printed to three decimals, so 1/30 shows as 0.033 while value and timescale stay
    // exact.
    std::snprintf(text, sizeof text, "{%" PRId64 "/%" PRId32 " = %.3f}", time.value, time.timescale,
                  CMTimeGetSeconds(time));
    return text;
}

void CMTimeShow(const CMTime& time)
{
    Log::line(CMTimeDescription(time));
}

} // namespace ombrix
