#pragma once
// OBWebView: the container's page view. It holds the engine's web view (filling it) and gives
// back and reload the container's meaning:
//   - goBack() goes back in the page's history; without history it pops the enclosing
//     container from its navigation controller.
//   - reload() on a "file" page (the failure page, say) loads the last http(s) URL instead.
//
//   auto page = OBWebView::create(engineWebView, container->view()->bounds());
//   page->webView()->loadRequest(URLRequest(url));
//   page->goBack();
//
// The enclosing container is found by walking up the view tree to the controller that owns the
// view it sits in (ob_superViewWithClass). Main thread only.

#include "Platform/UI/ViewController.hpp"
#include "Platform/Web/WebView.hpp"

#include <memory>

class OBWebView : public ombrix::View {
public:
    // Null when `webView` is null.
    static std::shared_ptr<OBWebView> create(std::shared_ptr<ombrix::WebView> webView, const ombrix::Rect& frame);

    const std::shared_ptr<ombrix::WebView>& webView() const { return webView_; }

    void goBack();
    void reload();

    void layoutSubviews() override;

    // The first object, going up from `view` through its superviews and the controllers that own
    // them (and their parents), that is a T; null when the chain ends first.
    template <typename T>
    static std::shared_ptr<T> ob_superViewWithClass(const std::shared_ptr<ombrix::View>& view);

    explicit OBWebView(const ombrix::Rect& frame) : ombrix::View(frame) {}

private:
    std::shared_ptr<ombrix::WebView> webView_;
};

template <typename T>
std::shared_ptr<T> OBWebView::ob_superViewWithClass(const std::shared_ptr<ombrix::View>& view)
{
    for (auto v = view; v; v = v->superview()) {
        if (auto found = std::dynamic_pointer_cast<T>(v))
            return found;
        for (auto c = v->owningViewController(); c; c = c->parentViewController())
            if (auto found = std::dynamic_pointer_cast<T>(c))
                return found;
    }
    return nullptr;
}
