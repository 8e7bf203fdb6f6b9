#pragma once
// Renderer: draws a layer tree (a view's backing layer and everything below it) with cairo and
// Pango, into a bitmap for snapshots and pictures, or into a cairo context for the window host.
// The tree is read, never changed: what a layer shows is its presentation state at the platform
// clock's current time (animated opacity, transform, colours, stroke ends).
//
//   // The platform's "begin an image context, render the layer, take the image":
//   ImageRef shot = Renderer::imageWithView(*root, root->bounds().size);      // opaque, screen scale
//   ImageRef part = Renderer::cropImage(shot, Rect::make(0, 0, 300, 300));   // pixels, scale 1
//
//   // A picture of a whole window at scale 2 with a transparent background:
//   ImageRef pic = Renderer::renderLayer(*window->layer(), window->bounds().size, 2, false);
//
// What is drawn, per layer, in this order: the background colour (rounded by the corner radius),
// the contents image placed by the contents gravity (a view's content mode), a shape layer's
// filled path and its stroke between strokeStart and strokeEnd, a label's text (font shrunk to
// fit, alignment, lines, colour), a progress view's track and filled part, then the sublayers in
// order (clipped to the rounded bounds when the layer masks to bounds), then the border. A hidden
// layer or one with opacity 0 draws nothing, subtree included; opacity below 1 composites the
// layer and its subtree as one group; a layer whose geometry is not a number is skipped. Buttons
// draw through their image views and title label. Layers of native widgets (View::nativeWidget())
// are left to the window host. A camera preview layer shows its latest frame as its contents.
//
// The root is drawn in its own coordinates: its bounds' origin at the image's top-left corner,
// its position and transform ignored, its opacity and hidden flag honoured.
//
// install() makes this the drawing behind ViewRendering (the tree's seam for snapshots) and the
// Pango measure behind Label::measureText, so that layout and drawing agree; the host calls it at
// start-up (the window host does it too). Drawing a picture installs the text measure. Main thread.
//
//   Renderer::install();
//   ImageRef shot = ViewRendering::renderView(*root, root->bounds().size, 3, true);   // drawn here

#include "Platform/Graphics/Geometry.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/Layer.hpp"

#include <optional>

typedef struct _cairo cairo_t;

namespace ombrix {

class View;

class Renderer {
public:
    // Installs the renderer behind ViewRendering and the text measure behind Label. Idempotent.
    static void install();

    // A picture of `layer` of `size` points at `scale` pixels per point (the image's scale). An
    // opaque picture starts black and comes out fully opaque; another starts transparent. Null
    // when the size or scale is not positive, or the bitmap cannot be had.
    static ImageRef renderLayer(const Layer& layer, Size size, double scale, bool opaque);

    // The platform's view snapshot: an opaque picture of the view's layer of `size` points at the
    // main screen's scale.
    static ImageRef imageWithView(const View& view, Size size);

    // The pixels of `rect` (in the image's pixels, rounded outwards to whole pixels and cut to the
    // image) as a new image of scale 1; null for a null image or a rectangle outside it.
    static ImageRef cropImage(const ImageRef& image, const Rect& rect);

    // Draws the layer tree into `cr`, whose user space is points with the root's bounds origin at
    // (0, 0). Used by renderLayer and by the window host.
    static void draw(cairo_t* cr, const Layer& layer);
    // Draws a stretch of the tree's painter's order: what is drawn after the whole subtree of
    // `after` (from the start when null) and before `before` begins (to the end when null). Each
    // layer paints its own look before its sublayers and its border after them; the geometry,
    // clips and opacity of the layers around a painted part apply as in draw(). Nothing else is
    // painted, so the stretches cut at a layer, drawn in turn, make up draw(). The window host cuts
    // the drawing this way at each native widget.
    //
    //   Renderer::drawRange(cr, *root, nullptr, web->layer().get());  // everything below the web view
    //   Renderer::drawRange(cr, *root, web->layer().get(), nullptr);  // everything above it
    static void drawRange(cairo_t* cr, const Layer& layer, const Layer* after, const Layer* before);

    // Whether the layer puts pixels down itself: a background colour that is not clear, a contents
    // image, a shape layer's drawn fill or stroke, a label's text, a progress view, a border, or
    // a sublayer that belongs to no view of its own (a view's extra shape layer) doing so. A
    // hidden or fully transparent layer draws nothing. Views' sublayers (subviews) are not asked:
    // each answers for itself. Over a native widget the window host lets a view take clicks only
    // when it or a view inside it draws.
    static bool drawsOwnLook(const Layer& layer);

    // Draws an image into the rectangle as the content mode places it (the contents of layers
    // and image views).
    static void drawImage(cairo_t* cr, const Image& image, const Rect& rect, ContentMode mode);
};

} // namespace ombrix
