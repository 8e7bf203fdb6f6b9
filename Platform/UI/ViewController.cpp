/*
 * Implements the view controller lifecycle: lazy view loading, navigation items that report
 * changes to their owner, a tree of child controllers, and modal presentation and dismissal. Every
 * presentation and dismissal is a task in one application-wide TransitionQueue. A task decides
 * against the state left by earlier tasks, begins the appearance callbacks, and after the
 * transition duration on the main run loop ends them and calls finished() to start the next task.
 * Presentation links live on the root of a controller's parent chain (presentationHost()).
 * Appearance begin and end calls cascade to children whose views sit in a superview.
 */
#include "Platform/UI/ViewController.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/NavigationController.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/ViewTree.hpp"
#include "Platform/UI/Window.hpp"

#include <algorithm>
#include <deque>

namespace ombrix {

namespace {

// The application-wide line of presentations and dismissals: one runs at a time, the others
// wait in the order they were asked for. Every started transition calls finished() exactly once.
class TransitionQueue {
public:
    static TransitionQueue& shared()
    {
        // Function-local static: one queue for the whole process.
        static TransitionQueue queue;
        return queue;
    }

    // A task runs synchronously inside submit() when the queue is idle, otherwise after earlier
    // tasks finish. Example: A is submitted idle and runs now; B, submitted while A is busy, waits
    // until A calls finished().
    void submit(std::function<void()> start)
    {
        pending_.push_back(std::move(start));
        if (!busy_)
            next();
    }

    void finished()
    {
        // Starts the next waiting task synchronously; a second call for the same task would let
        // two tasks overlap.
        busy_ = false;
        next();
    }

    bool busy() const { return busy_; }

private:
    void next()
    {
        if (busy_ || pending_.empty())
            return;
        // busy_ is set and the task is popped before it starts, so a submit() from inside the task
        // only queues behind it.
        busy_ = true;
        auto start = std::move(pending_.front());
        pending_.pop_front();
        start();
    }

    bool busy_ = false;
    std::deque<std::function<void()>> pending_;
};

double durationFor(bool animated)
{
    // A non-animated transition waits zero seconds before ending.
    return animated ? ViewController::kTransitionDuration : 0.0;
}

// Styles whose presented view covers the presenter, so that the presenter disappears.
bool coversPresenter(ModalPresentationStyle style)
{
    // Other styles leave the presenter's appearance state untouched.
    return style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::CurrentContext;
}

} // namespace

void NavigationItem::setTitle(std::optional<std::string> title)
{
    title_ = std::move(title);
    // Each setter reports through changed().
    changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item)
{
    left_ = std::move(item);
    changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item)
{
    right_ = std::move(item);
    changed();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view)
{
    titleView_ = std::move(view);
    changed();
}

void NavigationItem::changed()
{
    // The owner is held weakly; without one, only the tree generation is bumped.
    if (auto owner = owner_.lock())
        owner->navigationItemDidChange();
    ViewTree::noteChanged();
}

ViewController::ViewController() = default;

ViewController::~ViewController()
{
    // Clears the children's weak back links to this dying parent.
    for (auto& child : children_)
        child->parent_.reset();
}

const std::shared_ptr<View>& ViewController::view()
{
    // loadingView_ stops a view() call from inside loadView() from starting a second load;
    // viewDidLoad() runs once, after loadView() and after the flag is cleared.
    if (!view_ && !loadingView_) {
        loadingView_ = true;
        loadView();
        if (!view_)
            view_ = std::make_shared<View>(Screen::mainScreen().bounds());
        // weak_from_this() is empty when the controller is not shared-owned, and the back link
        // then stays empty.
        view_->owningViewController_ = weak_from_this();
        loadingView_ = false;
        viewDidLoad();
    }
    if (!view_) {
        // Asked for from inside loadView(): hand out a view all the same.
        view_ = std::make_shared<View>(Screen::mainScreen().bounds());
        view_->owningViewController_ = weak_from_this();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view)
{
    // Unlinks the old view so it no longer reports this controller; setView() does not run
    // viewDidLoad().
    if (view_)
        view_->owningViewController_.reset();
    view_ = std::move(view);
    if (view_)
        view_->owningViewController_ = weak_from_this();
}

void ViewController::loadView()
{
    setView(std::make_shared<View>(Screen::mainScreen().bounds()));
}

void ViewController::setTitle(std::optional<std::string> title)
{
    title_ = title;
    // navigationItem() creates the item if needed, and the item's setter notifies the owner.
    navigationItem()->setTitle(std::move(title));
}

const std::shared_ptr<NavigationItem>& ViewController::navigationItem()
{
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<NavigationItem>();
        // A new item starts with the title set so far.
        navigationItem_->title_ = title_;
    }
    // Made in a constructor, the item could not know its owner yet.
    if (navigationItem_->owner_.expired())
        navigationItem_->owner_ = weak_from_this();
    return navigationItem_;
}

void ViewController::navigationItemDidChange()
{
    // Only a controller inside a navigation controller refreshes a bar.
    if (auto navigation = navigationController())
        navigation->refreshNavigationBar();
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child)
{
    if (!child || child.get() == this)
        return;
    // Walks this controller's ancestors so a cycle cannot form.
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (p == child)
            return; // an ancestor cannot become a child
    // Re-adding an existing child does nothing.
    if (child->parent_.lock().get() == this)
        return;
    // A child of another parent leaves it first, running its
    // didMoveToParentViewController(nullptr).
    if (child->parent_.lock())
        child->removeFromParentViewController();
    auto self = shared_from_this();
    child->willMoveToParentViewController(self);
    children_.push_back(child);
    child->parent_ = self;
}

void ViewController::removeFromParentViewController()
{
    auto parent = parent_.lock();
    if (!parent)
        return;
    // The parent's list may be the only owner, so this holds the controller until the method ends.
    auto keep = shared_from_this();
    auto& siblings = parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

std::shared_ptr<NavigationController> ViewController::navigationController() const
{
    // The nearest NavigationController among the ancestors.
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto navigation = std::dynamic_pointer_cast<NavigationController>(p))
            return navigation;
    return nullptr;
}

std::shared_ptr<ViewController> ViewController::presentationHost()
{
    auto host = shared_from_this();
    // Climbs to the topmost ancestor, which holds the presentation links for its whole subtree.
    while (auto p = host->parent_.lock())
        host = p;
    return host;
}

std::shared_ptr<const ViewController> ViewController::presentationHost() const
{
    auto host = shared_from_this();
    while (auto p = host->parent_.lock())
        host = p;
    return host;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const
{
    // A controller not yet shared-owned cannot find its host and answers from its own link.
    if (weak_from_this().expired())
        return presented_;
    return presentationHost()->presented_;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const
{
    if (auto presenter = presenting_.lock())
        return presenter;
    // Climbs through parents, so a child of a presented controller reports the controller that
    // presented its root.
    if (auto parent = parent_.lock())
        return parent->presentingViewController();
    return nullptr;
}

bool ViewController::isTransitionInProgress()
{
    return TransitionQueue::shared().busy();
}

void ViewController::afterTransitions(std::function<void()> block)
{
    // The block runs once every earlier transition has ended, then frees the queue at once.
    TransitionQueue::shared().submit([block = std::move(block)] {
        if (block)
            block();
        TransitionQueue::shared().finished();
    });
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion, std::function<void()> refused)
{
    // The host is fixed at call time; all checks wait for this task's turn.
    auto host = presentationHost();
    TransitionQueue::shared().submit(
        [host, controller, animated, completion = std::move(completion), refused = std::move(refused)]() mutable {
            host->startPresentation(controller, animated, std::move(completion), std::move(refused));
        });
}

void ViewController::presentFromChosenPresenter(std::function<std::shared_ptr<ViewController>()> choosePresenter,
                                                const std::shared_ptr<ViewController>& controller, bool animated,
                                                std::function<void()> completion, std::function<void()> refused)
{
    TransitionQueue::shared().submit([choosePresenter = std::move(choosePresenter), controller, animated,
                                      completion = std::move(completion), refused = std::move(refused)]() mutable {
        // The presenter is chosen at this task's turn, against the state left by earlier
        // transitions.
        auto presenter = choosePresenter ? choosePresenter() : nullptr;
        if (!presenter) {
            refusePresentation("Warning: no view controller to present from; the presentation is ignored.",
                               std::move(refused));
            return;
        }
        presenter->presentationHost()->startPresentation(controller, animated, std::move(completion), std::move(refused));
    });
}

void ViewController::refusePresentation(const char* warning, std::function<void()> refused)
{
    Log::line(warning);
    // The refused callback is dispatched to a later main-loop turn and never runs inside this
    // call.
    if (refused)
        RunLoop::main().dispatch(std::move(refused));
    // Must only be reached from a started task, since it ends that task's turn.
    TransitionQueue::shared().finished();
}

void ViewController::startPresentation(const std::shared_ptr<ViewController>& controller, bool animated,
                                       std::function<void()> completion, std::function<void()> refused)
{
    auto self = shared_from_this();
    // Refused for null, for this controller itself, for a controller already presented or owned by
    // a parent, and whenever either side is already presenting.
    const bool taken = !controller || controller == self || controller->presenting_.lock() || controller->parent_.lock()
        || presented_ || controller->presented_;
    if (taken) {
        refusePresentation("Warning: Attempt to present a view controller that is already presented, or on a view "
                           "controller that is already presenting; the presentation is ignored.",
                           std::move(refused));
        return;
    }
    // A host on its way out (or gone from the window) would release what it presents with itself
    // and leave that view in the window with no controller behind it.
    const bool hostLeft = beingDismissed_ || (hasAppeared_ && !(view_ && view_->window()));
    if (hostLeft) {
        refusePresentation("Warning: Attempt to present a view controller on a view controller that is being dismissed "
                           "or whose view is not in the window hierarchy; the presentation is ignored.",
                           std::move(refused));
        return;
    }

    // The links are set before the view loads, so viewDidLoad() and viewWillAppear() already see
    // the presenter.
    presented_ = controller;
    controller->presenting_ = self;
    controller->beingPresented_ = true;

    const auto& view = controller->view();
    view->setFrame(Screen::mainScreen().bounds());
    auto window = view_ ? view_->window() : nullptr;
    // Falls back to the key window; with no window at all the view is not added, but the
    // transition still runs.
    if (!window)
        window = Application::sharedApplication().keyWindow();
    if (window)
        window->addSubview(view);

    const bool covers = coversPresenter(controller->modalPresentationStyle_);
    controller->beginAppearanceTransition(true, animated);
    if (covers)
        beginAppearanceTransition(false, animated);

    // The captured self keeps the host alive until the end. The completion runs before finished(),
    // so a transition submitted from it starts right after.
    RunLoop::main().dispatchAfter(durationFor(animated), [self, controller, covers, completion = std::move(completion)] {
        controller->endAppearanceTransition();
        if (covers)
            self->endAppearanceTransition();
        controller->beingPresented_ = false;
        if (completion)
            completion();
        TransitionQueue::shared().finished();
    });
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    auto self = shared_from_this();
    TransitionQueue::shared().submit([self, animated, completion = std::move(completion)]() mutable {
        // The target is chosen only when this task starts.
        self->startDismissal(animated, std::move(completion));
    });
}

void ViewController::dismissWithEverythingAbove(bool animated, std::function<void()> completion)
{
    auto self = shared_from_this();
    TransitionQueue::shared().submit([self, animated, completion = std::move(completion)]() mutable {
        // Asking the presenter dismisses this controller together with everything above it; with
        // no presenter the queue moves on with no change.
        if (auto presenter = self->presentingViewController())
            presenter->startDismissal(animated, std::move(completion));
        else
            finishWithoutChange(std::move(completion));
    });
}

void ViewController::finishWithoutChange(std::function<void()> completion)
{
    // Deferring to the next main-loop turn keeps the completion out of the calling stack.
    RunLoop::main().dispatch([completion = std::move(completion)] {
        if (completion)
            completion();
        TransitionQueue::shared().finished();
    });
}

void ViewController::startDismissal(bool animated, std::function<void()> completion)
{
    // Decided now, against the state that the earlier transitions left.
    auto host = presentationHost();
    std::shared_ptr<ViewController> target;
    // Example: with A presenting B and B presenting C, A's dismissal targets B; C's dismissal
    // finds nothing presented and targets C itself.
    if (host->presented_)
        target = host->presented_;
    else if (host->presenting_.lock())
        target = host;

    if (!target) {
        finishWithoutChange(std::move(completion));
        return;
    }

    auto presenter = target->presenting_.lock();
    // The target and everything presented above it leave together, the top one first.
    std::vector<std::shared_ptr<ViewController>> leaving;
    // Each controller goes to the front, so with B presenting C the list is [C,B], top first.
    for (auto c = target; c; c = c->presented_)
        leaving.insert(leaving.begin(), c);
    for (auto& c : leaving) {
        c->beingDismissed_ = true;
        c->beginAppearanceTransition(false, animated);
    }
    // The presenter gets appearance calls only when the target's style covered it.
    const bool uncovers = presenter && coversPresenter(target->modalPresentationStyle_);
    if (uncovers)
        presenter->beginAppearanceTransition(true, animated);

    RunLoop::main().dispatchAfter(durationFor(animated),
                                  [leaving = std::move(leaving), presenter, uncovers, completion = std::move(completion)]() mutable {
        for (auto& c : leaving) {
            // Only views sitting directly in a window are removed; a view placed elsewhere stays
            // where it is.
            if (auto view = c->viewIfLoaded(); view && std::dynamic_pointer_cast<Window>(view->superview()))
                view->removeFromSuperview();
            c->endAppearanceTransition();
            c->presented_.reset();
            c->presenting_.reset();
            c->beingDismissed_ = false;
        }
        if (presenter) {
            presenter->presented_.reset();
            if (uncovers)
                presenter->endAppearanceTransition();
        }
        // The presentation's hold ends here: nothing keeps the dismissed controllers after this
        // task unless someone else holds them.
        leaving.clear();
        presenter.reset();
        if (completion)
            completion();
        TransitionQueue::shared().finished();
    });
}

std::vector<std::shared_ptr<ViewController>> ViewController::childViewControllersForAppearance() const
{
    std::vector<std::shared_ptr<ViewController>> shown;
    // Only children whose views are in a superview take part in appearance calls.
    for (const auto& child : children_)
        if (child->view_ && child->view_->superview())
            shown.push_back(child);
    return shown;
}

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated)
{
    if (isAppearing) {
        // A repeated begin in the same direction is ignored and not passed to the children.
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared)
            return;
        // Loads the view before viewWillAppear() runs.
        view();
        appearance_ = Appearance::Appearing;
        lastAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared)
            return;
        appearance_ = Appearance::Disappearing;
        lastAnimated_ = animated;
        viewWillDisappear(animated);
    }
    for (auto& child : childViewControllersForAppearance())
        child->beginAppearanceTransition(isAppearing, animated);
}

void ViewController::endAppearanceTransition()
{
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        // hasAppeared_ is never cleared here; startPresentation() uses it to demand a window.
        hasAppeared_ = true;
        viewDidAppear(lastAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(lastAnimated_);
    } else {
        // An end call with no begin before it does nothing, children included.
        return;
    }
    for (auto& child : childViewControllersForAppearance())
        child->endAppearanceTransition();
}

} // namespace ombrix
