/*
 * Builds and runs a GStreamer pipeline that turns camera or test-pattern video into packed BGRA
 * pixel buffers for a FrameHandler. start() creates a State that it shares with the streaming
 * thread. The appsink's new-sample callback copies and timestamps each frame and calls the handler
 * under the State's mutex, while a synchronous bus handler records errors. stop() sets the
 * stopping flag, then takes the pipeline to NULL, and only then releases the State, because both
 * callbacks hold a raw pointer to it.
 */
#include "Platform/Media/GStreamerFrameSource.hpp"

#include "Platform/Foundation/Log.hpp"
#include "Platform/Media/GStreamer.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace ombrix {

namespace {

constexpr CMTimeScale kNanosecondTimescale = 1000000000;
// How long start() waits for the pipeline to play.
constexpr GstClockTime kStartTimeout = 5 * GST_SECOND;

} // namespace

// Lives behind a shared_ptr held by the source while it runs; the appsink callback and the bus
// handler get its raw address, so it must outlive every callback GStreamer can still make.
struct GStreamerFrameSource::State {
    GstElement* pipeline = nullptr; // owned; touched by start() and stop() only

    std::mutex mutex;
    bool stopping = false; // guarded by mutex
    FrameHandler handler;  // called under mutex
    std::string lastError; // guarded by mutex

    ~State()
    {
        if (pipeline)
            gst_object_unref(pipeline);
    }
};

namespace {

// Copies one appsink sample into a packed BGRA pixel buffer; null when the sample is not the
// BGRA video it was asked for.
CVPixelBufferRef pixelBufferFromSample(GstSample* sample)
{
    // Any missing part, or caps other than BGRA video, yields null, and onNewSample then hands
    // nothing over for that sample.
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA)
        return nullptr;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return nullptr;
    const size_t width = static_cast<size_t>(GST_VIDEO_FRAME_WIDTH(&frame));
    const size_t height = static_cast<size_t>(GST_VIDEO_FRAME_HEIGHT(&frame));
    const size_t srcStride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    CVPixelBufferRef out = CVPixelBuffer::create(width, height);
    // GStreamer rows may be padded past width x 4 bytes, so each row is copied on its own into the
    // output's row pitch; a stride shorter than one packed row drops the frame.
    if (out && src && srcStride >= width * 4) {
        CVPixelBufferLockBaseAddress(out, 0);
        auto* dst = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(out));
        for (size_t y = 0; y < height; ++y)
            std::memcpy(dst + y * out->bytesPerRow(), src + y * srcStride, width * 4);
        CVPixelBufferUnlockBaseAddress(out, 0);
    } else {
        out = nullptr;
    }
    gst_video_frame_unmap(&frame);
    return out;
}

// Converts the buffer PTS to running time within its TIME segment, so timestamps count from when
// the pipeline started playing. It falls back to the raw PTS when the conversion gives no valid
// time, and returns an invalid CMTime when the buffer has no PTS.
CMTime timestampOfSample(GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return kCMTimeInvalid;
    guint64 time = GST_BUFFER_PTS(buffer);
    if (segment && segment->format == GST_FORMAT_TIME) {
        const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, time);
        if (GST_CLOCK_TIME_IS_VALID(running))
            time = running;
    }
    return CMTimeMake(static_cast<CMTimeValue>(time), kNanosecondTimescale);
}

// The streaming thread's only work: take the newest frame, copy it, hand it over.
GstFlowReturn onNewSample(GstAppSink* sink, gpointer data)
{
    auto* state = static_cast<GStreamerFrameSource::State*>(data);
    // The sample is pulled even while stopping, so appsink's queue of one buffer keeps draining;
    // it is unreferenced on every path below.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    bool stopping;
    {
        std::lock_guard lock(state->mutex);
        // The flag is read first so that no frame is copied once stopping; the copy runs outside
        // the lock, so stop() does not wait for it.
        stopping = state->stopping;
    }
    if (!stopping) {
        CVPixelBufferRef frame = pixelBufferFromSample(sample);
        const CMTime timestamp = timestampOfSample(sample);
        std::lock_guard lock(state->mutex);
        // The flag is checked again under the lock because stop() may have set it during the copy.
        // Holding the lock across the handler call is what makes stop() wait for a call in
        // progress.
        if (frame && !state->stopping)
            state->handler(frame, timestamp);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Serves the bus on the posting thread: errors are kept and logged, every message is dropped
// (nobody pops this bus, so nothing may pile up on it).
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    // Only ERROR messages are kept; start() prints lastError when the pipeline fails to reach
    // PLAYING.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        OB_NSLOG("Camera pipeline error: %s", text.c_str());
        auto* state = static_cast<GStreamerFrameSource::State*>(data);
        std::lock_guard lock(state->mutex);
        state->lastError = text;
    }
    // Returning GST_BUS_DROP frees the message here, so every other message type is discarded as
    // well.
    return GST_BUS_DROP;
}

// The returned element is a floating reference; adding it to a bin takes it over.
GstElement* makeElement(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        OB_NSLOG("GStreamer element missing: %s", factory);
    return element;
}

} // namespace

GStreamerFrameSource::GStreamerFrameSource(Kind kind, std::string devicePath, int pattern)
    : kind_(kind)
    , devicePath_(std::move(devicePath))
    , pattern_(pattern)
{
}

std::unique_ptr<GStreamerFrameSource> GStreamerFrameSource::camera(std::string devicePath)
{
    return std::unique_ptr<GStreamerFrameSource>(new GStreamerFrameSource(Kind::Camera, std::move(devicePath), 0));
}

std::unique_ptr<GStreamerFrameSource> GStreamerFrameSource::testPattern(int pattern)
{
    return std::unique_ptr<GStreamerFrameSource>(new GStreamerFrameSource(Kind::TestPattern, {}, pattern));
}

GStreamerFrameSource::~GStreamerFrameSource()
{
    stop();
}

bool GStreamerFrameSource::start(const FrameRequest& request, FrameHandler handler)
{
    // Tears down any running pipeline first, so a restart never leaves two pipelines feeding the
    // handler; the early returns below then leave the source stopped.
    stop();
    if (!handler || request.width <= 0 || request.height <= 0 || !GStreamer::initialize())
        return false;

    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->pipeline = gst_pipeline_new("ombrix-camera");
    GstElement* source = makeElement(kind_ == Kind::Camera ? "v4l2src" : "videotestsrc");
    GstElement* convert = makeElement("videoconvert");
    GstElement* scale = makeElement("videoscale");
    GstElement* rate = makeElement("videorate");
    GstElement* filter = makeElement("capsfilter");
    GstElement* sink = makeElement("appsink");
    GstElement* elements[] = {source, convert, scale, rate, filter, sink};
    // Every element is created before any is checked, so a single missing plugin logs every name
    // that is missing.
    bool complete = state->pipeline != nullptr;
    for (GstElement* element : elements) {
        if (!element)
            complete = false;
    }
    if (!complete) {
        for (GstElement* element : elements) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        return false;
    }

    if (kind_ == Kind::Camera)
        g_object_set(source, "device", devicePath_.c_str(), nullptr);
    else
        g_object_set(source, "is-live", TRUE, "pattern", pattern_, nullptr);

    // The frame rate of the configured frame duration (value / timescale seconds per frame).
    gint rateNumerator = 30;
    gint rateDenominator = 1;
    // The rate is the inverse of the duration: CMTimeMake(1, 30) gives 30/1 and CMTimeMake(1001,
    // 30000) gives 30000/1001. A non-numeric duration, or a value that is zero or does not fit in
    // a gint, keeps 30/1.
    if (CMTimeIsNumeric(request.frameDuration) && request.frameDuration.value > 0
        && request.frameDuration.value <= G_MAXINT) {
        rateNumerator = request.frameDuration.timescale;
        rateDenominator = static_cast<gint>(request.frameDuration.value);
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
        request.width, "height", G_TYPE_INT, request.height, "framerate", GST_TYPE_FRACTION, rateNumerator,
        rateDenominator, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);

    // With drop and max-buffers 1 only the newest frame waits when the handler falls behind; with
    // sync off, frames are handed over as they arrive rather than at clock time.
    g_object_set(sink, "drop", TRUE, "max-buffers", 1u, "sync", FALSE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks {};
    callbacks.new_sample = onNewSample;
    // The state outlives the pipeline (the pipeline is released in ~State), so no notify is needed.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, state.get(), nullptr);

    // The bin takes over the floating references, so from here on releasing the pipeline releases
    // every element, including when linking fails below.
    gst_bin_add_many(GST_BIN(state->pipeline), source, convert, scale, rate, filter, sink, nullptr);
    if (!gst_element_link_many(source, convert, scale, rate, filter, sink, nullptr)) {
        OB_NSLOG("Camera pipeline could not be linked");
        return false;
    }
    GstBus* bus = gst_element_get_bus(state->pipeline);
    // The sync handler runs on whatever thread posts a message, so errors reach lastError while
    // start() is still blocked waiting below.
    gst_bus_set_sync_handler(bus, onBusMessage, state.get(), nullptr);
    gst_object_unref(bus);

    // A live source usually answers NO_PREROLL, which counts as started. ASYNC is waited for up to
    // kStartTimeout, and an answer still ASYNC after that is treated as a failure.
    GstStateChangeReturn result = gst_element_set_state(state->pipeline, GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(state->pipeline, nullptr, nullptr, kStartTimeout);
    if (result == GST_STATE_CHANGE_FAILURE || result == GST_STATE_CHANGE_ASYNC) {
        {
            std::lock_guard lock(state->mutex);
            // Setting the flag before going to NULL makes any sample that arrives during the
            // shutdown pass through without reaching the handler.
            state->stopping = true;
            OB_NSLOG("Camera pipeline did not start%s%s", state->lastError.empty() ? "" : ": ",
                state->lastError.c_str());
        }
        gst_element_set_state(state->pipeline, GST_STATE_NULL);
        return false;
    }
    // state_ is set only on success, so after a failed start stop() finds nothing to do.
    state_ = std::move(state);
    return true;
}

void GStreamerFrameSource::stop()
{
    if (!state_)
        return;
    {
        // Waits for a handler call in progress; the callbacks that GStreamer still runs until
        // the pipeline reaches NULL find the flag and hand nothing over.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    // Going to NULL waits for the streaming thread; only after that may reset() destroy the State
    // (and unref the pipeline), since callbacks still use its raw pointer until then.
    gst_element_set_state(state_->pipeline, GST_STATE_NULL);
    state_.reset();
}

} // namespace ombrix
