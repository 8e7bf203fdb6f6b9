/*
 * Builds clamped RGBA colours from unit components, 0 to 255 components, a grey level or hex text.
 * Every path ends in the constructor, which passes each component through unit().
 */
#include "Platform/UI/Color.hpp"

#include <cmath>
#include <string>

namespace ombrix {

namespace {

double unit(double v)
{
    if (std::isnan(v) || v < 0)
        return 0;
    return v > 1 ? 1 : v;
}

// -1 marks a character that is not a hex digit, and fromHex refuses the whole text when it sees
// it.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Color::Color(double red, double green, double blue, double alpha)
    : r_(unit(red))
    , g_(unit(green))
    , b_(unit(blue))
    , a_(unit(alpha))
{
}

Color Color::fromRGB255(double red, double green, double blue, double alpha)
{
    return Color(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

Color Color::fromWhite(double white, double alpha)
{
    return Color(white, white, white, alpha);
}

std::optional<Color> Color::fromHex(std::string_view text)
{
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    int digits[8];
    // Only the first eight characters are checked; longer text is refused by the length switch
    // below.
    for (size_t i = 0; i < text.size() && i < 8; ++i) {
        digits[i] = hexDigit(text[i]);
        if (digits[i] < 0)
            return std::nullopt;
    }
    switch (text.size()) {
    case 3:
    case 4: {
        // One digit per component: "F80" is "FF8800".
        const double a = text.size() == 4 ? digits[3] * 17 : 255;
        return fromRGB255(digits[0] * 17, digits[1] * 17, digits[2] * 17, a / 255.0);
    }
    case 6:
    case 8: {
        // Two digits make each component: "1A" gives 1 * 16 + 10 = 26, and alpha defaults to 255
        // (opaque) for six digits.
        const double a = text.size() == 8 ? digits[6] * 16 + digits[7] : 255;
        return fromRGB255(digits[0] * 16 + digits[1], digits[2] * 16 + digits[3], digits[4] * 16 + digits[5],
                          a / 255.0);
    }
    default:
        return std::nullopt;
    }
}

} // namespace ombrix
