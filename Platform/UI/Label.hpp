#pragma once
// Label: a view that shows a text in one font and colour. The renderer draws it (Pango); the
// model keeps what to draw and answers layout questions with a text measurer.
//
//   auto prompt = std::make_shared<Label>(Rect::make(64 * s, 70, 241 * s, 33 * s));
//   prompt->setFont(Font::fontWithName("PingFangSC-Regular", 24 * s));
//   prompt->setTextAlignment(TextAlignment::Center);
//   prompt->setAdjustsFontSizeToFitWidth(true);
//   prompt->setMinimumScaleFactor(0.5);
//   prompt->setText("眨眨眼");
//   Font drawn = prompt->fittedFont();          // the font the renderer uses after shrinking
//
// Text measuring: Label::measureText() asks the measurer installed with setTextMeasurer (the
// renderer installs one that lays the text out with Pango); until one is installed it estimates:
// a line is 1.2 x the point size high, a character of the wide East Asian ranges is one point
// size wide, another character 0.55 of it, and text wraps at character boundaries.
//
// Text is optional: nullopt (the platform's nil) and "" both show nothing, but they are
// different values. A label takes no taps by default (user interaction disabled).

#include "Platform/UI/Color.hpp"
#include "Platform/UI/Font.hpp"
#include "Platform/UI/View.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ombrix {

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };

class Label : public View {
public:
    Label();
    explicit Label(const Rect& frame);

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return textAlignment_; }
    void setTextAlignment(TextAlignment alignment);
    // 1 by default; 0 means as many lines as needed.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSizeToFitWidth_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    // The smallest fraction of the font size the text may shrink to, clamped into 0...1 (0 by
    // default: no lower bound).
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double factor);

    // The font to draw with: font(), shrunk (down to the minimum scale factor) when the label
    // adjusts its font size and the single-line text is wider than the bounds.
    Font fittedFont() const;

    Size sizeThatFits(Size size) const override;

    // Measures `text` set in `font`, wrapped within `maxWidth` (infinity: no wrapping) and cut
    // after `numberOfLines` lines (0: no limit). Sizes are in points, rounded up.
    using TextMeasurer = std::function<Size(const std::string& text, const Font& font, double maxWidth, int numberOfLines)>;
    static Size measureText(const std::string& text, const Font& font, double maxWidth, int numberOfLines);
    // Installs the measurer (null restores the estimate). Main thread.
    static void setTextMeasurer(TextMeasurer measurer);
    static Size estimateText(const std::string& text, const Font& font, double maxWidth, int numberOfLines);

private:
    std::optional<std::string> text_;
    Font font_;
    Color textColor_ = Color::blackColor();
    TextAlignment textAlignment_ = TextAlignment::Natural;
    int numberOfLines_ = 1;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncatingTail;
    bool adjustsFontSizeToFitWidth_ = false;
    double minimumScaleFactor_ = 0;
};

} // namespace ombrix
