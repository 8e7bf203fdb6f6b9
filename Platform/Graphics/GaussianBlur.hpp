#pragma once
// GaussianBlur: the blur filter that the capture screen lays over its last still ("CIGaussianBlur"
// on the platform), over OpenCV.
//
//   ImageRef still = GaussianBlur::apply(image, 10);   // same pixel size, scale 1
//
// Radius: the platform filter's "inputRadius" is the standard deviation of the Gaussian, so
// sigma = radius, in pixels. The kernel reaches 3 sigma to each side (2 x ceil(3 sigma) + 1 taps).
// A radius of 0 or less, or one that is not a number, leaves the pixels as they are. Sigma is
// bounded by kMaxSigma (a 6001-tap kernel): larger radii, infinity included, blur as that one does.
//
// Edges: the platform filter sees transparent pixels beyond the picture, so a blurred image fades
// towards transparent along its border; that is Edges::Transparent, the default. Edges::Extend
// repeats the border pixels instead and keeps a uniform picture uniform up to its edges.
//
// The blur runs on premultiplied pixels, as a compositing filter must: colour never bleeds out of
// transparent areas. The result always has scale 1 and the source's pixel size.

#include "Platform/Graphics/Image.hpp"

#include <memory>

namespace ombrix {

class GaussianBlur {
public:
    enum class Edges { Transparent, Extend };

    static constexpr double kMaxSigma = 1000;

    // The radius-to-standard-deviation mapping described above (0 for no blur).
    static double sigmaForRadius(double radius);

    // Null for a null image (or when the pixels cannot be allocated).
    static std::shared_ptr<const Image> apply(const std::shared_ptr<const Image>& image, double radius,
                                              Edges edges = Edges::Transparent);
};

} // namespace ombrix
