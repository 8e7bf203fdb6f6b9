/*
 * Implements the view tree node whose geometry and look live in its backing layer. Tree edits
 * funnel into attach(), which keeps the subview list and the sublayer order in step, runs the move
 * hooks and bumps ViewTree's generation. Hit testing walks subviews from the top one down,
 * carrying the point across by frame and bounds origins. The static animation helpers apply
 * changes at once and only schedule the completion on the main run loop. The named form keeps its
 * stack of open animations in function-local statics, which assumes main-thread use.
 */
#include "Platform/UI/View.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/ViewTree.hpp"
#include "Platform/UI/Window.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

// Below this alpha a view neither shows nor takes taps, as on the platform.
constexpr double kMinimumHitAlpha = 0.01;

// One entry of the named-animation stack; setAnimationDuration() overwrites the duration of the
// innermost open entry.
struct NamedAnimation {
    std::optional<std::string> name;
    double duration = 0.2; // the platform's default for the named form
};

// Open named animations, innermost last, and the last committed one (main thread).
std::vector<NamedAnimation>& openNamedAnimations()
{
    // Function-local static, so it is built on first use and shared by every caller.
    static std::vector<NamedAnimation> open;
    return open;
}

NamedAnimation& lastNamedAnimation()
{
    // Until the first commit this holds no name and the 0.2 default duration.
    static NamedAnimation last;
    return last;
}

} // namespace

View::View()
    : View(Rect{})
{
}

View::View(const Rect& frame)
    : View(std::make_shared<Layer>(), frame)
{
}

// A null layer is replaced by a fresh one, so layer_ is never null once constructed.
View::View(std::shared_ptr<Layer> layer, const Rect& frame)
    : layer_(layer ? std::move(layer) : std::make_shared<Layer>())
{
    // The frame goes straight to the layer, so no layoutSubviews() hook runs during construction.
    layer_->setFrame(frame);
}

View::~View()
{
    // Subviews may outlive us (someone else holds them): they no longer have a superview, and
    // their layers leave ours.
    for (auto& sub : subviews_) {
        // Only the back links are cleared; each subview keeps its own subviews and layer.
        sub->superview_.reset();
        sub->layer_->superlayer_.reset();
    }
}

const std::shared_ptr<Layer>& View::layer() const
{
    // The back link needs the owning shared_ptr, which does not exist yet in the constructor.
    if (layer_->owningView_.expired()) {
        // The lock fails during construction or when the view is not owned by a shared_ptr; the
        // link then stays unset and is retried on the next call.
        if (auto self = std::const_pointer_cast<View>(weak_from_this().lock()))
            layer_->owningView_ = self;
    }
    return layer_;
}

// The bounds size before the change is compared with the new frame size. Example: (0,0,100,50) to
// (10,10,100,50) only moves the view, while (0,0,120,50) also runs layoutSubviews().
void View::setFrame(const Rect& frame)
{
    const Size old = layer_->bounds().size;
    layer_->setFrame(frame);
    if (!(old == frame.size))
        layoutSubviews();
}

void View::setBounds(const Rect& bounds)
{
    const Size old = layer_->bounds().size;
    layer_->setBounds(bounds);
    if (!(old == bounds.size))
        layoutSubviews();
}

void View::setCenter(Point center)
{
    layer_->setPosition(center);
}

void View::setContentMode(ContentMode mode)
{
    contentMode_ = mode;
    // The layer's contents follow the view's content mode, as on the platform.
    layer_->setContentsGravity(mode);
}

// Depth-first pre-order, so this view wins over its descendants; an unset tag is 0, so
// viewWithTag(0) matches any view left untagged.
std::shared_ptr<View> View::viewWithTag(int tag)
{
    if (tag_ == tag)
        return shared_from_this();
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag))
            return found;
    return nullptr;
}

// Refuses null and any view that this view descends from, which includes this view itself.
void View::attach(const std::shared_ptr<View>& view, size_t index)
{
    if (!view || isDescendantOfView(view.get()))
        return; // null, ourselves or an ancestor: a cycle
    // The local copy keeps the view alive while it is erased from its old list, even when `view`
    // refers into that list.
    const std::shared_ptr<View> keep = view;
    const std::shared_ptr<View> self = shared_from_this();
    const auto oldSuperview = view->superview();
    const auto oldWindow = view->window();
    // The superview hooks run only when the superview actually changes.
    if (oldSuperview != self)
        view->willMoveToSuperview(self);

    if (oldSuperview) {
        auto& siblings = oldSuperview->subviews_;
        // When the old superview is this view, the index applies to the list without the moving
        // view. Example: with [A,B,C], addSubview(A) erases A to leave [B,C], clamps the index 3
        // to 2 and gives [B,C,A].
        siblings.erase(std::remove(siblings.begin(), siblings.end(), view), siblings.end());
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    view->superview_ = self;

    // The layer goes right below the layer of the subview that now follows it, or on top.
    const auto& myLayer = layer();
    // Keeps sublayer order matching subview order. Example: inserting at 0 before [B,C] puts the
    // layer below B's layer; the last slot goes on top.
    if (index + 1 < subviews_.size())
        myLayer->insertSublayerBelow(view->layer(), subviews_[index + 1]->layer());
    else
        myLayer->addSublayer(view->layer());

    if (oldSuperview != self)
        view->didMoveToSuperview();
    // The window is sampled before the move, so moving within one window sends no window
    // notification.
    if (oldWindow != view->window())
        view->notifyMovedToWindow();
    ViewTree::noteChanged();
}

void View::addSubview(const std::shared_ptr<View>& view)
{
    attach(view, subviews_.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index)
{
    if (view && view->superview().get() == this) {
        // The index counts the subviews without the one that moves.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        const auto keep = view;
        subviews_.erase(it);
        view->superview_.reset();
        view->layer_->detach(false);
        attach(keep, index);
        // Same superview: no move hooks ran for it, and none are due.
        return;
    }
    attach(view, index);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling)
{
    if (!view || view == sibling)
        return;
    // Evaluated only after the view has been removed, so the position counts the list without it;
    // a sibling that is not found means the top.
    auto position = [&]() -> size_t {
        auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
        return it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin());
    };
    if (view->superview().get() == this) {
        subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
        view->superview_.reset();
        view->layer_->detach(false);
    }
    // Example: with [A,B,C], inserting A below C leaves [B,C], where C is at 1, giving [B,A,C].
    attach(view, position());
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling)
{
    if (!view || view == sibling)
        return;
    if (view->superview().get() == this) {
        subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
        view->superview_.reset();
        view->layer_->detach(false);
    }
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // One past the sibling, or the top when the sibling is not found. Example: with [A,B,C], A
    // above B gives [B,A,C].
    attach(view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view)
{
    // Views that are not subviews of this view are ignored.
    if (view && view->superview().get() == this)
        insertSubview(view, subviews_.size());
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view)
{
    if (view && view->superview().get() == this)
        insertSubview(view, 0);
}

void View::removeFromSuperview()
{
    auto superview = superview_.lock();
    if (!superview)
        return;
    // The superview's list may be the only owner, so this holds the view alive until the method
    // returns.
    const auto keep = weak_from_this().lock();
    // Sampled before detaching, since afterwards window() sees this view as a root.
    const auto oldWindow = window();
    willMoveToSuperview(nullptr);
    auto& siblings = superview->subviews_;
    // Matches by raw pointer, so every entry for this view is removed.
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }),
                   siblings.end());
    superview_.reset();
    layer_->detach();
    didMoveToSuperview();
    // The window notification covers the view and all its descendants, and is sent only when it
    // was in a window.
    if (oldWindow)
        notifyMovedToWindow();
    ViewTree::noteChanged();
}

bool View::isDescendantOfView(const View* view) const
{
    if (!view)
        return false;
    for (auto v = std::const_pointer_cast<View>(weak_from_this().lock()); v; v = v->superview())
        if (v.get() == view)
            return true;
    // Reached only when the walk did not match, including when this view is not shared-owned and
    // the walk never starts.
    return view == this;
}

std::shared_ptr<Window> View::window() const
{
    std::shared_ptr<const View> root = weak_from_this().lock();
    if (!root)
        return nullptr;
    while (auto up = root->superview())
        root = up;
    // Null when the root is not a Window, or when this view is not shared-owned.
    return std::dynamic_pointer_cast<Window>(std::const_pointer_cast<View>(root));
}

void View::notifyMovedToWindow()
{
    didMoveToWindow();
    // Copy: a hook may rearrange subviews.
    const auto subviews = subviews_;
    for (auto& sub : subviews)
        sub->notifyMovedToWindow();
}

void View::layoutIfNeeded()
{
    if (!needsLayout_)
        return;
    // Cleared before the hook, so a setNeedsLayout() inside layoutSubviews() stays pending for the
    // next call.
    needsLayout_ = false;
    layoutSubviews();
}

void View::setNeedsDisplay()
{
    ViewTree::noteChanged();
}

Size View::sizeThatFits(Size) const
{
    // Ignores the size offered, so sizeToFit() on a plain view keeps its size.
    return bounds().size;
}

void View::sizeToFit()
{
    const Size fitted = sizeThatFits(bounds().size);
    const Rect f = frame();
    setFrame(Rect{f.origin, fitted});
}

bool View::pointInside(Point point) const
{
    const Rect b = bounds();
    // Half-open on the far edges. Example: for bounds (0,0,100,50), x 99.5 is inside and x 100 is
    // outside.
    return point.x >= b.origin.x && point.y >= b.origin.y && point.x < b.origin.x + b.size.width
        && point.y < b.origin.y + b.size.height;
}

std::shared_ptr<View> View::hitTest(Point point)
{
    // A rejected view also hides its whole subtree, even subviews that lie outside its bounds.
    if (isHidden() || alpha() < kMinimumHitAlpha || !userInteractionEnabled_)
        return nullptr;
    if (!pointInside(point))
        return nullptr;
    // Copy: the list must not change under us, and the last subview is the top one.
    const auto subviews = subviews_;
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        const auto& sub = *it;
        const Rect f = sub->frame();
        const Rect b = sub->bounds();
        // Example: a subview with frame origin (20,30) and bounds origin (0,10) receives point
        // (25,35) as (5,15).
        const Point inSub{point.x - f.origin.x + b.origin.x, point.y - f.origin.y + b.origin.y};
        if (auto hit = sub->hitTest(inSub))
            return hit;
    }
    return shared_from_this();
}

Point View::convertPointToView(Point point, const View* view) const
{
    // Delegates to the layers; a null view passes a null layer.
    return layer_->convertPointToLayer(point, view ? view->layer_.get() : nullptr);
}

Point View::convertPointFromView(Point point, const View* view) const
{
    return layer_->convertPointFromLayer(point, view ? view->layer_.get() : nullptr);
}

Rect View::convertRectToView(const Rect& rect, const View* view) const
{
    // Only the origin is converted and the size is kept, so a scaling transform is not reflected.
    return Rect{convertPointToView(rect.origin, view), rect.size};
}

Rect View::convertRectFromView(const Rect& rect, const View* view) const
{
    return Rect{convertPointFromView(rect.origin, view), rect.size};
}

bool View::isVisibleInTree() const
{
    for (auto v = std::const_pointer_cast<View>(weak_from_this().lock()); v; v = v->superview())
        if (v->isHidden() || v->alpha() < kMinimumHitAlpha)
            return false;
    // The loop starts at this view; this line decides only when the view is not shared-owned.
    return !isHidden() && alpha() >= kMinimumHitAlpha;
}

bool View::isInteractiveInTree() const
{
    for (auto v = std::const_pointer_cast<View>(weak_from_this().lock()); v; v = v->superview())
        if (!v->userInteractionEnabled_)
            return false;
    // The same fallback as isVisibleInTree() when the walk cannot start.
    return userInteractionEnabled_;
}

void View::animateWithDuration(double duration, std::function<void()> animations,
                               std::function<void(bool finished)> completion)
{
    animateWithDuration(duration, 0, ViewAnimationOptions::None, std::move(animations), std::move(completion));
}

void View::animateWithDuration(double duration, double delay, ViewAnimationOptions, std::function<void()> animations,
                               std::function<void(bool finished)> completion)
{
    if (animations)
        animations();
    // Non-finite or negative values become 0. Example: duration 0.3 with a NaN delay schedules the
    // completion after 0.3 seconds.
    const double d = std::isfinite(duration) && duration > 0 ? duration : 0;
    const double wait = std::isfinite(delay) && delay > 0 ? delay : 0;
    // The options are unused; the completion always gets true.
    RunLoop::main().dispatchAfter(d + wait, [completion = std::move(completion)] {
        if (completion)
            completion(true);
    });
}

void View::beginAnimations(std::optional<std::string> name)
{
    // Each entry starts with the 0.2 default duration.
    openNamedAnimations().push_back(NamedAnimation{std::move(name)});
}

void View::setAnimationDuration(double seconds)
{
    // Ignored when no named animation is open.
    if (!openNamedAnimations().empty())
        openNamedAnimations().back().duration = seconds;
}

void View::commitAnimations()
{
    auto& open = openNamedAnimations();
    if (open.empty())
        return;
    // The innermost entry commits first. Example: begin("a"), begin("b"), commit leaves "b" as the
    // last committed, with "a" still open.
    lastNamedAnimation() = open.back();
    open.pop_back();
}

std::optional<std::string> View::lastCommittedAnimationName()
{
    return lastNamedAnimation().name;
}

double View::lastCommittedAnimationDuration()
{
    return lastNamedAnimation().duration;
}

} // namespace ombrix
