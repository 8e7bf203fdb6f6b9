#pragma once
// Animations of layer properties: recorded objects (key path, from and to values, duration,
// timing, repeat count, fill mode, delegate and completion) that a layer runs on the platform
// clock. The model value of the property does not change; the renderer asks the layer for the
// presentation value at the current clock time.
//
//   auto stroke = BasicAnimation::animationWithKeyPath("strokeEnd");
//   stroke->setFromValue(0.0);
//   stroke->setToValue(1.0);
//   stroke->setDuration(0.25);
//   stroke->setTimingFunction(TimingFunction::Linear);
//   stroke->setRemovedOnCompletion(false);
//   stroke->setFillMode(FillMode::Forwards);              // holds 1.0 after the end
//   layer->addAnimation(stroke, "strokeEndAnimation");    // replaces the one under that key
//   double shown = layer->presentationScalar("strokeEnd"); // 0 at the start, 1 at 0.25 s
//
// Ends: an animation whose active time (duration x repeat count, twice that when it reverses)
// is finite ends when the platform clock says so: its delegate's animationDidStop(finished=true)
// and its completion run on the main run loop, in the order the ends fall due; it is then removed
// from its layer unless removedOnCompletion is false. An animation taken away before its end
// (removeAnimation, replaced under its key, its layer detached from its superlayer or released)
// stops with finished=false, on the next main-loop turn. Every animation stops exactly once. A
// repeat count of infinity (or the platform's 3.4028235e38) never ends by itself.
//
// Values: numbers (double), points, colours and affine transforms; from/to pairs of different
// kinds (or not matching the key path) show the model value. Durations that are not positive
// numbers take the platform's default of 0.25 s.
//
// Key paths a layer animates: "opacity", "cornerRadius", "position", "position.x", "position.y",
// "backgroundColor", "transform", "transform.rotation.z" (also "transform.rotation"),
// "transform.scale", and on shape layers "strokeStart", "strokeEnd", "lineWidth",
// "strokeColor", "fillColor".

#include "Platform/Graphics/AffineTransform.hpp"
#include "Platform/Graphics/Geometry.hpp"
#include "Platform/UI/Color.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrix {

using AnimationValue = std::variant<double, Point, Color, AffineTransform>;

enum class FillMode { Removed, Forwards, Backwards, Both };

enum class TimingFunction { Default, Linear, EaseIn, EaseOut, EaseInEaseOut };

class Animation;

// Told when an animation starts and stops (weakly held; methods default to nothing).
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(const Animation& /*animation*/) {}
    virtual void animationDidStop(const Animation& /*animation*/, bool /*finished*/) {}
};

class Animation {
public:
    static constexpr double kDefaultDuration = 0.25;

    virtual ~Animation() = default;
    virtual std::shared_ptr<Animation> clone() const = 0;

    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    // The duration used: the set one, or 0.25 s when that is not a positive number.
    double effectiveDuration() const;
    // Seconds from when the animation is added to when it starts (0 by default).
    double beginOffset() const { return beginOffset_; }
    void setBeginOffset(double seconds) { beginOffset_ = seconds; }
    double repeatCount() const { return repeatCount_; }
    void setRepeatCount(double count) { repeatCount_ = count; }
    bool autoreverses() const { return autoreverses_; }
    void setAutoreverses(bool autoreverses) { autoreverses_ = autoreverses; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool removed) { removedOnCompletion_ = removed; }
    FillMode fillMode() const { return fillMode_; }
    void setFillMode(FillMode mode) { fillMode_ = mode; }
    TimingFunction timingFunction() const { return timingFunction_; }
    void setTimingFunction(TimingFunction timing) { timingFunction_ = timing; }

    std::shared_ptr<AnimationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AnimationDelegate> delegate) { delegate_ = std::move(delegate); }
    // Runs once when the animation stops, with `finished` as the delegate gets it.
    const std::function<void(bool finished)>& completion() const { return completion_; }
    void setCompletion(std::function<void(bool finished)> completion) { completion_ = std::move(completion); }

    // Seconds from start to end: duration x repeats (x 2 when reversing); infinity when it never
    // ends by itself.
    double activeDuration() const;
    // The fraction 0...1 of the from-to course shown `elapsed` seconds after the start (before
    // the timing function): with repeats and reversal applied; nullopt when nothing is shown then
    // (before the start without a backwards fill, after the end without a forwards fill).
    std::optional<double> progressAt(double elapsed) const;
    // The timing curve applied to a linear fraction.
    static double applyTiming(TimingFunction timing, double fraction);

private:
    double duration_ = 0;
    double beginOffset_ = 0;
    double repeatCount_ = 0;
    bool autoreverses_ = false;
    bool removedOnCompletion_ = true;
    FillMode fillMode_ = FillMode::Removed;
    TimingFunction timingFunction_ = TimingFunction::Default;
    std::weak_ptr<AnimationDelegate> delegate_;
    std::function<void(bool)> completion_;
};

class PropertyAnimation : public Animation {
public:
    const std::string& keyPath() const { return keyPath_; }
    void setKeyPath(std::string keyPath) { keyPath_ = std::move(keyPath); }
    // The value shown at `progress` (0...1, after timing) given the model value; nullopt when the
    // animation's values cannot make one.
    virtual std::optional<AnimationValue> valueAt(double progress, const AnimationValue& model) const = 0;

private:
    std::string keyPath_;
};

class BasicAnimation : public PropertyAnimation {
public:
    static std::shared_ptr<BasicAnimation> animationWithKeyPath(std::string keyPath);
    // A spinner's turn: "transform.rotation.z" from 0 to a whole turn, once every `period`
    // seconds at an even pace, repeated for ever.
    static std::shared_ptr<BasicAnimation> endlessTurn(double period);
    std::shared_ptr<Animation> clone() const override { return std::make_shared<BasicAnimation>(*this); }

    const std::optional<AnimationValue>& fromValue() const { return from_; }
    void setFromValue(std::optional<AnimationValue> value) { from_ = std::move(value); }
    const std::optional<AnimationValue>& toValue() const { return to_; }
    void setToValue(std::optional<AnimationValue> value) { to_ = std::move(value); }
    const std::optional<AnimationValue>& byValue() const { return by_; }
    void setByValue(std::optional<AnimationValue> value) { by_ = std::move(value); }

    // from -> to; from -> from + by; to - by -> to; from -> model; model -> to; model -> model + by.
    std::optional<AnimationValue> valueAt(double progress, const AnimationValue& model) const override;

private:
    std::optional<AnimationValue> from_;
    std::optional<AnimationValue> to_;
    std::optional<AnimationValue> by_;
};

class KeyframeAnimation : public PropertyAnimation {
public:
    static std::shared_ptr<KeyframeAnimation> animationWithKeyPath(std::string keyPath);
    std::shared_ptr<Animation> clone() const override { return std::make_shared<KeyframeAnimation>(*this); }

    const std::vector<AnimationValue>& values() const { return values_; }
    void setValues(std::vector<AnimationValue> values) { values_ = std::move(values); }
    // Fractions 0...1, one per value, rising; without them the values are evenly spaced.
    const std::optional<std::vector<double>>& keyTimes() const { return keyTimes_; }
    void setKeyTimes(std::optional<std::vector<double>> times) { keyTimes_ = std::move(times); }

    std::optional<AnimationValue> valueAt(double progress, const AnimationValue& model) const override;

private:
    std::vector<AnimationValue> values_;
    std::optional<std::vector<double>> keyTimes_;
};

// Linear interpolation between two values of the same kind; nullopt for different kinds.
std::optional<AnimationValue> interpolate(const AnimationValue& from, const AnimationValue& to, double t);

} // namespace ombrix
