/*
 * Turns the prompt shown in the key window into an action, and that action into painted frames.
 * look walks the view tree through promptIn, and follow stores the action and its start time in
 * atomics. sceneAt and paintBGRA read those atomics on the camera's thread to pose the single
 * face.
 */
#include "demo/PaintedUser.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/Window.hpp"

#include <cmath>

namespace ombrix::demo {

namespace {

struct Prompt {
    const char* word;
    PaintedUser::Action action;
};

// The four prompts of the capture screen, as a reader of the screen knows them.
constexpr Prompt kPrompts[] = {
    {"眨眨眼", PaintedUser::Action::Blink},
    {"点点头", PaintedUser::Action::Nod},
    {"张张嘴", PaintedUser::Action::OpenMouth},
    {"摇摇头", PaintedUser::Action::ShakeHead},
};

} // namespace

PaintedUser::Action PaintedUser::actionForPrompt(std::string_view text)
{
    // Matching is by substring in kPrompts order, so a text containing two prompt words yields the
    // earlier entry.
    for (const auto& prompt : kPrompts)
        if (text.find(prompt.word) != std::string_view::npos) return prompt.action;
    return Action::None;
}

const char* PaintedUser::name(Action action)
{
    switch (action) {
    case Action::Blink: return "blink";
    case Action::Nod: return "nod";
    case Action::OpenMouth: return "open mouth";
    case Action::ShakeHead: return "shake head";
    case Action::None: break;
    }
    return "none";
}

std::optional<PaintedUser::Action> PaintedUser::promptIn(const std::shared_ptr<View>& view)
{
    // A hidden or fully transparent view hides its whole subtree.
    if (!view || view->isHidden() || view->alpha() <= 0.0) return std::nullopt;
    if (auto label = std::dynamic_pointer_cast<Label>(view); label && label->text()) {
        if (auto action = actionForPrompt(*label->text()); action != Action::None) return action;
    }
    // Later subviews lie on top: a person reads the screen that is in front.
    const auto& subviews = view->subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        if (auto action = promptIn(*it)) return action;
    return std::nullopt;
}

PaintedUser::Action PaintedUser::look()
{
    const auto window = Application::sharedApplication().keyWindow();
    const Action seen = promptIn(window).value_or(Action::None);
    // Following only on change keeps the phase clock running while a prompt stays on screen.
    // Re-following on every look would restart the neutral phase each time and never reach the
    // pose.
    if (seen != currentAction()) follow(seen);
    return seen;
}

void PaintedUser::follow(Action action)
{
    actionSince_.store(Clock::shared()->monotonic());
    action_.store(static_cast<int>(action));
}

tools::LivenessScene PaintedUser::sceneAt(double seconds) const
{
    tools::LivenessScene scene = tools::LivenessScene::singleFace();
    // Elapsed is clamped at 0 for times before the action started. With 0.5 s phases, 0.7 s gives
    // floor(1.4) = 1, which is odd, so the face poses; 1.2 s gives 2, so it is neutral.
    const double elapsed = std::max(0.0, seconds - actionSince_.load());
    const bool posing = static_cast<int64_t>(std::floor(elapsed / kPhaseSeconds)) % 2 == 1;
    if (!posing) return scene;
    auto& face = scene.faces[0];
    switch (currentAction()) {
    case Action::Blink: face.eyesOpen = false; break;
    case Action::Nod: face.pitch = 15.0f; break;
    case Action::OpenMouth: face.mouthOpen = 1.0f; break;
    case Action::ShakeHead: face.yaw = 25.0f; break;
    case Action::None: break;
    }
    return scene;
}

// Each frame uses the scene at the current monotonic time on the same clock that follow stamps.
std::vector<uint8_t> PaintedUser::paintBGRA() const { return sceneAt(Clock::shared()->monotonic()).paintBGRA(); }

} // namespace ombrix::demo
