#pragma once
// RefreshControl: the pull-to-refresh control of a scrolling view. A pull by the user (pull(), as
// a web view makes it when a person scrolls up past the top of its page or presses a reload key,
// or a test) starts refreshing and sends ValueChanged; the owner reloads and calls
// endRefreshing().
//
//   auto refresh = std::make_shared<RefreshControl>(Rect::make(0, 0, 375, 60));
//   refresh->addAction(ControlEvent::ValueChanged, [weak] { if (auto c = weak.lock()) c->refreshReload(); });
//   scrollHost->addSubview(refresh);   // over the top of the scrolled content
//   refresh->pull();                   // isRefreshing() == true, the spinner shows, the action ran
//   refresh->endRefreshing();          // the spinner goes
//
// It lies over the top of the content and draws nothing until it refreshes: then a white disc
// with a turning arc shows in the middle of its top band (spinner()). It takes no touches at any
// time (user interaction is off), so a window host lets the clicks, wheel and keys there through
// to what lies below, also while the spinner shows.
//
// A pull while refreshing, or on a disabled or hidden control, or one inside a non-interactive
// superview, does nothing (returns false).

#include "Platform/UI/Control.hpp"

#include <memory>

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

    // The spinner's disc: shown only while refreshing.
    const std::shared_ptr<View>& spinner() const { return spinner_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<View> spinner_;
    bool refreshing_ = false;
};

} // namespace ombrix
