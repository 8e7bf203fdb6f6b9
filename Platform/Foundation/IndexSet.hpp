/*
 * A sorted set of size_t positions kept in a std::set, which gives uniqueness and ascending
 * iteration; ranges are expanded into their individual positions, and the first and last index are
 * read from the set's two ends.
 */
#pragma once
// IndexSet: a set of positions, unique and visited in ascending order.
//
//   IndexSet indexes{0, 5};
//   indexes.addIndexesInRange(MakeRange(8, 2));   // 0, 5, 8, 9
//   for (size_t index : indexes) { ... }

#include "Platform/Foundation/Range.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <set>

namespace ombrix {

class IndexSet {
public:
    using const_iterator = std::set<size_t>::const_iterator;

    IndexSet() = default;
    IndexSet(std::initializer_list<size_t> indexes) : indexes_(indexes) {}
    explicit IndexSet(Range range) { addIndexesInRange(range); }

    void addIndex(size_t index) { indexes_.insert(index); }
    void addIndexesInRange(Range range)
    {
        // Inserts location through location+length-1, so a zero length adds nothing and positions
        // already present stay as they are; for example, {0, 5} plus the range at 4 with length 3
        // gives 0, 4, 5, 6.
        for (size_t k = 0; k < range.length; ++k) {
            indexes_.insert(range.location + k);
        }
    }
    void removeIndex(size_t index) { indexes_.erase(index); }
    void removeAllIndexes() { indexes_.clear(); }

    size_t count() const { return indexes_.size(); }
    bool empty() const { return indexes_.empty(); }
    bool containsIndex(size_t index) const { return indexes_.count(index) != 0; }
    // The smallest and largest index; nullopt for an empty set.
    std::optional<size_t> firstIndex() const
    {
        return indexes_.empty() ? std::nullopt : std::optional<size_t>(*indexes_.begin());
    }
    std::optional<size_t> lastIndex() const
    {
        return indexes_.empty() ? std::nullopt : std::optional<size_t>(*indexes_.rbegin());
    }

    const_iterator begin() const { return indexes_.begin(); }
    const_iterator end() const { return indexes_.end(); }

    // Two sets are equal when they hold the same positions, compared through the underlying
    // std::set.
    friend bool operator==(const IndexSet&, const IndexSet&) = default;

private:
    std::set<size_t> indexes_;
};

} // namespace ombrix
