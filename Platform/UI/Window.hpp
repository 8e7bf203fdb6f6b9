#pragma once
// Window: the root of a view tree that the window host shows. It holds a root view controller,
// whose view fills the window, and becomes the application's key window with makeKeyAndVisible().
// Presented controllers' views are laid over the window's content as its top subviews.
//
//   auto window = std::make_shared<Window>();                // the main screen's bounds
//   window->setRootViewController(navigation);
//   window->makeKeyAndVisible();                             // Application::keyWindow() == window
//   window->sendTap({30, 50});                               // a click, as the window host sends it
//
// The application keeps every visible window alive (Application::windows()) until it is hidden
// with resignKeyAndHide().

#include "Platform/UI/View.hpp"

#include <memory>

namespace ombrix {

class ViewController;

class Window : public View {
public:
    Window(); // frame = the main screen's bounds
    explicit Window(const Rect& frame);
    ~Window() override;

    const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
    // Installs the controller's view at the window's bounds (replacing the previous root's view).
    // In a visible window the new root appears and the old one disappears (without animation).
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Shows the window, makes it the key window and lets its root controller appear.
    void makeKeyAndVisible();
    // Hides the window, lets its root controller disappear, and removes it from the application's
    // windows (no longer key).
    void resignKeyAndHide();
    bool isKeyWindow() const;
    bool isVisible() const { return visible_; }

    // A tap at `point` in window coordinates, as the window host turns a click into one: the
    // view found by hitTest() and its ancestors are searched for the nearest Control, whose tap()
    // runs. Returns true when a control took it.
    bool sendTap(Point point);

    void layoutSubviews() override;

private:
    std::shared_ptr<ViewController> rootViewController_;
    bool visible_ = false;
};

} // namespace ombrix
