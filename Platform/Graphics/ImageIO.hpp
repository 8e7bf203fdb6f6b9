#pragma once
// Image encoding and decoding, over OpenCV's codecs (libjpeg and libpng underneath).
//
//   std::optional<std::vector<uint8_t>> jpeg = JPEGRepresentation(image, 0.5);  // nullopt for a null image
//   std::optional<std::vector<uint8_t>> png = PNGRepresentation(image);
//   ImageRef back = ImageIO::decode(*png);                                       // exact for PNG
//
// JPEG quality: the platform's compression quality runs from 0 (smallest) to 1 (best); it maps
// linearly to libjpeg's quality scale, q x 100 rounded to the nearest integer, so 0.5 is libjpeg
// quality 50 and 1.0 is 100. Qualities below 0 or above 1 are clamped; a quality that is not a
// number encodes nothing. JPEG has no alpha: a translucent image is written as its premultiplied
// colour, that is composited over black.
//
// PNG keeps everything: premultiplied pixels are written straight (un-premultiplied) with an alpha
// channel when any pixel is translucent, and decoding premultiplies again, which gives back the
// very same bytes. Opaque images are written as RGB.

#include "Platform/Graphics/Image.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace ombrix {

class ImageIO {
public:
    // libjpeg quality (0..100) for a compression quality; nullopt when the quality is not a number.
    static std::optional<int> jpegQuality(double compressionQuality);

    static std::optional<std::vector<uint8_t>> encodeJPEG(const Image& image, double compressionQuality);
    static std::optional<std::vector<uint8_t>> encodePNG(const Image& image);

    // PNG or JPEG bytes (grey, RGB or RGBA; 8 or 16 bits) to an image of the given scale; null for
    // empty, unknown or damaged data.
    static std::shared_ptr<const Image> decode(const std::vector<uint8_t>& bytes, double scale = 1.0);
};

// The image as JPEG at a compression quality from 0 to 1; nullopt for a null image or when the
// encoder fails.
std::optional<std::vector<uint8_t>> JPEGRepresentation(const std::shared_ptr<const Image>& image,
                                                        double compressionQuality);
// The image as PNG; nullopt for a null image or when the encoder fails.
std::optional<std::vector<uint8_t>> PNGRepresentation(const std::shared_ptr<const Image>& image);

} // namespace ombrix
