/*
 * Builds image views that ignore taps and keep their image as the backing layer's contents.
 * sizeThatFits reports the image size, whatever size is offered.
 */
#include "Platform/UI/ImageView.hpp"

namespace ombrix {

ImageView::ImageView()
    : ImageView(Rect{})
{
}

ImageView::ImageView(const Rect& frame)
    : View(frame)
{
    setUserInteractionEnabled(false);
}

ImageView::ImageView(ImageRef image)
    : ImageView(Rect{{0, 0}, image ? image->size() : Size{}})
{
    setImage(std::move(image));
}

void ImageView::setImage(ImageRef image)
{
    layer()->setContents(std::move(image));
}

Size ImageView::sizeThatFits(Size) const
{
    return image() ? image()->size() : Size{};
}

} // namespace ombrix
