/*
 * Stores a shape layer's path and stroke styling, calling changed() after every setter, reports
 * these values for animation key paths, and cuts the path by the strokeStart and strokeEnd that
 * presentationScalar returns, given the stored ones.
 */
#include "Platform/UI/ShapeLayer.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

double unit(double v)
{
    // NaN becomes 0 rather than going through clamp; 1.4 becomes 1 and -0.2 becomes 0.
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

} // namespace

void ShapeLayer::setPath(std::optional<BezierPath> path)
{
    path_ = std::move(path);
    changed();
}

void ShapeLayer::setFillColor(std::optional<Color> color)
{
    fillColor_ = color;
    changed();
}

void ShapeLayer::setStrokeColor(std::optional<Color> color)
{
    strokeColor_ = color;
    changed();
}

void ShapeLayer::setLineWidth(double width)
{
    // NaN, infinite, zero or negative widths all store 0.
    lineWidth_ = std::isfinite(width) && width > 0 ? width : 0;
    changed();
}

void ShapeLayer::setLineCap(LineCap cap)
{
    lineCap_ = cap;
    changed();
}

void ShapeLayer::setLineJoin(LineJoin join)
{
    lineJoin_ = join;
    changed();
}

void ShapeLayer::setStrokeStart(double fraction)
{
    strokeStart_ = unit(fraction);
    changed();
}

void ShapeLayer::setStrokeEnd(double fraction)
{
    strokeEnd_ = unit(fraction);
    changed();
}

std::optional<AnimationValue> ShapeLayer::modelValue(const std::string& keyPath) const
{
    if (keyPath == "strokeStart")
        return strokeStart_;
    if (keyPath == "strokeEnd")
        return strokeEnd_;
    if (keyPath == "lineWidth")
        return lineWidth_;
    // A missing color reads as clear, so these key paths always yield a value.
    if (keyPath == "strokeColor")
        return strokeColor_.value_or(Color::clearColor());
    if (keyPath == "fillColor")
        return fillColor_.value_or(Color::clearColor());
    return Layer::modelValue(keyPath);
}

BezierPath ShapeLayer::presentationStrokedPath() const
{
    if (!path_)
        return BezierPath();
    // Clamped again so the trim range stays within 0...1 whatever presentationScalar returns.
    const double start = unit(presentationScalar("strokeStart", strokeStart_));
    const double end = unit(presentationScalar("strokeEnd", strokeEnd_));
    // The full range returns the path uncut, skipping trimmed().
    if (start <= 0 && end >= 1)
        return *path_;
    return path_->trimmed(start, end);
}

} // namespace ombrix
