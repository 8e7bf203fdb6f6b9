// The audio player over GStreamer, played into a synchronised fakesink (real time, no sound).

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Media/AudioPlayer.hpp"
#include "Platform/Media/GStreamer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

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
    static bool runUntil(const std::function<bool()>& condition, double seconds = 10.0)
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
    // The synchronised sink takes the sound's own time.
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

} // namespace
} // namespace ombrix
