/*
 * Builds an alert or action-sheet card out of labels and buttons and routes a button tap to the
 * matching action. The constructor and setters only record title, message and actions; build()
 * lays out the whole card again from those each time the view loads, appears, or changes while
 * loaded. A tap sets tapped_ until the dismissal finishes, and the action's handler runs only
 * then. Buttons refer back to the controller weakly, and build() needs the controller to be owned
 * by a shared_ptr because it calls shared_from_this().
 */
#include "Platform/UI/AlertController.hpp"

#include "Platform/UI/Screen.hpp"

#include <algorithm>

namespace ombrix {

namespace {

constexpr double kAlertWidth = 270;
constexpr double kSheetMargin = 8;
constexpr double kPadding = 16;
constexpr double kButtonHeight = 44;
constexpr double kCornerRadius = 13;
const Color kActionBlue = Color::fromRGB255(0, 122, 255);
const Color kDestructiveRed = Color::fromRGB255(255, 59, 48);

// Both nullopt and an empty string count as no text, so neither gets a label.
bool hasText(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

} // namespace

AlertAction::AlertAction(std::optional<std::string> title, AlertActionStyle style, Handler handler)
    : title_(std::move(title))
    , style_(style)
    , handler_(std::move(handler))
{
}

std::shared_ptr<AlertAction> AlertAction::actionWithTitle(std::optional<std::string> title, AlertActionStyle style,
                                                          Handler handler)
{
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : message_(std::move(message))
    , style_(style)
{
    // Over full screen, so the presenter stays visible behind the dimmed backdrop.
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    setTitle(std::move(title));
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                           std::optional<std::string> message,
                                                                           AlertControllerStyle style)
{
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::setMessage(std::optional<std::string> message)
{
    message_ = std::move(message);
    // Without a loaded view there is nothing to rebuild; loadView() calls build() later with the
    // current message.
    if (isViewLoaded())
        build();
}

void AlertController::addAction(std::shared_ptr<AlertAction> action)
{
    // A null action is ignored rather than stored, because build() and tapAction() dereference
    // every entry.
    if (!action)
        return;
    actions_.push_back(std::move(action));
    if (isViewLoaded())
        build();
}

bool AlertController::tapAction(size_t index)
{
    if (index >= actions_.size() || !actions_[index]->isEnabled() || tapped_)
        return false;
    // One choice per showing: a second tap while the alert leaves is ignored.
    tapped_ = true;
    auto action = actions_[index];
    // The strong copy keeps the controller alive until the dismissal's completion runs, even if
    // the presenter drops it.
    auto self = std::static_pointer_cast<AlertController>(shared_from_this());
    dismissViewControllerAnimated(true, [action, self] {
        // The flag is cleared before the handler runs, so the handler may present this alert again
        // and tap it.
        self->tapped_ = false;
        if (action->handler())
            action->handler()(*action);
    });
    return true;
}

void AlertController::loadView()
{
    // The backdrop covers the main screen and dims what lies beneath it to 40% black.
    auto root = std::make_shared<View>(Screen::mainScreen().bounds());
    root->setBackgroundColor(Color::blackColor().withAlpha(0.4));
    setView(root);
    build();
}

void AlertController::viewWillAppear(bool)
{
    // Each showing starts with no tap recorded, and build() picks up any change made while the
    // view was off screen.
    tapped_ = false;
    build();
}

void AlertController::build()
{
    const auto& root = view();
    const Rect screen = root->bounds();
    // The previous card is detached and all references are cleared, so repeated builds never stack
    // cards.
    if (card_)
        card_->removeFromSuperview();
    buttons_.clear();
    titleLabel_.reset();
    messageLabel_.reset();

    // An alert is a fixed 270 points wide; a sheet spans the screen less 8 on each side, e.g. 375
    // - 16 = 359.
    const double width = style_ == AlertControllerStyle::Alert ? kAlertWidth : screen.size.width - 2 * kSheetMargin;
    const double textWidth = width - 2 * kPadding;
    card_ = std::make_shared<View>();
    card_->setBackgroundColor(Color::whiteColor());
    card_->setCornerRadius(kCornerRadius);
    card_->setClipsToBounds(true);

    double y = kPadding;
    auto addLabel = [&](const std::optional<std::string>& text, const Font& font) {
        auto label = std::make_shared<Label>();
        label->setText(text);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::Center);
        const Size size = label->sizeThatFits(Size{textWidth, 0});
        label->setFrame(Rect::make(kPadding, y, textWidth, size.height));
        card_->addSubview(label);
        // Each label adds its height plus a 4-point gap, e.g. a 22-point title moves y from 16 to
        // 42.
        y += size.height + 4;
        return label;
    };
    if (hasText(title()))
        titleLabel_ = addLabel(title(), Font::boldSystemFontOfSize(17));
    if (hasText(message_))
        messageLabel_ = addLabel(message_, Font::systemFontOfSize(13));
    // The last 4-point gap is swapped for 16 of padding (42 becomes 54); with no text the buttons
    // start at the card's top.
    y = (titleLabel_ || messageLabel_) ? y + kPadding - 4 : 0;

    // Only an alert with exactly two actions puts them in one row; every other case stacks them.
    const bool sideBySide = style_ == AlertControllerStyle::Alert && actions_.size() == 2;
    // A weak reference, because the controller owns the card that owns each button, and a strong
    // capture in the button's action would form a cycle.
    auto self = std::weak_ptr<AlertController>(std::static_pointer_cast<AlertController>(shared_from_this()));
    for (size_t i = 0; i < actions_.size(); ++i) {
        const auto& action = actions_[i];
        auto button = std::make_shared<Button>();
        button->setTitle(action->title(), ControlState::Normal);
        button->setTitleColor(action->style() == AlertActionStyle::Destructive ? kDestructiveRed : kActionBlue,
                              ControlState::Normal);
        button->titleLabel()->setFont(action->style() == AlertActionStyle::Cancel ? Font::boldSystemFontOfSize(17)
                                                                                  : Font::systemFontOfSize(17));
        button->setEnabled(action->isEnabled());
        if (sideBySide)
            button->setFrame(Rect::make(i * width / 2, y, width / 2, kButtonHeight));
        else
            button->setFrame(Rect::make(0, y + i * kButtonHeight, width, kButtonHeight));
        button->addAction(ControlEvent::TouchUpInside, [self, i] {
            if (auto alert = self.lock())
                alert->tapAction(i);
        });
        // Hairlines between the text and the buttons, and between buttons.
        auto line = std::make_shared<View>(Rect::make(0, 0, sideBySide ? width / 2 : width, 0.5));
        line->setBackgroundColor(Color::fromRGB255(219, 219, 223));
        line->setUserInteractionEnabled(false);
        button->addSubview(line);
        card_->addSubview(button);
        buttons_.push_back(button);
    }
    // Side by side, the buttons fill one 44-point row; stacked, e.g. three actions take 132.
    const double buttonsHeight = actions_.empty() ? 0 : (sideBySide ? 1 : actions_.size()) * kButtonHeight;
    const double height = y + buttonsHeight;
    const double x = (screen.size.width - width) / 2;
    // An alert is centred vertically; a sheet sits 8 points above the bottom edge.
    const double top = style_ == AlertControllerStyle::Alert ? (screen.size.height - height) / 2
                                                             : screen.size.height - height - kSheetMargin;
    card_->setFrame(Rect::make(x, top, width, height));
    root->addSubview(card_);
}

} // namespace ombrix
