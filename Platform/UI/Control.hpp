#pragma once
// Control: a view that runs actions for events (a touch lifted inside it, a value changed) and
// has the enabled, selected and highlighted states that pick what a button shows.
//
//   button->addAction(ControlEvent::TouchUpInside, [weak = std::weak_ptr(screen)] {
//       if (auto s = weak.lock()) s->btnBackTapped();
//   });
//   button->tap();     // runs the actions when the button is enabled, visible and interactive
//
// Actions run in the order they were added, synchronously, on the main thread. An action may add
// or remove actions; the change applies from the next event.

#include "Platform/UI/View.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace ombrix {

enum class ControlEvent { TouchDown, TouchUpInside, TouchUpOutside, TouchCancel, ValueChanged, PrimaryActionTriggered };

// A control's state: Normal, or a combination of the other flags.
enum class ControlState : unsigned { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };
constexpr ControlState operator|(ControlState a, ControlState b)
{
    return static_cast<ControlState>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasFlag(ControlState state, ControlState flag)
{
    return (static_cast<unsigned>(state) & static_cast<unsigned>(flag)) != 0;
}

enum class ContentHorizontalAlignment { Center, Left, Right, Fill, Leading, Trailing };
enum class ContentVerticalAlignment { Center, Top, Bottom, Fill };

class Control : public View {
public:
    Control();
    explicit Control(const Rect& frame);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    ControlState state() const;

    ContentHorizontalAlignment contentHorizontalAlignment() const { return horizontalAlignment_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment alignment);
    ContentVerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
    void setContentVerticalAlignment(ContentVerticalAlignment alignment);

    using ActionId = std::uint64_t;
    ActionId addAction(ControlEvent event, std::function<void()> action);
    void removeAction(ActionId id);
    void removeAllActions();
    // Number of actions for the event.
    size_t actionCount(ControlEvent event) const;
    // Runs the event's actions now, whatever the control's state.
    void sendActionsForControlEvents(ControlEvent event);

    // A tap as the user makes it: when the control is enabled, shown (neither it nor an ancestor
    // hidden or transparent) and interactive (user interaction on for it and every ancestor), runs
    // the touch-up-inside actions and returns true; otherwise returns false and runs nothing.
    bool tap();

protected:
    // Called after enabled, selected or highlighted changed.
    virtual void stateDidChange() {}
    // Called after an alignment changed.
    virtual void alignmentDidChange() {}

private:
    struct Action {
        ActionId id;
        ControlEvent event;
        std::function<void()> run;
    };
    std::vector<Action> actions_;
    ActionId nextActionId_ = 1;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    ContentHorizontalAlignment horizontalAlignment_ = ContentHorizontalAlignment::Center;
    ContentVerticalAlignment verticalAlignment_ = ContentVerticalAlignment::Center;
};

} // namespace ombrix
