#pragma once
// OBBridgeRequest: one request that a page made through the script bridge ("face" or "contacts")
// and its one answer. The bridge makes one for each such message, stamped with the document that
// asked; the entry's abilities hand it their answer's data and never write answer text
// themselves.
//
//   auto request = OBBridgeRequest::make("contacts", container, *OBBridgeRequest::shownDocument(*container));
//   ...
//   request->answer(Ombrix::contactsAnswerData(name, phone));
//   // the page's onNativeCall receives {"method":"contacts","data":{"name":"...","phone":"..."}}
//
// The answer text is {"method":<method>,"data":<data>} with every string a JSON string literal
// (UTF-8 kept as it is, bad bytes replaced), keys in the order given. It reaches the page as the
// argument of "return onNativeCall(a);" in the container's web view, never spliced into script
// text.
//
// Once only: the first answer() counts and later ones are refused, as is any answer after
// end(). The answer goes only to the document that asked: the container is still there, its web
// view still shows the same committed document (URL and navigation generation), and that page
// still passes the container's domain gate. Otherwise it is dropped and logged without its
// contents. A request made withDelivery() hands its text to a function instead (hosts and tests
// that have no container). Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Classes/OBShownDocument.hpp"

#include <nlohmann/json.hpp>

class OBMainViewController;

class OBBridgeRequest {
public:
    // A document of a container's web view, as committed.
    using Document = OBShownDocument::Document;
    using Delivery = std::function<void(const std::string& answerText)>;

    static std::shared_ptr<OBBridgeRequest> make(std::string method, std::weak_ptr<OBMainViewController> container,
                                                 Document document);
    static std::shared_ptr<OBBridgeRequest> withDelivery(std::string method, Delivery delivery);

    // The document the container shows now, when it may speak and hear answers: a committed
    // page whose web process runs and whose host passes the container's domain gate; nullopt
    // otherwise.
    static std::optional<Document> shownDocument(const OBMainViewController& container);

    // {"method":<method>,"data":<data>} as the page receives it.
    static std::string answerText(const std::string& method, const nlohmann::ordered_json& data);

    const std::string& method() const { return method_; }
    const std::optional<Document>& document() const { return document_; }
    // Neither answered nor ended.
    bool isOpen() const { return open_; }

    // Gives the request its answer; false when it was answered or ended before (nothing is sent).
    // True does not mean the page got it: a document that is no longer shown gets nothing.
    bool answer(const nlohmann::ordered_json& data);
    // Ends the request without an answer.
    void end() { open_ = false; }

    // Whether what the request starts (a screen, the camera, a picker) may still start at
    // `step`: it is open, and the page that asked still waits for it (its container is there
    // and neither closed nor closing, and still shows the document that asked, alive and
    // without a main-frame navigation away from it under way; a same-document navigation of the
    // page is none). Otherwise
    // the request is ended and the log names its method and the step only. A request made
    // withDelivery() has no page to lose.
    bool mayStartAt(const char* step);

    // Why the page that asked has let go of the request (its container gone or closing, another
    // document shown, or the document's web process ended), or null while it is still there.
    // With `orLeaving`, a navigation away from the document that is still under way counts as
    // well. Nothing changes. A request made withDelivery() has no page to lose.
    const char* pageLetGo(bool orLeaving) const;

    OBBridgeRequest(const OBBridgeRequest&) = delete;
    OBBridgeRequest& operator=(const OBBridgeRequest&) = delete;

private:
    OBBridgeRequest(std::string method, std::weak_ptr<OBMainViewController> container, std::optional<Document> document,
                    Delivery delivery);
    void deliver(const std::string& text) const;

    std::string method_;
    std::weak_ptr<OBMainViewController> container_;
    std::optional<Document> document_;
    Delivery delivery_;
    bool open_ = true;
};
