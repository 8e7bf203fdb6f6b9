/*
 * Shows a root view controller's view at the window's bounds and drives that controller's
 * appearance callbacks from visible_. Each change of root or of visibility runs a will/did pair
 * without animation, but only while the window is visible or as it becomes so. sendTap walks up
 * from the hit-tested view to the nearest Control.
 */
#include "Platform/UI/Window.hpp"

#include "Platform/UI/Application.hpp"
#include "Platform/UI/Control.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/ViewController.hpp"

namespace ombrix {

Window::Window()
    : Window(Screen::mainScreen().bounds())
{
}

Window::Window(const Rect& frame)
    : View(frame)
{
}

Window::~Window() = default;

void Window::setRootViewController(std::shared_ptr<ViewController> controller)
{
    if (controller == rootViewController_)
        return;
    auto old = std::move(rootViewController_);
    rootViewController_ = std::move(controller);
    if (old) {
        // The disappear pair brackets the view's removal, so viewDidDisappear runs after the view
        // has left the window.
        if (visible_)
            old->beginAppearanceTransition(false, false);
        if (auto view = old->viewIfLoaded(); view && view->superview().get() == this)
            view->removeFromSuperview();
        if (visible_)
            old->endAppearanceTransition();
    }
    if (rootViewController_) {
        const auto& view = rootViewController_->view();
        view->setFrame(bounds());
        // Index 0 keeps the root's view below presented controllers' views, which are laid over it
        // as top subviews.
        insertSubview(view, 0);
        if (visible_) {
            rootViewController_->beginAppearanceTransition(true, false);
            rootViewController_->endAppearanceTransition();
        }
    }
}

void Window::makeKeyAndVisible()
{
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    Application::sharedApplication().addWindow(self);
    Application::sharedApplication().setKeyWindow(self);
    setHidden(false);
    // Calling again re-adds the window and makes it key again, but runs no second appearance
    // change.
    if (!visible_) {
        visible_ = true;
        if (rootViewController_) {
            rootViewController_->beginAppearanceTransition(true, false);
            rootViewController_->endAppearanceTransition();
        }
    }
}

void Window::resignKeyAndHide()
{
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    setHidden(true);
    if (visible_) {
        visible_ = false;
        if (rootViewController_) {
            rootViewController_->beginAppearanceTransition(false, false);
            rootViewController_->endAppearanceTransition();
        }
    }
    Application::sharedApplication().removeWindow(self);
}

bool Window::isKeyWindow() const
{
    return Application::sharedApplication().keyWindow().get() == this;
}

bool Window::sendTap(Point point)
{
    // The walk stops at the first Control found and returns its tap() result, even false; outer
    // controls are not tried.
    for (auto view = hitTest(point); view; view = view->superview())
        if (auto control = std::dynamic_pointer_cast<Control>(view))
            return control->tap();
    return false;
}

void Window::layoutSubviews()
{
    if (rootViewController_)
        if (auto view = rootViewController_->viewIfLoaded(); view && view->superview().get() == this)
            view->setFrame(bounds());
}

} // namespace ombrix
