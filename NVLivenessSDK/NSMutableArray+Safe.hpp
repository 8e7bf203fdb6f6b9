#pragma once
// The guarded mutators through which the engine changes its mutable arrays. Each runs the
// array operation of the same meaning only when its arguments are present (non-null) and,
// for the operations by index or range, lie inside the array; otherwise it does nothing,
// silently, so that a missing image or a stale index never reaches the array.
//
//   nv_safeAddObject(images, image);               // ignored when image is null
//   nv_safeInsertObject(images, antiSpoofImage, 0);
//   nv_safeRemoveObjectAtIndex(timestamps, 0);     // ignored on an empty array
//
// The index-set insertion and replacement also refuse an index set that does not fit the
// array (or whose count differs from the objects'), so no call can reach the array with an
// index outside it.

#include "Platform/Foundation/IndexSet.hpp"
#include "Platform/Foundation/MutableArray.hpp"
#include "Platform/Foundation/Range.hpp"

#include <cstddef>
#include <memory>
#include <type_traits>

// Object arguments do not take part in deduction, so a shared_ptr to a derived class or a
// plain nullptr can be passed for an array of T.
template <class T>
using nv_object_t = std::shared_ptr<std::type_identity_t<T>>;

template <class T>
void nv_safeAddObject(ombrix::MutableArray<T>& array, const nv_object_t<T>& object)
{
    if (object) {
        array.addObject(object);
    }
}

template <class T>
void nv_safeAddObjectsFromArray(ombrix::MutableArray<T>& array, const ombrix::MutableArray<std::type_identity_t<T>>* objects)
{
    if (objects) {
        array.addObjectsFromArray(*objects);
    }
}

// Index below count inserts there; index equal to count appends.
template <class T>
void nv_safeInsertObject(ombrix::MutableArray<T>& array, const nv_object_t<T>& object, size_t index)
{
    if (!object) {
        return;
    }
    if (index < array.count()) {
        array.insertObject(object, index);
    } else if (index == array.count()) {
        array.addObject(object);
    }
}

// Inserts objects[k] at the k-th smallest index. Refused unless both are present, the counts
// match and every index lies below the array's count after the insertion.
template <class T>
void nv_safeInsertObjects(ombrix::MutableArray<T>& array, const ombrix::MutableArray<std::type_identity_t<T>>* objects,
                          const ombrix::IndexSet* indexes)
{
    if (!objects || !indexes || objects->count() != indexes->count()) {
        return;
    }
    if (!indexes->empty() && *indexes->lastIndex() >= array.count() + objects->count()) {
        return;
    }
    array.insertObjects(*objects, *indexes);
}

template <class T>
void nv_safeRemoveLastObject(ombrix::MutableArray<T>& array)
{
    if (array.count() > 0) {
        array.removeLastObject();
    }
}

// Removes the elements equal to `object` within `range`, when the range lies inside the array.
template <class T>
void nv_safeRemoveObject(ombrix::MutableArray<T>& array, const nv_object_t<T>& object, ombrix::Range range)
{
    if (object && range.fitsIn(array.count())) {
        array.removeObject(object, range);
    }
}

// Removes every element equal to `object`.
template <class T>
void nv_safeRemoveObject(ombrix::MutableArray<T>& array, const nv_object_t<T>& object)
{
    if (object && array.containsObject(object)) {
        array.removeObject(object);
    }
}

template <class T>
void nv_safeRemoveObjectAtIndex(ombrix::MutableArray<T>& array, size_t index)
{
    if (index < array.count()) {
        array.removeObjectAtIndex(index);
    }
}

// Removes the elements that are the very object given, within `range`.
template <class T>
void nv_safeRemoveObjectIdenticalTo(ombrix::MutableArray<T>& array, const nv_object_t<T>& object, ombrix::Range range)
{
    if (object && range.fitsIn(array.count())) {
        array.removeObjectIdenticalTo(object, range);
    }
}

// All or nothing: one index at or beyond count and no element is removed.
template <class T>
void nv_safeRemoveObjectsAtIndexes(ombrix::MutableArray<T>& array, const ombrix::IndexSet* indexes)
{
    if (!indexes) {
        return;
    }
    for (size_t index : *indexes) {
        if (index >= array.count()) {
            return;
        }
    }
    array.removeObjectsAtIndexes(*indexes);
}

template <class T>
void nv_safeReplaceObjectAtIndex(ombrix::MutableArray<T>& array, size_t index, const nv_object_t<T>& object)
{
    if (object && index < array.count()) {
        array.replaceObjectAtIndex(index, object);
    }
}

// Replaces the element at the k-th smallest index with objects[k]. Refused unless both are
// present, the counts match and every index lies below count.
template <class T>
void nv_safeReplaceObjectsAtIndexes(ombrix::MutableArray<T>& array, const ombrix::IndexSet* indexes,
                                    const ombrix::MutableArray<std::type_identity_t<T>>* objects)
{
    if (!indexes || !objects || indexes->count() != objects->count()) {
        return;
    }
    if (!indexes->empty() && *indexes->lastIndex() >= array.count()) {
        return;
    }
    array.replaceObjectsAtIndexes(*indexes, *objects);
}

// Subscript assignment: index below count replaces, index equal to count appends.
template <class T>
void nv_safeSetObject(ombrix::MutableArray<T>& array, const nv_object_t<T>& object, size_t index)
{
    if (object && index <= array.count()) {
        array.setObject(object, index);
    }
}
