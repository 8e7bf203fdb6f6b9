#pragma once
// ViewTree: the one "something changed" signal of the whole user-interface tree. Every change of
// a view, layer, window or controller placement that could alter a picture (a frame, a colour, a
// text, a subview added, an animation added or ended) bumps one generation number. A window host
// or renderer compares the number with the one it last drew and draws again when it moved; it
// may also register an observer to be told at once (to schedule a redraw, never to draw inside
// the call).
//
//   uint64_t drawn = ViewTree::generation();
//   ...
//   if (ViewTree::generation() != drawn) redraw();
//
//   auto id = ViewTree::addObserver([&] { scheduleIdleRedraw(); });   // runs on the mutating thread
//   ViewTree::removeObserver(id);
//
// The tree itself belongs to the main thread; generation() may be read from any thread.

#include <cstdint>
#include <functional>

namespace ombrix {

class ViewTree {
public:
    static std::uint64_t generation();
    // Bumps the generation and tells the observers.
    static void noteChanged();

    using ObserverId = std::uint64_t;
    // `changed` runs synchronously after each bump, on the thread that changed the tree (the main
    // thread); it must be quick and must not add or remove observers.
    static ObserverId addObserver(std::function<void()> changed);
    static void removeObserver(ObserverId id);
};

} // namespace ombrix
