// The painted user: it follows the prompt that the screen shows and paints the matching pose,
// alternating with a neutral face, as the liveness models read the frames.

#include "demo/PaintedUser.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/Window.hpp"

#include <gtest/gtest.h>

using namespace ombrix;
using ombrix::demo::PaintedUser;
using Action = PaintedUser::Action;

namespace {

// The first case shows the action phrase is found inside a longer prompt; the no-face message and
// the empty text give None.
TEST(PaintedUserTest, ReadsTheActionFromThePromptText)
{
    struct Case {
        const char* text;
        Action action;
    } cases[] = {
        {"将脸移入框内，张张嘴", Action::OpenMouth},
        {"点点头", Action::Nod},
        {"摇摇头", Action::ShakeHead},
        {"眨眨眼", Action::Blink},
        {"未检测到脸", Action::None},
        {"", Action::None},
    };
    for (const auto& c : cases) EXPECT_EQ(PaintedUser::actionForPrompt(c.text), c.action) << c.text;
}

// The shared ManualClock makes the painted user's phases follow clock->advance instead of wall
// time. The screen holds a message label that shows the no-face text and a prompt label that
// starts empty, both in the key window.
class PaintedUserScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(clock);
        window = std::make_shared<Window>();
        window->makeKeyAndVisible();
        message = std::make_shared<Label>();
        message->setText("未检测到脸");
        prompt = std::make_shared<Label>();
        auto screen = std::make_shared<View>();
        screen->addSubview(message);
        screen->addSubview(prompt);
        window->addSubview(screen);
    }
    // The shared clock is cleared so later tests do not run on this manual clock.
    void TearDown() override { Clock::setShared(nullptr); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Window> window;
    std::shared_ptr<Label> message;
    std::shared_ptr<Label> prompt;
    PaintedUser user;
};

TEST_F(PaintedUserScreenTest, FollowsTheVisiblePromptOfTheKeyWindow)
{
    // Only the no-face message and an empty prompt are on screen here, and both map to None.
    EXPECT_EQ(user.look(), Action::None);
    prompt->setText("将脸移入框内，张张嘴");
    EXPECT_EQ(user.look(), Action::OpenMouth);
    prompt->setText("点点头");
    EXPECT_EQ(user.look(), Action::Nod);
    prompt->setHidden(true); // a hidden prompt is not read
    EXPECT_EQ(user.look(), Action::None);
    // Looking at a hidden prompt also resets the action being followed.
    EXPECT_EQ(user.currentAction(), Action::None);
}

TEST_F(PaintedUserScreenTest, AlternatesANeutralFaceWithTheAskedPoseFromEachNewPrompt)
{
    struct Case {
        Action action;
        bool (*posed)(const tools::LivenessFace&);
    } cases[] = {
        {Action::Blink, [](const tools::LivenessFace& f) { return !f.eyesOpen; }},
        {Action::Nod, [](const tools::LivenessFace& f) { return f.pitch >= 15.0f; }},
        {Action::OpenMouth, [](const tools::LivenessFace& f) { return f.mouthOpen >= 1.0f; }},
        {Action::ShakeHead, [](const tools::LivenessFace& f) { return f.yaw >= 25.0f; }},
    };
    for (const auto& c : cases) {
        // Each new follow() must restart the phases from the current time, however far the
        // previous action had got.
        clock->advance(0.3); // mid-phase of the previous action
        user.follow(c.action);
        const double start = clock->monotonic();
        const double phase = PaintedUser::kPhaseSeconds;
        // The samples fall at the middle of four phases, at 0.5, 1.5, 2.5 and 3.5 phases after the
        // follow; phases 0 and 2 must be neutral, and phases 1 and 3 posed past the case's
        // threshold.
        for (int i = 0; i < 4; ++i) {
            const auto scene = user.sceneAt(start + phase * (i + 0.5));
            ASSERT_EQ(scene.faces.size(), 1u);
            EXPECT_EQ(c.posed(scene.faces[0]), i % 2 == 1) << PaintedUser::name(c.action) << " phase " << i;
        }
    }
    // Without a prompt the face stays neutral, well placed and lit, and the models see it.
    user.follow(Action::None);
    // 1.5 phases in would be the posed phase if an action were being followed; with None the face
    // must still be neutral, and one face is expected.
    const auto neutral = user.sceneAt(clock->monotonic() + PaintedUser::kPhaseSeconds * 1.5);
    ASSERT_EQ(neutral.faces.size(), 1u);
    EXPECT_TRUE(neutral.faces[0].eyesOpen);
    EXPECT_EQ(neutral.faces[0].mouthOpen, 0.0f);
    EXPECT_EQ(neutral.light, tools::LivenessScene::Light::Normal);
    EXPECT_EQ(neutral.expectation().size(), 1u);
}

TEST_F(PaintedUserScreenTest, PaintsTheCamerasPortraitFrame)
{
    user.follow(Action::OpenMouth);
    // Advancing 1.5 phases puts the paint in the middle of the posed phase, so the mouth is open.
    clock->advance(PaintedUser::kPhaseSeconds * 1.5);
    const auto frame = user.paintBGRA();
    // 480 × 640 pixels × 4 BGRA bytes gives 1,228,800 bytes.
    EXPECT_EQ(frame.size(), size_t(480) * 640 * 4);
    // The open mouth is what the models measure in the frame that was painted.
    const auto run = user.sceneAt(clock->monotonic()).expectation();
    ASSERT_EQ(run.size(), 1u);
    // The open mouth must measure more than twice the mouth ratio of the neutral single-face
    // scene.
    EXPECT_GT(run[0].mouthRatio, tools::LivenessScene::singleFace().expectation()[0].mouthRatio * 2);
}

} // namespace
