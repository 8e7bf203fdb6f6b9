#include "Classes/OBBridgeRequest.hpp"

#include "Classes/OBDomainGate.hpp"
#include "Classes/OBMainViewController.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Net/URLComponents.hpp"

namespace {

// Text that is not UTF-8 has its bad bytes replaced rather than failing the answer.
std::string dumped(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

OBBridgeRequest::OBBridgeRequest(std::string method, std::weak_ptr<OBMainViewController> container,
                                 std::optional<Document> document, Delivery delivery)
    : method_(std::move(method))
    , container_(std::move(container))
    , document_(std::move(document))
    , delivery_(std::move(delivery))
{
}

std::shared_ptr<OBBridgeRequest> OBBridgeRequest::make(std::string method, std::weak_ptr<OBMainViewController> container,
                                                       Document document)
{
    return std::shared_ptr<OBBridgeRequest>(
        new OBBridgeRequest(std::move(method), std::move(container), std::move(document), nullptr));
}

std::shared_ptr<OBBridgeRequest> OBBridgeRequest::withDelivery(std::string method, Delivery delivery)
{
    return std::shared_ptr<OBBridgeRequest>(new OBBridgeRequest(std::move(method), {}, std::nullopt, std::move(delivery)));
}

std::optional<OBBridgeRequest::Document> OBBridgeRequest::shownDocument(const OBMainViewController& container)
{
    // A document whose web process has ended is a blank page: it neither speaks nor hears.
    auto document = container.shownDocument().alive();
    if (!document)
        return std::nullopt;
    auto parsed = ombrix::URLComponents::parse(document->url);
    if (!parsed || !OBDomainGate::allows(container.urlstring(), parsed->host()))
        return std::nullopt;
    return document;
}

std::string OBBridgeRequest::answerText(const std::string& method, const nlohmann::ordered_json& data)
{
    return "{\"method\":" + dumped(method) + ",\"data\":" + dumped(data) + "}";
}

bool OBBridgeRequest::answer(const nlohmann::ordered_json& data)
{
    if (!open_)
        return false;
    open_ = false;
    deliver(answerText(method_, data));
    return true;
}

void OBBridgeRequest::deliver(const std::string& text) const
{
    if (delivery_) {
        delivery_(text);
        return;
    }
    auto container = container_.lock();
    if (!container) {
        OB_LOG("======%s answer dropped: its page has gone", method_.c_str());
        return;
    }
    // Another document (a navigation, a reload) or a page outside the gate must not hear what
    // the one that asked was told.
    if (!document_ || shownDocument(*container) != document_) {
        OB_LOG("======%s answer dropped: the page that asked is no longer shown", method_.c_str());
        return;
    }
    container->wkWebView()->webView()->callAsyncJavaScript("return onNativeCall(a);", {{"a", text}}, nullptr);
}

const char* OBBridgeRequest::pageLetGo(bool orLeaving) const
{
    if (delivery_)
        return nullptr;
    auto container = container_.lock();
    if (!container)
        return "its page has gone";
    if (container->isClosing())
        return "its page is closing";
    if (!document_ || shownDocument(*container) != document_)
        return "the page that asked is no longer shown";
    // A main-frame navigation under way: its commit may be a moment away, and a run started now
    // would belong to a page that is gone by the time the camera opens.
    if (orLeaving && container->shownDocument().navigationAwayUnderWay())
        return "the page that asked is on its way out";
    return nullptr;
}

bool OBBridgeRequest::mayStartAt(const char* step)
{
    if (!open_)
        return false;
    const char* why = pageLetGo(true);
    if (!why)
        return true;
    end();
    OB_LOG("======%s request ended at %s: %s", method_.c_str(), step, why);
    return false;
}
