#pragma once
// Layer: a rectangle of plain drawing state in the user-interface tree, as the platform's layers
// are: geometry (bounds, position, anchor point, transform), look (background colour, corner
// radius, clipping, opacity, hidden, contents image) and an ordered list of sublayers. Layers are
// data only; the renderer walks them and draws, the window host shows what the renderer drew.
//
//   auto ring = std::make_shared<ShapeLayer>();
//   ring->setFrame(preview->frame());
//   preview->layer()->addSublayer(ring);        // on top of its siblings
//   preview->layer()->addSublayer(ring);        // again: moved to the top, never listed twice
//   ring->removeFromSuperlayer();
//
// Geometry: frame() is derived, frame.origin = position - anchorPoint x bounds.size and
// frame.size = bounds.size (the transform does not enter the frame; the renderer applies it about
// the anchor point). setFrame() keeps the anchor point and moves position and bounds size.
// Coordinates of sublayers are relative to the layer's bounds origin.
//
// Every view has a backing layer (View::layer()) whose owningView() is that view; a view's
// geometry and look live in its layer, and its subviews' layers are among its layer's sublayers,
// in subview order, mixed with any plain sublayers added to it. Arrange views with the view calls
// (addSubview, removeFromSuperview); removeFromSuperlayer() on a view's layer removes the view
// from its superview as well.
//
// Every change bumps ViewTree::generation(). Main thread only.
//
// Animations (addAnimation, presentationValue) are in the second half of this header.

#include "Platform/Graphics/AffineTransform.hpp"
#include "Platform/Graphics/Geometry.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/Color.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

class View;

// How an image (a layer's contents, an image view's image) fills its rectangle.
enum class ContentMode {
    ScaleToFill,     // stretched to the rectangle, aspect ratio not kept (the default)
    ScaleAspectFit,  // whole image visible, aspect kept, centred
    ScaleAspectFill, // rectangle covered, aspect kept, centred, the overflow cut off by clipping
    Redraw,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // --- Geometry ---
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(Point position);
    // Unit coordinates of the bounds, (0.5, 0.5) by default: the point that sits at position()
    // and about which the transform turns and scales.
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point anchor);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& transform);

    // --- Look ---
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // Clip the sublayers (and the contents) to the bounds, rounded by the corner radius.
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // 0 to 1 (clamped); 1 by default.
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    const ImageRef& contents() const { return contents_; }
    void setContents(ImageRef image);
    ContentMode contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentMode gravity);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    const std::optional<Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<Color> color);
    // Free text for debugging and for finding a layer in tests.
    const std::string& name() const { return name_; }
    void setName(std::string name);

    // --- Tree ---
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    // Adds on top of the sublayers. A layer that has a superlayer leaves it first (so adding again
    // moves it to the top). Adding null, the layer itself or one of its ancestors does nothing.
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // Index clamped to 0...count; the same refusals as addSublayer.
    void insertSublayer(const std::shared_ptr<Layer>& layer, size_t index);
    // Relative to a sibling that is a sublayer of this layer; otherwise on top.
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling);
    void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling);
    void removeFromSuperlayer();
    // True when `layer` is this layer or lies below it.
    bool isAncestorOf(const Layer* layer) const;

    // The view whose backing layer this is; null for a plain layer.
    std::shared_ptr<View> owningView() const { return owningView_.lock(); }

    // Converts between this layer's coordinates and another's in the same tree (transforms are
    // not applied). With a null layer, to or from the coordinates of the tree's root.
    Point convertPointToLayer(Point point, const Layer* layer) const;
    Point convertPointFromLayer(Point point, const Layer* layer) const;
    Rect convertRectToLayer(const Rect& rect, const Layer* layer) const;

protected:
    // Called by every setter; subclasses call it for their own state.
    static void changed();

private:
    friend class View;

    // Offset from this layer's coordinate system to the root's (origin of bounds at the top).
    Point originInRoot() const;
    void detach(); // removes from the superlayer without touching the owning view
    bool insert(const std::shared_ptr<Layer>& layer, size_t index);

    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    AffineTransform transform_;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    bool hidden_ = false;
    double opacity_ = 1;
    ImageRef contents_;
    ContentMode contentsGravity_ = ContentMode::ScaleToFill;
    double borderWidth_ = 0;
    std::optional<Color> borderColor_;
    std::string name_;

    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    std::weak_ptr<View> owningView_;
};

using LayerRef = std::shared_ptr<Layer>;

} // namespace ombrix
