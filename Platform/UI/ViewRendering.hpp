#pragma once
// ViewRendering: the seam between the view tree and whatever turns it into pixels. The renderer
// (cairo and pango) installs its drawing function at start-up; the code that needs a picture of
// a view (a snapshot of a screen, a crop of it) asks here, and gets null while no renderer is
// installed. The tree itself never draws.
//
//   ViewRendering::setRenderer([](const Layer& layer, Size size, double scale, bool opaque) {
//       return CairoRenderer::draw(layer, size, scale, opaque);
//   });
//   ImageRef shot = ViewRendering::renderView(*root, root->bounds().size, Screen::mainScreen().scale(), true);

#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/Layer.hpp"
#include "Platform/UI/View.hpp"

#include <functional>

namespace ombrix {

class ViewRendering {
public:
    // Draws the layer tree rooted at `layer` (its bounds origin at the top left) into an image of
    // `size` points at `scale` pixels per point; `opaque` asks for an opaque background.
    using Renderer = std::function<ImageRef(const Layer& layer, Size size, double scale, bool opaque)>;

    static void setRenderer(Renderer renderer); // null uninstalls; main thread
    static bool hasRenderer();
    static ImageRef renderLayer(const Layer& layer, Size size, double scale, bool opaque);
    static ImageRef renderView(const View& view, Size size, double scale, bool opaque);
};

} // namespace ombrix
