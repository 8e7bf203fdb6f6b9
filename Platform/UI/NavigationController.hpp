#pragma once
// NavigationController: a stack of controllers, the top one shown below a navigation bar.
//
//   auto navigation = std::make_shared<NavigationController>(container);   // root controller
//   navigation->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
//   top->presentViewController(navigation, true);
//   navigation->pushViewController(next, true);
//   navigation->viewControllers().size();          // 2, at once
//   navigation->popViewControllerAnimated(true);   // returns `next`
//
// The stack changes at once, inside the call; the top controller's view replaces the previous
// one in the same call. When the navigation controller itself is visible, the leaving and the
// arriving controller get their will- callbacks in the call and their did- callbacks on the main
// run loop once the transition time has passed (0.3 s on the platform clock when animated, else
// the next turn). Stacked controllers are children of the navigation controller.
//
// The bar: a view 44 points high at the top of the navigation controller's view, showing the top
// controller's navigation item (title in the middle, custom views of the left and right items at
// the ends, vertically centred, 8 points from the edges). The top controller's view fills the
// rest; with the bar hidden it fills the whole view. (The content is not laid under the bar, so
// that a native widget placed over the content never covers the bar.)
//
// Refused (logged, nothing changes): pushing null, a navigation controller, or a controller that
// is already on a stack or has another parent; popping the root.

#include "Platform/UI/Label.hpp"
#include "Platform/UI/ViewController.hpp"

#include <memory>
#include <vector>

namespace ombrix {

class NavigationController : public ViewController {
public:
    static constexpr double kNavigationBarHeight = 44;
    static constexpr double kBarItemMargin = 8;

    NavigationController();
    // The root is adopted when the navigation controller is first used (it cannot adopt it in the
    // constructor, before a shared pointer to it exists).
    explicit NavigationController(std::shared_ptr<ViewController> rootViewController);

    std::vector<std::shared_ptr<ViewController>> viewControllers();
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    std::shared_ptr<ViewController> topViewController();
    // The controller presented over the navigation controller when there is one, else the top one.
    std::shared_ptr<ViewController> visibleViewController();

    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // The popped controller, or null when only the root is left.
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                      bool animated);

    bool isNavigationBarHidden() const { return navigationBarHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    // The bar view (loads the navigation controller's view).
    std::shared_ptr<View> navigationBar();
    // The label that shows the top item's title.
    std::shared_ptr<Label> titleLabel();

    void loadView() override;
    // Lays out the bar and the top view again (after a change of the top item, say).
    void refreshNavigationBar();

protected:
    std::vector<std::shared_ptr<ViewController>> childViewControllersForAppearance() const override;

private:
    void adoptPendingRoot();
    // Moves from the current stack to `next`, showing next's top view.
    void transition(std::vector<std::shared_ptr<ViewController>> next, bool animated);
    void layout();

    std::shared_ptr<ViewController> pendingRoot_;
    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<View> bar_;
    std::shared_ptr<Label> titleLabel_;
    std::vector<std::shared_ptr<View>> barItemViews_;
    bool navigationBarHidden_ = false;
};

} // namespace ombrix
