// The window host's native widgets among the drawing: what the tree draws after a widget lies
// above it on screen and takes the clicks there (what draws nothing takes none), scrolls and
// reload keys on a widget reach its view first, a widget under a presented opaque screen is
// hidden (a saving: nobody sees it), and a widget parked in an offscreen window, as the web view parks its engine widget, is shown
// in the host and given back to that window when its view leaves the tree.
// CTest runs this suite under xvfb-run; without a display every test skips.
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/UI/WindowHost.hpp"
#include "tests/support/XClick.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace ombrix;

namespace {

// A view that stands for a native widget; `parked` keeps the widget in an offscreen window until
// a host takes it, as the web view does.
class NativeView : public View {
public:
    NativeView(const Rect& frame, bool parked) : View(frame), widget_(gtk_drawing_area_new())
    {
        g_object_ref_sink(widget_);
        if (parked) {
            offscreen_ = gtk_offscreen_window_new();
            gtk_container_add(GTK_CONTAINER(offscreen_), widget_);
            gtk_widget_show_all(offscreen_);
        }
    }
    ~NativeView() override
    {
        if (offscreen_) gtk_widget_destroy(offscreen_);
        g_object_unref(widget_);
    }
    void* nativeWidget() const override { return widget_; }
    GtkWidget* widget() const { return widget_; }
    GtkWidget* offscreen() const { return offscreen_; }

private:
    GtkWidget* widget_;
    GtkWidget* offscreen_ = nullptr;
};

class WindowHostNativeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!WindowHost::displayAvailable()) GTEST_SKIP() << "no display (CTest runs this suite under xvfb-run)";
        Screen::mainScreen().configure({375, 667}, 2);
        window = std::make_shared<Window>();
        window->makeKeyAndVisible();
        host = WindowHost::create("native widgets");
        ASSERT_TRUE(host);
    }
    void TearDown() override
    {
        host.reset();
        window.reset();
        RunLoop::main().runUntilIdle();
        Screen::mainScreen().reset();
    }
    bool settlesTo(const std::function<bool()>& state) { return RunLoop::main().runUntil(state, 5.0); }

    std::shared_ptr<Window> window;
    std::unique_ptr<WindowHost> host;
};

TEST_F(WindowHostNativeTest, AWidgetUnderAPresentedOpaqueScreenIsHidden)
{
    auto page = std::make_shared<View>(window->bounds());
    // Taller than the window, as a page below a navigation bar is: only the part inside counts.
    auto native = std::make_shared<NativeView>(Rect::make(0, 44, 375, 667), false);
    page->addSubview(native);
    window->addSubview(page);
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_visible(native->widget()); }));

    struct Case {
        const char* name;
        Rect frame;
        std::optional<Color> colour;
        bool hides;
    } cases[] = {
        {"opaque screen over the whole window", window->bounds(), Color::blackColor(), true},
        {"see-through dimming screen", window->bounds(), Color::fromWhite(0, 0.4), false},
        {"screen without a colour", window->bounds(), std::nullopt, false},
        {"opaque box over part of the widget", Rect::make(0, 0, 375, 300), Color::whiteColor(), false},
    };
    for (const auto& c : cases) {
        auto screen = std::make_shared<View>(c.frame);
        if (c.colour) screen->setBackgroundColor(*c.colour);
        window->addSubview(screen);
        EXPECT_TRUE(settlesTo([&] { return gtk_widget_get_visible(native->widget()) == !c.hides; })) << c.name;
        screen->removeFromSuperview();
        EXPECT_TRUE(settlesTo([&] { return gtk_widget_get_visible(native->widget()); })) << c.name << ": shown again";
    }

    // An opaque view inside a presented screen without a colour of its own covers too.
    auto screen = std::make_shared<View>(window->bounds());
    screen->addSubview([&] {
        auto inner = std::make_shared<View>(window->bounds());
        inner->setBackgroundColor(Color::blackColor());
        return inner;
    }());
    window->addSubview(screen);
    EXPECT_TRUE(settlesTo([&] { return !gtk_widget_get_visible(native->widget()); }));
    screen->removeFromSuperview();
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_visible(native->widget()); }));

    // The widget that had the keyboard loses it under the screen, and has it back when the
    // screen leaves; one that did not have it is not given it.
    GtkWindow* top = GTK_WINDOW(host->gtkWindow());
    EXPECT_FALSE(gtk_window_get_focus(top)) << "a widget shown takes no focus by itself";
    gtk_widget_set_can_focus(native->widget(), TRUE);
    screen->addSubview(std::make_shared<View>(window->bounds()));
    window->addSubview(screen);
    ASSERT_TRUE(settlesTo([&] { return !gtk_widget_get_visible(native->widget()); }));
    screen->removeFromSuperview();
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_visible(native->widget()); }));
    EXPECT_FALSE(gtk_window_get_focus(top)) << "it had no keyboard to get back";
    gtk_widget_grab_focus(native->widget());
    ASSERT_EQ(gtk_window_get_focus(top), native->widget());
    window->addSubview(screen);
    ASSERT_TRUE(settlesTo([&] { return !gtk_widget_get_visible(native->widget()); }));
    EXPECT_NE(gtk_window_get_focus(top), native->widget()) << "the screen took the keyboard";
    screen->removeFromSuperview();
    EXPECT_TRUE(settlesTo([&] { return gtk_window_get_focus(top) == native->widget(); })) << "the keyboard is back";
}

TEST_F(WindowHostNativeTest, AParkedWidgetIsShownInTheHostAndGivenBackWhenItsViewLeaves)
{
    auto native = std::make_shared<NativeView>(Rect::make(10, 20, 200, 100), true);
    window->addSubview(native);
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_parent(native->widget()) != native->offscreen(); }));
    EXPECT_EQ(gtk_widget_get_toplevel(native->widget()), host->gtkWindow());
    EXPECT_TRUE(gtk_widget_get_visible(native->widget()));

    native->removeFromSuperview();
    EXPECT_TRUE(settlesTo([&] { return gtk_widget_get_parent(native->widget()) == native->offscreen(); }));
}

} // namespace

namespace {

// A native widget that paints itself one colour and counts the presses it receives.
class PaintedNativeView : public NativeView {
public:
    PaintedNativeView(const Rect& frame, double r, double g, double b)
        : NativeView(frame, false)
        , colour_{r, g, b}
    {
        gtk_widget_add_events(widget(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        g_signal_connect(widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                             const double* c = static_cast<const double*>(data);
                             cairo_set_source_rgb(cr, c[0], c[1], c[2]);
                             cairo_paint(cr);
                             return TRUE;
                         }),
                         colour_);
        g_signal_connect(widget(), "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
                             ++*static_cast<int*>(data);
                             return TRUE;
                         }),
                         &presses);
    }
    int presses = 0;
    // What the host told the view of the input on its widget.
    double scrolledX = 0;
    double scrolledY = 0;
    Point lastScrollAt{-1, -1};
    bool lastWithModifier = false;
    std::vector<std::uint64_t> told, handedBack;
    std::vector<KeyCommand> commands;
    bool takesReloads = true;
    void nativeWidgetScrolled(const NativeScroll& scroll) override
    {
        scrolledX += scroll.deltaX;
        scrolledY += scroll.deltaY;
        lastScrollAt = scroll.point;
        lastWithModifier = scroll.withModifier;
        told.push_back(scroll.id);
    }
    void nativeWidgetScrollNotTaken(std::uint64_t id) override { handedBack.push_back(id); }
    bool nativeWidgetKeyCommand(KeyCommand command) override
    {
        commands.push_back(command);
        return takesReloads;
    }

private:
    double colour_[3];
};

bool isColour(const ImageRef& image, double x, double y, int r, int g, int b)
{
    const uint8_t* p = image ? image->pixelAt(static_cast<int>(x), static_cast<int>(y)) : nullptr;
    return p && std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
}

std::shared_ptr<View> box(const Rect& frame, Color colour)
{
    auto v = std::make_shared<View>(frame);
    v->setBackgroundColor(colour);
    return v;
}

// Clicks with the X pointer (xdotool) at a point of the host window.
bool xClick(WindowHost& host, double x, double y) { return ombrix::test::xClick(host.gtkWindow(), x, y); }

void keepScreenshot(WindowHost& host, const std::string& name)
{
#ifdef OMBRIX_SCREENS_DIR
    std::filesystem::create_directories(OMBRIX_SCREENS_DIR);
    host.writeScreenshotPNG(std::string(OMBRIX_SCREENS_DIR) + "/" + name + ".png");
#else
    (void)host;
    (void)name;
#endif
}

} // namespace

TEST_F(WindowHostNativeTest, WhatTheTreeDrawsAfterAWidgetLiesAboveItAndTakesItsClicks)
{
    window->setBackgroundColor(Color::whiteColor());
    // Painter's order: blue box, green widget, red box, yellow widget, black box.
    auto page = std::make_shared<View>(window->bounds());
    page->addSubview(box(Rect::make(0, 0, 375, 100), Color::blueColor()));
    auto green = std::make_shared<PaintedNativeView>(Rect::make(0, 50, 375, 300), 0, 1, 0);
    page->addSubview(green);
    auto red = box(Rect::make(100, 150, 100, 100), Color::redColor());
    page->addSubview(red);
    window->addSubview(page);
    auto yellow = std::make_shared<PaintedNativeView>(Rect::make(150, 200, 200, 200), 1, 1, 0);
    window->addSubview(yellow);
    auto black = box(Rect::make(300, 300, 50, 50), Color::blackColor());
    window->addSubview(black);
    // A button drawn above the green widget, and a label above it that takes no taps.
    int taps = 0;
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame(Rect::make(20, 260, 80, 40));
    button->setBackgroundColor(Color::fromRGB255(255, 128, 48));
    button->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    window->addSubview(button);
    auto label = std::make_shared<Label>(Rect::make(20, 120, 60, 30));
    label->setBackgroundColor(Color::fromRGB255(128, 0, 128));
    window->addSubview(label);
    // Over the green widget too: a control that draws nothing (as a pull-to-refresh control that
    // shows no spinner), and a button seen only by its title.
    auto invisible = std::make_shared<Control>(Rect::make(200, 55, 170, 70));
    invisible->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    window->addSubview(invisible);
    auto titled = Button::buttonWithType(ButtonType::Custom);
    titled->setFrame(Rect::make(220, 135, 120, 50));
    titled->setTitle("OK", ControlState::Normal);
    titled->setTitleColor(Color::blackColor(), ControlState::Normal);
    titled->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    window->addSubview(titled);
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_mapped(green->widget()) && gtk_widget_get_mapped(yellow->widget()); }));

    auto shot = host->screenshot();
    keepScreenshot(*host, "native_widgets_interleaved");
    struct Spot {
        const char* what;
        Point at;
        int r, g, b;
    } spots[] = {
        {"blue box above the green widget's top: under the widget", {200, 75}, 0, 255, 0},
        {"blue box outside the widget", {200, 25}, 0, 0, 255},
        {"red box over the green widget", {120, 170}, 255, 0, 0},
        {"yellow widget over the red box", {180, 230}, 255, 255, 0},
        {"yellow widget over the green one", {300, 250}, 255, 255, 0},
        {"black box over the yellow widget", {320, 320}, 0, 0, 0},
        {"button over the green widget", {40, 280}, 255, 128, 48},
        {"label over the green widget", {40, 130}, 128, 0, 128},
        {"green widget alone", {60, 200}, 0, 255, 0},
        {"window background", {60, 500}, 255, 255, 255},
    };
    for (const auto& spot : spots)
        EXPECT_TRUE(isColour(shot, spot.at.x, spot.at.y, spot.r, spot.g, spot.b)) << spot.what;

    // Clicks go to what lies on top: the button, else the widget under the point (a label takes
    // no taps, so the widget under it gets the click).
    struct Click {
        const char* what;
        Point at;
        int taps, greenPresses, yellowPresses;
    } clicks[] = {
        {"button", {40, 280}, 1, 0, 0},
        {"green widget alone", {60, 200}, 1, 1, 0},
        {"label above the green widget", {40, 130}, 1, 2, 0},
        {"yellow widget", {250, 250}, 1, 2, 1},
        {"red box: drawn, no control", {120, 170}, 1, 2, 1},
        {"black box above the yellow widget", {320, 320}, 1, 2, 1},
        {"control that draws nothing over the green widget", {300, 90}, 1, 3, 1},
        {"title of a button without a background", {280, 160}, 2, 3, 1},
        {"that button beside its title: seen, so all of it takes clicks", {224, 139}, 3, 3, 1},
    };
    for (const auto& c : clicks) {
        const auto before = host->clicks();
        const int pressesBefore = green->presses + yellow->presses;
        ASSERT_TRUE(xClick(*host, c.at.x, c.at.y));
        // The click lands somewhere: on the drawing (a click of the host) or on a widget.
        EXPECT_TRUE(RunLoop::main().runUntil(
            [&] { return host->clicks() > before || green->presses + yellow->presses > pressesBefore; }, 5))
            << c.what;
        EXPECT_EQ(taps, c.taps) << c.what;
        EXPECT_EQ(green->presses, c.greenPresses) << c.what;
        EXPECT_EQ(yellow->presses, c.yellowPresses) << c.what;
    }

    // Nothing of the control is seen over the green widget, nor of the button beside its title.
    shot = host->screenshot();
    EXPECT_TRUE(isColour(shot, 300, 90, 0, 255, 0));
    EXPECT_TRUE(isColour(shot, 224, 139, 0, 255, 0));

    // The red box moves off the widget: the widget shows and takes clicks where the box was.
    red->setFrame(Rect::make(0, 400, 50, 50));
    ASSERT_TRUE(settlesTo([&] { return isColour(host->screenshot(), 120, 170, 0, 255, 0); }));
    ASSERT_TRUE(xClick(*host, 120, 170));
    EXPECT_TRUE(settlesTo([&] { return green->presses == 3; }));
}

TEST_F(WindowHostNativeTest, ScrollsAndReloadKeysOnAWidgetReachItsViewFirst)
{
    auto page = std::make_shared<View>(window->bounds());
    auto green = std::make_shared<PaintedNativeView>(Rect::make(0, 50, 375, 400), 0, 1, 0);
    page->addSubview(green);
    window->addSubview(page);
    // A control that draws nothing lies over the widget's top: scrolls there reach the widget.
    window->addSubview(std::make_shared<Control>(Rect::make(0, 50, 375, 60)));
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_mapped(green->widget()); }));
    // A screenshot waits until the server shows the window: the pointer's events then reach it.
    ASSERT_TRUE(host->screenshot());

    struct Wheel {
        const char* what;
        Point at;
        int notches;
        const char* modifier = "";
    } wheels[] = {
        {"down, in the middle", {200, 300}, 2},
        {"up, under the control that draws nothing", {100, 70}, -3},
        {"up with Shift: sideways, as the widget scrolls", {200, 300}, -3, "shift"},
        {"up with Ctrl", {200, 300}, -2, "ctrl"},
        {"down with Alt", {200, 300}, 1, "alt"},
    };
    for (const auto& w : wheels) {
        const bool sideways = std::string(w.modifier) == "shift";
        green->scrolledX = green->scrolledY = 0;
        green->told.clear();
        green->handedBack.clear();
        ASSERT_TRUE(ombrix::test::xWheel(host->gtkWindow(), w.at.x, w.at.y, w.notches, w.modifier)) << w.what;
        EXPECT_TRUE(settlesTo([&] { return (sideways ? green->scrolledX : green->scrolledY) == w.notches; }))
            << w.what << ": " << green->scrolledX << ", " << green->scrolledY;
        EXPECT_EQ(sideways ? green->scrolledY : green->scrolledX, 0) << w.what;
        EXPECT_EQ(green->lastScrollAt, (Point{w.at.x, w.at.y - 50})) << w.what << ": in the view's coordinates";
        EXPECT_EQ(green->lastWithModifier, *w.modifier != 0) << w.what;
        // The painted widget does nothing with a scroll: each one is handed back, once.
        EXPECT_EQ(green->handedBack, green->told) << w.what;
    }

    // The reload keys with the pointer over the widget (it takes no focus); other keys are no
    // commands. The server delivers in order: a wheel notch after the keys is heard after them.
    using Command = View::KeyCommand;
    for (const char* keys : {"F5", "r", "F6", "ctrl+r", "shift+F5", "ctrl+F5", "ctrl+shift+r", "alt+F5", "shift+r"})
        ASSERT_TRUE(ombrix::test::xKey(keys)) << keys;
    green->scrolledY = 0;
    ASSERT_TRUE(ombrix::test::xWheel(host->gtkWindow(), 200, 300, 1));
    ASSERT_TRUE(settlesTo([&] { return green->scrolledY == 1; }));
    EXPECT_EQ(green->commands, (std::vector<Command>{Command::Reload, Command::Reload, Command::ReloadFromOrigin,
                                                     Command::ReloadFromOrigin, Command::ReloadFromOrigin}));
}

namespace {

// A widget that, as the web engine does, takes every scroll at first and hands back, a turn of
// the loop later, those its content left: it sends the very event through itself again and lets
// it go on that time.
class EngineLikeView : public PaintedNativeView {
public:
    EngineLikeView(const Rect& frame) : PaintedNativeView(frame, 0, 0, 1)
    {
        gtk_widget_add_events(widget(), GDK_SCROLL_MASK);
        // After the handlers, where the engine takes scrolls (its class handler).
        g_signal_connect_after(widget(), "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer data) -> gboolean {
                             auto* self = static_cast<EngineLikeView*>(data);
                             if (self->handingBack)
                                 return FALSE;
                             ++self->scrollsHad;
                             if (self->contentTakes)
                                 return TRUE;
                             self->later.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)), gdk_event_free);
                             g_idle_add(+[](gpointer data) -> gboolean {
                                 auto* self = static_cast<EngineLikeView*>(data);
                                 for (auto& event : self->later) {
                                     self->handingBack = true;
                                     gtk_main_do_event(event.get());
                                     self->handingBack = false;
                                 }
                                 self->later.clear();
                                 return G_SOURCE_REMOVE;
                             }, self);
                             return TRUE;
                         }),
                         this);
    }
    bool contentTakes = false;
    int scrollsHad = 0;

private:
    bool handingBack = false;
    std::vector<std::unique_ptr<GdkEvent, void (*)(GdkEvent*)>> later;
};

} // namespace

TEST_F(WindowHostNativeTest, AScrollTheWidgetHandsBackIsToldOnceAsNotTaken)
{
    auto engine = std::make_shared<EngineLikeView>(Rect::make(0, 50, 375, 400));
    window->addSubview(engine);
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_mapped(engine->widget()); }));
    ASSERT_TRUE(host->screenshot());

    // Its content leaves the scrolls: the view hears of each scroll once, and of its hand-back.
    ASSERT_TRUE(ombrix::test::xWheel(host->gtkWindow(), 200, 300, -3));
    EXPECT_TRUE(settlesTo([&] { return engine->handedBack.size() == 3; }));
    EXPECT_EQ(engine->told.size(), 3u) << "a scroll handed back is not another scroll";
    EXPECT_EQ(engine->handedBack, engine->told);
    EXPECT_EQ(engine->scrolledY, -3);

    // Its content takes them: the view hears of the scrolls and of nothing handed back.
    engine->contentTakes = true;
    ASSERT_TRUE(ombrix::test::xWheel(host->gtkWindow(), 200, 300, -2));
    EXPECT_TRUE(settlesTo([&] { return engine->scrollsHad == 5; }));
    EXPECT_EQ(engine->told.size(), 5u);
    EXPECT_EQ(engine->handedBack.size(), 3u);
}

TEST_F(WindowHostNativeTest, AWidgetShownForTheFirstTimeGetsTheKeyboardWhenNothingHasIt)
{
    GtkWindow* top = GTK_WINDOW(host->gtkWindow());
    auto first = std::make_shared<NativeView>(Rect::make(0, 44, 375, 300), true);
    gtk_widget_set_can_focus(first->widget(), TRUE);
    window->addSubview(first);
    EXPECT_TRUE(settlesTo([&] { return gtk_window_get_focus(top) == first->widget(); })) << "a page just shown has the keys";

    // A second one shown while the first holds the keyboard leaves it there.
    auto second = std::make_shared<NativeView>(Rect::make(0, 350, 375, 300), true);
    gtk_widget_set_can_focus(second->widget(), TRUE);
    window->addSubview(second);
    ASSERT_TRUE(settlesTo([&] { return gtk_widget_get_mapped(second->widget()); }));
    EXPECT_EQ(gtk_window_get_focus(top), first->widget());
}
