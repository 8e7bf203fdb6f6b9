/*
 * Keeps a control's enabled, selected and highlighted flags and its content alignments. After each
 * change it tells the subclass through a virtual hook and then tells the view tree. It also keeps
 * an ordered list of event actions, each with an id, which tap() and sendActionsForControlEvents()
 * run.
 */
#include "Platform/UI/Control.hpp"

#include "Platform/UI/ViewTree.hpp"

#include <algorithm>

namespace ombrix {

Control::Control()
    : Control(Rect{})
{
}

Control::Control(const Rect& frame)
    : View(frame)
{
}

void Control::setEnabled(bool enabled)
{
    enabled_ = enabled;
    // The hook runs before the tree is told, so a subclass can update its subviews before the
    // change is noted. It runs even when the value did not change.
    stateDidChange();
    ViewTree::noteChanged();
}

void Control::setSelected(bool selected)
{
    selected_ = selected;
    stateDidChange();
    ViewTree::noteChanged();
}

void Control::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    stateDidChange();
    ViewTree::noteChanged();
}

// Flags are OR-ed together: highlighted and selected gives 1 | 4 = 5.
ControlState Control::state() const
{
    ControlState s = ControlState::Normal;
    if (highlighted_)
        s = s | ControlState::Highlighted;
    if (!enabled_)
        s = s | ControlState::Disabled;
    if (selected_)
        s = s | ControlState::Selected;
    return s;
}

void Control::setContentHorizontalAlignment(ContentHorizontalAlignment alignment)
{
    horizontalAlignment_ = alignment;
    alignmentDidChange();
    ViewTree::noteChanged();
}

void Control::setContentVerticalAlignment(ContentVerticalAlignment alignment)
{
    verticalAlignment_ = alignment;
    alignmentDidChange();
    ViewTree::noteChanged();
}

Control::ActionId Control::addAction(ControlEvent event, std::function<void()> action)
{
    // An id is used up even for an empty function, which is not stored, so removing that id later
    // finds nothing.
    const ActionId id = nextActionId_++;
    if (action)
        actions_.push_back(Action{id, event, std::move(action)});
    return id;
}

void Control::removeAction(ActionId id)
{
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [id](const Action& a) { return a.id == id; }),
                   actions_.end());
}

void Control::removeAllActions()
{
    actions_.clear();
}

size_t Control::actionCount(ControlEvent event) const
{
    return static_cast<size_t>(std::count_if(actions_.begin(), actions_.end(), [event](const Action& a) { return a.event == event; }));
}

void Control::sendActionsForControlEvents(ControlEvent event)
{
    // A copy: an action may change the list, or release the control (the copy keeps it alive).
    const auto keep = weak_from_this().lock();
    const auto actions = actions_;
    for (const auto& action : actions)
        if (action.event == event)
            action.run();
}

bool Control::tap()
{
    // Checks enabled first, then visibility and interactivity up the tree; if any check fails, no
    // action runs.
    if (!enabled_ || !isVisibleInTree() || !isInteractiveInTree())
        return false;
    sendActionsForControlEvents(ControlEvent::TouchUpInside);
    // TouchUpInside actions run before PrimaryActionTriggered ones, and each group runs in the
    // order added.
    sendActionsForControlEvents(ControlEvent::PrimaryActionTriggered);
    return true;
}

} // namespace ombrix
