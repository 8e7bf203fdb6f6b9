/*
 * Builds paths as a list of elements and answers geometry questions about them. The builders
 * append MoveTo, LineTo, CurveTo, Arc and Close elements, inserting a move when there is no
 * current point, and store each arc's end angle as its start plus a normalized signed sweep.
 * length, trimmed and flattened all go through pieces(), which replays the elements into measured
 * lines and arcs, cutting each cubic curve into a fixed number of chords; bounds reads flattened
 * in turn. currentPoint replays every element on each call, so each add costs time in proportion
 * to the path's size.
 */
#include "Platform/UI/BezierPath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix {

namespace {

constexpr double kTwoPi = 2 * M_PI;
// Chords per cubic curve when it is measured or cut.
constexpr int kCurveChords = 24;
// Points closer than this are the same point.
constexpr double kSamePoint = 1e-9;

Point lerp(Point a, Point b, double t)
{
    return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

double distance(Point a, Point b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

Point arcPoint(Point c, double r, double angle)
{
    return Point{c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
}

// Cubic Bernstein form: t = 0 gives p0, t = 1 gives p3, and the controls only pull the curve
// between them.
Point cubicPoint(Point p0, Point c1, Point c2, Point p3, double t)
{
    const double u = 1 - t;
    return Point{u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
                 u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y};
}

// The path as measured pieces: straight lines and arcs (curves already cut into lines).
struct Piece {
    bool arc = false;
    bool startsSubpath = false; // the first piece after a move
    Point from, to;             // line
    Point center;               // arc
    // a0 and a1 are the arc's start and end angles; a1 is below a0 for a counter-clockwise sweep.
    double radius = 0, a0 = 0, a1 = 0;
    double length = 0;
};

// Replays the elements as currentPoint() does, but emits measured pieces; `fresh` marks that the
// next piece opens a subpath, which trimmed and flattened use to start a new move or polyline.
std::vector<Piece> pieces(const std::vector<BezierPath::Element>& elements)
{
    std::vector<Piece> out;
    std::optional<Point> current;
    Point subpathStart;
    bool fresh = true;
    auto line = [&](Point to) {
        // A first point with nothing before it only becomes the current point and subpath start;
        // no zero-length piece is made.
        if (!current) {
            current = to;
            subpathStart = to;
            fresh = true;
            return;
        }
        Piece p;
        p.from = *current;
        p.to = to;
        p.length = distance(p.from, p.to);
        p.startsSubpath = fresh;
        fresh = false;
        out.push_back(p);
        current = to;
    };
    for (const auto& e : elements) {
        switch (e.type) {
        case BezierPath::ElementType::MoveTo:
            current = e.points[0];
            subpathStart = e.points[0];
            fresh = true;
            break;
        case BezierPath::ElementType::LineTo:
            line(e.points[0]);
            break;
        case BezierPath::ElementType::CurveTo: {
            // A curve with no current point counts as a move to its end point.
            if (!current) {
                line(e.points[2]);
                break;
            }
            const Point p0 = *current;
            // t runs 1/24 ... 24/24, so the last chord ends exactly on the curve's end point.
            for (int i = 1; i <= kCurveChords; ++i)
                line(cubicPoint(p0, e.points[0], e.points[1], e.points[2], double(i) / kCurveChords));
            break;
        }
        case BezierPath::ElementType::Arc: {
            const Point start = arcPoint(e.points[0], e.radius, e.startAngle);
            if (!current) {
                current = start;
                subpathStart = start;
                fresh = true;
            } else if (distance(*current, start) > kSamePoint) {
                line(start);
            }
            Piece p;
            p.arc = true;
            p.center = e.points[0];
            p.radius = e.radius;
            p.a0 = e.startAngle;
            p.a1 = e.endAngle;
            // Arc length is the absolute sweep times the radius: a quarter circle of radius 155.5
            // measures pi/2 * 155.5, about 244.3.
            p.length = std::fabs(e.endAngle - e.startAngle) * e.radius;
            p.startsSubpath = fresh;
            fresh = false;
            out.push_back(p);
            current = arcPoint(e.points[0], e.radius, e.endAngle);
            break;
        }
        case BezierPath::ElementType::Close:
            // The closing line is measured even when it has zero length; `fresh` then makes the
            // next piece open a new subpath.
            if (current)
                line(subpathStart);
            fresh = true;
            break;
        }
    }
    return out;
}

// Returns a signed sweep in 0 ... 2 pi when clockwise and in -2 pi ... 0 otherwise. Clockwise from
// 0 to -pi/2 gives -pi/2, which wraps to 3 pi/2; counter-clockwise from 0 to pi/2 gives -3 pi/2;
// equal angles give no sweep.
double normalizedSweep(double startAngle, double endAngle, bool clockwise)
{
    double sweep = endAngle - startAngle;
    // A non-finite end angle yields no sweep; callers check the start angle themselves.
    if (!std::isfinite(sweep))
        return 0;
    if (clockwise) {
        if (sweep >= kTwoPi)
            return kTwoPi;
        if (sweep < 0) {
            sweep = std::fmod(sweep, kTwoPi);
            if (sweep < 0)
                sweep += kTwoPi;
        }
    } else {
        if (sweep <= -kTwoPi)
            return -kTwoPi;
        if (sweep > 0) {
            sweep = std::fmod(sweep, kTwoPi);
            if (sweep > 0)
                sweep -= kTwoPi;
        }
    }
    return sweep;
}

} // namespace

BezierPath BezierPath::bezierPathWithArcCenter(Point center, double radius, double startAngle, double endAngle,
                                               bool clockwise)
{
    BezierPath path;
    path.addArcWithCenter(center, radius, startAngle, endAngle, clockwise);
    return path;
}

BezierPath BezierPath::bezierPathWithOvalInRect(const Rect& rect)
{
    BezierPath path;
    const double rx = rect.size.width / 2, ry = rect.size.height / 2;
    const Point c{rect.origin.x + rx, rect.origin.y + ry};
    // Equal half-axes give one full-circle arc instead of curves, so length and trimming are exact
    // rather than flattened.
    if (std::fabs(rx - ry) < kSamePoint) {
        path.addArcWithCenter(c, rx, 0, kTwoPi, true);
        path.closePath();
        return path;
    }
    // Four cubic quarters; k places the controls so that each is close to an elliptic quarter.
    constexpr double k = 0.5522847498307936;
    // The quarters run from the rightmost point down, left, up and back, which is clockwise on
    // screen.
    path.moveToPoint({c.x + rx, c.y});
    path.addCurveToPoint({c.x, c.y + ry}, {c.x + rx, c.y + k * ry}, {c.x + k * rx, c.y + ry});
    path.addCurveToPoint({c.x - rx, c.y}, {c.x - k * rx, c.y + ry}, {c.x - rx, c.y + k * ry});
    path.addCurveToPoint({c.x, c.y - ry}, {c.x - rx, c.y - k * ry}, {c.x - k * rx, c.y - ry});
    path.addCurveToPoint({c.x + rx, c.y}, {c.x + k * rx, c.y - ry}, {c.x + rx, c.y - k * ry});
    path.closePath();
    return path;
}

BezierPath BezierPath::bezierPathWithRect(const Rect& r)
{
    BezierPath path;
    path.moveToPoint(r.origin);
    path.addLineToPoint({r.origin.x + r.size.width, r.origin.y});
    path.addLineToPoint({r.origin.x + r.size.width, r.origin.y + r.size.height});
    path.addLineToPoint({r.origin.x, r.origin.y + r.size.height});
    path.closePath();
    return path;
}

BezierPath BezierPath::bezierPathWithRoundedRect(const Rect& r, double cornerRadius)
{
    // Non-finite radii count as 0, and radii are clamped to half the shorter side: a 100 x 40
    // rectangle with radius 30 uses 20.
    const double rad = std::clamp(std::isfinite(cornerRadius) ? cornerRadius : 0.0, 0.0,
                                  std::min(std::fabs(r.size.width), std::fabs(r.size.height)) / 2);
    if (rad <= 0)
        return bezierPathWithRect(r);
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    BezierPath path;
    // Starts just past the top-left corner and runs clockwise; each arc begins where the previous
    // line ends, so addArcWithCenter adds no join lines.
    path.moveToPoint({x + rad, y});
    path.addLineToPoint({x + w - rad, y});
    path.addArcWithCenter({x + w - rad, y + rad}, rad, -M_PI / 2, 0, true);
    path.addLineToPoint({x + w, y + h - rad});
    path.addArcWithCenter({x + w - rad, y + h - rad}, rad, 0, M_PI / 2, true);
    path.addLineToPoint({x + rad, y + h});
    path.addArcWithCenter({x + rad, y + h - rad}, rad, M_PI / 2, M_PI, true);
    path.addLineToPoint({x, y + rad});
    path.addArcWithCenter({x + rad, y + rad}, rad, M_PI, 3 * M_PI / 2, true);
    path.closePath();
    return path;
}

void BezierPath::moveToPoint(Point p)
{
    Element e;
    e.type = ElementType::MoveTo;
    e.points[0] = p;
    elements_.push_back(e);
}

void BezierPath::addLineToPoint(Point p)
{
    // A line with no current point starts a subpath there instead.
    if (!currentPoint()) {
        moveToPoint(p);
        return;
    }
    Element e;
    e.type = ElementType::LineTo;
    e.points[0] = p;
    elements_.push_back(e);
}

void BezierPath::addCurveToPoint(Point end, Point control1, Point control2)
{
    if (!currentPoint()) {
        moveToPoint(end);
        return;
    }
    Element e;
    e.type = ElementType::CurveTo;
    e.points[0] = control1;
    e.points[1] = control2;
    e.points[2] = end;
    elements_.push_back(e);
}

void BezierPath::addArcWithCenter(Point center, double radius, double startAngle, double endAngle, bool clockwise)
{
    // A non-finite or negative radius or a non-finite start angle appends nothing; a non-finite
    // end angle still adds a zero-sweep arc.
    if (!std::isfinite(radius) || radius < 0 || !std::isfinite(startAngle))
        return;
    const Point start = arcPoint(center, radius, startAngle);
    const auto current = currentPoint();
    // The join is recorded as its own element, which pieces() and renderers then see as a line.
    if (!current)
        moveToPoint(start);
    else if (distance(*current, start) > kSamePoint)
        addLineToPoint(start);
    Element e;
    e.type = ElementType::Arc;
    e.points[0] = center;
    e.radius = radius;
    e.startAngle = startAngle;
    // The stored end angle carries the direction: a renderer reads clockwise from end >= start.
    e.endAngle = startAngle + normalizedSweep(startAngle, endAngle, clockwise);
    elements_.push_back(e);
}

void BezierPath::closePath()
{
    // Closing a path with no current point is dropped.
    if (currentPoint()) {
        Element e;
        e.type = ElementType::Close;
        elements_.push_back(e);
    }
}

void BezierPath::appendPath(const BezierPath& other)
{
    // Elements are copied verbatim; if the other path does not begin with a move, its first
    // element continues from this path's current point.
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

std::optional<Point> BezierPath::currentPoint() const
{
    std::optional<Point> current;
    Point subpathStart;
    for (const auto& e : elements_) {
        switch (e.type) {
        case ElementType::MoveTo:
            current = subpathStart = e.points[0];
            break;
        case ElementType::LineTo:
            current = e.points[0];
            break;
        case ElementType::CurveTo:
            current = e.points[2];
            break;
        case ElementType::Arc:
            current = arcPoint(e.points[0], e.radius, e.endAngle);
            break;
        case ElementType::Close:
            // After a close the current point returns to the start of the subpath.
            current = subpathStart;
            break;
        }
    }
    return current;
}

double BezierPath::length() const
{
    double total = 0;
    for (const auto& p : pieces(elements_))
        total += p.length;
    return total;
}

BezierPath BezierPath::trimmed(double startFraction, double endFraction) const
{
    // NaN fractions default to the whole path, and both fractions are clamped to 0 ... 1.
    const double s = std::clamp(std::isnan(startFraction) ? 0.0 : startFraction, 0.0, 1.0);
    const double e = std::clamp(std::isnan(endFraction) ? 1.0 : endFraction, 0.0, 1.0);
    BezierPath out;
    if (e <= s)
        return out;
    const auto all = pieces(elements_);
    double total = 0;
    for (const auto& p : all)
        total += p.length;
    // A path with no measurable length, such as moves alone, trims to nothing.
    if (total <= 0)
        return out;
    // For a path 100 long with fractions 0.25 and 0.5, the output covers distances 25 through 50.
    const double from = s * total, to = e * total;
    double at = 0;
    bool open = false; // a subpath of the output is under way
    for (const auto& p : all) {
        const double begin = at, end = at + p.length;
        at = end;
        // A new source subpath forces a move in the output, so cut pieces from different subpaths
        // are never joined.
        if (p.startsSubpath)
            open = false;
        if (end < from || begin > to || p.length <= 0)
            continue;
        // The local cut fractions: a piece starting at 20 with length 10, cut between 25 and 50,
        // gives t0 = 0.5 and t1 = 1.
        const double t0 = std::max(0.0, (from - begin) / p.length);
        const double t1 = std::min(1.0, (to - begin) / p.length);
        if (t1 < t0)
            continue;
        if (p.arc) {
            const double a0 = p.a0 + (p.a1 - p.a0) * t0;
            const double a1 = p.a0 + (p.a1 - p.a0) * t1;
            // Only the first piece of an output subpath needs a move; later pieces begin where the
            // previous one ended.
            if (!open)
                out.moveToPoint(arcPoint(p.center, p.radius, a0));
            // Pushed directly rather than through addArcWithCenter, so the cut angles are kept
            // without renormalizing the sweep.
            Element el;
            el.type = ElementType::Arc;
            el.points[0] = p.center;
            el.radius = p.radius;
            el.startAngle = a0;
            el.endAngle = a1;
            out.elements_.push_back(el);
        } else {
            if (!open)
                out.moveToPoint(lerp(p.from, p.to, t0));
            Element el;
            el.type = ElementType::LineTo;
            el.points[0] = lerp(p.from, p.to, t1);
            out.elements_.push_back(el);
        }
        open = true;
    }
    return out;
}

std::vector<std::vector<Point>> BezierPath::flattened(double tolerance) const
{
    // Zero, negative and NaN tolerances fall back to 0.5.
    if (!(tolerance > 0))
        tolerance = 0.5;
    std::vector<std::vector<Point>> lines;
    for (const auto& p : pieces(elements_)) {
        if (p.startsSubpath || lines.empty())
            lines.push_back({p.arc ? arcPoint(p.center, p.radius, p.a0) : p.from});
        auto& line = lines.back();
        if (!p.arc) {
            line.push_back(p.to);
            continue;
        }
        // Chord angles are capped at pi/8; for radii above the tolerance, 2 acos(1 - tol/r) is the
        // angle whose chord sags exactly tol from the arc. With r = 100 and tol = 0.5 that is
        // about 0.2 rad.
        double step = M_PI / 8;
        if (p.radius > tolerance)
            step = std::min(step, 2 * std::acos(1 - tolerance / p.radius));
        // A quarter circle at a 0.2 rad step needs ceil(7.85) = 8 chords; even a zero sweep gets
        // one.
        const int chords = std::max(1, static_cast<int>(std::ceil(std::fabs(p.a1 - p.a0) / step)));
        for (int i = 1; i <= chords; ++i)
            line.push_back(arcPoint(p.center, p.radius, p.a0 + (p.a1 - p.a0) * i / chords));
    }
    return lines;
}

Rect BezierPath::bounds() const
{
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    auto take = [&](Point q) {
        minX = std::min(minX, q.x);
        minY = std::min(minY, q.y);
        maxX = std::max(maxX, q.x);
        maxY = std::max(maxY, q.y);
    };
    // A fine tolerance keeps flattened arcs close to the true curve.
    for (const auto& line : flattened(0.05))
        for (const auto& q : line)
            take(q);
    // Move points count too, so a lone move, which makes no piece, still gives a point-sized
    // rectangle.
    for (const auto& e : elements_)
        if (e.type == ElementType::MoveTo)
            take(e.points[0]);
    // A path with no points has the empty rectangle as its bounds.
    if (minX > maxX)
        return Rect{};
    return Rect::make(minX, minY, maxX - minX, maxY - minY);
}

} // namespace ombrix
