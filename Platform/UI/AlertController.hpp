#pragma once
// AlertController: a controller that shows a title, a message and a list of actions, presented
// like any other controller.
//
//   auto alert = AlertController::alertControllerWithTitle("", "动作超时，再试一次吧", AlertControllerStyle::Alert);
//   alert->addAction(AlertAction::actionWithTitle("重新认证", AlertActionStyle::Destructive,
//                                                 [weak](const AlertAction&) { ... restart ... }));
//   top->presentViewController(alert, true);
//   ...
//   alert->tapAction(0);   // dismisses the alert; the handler runs when the dismissal has ended
//
// The view is a plain tree the renderer draws and the window host taps: a dimmed full-screen
// backdrop with a white rounded card (centred for an alert, at the bottom for an action sheet)
// holding the title, the message and one button per action (side by side for two actions in an
// alert, stacked otherwise). A tap on an action's button is tapAction() with its index.
//
// The title is the controller's title(); nullopt and "" both show no title label. Alerts present
// over full screen by default (the presenter stays visible and does not disappear).

#include "Platform/UI/Button.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/ViewController.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

enum class AlertControllerStyle { ActionSheet, Alert };
enum class AlertActionStyle { Default, Cancel, Destructive };

class AlertAction {
public:
    using Handler = std::function<void(const AlertAction&)>;

    AlertAction(std::optional<std::string> title, AlertActionStyle style, Handler handler);
    static std::shared_ptr<AlertAction> actionWithTitle(std::optional<std::string> title, AlertActionStyle style,
                                                        Handler handler = nullptr);

    const std::optional<std::string>& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const Handler& handler() const { return handler_; }

private:
    std::optional<std::string> title_;
    AlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
};

class AlertController : public ViewController {
public:
    AlertController(std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                     std::optional<std::string> message,
                                                                     AlertControllerStyle style);

    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message);
    AlertControllerStyle preferredStyle() const { return style_; }
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    void addAction(std::shared_ptr<AlertAction> action);

    // The user's choice of the action at `index`: the alert is dismissed (animated) and the
    // action's handler runs, with the action, once the dismissal has ended. False (nothing
    // happens) for an index out of range or a disabled action.
    bool tapAction(size_t index);

    // The label and buttons of the loaded view (for tests and the renderer's checks).
    std::shared_ptr<Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<Label> messageLabel() const { return messageLabel_; }
    const std::vector<std::shared_ptr<Button>>& actionButtons() const { return buttons_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    void build();

    std::optional<std::string> message_;
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::shared_ptr<View> card_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<Label> messageLabel_;
    std::vector<std::shared_ptr<Button>> buttons_;
    bool tapped_ = false;
};

} // namespace ombrix
