#pragma once
// MutableArray: the platform's ordered, growable array of shared objects.
//
//   MutableArray<Image> images;
//   images.addObject(image);
//   images.insertObject(first, 0);
//   for (const auto& image : images) { ... }
//   std::vector<std::shared_ptr<Image>> snapshot = images.copy();
//
// Elements are never null: a null pointer stands for nil, which the platform array does not
// hold. "Equal" compares the pointed-to objects with == where T has it, otherwise it means
// the very same object. As on the platform, the operations expect valid arguments (present
// objects, indexes and ranges inside the array) and only assert them in debug builds; code
// that cannot vouch for its arguments goes through the guarded nv_safe mutators.
// One thread at a time.

#include "Platform/Foundation/IndexSet.hpp"
#include "Platform/Foundation/Range.hpp"

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ombrix {

template <class T>
class MutableArray {
public:
    using Object = std::shared_ptr<T>;
    using const_iterator = typename std::vector<Object>::const_iterator;

    MutableArray() = default;
    explicit MutableArray(std::vector<Object> objects) : objects_(std::move(objects))
    {
        assert(std::none_of(objects_.begin(), objects_.end(), [](const Object& o) { return o == nullptr; }));
    }

    size_t count() const { return objects_.size(); }

    const Object& objectAtIndex(size_t index) const
    {
        assert(index < objects_.size());
        return objects_[index];
    }
    // Null when empty.
    Object firstObject() const { return objects_.empty() ? nullptr : objects_.front(); }
    Object lastObject() const { return objects_.empty() ? nullptr : objects_.back(); }

    // Whether an element is equal to `object`.
    bool containsObject(const Object& object) const
    {
        assert(object);
        return std::any_of(objects_.begin(), objects_.end(), [&](const Object& o) { return isEqual(o, object); });
    }

    void addObject(Object object)
    {
        assert(object);
        objects_.push_back(std::move(object));
    }

    void addObjectsFromArray(const MutableArray& other)
    {
        // Copy first: `other` may be this array.
        std::vector<Object> added = other.objects_;
        objects_.insert(objects_.end(), added.begin(), added.end());
    }

    // index at most count; count appends.
    void insertObject(Object object, size_t index)
    {
        assert(object && index <= objects_.size());
        objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
    }

    // Inserts objects[k] at the k-th smallest index, in ascending order, each after the
    // insertions before it: every index lies below the final count, and the counts match.
    void insertObjects(const MutableArray& objects, const IndexSet& indexes)
    {
        assert(objects.count() == indexes.count());
        assert(indexes.empty() || *indexes.lastIndex() < objects_.size() + objects.count());
        std::vector<Object> inserted = objects.objects_;
        size_t k = 0;
        for (size_t index : indexes) {
            objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), inserted[k++]);
        }
    }

    void removeLastObject()
    {
        assert(!objects_.empty());
        objects_.pop_back();
    }

    void removeObjectAtIndex(size_t index)
    {
        assert(index < objects_.size());
        objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void removeObjectsAtIndexes(const IndexSet& indexes)
    {
        assert(indexes.empty() || *indexes.lastIndex() < objects_.size());
        size_t removed = 0;
        for (size_t index : indexes) {
            objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index - removed));
            ++removed;
        }
    }

    // Every element equal to `object`.
    void removeObject(const Object& object)
    {
        assert(object);
        std::erase_if(objects_, [&](const Object& o) { return isEqual(o, object); });
    }

    // Every element within `range` that is equal to (identical to) `object`.
    void removeObject(const Object& object, Range range)
    {
        assert(object);
        removeInRange(range, [&](const Object& o) { return isEqual(o, object); });
    }
    void removeObjectIdenticalTo(const Object& object, Range range)
    {
        assert(object);
        removeInRange(range, [&](const Object& o) { return o == object; });
    }

    void removeAllObjects() { objects_.clear(); }

    void replaceObjectAtIndex(size_t index, Object object)
    {
        assert(object && index < objects_.size());
        objects_[index] = std::move(object);
    }

    // Replaces the element at the k-th smallest index with objects[k].
    void replaceObjectsAtIndexes(const IndexSet& indexes, const MutableArray& objects)
    {
        assert(objects.count() == indexes.count());
        assert(indexes.empty() || *indexes.lastIndex() < objects_.size());
        std::vector<Object> replacements = objects.objects_;
        size_t k = 0;
        for (size_t index : indexes) {
            objects_[index] = replacements[k++];
        }
    }

    // Subscript assignment: replaces the element at `index`, or appends when index is count.
    void setObject(Object object, size_t index)
    {
        assert(object && index <= objects_.size());
        if (index == objects_.size()) {
            objects_.push_back(std::move(object));
        } else {
            objects_[index] = std::move(object);
        }
    }

    // The immutable copy: the same objects, in order.
    std::vector<Object> copy() const { return objects_; }

    const_iterator begin() const { return objects_.begin(); }
    const_iterator end() const { return objects_.end(); }

private:
    static bool isEqual(const Object& a, const Object& b)
    {
        if (a == b) {
            return true;
        }
        if constexpr (std::equality_comparable<T>) {
            return *a == *b;
        } else {
            return false;
        }
    }

    template <class Matches>
    void removeInRange(Range range, Matches matches)
    {
        assert(range.fitsIn(objects_.size()));
        const auto first = objects_.begin() + static_cast<std::ptrdiff_t>(range.location);
        const auto last = first + static_cast<std::ptrdiff_t>(range.length);
        objects_.erase(std::remove_if(first, last, matches), last);
    }

    std::vector<Object> objects_;
};

} // namespace ombrix
