#pragma once
// AudioPlayer: plays one sound file, once or in a loop, over GStreamer.
//
//   auto blink = AudioPlayer::initWithContentsOfURL(bundle + "/sounds/nivora_notice_blink.mp3");
//   if (blink) {                         // null: the file is missing or holds no sound
//       blink->setVolume(0.8f);
//       blink->setNumberOfLoops(-1);     // until stopped
//       blink->prepareToPlay();
//       blink->play();
//       ...
//       blink->stop();
//       blink->setCurrentTime(0);        // rewind
//   }
//
// The file is decoded by its content, whatever its name says (MP3, WAV, Ogg... whatever the
// installed GStreamer plugins decode). The factory decodes the whole file into memory (up to
// about ten minutes of sound) and checks that the output takes it, so a missing, unreadable,
// undecodable or overlong file gives null at once. It waits on no clock while decoding goes on,
// so a slow or busy machine still gets a player for a sound; only a decoder that stops making
// progress for half a minute, or an output that takes as long to take the sound, gives null.
// A "file://" URL or a plain path is taken.
//
// Loops: numberOfLoops is the number of repeats after the first play (0 plays once, 2 plays
// three times, any negative number repeats until stopped). A repeat is the decoded sound fed
// again right after the previous play, so the sound goes on without a gap. When the last play
// ends the player stops, rewinds to 0 and tells its delegate.
//
// stop() and pause() both halt the sound where it is (currentTime stays; play() goes on from
// there), as the platform's player does.
//
// Output, process-wide (setSinkKind): the system's default audio output (autoaudiosink) in a
// host, or a fakesink with sync on, which takes the sound's real time to "play" it, for tests
// and machines without sound. The default is the system output unless the environment variable
// OMBRIX_AUDIO_SINK is "fake"; a player whose system output cannot open falls back to the
// fakesink. Inspection: playbacks() lists what every live player has: file, volume, loops,
// loops played, playing or not, and how much sound reached the output, with the longest gap
// between two stretches of it.
//
// Threads: the player's calls belong on the main thread. Its bus messages (end of stream,
// errors) are served by the main run loop through GLib's default main context, so its state
// changes land on the main thread too. GStreamer is initialised on first use. Stopping or
// dropping a player never waits for more than GStreamer's threads finishing the piece of sound
// they are on: while it plays, nothing is opened, decoded or reconfigured, and its streaming
// threads wait on nothing that the main thread holds. A player may be dropped at any moment and
// on any thread, also while the main loop serves its messages (that dispatch keeps it until it
// returns) and during static destruction at exit.

#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrix {

enum class AudioSinkKind { System, Fake };

struct AudioPlayback {
    std::string path;
    float volume = 1.0f;
    int numberOfLoops = 0;
    int loopsPlayed = 0;          // repeats begun since the last play() from the start
    bool playing = false;
    double outputSeconds = 0;     // sound that reached the output since the player was made
    double longestGapSeconds = 0; // largest hole between consecutive stretches of sound
};

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    // After the last play has ended (successfully) or a decoding error stopped the sound.
    virtual void audioPlayerDidFinishPlaying(const std::shared_ptr<AudioPlayer>& /*player*/, bool /*successfully*/) {}
};

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    static void setSinkKind(AudioSinkKind kind);
    static AudioSinkKind sinkKind();
    // Every live player, in the order they were made.
    static std::vector<AudioPlayback> playbacks();

    // Null when the file is missing, unreadable or holds no decodable sound, or GStreamer is
    // not available; the error says why when asked for.
    static std::shared_ptr<AudioPlayer> initWithContentsOfURL(const std::string& url, Error* error = nullptr);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    const std::string& path() const;

    float volume() const;
    void setVolume(float volume); // clamped to 0..1
    int numberOfLoops() const;
    void setNumberOfLoops(int loops);

    bool prepareToPlay(); // the factory has prepared it already; true while it is usable
    bool play();
    void pause();
    void stop();
    bool isPlaying() const;

    // Seconds from the start of the sound; setting seeks (clamped to 0..duration).
    double currentTime() const;
    void setCurrentTime(double seconds);
    // Seconds of the decoded sound, known from the start.
    double duration() const;

    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate);

    AudioPlayback playback() const;

    struct State; // implementation detail, shared with GStreamer's threads

private:
    struct Token {};

public:
    AudioPlayer(Token, std::shared_ptr<State> state);

private:
    void handleEndOfSound(bool successfully);
    const std::shared_ptr<State> state_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
};

} // namespace ombrix
