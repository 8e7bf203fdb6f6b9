/*
 * Builds Pango layouts for text in one shared way and uses them to measure, count missing glyphs
 * and draw. makeLayout turns the font, width, line limit and break mode into layout settings;
 * measure and unknownGlyphCount use a per-thread context, and draw uses one made from the caller's
 * cairo context, both with the same unhinted font options. Pango and cairo objects are owned by
 * unique_ptrs with their release functions.
 */
#include "Platform/UI/TextLayout.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ombrix {

namespace {

// Skips null, so a failed create needs no special case.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const
    {
        if (p)
            Free(p);
    }
};
void unrefObject(PangoLayout* p) { g_object_unref(p); }
void unrefContext(PangoContext* p) { g_object_unref(p); }
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<PangoLayout, unrefObject>>;
using ContextPtr = std::unique_ptr<PangoContext, Deleter<PangoContext, unrefContext>>;
using FontDescPtr = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, Deleter<cairo_font_options_t, cairo_font_options_destroy>>;

// Unhinted metrics and outlines: the same text measures the same at every scale.
FontOptionsPtr unhintedOptions()
{
    // Metrics are not snapped to device pixels, so widths do not change with the scale.
    FontOptionsPtr options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    return options;
}

FontDescPtr describe(const Font& font)
{
    FontDescPtr desc(pango_font_description_new());
    pango_font_description_set_family(desc.get(), TextLayout::kFaceFamily);
    pango_font_description_set_weight(desc.get(), font.isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // A NaN, infinite, zero or negative point size falls back to 1 point.
    const double size = std::isfinite(font.pointSize()) && font.pointSize() > 0 ? font.pointSize() : 1;
    pango_font_description_set_absolute_size(desc.get(), size * PANGO_SCALE);
    return desc;
}

// Valid UTF-8 for Pango: invalid sequences become U+FFFD.
std::string validUtf8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

int pangoUnits(double points)
{
    const double units = points * PANGO_SCALE;
    // Widths are ints in 1/1024 point: 148 points is 151552 units; huge or infinite widths cap at
    // G_MAXINT.
    return units >= static_cast<double>(G_MAXINT) ? G_MAXINT : static_cast<int>(std::lround(units));
}

// Lays `text` out on `context` as the style says, within `width` points (infinity: unbounded).
LayoutPtr makeLayout(PangoContext* context, const std::string& text, const Font& font, double width, int lines,
                     TextAlignment alignment, LineBreakMode mode)
{
    LayoutPtr layout(pango_layout_new(context));
    const std::string valid = validUtf8(text);
    pango_layout_set_text(layout.get(), valid.c_str(), static_cast<int>(valid.size()));
    auto desc = describe(font);
    pango_layout_set_font_description(layout.get(), desc.get());

    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    switch (mode) {
    case LineBreakMode::TruncatingHead: ellipsize = PANGO_ELLIPSIZE_START; break;
    case LineBreakMode::TruncatingMiddle: ellipsize = PANGO_ELLIPSIZE_MIDDLE; break;
    case LineBreakMode::TruncatingTail: ellipsize = PANGO_ELLIPSIZE_END; break;
    default: break;
    }
    const bool bounded = std::isfinite(width) && width > 0;
    // With one line and no truncating mode no width is set, so Pango never wraps it; likewise any
    // line count on an unbounded width leaves the layout unwrapped.
    if (lines == 1) {
        // One line: only an ellipsis may shorten it; a clipping label lets it run past the edge.
        if (bounded && ellipsize != PANGO_ELLIPSIZE_NONE) {
            pango_layout_set_width(layout.get(), pangoUnits(width));
            pango_layout_set_ellipsize(layout.get(), ellipsize);
            pango_layout_set_height(layout.get(), -1);
        }
        // Newlines in the text still start new lines.
        pango_layout_set_single_paragraph_mode(layout.get(), FALSE);
    } else if (bounded) {
        pango_layout_set_width(layout.get(), pangoUnits(width));
        pango_layout_set_wrap(layout.get(), mode == LineBreakMode::CharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        if (lines > 0) {
            // Pango cuts to a height only when ellipsizing, so non-truncating modes get an
            // ellipsis at the end; a height of -2 allows two lines per paragraph.
            pango_layout_set_ellipsize(layout.get(), ellipsize == PANGO_ELLIPSIZE_NONE ? PANGO_ELLIPSIZE_END : ellipsize);
            pango_layout_set_height(layout.get(), -lines);
        }
    }
    (void)alignment; // alignment is applied by the drawer, against the rectangle
    return layout;
}

PangoContext* measuringContext()
{
    // One per thread, as Pango's default font map is.
    static thread_local ContextPtr context = [] {
        // Created on first use in each thread and reused for every later measurement there.
        ContextPtr c(pango_font_map_create_context(pango_cairo_font_map_get_default()));
        auto options = unhintedOptions();
        pango_cairo_context_set_font_options(c.get(), options.get());
        return c;
    }();
    return context.get();
}

// Lines kept within the limit: the first `lines` lines of a layout that was not cut by Pango.
double heightOfLines(PangoLayout* layout, int lines)
{
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    if (lines <= 0 || pango_layout_get_line_count(layout) <= lines)
        return static_cast<double>(logical.height) / PANGO_SCALE;
    // Otherwise the bottom of line `lines` is the height: with a limit of 2 on five lines, the
    // second line's y1 is returned.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    double bottom = 0;
    int index = 0;
    do {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(iter, &y0, &y1);
        bottom = static_cast<double>(y1) / PANGO_SCALE;
    } while (++index < lines && pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return bottom;
}

} // namespace

Size TextLayout::measure(const std::string& text, const Font& font, double maxWidth, int numberOfLines)
{
    if (text.empty())
        return Size{0, 0};
    // With WordWrapping, a one-line measurement has no width set and reports the text's full width
    // even where drawing would ellipsize it.
    auto layout = makeLayout(measuringContext(), text, font, maxWidth, numberOfLines, TextAlignment::Left,
                             LineBreakMode::WordWrapping);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    double width = static_cast<double>(logical.width) / PANGO_SCALE;
    if (std::isfinite(maxWidth) && maxWidth > 0 && numberOfLines != 1)
        width = std::min(width, maxWidth);
    const double height = heightOfLines(layout.get(), numberOfLines);
    // The slack keeps float noise from adding a point: 20.0000001 gives 20, while 20.3 still gives
    // 21.
    return Size{std::ceil(width - 1e-6), std::ceil(height - 1e-6)};
}

int TextLayout::unknownGlyphCount(const std::string& text, const Font& font)
{
    auto layout = makeLayout(measuringContext(), text, font, INFINITY, 0, TextAlignment::Left,
                             LineBreakMode::WordWrapping);
    return pango_layout_get_unknown_glyphs_count(layout.get());
}

void TextLayout::draw(cairo_t* cr, const std::string& text, const Style& style, const Rect& rect)
{
    // Nothing is drawn for a null context, empty text, a rectangle without positive width and
    // height (NaN included), or a clear color.
    if (!cr || text.empty() || !(rect.size.width > 0) || !(rect.size.height > 0) || style.color.isClear())
        return;
    ContextPtr context(pango_cairo_create_context(cr));
    auto options = unhintedOptions();
    pango_cairo_context_set_font_options(context.get(), options.get());
    auto layout = makeLayout(context.get(), text, style.font, rect.size.width, style.numberOfLines, style.alignment,
                             style.lineBreakMode);

    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double textWidth = static_cast<double>(logical.width) / PANGO_SCALE;
    const double textHeight = heightOfLines(layout.get(), style.numberOfLines);
    // Pango aligns each line inside the layout width; the drawer places the block in the rectangle
    // so that a single unbounded line aligns the same way.
    PangoAlignment align = PANGO_ALIGN_LEFT;
    double x = rect.origin.x;
    // Pango aligns only within a set width; with none set, the block itself is moved: 100 points
    // of text in a 148-point rectangle shift 24 points when centred, 48 when right-aligned.
    const bool hasWidth = pango_layout_get_width(layout.get()) > 0;
    switch (style.alignment) {
    case TextAlignment::Center:
        align = PANGO_ALIGN_CENTER;
        if (!hasWidth)
            x += (rect.size.width - textWidth) / 2;
        break;
    case TextAlignment::Right:
        align = PANGO_ALIGN_RIGHT;
        if (!hasWidth)
            x += rect.size.width - textWidth;
        break;
    case TextAlignment::Justified:
        pango_layout_set_justify(layout.get(), TRUE);
        break;
    default: break;
    }
    pango_layout_set_alignment(layout.get(), align);
    // A 17-point block in a 40-point rectangle starts 11.5 points down.
    const double y = rect.origin.y + (rect.size.height - textHeight) / 2;

    // Save and restore keep the clip and source color local to this call.
    cairo_save(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, style.color.red(), style.color.green(), style.color.blue(), style.color.alpha());
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void TextLayout::installAsLabelMeasurer()
{
    Label::setTextMeasurer(&TextLayout::measure);
}

} // namespace ombrix
