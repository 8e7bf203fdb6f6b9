/*
 * Keeps a label's text and style, noting each change with ViewTree, and answers layout questions
 * by measuring text. measureText uses the measurer installed through setTextMeasurer, held in one
 * function-local static, and otherwise falls back to estimateText. sizeThatFits and fittedFont
 * both measure with the label's own font, and fittedFont scales that size down to the bounds
 * width.
 */
#include "Platform/UI/Label.hpp"

#include "Platform/UI/ViewTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix {

namespace {

constexpr double kLineHeightFactor = 1.2;
constexpr double kNarrowWidthFactor = 0.55;

Label::TextMeasurer& installedMeasurer()
{
    // Empty until a measurer is installed; an empty function tests false, which sends measureText
    // to the estimate.
    static Label::TextMeasurer measurer;
    return measurer;
}

// Decodes one UTF-8 sequence at `i`, advancing it; malformed bytes count as one character each.
char32_t nextCodePoint(const std::string& s, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // A bad lead byte, or a sequence cut off by the string's end, yields U+FFFD and advances one
    // byte.
    if (length == 0 || i + static_cast<size_t>(length) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < length; ++k) {
        const unsigned char b = byte(i + static_cast<size_t>(k));
        // A byte that is not a continuation ends the sequence early; only one byte is consumed, so
        // that byte is read again as a new lead.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<size_t>(length);
    return cp;
}

bool isWide(char32_t cp)
{
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3)
        || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60)
        || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

} // namespace

Label::Label()
    : Label(Rect{})
{
}

Label::Label(const Rect& frame)
    : View(frame)
{
    setUserInteractionEnabled(false);
}

void Label::setText(std::optional<std::string> text)
{
    text_ = std::move(text);
    ViewTree::noteChanged();
}

void Label::setFont(const Font& font)
{
    font_ = font;
    ViewTree::noteChanged();
}

void Label::setTextColor(const Color& color)
{
    textColor_ = color;
    ViewTree::noteChanged();
}

void Label::setTextAlignment(TextAlignment alignment)
{
    textAlignment_ = alignment;
    ViewTree::noteChanged();
}

void Label::setNumberOfLines(int lines)
{
    // Negative counts become 0, the unlimited setting.
    numberOfLines_ = std::max(lines, 0);
    ViewTree::noteChanged();
}

void Label::setLineBreakMode(LineBreakMode mode)
{
    lineBreakMode_ = mode;
    ViewTree::noteChanged();
}

void Label::setAdjustsFontSizeToFitWidth(bool adjusts)
{
    adjustsFontSizeToFitWidth_ = adjusts;
    ViewTree::noteChanged();
}

void Label::setMinimumScaleFactor(double factor)
{
    minimumScaleFactor_ = std::isnan(factor) ? 0 : std::clamp(factor, 0.0, 1.0);
    ViewTree::noteChanged();
}

Font Label::fittedFont() const
{
    // Shrinking applies only to one-line labels with non-empty text.
    if (!adjustsFontSizeToFitWidth_ || !text_ || text_->empty() || numberOfLines_ != 1)
        return font_;
    const double width = bounds().size.width;
    const double needed = measureText(*text_, font_, std::numeric_limits<double>::infinity(), 1).width;
    // needed <= 0 also avoids a division by zero below.
    if (needed <= width || needed <= 0)
        return font_;
    const double scale = std::max(minimumScaleFactor_, width / needed);
    // Example: bounds 100 wide, text 200 wide at 20 points, minimum factor 0.6 gives scale
    // max(0.6, 0.5) = 0.6 and size 12. The 0.01 floor keeps the size positive, since Font replaces
    // a non-positive size with 17.
    return font_.withSize(std::max(font_.pointSize() * scale, 0.01));
}

Size Label::sizeThatFits(Size size) const
{
    if (!text_ || text_->empty())
        return Size{0, 0};
    // One-line labels, and a width that is zero, negative or NaN, measure unwrapped.
    const double maxWidth = numberOfLines_ == 1 || !(size.width > 0) ? std::numeric_limits<double>::infinity() : size.width;
    return measureText(*text_, font_, maxWidth, numberOfLines_);
}

Size Label::measureText(const std::string& text, const Font& font, double maxWidth, int numberOfLines)
{
    if (const auto& measurer = installedMeasurer())
        return measurer(text, font, maxWidth, numberOfLines);
    return estimateText(text, font, maxWidth, numberOfLines);
}

void Label::setTextMeasurer(TextMeasurer measurer)
{
    installedMeasurer() = std::move(measurer);
}

Size Label::estimateText(const std::string& text, const Font& font, double maxWidth, int numberOfLines)
{
    const double size = font.pointSize();
    double lineWidth = 0;
    double widest = 0;
    int lines = text.empty() ? 0 : 1;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = nextCodePoint(text, i);
        if (cp == U'\n') {
            widest = std::max(widest, lineWidth);
            lineWidth = 0;
            ++lines;
            continue;
        }
        const double w = size * (isWide(cp) ? 1.0 : kNarrowWidthFactor);
        // Wraps before a character that would pass maxWidth, but never on an empty line, so a
        // character wider than maxWidth still takes a line of its own.
        if (lineWidth > 0 && lineWidth + w > maxWidth) {
            widest = std::max(widest, lineWidth);
            lineWidth = 0;
            ++lines;
        }
        lineWidth += w;
    }
    widest = std::max(widest, lineWidth);
    if (numberOfLines > 0)
        lines = std::min(lines, numberOfLines);
    if (std::isfinite(maxWidth))
        widest = std::min(widest, maxWidth);
    // Example at 10 points, with two narrow characters, a newline and one wide character: line
    // widths 5.5 + 5.5 and 10 give width ceil(11) = 11 and height ceil(2 × 10 × 1.2) = 24.
    return Size{std::ceil(widest), std::ceil(lines * size * kLineHeightFactor)};
}

} // namespace ombrix
