#pragma once
// View: a node of the user-interface tree. A view has a frame in its superview's coordinates, a
// look (background colour, alpha, hidden, corner radius, clipping), an ordered list of subviews
// (the last one on top) and a backing layer that holds that geometry and look for the renderer.
// Views are owned by std::shared_ptr: a superview owns its subviews, a subview sees its
// superview weakly.
//
//   auto root = std::make_shared<View>(Screen::mainScreen().bounds());
//   auto disc = std::make_shared<View>(Rect::make(60, 169, 256, 256));
//   disc->setBackgroundColor(Color::blackColor());
//   disc->setAlpha(0.4);
//   disc->setCornerRadius(128);
//   disc->setClipsToBounds(true);
//   root->addSubview(disc);                          // on top
//   root->addSubview(disc);                          // again: moved to the top, listed once
//   auto hit = root->hitTest({188, 297});            // disc, unless a later sibling covers it
//   disc->removeFromSuperview();
//
// Hit testing follows the platform: a view that is hidden, nearly transparent (alpha < 0.01) or
// not interactive is skipped together with its subviews; otherwise the last subview that takes
// the point wins, else the view itself when the point lies inside its bounds. Labels and image
// views are not interactive by default, so a tap on a button's title finds the button. Hit tests
// and point conversions work on frames and bounds; layer transforms (a turning spinner) do not
// enter them.
//
// Native widgets (a web view's GtkWidget) are not drawn by the renderer: a view that stands for
// one returns it from nativeWidget(), and the window host places the widget at the view's frame
// in window coordinates.
//
// Every change bumps ViewTree::generation(), so a window host knows when to draw again. The tree
// belongs to the main thread.

#include "Platform/Graphics/Geometry.hpp"
#include "Platform/UI/Color.hpp"
#include "Platform/UI/Layer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

class ViewController;
class Window;

// Options of a view animation: the timing curve (in bits 16-19, as on the platform) and flags
// that this model keeps but does not act on.
enum class ViewAnimationOptions : unsigned {
    None = 0,
    AllowUserInteraction = 1u << 1,
    BeginFromCurrentState = 1u << 2,
    CurveEaseInOut = 0u << 16,
    CurveEaseIn = 1u << 16,
    CurveEaseOut = 2u << 16,
    CurveLinear = 3u << 16,
};
constexpr ViewAnimationOptions operator|(ViewAnimationOptions a, ViewAnimationOptions b)
{
    return static_cast<ViewAnimationOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

class View : public std::enable_shared_from_this<View> {
public:
    View();
    explicit View(const Rect& frame);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // --- Geometry (held by the layer) ---
    Rect frame() const { return layer_->frame(); }
    void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& bounds);
    // The frame's centre in the superview's coordinates.
    Point center() const { return layer_->position(); }
    void setCenter(Point center);
    const AffineTransform& transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& transform) { layer_->setTransform(transform); }

    // --- Look (held by the layer) ---
    const std::optional<Color>& backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> color) { layer_->setBackgroundColor(color); }
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    double cornerRadius() const { return layer_->cornerRadius(); }
    void setCornerRadius(double radius) { layer_->setCornerRadius(radius); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // This view or the first descendant (depth first, in subview order) with the tag.
    std::shared_ptr<View> viewWithTag(int tag);

    // Taps reach this view and its subviews (true by default; false for labels and image views).
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }

    // The backing layer; its owningView() is this view.
    const std::shared_ptr<Layer>& layer() const;

    // --- Tree ---
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // On top of the subviews. A view with another superview leaves it first; adding a subview
    // again moves it to the top. Null, the view itself and its ancestors are refused.
    void addSubview(const std::shared_ptr<View>& view);
    // At `index` among the subviews (clamped to 0...count).
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    // True for the view itself and for any view below it.
    bool isDescendantOfView(const View* view) const;
    // The window at the root of this view's tree, if the root is one.
    std::shared_ptr<Window> window() const;
    // The controller whose root view this is (null for other views).
    std::shared_ptr<ViewController> owningViewController() const { return owningViewController_.lock(); }

    // --- Hooks ---
    virtual void willMoveToSuperview(const std::shared_ptr<View>& /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    // Runs for the view and every view below it after they joined or left a window's tree.
    virtual void didMoveToWindow() {}
    // Arranges subviews; runs when the bounds size changes and from layoutIfNeeded().
    virtual void layoutSubviews() {}
    void setNeedsLayout() { needsLayout_ = true; }
    void layoutIfNeeded();
    // Asks for a new picture of this view (bumps the tree generation).
    void setNeedsDisplay();

    // The size that fits the content within `size` (the current size for a plain view).
    virtual Size sizeThatFits(Size size) const;
    // Resizes the frame to sizeThatFits(bounds size), keeping the origin.
    void sizeToFit();

    // --- Hit testing and coordinates ---
    virtual bool pointInside(Point point) const;
    // `point` in this view's coordinates; null when neither this view nor a subview takes it.
    virtual std::shared_ptr<View> hitTest(Point point);
    // Conversions between this view's coordinates and another's of the same tree; a null view
    // stands for the root of the tree (the window's coordinates when it is in one).
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect convertRectToView(const Rect& rect, const View* view) const;
    Rect convertRectFromView(const Rect& rect, const View* view) const;
    // Visible on screen as far as this tree says: neither it nor an ancestor is hidden or
    // (nearly) transparent.
    bool isVisibleInTree() const;
    // Taps reach it: interactive itself and in every ancestor.
    bool isInteractiveInTree() const;

    // --- View animations ---
    // Runs `animations` at once (the changes take effect in the model straight away; the
    // renderer shows the end state), then `completion(true)` on the main run loop once
    // delay + duration have passed on the platform clock (the next main-loop turn when that is
    // not positive). The completion never runs inside the call.
    //
    //   View::animateWithDuration(0.3, 0.3, ViewAnimationOptions::CurveEaseOut,
    //                             [bar] { bar->setHidden(true); },
    //                             [weak](bool) { if (auto s = weak.lock()) s->resetProgress(); });
    static void animateWithDuration(double duration, std::function<void()> animations,
                                    std::function<void(bool finished)> completion = nullptr);
    static void animateWithDuration(double duration, double delay, ViewAnimationOptions options,
                                    std::function<void()> animations, std::function<void(bool finished)> completion);
    // The platform's older named form: the changes between beginAnimations() and
    // commitAnimations() take effect at once; the name and duration are kept for inspection.
    //
    //   View::beginAnimations("fadeIn");
    //   View::setAnimationDuration(0.35);
    //   backdrop->setAlpha(0.6);
    //   View::commitAnimations();
    static void beginAnimations(std::optional<std::string> name);
    static void setAnimationDuration(double seconds);
    static void commitAnimations();
    // The name and duration of the last committed named animation (for tests).
    static std::optional<std::string> lastCommittedAnimationName();
    static double lastCommittedAnimationDuration();

    // The native widget shown at this view's frame (a GtkWidget* for the web view); null for the
    // views that the renderer draws.
    virtual void* nativeWidget() const { return nullptr; }

    // Input on this view's native widget, told by the window host (the host knows the toolkit;
    // the view hears only these). A scroll is told before the widget handles it, and the widget
    // scrolls in any case; when the widget hands a scroll back, having done nothing with it (a
    // web page: nothing in it took the wheel), the view hears that too, by the scroll's number.
    // A key command that returns true is taken: the widget does not see the key.
    struct NativeScroll {
        std::uint64_t id = 0; // the host's number for this scroll
        Point point;          // in this view's coordinates
        // Wheel notches (negative deltaY upwards; a touchpad's smooth deltas on the same scale),
        // as the widget scrolls: the axes swapped while Shift is held.
        double deltaX = 0;
        double deltaY = 0;
        bool withModifier = false; // Shift, Ctrl, Alt, Super, Hyper or Meta was held
    };
    // Reload, and reload past every cache (a browser's hard reload).
    enum class KeyCommand { Reload, ReloadFromOrigin };
    virtual void nativeWidgetScrolled(const NativeScroll& /*scroll*/) {}
    virtual void nativeWidgetScrollNotTaken(std::uint64_t /*id*/) {}
    virtual bool nativeWidgetKeyCommand(KeyCommand /*command*/) { return false; }

protected:
    // For subclasses whose backing layer is of a layer subclass (a shape, a camera preview).
    View(std::shared_ptr<Layer> layer, const Rect& frame);

private:
    friend class ViewController;
    void attach(const std::shared_ptr<View>& view, size_t index);
    void notifyMovedToWindow();
    size_t layerIndexForSubviewIndex(size_t index) const;

    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::weak_ptr<ViewController> owningViewController_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    int tag_ = 0;
    bool userInteractionEnabled_ = true;
    bool needsLayout_ = false;
};

using ViewRef = std::shared_ptr<View>;

} // namespace ombrix
