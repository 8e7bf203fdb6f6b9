// The progress HUD as views in the tree: its three modes, its bezel and labels, and the timing of
// showing, hiding and hiding after a delay on the platform clock.

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/ProgressHUD.hpp"
#include "Platform/UI/Window.hpp"

#include <gtest/gtest.h>

using namespace ombrix;

namespace {

// Installs a ManualClock as the shared platform clock, so delays and fades move only when
// advance() is called. host_ is the 375 x 812 view every HUD is added to.
class ProgressHUDTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setShared(clock_); }
    void TearDown() override
    {
        // Runs whatever is still queued on the main run loop before unhooking the clock, so work a
        // test scheduled does not run during the next test.
        RunLoop::main().runUntilIdle();
        Clock::setShared(nullptr);
    }
    // Moves the platform clock and runs what came due.
    void advance(double seconds)
    {
        clock_->advance(seconds);
        // Advancing the clock only makes timers due; runUntilIdle then runs them and anything they
        // queue in turn.
        RunLoop::main().runUntilIdle();
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<View> host_ = std::make_shared<View>(Rect::make(0, 0, 375, 812));
};

} // namespace

TEST_F(ProgressHUDTest, ModesShowSpinnerRingOrText)
{
    // The second argument is the animated flag; this test's checks do not depend on it.
    auto hud = ProgressHUD::showHUDAddedTo(host_, true);
    EXPECT_EQ(hud->superview(), host_);
    EXPECT_EQ(hud->frame(), host_->bounds()) << "covers the view it is added to";
    EXPECT_TRUE(hud->isUserInteractionEnabled());
    ASSERT_TRUE(hud->indicator());
    EXPECT_EQ(hud->indicator()->layer()->animationKeys(), std::vector<std::string>{"spin"}) << "the spinner turns";
    const Rect bezel = hud->bezel()->frame();
    // In spinner mode the bezel is the indicator side plus one margin on each side. Its centre is
    // that of the host: 375 / 2 = 187.5 and 812 / 2 = 406.
    EXPECT_DOUBLE_EQ(bezel.size.width, ProgressHUD::kIndicatorSide + 2 * ProgressHUD::kMargin);
    EXPECT_NEAR(bezel.origin.x + bezel.size.width / 2, 187.5, 0.5);
    EXPECT_NEAR(bezel.origin.y + bezel.size.height / 2, 406, 0.5);

    // Annular mode replaces the spinning indicator with one that has no animation and two
    // sublayers. The second sublayer is the arc, whose strokeEnd follows the progress capped at 1:
    // 0.25 gives 0.25 and 7.0 gives 1.0.
    hud->setMode(ProgressHUD::Mode::AnnularDeterminate);
    hud->setProgress(0.25f);
    ASSERT_TRUE(hud->indicator());
    EXPECT_TRUE(hud->indicator()->layer()->animationKeys().empty());
    const auto& rings = hud->indicator()->layer()->sublayers();
    ASSERT_EQ(rings.size(), 2u);
    auto arc = std::dynamic_pointer_cast<ShapeLayer>(rings[1]);
    ASSERT_TRUE(arc);
    EXPECT_DOUBLE_EQ(arc->strokeEnd(), 0.25);
    hud->setProgress(7.0f);
    EXPECT_DOUBLE_EQ(arc->strokeEnd(), 1.0);

    hud->setMode(ProgressHUD::Mode::Text);
    hud->detailsLabel()->setText("网络错误，请稍后再试！");
    hud->setContentColor(Color::whiteColor());
    // Layout is run, marked dirty and run again; the checks below see the result of the second
    // pass.
    hud->layoutIfNeeded();
    hud->setNeedsLayout();
    hud->layoutIfNeeded();
    EXPECT_FALSE(hud->indicator());
    EXPECT_TRUE(hud->label()->isHidden()) << "the empty main label takes no room";
    EXPECT_FALSE(hud->detailsLabel()->isHidden());
    EXPECT_EQ(hud->detailsLabel()->textColor(), Color::whiteColor());
    EXPECT_GT(hud->detailsLabel()->frame().size.width, 0);
    // Converts the details label's bounds into the HUD's coordinates, the space of the bezel's
    // frame, so the four edges can be compared with the bezel.
    const Rect text = hud->detailsLabel()->convertRectToView(hud->detailsLabel()->bounds(), hud.get());
    const Rect box = hud->bezel()->frame();
    EXPECT_GE(text.origin.x, box.origin.x);
    EXPECT_GE(text.origin.y, box.origin.y);
    EXPECT_LE(text.origin.x + text.size.width, box.origin.x + box.size.width);
    EXPECT_LE(text.origin.y + text.size.height, box.origin.y + box.size.height);
}

TEST_F(ProgressHUDTest, HideAfterDelayFadesThenRemoves)
{
    auto hud = ProgressHUD::showHUDAddedTo(host_, true);
    hud->setRemoveFromSuperViewOnHide(true);
    // Schedules the hide 1.5 s from now on the manual clock.
    hud->hideAnimated(true, 1.5);
    advance(1.4);
    EXPECT_FALSE(hud->isFinished());
    EXPECT_EQ(hud->superview(), host_);
    // At 1.6 s the delay has run out. isFinished already turns true when the fade starts, but the
    // HUD stays in host_ until the fade is over.
    advance(0.2); // the delay has passed: fading out
    EXPECT_TRUE(hud->isFinished());
    EXPECT_EQ(hud->superview(), host_);
    // After kFadeDuration more, the HUD is removed because removeFromSuperViewOnHide is set, and
    // it is hidden with its spinner animation stopped.
    advance(ProgressHUD::kFadeDuration);
    EXPECT_FALSE(hud->superview());
    EXPECT_TRUE(hud->isHidden());
    EXPECT_TRUE(hud->indicator()->layer()->animationKeys().empty()) << "the spinner stops with the HUD";
}

TEST_F(ProgressHUDTest, ShowingAgainDropsAPendingHide)
{
    auto hud = ProgressHUD::showHUDAddedTo(host_, false);
    hud->hideAnimated(true, 1.0);
    advance(0.5);
    // Showing again at 0.5 s cancels the hide due at 1.0 s, so advancing 2 s more leaves the HUD
    // up.
    hud->showAnimated(false);
    advance(2.0);
    EXPECT_FALSE(hud->isFinished());
    EXPECT_EQ(hud->superview(), host_);

    hud->hideAnimated(false);
    // With no animation and no delay, the hide finishes synchronously; no clock advance is needed.
    EXPECT_TRUE(hud->isFinished());
    EXPECT_FALSE(hud->superview()) << "an immediate hide removes at once";
}

// Each HUD keeps its own hide timer. The first is due 1.5 s after it was shown; the second, shown
// at 1.0 s, is due at 2.5 s.
TEST_F(ProgressHUDTest, HUDsAreIndependent)
{
    auto first = ProgressHUD::showHUDAddedTo(host_, true);
    first->hideAnimated(true, 1.5);
    advance(1.0);
    auto second = ProgressHUD::showHUDAddedTo(host_, true);
    second->hideAnimated(true, 1.5);
    // Both HUDs sit in host_ at once; showing the second does not remove the first.
    EXPECT_EQ(host_->subviews().size(), 2u);
    advance(0.8); // the first has begun to fade
    advance(ProgressHUD::kFadeDuration);
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(second->superview(), host_);
    advance(0.5); // 1.5 s after it was shown: fading
    EXPECT_TRUE(second->isFinished());
    advance(ProgressHUD::kFadeDuration);
    EXPECT_FALSE(second->superview());
}
