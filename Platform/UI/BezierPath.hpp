#pragma once
// BezierPath: a path of straight lines, circular arcs and cubic curves, as a shape layer strokes
// or fills it. Coordinates are points, y grows downwards, angles are radians from the positive x
// axis; "clockwise" means clockwise on screen, that is towards increasing angles.
//
//   // A quarter of the face-fit ring, from 12 to 3 o'clock:
//   auto quarter = BezierPath::bezierPathWithArcCenter({187.5, 297}, 155.5, -M_PI / 2, 0, true);
//   // The check mark:
//   BezierPath mark;
//   mark.moveToPoint({cx - a, cy - a + 10});
//   mark.addLineToPoint({cx, cy + 10});
//   mark.addLineToPoint({cx + b, cy - b + 10});
//   double len = mark.length();
//   BezierPath drawn = mark.trimmed(0, 0.5);     // the first half, as strokeEnd = 0.5 shows it
//
// Arcs follow the platform: the sweep runs from the start angle in the asked direction until it
// reaches the end angle (a difference of 2 pi or more is one full circle), and an arc added to a
// path that has a current point is joined to it by a straight line. Each arc element keeps its
// centre, radius and signed sweep, so a cairo renderer can draw it with cairo_arc or
// cairo_arc_negative; lineTo and curveTo without a current point start a subpath there.

#include "Platform/Graphics/Geometry.hpp"

#include <optional>
#include <vector>

namespace ombrix {

class BezierPath {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Arc, Close };
    struct Element {
        ElementType type = ElementType::MoveTo;
        // MoveTo/LineTo: points[0] the target. CurveTo: points[0], points[1] the controls and
        // points[2] the target. Arc: points[0] the centre.
        Point points[3];
        double radius = 0;     // Arc
        double startAngle = 0; // Arc
        double endAngle = 0;   // Arc: start + signed sweep (greater than start when clockwise)
        bool operator==(const Element&) const = default;
    };

    BezierPath() = default;

    static BezierPath bezierPathWithArcCenter(Point center, double radius, double startAngle, double endAngle,
                                              bool clockwise);
    // The ellipse inscribed in the rectangle (a circle for a square), from its rightmost point
    // clockwise.
    static BezierPath bezierPathWithOvalInRect(const Rect& rect);
    static BezierPath bezierPathWithRect(const Rect& rect);
    static BezierPath bezierPathWithRoundedRect(const Rect& rect, double cornerRadius);

    void moveToPoint(Point p);
    void addLineToPoint(Point p);
    void addCurveToPoint(Point end, Point control1, Point control2);
    void addArcWithCenter(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void closePath();
    void appendPath(const BezierPath& other);
    void removeAllPoints() { elements_.clear(); }

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    std::optional<Point> currentPoint() const;
    // The smallest rectangle holding every point of the path (curves by their flattening).
    Rect bounds() const;

    // Total length in points (curves measured on their flattening).
    double length() const;
    // The part of the path between two fractions of its length (clamped to 0...1), as a shape
    // layer's strokeStart and strokeEnd show it: lines and arcs are cut exactly, curves on their
    // flattening. Empty when end <= start.
    BezierPath trimmed(double startFraction, double endFraction) const;
    // The path as polylines (one per subpath), arcs and curves cut into short chords.
    std::vector<std::vector<Point>> flattened(double tolerance = 0.5) const;

    bool operator==(const BezierPath&) const = default;

private:
    std::vector<Element> elements_;
};

} // namespace ombrix
