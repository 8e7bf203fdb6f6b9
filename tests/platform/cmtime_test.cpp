// Media time: exact comparison and arithmetic across timescales, the ordering of the special
// times, and what happens when a result does not fit.

#include "Platform/Media/CMTime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrix {
namespace {

// kMax and kMin push values and cross products to the int64 limits; at 2^53 doubles stop
// representing every integer, so only exact rational comparison separates neighbours beyond it.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t k2p53 = int64_t{1} << 53;

// One row; expected is the sign of a against b, and the loop also checks that swapping them
// negates it.
struct CompareCase {
    const char* name;
    CMTime a;
    CMTime b;
    int32_t expected;
};

TEST(CMTimeCompare, IsExactAcrossTimescales)
{
    // Cross multiplication decides each row: 1/30 against 1001/30000 is 1 x 30000 = 30000 against
    // 1001 x 30 = 30030, so -1; -1/3 against -1/2 is -2 against -3, so 1.
    const CompareCase cases[] = {
        {"one frame at 30 fps is shorter than one at 29.97", CMTimeMake(1, 30), CMTimeMake(1001, 30000), -1},
        {"equal values in different timescales", CMTimeMake(1, 30), CMTimeMake(1000, 30000), 0},
        {"one second three ways", CMTimeMake(30, 30), CMTimeMake(600, 600), 0},
        {"negative times", CMTimeMake(-1, 3), CMTimeMake(-1, 2), 1},
        // Doubles cannot tell these apart; the rational values differ by 1/3.
        {"beyond double precision", CMTimeMake(3 * (k2p53 + 1) - 1, 3), CMTimeMake(k2p53 + 1, 1), -1},
        {"beyond double precision, equal", CMTimeMake(3 * (k2p53 + 1), 3), CMTimeMake(k2p53 + 1, 1), 0},
        // A 64-bit cross product would overflow here ((2^63 - 2) x 2).
        {"cross product past 64 bits", CMTimeMake(kMax, 2), CMTimeMake(kMax - 1, 1), -1},
        {"extremes", CMTimeMake(kMin, 1), CMTimeMake(kMax, std::numeric_limits<int32_t>::max()), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMTimeCompare(c.a, c.b), c.expected);
        EXPECT_EQ(CMTimeCompare(c.b, c.a), -c.expected);
    }
}

TEST(CMTimeCompare, OrdersSpecialTimes)
{
    // negative infinity < numeric < positive infinity < invalid
    const CMTime ordered[] = {kCMTimeNegativeInfinity, CMTimeMake(kMin, 1), CMTimeMake(kMax, 1),
                              kCMTimePositiveInfinity, kCMTimeInvalid};
    // Every pair is checked against array position, which covers the full order, its reverse and
    // equality of each entry with itself.
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t j = 0; j < std::size(ordered); ++j) {
            SCOPED_TRACE(testing::Message() << i << " vs " << j);
            EXPECT_EQ(CMTimeCompare(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0));
        }
    }
    // A time with timescale 0 compares equal to kCMTimeInvalid, so invalid times form one class in
    // the order; a negative timescale is invalid too.
    EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, CMTimeMake(5, 0)), 0) << "a zero timescale makes an invalid time";
    EXPECT_FALSE(CMTimeIsValid(CMTimeMake(1, -30)));
}

// Holds the exact expected value and timescale, not only the instant they stand for.
struct ArithmeticCase {
    const char* name;
    CMTime a;
    CMTime b;
    CMTimeValue value;
    CMTimeScale timescale;
};

TEST(CMTimeSubtract, IsExactInTheCommonTimescale)
{
    // The result scale is the least common multiple, not the product: 1/6 - 1/10 becomes 5/30 -
    // 3/30 = 2/30 rather than a 60 scale; 620/600 - 1/1 is 620 - 600 = 20 ticks at 600.
    const ArithmeticCase cases[] = {
        {"29.97 fps frame from 30 fps frame", CMTimeMake(1, 30), CMTimeMake(1001, 30000), -1, 30000},
        {"thirds from a second", CMTimeMake(1, 1), CMTimeMake(1, 3), 2, 3},
        {"one second before a 600-scale timestamp", CMTimeMake(620, 600), CMTimeMake(1, 1), 20, 600},
        {"co-prime scales", CMTimeMake(1, 6), CMTimeMake(1, 10), 2, 30},
        {"down to the minimum", CMTimeMake(kMin + 1, 1), CMTimeMake(1, 1), kMin, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CMTime r = CMTimeSubtract(c.a, c.b);
        ASSERT_TRUE(CMTimeIsNumeric(r));
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.timescale, c.timescale);
        // An exact result must not carry the rounded flag.
        EXPECT_FALSE(r.flags & CMTimeFlagsHasBeenRounded);
        // Adding back gives a time equal to where we started.
        EXPECT_EQ(CMTimeCompare(CMTimeAdd(r, c.b), c.a), 0);
    }
}

TEST(CMTimeSubtract, KeepsATimestampExactlyOneSecondOldInsideTheWindow)
{
    // Camera timestamps at 30 fps in a 600 timescale against a window edge built from a 1/1 second:
    // the frame 30 frames back lies exactly on the edge and must compare equal, not earlier.
    const CMTime newest = CMTimeMake(31 * 20, 600);
    // 620/600 minus one second is 20/600, the same instant as 1/30, so the frame 30 back sits
    // exactly on the edge.
    const CMTime edge = CMTimeSubtract(newest, CMTimeMake(1, 1));
    EXPECT_EQ(CMTimeCompare(CMTimeMake(20, 600), edge), 0);
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 30), edge), 0) << "the same instant in another timescale";
    // One tick before the edge must compare earlier.
    EXPECT_EQ(CMTimeCompare(CMTimeMake(19, 600), edge), -1);

    // 29.97 fps: 30 frames span 1.001 s, so the first of 31 falls out of the window.
    const CMTime ntscNewest = CMTimeMake(30 * 1001, 30000);
    // 30030/30000 minus one second is 30/30000, so frame 0 at tick 0 falls before the edge and
    // frame 1 at tick 1001 falls after it.
    const CMTime ntscEdge = CMTimeSubtract(ntscNewest, CMTimeMake(1, 1));
    EXPECT_EQ(CMTimeCompare(CMTimeMake(0, 30000), ntscEdge), -1);
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1001, 30000), ntscEdge), 1);
}

TEST(CMTimeSubtract, RoundsWhenTheCommonTimescaleDoesNotFit)
{
    // 1000003 and 1000033 are prime: their multiple needs 40 bits, so results take the larger scale.
    struct Case {
        const char* name;
        CMTime a;
        CMTime b;
        CMTimeValue value;
        bool rounded;
    };
    // 2000006/1000003 is exactly 2, so 2 x 1000033 - 1 = 2000065 ticks. 1/1000003 is about 1.00003
    // ticks at 1000033 and rounds to 1. The last row's difference, 30/(1000003 x 1000033) s, is
    // about 0.00003 ticks and rounds to 0, yet is still flagged.
    const Case cases[] = {
        // 2 - 1/1000033 is exactly 2000065/1000033: nothing is lost.
        {"exact in the larger scale", CMTimeMake(2000006, 1000003), CMTimeMake(1, 1000033), 2000065, false},
        {"rounded to the nearest tick", CMTimeMake(1, 1000003), CMTimeMake(0, 1000033), 1, true},
        {"negative, rounded to the nearest tick", CMTimeMake(0, 1000033), CMTimeMake(1, 1000003), -1, true},
        {"a difference below half a tick", CMTimeMake(1, 1000003), CMTimeMake(1, 1000033), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CMTime r = CMTimeSubtract(c.a, c.b);
        ASSERT_TRUE(CMTimeIsNumeric(r));
        EXPECT_EQ(r.timescale, 1000033);
        EXPECT_EQ(r.value, c.value);
        // The flag must match exactly: set only when the result lost precision.
        EXPECT_EQ(static_cast<bool>(r.flags & CMTimeFlagsHasBeenRounded), c.rounded);
    }
}

TEST(CMTimeSubtract, OverflowAndSpecialOperands)
{
    struct Case {
        const char* name;
        CMTime result;
        int kind; // 1 +inf, -1 -inf, 0 invalid
    };
    // Every call runs while the array is built. Overflow yields the matching infinity rather than
    // wrapping: kMax/2 + kMax/3 in scale 6 would need 5 x kMax ticks. Infinity minus itself has no
    // answer and comes back invalid.
    const Case cases[] = {
        {"past the maximum", CMTimeSubtract(CMTimeMake(kMax, 1), CMTimeMake(-1, 1)), 1},
        {"past the minimum", CMTimeSubtract(CMTimeMake(kMin, 1), CMTimeMake(1, 1)), -1},
        {"sum past the maximum in the common scale", CMTimeAdd(CMTimeMake(kMax, 2), CMTimeMake(kMax, 3)), 1},
        {"infinity minus a number", CMTimeSubtract(kCMTimePositiveInfinity, CMTimeMake(5, 1)), 1},
        {"a number minus infinity", CMTimeSubtract(CMTimeMake(5, 1), kCMTimePositiveInfinity), -1},
        {"infinity minus negative infinity", CMTimeSubtract(kCMTimePositiveInfinity, kCMTimeNegativeInfinity), 1},
        {"infinity minus itself", CMTimeSubtract(kCMTimePositiveInfinity, kCMTimePositiveInfinity), 0},
        {"invalid operand", CMTimeSubtract(CMTimeMake(1, 30), kCMTimeInvalid), 0},
        {"zero timescale operand", CMTimeSubtract(CMTimeMake(1, 0), CMTimeMake(1, 30)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.kind) {
        case 1:
            EXPECT_TRUE(CMTimeIsPositiveInfinity(c.result));
            break;
        case -1:
            EXPECT_TRUE(CMTimeIsNegativeInfinity(c.result));
            break;
        default:
            // Invalid rows only check that validity is gone, not any particular value or flags.
            EXPECT_FALSE(CMTimeIsValid(c.result));
        }
    }
}

TEST(CMTimeGetSeconds, ConvertsEveryKindOfTime)
{
    // Numeric times divide value by timescale; invalid gives NaN and the infinities map to signed
    // double infinity.
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(1001, 30000)), 1001.0 / 30000.0);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(-3, 2)), -1.5);
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
    EXPECT_EQ(CMTimeGetSeconds(kCMTimePositiveInfinity), std::numeric_limits<double>::infinity());
    EXPECT_EQ(CMTimeGetSeconds(kCMTimeNegativeInfinity), -std::numeric_limits<double>::infinity());
    // The description shows value/timescale with seconds, here 0.033, while an invalid time prints
    // only a marker.
    EXPECT_EQ(CMTimeDescription(CMTimeMake(1, 30)), "{1/30 = 0.033}");
    EXPECT_EQ(CMTimeDescription(kCMTimeInvalid), "{INVALID}");
}

} // namespace
} // namespace ombrix
