#pragma once
// Font: a font by family name and size in points, as the layout code names it. The renderer maps
// the name to an installed face (Pango); a name it does not know falls back to the system face,
// as the platform does for a missing font. Nothing here opens a font file.
//
//   Font title = Font::fontWithName("PingFangSC-Medium", 20 * s);
//   Font body = Font::systemFontOfSize(16);
//   bool bold = Font::boldSystemFontOfSize(17).isBold();

#include <string>

namespace ombrix {

class Font {
public:
    // The name the renderer uses for the platform's system face.
    static constexpr const char* kSystemFontName = ".SystemFont";
    static constexpr const char* kBoldSystemFontName = ".SystemFont-Bold";

    Font() = default; // system font, 17 points (the platform's label default)
    Font(std::string name, double pointSize);

    static Font fontWithName(std::string name, double pointSize) { return Font(std::move(name), pointSize); }
    static Font systemFontOfSize(double pointSize) { return Font(kSystemFontName, pointSize); }
    static Font boldSystemFontOfSize(double pointSize) { return Font(kBoldSystemFontName, pointSize); }

    const std::string& fontName() const { return name_; }
    double pointSize() const { return pointSize_; }
    bool isSystemFont() const { return name_ == kSystemFontName || name_ == kBoldSystemFontName; }
    // A bold system face, or a named face whose style reads bold, semibold, medium or heavy.
    bool isBold() const;

    Font withSize(double pointSize) const { return Font(name_, pointSize); }

    bool operator==(const Font&) const = default;

private:
    std::string name_ = kSystemFontName;
    double pointSize_ = 17;
};

} // namespace ombrix
