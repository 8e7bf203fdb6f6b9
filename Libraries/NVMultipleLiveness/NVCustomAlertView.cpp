/*
 * Builds and runs the kit's full-screen modal dialog. A factory creates the dialog under a
 * shared_ptr, then buildTwoButtons or buildTips lays out a backdrop (backView_) and a white card
 * (conView_) and keeps the completion block in complete_. showOnView adds the dialog to a host
 * view and starts the backdrop fade and the card pop. Each button action holds only a weak pointer
 * and goes through press, which runs the block with the button's code and then hides the dialog.
 */
#include "Libraries/NVMultipleLiveness/NVCustomAlertView.hpp"

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ImageView.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/Screen.hpp"

using namespace ombrix;

namespace {

// Joined onto the framework bundle's resource path by imagesNamedFromCustomBundle.
constexpr const char* kImageAssetsBundle = "ImageAssets.bundle";

const Color kTextBlue = Color::fromRGB255(10, 35, 61);
const Color kOrange = Color::fromRGB255(255, 128, 48);
const Color kDividerGrey = Color::fromRGB255(246, 249, 253);

struct TipsColumn {
    const char* icon;
    const char* caption;
    // The icon's centre x is (index + centreOffset) thirds of the card width. For example, column
    // 1 sits at 1.57 thirds.
    double centreOffset; // of the column, in thirds of the card
};
constexpr TipsColumn kTipsColumns[] = {
    {"icon_light", "避免光线昏暗", 0.575},
    {"icon_phone", "不遮挡脸部", 0.57},
    {"icon_glasses", "不仰头/低头", 0.5},
};

// A 375-point-wide screen gives s = 1, and a 414-point one gives s = 1.104. The value is read each
// time a dialog is built, so a dialog keeps the scale of the screen it was built for.
double designScale() { return Screen::mainScreen().bounds().size.width / 375; }

// Every label is centred. The optional text is passed through as given, so nullopt leaves the
// label without text.
std::shared_ptr<Label> makeLabel(const Rect& frame, const Font& font, const Color& color, std::optional<std::string> text)
{
    auto label = std::make_shared<Label>(frame);
    label->setTextAlignment(TextAlignment::Center);
    label->setFont(font);
    label->setTextColor(color);
    label->setText(std::move(text));
    return label;
}

std::shared_ptr<View> makeDivider(const Rect& frame)
{
    auto divider = std::make_shared<View>(frame);
    divider->setBackgroundColor(kDividerGrey);
    return divider;
}

std::shared_ptr<Button> makeButton(const Rect& frame, std::optional<std::string> title, const Color& color, const Font& font)
{
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame(frame);
    button->setTitle(std::move(title), ControlState::Normal);
    button->setTitleColor(color, ControlState::Normal);
    button->titleLabel()->setFont(font);
    button->titleLabel()->setTextAlignment(TextAlignment::Center);
    // The title font was set on the label itself: lay the title out again for its size.
    button->setNeedsLayout();
    button->layoutIfNeeded();
    return button;
}

} // namespace

// The dialog covers the whole main screen as it is at construction, forming the overlay that holds
// the backdrop and the card.
NVCustomAlertView::NVCustomAlertView(PrivateTag)
    : View(Screen::mainScreen().bounds())
{
}

std::shared_ptr<NVCustomAlertView> NVCustomAlertView::initWithTitle(std::optional<std::string> title,
                                                                    std::optional<std::string> message,
                                                                    std::optional<std::string> leftButtonTitle,
                                                                    std::optional<std::string> rightButtonTitle,
                                                                    Complete complete)
{
    // The dialog must be owned by a shared_ptr before it is built, because the build step calls
    // shared_from_this for the buttons' weak pointers.
    auto dialog = std::make_shared<NVCustomAlertView>(PrivateTag{});
    dialog->buildTwoButtons(std::move(title), std::move(message), std::move(leftButtonTitle),
                            std::move(rightButtonTitle), std::move(complete));
    return dialog;
}

// The button title is ignored; buildTips always shows kTipsButtonTitle.
std::shared_ptr<NVCustomAlertView> NVCustomAlertView::initWithTitle(std::optional<std::string> title,
                                                                    std::optional<std::string> /*buttonTitle*/,
                                                                    Complete complete)
{
    auto dialog = std::make_shared<NVCustomAlertView>(PrivateTag{});
    dialog->buildTips(std::move(title), std::move(complete));
    return dialog;
}

void NVCustomAlertView::buildTwoButtons(std::optional<std::string> title, std::optional<std::string> message,
                                        std::optional<std::string> leftButtonTitle,
                                        std::optional<std::string> rightButtonTitle, Complete complete)
{
    const double s = designScale();
    const double W = Screen::mainScreen().bounds().size.width, H = Screen::mainScreen().bounds().size.height;
    // The card leaves a 16s margin on each side. Example: W = 375 gives cw = 343.
    const double cw = W - 32 * s;

    // In this layout the dim comes from the dialog's own translucent background. The full-screen
    // back view gets no colour here.
    setBackgroundColor(Color::fromWhite(0.3, 0.3));
    auto back = std::make_shared<View>(Rect::make(0, 0, W, H));
    addSubview(back);

    // Only the empty string gives the compact layout; no message at all is laid out in full.
    const bool compact = message && message->empty();
    // The compact card is 147s tall at y = 256s, and the full card is 194s tall at y = 244s. The
    // buttons sit 56s tall below the divider in both.
    const Rect cardFrame = compact ? Rect::make(16 * s, 256 * s, cw, 147 * s) : Rect::make(16 * s, 244 * s, cw, 194 * s);
    const Rect titleFrame = compact ? Rect::make(16 * s, 36 * s, W - 52 * s, 25 * s) : Rect::make(12 * s, 36 * s, W - 52 * s, 25 * s);
    const double dividerY = compact ? 92 * s : 137 * s;
    const double buttonY = compact ? 93 * s : 138 * s;
    // The vertical divider starts at the horizontal divider in the compact layout, at the buttons
    // in the full one.
    const double verticalY = compact ? dividerY : buttonY;

    auto card = std::make_shared<View>(cardFrame);
    card->setCornerRadius(8 * s);
    card->setClipsToBounds(true);
    card->setBackgroundColor(Color::whiteColor());

    card->addSubview(makeLabel(titleFrame, Font::fontWithName("PingFangSC-Medium", 20 * s), kTextBlue, std::move(title)));
    // The message label exists only in the full layout and shares the title's width. A nullopt
    // message still takes this branch.
    if (!compact)
        card->addSubview(makeLabel(Rect::make(12 * s, 74 * s, titleFrame.size.width, 28 * s), Font::systemFontOfSize(16 * s),
                                   kTextBlue, std::move(message)));
    card->addSubview(makeDivider(Rect::make(0, dividerY, cw, 1)));

    // The dialog owns the card, the card owns the buttons, and the buttons own their actions. A
    // strong capture here would form a cycle that keeps the dialog alive.
    std::weak_ptr<NVCustomAlertView> weak = std::static_pointer_cast<NVCustomAlertView>(shared_from_this());
    // Each button takes half the card. With cw = 343 the left button spans 0 to 171.5 and the
    // right one spans 171.5 to 343, split by a one-point divider at cw/2.
    auto left = makeButton(Rect::make(0, buttonY, cw / 2, 56 * s), std::move(leftButtonTitle), kTextBlue,
                           Font::fontWithName("PingFangSC-Regular", 20));
    left->addAction(ControlEvent::TouchUpInside, [weak] {
        if (auto self = weak.lock())
            self->leftBtnClick();
    });
    card->addSubview(left);
    card->addSubview(makeDivider(Rect::make(cw / 2, verticalY, 1, 56 * s)));
    auto right = makeButton(Rect::make(cw / 2, buttonY, cw / 2, 56 * s), std::move(rightButtonTitle), kOrange,
                            Font::fontWithName("PingFangSC-Regular", 20));
    right->addAction(ControlEvent::TouchUpInside, [weak] {
        if (auto self = weak.lock())
            self->rightBtnClick();
    });
    card->addSubview(right);

    // Button presses read complete_ only when they happen, so storing the block after wiring the
    // actions is enough.
    complete_ = std::move(complete);
    addSubview(card);
    backView_ = back;
    conView_ = card;
}

void NVCustomAlertView::buildTips(std::optional<std::string> title, Complete complete)
{
    const double s = designScale();
    const double W = Screen::mainScreen().bounds().size.width, H = Screen::mainScreen().bounds().size.height;

    auto back = std::make_shared<View>(Rect::make(0, 0, W, H));
    back->setBackgroundColor(Color::fromWhite(0.1, 1.0));
    addSubview(back);
    backView_ = back;

    // The card's height is plain points.
    auto card = std::make_shared<View>(Rect::make(36 * s, 195 * s, W - 72 * s, 246));
    card->setBackgroundColor(Color::whiteColor());
    addSubview(card);
    conView_ = card;
    const double cw = card->frame().size.width;

    // The title width subtracts 24 plain points from the card width, not 24s.
    auto titleLabel = makeLabel(Rect::make(12 * s, 28 * s, cw - 24, 25), Font::fontWithName("PingFangSC-Regular", 18 * s),
                                kTextBlue, std::move(title));
    card->addSubview(titleLabel);
    card->addSubview(makeLabel(Rect::make(12 * s, 66 * s, titleLabel->frame().size.width, 20 * s),
                               Font::fontWithName("PingFangSC-Regular", 14 * s), kTextBlue, std::string(kTipsSubtitle)));

    // Worked example at W = 414 (s = 1.104): cw = 334.5 and third = 111.5. Column 0 is then
    // centred at 0.575 × 111.5 × 1.104 ≈ 70.8, and column 2 at 2.5 × 111.5 × 1.104 ≈ 307.8.
    const double third = cw / 3;
    for (size_t i = 0; i < std::size(kTipsColumns); ++i) {
        const auto& column = kTipsColumns[i];
        auto icon = std::make_shared<ImageView>(Rect::make(0, 0, 33 * s, 33 * s));
        icon->setContentMode(ContentMode::ScaleAspectFill);
        icon->setImage(imagesNamedFromCustomBundle(column.icon));
        // The column's position in card points, multiplied by s once more.
        icon->setCenter({(static_cast<double>(i) + column.centreOffset) * third * s, 114 * s});
        card->addSubview(icon);

        auto caption = makeLabel(Rect::make(0, 0, 87 * s, 20), Font::fontWithName("PingFangSC-Regular", 14 * s),
                                 Color::blackColor(), std::string(column.caption));
        const Rect iconFrame = icon->frame();
        // At s = 1 the 33-point icon centred at y = 114 ends at 130.5. Adding 12 + 10 centres the
        // caption at 152.5.
        caption->setCenter({icon->center().x, iconFrame.origin.y + iconFrame.size.height + 12 * s + 10});
        card->addSubview(caption);
    }

    // The divider at 188s and the full-width button from 189s close the card.
    card->addSubview(makeDivider(Rect::make(0, 188 * s, cw, 1)));

    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setTitle(std::string(kTipsButtonTitle), ControlState::Normal);
    button->setTitleColor(kOrange, ControlState::Normal);
    button->titleLabel()->setFont(Font::fontWithName("PingFangSC-Medium", 18 * s));
    button->titleLabel()->setTextAlignment(TextAlignment::Center);
    button->setFrame(Rect::make(0, 189 * s, cw, 56 * s));
    button->setNeedsLayout();
    button->layoutIfNeeded();
    std::weak_ptr<NVCustomAlertView> weak = std::static_pointer_cast<NVCustomAlertView>(shared_from_this());
    // The tips dialog's single button reports kRightButtonCode, which is 1.
    button->addAction(ControlEvent::TouchUpInside, [weak] {
        if (auto self = weak.lock())
            self->rightBtnClick();
    });

    card->setCornerRadius(8 * s);
    card->setClipsToBounds(true);
    card->addSubview(button);
    complete_ = std::move(complete);
}

void NVCustomAlertView::showOnView(const std::shared_ptr<View>& view)
{
    // superView_ keeps a strong reference until the dialog is released. A null view is recorded
    // and the dialog is not added, yet both animations still start.
    superView_ = view;
    if (view)
        view->addSubview(shared_from_this());
    showBackground();
    showAlertAnimation();
}

void NVCustomAlertView::showBackground()
{
    if (!backView_)
        return;
    // Alpha is reset to 0 before the animation block, so each fade starts from fully transparent.
    backView_->setAlpha(0);
    View::beginAnimations(std::string("fadeIn"));
    View::setAnimationDuration(0.35);
    backView_->setAlpha(0.6);
    View::commitAnimations();
    // What the platform shows while the named animation runs: the opacity climbing from 0.
    auto fade = BasicAnimation::animationWithKeyPath("opacity");
    fade->setFromValue(0.0);
    fade->setToValue(0.6);
    fade->setDuration(0.35);
    backView_->layer()->addAnimation(fade, std::string("opacity"));
}

void NVCustomAlertView::showAlertAnimation()
{
    if (!conView_)
        return;
    auto pop = KeyframeAnimation::animationWithKeyPath("transform");
    pop->setDuration(0.3);
    pop->setRemovedOnCompletion(true);
    pop->setFillMode(FillMode::Forwards);
    // The last key value is scale 1, so when the animation is removed the card rests at its normal
    // size without a jump.
    pop->setValues({AffineTransform::scale(0.9, 0.9), AffineTransform::scale(1.1, 1.1), AffineTransform::scale(1, 1)});
    conView_->layer()->addAnimation(pop);
}

void NVCustomAlertView::leftBtnClick() { press(kLeftButtonCode); }

void NVCustomAlertView::rightBtnClick() { press(kRightButtonCode); }

void NVCustomAlertView::press(int64_t code)
{
    // With no block, a press neither reports nor hides, and the dialog stays on screen.
    if (!complete_)
        return;
    // The block may drop the host's last reference; the dialog lives until it has hidden itself.
    auto self = shared_from_this();
    // The block runs from a local copy, so it can replace or clear complete_ through setComplete
    // without destroying the function that is still executing.
    auto complete = complete_;
    complete(code);
    hiddenSelf();
}

void NVCustomAlertView::hiddenSelf()
{
    // A dialog that is not in any view hierarchy is left as it is, so a second hide does nothing.
    if (!superview())
        return;
    // The backdrop is one of the dialog's own subviews. Removing it here means a dialog shown
    // again animates a backdrop that is no longer attached.
    if (backView_)
        backView_->removeFromSuperview();
    removeFromSuperview();
}

ImageRef NVCustomAlertView::imagesNamedFromCustomBundle(const std::string& name)
{
    // Each step can fail: no framework bundle, no assets bundle, or no PNG of that name. Any
    // failure yields a null image instead of throwing.
    auto framework = Bundle::frameworkBundle();
    if (!framework)
        return nullptr;
    auto assets = Bundle::bundleWithPath(framework->resourcePath() + "/" + kImageAssetsBundle);
    if (!assets)
        return nullptr;
    auto path = assets->pathForResource(name, "png");
    return path ? Image::imageWithContentsOfFile(*path) : nullptr;
}
