#pragma once
// ProgressHUD: a heads-up view laid over another view: a rounded box (the bezel) in the middle
// that holds a spinner, an annular progress ring or text only, with a main label and a details
// label below. It covers its superview, so taps do not reach what lies under it while it shows.
// It is made of ordinary views and shape layers, so the renderer draws it and tests read it.
//
//   auto hud = ProgressHUD::showHUDAddedTo(window, true);      // spinner by default
//   hud->bezel()->setAlpha(0.6);
//   hud->setContentColor(Color::whiteColor());
//   hud->setBezelStyle(ProgressHUD::BezelStyle::SolidColor);
//   hud->bezel()->setBackgroundColor(Color::blackColor());
//   hud->setMode(ProgressHUD::Mode::Text);
//   hud->detailsLabel()->setText("网络错误，请稍后再试！");
//   hud->setRemoveFromSuperViewOnHide(true);
//   hud->hideAnimated(true, 1.5);                             // after 1.5 s on the platform clock
//
// Showing fades the HUD in over 0.3 s; hiding fades it out over 0.3 s, then hides it and, when
// removeFromSuperViewOnHide is set, removes it from its superview. A hide asked for with a delay
// is dropped when the HUD is shown again or hidden at once before the delay ends. isFinished()
// is true from the moment a hide starts until the next show. Main thread only.

#include "Platform/UI/Color.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/View.hpp"

#include <cstdint>
#include <memory>

namespace ombrix {

class ProgressHUD : public View {
public:
    enum class Mode { Indeterminate, AnnularDeterminate, Text };
    enum class BezelStyle { SolidColor, Blur };

    static constexpr double kFadeDuration = 0.3;
    static constexpr double kMargin = 20;
    static constexpr double kPadding = 4;
    static constexpr double kIndicatorSide = 37;
    static constexpr double kBezelCornerRadius = 5;

    // A new HUD over the whole of `view`, shown. Null view: a HUD that is in no tree.
    static std::shared_ptr<ProgressHUD> showHUDAddedTo(const std::shared_ptr<View>& view, bool animated);
    // A new HUD, not shown, in no tree.
    static std::shared_ptr<ProgressHUD> create(const Rect& frame);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    // Colour of the labels, the spinner and the progress ring (black at 0.7 alpha by default).
    const Color& contentColor() const { return contentColor_; }
    void setContentColor(const Color& color);
    // The blur style stands for the platform's frosted box: a light translucent fill.
    BezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(BezelStyle style);
    float progress() const { return progress_; }
    void setProgress(float progress);
    bool removeFromSuperViewOnHide() const { return removeFromSuperViewOnHide_; }
    void setRemoveFromSuperViewOnHide(bool remove) { removeFromSuperViewOnHide_ = remove; }

    const std::shared_ptr<View>& bezel() const { return bezel_; }
    const std::shared_ptr<Label>& label() const { return label_; }
    const std::shared_ptr<Label>& detailsLabel() const { return detailsLabel_; }
    // The spinner or progress ring; null in text mode.
    const std::shared_ptr<View>& indicator() const { return indicator_; }

    void showAnimated(bool animated);
    void hideAnimated(bool animated);
    void hideAnimated(bool animated, double afterDelay);
    bool isFinished() const { return finished_; }

    // Lays the bezel out again after its labels' texts changed.
    void layoutSubviews() override;

private:
    struct PrivateTag {};

public:
    ProgressHUD(PrivateTag, const Rect& frame);

private:
    void build();
    void updateIndicator();
    void updateColors();
    void finishHiding();

    Mode mode_ = Mode::Indeterminate;
    Color contentColor_ = Color::blackColor().withAlpha(0.7);
    BezelStyle bezelStyle_ = BezelStyle::Blur;
    float progress_ = 0;
    bool removeFromSuperViewOnHide_ = false;
    bool finished_ = false;
    std::uint64_t hideGeneration_ = 0;

    std::shared_ptr<View> bezel_;
    std::shared_ptr<Label> label_;
    std::shared_ptr<Label> detailsLabel_;
    std::shared_ptr<View> indicator_;
    std::shared_ptr<ShapeLayer> ring_;      // the spinner's arc, or the progress ring's track
    std::shared_ptr<ShapeLayer> progressArc_; // the progress ring's filled part
};

} // namespace ombrix
