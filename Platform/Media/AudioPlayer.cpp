#include "Platform/Media/AudioPlayer.hpp"

#include "Platform/Foundation/Log.hpp"
#include "Platform/Media/GStreamer.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

namespace ombrix {

namespace {

constexpr const char* kAudioErrorDomain = "OmbrixAudioErrorDomain";
constexpr long kAudioErrorUndecodable = 1954115647; // the platform's "unsupported file type" code
// How long the factory and a seek wait for the pipeline to settle.
constexpr GstClockTime kSettleTimeout = 5 * GST_SECOND;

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

} // namespace

struct AudioPlayer::State {
    std::string path;
    std::string uri;
    GstElement* pipeline = nullptr; // owned
    GSource* busWatch = nullptr;    // owned; attached to the default main context
    std::weak_ptr<AudioPlayer> owner; // main thread only
    double duration = 0;              // main thread only
    bool broken = false;              // main thread only
    bool stopped = true;              // main thread only: READY, not prerolled
    double resumeAt = 0;              // main thread only: where play() starts while stopped

    mutable std::mutex mutex;
    float volume = 1.0f;   // guarded by mutex
    int numberOfLoops = 0; // guarded by mutex
    int loopsQueued = 0;   // guarded by mutex: repeats handed to playbin since the last reset
    int loopsPlayed = 0;   // guarded by mutex
    bool playing = false;  // guarded by mutex
    // What reached the output (the sink pad's probe), guarded by mutex.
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
};

namespace {

std::mutex registryMutex;
std::vector<AudioPlayer::State*>& registry() // guarded by registryMutex
{
    static std::vector<AudioPlayer::State*> states;
    return states;
}

// Streaming thread: queue the same file again while repeats are due; playbin then goes on
// into it without a gap.
void onAboutToFinish(GstElement* playbin, gpointer data)
{
    auto* state = static_cast<AudioPlayer::State*>(data);
    bool again;
    {
        std::lock_guard lock(state->mutex);
        again = state->numberOfLoops < 0 || state->loopsQueued < state->numberOfLoops;
        if (again)
            ++state->loopsQueued;
    }
    if (again)
        g_object_set(playbin, "uri", state->uri.c_str(), nullptr);
}

// Streaming thread: keeps the output's segment, so that rendered sound can be placed in
// running time; a flush (a seek) starts a new stretch of sound.
GstPadProbeReturn onSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* state = static_cast<AudioPlayer::State*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    std::lock_guard lock(state->mutex);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
        gst_event_copy_segment(event, &state->segment);
    else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
        state->lastEnd = GST_CLOCK_TIME_NONE;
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

// The first error waiting on the bus, or the empty string.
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

// A playbin on the file with the given output, prerolled (paused on the first sound). Null and
// the reason in `why` when it cannot play the file.
std::shared_ptr<AudioPlayer::State> preroll(const std::string& path, const std::string& uri, AudioSinkKind kind,
                                            std::string& why)
{
    auto state = std::make_shared<AudioPlayer::State>();
    state->path = path;
    state->uri = uri;
    state->pipeline = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = makeSink(kind);
    if (!state->pipeline || !sink) {
        if (sink)
            gst_object_unref(gst_object_ref_sink(sink));
        why = "GStreamer's playbin or audio output is missing";
        return nullptr;
    }
    gst_object_ref_sink(state->pipeline);
    gst_util_set_object_arg(G_OBJECT(state->pipeline), "flags", "audio+soft-volume");
    if (kind == AudioSinkKind::Fake) {
        g_object_set(sink, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(onRendered), state.get());
        if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSinkEvent, state.get(), nullptr);
            gst_object_unref(pad);
        }
    }
    g_object_set(state->pipeline, "uri", uri.c_str(), "audio-sink", sink, nullptr);
    g_signal_connect(state->pipeline, "about-to-finish", G_CALLBACK(onAboutToFinish), state.get());

    GstStateChangeReturn result = gst_element_set_state(state->pipeline, GST_STATE_PAUSED);
    if (result == GST_STATE_CHANGE_ASYNC)
        result = gst_element_get_state(state->pipeline, nullptr, nullptr, kSettleTimeout);
    const std::string error = popError(state->pipeline);
    gint audioStreams = 0;
    g_object_get(state->pipeline, "n-audio", &audioStreams, nullptr);
    if (result == GST_STATE_CHANGE_FAILURE || result == GST_STATE_CHANGE_ASYNC || !error.empty() || audioStreams < 1) {
        why = !error.empty() ? error : "no sound in the file";
        return nullptr; // ~State stops and releases the pipeline
    }
    gint64 length = 0;
    if (gst_element_query_duration(state->pipeline, GST_FORMAT_TIME, &length) && length > 0)
        state->duration = seconds(length);
    // Decodable: back to the start, unprepared, so that the first play begins afresh with the
    // repeats it is asked for.
    gst_element_set_state(state->pipeline, GST_STATE_READY);
    return state;
}

} // namespace

AudioPlayer::State::State()
{
    gst_segment_init(&segment, GST_FORMAT_UNDEFINED);
}

AudioPlayer::State::~State()
{
    {
        std::lock_guard lock(registryMutex);
        std::erase(registry(), this);
    }
    if (busWatch) {
        g_source_destroy(busWatch);
        g_source_unref(busWatch);
    }
    if (pipeline) {
        // Waits for the streaming threads, which may be inside the callbacks above.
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
    std::lock_guard lock(registryMutex);
    std::vector<AudioPlayback> all;
    for (const State* state : registry())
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
    const std::string absolute = std::filesystem::absolute(path, fsError).string();
    gchar* uriText = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (!uriText) {
        fail(error, {NSCocoaErrorDomain, CocoaError::FileReadUnknown, "Unusable sound file path: " + url});
        return nullptr;
    }
    const std::string uri = uriText;
    g_free(uriText);

    std::string why;
    AudioSinkKind kind = sinkKind();
    std::shared_ptr<State> state = preroll(path, uri, kind, why);
    if (!state && kind == AudioSinkKind::System) {
        // No usable sound output here: play silently, in real time, rather than not at all.
        std::string fakeWhy;
        state = preroll(path, uri, AudioSinkKind::Fake, fakeWhy);
        if (state)
            OB_NSLOG("Audio output unavailable (%s); playing %s silently", why.c_str(), path.c_str());
    }
    if (!state) {
        fail(error, {kAudioErrorDomain, kAudioErrorUndecodable, "Cannot play " + url + ": " + why});
        return nullptr;
    }

    auto player = std::make_shared<AudioPlayer>(Token {}, state);
    state->owner = player;
    GstBus* bus = gst_element_get_bus(state->pipeline);
    state->busWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    g_source_set_callback(state->busWatch,
        G_SOURCE_FUNC(+[](GstBus*, GstMessage* message, gpointer data) -> gboolean {
            auto* state = static_cast<State*>(data);
            auto player = state->owner.lock();
            if (!player)
                return G_SOURCE_CONTINUE;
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
            case GST_MESSAGE_STREAM_START: {
                // Every stream start after the first is a repeat beginning to sound.
                std::lock_guard lock(state->mutex);
                if (state->loopsPlayed < state->loopsQueued)
                    ++state->loopsPlayed;
                break;
            }
            default:
                break;
            }
            return G_SOURCE_CONTINUE;
        }),
        state.get(), nullptr);
    g_source_attach(state->busWatch, nullptr);
    {
        std::lock_guard lock(registryMutex);
        registry().push_back(state.get());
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
    g_object_set(state_->pipeline, "volume", static_cast<double>(volume), nullptr);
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
        if (at > 0) {
            gst_element_set_state(state_->pipeline, GST_STATE_PAUSED);
            gst_element_get_state(state_->pipeline, nullptr, nullptr, kSettleTimeout);
            gst_element_seek_simple(state_->pipeline, GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                static_cast<gint64>(std::llround(at * GST_SECOND)));
        }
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
    // The streaming threads have ended; what they said while being shut down (a flow error
    // when a repeat was being set up, say) is not news about the sound.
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
    gint64 position = 0;
    if (!gst_element_query_position(state_->pipeline, GST_FORMAT_TIME, &position) || position < 0)
        return 0;
    const double length = duration();
    return length > 0 ? std::min(seconds(position), length) : seconds(position);
}

void AudioPlayer::setCurrentTime(double time)
{
    if (state_->broken || std::isnan(time))
        return;
    time = std::max(time, 0.0);
    if (duration() > 0)
        time = std::min(time, duration());
    // A rewind to the start begins a new round of repeats.
    if (time == 0)
        state_->resetLoops();
    if (state_->stopped) {
        state_->resumeAt = time;
        return;
    }
    gst_element_seek_simple(state_->pipeline, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
        static_cast<gint64>(std::llround(time * GST_SECOND)));
    // The seek settles asynchronously; wait so that currentTime() reads the new place at once.
    gst_element_get_state(state_->pipeline, nullptr, nullptr, kSettleTimeout);
}

double AudioPlayer::duration() const
{
    // An MP3 parser may learn the length only once the sound plays.
    gint64 length = 0;
    if (state_->duration == 0 && !state_->stopped && !state_->broken
        && gst_element_query_duration(state_->pipeline, GST_FORMAT_TIME, &length) && length > 0)
        state_->duration = seconds(length);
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
