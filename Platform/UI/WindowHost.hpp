#pragma once
// WindowHost: shows the application's key window on a display, in a GTK 3 window (the toolkit
// that the web engine's widgets live in). It draws the key window's tree with the Renderer,
// draws again whenever the tree changes or an animation runs, turns pointer clicks into taps
// (Window::sendTap) and shows native widgets (View::nativeWidget(), a GtkWidget*) at their
// view's frame, in their place in the tree's stacking order.
//
//   auto host = WindowHost::create("Ombrix demo");   // null without a display
//   if (host) {
//       window->makeKeyAndVisible();                 // shown at the next frame
//       RunLoop::main().run();                        // GTK's events are served by the main loop
//   }
//
// The GTK window is the key window's bounds in size (the main screen's until a window is key), one
// GTK logical pixel per point; the screen's scale matters only to snapshots. GTK shares GLib's
// default main context with the platform's main run loop, so the host needs no loop of its own:
// whatever runs the main run loop serves its drawing and its clicks.
//
// One stacking order: the tree's painter's order (a view above its superview, later subviews
// above earlier ones) decides what is seen and what is clicked, native widgets included. The
// window's content is a GtkOverlay whose layers cut that order at each shown native widget:
//   - the main child, a drawing area, draws everything before the first shown widget;
//   - each shown widget is an overlay at its view's frame in window coordinates, followed by a
//     drawn layer, a window-sized drawing area that draws only what comes after that widget up to
//     the next shown one (Renderer::drawRange) and is transparent elsewhere.
// A drawn layer passes clicks through (the overlay's pass-through) except on its input shape: the
// part of the window where the tree's hit test stops at a view drawn after the widget (within its
// ancestors' bounds, leaving out hidden, transparent and non-interactive views with their
// subviews, as the hit test does) that a person can see. A view is seen when it or a view inside
// it draws something anywhere: a background that is not clear, an image, a shape's fill or
// stroke, a label's text, a progress bar, a border (Renderer::drawsOwnLook), or a native widget.
// A seen view takes the clicks over its whole area, as the platform's views do (a button drawn
// only by its title, a loading indicator's screen around its box, a toast's screen: a toast takes
// the window's clicks while it shows, as the platform's progress HUD does on the key window); a
// view that draws nothing anywhere (a clear container) never takes a widget's clicks, nor its
// scrolls, which follow the same shape, and neither does a view that takes no touches, seen or
// not (a pull-to-refresh control and its spinner, so that what lies under the spinner keeps its
// clicks, wheel and keys). So a click on a control, toast or screen drawn over a widget goes to
// the tree, and a click where nothing that takes touches is seen goes to the widget. Every
// drawing turns its clicks into taps of the whole tree. The view tree knows nothing of GTK: only
// the host does.
//
// Keys go to the focused widget (a click gives a web view the focus): the drawn layers never
// take it. While nothing of ours has the focus (after each placement and when the window gets the
// keyboard back), it goes to the widget that last had it if that one is shown, else to a widget
// shown for the first time: a page just opened has the keys, as a browser's has. A widget hidden
// under a screen (below) loses the focus with it, so that keys no longer reach the page behind a
// picker or the capture screen; when it is shown again it gets the focus back, and the page's
// focused element gets the keys again, as a desktop dialog gives the focus back when it closes. A
// widget that never had the focus and is shown again is not given it.
//
// Redrawing: a change of the tree (ViewTree) schedules one pass through GTK that places the
// widgets and asks every drawing for a frame; while animations run (Layer::runningAnimationCount()),
// a frame is asked for on every tick of GTK's frame clock, and the ticking stops when the last one
// has ended.
//
// Clicks: a press and release of the first button at points of the drawing become one tap at the
// release point, which runs the button under it (Window::sendTap finds the control).
//
// Input on a native widget: before the widget handles a scroll, the host tells its view
// (View::nativeWidgetScrolled) a number for it, the point in the view's coordinates, the deltas
// in wheel notches (a wheel's notch up is deltaY -1; a touchpad's smooth deltas come as GTK gives
// them, on the same scale), with the axes swapped while Shift is held (a notch up is then deltaX
// -1), as the engine and GTK's scrollers scroll sideways then, and whether a modifier key was
// held; the widget scrolls in any case. When the widget lets the scroll go on to its parent, at
// once or later by sending the same event through itself again (as the web engine does with a
// scroll nothing in its page took), the view hears it by number
// (View::nativeWidgetScrollNotTaken), once; the event sent again is not another scroll. A key
// press while the focus is inside a widget (else over the widget under the pointer) that is a
// reload key becomes a View::KeyCommand for that widget's view: F5 and Ctrl+R Reload; Shift+F5,
// Ctrl+F5 and Ctrl+Shift+R ReloadFromOrigin. When the view takes it the widget does not see the
// key. A web view turns these into its pull-to-refresh (WebView.hpp).
//
// Native widgets: every change of the tree (a move, a resize, a view added or removed, a layout
// after the navigation bar appears) re-places every view that returns a native widget at its
// view's current frame in window coordinates, shown or hidden as the view is visible in the tree;
// widgets whose views left the tree are taken out. A widget wholly covered by an opaque screen
// presented after its own is hidden too: nobody could see it, and the engine need not draw it. The
// overlay holds a widget only while it is placed: the view that owns the widget keeps its own
// reference. A widget parked in an offscreen window (the web view's, before a host shows it) is
// borrowed from there and given back when its view leaves.
//
// One host at a time is expected; main thread only. Destroying the host destroys its GTK window.

#include "Platform/Graphics/Image.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace ombrix {

class WindowHost {
public:
    // Opens the display (GTK) once; false when there is none.
    static bool displayAvailable();
    // A shown host window, or null when there is no display.
    static std::unique_ptr<WindowHost> create(const std::string& title = "Ombrix");
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    GtkWidget* gtkWindow() const;
    GtkWidget* drawingArea() const;
    // Frames drawn so far (each "draw" of the drawing area).
    std::uint64_t framesDrawn() const;
    // Taps sent to the key window from clicks, and how many of them a control took.
    std::uint64_t clicks() const;
    std::uint64_t tapsTaken() const;
    // Runs when the user closes the GTK window (the window is hidden, not destroyed).
    void setCloseHandler(std::function<void()> handler);

    // A picture of the window as the display server shows it: the pixels are read back from the
    // X server (the toplevel's GdkWindow), not drawn again by the renderer, so native widgets (the
    // web engine's page) and whatever lies above them appear exactly as a person sees them. One
    // pixel per point, opaque, scale 1. Pending tree changes are placed and one frame is drawn
    // first (this serves the main loop for up to a second while it waits for that frame). Null
    // when the window is not shown. Main thread.
    ImageRef screenshot() const;
    // The screenshot as a PNG file; false when there is no picture or the file cannot be written.
    bool writeScreenshotPNG(const std::string& path) const;

    struct State;

private:
    explicit WindowHost(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace ombrix
