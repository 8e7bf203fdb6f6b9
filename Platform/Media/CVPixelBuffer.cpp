/*
 * Owns a zero-filled BGRA pixel store and gates access to it by counting locks and unlocks under
 * one mutex. The base address is the store's first byte only while there have been more locks than
 * successful unlocks. create checks the geometry before allocating. The free C-style calls forward
 * to the members and give fixed answers for a null buffer.
 */
#include "Platform/Media/CVPixelBuffer.hpp"

#include <limits>
#include <new>

namespace ombrix {

CVPixelBuffer::CVPixelBuffer(Token, size_t width, size_t height, size_t bytesPerRow)
    : width_(width)
    , height_(height)
    , bytesPerRow_(bytesPerRow)
    , pixels_(bytesPerRow * height, 0)
{
}

std::shared_ptr<CVPixelBuffer> CVPixelBuffer::create(size_t width, size_t height, size_t bytesPerRow, OSType pixelFormat)
{
    // A zero side is refused here, which also keeps the later division by height from dividing by
    // zero.
    if (pixelFormat != kCVPixelFormatType_32BGRA || width == 0 || height == 0)
        return nullptr;
    // Bounding width by max/4 keeps width * 4 below from overflowing.
    if (width > std::numeric_limits<size_t>::max() / 4)
        return nullptr;
    // The default row is packed: a width of 640 gives 2560 bytes per row.
    if (bytesPerRow == 0)
        bytesPerRow = width * 4;
    // A 640-pixel row needs at least 2560 bytes, so 2048 is refused. The upper bound keeps
    // bytesPerRow * height in the constructor from overflowing.
    if (bytesPerRow < width * 4 || bytesPerRow > std::numeric_limits<size_t>::max() / height)
        return nullptr;
    // The vector throws bad_alloc when memory runs out and length_error past its max_size; both
    // become a null buffer.
    try {
        return std::make_shared<CVPixelBuffer>(Token{}, width, height, bytesPerRow);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

CVReturn CVPixelBuffer::lockBaseAddress(CVPixelBufferLockFlags flags)
{
    std::lock_guard lock(mutex_);
    ++locks_;
    // Only the most recent lock's flags are kept; they do not change how the buffer behaves.
    lastLockFlags_ = flags;
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::unlockBaseAddress(CVPixelBufferLockFlags)
{
    std::lock_guard lock(mutex_);
    // A refused unlock leaves unlocks_ alone, so unlocks_ never exceeds locks_ and the depth never
    // goes negative.
    if (unlocks_ == locks_) {
        ++unbalancedUnlocks_;
        return kCVReturnError;
    }
    ++unlocks_;
    return kCVReturnSuccess;
}

void* CVPixelBuffer::baseAddress()
{
    std::lock_guard lock(mutex_);
    // Nested locks stack: after two locks and one unlock the address is still handed out.
    return locks_ > unlocks_ ? pixels_.data() : nullptr;
}

uint64_t CVPixelBuffer::lockCount() const
{
    std::lock_guard lock(mutex_);
    return locks_;
}

uint64_t CVPixelBuffer::unlockCount() const
{
    std::lock_guard lock(mutex_);
    return unlocks_;
}

uint64_t CVPixelBuffer::unbalancedUnlockCount() const
{
    std::lock_guard lock(mutex_);
    return unbalancedUnlocks_;
}

int64_t CVPixelBuffer::lockDepth() const
{
    std::lock_guard lock(mutex_);
    // Never negative, because unlockBaseAddress keeps unlocks_ at or below locks_.
    return static_cast<int64_t>(locks_ - unlocks_);
}

bool CVPixelBuffer::isBalanced() const
{
    std::lock_guard lock(mutex_);
    return locks_ == unlocks_ && unbalancedUnlocks_ == 0;
}

CVPixelBufferLockFlags CVPixelBuffer::lastLockFlags() const
{
    std::lock_guard lock(mutex_);
    return lastLockFlags_;
}

CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags flags)
{
    return buffer ? buffer->lockBaseAddress(flags) : kCVReturnInvalidArgument;
}

CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, CVPixelBufferLockFlags flags)
{
    return buffer ? buffer->unlockBaseAddress(flags) : kCVReturnInvalidArgument;
}

void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->baseAddress() : nullptr;
}

size_t CVPixelBufferGetWidth(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->width() : 0;
}

size_t CVPixelBufferGetHeight(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->height() : 0;
}

size_t CVPixelBufferGetBytesPerRow(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->bytesPerRow() : 0;
}

size_t CVPixelBufferGetDataSize(const CVPixelBufferRef& buffer)
{
    return buffer ? buffer->dataSize() : 0;
}

OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& buffer)
{
    // 0 is no pixel format, marking the null buffer.
    return buffer ? buffer->pixelFormatType() : 0;
}

} // namespace ombrix
