/*
 * Builds sessions and their tasks. Each session makes a serial delegate queue and a started
 * URLSessionCore. A task is a URLSessionTransfer, carrying the request, the body to send and the
 * completion, and it is handed to URLSessionTask together with the session. The shared session
 * lives in a function-local holder whose destructor cancels its transfers and drains its queue at
 * exit.
 */
#include "Platform/Net/URLSession.hpp"

#include "Platform/Net/URLSessionCore.hpp"

#include <atomic>
#include <string>

namespace ombrix {

namespace {
std::atomic<uint64_t> nextSessionNumber{1};
// Identifiers come from one counter for the whole process, so no two tasks of any sessions share
// one.
std::atomic<uint64_t> nextTaskIdentifier{1};
} // namespace

// Owns the shared session for the life of the process. At exit, transfers still running are
// completed as cancelled and their completions are run before the session's threads end, so
// nothing of the session outlives static destruction.
struct SharedSessionHolder {
    std::shared_ptr<URLSession> session = std::make_shared<URLSession>(
        URLSession::PrivateTag{}, URLSessionConfiguration::defaultSessionConfiguration(), true);

    ~SharedSessionHolder()
    {
        auto queue = session->delegateQueue();
        session->core_->invalidateAndCancel();
        // The empty sync block waits until the completions posted by the cancellation have run. It
        // is skipped when already on that queue, where waiting on it would never end.
        if (queue && !queue->isCurrent()) queue->sync([] {});
        session.reset();
    }
};

URLSession::URLSession(PrivateTag, URLSessionConfiguration configuration, bool isShared)
    : configuration_(std::move(configuration)), isShared_(isShared)
{
    const uint64_t number = nextSessionNumber++;
    // The counter only names the queue of a non-shared session.
    auto queue = DispatchQueue::create(isShared ? std::string("com.ombrix.urlsession.shared.delegate")
                                                : "com.ombrix.urlsession." + std::to_string(number) + ".delegate");
    core_ = std::make_shared<URLSessionCore>(configuration_, std::move(queue));
    core_->start();
}

URLSession::~URLSession() { core_->shutdown(); }

std::shared_ptr<URLSession> URLSession::shared()
{
    static SharedSessionHolder holder;
    return holder.session;
}

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration)
{
    return std::make_shared<URLSession>(PrivateTag{}, std::move(configuration), false);
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request, URLSessionCompletion completion)
{
    // The body is copied out first because the request is moved in the same call below.
    std::optional<Data> body = request.httpBody();
    return makeTask(std::move(request), std::move(body), std::move(completion));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, Data body, URLSessionCompletion completion)
{
    return makeTask(std::move(request), std::move(body), std::move(completion));
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLRequest request, std::optional<Data> body,
                                                     URLSessionCompletion completion)
{
    auto transfer = std::make_shared<URLSessionTransfer>();
    transfer->identifier = nextTaskIdentifier++;
    transfer->request = std::move(request);
    transfer->sendBody = std::move(body);
    transfer->completion = std::move(completion);
    // shared_from_this needs the session to be owned by a shared_ptr, which shared() and create()
    // ensure.
    return std::make_shared<URLSessionTask>(URLSessionTask::PrivateTag{}, shared_from_this(), std::move(transfer));
}

std::shared_ptr<DispatchQueue> URLSession::delegateQueue() const { return core_->delegateQueue(); }

void URLSession::invalidateAndCancel()
{
    // Like the platform's shared session, ours cannot be invalidated by its users.
    if (isShared_) return;
    core_->invalidateAndCancel();
}

} // namespace ombrix
