#include "Classes/OBWKScriptMessageHandler.hpp"

#include "Classes/OBDomainGate.hpp"
#include "Classes/OBMainViewController.hpp"
#include "Classes/Ombrix.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Net/URLComponents.hpp"

OBWKScriptMessageHandler::OBWKScriptMessageHandler(const std::shared_ptr<OBMainViewController>& mainViewController)
    : mainViewController_(mainViewController)
{
}

OBWKScriptMessageHandler::~OBWKScriptMessageHandler() { OB_LOG("===========dealloc OBWKScriptMessageHandler "); }

std::string OBWKScriptMessageHandler::jsonString(const std::string& text)
{
    // Text that is not UTF-8 has its bad bytes replaced rather than failing the answer.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<OBWKScriptMessageHandler::Request> OBWKScriptMessageHandler::parseRequest(const nlohmann::json& body)
{
    std::optional<nlohmann::json> object;
    if (body.is_string())
        object = ombrix::JSONSerialization::JSONObjectWithString(body.get<std::string>());
    else if (body.is_object())
        object = body;
    if (!object || !object->is_object())
        return std::nullopt;
    auto method = object->find("method");
    if (method == object->end() || !method->is_string())
        return std::nullopt;
    Request request{method->get<std::string>(), std::nullopt};
    if (auto data = object->find("data"); data != object->end()) {
        if (data->is_string())
            request.data = ombrix::JSONSerialization::JSONObjectWithString(data->get<std::string>());
        else
            request.data = *data;
    }
    return request;
}

void OBWKScriptMessageHandler::didReceiveScriptMessage(ombrix::UserContentController& /*controller*/,
                                                       const ombrix::ScriptMessage& message)
{
    auto container = mainViewController_.lock();
    if (message.name == "alert") {
        if (message.body.is_string())
            Ombrix::showToastText(message.body.get<std::string>(), 2.0);
        return;
    }
    if (message.name != "ombsdk" || !container)
        return;

    // Only the top frame of a page within the container's domain speaks for the page.
    auto frameURL = ombrix::URLComponents::parse(message.frameInfo.url);
    const auto frameHost = frameURL ? frameURL->host() : std::nullopt;
    if (!message.frameInfo.isMainFrame || !OBDomainGate::allows(container->urlstring(), frameHost)) {
        OB_LOG("======refused a bridge message from %s (%s)", frameHost.value_or("(no host)").c_str(),
               message.frameInfo.isMainFrame ? "top frame" : "sub-frame");
        return;
    }
    if (message.body.is_string())
        OB_LOG("======web postmessage: %zu characters", message.body.get_ref<const std::string&>().size());
    auto request = parseRequest(message.body);
    if (!request)
        return;
    dispatch(*request);
}

void OBWKScriptMessageHandler::answer(const std::weak_ptr<OBWKScriptMessageHandler>& handler, const std::string& text)
{
    auto self = handler.lock();
    auto container = self ? self->mainViewController() : nullptr;
    if (!container || !container->wkWebView())
        return;
    container->wkWebView()->webView()->callAsyncJavaScript("return onNativeCall(a);", {{"a", text}}, nullptr);
}

void OBWKScriptMessageHandler::dispatch(const Request& request)
{
    auto container = mainViewController_.lock();
    std::weak_ptr<OBWKScriptMessageHandler> weak = weak_from_this();
    if (request.method == "face") {
        std::weak_ptr<OBMainViewController> weakContainer = container;
        const std::optional<nlohmann::json> data = request.data;
        container->setupCookieWithCompletionBlock([weak, weakContainer, data] {
            if (auto current = weakContainer.lock())
                current->setAPIHost();
            Ombrix::showLiveNessWithTypeList(data, [weak](const std::string& text) { answer(weak, text); });
        });
    } else if (request.method == "close") {
        if (Ombrix::presentMode())
            container->dismissNavigationAndCall(request.data);
        else
            container->closeNativeVCWithDict(request.data);
    } else if (request.method == "contacts") {
        Ombrix::showContactPickerWithContactCallback([weak](const std::string& text) { answer(weak, text); });
    }
    // "track", and any other method: nothing.
}
