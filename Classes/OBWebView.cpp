/*
 * Implements the page view: create() puts the engine's web view in as a subview sized to the
 * bounds, layoutSubviews keeps it filling them, and goBack() and reload() fall back to the
 * enclosing container when the web view cannot serve them itself.
 */
#include "Classes/OBWebView.hpp"

#include "Classes/OBMainViewController.hpp"
#include "Platform/UI/NavigationController.hpp"

std::shared_ptr<OBWebView> OBWebView::create(std::shared_ptr<ombrix::WebView> webView, const ombrix::Rect& frame)
{
    if (!webView)
        return nullptr;
    auto page = std::make_shared<OBWebView>(frame);
    page->webView_ = std::move(webView);
    page->webView_->setFrame(page->bounds());
    page->addSubview(page->webView_);
    return page;
}

void OBWebView::layoutSubviews()
{
    if (webView_)
        webView_->setFrame(bounds());
}

void OBWebView::goBack()
{
    if (webView_->canGoBack()) {
        webView_->goBack();
        return;
    }
    // The walk goes up from this view, so the pop removes the whole container rather than only
    // this page.
    auto container = ob_superViewWithClass<OBMainViewController>(shared_from_this());
    if (auto navigation = container ? container->navigationController() : nullptr)
        navigation->popViewControllerAnimated(true);
}

void OBWebView::reload()
{
    const auto url = webView_->URL();
    // Only the "file" prefix is checked; with no http(s) URL known to the container, nothing is
    // reloaded at all.
    if (url && url->starts_with("file")) {
        auto container = ob_superViewWithClass<OBMainViewController>(shared_from_this());
        if (container && container->HTTPURL())
            container->loadURL(*container->HTTPURL());
        return;
    }
    webView_->reload();
}
