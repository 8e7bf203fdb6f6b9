#include "Platform/UI/RefreshControl.hpp"

#include "Platform/UI/Animation.hpp"
#include "Platform/UI/BezierPath.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/ViewTree.hpp"

#include <algorithm>

namespace ombrix {

namespace {

constexpr double kDisc = 36;   // the spinner's disc, points across
constexpr double kTop = 12;    // its distance from the control's top
constexpr double kLine = 3;    // the arc's width
const char* const kTurn = "refreshTurn";

} // namespace

RefreshControl::RefreshControl()
    : RefreshControl(Rect{})
{
}

RefreshControl::RefreshControl(const Rect& frame)
    : Control(frame)
    , spinner_(std::make_shared<View>(Rect::make(0, 0, kDisc, kDisc)))
{
    // The control and its spinner take no touches: what lies below them (the page, a header of
    // it) keeps working while the spinner shows.
    setUserInteractionEnabled(false);
    // A white disc with a grey rim holds three quarters of a dark ring: seen on any page.
    spinner_->setUserInteractionEnabled(false);
    spinner_->setBackgroundColor(Color::whiteColor());
    spinner_->setCornerRadius(kDisc / 2);
    spinner_->layer()->setBorderWidth(1);
    spinner_->layer()->setBorderColor(Color::fromRGB255(200, 200, 200));
    auto arc = std::make_shared<ShapeLayer>();
    arc->setFrame(Rect::make(0, 0, kDisc, kDisc));
    arc->setFillColor(Color::clearColor());
    arc->setStrokeColor(Color::fromRGB255(90, 90, 90));
    arc->setLineWidth(kLine);
    arc->setLineCap(LineCap::Round);
    arc->setPath(BezierPath::bezierPathWithArcCenter({kDisc / 2, kDisc / 2}, kDisc / 2 - 9, 0, 4.71238898038469, true));
    spinner_->layer()->addSublayer(arc);
    spinner_->setHidden(true);
    layoutSubviews(); // the spinner joins the control when it first refreshes
}

void RefreshControl::layoutSubviews()
{
    const Rect b = bounds();
    spinner_->setFrame(Rect::make(b.origin.x + (b.size.width - kDisc) / 2, b.origin.y + std::min(kTop, b.size.height), kDisc, kDisc));
}

void RefreshControl::beginRefreshing()
{
    if (!refreshing_) {
        if (spinner_->superview().get() != this)
            addSubview(spinner_);
        spinner_->layer()->addAnimation(BasicAnimation::endlessTurn(0.8), std::string(kTurn));
        spinner_->setHidden(false);
    }
    refreshing_ = true;
    ViewTree::noteChanged();
}

void RefreshControl::endRefreshing()
{
    refreshing_ = false;
    spinner_->setHidden(true);
    spinner_->layer()->removeAnimation(kTurn);
    ViewTree::noteChanged();
}

bool RefreshControl::pull()
{
    // Pulled through what it lies over, never touched itself: it counts as interactive when its
    // superviews are.
    const auto parent = superview();
    if (refreshing_ || !isEnabled() || !isVisibleInTree() || (parent && !parent->isInteractiveInTree()))
        return false;
    beginRefreshing();
    sendActionsForControlEvents(ControlEvent::ValueChanged);
    return true;
}

} // namespace ombrix
