// What a sound player costs: making one on a prompt sound (decoding the whole file into memory
// and checking the output), and dropping one that plays (the caller's wait). Played into the
// synchronised fakesink, as in the tests.

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Media/AudioPlayer.hpp"
#include "Platform/Media/GStreamer.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace ombrix;

const std::string kPrompt = std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/sounds/nivora_notice_blink.mp3";

bool ready(benchmark::State& state)
{
    AudioPlayer::setSinkKind(AudioSinkKind::Fake);
    if (!GStreamer::hasElement("mpg123audiodec")) {
        state.SkipWithError("no MP3 decoder installed");
        return false;
    }
    return true;
}

void BM_MakePromptPlayer(benchmark::State& state)
{
    if (!ready(state))
        return;
    double seconds = 0;
    for (auto _ : state) {
        auto player = AudioPlayer::initWithContentsOfURL(kPrompt);
        if (!player) {
            state.SkipWithError("the prompt sound did not open");
            return;
        }
        seconds = player->duration();
        benchmark::DoNotOptimize(player);
    }
    // The player keeps the decoded sound: the prompts are mono 16-bit at the encoder's rate.
    state.counters["sound_s"] = seconds;
}
BENCHMARK(BM_MakePromptPlayer)->Unit(benchmark::kMillisecond);

void BM_DropPlayingPlayer(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        auto player = AudioPlayer::initWithContentsOfURL(kPrompt);
        if (!player) {
            state.SkipWithError("the prompt sound did not open");
            return;
        }
        player->setNumberOfLoops(-1);
        player->play();
        RunLoop::main().runUntil([&] { return player->currentTime() > 0.05; }, 5.0);
        state.ResumeTiming();
        player.reset();
    }
}
BENCHMARK(BM_DropPlayingPlayer)->Unit(benchmark::kMillisecond);

} // namespace
