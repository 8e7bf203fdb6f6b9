/*
 * Keeps one installed drawing function in a function-local static and sends every render request
 * to it, giving null while none is installed.
 */
#include "Platform/UI/ViewRendering.hpp"

namespace ombrix {

namespace {

ViewRendering::Renderer& installed()
{
    static ViewRendering::Renderer renderer;
    return renderer;
}

} // namespace

void ViewRendering::setRenderer(Renderer renderer)
{
    installed() = std::move(renderer);
}

bool ViewRendering::hasRenderer()
{
    return static_cast<bool>(installed());
}

ImageRef ViewRendering::renderLayer(const Layer& layer, Size size, double scale, bool opaque)
{
    // Calling an empty std::function throws std::bad_function_call, so the missing renderer is
    // checked first.
    if (!installed())
        return nullptr;
    return installed()(layer, size, scale, opaque);
}

ImageRef ViewRendering::renderView(const View& view, Size size, double scale, bool opaque)
{
    return renderLayer(*view.layer(), size, scale, opaque);
}

} // namespace ombrix
