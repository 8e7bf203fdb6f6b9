// The capture screen's fixed views and the two-button dialog on screens other than the 375-point
// design width, plain and notch. The expected frames come from the layout rules: horizontal
// positions, widths, heights and font sizes are design values times s = screen width / 375;
// the capture screen's vertical positions and its buttons' 44 x 44 are plain points, moved down
// by 24 on a notch screen (a 828 x 1792, 1242 x 2688 or 1125 x 2436 pixel mode); the dialog's
// button titles keep 20 points. A factor s dropped or applied twice anywhere fails here.

#include "Libraries/NVMultipleLiveness/NVCustomAlertView.hpp"
#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/Label.hpp"
#include "tests/nvmultiple_liveness/KitTestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace ombrix;

namespace {

// The screens: points, pixels per point, the mode's pixels, and whether that mode is a notch one.
struct ScreenCase {
    Size points;
    double scale;
    Size mode;
    bool notch;
};

const ScreenCase kScreens[] = {
    {{414, 896}, 3, {1242, 2688}, true},  // s = 1.104
    {{414, 896}, 2, {828, 1792}, true},
    {{414, 736}, 3, {1242, 2208}, false}, // wide but not among the notch modes
    {{320, 568}, 2, {640, 1136}, false},  // s < 1
    {{375, 812}, 3, {1125, 2436}, true},  // s = 1 on a notch screen
};

std::string describe(const ScreenCase& c)
{
    std::ostringstream out;
    out << c.points.width << " x " << c.points.height << " points, " << c.mode.width << " x " << c.mode.height << " pixels";
    return out.str();
}

void expectFrame(const std::shared_ptr<View>& view, Rect want, const std::string& what)
{
    ombrix::test::expectFrame(view, want, what, 1e-9);
}

void expectFont(const Font& font, const std::string& name, double size, const std::string& what)
{
    EXPECT_EQ(font.fontName(), name) << what;
    EXPECT_NEAR(font.pointSize(), size, 1e-9) << what;
}

class ScaledLayoutTest : public ::testing::Test {
protected:
    ombrix::test::KitBundles bundles;
};

TEST_F(ScaledLayoutTest, CaptureScreenStaticViews)
{
    for (const auto& c : kScreens) {
        const std::string what = describe(c);
        ASSERT_TRUE(Screen::mainScreen().configure(c.points, c.scale, c.mode)) << what;
        const double s = c.points.width / 375.0;
        const double W = c.points.width, H = c.points.height;
        const double down = c.notch ? 24 : 0;
        const double promptY = 70 + down;

        auto screen = NVLivefaceViewController::initWithDuration(10.0, ombrix::test::kLivenessBundle);
        ASSERT_TRUE(screen) << what;
        (void)screen->view();

        expectFrame(screen->preview(), Rect::make(0, 0, W, H), what + ": preview");
        expectFrame(screen->lblPrompt(), Rect::make(64 * s, promptY, 241 * s, 33 * s), what + ": prompt");
        expectFont(screen->lblPrompt()->font(), "PingFangSC-Regular", 24 * s, what + ": prompt font");
        EXPECT_NEAR(screen->lblPrompt()->cornerRadius(), 33 * s / 2, 1e-9) << what;
        // The message sits 254 points below the prompt plus 64, or 88 on a notch screen.
        expectFrame(screen->headMessage(), Rect::make(114 * s, promptY + 254 + (c.notch ? 88 : 64), 148 * s, 40 * s),
                    what + ": head message");
        expectFont(screen->headMessage()->font(), Font::systemFontOfSize(1).fontName(), 20 * s, what + ": message font");
        EXPECT_NEAR(screen->headMessage()->cornerRadius(), 20 * s, 1e-9) << what;
        expectFrame(screen->btnSound(), Rect::make(W - 60 * s, 32 + down, 44, 44), what + ": sound button");
        expectFrame(screen->btnBack(), Rect::make(16 * s, 32 + down, 44, 44), what + ": close button");
        // The close button shows the host's cross at every scale.
        EXPECT_TRUE(screen->btnBack()->imageForState(ControlState::Normal)) << what;
        screen->queueBuffer()->sync([] {});
    }
}

TEST_F(ScaledLayoutTest, TwoButtonDialog)
{
    for (const auto& c : kScreens) {
        ASSERT_TRUE(Screen::mainScreen().configure(c.points, c.scale, c.mode));
        const double s = c.points.width / 375.0;
        const double W = c.points.width, H = c.points.height;
        const double cw = W - 32 * s; // the card's width
        for (const bool compact : {true, false}) {
            const std::string what = describe(c) + (compact ? ", empty message" : ", a message");
            auto dialog = NVCustomAlertView::initWithTitle(std::string("提示"), std::string(compact ? "" : "本次认证未通过"),
                                                           std::string("取消"), std::string("重新认证"), [](int64_t) {});
            ASSERT_TRUE(dialog) << what;
            expectFrame(dialog, Rect::make(0, 0, W, H), what + ": dialog");
            expectFrame(dialog->backView(), Rect::make(0, 0, W, H), what + ": backdrop");
            // Rows of the card, in design points: the card's top and height, the title's x, the
            // divider's y (the buttons start one point lower) and the vertical divider's y.
            const double cardY = compact ? 256 : 244, cardH = compact ? 147 : 194;
            const double titleX = compact ? 16 : 12, dividerY = compact ? 92 : 137;
            const double verticalY = compact ? dividerY : dividerY + 1;
            expectFrame(dialog->conView(), Rect::make(16 * s, cardY * s, cw, cardH * s), what + ": card");
            EXPECT_NEAR(dialog->conView()->cornerRadius(), 8 * s, 1e-9) << what;

            const auto& parts = dialog->conView()->subviews();
            ASSERT_EQ(parts.size(), compact ? 5u : 6u) << what;
            size_t i = 0;
            auto title = std::dynamic_pointer_cast<Label>(parts[i++]);
            expectFrame(title, Rect::make(titleX * s, 36 * s, W - 52 * s, 25 * s), what + ": title");
            expectFont(title->font(), "PingFangSC-Medium", 20 * s, what + ": title font");
            if (!compact) {
                auto message = std::dynamic_pointer_cast<Label>(parts[i++]);
                expectFrame(message, Rect::make(12 * s, 74 * s, W - 52 * s, 28 * s), what + ": message");
                expectFont(message->font(), Font::systemFontOfSize(1).fontName(), 16 * s, what + ": message font");
            }
            expectFrame(parts[i++], Rect::make(0, dividerY * s, cw, 1), what + ": divider");
            auto left = std::dynamic_pointer_cast<Button>(parts[i++]);
            expectFrame(left, Rect::make(0, (dividerY + 1) * s, cw / 2, 56 * s), what + ": left button");
            expectFrame(parts[i++], Rect::make(cw / 2, verticalY * s, 1, 56 * s), what + ": vertical divider");
            auto right = std::dynamic_pointer_cast<Button>(parts[i++]);
            expectFrame(right, Rect::make(cw / 2, (dividerY + 1) * s, cw / 2, 56 * s), what + ": right button");
            for (const auto& button : {left, right}) {
                ASSERT_TRUE(button && button->titleLabel()) << what;
                expectFont(button->titleLabel()->font(), "PingFangSC-Regular", 20, what + ": button titles keep 20 points");
            }
        }
    }
}

} // namespace
