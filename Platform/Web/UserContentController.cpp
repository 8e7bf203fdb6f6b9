/*
 * Turns URL text into a security origin with GLib, and keeps the controller's map of named message
 * handlers along with a set of change observers. Adding or removing a handler calls notify() only
 * when the map really changed, so a refused add or the removal of an unknown name reaches no
 * observer. deliver() looks up the handler by the message's name and keeps it alive for the length
 * of the call. notify() walks a copy of the observer map and skips any observer that was removed
 * partway through.
 */
#include "Platform/Web/UserContentController.hpp"

#include <glib.h>

#include <algorithm>

#include <utility>

namespace ombrix {

SecurityOrigin SecurityOrigin::fromURL(const std::string& url)
{
    SecurityOrigin origin;
    // With no flags, text that does not parse as an absolute URI gives null, and the default
    // origin is returned: empty protocol and host, port 0.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return origin;
    if (const char* scheme = g_uri_get_scheme(uri))
        origin.protocol = scheme;
    if (const char* host = g_uri_get_host(uri)) {
        origin.host = host;
        // Only ASCII A to Z are lowered, so "Pay.Example.COM" becomes "pay.example.com" and bytes
        // outside that range stay as they are.
        for (char& c : origin.host)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    }
    // g_uri_get_port gives -1 when the text names no port, and max turns that into 0. An explicit
    // port such as 8443 is kept.
    origin.port = std::max(g_uri_get_port(uri), 0);
    g_uri_unref(uri);
    return origin;
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name)
{
    // A null handler, an empty name or a name already taken is refused. The existing handler
    // stays, and no observer runs.
    if (!handler || name.empty() || handlers_.count(name))
        return false;
    handlers_.emplace(name, std::move(handler));
    notify();
    return true;
}

void UserContentController::removeScriptMessageHandler(const std::string& name)
{
    // erase returns how many entries it removed, so an unknown name notifies no one.
    if (handlers_.erase(name))
        notify();
}

void UserContentController::removeAllScriptMessageHandlers()
{
    if (handlers_.empty())
        return;
    handlers_.clear();
    notify();
}

std::shared_ptr<ScriptMessageHandler> UserContentController::handler(const std::string& name) const
{
    auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : found->second;
}

std::vector<std::string> UserContentController::handlerNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_)
        names.push_back(name);
    return names;
}

bool UserContentController::deliver(const ScriptMessage& message)
{
    // Held for the call: the handler may remove itself while it runs.
    std::shared_ptr<ScriptMessageHandler> target = handler(message.name);
    if (!target)
        return false;
    target->didReceiveScriptMessage(*this, message);
    return true;
}

UserContentController::ObserverId UserContentController::addObserver(std::function<void()> changed)
{
    // Ids only grow from 1, so an id that was removed is not given out again.
    const ObserverId id = nextObserver_++;
    observers_.emplace(id, std::move(changed));
    return id;
}

void UserContentController::removeObserver(ObserverId id) { observers_.erase(id); }

void UserContentController::notify()
{
    // A copy: an observer may add or remove observers.
    auto observers = observers_;
    for (auto& [id, changed] : observers)
        if (observers_.count(id))
            changed();
}

} // namespace ombrix
