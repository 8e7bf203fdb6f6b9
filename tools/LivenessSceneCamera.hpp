#pragma once
// LivenessSceneCamera: a front camera that films painted liveness scenes, for tests and the demo.
//
//   std::mutex m;
//   LivenessScene scene = LivenessScene::singleFace();
//   CameraProvider::setShared(LivenessSceneCamera::provider([&] {
//       std::lock_guard lock(m);
//       return scene;                       // what the camera sees at this frame
//   }));
//   ... the capture screen's session now delivers scene.paintBGRA() frames, 480 x 640 ...
//
// The scene callback runs on the camera's own queue once per frame interval (Clock::shared(), so
// a ManualClock steps it); whatever it shares with the test must be guarded. Frames are painted
// exactly as the engine expects them (portrait, mirrored), so the capture screen's connection
// delivers them untouched.

#include "Platform/Media/CameraProvider.hpp"
#include "tools/LivenessScene.hpp"

#include <functional>
#include <memory>

namespace ombrix::tools {

class LivenessSceneCamera {
public:
    using NextScene = std::function<LivenessScene()>;

    // The frame callback of a painted camera.
    static FrameSource::NextFrame frames(NextScene nextScene);
    // A provider with one painted front camera.
    static std::shared_ptr<CameraProvider> provider(NextScene nextScene);
};

} // namespace ombrix::tools
