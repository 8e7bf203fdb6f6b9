/*
 * Drives one liveness run from camera frames to the cloud answer. trackAndDetectWithCMSampleBuffer
 * skips the warm-up frames and applies the per-action time limit. It drops each pixel's fourth
 * byte and gates on brightness, then hands well-exposed frames to the SDK detector. When the
 * detector reports an action done, completeAction stores its evidence image and moves to the next
 * detection type; after the last one, finishRun sends the first anti-spoofing image to the cloud
 * check. runMutex_ serialises detector calls and run changes, and stateMutex_ guards the fields,
 * taken after the run lock where both are held. A generation counter, bumped by reset and compared
 * with the cancel mark, makes frames, events and cloud answers of an earlier or cancelled run go
 * nowhere.
 */
#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"

#include "NVLivenessSDK/NSMutableArray+Safe.hpp"
#include "NVLivenessSDK/NVNetWorkingForLiveness.hpp"
#include "NVLivenessSDK/lib/face_record.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/UI/Screen.hpp"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

using ombrix::CMTime;
using ombrix::Data;
using ombrix::ImageRef;
using ombrix::Number;

namespace {

// The first frames of a run only warm the camera up: they are counted, not analysed.
constexpr int32_t kWarmUpFrames = 4;
// Brightness gate: at most this is too dark, at least kTooBright too bright.
constexpr int32_t kTooDark = 49;
constexpr int32_t kTooBright = 251;
// Face records, in floats (face_record.hpp gives the layout).
constexpr size_t kRecordSize = face_record::kRecordValues;
// The face area counts 0.68 of the box in each direction, at screen scale.
constexpr double kFaceAreaScale = 0.68;
// JPEG quality for the image sent to the cloud check; compressQualityWithMaxLength uses it
// whatever length it is asked for.
constexpr double kJPEGQuality = 0.5;

// The four action thresholds, in the order loadComplexity fills them from the overrides and pushes
// them to the detector.
struct Thresholds {
    float mouth, pitch, yaw, openEye;
};
// One row per complexity, indexed by iCurrentComplexity_: complexity 1 pushes mouth 0.09, pitch 8,
// yaw 12.5 and open eye 0.6. A complexity of 4 or more matches no row, and loadComplexity then
// pushes nothing.
constexpr Thresholds kThresholdTable[] = {
    {0.15f, 3.0f, 9.5f, 0.6f},
    {0.09f, 8.0f, 12.5f, 0.6f},
    {0.4f, 12.0f, 14.5f, 0.6f},
    {0.5f, 17.0f, 17.0f, 0.6f},
};

// Detector motion code for a detection type; any type outside the four known ones gives
// NVDetectorMotionNone.
int32_t motionFor(int64_t detectionType)
{
    switch (detectionType) {
    case NVDetectionTypeBlink: return NVDetectorMotionBlink;
    case NVDetectionTypeNod: return NVDetectorMotionNod;
    case NVDetectionTypeMouth: return NVDetectorMotionMouth;
    case NVDetectionTypeYaw: return NVDetectorMotionYaw;
    default: return NVDetectorMotionNone;
    }
}

// Clamps instead of wrapping: a size of 3,000,000,000 becomes 2147483647, never a negative width.
int32_t narrow(size_t value) { return static_cast<int32_t>(std::min<size_t>(value, std::numeric_limits<int32_t>::max())); }

// Copies bytes 0, 1, 2 of each 4-byte pixel of one row, from pixel `from` on. The wide paths
// below do the same for as many pixels as they can and return how many; `room` is the space
// left in the output from `dst` on.
void dropFourthBytesScalar(const uint8_t* src, uint8_t* dst, size_t from, size_t width)
{
    // Starts at `from`, so it completes the pixels the wide paths left over (from 0 when none
    // ran).
    for (size_t x = from; x < width; ++x) {
        dst[x * 3 + 0] = src[x * 4 + 0];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4 + 2];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels per shuffle: the 12 wanted bytes are gathered to the front of a 16-byte register,
// which is stored whole; the next store overwrites the 4 spare bytes.
__attribute__((target("ssse3"))) size_t dropFourthBytesSSSE3(const uint8_t* src, uint8_t* dst, size_t width,
                                                              size_t room)
{
    // Picks bytes 0-2 of each of the four pixels into lanes 0-11; the -1 entries zero lanes 12-15.
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t x = 0;
    // The 16-byte store writes 4 bytes beyond the 12 wanted, so a step runs only while all 16 fit
    // in `room`. With room 30 and width 8, both steps fit (the second ends at byte 28).
    for (; x + 4 <= width && x * 3 + 16 <= room; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 3), _mm_shuffle_epi8(pixels, gather));
    }
    // A multiple of 4, counted from the start of `src`.
    return x;
}

// Eight pixels per step: the shuffle compacts each 16-byte half, a cross-half permutation joins
// the two 12-byte runs, and the 32-byte store's last 8 bytes are overwritten by the next one.
__attribute__((target("avx2"))) size_t dropFourthBytesAVX2(const uint8_t* src, uint8_t* dst, size_t width,
                                                            size_t room)
{
    // The byte shuffle works within each 128-bit half, so the pattern is repeated for the second
    // half.
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Dwords 0-2 hold the first half's 12 bytes and dwords 4-6 the second's; the spare dwords 3
    // and 7 go to the end.
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    size_t x = 0;
    // A step needs room for all 32 stored bytes, 8 of them spare.
    for (; x + 8 <= width && x * 3 + 32 <= room; x += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, gather), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x * 3), packed);
    }
    return x;
}

bool hasSSSE3()
{
    // Asked once; the static local is initialised on first call under the language's thread-safe
    // rules.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

bool hasAVX2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// AVX2 first, then SSSE3 on what it left, then the scalar loop for the rest. With width 13 and
// ample room, AVX2 does pixels 0-7, SSSE3 pixels 8-11, and the scalar loop pixel 12. Without AVX2,
// done stays 0 and SSSE3 starts at pixel 0.
void dropFourthBytes(const uint8_t* src, uint8_t* dst, size_t width, size_t room)
{
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (hasAVX2()) {
        done = dropFourthBytesAVX2(src, dst, width, room);
    }
    if (hasSSSE3()) {
        done += dropFourthBytesSSSE3(src + done * 4, dst + done * 3, width - done, room - done * 3);
    }
#else
    (void)room;
#endif
    // Also the whole row on other processors, where `done` stays 0.
    dropFourthBytesScalar(src, dst, done, width);
}

// A new array holding the current elements, so later edits to the source do not reach it.
std::shared_ptr<NVImageArray> arrayCopy(const NVImageArray& images)
{
    return std::make_shared<NVImageArray>(images.copy());
}

} // namespace

// MARK: - Creation and configuration

std::shared_ptr<NVLivenessDetetorManager> NVLivenessDetetorManager::create(
    double duration, const std::optional<std::string>& resourcesBundlePath)
{
    // Builds the detector from the resources path and goes through the shared creation path.
    return create(duration, std::make_shared<NVLivenessSDKDetector>(resourcesBundlePath));
}

std::shared_ptr<NVLivenessDetetorManager> NVLivenessDetetorManager::create(double duration,
                                                                         std::shared_ptr<NVLivenessSDKDetector> detector)
{
    // The delegate link is set only after construction, because weak_from_this is empty inside the
    // constructor.
    auto manager = std::make_shared<NVLivenessDetetorManager>(PrivateTag{}, duration, std::move(detector));
    manager->sdkDetector_->setDelegate(manager->weak_from_this());
    return manager;
}

// The duration is kept as a whole number of seconds, through Number::saturate; 0 or less turns the
// time limit off (see the frame gate).
NVLivenessDetetorManager::NVLivenessDetetorManager(PrivateTag, double duration,
                                                   std::shared_ptr<NVLivenessSDKDetector> detector)
    : sdkDetector_(std::move(detector)), dDurationPerModel_(Number::saturate<int64_t>(duration))
{
}

// Removes every observation registered with `this`, so no notification block runs for a manager
// that is going away.
NVLivenessDetetorManager::~NVLivenessDetetorManager() { ombrix::NotificationCenter::defaultCenter().removeObserver(this); }

// The run lock keeps registration apart from frame analysis. The stored result lets the frame gate
// call recognition only after a successful registration.
bool NVLivenessDetetorManager::registModels()
{
    std::lock_guard run(runMutex_);
    const bool registered = sdkDetector_->registModel();
    std::lock_guard state(stateMutex_);
    modelsRegistered_ = registered;
    return registered;
}

// Logged when a start or setDelegate finds no detection sequence.
void NVLivenessDetetorManager::logWarningBanner() const
{
    ombrix::Log::line(" ╔———————————— WARNING ————————————╗");
    ombrix::Log::line(" |                                 |");
    ombrix::Log::line(" |  Please set detection sequence !|");
    ombrix::Log::line(" |                                 |");
    ombrix::Log::line(" ╚—————————————————————————————————╝");
}

// An empty sequence keeps the earlier one but still replaces the delegate and queue and resets the
// current type to 0.
void NVLivenessDetetorManager::setDelegate(std::weak_ptr<NVLivenessDetetorManagerDelegate> delegate,
                                           std::shared_ptr<ombrix::DispatchQueue> callBackQueue,
                                           const std::vector<int64_t>& detectionSequence)
{
    if (detectionSequence.empty()) {
        logWarningBanner();
    }
    std::lock_guard state(stateMutex_);
    if (!detectionSequence.empty()) {
        arrDetectionTypes_ = detectionSequence;
    }
    delegate_ = std::move(delegate);
    callBackQueue_ = std::move(callBackQueue);
    iCurrentDetectionType_ = 0;
}

void NVLivenessDetetorManager::setOutputType(uint64_t outputType, uint64_t complexity)
{
    std::lock_guard state(stateMutex_);
    iCurrentComplexity_ = complexity;
    iCurrentOutputType_ = outputType;
}

void NVLivenessDetetorManager::loadingViewBlock(std::function<void()> loadingView,
                                                std::function<void()> successRemoveLoadingView)
{
    std::lock_guard state(stateMutex_);
    loadingView_ = std::move(loadingView);
    successRemoveLoadingView_ = std::move(successRemoveLoadingView);
}

// MARK: - Events

std::shared_ptr<NVLivenessDetetorManagerDelegate> NVLivenessDetetorManager::currentDelegate() const
{
    // Null once the owner has released the delegate; every event checks for that.
    std::lock_guard state(stateMutex_);
    return delegate_.lock();
}

// The detection index as the 32-bit value the delegate events carry.
int32_t NVLivenessDetetorManager::indexNarrowed() const
{
    std::lock_guard state(stateMutex_);
    return static_cast<int32_t>(indexOfDetection_);
}

// The queue is read under the state lock, but the block is dispatched after the lock is released,
// so it never runs while this call holds the lock.
void NVLivenessDetetorManager::post(std::function<void()> block) const
{
    std::shared_ptr<ombrix::DispatchQueue> queue;
    {
        std::lock_guard state(stateMutex_);
        queue = callBackQueue_;
    }
    // Without a queue of the owner's the events go where the owner's user interface runs.
    if (!queue) {
        queue = ombrix::DispatchQueue::main();
    }
    queue->async(std::move(block));
}

bool NVLivenessDetetorManager::isCancelled(uint64_t generation) const
{
    std::lock_guard state(stateMutex_);
    return isCancelledLocked(generation);
}

bool NVLivenessDetetorManager::currentRunCancelled() const
{
    std::lock_guard state(stateMutex_);
    return isCancelledLocked(generation_);
}

// The index and detection type are read when the failure is sent, not when its cause was seen.
void NVLivenessDetetorManager::sendFailure(int64_t errorType, int64_t detectionType)
{
    if (currentRunCancelled()) {
        return; // a frame, or the application leaving, after the user closed the run
    }
    if (auto delegate = currentDelegate()) {
        delegate->livenessDidFailWithErrorType(errorType, detectionType, indexNarrowed(), std::nullopt, nullptr,
                                               std::nullopt);
    }
}

void NVLivenessDetetorManager::sendFaceChange(int64_t state, int32_t area, int64_t pose)
{
    if (currentRunCancelled()) {
        return;
    }
    if (auto delegate = currentDelegate()) {
        delegate->livenessDidFaceChange(state, area, pose);
    }
}

// MARK: - Run state

void NVLivenessDetetorManager::registerForResignActive()
{
    // The observer is keyed on `this`; removing only this notification leaves any other
    // registrations in place.
    auto& center = ombrix::NotificationCenter::defaultCenter();
    // Every start registers; the one before must go, or the failure would be reported twice.
    center.removeObserver(this, ombrix::UIApplicationWillResignActiveNotification);
    // A weak capture, so the notification centre's block does not keep the manager alive.
    std::weak_ptr<NVLivenessDetetorManager> weakSelf = weak_from_this();
    center.addObserver(this, std::string(ombrix::UIApplicationWillResignActiveNotification), nullptr,
                       [weakSelf](const ombrix::Notification&) {
                           if (auto self = weakSelf.lock()) {
                               self->willResignActive();
                           }
                       });
}

// Order matters: reset starts a new generation and sets the index to 0 before the thresholds are
// loaded and the first type is announced. reset and changeToDetectionType take the run lock again
// while this call holds it.
void NVLivenessDetetorManager::startDetection()
{
    std::lock_guard run(runMutex_);
    uint64_t complexity = 0;
    bool empty = true;
    {
        std::lock_guard state(stateMutex_);
        complexity = iCurrentComplexity_;
        empty = arrDetectionTypes_.empty();
    }
    if (empty) {
        logWarningBanner();
        return;
    }
    registerForResignActive();
    reset();
    {
        // Timestamps of an earlier run (or of a camera that restarted its clock) would distort
        // the first rates of this one.
        std::lock_guard state(stateMutex_);
        previousSecondTimestamps_.removeAllObjects();
    }
    // Pushes the table row or the overrides to the detector before its first frame of the run.
    loadComplexity(complexity);
    int64_t first = 0;
    {
        std::lock_guard state(stateMutex_);
        // Index 0 after reset; the emptiness check above guarantees an element.
        first = arrDetectionTypes_[static_cast<size_t>(indexOfDetection_)];
    }
    changeToDetectionType(first);
}

// The generation bump makes frames, completions and finish steps that captured the old generation
// stop at their checks. isFirstFrame_ = 0 restarts the warm-up, and dStartTime_ = 0 lets the next
// analysed frame restart the timer.
void NVLivenessDetetorManager::reset()
{
    std::lock_guard run(runMutex_);
    {
        std::lock_guard state(stateMutex_);
        ++generation_;
        isFirstFrame_ = 0;
        indexOfDetection_ = 0;
        dStartTime_ = 0;
        bufferImageArrM_->removeAllObjects();
    }
    sdkDetector_->restartDetector();
}

// Places the cancel mark one past the current generation and takes the in-flight cloud tasks out
// under the state lock. They are cancelled after the lock is released, since their completion
// handlers take the state lock.
void NVLivenessDetetorManager::cancelRun()
{
    std::vector<std::shared_ptr<ombrix::URLSessionTask>> inFlight;
    {
        std::lock_guard state(stateMutex_);
        cancelledBefore_ = generation_ + 1;
        for (auto& [generation, task] : cloudTasks_) {
            inFlight.push_back(std::move(task));
        }
        cloudTasks_.clear();
    }
    // Each completes at once with the cancelled error, which wakes the finish step waiting for
    // it; its answer is dropped there.
    for (const auto& task : inFlight) {
        task->cancel();
    }
}

// The event is posted only if a delegate exists now; the block looks the delegate, type and index
// up again when it runs.
void NVLivenessDetetorManager::cancelDetection()
{
    cancelRun();
    if (!currentDelegate()) {
        return;
    }
    auto self = shared_from_this();
    post([self] {
        if (auto delegate = self->currentDelegate()) {
            delegate->livenessDidCancelWithDetectionType(self->iCurrentDetectionType(), self->indexNarrowed());
        }
    });
}

// The type and motion are set under the run lock, so no frame is analysed with the new motion but
// the old action state. The start event is sent only when a delegate exists.
void NVLivenessDetetorManager::changeToDetectionType(int64_t detectionType)
{
    {
        std::lock_guard run(runMutex_);
        {
            std::lock_guard state(stateMutex_);
            iCurrentDetectionType_ = detectionType;
            iCurrentMotion_ = motionFor(detectionType);
        }
        // Each action starts from nothing: the checks' references and the evidence of the action
        // before would otherwise let a repeated action finish at once, or never, and a stale
        // reference pass an action without movement. The anti-spoofing images stay.
        sdkDetector_->resetActionState();
    }
    if (!currentDelegate()) {
        return;
    }
    auto self = shared_from_this();
    post([self, detectionType] {
        if (auto delegate = self->currentDelegate()) {
            delegate->livenessDidStartDetectionWithDetectionType(detectionType, self->indexNarrowed());
        }
    });
}

// Four non-zero overrides replace the row whole. Otherwise the complexity's row is used, with the
// mouth override and, at complexity 0 only, the pitch override. Complexity 2 with mouth 0.3 and
// pitch 5 set pushes {0.3, 12, 14.5, 0.6}, because the pitch override is left out above complexity
// 0.
void NVLivenessDetetorManager::loadComplexity(uint64_t complexity)
{
    Thresholds overrides{};
    {
        std::lock_guard state(stateMutex_);
        overrides = {NVMouth_, NVLowAndUpPitch_, NVYaw_, NVOpenEye_};
    }
    Thresholds pushed{};
    // Overrides are finite and not negative (their setters refuse anything else).
    if (overrides.pitch != 0 && overrides.mouth != 0 && overrides.openEye != 0 && overrides.yaw != 0) {
        pushed = overrides;
    } else if (complexity < std::size(kThresholdTable)) {
        pushed = kThresholdTable[complexity];
        if (overrides.mouth != 0) {
            pushed.mouth = overrides.mouth;
        }
        if (complexity == 0 && overrides.pitch != 0) {
            pushed.pitch = overrides.pitch;
        }
    } else {
        return;
    }
    // The run lock is taken only for the pushes, so no frame sees half of the new thresholds.
    std::lock_guard run(runMutex_);
    sdkDetector_->setNVMouth(pushed.mouth);
    sdkDetector_->setNVLowAndUpPitch(pushed.pitch);
    sdkDetector_->setNVYaw(pushed.yaw);
    sdkDetector_->setNVOpenEye(pushed.openEye);
}

// Every error ends the resign-active observation, but only leaving the application and the
// time-out are reported to the delegate.
void NVLivenessDetetorManager::livenessDidFaildWithType(int64_t errorType)
{
    ombrix::NotificationCenter::defaultCenter().removeObserver(this);
    if (errorType == NVLivenessErrorTypeResignActive || errorType == NVLivenessErrorTypeTimeOut) {
        sendFailure(errorType, iCurrentDetectionType());
    }
}

void NVLivenessDetetorManager::willResignActive() { livenessDidFaildWithType(NVLivenessErrorTypeResignActive); }

// MARK: - Frame gate

void NVLivenessDetetorManager::trackAndDetectWithCMSampleBuffer(const ombrix::CMSampleBufferRef& sampleBuffer)
{
    // A unique_lock because the lock is released by hand before the finish step.
    std::unique_lock run(runMutex_);
    uint64_t generation = 0;
    bool analysed = false;
    {
        std::lock_guard state(stateMutex_);
        // An index outside the sequence means no run is active or the run is already past its last
        // action.
        if (indexOfDetection_ < 0 || static_cast<uint64_t>(indexOfDetection_) >= arrDetectionTypes_.size() ||
            isCancelledLocked(generation_)) {
            return;
        }
        generation = generation_;
        // Frames before the fourth skip all analysis, including the time limit and the frame rate.
        analysed = isFirstFrame_ >= kWarmUpFrames;
    }

    const ombrix::CVPixelBufferRef pixels = ombrix::CMSampleBufferGetImageBuffer(sampleBuffer);
    // `locked` records whether the buffer still needs unlocking, so each path unlocks it exactly
    // once.
    ombrix::CVPixelBufferLockBaseAddress(pixels, 0);
    bool locked = true;
    const CMTime timestamp = ombrix::CMSampleBufferGetPresentationTimeStamp(sampleBuffer);
    bool finish = false;

    if (analysed) {
        auto delegate = currentDelegate();
        // The rate is measured only on analysed frames, so warm-up frames never enter the window.
        if (delegate && delegate->respondsToVideoFrameRate()) {
            delegate->videoFrameRate(calculateFramerateAtTimestamp(timestamp));
        }

        const auto* base = static_cast<const uint8_t*>(ombrix::CVPixelBufferGetBaseAddress(pixels));
        const int32_t width = narrow(ombrix::CVPixelBufferGetWidth(pixels));
        const int32_t height = narrow(ombrix::CVPixelBufferGetHeight(pixels));
        const size_t bytesPerRow = ombrix::CVPixelBufferGetBytesPerRow(pixels);

        // The limit is counted from the first analysed frame of the run, with dStartTime_ 0
        // meaning not started yet.
        if (dDurationPerModel_ > 0) {
            const double now = ombrix::Clock::shared()->absoluteTime();
            bool passed = false;
            {
                std::lock_guard state(stateMutex_);
                if (dStartTime_ == 0) {
                    // Whole seconds only: the limit then passes between duration - 1 and duration
                    // seconds after the first analysed frame.
                    dStartTime_ = Number::saturate<int64_t>(now);
                } else {
                    passed = now - static_cast<double>(dStartTime_) >= static_cast<double>(dDurationPerModel_);
                }
            }
            // The time-out returns before the warm-up counter; the unique_lock releases the run
            // lock on the way out.
            if (passed) {
                ombrix::CVPixelBufferUnlockBaseAddress(pixels, 0);
                livenessDidFaildWithType(NVLivenessErrorTypeTimeOut);
                return;
            }
        }

        std::unique_ptr<uint8_t[]> frame = transformRGBAtoRGB(base, width, height, bytesPerRow);
        // A null frame (its conversion failed) gives -1, which reads as too dark, so recognition
        // never receives a null frame.
        const int32_t brightness = getRGBBright(frame.get(), width, height);
        if (brightness <= kTooDark || brightness >= kTooBright) {
            const bool dark = brightness <= kTooDark;
            if (bDebug()) {
                OB_NSLOG("图片的亮度：%d", brightness);
            }
            const int64_t state = dark ? NVFaceStateTooDark : NVFaceStateTooBright;
            // The area passed is the one stored by the last face report, not one from this frame.
            sendFaceChange(state, Number::saturate<int32_t>(nvFaceArea()), state);
        } else {
            // Only frames that the camera exposed well reach the models.
            int32_t motion = 0;
            bool registered = false;
            {
                std::lock_guard state(stateMutex_);
                motion = iCurrentMotion_;
                // Recognition runs only after a successful registration and while the run is the
                // one this frame began in.
                registered = modelsRegistered_ && generation_ == generation;
            }
            // A result of 1 means the current action is done; any other value leaves the action
            // running.
            if (registered && sdkDetector_->recognitionWithBuffer(frame.get(), width, height, motion) == 1) {
                finish = completeAction(generation);
            }
        }
        ombrix::CVPixelBufferUnlockBaseAddress(pixels, 0);
        locked = false;
    }

    {
        // The warm-up counter counts only frames of the run that is still current.
        std::lock_guard state(stateMutex_);
        if (generation_ == generation) {
            ++isFirstFrame_;
        }
    }
    if (locked) {
        ombrix::CVPixelBufferUnlockBaseAddress(pixels, 0);
    }
    // The finish step waits for the cloud: the run lock must be free by then, so a start from
    // the main thread never waits for the request.
    run.unlock();
    if (finish) {
        finishRun(generation);
    }
}

// Checked twice because cancelRun takes only the state lock, so a cancel can land while addImages
// stores the evidence. Returns true only when the last action is done, so the caller finishes
// after releasing the run lock.
bool NVLivenessDetetorManager::completeAction(uint64_t generation)
{
    // A run cancelled while its frame was in the runner neither moves on nor finishes.
    {
        std::lock_guard state(stateMutex_);
        if (generation_ != generation || isCancelledLocked(generation)) {
            return false;
        }
    }
    doNextOrFinish();
    int64_t next = 0;
    {
        std::lock_guard state(stateMutex_);
        if (generation_ != generation || isCancelledLocked(generation)) {
            return false;
        }
        // The index moves past the finished action; reaching the sequence's size means the run is
        // complete.
        ++indexOfDetection_;
        if (static_cast<uint64_t>(indexOfDetection_) >= arrDetectionTypes_.size()) {
            return true;
        }
        next = arrDetectionTypes_[static_cast<size_t>(indexOfDetection_)];
    }
    // Takes the run lock again while the frame gate still holds it.
    changeToDetectionType(next);
    return false;
}

// The window holds the timestamps of the last second, and the rate is the intervals between them
// over the span they cover. For 31 timestamps from 10.0 s to 11.0 s, the rate is 30 / 1.0 = 30
// frames per second.
int32_t NVLivenessDetetorManager::calculateFramerateAtTimestamp(const CMTime& timestamp)
{
    std::lock_guard state(stateMutex_);
    auto& window = previousSecondTimestamps_;
    // An invalid or infinite timestamp measures nothing and never enters the window.
    if (!ombrix::CMTimeIsNumeric(timestamp)) {
        return 0;
    }
    nv_safeAddObject(window, std::make_shared<const CMTime>(timestamp));
    // A timestamp exactly one second older than the new one stays in the window.
    const CMTime cutoff = ombrix::CMTimeSubtract(timestamp, ombrix::CMTimeMake(1, 1));
    // Besides the timestamps older than a second, the head loses any that cannot be measured
    // or lie after the new one (a clock that jumped back), so the window recovers at once
    // instead of growing for ever with a rate of 0.
    while (window.count() > 0) {
        const CMTime head = *window.firstObject();
        if (ombrix::CMTimeIsNumeric(head) && ombrix::CMTimeCompare(head, cutoff) >= 0 &&
            ombrix::CMTimeCompare(head, timestamp) <= 0) {
            break;
        }
        nv_safeRemoveObjectAtIndex(window, 0);
    }
    if (window.count() < 2) {
        return 0;
    }
    const double span = ombrix::CMTimeGetSeconds(ombrix::CMTimeSubtract(*window.lastObject(), *window.firstObject()));
    // Repeated or out-of-order timestamps give no span to divide by.
    if (!(span > 0)) {
        return 0;
    }
    // Intervals, not timestamps: n timestamps span n - 1 frame periods.
    const float rate = static_cast<float>(static_cast<float>(window.count() - 1) / span);
    return Number::saturate<int32_t>(std::round(rate));
}

// Returns tight rows of width x 3 bytes, or null for a null source, a failed allocation or a
// stride narrower than width x 4. A bytesPerRow of 0 is read as tight rows. For width 640 and
// stride 2688, row y is read from byte y x 2688 and written at y x 1920.
std::unique_ptr<uint8_t[]> NVLivenessDetetorManager::transformRGBAtoRGB(const uint8_t* rgba, int32_t width,
                                                                       int32_t height, size_t bytesPerRow)
{
    if (!rgba) {
        return nullptr;
    }
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
    const size_t stride = bytesPerRow ? bytesPerRow : w * 4;
    const size_t size = w * h * 3;
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[size]);
    if (!out || stride < w * 4) {
        return nullptr;
    }
    for (size_t y = 0; y < h; ++y) {
        uint8_t* row = out.get() + y * w * 3;
        // The wide path's last store may run 4 bytes past its 12, which only the frame's very
        // last pixels cannot afford.
        const size_t room = size - y * w * 3;
        dropFourthBytes(rgba + y * stride, row, w, room);
    }
    return out;
}

// The average of 0.299 b0 + 0.587 b1 + 0.114 b2 over the pixels, on the bytes in stored order.
// Returns -1 for a null buffer and 0 for an empty size.
int32_t NVLivenessDetetorManager::getRGBBright(const uint8_t* buffer, int32_t iWidth, int32_t iHeight)
{
    if (!buffer) {
        return -1;
    }
    if (iWidth <= 0 || iHeight <= 0) {
        return 0; // no pixels, no light
    }
    const size_t w = static_cast<size_t>(iWidth);
    const size_t h = static_cast<size_t>(iHeight);
    const size_t rowBytes = w * 3;
    // Column by column, the running total truncated to an integer after every pixel: the last
    // digit of the result depends on this exact order.
    int64_t total = 0;
    for (size_t column = 0; column < w; ++column) {
        for (size_t row = 0; row < h; ++row) {
            const uint8_t* p = buffer + row * rowBytes + column * 3;
            // The truncation drops each pixel's fraction: pixels of (10, 0, 0) add 2.99 each but
            // raise the total by 2, so such an image gives 2.
            total = static_cast<int64_t>(static_cast<double>(total) + 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        }
    }
    // Integer division by the pixel count, rounding down.
    return static_cast<int32_t>(total / static_cast<int64_t>(w * h));
}

// MARK: - Face reports

void NVLivenessDetetorManager::nvLivenessDetetorFacePose(bool /*facePose*/) {}

// Forwards the array whatever the pose, when a delegate exists.
void NVLivenessDetetorManager::nvLivenessDetetorTop3(std::shared_ptr<NVNumberArray> arr, bool /*standardFacePose*/)
{
    if (auto delegate = currentDelegate()) {
        delegate->nvLivenessDetetorTop3(std::move(arr));
    }
}

// The records hold kRecordSize floats per face. Two or more faces are handled first: before the
// first action is done they are a face-state event, after it a face-lost failure. A report shorter
// than one record does nothing more.
void NVLivenessDetetorManager::NVLivenessSDKDetectorDidDetector(std::vector<float> records, bool facePose)
{
    const size_t n = records.size();
    int64_t index = 0;
    {
        std::lock_guard state(stateMutex_);
        if (!arrM_) {
            arrM_ = std::make_shared<NVNumberArray>();
        }
        index = indexOfDetection_;
    }
    // The raw values reach the delegate before any check, even for reports the checks then ignore.
    if (auto delegate = currentDelegate()) {
        auto all = std::make_shared<NVNumberArray>();
        for (float value : records) {
            nv_safeAddObject(*all, Number::numberWithFloat(value));
        }
        delegate->nvLivenessDetetorTop3(all);
    }

    if (n >= 2 * kRecordSize) {
        if (index >= 1) {
            sendFailure(NVLivenessErrorTypeFaceLost, iCurrentDetectionType());
        } else {
            sendFaceChange(NVFaceStateMultipleFaces, 0, NVFaceStateMultipleFaces);
        }
        return;
    }
    if (n < kRecordSize) {
        return;
    }

    // The label is a model output: a value that is not a number, or beyond the integer range,
    // must still convert to a defined integer.
    if (Number::saturate<int32_t>(records[face_record::kRecordLabel]) == -1) {
        sendFaceChange(NVFaceStateNoFace, 0, NVFaceStateNoFace);
    } else {
        const ombrix::Size screen = ombrix::Screen::mainScreen().bounds().size;
        const float* box = records.data() + face_record::kRecordBox;
        const double xmin = box[0], ymin = box[1];
        // Edges below 0.1 snap to 0 and far edges are capped at 1. Box (0.05, 0.2, 0.6, 0.9) on a
        // 400 x 800 screen gives 0.6 x 400 = 240 by 0.7 x 800 = 560. That is 134400 points, times
        // 0.68² (0.4624), about 62147.
        const double x0 = xmin < 0.1 ? 0 : xmin;
        const double y0 = ymin < 0.1 ? 0 : ymin;
        const double x1 = std::min<double>(box[2], 1);
        const double y1 = std::min<double>(box[3], 1);
        const double area = (x1 - x0) * screen.width * (y1 - y0) * screen.height * kFaceAreaScale * kFaceAreaScale;
        const int32_t areaPoints = Number::saturate<int32_t>(area);
        {
            std::lock_guard state(stateMutex_);
            nvFaceArea_ = area;
        }
        sendFaceChange(NVFaceStateAreaUpdate, areaPoints, NVFaceStateAreaUpdate);

        // The distance band excludes both its bounds.
        const double span = face_record::keyPointSpan(records, screen.width);
        std::optional<int64_t> distance;
        int64_t pose = 0;
        if (span < face_record::kSpanMin) {
            distance = NVFaceStateTooFar;
            pose = NVFaceStateTooFar;
        } else if (span > face_record::kSpanMax) {
            distance = NVFaceStateTooClose;
            pose = NVFaceStateTooClose;
        } else if (span > face_record::kSpanMin && span < face_record::kSpanMax) {
            distance = NVFaceStateFits;
            // A face at the right distance but not frontal reports the state Fits with the pose
            // NotFrontalPose.
            pose = facePose ? NVFaceStateFits : NVFaceStateNotFrontalPose;
        }
        if (distance) {
            {
                std::lock_guard state(stateMutex_);
                isStandardsFace_ = *distance == NVFaceStateFits;
            }
            sendFaceChange(*distance, areaPoints, pose);
        }
    }

    std::shared_ptr<NVNumberArray> values = std::make_shared<NVNumberArray>();
    for (float value : records) {
        nv_safeAddObject(*values, Number::numberWithFloat(value));
    }
    bool lost = false;
    {
        std::lock_guard state(stateMutex_);
        arrM_->removeAllObjects();
        nv_safeAddObjectsFromArray(*arrM_, values.get());
        // After the first action, a no-face label or a report longer than one record (but short of
        // two) counts as losing the face. The label index exists, because shorter reports returned
        // above.
        lost = indexOfDetection_ >= 1 &&
               (arrM_->objectAtIndex(face_record::kRecordLabel)->intValue() == -1 || arrM_->count() >= kRecordSize + 1);
    }
    if (lost) {
        sendFailure(NVLivenessErrorTypeFaceLost, iCurrentDetectionType());
    }
    if (auto delegate = currentDelegate()) {
        // The first two values are passed apart from the full array.
        delegate->nvLivenessDetetorManagerX(records[0], records[1], values);
    }
}

// MARK: - Finish step

void NVLivenessDetetorManager::addImages()
{
    // Stores the first evidence image of the current action type; an unknown type or an empty
    // evidence array adds nothing.
    std::lock_guard run(runMutex_);
    std::shared_ptr<NVImageArray> evidence;
    switch (iCurrentDetectionType()) {
    case NVDetectionTypeBlink: evidence = sdkDetector_->arrEyeImages(); break;
    case NVDetectionTypeNod: evidence = sdkDetector_->arrUpPitchImage(); break;
    case NVDetectionTypeMouth: evidence = sdkDetector_->arrMouthImages(); break;
    case NVDetectionTypeYaw: evidence = sdkDetector_->arrYawImage(); break;
    default: return;
    }
    ImageRef image = evidence ? evidence->firstObject() : nullptr;
    std::lock_guard state(stateMutex_);
    nv_safeAddObject(*bufferImageArrM_, image);
}

void NVLivenessDetetorManager::doNextOrFinish() { addImages(); }

// Only status 2 finishes a run, and it finishes the run current at the call.
void NVLivenessDetetorManager::transitionToStatus(uint64_t status)
{
    if (status != 2) {
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard state(stateMutex_);
        generation = generation_;
    }
    finishRun(generation);
}

// Under the run lock, it checks that the run is still this one and stops the resign-active
// observation. With single-image output it keeps only the first action image, then puts the first
// anti-spoofing image in front. The cloud check runs after the lock is released.
void NVLivenessDetetorManager::finishRun(uint64_t generation)
{
    CloudCheck check;
    {
        std::unique_lock run(runMutex_);
        {
            std::lock_guard state(stateMutex_);
            if (generation_ != generation || isCancelledLocked(generation)) {
                return; // a new run began meanwhile, or this one was cancelled: nothing to finish
            }
        }
        ombrix::NotificationCenter::defaultCenter().removeObserver(this);
        auto hack = sdkDetector_->arrHackImage();
        ImageRef firstHack = hack ? hack->firstObject() : nullptr;
        {
            std::lock_guard state(stateMutex_);
            if (iCurrentOutputType_ == NVOutputTypeSingleImg) {
                ImageRef first = bufferImageArrM_->firstObject();
                bufferImageArrM_->removeAllObjects();
                nv_safeAddObject(*bufferImageArrM_, first);
            }
            nv_safeInsertObject(*bufferImageArrM_, firstHack, 0);
        }
        check = gatherCloudCheck(firstHack);
    }
    runCloudCheck(check);
}

// Sends the given image with the run's current images, without the edits finishRun makes to the
// array.
bool NVLivenessDetetorManager::loadDataHack(const ImageRef& image)
{
    CloudCheck check;
    {
        std::lock_guard run(runMutex_);
        check = gatherCloudCheck(image);
    }
    return runCloudCheck(check);
}

// Everything the cloud check needs is copied under the locks, so the check itself runs with no
// lock held.
NVLivenessDetetorManager::CloudCheck NVLivenessDetetorManager::gatherCloudCheck(const ImageRef& image)
{
    CloudCheck check;
    check.image = image;
    auto hack = sdkDetector_->arrHackImage();
    check.lastHack = hack ? hack->lastObject() : nullptr;
    std::lock_guard state(stateMutex_);
    check.generation = generation_;
    // The success event comes later, on another thread: it gets the images of this run as they
    // are now, not the array that the next start empties.
    check.images = arrayCopy(*bufferImageArrM_);
    check.delegate = delegate_;
    check.appId = appId_;
    check.appSecret = appSecret_;
    check.detectionIndex = static_cast<int32_t>(indexOfDetection_);
    check.debug = bDebug_;
    return check;
}

// Returns true only when credentials were present but empty and a delegate received that failure.
// Credentials that are absent, not empty, go on to the request. Every path through the request
// returns false, and its answer reaches the delegate later through post.
bool NVLivenessDetetorManager::runCloudCheck(const CloudCheck& check)
{
    if (isCancelled(check.generation)) {
        return false;
    }
    if (auto delegate = check.delegate.lock()) {
        delegate->livenessLoadingViewAnimation(check.lastHack);
    }
    if ((check.appId && check.appId->empty()) || (check.appSecret && check.appSecret->empty())) {
        if (check.debug) {
            OB_NSLOG("aapID和appSecret不能为空");
        }
        if (isCancelled(check.generation)) {
            return false;
        }
        if (auto delegate = check.delegate.lock()) {
            delegate->livenessDidFailWithErrorType(NVLivenessErrorTypeCloudCredentials, 0, check.detectionIndex,
                                                   std::nullopt, nullptr, std::nullopt);
            return true;
        }
        return false;
    }

    // May hold no data when the image could not be encoded; the request is still built with it.
    std::optional<Data> jpeg = compressQualityWithMaxLength(0, check.image);
    // Created with 1 and taken at once, so the second wait blocks until the completion handler
    // signals. The final signal gives the count back.
    auto done = std::make_shared<ombrix::DispatchSemaphore>(1);
    done->wait();
    auto self = shared_from_this();
    auto images = check.images;
    const uint64_t generation = check.generation;
    auto task = NVNetWorkingForLiveness::livenessDataTask(
        jpeg, check.appId, check.appSecret,
        [self, images, done, generation](bool success, std::shared_ptr<ombrix::HTTPURLResponse>,
                                         std::optional<Data> body, std::optional<ombrix::Error> error) {
            // The answer of a cancelled run goes nowhere, neither now nor when the posted block
            // runs after a cancel that came meanwhile.
            if (!self->isCancelled(generation)) {
                // The answer is built on the completion's thread; the posted block checks the
                // cancel again before delivering it.
                self->post([self, images, generation, answer = antiSpoofAnswer(success, body, error)] {
                    if (self->isCancelled(generation)) {
                        return;
                    }
                    if (auto delegate = self->currentDelegate()) {
                        delegate->livenessDidSuccessfulGetData(answer, images, std::nullopt);
                    }
                });
            }
            done->signal();
        });
    // Registered before it starts, so that a cancel from now on reaches it; a cancel that came
    // before keeps it from ever sending.
    bool cancelled = false;
    {
        std::lock_guard state(stateMutex_);
        cancelled = isCancelledLocked(generation);
        if (!cancelled) {
            // The task is kept so cancelRun can reach it until it completes.
            cloudTasks_.emplace_back(generation, task);
        }
    }
    if (cancelled) {
        task->cancel();
    } else {
        task->resume();
    }
    // The URL session completes every task exactly once (its own time-out and a cancel
    // included), so this wait ends; the run lock is not held here.
    done->wait();
    done->signal();
    {
        std::lock_guard state(stateMutex_);
        // Matched by task; cancelRun may already have taken the entry out.
        std::erase_if(cloudTasks_, [&task](const auto& entry) { return entry.second == task; });
    }
    return false;
}

// A successful request with a body passes the body on unchanged. Every other outcome becomes a
// JSON object with one "status" key: a URL time-out gives "TIME_OUT", otherwise the error's
// description, or a fixed text.
Data NVLivenessDetetorManager::antiSpoofAnswer(bool success, const std::optional<Data>& body,
                                               const std::optional<ombrix::Error>& error)
{
    if (success && body) {
        return *body;
    }
    // Every other end is passed on as a "status" answer, as a time-out or an offline device
    // always were: a run that sends nothing leaves its waiting screen turning for ever.
    std::string status;
    if (error && error->domain == ombrix::URLError::kDomain && error->code == ombrix::URLError::TimedOut) {
        status = "TIME_OUT";
    } else if (error && !error->description.empty()) {
        status = error->description;
    } else if (success) {
        status = "The server returned no data.";
    } else {
        status = ombrix::URLError::description(ombrix::URLError::Unknown);
    }
    auto text = ombrix::JSONSerialization::dataWithJSONObject({{"status", status}}, ombrix::JSONSerialization::PrettyPrinted);
    // Used only if serialising the status fails.
    return text.value_or(ombrix::dataFromString("{\n  \"status\" : \"unknown error\"\n}"));
}

std::optional<Data> NVLivenessDetetorManager::compressQualityWithMaxLength(int64_t /*maxLength*/, const ImageRef& image)
{
    return ombrix::JPEGRepresentation(image, kJPEGQuality);
}

// MARK: - Bitmap conversions

std::shared_ptr<ombrix::BitmapContext> NVLivenessDetetorManager::newBitmapRGBA8ContextFromImage(const ImageRef& image)
{
    // A null image gives a 0 x 0 request; a context that cannot be created is logged and returned
    // as null.
    const size_t width = image ? static_cast<size_t>(image->width()) : 0;
    const size_t height = image ? static_cast<size_t>(image->height()) : 0;
    auto context = ombrix::BitmapContext::create(nullptr, width, height, 8, width * 4, ombrix::ColorSpace::DeviceRGB,
                                                 ombrix::BitmapAlphaInfo::PremultipliedLast);
    if (!context) {
        ombrix::Log::line("Bitmap context not created");
    }
    return context;
}

// The image is drawn into an RGBA context of its own size, and that context's rows (bytesPerRow x
// height bytes) are copied into a buffer the caller owns. It is null when the context, its pixels
// or the allocation fail.
std::unique_ptr<uint8_t[]> NVLivenessDetetorManager::convertUIImageToBitmapRGBA8(const ImageRef& image)
{
    auto context = newBitmapRGBA8ContextFromImage(image);
    if (!context) {
        return nullptr;
    }
    context->drawImage(image, ombrix::Rect::make(0, 0, static_cast<double>(context->width()),
                                                 static_cast<double>(context->height())));
    const uint8_t* pixels = context->data();
    if (!pixels) {
        OB_PRINTF("Error getting bitmap pixel data\n");
        return nullptr;
    }
    const size_t size = context->bytesPerRow() * context->height();
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[size]);
    if (out) {
        std::memcpy(out.get(), pixels, size);
    }
    return out;
}

ImageRef NVLivenessDetetorManager::imageFromCharRef(const uint8_t* buffer, int32_t width, int32_t height)
{
    return NVLivenessSDKDetector::imageFromCharRef(buffer, width, height);
}

// MARK: - Properties

std::shared_ptr<NVLivenessDetetorManagerDelegate> NVLivenessDetetorManager::delegate() const { return currentDelegate(); }

// Each generated getter returns its member by value, read under the state lock.
#define OB_STATE_GETTER(type, name, member)                                                                            \
    type NVLivenessDetetorManager::name() const                                                                        \
    {                                                                                                                  \
        std::lock_guard state(stateMutex_);                                                                            \
        return member;                                                                                                 \
    }
#define OB_STATE_SETTER(type, name, member)                                                                            \
    void NVLivenessDetetorManager::name(type value)                                                                    \
    {                                                                                                                  \
        std::lock_guard state(stateMutex_);                                                                            \
        member = std::move(value);                                                                                     \
    }

// appId and appSecret are read again for each cloud check; a present but empty value fails the
// check.
OB_STATE_GETTER(std::optional<std::string>, appId, appId_)
OB_STATE_SETTER(std::optional<std::string>, setAppId, appId_)
OB_STATE_GETTER(std::optional<std::string>, appSecret, appSecret_)
OB_STATE_SETTER(std::optional<std::string>, setAppSecret, appSecret_)
OB_STATE_GETTER(bool, bDebug, bDebug_)
OB_STATE_SETTER(bool, setBDebug, bDebug_)
OB_STATE_GETTER(float, NVMouth, NVMouth_)
OB_STATE_GETTER(float, NVLowAndUpPitch, NVLowAndUpPitch_)
OB_STATE_GETTER(float, NVYaw, NVYaw_)
OB_STATE_GETTER(float, NVOpenEye, NVOpenEye_)

// A negative or non-finite override would let every action pass on a still photograph: it is
// ignored (the override keeps its value, so the table's threshold stays) and logged once per
// threshold.
#define OB_THRESHOLD_SETTER(name, member, flag)                                                                        \
    void NVLivenessDetetorManager::set##name(float value)                                                              \
    {                                                                                                                  \
        std::lock_guard state(stateMutex_);                                                                            \
        if (NVLivenessSDKDetector::isUsableThreshold(value)) {                                                         \
            member = value;                                                                                            \
        } else if (!std::exchange(flag, true)) {                                                                       \
            OB_NSLOG("Ignoring the %s threshold %g: it must be finite and not negative", #name, value);                \
        }                                                                                                              \
    }

OB_THRESHOLD_SETTER(NVMouth, NVMouth_, refusedThresholdLogged_[0])
OB_THRESHOLD_SETTER(NVLowAndUpPitch, NVLowAndUpPitch_, refusedThresholdLogged_[1])
OB_THRESHOLD_SETTER(NVYaw, NVYaw_, refusedThresholdLogged_[2])
OB_THRESHOLD_SETTER(NVOpenEye, NVOpenEye_, refusedThresholdLogged_[3])
OB_STATE_GETTER(int64_t, iCurrentDetectionType, iCurrentDetectionType_)
OB_STATE_GETTER(int32_t, iCurrentMotion, iCurrentMotion_)
OB_STATE_GETTER(uint64_t, iCurrentOutputType, iCurrentOutputType_)
OB_STATE_GETTER(uint64_t, iCurrentComplexity, iCurrentComplexity_)
OB_STATE_GETTER(std::vector<int64_t>, arrDetectionTypes, arrDetectionTypes_)
OB_STATE_GETTER(std::vector<ImageRef>, bufferImageArrM, bufferImageArrM_->copy())
OB_STATE_GETTER(int64_t, dStartTime, dStartTime_)
OB_STATE_GETTER(double, nvFaceArea, nvFaceArea_)
OB_STATE_GETTER(bool, isStandardsFace, isStandardsFace_)
OB_STATE_GETTER(int32_t, isFirstFrame, isFirstFrame_)
OB_STATE_GETTER(int64_t, indexOfDetection, indexOfDetection_)

#undef OB_STATE_GETTER
#undef OB_STATE_SETTER

int64_t NVLivenessDetetorManager::dDurationPerModel() const { return dDurationPerModel_; }

// The last one-face report's values as floats, empty before the first such report.
std::vector<float> NVLivenessDetetorManager::arrM() const
{
    std::lock_guard state(stateMutex_);
    std::vector<float> values;
    if (arrM_) {
        for (const auto& number : *arrM_) {
            values.push_back(number->floatValue());
        }
    }
    return values;
}

// A copy of the frame-rate window, oldest first.
std::vector<CMTime> NVLivenessDetetorManager::previousSecondTimestamps() const
{
    std::lock_guard state(stateMutex_);
    std::vector<CMTime> times;
    for (const auto& time : previousSecondTimestamps_) {
        times.push_back(*time);
    }
    return times;
}
