#pragma once
// OBWKScriptMessageHandler: the script bridge between a container's page and the SDK. The page
// posts, exactly as on the mobile platform,
//
//   window.webkit.messageHandlers.ombsdk.postMessage({method: "face", data: [1, 2]});   // or JSON text
//   window.webkit.messageHandlers.alert.postMessage("text");                           // a toast
//
// and hears back through its global function onNativeCall(answer), where `answer` is the JSON
// text of {"method": ..., "data": {...}}. Methods: "face" (cookie gate, gateway base, liveness
// check; answered with the face answer), "close" (closes the flow and hands "data" to the host
// callback), "contacts" (contact picker; answered with the contacts answer), "track" (ignored).
// A string "data" is read as JSON text and replaced by its value, or dropped when it is not JSON.
//
// Who may post: "ombsdk" messages are taken only from the top frame of a page whose host passes
// the container's cookie gate, while the page the web view shows passes it too (an iframe, a page
// of another site, or a message handled after the web view moved to another site is refused and
// logged without its contents). Bodies of the wrong shape (a top level that is not an object, a
// method that is not a string, an "alert" body that is not a string) are ignored.
//
// Each "face" and "contacts" message becomes an OBBridgeRequest stamped with the document shown
// when it arrived; the entry answers through it, once, and only that document hears the answer.
// Answers reach the page as an argument of "return onNativeCall(a);", never spliced into script
// text, so the page receives exactly the JSON text whatever the values hold (quotes,
// backslashes, line breaks, U+2028, "</script>"). Main thread only.

#include "Classes/OBBridgeRequest.hpp"
#include "Platform/Web/UserContentController.hpp"

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class OBMainViewController;

class OBWKScriptMessageHandler : public ombrix::ScriptMessageHandler {
public:
    explicit OBWKScriptMessageHandler(const std::shared_ptr<OBMainViewController>& mainViewController);
    ~OBWKScriptMessageHandler() override;

    std::shared_ptr<OBMainViewController> mainViewController() const { return mainViewController_.lock(); }

    void didReceiveScriptMessage(ombrix::UserContentController& controller, const ombrix::ScriptMessage& message) override;

    // The request of an "ombsdk" body: its method and "data" (JSON text read); nullopt for a body
    // of the wrong shape.
    struct Request {
        std::string method;
        std::optional<nlohmann::json> data;
    };
    static std::optional<Request> parseRequest(const nlohmann::json& body);

private:
    void dispatch(const Request& request, const OBBridgeRequest::Document& document);
    std::weak_ptr<OBMainViewController> mainViewController_;
};
