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
        // A page whose flow is closing (or has closed) shows nothing more over the host's screen.
        if (!container || container->isClosing())
            return;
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
    // The page shown now speaks for the container, and hears the answer: it must pass the gate
    // as well (the web view may have moved on since the message was posted).
    auto document = OBBridgeRequest::shownDocument(*container);
    if (!document) {
        OB_LOG("======refused a bridge message: the page shown is outside the gate");
        return;
    }
    if (message.body.is_string())
        OB_LOG("======web postmessage: %zu characters", message.body.get_ref<const std::string&>().size());
    auto request = parseRequest(message.body);
    if (!request)
        return;
    dispatch(*request, *document);
}

void OBWKScriptMessageHandler::dispatch(const Request& request, const OBBridgeRequest::Document& document)
{
    auto container = mainViewController_.lock();
    if (request.method == "face") {
        std::weak_ptr<OBMainViewController> weakContainer = container;
        const std::optional<nlohmann::json> data = request.data;
        auto face = OBBridgeRequest::make("face", container, document);
        if (!face->mayStartAt("the message"))
            return;
        container->setupCookieWithCompletionBlock([weakContainer, data, face] {
            // The page may have closed its container or moved on while its cookies were read.
            if (!face->mayStartAt("the cookie read"))
                return;
            if (auto current = weakContainer.lock())
                current->setAPIHost();
            Ombrix::showLiveNessWithTypeList(data, face);
        });
    } else if (request.method == "close") {
        if (Ombrix::presentMode())
            container->dismissNavigationAndCall(request.data);
        else
            container->closeNativeVCWithDict(request.data);
    } else if (request.method == "contacts") {
        auto contacts = OBBridgeRequest::make("contacts", container, document);
        if (contacts->mayStartAt("the message"))
            Ombrix::showContactPickerWithContactCallback(contacts);
    }
    // "track", and any other method: nothing.
}
