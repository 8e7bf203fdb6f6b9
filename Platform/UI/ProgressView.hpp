#pragma once
// ProgressView: a thin bar that fills from the left with the progress, 0 to 1, as a page load
// shows it. The renderer draws the track in trackTintColor and the filled part in
// progressTintColor.
//
//   auto bar = std::make_shared<ProgressView>(Rect::make(0, 0, width, 2));
//   bar->setProgress(0.4, true);
//   bar->filledRect();          // (0, 0, 0.4 x width, 2)
//
// setProgress(value, animated) records whether the change was asked animated; the model shows the
// new value at once (there is no visual tween). Values are clamped into 0...1.

#include "Platform/UI/Color.hpp"
#include "Platform/UI/View.hpp"

#include <optional>

namespace ombrix {

class ProgressView : public View {
public:
    ProgressView();
    explicit ProgressView(const Rect& frame);

    double progress() const { return progress_; }
    void setProgress(double progress, bool animated = false);
    bool lastChangeAnimated() const { return lastChangeAnimated_; }
    const std::optional<Color>& progressTintColor() const { return progressTint_; }
    void setProgressTintColor(std::optional<Color> color);
    const std::optional<Color>& trackTintColor() const { return trackTint_; }
    void setTrackTintColor(std::optional<Color> color);

    // The part of the bounds that shows progress.
    Rect filledRect() const;
    // 2 points high, as wide as asked.
    Size sizeThatFits(Size size) const override;

private:
    double progress_ = 0;
    bool lastChangeAnimated_ = false;
    std::optional<Color> progressTint_;
    std::optional<Color> trackTint_;
};

} // namespace ombrix
