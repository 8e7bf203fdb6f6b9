/*
 * Builds a button from a background image view, an image view and a title label, choosing each
 * one's content from per-state tables of titles, title colours, images and background images. Each
 * setter stores its value and calls refresh(), which does nothing until a shared pointer owns the
 * button; after that it adds the three subviews once, pushes the current values into them and lays
 * them out. layoutSubviews places image and title side by side inside the content insets,
 * following the control's alignments, and moves each one by its own insets.
 */
#include "Platform/UI/Button.hpp"

#include <algorithm>
#include <limits>

namespace ombrix {

namespace {

// The platform's title font and colours for new buttons.
constexpr double kTitleFontSize = 15;
const Color kSystemTint = Color::fromRGB255(0, 122, 255);

// Table keys are the raw bits of the state, so combined states can have entries of their own.
unsigned bits(ControlState s)
{
    return static_cast<unsigned>(s);
}

} // namespace

Button::Button()
    : Button(Rect{})
{
}

Button::Button(const Rect& frame, ButtonType type)
    : Control(frame)
    , type_(type)
{
    backgroundView_ = std::make_shared<ImageView>();
    imageView_ = std::make_shared<ImageView>();
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::systemFontOfSize(kTitleFontSize));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    // The initial colour is set here because refresh() does nothing during construction.
    titleLabel_->setTextColor(type == ButtonType::System ? kSystemTint : Color::whiteColor());
}

std::shared_ptr<Button> Button::buttonWithType(ButtonType type)
{
    return std::make_shared<Button>(Rect{}, type);
}

template <typename T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& table, ControlState state)
{
    // Lookup order is the exact state, then Highlighted, Selected and Disabled if set in it, then
    // Normal. For Highlighted|Selected with single entries for both, Highlighted's wins.
    if (auto it = table.find(bits(state)); it != table.end())
        return it->second;
    for (ControlState single : { ControlState::Highlighted, ControlState::Selected, ControlState::Disabled }) {
        // A state that is exactly one flag was already tried as the exact key.
        if (hasFlag(state, single) && bits(state) != bits(single)) {
            if (auto it = table.find(bits(single)); it != table.end())
                return it->second;
        }
    }
    if (auto it = table.find(bits(ControlState::Normal)); it != table.end())
        return it->second;
    return std::nullopt;
}

void Button::install()
{
    // The content views join the tree on first use: a button's own subviews are created in the
    // constructor, where the button cannot yet hand out shared pointers to itself.
    if (backgroundView_->superview())
        return;
    addSubview(backgroundView_);
    addSubview(imageView_);
    addSubview(titleLabel_);
}

void Button::setTitle(std::optional<std::string> title, ControlState state)
{
    // A null title is stored as an entry, so that state shows no title instead of falling back;
    // title colours are erased instead, so their state falls back.
    titles_[bits(state)] = std::move(title);
    refresh();
}

std::optional<std::string> Button::titleForState(ControlState state) const
{
    return lookup(titles_, state).value_or(std::nullopt);
}

void Button::setTitleColor(std::optional<Color> color, ControlState state)
{
    if (color)
        titleColors_[bits(state)] = *color;
    else
        titleColors_.erase(bits(state));
    refresh();
}

Color Button::titleColorForState(ControlState state) const
{
    if (auto c = lookup(titleColors_, state))
        return *c;
    // With no colour found through the fallbacks, the button uses its type's default, the same
    // colour the constructor sets.
    return type_ == ButtonType::System ? kSystemTint : Color::whiteColor();
}

void Button::setImage(ImageRef image, ControlState state)
{
    images_[bits(state)] = std::move(image);
    refresh();
}

ImageRef Button::imageForState(ControlState state) const
{
    return lookup(images_, state).value_or(nullptr);
}

void Button::setBackgroundImage(ImageRef image, ControlState state)
{
    backgroundImages_[bits(state)] = std::move(image);
    refresh();
}

ImageRef Button::backgroundImageForState(ControlState state) const
{
    return lookup(backgroundImages_, state).value_or(nullptr);
}

void Button::setContentEdgeInsets(EdgeInsets insets)
{
    contentInsets_ = insets;
    refresh();
}

void Button::setTitleEdgeInsets(EdgeInsets insets)
{
    titleInsets_ = insets;
    refresh();
}

void Button::setImageEdgeInsets(EdgeInsets insets)
{
    imageInsets_ = insets;
    refresh();
}

void Button::stateDidChange()
{
    refresh();
}

void Button::alignmentDidChange()
{
    refresh();
}

void Button::refresh()
{
    if (weak_from_this().expired())
        return; // still being built; the first layout after install() shows the state
    install();
    titleLabel_->setText(currentTitle());
    titleLabel_->setTextColor(currentTitleColor());
    // An empty title hides the label just as a missing one does.
    titleLabel_->setHidden(!currentTitle() || currentTitle()->empty());
    imageView_->setImage(currentImage());
    imageView_->setHidden(!currentImage());
    backgroundView_->setImage(currentBackgroundImage());
    backgroundView_->setHidden(!currentBackgroundImage());
    layoutSubviews();
}

Size Button::titleSize() const
{
    const auto title = currentTitle();
    if (!title || title->empty())
        return Size{};
    // Measured as one line with unlimited width, giving the title's natural size.
    return Label::measureText(*title, titleLabel_->font(), std::numeric_limits<double>::infinity(), 1);
}

void Button::layoutSubviews()
{
    if (weak_from_this().expired())
        return;
    install();
    const Rect b = bounds();
    // The background fills the whole bounds and ignores every inset.
    backgroundView_->setFrame(b);

    const Rect content = contentInsets_.inset(b);
    const Size imageSize = currentImage() ? currentImage()->size() : Size{};
    Size title = titleSize();
    // The title gives way to the image when both do not fit.
    title.width = std::max(0.0, std::min(title.width, content.size.width - imageSize.width));
    const double total = imageSize.width + title.width;

    // Centred by default: content at x 10 and 100 wide with 60 of content gives x = 30.
    double x = content.origin.x + (content.size.width - total) / 2;
    switch (contentHorizontalAlignment()) {
    case ContentHorizontalAlignment::Left:
    case ContentHorizontalAlignment::Leading:
    case ContentHorizontalAlignment::Fill:
        x = content.origin.x;
        break;
    case ContentHorizontalAlignment::Right:
    case ContentHorizontalAlignment::Trailing:
        x = content.origin.x + content.size.width - total;
        break;
    case ContentHorizontalAlignment::Center:
        break;
    }
    auto yFor = [&](double height) {
        switch (contentVerticalAlignment()) {
        case ContentVerticalAlignment::Top:
        case ContentVerticalAlignment::Fill:
            return content.origin.y;
        case ContentVerticalAlignment::Bottom:
            return content.origin.y + content.size.height - height;
        case ContentVerticalAlignment::Center:
            break;
        }
        return content.origin.y + (content.size.height - height) / 2;
    };
    // Image and title insets move a view without resizing it: by left minus right when aligned
    // left or filled, by minus right when aligned right, and by half the difference when centred.
    auto shift = [&](const EdgeInsets& in) {
        Point d;
        switch (contentHorizontalAlignment()) {
        case ContentHorizontalAlignment::Left:
        case ContentHorizontalAlignment::Leading:
        case ContentHorizontalAlignment::Fill:
            d.x = in.left - in.right;
            break;
        case ContentHorizontalAlignment::Right:
        case ContentHorizontalAlignment::Trailing:
            d.x = -in.right;
            break;
        case ContentHorizontalAlignment::Center:
            d.x = (in.left - in.right) / 2;
            break;
        }
        switch (contentVerticalAlignment()) {
        case ContentVerticalAlignment::Top:
        case ContentVerticalAlignment::Fill:
            d.y = in.top - in.bottom;
            break;
        case ContentVerticalAlignment::Bottom:
            d.y = -in.bottom;
            break;
        case ContentVerticalAlignment::Center:
            d.y = (in.top - in.bottom) / 2;
            break;
        }
        return d;
    };
    const Point di = shift(imageInsets_);
    imageView_->setFrame(Rect{{x + di.x, yFor(imageSize.height) + di.y}, imageSize});
    const Point dt = shift(titleInsets_);
    // The title starts right after the image's full width, whatever the image's insets.
    titleLabel_->setFrame(Rect{{x + imageSize.width + dt.x, yFor(title.height) + dt.y}, title});
}

Size Button::sizeThatFits(Size) const
{
    // The proposed size is ignored; the result is the image and title widths plus the horizontal
    // content insets, and the taller of the two plus the vertical content insets.
    const Size image = currentImage() ? currentImage()->size() : Size{};
    const Size title = titleSize();
    return Size{image.width + title.width + contentInsets_.left + contentInsets_.right,
                std::max(image.height, title.height) + contentInsets_.top + contentInsets_.bottom};
}

} // namespace ombrix
