#pragma once
// URLSessionCore: the machinery behind one URLSession (internal to Platform/Net).
//
// One worker thread drives a curl multi handle. Callers never touch curl: resume() and cancel()
// queue the transfer for the worker under the core's lock and wake it with curl_multi_wakeup.
// Every way a transfer can end goes through settle(), which marks it completed under the lock
// (so a transfer completes at most once) and hands its completion to the delegate queue; the
// completion is the only thing that ever runs user code.
//
// Ownership: the session owns the core; the worker thread shares it until it exits. A running
// transfer holds its session (keepAlive) and settle() moves that reference into the posted
// completion, so the worker thread never holds the last reference to a session and never has
// to join itself.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Net/HTTPHeaderFields.hpp"
#include "Platform/Net/HTTPURLResponse.hpp"
#include "Platform/Net/URLRequest.hpp"
#include "Platform/Net/URLSessionConfiguration.hpp"
#include "Platform/Net/URLSessionTask.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct curl_slist;

namespace ombrix {

class URLSession;

// One transfer. Fields marked "worker" are touched only by the worker thread; the others are
// guarded by the core's lock.
struct URLSessionTransfer {
    uint64_t identifier = 0;
    URLRequest request;
    std::optional<Data> sendBody;

    URLSessionTask::State state = URLSessionTask::State::Suspended;
    URLSessionCompletion completion;
    std::shared_ptr<URLSession> keepAlive; // set while running

    void* easy = nullptr;             // worker: the CURL easy handle
    curl_slist* headerList = nullptr; // worker
    Data received;                    // worker
    HTTPHeaderFields responseHeaders; // worker
    long hopStatus = 0;               // worker: status of the response whose headers arrive
    std::string hopLocation;          // worker: its Location field
    bool redirectRefused = false;     // worker: a redirect broke the origin rules
};

class URLSessionCore : public std::enable_shared_from_this<URLSessionCore> {
public:
    URLSessionCore(URLSessionConfiguration configuration, std::shared_ptr<DispatchQueue> delegateQueue);
    ~URLSessionCore();
    URLSessionCore(const URLSessionCore&) = delete;
    URLSessionCore& operator=(const URLSessionCore&) = delete;

    // Whether a redirect from the URL `from` to `location` (absolute, or relative to `from`) is
    // followed: never from https to anything else, and for a request that carries credentials
    // only within the same origin (scheme, host and port, default ports filled in).
    static bool redirectAllowed(const std::string& from, const std::string& location, bool carriesCredentials);

    // Starts the worker thread; call once, right after construction.
    bool start();
    // Stops the worker thread (settling whatever still runs as cancelled) and waits for it,
    // unless called on the worker itself.
    void shutdown();

    void resume(const std::shared_ptr<URLSessionTransfer>& transfer, std::shared_ptr<URLSession> keepAlive);
    void cancel(const std::shared_ptr<URLSessionTransfer>& transfer);
    // Settles every running transfer as cancelled; transfers resumed later are settled the same way.
    void invalidateAndCancel();
    URLSessionTask::State state(const URLSessionTransfer& transfer) const;

    const std::shared_ptr<DispatchQueue>& delegateQueue() const { return queue_; }

private:
    struct Outcome {
        std::optional<Data> body;
        std::shared_ptr<HTTPURLResponse> response;
        std::optional<Error> error;
    };
    using Posts = std::vector<std::function<void()>>;

    void run();
    // With the lock held: completes the transfer unless it already is; the completion is
    // appended to `posts`, to be handed to the queue once the lock is released.
    void settleLocked(URLSessionTransfer& transfer, Outcome outcome, Posts& posts);
    void post(Posts& posts);
    void wake();

    // Worker thread only.
    bool addToMulti(const std::shared_ptr<URLSessionTransfer>& transfer);
    void removeFromMulti(URLSessionTransfer& transfer);
    Outcome outcomeOf(URLSessionTransfer& transfer, int curlResult);

    const URLSessionConfiguration configuration_;
    const std::shared_ptr<DispatchQueue> queue_;
    void* multi_ = nullptr; // CURLM*, created in the constructor, cleaned up in the destructor

    mutable std::mutex mutex_;
    std::unordered_map<URLSessionTransfer*, std::shared_ptr<URLSessionTransfer>> running_; // guarded by mutex_
    std::vector<std::shared_ptr<URLSessionTransfer>> toAdd_;    // guarded by mutex_
    std::vector<std::shared_ptr<URLSessionTransfer>> toRemove_; // guarded by mutex_
    bool invalidated_ = false;                                  // guarded by mutex_
    bool stopping_ = false;                                     // guarded by mutex_

    std::unordered_map<void*, std::shared_ptr<URLSessionTransfer>> inMulti_; // worker: easy handle -> transfer
    std::thread worker_;
    std::once_flag shutdownOnce_;
};

} // namespace ombrix
