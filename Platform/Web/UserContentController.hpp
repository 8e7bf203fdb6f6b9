#pragma once
// UserContentController: the named script message handlers of one or more web views, and the
// messages that pages post to them.
//
// A page posts with the platform's own call, in the top frame:
//
//   window.webkit.messageHandlers.ombsdk.postMessage({method: "face", data: [1, 2]});
//   window.webkit.messageHandlers.alert.postMessage("text");
//
// and the handler registered under that name receives the body as JSON (a string stays a string,
// an object an object; a value that JSON cannot hold arrives as null), with the frame that sent
// it: its URL, its security origin and whether it is the top frame. The frame information is the
// engine's own, never the page's say: a page cannot make a message look as if it came from
// another frame or URL.
//
//   auto controller = std::make_shared<UserContentController>();
//   controller->addScriptMessageHandler(handler, "ombsdk");    // handler: shared_ptr<ScriptMessageHandler>
//   ...
//   controller->removeScriptMessageHandler("ombsdk");
//
// The controller holds its handlers strongly until they are removed (a handler refers back to
// its owner weakly). Adding a name that is already registered is refused (false). Handlers and
// messages live on the main thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix {

class WebView;
class UserContentController;

// Scheme, host and port of a frame's document ("https", "pay.example.com", 0 for the scheme's
// default port). A document without a host (about:blank, data:) has an empty host.
struct SecurityOrigin {
    std::string protocol;
    std::string host;
    int port = 0;

    // Scheme, host and port of a URL text; empty fields for text that is not a URL.
    static SecurityOrigin fromURL(const std::string& url);
    bool operator==(const SecurityOrigin&) const = default;
};

struct FrameInfo {
    bool isMainFrame = false;
    std::string url; // the frame document's location
    SecurityOrigin securityOrigin;
    bool operator==(const FrameInfo&) const = default;
};

struct ScriptMessage {
    std::string name;
    nlohmann::json body;
    FrameInfo frameInfo;
    std::weak_ptr<WebView> webView; // the web view whose page posted it
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    virtual void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message) = 0;
};

class UserContentController {
public:
    UserContentController() = default;
    UserContentController(const UserContentController&) = delete;
    UserContentController& operator=(const UserContentController&) = delete;

    bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name);
    void removeScriptMessageHandler(const std::string& name);
    void removeAllScriptMessageHandlers();

    std::shared_ptr<ScriptMessageHandler> handler(const std::string& name) const;
    std::vector<std::string> handlerNames() const;

    // Hands a message to the handler of its name; false when none is registered. Web views call
    // this; tests of handlers may call it too.
    bool deliver(const ScriptMessage& message);

    // Web views follow the registered names: `changed` runs after every add and remove. The
    // returned id ends the observation with removeObserver().
    using ObserverId = std::uint64_t;
    ObserverId addObserver(std::function<void()> changed);
    void removeObserver(ObserverId id);

private:
    std::map<std::string, std::shared_ptr<ScriptMessageHandler>> handlers_;
    std::map<ObserverId, std::function<void()>> observers_;
    ObserverId nextObserver_ = 1;

    void notify();
};

} // namespace ombrix
