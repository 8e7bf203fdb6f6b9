/*
 * Buffers camera frames that the session pushes in on its own thread, and hands each one,
 * reoriented and wrapped as a sample buffer, to a weakly held delegate on the delegate's queue.
 * All state sits under deliveryMutex_. sessionDidCaptureFrame queues a Pending entry and posts a
 * deliverNext task tagged with the current generation, and deliverNext takes the front entry only
 * while that generation still stands. Start, stop, a change of the late-frame rule and a new
 * delegate or queue each bump the generation and, through resetLocked, count waiting frames as
 * dropped, so tasks posted earlier find nothing to do.
 */
#include "Platform/Media/CaptureVideoDataOutput.hpp"

#include "Platform/Foundation/Log.hpp"

#include <utility>

namespace ombrix {

namespace {

// Drops a delegate queue without joining its thread here (see the header): the last reference
// goes with a task of its own, or, when that task has already run, with a queue that is idle.
void letGo(std::shared_ptr<DispatchQueue> queue)
{
    // A null queue has nothing to drop, and the main queue is never handed a reference of its own.
    if (!queue || queue->isMainQueue())
        return;
    // The empty task holds this copy, so the queue's last reference is released on the queue
    // itself, after the tasks ahead of it, rather than here.
    auto last = queue;
    last->async([last] {});
}

} // namespace

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::create()
{
    return std::make_shared<CaptureVideoDataOutput>(Token {});
}

CaptureVideoDataOutput::VideoSettings CaptureVideoDataOutput::videoSettings() const
{
    std::lock_guard lock(deliveryMutex_);
    return settings_;
}

bool CaptureVideoDataOutput::setVideoSettings(VideoSettings settings)
{
    // Settings without the pixel-format key, or with any other format, are refused before the lock
    // is taken and leave settings_ as they were; other keys in an accepted map are kept as given.
    auto format = settings.find(kCVPixelBufferPixelFormatTypeKey);
    if (format == settings.end() || format->second != kCVPixelFormatType_32BGRA) {
        OB_NSLOG("CaptureVideoDataOutput: unsupported video settings refused (only 32-bit BGRA is offered)");
        return false;
    }
    std::lock_guard lock(deliveryMutex_);
    settings_ = std::move(settings);
    return true;
}

bool CaptureVideoDataOutput::alwaysDiscardsLateVideoFrames() const
{
    std::lock_guard lock(deliveryMutex_);
    return discardsLate_;
}

void CaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discards)
{
    std::lock_guard lock(deliveryMutex_);
    if (discardsLate_ == discards)
        return;
    discardsLate_ = discards;
    ++generation_; // deliveries posted under the other rule do nothing
    // Frames waiting under the old rule count as dropped, and scheduled_ is cleared, so the next
    // captured frame posts a fresh delivery.
    resetLocked();
}

bool CaptureVideoDataOutput::setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                                     std::shared_ptr<DispatchQueue> queue)
{
    // An expired weak pointer counts as no delegate, so it clears both delegate and queue,
    // whatever queue is passed.
    const bool hasDelegate = !delegate.expired();
    if (hasDelegate && !queue) {
        OB_NSLOG("CaptureVideoDataOutput: a sample-buffer delegate needs a queue; refused");
        return false;
    }
    std::shared_ptr<DispatchQueue> previous;
    {
        std::lock_guard lock(deliveryMutex_);
        delegate_ = hasDelegate ? std::move(delegate) : std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> {};
        // The old queue is taken out under the lock but released only after the lock is dropped,
        // through letGo.
        previous = std::exchange(queue_, hasDelegate ? std::move(queue) : nullptr);
        ++generation_;
        resetLocked();
    }
    letGo(std::move(previous));
    return true;
}

CaptureVideoDataOutput::~CaptureVideoDataOutput()
{
    letGo(std::move(queue_));
}

std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> CaptureVideoDataOutput::sampleBufferDelegate() const
{
    std::lock_guard lock(deliveryMutex_);
    // Null once the delegate has gone, even though a weak pointer was set.
    return delegate_.lock();
}

std::shared_ptr<DispatchQueue> CaptureVideoDataOutput::sampleBufferCallbackQueue() const
{
    std::lock_guard lock(deliveryMutex_);
    return queue_;
}

uint64_t CaptureVideoDataOutput::deliveredFrameCount() const
{
    std::lock_guard lock(deliveryMutex_);
    return delivered_;
}

uint64_t CaptureVideoDataOutput::droppedFrameCount() const
{
    std::lock_guard lock(deliveryMutex_);
    return dropped_;
}

void CaptureVideoDataOutput::sessionDidStartDelivering()
{
    std::lock_guard lock(deliveryMutex_);
    delivering_ = true;
    ++generation_;
    resetLocked();
}

void CaptureVideoDataOutput::sessionDidStopDelivering()
{
    std::lock_guard lock(deliveryMutex_);
    delivering_ = false;
    ++generation_;
    resetLocked();
}

void CaptureVideoDataOutput::resetLocked()
{
    // Every waiting frame counts as dropped; callers hold deliveryMutex_ and bump generation_
    // first, so deliveries already posted return.
    dropped_ += pending_.size();
    pending_.clear();
    scheduled_ = false;
}

void CaptureVideoDataOutput::sessionDidCaptureFrame(const CVPixelBufferRef& frame, CMTime timestamp,
                                                    const std::shared_ptr<CaptureConnection>& connection,
                                                    CaptureVideoOrientation sourceOrientation, bool sourceMirrored)
{
    std::shared_ptr<DispatchQueue> queue;
    uint64_t generation;
    {
        std::lock_guard lock(deliveryMutex_);
        // A frame arriving with no running session, no queue or no live delegate is counted as
        // dropped and never queued.
        if (!delivering_ || !queue_ || delegate_.expired()) {
            ++dropped_;
            return;
        }
        Pending pending {frame, timestamp, connection, sourceOrientation, sourceMirrored};
        // With late frames discarded, at most one frame waits. While the delegate is busy, frames
        // 2, 3 and 4 arriving give one posted task and two drops, and frame 4 is delivered.
        if (discardsLate_) {
            dropped_ += pending_.size();
            pending_.clear();
            pending_.push_back(std::move(pending));
            if (scheduled_)
                return; // the posted delivery takes this newer frame
            scheduled_ = true;
        } else {
            // Each frame posts its own task. A fifth waiting frame pops the first, the first
            // frame's task delivers the next front instead, and the surplus task finds pending_
            // empty.
            if (pending_.size() >= kMaxQueuedFrames) {
                pending_.pop_front();
                ++dropped_;
            }
            pending_.push_back(std::move(pending));
        }
        // Queue and generation are copied under the lock, so the post happens outside it.
        queue = queue_;
        generation = generation_;
    }
    // The task holds the output weakly, so a queued task does not keep a released output alive.
    std::weak_ptr<CaptureOutput> weak = weak_from_this();
    queue->async([weak, generation] {
        if (auto self = weak.lock())
            static_cast<CaptureVideoDataOutput*>(self.get())->deliverNext(generation);
    });
}

void CaptureVideoDataOutput::deliverNext(uint64_t generation)
{
    Pending next;
    {
        std::lock_guard lock(deliveryMutex_);
        // A stale generation, a stopped session or an empty queue (a surplus task) makes the task
        // do nothing.
        if (generation != generation_ || !delivering_ || pending_.empty())
            return;
        next = std::move(pending_.front());
        pending_.pop_front();
        // Clearing scheduled_ once the single frame is taken lets the next captured frame post a
        // new delivery.
        if (discardsLate_)
            scheduled_ = false;
    }
    // Reorientation runs outside the lock, on the delegate queue; a null result ends this
    // delivery.
    CVPixelBufferRef frame = next.connection->orient(next.frame, next.sourceOrientation, next.sourceMirrored);
    if (!frame)
        return;
    CMSampleBufferRef sample = CMSampleBuffer::create(std::move(frame), next.timestamp);
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
    {
        // Checked again after the reorientation: a stop meanwhile drops this frame too.
        std::lock_guard lock(deliveryMutex_);
        if (generation != generation_ || !delivering_) {
            ++dropped_;
            return;
        }
        delegate = delegate_.lock();
        if (!delegate) {
            ++dropped_;
            return;
        }
        // Counted under the lock, but the delegate is called after the lock is released, so it may
        // call this output's methods.
        ++delivered_;
    }
    delegate->captureOutput(shared_from_this(), sample, next.connection);
}

} // namespace ombrix
