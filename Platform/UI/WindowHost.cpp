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
#include <vector>

namespace ombrix {

struct WindowHost::State {
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* area = nullptr;
    ViewTree::ObserverId observer = 0;
    guint tickId = 0;
    guint syncSource = 0;
    std::uint64_t frames = 0;
    std::uint64_t clicks = 0;
    std::uint64_t taps = 0;
    bool pressed = false;
    std::vector<GtkWidget*> placed; // native widgets put into `fixed`, each with a reference held
    // Widgets taken from the offscreen window their view keeps them in while no host shows them,
    // with that window (referenced): they go back to it when they leave the host.
    std::vector<std::pair<GtkWidget*, GtkWidget*>> borrowed;
    std::function<void()> closeHandler;
};

namespace {

int toPixels(double points) { return std::isfinite(points) ? static_cast<int>(std::lround(points)) : 0; }

void collectNativeViews(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out)
{
    if (view->nativeWidget())
        out.push_back(view);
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

// Native widgets lie above every drawing, so a widget whose screen is under a presented one (a
// later subview of the window with an opaque view covering the widget's frame) would show
// through it: such a widget is hidden while it is covered.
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

// Puts the key window's native widgets at their views' frames; takes out those that left it.
void syncNativeWidgets(WindowHost::State& s)
{
    std::vector<std::shared_ptr<View>> views;
    auto key = Application::sharedApplication().keyWindow();
    if (key)
        collectNativeViews(key, views);
    std::vector<GtkWidget*> present;
    for (const auto& view : views) {
        auto* widget = static_cast<GtkWidget*>(view->nativeWidget());
        if (!GTK_IS_WIDGET(widget))
            continue;
        const Rect frame = view->convertRectToView(view->bounds(), nullptr);
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent != s.fixed) {
            // A widget shown elsewhere is not taken from its container; one parked in an
            // offscreen window (a web view not yet shown) is borrowed from it.
            if (parent && !GTK_IS_OFFSCREEN_WINDOW(parent))
                continue;
            g_object_ref(widget);
            if (parent) {
                g_object_ref(parent);
                s.borrowed.emplace_back(widget, parent);
                gtk_container_remove(GTK_CONTAINER(parent), widget);
            }
            gtk_fixed_put(GTK_FIXED(s.fixed), widget, toPixels(frame.origin.x), toPixels(frame.origin.y));
            s.placed.push_back(widget);
        } else {
            gtk_fixed_move(GTK_FIXED(s.fixed), widget, toPixels(frame.origin.x), toPixels(frame.origin.y));
        }
        gtk_widget_set_size_request(widget, std::max(toPixels(frame.size.width), 1), std::max(toPixels(frame.size.height), 1));
        gtk_widget_set_visible(widget, view->isVisibleInTree() && frame.size.width > 0 && frame.size.height > 0 &&
                                           !coveredByLaterScreen(*view, frame, key));
        present.push_back(widget);
    }
    for (auto it = s.placed.begin(); it != s.placed.end();) {
        if (std::find(present.begin(), present.end(), *it) == present.end()) {
            if (gtk_widget_get_parent(*it) == s.fixed)
                gtk_container_remove(GTK_CONTAINER(s.fixed), *it);
            returnBorrowed(s, *it);
            g_object_unref(*it);
            it = s.placed.erase(it);
        } else {
            ++it;
        }
    }
}

gboolean onTick(GtkWidget* widget, GdkFrameClock*, gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    gtk_widget_queue_draw(widget);
    if (Layer::runningAnimationCount() == 0) {
        s->tickId = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean onSync(gpointer data)
{
    auto* s = static_cast<WindowHost::State*>(data);
    s->syncSource = 0;
    syncNativeWidgets(*s);
    gtk_widget_queue_draw(s->area);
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
        Renderer::draw(cr, *key->layer());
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
    // The drawing first, native widgets put after it lie above it.
    s->fixed = gtk_fixed_new();
    s->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(s->area, std::max(toPixels(size.width), 1), std::max(toPixels(size.height), 1));
    gtk_widget_add_events(s->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    gtk_fixed_put(GTK_FIXED(s->fixed), s->area, 0, 0);
    gtk_container_add(GTK_CONTAINER(s->window), s->fixed);

    g_signal_connect(s->area, "draw", G_CALLBACK(onDraw), s);
    g_signal_connect(s->area, "button-press-event", G_CALLBACK(onButtonPress), s);
    g_signal_connect(s->area, "button-release-event", G_CALLBACK(onButtonRelease), s);
    g_signal_connect(s->window, "delete-event", G_CALLBACK(onDelete), s);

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
    for (GtkWidget* widget : s.placed) {
        if (gtk_widget_get_parent(widget) == s.fixed)
            gtk_container_remove(GTK_CONTAINER(s.fixed), widget);
        returnBorrowed(s, widget);
        g_object_unref(widget);
    }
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
