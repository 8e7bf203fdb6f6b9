// The host's way in: entering the web flow, placing containers, and the top-controller walk.

#include "Classes/OBMainViewController.hpp"
#include "Classes/OBNavigationController.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Application.hpp"
#include "Platform/UI/TabBarController.hpp"
#include "Platform/UI/Window.hpp"

void Ombrix::enterWithNavigationController(const std::shared_ptr<ombrix::NavigationController>& navigationController,
                                           const std::optional<nlohmann::json>& param, HostCallback callback)
{
    // The navigation controller is stored before entry, so enterWithParam takes its push branch.
    shareInstance()->setNavigationController(navigationController);
    enterWithParam(param, std::move(callback));
}

void Ombrix::enterWithParam(const std::optional<nlohmann::json>& param, HostCallback callback)
{
    // A missing or JSON-null parameter toasts and returns before setCallback runs, so any callback
    // stored earlier stays in place.
    if (!param || param->is_null()) {
        showToastText("传入参数为空", 1.5);
        return;
    }
    auto sdk = shareInstance();
    sdk->setCallback(std::move(callback));
    // A parameter that is not a dictionary, or a "url" that is not text, ends the entry as the
    // platform's exception would: logged, nothing shown.
    if (!param->is_object()) {
        OB_LOG_EXCEPTION("the parameter is not a dictionary", "(null)");
        return;
    }
    auto url = param->find("url");
    // A missing, null or empty-string url toasts like a missing parameter, while a url of another
    // type (a number, say) falls through to the exception log below.
    if (url == param->end() || url->is_null() || (url->is_string() && url->get_ref<const std::string&>().empty())) {
        showToastText("传入参数为空", 1.5);
        return;
    }
    if (!url->is_string()) {
        OB_LOG_EXCEPTION("the \"url\" is not a string", "(null)");
        return;
    }
    const std::string urlString = url->get<std::string>();
    sdk->registerStartURL(urlString);

    // A stored navigation controller wins over present mode and also turns present mode off, so a
    // later entry without one opens through openNativeVCWithURLString.
    if (auto navigation = sdk->navigationController()) {
        setPresentMode(false);
        auto container = OBMainViewController::webViewControllerWithURLString(urlString);
        container->setIsPushedStack(true);
        navigation->pushViewController(container, true);
        return;
    }
    auto top = ob_topViewController();
    if (presentMode()) {
        auto navigation = OBMainViewController::navigationControllerWithURLString(urlString);
        navigation->setModalPresentationStyle(ombrix::ModalPresentationStyle::FullScreen);
        // With no top controller nothing is presented, although the start URL is already
        // registered.
        if (top)
            top->presentViewController(navigation, true, [] {});
        return;
    }
    openNativeVCWithURLString(urlString);
}

void Ombrix::openNativeVCWithURLString(const std::string& urlString)
{
    shareInstance()->registerStartURL(urlString);
    auto top = ob_topViewController();
    if (!top)
        return;
    // A child controller in a container that is not a navigation controller (a tab bar, say) is
    // replaced by that parent, so its navigation controller is found or the present comes from the
    // parent.
    if (auto parent = top->parentViewController(); parent && !std::dynamic_pointer_cast<ombrix::NavigationController>(parent))
        top = parent;
    // The container is pushed when the top controller sits in a navigation stack, and otherwise
    // presented full screen inside a navigation controller of its own.
    if (auto navigation = top->navigationController()) {
        auto container = OBMainViewController::webViewControllerWithURLString(urlString);
        container->setIsPushedStack(true);
        navigation->pushViewController(container, true);
        return;
    }
    auto navigation = OBMainViewController::navigationControllerWithURLString(urlString);
    navigation->setModalPresentationStyle(ombrix::ModalPresentationStyle::FullScreen);
    top->presentViewController(navigation, true, [] {});
}

std::shared_ptr<ombrix::ViewController> Ombrix::ob_topViewController()
{
    auto window = ombrix::Application::sharedApplication().keyWindow();
    return topViewControllerWithRootViewController(window ? window->rootViewController() : nullptr);
}

std::shared_ptr<ombrix::ViewController> Ombrix::topViewControllerWithRootViewController(
    const std::shared_ptr<ombrix::ViewController>& root)
{
    if (!root)
        return nullptr;
    // Example: a tab bar root whose selected tab is a navigation stack showing a container that
    // presents an alert resolves tab, then stack, then container, and returns the alert; an empty
    // stack returns itself.
    if (auto tabs = std::dynamic_pointer_cast<ombrix::TabBarController>(root))
        return topViewControllerWithRootViewController(tabs->selectedViewController());
    if (auto navigation = std::dynamic_pointer_cast<ombrix::NavigationController>(root)) {
        if (auto visible = navigation->visibleViewController())
            return topViewControllerWithRootViewController(visible);
        return navigation;
    }
    // The presented != root check keeps a controller that reports itself as presented from
    // recursing forever.
    if (auto presented = root->presentedViewController(); presented && presented != root)
        return topViewControllerWithRootViewController(presented);
    return root;
}
