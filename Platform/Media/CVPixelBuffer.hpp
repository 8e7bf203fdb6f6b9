#pragma once
// CVPixelBuffer: one camera picture in memory, 32-bit BGRA pixels (blue, green, red, alpha), rows
// of bytesPerRow bytes that may be longer than 4 x width (padding at the end of each row).
//
// The pixels are reached through the base address, which is handed out only while the buffer is
// locked, as the platform requires; outside a lock it is null, so code that reads a frame after
// unlocking it fails at once instead of reading memory that the camera may be refilling.
//
//   CVPixelBufferRef buffer = CVPixelBuffer::create(640, 480);      // rows of 2560 bytes
//   CVPixelBufferLockBaseAddress(buffer, 0);
//   auto* p = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
//   size_t stride = CVPixelBufferGetBytesPerRow(buffer);
//   ...
//   CVPixelBufferUnlockBaseAddress(buffer, 0);
//
// Every lock and unlock is counted, so a test can check that a frame handler unlocked what it
// locked: lockCount(), unlockCount(), lockDepth(), unbalancedUnlockCount() and isBalanced().
// An unlock without a matching lock is refused with kCVReturnError and counted.
// Locking and the counters are thread-safe; the pixels themselves are the caller's to share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ombrix {

using OSType = uint32_t;
using CVReturn = int32_t;
using CVPixelBufferLockFlags = uint64_t;

// 'BGRA'
inline constexpr OSType kCVPixelFormatType_32BGRA = 0x42475241u;

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;

inline constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 1;

class CVPixelBuffer {
public:
    // A zero-filled buffer. bytesPerRow 0 means 4 x width. Null for a zero side, rows shorter than
    // 4 x width, a pixel format other than 32-bit BGRA, or a size that does not fit in memory.
    static std::shared_ptr<CVPixelBuffer> create(size_t width, size_t height, size_t bytesPerRow = 0,
                                                 OSType pixelFormat = kCVPixelFormatType_32BGRA);

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    size_t dataSize() const { return pixels_.size(); }
    OSType pixelFormatType() const { return kCVPixelFormatType_32BGRA; }

    CVReturn lockBaseAddress(CVPixelBufferLockFlags flags);
    CVReturn unlockBaseAddress(CVPixelBufferLockFlags flags);
    // The first byte of the first row while locked; null otherwise.
    void* baseAddress();

    uint64_t lockCount() const;
    uint64_t unlockCount() const;             // successful unlocks
    uint64_t unbalancedUnlockCount() const;   // unlocks refused for want of a lock
    int64_t lockDepth() const;                // locks not yet unlocked
    bool isBalanced() const;                  // depth 0 and no refused unlock
    CVPixelBufferLockFlags lastLockFlags() const;

    CVPixelBuffer(const CVPixelBuffer&) = delete;
    CVPixelBuffer& operator=(const CVPixelBuffer&) = delete;

private:
    struct Token {};

public:
    CVPixelBuffer(Token, size_t width, size_t height, size_t bytesPerRow);

private:
    const size_t width_;
    const size_t height_;
    const size_t bytesPerRow_;
    std::vector<uint8_t> pixels_;

    mutable std::mutex mutex_;
    uint64_t locks_ = 0;             // guarded by mutex_
    uint64_t unlocks_ = 0;           // guarded by mutex_
    uint64_t unbalancedUnlocks_ = 0; // guarded by mutex_
    CVPixelBufferLockFlags lastLockFlags_ = 0; // guarded by mutex_
};

using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;
// The camera hands frames over as image buffers; here every image buffer is a pixel buffer.
using CVImageBufferRef = CVPixelBufferRef;

// The platform's C calls, null-safe: a null buffer gives kCVReturnInvalidArgument, 0 or null.
CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags flags);
CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags flags);
void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer);
size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer);
size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer);
size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer);
size_t CVPixelBufferGetDataSize(const CVPixelBufferRef& buffer);
OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer);

} // namespace ombrix
