/*
 * Keeps an ordered list of child controllers and a selected index; both setters hand the
 * previously selected child to show(), which swaps the child views and, while the container is on
 * screen, wraps the swap in appearance transitions.
 */
#include "Platform/UI/TabBarController.hpp"

#include "Platform/UI/Screen.hpp"

namespace ombrix {

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers)
{
    // Captured first so show() can send it disappearance calls after the list is replaced.
    const auto previous = selectedViewController();
    for (auto& old : tabs_) {
        old->willMoveToParentViewController(nullptr);
        // Only a view still inside this container is removed; a view moved elsewhere stays.
        if (auto v = old->viewIfLoaded(); v && v->superview() == viewIfLoaded())
            v->removeFromSuperview();
        old->removeFromParentViewController();
    }
    tabs_.clear();
    for (auto& c : controllers) {
        // Null entries and controllers that already have a parent are skipped, so indices refer to
        // the accepted controllers only.
        if (!c || c->parentViewController())
            continue;
        addChildViewController(c);
        c->didMoveToParentViewController(shared_from_this());
        tabs_.push_back(c);
    }
    selected_ = 0;
    show(previous);
}

void TabBarController::setSelectedIndex(size_t index)
{
    // Reselecting the current index does nothing, so no appearance calls are sent.
    if (index >= tabs_.size() || index == selected_)
        return;
    const auto previous = selectedViewController();
    selected_ = index;
    show(previous);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const
{
    return selected_ < tabs_.size() ? tabs_[selected_] : nullptr;
}

void TabBarController::show(const std::shared_ptr<ViewController>& previous)
{
    const auto current = selectedViewController();
    if (current == previous)
        return;
    // Appearance calls go out only while the container is appearing or has appeared; both begins
    // precede the view swap and both ends follow it.
    const bool visible = isAppearingOrAppeared();
    if (visible && previous)
        previous->beginAppearanceTransition(false, false);
    if (visible && current)
        current->beginAppearanceTransition(true, false);
    // Without a loaded view only the selection changes; loadView adds the selected view later.
    if (isViewLoaded()) {
        if (previous)
            if (auto v = previous->viewIfLoaded(); v && v->superview() == viewIfLoaded())
                v->removeFromSuperview();
        if (current) {
            current->view()->setFrame(view()->bounds());
            view()->addSubview(current->view());
        }
    }
    if (visible && previous)
        previous->endAppearanceTransition();
    if (visible && current)
        current->endAppearanceTransition();
}

void TabBarController::loadView()
{
    setView(std::make_shared<View>(Screen::mainScreen().bounds()));
    if (auto current = selectedViewController()) {
        current->view()->setFrame(view()->bounds());
        view()->addSubview(current->view());
    }
}

std::vector<std::shared_ptr<ViewController>> TabBarController::childViewControllersForAppearance() const
{
    if (auto current = selectedViewController())
        return {current};
    return {};
}

} // namespace ombrix
