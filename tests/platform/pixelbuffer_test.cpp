// Pixel buffers (padded rows, lock accounting, base address only under a lock) and the sample
// buffers that carry them.

#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace ombrix {
namespace {

TEST(CVPixelBuffer, PaddedRowsAreAddressedThroughTheStride)
{
    // 3 pixels of 4 bytes in rows of 16: 4 bytes of padding after every row.
    CVPixelBufferRef buffer = CVPixelBuffer::create(3, 2, 16);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(CVPixelBufferGetWidth(buffer), 3u);
    EXPECT_EQ(CVPixelBufferGetHeight(buffer), 2u);
    EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer), 16u);
    EXPECT_EQ(CVPixelBufferGetDataSize(buffer), 32u);
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), kCVPixelFormatType_32BGRA);

    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, 0), kCVReturnSuccess);
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    ASSERT_NE(base, nullptr);
    // Every pixel gets its own value; the last one lies past 4 x width x height bytes, so a buffer
    // allocated without the padding would be overrun here.
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x)
            std::memset(base + y * 16 + x * 4, static_cast<int>(1 + y * 3 + x), 4);
    EXPECT_EQ(base[16 + 2 * 4 + 3], 6);
    EXPECT_EQ(base[12], 0) << "padding stays untouched";
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnSuccess);

    // A fresh lock sees the same memory.
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    auto* again = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    EXPECT_EQ(again[16 + 1 * 4], 5);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_EQ(buffer->lastLockFlags(), kCVPixelBufferLock_ReadOnly);
}

TEST(CVPixelBuffer, RefusesLayoutsItCannotHold)
{
    struct Case {
        const char* name;
        size_t width, height, bytesPerRow;
        OSType format;
    };
    const Case cases[] = {
        {"zero width", 0, 4, 0, kCVPixelFormatType_32BGRA},
        {"zero height", 4, 0, 0, kCVPixelFormatType_32BGRA},
        {"rows shorter than the pixels", 4, 4, 15, kCVPixelFormatType_32BGRA},
        {"another pixel format", 4, 4, 0, 0x32767579u /* '2vuy' */},
        {"size past memory", SIZE_MAX / 2, 4, 0, kCVPixelFormatType_32BGRA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CVPixelBuffer::create(c.width, c.height, c.bytesPerRow, c.format), nullptr);
    }
    auto packed = CVPixelBuffer::create(5, 2);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->bytesPerRow(), 20u) << "0 means packed rows";
}

TEST(CVPixelBuffer, CountsLocksAndRefusesUnbalancedUnlocks)
{
    CVPixelBufferRef buffer = CVPixelBuffer::create(2, 2);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr) << "no pixels outside a lock";
    EXPECT_TRUE(buffer->isBalanced());

    // Nested locks: the address stays available until the last unlock.
    CVPixelBufferLockBaseAddress(buffer, 0);
    CVPixelBufferLockBaseAddress(buffer, 0);
    EXPECT_EQ(buffer->lockDepth(), 2);
    EXPECT_FALSE(buffer->isBalanced());
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    EXPECT_NE(CVPixelBufferGetBaseAddress(buffer), nullptr);
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(buffer), nullptr);
    EXPECT_EQ(buffer->lockCount(), 2u);
    EXPECT_EQ(buffer->unlockCount(), 2u);
    EXPECT_TRUE(buffer->isBalanced());

    // One unlock too many is refused, counted, and marks the history unbalanced.
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer, 0), kCVReturnError);
    EXPECT_EQ(buffer->unlockCount(), 2u);
    EXPECT_EQ(buffer->unbalancedUnlockCount(), 1u);
    EXPECT_EQ(buffer->lockDepth(), 0);
    EXPECT_FALSE(buffer->isBalanced());
}

TEST(CVPixelBuffer, NullBufferCallsAreHarmless)
{
    const CVPixelBufferRef none;
    EXPECT_EQ(CVPixelBufferLockBaseAddress(none, 0), kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(none, 0), kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(none), nullptr);
    EXPECT_EQ(CVPixelBufferGetWidth(none), 0u);
    EXPECT_EQ(CVPixelBufferGetBytesPerRow(none), 0u);
}

TEST(CMSampleBuffer, CarriesItsPictureAndTimestamp)
{
    CVPixelBufferRef picture = CVPixelBuffer::create(4, 4);
    const CMSampleBufferRef sample = CMSampleBuffer::create(picture, CMTimeMake(1001, 30000), CMTimeMake(1001, 30000));
    EXPECT_EQ(CMSampleBufferGetImageBuffer(sample), picture);
    const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);
    EXPECT_EQ(pts.value, 1001);
    EXPECT_EQ(pts.timescale, 30000);
    EXPECT_EQ(CMTimeCompare(CMSampleBufferGetDuration(sample), CMTimeMake(1001, 30000)), 0);

    // A frame without a picture still has its time; a missing sample has neither.
    const CMSampleBufferRef empty = CMSampleBuffer::create(nullptr, CMTimeMake(2, 30));
    EXPECT_EQ(CMSampleBufferGetImageBuffer(empty), nullptr);
    EXPECT_EQ(CMTimeCompare(CMSampleBufferGetPresentationTimeStamp(empty), CMTimeMake(2, 30)), 0);
    EXPECT_EQ(CMSampleBufferGetImageBuffer(nullptr), nullptr);
    EXPECT_FALSE(CMTimeIsValid(CMSampleBufferGetPresentationTimeStamp(nullptr)));
}

} // namespace
} // namespace ombrix
