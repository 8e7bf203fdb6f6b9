#pragma once
// NavigationItem and BarButtonItem: what a navigation bar shows for a controller: a title and the
// items at its left and right ends. Only custom-view items exist here: the item shows the view
// it was made with (a back button, say), and the view's own actions do the work.
//
//   auto back = Button::buttonWithType(ButtonType::Custom);
//   back->setFrame(Rect::make(0, 0, 44, 44));
//   controller->navigationItem()->setLeftBarButtonItem(std::make_shared<BarButtonItem>(back));
//   controller->navigationItem()->setTitle("Page");
//
// Each controller has one item (ViewController::navigationItem()); its navigation controller's
// bar follows changes to the item of its top controller at once.

#include "Platform/UI/View.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ombrix {

class ViewController;

class BarButtonItem {
public:
    BarButtonItem() = default;
    explicit BarButtonItem(std::shared_ptr<View> customView)
        : customView_(std::move(customView))
    {
    }
    const std::shared_ptr<View>& customView() const { return customView_; }

private:
    std::shared_ptr<View> customView_;
};

class NavigationItem {
public:
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
    // A view shown in place of the title text, when set.
    const std::shared_ptr<View>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view);

private:
    friend class ViewController;
    void changed();
    std::weak_ptr<ViewController> owner_;
    std::optional<std::string> title_;
    std::shared_ptr<BarButtonItem> left_;
    std::shared_ptr<BarButtonItem> right_;
    std::shared_ptr<View> titleView_;
};

} // namespace ombrix
