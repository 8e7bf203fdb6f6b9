#pragma once
// ImageView: a view that shows one image, placed by its content mode (scale to fill by default).
// The image is the backing layer's contents, so a renderer that draws layers draws it.
//
//   auto still = std::make_shared<ImageView>(cameraFrame);
//   still->setImage(GaussianBlur::apply(frame, 10));      // stretched to the square
//   auto icon = std::make_shared<ImageView>(Image::named("icon_light", bundle));
//   icon->frame().size;                                     // the image's size in points
//
// An image view takes no taps by default (user interaction disabled).

#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/View.hpp"

namespace ombrix {

class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    // Frame (0, 0, image size in points); an empty frame for a null image.
    explicit ImageView(ImageRef image);

    const ImageRef& image() const { return layer()->contents(); }
    void setImage(ImageRef image);

    // The image's size in points (zero without an image).
    Size sizeThatFits(Size size) const override;
};

} // namespace ombrix
