#include "Platform/UI/WindowHost.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Layer.hpp"
#include "Platform/UI/Renderer.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/View.hpp"
#include "Platform/UI/ViewTree.hpp"
#include "Platform/UI/Window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

namespace ombrix {


namespace {

// A native widget shown in the host, with the drawn layer that lies right above it: that layer
// paints the views that come after the widget in the tree's painter's order (up to the next shown
// widget) and takes clicks only where the tree's hit test finds one of those views.
struct Placed {
    WindowHost::State* state = nullptr;
    GtkWidget* widget = nullptr; // referenced while placed
    GtkWidget* layer = nullptr;  // the drawn layer above it, a child of the overlay
    std::weak_ptr<View> view;
    std::weak_ptr<View> until; // the next shown widget's view: the layer draws up to it
    GdkRectangle rect{0, 0, 1, 1};
    cairo_region_t* input = nullptr; // where the layer takes clicks, in window pixels
    bool everShown = false;
    // Scrolls told to the view that the widget may still hand back, oldest first. A widget that
    // does nothing with a scroll lets it go on to its parent; the web engine does so later, by
    // sending the very event through the widget again.
    struct Told {
        std::uint64_t id;
        guint32 time;
        GdkScrollDirection direction;
        double rootX, rootY, deltaX, deltaY;
        bool operator==(const GdkEventScroll& e) const
        {
            return time == e.time && direction == e.direction && rootX == e.x_root && rootY == e.y_root &&
                   deltaX == e.delta_x && deltaY == e.delta_y;
        }
    };
    std::vector<Told> told;
};

} // namespace

struct WindowHost::State {
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* area = nullptr; // the drawing below the first native widget
    ViewTree::ObserverId observer = 0;
    guint tickId = 0;
    guint syncSource = 0;
    std::uint64_t frames = 0;
    std::uint64_t clicks = 0;
    std::uint64_t taps = 0;
    bool pressed = false;
    // Native widgets in the overlay, in the tree's painter's order.
    std::vector<std::unique_ptr<Placed>> placed;
    // The view of the first shown native widget: the drawing below stops there.
    std::weak_ptr<View> firstCut;
    // Widgets taken from the offscreen window their view keeps them in while no host shows them,
    // with that window (referenced): they go back to it when they leave the host.
    std::vector<std::pair<GtkWidget*, GtkWidget*>> borrowed;
    std::function<void()> closeHandler;
    // The placed widget that last held the keyboard: when a screen over it took the keyboard
    // away (the widget hidden under it) and left, the keyboard goes back to it.
    GtkWidget* keyboardWidget = nullptr;
    std::uint64_t scrolls = 0; // numbers the scrolls told to views
};

namespace {

int toPixels(double points) { return std::isfinite(points) ? static_cast<int>(std::lround(points)) : 0; }

void collectNativeViews(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out)
{
    if (view->nativeWidget()) {
        out.push_back(view);
        return; // nothing below a native widget is drawn
    }
    for (const auto& sub : view->subviews())
        collectNativeViews(sub, out);
}

// An opaque view (or one inside it) that covers `frame` (window coordinates) entirely.
bool coversFrame(const std::shared_ptr<View>& view, const Rect& frame)
{
    if (view->isHidden() || view->alpha() < 1.0)
        return false;
    const Rect cover = view->convertRectToView(view->bounds(), nullptr);
    const auto& colour = view->backgroundColor();
    if (colour && colour->alpha() >= 1.0 && cover.origin.x <= frame.origin.x && cover.origin.y <= frame.origin.y &&
        cover.origin.x + cover.size.width >= frame.origin.x + frame.size.width &&
        cover.origin.y + cover.size.height >= frame.origin.y + frame.size.height)
        return true;
    for (const auto& sub : view->subviews())
        if (coversFrame(sub, frame))
            return true;
    return false;
}

// A widget whose screen lies under a presented one (a later subview of the window with an opaque
// view covering the widget's frame) cannot be seen: it is hidden while it is covered, which spares
// the engine drawing a page nobody sees.
bool coveredByLaterScreen(const View& view, const Rect& frame, const std::shared_ptr<Window>& window)
{
    const View* screen = &view;
    while (screen->superview() && screen->superview().get() != window.get())
        screen = screen->superview().get();
    if (!screen->superview())
        return false;
    const auto& screens = window->subviews();
    auto it = std::find_if(screens.begin(), screens.end(), [&](const auto& v) { return v.get() == screen; });
    if (it == screens.end())
        return false;
    // Only the part of the widget inside the window can be seen.
    const Rect bounds = window->bounds();
    const double left = std::max(frame.origin.x, bounds.origin.x), top = std::max(frame.origin.y, bounds.origin.y);
    const double right = std::min(frame.origin.x + frame.size.width, bounds.origin.x + bounds.size.width);
    const double bottom = std::min(frame.origin.y + frame.size.height, bounds.origin.y + bounds.size.height);
    const Rect seen{{left, top}, {std::max(0.0, right - left), std::max(0.0, bottom - top)}};
    for (++it; it != screens.end(); ++it)
        if (coversFrame(*it, seen))
            return true;
    return false;
}

Rect intersection(const Rect& a, const Rect& b)
{
    const double left = std::max(a.origin.x, b.origin.x), top = std::max(a.origin.y, b.origin.y);
    const double right = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double bottom = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return Rect{{left, top}, {std::max(0.0, right - left), std::max(0.0, bottom - top)}};
}

// Walks the tree in painter's order and adds, to the region of the drawn layer each view is
// painted in, the part of the window where a click goes to the tree: the area where the tree's
// hit test can stop at a view drawn after a shown widget (its bounds within every ancestor's,
// skipping views that are hidden, nearly transparent or not interactive together with their
// subviews, as the hit test does), when that view is seen: it or a view inside it draws something
// (Renderer::drawsOwnLook, or a native widget of its own). A view that draws nothing anywhere (a
// clear control, an empty container) leaves its area to the widget below. `segment` counts the
// shown widgets passed so far; regions[k] belongs to the layer above the k-th shown widget (the
// drawing below them takes everything else). Returns whether anything of the view is seen.
bool collectHitAreas(const std::shared_ptr<View>& view, const Rect& clip, bool hittable,
                     const std::vector<const View*>& cuts, size_t& segment, std::vector<cairo_region_t*>& regions)
{
    if (view->nativeWidget()) {
        auto it = std::find(cuts.begin(), cuts.end(), view.get());
        if (it != cuts.end())
            segment = static_cast<size_t>(it - cuts.begin()) + 1;
        return !view->isHidden();
    }
    if (view->isHidden() || view->alpha() < 0.01)
        return false; // neither drawn nor hit, subviews included
    const size_t paintedIn = segment;
    const Rect area = intersection(view->convertRectToView(view->bounds(), nullptr), clip);
    hittable = hittable && view->isUserInteractionEnabled();
    bool seen = Renderer::drawsOwnLook(*view->layer());
    for (const auto& sub : view->subviews())
        seen = collectHitAreas(sub, area, hittable, cuts, segment, regions) || seen;
    if (hittable && seen && paintedIn > 0 && area.size.width > 0 && area.size.height > 0) {
        // Whole pixels that the area touches.
        const int x0 = static_cast<int>(std::floor(area.origin.x)), y0 = static_cast<int>(std::floor(area.origin.y));
        const int x1 = static_cast<int>(std::ceil(area.origin.x + area.size.width));
        const int y1 = static_cast<int>(std::ceil(area.origin.y + area.size.height));
        const cairo_rectangle_int_t r{x0, y0, x1 - x0, y1 - y0};
        cairo_region_union_rectangle(regions[paintedIn - 1], &r);
    }
    return seen;
}

// Gives a borrowed widget (out of the host already) back to the offscreen window it came from.
void returnBorrowed(WindowHost::State& s, GtkWidget* widget)
{
    auto it = std::find_if(s.borrowed.begin(), s.borrowed.end(), [&](const auto& b) { return b.first == widget; });
    if (it == s.borrowed.end())
        return;
    GtkWidget* home = it->second;
    if (!gtk_widget_get_parent(widget) && !gtk_bin_get_child(GTK_BIN(home))) {
        gtk_container_add(GTK_CONTAINER(home), widget);
        gtk_widget_show(widget);
    }
    g_object_unref(home);
    s.borrowed.erase(it);
}

void applyInputShape(Placed& p)
{
    if (GdkWindow* w = gtk_widget_get_window(p.layer); w && gtk_widget_get_realized(p.layer))
        gdk_window_input_shape_combine_region(w, p.input, 0, 0);
}

void onLayerRealize(GtkWidget*, gpointer data) { applyInputShape(*static_cast<Placed*>(data)); }

gboolean onLayerDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    auto* p = static_cast<Placed*>(data);
    auto key = Application::sharedApplication().keyWindow();
    auto from = p->view.lock();
    if (key && from) {
        auto until = p->until.lock();
        Renderer::drawRange(cr, *key->layer(), from->layer().get(), until ? until->layer().get() : nullptr);
    }
    return TRUE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data);

// A point of the screen (root coordinates) in the host window's coordinates.
Point windowPoint(const WindowHost::State& s, double rootX, double rootY)
{
    gint ox = 0, oy = 0;
    if (GdkWindow* w = gtk_widget_get_window(s.window))
        gdk_window_get_origin(w, &ox, &oy);
    return Point{rootX - ox, rootY - oy};
}

// A scroll on a placed widget: its view hears of it first, then the widget scrolls. The widget
// handing the same event back is not another scroll.
gboolean onWidgetScroll(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    auto* p = static_cast<Placed*>(data);
    auto view = p->view.lock();
    if (!view || std::find(p->told.begin(), p->told.end(), *event) != p->told.end())
        return FALSE;
    double dx = 0, dy = 0;
    switch (event->direction) {
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    case GDK_SCROLL_LEFT: dx = -1; break;
    case GDK_SCROLL_RIGHT: dx = 1; break;
    case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy); break;
    }
    // With Shift the wheel scrolls sideways, as the engine (and every GTK scroller) does with it.
    if (event->state & GDK_SHIFT_MASK)
        std::swap(dx, dy);
    View::NativeScroll scroll;
    scroll.id = ++p->state->scrolls;
    scroll.point = view->convertPointFromView(windowPoint(*p->state, event->x_root, event->y_root), nullptr);
    scroll.deltaX = dx;
    scroll.deltaY = dy;
    scroll.withModifier = (event->state & gtk_accelerator_get_default_mod_mask()) != 0;
    // A widget answers within moments; a few dozen scrolls are plenty to wait for.
    constexpr size_t kToldKept = 64;
    if (p->told.size() >= kToldKept)
        p->told.erase(p->told.begin());
    p->told.push_back({scroll.id, event->time, event->direction, event->x_root, event->y_root, event->delta_x, event->delta_y});
    view->nativeWidgetScrolled(scroll);
    return FALSE;
}

// The widget did nothing with a scroll: it goes on to the widget's parent, and the view hears of it.
gboolean onWidgetScrollNotTaken(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    auto* p = static_cast<Placed*>(data);
    auto told = std::find(p->told.begin(), p->told.end(), *event);
    if (told == p->told.end())
        return FALSE;
    const std::uint64_t id = told->id;
    p->told.erase(p->told.begin(), told + 1);
    if (auto view = p->view.lock())
        view->nativeWidgetScrollNotTaken(id);
    return FALSE;
}

void removePlaced(WindowHost::State& s, Placed& p)
{
    if (s.keyboardWidget == p.widget)
        s.keyboardWidget = nullptr;
    g_signal_handlers_disconnect_by_data(p.widget, &p);
    if (gtk_widget_get_parent(p.widget) == s.overlay)
        gtk_container_remove(GTK_CONTAINER(s.overlay), p.widget);
    returnBorrowed(s, p.widget);
    g_object_unref(p.widget);
    gtk_widget_destroy(p.layer);
    g_object_unref(p.layer);
    cairo_region_destroy(p.input);
}

// The placed widget that holds the keyboard's focus (the focus lies in it), or null.
GtkWidget* placedWithFocus(const WindowHost::State& s)
{
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(s.window));
    if (!focus)
        return nullptr;
    for (const auto& p : s.placed)
        if (p && (focus == p->widget || gtk_widget_is_ancestor(focus, p->widget)))
            return p->widget;
    return nullptr;
}

// Where the keyboard goes while nothing of ours holds it (the drawings never take it, so the focus
// is empty after a screen took it away, and before any widget had it): back to the widget that
// last had it once that is shown again, as a desktop dialog gives the focus back when it closes;
// else to a widget shown for the first time (a page just opened gets the keys, as a browser's
// does). A widget that never had it and is shown again is not given it.
void placeKeyboard(WindowHost::State& s, GtkWidget* firstShown)
{
    if (gtk_window_get_focus(GTK_WINDOW(s.window)))
        return;
    if (s.keyboardWidget && gtk_widget_get_visible(s.keyboardWidget) && gtk_widget_get_parent(s.keyboardWidget) == s.overlay)
        gtk_widget_grab_focus(s.keyboardWidget);
    else if (firstShown)
        gtk_widget_grab_focus(firstShown);
}

// Puts the key window's native widgets at their views' frames, each with its drawn layer above
// it, in the tree's painter's order; takes out those that left it; gives each drawn layer the
// part of the painter's order it draws and the region where it takes clicks; gives the keyboard
// back to the widget that had it when the screen that hid it has gone.
void syncNativeWidgets(WindowHost::State& s)
{
    // Noted before any widget is hidden: hiding the focused one takes the focus from the window.
    if (gtk_window_get_focus(GTK_WINDOW(s.window)))
        s.keyboardWidget = placedWithFocus(s);
    std::vector<std::shared_ptr<View>> views;
    auto key = Application::sharedApplication().keyWindow();
    if (key)
        collectNativeViews(key, views);
    std::vector<GtkWidget*> before;
    for (const auto& p : s.placed)
        before.push_back(p->widget);
    std::vector<std::unique_ptr<Placed>> ordered;
    GtkWidget* firstShown = nullptr; // the topmost widget shown for the first time
    for (const auto& view : views) {
        auto* widget = static_cast<GtkWidget*>(view->nativeWidget());
        if (!GTK_IS_WIDGET(widget))
            continue;
        auto it = std::find_if(s.placed.begin(), s.placed.end(), [&](const auto& p) { return p && p->widget == widget; });
        std::unique_ptr<Placed> p;
        if (it != s.placed.end()) {
            p = std::move(*it);
        } else {
            GtkWidget* parent = gtk_widget_get_parent(widget);
            // A widget shown elsewhere is not taken from its container; one parked in an
            // offscreen window (a web view not yet shown) is borrowed from it.
            if (parent && !GTK_IS_OFFSCREEN_WINDOW(parent))
                continue;
            p = std::make_unique<Placed>();
            p->state = &s;
            p->widget = widget;
            g_object_ref(widget);
            if (parent) {
                g_object_ref(parent);
                s.borrowed.emplace_back(widget, parent);
                gtk_container_remove(GTK_CONTAINER(parent), widget);
            }
            gtk_overlay_add_overlay(GTK_OVERLAY(s.overlay), widget);
            gtk_widget_add_events(widget, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
            g_signal_connect(widget, "scroll-event", G_CALLBACK(onWidgetScroll), p.get());
            g_signal_connect_after(widget, "scroll-event", G_CALLBACK(onWidgetScrollNotTaken), p.get());
            p->layer = gtk_drawing_area_new();
            g_object_ref_sink(p->layer);
            gtk_widget_add_events(p->layer, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
            p->input = cairo_region_create();
            g_signal_connect(p->layer, "draw", G_CALLBACK(onLayerDraw), p.get());
            g_signal_connect(p->layer, "realize", G_CALLBACK(onLayerRealize), p.get());
            g_signal_connect(p->layer, "button-press-event", G_CALLBACK(onButtonPress), &s);
            g_signal_connect(p->layer, "button-release-event", G_CALLBACK(onButtonRelease), &s);
            gtk_overlay_add_overlay(GTK_OVERLAY(s.overlay), p->layer);
            // The layer's own window takes the clicks of its input shape; the rest falls through.
            gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(s.overlay), p->layer, TRUE);
        }
        p->view = view;
        const Rect frame = view->convertRectToView(view->bounds(), nullptr);
        const GdkRectangle rect{toPixels(frame.origin.x), toPixels(frame.origin.y), std::max(toPixels(frame.size.width), 1),
                                std::max(toPixels(frame.size.height), 1)};
        gtk_widget_set_size_request(widget, rect.width, rect.height);
        if (rect.x != p->rect.x || rect.y != p->rect.y || rect.width != p->rect.width || rect.height != p->rect.height) {
            p->rect = rect;
            gtk_widget_queue_resize(widget);
        }
        const bool shown = view->isVisibleInTree() && frame.size.width > 0 && frame.size.height > 0 &&
                           !coveredByLaterScreen(*view, frame, key);
        gtk_widget_set_visible(widget, shown);
        gtk_widget_set_visible(p->layer, shown);
        if (shown && !p->everShown) {
            p->everShown = true;
            firstShown = widget;
        }
        ordered.push_back(std::move(p));
    }
    for (auto& p : s.placed)
        if (p)
            removePlaced(s, *p);

    // The overlay stacks its children as listed: each widget, then its layer.
    s.placed = std::move(ordered);
    bool reordered = before.size() != s.placed.size();
    for (size_t i = 0; i < s.placed.size() && !reordered; ++i)
        reordered = before[i] != s.placed[i]->widget;
    if (reordered)
        for (size_t i = 0; i < s.placed.size(); ++i) {
            gtk_overlay_reorder_overlay(GTK_OVERLAY(s.overlay), s.placed[i]->widget, static_cast<int>(2 * i));
            gtk_overlay_reorder_overlay(GTK_OVERLAY(s.overlay), s.placed[i]->layer, static_cast<int>(2 * i + 1));
        }

    // Cuts of the painter's order at the shown widgets.
    std::vector<Placed*> shown;
    std::vector<const View*> cuts;
    for (auto& p : s.placed)
        if (gtk_widget_get_visible(p->widget)) {
            shown.push_back(p.get());
            cuts.push_back(p->view.lock().get());
        }
    s.firstCut = shown.empty() ? std::weak_ptr<View>() : shown.front()->view;
    std::vector<cairo_region_t*> regions;
    for (size_t i = 0; i < shown.size(); ++i) {
        shown[i]->until = i + 1 < shown.size() ? shown[i + 1]->view : std::weak_ptr<View>();
        cairo_region_destroy(shown[i]->input);
        shown[i]->input = cairo_region_create();
        regions.push_back(shown[i]->input);
    }
    if (key && !shown.empty()) {
        size_t segment = 0;
        collectHitAreas(key, key->bounds(), true, cuts, segment, regions);
    }
    for (auto* p : shown)
        applyInputShape(*p);

    placeKeyboard(s, firstShown);
}

// Asks every drawn layer for a new frame.
void queueDrawings(WindowHost::State& s)
{
    gtk_widget_queue_draw(s.area);
    for (auto& p : s.placed)
        if (gtk_widget_get_visible(p->layer))
            gtk_widget_queue_draw(p->layer);
}

gboolean onTick(GtkWidget* widget, GdkFrameClock*, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    (void)widget;
    queueDrawings(*s);
    if (Layer::runningAnimationCount() == 0) {
        s->tickId = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// The GTK window takes the key window's size (the screen's while no window is key).
void fitToKeyWindow(WindowHost::State& s)
{
    Size size = Screen::mainScreen().bounds().size;
    if (auto key = Application::sharedApplication().keyWindow())
        size = key->bounds().size;
    const int width = std::max(toPixels(size.width), 1), height = std::max(toPixels(size.height), 1);
    int current[2] = {0, 0};
    gtk_widget_get_size_request(s.area, &current[0], &current[1]);
    if (current[0] != width || current[1] != height)
        gtk_widget_set_size_request(s.area, width, height);
}

gboolean onSync(gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    s->syncSource = 0;
    fitToKeyWindow(*s);
    syncNativeWidgets(*s);
    queueDrawings(*s);
    if (Layer::runningAnimationCount() > 0 && s->tickId == 0)
        s->tickId = gtk_widget_add_tick_callback(s->area, onTick, s, nullptr);
    return G_SOURCE_REMOVE;
}

// The tree changed: one idle pass places widgets and asks for a frame (never drawn inside the
// change itself).
void scheduleSync(WindowHost::State& s)
{
    if (s.syncSource == 0)
        s.syncSource = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, onSync, &s, nullptr);
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    ++s->frames;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (auto key = Application::sharedApplication().keyWindow()) {
        auto cut = s->firstCut.lock();
        Renderer::drawRange(cr, *key->layer(), nullptr, cut ? cut->layer().get() : nullptr);
    }
    (void)widget;
    return TRUE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS)
        s->pressed = true;
    return TRUE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    if (event->button != 1 || !s->pressed)
        return TRUE;
    s->pressed = false;
    ++s->clicks;
    if (auto key = Application::sharedApplication().keyWindow())
        if (key->sendTap({event->x, event->y}))
            ++s->taps;
    return TRUE;
}

// Native widgets sit at their views' frames; the drawn layers cover the whole window.
gboolean onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    for (const auto& p : s->placed) {
        if (child == p->widget) {
            *allocation = p->rect;
            return TRUE;
        }
        if (child == p->layer) {
            GtkAllocation all;
            gtk_widget_get_allocation(s->area, &all);
            *allocation = GdkRectangle{0, 0, all.width, all.height};
            return TRUE;
        }
    }
    return FALSE;
}

// The reload keys as browsers have them: F5 and Ctrl+R reload; Shift+F5, Ctrl+F5 and Ctrl+Shift+R
// reload past the cache.
std::optional<View::KeyCommand> reloadCommand(const GdkEventKey& event)
{
    const auto mods = event.state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event.keyval);
    if ((key == GDK_KEY_F5 && mods == 0) || (key == GDK_KEY_r && mods == GDK_CONTROL_MASK))
        return View::KeyCommand::Reload;
    if ((key == GDK_KEY_F5 && (mods == GDK_SHIFT_MASK || mods == GDK_CONTROL_MASK)) ||
        (key == GDK_KEY_r && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))
        return View::KeyCommand::ReloadFromOrigin;
    return std::nullopt;
}

// A key meant for a placed widget: the focus lies inside it, else the pointer over it.
gboolean onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    const auto command = reloadCommand(*event);
    if (!command)
        return FALSE;
    Placed* target = nullptr;
    if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window)))
        for (auto& p : s->placed)
            if (focus == p->widget || gtk_widget_is_ancestor(focus, p->widget))
                target = p.get();
    if (!target) {
        GdkWindow* w = gtk_widget_get_window(window);
        GdkSeat* seat = w ? gdk_display_get_default_seat(gdk_window_get_display(w)) : nullptr;
        gint x = -1, y = -1;
        if (seat && gdk_seat_get_pointer(seat))
            gdk_window_get_device_position(w, gdk_seat_get_pointer(seat), &x, &y, nullptr);
        // The topmost shown widget under the pointer.
        for (auto& p : s->placed)
            if (gtk_widget_get_visible(p->widget) && x >= p->rect.x && y >= p->rect.y && x < p->rect.x + p->rect.width &&
                y < p->rect.y + p->rect.height)
                target = p.get();
    }
    auto view = target ? target->view.lock() : nullptr;
    return view && view->nativeWidgetKeyCommand(*command) ? TRUE : FALSE;
}

// The window has the keyboard again (the person came back to it): nothing of ours holding it,
// the widget that last had it gets it back.
gboolean onWindowFocusIn(GtkWidget*, GdkEventFocus*, gpointer data)
{
    placeKeyboard(*static_cast<WindowHost::State*>(data), nullptr);
    return FALSE;
}

gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    gtk_widget_hide(widget);
    if (s->closeHandler)
        s->closeHandler();
    return TRUE;
}

} // namespace

bool WindowHost::displayAvailable()
{
    if (!RunLoop::isMain())
        return false;
    static const bool available = gtk_init_check(nullptr, nullptr) == TRUE;
    return available;
}

std::unique_ptr<WindowHost> WindowHost::create(const std::string& title)
{
    if (!displayAvailable())
        return nullptr;
    Renderer::install();
    auto state = std::make_unique<State>();
    State* s = state.get();
    const Size size = Screen::mainScreen().bounds().size;

    s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(s->window);
    gtk_window_set_title(GTK_WINDOW(s->window), title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(s->window), FALSE);
    // The drawing below every native widget is the overlay's main child; the widgets and the
    // drawn layers above them are its overlays, stacked in the tree's painter's order.
    s->overlay = gtk_overlay_new();
    s->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(s->area, std::max(toPixels(size.width), 1), std::max(toPixels(size.height), 1));
    gtk_widget_add_events(s->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    gtk_container_add(GTK_CONTAINER(s->overlay), s->area);
    gtk_container_add(GTK_CONTAINER(s->window), s->overlay);
    g_signal_connect(s->overlay, "get-child-position", G_CALLBACK(onChildPosition), s);

    g_signal_connect(s->area, "draw", G_CALLBACK(onDraw), s);
    g_signal_connect(s->area, "button-press-event", G_CALLBACK(onButtonPress), s);
    g_signal_connect(s->area, "button-release-event", G_CALLBACK(onButtonRelease), s);
    g_signal_connect(s->window, "delete-event", G_CALLBACK(onDelete), s);
    g_signal_connect(s->window, "key-press-event", G_CALLBACK(onKeyPress), s);
    g_signal_connect(s->window, "focus-in-event", G_CALLBACK(onWindowFocusIn), s);

    s->observer = ViewTree::addObserver([s] { scheduleSync(*s); });
    gtk_widget_show_all(s->window);
    scheduleSync(*s);
    return std::unique_ptr<WindowHost>(new WindowHost(std::move(state)));
}

WindowHost::WindowHost(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

WindowHost::~WindowHost()
{
    State& s = *state_;
    ViewTree::removeObserver(s.observer);
    if (s.syncSource)
        g_source_remove(s.syncSource);
    if (s.tickId)
        gtk_widget_remove_tick_callback(s.area, s.tickId);
    for (auto& p : s.placed)
        removePlaced(s, *p);
    s.placed.clear();
    gtk_widget_destroy(s.window);
    g_object_unref(s.window);
}

GtkWidget* WindowHost::gtkWindow() const { return state_->window; }
GtkWidget* WindowHost::drawingArea() const { return state_->area; }
std::uint64_t WindowHost::framesDrawn() const { return state_->frames; }
std::uint64_t WindowHost::clicks() const { return state_->clicks; }
std::uint64_t WindowHost::tapsTaken() const { return state_->taps; }
void WindowHost::setCloseHandler(std::function<void()> handler) { state_->closeHandler = std::move(handler); }

ImageRef WindowHost::screenshot() const
{
    State& s = *state_;
    if (!gtk_widget_get_visible(s.window))
        return nullptr;
    GdkWindow* gdkWindow = gtk_widget_get_window(s.window);
    if (!gdkWindow)
        return nullptr;
    // Place what changed, then wait for a frame drawn after it, so the server has it.
    if (s.syncSource) {
        g_source_remove(s.syncSource);
        onSync(&s);
    }
    const std::uint64_t before = s.frames;
    gtk_widget_queue_draw(s.window);
    RunLoop::main().runUntil([&] { return s.frames > before; }, 1.0);
    gdk_display_sync(gdk_window_get_display(gdkWindow));

    const int width = gdk_window_get_width(gdkWindow), height = gdk_window_get_height(gdkWindow);
    if (width <= 0 || height <= 0)
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height);
    if (!pixbuf)
        return nullptr;
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar* in = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
            uint8_t* out = &pixels[(static_cast<size_t>(y) * w + x) * 4];
            // The screen has no transparency: every pixel is taken as opaque.
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
    g_object_unref(pixbuf);
    return Image::make(w, h, std::move(pixels), static_cast<size_t>(w) * 4, 1.0);
}

bool WindowHost::writeScreenshotPNG(const std::string& path) const
{
    const auto png = PNGRepresentation(screenshot());
    if (!png)
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return static_cast<bool>(file.flush());
}

} // namespace ombrix
