/*
 * Draws a layer tree with cairo in painter's order. drawRange sets up the root, and drawContent
 * paints a layer's background, contents, shape, label text or progress bar, walks each sublayer
 * through drawSublayer and strokes the border last. drawSublayerSteps applies each sublayer's
 * position, transform, anchor and group opacity around that. One Span, shared by the whole walk,
 * switches painting on and off so only the stretch between two layers is painted, while the
 * geometry, clips and opacity groups around it still apply. renderLayer runs this into a bitmap
 * whose cairo ARGB words become RGBA bytes in place; surfaceOf and drawImage carry images the
 * other way.
 */
#include "Platform/UI/Renderer.hpp"

#include "Platform/UI/Label.hpp"
#include "Platform/UI/ProgressView.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/ShapeLayer.hpp"
#include "Platform/UI/TextLayout.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewRendering.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace ombrix {

namespace {

// Bitmaps larger than this many pixels on a side are refused rather than allocated.
constexpr double kMaxPixelsPerSide = 16384;

// These deleters let unique_ptr release cairo objects on every return path, including the early
// null returns in surfaceOf and renderLayer.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// NaN and infinities fail isfinite, and zero or negative values fail v > 0, so renderLayer refuses
// sizes and scales it could not turn into a pixel count.
bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

void setSource(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red(), c.green(), c.blue(), c.alpha()); }

// The bounds rectangle with corners rounded by `radius` (limited to half the shorter side).
void roundedRect(cairo_t* cr, const Rect& r, double radius)
{
    const double w = r.size.width, h = r.size.height;
    // Clamping to half the shorter side keeps the arcs from overlapping: a 100 x 40 rect asked for
    // radius 30 gets 20, a pill.
    radius = std::min({radius, w / 2, h / 2});
    // Written as !(radius > 0) so that zero, negative and NaN radii all fall back to a plain
    // rectangle.
    if (!(radius > 0)) {
        cairo_rectangle(cr, r.origin.x, r.origin.y, w, h);
        return;
    }
    const double x = r.origin.x, y = r.origin.y;
    // A fresh sub-path clears the current point, so the first arc is not joined by a line to the
    // end of an earlier path.
    cairo_new_sub_path(cr);
    // The arcs run clockwise from the top-right corner in cairo's y-down space; cairo joins each
    // arc's start to the previous end with a line, and these lines are the straight edges.
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// An image as a cairo surface (cairo keeps premultiplied ARGB in native-endian words).
SurfacePtr surfaceOf(const Image& image)
{
    // cairo returns an error surface rather than null when creation fails, so the status check is
    // what catches a size it cannot allocate.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(), image.height()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // Flush before writing the buffer directly and mark it dirty afterwards, as cairo requires for
    // direct access to image data.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo's stride may exceed 4 x width and the image's bytesPerRow may differ from it, so each
    // row is addressed through its own stride.
    const int stride = cairo_image_surface_get_stride(surface.get());
    const uint8_t* src = image.pixels().data();
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        const uint8_t* in = src + static_cast<size_t>(y) * image.bytesPerRow();
        // Each byte quad R, G, B, A becomes the word A<<24 | R<<16 | G<<8 | B; the byte values are
        // moved, not rescaled.
        for (int x = 0; x < image.width(); ++x, in += 4)
            row[x] = (uint32_t(in[3]) << 24) | (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | uint32_t(in[2]);
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The rectangle an image of `size` points takes in `box` under the content mode.
Rect placeImage(Size size, const Rect& box, ContentMode mode)
{
    const double bw = box.size.width, bh = box.size.height;
    double w = size.width, h = size.height;
    switch (mode) {
    // These modes stretch the image over the whole box, its aspect ratio ignored.
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return box;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // Fit takes the smaller ratio so the whole image shows, fill the larger so the box is
        // covered. A 200 x 100 image in a 100 x 100 box gives ratios 0.5 and 1: fit yields 100 x
        // 50 at y offset 25, fill yields 200 x 100 at x offset -50, both centred.
        const double sx = bw / w, sy = bh / h;
        const double k = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        w *= k;
        h *= k;
        return Rect::make(box.origin.x + (bw - w) / 2, box.origin.y + (bh - h) / 2, w, h);
    }
    default: break;
    }
    // The remaining modes keep the image's own size, centred unless the mode pins it to an edge;
    // corner modes set both axes. An image larger than the box gets negative offsets and reaches
    // past it unless an outer clip cuts it.
    double x = box.origin.x + (bw - w) / 2, y = box.origin.y + (bh - h) / 2;
    if (mode == ContentMode::Top || mode == ContentMode::TopLeft || mode == ContentMode::TopRight)
        y = box.origin.y;
    if (mode == ContentMode::Bottom || mode == ContentMode::BottomLeft || mode == ContentMode::BottomRight)
        y = box.origin.y + bh - h;
    if (mode == ContentMode::Left || mode == ContentMode::TopLeft || mode == ContentMode::BottomLeft)
        x = box.origin.x;
    if (mode == ContentMode::Right || mode == ContentMode::TopRight || mode == ContentMode::BottomRight)
        x = box.origin.x + bw - w;
    return Rect::make(x, y, w, h);
}

// --- Presentation state: what a layer shows at the clock's current time ---

double shownOpacity(const Layer& layer) { return std::clamp(layer.presentationScalar("opacity", layer.opacity()), 0.0, 1.0); }

double shownCornerRadius(const Layer& layer) { return layer.presentationScalar("cornerRadius", layer.cornerRadius()); }

std::optional<Color> shownColor(const Layer& layer, const char* keyPath, const std::optional<Color>& model)
{
    // With no model colour and no animations nothing could show, so the presentation lookup is
    // skipped.
    if (!model && !layer.animationCount())
        return model;
    // A presented value of a type other than Color is ignored, and the model colour shows.
    if (auto value = layer.presentationValue(keyPath))
        if (const Color* c = std::get_if<Color>(&*value))
            return *c;
    return model;
}

AffineTransform shownTransform(const Layer& layer) { return layer.presentationTransform(); }

Point shownPosition(const Layer& layer)
{
    // A presented value that is not a Point falls back to the model position.
    if (auto value = layer.presentationValue("position"))
        if (const Point* p = std::get_if<Point>(&*value))
            return *p;
    return layer.position();
}

void appendPath(cairo_t* cr, const BezierPath& path)
{
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case BezierPath::ElementType::MoveTo: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
        case BezierPath::ElementType::LineTo: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
        case BezierPath::ElementType::CurveTo:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            break;
        case BezierPath::ElementType::Arc:
            // A zero, negative or NaN radius adds nothing, not even a move to the centre.
            if (!(e.radius > 0))
                break;
            // cairo_arc only runs with increasing angles and would wrap a decreasing pair the long
            // way round, so such a pair goes through cairo_arc_negative to keep its direction.
            if (e.endAngle >= e.startAngle)
                cairo_arc(cr, e.points[0].x, e.points[0].y, e.radius, e.startAngle, e.endAngle);
            else
                cairo_arc_negative(cr, e.points[0].x, e.points[0].y, e.radius, e.startAngle, e.endAngle);
            break;
        case BezierPath::ElementType::Close: cairo_close_path(cr); break;
        }
    }
}

void drawShape(cairo_t* cr, const ShapeLayer& shape)
{
    // Without a path, or with an empty one, neither fill nor stroke is drawn.
    if (!shape.path() || shape.path()->isEmpty())
        return;
    // The fill covers the full path under the nonzero winding rule; an absent or clear fill colour
    // skips it.
    if (auto fill = shownColor(shape, "fillColor", shape.fillColor()); fill && !fill->isClear()) {
        cairo_new_path(cr);
        appendPath(cr, *shape.path());
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        setSource(cr, *fill);
        cairo_fill(cr);
    }
    const auto stroke = shownColor(shape, "strokeColor", shape.strokeColor());
    // Width and colour are both read from the presentation, so an animated line width shows.
    const double width = shape.presentationScalar("lineWidth", shape.lineWidth());
    if (!stroke || stroke->isClear() || !(width > 0))
        return;
    // Only the part between the presented stroke ends is stroked, so an animated stroke end draws
    // a growing line; an empty part draws nothing.
    const BezierPath part = shape.presentationStrokedPath();
    if (part.isEmpty())
        return;
    cairo_new_path(cr);
    appendPath(cr, part);
    cairo_set_line_width(cr, width);
    // Any cap or join other than the named ones falls back to butt caps and miter joins.
    cairo_set_line_cap(cr, shape.lineCap() == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : shape.lineCap() == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, shape.lineJoin() == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : shape.lineJoin() == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                  : CAIRO_LINE_JOIN_MITER);
    setSource(cr, *stroke);
    cairo_stroke(cr);
}


void drawLabel(cairo_t* cr, const Label& label, const Rect& bounds)
{
    if (!label.text() || label.text()->empty())
        return;
    TextLayout::Style style;
    // The fitted font is used so the drawn text has the size the label settled on, laid out within
    // the layer's bounds.
    style.font = label.fittedFont();
    style.color = label.textColor();
    style.alignment = label.textAlignment();
    style.numberOfLines = label.numberOfLines();
    style.lineBreakMode = label.lineBreakMode();
    TextLayout::draw(cr, *label.text(), style, bounds);
}

// The part of the painter's order being drawn: the steps after the subtree of `from` (from the
// start when null) up to the start of `to` (to the end when null). Each layer has two steps, its
// own content before its sublayers and its border after them; geometry, clips and group opacity
// of the layers around a drawn step apply whether their own steps are drawn or not.
struct Span {
    // Both ends are compared by address only; no layer is read through them.
    const Layer* from = nullptr;
    const Layer* to = nullptr;
    bool drawing = true; // the steps met now are painted
    bool ended = false;  // `to` has been met: nothing further is painted
};

// Declared ahead because drawContent and drawSublayer recurse into each other.
void drawSublayer(cairo_t* cr, const Layer& layer, Span& span);

// The platform's default tints: system blue on a light grey track.
const Color kDefaultProgressTint = Color::fromRGB255(0, 122, 255);
// Used only when a tint is nullopt. ProgressView's constructor sets the same values, so a bar
// falls back to these only after a tint is set to nullopt.
const Color kDefaultTrackTint = Color::fromRGB255(229, 229, 234);

void drawProgress(cairo_t* cr, const ProgressView& bar, const Rect& bounds)
{
    // The track fills the whole bounds first, and the filled part is painted over it.
    setSource(cr, bar.trackTintColor().value_or(kDefaultTrackTint));
    cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
    cairo_fill(cr);
    const Rect filled = bar.filledRect();
    // At progress 0 the width is 0 and only the track shows; a 300 x 2 bar at 0.4 fills 120 x 2
    // from the left.
    if (!(filled.size.width > 0) || !(filled.size.height > 0))
        return;
    setSource(cr, bar.progressTintColor().value_or(kDefaultProgressTint));
    cairo_rectangle(cr, filled.origin.x, filled.origin.y, filled.size.width, filled.size.height);
    cairo_fill(cr);
}

// Draws one layer's own content and its sublayers in its own coordinates (bounds origin as the
// bounds say). The caller has applied the layer's geometry.
void drawContent(cairo_t* cr, const Layer& layer, Span& span)
{
    const Rect bounds = layer.bounds();
    // The presented radius shapes the background, the clip and the border alike, so an animated
    // corner radius keeps all three in step.
    const double radius = shownCornerRadius(layer);
    const auto view = layer.owningView();

    // Only the painting depends on span.drawing; the clip and the sublayer walk below run
    // regardless, so a layer outside the span still clips and places the part inside it.
    if (auto background = shownColor(layer, "backgroundColor", layer.backgroundColor());
        span.drawing && background && !background->isClear()) {
        cairo_new_path(cr);
        roundedRect(cr, bounds, radius);
        setSource(cr, *background);
        cairo_fill(cr);
    }

    // The save and restore bracket the masksToBounds clip, so it covers contents and sublayers but
    // not the border stroked afterwards.
    cairo_save(cr);
    if (layer.masksToBounds()) {
        cairo_new_path(cr);
        roundedRect(cr, bounds, radius);
        cairo_clip(cr);
    }
    if (span.drawing) {
        if (const auto& contents = layer.contents())
            Renderer::drawImage(cr, *contents, bounds, layer.contentsGravity());
        // Several of these can apply to one layer; each paints over the one before it.
        if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer))
            drawShape(cr, *shape);
        if (const auto* label = dynamic_cast<const Label*>(view.get()))
            drawLabel(cr, *label, bounds);
        if (const auto* bar = dynamic_cast<const ProgressView*>(view.get()))
            drawProgress(cr, *bar, bounds);
    }
    // Once `to` has been met the rest of the tree is not walked at all.
    for (const auto& sublayer : layer.sublayers())
        if (sublayer && !span.ended)
            drawSublayer(cr, *sublayer, span);
    cairo_restore(cr);

    // The border is the layer's second step, after its sublayers, so it paints over them.
    if (span.drawing && layer.borderWidth() > 0 && layer.borderColor() && !layer.borderColor()->isClear()) {
        const double w = layer.borderWidth();
        cairo_new_path(cr);
        // The stroke is centred on a rect inset by half its width so the whole border lies inside
        // the bounds: width 2 on a 100 x 50 layer strokes 98 x 48 from (1, 1), and the radius
        // shrinks by 1 to stay concentric.
        const Rect inset = Rect::make(bounds.origin.x + w / 2, bounds.origin.y + w / 2, bounds.size.width - w,
                                      bounds.size.height - w);
        roundedRect(cr, inset, radius - w / 2);
        cairo_set_line_width(cr, w);
        setSource(cr, *layer.borderColor());
        cairo_stroke(cr);
    }
}

// Draws the layer with its opacity (as one group) around `body`.
template <typename Body>
void withOpacity(cairo_t* cr, double opacity, Body body)
{
    // At full opacity no group is needed. Below it the body is drawn offscreen and painted once
    // with the alpha, so overlapping children do not show through each other.
    if (opacity >= 1) {
        body();
        return;
    }
    cairo_push_group(cr);
    body();
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
}

void drawSublayerSteps(cairo_t* cr, const Layer& layer, Span& span);

void drawSublayer(cairo_t* cr, const Layer& layer, Span& span)
{
    // Meeting `to` ends the span before its own steps, so neither it nor anything after it is
    // painted.
    if (&layer == span.to) {
        span.drawing = false;
        span.ended = true;
        return;
    }
    drawSublayerSteps(cr, layer, span);
    // Painting turns on after `from`'s whole subtree has been walked, so the next step painted is
    // what follows it; if `to` lay inside that subtree, ended blocks this.
    if (&layer == span.from && !span.ended)
        span.drawing = true;
}

void drawSublayerSteps(cairo_t* cr, const Layer& layer, Span& span)
{
    // Nothing is drawn for a hidden layer, but if it is `from`, drawSublayer still turns painting
    // on after this returns.
    if (layer.isHidden())
        return;
    // The window host cuts its drawing at such views with drawRange, so the whole subtree is
    // skipped here.
    if (auto view = layer.owningView(); view && view->nativeWidget())
        return; // shown by the window host
    const double opacity = shownOpacity(layer);
    // Written as !(opacity > 0) so a NaN presented opacity, which clamping leaves as NaN, is
    // skipped too.
    if (!(opacity > 0))
        return;
    const Rect bounds = layer.bounds();
    const Point position = shownPosition(layer);
    const Point anchor = layer.anchorPoint();
    const AffineTransform t = shownTransform(layer);
    // Geometry that is not a number would put the cairo context into an error state that blanks
    // the rest of the picture: such a layer is skipped alone.
    for (double v : {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height, position.x, position.y,
                     anchor.x, anchor.y, t.a, t.b, t.c, t.d, t.tx, t.ty})
        if (!std::isfinite(v))
            return;

    cairo_save(cr);
    // Superlayer space <- position, then the transform about the anchor, then the bounds origin.
    cairo_translate(cr, position.x, position.y);
    if (!t.isIdentity()) {
        cairo_matrix_t m;
        cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
        // cairo_matrix_invert works in place, so m is rebuilt after the check. A singular
        // transform, such as scale 0 on one axis, would put the context into an error state, so
        // such a layer is skipped.
        if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) { // a flattened layer shows nothing
            cairo_restore(cr);
            return;
        }
        cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
        cairo_transform(cr, &m);
    }
    // This places the anchor point of the bounds at the position: a 100 x 40 layer with anchor
    // (0.5, 0.5) and bounds origin (0, 0) shifts by (-50, -20), so position (200, 100) puts its
    // top-left at (150, 80) before any transform.
    cairo_translate(cr, -anchor.x * bounds.size.width - bounds.origin.x, -anchor.y * bounds.size.height - bounds.origin.y);
    withOpacity(cr, opacity, [&] { drawContent(cr, layer, span); });
    cairo_restore(cr);
}

// The pixels cairo drew (native-endian premultiplied ARGB words) become the image's RGBA bytes in
// place, and the buffer moves into the image without a copy.
ImageRef imageOf(std::vector<uint8_t>&& pixels, int w, int h, double scale, bool opaque)
{
    // Word i and output bytes i*4 to i*4+3 share memory; each word is read whole before its bytes
    // are written, which lets the conversion run in place.
    auto* words = reinterpret_cast<uint32_t*>(pixels.data());
    const size_t count = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = words[i];
        uint8_t* out = pixels.data() + i * 4;
        out[0] = uint8_t(p >> 16);
        out[1] = uint8_t(p >> 8);
        out[2] = uint8_t(p);
        // An opaque picture gets alpha 255 whatever cairo left in the word.
        out[3] = opaque ? 255 : uint8_t(p >> 24);
    }
    // The rows are tightly packed at 4 x width bytes, the stride renderLayer gave cairo.
    return Image::make(w, h, std::move(pixels), static_cast<size_t>(w) * 4, scale);
}

} // namespace

// Null for both ends: painting starts at once and runs to the end of the tree.
void Renderer::draw(cairo_t* cr, const Layer& layer) { drawRange(cr, layer, nullptr, nullptr); }

void Renderer::drawRange(cairo_t* cr, const Layer& layer, const Layer* after, const Layer* before)
{
    // The root in its own coordinates: no position or transform, its look and subtree as drawn.
    if (!cr || layer.isHidden() || &layer == before)
        return;
    const double opacity = shownOpacity(layer);
    if (!(opacity > 0))
        return;
    const Rect b = layer.bounds();
    cairo_save(cr);
    // Shifting by the bounds origin puts that origin at (0, 0); a root whose bounds start at (0,
    // 120) shows what lies at y 120 at the top.
    cairo_translate(cr, -b.origin.x, -b.origin.y);
    // Painting starts at once only without `after`; otherwise it waits until drawSublayer has
    // passed that layer.
    Span span{after, before, after == nullptr, false};
    withOpacity(cr, opacity, [&] { drawContent(cr, layer, span); });
    cairo_restore(cr);
}

ImageRef Renderer::renderLayer(const Layer& layer, Size size, double scale, bool opaque)
{
    if (!finitePositive(size.width) || !finitePositive(size.height) || !finitePositive(scale))
        return nullptr;
    // Pixel counts round up, less 1e-9 so float error cannot add a pixel: 100.5 points at scale 2
    // give 201 pixels, and a product of 101.0000000001 still gives 101.
    const double pw = std::ceil(size.width * scale - 1e-9), ph = std::ceil(size.height * scale - 1e-9);
    // The limit is checked on the double before the int cast, so huge sizes are refused rather
    // than overflowing.
    if (pw > kMaxPixelsPerSide || ph > kMaxPixelsPerSide)
        return nullptr;
    TextLayout::installAsLabelMeasurer();
    const int w = static_cast<int>(pw), h = static_cast<int>(ph);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4); // zeroed: transparent
    {
        // ARGB32 rows of 4 x width bytes are a stride cairo accepts.
        SurfacePtr surface(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, w, h, w * 4));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return nullptr;
        ContextPtr cr(cairo_create(surface.get()));
        // An opaque picture is painted black first, so anything the tree leaves uncovered comes
        // out black.
        if (opaque) {
            cairo_set_source_rgb(cr.get(), 0, 0, 0);
            cairo_paint(cr.get());
        }
        // Scaling after the black fill lets the whole tree draw in points.
        cairo_scale(cr.get(), scale, scale);
        draw(cr.get(), layer);
        // The context is destroyed and the surface finished inside the block, so cairo is done
        // with `pixels` before the buffer moves into the image.
        cr.reset();
        cairo_surface_finish(surface.get());
    }
    return imageOf(std::move(pixels), w, h, scale, opaque);
}

bool Renderer::drawsOwnLook(const Layer& layer)
{
    if (layer.isHidden() || !(shownOpacity(layer) > 0))
        return false;
    // Each test mirrors a drawing step of drawContent, with presentation values where that step
    // uses them.
    if (auto background = shownColor(layer, "backgroundColor", layer.backgroundColor()); background && !background->isClear())
        return true;
    if (layer.contents() || (layer.borderWidth() > 0 && layer.borderColor() && !layer.borderColor()->isClear()))
        return true;
    if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer); shape && shape->path() && !shape->path()->isEmpty()) {
        const auto fill = shownColor(*shape, "fillColor", shape->fillColor());
        const auto stroke = shownColor(*shape, "strokeColor", shape->strokeColor());
        if ((fill && !fill->isClear()) ||
            (stroke && !stroke->isClear() && shape->presentationScalar("lineWidth", shape->lineWidth()) > 0))
            return true;
    }
    const auto view = layer.owningView();
    if (const auto* label = dynamic_cast<const Label*>(view.get()); label && label->text() && !label->text()->empty())
        return true;
    // A progress view always counts, because its track fills its whole bounds at any progress.
    if (dynamic_cast<const ProgressView*>(view.get()))
        return true;
    // This recurses only through sublayers without a view, such as a shape layer added to a view's
    // layer.
    for (const auto& sublayer : layer.sublayers())
        if (sublayer && !sublayer->owningView() && drawsOwnLook(*sublayer))
            return true;
    return false;
}

void Renderer::install()
{
    TextLayout::installAsLabelMeasurer();
    ViewRendering::setRenderer(&Renderer::renderLayer);
}

ImageRef Renderer::imageWithView(const View& view, Size size)
{
    return renderLayer(*view.layer(), size, Screen::mainScreen().scale(), true);
}

ImageRef Renderer::cropImage(const ImageRef& image, const Rect& rect)
{
    if (!image || !std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width)
        || !std::isfinite(rect.size.height))
        return nullptr;
    // Edges round outwards and are cut to the image: (10.5, -3, 20, 8) on a 100 x 50 image gives
    // left 10, top 0, right 31, bottom 5, a 21 x 5 crop.
    const double left = std::max(0.0, std::floor(rect.origin.x));
    const double top = std::max(0.0, std::floor(rect.origin.y));
    const double right = std::min<double>(image->width(), std::ceil(rect.origin.x + rect.size.width));
    const double bottom = std::min<double>(image->height(), std::ceil(rect.origin.y + rect.size.height));
    // A rect of zero or negative size, or one wholly outside the image, leaves no pixels and gives
    // null.
    if (!(right > left) || !(bottom > top))
        return nullptr;
    const int x0 = static_cast<int>(left), y0 = static_cast<int>(top);
    const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    // Rows are copied one at a time because the source's row stride may differ from the tight 4 x
    // width rows built here.
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels.data() + static_cast<size_t>(y) * w * 4, image->pixelAt(x0, y0 + y), static_cast<size_t>(w) * 4);
    // The crop is measured in pixels, so at scale 1 its points equal its pixels.
    return Image::make(w, h, std::move(pixels), static_cast<size_t>(w) * 4, 1.0);
}

void Renderer::drawImage(cairo_t* cr, const Image& image, const Rect& rect, ContentMode mode)
{
    // Empty target rects and empty images return before any surface is made.
    if (!(rect.size.width > 0) || !(rect.size.height > 0) || image.width() <= 0 || image.height() <= 0)
        return;
    const Rect place = placeImage(image.size(), rect, mode);
    if (!(place.size.width > 0) || !(place.size.height > 0))
        return;
    auto surface = surfaceOf(image);
    if (!surface)
        return;
    cairo_save(cr);
    // The clip to the placed rect keeps the padded edges from spreading; the scale then stretches
    // the image's pixels onto that rect.
    cairo_rectangle(cr, place.origin.x, place.origin.y, place.size.width, place.size.height);
    cairo_clip(cr);
    cairo_translate(cr, place.origin.x, place.origin.y);
    cairo_scale(cr, place.size.width / image.width(), place.size.height / image.height());
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    // Pad repeats the edge pixels instead of transparency, so filtering does not fade the image's
    // borders.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace ombrix
