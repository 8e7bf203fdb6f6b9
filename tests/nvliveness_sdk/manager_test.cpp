// The detection manager driven by a scripted model runner: frame gate, thresholds, face states,
// action chaining, finish step, event threads and the run lock.

#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/NVNetWorkingForLiveness.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/Media/CMSampleBuffer.hpp"
#include "Platform/Media/CVPixelBuffer.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Screen.hpp"
#include "tests/nvliveness_sdk/ManagerEventRecorder.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ombrix;
using ombrix::test::LoopbackServer;
using ombrix::test::Reply;

namespace {

// Builds a size x size image of one colour as RGBA with alpha 255 and rows packed at size * 4
// bytes. With the default size 4 that is 16 pixels, 64 bytes and a stride of 16.
ImageRef solidImage(uint8_t r, uint8_t g, uint8_t b, int size = 4)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < size * size; ++i) {
        pixels.insert(pixels.end(), {r, g, b, 255});
    }
    return Image::make(size, size, pixels, static_cast<size_t>(size) * 4);
}

// A model runner that answers frames from a script and keeps evidence arrays the way the real
// runner does, so the manager's glue can be watched call by call.
class ScriptedRunner : public NVLivenessSDKDetector {
public:
    // Records what one recognition call received. firstByte is the buffer's first byte, or 0 for a
    // null buffer, and lets a test tell frames apart by their grey level.
    struct Call {
        int32_t width, height, motion;
        uint8_t firstByte;
    };
    using Step = std::function<int32_t(ScriptedRunner&, const Call&)>;

    // Creates the evidence arrays at once, so complete() and the manager never meet a null array
    // before the first restart.
    ScriptedRunner() : NVLivenessSDKDetector(std::nullopt) { makeArrays(); }

    // Logs the call and answers with `registers`, so a test can make model registration fail.
    bool registModel() override
    {
        note("registModel");
        return registers;
    }
    // Swaps all five arrays for new empty ones, the anti-spoofing array included. That is why a
    // restart, unlike resetActionState, forgets the anti-spoofing images.
    void restartDetector() override
    {
        note("restartDetector");
        makeArrays();
    }
    // Empties only the four action evidence arrays and keeps the anti-spoofing array. Three nods
    // therefore leave three anti-spoofing images behind.
    void resetActionState() override
    {
        note("resetActionState");
        for (auto& array : {arrEyeImages_, arrMouthImages_, arrUpPitchImage_, arrYawImage_}) {
            array->removeAllObjects();
        }
    }
    // The step is taken out of the queue under the lock but run after the lock is released. A step
    // may call report(), which re-enters the manager, and the manager may call the setters, which
    // take the same non-recursive mutex. Without a queued step the frame completes nothing and
    // returns 0.
    int32_t recognitionWithBuffer(const uint8_t* buffer, int32_t w, int32_t h, int32_t motion) override
    {
        Call call{w, h, motion, buffer ? buffer[0] : uint8_t(0)};
        Step step;
        {
            std::lock_guard lock(mutex);
            log.push_back("recognition");
            calls.push_back(call);
            if (!steps.empty()) {
                step = std::move(steps.front());
                steps.pop_front();
            }
        }
        return step ? step(*this, call) : 0;
    }
    // Each threshold setter records its name and value before it forwards to the base. Tests can
    // then check the order and values the manager pushes, and read the stored value back from the
    // base.
    void setNVMouth(float v) override { push("mouth", v), NVLivenessSDKDetector::setNVMouth(v); }
    void setNVLowAndUpPitch(float v) override { push("pitch", v), NVLivenessSDKDetector::setNVLowAndUpPitch(v); }
    void setNVYaw(float v) override { push("yaw", v), NVLivenessSDKDetector::setNVYaw(v); }
    void setNVOpenEye(float v) override { push("eye", v), NVLivenessSDKDetector::setNVOpenEye(v); }

    // Steps are used first in, first out, one per later recognition call. A step queued while a
    // frame is already in the runner therefore applies to the next frame.
    void script(Step step)
    {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
    // Reports go out only while the weak delegate is still alive, so a released manager hears
    // nothing.
    void report(std::vector<float> records, bool frontal = true)
    {
        if (auto delegate = delegate_.lock()) {
            delegate->NVLivenessSDKDetectorDidDetector(std::move(records), frontal);
        }
    }
    // Completes the action of `motion` as the real runner does: the action's evidence image
    // (head actions also as anti-spoofing image) and 1; an action whose evidence is already
    // there does not complete again.
    int32_t complete(int32_t motion, const ImageRef& image)
    {
        // Blink, mouth and nod have their own arrays; any other motion, yaw included, uses the yaw
        // array.
        auto& evidence = motion == NVDetectorMotionBlink   ? arrEyeImages_
                         : motion == NVDetectorMotionMouth ? arrMouthImages_
                         : motion == NVDetectorMotionNod   ? arrUpPitchImage_
                                                           : arrYawImage_;
        if (evidence->count() > 0) {
            return 0;
        }
        // Nod and yaw always add their image to the anti-spoofing array. Blink and mouth add
        // theirs only while that array is empty. For blink then nod, the array ends up holding the
        // blink image and then the nod image.
        if (motion == NVDetectorMotionNod || motion == NVDetectorMotionYaw || arrHackImage_->count() == 0) {
            arrHackImage_->addObject(image);
        }
        evidence->addObject(image);
        return 1;
    }
    void addHackImage(const ImageRef& image) { arrHackImage_->addObject(image); }

    // These accessors return copies taken under the lock, so the main thread can read them while
    // frames run on another queue.
    std::vector<std::string> log_() const
    {
        std::lock_guard lock(mutex);
        return log;
    }
    std::vector<Call> calls_() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<std::pair<std::string, float>> pushes_() const
    {
        std::lock_guard lock(mutex);
        return pushes;
    }
    // Clears the log, the pushes and the calls but not the queued steps, so a script set up before
    // the clear still applies.
    void clearLog()
    {
        std::lock_guard lock(mutex);
        log.clear();
        pushes.clear();
        calls.clear();
    }

    // When false, registModel reports failure, and UnregisteredModelsNeverSeeAFrame relies on
    // this.
    bool registers = true;

private:
    void makeArrays()
    {
        arrHackImage_ = std::make_shared<NVImageArray>();
        arrEyeImages_ = std::make_shared<NVImageArray>();
        arrMouthImages_ = std::make_shared<NVImageArray>();
        arrUpPitchImage_ = std::make_shared<NVImageArray>();
        arrYawImage_ = std::make_shared<NVImageArray>();
    }
    void note(const char* what)
    {
        std::lock_guard lock(mutex);
        log.push_back(what);
    }
    void push(const char* name, float v)
    {
        std::lock_guard lock(mutex);
        pushes.emplace_back(name, v);
    }

    // Declared mutable so that the const accessors can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> log;
    std::vector<Call> calls;
    std::vector<std::pair<std::string, float>> pushes;
    std::deque<Step> steps;
};

using Recorder = ombrix::test::ManagerEventRecorder;

using Args = std::vector<int64_t>;

// A camera frame of one grey level (BGRA), with its pixel buffer for the lock counters.
struct Frame {
    // The pixel buffer is kept next to the sample so a test can check its lock count and balance
    // after the manager has seen the frame.
    CVPixelBufferRef pixels;
    CMSampleBufferRef sample;
};

// Every byte takes the level except each fourth byte (indices 3, 7, ...), which is set to 255. A
// default 32 x 24 frame is 3072 bytes. cameraSample writes the frame's pixel buffer through the
// out pointer.
Frame uniformFrame(uint8_t level, CMTime pts, size_t width = 32, size_t height = 24)
{
    std::vector<uint8_t> bgra(width * height * 4, level);
    for (size_t i = 3; i < bgra.size(); i += 4) {
        bgra[i] = 255;
    }
    Frame frame;
    frame.sample = ombrix::test::cameraSample(bgra, width, height, pts, &frame.pixels);
    return frame;
}

// One face record: label, box and key points 6, 7, 16 at x = a and 8, 9, 17 at x = b.
std::vector<float> faceRecord(float a = 0.4f, float b = 0.6f, std::array<float, 4> box = {0.2f, 0.2f, 0.8f, 0.8f},
                              float label = 1)
{
    // Builds 49 floats: index 0 is 0, index 1 the label, index 2 the score, indices 3 to 6 the
    // box, then 21 x,y pairs from index 7 with every y left at 0.5. Key point k has its x at 7 +
    // 2k, so point 6 sits at index 19 and point 17 at index 41.
    std::vector<float> r(49, 0.5f);
    r[0] = 0;
    r[1] = label;
    r[2] = 0.99f;
    std::copy(box.begin(), box.end(), r.begin() + 3);
    for (int k : {6, 7, 16}) {
        r[7 + 2 * k] = a;
    }
    for (int k : {8, 9, 17}) {
        r[7 + 2 * k] = b;
    }
    return r;
}

// Only the label (index 1) is -1; every other float is 0, including the box, so the face area it
// implies is zero.
std::vector<float> noFaceRecord()
{
    std::vector<float> r(49, 0);
    r[1] = -1;
    return r;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets up a manual clock at 100.9 s, shared with the manager, so time-limit tests can set
        // the time. The first analysed frame's start time then truncates to 100. The manager gets
        // a 10 s limit per action and the scripted runner, and its models must register.
        clock = std::make_shared<ManualClock>();
        Clock::setShared(clock);
        clock->setAbsoluteTime(100.9);
        runner = std::make_shared<ScriptedRunner>();
        recorder = std::make_shared<Recorder>();
        manager = NVLivenessDetetorManager::create(10.0, runner);
        ASSERT_TRUE(manager->registModels());
    }
    void TearDown() override
    {
        // Releases the manager first, then drains the main run loop so that events it posted run
        // or drop before the clock and screen are reset. DistanceBand reconfigures the screen,
        // which is why it is reset.
        manager.reset();
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
        Screen::mainScreen().reset();
    }

    // The default is the main queue. Passing nullptr exercises the manager's own fallback to the
    // main queue.
    void configure(std::vector<int64_t> sequence, std::shared_ptr<DispatchQueue> queue = DispatchQueue::main())
    {
        manager->setDelegate(recorder, std::move(queue), sequence);
    }
    // Starts a run and lets the start event arrive.
    void start()
    {
        // Counts the start events first, so repeated starts each wait for one new event rather
        // than passing on an old one.
        const size_t before = recorder->events("start").size();
        manager->startDetection();
        ASSERT_TRUE(recorder->waitFor("start", before + 1));
    }
    // Feeds one frame on the calling thread.
    Frame feed(uint8_t level = 128)
    {
        // Each feed advances the timestamp by 1/30 s through frameNumber, so the rate meter always
        // sees rising stamps.
        Frame frame = uniformFrame(level, CMTimeMake(frameNumber++, 30));
        manager->trackAndDetectWithCMSampleBuffer(frame.sample);
        return frame;
    }
    // Four frames, which the manager only counts at the start of a run: none of them reaches the
    // runner or the delegate.
    void warmUp()
    {
        for (int i = 0; i < 4; ++i) {
            feed();
        }
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ScriptedRunner> runner;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<NVLivenessDetetorManager> manager;
    int64_t frameNumber = 0;
};

// Runs a manager against a loopback cloud.
class CloudTest : public ManagerTest {
protected:
    // Rate events are turned off, so event lists hold only run and cloud events, and the cloud
    // endpoint is pointed at the loopback server.
    void SetUp() override
    {
        ManagerTest::SetUp();
        recorder->wantsRate = false;
        NVLivenessSettings::registerDefaults();
        Settings::shared().set(NVLivenessSettings::kCloudEndpoint, server.baseURL());
    }
    void TearDown() override
    {
        // Restores the endpoint and the request time-out before the base teardown releases the
        // manager.
        Settings::shared().reset(NVLivenessSettings::kCloudEndpoint);
        NVNetWorkingForLiveness::setRequestTimeoutInterval(NVNetWorkingForLiveness::kDefaultTimeoutInterval);
        ManagerTest::TearDown();
    }
    // Plays a run of the sequence to its end: each action completes on its first analysed frame.
    void playRun(const std::vector<ImageRef>& actionImages)
    {
        // Queues one completing step per image and feeds one frame for each, so action i completes
        // on the i-th analysed frame. When the sequence has as many actions as there are images,
        // the last frame enters the finish step.
        warmUp();
        for (const auto& image : actionImages) {
            runner->script([image](ScriptedRunner& r, const ScriptedRunner::Call& c) { return r.complete(c.motion, image); });
            feed();
        }
    }

    LoopbackServer server;
};

} // namespace

// MARK: - Thresholds

TEST_F(ManagerTest, ThresholdTableAndOverrides)
{
    struct Case {
        const char* name;
        uint64_t complexity;
        std::array<float, 4> overrides; // mouth, pitch, yaw, open eye
        std::vector<float> pushed;      // mouth, pitch, yaw, open eye; empty: nothing pushed
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"row 0", 0, {0, 0, 0, 0}, {0.15f, 3.0f, 9.5f, 0.6f}},
        {"row 1", 1, {0, 0, 0, 0}, {0.09f, 8.0f, 12.5f, 0.6f}},
        {"row 2", 2, {0, 0, 0, 0}, {0.4f, 12.0f, 14.5f, 0.6f}},
        {"row 3", 3, {0, 0, 0, 0}, {0.5f, 17.0f, 17.0f, 0.6f}},
        {"mouth everywhere, pitch in row 0", 0, {0.2f, 5, 0, 0}, {0.2f, 5, 9.5f, 0.6f}},
        {"pitch override ignored past row 0", 2, {0.2f, 5, 0, 0}, {0.2f, 12.0f, 14.5f, 0.6f}},
        {"open eye alone is ignored", 1, {0, 0, 0, 0.5f}, {0.09f, 8.0f, 12.5f, 0.6f}},
        {"yaw and eye alone are ignored", 3, {0, 0, 6, 0.5f}, {0.5f, 17.0f, 17.0f, 0.6f}},
        {"unknown complexity", 7, {0.2f, 5, 0, 0}, {}},
        {"all four overrides", 1, {0.3f, 4, 6, 0.5f}, {0.3f, 4, 6, 0.5f}},
        {"all four overrides, unknown complexity", 7, {0.3f, 4, 6, 0.5f}, {0.3f, 4, 6, 0.5f}},
        // Negative or non-finite overrides would let a still photograph pass every action: they
        // are ignored, so the table's threshold stays.
        {"NaN override is ignored", 2, {nan, 4, 6, 0.5f}, {0.4f, 12.0f, 14.5f, 0.6f}},
        {"negative mouth is ignored", 1, {-0.1f, 0, 0, 0}, {0.09f, 8.0f, 12.5f, 0.6f}},
        {"minus infinity yaw is ignored", 3, {0.3f, 4, -inf, 0.5f}, {0.3f, 17.0f, 17.0f, 0.6f}},
        {"infinite pitch is ignored", 0, {0, inf, 0, 0}, {0.15f, 3.0f, 9.5f, 0.6f}},
    };
    // Each case first zeroes all four overrides so none carries over from the previous case, then
    // applies its own, and clears the log so only the pushes from loadComplexity count. Example:
    // complexity 3 with {0.3, 4, -inf, 0.5} drops the -inf yaw, so the four overrides are not all
    // set. The pitch 4 is also dropped past row 0, which leaves the row 3 table with mouth 0.3:
    // 0.3, 17, 17, 0.6.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->setNVMouth(0);
        manager->setNVLowAndUpPitch(0);
        manager->setNVYaw(0);
        manager->setNVOpenEye(0);
        manager->setNVMouth(c.overrides[0]);
        manager->setNVLowAndUpPitch(c.overrides[1]);
        manager->setNVYaw(c.overrides[2]);
        manager->setNVOpenEye(c.overrides[3]);
        runner->clearLog();
        manager->loadComplexity(c.complexity);
        auto pushes = runner->pushes_();
        ASSERT_EQ(pushes.size(), c.pushed.size());
        // The manager pushes in a fixed order: mouth, pitch, yaw, then open eye.
        const char* order[] = {"mouth", "pitch", "yaw", "eye"};
        for (size_t i = 0; i < pushes.size(); ++i) {
            EXPECT_EQ(pushes[i].first, order[i]);
            EXPECT_EQ(pushes[i].second, c.pushed[i]) << order[i];
        }
    }
}

// A bare detector and a manager each keep their last usable yaw when given negative, infinite or
// NaN values. Each one logs only the first rejected value (-0.5), so four rejected values produce
// exactly two identical lines.
TEST(Thresholds, UnusableValuesAreIgnoredAndLoggedOncePerThreshold)
{
    const float unusable[] = {-0.5f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity()};
    NVLivenessSDKDetector runner(std::nullopt);
    auto manager = NVLivenessDetetorManager::create(10.0, std::make_shared<ScriptedRunner>());
    runner.setNVYaw(12.5f);
    manager->setNVYaw(6.0f);
    Log::Capture capture;
    for (float v : unusable) {
        runner.setNVYaw(v);
        manager->setNVYaw(v);
    }
    EXPECT_EQ(runner.NVYaw(), 12.5f);
    EXPECT_EQ(manager->NVYaw(), 6.0f);
    const std::string once = "Ignoring the NVYaw threshold -0.5: it must be finite and not negative\n";
    EXPECT_EQ(capture.text(), once + once);

    // Zero stays a usable value (it means "no override" to the manager).
    runner.setNVYaw(0.0f);
    manager->setNVYaw(0.0f);
    EXPECT_EQ(runner.NVYaw(), 0.0f);
    EXPECT_EQ(manager->NVYaw(), 0.0f);
}

// Setting the output type with complexity 1 pushes nothing by itself; the thresholds reach the
// runner only at start. The open-eye override of 0.5 is dropped because it is set alone, so all
// four row-1 values arrive, eye 0.6 included.
TEST_F(ManagerTest, ComplexityTakesEffectAtTheNextStart)
{
    configure({NVDetectionTypeBlink});
    manager->setNVOpenEye(0.5f); // what the capture screen sets
    manager->setOutputType(NVOutputTypeSingleImg, 1);
    EXPECT_TRUE(runner->pushes_().empty());
    start();
    EXPECT_EQ(runner->NVMouth(), 0.09f);
    EXPECT_EQ(runner->NVLowAndUpPitch(), 8.0f);
    EXPECT_EQ(runner->NVYaw(), 12.5f);
    EXPECT_EQ(runner->NVOpenEye(), 0.6f);
}

// MARK: - Frame measures

TEST(ManagerMeasures, BrightnessOfUniformFrames)
{
    // Uniform frames measure at their level or one below it: 50 gives 49 and 252 gives 251, while
    // 0, 51 and 250 come back exact.
    struct Case {
        uint8_t level;
        int32_t brightness;
    } cases[] = {{0, 0}, {50, 49}, {51, 50}, {250, 250}, {251, 250}, {252, 251}, {255, 254}};
    // Three bytes per pixel: 640 x 480 x 3 bytes.
    std::vector<uint8_t> frame(640 * 480 * 3);
    for (const auto& c : cases) {
        std::fill(frame.begin(), frame.end(), c.level);
        EXPECT_EQ(NVLivenessDetetorManager::getRGBBright(frame.data(), 640, 480), c.brightness) << int(c.level);
    }
}

TEST(ManagerMeasures, BrightnessWeighsBytesInBufferOrderAndHandlesEmptyFrames)
{
    // The first byte of a pixel weighs 0.299 and the third 0.114. A frame whose pixel is only the
    // first byte at 255 therefore measures 76, and only the third byte 29.
    const uint8_t byte0[] = {255, 0, 0};
    const uint8_t byte2[] = {0, 0, 255};
    EXPECT_EQ(NVLivenessDetetorManager::getRGBBright(byte0, 1, 1), 76); // 0.299 x 255
    EXPECT_EQ(NVLivenessDetetorManager::getRGBBright(byte2, 1, 1), 29); // 0.114 x 255
    EXPECT_EQ(NVLivenessDetetorManager::getRGBBright(nullptr, 640, 480), -1);
    // No pixels: nothing to divide by, and no light.
    EXPECT_EQ(NVLivenessDetetorManager::getRGBBright(byte0, 0, 1), 0);
    EXPECT_EQ(NVLivenessDetetorManager::getRGBBright(byte0, 1, 0), 0);
}

TEST(ManagerMeasures, FrameConversionDropsTheFourthByteAndHonoursRowPadding)
{
    // Widths below, at and past the wide copy's steps, so the last pixels of a row and of the
    // whole frame take every path.
    for (int w : {1, 7, 8, 21, 640}) {
        SCOPED_TRACE(w);
        const int h = 3;
        std::vector<uint8_t> packed(static_cast<size_t>(w) * h * 4);
        // Multiplying by 7 gives neighbouring bytes different values, so a dropped, swapped or
        // shifted byte changes the result.
        for (size_t i = 0; i < packed.size(); ++i) {
            packed[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < packed.size(); i += 4) {
            expected.insert(expected.end(), {packed[i], packed[i + 1], packed[i + 2]});
        }
        const size_t stride = static_cast<size_t>(w) * 4 + 12;
        std::vector<uint8_t> padded(stride * h, 0xEE);
        for (int y = 0; y < h; ++y) {
            std::memcpy(padded.data() + y * stride, packed.data() + y * w * 4, static_cast<size_t>(w) * 4);
        }
        auto fromPacked = NVLivenessDetetorManager::transformRGBAtoRGB(packed.data(), w, h);
        // Passing w * 4 explicitly must give the same result as leaving the stride out.
        auto fromPackedStride = NVLivenessDetetorManager::transformRGBAtoRGB(packed.data(), w, h, w * 4);
        auto fromPadded = NVLivenessDetetorManager::transformRGBAtoRGB(padded.data(), w, h, stride);
        ASSERT_TRUE(fromPacked && fromPackedStride && fromPadded);
        EXPECT_EQ(std::vector<uint8_t>(fromPacked.get(), fromPacked.get() + expected.size()), expected);
        EXPECT_EQ(std::vector<uint8_t>(fromPackedStride.get(), fromPackedStride.get() + expected.size()), expected);
        EXPECT_EQ(std::vector<uint8_t>(fromPadded.get(), fromPadded.get() + expected.size()), expected);
    }
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(NVLivenessDetetorManager::transformRGBAtoRGB(nullptr, 1, 1), nullptr);
    // With width 2 each row needs 8 bytes, but the stride is 4, so the manager returns null rather
    // than reading past a row.
    EXPECT_EQ(NVLivenessDetetorManager::transformRGBAtoRGB(pixel, 2, 1, 4), nullptr); // rows shorter than the width
}

TEST_F(ManagerTest, FrameRateMeter)
{
    struct Case {
        const char* name;
        std::vector<CMTime> stamps;
        int32_t rate; // after the last stamp
        size_t window;
    };
    std::vector<CMTime> second;
    // Stamps 0/30 through 30/30: 31 stamps spanning exactly one second.
    for (int i = 0; i <= 30; ++i) {
        second.push_back(CMTimeMake(i, 30));
    }
    // The rate is (stamps in the window - 1) / span. Two stamps 1/30 s apart give 1 / (1/30) = 30.
    // For 0, 1 and 1.5 s the 0 s stamp is more than a second old and drops out, leaving 1 / 0.5 =
    // 2. In the huge case three stamps span 1/2e9 s, giving 2 / 5e-10 = 4e9, which exceeds the
    // int32 maximum and saturates.
    const Case cases[] = {
        {"one stamp", {CMTimeMake(5, 1)}, 0, 1},
        {"two stamps 1/30 apart", {CMTimeMake(0, 30), CMTimeMake(1, 30)}, 30, 2},
        {"31 stamps over exactly one second", second, 30, 31},
        {"a stamp exactly one second old stays", {CMTimeMake(0, 1), CMTimeMake(1, 1)}, 1, 2},
        {"older stamps fall out", {CMTimeMake(0, 2), CMTimeMake(2, 2), CMTimeMake(3, 2)}, 2, 2},
        // Repeated and out-of-order stamps have no positive span: no rate rather than a
        // division by zero or a negative rate.
        {"repeated stamp", {CMTimeMake(1, 30), CMTimeMake(1, 30)}, 0, 2},
        // A stamp earlier than the window's head (a clock that jumped back) replaces the
        // window; an invalid one never enters it. Either way the next valid stamps measure.
        {"stamp out of order", {CMTimeMake(1, 1), CMTimeMake(1, 2)}, 0, 1},
        {"invalid stamp", {CMTimeMake(1, 30), kCMTimeInvalid}, 0, 1},
        {"recovers after a backwards stamp", {CMTimeMake(90, 30), CMTimeMake(91, 30), CMTimeMake(3, 30), CMTimeMake(4, 30)}, 30, 2},
        {"recovers after an invalid stamp", {CMTimeMake(1, 30), kCMTimeInvalid, CMTimeMake(2, 30), CMTimeMake(3, 30)}, 30, 3},
        {"infinite stamp", {CMTimeMake(1, 30), kCMTimePositiveInfinity}, 0, 1},
        // A rate beyond the integer range saturates instead of an undefined conversion.
        {"huge rate", {CMTimeMake(0, 2000000000), CMTimeMake(0, 2000000000), CMTimeMake(1, 2000000000)},
         std::numeric_limits<int32_t>::max(), 3},
    };
    // A fresh manager per case, so no window carries over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto meter = NVLivenessDetetorManager::create(10.0, std::make_shared<ScriptedRunner>());
        int32_t rate = -1;
        for (const auto& stamp : c.stamps) {
            rate = meter->calculateFramerateAtTimestamp(stamp);
        }
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(meter->previousSecondTimestamps().size(), c.window);
    }

    // A new run starts with an empty window: stamps of the last run measure nothing now.
    manager->calculateFramerateAtTimestamp(CMTimeMake(5, 1));
    configure({NVDetectionTypeBlink});
    start();
    EXPECT_TRUE(manager->previousSecondTimestamps().empty());
}

// MARK: - Frame gate

TEST_F(ManagerTest, FirstFourFramesAreOnlyCounted)
{
    configure({NVDetectionTypeBlink});
    start();
    recorder->clear();
    runner->clearLog();
    std::vector<Frame> frames;
    for (int i = 0; i < 4; ++i) {
        // Level 10 would fail the brightness gate once warm-up is over, but during warm-up neither
        // the gate nor the runner sees these frames.
        frames.push_back(feed(10)); // too dark, yet nothing is reported while warming up
    }
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_TRUE(runner->calls_().empty());
    EXPECT_EQ(manager->dStartTime(), 0);
    EXPECT_EQ(manager->isFirstFrame(), 4);

    // The fifth frame is the first analysed one. Its rate is 0 because the window holds one stamp,
    // and dStartTime becomes 100, from 100.9 truncated. The runner receives the 32 x 24 frame with
    // blink's motion, and its first byte is the grey level 128.
    frames.push_back(feed());
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"rate"}));
    EXPECT_EQ(recorder->events("rate")[0].args, Args{0}); // a window of one timestamp
    EXPECT_EQ(manager->dStartTime(), 100);
    ASSERT_EQ(runner->calls_().size(), 1u);
    EXPECT_EQ(runner->calls_()[0].width, 32);
    EXPECT_EQ(runner->calls_()[0].height, 24);
    EXPECT_EQ(runner->calls_()[0].motion, NVDetectorMotionBlink);
    EXPECT_EQ(runner->calls_()[0].firstByte, 128);
    for (const auto& frame : frames) {
        // Warm-up frames are locked too, and every lock is matched by an unlock.
        EXPECT_EQ(frame.pixels->lockCount(), 2u); // the fill's and the gate's
        EXPECT_TRUE(frame.pixels->isBalanced());
    }
}

TEST_F(ManagerTest, RateMeterRunsOnlyForDelegatesThatAnswerIt)
{
    // When the delegate does not answer the rate callback, no stamps are collected, yet both
    // analysed frames still reach the runner.
    recorder->wantsRate = false;
    configure({NVDetectionTypeBlink});
    start();
    warmUp();
    feed();
    feed();
    EXPECT_TRUE(recorder->events("rate").empty());
    EXPECT_TRUE(manager->previousSecondTimestamps().empty());
    EXPECT_EQ(runner->calls_().size(), 2u);
}

TEST_F(ManagerTest, BrightnessGate)
{
    struct Case {
        uint8_t level;
        std::optional<Args> face; // state, area, pose
        bool handedOn;
    } cases[] = {
        {50, Args{6, 0, 6}, false},
        {51, std::nullopt, true},
        {251, std::nullopt, true},
        {252, Args{7, 0, 7}, false},
    };
    // Levels 50 and 252 measure 49 and 251, so the gate rejects a brightness below 50 (state 6) or
    // above 250 (state 7), and 51 and 251 pass. The area is 0 because no face has been reported
    // yet, and the pose slot repeats the state.
    recorder->wantsRate = false;
    configure({NVDetectionTypeBlink});
    start();
    warmUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.level));
        recorder->clear();
        runner->clearLog();
        Frame frame = uniformFrame(c.level, CMTimeMake(frameNumber++, 30), 640, 480);
        manager->trackAndDetectWithCMSampleBuffer(frame.sample);
        auto faces = recorder->events("face");
        ASSERT_EQ(faces.size(), c.face ? 1u : 0u);
        if (c.face) {
            EXPECT_EQ(faces[0].args, *c.face);
        }
        EXPECT_EQ(runner->calls_().size(), c.handedOn ? 1u : 0u);
        EXPECT_TRUE(frame.pixels->isBalanced());
    }
    // The dark and bright states carry the last face area.
    manager->NVLivenessSDKDetectorDidDetector(faceRecord(0.4f, 0.6f, {0.2f, 0.2f, 0.7f, 0.6f}), true);
    recorder->clear();
    feed(20);
    ASSERT_EQ(recorder->events("face").size(), 1u);
    EXPECT_EQ(recorder->events("face")[0].args, (Args{6, static_cast<int64_t>(manager->nvFaceArea()), 6}));
    EXPECT_GT(manager->nvFaceArea(), 0);
}

TEST_F(ManagerTest, DebugLinesOnlyWhenAsked)
{
    struct Case {
        bool debug;
        uint8_t level;
        std::string log;
    } cases[] = {
        {false, 50, ""},
        {false, 255, ""},
        {true, 50, "图片的亮度：49\n"},
        {true, 255, "图片的亮度：254\n"}, // too bright frames are logged like too dark ones
        {true, 128, ""},
    };
    // With debug on, the manager logs only frames the gate rejects, dark or bright. A frame at 128
    // passes without a line.
    recorder->wantsRate = false;
    configure({NVDetectionTypeBlink});
    start();
    warmUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.debug << " " << int(c.level));
        manager->setBDebug(c.debug);
        Log::Capture capture;
        Frame frame = uniformFrame(c.level, CMTimeMake(frameNumber++, 30), 640, 480);
        manager->trackAndDetectWithCMSampleBuffer(frame.sample);
        EXPECT_EQ(capture.text(), c.log);
    }
    // Empty credentials at the finish step: the line only with debug, the failure either way.
    manager->setAppId("");
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        manager->setBDebug(debug);
        recorder->clear();
        Log::Capture capture;
        EXPECT_TRUE(manager->loadDataHack(solidImage(1, 2, 3)));
        EXPECT_EQ(capture.text(), debug ? "aapID和appSecret不能为空\n" : "");
        EXPECT_EQ(recorder->events("failure").size(), 1u);
    }
}

TEST_F(ManagerTest, TimeLimitCountsFromTheFirstAnalysedFrameInWholeSeconds)
{
    configure({NVDetectionTypeBlink, NVDetectionTypeNod});
    start();
    warmUp();
    feed(); // first analysed frame at absolute time 100.9
    // 100.9 s truncates to a whole 100.
    EXPECT_EQ(manager->dStartTime(), 100);
    // 109.9 - 100 = 9.9 s, still under the 10 s limit, so the frame is analysed.
    clock->setAbsoluteTime(109.9);
    feed();
    EXPECT_TRUE(recorder->events("failure").empty());
    const size_t handedOn = runner->calls_().size();
    const int32_t counted = manager->isFirstFrame();

    // 110.0 - 100 = 10 s reaches the limit, because the start time was truncated, although only
    // 9.1 s have really passed.
    clock->setAbsoluteTime(110.0); // 9.1 s after the first analysed frame
    Frame late = feed();
    clock->setAbsoluteTime(110.5);
    feed();
    auto failures = recorder->events("failure");
    // Each late frame raises failure 3 again, carrying the current type and index 0. Neither late
    // frame is counted or handed to the runner, yet each one is unlocked again.
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& f : failures) {
        EXPECT_EQ(f.args, (Args{3, NVDetectionTypeBlink, 0, 0, 0, 0}));
        EXPECT_TRUE(f.onMain); // the thread that fed the frame
    }
    EXPECT_EQ(runner->calls_().size(), handedOn);
    EXPECT_EQ(manager->isFirstFrame(), counted);
    EXPECT_TRUE(late.pixels->isBalanced());

    // Failure 3 ended the resign-active registration.
    Application::sharedApplication().resignActive();
    EXPECT_EQ(recorder->events("failure").size(), 2u);
}

TEST_F(ManagerTest, ShortDurationMeansNoLimit)
{
    // A limit of 0.5 s becomes 0, which means no limit: even at 5000 s nothing fails, and no start
    // time is recorded.
    manager = NVLivenessDetetorManager::create(0.5, runner);
    ASSERT_TRUE(manager->registModels());
    EXPECT_EQ(manager->dDurationPerModel(), 0);
    configure({NVDetectionTypeBlink});
    start();
    warmUp();
    feed();
    clock->setAbsoluteTime(5000);
    feed();
    EXPECT_TRUE(recorder->events("failure").empty());
    EXPECT_EQ(manager->dStartTime(), 0);
}

TEST_F(ManagerTest, FramesAreIgnoredWithoutSequenceAndAfterTheLastAction)
{
    Frame before = feed();
    // A frame fed before any sequence exists is never locked by the gate.
    EXPECT_EQ(before.pixels->lockCount(), 1u); // only the fill's: the gate never touched it
    configure({NVDetectionTypeBlink});
    start();
    warmUp();
    runner->script([](ScriptedRunner& r, const ScriptedRunner::Call& c) { return r.complete(c.motion, solidImage(1, 2, 3)); });
    // With an empty app id the finish step ends at failure 6, so completing the only action sends
    // no cloud request.
    manager->setAppId(""); // the finish step stops at failure 6, without a request
    feed();
    EXPECT_EQ(manager->indexOfDetection(), 1);
    runner->clearLog();
    // Once the index has passed the last action, frames are ignored before any lock, and the
    // runner sees none of them.
    Frame after = feed();
    EXPECT_EQ(after.pixels->lockCount(), 1u);
    EXPECT_TRUE(runner->calls_().empty());
}

TEST_F(ManagerTest, UnregisteredModelsNeverSeeAFrame)
{
    // A fresh runner is used so that the fixture's already registered runner does not hide the
    // failure.
    auto failing = std::make_shared<ScriptedRunner>();
    failing->registers = false;
    manager = NVLivenessDetetorManager::create(10.0, failing);
    configure({NVDetectionTypeBlink});
    start();
    warmUp();
    feed();
    // This manager was never asked to register its models, and without registration no frame
    // reaches the runner.
    EXPECT_TRUE(failing->calls_().empty()); // no registration attempted yet
    EXPECT_FALSE(manager->registModels());
    feed();
    EXPECT_TRUE(failing->calls_().empty());
    // One rate event for each of the two analysed frames, because the gate keeps measuring even
    // though nothing goes on to the runner.
    EXPECT_EQ(recorder->events("rate").size(), 2u); // the gate itself goes on
}

// MARK: - Start, cancel, sequence

TEST_F(ManagerTest, EmptySequenceLogsTheBannerAndKeepsTheOldOne)
{
    const std::string banner = " ╔———————————— WARNING ————————————╗\n"
                               " |                                 |\n"
                               " |  Please set detection sequence !|\n"
                               " |                                 |\n"
                               " ╚—————————————————————————————————╝\n";
    {
        Log::Capture capture;
        // Starting without a sequence only logs the banner. It posts no event and does not
        // register for leaving the foreground.
        manager->startDetection();
        EXPECT_EQ(capture.text(), banner);
    }
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(recorder->events().empty());
    Application::sharedApplication().resignActive(); // not registered: no failure 4
    EXPECT_TRUE(recorder->events().empty());

    configure({NVDetectionTypeNod, NVDetectionTypeYaw});
    {
        Log::Capture capture;
        // An empty sequence is refused with the same banner, and the earlier nod-yaw sequence
        // stays in place.
        configure({});
        EXPECT_EQ(capture.text(), banner);
    }
    EXPECT_EQ(manager->arrDetectionTypes(), (std::vector<int64_t>{NVDetectionTypeNod, NVDetectionTypeYaw}));
}

TEST_F(ManagerTest, StartResetsTheRunAndAnnouncesTheFirstAction)
{
    configure({NVDetectionTypeMouth, NVDetectionTypeBlink});
    start();
    auto starts = recorder->events("start");
    ASSERT_EQ(starts.size(), 1u);
    // The start event carries the first action's type and index 0, and the current motion switches
    // to mouth.
    EXPECT_EQ(starts[0].args, (Args{NVDetectionTypeMouth, 0}));
    EXPECT_EQ(manager->iCurrentMotion(), NVDetectorMotionMouth);
    // Reset, thresholds, then the first action's clean slate.
    auto log = runner->log_();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "restartDetector");
    EXPECT_EQ(log.back(), "resetActionState");

    // An unknown type maps to no motion but is still announced as it was given.
    manager->changeToDetectionType(5);
    EXPECT_EQ(manager->iCurrentMotion(), NVDetectorMotionNone);
    ASSERT_TRUE(recorder->waitFor("start", 2));
    EXPECT_EQ(recorder->events("start")[1].args, (Args{5, 0}));
}

TEST_F(ManagerTest, CancelPostsEveryTimeAndEndsTheRun)
{
    configure({NVDetectionTypeBlink});
    start();
    warmUp();
    // Each cancel posts its own event, both carrying the current type and index.
    manager->cancelDetection();
    manager->cancelDetection();
    ASSERT_TRUE(recorder->waitFor("cancel", 2));
    for (const auto& e : recorder->events("cancel")) {
        EXPECT_EQ(e.args, (Args{NVDetectionTypeBlink, 0}));
    }
    // The cancelled run analyses no frame and reports nothing, not even leaving the foreground.
    feed();
    // After a cancel, even a frame too dark for the gate produces no event.
    feed(10); // too dark
    EXPECT_TRUE(runner->calls_().empty());
    Application::sharedApplication().resignActive();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"start", "cancel", "cancel"}));

    // The next start is a run like any other.
    start();
    warmUp();
    feed();
    EXPECT_EQ(runner->calls_().size(), 1u);
}

TEST_F(ManagerTest, QueuedEventsReadTheIndexWhenTheyRun)
{
    configure({NVDetectionTypeBlink, NVDetectionTypeYaw});
    manager->startDetection();
    // Before the main queue runs, the first action completes on this thread, and the run is
    // cancelled.
    warmUp();
    // The first action completes on this thread before the main queue runs, moving the index to 1
    // while the first start event is still queued.
    runner->script([](ScriptedRunner& r, const ScriptedRunner::Call& c) { return r.complete(c.motion, solidImage(9, 9, 9)); });
    feed();
    manager->cancelDetection();
    ASSERT_TRUE(recorder->waitFor("start", 2));
    ASSERT_TRUE(recorder->waitFor("cancel"));
    auto starts = recorder->events("start");
    // The start events keep their own type but read the index when they run; the cancel event
    // reads both then.
    EXPECT_EQ(starts[0].args, (Args{NVDetectionTypeBlink, 1}));
    EXPECT_EQ(starts[1].args, (Args{NVDetectionTypeYaw, 1}));
    EXPECT_EQ(recorder->events("cancel")[0].args, (Args{NVDetectionTypeYaw, 1}));
}

TEST_F(ManagerTest, EventsWithoutCallbackQueueGoToTheMainQueue)
{
    // With no callback queue, events posted from a worker queue still reach the delegate on the
    // main thread.
    configure({NVDetectionTypeNod}, nullptr);
    auto worker = DispatchQueue::create("starter");
    worker->sync([&] {
        manager->startDetection();
        manager->cancelDetection();
    });
    ASSERT_TRUE(recorder->waitFor("cancel"));
    EXPECT_TRUE(recorder->events("start")[0].onMain);
    EXPECT_TRUE(recorder->events("cancel")[0].onMain);
}

TEST_F(ManagerTest, EventsArriveOnTheirThreads)
{
    auto callbacks = DispatchQueue::create("callbacks");
    auto frames = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
    configure({NVDetectionTypeBlink, NVDetectionTypeNod}, callbacks);
    manager->startDetection();
    frames->sync([&] {
        warmUp();
        // Reports the face from inside the runner, so the face states are posted while the frame
        // queue is running.
        runner->script([](ScriptedRunner& r, const ScriptedRunner::Call&) {
            r.report(faceRecord());
            return 0;
        });
        feed();   // rate and face states
        feed(10); // too dark
    });
    // Leaving the foreground posts failure 4 to the main thread. The failure 3 that follows comes
    // from a frame fed at 200 s, long past the 10 s limit.
    Application::sharedApplication().resignActive();
    frames->sync([&] {
        clock->setAbsoluteTime(200);
        feed(); // failure 3
    });
    manager->cancelDetection();
    // An empty sync on the callback queue waits until the events already posted there have run.
    callbacks->sync([] {});

    auto expectOn = [&](const std::string& name, const std::string& queue, bool main) {
        auto events = recorder->events(name);
        ASSERT_FALSE(events.empty()) << name;
        for (const auto& e : events) {
            EXPECT_EQ(e.queue, queue) << name;
            EXPECT_EQ(e.onMain, main) << name;
        }
    };
    // Start and cancel go to the callback queue; rate and face states are delivered on the queue
    // that fed the frame.
    expectOn("start", "callbacks", false);
    expectOn("cancel", "callbacks", false);
    expectOn("rate", "LIVENESS_BUFFER_QUEUE", false);
    expectOn("face", "LIVENESS_BUFFER_QUEUE", false);
    auto failures = recorder->events("failure");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].args[0], 4);
    EXPECT_TRUE(failures[0].onMain);
    EXPECT_EQ(failures[1].args[0], 3);
    EXPECT_EQ(failures[1].queue, "LIVENESS_BUFFER_QUEUE");
}

TEST_F(ManagerTest, ResignActiveFailsOnceHoweverOftenTheRunStarted)
{
    configure({NVDetectionTypeYaw});
    // Three starts register for leaving the foreground only once, so a single resignActive gives a
    // single failure 4.
    start();
    start();
    start();
    Application::sharedApplication().resignActive();
    auto failures = recorder->events("failure");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].args, (Args{4, NVDetectionTypeYaw, 0, 0, 0, 0}));
    // The failure ended the registration.
    Application::sharedApplication().resignActive();
    EXPECT_EQ(recorder->events("failure").size(), 1u);
    // A released manager hears nothing more.
    start();
    // The released manager is not kept alive by its registration, and its delegate hears nothing.
    manager.reset();
    Application::sharedApplication().resignActive();
    EXPECT_EQ(recorder->events("failure").size(), 1u);
}

TEST_F(ManagerTest, FailuresOtherThanThreeAndFourOnlyUnregister)
{
    configure({NVDetectionTypeYaw});
    start();
    // Failure 2 given directly posts nothing, and the resignActive that follows shows that the
    // registration is gone.
    manager->livenessDidFaildWithType(2);
    EXPECT_TRUE(recorder->events("failure").empty());
    Application::sharedApplication().resignActive();
    EXPECT_TRUE(recorder->events("failure").empty());
}

// MARK: - Chaining actions

TEST_F(ManagerTest, CompletedActionsChainToTheNextWithACleanSlate)
{
    const std::vector<int64_t> sequence{NVDetectionTypeBlink, NVDetectionTypeNod, NVDetectionTypeMouth,
                                        NVDetectionTypeYaw};
    // With the multi-image output, every action's image is kept alongside the anti-spoofing image.
    configure(sequence);
    manager->setOutputType(NVOutputTypeMultiImg, 1);
    manager->setAppId(""); // end at failure 6: no request
    start();
    warmUp();
    std::vector<ImageRef> images;
    for (size_t i = 0; i < sequence.size(); ++i) {
        // A red level of 10 * i gives each action's image its own colour.
        images.push_back(solidImage(static_cast<uint8_t>(10 * i), 0, 0));
        feed(); // an idle frame: nothing completes
        runner->script([image = images.back()](ScriptedRunner& r, const ScriptedRunner::Call& c) {
            return r.complete(c.motion, image);
        });
        feed();
    }
    ASSERT_TRUE(recorder->waitFor("start", sequence.size()));

    // The runner saw each action's motion in turn.
    std::vector<int32_t> motions;
    for (const auto& call : runner->calls_()) {
        motions.push_back(call.motion);
    }
    // Blink, nod, mouth and yaw pass motions 0, 3, 1 and 2. Each motion appears twice: once for
    // the idle frame, once for the completing one.
    EXPECT_EQ(motions, (std::vector<int32_t>{0, 0, 3, 3, 1, 1, 2, 2}));
    auto starts = recorder->events("start");
    for (size_t i = 0; i < sequence.size(); ++i) {
        EXPECT_EQ(starts[i].args[0], sequence[i]);
    }
    // A clean slate after every completion, and each action's image was taken before it.
    auto log = runner->log_();
    EXPECT_EQ(std::count(log.begin(), log.end(), "resetActionState"), 4);
    auto result = manager->bufferImageArrM();
    // Five images: the first anti-spoofing image (from the blink) first, then the four action
    // images in sequence order.
    ASSERT_EQ(result.size(), 5u); // the anti-spoofing image first, then one per action
    EXPECT_EQ(result[0], runner->arrHackImage()->firstObject());
    EXPECT_EQ(std::vector<ImageRef>(result.begin() + 1, result.end()), images);
    EXPECT_EQ(recorder->events("loading").size(), 1u);
    // Failure 6 here carries index 4, the position past the last action.
    EXPECT_EQ(recorder->events("failure")[0].args, (Args{6, 0, 4, 0, 0, 0}));
}

TEST_F(ManagerTest, RepeatedActionsEachNeedTheirOwnMovement)
{
    // The runner completes a nod only while its nod evidence is empty, as the real one does:
    // without a clean slate per action the second nod could never finish.
    configure({NVDetectionTypeNod, NVDetectionTypeNod, NVDetectionTypeNod});
    manager->setAppId("");
    start();
    warmUp();
    for (int i = 0; i < 3; ++i) {
        runner->script([i](ScriptedRunner& r, const ScriptedRunner::Call& c) {
            return r.complete(c.motion, solidImage(static_cast<uint8_t>(i), 0, 0));
        });
        feed();
    }
    EXPECT_EQ(manager->indexOfDetection(), 3);
    EXPECT_EQ(recorder->events("loading").size(), 1u);
    // Every nod adds its image to the anti-spoofing array, so three nods leave three images.
    EXPECT_EQ(runner->arrHackImage()->count(), 3u);
    // A blink whose evidence was left from the last blink would otherwise complete at once.
    runner->clearLog();
    configure({NVDetectionTypeBlink, NVDetectionTypeBlink});
    start();
    warmUp();
    runner->script([](ScriptedRunner& r, const ScriptedRunner::Call& c) { return r.complete(c.motion, solidImage(1, 1, 1)); });
    feed();
    // The eye evidence is cleared after the first blink completes, so the second blink still needs
    // a blink of its own.
    EXPECT_EQ(runner->arrEyeImages()->count(), 0u); // the second blink starts from nothing
    EXPECT_EQ(manager->indexOfDetection(), 1);
}

TEST_F(ManagerTest, AFrameOfAnOldRunCannotActOnANewOne)
{
    configure({NVDetectionTypeBlink, NVDetectionTypeNod});
    start();
    warmUp();
    // While the frame is in the runner, its report makes the owner start a new run; the frame
    // then completes its action, which belongs to the old run.
    recorder->onFace = [&] { manager->startDetection(); };
    runner->script([](ScriptedRunner& r, const ScriptedRunner::Call& c) {
        r.report(faceRecord());
        return r.complete(c.motion, solidImage(5, 5, 5));
    });
    feed();
    EXPECT_EQ(manager->indexOfDetection(), 0);
    EXPECT_TRUE(manager->bufferImageArrM().empty());
    // The new run also zeroed the warm-up counter, so the old frame is not counted against it.
    EXPECT_EQ(manager->isFirstFrame(), 0);
    EXPECT_EQ(manager->iCurrentDetectionType(), NVDetectionTypeBlink);
}

// MARK: - Face reports

TEST_F(ManagerTest, FaceReportsDuringTheFirstAction)
{
    configure({NVDetectionTypeBlink, NVDetectionTypeNod});
    start();
    recorder->clear();

    // During the first action a missing face is only state 0. The raw 49 floats are stored and
    // forwarded through the top3 and x events.
    manager->NVLivenessSDKDetectorDidDetector(noFaceRecord(), true);
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"face"}));
    EXPECT_EQ(recorder->events("face")[0].args, (Args{0, 0, 0}));
    EXPECT_EQ(manager->arrM().size(), 49u);
    EXPECT_EQ(recorder->events("top3")[0].args, Args{49});
    EXPECT_EQ(recorder->events("x")[0].args, (Args{0, -1, 49}));

    recorder->clear();
    auto two = faceRecord();
    auto second = faceRecord(0.1f, 0.3f);
    two.insert(two.end(), second.begin(), second.end());
    manager->NVLivenessSDKDetectorDidDetector(two, true);
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"face"}));
    // Two faces give state 3 and leave the stored record as it was: index 1 still holds the -1
    // label from the last record.
    EXPECT_EQ(recorder->events("face")[0].args, (Args{3, 0, 3}));
    EXPECT_EQ(manager->arrM()[1], -1); // unchanged

    recorder->clear();
    manager->NVLivenessSDKDetectorDidDetector({}, true);
    // An empty report gives no face state, only a top3 event with a count of 0.
    EXPECT_EQ(recorder->names(true), (std::vector<std::string>{"top3"}));
    EXPECT_EQ(recorder->events("top3")[0].args, Args{0});
}

TEST_F(ManagerTest, FaceLabelTruncatesTowardZero)
{
    // The label comes out of a model: whatever its value, its integer is defined, and only a
    // label that truncates to -1 means no face.
    struct Case {
        float label;
        bool noFace;
    } cases[] = {
        {-1.0f, true},
        {-1.9f, true},
        {-0.9f, false},
        {-2.0f, false},
        {std::numeric_limits<float>::quiet_NaN(), false},
        {std::numeric_limits<float>::infinity(), false},
        {-std::numeric_limits<float>::infinity(), false},
        {-1e30f, false},
    };
    configure({NVDetectionTypeBlink});
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        recorder->clear();
        manager->NVLivenessSDKDetectorDidDetector(faceRecord(0.4f, 0.6f, {0.2f, 0.2f, 0.8f, 0.8f}, c.label), true);
        auto faces = recorder->events("face");
        ASSERT_FALSE(faces.empty());
        // Only labels that truncate to -1 (-1.0 and -1.9) mean no face. -0.9 truncates to 0, and
        // NaN or infinite labels still yield a defined integer other than -1.
        EXPECT_EQ(faces[0].args[0], c.noFace ? NVFaceStateNoFace : NVFaceStateAreaUpdate);
    }
}

TEST_F(ManagerTest, FaceLostOrSecondFaceInLaterActionsIsFailureTwo)
{
    configure({NVDetectionTypeBlink, NVDetectionTypeMouth, NVDetectionTypeYaw});
    start();
    warmUp();
    runner->script([](ScriptedRunner& r, const ScriptedRunner::Call& c) { return r.complete(c.motion, solidImage(1, 1, 1)); });
    feed();
    ASSERT_EQ(manager->indexOfDetection(), 1);
    recorder->clear();

    // In any action after the first, a lost face is failure 2, carrying the current type and index
    // 1.
    manager->NVLivenessSDKDetectorDidDetector(noFaceRecord(), true);
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"face", "failure"}));
    EXPECT_EQ(recorder->events("failure")[0].args, (Args{2, NVDetectionTypeMouth, 1, 0, 0, 0}));

    recorder->clear();
    auto two = faceRecord();
    two.insert(two.end(), two.begin(), two.end());
    manager->NVLivenessSDKDetectorDidDetector(two, true);
    // A second face in a later action gives only failure 2, with no face state.
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"failure"}));

    // Failure 2 leaves the run as it is: the registration stays.
    Application::sharedApplication().resignActive();
    EXPECT_EQ(recorder->events("failure").back().args[0], 4);
}

TEST_F(ManagerTest, FaceAreaOnTheScreen)
{
    configure({NVDetectionTypeBlink});
    start();
    recorder->clear();
    // x0 below 0.1 counts as 0 and ymax above 1 as 1 on the 375 x 812 screen:
    // 0.85 x 375 x 0.8 x 812 x 0.68 x 0.68 = 95744.5...
    manager->NVLivenessSDKDetectorDidDetector(faceRecord(0.4f, 0.6f, {0.05f, 0.2f, 0.85f, 1.2f}), true);
    auto faces = recorder->events("face");
    ASSERT_EQ(faces.size(), 2u);
    // The area event is state 4 and the distance event state 5, both with the area truncated to
    // 95744. Each repeats its state in the pose slot.
    EXPECT_EQ(faces[0].args, (Args{4, 95744, 4}));
    EXPECT_EQ(faces[1].args, (Args{5, 95744, 5})); // key points 0.2 apart: a span of 75 points
    EXPECT_NEAR(manager->nvFaceArea(), 95744.5, 0.1);

    // A box that is not a number gives a defined area rather than an undefined conversion.
    recorder->clear();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    manager->NVLivenessSDKDetectorDidDetector(faceRecord(0.4f, 0.6f, {nan, 0.2f, 0.8f, 0.8f}), true);
    // A NaN box edge yields area 0.
    EXPECT_EQ(recorder->events("face")[0].args, (Args{4, 0, 4}));
}

TEST_F(ManagerTest, DistanceBand)
{
    // A screen 4096 points wide makes spans of 65 and 102 points exact.
    ASSERT_TRUE(Screen::mainScreen().configure({4096, 812}, 1));
    configure({NVDetectionTypeBlink});
    start();
    struct Case {
        double span;
        bool frontal;
        std::optional<Args> distance; // state, pose
        bool standard;
    } cases[] = {
        {64.9, true, Args{2, 2}, false},  {65, true, std::nullopt, false}, {80, true, Args{5, 5}, true},
        {80, false, Args{5, 8}, true},    {102, true, std::nullopt, true}, {102.1, true, Args{1, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        recorder->clear();
        // An x gap of span / 4096 at key points 6, 7, 16 and 8, 9, 17 gives the wanted span on
        // this screen.
        manager->NVLivenessSDKDetectorDidDetector(faceRecord(0.5f, static_cast<float>(0.5 + c.span / 4096)), c.frontal);
        auto faces = recorder->events("face");
        // Below 65 points is state 2 and above 102 is state 1; strictly between them is state 5,
        // with pose 5 when frontal and 8 when not. Exactly 65 or 102 gives no distance event and
        // leaves isStandardsFace at its previous value: false after 64.9, true after 80.
        ASSERT_EQ(faces.size(), c.distance ? 2u : 1u);
        EXPECT_EQ(faces[0].args[0], 4);
        if (c.distance) {
            EXPECT_EQ(faces[1].args[0], (*c.distance)[0]);
            EXPECT_EQ(faces[1].args[2], (*c.distance)[1]);
            EXPECT_EQ(faces[1].args[1], faces[0].args[1]);
        }
        EXPECT_EQ(manager->isStandardsFace(), c.standard);
    }
}

// MARK: - Finish step

TEST_F(CloudTest, OutputTypesPutTheAntiSpoofingImageFirst)
{
    const ImageRef h1 = solidImage(200, 0, 0), h2 = solidImage(0, 200, 0);
    const ImageRef a = solidImage(0, 0, 200), b = solidImage(50, 50, 50);
    server.setDefaultReply({.status = 200, .headers = {}, .body = ombrix::test::bytes("{\"live\":true}")});
    struct Case {
        uint64_t outputType;
        std::vector<ImageRef> expected;
    } cases[] = {{NVOutputTypeSingleImg, {h1, a}}, {NVOutputTypeMultiImg, {h1, a, b}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputType);
        recorder->clear();
        configure({NVDetectionTypeBlink, NVDetectionTypeMouth});
        manager->setOutputType(c.outputType, 1);
        start();
        // Two anti-spoofing images already exist before the run's actions add theirs.
        runner->addHackImage(h1);
        runner->addHackImage(h2);
        playRun({a, b});
        ASSERT_TRUE(recorder->waitFor("success"));
        // The loading event carries the newest anti-spoofing image, h2, while the success event
        // starts with the first one, h1.
        EXPECT_EQ(recorder->events("loading")[0].images, std::vector<ImageRef>{h2});
        auto success = recorder->events("success")[0];
        EXPECT_EQ(success.images, c.expected);
        EXPECT_EQ(success.data, ombrix::test::bytes("{\"live\":true}"));
        EXPECT_EQ(success.args, Args{0}); // no video
        EXPECT_EQ(recorder->events("loading").size(), 1u);
    }
    // The cloud saw the first anti-spoofing image as JPEG at quality 0.5.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto jpeg = NVLivenessDetetorManager::compressQualityWithMaxLength(0, h1);
    ASSERT_TRUE(jpeg);
    const std::string body = requests[0].bodyText();
    EXPECT_NE(body.find(std::string(jpeg->begin(), jpeg->end()) + "\r\n--Nivora--"), std::string::npos);
}

TEST_F(CloudTest, EmptyCredentialsEndInFailureSixWithoutARequest)
{
    struct Case {
        std::optional<std::string> id, secret;
        bool refused;
    } cases[] = {{"", "s", true}, {"i", "", true}, {std::nullopt, std::nullopt, false}};
    const ImageRef h = solidImage(1, 2, 3);
    for (const auto& c : cases) {
        recorder->clear();
        configure({NVDetectionTypeYaw});
        manager->setAppId(c.id);
        manager->setAppSecret(c.secret);
        start();
        runner->addHackImage(h);
        // loadDataHack returns true when empty credentials are refused. A loading event still
        // comes before the refusal.
        EXPECT_EQ(manager->loadDataHack(h), c.refused);
        EXPECT_EQ(recorder->names().at(1), "loading");
        if (c.refused) {
            EXPECT_EQ(recorder->events("failure").at(0).args, (Args{6, 0, 0, 0, 0, 0}));
        }
    }
    // Only the absent credentials (which are not empty) reached the cloud.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(CloudTest, AnyHttpStatusIsAnAnswerAndATimeOutAnswersTimeOut)
{
    configure({NVDetectionTypeNod});
    start();
    server.setDefaultReply({.status = 500, .headers = {}, .body = ombrix::test::bytes("oops")});
    const ImageRef h = solidImage(1, 2, 3);
    // false means a request was sent. An HTTP 500 still counts as an answer, and its raw body is
    // delivered to the delegate on the main thread.
    EXPECT_FALSE(manager->loadDataHack(h));
    ASSERT_TRUE(recorder->waitFor("success"));
    EXPECT_EQ(recorder->events("success")[0].data, ombrix::test::bytes("oops"));
    EXPECT_TRUE(recorder->events("success")[0].onMain);

    recorder->clear();
    // A 0.3 s time-out against a stalled path turns into the TIME_OUT status body.
    NVNetWorkingForLiveness::setRequestTimeoutInterval(0.3);
    server.stall(NVNetWorkingForLiveness::kSelfieHackDetectPath);
    EXPECT_FALSE(manager->loadDataHack(h));
    ASSERT_TRUE(recorder->waitFor("success"));
    EXPECT_EQ(recorder->events("success")[0].data, ombrix::test::bytes("{\n  \"status\" : \"TIME_OUT\"\n}"));
}

TEST_F(CloudTest, OtherTransportFailuresEndTheRunWithTheirDescription)
{
    // Nothing listens on port 1, so the connection is refused and that error's description becomes
    // the answer's status.
    Settings::shared().set(NVLivenessSettings::kCloudEndpoint, "http://127.0.0.1:1"); // refused
    configure({NVDetectionTypeNod});
    start();
    recorder->clear();
    EXPECT_FALSE(manager->loadDataHack(solidImage(1, 2, 3)));
    ASSERT_TRUE(recorder->waitFor("success"));
    RunLoop::main().runUntilIdle();
    // A transport failure still ends in a success event carrying a status body, with no failure
    // event.
    EXPECT_EQ(recorder->names(), (std::vector<std::string>{"loading", "success"}));
    EXPECT_EQ(recorder->events("success")[0].data,
        ombrix::test::bytes("{\n  \"status\" : \"Could not connect to the server.\"\n}"));
}

TEST(ManagerAnswers, EveryOutcomeHasOneAnswer)
{
    const Data body = ombrix::test::bytes("{}");
    const Error timedOut = URLError::error(URLError::TimedOut);
    const Error offline = URLError::error(URLError::NotConnectedToInternet);
    // Builds the pretty-printed one-key JSON body the manager produces for a failed request.
    auto status = [](const std::string& text) { return "{\n  \"status\" : \"" + text + "\"\n}"; };
    struct Case {
        const char* name;
        bool success;
        std::optional<Data> body;
        std::optional<Error> error;
        std::string answer;
    } cases[] = {
        {"completed", true, body, std::nullopt, "{}"},
        {"completed with an empty body", true, Data{}, std::nullopt, ""},
        {"completed without body", true, std::nullopt, std::nullopt, status("The server returned no data.")},
        {"timed out", false, std::nullopt, timedOut, status("TIME_OUT")},
        {"offline", false, std::nullopt, offline, status("The Internet connection appears to be offline.")},
        {"refused", false, std::nullopt, URLError::error(URLError::CannotConnectToHost), status("Could not connect to the server.")},
        {"name lookup", false, std::nullopt, URLError::error(URLError::CannotFindHost),
         status("A server with the specified hostname could not be found.")},
        {"TLS", false, std::nullopt, URLError::error(URLError::SecureConnectionFailed),
         status("An SSL error has occurred and a secure connection to the server cannot be made.")},
        {"redirect refused", false, std::nullopt, URLError::error(URLError::RedirectRefused),
         status(URLError::description(URLError::RedirectRefused))},
        // The time-out is known by its code; any other error passes its own description on.
        {"other code, time-out text", false, std::nullopt,
         Error{URLError::kDomain, URLError::Cancelled, "The request timed out."}, status("The request timed out.")},
        {"time-out code of another domain", false, std::nullopt, Error{"NSCocoaErrorDomain", -1001, "x"}, status("x")},
        {"failure without error", false, body, std::nullopt, status("unknown error")},
    };
    // A completed request passes its body through unchanged, even an empty one. A missing body, an
    // error, or a failure with no error each map to one status text; only URLError's time-out code
    // becomes TIME_OUT.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Data answer = NVLivenessDetetorManager::antiSpoofAnswer(c.success, c.body, c.error);
        EXPECT_EQ(std::string(answer.begin(), answer.end()), c.answer);
    }
}

TEST_F(CloudTest, StartDuringTheCloudCheckNeitherWaitsNorLosesTheResult)
{
    auto frames = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
    // The stall holds the cloud request open, so the frame queue stays inside the finish step.
    server.stall(NVNetWorkingForLiveness::kSelfieHackDetectPath);
    configure({NVDetectionTypeYaw});
    manager->setOutputType(NVOutputTypeMultiImg, 1);
    start();
    const ImageRef image = solidImage(7, 7, 7);
    std::atomic<bool> frameDone{false};
    frames->async([&] {
        warmUp();
        runner->script([image](ScriptedRunner& r, const ScriptedRunner::Call& c) { return r.complete(c.motion, image); });
        feed();
        frameDone = true;
    });
    ASSERT_TRUE(server.waitForRequests(1));
    // The frame queue now waits for the cloud; a new run starts at once all the same.
    manager->startDetection();
    EXPECT_FALSE(frameDone.load());
    EXPECT_TRUE(manager->bufferImageArrM().empty());
    server.release(NVNetWorkingForLiveness::kSelfieHackDetectPath);
    ASSERT_TRUE(recorder->waitFor("success"));
    // The old run's images, although the new run emptied the manager's array.
    EXPECT_EQ(recorder->events("success")[0].images, (std::vector<ImageRef>{image, image}));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return frameDone.load(); }));
    // Waits for the frame queue to finish before the local captures go out of scope.
    frames->sync([] {});
}

TEST_F(CloudTest, ACancelAnywhereInTheFinishStepLetsNothingLeaveOrArrive)
{
    // The last action completes on the frame queue while the main thread cancels at one point
    // of the finish step. From then on no cloud request may start, one under way is called off
    // (the frame queue does not wait for the cloud's answer), and nothing but the cancel event
    // reaches the delegate, not even an answer that was already posted.
    enum class Point { InTheRunner, AtTheLoadingEvent, WhileTheRequestIsOut, AnswerPostedNotRun };
    struct Case {
        const char* name;
        Point point;
        size_t requests;
        std::vector<std::string> events;
    } cases[] = {
        {"the last action's frame is in the runner", Point::InTheRunner, 0, {"cancel"}},
        {"the loading event, before the request", Point::AtTheLoadingEvent, 0, {"loading", "cancel"}},
        {"the request is out", Point::WhileTheRequestIsOut, 1, {"loading", "cancel"}},
        {"the answer is posted, its event not run", Point::AnswerPostedNotRun, 1, {"loading", "cancel"}},
    };
    // Polls without running the main queue, so that what the manager posts there stays queued.
    auto waitWithoutTheMainLoop = [](const std::function<bool()>& done) {
        // Checks every 10 ms for up to 10 s.
        for (int i = 0; i < 1000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    const std::string answer = "{\"live\":true}";
    server.setDefaultReply({.status = 200, .headers = {}, .body = ombrix::test::bytes(answer)});
    auto frames = DispatchQueue::create("LIVENESS_BUFFER_QUEUE");
    const std::string path = NVNetWorkingForLiveness::kSelfieHackDetectPath;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t requestsBefore = server.requestCount();
        if (c.point == Point::WhileTheRequestIsOut) {
            server.stall(path);
        }
        configure({NVDetectionTypeMouth});
        start();
        runner->addHackImage(solidImage(3, 3, 3));
        recorder->clear();

        auto reached = std::make_shared<DispatchSemaphore>(0);
        auto go = std::make_shared<DispatchSemaphore>(0);
        // pause tells the main thread it has reached its point and then blocks until the main
        // thread has cancelled, so the cancel always lands at exactly that point.
        auto pause = [reached, go] {
            reached->signal();
            go->wait();
        };
        // Only the loading-event case pauses inside the delegate callback.
        recorder->onLoading = c.point == Point::AtTheLoadingEvent ? std::function<void()>(pause) : nullptr;
        auto frameDone = std::make_shared<std::atomic<bool>>(false);
        const ImageRef image = solidImage(4, 4, 4);
        const bool inRunner = c.point == Point::InTheRunner;
        // The task captures the shared pointers by value, so the semaphores and flag outlive this
        // loop iteration.
        frames->async([this, frameDone, image, inRunner, pause] {
            warmUp();
            runner->script([image, inRunner, pause](ScriptedRunner& r, const ScriptedRunner::Call& call) {
                if (inRunner) {
                    pause();
                }
                return r.complete(call.motion, image);
            });
            feed();
            frameDone->store(true);
        });

        switch (c.point) {
        case Point::InTheRunner:
        case Point::AtTheLoadingEvent:
            ASSERT_TRUE(reached->wait(10.0));
            manager->cancelDetection();
            go->signal();
            break;
        case Point::WhileTheRequestIsOut:
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 1));
            manager->cancelDetection();
            break;
        // Because the main loop is not run, the posted answer stays queued when the cancel
        // arrives, and that queued answer must then be dropped.
        case Point::AnswerPostedNotRun:
            // The frame ends once the answer is posted to this (main) thread's queue.
            ASSERT_TRUE(waitWithoutTheMainLoop([&] { return frameDone->load(); }));
            manager->cancelDetection();
            break;
        }
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return frameDone->load(); }, 5.0))
            << "the frame queue still waits for the cloud";
        // Releasing a path that was never stalled does no harm, and after this release the next
        // case starts with the path open.
        server.release(path);
        frames->sync([] {});
        RunLoop::main().runUntilIdle();
        // A request is counted only when the cancel came after it left.
        EXPECT_EQ(server.requestCount() - requestsBefore, c.requests);
        EXPECT_EQ(recorder->names(), c.events);
        recorder->onLoading = nullptr;
    }

    // A run started after the cancels is finished and heard as usual.
    recorder->clear();
    configure({NVDetectionTypeMouth});
    start();
    // playRun runs on the frame queue, as the real frames do.
    frames->sync([this] { playRun({solidImage(6, 6, 6)}); });
    ASSERT_TRUE(recorder->waitFor("success"));
    EXPECT_EQ(recorder->events("success")[0].data, ombrix::test::bytes(answer));
}

TEST_F(CloudTest, OnlyStatusTwoFinishes)
{
    configure({NVDetectionTypeNod});
    start();
    recorder->clear();
    // Statuses 1 and 3 neither post an event nor send a request.
    manager->transitionToStatus(1); // not the finish status
    manager->transitionToStatus(3);
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

// MARK: - Images

TEST(ManagerImages, JPEGAndBitmapConversions)
{
    // Blue, green, red bytes become an opaque RGBA image.
    const uint8_t bgr[] = {10, 20, 30, 40, 50, 60};
    // The bytes are read as blue, green, red, so pixel {10, 20, 30} becomes RGBA {30, 20, 10,
    // 255}.
    auto image = NVLivenessDetetorManager::imageFromCharRef(bgr, 2, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels(), (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));

    auto rgba = NVLivenessDetetorManager::convertUIImageToBitmapRGBA8(image);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(std::vector<uint8_t>(rgba.get(), rgba.get() + 8), image->pixels());
    auto context = NVLivenessDetetorManager::newBitmapRGBA8ContextFromImage(image);
    ASSERT_TRUE(context);
    // Two pixels x 4 bytes gives 8 bytes per row, with no padding.
    EXPECT_EQ(context->bytesPerRow(), 8u);

    {
        Log::Capture capture;
        // A null image gives no bitmap and logs that no context was made.
        EXPECT_EQ(NVLivenessDetetorManager::convertUIImageToBitmapRGBA8(nullptr), nullptr);
        EXPECT_EQ(capture.text(), "Bitmap context not created\n");
    }

    auto jpeg = NVLivenessDetetorManager::compressQualityWithMaxLength(0, solidImage(100, 150, 200, 16));
    ASSERT_TRUE(jpeg);
    // The first argument does not change the output here: the JPEG equals the platform encoding at
    // quality 0.5.
    EXPECT_EQ(jpeg, JPEGRepresentation(solidImage(100, 150, 200, 16), 0.5));
    auto decoded = ImageIO::decode(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 16);
    // A null image gives no JPEG data.
    EXPECT_FALSE(NVLivenessDetetorManager::compressQualityWithMaxLength(0, nullptr));
}
