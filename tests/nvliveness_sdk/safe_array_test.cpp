/*
 * Tests the nv_safe wrappers around MutableArray. A table of cases builds an array from a label
 * string, applies one wrapper call, and compares the labels read back afterwards. The result shows
 * whether the call changed the array or was refused and left it as it was. The helpers obj, array
 * and labels turn one-letter strings into arrays of shared Item objects and back. obj pools one
 * object per label, so value equality and object identity can be told apart. A second test covers
 * the plain accessors, copies, and the identity comparison used for element types without
 * operator==.
 */
#include "NVLivenessSDK/NSMutableArray+Safe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

using ombrix::IndexSet;
using ombrix::MakeRange;
using ombrix::MutableArray;

namespace {

// Elements are equal by value; "a" and "A" are equal but distinct objects.
struct Item {
    char label;
    int value;
    // Compares value only and ignores label. obj gives 'A' the value of 'a', so those two compare
    // equal while being distinct objects, which the equal-versus-identical removal cases depend
    // on.
    bool operator==(const Item& other) const { return value == other.value; }
};
using ItemPtr = std::shared_ptr<Item>;
using Array = MutableArray<Item>;

// One shared object per label, so the same label is the very same object.
ItemPtr obj(char label)
{
    // A function-local static, so the pool lasts for the whole test run and every call with the
    // same label returns the same pointer. That is what lets checks such as
    // EXPECT_EQ(a.firstObject(), obj('a')) compare identity.
    static std::map<char, ItemPtr> pool;
    auto& item = pool[label];
    if (!item) {
        // The value field holds a character code. 'A' takes the code of 'a' and every other label
        // keeps its own, so obj('A')->value equals obj('a')->value while obj('b') differs from
        // both.
        item = std::make_shared<Item>(Item{label, label == 'A' ? 'a' : label});
    }
    return item;
}

// Adds the pooled object for each character in order, so array("aAa") holds the 'a' object twice
// with the 'A' object between them.
Array array(const std::string& labels)
{
    Array out;
    for (char c : labels) {
        out.addObject(obj(c));
    }
    return out;
}

// Reading labels back shows both the order and which object, not just which value, sits in each
// slot.
std::string labels(const Array& a)
{
    std::string out;
    for (const auto& item : a) {
        out.push_back(item->label);
    }
    return out;
}

// A null shared pointer used as nil, to check that a wrapper given no object leaves the array
// untouched.
const ItemPtr nil;
// The largest size_t, used as an index past any count and as a range length whose end wraps
// around.
constexpr size_t kMax = SIZE_MAX;

} // namespace

TEST(SafeArray, MutatorsRunOnlyOnValidArguments)
{
    struct Case {
        const char* name;
        std::string before;
        std::function<void(Array&)> call;
        std::string after;
    };
    // Built once and captured by reference, so the lambdas that insert, add or replace from
    // another array read the same source arrays in every case.
    const Array xy = array("xy");
    const Array x = array("x");
    // Indexes in an insert set refer to the enlarged array. Inserting {0,2} from xy into "ab" puts
    // x at 0 and y at 2 of the four-element result, giving "xayb"; {3,4} reaches index 4, past
    // that result, and leaves "ab". MakeRange(1, 2) on "aA" covers indexes 1 and 2, past a count
    // of 2, so nothing is removed. On "aAa" the identical-removal drops both 'a' objects and keeps
    // the equal-valued 'A'.
    const Case cases[] = {
        {"add", "ab", [](Array& a) { nv_safeAddObject(a, obj('c')); }, "abc"},
        {"add nil", "ab", [](Array& a) { nv_safeAddObject(a, nil); }, "ab"},
        {"add from array", "ab", [&](Array& a) { nv_safeAddObjectsFromArray(a, &xy); }, "abxy"},
        {"add from itself", "ab", [](Array& a) { nv_safeAddObjectsFromArray(a, &a); }, "abab"},
        {"add from nil array", "ab", [](Array& a) { nv_safeAddObjectsFromArray<Item>(a, nullptr); }, "ab"},

        {"insert at 0 of empty appends", "", [](Array& a) { nv_safeInsertObject(a, obj('x'), 0); }, "x"},
        {"insert inside", "ab", [](Array& a) { nv_safeInsertObject(a, obj('x'), 1); }, "axb"},
        {"insert at count appends", "ab", [](Array& a) { nv_safeInsertObject(a, obj('x'), 2); }, "abx"},
        {"insert past count", "ab", [](Array& a) { nv_safeInsertObject(a, obj('x'), 3); }, "ab"},
        {"insert at max", "ab", [](Array& a) { nv_safeInsertObject(a, obj('x'), kMax); }, "ab"},
        {"insert nil", "ab", [](Array& a) { nv_safeInsertObject(a, nil, 0); }, "ab"},

        {"insert set", "ab", [&](Array& a) { IndexSet s{0, 2}; nv_safeInsertObjects(a, &xy, &s); }, "xayb"},
        {"insert set up to the new end", "ab", [&](Array& a) { IndexSet s{2, 3}; nv_safeInsertObjects(a, &xy, &s); }, "abxy"},
        {"insert set past the new end", "ab", [&](Array& a) { IndexSet s{3, 4}; nv_safeInsertObjects(a, &xy, &s); }, "ab"},
        {"insert set count mismatch", "ab", [&](Array& a) { IndexSet s{0, 1}; nv_safeInsertObjects(a, &x, &s); }, "ab"},
        {"insert set nil set", "ab", [&](Array& a) { nv_safeInsertObjects<Item>(a, &xy, nullptr); }, "ab"},
        {"insert set nil objects", "ab", [&](Array& a) { IndexSet s{0, 1}; nv_safeInsertObjects<Item>(a, nullptr, &s); }, "ab"},

        {"remove last", "abc", [](Array& a) { nv_safeRemoveLastObject(a); }, "ab"},
        {"remove last of empty", "", [](Array& a) { nv_safeRemoveLastObject(a); }, ""},

        {"remove equal in range", "aAa", [](Array& a) { nv_safeRemoveObject(a, obj('a'), MakeRange(1, 2)); }, "a"},
        {"remove equal, range past count", "aA", [](Array& a) { nv_safeRemoveObject(a, obj('a'), MakeRange(1, 2)); }, "aA"},
        {"remove equal, range wraps", "aAa", [](Array& a) { nv_safeRemoveObject(a, obj('a'), MakeRange(1, kMax)); }, "aAa"},
        {"remove equal nil in range", "aAa", [](Array& a) { nv_safeRemoveObject(a, nil, MakeRange(0, 3)); }, "aAa"},

        {"remove identical in range", "aAa", [](Array& a) { nv_safeRemoveObjectIdenticalTo(a, obj('a'), MakeRange(0, 3)); }, "A"},
        {"remove identical in part", "aAa", [](Array& a) { nv_safeRemoveObjectIdenticalTo(a, obj('a'), MakeRange(1, 2)); }, "aA"},
        {"remove identical, range wraps", "aAa", [](Array& a) { nv_safeRemoveObjectIdenticalTo(a, obj('a'), MakeRange(kMax, 2)); }, "aAa"},
        {"remove identical nil", "aAa", [](Array& a) { nv_safeRemoveObjectIdenticalTo(a, nil, MakeRange(0, 3)); }, "aAa"},

        {"remove at index", "abc", [](Array& a) { nv_safeRemoveObjectAtIndex(a, 1); }, "ac"},
        {"remove at count", "abc", [](Array& a) { nv_safeRemoveObjectAtIndex(a, 3); }, "abc"},
        {"remove at 0 of empty", "", [](Array& a) { nv_safeRemoveObjectAtIndex(a, 0); }, ""},

        {"remove set", "abc", [](Array& a) { IndexSet s{0, 2}; nv_safeRemoveObjectsAtIndexes(a, &s); }, "b"},
        {"remove set with one index outside", "abc", [](Array& a) { IndexSet s{0, 5}; nv_safeRemoveObjectsAtIndexes(a, &s); }, "abc"},
        {"remove set from empty", "", [](Array& a) { IndexSet s{0}; nv_safeRemoveObjectsAtIndexes(a, &s); }, ""},
        {"remove empty set", "abc", [](Array& a) { IndexSet s; nv_safeRemoveObjectsAtIndexes(a, &s); }, "abc"},
        {"remove nil set", "abc", [](Array& a) { nv_safeRemoveObjectsAtIndexes<Item>(a, nullptr); }, "abc"},

        {"replace", "abc", [](Array& a) { nv_safeReplaceObjectAtIndex(a, 1, obj('x')); }, "axc"},
        {"replace at count", "abc", [](Array& a) { nv_safeReplaceObjectAtIndex(a, 3, obj('x')); }, "abc"},
        {"replace with nil", "abc", [](Array& a) { nv_safeReplaceObjectAtIndex(a, 1, nil); }, "abc"},

        {"replace set", "abc", [&](Array& a) { IndexSet s{0, 2}; nv_safeReplaceObjectsAtIndexes(a, &s, &xy); }, "xby"},
        {"replace set with index at count", "abc", [&](Array& a) { IndexSet s{0, 3}; nv_safeReplaceObjectsAtIndexes(a, &s, &xy); }, "abc"},
        {"replace set count mismatch", "abc", [&](Array& a) { IndexSet s{0}; nv_safeReplaceObjectsAtIndexes(a, &s, &xy); }, "abc"},
        {"replace set nil objects", "abc", [&](Array& a) { IndexSet s{0}; nv_safeReplaceObjectsAtIndexes<Item>(a, &s, nullptr); }, "abc"},
        {"replace nil set", "abc", [&](Array& a) { nv_safeReplaceObjectsAtIndexes<Item>(a, nullptr, &xy); }, "abc"},

        {"set inside", "ab", [](Array& a) { nv_safeSetObject(a, obj('x'), 1); }, "ax"},
        {"set at count appends", "ab", [](Array& a) { nv_safeSetObject(a, obj('x'), 2); }, "abx"},
        {"set past count", "ab", [](Array& a) { nv_safeSetObject(a, obj('x'), 3); }, "ab"},
        {"set nil", "ab", [](Array& a) { nv_safeSetObject(a, nil, 0); }, "ab"},

        {"remove every equal", "aAba", [](Array& a) { nv_safeRemoveObject(a, obj('A')); }, "b"},
        {"remove absent", "ab", [](Array& a) { nv_safeRemoveObject(a, obj('x')); }, "ab"},
        {"remove nil", "ab", [](Array& a) { nv_safeRemoveObject(a, nil); }, "ab"},
    };
    // Each case starts from a fresh array built from before, so one row's mutation cannot carry
    // into the next; the streamed name identifies the failing row.
    for (const auto& c : cases) {
        Array a = array(c.before);
        c.call(a);
        EXPECT_EQ(labels(a), c.after) << c.name;
    }
}

TEST(SafeArray, PlatformArrayBasics)
{
    // A new array is empty, and first and last answer nullptr instead of failing.
    Array a;
    EXPECT_EQ(a.firstObject(), nullptr);
    EXPECT_EQ(a.lastObject(), nullptr);
    nv_safeAddObject(a, obj('a'));
    nv_safeAddObject(a, obj('b'));
    EXPECT_EQ(a.firstObject(), obj('a'));
    EXPECT_EQ(a.lastObject(), obj('b'));
    EXPECT_TRUE(a.containsObject(obj('A'))); // equal by value
    EXPECT_FALSE(a.containsObject(obj('x')));

    // The copy does not follow later changes.
    const auto snapshot = a.copy();
    // Clearing the original after copying checks that the snapshot keeps its own list: both
    // elements remain, and slot 0 is still the pooled 'a' object.
    a.removeAllObjects();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot[0], obj('a'));
    EXPECT_EQ(a.count(), 0u);

    // Without ==, equal means the very same object.
    struct Plain {
        int value;
    };
    // Plain has no operator==, so containment and removal compare pointers. A fresh Plain{1} with
    // the same value is neither found nor removed, and the count stays 1.
    MutableArray<Plain> plain;
    auto first = std::make_shared<Plain>(Plain{1});
    plain.addObject(first);
    EXPECT_TRUE(plain.containsObject(first));
    EXPECT_FALSE(plain.containsObject(std::make_shared<Plain>(Plain{1})));
    nv_safeRemoveObject(plain, std::make_shared<Plain>(Plain{1}));
    EXPECT_EQ(plain.count(), 1u);
}
