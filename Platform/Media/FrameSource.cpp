#include "Platform/Media/FrameSource.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Graphics/Image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace ombrix {

namespace {

constexpr CMTimeScale kNanosecondTimescale = 1000000000;

// Seconds between painted frames; a request without a usable duration paints at 30 per second.
double frameInterval(const FrameRequest& request)
{
    const double seconds = CMTimeGetSeconds(request.frameDuration);
    return std::isfinite(seconds) && seconds > 0 ? seconds : 1.0 / 30;
}

// Quarter turns clockwise that take a frame standing in `orientation` to Portrait.
int quarterTurnsToPortrait(CaptureVideoOrientation orientation)
{
    switch (orientation) {
    case CaptureVideoOrientation::Portrait:
        return 0;
    case CaptureVideoOrientation::LandscapeRight:
        return 1;
    case CaptureVideoOrientation::PortraitUpsideDown:
        return 2;
    case CaptureVideoOrientation::LandscapeLeft:
        return 3;
    }
    return 0;
}

// Frames painted by a callback, one per interval, on a serial queue of the source's own.
class PaintedFrameSource final : public FrameSource {
public:
    explicit PaintedFrameSource(NextFrame nextFrame)
        : nextFrame_(std::move(nextFrame))
    {
    }

    ~PaintedFrameSource() override { stop(); }

    bool start(const FrameRequest& request, FrameHandler handler) override
    {
        stop();
        if (!nextFrame_ || !handler)
            return false;
        auto queue = DispatchQueue::create("ombrix.camera");
        if (!queue)
            return false;
        auto run = std::make_shared<Run>();
        run->handler = std::move(handler);
        run->nextFrame = nextFrame_;
        run->interval = frameInterval(request);
        run->queue = queue;
        run->nextDue = Clock::shared()->monotonic() + run->interval;
        queue->at(run->nextDue, [run] { tick(run); });
        run_ = std::move(run);
        queue_ = std::move(queue);
        return true;
    }

    void stop() override
    {
        if (!run_)
            return;
        {
            // Waits for a handler call in progress: the handler runs under this lock.
            std::lock_guard lock(run_->mutex);
            run_->stopped = true;
        }
        run_.reset();
        // Let the queue end on its own thread, so that stopping never waits for a frame being
        // painted; a pending tick finds the run stopped or is dropped with the queue.
        auto queue = std::move(queue_);
        queue->async([keep = queue] {});
    }

    CaptureVideoOrientation nativeOrientation() const override { return CaptureVideoOrientation::Portrait; }
    bool nativelyMirrored() const override { return true; }

private:
    struct Run {
        std::mutex mutex;
        bool stopped = false; // guarded by mutex
        FrameHandler handler;
        NextFrame nextFrame;
        double interval = 1.0 / 30;
        double nextDue = 0; // monotonic time of the next frame; touched on the queue only
        std::weak_ptr<DispatchQueue> queue;
    };

    static void tick(const std::shared_ptr<Run>& run)
    {
        {
            std::lock_guard lock(run->mutex);
            if (run->stopped)
                return;
        }
        // The frame's time is when it is taken, before painting. Painting may take a while; it
        // runs outside the lock so that stop() does not wait for it.
        const double now = Clock::shared()->monotonic();
        const CMTime timestamp = CMTimeMake(std::llround(now * 1e9), kNanosecondTimescale);
        CVPixelBufferRef frame = run->nextFrame();
        {
            std::lock_guard lock(run->mutex);
            if (run->stopped)
                return;
            if (frame)
                run->handler(frame, timestamp);
        }
        // Frames keep to their schedule (no drift); one that fell behind is taken at once and
        // the schedule goes on from there, as a camera does not replay the frames it missed.
        // The due time is posted as a time: a delay would read the clock again, and a move of a
        // manual clock between the readings would leave the frame waiting for the next move.
        run->nextDue = std::max(run->nextDue + run->interval, now);
        if (auto queue = run->queue.lock())
            queue->at(run->nextDue, [run] { tick(run); });
    }

    NextFrame nextFrame_;
    std::shared_ptr<Run> run_;
    std::shared_ptr<DispatchQueue> queue_;
};

// Reads the files into opaque BGRA buffers at the requested size (nearest pixel; a camera
// stand-in needs no finer scaling).
std::vector<CVPixelBufferRef> loadFrames(const std::vector<std::string>& paths, int width, int height)
{
    std::vector<CVPixelBufferRef> frames;
    for (const auto& path : paths) {
        auto image = Image::imageWithContentsOfFile(path);
        if (!image) {
            OB_NSLOG("Camera image not readable: %s", path.c_str());
            continue;
        }
        auto buffer = CVPixelBuffer::create(static_cast<size_t>(width), static_cast<size_t>(height));
        if (!buffer)
            continue;
        CVPixelBufferLockBaseAddress(buffer, 0);
        auto* out = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
        const size_t stride = CVPixelBufferGetBytesPerRow(buffer);
        for (int y = 0; y < height; ++y) {
            const int sy = static_cast<int>((static_cast<int64_t>(y) * image->height()) / height);
            uint8_t* row = out + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                const int sx = static_cast<int>((static_cast<int64_t>(x) * image->width()) / width);
                const uint8_t* rgba = image->pixelAt(sx, sy);
                row[x * 4 + 0] = rgba[2];
                row[x * 4 + 1] = rgba[1];
                row[x * 4 + 2] = rgba[0];
                row[x * 4 + 3] = 255;
            }
        }
        CVPixelBufferUnlockBaseAddress(buffer, 0);
        frames.push_back(std::move(buffer));
    }
    return frames;
}

} // namespace

FrameSource::~FrameSource() = default;

std::unique_ptr<FrameSource> FrameSource::painted(NextFrame nextFrame)
{
    return std::make_unique<PaintedFrameSource>(std::move(nextFrame));
}

std::unique_ptr<FrameSource> FrameSource::imageFiles(const std::vector<std::string>& paths, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    auto frames = loadFrames(paths, width, height);
    if (frames.empty())
        return nullptr;
    // The frames are handed out shared; the session copies them whenever it reorients.
    auto next = std::make_shared<size_t>(0);
    return painted([frames = std::move(frames), next] {
        CVPixelBufferRef frame = frames[*next % frames.size()];
        ++*next;
        return frame;
    });
}

CVPixelBufferRef FrameSource::pixelBufferWithBGRA(int width, int height, const std::vector<uint8_t>& bgra)
{
    if (width <= 0 || height <= 0 || bgra.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return nullptr;
    auto buffer = CVPixelBuffer::create(static_cast<size_t>(width), static_cast<size_t>(height));
    if (!buffer)
        return nullptr;
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* out = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(out + static_cast<size_t>(y) * buffer->bytesPerRow(), bgra.data() + static_cast<size_t>(y) * rowBytes,
                    rowBytes);
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    return buffer;
}

CVPixelBufferRef orientFrame(const CVPixelBufferRef& frame, CaptureVideoOrientation from, bool fromMirrored,
                             CaptureVideoOrientation to, bool toMirrored)
{
    if (!frame)
        return nullptr;
    // Clockwise quarter turns from `from` to `to` on the unmirrored picture. A mirrored source
    // is unflipped first; flipping around a rotation reverses its direction, so the whole
    // change is one rotation followed by at most one flip.
    int turns = ((quarterTurnsToPortrait(from) - quarterTurnsToPortrait(to)) % 4 + 4) % 4;
    if (fromMirrored)
        turns = (4 - turns) % 4;
    const bool flip = fromMirrored != toMirrored;
    if (turns == 0 && !flip)
        return frame;

    const size_t w = frame->width();
    const size_t h = frame->height();
    const size_t outW = turns % 2 ? h : w;
    const size_t outH = turns % 2 ? w : h;
    auto out = CVPixelBuffer::create(outW, outH);
    if (!out)
        return nullptr;
    CVPixelBufferLockBaseAddress(frame, kCVPixelBufferLock_ReadOnly);
    CVPixelBufferLockBaseAddress(out, 0);
    const auto* src = static_cast<const uint32_t*>(CVPixelBufferGetBaseAddress(frame));
    auto* dst = static_cast<uint32_t*>(CVPixelBufferGetBaseAddress(out));
    const size_t srcStride = frame->bytesPerRow() / 4;
    const size_t dstStride = out->bytesPerRow() / 4;
    if (src && dst && frame->bytesPerRow() % 4 == 0) {
        for (size_t y = 0; y < outH; ++y) {
            for (size_t xo = 0; xo < outW; ++xo) {
                const size_t x = flip ? outW - 1 - xo : xo; // position in the rotated picture
                size_t sx = x;
                size_t sy = y;
                switch (turns) {
                case 1: // a quarter clockwise: the source's left column becomes the top row
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 2:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 3:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
                }
                dst[y * dstStride + xo] = src[sy * srcStride + sx];
            }
        }
    }
    CVPixelBufferUnlockBaseAddress(out, 0);
    CVPixelBufferUnlockBaseAddress(frame, kCVPixelBufferLock_ReadOnly);
    return out;
}

} // namespace ombrix
