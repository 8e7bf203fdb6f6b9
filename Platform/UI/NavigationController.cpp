/*
 * Keeps a stack of view controllers as children and shows the top one's view under a bar built
 * from that controller's navigation item. Each stack accessor and mutator first calls
 * adoptPendingRoot, which installs a root given to the constructor once a shared pointer to this
 * object exists. Mutators then build a candidate stack and hand it to transition, the only place
 * that assigns stack_. transition updates parent links, appearance callbacks and the view
 * hierarchy, then calls layout to place the bar, the top view and the item's views. The bar and
 * title label exist only after loadView, so layout runs only once the view is loaded.
 */
#include "Platform/UI/NavigationController.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/ViewTree.hpp"

#include <algorithm>

namespace ombrix {

NavigationController::NavigationController() = default;

NavigationController::NavigationController(std::shared_ptr<ViewController> rootViewController)
    : pendingRoot_(std::move(rootViewController))
{
}

void NavigationController::adoptPendingRoot()
{
    // With no owning shared pointer, the shared_from_this call in transition would throw
    // std::bad_weak_ptr, so the root stays pending until one exists.
    if (!pendingRoot_ || weak_from_this().expired())
        return;
    auto root = std::move(pendingRoot_);
    pendingRoot_.reset();
    // The root is installed only into an empty stack; otherwise it is dropped.
    if (stack_.empty())
        transition({root}, false);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::viewControllers()
{
    adoptPendingRoot();
    return stack_;
}

std::shared_ptr<ViewController> NavigationController::topViewController()
{
    adoptPendingRoot();
    return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController()
{
    if (auto presented = presentedViewController())
        return presented;
    return topViewController();
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated)
{
    adoptPendingRoot();
    std::vector<std::shared_ptr<ViewController>> next;
    for (auto& c : controllers) {
        // Drops null entries, nested navigation controllers, repeats (the first occurrence wins)
        // and controllers parented elsewhere. Controllers already parented by this one pass, so
        // the current stack can be reordered. Example: [A, B, A, null] becomes [A, B].
        const bool usable = c && !std::dynamic_pointer_cast<NavigationController>(c)
            && std::find(next.begin(), next.end(), c) == next.end()
            && (!c->parentViewController() || c->parentViewController().get() == this);
        if (usable)
            next.push_back(c);
    }
    transition(std::move(next), animated);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated)
{
    adoptPendingRoot();
    // A controller that has any parent is refused, this one included, so an entry already on the
    // stack cannot be pushed a second time.
    if (!controller || std::dynamic_pointer_cast<NavigationController>(controller) || controller->parentViewController()
        || controller->presenting_.lock()) {
        Log::line("Warning: pushing a controller that is null, a navigation controller, or already has a parent is "
                  "not supported; the push is ignored.");
        return;
    }
    auto next = stack_;
    next.push_back(controller);
    transition(std::move(next), animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated)
{
    adoptPendingRoot();
    // The root is never popped: with zero or one entries this returns null and changes nothing.
    if (stack_.size() < 2)
        return nullptr;
    auto popped = stack_.back();
    auto next = stack_;
    next.pop_back();
    transition(std::move(next), animated);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated)
{
    adoptPendingRoot();
    if (stack_.size() < 2)
        return {};
    return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& controller, bool animated)
{
    adoptPendingRoot();
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    // Returns nothing when the controller is not on the stack or is already the top. Example:
    // stack [A, B, C, D] with target B gives popped [C, D] and next [A, B], in bottom-to-top
    // order.
    if (it == stack_.end() || it + 1 == stack_.end())
        return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    std::vector<std::shared_ptr<ViewController>> next(stack_.begin(), it + 1);
    transition(std::move(next), animated);
    return popped;
}

void NavigationController::transition(std::vector<std::shared_ptr<ViewController>> next, bool animated)
{
    // Arriving children receive this pointer in didMoveToParentViewController, so the controller
    // must already be owned by a shared pointer.
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    const auto oldTop = stack_.empty() ? nullptr : stack_.back();
    const auto newTop = next.empty() ? nullptr : next.back();

    // Controllers that leave the stack leave the family too.
    std::vector<std::shared_ptr<ViewController>> leaving;
    // Leaving means present in the old stack but absent from next.
    for (auto& c : stack_)
        if (std::find(next.begin(), next.end(), c) == next.end())
            leaving.push_back(c);
    std::vector<std::shared_ptr<ViewController>> arriving;
    // Controllers not yet parented by this one are attached before any callback runs, so their
    // parent is already set when the callbacks fire.
    for (auto& c : next)
        if (c->parentViewController().get() != this) {
            addChildViewController(c);
            arriving.push_back(c);
        }

    // Appearance callbacks are sent only while this controller is appearing or shown, and only
    // when the top changes; a reorder below the top sends none.
    const bool visible = isAppearingOrAppeared();
    if (oldTop != newTop) {
        if (visible && oldTop)
            oldTop->beginAppearanceTransition(false, animated);
        if (visible && newTop)
            newTop->beginAppearanceTransition(true, animated);
    }
    // Leaving controllers are told before the stack switches, but they are detached only after
    // their views have been swapped out.
    for (auto& c : leaving)
        c->willMoveToParentViewController(nullptr);
    stack_ = std::move(next);

    // The old top's view is removed only if it still sits directly in our root view. The new one
    // goes in at index 0, below the bar, and layout later brings the bar to the front.
    if (isViewLoaded() && oldTop != newTop) {
        if (oldTop)
            if (auto v = oldTop->viewIfLoaded(); v && v->superview() == viewIfLoaded())
                v->removeFromSuperview();
        if (newTop)
            view()->insertSubview(newTop->view(), 0);
    }
    for (auto& c : leaving)
        c->removeFromParentViewController();
    for (auto& c : arriving)
        c->didMoveToParentViewController(self);
    if (isViewLoaded())
        layout();

    if (visible && oldTop != newTop) {
        // The closure holds both controllers strongly, so they live until their end callbacks run.
        // A delay of zero runs them on a later turn of the main run loop.
        RunLoop::main().dispatchAfter(animated ? kTransitionDuration : 0.0, [oldTop, newTop] {
            if (oldTop)
                oldTop->endAppearanceTransition();
            if (newTop)
                newTop->endAppearanceTransition();
        });
    }
    ViewTree::noteChanged();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool)
{
    navigationBarHidden_ = hidden;
    if (isViewLoaded())
        layout();
}

std::shared_ptr<View> NavigationController::navigationBar()
{
    // Called for its side effect: loading the view creates bar_, so the result is never null.
    view();
    return bar_;
}

std::shared_ptr<Label> NavigationController::titleLabel()
{
    view();
    return titleLabel_;
}

void NavigationController::loadView()
{
    auto root = std::make_shared<View>(Screen::mainScreen().bounds());
    root->setBackgroundColor(Color::whiteColor());
    bar_ = std::make_shared<View>();
    bar_->setBackgroundColor(Color::fromRGB255(248, 248, 248));
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystemFontOfSize(17));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    bar_->addSubview(titleLabel_);
    root->addSubview(bar_);
    setView(root);
    // The view can load before any stack call, so the pending root is adopted here before its view
    // is inserted under the bar.
    adoptPendingRoot();
    if (auto top = stack_.empty() ? nullptr : stack_.back())
        root->insertSubview(top->view(), 0);
    layout();
}

void NavigationController::refreshNavigationBar()
{
    if (isViewLoaded())
        layout();
}

// Needs a loaded view, because bar_ and titleLabel_ are created in loadView. Every caller checks
// isViewLoaded first, except loadView itself, which has just set the view.
void NavigationController::layout()
{
    const auto& root = view();
    const Rect b = root->bounds();
    const double barHeight = navigationBarHidden_ ? 0 : kNavigationBarHeight;
    bar_->setHidden(navigationBarHidden_);
    // The bar keeps its full height while hidden; only the content offset drops to zero.
    bar_->setFrame(Rect::make(0, 0, b.size.width, kNavigationBarHeight));
    root->bringSubviewToFront(bar_);

    const auto top = stack_.empty() ? nullptr : stack_.back();
    if (top)
        if (auto v = top->viewIfLoaded(); v && v->superview() == root)
            v->setFrame(Rect::make(0, barHeight, b.size.width, b.size.height - barHeight));

    // Views added for the previous top item are detached first, so changing the top does not leave
    // stale buttons on the bar.
    for (auto& v : barItemViews_)
        if (v->superview() == bar_)
            v->removeFromSuperview();
    barItemViews_.clear();
    titleLabel_->setText(std::nullopt);
    if (!top)
        return;
    const auto& item = top->navigationItem();
    double leftEnd = kBarItemMargin;
    double rightStart = b.size.width - kBarItemMargin;
    if (item->leftBarButtonItem() && item->leftBarButtonItem()->customView()) {
        auto v = item->leftBarButtonItem()->customView();
        const Size s = v->frame().size;
        v->setFrame(Rect::make(kBarItemMargin, (kNavigationBarHeight - s.height) / 2, s.width, s.height));
        bar_->addSubview(v);
        barItemViews_.push_back(v);
        leftEnd = kBarItemMargin + s.width;
    }
    if (item->rightBarButtonItem() && item->rightBarButtonItem()->customView()) {
        auto v = item->rightBarButtonItem()->customView();
        const Size s = v->frame().size;
        rightStart = b.size.width - kBarItemMargin - s.width;
        v->setFrame(Rect::make(rightStart, (kNavigationBarHeight - s.height) / 2, s.width, s.height));
        bar_->addSubview(v);
        barItemViews_.push_back(v);
    }
    // The title stays centred on the bar, as wide as the items on both sides allow.
    const double half = std::max(0.0, std::min(b.size.width / 2 - leftEnd, rightStart - b.size.width / 2) - kBarItemMargin);
    if (item->titleView()) {
        auto v = item->titleView();
        const Size s = v->frame().size;
        // A title view keeps its own size and is centred without being fitted to half.
        v->setCenter(Point{b.size.width / 2, kNavigationBarHeight / 2});
        (void)s;
        bar_->addSubview(v);
        barItemViews_.push_back(v);
        titleLabel_->setHidden(true);
    } else {
        titleLabel_->setHidden(false);
        titleLabel_->setText(item->title());
        titleLabel_->setFrame(Rect::make(b.size.width / 2 - half, 0, 2 * half, kNavigationBarHeight));
    }
}

// Only the top controller is forwarded appearance events; controllers lower in the stack get none.
std::vector<std::shared_ptr<ViewController>> NavigationController::childViewControllersForAppearance() const
{
    if (stack_.empty())
        return {};
    return {stack_.back()};
}

} // namespace ombrix
