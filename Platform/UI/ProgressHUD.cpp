/*
 * Builds a centred rounded box over a view, holding an optional ring indicator and two labels, and
 * fades it in and out. create constructs the object and then calls build to add the subviews once
 * a shared pointer exists. updateIndicator rebuilds the ring layers on each mode change,
 * updateColors paints them and the labels from contentColor_, and layoutSubviews sizes the bezel
 * from whichever items are present. Every show and hide increments hideGeneration_; a delayed or
 * animated hide completes only if the counter still equals the value it captured, so a later show
 * or hide cancels it.
 */
#include "Platform/UI/ProgressHUD.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/BezierPath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRingLineWidth = 2;
// Key under which the spin animation is added, and later removed by finishHiding.
constexpr char kSpinKey[] = "spin";

// Fill for the Blur style; it is also the initial bezel colour, since Blur is the default style.
const Color kBlurBezelColor = Color::fromWhite(0.8, 0.6);

} // namespace

std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(const std::shared_ptr<View>& view, bool animated)
{
    // A null view yields a HUD with an empty frame that is added to no tree.
    auto hud = create(view ? view->bounds() : Rect{});
    // HUDs made by this helper are removed from their superview once hidden.
    hud->setRemoveFromSuperViewOnHide(true);
    if (view)
        view->addSubview(hud);
    hud->showAnimated(animated);
    return hud;
}

std::shared_ptr<ProgressHUD> ProgressHUD::create(const Rect& frame)
{
    auto hud = std::make_shared<ProgressHUD>(PrivateTag{}, frame);
    hud->build(); // the subviews need the HUD's own shared pointer
    return hud;
}

ProgressHUD::ProgressHUD(PrivateTag, const Rect& frame) : View(frame) {}

void ProgressHUD::build()
{
    setBackgroundColor(Color::clearColor());
    bezel_ = std::make_shared<View>();
    bezel_->setCornerRadius(kBezelCornerRadius);
    bezel_->setClipsToBounds(true);
    bezel_->setBackgroundColor(kBlurBezelColor);
    addSubview(bezel_);

    label_ = std::make_shared<Label>();
    label_->setFont(Font::boldSystemFontOfSize(16));
    label_->setTextAlignment(TextAlignment::Center);
    label_->setNumberOfLines(1);
    bezel_->addSubview(label_);

    detailsLabel_ = std::make_shared<Label>();
    detailsLabel_->setFont(Font::boldSystemFontOfSize(12));
    detailsLabel_->setTextAlignment(TextAlignment::Center);
    detailsLabel_->setNumberOfLines(0);
    bezel_->addSubview(detailsLabel_);

    updateIndicator();
    updateColors();
}

void ProgressHUD::setMode(Mode mode)
{
    // Returning early keeps the running spin animation from being rebuilt and restarted.
    if (mode == mode_)
        return;
    mode_ = mode;
    updateIndicator();
    updateColors();
    // The indicator's presence changes the bezel size, so layout runs right away.
    setNeedsLayout();
    layoutIfNeeded();
}

void ProgressHUD::setContentColor(const Color& color)
{
    contentColor_ = color;
    updateColors();
}

void ProgressHUD::setBezelStyle(BezelStyle style)
{
    bezelStyle_ = style;
    // The solid style shows the bezel's own background colour; the blur stand-in its light fill.
    if (style == BezelStyle::Blur)
        bezel_->setBackgroundColor(kBlurBezelColor);
}

void ProgressHUD::setProgress(float progress)
{
    // NaN and infinities become 0; otherwise the value is clamped, e.g. 1.4 becomes 1 and −0.2
    // becomes 0. strokeEnd is the drawn fraction of the arc.
    progress_ = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
    if (progressArc_)
        progressArc_->setStrokeEnd(progress_);
}

void ProgressHUD::updateIndicator()
{
    // The old indicator's animations are cleared before it is detached.
    if (indicator_) {
        indicator_->layer()->removeAllAnimations();
        indicator_->removeFromSuperview();
    }
    indicator_.reset();
    ring_.reset();
    progressArc_.reset();
    // Text mode leaves indicator_ null, so layoutSubviews lays out only the labels.
    if (mode_ == Mode::Text)
        return;

    const Rect box = Rect::make(0, 0, kIndicatorSide, kIndicatorSide);
    const Point centre{kIndicatorSide / 2, kIndicatorSide / 2};
    // (37 − 2) / 2 = 17.5, so the 2-point stroke stays inside the 37-point box.
    const double radius = (kIndicatorSide - kRingLineWidth) / 2;
    indicator_ = std::make_shared<View>(box);
    indicator_->setUserInteractionEnabled(false);

    ring_ = std::make_shared<ShapeLayer>();
    ring_->setFrame(box);
    ring_->setFillColor(Color::clearColor());
    ring_->setLineWidth(kRingLineWidth);
    ring_->setLineCap(LineCap::Round);
    indicator_->layer()->addSublayer(ring_);

    if (mode_ == Mode::Indeterminate) {
        // Three quarters of a circle, turning once a second.
        ring_->setPath(BezierPath::bezierPathWithArcCenter(centre, radius, 0, 1.5 * kPi, true));
        indicator_->layer()->addAnimation(BasicAnimation::endlessTurn(1.0), std::string(kSpinKey));
    } else {
        // Determinate mode draws a full-turn track, with a second arc along the same path whose
        // strokeEnd follows progress_.
        ring_->setPath(BezierPath::bezierPathWithArcCenter(centre, radius, -kPi / 2, 1.5 * kPi, true));
        progressArc_ = std::make_shared<ShapeLayer>();
        progressArc_->setFrame(box);
        progressArc_->setFillColor(Color::clearColor());
        progressArc_->setLineWidth(kRingLineWidth);
        progressArc_->setLineCap(LineCap::Butt);
        progressArc_->setPath(BezierPath::bezierPathWithArcCenter(centre, radius, -kPi / 2, 1.5 * kPi, true));
        progressArc_->setStrokeEnd(progress_);
        indicator_->layer()->addSublayer(progressArc_);
    }
    // Index 0 places the indicator first among the bezel's subviews; its position comes from
    // layoutSubviews.
    bezel_->insertSubview(indicator_, 0);
}

void ProgressHUD::updateColors()
{
    label_->setTextColor(contentColor_);
    detailsLabel_->setTextColor(contentColor_);
    // Annular mode draws the track at 0.1 alpha and the filled arc in the full colour; the spinner
    // uses the full colour.
    if (mode_ == Mode::AnnularDeterminate && ring_ && progressArc_) {
        ring_->setStrokeColor(contentColor_.withAlpha(0.1));
        progressArc_->setStrokeColor(contentColor_);
    } else if (ring_) {
        ring_->setStrokeColor(contentColor_);
    }
}

void ProgressHUD::layoutSubviews()
{
    const Rect area = bounds();
    // Texts wrap within the width less four margins, two inside the bezel and two outside it; e.g.
    // 320 gives 240.
    const double maxWidth = std::max(0.0, area.size.width - 4 * kMargin);

    struct Item {
        std::shared_ptr<View> view;
        Size size;
    };
    std::vector<Item> items;
    if (indicator_)
        items.push_back({indicator_, {kIndicatorSide, kIndicatorSide}});
    for (const auto& text : {label_, detailsLabel_}) {
        // Null or empty text hides the label and leaves it out of the bezel's size.
        const bool empty = !text->text() || text->text()->empty();
        text->setHidden(empty);
        if (empty)
            continue;
        Size size = Label::measureText(*text->text(), text->font(), maxWidth, text->numberOfLines());
        size.width = std::min(size.width, maxWidth);
        items.push_back({text, size});
    }

    double width = 0;
    double height = 0;
    for (const auto& item : items) {
        width = std::max(width, item.size.width);
        height += item.size.height;
    }
    // Example: a 37×37 indicator and an 80×20 label give width 80 and height 37 + 20 + 4 = 61, so
    // the bezel is 120×101.
    if (items.size() > 1)
        height += kPadding * static_cast<double>(items.size() - 1);
    const Size bezelSize{width + 2 * kMargin, height + 2 * kMargin};
    bezel_->setFrame(Rect::make(std::round((area.size.width - bezelSize.width) / 2),
                                std::round((area.size.height - bezelSize.height) / 2), bezelSize.width,
                                bezelSize.height));
    double y = kMargin;
    for (const auto& item : items) {
        item.view->setFrame(Rect::make(std::round((bezelSize.width - item.size.width) / 2), y, item.size.width,
                                       item.size.height));
        // Items stack from the top in order: indicator, label, details.
        y += item.size.height + kPadding;
    }
}

void ProgressHUD::showAnimated(bool animated)
{
    ++hideGeneration_; // drops a pending delayed hide
    finished_ = false;
    setHidden(false);
    setNeedsLayout();
    layoutIfNeeded();
    if (animated) {
        // Starts from transparent so the fade-in is visible even if the HUD was already shown.
        setAlpha(0);
        View::animateWithDuration(kFadeDuration, [self = shared_from_this()] { self->setAlpha(1); });
    } else {
        setAlpha(1);
    }
}

void ProgressHUD::hideAnimated(bool animated)
{
    ++hideGeneration_;
    // Set before the fade starts, so isFinished is true for the whole fade-out.
    finished_ = true;
    if (!animated) {
        finishHiding();
        return;
    }
    // The closures hold only weak references, so a pending fade does not keep the HUD alive. The
    // completion hides the HUD only if no show or hide came after this call.
    const std::uint64_t generation = hideGeneration_;
    std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    View::animateWithDuration(
        kFadeDuration, [weak] { if (auto self = weak.lock()) self->setAlpha(0); },
        [weak, generation](bool) {
            auto self = weak.lock();
            if (self && self->hideGeneration_ == generation)
                self->finishHiding();
        });
}

void ProgressHUD::hideAnimated(bool animated, double afterDelay)
{
    // When the delay ends and the generation still matches, the callback calls hideAnimated, which
    // increments the counter again for its own fade.
    const std::uint64_t generation = ++hideGeneration_;
    std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    RunLoop::main().dispatchAfter(afterDelay, [weak, generation, animated] {
        auto self = weak.lock();
        if (self && self->hideGeneration_ == generation)
            self->hideAnimated(animated);
    });
}

// The spin animation stops here, so a hidden HUD keeps no running animation; a later show does not
// restart it unless the mode changes.
void ProgressHUD::finishHiding()
{
    setAlpha(0);
    setHidden(true);
    if (indicator_)
        indicator_->layer()->removeAnimation(kSpinKey);
    if (removeFromSuperViewOnHide_)
        removeFromSuperview();
}

} // namespace ombrix
