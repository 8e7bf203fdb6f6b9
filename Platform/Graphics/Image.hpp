#pragma once
// Image: the platform image. An immutable grid of pixels, each 4 bytes red, green, blue, alpha,
// 8 bits per component, with the colour premultiplied by alpha (an opaque pixel has alpha 255).
// Rows are packed: bytesPerRow() is 4 x width. Images are shared as std::shared_ptr<const Image>
// and compared by identity.
//
// An image also carries a scale, the number of pixels per point (usually 1, 2 or 3), so that layout code
// sees its size in points:
//
//   auto icon = Image::imageNamed("icon_light", Bundle::bundleWithPath(dir)); // picks @3x on a 3x screen
//   Size points = icon->size();                                              // pixels / scale
//
//   auto photo = Image::imageWithContentsOfFile("/tmp/face.jpg");            // null when unreadable
//   const uint8_t* p = photo->pixelAt(10, 20);                               // {r, g, b, a}
//
// Decoding reads PNG and JPEG (through OpenCV); encoding lives in ImageIO.hpp.

#include "Platform/Graphics/Geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrix {

class Bundle;

class Image {
public:
    // An image over the given pixels (premultiplied RGBA, rows of bytesPerRow bytes; rows may be
    // padded, the image keeps packed rows). Null when a side is not positive, the rows are shorter
    // than 4 x width, the bytes do not cover every row, or the scale is not a positive number.
    static std::shared_ptr<const Image> make(int width, int height, const std::vector<uint8_t>& pixels,
                                             size_t bytesPerRow, double scale = 1.0);
    // As make(), taking the pixels without a copy when they are already packed.
    static std::shared_ptr<const Image> make(int width, int height, std::vector<uint8_t>&& pixels,
                                             size_t bytesPerRow, double scale = 1.0);

    // Decodes PNG or JPEG bytes; null for anything else or for damaged data.
    static std::shared_ptr<const Image> imageWithData(const std::vector<uint8_t>& bytes, double scale = 1.0);
    // Decodes the file; a file name ending in "@2x" or "@3x" before its extension gives that scale.
    // Null when the file cannot be read or decoded.
    static std::shared_ptr<const Image> imageWithContentsOfFile(const std::string& path);

    // Looks the image up by name in a folder, as the platform's named-image lookup does: a name
    // without extension means "<name>.png", and the variants "<name>@2x.png" and "<name>@3x.png"
    // are preferred by the main screen's scale (its own scale first, then larger ones, then
    // smaller ones). The image gets the scale of the variant found. A name that climbs out of the
    // folder ("..") or is absolute finds nothing.
    static std::shared_ptr<const Image> imageNamed(const std::string& name, const std::string& folder);
    // The same lookup in a bundle's folder; a null bundle finds nothing.
    static std::shared_ptr<const Image> imageNamed(const std::string& name, const std::shared_ptr<Bundle>& bundle);
    // The same lookup in the host application's main bundle.
    static std::shared_ptr<const Image> imageNamed(const std::string& name);

    // The user interface's named-image lookups, in the main bundle or in a bundle: as imageNamed(),
    // but a name holding a path separator ('/' or '\\') or ".." finds nothing, so that a name
    // can only pick an image lying directly in the bundle folder.
    //
    //   auto close = Image::named("nivora_icon_close");           // main bundle, @3x first on a 3x screen
    //   auto light = Image::named("icon_light", imageAssets);     // null for "../x" or "a/b"
    static std::shared_ptr<const Image> named(const std::string& name);
    static std::shared_ptr<const Image> named(const std::string& name, const std::shared_ptr<Bundle>& bundle);

    int width() const { return width_; }   // pixels
    int height() const { return height_; } // pixels
    double scale() const { return scale_; }
    Size size() const { return Size{width_ / scale_, height_ / scale_}; } // points
    size_t bytesPerRow() const { return static_cast<size_t>(width_) * 4; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    // The 4 bytes of pixel (x, y), row 0 at the top; null outside the image.
    const uint8_t* pixelAt(int x, int y) const;
    // True when every pixel has alpha 255.
    bool isOpaque() const { return opaque_; }

    // The same pixels with another scale (shares nothing mutable; the pixels are copied).
    std::shared_ptr<const Image> withScale(double scale) const;

private:
    struct Token {};

public:
    Image(Token, int width, int height, std::vector<uint8_t>&& pixels, double scale);

private:
    int width_;
    int height_;
    double scale_;
    std::vector<uint8_t> pixels_;
    bool opaque_;
};

using ImageRef = std::shared_ptr<const Image>;

} // namespace ombrix
