// The window host's native widgets when screens stack and when a widget waits offscreen: a widget
// under a presented opaque screen is hidden (it would otherwise lie above that screen's drawing),
// and a widget parked in an offscreen window, as the web view parks its engine widget, is shown
// in the host and given back to that window when its view leaves the tree.
// CTest runs this suite under xvfb-run; without a display every test skips.
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/UI/WindowHost.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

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
