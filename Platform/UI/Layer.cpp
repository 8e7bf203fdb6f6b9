/*
 * Holds a layer's drawing state, its place in the sublayer tree and its property animations.
 * Drawing setters store a checked value and call changed(), which notes the change with ViewTree.
 * Tree edits end in insert(), which takes a layer out of its old parent's list before placing it,
 * or in detach(), which also drops the animations below a layer leaving the tree. Each animation
 * is a Running record, counted in a file-wide total until its scheduled end, its removal or the
 * layer's destruction stops it once and reports the stop to delegate, completion and transaction
 * groups.
 */
#include "Platform/UI/Layer.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewTree.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

// Animations added and not yet stopped, over all layers (main thread).
size_t runningAnimations = 0;
// Ids only grow, so an end timer, which captures an id rather than a list position, still finds
// its record after others were erased.
std::uint64_t nextAnimationId = 1;

double now()
{
    return Clock::shared()->monotonic();
}

std::string canonicalKeyPath(const std::string& keyPath)
{
    return keyPath == "transform.rotation" ? std::string("transform.rotation.z") : keyPath;
}

double clampUnit(double v)
{
    if (std::isnan(v) || v < 0)
        return 0;
    return v > 1 ? 1 : v;
}

} // namespace

Layer::Layer() = default;

Layer::~Layer()
{
    // A released layer stops what it still runs, so that no transaction waits forever.
    for (auto& running : animations_) {
        if (!running.stopped) {
            running.stopped = true;
            --runningAnimations;
            // The counter drops at once; delegate, completion and groups hear of the unfinished
            // stop on a later main-loop turn, from a record moved out of the dying layer.
            stopLater(std::move(running));
        }
    }
}

void Layer::changed()
{
    ViewTree::noteChanged();
}

Rect Layer::frame() const
{
    // Example: position (100, 50), anchor (0.5, 0.5) and bounds 40 × 20 give a frame origin of
    // (80, 40).
    return Rect{{position_.x - anchorPoint_.x * bounds_.size.width, position_.y - anchorPoint_.y * bounds_.size.height},
                bounds_.size};
}

void Layer::setFrame(const Rect& frame)
{
    // The bounds origin stays as it is; the position is solved back from the anchor, so frame (80,
    // 40, 40, 20) sets position (100, 50).
    bounds_.size = frame.size;
    position_ = Point{frame.origin.x + anchorPoint_.x * frame.size.width, frame.origin.y + anchorPoint_.y * frame.size.height};
    changed();
}

void Layer::setBounds(const Rect& bounds)
{
    // A new bounds origin shifts where sublayers appear, since originInRoot subtracts it.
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
    // Walks up from `layer` itself, so a layer counts as its own ancestor; the walk ends where a
    // superlayer link no longer locks.
    for (const Layer* l = layer; l; l = l->superlayer_.lock().get())
        if (l == this)
            return true;
    return false;
}

bool Layer::insert(const std::shared_ptr<Layer>& layer, size_t index)
{
    // Refusing an ancestor keeps the tree free of cycles, including adding a layer to itself.
    if (!layer || layer->isAncestorOf(this))
        return false;
    // Keep the layer alive while it moves between parents.
    std::shared_ptr<Layer> keep = layer;
    // The layer leaves its old parent's list here, whether that parent is this layer or another;
    // the superlayer link is overwritten below.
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
        // After insert takes the layer out, the list is one shorter, so size() − 1 is its end:
        // with three sublayers, re-adding the bottom one inserts at 2 of the remaining two, on
        // top.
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
    // Example: [A, B, C] with C below B: C comes out, B is at 1, giving [A, C, B]. A sibling that
    // is not a sublayer puts the layer on top.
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
    // Example: [A, B, C] with A above B: A comes out, B is at 0, A goes to 1, giving [B, A, C].
    insert(layer, it == sublayers_.end() ? sublayers_.size() : static_cast<size_t>(it - sublayers_.begin()) + 1);
}

void Layer::detach(bool leavingTree)
{
    auto parent = superlayer_.lock();
    if (!parent)
        return;
    if (leavingTree)
        removeAnimationsInSubtree();
    // Holding itself keeps this layer alive if its parent's entry was the last owner.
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
        // Only when the view's superview is backed by this layer's superlayer is removal routed
        // through removeFromSuperview, keeping both trees in step; otherwise the layer is only
        // detached.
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
        // Each step adds frame origin minus bounds origin: frame origin (10, 20) and bounds origin
        // (0, 5) put the layer's point (0, 5) at (10, 20) in its parent.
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

// --- Animations ---

void Layer::addAnimation(const std::shared_ptr<Animation>& animation, std::optional<std::string> key)
{
    // A copy is run, so later edits to the caller's object leave it alone; anything that is not a
    // property animation is dropped.
    auto property = animation ? std::dynamic_pointer_cast<PropertyAnimation>(animation->clone()) : nullptr;
    if (!property)
        return;
    // An old animation under this key stops unfinished before the new one is recorded.
    if (key)
        removeAnimation(*key);
    Running running;
    running.id = nextAnimationId++;
    running.key = std::move(key);
    running.animation = property;
    const double offset = std::isfinite(property->beginOffset()) ? std::max(0.0, property->beginOffset()) : 0.0;
    running.start = now() + offset;
    // Each transaction group open now counts the animation and later hears animationStopped in
    // deliverStop, one call for each add.
    running.groups = Transaction::openGroups();
    for (auto& group : running.groups)
        group->animationAdded();
    ++runningAnimations;
    const std::uint64_t id = running.id;
    animations_.push_back(std::move(running));

    if (auto delegate = property->delegate()) {
        RunLoop::main().dispatch([property, weak = std::weak_ptr<AnimationDelegate>(delegate)] {
            if (auto d = weak.lock())
                d->animationDidStart(*property);
        });
    }
    const double end = offset + property->activeDuration();
    // An infinite active duration schedules no end: the animation runs until removed.
    if (std::isfinite(end)) {
        RunLoop::main().dispatchAfter(end, [weak = weak_from_this(), id] {
            if (auto layer = weak.lock())
                layer->animationEnded(id);
        });
    }
    changed();
}

void Layer::animationEnded(std::uint64_t id)
{
    auto it = std::find_if(animations_.begin(), animations_.end(), [id](const Running& r) { return r.id == id; });
    // An end that finds no record, or one already stopped by removal, does nothing, so no stop is
    // reported twice.
    if (it == animations_.end() || it->stopped)
        return;
    it->stopped = true;
    --runningAnimations;
    // Copied before a possible erase; an animation not removed on completion stays held, stopped
    // and no longer counted.
    Running ended = *it;
    if (ended.animation->isRemovedOnCompletion())
        animations_.erase(it);
    changed();
    deliverStop(ended, true);
}

void Layer::deliverStop(const Running& running, bool finished)
{
    if (auto delegate = running.animation->delegate())
        delegate->animationDidStop(*running.animation, finished);
    if (const auto& completion = running.animation->completion())
        completion(finished);
    for (const auto& group : running.groups)
        group->animationStopped();
}

void Layer::stopLater(Running running)
{
    // Deferred so that stop callbacks never run inside a removal or the destructor.
    RunLoop::main().dispatch([running = std::move(running)] { deliverStop(running, false); });
}

void Layer::removeAnimation(const std::string& key)
{
    // Only the first record with the key is handled; addAnimation keeps keys unique by removing
    // the old one first.
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Running& r) { return r.key == key; });
    if (it == animations_.end())
        return;
    Running removed = std::move(*it);
    animations_.erase(it);
    // A finished record kept after completion is erased without a second stop report.
    if (!removed.stopped) {
        removed.stopped = true;
        --runningAnimations;
        stopLater(std::move(removed));
    }
    changed();
}

void Layer::removeAllAnimations()
{
    if (animations_.empty())
        return;
    auto all = std::move(animations_);
    animations_.clear();
    for (auto& running : all) {
        if (!running.stopped) {
            running.stopped = true;
            --runningAnimations;
            stopLater(std::move(running));
        }
    }
    changed();
}

void Layer::removeAnimationsInSubtree()
{
    removeAllAnimations();
    for (auto& sub : sublayers_)
        sub->removeAnimationsInSubtree();
}

std::shared_ptr<const PropertyAnimation> Layer::animationForKey(const std::string& key) const
{
    for (const auto& r : animations_)
        if (r.key == key)
            return r.animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const
{
    std::vector<std::string> keys;
    for (const auto& r : animations_)
        if (r.key)
            keys.push_back(*r.key);
    return keys;
}

size_t Layer::runningAnimationCount()
{
    return runningAnimations;
}

std::optional<AnimationValue> Layer::modelValue(const std::string& keyPath) const
{
    const std::string path = canonicalKeyPath(keyPath);
    if (path == "opacity")
        return opacity_;
    if (path == "cornerRadius")
        return cornerRadius_;
    if (path == "borderWidth")
        return borderWidth_;
    if (path == "position")
        return position_;
    if (path == "position.x")
        return position_.x;
    if (path == "position.y")
        return position_.y;
    if (path == "backgroundColor")
        return backgroundColor_.value_or(Color::clearColor());
    if (path == "transform")
        return transform_;
    // Angle and scale come from the first column (a, b): a = 0 and b = 2 give an angle of π/2 and
    // a scale of 2.
    if (path == "transform.rotation.z")
        return std::atan2(transform_.b, transform_.a);
    if (path == "transform.scale")
        return std::hypot(transform_.a, transform_.b);
    return std::nullopt;
}

std::optional<AnimationValue> Layer::presentationValue(const std::string& keyPath) const
{
    const std::string path = canonicalKeyPath(keyPath);
    auto model = modelValue(path);
    if (!model)
        return std::nullopt;
    AnimationValue shown = *model;
    const double t = now();
    for (const auto& r : animations_) {
        if (canonicalKeyPath(r.animation->keyPath()) != path)
            continue;
        // nullopt from progressAt means the animation shows nothing at this time.
        const auto progress = r.animation->progressAt(t - r.start);
        if (!progress)
            continue;
        // The timing function bends the progress before the value is taken, with the model value
        // passed as the base.
        auto value = r.animation->valueAt(Animation::applyTiming(r.animation->timingFunction(), *progress), *model);
        // A value of another type than the model's is ignored; later records override earlier
        // ones, so the last added wins.
        if (value && value->index() == model->index())
            shown = *value;
    }
    return shown;
}

double Layer::presentationScalar(const std::string& keyPath, double fallback) const
{
    const auto value = presentationValue(keyPath);
    if (value)
        if (auto number = std::get_if<double>(&*value))
            return *number;
    return fallback;
}

AffineTransform Layer::presentationTransform() const
{
    AffineTransform shown = transform_;
    if (auto value = presentationValue("transform"))
        shown = std::get<AffineTransform>(*value);
    // The rotation and scale key paths act on top of the transform shown.
    const double modelAngle = std::atan2(transform_.b, transform_.a);
    const double angle = presentationScalar("transform.rotation.z", modelAngle);
    const double modelScale = std::hypot(transform_.a, transform_.b);
    const double scale = presentationScalar("transform.scale", modelScale);
    // Example: model angle 0 and scale 1, animated angle 0.5 and scale 2: the extra transform
    // turns by 0.5 and scales by 2. A model scale of 0 skips the scale step.
    AffineTransform extra = AffineTransform::rotation(angle - modelAngle);
    if (modelScale > 0 && scale != modelScale)
        extra = AffineTransform::scale(scale / modelScale, scale / modelScale).concat(extra);
    return extra.concat(shown);
}

} // namespace ombrix
