#include "Platform/UI/Layer.hpp"

#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewTree.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

double clampUnit(double v)
{
    if (std::isnan(v) || v < 0)
        return 0;
    return v > 1 ? 1 : v;
}

} // namespace

Layer::Layer() = default;
Layer::~Layer() = default;

void Layer::changed()
{
    ViewTree::noteChanged();
}

Rect Layer::frame() const
{
    return Rect{{position_.x - anchorPoint_.x * bounds_.size.width, position_.y - anchorPoint_.y * bounds_.size.height},
                bounds_.size};
}

void Layer::setFrame(const Rect& frame)
{
    bounds_.size = frame.size;
    position_ = Point{frame.origin.x + anchorPoint_.x * frame.size.width, frame.origin.y + anchorPoint_.y * frame.size.height};
    changed();
}

void Layer::setBounds(const Rect& bounds)
{
    bounds_ = bounds;
    changed();
}

void Layer::setPosition(Point position)
{
    position_ = position;
    changed();
}

void Layer::setAnchorPoint(Point anchor)
{
    anchorPoint_ = anchor;
    changed();
}

void Layer::setTransform(const AffineTransform& transform)
{
    transform_ = transform;
    changed();
}

void Layer::setBackgroundColor(std::optional<Color> color)
{
    backgroundColor_ = color;
    changed();
}

void Layer::setCornerRadius(double radius)
{
    cornerRadius_ = std::isfinite(radius) && radius > 0 ? radius : 0;
    changed();
}

void Layer::setMasksToBounds(bool masks)
{
    masksToBounds_ = masks;
    changed();
}

void Layer::setHidden(bool hidden)
{
    hidden_ = hidden;
    changed();
}

void Layer::setOpacity(double opacity)
{
    opacity_ = clampUnit(opacity);
    changed();
}

void Layer::setContents(ImageRef image)
{
    contents_ = std::move(image);
    changed();
}

void Layer::setContentsGravity(ContentMode gravity)
{
    contentsGravity_ = gravity;
    changed();
}

void Layer::setBorderWidth(double width)
{
    borderWidth_ = std::isfinite(width) && width > 0 ? width : 0;
    changed();
}

void Layer::setBorderColor(std::optional<Color> color)
{
    borderColor_ = color;
    changed();
}

void Layer::setName(std::string name)
{
    name_ = std::move(name);
}

bool Layer::isAncestorOf(const Layer* layer) const
{
    for (const Layer* l = layer; l; l = l->superlayer_.lock().get())
        if (l == this)
            return true;
    return false;
}

bool Layer::insert(const std::shared_ptr<Layer>& layer, size_t index)
{
    if (!layer || layer->isAncestorOf(this))
        return false;
    // Keep the layer alive while it moves between parents.
    std::shared_ptr<Layer> keep = layer;
    if (auto old = layer->superlayer_.lock()) {
        auto& siblings = old->sublayers_;
        auto it = std::find(siblings.begin(), siblings.end(), layer);
        if (it != siblings.end()) {
            // Moving within the same list: the index is meant for the list without it.
            siblings.erase(it);
        }
    }
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->superlayer_ = weak_from_this();
    changed();
    return true;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer)
{
    // The index is taken after the layer has left its old place.
    if (!layer || layer->isAncestorOf(this))
        return;
    if (layer->superlayer_.lock().get() == this) {
        insert(layer, sublayers_.size() - 1);
        return;
    }
    insert(layer, sublayers_.size());
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, size_t index)
{
    insert(layer, index);
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling)
{
    if (!layer || layer == sibling || layer->isAncestorOf(this))
        return;
    if (layer->superlayer_.lock().get() == this) {
        // Take it out first so that the sibling's index is the final one.
        std::shared_ptr<Layer> keep = layer;
        sublayers_.erase(std::find(sublayers_.begin(), sublayers_.end(), layer));
        keep->superlayer_.reset();
    }
    auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    insert(layer, it == sublayers_.end() ? sublayers_.size() : static_cast<size_t>(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling)
{
    if (!layer || layer == sibling || layer->isAncestorOf(this))
        return;
    if (layer->superlayer_.lock().get() == this) {
        std::shared_ptr<Layer> keep = layer;
        sublayers_.erase(std::find(sublayers_.begin(), sublayers_.end(), layer));
        keep->superlayer_.reset();
    }
    auto it = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    insert(layer, it == sublayers_.end() ? sublayers_.size() : static_cast<size_t>(it - sublayers_.begin()) + 1);
}

void Layer::detach()
{
    auto parent = superlayer_.lock();
    if (!parent)
        return;
    std::shared_ptr<Layer> keep = shared_from_this();
    auto& siblings = parent->sublayers_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    superlayer_.reset();
    changed();
}

void Layer::removeFromSuperlayer()
{
    if (auto view = owningView_.lock()) {
        auto superview = view->superview();
        if (superview && superview->layer().get() == superlayer_.lock().get()) {
            view->removeFromSuperview();
            return;
        }
    }
    detach();
}

Point Layer::originInRoot() const
{
    // A point p in this layer's coordinates lies at p + originInRoot() in the root's.
    Point offset{0, 0};
    const Layer* l = this;
    while (auto parent = l->superlayer_.lock()) {
        const Rect f = l->frame();
        offset.x += f.origin.x - l->bounds_.origin.x;
        offset.y += f.origin.y - l->bounds_.origin.y;
        l = parent.get();
    }
    return offset;
}

Point Layer::convertPointToLayer(Point point, const Layer* layer) const
{
    const Point from = originInRoot();
    const Point to = layer ? layer->originInRoot() : Point{0, 0};
    return Point{point.x + from.x - to.x, point.y + from.y - to.y};
}

Point Layer::convertPointFromLayer(Point point, const Layer* layer) const
{
    const Point from = layer ? layer->originInRoot() : Point{0, 0};
    const Point to = originInRoot();
    return Point{point.x + from.x - to.x, point.y + from.y - to.y};
}

Rect Layer::convertRectToLayer(const Rect& rect, const Layer* layer) const
{
    return Rect{convertPointToLayer(rect.origin, layer), rect.size};
}

} // namespace ombrix
