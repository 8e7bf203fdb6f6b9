#include "Platform/Media/AudioPlayer.hpp"

#include "Platform/Foundation/Log.hpp"
#include "Platform/Media/GStreamer.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace ombrix {

namespace {

constexpr const char* kAudioErrorDomain = "OmbrixAudioErrorDomain";
constexpr long kAudioErrorUndecodable = 1954115647; // the platform's "unsupported file type" code
// The factory waits for a file's decoding as long as it goes on (the size limit below ends it):
// it gives up only when no decoded sound has come for this long, a hang rather than a slow
// machine. The output gets as long to take the first piece of the sound.
constexpr GstClockTime kDecodeStallTimeout = 30 * GST_SECOND;
constexpr GstClockTime kDecodeProgressCheck = GST_SECOND / 4;
constexpr GstClockTime kSettleTimeout = 30 * GST_SECOND;
// The most decoded sound one player holds: about ten minutes of 44.1 kHz stereo.
constexpr size_t kMaxDecodedBytes = size_t {100} << 20;
// The sound goes to the output in pieces of 1/50 s, one at a time.
constexpr int kPiecesPerSecond = 50;
// Native-endian signed 16-bit samples, interleaved: what the decoder makes and the output takes.
constexpr const char* kSampleCaps = "audio/x-raw,format=" GST_AUDIO_NE(S16) ",layout=interleaved";

AudioSinkKind defaultSinkKind()
{
    const char* env = std::getenv("OMBRIX_AUDIO_SINK");
    return env && std::strcmp(env, "fake") == 0 ? AudioSinkKind::Fake : AudioSinkKind::System;
}

std::atomic<AudioSinkKind>& sinkSetting()
{
    static std::atomic<AudioSinkKind> kind {defaultSinkKind()};
    return kind;
}

double seconds(gint64 nanoseconds)
{
    return static_cast<double>(nanoseconds) / GST_SECOND;
}

// A whole sound, decoded.
struct Pcm {
    std::string caps; // as the decoder gave them (rate, channels, their positions)
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples; // interleaved

    uint64_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
    GstClockTime timeOfFrame(uint64_t frame) const
    {
        return gst_util_uint64_scale(frame, GST_SECOND, static_cast<guint64>(rate));
    }
};

} // namespace

// The player's sound and its output pipeline. The pipeline has no part that is chosen or
// reconfigured while it runs:
//
//   appsrc (the decoded sound, from memory) ! audioconvert ! audioresample ! volume ! sink
//
// The file is decoded once, whole, by the factory; a repeat is the same samples fed again, with
// times that go on from the previous play, so the output hears one unbroken stream. The threads
// that GStreamer runs in this pipeline call back into the player only to take the next piece of
// sound (the source's need-data) and to count what reached the output (the sink's probe and
// handoff); those calls take `mutex` for a moment and nothing else of ours, and the main thread
// never holds `mutex` while it calls into GStreamer. So stopping or dropping the pipeline from
// the main thread (READY, NULL) waits only for a streaming thread to finish its current piece,
// never for anything that waits on the main thread.
struct AudioPlayer::State {
    std::string path;
    Pcm pcm;                        // set by the factory, then only read
    GstElement* pipeline = nullptr; // owned
    GstElement* volumeElement = nullptr; // the pipeline's
    GSource* busWatch = nullptr;    // owned; attached to the default main context
    double duration = 0;              // set by the factory
    bool broken = false;              // main thread only
    bool stopped = true;              // main thread only: READY, the feed not started
    double resumeAt = 0;              // main thread only: where play() starts while stopped
    uint64_t startFrame = 0;          // main thread only: the frame of the sound at time 0 of the feed

    mutable std::mutex mutex;
    float volume = 1.0f;   // guarded by mutex
    int numberOfLoops = 0; // guarded by mutex
    int loopsQueued = 0;   // guarded by mutex: repeats fed to the output since the last reset
    int loopsPlayed = 0;   // guarded by mutex: repeats whose sound has reached the output
    bool playing = false;  // guarded by mutex
    // The feed, guarded by mutex: the source's streaming thread advances it; the main thread
    // sets it while the pipeline is stopped.
    uint64_t nextFrame = 0;                // of the sound
    uint64_t fedFrames = 0;                // since the feed began: the next piece's time
    bool fedAll = false;                   // end of stream sent
    std::deque<GstClockTime> repeatStarts; // feed times of repeats not yet at the output
    // What reached the output (the sink pad's probe and the fakesink's handoff), guarded by mutex.
    GstSegment segment {};
    GstClockTime lastEnd = GST_CLOCK_TIME_NONE;
    double outputSeconds = 0;
    double longestGap = 0;

    State();
    ~State();

    AudioPlayback playback() const
    {
        std::lock_guard lock(mutex);
        return AudioPlayback {path, volume, numberOfLoops, loopsPlayed, playing, outputSeconds, longestGap};
    }
    void resetLoops()
    {
        std::lock_guard lock(mutex);
        loopsQueued = 0;
        loopsPlayed = 0;
    }
    // Main thread, pipeline stopped: the next feed starts at `frame` of the sound, a new stretch
    // of sound at the output.
    void resetFeed(uint64_t frame)
    {
        startFrame = std::min(frame, pcm.frames());
        std::lock_guard lock(mutex);
        nextFrame = startFrame;
        fedFrames = 0;
        fedAll = false;
        repeatStarts.clear();
        lastEnd = GST_CLOCK_TIME_NONE;
    }
};

namespace {

// Process-wide list of live players. Never destroyed: a player that a host keeps in a global
// may be destroyed after every other static object.
struct Registry {
    std::mutex mutex;
    std::vector<AudioPlayer::State*> states; // guarded by mutex
};

Registry& registry()
{
    static auto* registry = new Registry;
    return *registry;
}

// Frame of the sound at `time` seconds from its start.
uint64_t frameAt(const AudioPlayer::State& state, double time)
{
    return static_cast<uint64_t>(std::llround(std::max(time, 0.0) * state.pcm.rate));
}

// Source's streaming thread, when it has no sound left to hand on: the next piece of the sound,
// the start of a repeat while repeats are due, or the end of the stream. Never blocks.
void onNeedData(GstAppSrc* source, guint, gpointer data)
{
    auto* state = static_cast<AudioPlayer::State*>(data);
    const Pcm& pcm = state->pcm;
    const uint64_t total = pcm.frames();
    GstBuffer* buffer = nullptr;
    {
        std::lock_guard lock(state->mutex);
        if (state->fedAll)
            return;
        if (state->nextFrame >= total) {
            const bool again = state->numberOfLoops < 0 || state->loopsQueued < state->numberOfLoops;
            if (!again) {
                state->fedAll = true;
            } else {
                ++state->loopsQueued;
                state->nextFrame = 0;
                state->repeatStarts.push_back(pcm.timeOfFrame(state->fedFrames));
            }
        }
        if (!state->fedAll) {
            const uint64_t piece = std::max<uint64_t>(64, static_cast<uint64_t>(pcm.rate / kPiecesPerSecond));
            const uint64_t count = std::min(piece, total - state->nextFrame);
            const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(pcm.channels) * sizeof(int16_t);
            buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
            gst_buffer_fill(buffer, 0, pcm.samples.data() + state->nextFrame * static_cast<uint64_t>(pcm.channels), bytes);
            const GstClockTime time = pcm.timeOfFrame(state->fedFrames);
            GST_BUFFER_PTS(buffer) = time;
            GST_BUFFER_DURATION(buffer) = pcm.timeOfFrame(state->fedFrames + count) - time;
            state->nextFrame += count;
            state->fedFrames += count;
        }
    }
    // The source queues without limit (block is off), so neither call waits.
    if (buffer)
        gst_app_src_push_buffer(source, buffer);
    else
        gst_app_src_end_of_stream(source);
}

// Streaming thread, at the output's pad: counts the repeats whose sound arrives, and keeps the
// output's segment so that rendered sound can be placed in running time; a flush starts a new
// stretch of sound.
GstPadProbeReturn onSinkData(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* state = static_cast<AudioPlayer::State*>(data);
    std::lock_guard lock(state->mutex);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
            // Resampling may move a time by a fraction of a sample.
            const GstClockTime end = GST_BUFFER_PTS(buffer) + GST_MSECOND;
            while (!state->repeatStarts.empty() && state->repeatStarts.front() <= end) {
                state->repeatStarts.pop_front();
                if (state->loopsPlayed < state->loopsQueued)
                    ++state->loopsPlayed;
            }
        }
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
            gst_event_copy_segment(event, &state->segment);
        else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
            state->lastEnd = GST_CLOCK_TIME_NONE;
    }
    return GST_PAD_PROBE_OK;
}

// Streaming thread, as the synchronised fakesink renders a buffer (at its time): measures the
// sound that was played and the holes between its stretches.
void onRendered(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
{
    auto* state = static_cast<AudioPlayer::State*>(data);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer))
        return;
    std::lock_guard lock(state->mutex);
    if (state->segment.format != GST_FORMAT_TIME)
        return;
    const guint64 start = gst_segment_to_running_time(&state->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (!GST_CLOCK_TIME_IS_VALID(start))
        return;
    if (GST_CLOCK_TIME_IS_VALID(state->lastEnd) && start > state->lastEnd)
        state->longestGap = std::max(state->longestGap, seconds(static_cast<gint64>(start - state->lastEnd)));
    state->lastEnd = start + GST_BUFFER_DURATION(buffer);
    state->outputSeconds += seconds(static_cast<gint64>(GST_BUFFER_DURATION(buffer)));
}

GstElement* makeSink(AudioSinkKind kind)
{
    if (kind == AudioSinkKind::Fake) {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (sink)
            g_object_set(sink, "sync", TRUE, nullptr);
        return sink;
    }
    return gst_element_factory_make("autoaudiosink", nullptr);
}

// The first error waiting on the bus, or the empty string. Empties the bus.
std::string popError(GstElement* pipeline)
{
    std::string text;
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* message = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && text.empty()) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            text = error ? error->message : "unknown error";
            g_clear_error(&error);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

// Collects the decoder's output (the decoding pipeline's streaming thread).
struct Decoding {
    std::mutex mutex;
    Pcm pcm;              // guarded by mutex
    bool tooLong = false; // guarded by mutex
    bool changed = false; // guarded by mutex: the format changed halfway
    uint64_t pieces = 0;  // guarded by mutex: samples taken so far, the decoding's progress
};

GstFlowReturn onDecodedSample(GstAppSink* sink, gpointer data)
{
    auto* decoding = static_cast<Decoding*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    {
        std::lock_guard lock(decoding->mutex);
        ++decoding->pieces;
    }
    GstFlowReturn result = GST_FLOW_OK;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstAudioInfo info;
    GstMapInfo map;
    if (caps && buffer && gst_audio_info_from_caps(&info, caps) && GST_AUDIO_INFO_CHANNELS(&info) > 0
        && GST_AUDIO_INFO_RATE(&info) > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::lock_guard lock(decoding->mutex);
        Pcm& pcm = decoding->pcm;
        if (pcm.rate == 0) {
            gchar* text = gst_caps_to_string(caps);
            pcm.caps = text ? text : "";
            g_free(text);
            pcm.rate = GST_AUDIO_INFO_RATE(&info);
            pcm.channels = GST_AUDIO_INFO_CHANNELS(&info);
        }
        const size_t frameBytes = static_cast<size_t>(pcm.channels) * sizeof(int16_t);
        if (pcm.rate != GST_AUDIO_INFO_RATE(&info) || pcm.channels != GST_AUDIO_INFO_CHANNELS(&info)) {
            decoding->changed = true;
            result = GST_FLOW_ERROR;
        } else if (pcm.samples.size() * sizeof(int16_t) + map.size > kMaxDecodedBytes) {
            decoding->tooLong = true;
            result = GST_FLOW_ERROR;
        } else {
            const size_t count = map.size / frameBytes * static_cast<size_t>(pcm.channels);
            const auto* samples = reinterpret_cast<const int16_t*>(map.data);
            pcm.samples.insert(pcm.samples.end(), samples, samples + count);
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return result;
}

// Decoding pipeline's streaming thread: the decoder found a stream; the first sound is decoded.
void onDecodedPad(GstElement*, GstPad* pad, gpointer data)
{
    auto* convert = static_cast<GstElement*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool audio = caps && !gst_caps_is_empty(caps)
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
    if (caps)
        gst_caps_unref(caps);
    if (!audio)
        return;
    GstPad* target = gst_element_get_static_pad(convert, "sink");
    if (target && !gst_pad_is_linked(target))
        gst_pad_link(pad, target);
    if (target)
        gst_object_unref(target);
}

// A new pipeline (owned by the caller) to hold `parts`, when every one of them could be made;
// otherwise what was made is released and the result is null.
GstElement* pipelineOf(const char* name, std::initializer_list<GstElement*> parts)
{
    GstElement* pipeline = gst_pipeline_new(name);
    if (pipeline && std::none_of(parts.begin(), parts.end(), [](GstElement* e) { return !e; }))
        return GST_ELEMENT(gst_object_ref_sink(pipeline));
    for (GstElement* element : parts)
        if (element)
            gst_object_unref(gst_object_ref_sink(element));
    if (pipeline)
        gst_object_unref(gst_object_ref_sink(pipeline));
    return nullptr;
}

// Decodes the whole file into memory, whatever its format (by its content). False and the
// reason in `why` when it holds no sound that can be decoded.
bool decodeFile(const std::string& path, Pcm& pcm, std::string& why)
{
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstElement* pipeline = pipelineOf("ombrix-audio-decode", {source, decode, convert, sink});
    if (!pipeline) {
        why = "GStreamer's decoders are missing";
        return false;
    }
    Decoding decoding;
    g_object_set(source, "location", path.c_str(), nullptr);
    GstCaps* caps = gst_caps_from_string(kSampleCaps);
    g_object_set(sink, "caps", caps, "sync", FALSE, "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks {};
    callbacks.new_sample = onDecodedSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &decoding, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, sink, nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(onDecodedPad), convert);

    std::string error;
    bool ended = false;
    if (!gst_element_link(source, decode) || !gst_element_link(convert, sink)) {
        error = "the decoder could not be linked";
    } else if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = popError(pipeline);
    } else {
        GstBus* bus = gst_element_get_bus(pipeline);
        const auto progress = [&decoding] {
            std::lock_guard lock(decoding.mutex);
            return decoding.pieces;
        };
        GstMessage* message = nullptr;
        uint64_t seen = progress();
        GstClockTime stalled = 0;
        while (!message && stalled < kDecodeStallTimeout) {
            message = gst_bus_timed_pop_filtered(bus, kDecodeProgressCheck,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
            const uint64_t now = progress();
            stalled = now != seen ? 0 : stalled + kDecodeProgressCheck;
            seen = now;
        }
        gst_object_unref(bus);
        if (!message) {
            error = "decoding stopped making progress";
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* gerror = nullptr;
            gst_message_parse_error(message, &gerror, nullptr);
            error = gerror ? gerror->message : "unknown error";
            g_clear_error(&gerror);
        } else {
            ended = true;
        }
        if (message)
            gst_message_unref(message);
    }
    // After the end of the stream every streaming thread has finished its work; after an error
    // or a timeout they only stop, and our callbacks above wait on nothing of this thread.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    std::lock_guard lock(decoding.mutex);
    if (decoding.tooLong)
        why = "the sound is too long to be held in memory";
    else if (decoding.changed)
        why = "the sound changes its format halfway";
    else if (!ended)
        why = !error.empty() ? error : "no sound in the file";
    else if (decoding.pcm.frames() == 0)
        why = "no sound in the file";
    if (!why.empty())
        return false;
    pcm = std::move(decoding.pcm);
    return true;
}

// The output pipeline for a decoded sound, checked by taking the first piece of the sound at the
// output (paused), then stopped. Null and the reason in `why` when the output cannot take it.
bool makeOutput(AudioPlayer::State& state, AudioSinkKind kind, std::string& why)
{
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    GstElement* sink = makeSink(kind);
    GstElement* pipeline = pipelineOf("ombrix-audio", {source, convert, resample, volume, sink});
    if (!pipeline) {
        why = "GStreamer's audio elements or audio output are missing";
        return false;
    }
    state.pipeline = pipeline; // from here on ~State stops and releases it
    state.volumeElement = volume;
    gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, volume, sink, nullptr);
    if (!gst_element_link_many(source, convert, resample, volume, sink, nullptr)) {
        why = "the audio output could not be linked";
        return false;
    }

    GstCaps* caps = gst_caps_from_string(state.pcm.caps.c_str());
    if (!caps) {
        why = "the decoded sound has no usable format";
        return false;
    }
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE,
                 "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks {};
    callbacks.need_data = onNeedData;
    // The state outlives the pipeline (~State stops it before anything else goes).
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, &state, nullptr);
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          onSinkData, &state, nullptr);
        gst_object_unref(pad);
    }
    if (kind == AudioSinkKind::Fake) {
        g_object_set(sink, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(onRendered), &state);
    }

    state.resetFeed(0);
    GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(pipeline, nullptr, nullptr, kSettleTimeout);
    gst_element_set_state(pipeline, GST_STATE_READY);
    const std::string error = popError(pipeline);
    if (result == GST_STATE_CHANGE_FAILURE || result == GST_STATE_CHANGE_ASYNC || !error.empty()) {
        why = !error.empty() ? error : "the audio output did not take the sound";
        return false;
    }
    return true;
}

} // namespace

AudioPlayer::State::State()
{
    gst_segment_init(&segment, GST_FORMAT_UNDEFINED);
}

AudioPlayer::State::~State()
{
    {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        std::erase(all.states, this);
    }
    if (busWatch) {
        g_source_destroy(busWatch);
        g_source_unref(busWatch);
    }
    if (pipeline) {
        // Waits for the streaming threads to finish the piece they are on; they wait on nothing
        // of the caller's (see above).
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

void AudioPlayer::setSinkKind(AudioSinkKind kind)
{
    sinkSetting() = kind;
}

AudioSinkKind AudioPlayer::sinkKind()
{
    return sinkSetting();
}

std::vector<AudioPlayback> AudioPlayer::playbacks()
{
    Registry& live = registry();
    std::lock_guard lock(live.mutex);
    std::vector<AudioPlayback> all;
    for (const State* state : live.states)
        all.push_back(state->playback());
    return all;
}

std::shared_ptr<AudioPlayer> AudioPlayer::initWithContentsOfURL(const std::string& url, Error* error)
{
    std::string path = url;
    if (url.rfind("file:", 0) == 0) {
        gchar* local = g_filename_from_uri(url.c_str(), nullptr, nullptr);
        path = local ? local : "";
        g_free(local);
    } else if (url.find("://") != std::string::npos) {
        fail(error, {kAudioErrorDomain, kAudioErrorUndecodable, "Only local files can be played: " + url});
        return nullptr;
    }
    std::error_code fsError;
    if (path.empty() || !std::filesystem::is_regular_file(path, fsError)) {
        fail(error, {NSCocoaErrorDomain, CocoaError::FileReadNoSuchFile, "No such sound file: " + url});
        return nullptr;
    }
    if (!GStreamer::initialize()) {
        fail(error, {kAudioErrorDomain, kAudioErrorUndecodable, "GStreamer is not available"});
        return nullptr;
    }

    std::string why;
    Pcm pcm;
    if (!decodeFile(path, pcm, why)) {
        fail(error, {kAudioErrorDomain, kAudioErrorUndecodable, "Cannot play " + url + ": " + why});
        return nullptr;
    }
    auto makeState = [&](AudioSinkKind kind, std::string& reason) -> std::shared_ptr<State> {
        auto state = std::make_shared<State>();
        state->path = path;
        state->duration = static_cast<double>(pcm.frames()) / pcm.rate;
        state->pcm = std::move(pcm);
        if (makeOutput(*state, kind, reason))
            return state;
        pcm = std::move(state->pcm); // for another try; the failed pipeline is stopped
        return nullptr;
    };
    AudioSinkKind kind = sinkKind();
    std::shared_ptr<State> state = makeState(kind, why);
    if (!state && kind == AudioSinkKind::System) {
        // No usable sound output here: play silently, in real time, rather than not at all.
        std::string fakeWhy;
        state = makeState(AudioSinkKind::Fake, fakeWhy);
        if (state)
            OB_NSLOG("Audio output unavailable (%s); playing %s silently", why.c_str(), path.c_str());
    }
    if (!state) {
        fail(error, {kAudioErrorDomain, kAudioErrorUndecodable, "Cannot play " + url + ": " + why});
        return nullptr;
    }

    auto player = std::make_shared<AudioPlayer>(Token {}, state);
    GstBus* bus = gst_element_get_bus(state->pipeline);
    state->busWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    // The watch holds the player weakly, in data of its own that GLib releases only once no
    // dispatch uses it. So a player dropped on another thread while the main loop serves its
    // messages is either kept by that dispatch until it returns (and then goes on the main
    // thread), or already out of its reach; the watch never reads a player that is gone.
    using Watched = std::weak_ptr<AudioPlayer>;
    g_source_set_callback(state->busWatch,
        G_SOURCE_FUNC(+[](GstBus*, GstMessage* message, gpointer data) -> gboolean {
            auto player = static_cast<Watched*>(data)->lock();
            if (!player)
                return G_SOURCE_CONTINUE;
            State* state = player->state_.get();
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                player->handleEndOfSound(true);
                break;
            case GST_MESSAGE_ERROR: {
                GError* gerror = nullptr;
                gst_message_parse_error(message, &gerror, nullptr);
                OB_NSLOG("Audio error in %s: %s", state->path.c_str(), gerror ? gerror->message : "unknown");
                g_clear_error(&gerror);
                state->broken = true;
                player->handleEndOfSound(false);
                break;
            }
            default:
                break;
            }
            return G_SOURCE_CONTINUE;
        }),
        new Watched(player), +[](gpointer data) { delete static_cast<Watched*>(data); });
    g_source_attach(state->busWatch, nullptr);
    {
        Registry& live = registry();
        std::lock_guard lock(live.mutex);
        live.states.push_back(state.get());
    }
    return player;
}

AudioPlayer::AudioPlayer(Token, std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

AudioPlayer::~AudioPlayer() = default;

const std::string& AudioPlayer::path() const
{
    return state_->path;
}

float AudioPlayer::volume() const
{
    std::lock_guard lock(state_->mutex);
    return state_->volume;
}

void AudioPlayer::setVolume(float volume)
{
    if (std::isnan(volume))
        return;
    volume = std::clamp(volume, 0.0f, 1.0f);
    {
        std::lock_guard lock(state_->mutex);
        state_->volume = volume;
    }
    g_object_set(state_->volumeElement, "volume", static_cast<double>(volume), nullptr);
}

int AudioPlayer::numberOfLoops() const
{
    std::lock_guard lock(state_->mutex);
    return state_->numberOfLoops;
}

void AudioPlayer::setNumberOfLoops(int loops)
{
    std::lock_guard lock(state_->mutex);
    state_->numberOfLoops = loops < 0 ? -1 : loops;
}

bool AudioPlayer::prepareToPlay()
{
    return !state_->broken;
}

bool AudioPlayer::play()
{
    if (state_->broken)
        return false;
    if (state_->stopped) {
        // From the start of a round, or from where stop() left the sound.
        const double at = state_->resumeAt;
        if (at == 0)
            state_->resetLoops(); // a new round of repeats
        state_->resetFeed(frameAt(*state_, at));
        state_->stopped = false;
    }
    if (gst_element_set_state(state_->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    std::lock_guard lock(state_->mutex);
    state_->playing = true;
    return true;
}

void AudioPlayer::pause()
{
    if (state_->broken || state_->stopped)
        return;
    gst_element_set_state(state_->pipeline, GST_STATE_PAUSED);
    std::lock_guard lock(state_->mutex);
    state_->playing = false;
}

void AudioPlayer::stop()
{
    if (state_->broken || state_->stopped)
        return;
    // Undoes the preparation, keeping the place: play() goes on from there.
    state_->resumeAt = currentTime();
    gst_element_set_state(state_->pipeline, GST_STATE_READY);
    // What the pipeline said before it stopped (an end of stream, say) is not news any more.
    popError(state_->pipeline);
    state_->stopped = true;
    std::lock_guard lock(state_->mutex);
    state_->playing = false;
}

bool AudioPlayer::isPlaying() const
{
    std::lock_guard lock(state_->mutex);
    return state_->playing;
}

double AudioPlayer::currentTime() const
{
    if (state_->broken)
        return 0;
    if (state_->stopped)
        return state_->resumeAt;
    // The feed's time runs on through the repeats; each repeat starts the sound again.
    double at = static_cast<double>(state_->startFrame) / state_->pcm.rate;
    gint64 position = 0;
    if (gst_element_query_position(state_->pipeline, GST_FORMAT_TIME, &position) && position > 0)
        at += seconds(position);
    const double length = state_->duration;
    return at < length ? at : std::fmod(at, length);
}

void AudioPlayer::setCurrentTime(double time)
{
    if (state_->broken || std::isnan(time))
        return;
    time = std::clamp(time, 0.0, duration());
    // A rewind to the start begins a new round of repeats.
    if (time == 0)
        state_->resetLoops();
    if (state_->stopped) {
        state_->resumeAt = time;
        return;
    }
    // The feed starts again from there: stopped, moved, and set going as it was (playing, or
    // paused on the new place).
    bool wasPlaying;
    {
        std::lock_guard lock(state_->mutex);
        wasPlaying = state_->playing;
    }
    gst_element_set_state(state_->pipeline, GST_STATE_READY);
    popError(state_->pipeline);
    state_->resetFeed(frameAt(*state_, time));
    gst_element_set_state(state_->pipeline, wasPlaying ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

double AudioPlayer::duration() const
{
    return state_->duration;
}

void AudioPlayer::setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

AudioPlayback AudioPlayer::playback() const
{
    return state_->playback();
}

void AudioPlayer::handleEndOfSound(bool successfully)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->playing = false;
    }
    if (!state_->broken) {
        // Finished: back at the start, ready for the next play().
        gst_element_set_state(state_->pipeline, GST_STATE_READY);
        popError(state_->pipeline);
        state_->stopped = true;
        state_->resumeAt = 0;
    }
    if (auto delegate = delegate_.lock())
        delegate->audioPlayerDidFinishPlaying(shared_from_this(), successfully);
}

} // namespace ombrix
