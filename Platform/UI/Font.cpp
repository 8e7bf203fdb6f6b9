#include "Platform/UI/Font.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ombrix {

Font::Font(std::string name, double pointSize)
    : name_(name.empty() ? std::string(kSystemFontName) : std::move(name))
    // A size that is not a positive number would draw nothing; the platform substitutes its
    // default size, and so do we.
    , pointSize_(std::isfinite(pointSize) && pointSize > 0 ? pointSize : 17)
{
}

bool Font::isBold() const
{
    if (name_ == kBoldSystemFontName)
        return true;
    std::string lower = name_;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* style : { "bold", "semibold", "medium", "heavy", "black" })
        if (lower.find(style) != std::string::npos)
            return true;
    return false;
}

} // namespace ombrix
