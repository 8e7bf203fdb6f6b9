#pragma once
// Plain geometry values shared by the graphics and user-interface code: points, sizes and
// rectangles in floating point, as the layout code computes them (screen points or pixels,
// depending on who hands them over).
//
//   Rect r{{0, 0}, {375, 812}};
//   double s = r.size.width / 375;   // design scale

namespace ombrix {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    static Rect make(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }
};

} // namespace ombrix
