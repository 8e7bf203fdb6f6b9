#pragma once
// RefreshControl: the pull-to-refresh control of a scrolling view. A pull by the user (pull(), as
// the window host or a test makes it) starts refreshing and sends ValueChanged; the owner reloads
// and calls endRefreshing().
//
//   auto refresh = std::make_shared<RefreshControl>();
//   refresh->addAction(ControlEvent::ValueChanged, [weak] { if (auto c = weak.lock()) c->refreshReload(); });
//   scrollHost->addSubview(refresh);
//   refresh->pull();              // isRefreshing() == true, the action ran
//   refresh->endRefreshing();
//
// A pull while refreshing, or on a disabled, hidden or non-interactive control, does nothing
// (returns false).

#include "Platform/UI/Control.hpp"

namespace ombrix {

class RefreshControl : public Control {
public:
    RefreshControl();
    explicit RefreshControl(const Rect& frame);

    bool isRefreshing() const { return refreshing_; }
    // Shows the spinner without sending an event (a refresh started by code).
    void beginRefreshing();
    void endRefreshing();
    bool pull();

private:
    bool refreshing_ = false;
};

} // namespace ombrix
