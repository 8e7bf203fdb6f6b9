// The web container shown in the real window host on the real web engine, judged from the
// display server's pixels: the page fills exactly the area below the navigation bar, the toasts
// and the loading indicator drawn over the page are seen, a click goes to what lies on top (a
// drawn control over the page, else the page, also right under the navigation bar where the
// pull-to-refresh control lies unseen), and a person reloads the page by wheeling up past its top
// or with the reload keys, seeing the spinner while the page comes again. Shift with the wheel
// scrolls sideways and never pulls; the spinner takes nothing from the page below it and goes as
// soon as the new document is shown; typing goes on after a screen that covered the page leaves;
// a page whose web process ended is pulled (or reloaded with F5) back to the page that was shown;
// a person who stays on a page that asks before it goes sees the reload end, and F5 asks again;
// a link that asks for a new window and a window.open() from a click load in the container, whose
// back button returns to the page that opened them.
// Only notches that nothing in the page took pull (not over a scrolled iframe, a widget that
// prevents the wheel, with Ctrl, Shift and the tilt wheel, or under a script dialog), never on a
// page whose root refuses it; the page has the keyboard from the start; the browser's hard-reload
// keys reload and a middle click on a link leaves the page where it is.
// CTest runs this suite under xvfb-run; without a display every test skips.

#include "Classes/OBMainViewController.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Contacts/ContactPickerViewController.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/Button.hpp"
#include "Platform/UI/ProgressHUD.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/Window.hpp"
#include "Platform/UI/WindowHost.hpp"
#include "Platform/Web/GtkWebView.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/XClick.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>
#include <unistd.h>

namespace ombrix {
// Rectangles as numbers in failure messages.
void PrintTo(const Rect& r, std::ostream* os)
{
    *os << "{" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << " x " << r.size.height << "}";
}
} // namespace ombrix

using namespace ombrix;
using ombrix::test::LoopbackServer;
using ombrix::test::Reply;

namespace {

// Only a failing wait runs out: long enough for a fresh web process to start (it took over 20 s
// with four copies of this suite on two busy cores).
constexpr double kDeadline = 60.0;

// A white page with a magenta bar fixed to its bottom edge, that records where it is clicked.
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>page</title>
<meta name="viewport" content="width=device-width">
<style>html, body { margin: 0; height: 100%; background: #fff; }
#foot { position: fixed; left: 0; right: 0; bottom: 0; height: 24px; background: #f0f; }</style>
<script>window.clicks = []; document.addEventListener("click", function (e) { window.clicks.push([e.clientX, e.clientY]); });</script>
</head><body><div id="foot"></div></body></html>)";

// A white page far taller than the window, that records where it is clicked.
const char* const kTallPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>tall</title>
<meta name="viewport" content="width=device-width">
<style>html, body { margin: 0; background: #fff; } #tall { height: 5000px; }</style>
<script>window.clicks = []; document.addEventListener("click", function (e) { window.clicks.push([e.clientX, e.clientY]); });</script>
</head><body><div id="tall"></div></body></html>)";

// A page wider and taller than the window under a fixed header: the header's button, at the
// height of the refresh spinner, counts its presses, and its input (light, borderless, its text
// at the right end, so that the spinner's place stays light) spans the spinner's place. The page
// shows an image from "/held.png", and under the header enough words (over 200 letters) for the
// engine to count it as shown once they are laid out, whether or not the image has come: with
// fewer, it may keep the page before it on screen until the whole load ends (GtkWebView.hpp).
const char* const kHeaderPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>header</title>
<meta name="viewport" content="width=device-width">
<style>html, body { margin: 0; background: #fff; } #wide { width: 3000px; height: 3000px; }
#head { position: fixed; left: 0; right: 0; top: 0; height: 60px; background: #fff; }
#go { position: absolute; left: 8px; top: 12px; width: 84px; height: 36px; }
#field { position: absolute; left: 100px; top: 8px; width: 260px; height: 44px; border: none; outline: none;
         background: #ffd; text-align: right; font-size: 16px; }</style>
<script>window.pressed = 0;</script>
</head><body><div id="head"><button id="go" onclick="window.pressed++">go</button><input id="field"></div>
<div id="wide"><p id="words" style="margin: 0; padding: 120px 8px 0; color: #999; font-size: 12px">This page
has a header that stays at the top while the page moves under it, an input in that header, and
below it a wide and tall sheet to scroll across. These words are only here so that the page has
something to read before its picture comes, as most pages have.</p><img src="/held.png" width="8" height="8"></div></body></html>)";

// The header page, that asks before it goes once something was typed into its input.
const std::string kGuardedPage = std::string(kHeaderPage).replace(
    std::string(kHeaderPage).find("<script>"), 8,
    "<script>addEventListener('beforeunload', function (e) { if (document.getElementById('field').value) "
    "{ e.preventDefault(); e.returnValue = ''; } });");

// A page with a link that opens a new window and a button that calls window.open(); it keeps
// what window.open() returned for the next visit.
const char* const kOpenerPage = R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>opener</title>
<meta name="viewport" content="width=device-width">
<style>html, body { margin: 0; background: #fff; }
#terms, #help { position: absolute; left: 40px; width: 200px; height: 80px; display: block; background: #0c0; border: 0; }
#terms { top: 100px; } #help { top: 300px; }</style></head>
<body><a id="terms" target="_blank" href="/terms">terms</a>
<button id="help" onclick="sessionStorage.setItem('opened', String(window.open('/help')))">help</button></body></html>)html";

// A page at its top with things in it that take the wheel themselves: an iframe scrolled down
// (at page y 100 to 300) and a widget that prevents the wheel's default, as a map does (at page
// y 350 to 500). Each document counts the notches of the wheel events it sees (the engine may
// join notches into one event when it is busy).
const char* const kWheelTakersPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>takers</title>
<meta name="viewport" content="width=device-width">
<style>html, body { margin: 0; background: #fff; } #tall { height: 3000px; }
#frame { position: absolute; left: 0; top: 100px; width: 375px; height: 200px; border: 0; }
#map { position: absolute; left: 0; top: 350px; width: 375px; height: 150px; background: #eef; }</style>
</head><body><div id="tall"></div>
<iframe id="frame" src="/inner"></iframe>
<div id="map"></div>
<script>window.wheels = 0; window.mapWheels = 0;
function notches(e) { return Math.max(1, Math.round(Math.max(Math.abs(e.wheelDeltaX), Math.abs(e.wheelDeltaY)) / 120)); }
addEventListener("wheel", function (e) { wheels += notches(e); }, {passive: true});
document.getElementById("map").addEventListener("wheel", function (e) { e.preventDefault(); mapWheels += notches(e); }, {passive: false});</script>
</body></html>)";

// The iframe's document: tall, scrolled down, counting the notches of the wheel events it sees.
const char* const kInnerPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>body { margin: 0; } #tall { height: 3000px; }</style>
</head><body><div id="tall"></div><script>window.wheels = 0; addEventListener("wheel", function (e) { wheels += notches(e); });
function notches(e) { return Math.max(1, Math.round(Math.max(Math.abs(e.wheelDeltaX), Math.abs(e.wheelDeltaY)) / 120)); }
scrollTo(0, 600);</script></body></html>)";

// A tall page whose root refuses the pull, as pages made for phones say so (`rule` is the style).
std::string refusingPage(const std::string& rule)
{
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>refusing</title>
<meta name="viewport" content="width=device-width">
<style>html, body { margin: 0; background: #fff; } #tall { height: 3000px; } )" + rule + R"(</style>
<script>window.wheels = 0; addEventListener("wheel", function (e) {
  wheels += Math.max(1, Math.round(Math.max(Math.abs(e.wheelDeltaX), Math.abs(e.wheelDeltaY)) / 120)); }, {passive: true});</script>
</head><body><div id="tall"></div></body></html>)";
}

// A tall page with an input that asks for the keyboard, a button after it, and a link.
const char* const kKeyboardPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>keyboard</title>
<meta name="viewport" content="width=device-width">
<style>html, body { margin: 0; background: #fff; } #tall { height: 5000px; }
#link { display: block; position: absolute; left: 0; top: 200px; width: 375px; height: 60px; background: #cfc; }</style>
<script>window.auxclicks = 0; addEventListener("auxclick", function () { auxclicks++; });</script>
</head><body><input id="field" autofocus><button id="next">next</button>
<a id="link" href="/elsewhere">elsewhere</a><div id="tall"></div></body></html>)";

struct Pixels {
    int dark = 0;   // all channels below 140: the SDK's black boxes at 0.6 over a white page, say
    int bright = 0; // all channels above 200
    int changed = 0;
};

// Counts within a rectangle (window pixels) of a screenshot, against another one when given.
Pixels count(const ImageRef& shot, const Rect& r, const ImageRef& before = nullptr)
{
    Pixels n;
    for (int y = static_cast<int>(r.origin.y); y < static_cast<int>(r.origin.y + r.size.height); ++y)
        for (int x = static_cast<int>(r.origin.x); x < static_cast<int>(r.origin.x + r.size.width); ++x) {
            const uint8_t* p = shot->pixelAt(x, y);
            if (!p)
                continue;
            n.dark += p[0] < 140 && p[1] < 140 && p[2] < 140;
            n.bright += p[0] > 200 && p[1] > 200 && p[2] > 200;
            if (const uint8_t* q = before ? before->pixelAt(x, y) : nullptr)
                n.changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30;
        }
    return n;
}

bool isColour(const ImageRef& shot, double x, double y, int r, int g, int b)
{
    const uint8_t* p = shot ? shot->pixelAt(static_cast<int>(x), static_cast<int>(y)) : nullptr;
    return p && std::abs(p[0] - r) < 10 && std::abs(p[1] - g) < 10 && std::abs(p[2] - b) < 10;
}

class ContainerInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!GtkWebView::isAvailable() || !WindowHost::displayAvailable())
            GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
        Screen::mainScreen().configure({375, 812}, 3);
        folder_ = std::filesystem::path(::testing::TempDir()) / ("ombrix_window_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        UserDefaults::standardUserDefaults().setPath((folder_ / "UserDefaults.json").string());
        Ombrix::resetProcessStateForTesting();
        window_ = std::make_shared<Window>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        host_ = WindowHost::create("container");
        ASSERT_TRUE(host_);
        site_.setReply("/page", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kPage)});
        site_.setReply("/tall", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kTallPage)});
        site_.setReply("/header", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kHeaderPage)});
        site_.setReply("/guarded", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kGuardedPage)});
        site_.setReply("/takers", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kWheelTakersPage)});
        site_.setReply("/inner", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kInnerPage)});
        site_.setReply("/keyboard", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kKeyboardPage)});
        site_.setReply("/elsewhere", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kPage)});
        site_.setReply("/html-none", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}},
                                           test::bytes(refusingPage("html { overscroll-behavior-y: none; }"))});
        site_.setReply("/body-contain", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}},
                                              test::bytes(refusingPage("body { overscroll-behavior-y: contain; }"))});
        site_.setReply("/held.png", Reply{200, {{"Content-Type", "image/png"}}, test::bytes("not quite a picture")});
        site_.setReply("/opener", Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, test::bytes(kOpenerPage)});
        for (const char* path : {"/terms", "/help"})
            site_.setReply(path, Reply{200, {{"Content-Type", "text/html; charset=utf-8"}},
                                       test::bytes(std::string("<title>") + (path + 1) + "</title>")});
    }
    void TearDown() override
    {
        host_.reset();
        if (window_)
            window_->resignKeyAndHide();
        RunLoop::main().runUntil([] { return false; }, 0.5);
        Ombrix::resetProcessStateForTesting();
        Settings::shared().resetAll();
        Screen::mainScreen().reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Opens the page in the container and waits until it is loaded and the layout has settled:
    // the web view fills its page view and the host has put the engine's widget there.
    std::shared_ptr<OBMainViewController> enter(const std::string& path = "/page")
    {
        const std::string url = site_.baseURL() + path;
        Ombrix::enterWithParam(nlohmann::json{{"url", url}}, [](const std::optional<nlohmann::json>&) {});
        std::shared_ptr<OBMainViewController> container;
        EXPECT_TRUE(RunLoop::main().runUntil(
            [&] {
                container = std::dynamic_pointer_cast<OBMainViewController>(Ombrix::ob_topViewController());
                return container && container->wkWebView() && !container->wkWebView()->webView()->isLoading() &&
                       container->wkWebView()->webView()->URL() == url && widgetFrame(*container) == webViewFrame(*container);
            },
            kDeadline));
        // The presentation's slide and the page's first paint; a screenshot then waits until the
        // server shows the window, so that the pointer's events reach it.
        RunLoop::main().runUntil([] { return false; }, 1.0);
        host_->screenshot();
        return container;
    }

    static Rect webViewFrame(OBMainViewController& container)
    {
        const auto& web = container.wkWebView()->webView();
        return web->convertRectToView(web->bounds(), nullptr);
    }
    // Where the engine's widget lies in the GTK window.
    Rect widgetFrame(OBMainViewController& container) const
    {
        auto* widget = static_cast<GtkWidget*>(container.wkWebView()->webView()->nativeWidget());
        if (gtk_widget_get_toplevel(widget) != host_->gtkWindow() || !gtk_widget_get_mapped(widget))
            return Rect::make(-1, -1, 0, 0);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget, host_->gtkWindow(), 0, 0, &x, &y);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        return Rect::make(x, y, a.width, a.height);
    }

    static std::optional<nlohmann::json> evaluate(OBMainViewController& container, const std::string& script)
    {
        bool done = false;
        std::optional<nlohmann::json> value;
        container.wkWebView()->webView()->evaluateJavaScript(script, [&](auto result, auto) {
            value = std::move(result);
            done = true;
        });
        RunLoop::main().runUntil([&] { return done; }, kDeadline);
        return value;
    }

    // A screenshot, kept in the build's screens folder to be looked at.
    ImageRef screenshot(const std::string& name)
    {
        auto shot = host_->screenshot();
#ifdef OMBRIX_SCREENS_DIR
        if (auto png = PNGRepresentation(shot)) {
            std::filesystem::create_directories(OMBRIX_SCREENS_DIR);
            std::ofstream(std::string(OMBRIX_SCREENS_DIR) + "/" + name + ".png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        }
#else
        (void)name;
#endif
        return shot;
    }

    // Clicks and wheel notches (negative upwards) with the X pointer (xdotool) at a point of the
    // host window.
    bool xClick(Point at) { return ombrix::test::xClick(host_->gtkWindow(), at.x, at.y); }
    bool xWheel(Point at, int notches, const std::string& modifier = {})
    {
        return ombrix::test::xWheel(host_->gtkWindow(), at.x, at.y, notches, modifier);
    }

    // Times the server was asked for `path`: the page's loads.
    size_t loads(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& request : site_.requests())
            n += request.path == path;
        return n;
    }
    double scrollX(OBMainViewController& container)
    {
        return evaluate(container, "window.scrollX").value_or(nlohmann::json(-1)).get<double>();
    }
    // The header page's input: its text, and whether it has the keyboard (the document has the
    // focus and the input is its focused element).
    std::string fieldText(OBMainViewController& container)
    {
        return evaluate(container, "document.getElementById('field').value").value_or(nlohmann::json("")).get<std::string>();
    }
    bool fieldHasKeyboard(OBMainViewController& container)
    {
        return evaluate(container, "document.hasFocus() && document.activeElement === document.getElementById('field')") ==
               nlohmann::json(true);
    }
    // Waits until no screen is coming or going.
    static bool transitionsEnded()
    {
        return RunLoop::main().runUntil([] { return !ViewController::isTransitionInProgress(); }, kDeadline);
    }
    double scrollY(OBMainViewController& container)
    {
        return evaluate(container, "window.scrollY").value_or(nlohmann::json(-1)).get<double>();
    }
    // Scrolls the page by script and waits until it stands there.
    bool scrollTo(OBMainViewController& container, double y)
    {
        evaluate(container, "window.scrollTo(0, " + std::to_string(static_cast<int>(y)) + "); 1");
        return RunLoop::main().runUntil([&] { return scrollY(container) == y; }, kDeadline);
    }
    // Waits until a reload has come and gone: no spinner, nothing loading.
    static bool reloadEnded(OBMainViewController& container)
    {
        return RunLoop::main().runUntil(
            [&] { return !container.refreshControl()->isRefreshing() && !container.wkWebView()->webView()->isLoading(); },
            kDeadline);
    }
    // A number the page holds (a counter of its script), -1 when it cannot say.
    double pageNumber(OBMainViewController& container, const std::string& expression)
    {
        return evaluate(container, expression).value_or(nlohmann::json(-1)).get<double>();
    }
    // Longer than a pull takes to follow the engine's word on the notches the page has seen and
    // the wheel's rest: a pull that was going to come has come by then.
    static void pastAnyPull() { RunLoop::main().runUntil([] { return false; }, 1.5); }
    // Waits until the page has stopped moving: the same scroll position twice, a moment apart.
    double settledScrollY(OBMainViewController& container)
    {
        double last = -2;
        RunLoop::main().runUntil(
            [&] {
                const double now = scrollY(container);
                const bool same = now == last;
                last = now;
                if (!same)
                    RunLoop::main().runUntil([] { return false; }, 0.25);
                return same;
            },
            kDeadline);
        return last;
    }
    // Where the refresh control's spinner shows, in window coordinates (also before it first
    // joins the control).
    static Rect spinnerFrame(OBMainViewController& container)
    {
        const auto& refresh = container.refreshControl();
        return refresh->convertRectToView(refresh->spinner()->frame(), nullptr);
    }

    std::filesystem::path folder_;
    LoopbackServer site_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
    std::unique_ptr<WindowHost> host_;
};

} // namespace

TEST_F(ContainerInWindow, ThePageFillsExactlyTheAreaBelowTheNavigationBar)
{
    auto container = enter();
    ASSERT_TRUE(container);
    const Rect visible = container->view()->convertRectToView(container->view()->bounds(), nullptr);
    ASSERT_GT(visible.origin.y, 0) << "the container's view lies below a navigation bar";
    EXPECT_EQ(visible.origin.y + visible.size.height, window_->bounds().size.height);

    // Every level of the page follows the container's view, and the engine's widget lies there.
    EXPECT_EQ(container->wkWebView()->frame(), container->view()->bounds());
    EXPECT_EQ(container->wkWebView()->webView()->frame(), container->wkWebView()->bounds());
    EXPECT_EQ(webViewFrame(*container), visible);
    EXPECT_EQ(widgetFrame(*container), visible);
    EXPECT_EQ(container->webProgress()->frame().size.width, visible.size.width);

    // The page sees the visible height, and its bottom bar is on screen at the window's bottom.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return evaluate(*container, "window.innerHeight") == nlohmann::json(visible.size.height); }, kDeadline))
        << evaluate(*container, "window.innerHeight").value_or(nullptr);
    const double bottom = window_->bounds().size.height;
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return isColour(screenshot("container_page"), 187, bottom - 12, 255, 0, 255); }, kDeadline))
        << "the page's bottom bar is seen at the window's bottom edge";
    EXPECT_TRUE(isColour(host_->screenshot(), 187, bottom - 40, 255, 255, 255));
}

TEST_F(ContainerInWindow, ToastsAndTheLoadingIndicatorShowOverThePage)
{
    auto container = enter();
    ASSERT_TRUE(container);
    const Size size = window_->bounds().size;
    const Rect centre = Rect::make(size.width / 2 - 60, size.height / 2 - 30, 120, 60);
    const auto plain = screenshot("container_before_toast");
    ASSERT_TRUE(plain);
    ASSERT_EQ(count(plain, centre).dark, 0) << "the page is white there";

    // The page's "alert" message shows a toast with its text for two seconds.
    evaluate(*container, R"(window.webkit.messageHandlers.alert.postMessage("请稍候再试一下"); 1)");
    std::shared_ptr<ProgressHUD> toast;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            for (const auto& view : window_->subviews())
                if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(view))
                    toast = hud;
            return toast != nullptr;
        },
        kDeadline));
    RunLoop::main().runUntil([] { return false; }, 0.5); // the fade in
    const auto shot = screenshot("container_toast");
    const Pixels seen = count(shot, centre, plain);
    EXPECT_GT(seen.dark, 2000) << "the toast's dark box is seen over the page";
    EXPECT_GT(seen.changed, 2000);
    // Its text: bright pixels inside the dark box, where the page alone is white everywhere.
    const Rect bezel = toast->bezel()->convertRectToView(toast->bezel()->bounds(), nullptr);
    const Rect inner = Rect::make(bezel.origin.x + 6, bezel.origin.y + 6, bezel.size.width - 12, bezel.size.height - 12);
    const Pixels inBezel = count(shot, inner);
    EXPECT_GT(inBezel.dark, inBezel.bright) << "the box is dark";
    EXPECT_GT(inBezel.bright, 30) << "the text is inked in white";
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !toast->superview(); }, kDeadline)) << "the toast goes";
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return count(host_->screenshot(), centre).dark == 0; }, kDeadline));

    // The loading indicator: a dark box with a spinner over the page until it is hidden.
    Ombrix::showLoading();
    RunLoop::main().runUntil([] { return false; }, 0.5);
    EXPECT_GT(count(screenshot("container_loading"), centre).dark, 2000);
    Ombrix::hideLoading();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return count(host_->screenshot(), centre).dark == 0; }, kDeadline));
}

TEST_F(ContainerInWindow, AClickGoesToTheDrawnControlOverThePageElseToThePage)
{
    auto container = enter();
    ASSERT_TRUE(container);
    int taps = 0;
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame(Rect::make(100, 300, 175, 56));
    button->setBackgroundColor(Color::fromRGB255(255, 128, 48));
    button->setTitle("确定", ControlState::Normal);
    button->addAction(ControlEvent::TouchUpInside, [&] { ++taps; });
    window_->addSubview(button);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return isColour(host_->screenshot(), 120, 310, 255, 128, 48); }, kDeadline))
        << "the button is seen over the page";
    screenshot("container_button");
    auto pageClicks = [&] { return evaluate(*container, "window.clicks.length").value_or(-1); };

    ASSERT_TRUE(xClick({120, 310}));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return taps == 1; }, kDeadline)) << "the button took the click";
    ASSERT_TRUE(xClick({187, 600}));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return pageClicks() == 1; }, kDeadline)) << "the page took the click";
    EXPECT_EQ(taps, 1);
    const Rect visible = container->view()->convertRectToView(container->view()->bounds(), nullptr);
    EXPECT_EQ(evaluate(*container, "window.clicks[0]"), nlohmann::json({187, 600 - visible.origin.y}));

    // Without the button the page takes a click there.
    button->removeFromSuperview();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return isColour(host_->screenshot(), 120, 310, 255, 255, 255); }, kDeadline));
    ASSERT_TRUE(xClick({120, 310}));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return pageClicks() == 2; }, kDeadline));
    EXPECT_EQ(taps, 1);
}

TEST_F(ContainerInWindow, ThePageTakesClicksAndTheWheelRightUnderTheNavigationBar)
{
    auto container = enter("/tall");
    ASSERT_TRUE(container);
    const Rect visible = container->view()->convertRectToView(container->view()->bounds(), nullptr);
    ASSERT_EQ(visible.origin.y, 44) << "the page starts under the navigation bar";
    auto pageClicks = [&] { return evaluate(*container, "window.clicks.length").value_or(-1); };

    // The band where the pull-to-refresh control lies, and below it.
    const double heights[] = {50, 70, 95, 103, 104, 300};
    int clicked = 0;
    for (const double y : heights) {
        ASSERT_TRUE(xClick({187, y}));
        ++clicked;
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return pageClicks() == clicked; }, kDeadline)) << "y " << y;
        if (pageClicks() != clicked)
            break;
        EXPECT_EQ(evaluate(*container, "window.clicks[window.clicks.length - 1]"), nlohmann::json({187, y - visible.origin.y}))
            << "y " << y;
    }
    EXPECT_FALSE(container->refreshControl()->isRefreshing());

    // The wheel scrolls the page from that band.
    ASSERT_TRUE(xWheel({187, 70}, 3));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return scrollY(*container) > 0; }, kDeadline));
}

TEST_F(ContainerInWindow, WheelingUpPastThePagesTopReloadsItWithTheSpinnerShownUntilTheLoadEnds)
{
    auto container = enter("/tall");
    ASSERT_TRUE(container);
    ASSERT_EQ(loads("/tall"), 1u);
    const Rect spinner = spinnerFrame(*container);
    ASSERT_GT(spinner.size.width, 0);
    ASSERT_EQ(count(screenshot("pull_before"), spinner).dark, 0) << "the refresh control draws nothing until pulled";

    // Far down the page, the wheel upwards only scrolls.
    ASSERT_TRUE(scrollTo(*container, 3000));
    ASSERT_TRUE(xWheel({187, 400}, -3));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return scrollY(*container) < 3000; }, kDeadline));
    EXPECT_GT(settledScrollY(*container), 0);
    // Longer than a pull may take to count its notches.
    RunLoop::main().runUntil([] { return false; }, 1.5);
    EXPECT_EQ(loads("/tall"), 1u) << "no reload below the top";
    EXPECT_FALSE(container->refreshControl()->isRefreshing());

    // At the top, three notches upwards pull: the page loads again, held by the server, and the
    // spinner turns at the page's top meanwhile.
    ASSERT_TRUE(scrollTo(*container, 0));
    site_.stall("/tall");
    ASSERT_TRUE(xWheel({187, 300}, -3));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads("/tall") == 2; }, kDeadline)) << "the pull reloads";
    EXPECT_TRUE(container->refreshControl()->isRefreshing());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return count(host_->screenshot(), spinner).dark > 40; }, kDeadline))
        << "the spinner is seen while the page loads";
    const auto held = screenshot("pull_spinner");
    EXPECT_GT(count(held, spinner).bright, 100) << "on its white disc";

    site_.release("/tall");
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !container->refreshControl()->isRefreshing(); }, kDeadline))
        << "the load's end ends the refresh";
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return count(host_->screenshot(), spinner).dark == 0; }, kDeadline))
        << "and the spinner goes";
    EXPECT_EQ(loads("/tall"), 2u);
}

TEST_F(ContainerInWindow, TheReloadKeysOverThePageReloadIt)
{
    auto container = enter("/tall");
    ASSERT_TRUE(container);
    // A click gives the page the keyboard's focus.
    ASSERT_TRUE(xClick({187, 300}));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return evaluate(*container, "window.clicks.length") == nlohmann::json(1); },
                                         kDeadline));
    size_t expected = loads("/tall");
    for (const char* keys : {"F5", "ctrl+r"}) {
        ASSERT_TRUE(ombrix::test::xKey(keys)) << keys;
        ++expected;
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads("/tall") == expected; }, kDeadline)) << keys;
        EXPECT_TRUE(reloadEnded(*container)) << keys;
    }
}

TEST_F(ContainerInWindow, ShiftWithTheWheelScrollsSidewaysAndNeverPulls)
{
    auto container = enter("/header");
    ASSERT_TRUE(container);
    evaluate(*container, "window.scrollTo(300, 0); 1");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return scrollX(*container) == 300; }, kDeadline));

    // At the page's top, Shift and three notches up: the page goes left, and is not reloaded.
    ASSERT_TRUE(xWheel({187, 400}, -3, "shift"));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return scrollX(*container) < 300; }, kDeadline)) << "the page scrolls sideways";
    RunLoop::main().runUntil([] { return false; }, 1.5); // longer than a pull may take to count
    EXPECT_EQ(scrollY(*container), 0);
    EXPECT_EQ(loads("/header"), 1u) << "Shift with the wheel never reloads";
    EXPECT_FALSE(container->refreshControl()->isRefreshing());

    // The plain wheel still pulls there.
    ASSERT_TRUE(xWheel({187, 400}, -3));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads("/header") == 2; }, kDeadline)) << "the plain wheel pulls";
    EXPECT_TRUE(reloadEnded(*container));
}

TEST_F(ContainerInWindow, TheSpinnerTakesNothingFromThePageAndGoesOnceTheNewDocumentIsShown)
{
    auto container = enter("/header");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    const Rect spinner = spinnerFrame(*container);
    ASSERT_EQ(count(host_->screenshot(), spinner).dark, 0) << "the page is light where the spinner shows";
    // Presses that the display server hands to the engine's widget, wherever they then go.
    std::vector<Point> pressed;
    auto* widget = static_cast<GtkWidget*>(web->nativeWidget());
    const gulong watch = g_signal_connect(widget, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) {
                                              if (event->type == GDK_BUTTON_PRESS)
                                                  static_cast<std::vector<Point>*>(data)->push_back({event->x, event->y});
                                              return FALSE;
                                          }),
                                          &pressed);
    // The person is typing into the header's input, right under the spinner's place.
    const double band = spinner.origin.y + spinner.size.height / 2;
    ASSERT_TRUE(xClick({300, band}));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fieldHasKeyboard(*container); }, kDeadline));

    // A pull whose reload the server holds: the spinner turns over the page's header.
    site_.stall("/header");
    ASSERT_TRUE(xWheel({187, 400}, -3));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return loads("/header") == 2; }, kDeadline)) << "the pull reloads";
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return count(host_->screenshot(), spinner).dark > 40; }, kDeadline))
        << "the spinner is seen";
    screenshot("spinner_over_header");

    // The keys still reach the page's input below it.
    ASSERT_TRUE(ombrix::test::xType("abc"));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return fieldText(*container) == "abc"; }, kDeadline)) << fieldText(*container);
    // A click beside the spinner and one right on its disc go to the page's widget, not to the
    // drawn layers: the host turns neither into a tap. (Whether the old page acts on a click while
    // its reload is held is the engine's; see GtkWebView.hpp.)
    const std::uint64_t hostClicks = host_->clicks();
    const size_t pressedBefore = pressed.size();
    const Rect page = webViewFrame(*container);
    const Point beside{50, band}, onDisc{spinner.origin.x + spinner.size.width / 2, band};
    ASSERT_TRUE(xClick(beside));
    ASSERT_TRUE(xClick(onDisc));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return pressed.size() == pressedBefore + 2; }, kDeadline))
        << "the engine's widget got " << pressed.size() - pressedBefore << " of the 2 presses";
    if (pressed.size() == pressedBefore + 2) {
        // Where the person clicked, in the widget's pixels.
        EXPECT_NEAR(pressed[pressedBefore].x, beside.x - page.origin.x, 1);
        EXPECT_NEAR(pressed[pressedBefore].y, beside.y - page.origin.y, 1);
        EXPECT_NEAR(pressed[pressedBefore + 1].x, onDisc.x - page.origin.x, 1);
        EXPECT_NEAR(pressed[pressedBefore + 1].y, onDisc.y - page.origin.y, 1);
    }
    EXPECT_EQ(host_->clicks(), hostClicks) << "a drawn layer took a click meant for the page";
    EXPECT_TRUE(container->refreshControl()->isRefreshing()) << "the reload is still held";
    g_signal_handler_disconnect(widget, watch);

    // The new document comes while its image is held: once it is shown the spinner goes, though
    // the page is still loading.
    site_.stall("/held.png");
    site_.release("/header");
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !container->refreshControl()->isRefreshing(); }, kDeadline))
        << "the spinner stays until the whole load ends";
    EXPECT_TRUE(web->isLoading()) << "the image is still held";
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return count(host_->screenshot(), spinner).dark == 0; }, kDeadline))
        << "the spinner is no longer seen";
    screenshot("spinner_gone_image_held");
    site_.release("/held.png");
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !web->isLoading(); }, kDeadline));
}

TEST_F(ContainerInWindow, TypingGoesOnAfterThePickerIsCancelled)
{
    auto container = enter("/header");
    ASSERT_TRUE(container);
    const double band = spinnerFrame(*container).origin.y + 18;
    ASSERT_TRUE(xClick({300, band}));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fieldHasKeyboard(*container); }, kDeadline));
    ASSERT_TRUE(ombrix::test::xType("ab"));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fieldText(*container) == "ab"; }, kDeadline));

    // The page opens the contact picker; the person cancels it with its button.
    evaluate(*container, R"(window.webkit.messageHandlers.ombsdk.postMessage({method: "contacts"}); 1)");
    std::shared_ptr<ContactPickerViewController> picker;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            picker = std::dynamic_pointer_cast<ContactPickerViewController>(Ombrix::ob_topViewController());
            return picker && !ViewController::isTransitionInProgress();
        },
        kDeadline));
    // The engine hears of the lost focus a moment after the page is hidden.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !fieldHasKeyboard(*container); }, kDeadline))
        << "the picker has the keyboard while it shows";
    const auto& cancel = picker->cancelButton();
    const Rect place = cancel->convertRectToView(cancel->bounds(), nullptr);
    ASSERT_TRUE(xClick({place.origin.x + place.size.width / 2, place.origin.y + place.size.height / 2}));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return Ombrix::ob_topViewController() == container; }, kDeadline));
    ASSERT_TRUE(transitionsEnded());

    // Without a click, the keys go on into the input.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return fieldHasKeyboard(*container); }, kDeadline))
        << "the page has the keyboard back";
    ASSERT_TRUE(ombrix::test::xType("cd"));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return fieldText(*container) == "abcd"; }, kDeadline)) << fieldText(*container);
}

TEST_F(ContainerInWindow, APageWhoseWebProcessEndedIsPulledAndReloadedBackToThePageShown)
{
    auto container = enter("/page");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    auto engine = std::dynamic_pointer_cast<GtkWebView>(web);
    ASSERT_TRUE(engine);
    // The person moved on from the flow's start page.
    const std::string shown = site_.baseURL() + "/tall";
    evaluate(*container, "location.href = '/tall'; 1");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return web->committedURL() == shown && !web->isLoading(); }, kDeadline));

    struct Way {
        const char* what;
        std::function<bool()> reload;
    } ways[] = {
        {"a pull", [&] { return xWheel({187, 400}, -3); }},
        {"F5", [&] { return xWheel({187, 400}, 1) && ombrix::test::xKey("F5"); }},
    };
    size_t expected = loads("/tall");
    for (const auto& way : ways) {
        engine->terminateWebContentProcess();
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return web->isWebContentProcessTerminated(); }, kDeadline)) << way.what;
        RunLoop::main().runUntil([] { return false; }, 0.5);
        EXPECT_EQ(loads("/tall"), expected) << way.what << ": nothing is reloaded when the process ends";
        ASSERT_TRUE(way.reload()) << way.what;
        ++expected;
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads("/tall") == expected; }, kDeadline))
            << way.what << " loads the page that was shown";
        EXPECT_TRUE(RunLoop::main().runUntil(
            [&] {
                return !web->isLoading() && !web->isWebContentProcessTerminated() && web->committedURL() == shown &&
                       !container->refreshControl()->isRefreshing();
            },
            kDeadline))
            << way.what;
        EXPECT_EQ(loads("/page"), 1u) << way.what << ": not the start page";
        EXPECT_EQ(evaluate(*container, "document.title"), nlohmann::json("tall")) << way.what;
    }
}

TEST_F(ContainerInWindow, StayingOnAPageThatAsksEndsTheReloadAndTheNextF5AsksAgain)
{
    auto container = enter("/guarded");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    // The engine's own "leave this page?" dialog, answered as a person does.
    struct Dialogs {
        int shown = 0;
        bool leave = false;
    } dialogs;
    const gulong watch = g_signal_connect(
        static_cast<GtkWidget*>(web->nativeWidget()), "script-dialog",
        G_CALLBACK(+[](GtkWidget*, WebKitScriptDialog* dialog, Dialogs* seen) -> gboolean {
            if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                return FALSE;
            ++seen->shown;
            webkit_script_dialog_confirm_set_confirmed(dialog, seen->leave);
            return TRUE;
        }),
        &dialogs);
    const double band = spinnerFrame(*container).origin.y + 18;
    ASSERT_TRUE(xClick({300, band}));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fieldHasKeyboard(*container); }, kDeadline));
    ASSERT_TRUE(ombrix::test::xType("ab"));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fieldText(*container) == "ab"; }, kDeadline));
    const auto document = web->navigationGeneration();

    for (int asked = 1; asked <= 2; ++asked) {
        SCOPED_TRACE(asked);
        ASSERT_TRUE(ombrix::test::xKey("F5"));
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return dialogs.shown == asked; }, kDeadline)) << "F5 asks the page";
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return !container->refreshControl()->isRefreshing(); }, kDeadline))
            << "staying ends the spinner";
        EXPECT_EQ(loads("/guarded"), 1u) << "nothing is reloaded";
        EXPECT_EQ(web->navigationGeneration(), document);
        EXPECT_EQ(container->webProgress()->progress(), 0) << "the progress bar ends";
        EXPECT_EQ(fieldText(*container), "ab");
    }
    dialogs.leave = true;
    ASSERT_TRUE(ombrix::test::xKey("F5"));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads("/guarded") == 2; }, kDeadline)) << "leaving reloads";
    EXPECT_EQ(dialogs.shown, 3);
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return web->navigationGeneration() > document && !container->refreshControl()->isRefreshing(); }, kDeadline));
    g_signal_handler_disconnect(static_cast<GtkWidget*>(web->nativeWidget()), watch);
}

TEST_F(ContainerInWindow, ALinkForANewWindowAndWindowOpenLoadInTheContainerAndBackReturns)
{
    auto container = enter("/opener");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    const Rect visible = container->view()->convertRectToView(container->view()->bounds(), nullptr);
    const std::string opener = site_.baseURL() + "/opener";
    auto shows = [&](const std::string& path) {
        return RunLoop::main().runUntil(
            [&] { return web->committedURL() == site_.baseURL() + path && !web->isLoading() && web->title() == path.substr(1); },
            kDeadline);
    };
    auto tapBack = [&] {
        const auto& button = container->backButton();
        const Rect place = button->convertRectToView(button->bounds(), nullptr);
        return xClick({place.origin.x + place.size.width / 2, place.origin.y + place.size.height / 2});
    };

    // Where the person clicks, in the page: the link, then the button.
    const struct {
        const char* what;
        Point at;
        const char* path;
    } clicks[] = {{"target=_blank link", {140, 140}, "/terms"}, {"window.open button", {140, 340}, "/help"}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.what);
        ASSERT_TRUE(xClick({click.at.x, visible.origin.y + click.at.y}));
        EXPECT_TRUE(shows(click.path)) << "the page opened loads in the container";
        EXPECT_EQ(loads(click.path), 1u);
        EXPECT_TRUE(Ombrix::ob_topViewController() == container) << "the container shows it";
        ASSERT_TRUE(tapBack());
        EXPECT_TRUE(shows("/opener")) << "the back button returns to the page that opened it";
        EXPECT_FALSE(web->canGoBack());
        EXPECT_TRUE(Ombrix::ob_topViewController() == container) << "the flow is still open";
    }
    EXPECT_EQ(evaluate(*container, "sessionStorage.getItem('opened')"), nlohmann::json("null"))
        << "window.open() gave the page no window";
    EXPECT_EQ(web->committedURL(), opener);
}

TEST_F(ContainerInWindow, AtThePagesTopOnlyNotchesThatNothingInThePageTookPull)
{
    auto container = enter("/takers");
    ASSERT_TRUE(container);
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return pageNumber(*container, "document.getElementById('frame').contentWindow.scrollY") == 600; }, kDeadline));
    const std::string frameY = "document.getElementById('frame').contentWindow.scrollY";
    const std::string frameWheels = "document.getElementById('frame').contentWindow.wheels";

    // Four notches up each time, the page at its top; what took them shows that the engine had them.
    struct Case {
        const char* what;
        Point at;
        int button;
        const char* modifier;
        std::function<bool()> taken;
    } cases[] = {
        {"over an iframe scrolled down: the iframe scrolls", {187, 240}, 4, "",
         [&] { return pageNumber(*container, frameWheels) == 4 && pageNumber(*container, frameY) < 600; }},
        {"over a widget that prevents the wheel: the widget has the notches", {187, 470}, 4, "",
         [&] { return pageNumber(*container, "window.mapWheels") == 4; }},
        {"with Ctrl held", {187, 700}, 4, "ctrl", [&] { return pageNumber(*container, "window.wheels") == 8; }},
        {"Shift with the tilt wheel at the top-left", {187, 700}, 6, "shift",
         [&] { return pageNumber(*container, "window.wheels") == 12; }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ombrix::test::xButton(host_->gtkWindow(), c.at.x, c.at.y, c.button, 4, c.modifier)) << c.what;
        EXPECT_TRUE(RunLoop::main().runUntil(c.taken, kDeadline)) << c.what;
        pastAnyPull();
        EXPECT_EQ(loads("/takers"), 1u) << c.what << ": no reload";
        EXPECT_FALSE(container->refreshControl()->isRefreshing()) << c.what;
        EXPECT_EQ(scrollY(*container), 0) << c.what;
    }

    // Plain notches over the page itself pull.
    ASSERT_TRUE(xWheel({187, 700}, -4));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads("/takers") == 2; }, kDeadline)) << "plain notches pull";
    EXPECT_TRUE(reloadEnded(*container));
}

TEST_F(ContainerInWindow, APageWhoseRootRefusesThePullIsNeverPulledButTheReloadKeyReloadsIt)
{
    auto container = enter("/html-none");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    for (const std::string path : {"/html-none", "/body-contain"}) {
        if (web->committedURL() != site_.baseURL() + path) {
            evaluate(*container, "location.href = '" + path + "'; 1");
            ASSERT_TRUE(RunLoop::main().runUntil(
                [&] { return web->committedURL() == site_.baseURL() + path && !web->isLoading(); }, kDeadline))
                << path;
        }
        ASSERT_TRUE(xWheel({187, 400}, -4)) << path;
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return pageNumber(*container, "window.wheels") == 4; }, kDeadline)) << path;
        pastAnyPull();
        EXPECT_EQ(loads(path), 1u) << path << ": the wheel never pulls it";
        EXPECT_FALSE(container->refreshControl()->isRefreshing()) << path;

        // F5 with the pointer over the page reloads it.
        ASSERT_TRUE(ombrix::test::xKey("F5")) << path;
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads(path) == 2; }, kDeadline)) << path << ": F5 reloads";
        EXPECT_TRUE(reloadEnded(*container)) << path;
    }
}

TEST_F(ContainerInWindow, ThePageHasTheKeyboardFromTheStart)
{
    auto container = enter("/keyboard");
    ASSERT_TRUE(container);
    // The pointer comes over the window, nothing is clicked: the X server gives the window the keys.
    ASSERT_TRUE(ombrix::test::xMove(host_->gtkWindow(), 187, 600));
    ASSERT_TRUE(ombrix::test::xType("hello"));
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return evaluate(*container, "document.getElementById('field').value") == nlohmann::json("hello"); }, kDeadline))
        << "the autofocus input takes the typing: " << evaluate(*container, "document.getElementById('field').value").value_or(nullptr);
    EXPECT_EQ(evaluate(*container, "document.hasFocus()"), nlohmann::json(true));

    // Tab goes on to the button; the page's keys scroll it.
    ASSERT_TRUE(ombrix::test::xKey("Tab"));
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return evaluate(*container, "document.activeElement.id") == nlohmann::json("next"); }, kDeadline));
    ASSERT_TRUE(ombrix::test::xKey("Next"));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return scrollY(*container) > 0; }, kDeadline)) << "PageDown scrolls the page";
}

TEST_F(ContainerInWindow, TheBrowsersReloadKeysReloadAndTheMiddleButtonLeavesThePage)
{
    auto container = enter("/keyboard");
    ASSERT_TRUE(container);
    const auto& web = container->wkWebView()->webView();
    ASSERT_TRUE(ombrix::test::xMove(host_->gtkWindow(), 187, 600));
    size_t expected = loads("/keyboard");
    for (const char* keys : {"shift+F5", "ctrl+F5", "ctrl+shift+r"}) {
        ASSERT_TRUE(ombrix::test::xKey(keys)) << keys;
        ++expected;
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return loads("/keyboard") == expected; }, kDeadline)) << keys;
        EXPECT_TRUE(reloadEnded(*container)) << keys;
        // Past every cache, as a browser's hard reload goes.
        const auto requests = site_.requests();
        EXPECT_EQ(requests.back().header("Cache-Control"), "no-cache") << keys;
    }

    // A middle click on a link: the page sees it, and stays.
    const Rect visible = container->view()->convertRectToView(container->view()->bounds(), nullptr);
    ASSERT_TRUE(ombrix::test::xButton(host_->gtkWindow(), 187, visible.origin.y + 230, 2));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return pageNumber(*container, "window.auxclicks") == 1; }, kDeadline));
    pastAnyPull();
    EXPECT_EQ(loads("/elsewhere"), 0u) << "the container does not follow the link";
    EXPECT_EQ(web->committedURL(), site_.baseURL() + "/keyboard");
    EXPECT_FALSE(web->isLoading());
}

TEST_F(ContainerInWindow, NotchesWhileAScriptDialogShowsNeverPull)
{
    auto container = enter("/page");
    ASSERT_TRUE(container);
    evaluate(*container, "setTimeout(function () { alert('hello'); window.answered = true; }, 0); 1");
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return container->wkWebView()->webView()->isShowingScriptDialog(); }, kDeadline));
    // Over the page beside the dialog, at the page's top.
    ASSERT_TRUE(xWheel({187, 120}, -4));
    pastAnyPull();
    ASSERT_TRUE(ombrix::test::xKey("Return")) << "the person answers the dialog";
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return evaluate(*container, "window.answered === true") == nlohmann::json(true); },
                                         kDeadline));
    pastAnyPull();
    EXPECT_EQ(loads("/page"), 1u) << "no reload after the answer";
    EXPECT_FALSE(container->refreshControl()->isRefreshing());
}
