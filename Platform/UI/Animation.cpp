/*
 * Computes the timing of layer animations and the values they show. Animation turns elapsed time
 * into a 0...1 progress, taking repeats, reversal and fill mode into account, and applyTiming
 * bends that progress along a cubic curve. A property animation then turns the timed progress into
 * a value: BasicAnimation picks its two end values from from/to/by and the model value, and
 * KeyframeAnimation finds the two keyframes around the progress. Both mix values through
 * interpolate(), which only accepts two values of the same kind.
 */
#include "Platform/UI/Animation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix {

namespace {

// Repeat counts at or above this never end: the platform spells "forever" as the largest float.
constexpr double kForeverRepeats = 1e30;

// The cubic timing curve through (0,0), (x1,y1), (x2,y2), (1,1), solved for x = fraction.
double cubicTiming(double x1, double y1, double x2, double y2, double fraction)
{
    // One axis of the Bézier at parameter t, with the fixed end points at 0 and 1.
    auto coordinate = [](double p1, double p2, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0, hi = 1, t = fraction;
    // Bisection on t, which works because x rises with t when both x control points lie in 0...1,
    // as they do at every call site; 60 halvings leave an interval of 2^-60.
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        if (coordinate(x1, x2, t) < fraction)
            lo = t;
        else
            hi = t;
    }
    return coordinate(y1, y2, t);
}

// Adds or, with sign -1, subtracts `b` from `a` component by component; values of different kinds
// give nullopt.
std::optional<AnimationValue> add(const AnimationValue& a, const AnimationValue& b, double sign)
{
    if (a.index() != b.index())
        return std::nullopt;
    if (auto x = std::get_if<double>(&a))
        return *x + sign * std::get<double>(b);
    if (auto p = std::get_if<Point>(&a)) {
        const Point q = std::get<Point>(b);
        return Point{p->x + sign * q.x, p->y + sign * q.y};
    }
    if (auto c = std::get_if<Color>(&a)) {
        const Color d = std::get<Color>(b);
        return Color(c->red() + sign * d.red(), c->green() + sign * d.green(), c->blue() + sign * d.blue(),
                     c->alpha() + sign * d.alpha());
    }
    // Transforms compose by concatenation, which has no subtraction, so only a positive sign gives
    // a value.
    const auto& t = std::get<AffineTransform>(a);
    const auto& u = std::get<AffineTransform>(b);
    if (sign < 0)
        return std::nullopt; // no inverse of a transform is taken
    return AnimationValue{t.concat(u)};
}

} // namespace

double Animation::effectiveDuration() const
{
    // NaN, infinity, zero and negative durations all fall back to 0.25 s.
    return std::isfinite(duration_) && duration_ > 0 ? duration_ : kDefaultDuration;
}

double Animation::activeDuration() const
{
    // A repeat count that is NaN, zero or negative plays once.
    double repeats = std::isnan(repeatCount_) || repeatCount_ <= 0 ? 1 : repeatCount_;
    // Infinity and the platform's largest float (about 3.4e38, above 1e30) both mean the animation
    // never ends.
    if (repeats >= kForeverRepeats || !std::isfinite(repeats))
        return std::numeric_limits<double>::infinity();
    return effectiveDuration() * repeats * (autoreverses_ ? 2 : 1);
}

std::optional<double> Animation::progressAt(double elapsed) const
{
    const double d = effectiveDuration();
    const double active = activeDuration();
    if (elapsed < 0) {
        if (fillMode_ == FillMode::Backwards || fillMode_ == FillMode::Both)
            return 0.0;
        return std::nullopt;
    }
    // After the end: with repeats 2.5, duration 1 and no reversal, active is 2.5, partial is 0.5
    // and progress stays at 0.5; with reversal active is 5 and the cycle is 2, so local is 1.
    if (elapsed >= active) {
        if (fillMode_ != FillMode::Forwards && fillMode_ != FillMode::Both)
            return std::nullopt;
        // The end of the last cycle: the to-value, or the from-value after a reversal; a
        // fractional repeat count stops part way.
        const double cycle = d * (autoreverses_ ? 2 : 1);
        const double cycles = active / cycle;
        const double partial = cycles - std::floor(cycles);
        // The tolerance keeps rounding in active / cycle from being taken as a partial cycle.
        if (partial <= 1e-12)
            return autoreverses_ ? 0.0 : 1.0;
        const double local = partial * cycle / d;
        return local <= 1 ? local : 2 - local;
    }
    const double cycle = d * (autoreverses_ ? 2 : 1);
    // While active, reversal doubles the cycle and folds its second half back, e.g. elapsed 1.5
    // with duration 1 gives local 1.5 and then progress 0.5.
    const double local = std::fmod(elapsed, cycle) / d;
    return local <= 1 ? local : 2 - local;
}

double Animation::applyTiming(TimingFunction timing, double fraction)
{
    // Out-of-range fractions are clamped, so every curve is sampled within 0...1.
    fraction = std::clamp(fraction, 0.0, 1.0);
    switch (timing) {
    case TimingFunction::Linear:
        return fraction;
    case TimingFunction::EaseIn:
        return cubicTiming(0.42, 0, 1, 1, fraction);
    case TimingFunction::EaseOut:
        return cubicTiming(0, 0, 0.58, 1, fraction);
    case TimingFunction::EaseInEaseOut:
        return cubicTiming(0.42, 0, 0.58, 1, fraction);
    case TimingFunction::Default:
        break;
    }
    // Default, and any value the switch does not list, use the curve through (0.25, 0.1) and
    // (0.25, 1).
    return cubicTiming(0.25, 0.1, 0.25, 1, fraction);
}

std::optional<AnimationValue> interpolate(const AnimationValue& from, const AnimationValue& to, double t)
{
    if (from.index() != to.index())
        return std::nullopt;
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    if (auto x = std::get_if<double>(&from))
        return mix(*x, std::get<double>(to));
    if (auto p = std::get_if<Point>(&from)) {
        const Point q = std::get<Point>(to);
        return Point{mix(p->x, q.x), mix(p->y, q.y)};
    }
    if (auto c = std::get_if<Color>(&from)) {
        const Color d = std::get<Color>(to);
        return Color(mix(c->red(), d.red()), mix(c->green(), d.green()), mix(c->blue(), d.blue()), mix(c->alpha(), d.alpha()));
    }
    const auto& a = std::get<AffineTransform>(from);
    const auto& b = std::get<AffineTransform>(to);
    // Transforms mix entry by entry rather than by rotation or scale, so a halfway point between
    // two rotations may also shrink.
    return AffineTransform{mix(a.a, b.a), mix(a.b, b.b), mix(a.c, b.c), mix(a.d, b.d), mix(a.tx, b.tx), mix(a.ty, b.ty)};
}

std::shared_ptr<BasicAnimation> BasicAnimation::animationWithKeyPath(std::string keyPath)
{
    auto animation = std::make_shared<BasicAnimation>();
    animation->setKeyPath(std::move(keyPath));
    return animation;
}

std::optional<AnimationValue> BasicAnimation::valueAt(double progress, const AnimationValue& model) const
{
    std::optional<AnimationValue> from, to;
    // Pairs are tried in this order, so when from and to are both set, by is ignored; e.g. to = 10
    // and by = 4 alone run from 6 to 10.
    if (from_ && to_) {
        from = from_;
        to = to_;
    } else if (from_ && by_) {
        from = from_;
        to = add(*from_, *by_, 1);
    } else if (by_ && to_) {
        from = add(*to_, *by_, -1);
        to = to_;
    } else if (from_) {
        from = from_;
        to = model;
    } else if (to_) {
        from = model;
        to = to_;
    } else if (by_) {
        from = model;
        to = add(model, *by_, 1);
    } else {
        from = to = model;
    }
    // An add() that fails, through mismatched kinds or a transform minus by, makes the whole value
    // nullopt.
    if (!from || !to)
        return std::nullopt;
    return interpolate(*from, *to, progress);
}

std::shared_ptr<BasicAnimation> BasicAnimation::endlessTurn(double period)
{
    auto spin = animationWithKeyPath("transform.rotation.z");
    spin->setFromValue(0.0);
    spin->setToValue(2 * 3.14159265358979323846);
    spin->setDuration(period);
    // An infinite repeat count makes activeDuration() infinite, so this turn never ends by itself.
    spin->setRepeatCount(std::numeric_limits<double>::infinity());
    spin->setTimingFunction(TimingFunction::Linear);
    return spin;
}

std::shared_ptr<KeyframeAnimation> KeyframeAnimation::animationWithKeyPath(std::string keyPath)
{
    auto animation = std::make_shared<KeyframeAnimation>();
    animation->setKeyPath(std::move(keyPath));
    return animation;
}

std::optional<AnimationValue> KeyframeAnimation::valueAt(double progress, const AnimationValue&) const
{
    // The model value plays no part; keyframes alone decide what is shown.
    const size_t n = values_.size();
    if (n == 0)
        return std::nullopt;
    if (n == 1)
        return values_[0];
    std::vector<double> times;
    // Key times are used only when there is exactly one per value; otherwise the values are spaced
    // evenly, e.g. 3 values at 0, 0.5 and 1.
    if (keyTimes_ && keyTimes_->size() == n) {
        times = *keyTimes_;
    } else {
        for (size_t i = 0; i < n; ++i)
            times.push_back(double(i) / double(n - 1));
    }
    if (progress <= times.front())
        return values_.front();
    for (size_t i = 1; i < n; ++i) {
        if (progress <= times[i]) {
            const double span = times[i] - times[i - 1];
            // Progress 0.75 with times 0, 0.5, 1 lands in the last span at t = 0.5; a zero-length
            // span jumps straight to the later value.
            const double t = span > 0 ? (progress - times[i - 1]) / span : 1;
            return interpolate(values_[i - 1], values_[i], t);
        }
    }
    // Progress past the last key time holds the final value.
    return values_.back();
}

} // namespace ombrix
