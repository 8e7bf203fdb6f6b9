/*
 * Turns a scene callback into camera frames: each frame request calls it, paints the returned
 * scene as BGRA and wraps the bytes in a pixel buffer; provider() hands that to a painted front
 * camera.
 */
#include "tools/LivenessSceneCamera.hpp"

#include <utility>

namespace ombrix::tools {

FrameSource::NextFrame LivenessSceneCamera::frames(NextScene nextScene)
{
    return [nextScene = std::move(nextScene)]() -> CVPixelBufferRef {
        const LivenessScene scene = nextScene();
        return FrameSource::pixelBufferWithBGRA(scene.width, scene.height, scene.paintBGRA());
    };
}

std::shared_ptr<CameraProvider> LivenessSceneCamera::provider(NextScene nextScene)
{
    return CameraProvider::paintedFrontCamera(frames(std::move(nextScene)));
}

} // namespace ombrix::tools
