// The audio player over GStreamer, played into a synchronised fakesink (real time, no sound).

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Media/AudioPlayer.hpp"
#include "Platform/Media/GStreamer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// A mono 16-bit PCM WAV file of a 440 Hz tone.
void writeTone(const fs::path& path, double seconds, int rate = 16000)
{
    const uint32_t samples = static_cast<uint32_t>(seconds * rate);
    const uint32_t dataBytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (uint32_t i = 0; i < samples; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
}

class Finished : public AudioPlayerDelegate {
public:
    void audioPlayerDidFinishPlaying(const std::shared_ptr<AudioPlayer>&, bool ok) override
    {
        ++count;
        successfully = ok;
    }
    int count = 0;
    bool successfully = false;
};

class AudioPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        AudioPlayer::setSinkKind(AudioSinkKind::Fake);
        folder = fs::path(::testing::TempDir()) / ("ombrix_audio_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        writeTone(folder / "short.wav", 0.25);
        writeTone(folder / "long.wav", 2.0);
        std::ofstream(folder / "notes.mp3") << "not a sound, whatever the name says\n";
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }
    void SetUp() override
    {
        if (!GStreamer::hasElement("playbin") || !GStreamer::hasElement("wavparse"))
            GTEST_SKIP() << "GStreamer's base and good plugins are not installed";
    }

    static std::string file(const char* name) { return (folder / name).string(); }
    // A generous deadline: a loaded machine (or a sanitizer) slows GStreamer's threads down a lot.
    static bool runUntil(const std::function<bool()>& condition, double seconds = 60.0)
    {
        return RunLoop::main().runUntil(condition, seconds);
    }

    static inline fs::path folder;
};

TEST_F(AudioPlayerTest, MakesAPlayerOnlyForAFileThatHoldsSound)
{
    struct Case {
        std::string url;
        std::string domain;
    };
    const Case refusals[] = {
        {file("missing.mp3"), NSCocoaErrorDomain},
        {folder.string(), NSCocoaErrorDomain}, // a folder
        {file("notes.mp3"), "OmbrixAudioErrorDomain"},
        {"http://127.0.0.1/short.wav", "OmbrixAudioErrorDomain"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.url);
        Error error;
        EXPECT_EQ(AudioPlayer::initWithContentsOfURL(c.url, &error), nullptr);
        EXPECT_EQ(error.domain, c.domain);
    }

    auto player = AudioPlayer::initWithContentsOfURL("file://" + file("short.wav"));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->path(), file("short.wav"));
    EXPECT_NEAR(player->duration(), 0.25, 0.01);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->numberOfLoops(), 0);
    EXPECT_TRUE(player->prepareToPlay());

    // Volume stays within 0..1.
    const std::pair<float, float> volumes[] = {{0.8f, 0.8f}, {1.5f, 1.0f}, {-0.5f, 0.0f}, {NAN, 0.0f}};
    for (auto [given, kept] : volumes) {
        player->setVolume(given);
        EXPECT_FLOAT_EQ(player->volume(), kept);
    }
}

TEST_F(AudioPlayerTest, PlaysOnceInRealTimeThenRewindsAndTellsItsDelegate)
{
    auto player = AudioPlayer::initWithContentsOfURL(file("short.wav"));
    ASSERT_TRUE(player);
    auto delegate = std::make_shared<Finished>();
    player->setDelegate(delegate);
    player->setVolume(0.8f);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    auto shown = AudioPlayer::playbacks();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, file("short.wav"));
    EXPECT_FLOAT_EQ(shown[0].volume, 0.8f);
    EXPECT_TRUE(shown[0].playing);

    ASSERT_TRUE(runUntil([&] { return delegate->count == 1; }));
    // The synchronised sink takes at least the sound's own time (a busy machine only adds to it).
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.2);
    EXPECT_TRUE(delegate->successfully);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);
    const AudioPlayback done = player->playback();
    EXPECT_NEAR(done.outputSeconds, 0.25, 0.01);
    EXPECT_EQ(done.loopsPlayed, 0);
    EXPECT_FALSE(done.playing);
}

TEST_F(AudioPlayerTest, RepeatsFollowEachOtherWithoutAGap)
{
    auto player = AudioPlayer::initWithContentsOfURL(file("short.wav"));
    ASSERT_TRUE(player);
    auto delegate = std::make_shared<Finished>();
    player->setDelegate(delegate);
    player->setNumberOfLoops(2); // three plays

    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runUntil([&] { return delegate->count == 1; }));
    const AudioPlayback done = player->playback();
    EXPECT_EQ(done.loopsPlayed, 2);
    EXPECT_NEAR(done.outputSeconds, 0.75, 0.02);
    EXPECT_LT(done.longestGapSeconds, 0.001);
    EXPECT_FALSE(player->isPlaying());

    // Played again from the start, the repeats are counted afresh.
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runUntil([&] { return delegate->count == 2; }));
    EXPECT_EQ(player->playback().loopsPlayed, 2);
    EXPECT_NEAR(player->playback().outputSeconds, 1.5, 0.04);
}

TEST_F(AudioPlayerTest, LoopsUntilStoppedAndRewindsOnRequest)
{
    auto player = AudioPlayer::initWithContentsOfURL(file("short.wav"));
    ASSERT_TRUE(player);
    auto delegate = std::make_shared<Finished>();
    player->setDelegate(delegate);
    player->setNumberOfLoops(-1);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runUntil([&] { return player->playback().loopsPlayed >= 2; }));
    EXPECT_TRUE(player->isPlaying());

    player->stop();
    EXPECT_FALSE(player->isPlaying());
    const double heard = player->playback().outputSeconds;
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_NEAR(player->playback().outputSeconds, heard, 0.05); // at most what was already queued
    EXPECT_EQ(delegate->count, 0); // stopping is not finishing

    player->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);
    EXPECT_EQ(player->playback().loopsPlayed, 0);
}

TEST_F(AudioPlayerTest, PauseKeepsThePlaceAndSeekingMovesIt)
{
    auto player = AudioPlayer::initWithContentsOfURL(file("long.wav"));
    ASSERT_TRUE(player);
    EXPECT_NEAR(player->duration(), 2.0, 0.01);
    player->setCurrentTime(1.5);
    EXPECT_NEAR(player->currentTime(), 1.5, 0.01);
    player->setCurrentTime(9.0); // beyond the end: the end
    EXPECT_NEAR(player->currentTime(), 2.0, 0.01);

    player->setCurrentTime(0.5);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.6; }));
    player->pause();
    const double at = player->currentTime();
    EXPECT_GT(at, 0.6);
    EXPECT_LT(at, 2.0);
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_NEAR(player->currentTime(), at, 0.01);
}

TEST_F(AudioPlayerTest, StopKeepsThePlaceAndPlayGoesOnFromThere)
{
    auto player = AudioPlayer::initWithContentsOfURL(file("long.wav"));
    ASSERT_TRUE(player);
    auto delegate = std::make_shared<Finished>();
    player->setDelegate(delegate);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.3; }));
    player->stop();
    const double at = player->currentTime();
    EXPECT_GT(at, 0.3);
    EXPECT_LT(at, player->duration());
    const double heard = player->playback().outputSeconds;
    EXPECT_NEAR(heard, at, 0.1);

    ASSERT_TRUE(player->play());
    EXPECT_GE(player->currentTime(), at - 0.01); // not from the start
    ASSERT_TRUE(runUntil([&] { return delegate->count == 1; }));
    EXPECT_TRUE(delegate->successfully);
    // The rest of the sound, and only the rest, was played after the stop.
    EXPECT_NEAR(player->playback().outputSeconds - heard, 2.0 - at, 0.1);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);
}

TEST_F(AudioPlayerTest, SeekingWhilePlayingGoesOnFromTheNewPlace)
{
    auto player = AudioPlayer::initWithContentsOfURL(file("long.wav"));
    ASSERT_TRUE(player);
    auto delegate = std::make_shared<Finished>();
    player->setDelegate(delegate);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.2; }));
    const double heard = player->playback().outputSeconds;
    EXPECT_GT(heard, 0.0);
    constexpr double kNewPlace = 1.2;
    player->setCurrentTime(kNewPlace);
    // At the new place, or past it if it plays on already.
    EXPECT_GE(player->currentTime(), kNewPlace - 0.01);
    EXPECT_LT(player->currentTime(), player->duration());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(runUntil([&] { return delegate->count == 1; }));
    EXPECT_TRUE(delegate->successfully);
    // It went on to the end from the new place: the output took the rest after it (0.8 s), not
    // the rest after the old place (1.7 s or so) nor the whole sound again. Anything the old
    // place still sent between the reading and the seek only adds a little.
    const double afterwards = player->playback().outputSeconds - heard;
    EXPECT_GE(afterwards, player->duration() - kNewPlace - 0.01);
    EXPECT_LT(afterwards, player->duration() - kNewPlace + 0.5);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);
}

TEST_F(AudioPlayerTest, TheBundlePromptSoundsAreSpokenMP3)
{
    if (!GStreamer::hasElement("mpg123audiodec"))
        GTEST_SKIP() << "no MP3 decoder installed";
    const std::string sounds = std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/sounds/";
    for (const char* action : {"blink", "nod", "mouth", "yaw"}) {
        SCOPED_TRACE(action);
        const std::string path = sounds + "nivora_notice_" + action + ".mp3";
        // Real MPEG audio: a frame sync (or an ID3 tag) at the start, not a WAV in disguise.
        std::ifstream in(path, std::ios::binary);
        unsigned char head[3] = {};
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(head), 3));
        EXPECT_TRUE((head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) || (head[0] == 'I' && head[1] == 'D' && head[2] == '3'));

        auto player = AudioPlayer::initWithContentsOfURL(path);
        ASSERT_TRUE(player);
        ASSERT_TRUE(player->play());
        ASSERT_TRUE(runUntil([&] { return player->duration() > 0 && player->currentTime() > 0; }));
        player->stop();
        // Three spoken syllables.
        EXPECT_GT(player->duration(), 0.5);
        EXPECT_LT(player->duration(), 5.0);
    }
}

// A player may be dropped on any thread, also while the main loop is serving its bus messages.
// Each round readies players on the main thread, each played and paused a number of times so
// that its bus holds plenty of messages, then hands them to another thread. Once the main loop
// serves those messages, that thread drops half of the players at once and the others around
// the end of their sound, where the end of stream is served and the delegate told. Under the
// sanitizers a watch that reads a player freed by that thread is reported.
TEST_F(AudioPlayerTest, APlayerMayBeDroppedOnAnyThreadWhileTheMainLoopServesItsMessages)
{
    auto delegate = std::make_shared<Finished>();
    std::mt19937 random(std::random_device {}());
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr int kRounds = 10;
    constexpr size_t kPlayers = 4;
    constexpr int kPauses = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        struct Drop {
            std::shared_ptr<AudioPlayer> player;
            double at; // seconds after the main loop began to serve
        };
        std::vector<Drop> drops;
        std::vector<std::weak_ptr<AudioPlayer>> watched;
        for (size_t i = 0; i < kPlayers; ++i) {
            auto player = AudioPlayer::initWithContentsOfURL(file("short.wav"));
            ASSERT_TRUE(player);
            player->setDelegate(delegate);
            for (int k = 0; k < kPauses; ++k) {
                ASSERT_TRUE(player->play());
                player->pause();
            }
            ASSERT_TRUE(player->play());
            watched.push_back(player);
            // The sound lasts 0.25 s.
            drops.push_back({std::move(player), i % 2 ? 0.0 : 0.1 + 0.2 * unit(random)});
        }
        std::sort(drops.begin(), drops.end(), [](const Drop& a, const Drop& b) { return a.at < b.at; });
        std::atomic<bool> serving {false};
        std::atomic<bool> allDropped {false};
        std::thread dropper([&drops, &serving, &allDropped] {
            while (!serving.load())
                std::this_thread::yield();
            const auto start = std::chrono::steady_clock::now();
            for (auto& drop : drops) {
                std::this_thread::sleep_until(start + std::chrono::duration<double>(drop.at));
                drop.player.reset();
            }
            allDropped = true;
        });
        RunLoop::main().dispatch([&serving] { serving = true; });
        const bool served = runUntil([&] { return allDropped.load(); }, 60.0);
        dropper.join();
        ASSERT_TRUE(served);
        // A drop that met a dispatch of the player's messages leaves it to that dispatch, which
        // lets it go on the main thread once it returns.
        EXPECT_TRUE(runUntil([&] {
            return std::all_of(watched.begin(), watched.end(), [](const auto& weak) { return weak.expired(); });
        }));
    }
    EXPECT_TRUE(AudioPlayer::playbacks().empty());
}

// Whoever drops a player must get control back, whatever the player is doing: prerolling,
// playing, moving into a repeat, stopped. Each round starts a few players (the capture screen
// has one per action) and drops them one by one, each at a moment of its own sound, told by the
// sound that reached its output. A drop that has not returned after a minute is a hang (a
// blocked drop usually never returns): a watchdog thread ends the test. How long a drop takes
// is measured by the media benchmark. A busy thread loads the machine: the hazards are races
// with GStreamer's streaming threads, and load widens them.
TEST_F(AudioPlayerTest, DroppingAPlayerNeverBlocksItsCaller)
{
    std::vector<std::string> files = {file("short.wav")};
    if (GStreamer::hasElement("mpg123audiodec")) {
        const std::string sounds = std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/sounds/";
        for (const char* action : {"blink", "nod", "mouth"})
            files.push_back(sounds + "nivora_notice_" + action + ".mp3");
    }
    struct Sound {
        std::string path;
        double duration;
    };
    std::vector<Sound> sounds;
    for (const auto& path : files) {
        auto player = AudioPlayer::initWithContentsOfURL(path);
        ASSERT_TRUE(player) << path;
        if (player->duration() == 0) { // an MP3 may tell its length only once it plays
            ASSERT_TRUE(player->play());
            runUntil([&] { return player->duration() > 0; });
        }
        ASSERT_GT(player->duration(), 0) << path;
        sounds.push_back({path, player->duration()});
    }

    // Joined threads (also when a failed assertion ends the test early).
    std::vector<std::jthread> load;
    // One busy thread besides GStreamer's own: on two cores it takes one away from the player's
    // threads without starving them, which is where the old player's teardown raced most often
    // (more busy threads made the race rarer, not more frequent).
    constexpr int kLoadThreads = 1;
    for (int i = 0; i < kLoadThreads; ++i) {
        load.emplace_back([](std::stop_token stop) {
            volatile uint64_t spin = 0;
            while (!stop.stop_requested())
                spin = spin + 1;
        });
    }
    constexpr double kHungDrop = 60.0;
    std::atomic<int64_t> dropStarted {0}; // steady-clock nanoseconds; 0 while no drop is under way
    std::atomic<int> dropRound {0};
    std::jthread watchdog([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const int64_t started = dropStarted.load();
            const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
            if (started != 0 && static_cast<double>(now - started) / 1e9 > kHungDrop) {
                std::fprintf(stderr, "Round %d: dropping a player has not returned after %.0f s\n", dropRound.load(),
                             kHungDrop);
                std::fflush(stderr);
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    enum Moment { AtARepeat, WhilePrerolling, WhilePlaying, AfterAStop };
    struct Drop {
        std::shared_ptr<AudioPlayer> player;
        Moment moment;
        double at; // seconds of its sound at the output (through its repeats)
    };
    std::mt19937 random(std::random_device {}());
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Every sound and every moment in a few rounds each.
    constexpr int kRounds = 12;
    for (int rounds = 0; rounds < kRounds; ++rounds) {
        std::vector<Drop> batch;
        // Every other round: repeating players, each dropped near the end of its first play (from
        // 0.3 s before to 0.1 s after), where the next repeat is being set up. The rounds between:
        // repeating and one-shot players dropped at once, anywhere in the play, or after a stop.
        const bool atARepeat = rounds % 2 == 0;
        for (size_t i = 0; i < 4; ++i) {
            const Sound& sound = sounds[(static_cast<size_t>(rounds / 2) + i) % sounds.size()];
            const bool repeating = atARepeat || i % 2 == 0;
            auto player = AudioPlayer::initWithContentsOfURL(sound.path);
            ASSERT_TRUE(player) << sound.path;
            player->setNumberOfLoops(repeating ? -1 : 0);
            const Moment moment = atARepeat ? AtARepeat : static_cast<Moment>(1 + (rounds / 2 + static_cast<int>(i)) % 3);
            double at = 0;
            if (moment == AtARepeat)
                at = std::max(0.0, sound.duration - 0.3 + 0.4 * unit(random));
            else if (moment != WhilePrerolling)
                at = unit(random) * sound.duration;
            batch.push_back({std::move(player), moment, at});
        }
        std::sort(batch.begin(), batch.end(), [](const Drop& a, const Drop& b) { return a.at < b.at; });
        for (auto& drop : batch)
            ASSERT_TRUE(drop.player->play());
        for (auto& drop : batch) {
            // A one-shot player that ended first is dropped once it has told so.
            ASSERT_TRUE(runUntil([&] {
                const AudioPlayback now = drop.player->playback();
                return now.outputSeconds >= drop.at || !now.playing;
            }));
            if (drop.moment == AfterAStop)
                drop.player->stop();
            dropRound = rounds;
            dropStarted = std::chrono::steady_clock::now().time_since_epoch().count();
            drop.player.reset();
            dropStarted = 0;
        }
    }
    watchdog = {};
    load.clear();
    EXPECT_TRUE(AudioPlayer::playbacks().empty());
}

} // namespace
} // namespace ombrix
