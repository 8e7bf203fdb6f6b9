#pragma once
// PaintedUser: the demo's stand-in for a person in front of the camera. It reads the capture
// screen as a person would (the visible prompt text in the key window: "眨眨眼", "点点头",
// "张张嘴", "摇摇头") and paints camera frames of a face doing what the prompt asks, with the
// liveness scene painter of tools/. It never looks at the engine.
//
//   PaintedUser user;
//   RunLoop::Timer eyes([&] { user.look(); });  eyes.startRepeating(0.1);     // main thread
//   CameraProvider::setShared(CameraProvider::paintedFrontCamera([&] {
//       return FrameSource::pixelBufferWithBGRA(480, 640, user.paintBGRA());  // frame queue
//   }));
//
// The face is frontal, well placed and well lit. While an action is asked, it alternates: a
// neutral face for one phase (so the check has its reference), then the action's pose for one
// phase, and again, until the prompt changes; each new prompt starts with a neutral phase. The
// poses: eyes closed (blink), head 15 degrees down (nod), mouth wide open, head turned 25
// degrees (shake). Without a prompt the face stays neutral.
//
// Threads: look() on the main thread (it reads the view tree); paintBGRA() and sceneAt() from
// any thread (the camera's frame queue).

#include "tools/LivenessScene.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {
class View;
}

namespace ombrix::demo {

class PaintedUser {
public:
    enum class Action { None = 0, Blink, Nod, OpenMouth, ShakeHead };
    // Seconds of each neutral and each action phase.
    static constexpr double kPhaseSeconds = 0.5;

    // The action a prompt text asks for; None when it asks for none of the four.
    static Action actionForPrompt(std::string_view text);
    static const char* name(Action action);

    // Reads the visible labels of the key window (and of what it presents) and follows the first
    // prompt found; no prompt on screen means no action. Returns the action now followed.
    Action look();
    // Follows `action` from now on, as look() does when it reads a new prompt.
    void follow(Action action);
    Action currentAction() const { return static_cast<Action>(action_.load()); }

    // The scene at `seconds` on Clock::shared()'s monotonic time.
    tools::LivenessScene sceneAt(double seconds) const;
    // The camera's 480 x 640 BGRA frame for now.
    std::vector<uint8_t> paintBGRA() const;

private:
    static std::optional<Action> promptIn(const std::shared_ptr<View>& view);

    std::atomic<int> action_{0};
    std::atomic<double> actionSince_{0.0};
};

} // namespace ombrix::demo
