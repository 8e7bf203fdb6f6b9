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
// Downloads: none. A response that the engine would save as a file (an attachment) is ignored
// at its response policy, and anything else that becomes a download (a link with a download
// attribute) is cancelled as it starts, before a file is chosen; the delegate hears
// didRefuseDownload either way. The engine then ends the navigation as interrupted by its policy.
//
// Pages run in the engine's bubblewrap sandbox (WebProcessPool), with its data store.
//
// A middle click on a link (a new tab in a browser) is not put to the policy at all: the page
// stays.
//
// There is no second web view: a navigation that asks for a new window loads in this one. A
// target="_blank" link or form is put to the navigation policy first as opening a new window
// (NavigationAction::opensNewWindow); window.open() is not (the engine asks nobody for it, and
// opens windows only from a person's click or key). What goes ahead loads here on the next turn
// of the loop as a top-frame navigation of its own, with its method and body, put to the policy
// again; the page that opened it stays in the history, so going back returns to it. The opener
// gets no window object: window.open() returns null.
//
// Responses: the top frame's and the sub-frames' documents are put to the delegate
// (decidePolicyForNavigationResponse), after the attachment check above; one allowed is shown
// when the engine can show it.
// A download that no web view owns is refused and logged by the pool (WebProcessPool).
//
// The old page while a load is on its way (a reload the server has not answered yet): from the
// moment a main-frame load starts until the new document's first visually non-empty layout, the
// engine freezes the old page's rendering (its page transition): no rendering update runs, so no
// animation frame either (a requestAnimationFrame callback asked for during a held reload did not
// run in 3 s). The engine also answers a pointer move made with no button held only at the end of
// the page's next rendering update, and the UI process sends the next pointer event (a press, a
// release, a move) only once the one before it is answered. So when a pointer move over the old
// page is still unanswered as the load starts, or the pointer first comes onto the page during it,
// the pointer events behind that move wait: until later pointer input happens to let one through,
// at the latest until the new document is drawn. The old page may then take no click at all while
// it waits. A bare WebKitGTK 2.50 window (GtkWindow and WebKitWebView, no code of ours, clicks
// through the X server) shows it:
//   - reload, the pointer first onto the page during the wait: two quick clicks, 0 taken (11 of 11
//     runs); two clicks 0.3 s apart, the first taken only when the second came, the second never
//     (9 of 9);
//   - reload right after three wheel notches (the wheel brings the pointer there): 1 of 2 (9 of 9);
//     the same 0.3 s after the wheel rested: 2 of 2 in 7 of 9, 1 of 2 in 2 of 6 with two copies
//     running on two busy cores (the page had not drawn within the 0.3 s);
//   - a click on the page before the reload, or F5 after one: 2 of 2 (9 of 9 each).
// Keys are not held: typing reached the old page's focused input while its clicks were held (2 of
// 2). The web view and the window host take no part in it, and drawing on the CPU instead of
// through GL changes nothing. So while a load is on its way the old page keeps the keyboard, but
// its pointer input may wait for the new document: neither the view nor a host can promise more.
//
// When the new document counts as shown (and didDrawFirstFrame comes): at its first visually
// non-empty layout, which the engine judges after a change of the document's style or layout: over
// 200 letters of text laid out, or enough picture, or the document parsed with no style sheet or
// font still on its way. A short document whose last change came before its parser finished (a
// script at its end still loading, a busy machine) therefore stays behind the old page until a
// later change or the end of its whole load: a page of two words whose script came 2 s after its
// HTML, with its one image held, was parsed but never drawn while the image was held; with over
// 200 letters it was drawn at once, before its script came.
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
