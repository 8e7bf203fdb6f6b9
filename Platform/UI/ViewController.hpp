#pragma once
// ViewController: owns a view tree for one screen and manages its life: lazy loading of the
// view, appearance callbacks, child controllers and modal presentation.
//
//   class Screen : public ViewController {
//       void viewDidLoad() override { view()->setBackgroundColor(Color::whiteColor()); ... }
//   };
//   auto screen = std::make_shared<Screen>();
//   screen->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
//   top->presentViewController(screen, true, [screen] { screen->restart(); });
//   ...
//   screen->dismissViewControllerAnimated(true, [] { answer(); });
//
// The view: view() loads it on first use (loadView(), which subclasses may override to set their
// own view, then viewDidLoad()). The default view fills the main screen and has no colour.
//
// Appearance: viewWillAppear/viewDidAppear/viewWillDisappear/viewDidDisappear run when the
// controller becomes the visible content of a window, is presented or dismissed, or is pushed or
// popped, never twice in a row for the same change. A container passes its own changes on to the
// children it shows (all children with a view in the tree; a navigation controller its top one).
//
// Children: addChildViewController() calls willMoveToParentViewController(parent) on the child;
// the caller adds the child's view and then calls didMoveToParentViewController(parent). For the
// way out, the caller calls willMoveToParentViewController(nullptr), removes the view, and
// removeFromParentViewController() calls didMoveToParentViewController(nullptr).
//
// Presentation. presentViewController() is made by the presentation host: the outermost ancestor
// of the controller (its parent chain's root), so a controller inside a navigation controller
// presents from that navigation controller, which then answers presentedViewController(). The
// presented controller's view is laid over the host's window (the key window when the host is
// not in one) at the main screen's bounds. The presentation holds the presented controller
// strongly; the presented one sees its presenter weakly, and releases nothing else.
//
// Timing. A transition takes 0.3 s on the platform clock when animated, 0 s otherwise; its end
// (did-appear and did-disappear callbacks, then the completion) always runs on the main run loop
// after the call has returned, never inside it.
//
// One transition at a time. Presentations and dismissals are carried out one after another in
// the order they were asked for, application-wide: one asked while another is under way waits
// for it to end and is then carried out against the state found at that moment. So:
//   - A dismissal asked while a presentation or dismissal is under way runs after it, and its
//     completion always runs (after that transition's own completion).
//   - dismissViewControllerAnimated() on a controller dismisses what it (as host) presents,
//     together with everything presented above that; when it presents nothing and was presented
//     itself, the request goes to its presenter, which dismisses it. When there is nothing to
//     dismiss (already dismissed meanwhile, never presented) nothing changes and the completion
//     still runs, on the next main-loop turn.
//   - A presentation is refused (a warning is logged, the completion does not run, as on the
//     platform) when the controller is null, already presented or a child of another, or when
//     the host is already presenting a controller at that moment. It is refused too when the
//     host is being dismissed or has been on screen and its view is no longer in a window (it
//     was dismissed, popped or replaced meanwhile): a screen presented from it would have no
//     owner once the host goes, and its view would stay in the window. A caller that must
//     know (a request that waits for its screen) passes `refused`: it runs on the main run loop
//     after the call has returned, in place of the completion.
//   - presentFromChosenPresenter() picks the presenter when the presentation starts, after
//     every transition asked for before it has ended: two screens asked for in one turn each
//     go over the one that is really on top by then, where a presenter picked at the call
//     would be the same for both and the second presentation would be refused.
//   - dismissWithEverythingAbove() dismisses a presented controller from its presenter, decided
//     when the dismissal starts, so that whatever stands over it (an alert, a picker) leaves
//     with it; dismissViewControllerAnimated() on it would take only what it presents.
//   - afterTransitions(block) runs the block once every presentation and dismissal asked for
//     so far has ended (at once when none is under way), so that a caller can pick its
//     presenter from the state that they leave: a screen being dismissed is still on top until
//     its dismissal ends.
//
// Main thread only.

#include "Platform/UI/NavigationItem.hpp"
#include "Platform/UI/View.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

class NavigationController;

enum class ModalPresentationStyle {
    FullScreen,
    PageSheet,
    FormSheet,
    CurrentContext,
    Custom,
    OverFullScreen,
    OverCurrentContext,
    Popover,
    None,
    Automatic,
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    // Length of an animated presentation, dismissal, push or pop, in platform-clock seconds.
    static constexpr double kTransitionDuration = 0.3;

    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // --- View ---
    // Loads the view when needed (loadView(), then viewDidLoad()).
    const std::shared_ptr<View>& view();
    std::shared_ptr<View> viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    // Sets (or with null, unloads) the view without running viewDidLoad.
    void setView(std::shared_ptr<View> view);

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}

    // Setting the title sets the navigation item's title as well.
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::shared_ptr<NavigationItem>& navigationItem();

    // --- Children ---
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    // The nearest navigation controller among the ancestors (this one excluded).
    std::shared_ptr<NavigationController> navigationController() const;

    // --- Presentation ---
    virtual void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                       std::function<void()> completion = nullptr,
                                       std::function<void()> refused = nullptr);
    virtual void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
    // Presents `controller` from what `choosePresenter` gives when the presentation starts; a
    // null presenter refuses the presentation like any other refusal.
    static void presentFromChosenPresenter(std::function<std::shared_ptr<ViewController>()> choosePresenter,
                                           const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion = nullptr,
                                           std::function<void()> refused = nullptr);
    // Dismisses this controller and everything presented above it, from its presenter. When it
    // is not presented by the time the dismissal starts, nothing changes and the completion
    // still runs, on the next main-loop turn.
    void dismissWithEverythingAbove(bool animated, std::function<void()> completion = nullptr);
    // What this controller's presentation host presents (null when nothing).
    std::shared_ptr<ViewController> presentedViewController() const;
    // The host that presented this controller or its outermost ancestor (null when neither was
    // presented).
    std::shared_ptr<ViewController> presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalPresentationStyle_ = style; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }

    // --- Appearance ---
    // Starts an appearance change (calls the will- callback and passes it on to the children
    // shown); a change to the state already reached or under way is ignored.
    void beginAppearanceTransition(bool isAppearing, bool animated);
    // Completes the change under way (did- callback, passed on to the children).
    void endAppearanceTransition();
    // True between viewWillAppear and viewWillDisappear.
    bool isAppearingOrAppeared() const { return appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared; }

    // True when a presentation or dismissal is under way anywhere in the application.
    static bool isTransitionInProgress();
    // Runs `block` on the main thread once the presentations and dismissals asked for before it
    // have ended: inside this call when none is under way or waiting. Presentations and
    // dismissals that the block asks for run after it, in its order.
    static void afterTransitions(std::function<void()> block);

protected:
    // The children that receive this controller's appearance changes.
    virtual std::vector<std::shared_ptr<ViewController>> childViewControllersForAppearance() const;
    // Called when the navigation item changed.
    virtual void navigationItemDidChange();

private:
    friend class NavigationItem;
    friend class NavigationController;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    std::shared_ptr<ViewController> presentationHost();
    std::shared_ptr<const ViewController> presentationHost() const;
    void startPresentation(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion,
                           std::function<void()> refused);
    static void refusePresentation(const char* warning, std::function<void()> refused);
    static void finishWithoutChange(std::function<void()> completion);
    void startDismissal(bool animated, std::function<void()> completion);

    std::shared_ptr<View> view_;
    std::optional<std::string> title_;
    std::shared_ptr<NavigationItem> navigationItem_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<ViewController> parent_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
    Appearance appearance_ = Appearance::Disappeared;
    bool lastAnimated_ = false;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool loadingView_ = false;
    bool hasAppeared_ = false; // has been on screen at least once
};

using ViewControllerRef = std::shared_ptr<ViewController>;

} // namespace ombrix
