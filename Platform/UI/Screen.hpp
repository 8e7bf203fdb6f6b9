#pragma once
// Screen: the main screen as the layout code sees it: bounds in points, the scale (pixels per
// point) and the current display mode's size in pixels.
//
//   Screen& screen = Screen::mainScreen();
//   double s = screen.bounds().size.width / 375;            // design scale
//   bool notch = screen.currentMode().size == Size{1125, 2436};
//
// There is no display behind it: the values are the host's (or a test's) to set, and default to a
// 375 x 812 point screen at scale 3 with a 1125 x 2436 pixel mode. Reads and writes are
// thread-safe; configuration() gives one consistent snapshot of all three values.

#include "Platform/Graphics/Geometry.hpp"

#include <mutex>
#include <optional>

namespace ombrix {

struct ScreenMode {
    Size size; // pixels
    bool operator==(const ScreenMode&) const = default;
};

class Screen {
public:
    struct Configuration {
        Size points{375, 812};
        double scale = 3;
        Size modePixels{1125, 2436};
        bool operator==(const Configuration&) const = default;
    };

    static Screen& mainScreen();

    Rect bounds() const; // origin (0, 0), size in points
    double scale() const;
    ScreenMode currentMode() const;
    Configuration configuration() const;

    // Sets the screen in one step. Without a mode size the mode is the bounds times the scale.
    // Refused (false, nothing changes) when a size is not positive or the scale is not a positive
    // number.
    bool configure(Size points, double scale, std::optional<Size> modePixels = std::nullopt);
    // Only the mode; refused like configure().
    bool setCurrentModeSize(Size pixels);
    // Back to the defaults.
    void reset();

    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

private:
    mutable std::mutex mutex_;
    Configuration configuration_; // guarded by mutex_
};

} // namespace ombrix
