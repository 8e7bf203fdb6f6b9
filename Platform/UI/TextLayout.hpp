#pragma once
// TextLayout: how texts are set, measured and drawn, with Pango over cairo. One place maps the
// layout code's fonts to an installed face and lays a text out the same way for measuring (the
// label's sizeToFit and shrink-to-fit) and for drawing (the renderer), so a label that measured
// its text as fitting also draws it whole.
//
//   TextLayout::installAsLabelMeasurer();                         // Label::measureText now asks Pango
//   Size s = TextLayout::measure("请眨眨眼", Font::fontWithName("PingFangSC-Regular", 24), INFINITY, 1);
//   int missing = TextLayout::unknownGlyphCount("不仰头/低头", Font::systemFontOfSize(14));   // 0
//
//   // Drawing, in a cairo context whose user space is points:
//   TextLayout::Style style{font, Color::whiteColor(), TextAlignment::Center, 1, LineBreakMode::TruncatingTail};
//   TextLayout::draw(cr, "靠近一点", style, Rect::make(0, 0, 148, 40));   // centred vertically too
//
// Fonts: every name maps to one face, "WenQuanYi Micro Hei" (fonts-wqy-microhei), which holds the
// Latin and the Chinese glyphs the SDK shows; the platform's PingFang faces and its system font are
// not installed here. A bold system font, or a name whose style reads bold, semibold, medium or
// heavy, asks for a bold weight (fontconfig emboldens the face when it has none). Sizes are points
// in the cairo user space (absolute sizes, no resolution involved), and metrics are not hinted, so
// a text measures the same at every screen scale.
//
// Lines: numberOfLines 1 keeps the text on one line (cut with an ellipsis by the truncating break
// modes, clipped otherwise); other counts wrap at word, else character, boundaries within the width
// (0: as many lines as needed). Texts are UTF-8; invalid bytes are replaced, never passed to Pango.
//
// Thread: Pango's default font map is per thread; the label measurer runs on the main thread.

#include "Platform/Graphics/Geometry.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/Font.hpp"
#include "Platform/UI/Label.hpp"

#include <string>

typedef struct _cairo cairo_t;

namespace ombrix {

class TextLayout {
public:
    // The face every font name maps to.
    static constexpr const char* kFaceFamily = "WenQuanYi Micro Hei";

    struct Style {
        Font font;
        Color color = Color::blackColor();
        TextAlignment alignment = TextAlignment::Natural;
        int numberOfLines = 1;
        LineBreakMode lineBreakMode = LineBreakMode::TruncatingTail;
    };

    // The size of the text in points, rounded up; maxWidth infinity (or not positive) means no
    // wrapping; numberOfLines 0 means no limit. An empty text measures (0, 0).
    static Size measure(const std::string& text, const Font& font, double maxWidth, int numberOfLines);

    // Characters that the face cannot show (drawn as boxes).
    static int unknownGlyphCount(const std::string& text, const Font& font);

    // Draws the text inside `rect` (cairo user space, points), aligned horizontally by the style
    // and centred vertically, clipped to the rectangle.
    static void draw(cairo_t* cr, const std::string& text, const Style& style, const Rect& rect);

    // Makes Label::measureText() use measure(). Idempotent; main thread.
    static void installAsLabelMeasurer();
};

} // namespace ombrix
