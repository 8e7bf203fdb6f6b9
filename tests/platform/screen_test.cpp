// The main screen: defaults, host overrides, refusals, and consistent reads while the host
// reconfigures it.

#include "Platform/UI/Screen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace ombrix {
namespace {

// Fixture that puts the shared main screen back to its defaults after each test; every test here
// reconfigures the same singleton, so a setting left behind would change what the next test reads.
class ScreenTest : public testing::Test {
protected:
    void TearDown() override { Screen::mainScreen().reset(); }
};

TEST_F(ScreenTest, DefaultsOverridesAndRefusals)
{
    Screen& screen = Screen::mainScreen();
    screen.reset();
    // The defaults are 375 x 812 points at scale 3, so the derived mode is 375 x 3 = 1125 by 812 x
    // 3 = 2436 pixels.
    EXPECT_EQ(screen.bounds(), Rect::make(0, 0, 375, 812));
    EXPECT_EQ(screen.scale(), 3);
    EXPECT_EQ(screen.currentMode().size, (Size{1125, 2436}));

    // Without a mode size the mode follows bounds x scale.
    ASSERT_TRUE(screen.configure({414, 896}, 2));
    EXPECT_EQ(screen.bounds(), Rect::make(0, 0, 414, 896));
    EXPECT_EQ(screen.scale(), 2);
    // Traced: 414 x 2 = 828 and 896 x 2 = 1792.
    EXPECT_EQ(screen.currentMode().size, (Size{828, 1792}));

    // A zoomed display: the mode is not bounds x scale.
    ASSERT_TRUE(screen.configure({375, 667}, 2, Size{750, 1334}));
    // Setting the mode size replaces only the mode; the bounds keep the points given to configure.
    ASSERT_TRUE(screen.setCurrentModeSize({1242, 2688}));
    EXPECT_EQ(screen.currentMode().size, (Size{1242, 2688}));
    EXPECT_EQ(screen.bounds().size, (Size{375, 667}));

    // Snapshot of every field, so the refusals below can be shown to leave all of them as they
    // were.
    const Screen::Configuration before = screen.configuration();
    const double nan = std::nan("");
    // Each call below is refused: a zero or negative point dimension, a zero or NaN scale, a zero
    // mode dimension, or an infinite mode size.
    EXPECT_FALSE(screen.configure({0, 812}, 3));
    EXPECT_FALSE(screen.configure({375, -1}, 3));
    EXPECT_FALSE(screen.configure({375, 812}, 0));
    EXPECT_FALSE(screen.configure({375, 812}, nan));
    EXPECT_FALSE(screen.configure({375, 812}, 3, Size{0, 2436}));
    EXPECT_FALSE(screen.setCurrentModeSize({INFINITY, 2436}));
    EXPECT_EQ(screen.configuration(), before) << "a refused setting changes nothing";

    screen.reset();
    EXPECT_EQ(screen.configuration(), Screen::Configuration{});
}

TEST_F(ScreenTest, SnapshotsAreNeverTorn)
{
    Screen& screen = Screen::mainScreen();
    // The two configurations differ in every field, so a read that mixes fields from both matches
    // neither and is counted as torn.
    const Screen::Configuration a{{375, 812}, 3, {1125, 2436}};
    const Screen::Configuration b{{414, 896}, 2, {828, 1792}};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The writer stops early if the reader finishes first and sets stop.
        for (int i = 0; i < 20000 && !stop; ++i) {
            const auto& c = (i % 2) ? a : b;
            screen.configure(c.points, c.scale, c.modePixels);
        }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto c = screen.configuration();
        if (!(c == a) && !(c == b))
            ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace ombrix
