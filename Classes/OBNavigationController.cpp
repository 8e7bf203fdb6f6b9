/*
 * Dismisses only the presented child when one sits over the controller, and holds back later
 * dismissals until that child has gone. lastPresentedController_ marks the child on its way out;
 * completions asked for meanwhile wait in waitingCompletions_ and run after the first caller's
 * completion.
 */
#include "Classes/OBNavigationController.hpp"

void OBNavigationController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    auto child = presentedViewController();
    auto dismissing = lastPresentedController_.lock();
    // A second call while the same child is still leaving falls through to the queue, so that
    // child is never dismissed twice.
    if (child && child != dismissing) {
        lastPresentedController_ = child;
        std::weak_ptr<OBNavigationController> weak =
            std::static_pointer_cast<OBNavigationController>(shared_from_this());
        // Only the child goes, always animated.
        child->dismissViewControllerAnimated(true, [weak, completion = std::move(completion)] {
            if (completion)
                completion();
            auto self = weak.lock();
            if (!self)
                return;
            self->lastPresentedController_.reset();
            // Moved out before the loop, so a completion that calls back in cannot change the list
            // being walked.
            auto waiting = std::move(self->waitingCompletions_);
            self->waitingCompletions_.clear();
            for (auto& next : waiting)
                if (next)
                    next();
        });
        return;
    }
    if (!dismissing) {
        ombrix::NavigationController::dismissViewControllerAnimated(animated, std::move(completion));
        return;
    }
    // The child is already on its way out: nothing more is dismissed, and the completion follows
    // the child's.
    waitingCompletions_.push_back(std::move(completion));
}
