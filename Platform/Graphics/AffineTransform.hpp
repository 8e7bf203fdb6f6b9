#pragma once
// AffineTransform: a 2-D affine map, as the platform's layers and views hold it:
//
//   | a  b  0 |
//   | c  d  0 |     (x', y') = (a x + c y + tx, b x + d y + ty)
//   | tx ty 1 |
//
//   auto spin = AffineTransform::rotation(M_PI / 2);        // clockwise on screen (y grows down)
//   auto pop = AffineTransform::scale(1.1, 1.1);
//   Point p = spin.concat(pop).apply({1, 0});                // spin first, then pop

#include "Platform/Graphics/Geometry.hpp"

#include <cmath>

namespace ombrix {

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Angle in radians; positive angles turn from the x axis towards the y axis.
    static AffineTransform rotation(double angle)
    {
        const double cs = std::cos(angle), sn = std::sin(angle);
        return {cs, sn, -sn, cs, 0, 0};
    }

    bool isIdentity() const { return *this == AffineTransform{}; }

    // This transform followed by `then`.
    AffineTransform concat(const AffineTransform& then) const
    {
        return {a * then.a + b * then.c,        a * then.b + b * then.d,
                c * then.a + d * then.c,        c * then.b + d * then.d,
                tx * then.a + ty * then.c + then.tx, tx * then.b + ty * then.d + then.ty};
    }

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

    bool operator==(const AffineTransform&) const = default;
};

} // namespace ombrix
