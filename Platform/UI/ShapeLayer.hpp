#pragma once
// ShapeLayer: a layer that draws a path: filled, then stroked, the stroke cut to the part between
// strokeStart and strokeEnd (fractions of the path's length), as the face-fit ring's quarters and
// the check mark are drawn.
//
//   auto quarter = std::make_shared<ShapeLayer>();
//   quarter->setFrame(preview->frame());
//   quarter->setFillColor(Color::clearColor());
//   quarter->setStrokeColor(Color::fromRGB255(255, 128, 48));
//   quarter->setLineWidth(5);
//   quarter->setLineCap(LineCap::Round);
//   quarter->setLineJoin(LineJoin::Round);
//   quarter->setPath(BezierPath::bezierPathWithArcCenter(c, 155.5 * s, -M_PI / 2, 0, true));
//   BezierPath drawn = quarter->presentationStrokedPath();   // what the renderer strokes now
//
// Defaults as on the platform: no path, black fill, no stroke, line width 1, butt caps, miter
// joins, strokeStart 0, strokeEnd 1. The path is in the layer's own coordinates.

#include "Platform/UI/BezierPath.hpp"
#include "Platform/UI/Layer.hpp"

#include <optional>

namespace ombrix {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

class ShapeLayer : public Layer {
public:
    const std::optional<BezierPath>& path() const { return path_; }
    void setPath(std::optional<BezierPath> path);
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> color);
    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);
    LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap cap);
    LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin join);
    // Fractions 0...1 of the path's length (clamped).
    double strokeStart() const { return strokeStart_; }
    void setStrokeStart(double fraction);
    double strokeEnd() const { return strokeEnd_; }
    void setStrokeEnd(double fraction);

    std::optional<AnimationValue> modelValue(const std::string& keyPath) const override;
    // The part of the path to stroke at the current clock time (strokeStart and strokeEnd as
    // shown now); empty without a path or when nothing is left.
    BezierPath presentationStrokedPath() const;

private:
    std::optional<BezierPath> path_;
    std::optional<Color> fillColor_ = Color::blackColor();
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    double strokeStart_ = 0;
    double strokeEnd_ = 1;
};

} // namespace ombrix
