#pragma once
// URLSessionTask: one HTTP transfer of a URL session, created suspended.
//
//   auto task = session->dataTask(request, [](std::optional<Data> body,
//                                             std::shared_ptr<HTTPURLResponse> response,
//                                             std::optional<Error> error) { ... });
//   task->resume();
//   ...
//   task->cancel();      // completion runs once, with URLError::Cancelled, unless it already ran
//
// The completion runs exactly once, asynchronously on the session's delegate queue, whatever
// ends the task: a finished transfer (any HTTP status, with body and response, no error), a
// transport failure (nullopt body, null response, a URLError), cancel() before or after
// resume(), the session being invalidated, or the task being dropped without ever having been
// resumed (Cancelled). resume() and cancel() may be called from any thread, any number of times.
//
// A resumed task keeps its session alive until its completion has run, so a caller may drop
// both the session and the task once the task is resumed.

#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Net/HTTPURLResponse.hpp"
#include "Platform/Net/URLRequest.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ombrix {

class URLSession;
struct URLSessionTransfer;

using URLSessionCompletion =
    std::function<void(std::optional<Data> body, std::shared_ptr<HTTPURLResponse> response, std::optional<Error> error)>;

class URLSessionTask {
public:
    enum class State { Suspended, Running, Completed };

    ~URLSessionTask();
    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;

    void resume();
    void cancel();

    State state() const;
    uint64_t taskIdentifier() const;
    const URLRequest& originalRequest() const;

private:
    friend class URLSession;
    struct PrivateTag {};

public:
    URLSessionTask(PrivateTag, std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTransfer> transfer);

private:
    std::shared_ptr<URLSession> session_;
    std::shared_ptr<URLSessionTransfer> transfer_;
};

} // namespace ombrix
