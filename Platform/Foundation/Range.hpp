#pragma once
// Range: a run of positions in a collection, from `location`, `length` positions long.

#include <cstddef>

namespace ombrix {

struct Range {
    size_t location = 0;
    size_t length = 0;

    // One past the last position. Wraps around for a range that overflows; use fitsIn() to
    // check a range against a count.
    size_t end() const { return location + length; }

    // Whether every position lies below `count`, without the sum wrapping around.
    bool fitsIn(size_t count) const { return location <= count && length <= count - location; }

    bool contains(size_t index) const { return index >= location && index - location < length; }

    friend bool operator==(const Range&, const Range&) = default;
};

inline Range MakeRange(size_t location, size_t length)
{
    return Range{location, length};
}

} // namespace ombrix
