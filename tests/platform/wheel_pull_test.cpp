// When scrolling up past a page's top pulls: a table of scrolls, the engine's word on them, their
// times, modifier keys and dialogs, and the rest that a pull waits for.

#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Web/WheelPull.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ombrix {
namespace {

// One scripted event: either a scroll with an id, or the engine handing that id back as not taken.
// Each event is followed by a clock advance of secondsAfter.
struct Step {
    enum Kind { Scroll, HandedBack } kind;
    std::uint64_t id;
    WheelPull::Scroll scroll;
    double secondsAfter = 0.1;
};

// Upward scrolls carry a negative dy whose size is the notch count, so up(1, 3) counts as three
// notches in one event.
Step up(std::uint64_t id, double notches = 1, double after = 0.1) { return {Step::Scroll, id, {0, -notches}, after}; }
Step down(std::uint64_t id) { return {Step::Scroll, id, {0, 1}}; }
Step sideways(std::uint64_t id, double dx, double dy = 0) { return {Step::Scroll, id, {dx, dy}}; }
// The two flags after the deltas mark a held modifier (modifiedUp) and a showing script dialog
// (upUnderDialog), as the cases below use them.
Step modifiedUp(std::uint64_t id) { return {Step::Scroll, id, {0, -1, true, false}}; }
Step upUnderDialog(std::uint64_t id) { return {Step::Scroll, id, {0, -1, false, true}}; }
Step back(std::uint64_t id, double after = 0.1) { return {Step::HandedBack, id, {}, after}; }

class WheelPullTest : public ::testing::Test {
protected:
    // Makes the manual clock the shared one, so WheelPull's timing follows clock->advance.
    // TearDown clears it so later tests do not inherit this clock.
    void SetUp() override { Clock::setShared(clock); }
    void TearDown() override { Clock::setShared(nullptr); }
    void play(WheelPull& pull, const std::vector<Step>& steps)
    {
        for (const auto& step : steps) {
            if (step.kind == Step::Scroll)
                pull.scrolled(step.id, step.scroll);
            else
                pull.notTaken(step.id);
            // Drains posted work while the clock still reads the event's moment, and only then
            // lets secondsAfter pass before the next step.
            RunLoop::main().runUntilIdle();
            clock->advance(step.secondsAfter);
        }
    }
    void rest(double seconds = WheelPull::kPullRestSeconds)
    {
        // Advancing first and then draining lets timers that came due during the advance fire. The
        // default length is enough for a waiting pull to go.
        clock->advance(seconds);
        RunLoop::main().runUntilIdle();
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(WheelPullTest, OnlyUpwardNotchesThatThePageLeftPullAndOnlyInTime)
{
    // Each row counts pulls after one final rest. Three upward notches handed back close together
    // pull once, and the fourth and fifth add nothing. Notches the page keeps, downward scrolls,
    // modified scrolls, scrolls under a dialog, mainly sideways upward scrolls, and hand-backs for
    // unknown ids all break or skip the count. In the over-a-second row the hand-backs' 0.6 s gaps
    // put the third notch 1.4 s after the first, too late. A hand-back 3.2 s after its scroll is
    // ignored, while one after 2.5 s still counts.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int pulls;
    } cases[] = {
        {"three notches handed back", {up(1), back(1), up(2), back(2), up(3), back(3)}, 1},
        {"two notches", {up(1), back(1), up(2), back(2)}, 0},
        {"one notch of three", {up(1, 3), back(1)}, 1},
        {"smooth deltas adding up to three",
         {up(1, 0.5), back(1), up(2, 1), back(2), up(3, 0.75), back(3), up(4, 0.75), back(4)}, 1},
        {"notches the page took (nothing handed back)", {up(1), up(2), up(3)}, 0},
        {"the engine's word on all three after the last notch", {up(1), up(2), up(3), back(1), back(2), back(3)}, 1},
        {"three notches over more than a second", {up(1), back(1, 0.6), up(2), back(2, 0.6), up(3), back(3)}, 0},
        {"the page took one between: the count starts again", {up(1), back(1), up(2), up(3), back(3), up(4), back(4)}, 0},
        {"the notches that reach the top and go on", {up(1), up(2), back(2), up(3), back(3), up(4), back(4)}, 1},
        {"the word comes after the notches' moment has passed", {up(1), up(2), up(3, 1, 3.2), back(1), back(2), back(3)}, 0},
        {"a slow word, still in time", {up(1), up(2), up(3, 1, 2.5), back(1), back(2), back(3)}, 1},
        {"a late word for the first notch, in time for the others",
         {up(1, 1, 3.2), up(2), up(3), back(1), back(2), back(3), up(4), back(4)}, 1},
        {"a late word for the first notch, the others too few",
         {up(1, 1, 3.2), up(2), up(3), back(1), back(2), back(3)}, 0},
        {"a scroll down between", {up(1), back(1), up(2), back(2), down(3), up(4), back(4)}, 0},
        {"sideways scrolls leave the count", {up(1), back(1), sideways(2, 1), back(2), up(3), back(3), up(4), back(4)}, 1},
        {"a mainly sideways scroll upwards does not count", {up(1), back(1), sideways(2, -3, -2), back(2), up(3), back(3)}, 0},
        {"nor does one downwards start again", {up(1), back(1), sideways(2, 3, 1), up(3), back(3), up(4), back(4)}, 1},
        {"a modifier held (Ctrl zooms, Shift turns the tilt wheel up)",
         {modifiedUp(1), back(1), modifiedUp(2), back(2), modifiedUp(3), back(3)}, 0},
        {"modified scrolls leave the count", {up(1), back(1), modifiedUp(2), back(2), up(3), back(3), up(4), back(4)}, 1},
        {"while a script dialog shows", {upUnderDialog(1), back(1), upUnderDialog(2), back(2), upUnderDialog(3), back(3)}, 0},
        {"notches under a dialog handed back once it is answered",
         {upUnderDialog(1), upUnderDialog(2), upUnderDialog(3), back(1), back(2), back(3)}, 0},
        {"a word about no scroll of ours", {up(1), back(7), up(2), back(2)}, 0},
        {"five notches pull once", {up(1), back(1), up(2), back(2), up(3), back(3), up(4), back(4), up(5), back(5)}, 1},
        {"a scroll back down before the wheel rests lets the pull go",
         {up(1), back(1), up(2), back(2), up(3), back(3), down(4)}, 0},
    };
    for (const auto& c : cases) {
        int pulls = 0;
        // A fresh WheelPull for each row, so no count carries over between rows.
        WheelPull pull([&] { ++pulls; });
        play(pull, c.steps);
        rest();
        EXPECT_EQ(pulls, c.pulls) << c.what;
        // After the rest nothing may still be waiting: the pull either fired or a later scroll let
        // it go.
        EXPECT_FALSE(pull.isWaitingForRest()) << c.what;
    }
}

TEST_F(WheelPullTest, APullWaitsUntilTheWheelRestsAndAResetLetsItGo)
{
    int pulls = 0;
    const double restSeconds = 0.5;
    // A 0.5 s rest, so rest(0.4) alone falls short and a further 0.2 crosses it.
    WheelPull pull([&] { ++pulls; }, restSeconds);
    // The third hand-back advances no time, so the rest period is measured from exactly that
    // moment.
    play(pull, {up(1), back(1), up(2), back(2), up(3), back(3, 0)});
    EXPECT_TRUE(pull.isWaitingForRest());
    rest(0.4);
    EXPECT_EQ(pulls, 0) << "the wheel has not rested long enough";
    // Any further scroll, sideways or handed back or not, waits again.
    play(pull, {sideways(4, 1, 0), up(5, 1, 0)});
    // 0.4 + 0.4 has passed since the pull began waiting, yet no pull happens: the scrolls at 0.4
    // restarted the rest, and only the extra 0.2 completes it.
    rest(0.4);
    EXPECT_EQ(pulls, 0);
    rest(0.2);
    EXPECT_EQ(pulls, 1) << "the wheel rested";
    EXPECT_FALSE(pull.isWaitingForRest());

    // A reset (a reload key, a new document) forgets the count and lets a waiting pull go.
    play(pull, {up(6), back(6), up(7), back(7), up(8), back(8, 0)});
    ASSERT_TRUE(pull.isWaitingForRest());
    pull.reset();
    rest(1);
    EXPECT_EQ(pulls, 1);
    // Two notches before the reset and one after would make three, but reset forgets the first
    // two, so nothing pulls.
    play(pull, {up(9), back(9), up(10), back(10)});
    pull.reset();
    play(pull, {up(11), back(11)});
    rest(1);
    EXPECT_EQ(pulls, 1) << "the notches before the reset do not count";

    // Destroyed while it waits: nothing runs afterwards.
    {
        // The count stays at 1 after rest(1), so destroying a waiting WheelPull drops its pending
        // pull along with it.
        WheelPull gone([&] { ++pulls; });
        play(gone, {up(1, 3), back(1, 0)});
        ASSERT_TRUE(gone.isWaitingForRest());
    }
    rest(1);
    EXPECT_EQ(pulls, 1);
}

} // namespace
} // namespace ombrix
