/*
 * Keeps one process-wide screen configuration behind a mutex; getters lock and copy out their
 * part, and setters validate before locking, so a refused call changes nothing.
 */
#include "Platform/UI/Screen.hpp"

#include <cmath>

namespace ombrix {

namespace {

bool positive(double v)
{
    // NaN and infinities fail here, like zero and negatives.
    return std::isfinite(v) && v > 0;
}

bool positive(Size s)
{
    return positive(s.width) && positive(s.height);
}

} // namespace

Screen& Screen::mainScreen()
{
    // Constructed once, on first call; every caller shares it.
    static Screen screen;
    return screen;
}

Rect Screen::bounds() const
{
    std::lock_guard lock(mutex_);
    return Rect{{0, 0}, configuration_.points};
}

double Screen::scale() const
{
    std::lock_guard lock(mutex_);
    return configuration_.scale;
}

ScreenMode Screen::currentMode() const
{
    std::lock_guard lock(mutex_);
    return ScreenMode{configuration_.modePixels};
}

Screen::Configuration Screen::configuration() const
{
    std::lock_guard lock(mutex_);
    return configuration_;
}

bool Screen::configure(Size points, double scale, std::optional<Size> modePixels)
{
    if (!positive(points) || !positive(scale))
        return false;
    // The default mode is points times scale: 375 x 812 at scale 3 gives 1125 x 2436; a product
    // that overflows to infinity is refused below.
    const Size mode = modePixels.value_or(Size{points.width * scale, points.height * scale});
    if (!positive(mode))
        return false;
    std::lock_guard lock(mutex_);
    configuration_ = Configuration{points, scale, mode};
    return true;
}

bool Screen::setCurrentModeSize(Size pixels)
{
    if (!positive(pixels))
        return false;
    std::lock_guard lock(mutex_);
    configuration_.modePixels = pixels;
    return true;
}

void Screen::reset()
{
    std::lock_guard lock(mutex_);
    configuration_ = Configuration{};
}

} // namespace ombrix
