#pragma once
// BitmapContext: a drawing surface over 4-byte RGB pixels in memory, the bitmap context that the
// engine uses to turn camera frames into images and images back into bytes.
//
//   std::vector<uint8_t> rgba(width * height * 4);                  // r, g, b, 255 per pixel
//   auto ctx = BitmapContext::create(rgba.data(), width, height, 8, width * 4,
//                                    ColorSpace::DeviceRGB, BitmapAlphaInfo::PremultipliedLast);
//   ImageRef image = ctx->makeImage();                              // copies the pixels
//
//   auto out = BitmapContext::create(nullptr, w, h, 8, 0, ColorSpace::DeviceRGB,
//                                    BitmapAlphaInfo::PremultipliedLast);  // own, zeroed memory
//   out->drawImage(image, Rect::make(0, 0, w, h));                  // the image's bytes land in out->data()
//
// Only what the SDK needs is supported: 8 bits per component, device RGB, alpha premultiplied and
// stored last, or no alpha with the fourth byte skipped. create() refuses anything else (null),
// as the platform's call does for a combination it cannot draw into.
//
// Coordinates of drawImage() are the platform's: pixels, origin at the lower-left corner, y
// upwards. Row 0 of data() is the top of the picture, so drawing an image into the whole context
// stores it upright, row for row.

#include "Platform/Graphics/Geometry.hpp"
#include "Platform/Graphics/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ombrix {

enum class ColorSpace { DeviceRGB };

enum class BitmapAlphaInfo {
    PremultipliedLast, // r, g, b, a with the colour premultiplied by a
    NoneSkipLast,      // r, g, b, x: opaque; the fourth byte is ignored
};

class BitmapContext {
public:
    // `data` is memory of at least height x bytesPerRow bytes that the caller owns and keeps alive
    // while the context lives; null lets the context allocate zeroed memory of its own. A
    // bytesPerRow of 0 means 4 x width. Null for zero sizes, bits per component other than 8, rows
    // shorter than 4 x width or a size that does not fit in memory.
    static std::shared_ptr<BitmapContext> create(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                                 size_t bytesPerRow, ColorSpace colorSpace, BitmapAlphaInfo alphaInfo);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t bitsPerComponent() const { return 8; }
    size_t bitsPerPixel() const { return 32; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    ColorSpace colorSpace() const { return ColorSpace::DeviceRGB; }
    BitmapAlphaInfo alphaInfo() const { return alphaInfo_; }

    // An image of the context's current pixels (a copy; later drawing does not change it). With
    // NoneSkipLast the image is opaque whatever the fourth bytes hold. Null when the copy cannot be
    // allocated.
    std::shared_ptr<const Image> makeImage() const;

    // Draws the image into the rectangle (pixels, lower-left origin), scaled to fill it, over what
    // is there (source-over). Edges are rounded to whole pixels; parts outside the context are
    // clipped. A null image or an empty or non-finite rectangle draws nothing.
    void drawImage(const std::shared_ptr<const Image>& image, const Rect& rect);

    // Sets every byte of the rectangle's pixels to 0 (transparent black).
    void clearRect(const Rect& rect);

    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;

private:
    struct Token {};

public:
    BitmapContext(Token, uint8_t* data, std::vector<uint8_t>&& owned, size_t width, size_t height, size_t bytesPerRow,
                  BitmapAlphaInfo alphaInfo);

private:
    struct PixelRect {
        int64_t left, top, right, bottom; // memory rows, top-down, right/bottom exclusive
    };
    // The rectangle in memory rows, rounded to whole pixels; false when it is empty or not finite.
    bool toPixels(const Rect& rect, PixelRect& out) const;

    std::vector<uint8_t> owned_; // the pixel memory when the context allocated it
    uint8_t* data_;              // never owning: points into owned_ or the caller's memory
    size_t width_;
    size_t height_;
    size_t bytesPerRow_;
    BitmapAlphaInfo alphaInfo_;
};

} // namespace ombrix
