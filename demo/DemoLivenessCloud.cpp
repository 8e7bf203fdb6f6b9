/*
 * Runs a loopback HTTP server whose handler checks each request's path, method and multipart form,
 * then answers with one of three fixed JSON replies. The handler counts the 200 answers and
 * reports one line per request to the observer. The server thread and the callers of setObserver
 * and checksAnswered share that counter and observer, so both are read and written only under
 * mutex_.
 */
#include "demo/DemoLivenessCloud.hpp"

#include "demo/DemoMultipart.hpp"

namespace ombrix::demo {

using test::RecordedRequest;
using test::Reply;

DemoLivenessCloud::DemoLivenessCloud() : server_(std::make_unique<test::LoopbackServer>())
{
    // The observer is copied under the lock and called after the lock is released. An observer
    // that calls setObserver or checksAnswered therefore does not block on mutex_, and a
    // concurrent setObserver does not replace it during the call.
    server_->setHandler([this](const RecordedRequest& request) {
        Reply reply = handle(request);
        Observer observer;
        {
            std::lock_guard lock(mutex_);
            if (reply.status == 200) ++answered_;
            observer = observer_;
        }
        if (observer)
            observer("cloud: " + request.method + " " + request.path + " -> " + std::to_string(reply.status) + " " +
                     std::string(reply.body.begin(), reply.body.end()));
        return reply;
    });
}

// Destroys the server, and with it the handler that captures this, before the mutex and observer
// that the handler uses.
DemoLivenessCloud::~DemoLivenessCloud() { server_.reset(); }

bool DemoLivenessCloud::isListening() const { return server_->isListening(); }

std::string DemoLivenessCloud::origin() const { return server_->baseURL(); }

void DemoLivenessCloud::setObserver(Observer observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

size_t DemoLivenessCloud::checksAnswered() const
{
    std::lock_guard lock(mutex_);
    return answered_;
}

Reply DemoLivenessCloud::handle(const RecordedRequest& request)
{
    auto json = [](int status, const std::string& text) {
        return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = test::bytes(text)};
    };
    if (request.path != kDetectPath) return json(404, R"({"status":"NOT_FOUND"})");
    const auto boundary = DemoMultipart::boundaryOf(request.header("Content-Type").value_or(""));
    // Parsing needs both a boundary and POST; otherwise parts stays nullopt and the answer is 400.
    // A GET on kDetectPath therefore gets 400, not 404.
    const auto parts = boundary && request.method == "POST" ? DemoMultipart::parse(request.body, *boundary) : std::nullopt;
    if (!parts) return json(400, R"({"status":"INVALID_REQUEST"})");
    const auto* id = DemoMultipart::find(*parts, "api_id");
    const auto* secret = DemoMultipart::find(*parts, "api_secret");
    const auto* file = DemoMultipart::find(*parts, "file");
    // find returns the first part of each name, and all three must exist with non-empty content.
    // An empty "file" part alone is enough for 400.
    if (!id || id->content.empty() || !secret || secret->content.empty() || !file || file->content.empty())
        return json(400, R"({"status":"INVALID_REQUEST"})");
    return json(200, R"({"status":"OK","hack":false,"score":0.02,"source":"ombrix-demo"})");
}

} // namespace ombrix::demo
