#pragma once
// NVCustomAlertView: the kit's modal dialog, offered to host applications. Two configurations:
// a two-button dialog (title, optional message, left and right buttons) and the tips dialog
// (title, a fixed subtitle, three icons with captions of what to avoid, one "确定" button).
//
//   auto tips = NVCustomAlertView::initWithTitle("温馨提示", "ignored", [](int64_t code) { start(); });
//   tips->showOnView(controller->view());   // backdrop fades in, card pops
//   // the user presses "确定": the block runs with 1, then the dialog removes itself
//
//   auto ask = NVCustomAlertView::initWithTitle("提示", std::string(""), "取消", "确定",
//                                               [](int64_t code) { code == 1 ? retry() : quit(); });
//
// Button codes: 0 for the two-button dialog's left button, 1 for its right button and for the
// tips dialog's button. A press calls the completion block with the code and then hides the
// dialog; without a block the buttons do nothing and the dialog stays.
//
// Geometry is the design layout times the design scale s = main screen width / 375, read when the
// dialog is built; some sizes are deliberately plain points (the tips card's height of 246, the
// tips title's 24 and 25, the two-button titles' 20-point font), and the tips icons' centres are
// scaled twice (their card position times s once more), as the kit has always laid them out.
//
// The dialog records the view it was last shown on in superView() and holds it strongly until the
// dialog is released; hiding removes the backdrop and then the dialog, so a dialog shown again
// has no backdrop. Icons come from "ImageAssets.bundle" in the framework bundle's resources
// ("icon_light", "icon_phone", "icon_glasses", PNG). Main thread only.
//
// The two initialisers are the only way to make a dialog (the constructor takes a key that only
// they hold), so every dialog is owned by a shared_ptr and built before it is shown.

#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/View.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class NVCustomAlertView : public ombrix::View {
public:
    using Complete = std::function<void(int64_t code)>;

    static constexpr int64_t kLeftButtonCode = 0;
    static constexpr int64_t kRightButtonCode = 1;
    // The tips dialog's fixed texts.
    static constexpr const char* kTipsSubtitle = "请避免以下操作,来提升刷脸成功率";
    static constexpr const char* kTipsButtonTitle = "确定";

    // The two-button dialog; the compact layout when the message is "", the full one otherwise
    // (no message included). Built, not shown.
    static std::shared_ptr<NVCustomAlertView> initWithTitle(std::optional<std::string> title,
                                                            std::optional<std::string> message,
                                                            std::optional<std::string> leftButtonTitle,
                                                            std::optional<std::string> rightButtonTitle,
                                                            Complete complete);
    // The tips dialog; `buttonTitle` is not used (the button reads "确定"). Built, not shown.
    static std::shared_ptr<NVCustomAlertView> initWithTitle(std::optional<std::string> title,
                                                            std::optional<std::string> buttonTitle, Complete complete);

    const Complete& complete() const { return complete_; }
    void setComplete(Complete complete) { complete_ = std::move(complete); }
    const std::shared_ptr<ombrix::View>& backView() const { return backView_; }
    void setBackView(std::shared_ptr<ombrix::View> view) { backView_ = std::move(view); }
    const std::shared_ptr<ombrix::View>& conView() const { return conView_; }
    void setConView(std::shared_ptr<ombrix::View> view) { conView_ = std::move(view); }
    const std::shared_ptr<ombrix::View>& superView() const { return superView_; }
    void setSuperView(std::shared_ptr<ombrix::View> view) { superView_ = std::move(view); }

    // Records the view, adds the dialog to it on top, fades the backdrop in and pops the card.
    void showOnView(const std::shared_ptr<ombrix::View>& view);
    // The backdrop from alpha 0 to 0.6 in the view animation "fadeIn" of 0.35 s.
    void showBackground();
    // The card's transform through the scales 0.9, 1.1 and 1 in 0.3 s.
    void showAlertAnimation();
    void leftBtnClick();
    void rightBtnClick();
    // Takes away the backdrop, then the dialog, when the dialog is shown; otherwise nothing.
    void hiddenSelf();

    // An icon of "ImageAssets.bundle" by name (without extension, PNG); null when the bundle or
    // the file is missing, or the name reaches out of the bundle.
    static ombrix::ImageRef imagesNamedFromCustomBundle(const std::string& name);

private:
    // Only the initialisers can name it: the dialog's buttons and showOnView need the dialog to
    // be owned by a shared_ptr from its first moment, so it is never made any other way.
    class PrivateTag {
        explicit PrivateTag() = default;
        friend class NVCustomAlertView;
    };

public:
    explicit NVCustomAlertView(PrivateTag);

private:
    void buildTwoButtons(std::optional<std::string> title, std::optional<std::string> message,
                         std::optional<std::string> leftButtonTitle, std::optional<std::string> rightButtonTitle,
                         Complete complete);
    void buildTips(std::optional<std::string> title, Complete complete);
    void press(int64_t code);

    Complete complete_;
    std::shared_ptr<ombrix::View> backView_;
    std::shared_ptr<ombrix::View> conView_;
    std::shared_ptr<ombrix::View> superView_;
};
