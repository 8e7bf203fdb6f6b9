// The counted loading indicator and the toasts, as views over the key window.

#include "OmbrixFixture.hpp"

#include "Platform/UI/Application.hpp"
#include "Platform/UI/ProgressHUD.hpp"
#include "Platform/UI/Window.hpp"

using namespace ombrix;

namespace {

// Each test gets a manual shared clock and a key, visible window, and the helpers read the HUDs
// back from that window's subviews.
class LoadingAndToasts : public OmbrixFixture {
protected:
    void SetUp() override
    {
        OmbrixFixture::SetUp();
        // Makes the manual clock the shared one, so toast timers move only when advance is called.
        Clock::setShared(clock_);
        // The window is made key before any show, because huds() looks only at this window's
        // subviews.
        window_->makeKeyAndVisible();
    }
    void TearDown() override
    {
        window_->resignKeyAndHide();
        OmbrixFixture::TearDown();
    }
    // Moves the clock, then drains the main run loop so every timer due by the new time fires in
    // this call.
    void advance(double seconds)
    {
        clock_->advance(seconds);
        RunLoop::main().runUntilIdle();
    }
    // Keeps only ProgressHUD subviews, in the window's subview order, so the loading HUD and the
    // toasts appear together.
    std::vector<std::shared_ptr<ProgressHUD>> huds() const
    {
        std::vector<std::shared_ptr<ProgressHUD>> found;
        for (const auto& view : window_->subviews())
            if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view))
                found.push_back(hud);
        return found;
    }
    // Toasts are the Text-mode HUDs, so the loading HUD is left out. Missing detail text becomes
    // "(nil)", so it still shows up in a failed comparison.
    std::vector<std::string> toastTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& hud : huds())
            if (hud->mode() == ProgressHUD::Mode::Text)
                texts.push_back(hud->detailsLabel()->text().value_or("(nil)"));
        return texts;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
};

} // namespace

TEST_F(LoadingAndToasts, LoadingIndicatorIsCounted)
{
    auto sdk = Ombrix::shareInstance();
    Ombrix::showLoading();
    Ombrix::showLoading();
    // The second show reuses the first HUD and only raises the count.
    ASSERT_EQ(huds().size(), 1u) << "one indicator for both requests";
    auto hud = huds().front();
    EXPECT_EQ(sdk->hudCount(), 2);
    EXPECT_EQ(hud->mode(), ProgressHUD::Mode::Indeterminate);
    EXPECT_DOUBLE_EQ(hud->bezel()->alpha(), 0.6);
    EXPECT_EQ(hud->bezel()->backgroundColor(), Color::blackColor());
    EXPECT_EQ(hud->bezelStyle(), ProgressHUD::BezelStyle::SolidColor);
    EXPECT_EQ(hud->contentColor(), Color::whiteColor());

    // A hide at a count of two only lowers it, and the HUD stays.
    Ombrix::hideLoading();
    EXPECT_EQ(huds().size(), 1u);
    Ombrix::hideLoading();
    EXPECT_TRUE(huds().empty());
    EXPECT_FALSE(sdk->loadingHUD());

    // An unmatched hide drives the count below zero and changes nothing on screen; the next show
    // starts again at one.
    Ombrix::hideLoading();
    EXPECT_EQ(sdk->hudCount(), -1);
    Ombrix::showLoading();
    EXPECT_EQ(sdk->hudCount(), 1);
    EXPECT_EQ(huds().size(), 1u);
    Ombrix::hideLoading();
    EXPECT_TRUE(huds().empty());
}

TEST_F(LoadingAndToasts, ProgressIndicatorSharesTheCount)
{
    auto sdk = Ombrix::shareInstance();
    // The progress variant adds to the same count as showLoading.
    sdk->showLoadingWithProgress(0.4f);
    ASSERT_EQ(huds().size(), 1u);
    EXPECT_EQ(huds().front()->mode(), ProgressHUD::Mode::AnnularDeterminate);
    EXPECT_FLOAT_EQ(huds().front()->progress(), 0.4f);
    Ombrix::showLoading();
    EXPECT_EQ(sdk->hudCount(), 2);
    // A plain show turns the existing HUD back to indeterminate mode and does not add a second
    // view.
    EXPECT_EQ(huds().front()->mode(), ProgressHUD::Mode::Indeterminate);
}

TEST_F(LoadingAndToasts, ToastsStayEachForItsOwnDuration)
{
    // The first toast starts at 0 s and lasts 1.5 s. The second starts at 0.5 s, so its deadline
    // is 2.5 s.
    Ombrix::showToastText("传入参数为空", 1.5);
    advance(0.5);
    Ombrix::showToastText("网络错误，请稍后再试！", 2.0);
    EXPECT_EQ(toastTexts(), (std::vector<std::string>{"传入参数为空", "网络错误，请稍后再试！"}));
    for (const auto& hud : huds()) {
        EXPECT_TRUE(hud->label()->isHidden()) << "the main label stays empty";
        EXPECT_EQ(hud->contentColor(), Color::whiteColor());
        EXPECT_DOUBLE_EQ(hud->bezel()->alpha(), 0.6);
    }
    // The clock is now at 1.5 s. Removal waits one fade duration more.
    advance(1.0);                            // 1.5 s: the first fades out
    advance(ProgressHUD::kFadeDuration);
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"网络错误，请稍后再试！"});
    advance(0.7);                            // 2.0 s after the second
    advance(ProgressHUD::kFadeDuration);
    EXPECT_TRUE(toastTexts().empty());
}

TEST_F(LoadingAndToasts, ToastsAndLoadingAreIndependent)
{
    Ombrix::showLoading();
    Ombrix::showToastText("x", 1.0);
    // A toast is its own HUD and leaves the loading HUD and its count alone.
    EXPECT_EQ(huds().size(), 2u);
    advance(1.0);
    advance(ProgressHUD::kFadeDuration);
    ASSERT_EQ(huds().size(), 1u);
    // After the toast fades out, the one HUD left is the loading HUD.
    EXPECT_EQ(huds().front(), Ombrix::shareInstance()->loadingHUD());
    Ombrix::hideLoading();
}
