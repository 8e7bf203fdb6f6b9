// The window host on a real (virtual) display: it opens, draws the key window's tree, draws again
// after changes and while animations run, turns clicks into taps and places native widgets.
// CTest runs this suite under xvfb-run; without a display every test skips.
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Graphics/Image.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Animation.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/Label.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/UI/WindowHost.hpp"
#include "tests/support/XClick.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

using namespace ombrix;

namespace {

// A view that stands for a native widget, as the web view does.
class NativeView : public View {
public:
    explicit NativeView(const Rect& frame)
        : View(frame)
        , widget_(gtk_drawing_area_new())
    {
        // The sink takes over GTK's floating reference, so this view owns one reference of its
        // own. The widget therefore outlives any container that adopts and later drops it, and the
        // removal check at the end of the native widget test can still read it.
        g_object_ref_sink(widget_);
    }
    // Drops the one reference taken by the sink in the constructor.
    ~NativeView() override { g_object_unref(widget_); }
    // Returning the GTK widget here is what lets the tests below find it inside the host's GTK
    // window.
    void* nativeWidget() const override { return widget_; }
    GtkWidget* widget() const { return widget_; }

private:
    GtkWidget* widget_;
};

std::shared_ptr<View> box(double x, double y, double w, double h, Color c)
{
    auto v = std::make_shared<View>(Rect::make(x, y, w, h));
    v->setBackgroundColor(c);
    return v;
}

// Each test starts with a white key window and a host that has already drawn at least one frame.
class WindowHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves window and host null, which TearDown copes with: resetting an empty
        // host does nothing, and the window check skips resignKeyAndHide.
        if (!WindowHost::displayAvailable())
            GTEST_SKIP() << "no display (CTest runs this suite under xvfb-run)";
        // The screen is 375 by 667 points at scale 2, yet the tests expect screenshots of 375 by
        // 667 pixels with scale 1.
        Screen::mainScreen().configure({375, 667}, 2);
        window = std::make_shared<Window>();
        window->setBackgroundColor(Color::whiteColor());
        window->makeKeyAndVisible();
        host = WindowHost::create("window host test");
        ASSERT_TRUE(host);
        // An assertion failing in SetUp ends the test before its body runs, so no test body sees a
        // host without a first frame.
        ASSERT_TRUE(waitForFrame());
    }
    void TearDown() override
    {
        // The host goes first, then the window is hidden. Draining the loop afterwards runs any
        // work that teardown queued before the screen is reset for the next test.
        host.reset();
        if (window)
            window->resignKeyAndHide();
        RunLoop::main().runUntilIdle();
        Screen::mainScreen().reset();
    }

    // Runs the loop until a frame newer than the current count has been drawn and the X server
    // has it.
    bool waitForFrame()
    {
        // The wait needs a count strictly above this snapshot, so a frame drawn before the call
        // does not count.
        const auto seen = host->framesDrawn();
        const bool drawn = RunLoop::main().runUntil([&] { return host->framesDrawn() > seen; }, 5);
        // This waits until the X server has handled every request sent so far, so a screenshot
        // taken next sees the new frame. The idle run then handles events that the sync brought
        // in.
        gdk_display_sync(gdk_display_get_default());
        RunLoop::main().runUntilIdle();
        // Returns whether a new frame came within the limit, even though the sync and idle run
        // happen either way.
        return drawn;
    }

    // What the display shows of the window, kept as a PNG when the build names a folder.
    ImageRef screenshot(const std::string& name)
    {
        auto image = host->screenshot();
#ifdef OMBRIX_SCREENS_DIR
        // PNGs are written only when the build defines this folder. Any write problem is ignored
        // and the image is still returned.
        std::filesystem::create_directories(OMBRIX_SCREENS_DIR);
        auto png = PNGRepresentation(image);
        FILE* f = std::fopen((std::string(OMBRIX_SCREENS_DIR) + "/" + name + ".png").c_str(), "wb");
        if (f && png) {
            std::fwrite(png->data(), 1, png->size(), f);
            std::fclose(f);
        }
#else
        (void)name;
#endif
        return image;
    }

    // Each channel must lie within 7 of the wanted value: 250 matches 255, but 247 does not. A
    // null image or a null pixel gives false.
    static bool isColor(const ImageRef& image, int x, int y, int r, int g, int b)
    {
        const uint8_t* p = image ? image->pixelAt(x, y) : nullptr;
        return p && std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
    }

    // Clicks with the X pointer (xdotool) at a point of the drawing area.
    bool xClick(double x, double y) { return ombrix::test::xClick(host->drawingArea(), x, y); }

    std::shared_ptr<Window> window;
    std::unique_ptr<WindowHost> host;
};

} // namespace

// The red box spans x 20 to 120 and y 100 to 200, so (70, 150) is its centre. (200, 150) lies
// right of the box and above the label at y 220, so it shows the white window.
TEST_F(WindowHostTest, OpensAndDrawsTheKeyWindowAndDrawsAgainAfterAChange)
{
    auto red = box(20, 100, 100, 100, Color::redColor());
    window->addSubview(red);
    auto label = std::make_shared<Label>(Rect::make(20, 220, 335, 40));
    label->setText("请正对屏幕");
    label->setFont(Font::fontWithName("PingFangSC-Regular", 24));
    label->setTextAlignment(TextAlignment::Center);
    window->addSubview(label);
    ASSERT_TRUE(waitForFrame());
    auto first = screenshot("window_host_first");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 375);
    EXPECT_EQ(first->height(), 667);
    EXPECT_TRUE(isColor(first, 70, 150, 255, 0, 0));
    EXPECT_TRUE(isColor(first, 200, 150, 255, 255, 255));

    // Only the colour changes, so a new frame here shows that a property change alone triggers a
    // redraw.
    red->setBackgroundColor(Color::blueColor());
    ASSERT_TRUE(waitForFrame());
    auto second = screenshot("window_host_changed");
    EXPECT_TRUE(isColor(second, 70, 150, 0, 0, 255));
}

// The button covers x 100 to 275 and y 300 to 356. (150, 320) falls inside it and (20, 320) falls
// left of it.
TEST_F(WindowHostTest, ClicksBecomeTapsOnTheButtonUnderThePointer)
{
    int taps = 0;
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame(Rect::make(100, 300, 175, 56));
    button->setBackgroundColor(Color::fromRGB255(255, 128, 48));
    button->setTitle("确定", ControlState::Normal);
    button->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    window->addSubview(button);
    ASSERT_TRUE(waitForFrame());
    screenshot("window_host_button");

    ASSERT_TRUE(xClick(150, 320));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return taps == 1; }, 5)) << "clicks seen " << host->clicks();
    EXPECT_EQ(host->tapsTaken(), 1u);

    // Beside the button: a click, but no tap.
    ASSERT_TRUE(xClick(20, 320));
    // No tap is expected here, so the wait is on the host's click count instead.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return host->clicks() == 2; }, 5));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(host->tapsTaken(), 1u);

    // A hidden button takes no click.
    button->setHidden(true);
    // Waiting for a frame lets the hidden state reach the host before the click at the button's
    // old place.
    ASSERT_TRUE(waitForFrame());
    ASSERT_TRUE(xClick(150, 320));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return host->clicks() == 3; }, 5));
    EXPECT_EQ(taps, 1);
}

// The container's origin (10, 50) plus the view's (5, 10) puts the widget at (15, 60). After the
// container moves to (40, 80), it sits at (45, 90).
TEST_F(WindowHostTest, NativeWidgetsSitAtTheirViewsFrameAndLeaveWithTheirView)
{
    auto container = std::make_shared<View>(Rect::make(10, 50, 300, 400));
    auto native = std::make_shared<NativeView>(Rect::make(5, 10, 200, 150));
    container->addSubview(native);
    window->addSubview(container);
    ASSERT_TRUE(waitForFrame());
    // Where the widget lies in the GTK window, whatever container holds it.
    auto placedAt = [&](int x, int y, int w, int h) {
        return RunLoop::main().runUntil([&] {
            GtkAllocation a;
            gtk_widget_get_allocation(native->widget(), &a);
            int wx = -1, wy = -1;
            return gtk_widget_translate_coordinates(native->widget(), host->gtkWindow(), 0, 0, &wx, &wy) && wx == x &&
                   wy == y && a.width == w && a.height == h;
        }, 5);
    };
    EXPECT_TRUE(placedAt(15, 60, 200, 150));

    // It follows its view's frame in the window when its view or an ancestor moves or resizes.
    native->setFrame(Rect::make(5, 10, 250, 300));
    EXPECT_TRUE(placedAt(15, 60, 250, 300)) << "resized";
    container->setFrame(Rect::make(40, 80, 300, 400));
    EXPECT_TRUE(placedAt(45, 90, 250, 300)) << "superview moved";
    EXPECT_TRUE(gtk_widget_get_visible(native->widget()));

    native->setHidden(true);
    // The result of runUntil is dropped; the expectation on the next line checks the same state.
    RunLoop::main().runUntil([&] { return !gtk_widget_get_visible(native->widget()); }, 5);
    EXPECT_FALSE(gtk_widget_get_visible(native->widget()));

    native->removeFromSuperview();
    // The widget is still readable after removal because NativeView keeps its own reference.
    RunLoop::main().runUntil([&] { return gtk_widget_get_parent(native->widget()) == nullptr; }, 5);
    EXPECT_EQ(gtk_widget_get_parent(native->widget()), nullptr);
}

TEST_F(WindowHostTest, ScreenshotsReadTheServersPixelsNativeWidgetsIncluded)
{
    // The renderer never draws a native widget: green here can only come from the server.
    auto native = std::make_shared<NativeView>(Rect::make(40, 300, 120, 80));
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
    // Returning TRUE stops any other draw handlers.
    g_signal_connect(native->widget(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 0, 1, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    window->addSubview(box(200, 100, 100, 100, Color::redColor()));
    window->addSubview(native);
    // This waits on mapping rather than on a frame, since GTK draws the green and the host's frame
    // count does not track it.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return gtk_widget_get_mapped(native->widget()); }, 5));

    auto shot = host->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 375);
    EXPECT_EQ(shot->height(), 667);
    EXPECT_EQ(shot->scale(), 1.0);
    EXPECT_TRUE(shot->isOpaque());
    EXPECT_TRUE(isColor(shot, 250, 150, 255, 0, 0)) << "the drawing";
    EXPECT_TRUE(isColor(shot, 100, 340, 0, 255, 0)) << "the native widget";
    // (20, 340) lies left of the native widget, which starts at x 40.
    EXPECT_TRUE(isColor(shot, 20, 340, 255, 255, 255)) << "beside the widget";

    const auto path = std::filesystem::temp_directory_path() / "ombrix_window_host_shot.png";
    ASSERT_TRUE(host->writeScreenshotPNG(path.string()));
    auto back = Image::imageWithContentsOfFile(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(isColor(back, 100, 340, 0, 255, 0));
    EXPECT_FALSE(host->writeScreenshotPNG("/nonexistent-folder/shot.png"));

    // A closed (hidden) window has no picture.
    gtk_widget_hide(host->gtkWindow());
    EXPECT_EQ(host->screenshot(), nullptr);
    EXPECT_FALSE(host->writeScreenshotPNG(path.string()));
}

TEST_F(WindowHostTest, TheGtkWindowFollowsTheKeyWindowsSizeAndWidgetsFollowTheirViews)
{
    // A widget pinned to the window's bottom right by hand, as a layout would.
    auto native = std::make_shared<NativeView>(Rect::make(275, 567, 100, 100));
    window->addSubview(native);
    ASSERT_TRUE(waitForFrame());

    window->setFrame(Rect::make(0, 0, 320, 480));
    native->setFrame(Rect::make(220, 380, 100, 100));
    EXPECT_TRUE(RunLoop::main().runUntil([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(host->gtkWindow(), &a);
        return a.width == 320 && a.height == 480;
    }, 5));
    EXPECT_TRUE(RunLoop::main().runUntil([&] {
        int x = -1, y = -1;
        return gtk_widget_translate_coordinates(native->widget(), host->gtkWindow(), 0, 0, &x, &y) && x == 220 && y == 380;
    }, 5));
    auto shot = screenshot("window_host_resized");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 320);
    EXPECT_EQ(shot->height(), 480);
}

TEST_F(WindowHostTest, RunningAnimationsKeepFramesComingUntilTheyEnd)
{
    auto spinner = box(100, 100, 100, 100, Color::redColor());
    window->addSubview(spinner);
    ASSERT_TRUE(waitForFrame());
    auto spin = BasicAnimation::animationWithKeyPath("transform.rotation.z");
    spin->setFromValue(0.0);
    // One full turn in radians, taking 2 seconds.
    spin->setToValue(6.283185307179586);
    spin->setDuration(2.0);
    // The largest float as a repeat count keeps the spin going far beyond the test.
    spin->setRepeatCount(3.4028235e38);
    spinner->layer()->addAnimation(spin, std::string("spin"));
    const auto before = host->framesDrawn();
    // Nothing in the tree changes after this point, so any new frames come from the animation
    // alone.
    RunLoop::main().runUntil([&] { return host->framesDrawn() >= before + 5; }, 5);
    EXPECT_GE(host->framesDrawn(), before + 5) << "frames drawn with no change but the animation";

    spinner->layer()->removeAnimation("spin");
    // The count covers all layers, so the wait ends only once no animation runs anywhere.
    RunLoop::main().runUntil([&] { return Layer::runningAnimationCount() == 0; }, 5);
    waitForFrame();
    const auto settled = host->framesDrawn();
    // The condition is never true, so the loop runs the full 0.3. One frame more than settled is
    // tolerated.
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_LE(host->framesDrawn(), settled + 1) << "no frames once nothing moves";
}
