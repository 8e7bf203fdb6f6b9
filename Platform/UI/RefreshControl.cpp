#include "Platform/UI/RefreshControl.hpp"

#include "Platform/UI/ViewTree.hpp"

namespace ombrix {

RefreshControl::RefreshControl()
    : RefreshControl(Rect{})
{
}

RefreshControl::RefreshControl(const Rect& frame)
    : Control(frame)
{
}

void RefreshControl::beginRefreshing()
{
    refreshing_ = true;
    ViewTree::noteChanged();
}

void RefreshControl::endRefreshing()
{
    refreshing_ = false;
    ViewTree::noteChanged();
}

bool RefreshControl::pull()
{
    if (refreshing_ || !isEnabled() || !isVisibleInTree() || !isInteractiveInTree())
        return false;
    beginRefreshing();
    sendActionsForControlEvents(ControlEvent::ValueChanged);
    return true;
}

} // namespace ombrix
