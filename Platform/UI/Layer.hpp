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
// Animations: addAnimation() runs a copy of a property animation on the platform clock (see
// Animation.hpp for ends and stops); presentationValue() gives what the renderer should show for
// a key path at the current clock time: the model value, overridden by the animations on that key
// path that show something now (the last added wins). Detaching a layer from its superlayer (or
// its view from its superview) removes the animations of the layer and of every layer below it;
// moving a layer to another place in the tree keeps them.
//
//   auto spin = BasicAnimation::animationWithKeyPath("transform.rotation.z");
//   spin->setFromValue(0.0); spin->setToValue(2 * M_PI); spin->setDuration(2);
//   spin->setRepeatCount(3.4028235e38);                       // turns until removed
//   spinner->layer()->addAnimation(spin);
//   AffineTransform now = spinner->layer()->presentationTransform();

#include "Platform/Graphics/AffineTransform.hpp"
#include "Platform/Graphics/Geometry.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/Transaction.hpp"

#include <cstdint>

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

    // --- Animations ---
    // Runs a copy of `animation` (a BasicAnimation or KeyframeAnimation; others are ignored)
    // from now on Clock::shared(). A key replaces the animation held under it, which stops
    // unfinished; without a key the animation cannot be looked up or replaced.
    void addAnimation(const std::shared_ptr<Animation>& animation, std::optional<std::string> key = std::nullopt);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    // The copy held under the key (also after it finished, while it is kept); null when none.
    std::shared_ptr<const PropertyAnimation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    // Animations held, finished or not.
    size_t animationCount() const { return animations_.size(); }
    // Model value of an animatable key path (see Animation.hpp); nullopt for others.
    virtual std::optional<AnimationValue> modelValue(const std::string& keyPath) const;
    // What to show now for the key path; nullopt for key paths without a model value.
    std::optional<AnimationValue> presentationValue(const std::string& keyPath) const;
    // A number-valued key path shown now (`fallback` when it has no number value).
    double presentationScalar(const std::string& keyPath, double fallback = 0) const;
    // The transform shown now: the "transform" value, with the animated "transform.rotation.z"
    // and "transform.scale" applied to it.
    AffineTransform presentationTransform() const;
    // Animations added and not yet stopped, over all layers: a window host keeps drawing frames
    // while this is not zero.
    static size_t runningAnimationCount();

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

    struct Running {
        std::uint64_t id = 0;
        std::optional<std::string> key;
        std::shared_ptr<PropertyAnimation> animation;
        double start = 0; // clock time when it begins (after its begin offset)
        bool stopped = false;
        std::vector<std::shared_ptr<Transaction::Group>> groups;
    };

    // Offset from this layer's coordinate system to the root's (origin of bounds at the top).
    Point originInRoot() const;
    // Removes from the superlayer without touching the owning view. Leaving the tree stops the
    // animations below; a move within the tree does not.
    void detach(bool leavingTree = true);
    void removeAnimationsInSubtree();
    void animationEnded(std::uint64_t id);
    // Stops the record unfinished, on the next main-loop turn.
    static void stopLater(Running running);
    static void deliverStop(const Running& running, bool finished);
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
    std::vector<Running> animations_;
};

using LayerRef = std::shared_ptr<Layer>;

} // namespace ombrix
