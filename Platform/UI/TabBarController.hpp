#pragma once
// TabBarController: a container of sibling controllers of which one, the selected one, is shown
// and receives the container's appearance changes. A host's tabbed screens are walked through
// it (the selected controller is the one on top).
//
//   auto tabs = std::make_shared<TabBarController>();
//   tabs->setViewControllers({home, settings});
//   tabs->setSelectedIndex(1);
//   tabs->selectedViewController();   // settings; its view fills the container
//
// No tab bar is drawn: selection is the host's (or a test's) to make. An index out of range is
// ignored; an empty container selects nothing.

#include "Platform/UI/ViewController.hpp"

#include <memory>
#include <vector>

namespace ombrix {

class TabBarController : public ViewController {
public:
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
    // Controllers that already have another parent are skipped.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(size_t index);
    std::shared_ptr<ViewController> selectedViewController() const;

    void loadView() override;

protected:
    std::vector<std::shared_ptr<ViewController>> childViewControllersForAppearance() const override;

private:
    void show(const std::shared_ptr<ViewController>& previous);

    std::vector<std::shared_ptr<ViewController>> tabs_;
    size_t selected_ = 0;
};

} // namespace ombrix
