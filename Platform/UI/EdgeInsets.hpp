#pragma once
// EdgeInsets: distances inside the four edges of a rectangle, in points (negative values reach
// outside). Used for a button's content, title and image placement.
//
//   Rect inner = EdgeInsets{0, -s, 0, 0}.inset(button->bounds());   // image moved s points left

#include "Platform/Graphics/Geometry.hpp"

namespace ombrix {

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;

    Rect inset(const Rect& r) const
    {
        return Rect{{r.origin.x + left, r.origin.y + top},
                    {r.size.width - left - right, r.size.height - top - bottom}};
    }
};

} // namespace ombrix
