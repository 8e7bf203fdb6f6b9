/*
 * Keeps the bar's state for the renderer: a progress held in 0...1, whether the last change was
 * asked animated, and two optional tints. Each setter marks the view tree changed so the next
 * drawing shows it.
 */
#include "Platform/UI/ProgressView.hpp"

#include "Platform/UI/ViewTree.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix {

ProgressView::ProgressView()
    : ProgressView(Rect{})
{
}

ProgressView::ProgressView(const Rect& frame)
    : View(frame)
{
    // The platform's default look: a blue fill over a light grey track.
    progressTint_ = Color::fromRGB255(0, 122, 255);
    trackTint_ = Color::fromRGB255(229, 229, 234);
}

void ProgressView::setProgress(double progress, bool animated)
{
    // NaN would pass through std::clamp unchanged, so it becomes 0 first; 1.7 becomes 1 and -0.2
    // becomes 0.
    progress_ = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    lastChangeAnimated_ = animated;
    ViewTree::noteChanged();
}

void ProgressView::setProgressTintColor(std::optional<Color> color)
{
    progressTint_ = color;
    ViewTree::noteChanged();
}

void ProgressView::setTrackTintColor(std::optional<Color> color)
{
    trackTint_ = color;
    ViewTree::noteChanged();
}

Rect ProgressView::filledRect() const
{
    const Rect b = bounds();
    return Rect{b.origin, Size{b.size.width * progress_, b.size.height}};
}

Size ProgressView::sizeThatFits(Size size) const
{
    return Size{size.width, 2};
}

} // namespace ombrix
