#pragma once
// GtkWebView: the real web view, on WebKitGTK 4.1 (GTK 3). WebKit's headers stay in the source
// file: code that uses the web view needs none of their include paths.
//
//   auto web = GtkWebView::create(configuration);  // nullptr when GTK cannot open a display
//   if (!web) ...                                  // tests then use ScriptedWebView
//   web->loadHTMLString("<title>T</title>", "https://pay.example.com/");
//   RunLoop::main().runUntil([&] { return !web->isLoading(); });
//
// The engine's events are GLib events of the default main context, which the main run loop
// serves, so they arrive on the main thread with everything else. Only the main thread may
// create, use and destroy a GtkWebView.
//
// Where the widget lives: it starts in an offscreen window of the view's frame size, so that the
// page counts as shown (a page in no toplevel counts as hidden and gets no animation frames). A
// window host that shows the view takes the widget with takeNativeWidget(), places it at the
// view's frame, and gives it back with returnNativeWidget() when it stops showing it.
//
// Script messages: the engine's own script messages carry no frame, so one relay handler is
// registered in an isolated script world, which the page cannot reach or alter. A small script
// placed in the top frame's page world before any page script runs defines
// window.webkit.messageHandlers.<name>.postMessage for each name of the configuration's user
// content controller and hands the body (as JSON text) to a listener in the isolated world, which
// adds the frame's own location and whether it is the top frame; the relay then hands the message
// to the controller's handler of that name. Sub-frames get no window.webkit at all: a message
// from an iframe can only be forged by hand, and then arrives marked as not from the main frame,
// with the iframe's own URL. Names added or removed reach the next document loaded.
//
// Pages run in the engine's bubblewrap sandbox (WebProcessPool). Links that open a new window are
// put to the navigation policy and then go nowhere: there is no second web view. A middle click
// on a link (a new tab in a browser) is not put to it at all: the page stays.
//
// Wheel: an observer in the isolated world of every frame tells what the page did with each real
// wheel event (pageHadWheel) and that something in it scrolled (pageScrolled). The engine itself
// would hand back through its widget a scroll that nothing took, but not once a page listens to
// the wheel (passive listeners included), and not while its own swipe between pages is on; the
// observer is such a listener, so the engine's swipe gets no scroll either.

#include "Platform/Graphics/Geometry.hpp"
#include "Platform/Web/WebView.hpp"

#include <memory>

namespace ombrix {

class GtkWebView final : public WebView {
public:
    // Main thread only. nullptr when GTK cannot be started (no display).
    static std::shared_ptr<GtkWebView> create(std::shared_ptr<WebViewConfiguration> configuration,
                                              Rect frame = Rect{{0, 0}, {375, 812}});
    // True when GTK can be (or has been) started here. Main thread only.
    static bool isAvailable();

    ~GtkWebView() override;

    void loadRequest(const URLRequest& request) override;
    void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
    void reload() override;
    void reloadFromOrigin() override;
    bool isShowingScriptDialog() const override;
    void goBack() override;
    bool canGoBack() const override;
    void stopLoading() override;

    std::optional<std::string> URL() const override;
    std::optional<std::string> title() const override;
    double estimatedProgress() const override;
    bool isLoading() const override;

    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
    void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                             ScriptCompletion completion) override;

    std::optional<std::string> customUserAgent() const override;
    bool setCustomUserAgent(std::optional<std::string> userAgent) override;
    void setAllowsBackForwardNavigationGestures(bool allowed) override;

    // Ends the page's web process, as the system may under memory pressure (the delegate hears of
    // it through webContentProcessDidTerminate).
    void terminateWebContentProcess();

    // The WebKitWebView widget (a GtkWidget*), owned by this object.
    void* nativeWidget() const override;
    // Follows the frame's size.
    void layoutSubviews() override;
    // Takes the widget out of its offscreen window for a host to place; returns it.
    void* takeNativeWidget();
    // Puts the widget back into its offscreen window (after the host removed it from its own).
    void returnNativeWidget();

    struct Impl;

private:
    GtkWebView(std::shared_ptr<WebViewConfiguration> configuration, const Rect& frame);
    std::unique_ptr<Impl> impl_;
    friend struct Impl;
};

} // namespace ombrix
