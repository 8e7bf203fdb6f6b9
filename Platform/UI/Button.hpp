#pragma once
// Button: a control that shows a title, an image and a background image chosen by its state.
//
//   auto back = Button::buttonWithType(ButtonType::Custom);
//   back->setFrame(Rect::make(16 * s, 32, 44, 44));
//   back->setImage(Image::named("nivora_icon_close"), ControlState::Normal);
//   back->addAction(ControlEvent::TouchUpInside, [] { ... });
//   back->tap();                                   // the action runs
//
// Per-state values: a value set for a state is used in that state; a state without its own
// value uses the Normal one. A combined state (Selected | Highlighted) looks for its own value,
// then for Highlighted, Selected or Disabled alone (in that order), then Normal.
//
// What the button shows lives in three subviews that the renderer draws like any other: a
// background image view filling the bounds, an image view and a title label (titleLabel(),
// imageView()). They take no taps, so a tap on them finds the button. The image and the title sit
// side by side in the content rectangle (the bounds inset by contentEdgeInsets), aligned by the
// content alignments (centred by default); imageEdgeInsets and titleEdgeInsets move each one as
// the platform does: by left - right with left alignment, -right with right alignment and half of
// left - right when centred (likewise vertically).

#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/Control.hpp"
#include "Platform/UI/EdgeInsets.hpp"
#include "Platform/UI/ImageView.hpp"
#include "Platform/UI/Label.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ombrix {

enum class ButtonType { Custom, System };

class Button : public Control {
public:
    Button();
    explicit Button(const Rect& frame, ButtonType type = ButtonType::Custom);
    static std::shared_ptr<Button> buttonWithType(ButtonType type);

    ButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, ControlState state);
    std::optional<std::string> titleForState(ControlState state) const;
    void setTitleColor(std::optional<Color> color, ControlState state);
    Color titleColorForState(ControlState state) const;
    void setImage(ImageRef image, ControlState state);
    ImageRef imageForState(ControlState state) const;
    void setBackgroundImage(ImageRef image, ControlState state);
    ImageRef backgroundImageForState(ControlState state) const;

    // What the button shows in its current state.
    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    Color currentTitleColor() const { return titleColorForState(state()); }
    ImageRef currentImage() const { return imageForState(state()); }
    ImageRef currentBackgroundImage() const { return backgroundImageForState(state()); }

    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(EdgeInsets insets);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(EdgeInsets insets);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(EdgeInsets insets);

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;

protected:
    void stateDidChange() override;
    void alignmentDidChange() override;

private:
    void install();
    void refresh();
    Size titleSize() const;
    template <typename T>
    static std::optional<T> lookup(const std::map<unsigned, T>& table, ControlState state);

    ButtonType type_ = ButtonType::Custom;
    std::map<unsigned, std::optional<std::string>> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, ImageRef> images_;
    std::map<unsigned, ImageRef> backgroundImages_;
    EdgeInsets contentInsets_;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    std::shared_ptr<ImageView> backgroundView_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<Label> titleLabel_;
};

} // namespace ombrix
