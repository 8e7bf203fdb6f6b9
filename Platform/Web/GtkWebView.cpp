#include "Platform/Web/GtkWebView.hpp"

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Net/URLError.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The isolated script world that holds the relay's message handler; pages cannot reach it.
constexpr char kBridgeWorld[] = "ombrix-bridge";
// The one handler registered in that world; every named handler's messages travel through it.
constexpr char kRelayHandler[] = "ombrixRelay";
// The DOM event that carries a message from the page world to the isolated world.
constexpr char kRelayEvent[] = "ombrix-script-message";

// Calls that come from GLib's C frames must not let an exception through.
template<typename Function>
void guarded(const char* what, Function&& function)
{
    try {
        function();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GtkWebView: %s threw: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "GtkWebView: %s threw a non-standard exception\n", what);
    }
}

// The page-world script of the top frame: window.webkit.messageHandlers.<name>.postMessage for
// each name, handing the body as JSON text to the isolated world. It keeps its own references
// to what it calls, so that page scripts that run later cannot redirect it.
std::string pageWorldScript(const std::vector<std::string>& names)
{
    const std::string nameList = nlohmann::json(names).dump();
    const std::string eventName = nlohmann::json(kRelayEvent).dump();
    return "(function () {\n"
           "  var names = " + nameList + ";\n"
           "  var eventName = " + eventName + ";\n"
           "  var stringify = JSON.stringify, dispatch = EventTarget.prototype.dispatchEvent;\n"
           "  var Event = CustomEvent, doc = document, handlers = {};\n"
           "  names.forEach(function (name) {\n"
           "    handlers[name] = Object.freeze({ postMessage: function (body) {\n"
           "      var detail = stringify({ name: name, body: body === undefined ? null : body });\n"
           "      dispatch.call(doc, new Event(eventName, { detail: detail }));\n"
           "    } });\n"
           "  });\n"
           "  var webkit = Object.freeze({ messageHandlers: Object.freeze(handlers) });\n"
           "  try { Object.defineProperty(window, 'webkit', { value: webkit }); } catch (e) { }\n"
           "})();\n";
}

// The isolated-world listener of every frame: it adds what only the engine knows for sure, the
// frame's location and whether it is the top frame, and posts to the relay handler.
std::string isolatedWorldScript()
{
    const std::string eventName = nlohmann::json(kRelayEvent).dump();
    return "(function () {\n"
           "  var relay = window.webkit.messageHandlers." + std::string(kRelayHandler) + ";\n"
           "  document.addEventListener(" + eventName + ", function (event) {\n"
           "    var message;\n"
           "    try { message = JSON.parse(event.detail); } catch (e) { return; }\n"
           "    if (!message || typeof message.name !== 'string') return;\n"
           "    relay.postMessage({ name: message.name, body: message.body === undefined ? null : message.body,\n"
           "                        url: String(window.location.href), top: window === window.top });\n"
           "  }, true);\n"
           "})();\n";
}

// The isolated-world observer of every frame: what the page did with each real wheel event, told
// once the engine has had it (two animation frames later, when a scroll it made has been
// reported): whether nothing took it (its default not prevented, nothing in this frame scrolled
// since) and how many notches it carried; and when anything in this frame scrolls, so that a
// scroll handed on to a parent frame counts as taken too. Times are the process's clock
// (timeOrigin + now), the same in every frame. The engine hands no scroll back once a page
// listens to the wheel, and this observer is such a listener: the page's word is the only one.
std::string wheelObserverScript()
{
    return "(function () {\n"
           "  var relay = window.webkit.messageHandlers." + std::string(kRelayHandler) + ";\n"
           "  var clock = function () { return performance.timeOrigin + performance.now(); };\n"
           "  var scrolledAt = -1;\n"
           "  addEventListener('scroll', function () {\n"
           "    scrolledAt = clock();\n"
           "    relay.postMessage({ pageScrolled: scrolledAt });\n"
           "  }, true);\n"
           "  addEventListener('wheel', function (event) {\n"
           "    if (!event.isTrusted) return;\n"
           "    var at = clock();\n"
           "    var delta = Math.max(Math.abs(event.wheelDeltaX || 0), Math.abs(event.wheelDeltaY || 0));\n"
           "    var notches = Math.max(1, Math.round(delta / 120));\n"
           "    requestAnimationFrame(function () { requestAnimationFrame(function () {\n"
           "      relay.postMessage({ wheel: { left: !event.defaultPrevented && scrolledAt < at, notches: notches, at: at } });\n"
           "    }); });\n"
           "  }, { capture: true, passive: true });\n"
           "})();\n";
}

std::optional<std::string> optionalText(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

NavigationType navigationTypeFrom(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    case WEBKIT_NAVIGATION_TYPE_OTHER: break;
    }
    return NavigationType::Other;
}

// The engine's load errors in the codes that callers of the platform know.
NavigationError navigationErrorFrom(const GError* error, const char* failingURI)
{
    NavigationError result;
    result.failingURL = optionalText(failingURI);
    const auto urlError = [&](URLError::Code code) {
        result.domain = URLError::kDomain;
        result.code = code;
    };
    urlError(URLError::Unknown);
    if (!error) {
        result.description = URLError::description(URLError::Unknown);
        return result;
    }
    result.description = error->message ? error->message : "";
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED: urlError(URLError::Cancelled); break;
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: urlError(URLError::UnsupportedURL); break;
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: result.code = -1100; break; // file does not exist
        default: break;
        }
    } else if (error->domain == WEBKIT_POLICY_ERROR) {
        result.domain = WebKitErrorDomain;
        result.code = error->code; // the platform uses the same numbers (102: interrupted by policy)
    } else if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED: urlError(URLError::Cancelled); break;
        case G_IO_ERROR_CONNECTION_REFUSED: urlError(URLError::CannotConnectToHost); break;
        case G_IO_ERROR_TIMED_OUT: urlError(URLError::TimedOut); break;
        case G_IO_ERROR_HOST_NOT_FOUND: urlError(URLError::CannotFindHost); break;
        case G_IO_ERROR_NETWORK_UNREACHABLE: urlError(URLError::NotConnectedToInternet); break;
        case G_IO_ERROR_CONNECTION_CLOSED: urlError(URLError::NetworkConnectionLost); break;
        default: break;
        }
    } else if (error->domain == G_RESOLVER_ERROR) {
        urlError(URLError::CannotFindHost);
    } else if (error->domain == G_TLS_ERROR) {
        urlError(URLError::SecureConnectionFailed);
    }
    return result;
}

std::vector<std::string> tlsErrorNames(GTlsCertificateFlags flags)
{
    static const std::pair<GTlsCertificateFlags, const char*> names[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown-ca"},      {G_TLS_CERTIFICATE_BAD_IDENTITY, "bad-identity"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not-activated"}, {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},            {G_TLS_CERTIFICATE_INSECURE, "insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "generic-error"},
    };
    std::vector<std::string> result;
    for (const auto& [flag, name] : names)
        if (flags & flag)
            result.emplace_back(name);
    return result;
}

// A script's completion and whether its web view still exists when the engine answers.
struct PendingScript {
    std::weak_ptr<bool> alive;
    WebView::ScriptCompletion completion;
};

void finishScript(PendingScript* pending, JSCValue* value, GError* error)
{
    std::unique_ptr<PendingScript> owned(pending);
    std::optional<nlohmann::json> result;
    std::optional<Error> failure;
    if (!owned->alive.lock()) {
        failure = Error{WKErrorDomain, WKError::WebViewInvalidated, "The web view was invalidated."};
    } else if (error) {
        long code = WKError::Unknown;
        if (error->domain == WEBKIT_JAVASCRIPT_ERROR)
            code = error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT ? WKError::JavaScriptResultTypeIsUnsupported
                                                                         : WKError::JavaScriptExceptionOccurred;
        failure = Error{WKErrorDomain, code, error->message ? error->message : "A JavaScript exception occurred."};
    } else if (value && !jsc_value_is_undefined(value)) {
        char* json = jsc_value_to_json(value, 0);
        if (json) {
            nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
            if (!parsed.is_discarded())
                result = std::move(parsed);
            g_free(json);
        }
        if (!result)
            failure = Error{WKErrorDomain, WKError::JavaScriptResultTypeIsUnsupported,
                            "JavaScript execution returned a result of an unsupported type."};
    }
    if (error)
        g_error_free(error);
    if (value)
        g_object_unref(value);
    if (owned->completion)
        guarded("a script completion", [&] { owned->completion(std::move(result), std::move(failure)); });
}

} // namespace

// --- Process pool ------------------------------------------------------------------------------

namespace {

// One plain folder name: not empty, no path of its own.
bool isPlainFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The program's name, as the process knows it (GTK sets it from the command line when it has one).
std::string programName()
{
    if (const char* name = g_get_prgname(); name && isPlainFolderName(name))
        return name;
    if (isPlainFolderName(program_invocation_short_name))
        return program_invocation_short_name;
    return "ombrix";
}

// The shared pool's store as the host chose it; the pool is made with it on first use.
struct SharedPoolChoice {
    WebProcessPool::DataStore store = WebProcessPool::DataStore::Persistent;
    std::optional<std::string> folderName;
    bool made = false;
};

SharedPoolChoice& sharedPoolChoice() // main thread
{
    static SharedPoolChoice choice;
    return choice;
}

// A download that no web view of ours owns: nothing is saved, the log says which address was
// refused. (A web view refuses its own downloads and tells its delegate.)
void refuseDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    if (webkit_download_get_web_view(download))
        return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    OB_LOG("===========download refused: %s", Log::addressWithoutQuery(optionalText(uri)).c_str());
    webkit_download_cancel(download);
}

} // namespace

WebProcessPool::WebProcessPool(DataStore store, std::optional<std::string> folderName)
    : store_(store)
    , folderName_(folderName && isPlainFolderName(*folderName) ? *folderName : programName())
{
}

bool WebProcessPool::setSharedDataStore(DataStore store, std::optional<std::string> folderName)
{
    SharedPoolChoice& choice = sharedPoolChoice();
    if (choice.made || (folderName && !isPlainFolderName(*folderName)))
        return false;
    choice.store = store;
    choice.folderName = std::move(folderName);
    return true;
}

std::optional<std::string> WebProcessPool::dataFolder() const
{
    if (store_ == DataStore::Ephemeral)
        return std::nullopt;
    return std::string(g_get_user_data_dir()) + "/" + folderName_;
}

std::optional<std::string> WebProcessPool::cacheFolder() const
{
    if (store_ == DataStore::Ephemeral)
        return std::nullopt;
    return std::string(g_get_user_cache_dir()) + "/" + folderName_;
}

WebProcessPool::~WebProcessPool()
{
    if (context_)
        g_object_unref(static_cast<WebKitWebContext*>(context_));
}

std::shared_ptr<WebProcessPool> WebProcessPool::shared()
{
    static const std::shared_ptr<WebProcessPool> pool = [] {
        SharedPoolChoice& choice = sharedPoolChoice();
        choice.made = true;
        return std::make_shared<WebProcessPool>(choice.store, choice.folderName);
    }();
    return pool;
}

void* WebProcessPool::engineContext()
{
    if (!context_) {
        WebKitWebContext* context = nullptr;
        if (store_ == DataStore::Ephemeral) {
            context = webkit_web_context_new_ephemeral();
        } else {
            const std::string data = *dataFolder();
            WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
                "base-data-directory", data.c_str(), "base-cache-directory", cacheFolder()->c_str(), nullptr);
            context = webkit_web_context_new_with_website_data_manager(manager);
            g_object_unref(manager);
            // The engine keeps cookies in memory unless told where to keep them; the platform's
            // default store keeps them, with their expiry, beside the rest of the site data.
            g_mkdir_with_parents(data.c_str(), 0700);
            webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                         (data + "/cookies.sqlite").c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        }
        // Pages run in the engine's bubblewrap sandbox: no files, no devices beyond what it needs.
        // (file: pages still load: the engine's network process reads them.)
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        g_signal_connect(context, "download-started", G_CALLBACK(refuseDownloadStarted), nullptr);
        context_ = context;
    }
    return context_;
}


bool WebProcessPool::hasUsableRenderNode(const std::string& folder)
{
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir)
        return false;
    bool usable = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (!g_str_has_prefix(name, "renderD"))
            continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            usable = true;
            break;
        }
    }
    g_dir_close(dir);
    return usable;
}

bool WebProcessPool::drawsOnGPU() const
{
    switch (drawing_) {
    case Drawing::GPU: return true;
    case Drawing::CPU: return false;
    case Drawing::Automatic: break;
    }
    // Devices do not come and go under a running host.
    static const bool renderNode = hasUsableRenderNode();
    return renderNode;
}

bool WebProcessPool::allowTLSCertificateForHost(const std::string& certificatePEM, const std::string& host)
{
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(certificatePEM.c_str(), -1, nullptr);
    if (!certificate || host.empty()) {
        if (certificate)
            g_object_unref(certificate);
        return false;
    }
    webkit_web_context_allow_tls_certificate_for_host(static_cast<WebKitWebContext*>(engineContext()), certificate,
                                                      host.c_str());
    g_object_unref(certificate);
    return true;
}

// --- The web view ------------------------------------------------------------------------------

struct GtkWebView::Impl {
    GtkWebView& owner;
    WebKitWebView* web = nullptr;
    GtkWidget* offscreen = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    std::shared_ptr<UserContentController> controller;
    UserContentController::ObserverId controllerObserver = 0;
    // Shared with callbacks that may outlive us; reset when we go.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::string engineUserAgent;
    std::optional<std::string> customUserAgent;
    bool navigationFailed = false;

    explicit Impl(GtkWebView& o) : owner(o) {}

    GtkWidget* widget() const { return GTK_WIDGET(web); }

    // The engine's user agent and the application name; the engine's alone when the name would
    // make it invalid.
    std::string defaultUserAgent() const
    {
        const auto& name = owner.configuration().applicationNameForUserAgent();
        if (!name || name->empty())
            return engineUserAgent;
        const std::string agent = engineUserAgent + " " + *name;
        return isValidUserAgent(agent) ? agent : engineUserAgent;
    }

    // False when the engine keeps its previous user agent.
    bool applyUserAgent(const std::string& agent)
    {
        if (!isValidUserAgent(agent))
            return false;
        WebKitSettings* settings = webkit_web_view_get_settings(web);
        webkit_settings_set_user_agent(settings, agent.c_str());
        const char* applied = webkit_settings_get_user_agent(settings);
        return applied && agent == applied;
    }

    // The page-world script follows the controller's names; it reaches the next document loaded.
    void installScripts()
    {
        webkit_user_content_manager_remove_all_scripts(contentManager);
        WebKitUserScript* observer = webkit_user_script_new_for_world(
            wheelObserverScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            kBridgeWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(contentManager, observer);
        webkit_user_script_unref(observer);
        const std::vector<std::string> names = controller->handlerNames();
        if (names.empty())
            return;
        WebKitUserScript* listener = webkit_user_script_new_for_world(
            isolatedWorldScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(contentManager, listener);
        webkit_user_script_unref(listener);
        WebKitUserScript* handlers = webkit_user_script_new(pageWorldScript(names).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(contentManager, handlers);
        webkit_user_script_unref(handlers);
    }

    std::shared_ptr<WebNavigationDelegate> delegate() const { return owner.navigationDelegate(); }

    // Asks the committed document, in the isolated world (the page cannot stand in the way), for
    // the second animation frame after its commit: by then its first frame has been drawn. The
    // engine answers once the page renders (not while it is hidden), or with an error when the
    // document goes first; only an answer for the document still shown is passed on.
    void watchFirstFrame()
    {
        struct Watch {
            std::weak_ptr<bool> alive;
            Impl* self;
            std::uint64_t generation;
        };
        static const char kScript[] =
            "return new Promise(function (done) {\n"
            "  requestAnimationFrame(function () { requestAnimationFrame(function () { done(true); }); });\n"
            "});";
        auto* watch = new Watch{alive, this, owner.navigationGeneration()};
        webkit_web_view_call_async_javascript_function(
            web, kScript, -1, nullptr, kBridgeWorld, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Watch> owned(static_cast<Watch*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value)
                    g_object_unref(value);
                const bool drawn = !error;
                if (error)
                    g_error_free(error);
                if (!drawn || !owned->alive.lock())
                    return;
                Impl* self = owned->self;
                if (self->owner.navigationGeneration() != owned->generation || self->owner.isWebContentProcessTerminated())
                    return;
                if (auto delegate = self->delegate()) {
                    auto keep = self->owner.weak_from_this().lock();
                    guarded("didDrawFirstFrame", [&] { delegate->didDrawFirstFrame(self->owner); });
                }
            },
            watch);
    }

    // --- Engine signals ---

    static void onRelayMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        guarded("a script message handler", [&] { self->relayMessage(webkit_javascript_result_get_js_value(result)); });
    }

    void relayMessage(JSCValue* value)
    {
        char* json = value ? jsc_value_to_json(value, 0) : nullptr;
        if (!json)
            return;
        nlohmann::json relayed = nlohmann::json::parse(json, nullptr, false);
        g_free(json);
        if (relayed.is_object() && relayed.contains("wheel") && relayed["wheel"].is_object()) {
            const auto& wheel = relayed["wheel"];
            if (wheel.contains("left") && wheel["left"].is_boolean() && wheel.contains("notches") &&
                wheel["notches"].is_number() && wheel.contains("at") && wheel["at"].is_number())
                owner.pageHadWheel(wheel["left"].get<bool>(), wheel["notches"].get<int>(), wheel["at"].get<double>());
            return;
        }
        if (relayed.is_object() && relayed.contains("pageScrolled")) {
            if (relayed["pageScrolled"].is_number())
                owner.pageScrolled(relayed["pageScrolled"].get<double>());
            return;
        }
        if (!relayed.is_object() || !relayed.contains("name") || !relayed["name"].is_string()
            || !relayed.contains("url") || !relayed["url"].is_string() || !relayed.contains("top")
            || !relayed["top"].is_boolean())
            return;
        ScriptMessage message;
        message.name = relayed["name"].get<std::string>();
        message.body = relayed.contains("body") ? relayed["body"] : nlohmann::json();
        message.frameInfo.isMainFrame = relayed["top"].get<bool>();
        message.frameInfo.url = relayed["url"].get<std::string>();
        message.frameInfo.securityOrigin = SecurityOrigin::fromURL(message.frameInfo.url);
        message.webView = owner.weakWebView();
        auto keep = owner.weak_from_this().lock(); // a handler may drop the last other reference
        controller->deliver(message);
    }

    // The engine's "leave this page?" dialog is up (shown by the engine itself): the page asks
    // the person whether a navigation may take it away. The engine says nothing when the person
    // stays, so the page is asked something in the isolated world now: the page's process takes
    // it up only once the person has answered, and when the person let the page go, it has
    // started that navigation (and said so, on the same connection) before it answers. An
    // answer that finds the same document with no navigation under way means the person stayed.
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            self->watchBeforeUnloadAnswer();
        return FALSE; // the engine's own dialog
    }

    void watchBeforeUnloadAnswer()
    {
        struct Watch {
            std::weak_ptr<bool> alive;
            Impl* self;
            std::uint64_t generation;
        };
        auto* watch = new Watch{alive, this, owner.navigationGeneration()};
        webkit_web_view_evaluate_javascript(
            web, "0", -1, kBridgeWorld, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Watch> owned(static_cast<Watch*>(data));
                GError* error = nullptr;
                if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                    g_object_unref(value);
                if (error)
                    g_error_free(error);
                if (!owned->alive.lock())
                    return;
                Impl* self = owned->self;
                const GtkWebView& view = self->owner;
                if (view.navigationGeneration() != owned->generation || view.isMainFrameNavigationUnderWay() ||
                    view.isWebContentProcessTerminated())
                    return;
                if (auto delegate = self->delegate()) {
                    auto keep = self->owner.weak_from_this().lock();
                    guarded("didKeepPageOnBeforeUnload", [&] { delegate->didKeepPageOnBeforeUnload(self->owner); });
                }
            },
            watch);
    }

    // The one way a download is refused: whatever the engine was about to save is not saved, and
    // the delegate hears the address.
    void refuseDownload(const char* uri)
    {
        if (auto delegate = this->delegate()) {
            auto keep = owner.weak_from_this().lock();
            guarded("didRefuseDownload", [&] { delegate->didRefuseDownload(owner, uri ? uri : ""); });
        }
    }

    // A response that the engine would save as a file (its default for an attachment) is
    // ignored instead: nothing is downloaded, and the load ends interrupted by the policy. The
    // engine's default stands for every other response (shown when it can be, else ignored).
    bool refuseAttachment(WebKitResponsePolicyDecision* decision)
    {
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
        SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
        char* disposition = nullptr;
        const bool attachment = headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                                disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
        g_free(disposition);
        if (!attachment)
            return false;
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        refuseDownload(webkit_uri_response_get_uri(response));
        return true;
    }

    // Whatever else becomes a download (a link with a download attribute) is cancelled as it
    // starts, before the engine has chosen a file for it.
    static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (webkit_download_get_web_view(download) != self->web)
            return;
        webkit_download_cancel(download);
        WebKitURIRequest* request = webkit_download_get_request(download);
        self->refuseDownload(request ? webkit_uri_request_get_uri(request) : nullptr);
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            gboolean decided = FALSE;
            guarded("a response policy", [&] {
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                decided = self->refuseAttachment(response) || self->decideResponse(response);
            });
            return decided;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE; // the engine's own handling
        WebKitNavigationAction* navigation =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NavigationAction action;
        if (WebKitURIRequest* request = webkit_navigation_action_get_request(navigation))
            action.url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
        action.navigationType = navigationTypeFrom(webkit_navigation_action_get_navigation_type(navigation));
        action.isUserGesture = webkit_navigation_action_is_user_gesture(navigation);
        action.opensNewWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        // A middle click on a link asks for a new tab, which this web view has not got: the page
        // stays where it is, as a browser's does.
        if (action.navigationType == NavigationType::LinkActivated && webkit_navigation_action_get_mouse_button(navigation) == 2) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }

        std::shared_ptr<WebKitPolicyDecision> held(WEBKIT_POLICY_DECISION(g_object_ref(decision)), g_object_unref);
        auto decided = std::make_shared<bool>(false);
        auto handler = [held, decided](NavigationActionPolicy policy) {
            if (*decided)
                return;
            *decided = true;
            if (policy == NavigationActionPolicy::Allow)
                webkit_policy_decision_use(held.get());
            else
                webkit_policy_decision_ignore(held.get());
        };
        auto delegate = self->delegate();
        if (!delegate) {
            handler(NavigationActionPolicy::Allow);
            return TRUE;
        }
        auto keep = self->owner.weak_from_this().lock();
        guarded("decidePolicyForNavigationAction", [&] { delegate->decidePolicyForNavigationAction(self->owner, action, handler); });
        return TRUE;
    }

    gboolean decideResponse(WebKitResponsePolicyDecision* decision)
    {
        auto delegate = this->delegate();
        if (!delegate)
            return FALSE; // the engine's own handling
        NavigationResponse response;
        WebKitURIResponse* uriResponse = webkit_response_policy_decision_get_response(decision);
        const char* uri = uriResponse ? webkit_uri_response_get_uri(uriResponse) : nullptr;
        if (WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision); !uri && request)
            uri = webkit_uri_request_get_uri(request);
        response.url = uri ? uri : "";
        response.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
        const char* mimeType = uriResponse ? webkit_uri_response_get_mime_type(uriResponse) : nullptr;
        response.mimeType = mimeType ? mimeType : "";
        response.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(decision);

        std::shared_ptr<WebKitPolicyDecision> held(WEBKIT_POLICY_DECISION(g_object_ref(decision)), g_object_unref);
        auto decided = std::make_shared<bool>(false);
        std::weak_ptr<bool> alive = this->alive;
        WebKitWebView* view = web;
        auto handler = [held, decided, alive, view](NavigationResponsePolicy policy) {
            if (*decided)
                return;
            *decided = true;
            // Allowed: the engine decides as it would have alone (show it, or not).
            if (policy == NavigationResponsePolicy::Allow && alive.lock())
                WEBKIT_WEB_VIEW_GET_CLASS(view)->decide_policy(view, held.get(), WEBKIT_POLICY_DECISION_TYPE_RESPONSE);
            else
                webkit_policy_decision_ignore(held.get());
        };
        auto keep = owner.weak_from_this().lock();
        guarded("decidePolicyForNavigationResponse", [&] { delegate->decidePolicyForNavigationResponse(owner, response, handler); });
        return TRUE;
    }

    // A navigation that asks for a new window (a target="_blank" link or form, after the policy
    // allowed it; window.open, which the policy never sees here) loads in this web view, which
    // has no other: its own request (method and body too) on the next turn, put to the policy
    // as any top-frame navigation, and history goes back to the page that opened it. The page
    // gets no window object.
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* navigation, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
        if (!request)
            return nullptr;
        std::shared_ptr<WebKitURIRequest> held(WEBKIT_URI_REQUEST(g_object_ref(request)), g_object_unref);
        std::weak_ptr<bool> alive = self->alive;
        // Not inside the engine's own window creation, which is still under way.
        RunLoop::main().dispatch([self, alive, held] {
            if (alive.lock())
                webkit_web_view_load_request(self->web, held.get());
        });
        return nullptr;
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        auto delegate = self->delegate();
        auto keep = self->owner.weak_from_this().lock();
        guarded("a navigation delegate call", [&] {
            switch (event) {
            case WEBKIT_LOAD_STARTED:
                self->navigationFailed = false;
                self->owner.mainFrameNavigationStarted();
                if (delegate)
                    delegate->didStartProvisionalNavigation(self->owner);
                break;
            case WEBKIT_LOAD_REDIRECTED:
                if (delegate)
                    delegate->didReceiveServerRedirectForProvisionalNavigation(self->owner);
                break;
            case WEBKIT_LOAD_COMMITTED:
                self->owner.mainFrameCommitted(self->owner.URL());
                if (delegate)
                    delegate->didCommitNavigation(self->owner);
                self->watchFirstFrame();
                break;
            case WEBKIT_LOAD_FINISHED:
                // The engine ends a failed load with "finished" too; that one was reported as a failure.
                if (delegate && !self->navigationFailed)
                    delegate->didFinishNavigation(self->owner);
                break;
            }
        });
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* failingURI, GError* error, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        self->navigationFailed = true;
        if (event != WEBKIT_LOAD_COMMITTED)
            self->owner.mainFrameNavigationEnded();
        const NavigationError navigationError = navigationErrorFrom(error, failingURI);
        if (auto delegate = self->delegate()) {
            auto keep = self->owner.weak_from_this().lock();
            guarded("a navigation failure", [&] {
                if (event == WEBKIT_LOAD_COMMITTED)
                    delegate->didFailNavigation(self->owner, navigationError);
                else
                    delegate->didFailProvisionalNavigation(self->owner, navigationError);
            });
        }
        return TRUE; // no engine error page: the delegate decides what to show
    }

    static gboolean onTLSErrors(WebKitWebView*, gchar* failingURI, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        self->navigationFailed = true;
        self->owner.mainFrameNavigationEnded();
        ServerTrustChallenge challenge;
        challenge.failingURL = failingURI ? failingURI : "";
        if (GUri* uri = g_uri_parse(challenge.failingURL.c_str(), G_URI_FLAGS_NONE, nullptr)) {
            challenge.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
            challenge.port = std::max(g_uri_get_port(uri), 0);
            g_uri_unref(uri);
        }
        gchar* pem = nullptr;
        g_object_get(certificate, "certificate-pem", &pem, nullptr);
        challenge.certificatePEM = pem ? pem : "";
        g_free(pem);
        challenge.errors = tlsErrorNames(errors);

        std::shared_ptr<GTlsCertificate> held(G_TLS_CERTIFICATE(g_object_ref(certificate)), g_object_unref);
        std::weak_ptr<bool> alive = self->alive;
        auto answered = std::make_shared<bool>(false);
        auto completion = [self, alive, held, answered, challenge](AuthChallengeDisposition disposition) {
            if (*answered || !alive.lock())
                return;
            *answered = true;
            if (disposition == AuthChallengeDisposition::UseCredential && !challenge.host.empty()) {
                auto* context = webkit_web_view_get_context(self->web);
                webkit_web_context_allow_tls_certificate_for_host(context, held.get(), challenge.host.c_str());
                webkit_web_view_load_uri(self->web, challenge.failingURL.c_str());
                return;
            }
            NavigationError refused;
            static_cast<Error&>(refused) = URLError::error(URLError::ServerCertificateUntrusted);
            refused.failingURL = challenge.failingURL;
            if (auto delegate = self->delegate()) {
                auto keep = self->owner.weak_from_this().lock();
                delegate->didFailProvisionalNavigation(self->owner, refused);
            }
        };
        auto keep = self->owner.weak_from_this().lock();
        guarded("didReceiveServerTrustChallenge", [&] {
            if (auto delegate = self->delegate())
                delegate->didReceiveServerTrustChallenge(self->owner, challenge, completion);
            else
                completion(AuthChallengeDisposition::PerformDefaultHandling);
        });
        return TRUE;
    }

    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        self->owner.webContentProcessEnded();
        if (auto delegate = self->delegate()) {
            auto keep = self->owner.weak_from_this().lock();
            guarded("webContentProcessDidTerminate", [&] { delegate->webContentProcessDidTerminate(self->owner); });
        }
    }

    template<Property P>
    static void onPropertyChanged(GObject*, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        auto keep = self->owner.weak_from_this().lock();
        guarded("an observer", [&] { self->owner.notifyObservers(P); });
    }

    static void onBackForwardChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        auto keep = self->owner.weak_from_this().lock();
        guarded("an observer", [&] { self->owner.notifyObservers(Property::CanGoBack); });
    }
};

namespace {

std::optional<bool> gtkStarted; // main thread only

} // namespace

bool GtkWebView::isAvailable()
{
    if (!RunLoop::isMain())
        return false;
    if (!gtkStarted)
        gtkStarted = gtk_init_check(nullptr, nullptr) != FALSE;
    return *gtkStarted;
}

std::shared_ptr<GtkWebView> GtkWebView::create(std::shared_ptr<WebViewConfiguration> configuration, Rect frame)
{
    if (!isAvailable())
        return nullptr;
    return std::shared_ptr<GtkWebView>(new GtkWebView(std::move(configuration), frame));
}

GtkWebView::GtkWebView(std::shared_ptr<WebViewConfiguration> configuration, const Rect& frame)
    : WebView(std::move(configuration), frame)
    , impl_(std::make_unique<Impl>(*this))
{
    Impl& d = *impl_;
    d.controller = configuration_->userContentController();
    d.contentManager = webkit_user_content_manager_new();
    g_signal_connect(d.contentManager, (std::string("script-message-received::") + kRelayHandler).c_str(),
                     G_CALLBACK(Impl::onRelayMessage), &d);
    webkit_user_content_manager_register_script_message_handler_in_world(d.contentManager, kRelayHandler, kBridgeWorld);
    d.installScripts();
    d.controllerObserver = d.controller->addObserver([&d] { d.installScripts(); });

    auto* context = static_cast<WebKitWebContext*>(configuration_->processPool()->engineContext());
    // Chosen before the page exists: on the CPU the engine paints without GL, so no software GL
    // driver runs in the web process.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, configuration_->processPool()->drawsOnGPU()
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    d.web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         d.contentManager, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(d.web);

    d.engineUserAgent = webkit_settings_get_user_agent(webkit_web_view_get_settings(d.web));
    d.applyUserAgent(d.defaultUserAgent());

    g_signal_connect(d.web, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), &d);
    g_signal_connect(d.web, "create", G_CALLBACK(Impl::onCreate), &d);
    g_signal_connect(d.web, "load-changed", G_CALLBACK(Impl::onLoadChanged), &d);
    g_signal_connect(d.web, "load-failed", G_CALLBACK(Impl::onLoadFailed), &d);
    g_signal_connect(d.web, "load-failed-with-tls-errors", G_CALLBACK(Impl::onTLSErrors), &d);
    g_signal_connect(d.web, "web-process-terminated", G_CALLBACK(Impl::onWebProcessTerminated), &d);
    g_signal_connect(d.web, "script-dialog", G_CALLBACK(Impl::onScriptDialog), &d);
    g_signal_connect(d.web, "notify::estimated-load-progress", G_CALLBACK(Impl::onPropertyChanged<Property::EstimatedProgress>), &d);
    g_signal_connect(d.web, "notify::title", G_CALLBACK(Impl::onPropertyChanged<Property::Title>), &d);
    g_signal_connect(d.web, "notify::uri", G_CALLBACK(Impl::onPropertyChanged<Property::URL>), &d);
    g_signal_connect(d.web, "notify::is-loading", G_CALLBACK(Impl::onPropertyChanged<Property::Loading>), &d);
    g_signal_connect(webkit_web_view_get_back_forward_list(d.web), "changed", G_CALLBACK(Impl::onBackForwardChanged), &d);
    g_signal_connect(context, "download-started", G_CALLBACK(Impl::onDownloadStarted), &d);

    d.offscreen = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(d.offscreen), d.widget());
    layoutSubviews();
    gtk_widget_show_all(d.offscreen);
}

GtkWebView::~GtkWebView()
{
    Impl& d = *impl_;
    *d.alive = false;
    d.alive.reset();
    d.controller->removeObserver(d.controllerObserver);
    g_signal_handlers_disconnect_by_data(d.contentManager, &d);
    g_signal_handlers_disconnect_by_data(d.web, &d);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(d.web), &d);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(d.web), &d);
    webkit_user_content_manager_unregister_script_message_handler_in_world(d.contentManager, kRelayHandler, kBridgeWorld);
    if (GtkWidget* parent = gtk_widget_get_parent(d.widget()))
        gtk_container_remove(GTK_CONTAINER(parent), d.widget());
    gtk_widget_destroy(d.offscreen);
    gtk_widget_destroy(d.widget());
    g_object_unref(d.web);
    g_object_unref(d.contentManager);
}

void GtkWebView::loadRequest(const URLRequest& request)
{
    if (request.url().empty())
        return;
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url().c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest))
        for (const auto& [name, value] : request.allHTTPHeaderFields())
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_web_view_load_request(impl_->web, uriRequest);
    g_object_unref(uriRequest);
}

void GtkWebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL)
{
    webkit_web_view_load_html(impl_->web, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
}

void GtkWebView::reload()
{
    if (reloadGoesToOrigin())
        reloadFromOrigin();
    else
        webkit_web_view_reload(impl_->web);
}

void GtkWebView::reloadFromOrigin() { webkit_web_view_reload_bypass_cache(impl_->web); }

bool GtkWebView::isShowingScriptDialog() const
{
    // The engine shows its dialogs as a child of its widget, its only one here.
    bool shown = false;
    gtk_container_forall(GTK_CONTAINER(impl_->web),
                         [](GtkWidget* child, gpointer data) { *static_cast<bool*>(data) |= gtk_widget_get_visible(child) != 0; },
                         &shown);
    return shown;
}

void GtkWebView::goBack() { webkit_web_view_go_back(impl_->web); }

bool GtkWebView::canGoBack() const { return webkit_web_view_can_go_back(impl_->web); }

void GtkWebView::stopLoading() { webkit_web_view_stop_loading(impl_->web); }

std::optional<std::string> GtkWebView::URL() const { return optionalText(webkit_web_view_get_uri(impl_->web)); }

std::optional<std::string> GtkWebView::title() const { return optionalText(webkit_web_view_get_title(impl_->web)); }

double GtkWebView::estimatedProgress() const { return webkit_web_view_get_estimated_load_progress(impl_->web); }

bool GtkWebView::isLoading() const { return webkit_web_view_is_loading(impl_->web); }

void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion)
{
    auto* pending = new PendingScript{impl_->alive, std::move(completion)};
    webkit_web_view_evaluate_javascript(
        impl_->web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            finishScript(static_cast<PendingScript*>(data), value, error);
        },
        pending);
}

void GtkWebView::callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments, ScriptCompletion completion)
{
    Error refused;
    std::optional<AsyncScriptArguments> prepared = prepareAsyncScript(body, arguments, &refused);
    if (!prepared) {
        // Never inside the call, as with every other completion.
        if (completion)
            RunLoop::main().dispatch([completion = std::move(completion), refused] { completion(std::nullopt, refused); });
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, text] : prepared->jsonTexts)
        g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(text.c_str()));
    auto* pending = new PendingScript{impl_->alive, std::move(completion)};
    webkit_web_view_call_async_javascript_function(
        impl_->web, prepared->body.data(), static_cast<gssize>(prepared->body.size()), g_variant_builder_end(&builder),
        nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            finishScript(static_cast<PendingScript*>(data), value, error);
        },
        pending);
}

std::optional<std::string> GtkWebView::customUserAgent() const { return impl_->customUserAgent; }

bool GtkWebView::setCustomUserAgent(std::optional<std::string> userAgent)
{
    const bool custom = userAgent && !userAgent->empty();
    if (!impl_->applyUserAgent(custom ? *userAgent : impl_->defaultUserAgent()))
        return false;
    impl_->customUserAgent = std::move(userAgent);
    return true;
}

void GtkWebView::setAllowsBackForwardNavigationGestures(bool allowed)
{
    WebView::setAllowsBackForwardNavigationGestures(allowed);
    webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(impl_->web), allowed);
}

void GtkWebView::terminateWebContentProcess() { webkit_web_view_terminate_web_process(impl_->web); }

void GtkWebView::layoutSubviews()
{
    const Size size = bounds().size;
    const int width = std::max(1, static_cast<int>(size.width));
    const int height = std::max(1, static_cast<int>(size.height));
    gtk_widget_set_size_request(impl_->widget(), width, height);
    gtk_window_resize(GTK_WINDOW(impl_->offscreen), width, height);
}

void* GtkWebView::nativeWidget() const { return impl_->widget(); }

void* GtkWebView::takeNativeWidget()
{
    if (gtk_widget_get_parent(impl_->widget()) == impl_->offscreen)
        gtk_container_remove(GTK_CONTAINER(impl_->offscreen), impl_->widget());
    return impl_->widget();
}

void GtkWebView::returnNativeWidget()
{
    if (!gtk_widget_get_parent(impl_->widget())) {
        gtk_container_add(GTK_CONTAINER(impl_->offscreen), impl_->widget());
        gtk_widget_show(impl_->widget());
    }
}

} // namespace ombrix
