#pragma once
// Color: an RGBA colour, each component a double from 0 to 1, not premultiplied. Values out of
// range (or not numbers) are clamped into 0...1 when the colour is made, so a renderer never sees
// a component it cannot draw.
//
//   Color orange = Color::fromRGB255(255, 128, 48);          // the kit's ring and label colour
//   Color dim = Color::fromWhite(0.3, 0.3);                  // grey level with alpha
//   std::optional<Color> blue = Color::fromHex("#0A233D");    // "#RRGGBB", "#RRGGBBAA", "RGB"...
//   Color veil = Color::blackColor().withAlpha(0.4);
//
// A view or layer without a background colour holds std::nullopt, not a clear colour: "no colour"
// and "transparent" draw the same, but only the first is the platform's default.

#include <optional>
#include <string_view>

namespace ombrix {

class Color {
public:
    constexpr Color() = default; // opaque black
    Color(double red, double green, double blue, double alpha = 1.0);

    static Color fromRGB255(double red, double green, double blue, double alpha = 1.0);
    static Color fromWhite(double white, double alpha = 1.0);
    // "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA", the "#" optional, upper or lower case; nullopt
    // for anything else.
    static std::optional<Color> fromHex(std::string_view text);

    static Color blackColor() { return Color(0, 0, 0); }
    static Color whiteColor() { return Color(1, 1, 1); }
    static Color clearColor() { return Color(0, 0, 0, 0); }
    static Color redColor() { return Color(1, 0, 0); }
    static Color greenColor() { return Color(0, 1, 0); }
    static Color blueColor() { return Color(0, 0, 1); }
    static Color grayColor() { return Color(0.5, 0.5, 0.5); }
    static Color lightGrayColor() { return Color(2.0 / 3, 2.0 / 3, 2.0 / 3); }
    static Color darkGrayColor() { return Color(1.0 / 3, 1.0 / 3, 1.0 / 3); }
    static Color orangeColor() { return Color(1, 0.5, 0); }
    static Color yellowColor() { return Color(1, 1, 0); }

    double red() const { return r_; }
    double green() const { return g_; }
    double blue() const { return b_; }
    double alpha() const { return a_; }

    Color withAlpha(double alpha) const { return Color(r_, g_, b_, alpha); }
    bool isClear() const { return a_ == 0; }

    bool operator==(const Color&) const = default;

private:
    double r_ = 0;
    double g_ = 0;
    double b_ = 0;
    double a_ = 1;
};

} // namespace ombrix
