// The tips dialog and the two-button dialog: layout on two screen widths, showing, the button
// presses with their codes and the removal, the icons of the image bundle; and the image record.
// Pictures of the dialogs go to <build>/screens/.
#include "Libraries/NVMultipleLiveness/NVCustomAlertView.hpp"
#include "Libraries/NVMultipleLiveness/NVImage.hpp"

#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ImageView.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/TextLayout.hpp"
#include "Platform/UI/Window.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <type_traits>

using namespace ombrix;

namespace {

// Pins the tolerance at 1e-6, so expected rectangles must match down to floating-point rounding.
// Values such as 171.5 or 0.575 * 111.504 * 1.104 pass only because they are computed in double
// exactly as the layout computes them.
void expectFrame(const std::shared_ptr<View>& view, Rect want, const std::string& what)
{
    ombrix::test::expectFrame(view, want, what, 1e-6);
}

// Writes the image as `<name>.png` under the screens folder and replaces any earlier file of that
// name. The test fails if no PNG data comes back.
void savePicture(const std::string& name, const ImageRef& image)
{
    // `create_directories` does nothing when the folder already exists. Without an error_code
    // argument it throws if the folder cannot be made.
    std::filesystem::create_directories(OMBRIX_SCREENS_DIR);
    auto png = PNGRepresentation(image);
    // An ASSERT inside a void helper returns only from `savePicture`. The calling test keeps
    // running, with the failure recorded.
    ASSERT_TRUE(png);
    // The temporary stream is closed, and so flushed, at the end of this statement.
    std::ofstream(std::string(OMBRIX_SCREENS_DIR) + "/" + name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Returns null when `view` is null or is not a `T`.
template <typename T>
std::shared_ptr<T> as(const std::shared_ptr<View>& view)
{
    return std::dynamic_pointer_cast<T>(view);
}

// Each test gets a manual shared clock, so animations move only when `clock->advance` is called.
// It also gets the build tree's framework resources, a 375-point-wide screen at scale 2, and a
// white key window that dialogs are shown on.
class AlertViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is installed before any view exists, so every animation a test starts runs on
        // manual time.
        Clock::setShared(clock);
        Bundle::setFrameworkBundlePath(OMBRIX_BUILD_RESOURCES_DIR);
        // At 375 points wide the layout scale s is 1, so the expected frames below are plain
        // points. For example, the two-button card is 375 - 2 x 16 = 343 wide.
        Screen::mainScreen().configure({375, 667}, 2);
        window = std::make_shared<Window>();
        window->setBackgroundColor(Color::whiteColor());
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        window->resignKeyAndHide();
        // One second is longer than the 0.35 s fade and the card pop, so every running animation
        // finishes. The run loop then delivers its completions before the shared clock and screen
        // are reset.
        clock->advance(1);
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
        Screen::mainScreen().reset();
    }

    // gtest builds a new fixture for each test, so no clock time carries from one test to the
    // next.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Window> window;
};

} // namespace

TEST_F(AlertViewTest, TwoButtonDialogLayoutFollowsTheMessage)
{
    // s = 1 on a 375-point screen: card width 343.
    const struct {
        const char* what;
        std::optional<std::string> message;
        Rect card, title;
        // The expected message label's frame. It is absent only when the layout has no message
        // label at all.
        std::optional<Rect> message_;
        Rect divider, left, right, vertical;
    } cases[] = {
        {"empty message: compact", std::string(""), Rect::make(16, 256, 343, 147), Rect::make(16, 36, 323, 25), std::nullopt,
         Rect::make(0, 92, 343, 1), Rect::make(0, 93, 171.5, 56), Rect::make(171.5, 93, 171.5, 56), Rect::make(171.5, 92, 1, 56)},
        {"a message: full", std::string("本次认证未通过"), Rect::make(16, 244, 343, 194), Rect::make(12, 36, 323, 25),
         Rect::make(12, 74, 323, 28), Rect::make(0, 137, 343, 1), Rect::make(0, 138, 171.5, 56), Rect::make(171.5, 138, 171.5, 56),
         Rect::make(171.5, 138, 1, 56)},
        {"no message: full", std::nullopt, Rect::make(16, 244, 343, 194), Rect::make(12, 36, 323, 25), Rect::make(12, 74, 323, 28),
         Rect::make(0, 137, 343, 1), Rect::make(0, 138, 171.5, 56), Rect::make(171.5, 138, 171.5, 56), Rect::make(171.5, 138, 1, 56)},
    };
    // A null message lays out the same as a non-empty one. Only an empty string gives the compact
    // card, 147 high, with the divider at 92 instead of 137.
    for (const auto& c : cases) {
        auto dialog = NVCustomAlertView::initWithTitle(std::string("提示"), c.message, std::string("取消"),
                                                       std::string("重新认证"), [](int64_t) {});
        ASSERT_TRUE(dialog);
        // The dialog itself fills the whole 375 x 667 screen.
        expectFrame(dialog, Rect::make(0, 0, 375, 667), c.what);
        // In the two-button dialog the dim is on the dialog and the backdrop view is clear. The
        // tips dialog below does the reverse.
        EXPECT_EQ(dialog->backgroundColor(), Color::fromWhite(0.3, 0.3)) << c.what;
        EXPECT_FALSE(dialog->backView()->backgroundColor()) << c.what;
        ASSERT_EQ(dialog->subviews().size(), 2u);
        // The backdrop comes first, so the card draws over it.
        EXPECT_EQ(dialog->subviews()[0], dialog->backView());
        EXPECT_EQ(dialog->subviews()[1], dialog->conView());
        expectFrame(dialog->conView(), c.card, c.what);
        EXPECT_EQ(dialog->conView()->cornerRadius(), 8);
        EXPECT_TRUE(dialog->conView()->clipsToBounds());

        // Card content in order: title, (message), divider, left, vertical divider, right.
        const auto& parts = dialog->conView()->subviews();
        // Six parts with a message label, five without. `i` then walks them so that the message
        // slot is skipped when there is none.
        ASSERT_EQ(parts.size(), c.message_ ? 6u : 5u) << c.what;
        size_t i = 0;
        auto title = as<Label>(parts[i++]);
        expectFrame(title, c.title, c.what);
        EXPECT_EQ(title->font(), Font::fontWithName("PingFangSC-Medium", 20));
        EXPECT_EQ(title->textColor(), Color::fromRGB255(10, 35, 61));
        EXPECT_EQ(title->textAlignment(), TextAlignment::Center);
        if (c.message_) {
            auto message = as<Label>(parts[i++]);
            expectFrame(message, *c.message_, c.what);
            // In the null-message case the label still exists, and its text is expected to be
            // empty as well.
            EXPECT_EQ(message->text(), c.message) << c.what;
            EXPECT_EQ(message->font(), Font::systemFontOfSize(16));
        }
        expectFrame(parts[i++], c.divider, c.what);
        auto left = as<Button>(parts[i++]);
        expectFrame(left, c.left, c.what);
        // The vertical divider sits between the two buttons in subview order. This is why the left
        // button is third from the end in the press test.
        expectFrame(parts[i++], c.vertical, c.what);
        auto right = as<Button>(parts[i++]);
        // The two buttons split the 343 width evenly, 171.5 each, and the 1-point vertical divider
        // starts at the right button's x.
        expectFrame(right, c.right, c.what);
        EXPECT_EQ(left->titleForState(ControlState::Normal), "取消");
        EXPECT_EQ(left->titleColorForState(ControlState::Normal), Color::fromRGB255(10, 35, 61));
        EXPECT_EQ(right->titleForState(ControlState::Normal), "重新认证");
        EXPECT_EQ(right->titleColorForState(ControlState::Normal), Color::fromRGB255(255, 128, 48));
        EXPECT_EQ(right->titleLabel()->font(), Font::fontWithName("PingFangSC-Regular", 20));
    }
}

// The second row is the first scaled by s = 414 / 375 = 1.104. For example, card x 36 x 1.104 =
// 39.744, card width 303 x 1.104 = 334.512 and title font 18 x 1.104 = 19.872, while the card
// height 246 stays unscaled.
TEST_F(AlertViewTest, TipsDialogLayoutOnTwoScreenWidths)
{
    // The card's height and the title's 24 and 25 stay plain points; the icon centres are scaled
    // twice (card position x s); caption centres sit 12 s + 10 below the icon.
    const struct {
        double width;
        Rect card, title, subtitle;
        // Icon centres are a factor times a third of the card width. At 375 the third is 101, so
        // 0.575 x 101 = 58.075 and 1.57 x 101 = 158.57. At 414 the third is 111.504, then
        // multiplied by s once more.
        double iconX[3], iconY, iconSide, captionY, captionWidth;
        Rect divider, button;
        double titleFont;
    } cases[] = {
        {375, Rect::make(36, 195, 303, 246), Rect::make(12, 28, 279, 25), Rect::make(12, 66, 279, 20),
         {58.075, 158.57, 252.5}, 114, 33, 152.5, 87, Rect::make(0, 188, 303, 1), Rect::make(0, 189, 303, 56), 18},
        {414, Rect::make(39.744, 215.28, 334.512, 246), Rect::make(13.248, 30.912, 310.512, 25),
         Rect::make(13.248, 72.864, 310.512, 22.08),
         {0.575 * 111.504 * 1.104, 1.57 * 111.504 * 1.104, 2.5 * 111.504 * 1.104}, 125.856, 36.432, 167.32, 96.048,
         Rect::make(0, 207.552, 334.512, 1), Rect::make(0, 208.656, 334.512, 61.824), 19.872},
    };
    for (const auto& c : cases) {
        // Each pass reconfigures the shared screen before building a dialog, so the layout reads
        // the new width.
        Screen::mainScreen().configure({c.width, 736}, 3);
        const std::string what = "width " + std::to_string(c.width);
        auto dialog = NVCustomAlertView::initWithTitle(std::string("温馨提示"), std::string("知道了"), nullptr);
        ASSERT_TRUE(dialog);
        EXPECT_FALSE(dialog->backgroundColor()) << "the dialog itself stays clear";
        EXPECT_EQ(dialog->backView()->backgroundColor(), Color::fromWhite(0.1, 1.0));
        expectFrame(dialog->backView(), Rect::make(0, 0, c.width, 736), what);
        expectFrame(dialog->conView(), c.card, what);
        // The corner radius scales with the width: 8 at 375, 8.832 at 414.
        EXPECT_NEAR(dialog->conView()->cornerRadius(), 8 * c.width / 375, 1e-9);

        const auto& parts = dialog->conView()->subviews();
        ASSERT_EQ(parts.size(), 10u); // title, subtitle, 3 x (icon, caption), divider, button
        auto title = as<Label>(parts[0]);
        expectFrame(title, c.title, what);
        EXPECT_NEAR(title->font().pointSize(), c.titleFont, 1e-9);
        auto subtitle = as<Label>(parts[1]);
        expectFrame(subtitle, c.subtitle, what);
        EXPECT_EQ(subtitle->text(), "请避免以下操作,来提升刷脸成功率");
        const char* captions[] = {"避免光线昏暗", "不遮挡脸部", "不仰头/低头"};
        for (int i = 0; i < 3; ++i) {
            // Icon and caption pairs sit at indexes 2 + 2i and 3 + 2i, so the third pair is at 6
            // and 7, before the divider at 8.
            auto icon = as<ImageView>(parts[2 + 2 * i]);
            auto caption = as<Label>(parts[3 + 2 * i]);
            ASSERT_TRUE(icon && caption);
            EXPECT_NEAR(icon->center().x, c.iconX[i], 1e-6) << what << " icon " << i;
            EXPECT_NEAR(icon->center().y, c.iconY, 1e-6) << what;
            EXPECT_NEAR(icon->frame().size.width, c.iconSide, 1e-9);
            EXPECT_EQ(icon->contentMode(), ContentMode::ScaleAspectFill);
            EXPECT_TRUE(icon->image()) << "icon " << i << " from ImageAssets.bundle";
            EXPECT_NEAR(caption->center().x, c.iconX[i], 1e-6);
            // The caption centre is the icon centre plus half the icon side plus 12 s + 10. At 375
            // that is 114 + 16.5 + 12 + 10 = 152.5; at 414 it is 125.856 + 18.216 + 13.248 + 10 =
            // 167.32.
            EXPECT_NEAR(caption->center().y, c.captionY, 1e-6) << what;
            EXPECT_NEAR(caption->frame().size.width, c.captionWidth, 1e-6);
            // The caption height stays 20 at both widths, while the subtitle height scales from 20
            // to 22.08.
            EXPECT_EQ(caption->frame().size.height, 20);
            EXPECT_EQ(caption->text(), captions[i]);
            EXPECT_EQ(caption->textColor(), Color::blackColor());
        }
        expectFrame(parts[8], c.divider, what);
        auto button = as<Button>(parts[9]);
        expectFrame(button, c.button, what);
        EXPECT_EQ(button->titleForState(ControlState::Normal), "确定") << "whatever title was passed";
        EXPECT_EQ(button->titleColorForState(ControlState::Normal), Color::fromRGB255(255, 128, 48));
    }
}

TEST_F(AlertViewTest, PressesReportTheirCodeAndTakeTheDialogAway)
{
    enum Kind { LeftOfTwo, RightOfTwo, Tips };
    const struct {
        const char* what;
        Kind kind;
        int64_t code;
    } cases[] = {{"left button", LeftOfTwo, 0}, {"right button", RightOfTwo, 1}, {"tips button", Tips, 1}};
    // The left button reports 0, and both the right button and the tips dialog's single button
    // report 1.
    for (const auto& c : cases) {
        std::vector<int64_t> codes;
        std::shared_ptr<NVCustomAlertView> dialog =
            c.kind == Tips ? NVCustomAlertView::initWithTitle(std::string("温馨提示"), std::nullopt,
                                                              [&](int64_t code) { codes.push_back(code); })
                           : NVCustomAlertView::initWithTitle(std::string("提示"), std::string("重试?"), std::string("取消"),
                                                              std::string("确定"), [&](int64_t code) { codes.push_back(code); });
        // Showing puts the dialog last among the window's subviews and also records the window in
        // `superView`, which is separate from the view-tree parent `superview`.
        dialog->showOnView(window);
        EXPECT_EQ(dialog->superView(), window);
        EXPECT_EQ(window->subviews().back(), dialog);
        // The backdrop is kept here so its own removal can be checked after the dialog goes.
        const auto backdrop = dialog->backView();

        // A tap in the middle of the button, as the window host sends a click.
        const auto& parts = dialog->conView()->subviews();
        auto button = as<Button>(c.kind == LeftOfTwo ? parts[parts.size() - 3] : parts.back());
        // Converting to a null target view gives the button's rectangle in the window's
        // coordinates, the space `sendTap` is given its point in.
        const Rect inWindow = button->convertRectToView(button->bounds(), nullptr);
        ASSERT_TRUE(window->sendTap({inWindow.origin.x + inWindow.size.width / 2, inWindow.origin.y + inWindow.size.height / 2}))
            << c.what;
        // Exactly one code per press; a second callback would show up as a second entry.
        EXPECT_EQ(codes, std::vector<int64_t>{c.code}) << c.what;
        EXPECT_FALSE(dialog->superview()) << c.what;
        EXPECT_FALSE(backdrop->superview()) << c.what;
        EXPECT_TRUE(window->subviews().empty()) << c.what;
        // Clearing the recorded window each pass means the window is not kept alive through the
        // dialog after removal.
        dialog->setSuperView(nullptr); // the record would keep the window alive with the dialog
    }
}

// A host makes its dialogs through the initialisers only; one that keeps no reference of its own
// after showing it (the window holds the dialog) still gets its press and the dialog goes away.
static_assert(!std::is_default_constructible_v<NVCustomAlertView>, "a dialog is made only by its initialisers");
static_assert(!std::is_copy_constructible_v<NVCustomAlertView>);

TEST_F(AlertViewTest, HostMadeDialogWorksWithOnlyTheWindowHoldingIt)
{
    std::vector<int64_t> codes;
    // A weak pointer observes the dialog's lifetime without holding it.
    std::weak_ptr<NVCustomAlertView> shown;
    {
        auto dialog = NVCustomAlertView::initWithTitle(std::string("提示"), std::string(""), std::string("取消"),
                                                       std::string("确定"), [&](int64_t code) { codes.push_back(code); });
        dialog->showOnView(window);
        dialog->setSuperView(nullptr); // the host's record of the view is its own business
        shown = dialog;
    }
    ASSERT_FALSE(shown.expired()) << "the window holds the dialog it shows";
    auto right = as<Button>(shown.lock()->conView()->subviews().back());
    const Rect inWindow = right->convertRectToView(right->bounds(), nullptr);
    // Dropped before the tap so the test holds nothing from the dialog when `expired()` is
    // checked.
    right.reset();
    ASSERT_TRUE(window->sendTap({inWindow.origin.x + inWindow.size.width / 2, inWindow.origin.y + inWindow.size.height / 2}));
    EXPECT_EQ(codes, std::vector<int64_t>{NVCustomAlertView::kRightButtonCode});
    EXPECT_TRUE(window->subviews().empty());
    // Once the press removes it from the window, nothing is left holding the dialog.
    EXPECT_TRUE(shown.expired()) << "taken away, nothing keeps it";
}

TEST_F(AlertViewTest, WithoutACompletionTheButtonsAreInertAndTheDialogStays)
{
    // With a null completion, the button handlers do nothing at all, including not hiding the
    // dialog.
    auto dialog = NVCustomAlertView::initWithTitle(std::string("提示"), std::string(""), std::string("取消"),
                                                   std::string("确定"), nullptr);
    dialog->showOnView(window);
    dialog->leftBtnClick();
    dialog->rightBtnClick();
    EXPECT_EQ(dialog->superview(), window);
    // The backdrop is still inside the dialog because no hide has run yet.
    EXPECT_EQ(dialog->backView()->superview(), dialog);
    dialog->hiddenSelf();
    EXPECT_FALSE(dialog->superview());
    // Calling `hiddenSelf` on a dialog that is not shown changes nothing.
    dialog->hiddenSelf(); // not shown: nothing happens
    EXPECT_FALSE(dialog->superview());
    dialog->setSuperView(nullptr);
}

TEST_F(AlertViewTest, ShowingFadesTheBackdropPopsTheCardAndASecondShowHasNoBackdrop)
{
    auto dialog = NVCustomAlertView::initWithTitle(std::string("温馨提示"), std::nullopt, [](int64_t) {});
    dialog->showOnView(window);
    // The model alpha is already 0.6 right after showing, while the presentation value starts the
    // fade at 0.
    EXPECT_DOUBLE_EQ(dialog->backView()->alpha(), 0.6);
    EXPECT_EQ(View::lastCommittedAnimationName(), "fadeIn");
    EXPECT_DOUBLE_EQ(View::lastCommittedAnimationDuration(), 0.35);
    EXPECT_NEAR(dialog->backView()->layer()->presentationScalar("opacity"), 0, 1e-9) << "the fade starts at 0";
    ASSERT_EQ(dialog->conView()->layer()->animationCount(), 1u);
    EXPECT_NEAR(dialog->conView()->layer()->presentationTransform().a, 0.9, 1e-9) << "the pop starts at 0.9";
    // Half a second passes the 0.35 s fade. The run loop then delivers the completion that removes
    // the card's pop animation.
    clock->advance(0.5);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(dialog->conView()->layer()->animationCount(), 0u) << "removed on completion";
    EXPECT_NEAR(dialog->backView()->layer()->presentationScalar("opacity"), 0.6, 1e-9);

    // The right button runs the completion and hides the dialog, and that hide detaches the
    // backdrop.
    dialog->rightBtnClick();
    EXPECT_FALSE(dialog->superview());
    // The second show adds only the dialog and its card, so it has no dim behind it.
    dialog->showOnView(window);
    EXPECT_EQ(dialog->superview(), window);
    EXPECT_FALSE(dialog->backView()->superview()) << "the hide took the backdrop away for good";
    EXPECT_EQ(dialog->conView()->layer()->animationCount(), 1u) << "the card pops again";
    dialog->hiddenSelf();
    dialog->setSuperView(nullptr);
}

TEST_F(AlertViewTest, IconsComeFromTheImageBundleByNameOnly)
{
    for (const char* name : {"icon_light", "icon_phone", "icon_glasses"}) {
        auto icon = NVCustomAlertView::imagesNamedFromCustomBundle(name);
        ASSERT_TRUE(icon) << name;
        EXPECT_GT(icon->width(), 0);
    }
    // Only a bare name inside the image bundle resolves. A missing name, a relative path, an
    // absolute path and an empty string all give null.
    for (const char* name : {"icon_missing", "../ImageAssets.bundle/icon_light", "/etc/passwd", ""})
        EXPECT_FALSE(NVCustomAlertView::imagesNamedFromCustomBundle(name)) << name;

    // Without the bundle the dialog is built all the same, with empty image views.
    Bundle::setFrameworkBundlePath("/no/such/folder");
    auto dialog = NVCustomAlertView::initWithTitle(std::string("温馨提示"), std::nullopt, nullptr);
    // Index 2 is the first icon, after the title and the subtitle.
    auto icon = as<ImageView>(dialog->conView()->subviews()[2]);
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->image());
}

TEST_F(AlertViewTest, DialogsAreDrawnWithEveryCharacterAndIcon)
{
    Renderer::install();
    // Called after `Renderer::install` so the screen is configured with the renderer in place.
    Screen::mainScreen().configure({375, 667}, 2);
    auto tips = NVCustomAlertView::initWithTitle(std::string("温馨提示"), std::nullopt, [](int64_t) {});
    tips->showOnView(window);
    // Half a second lets both show animations finish before drawing, so the picture shows the
    // final opacity and scale.
    clock->advance(0.5);
    RunLoop::main().runUntilIdle();
    auto picture = Renderer::renderLayer(*window->layer(), window->bounds().size, 2, true);
    ASSERT_TRUE(picture);
    savePicture("tips_dialog", picture);
    // Card white, backdrop dark grey (0.1 at alpha 0.6 over white), the icons inked.
    const uint8_t* card = picture->pixelAt(2 * 40, 2 * 300);
    EXPECT_EQ(card[0], 255);
    const uint8_t* backdrop = picture->pixelAt(10, 10);
    // Pixel (10, 10) is point (5, 5), outside the card. The expected value is 0.1 x 255 x 0.6 +
    // 255 x 0.4 = 117.3, within 2.
    EXPECT_NEAR(backdrop[0], 0.1 * 255 * 0.6 + 255 * 0.4, 2);
    for (auto& view : tips->conView()->subviews()) {
        if (auto label = as<Label>(view); label && label->text()) {
            // Zero unknown glyphs means the label's font can draw every character of its text.
            EXPECT_EQ(TextLayout::unknownGlyphCount(*label->text(), label->font()), 0) << *label->text();
        }
    }
    tips->hiddenSelf();
    tips->setSuperView(nullptr);

    auto ask = NVCustomAlertView::initWithTitle(std::string("认证失败"), std::string("请保持光线充足"), std::string("取消"),
                                                std::string("重新认证"), [](int64_t) {});
    ask->showOnView(window);
    clock->advance(0.5);
    RunLoop::main().runUntilIdle();
    savePicture("two_button_dialog", Renderer::renderLayer(*window->layer(), window->bounds().size, 2, true));
    // The button titles are laid out whole in their fonts, not cut with an ellipsis.
    for (auto& view : ask->conView()->subviews()) {
        if (auto button = as<Button>(view)) {
            const auto label = button->titleLabel();
            // The title's unconstrained single-line width, measured with infinite width and one
            // line, must fit inside the label's frame.
            EXPECT_GE(label->frame().size.width, TextLayout::measure(*label->text(), label->font(), INFINITY, 1).width)
                << *label->text();
        }
    }
    ask->hiddenSelf();
    ask->setSuperView(nullptr);
    // Resets the process-wide label text measurer so it does not carry into later tests.
    Label::setTextMeasurer(nullptr);
}

TEST(ImageRecord, HoldsAnImageAndAnIndex)
{
    // A default record has no image and index 0.
    NVImage record;
    EXPECT_FALSE(record.image());
    EXPECT_EQ(record.iIndex(), 0);
    // A 1 x 1 image made from four bytes with a row stride of 4.
    auto image = Image::make(1, 1, std::vector<uint8_t>{1, 2, 3, 255}, 4);
    record.setImage(image);
    // A negative index is stored and returned as given.
    record.setIIndex(-7);
    EXPECT_EQ(record.image(), image);
    EXPECT_EQ(record.iIndex(), -7);
}
