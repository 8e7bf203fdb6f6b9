#pragma once
// OBNavigationController: the navigation controller that every presented container sits in. Its
// dismissal spares the container while another controller (the contact picker, an alert) is
// presented over it: only that controller goes, and the completion, which carries the quit
// notice or the page's close data to the host, runs once it has gone.
//
//   auto navigation = OBMainViewController::navigationControllerWithURLString(url);
//   top->presentViewController(navigation, true);
//   navigation->dismissViewControllerAnimated(true, [] { hostCallback(closeData); });
//
// A dismissal asked for while such a child is still on its way out does not dismiss anything
// more, but its completion still runs, after the child has gone, so no host callback or page
// answer is lost. Main thread only.

#include "Platform/UI/NavigationController.hpp"

#include <functional>
#include <memory>
#include <vector>

class OBNavigationController : public ombrix::NavigationController {
public:
    using ombrix::NavigationController::NavigationController;

    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr) override;

    // The presented child whose dismissal is under way (null when none).
    std::shared_ptr<ombrix::ViewController> lastPresentedController() const { return lastPresentedController_.lock(); }

private:
    std::weak_ptr<ombrix::ViewController> lastPresentedController_;
    std::vector<std::function<void()>> waitingCompletions_;
};
