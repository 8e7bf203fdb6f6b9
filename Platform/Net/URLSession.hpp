#pragma once
// URLSession: HTTP(S) transfers over libcurl, completed on the session's own serial queue.
//
//   auto task = URLSession::shared()->uploadTask(request, jpegForm,
//       [](std::optional<Data> body, std::shared_ptr<HTTPURLResponse> response, std::optional<Error> error) {
//           // runs on URLSession::shared()->delegateQueue(), never on the main thread
//       });
//   task->resume();
//
// Each session runs one worker thread with a curl multi handle that carries all its transfers,
// and owns a serial DispatchQueue (its delegate queue) on which every completion runs. What a
// transfer does:
//   - Time-out: the request's timeoutInterval bounds the whole transfer, from connecting to the
//     last byte of the body (a stalled or merely slow transfer ends with URLError::TimedOut). A
//     time-out that is not a positive number means the default of 60 seconds.
//   - Any HTTP status is a completed transfer: body and response, no error.
//   - TLS peers are verified against the system's certificate authorities, host names included.
//   - No cookie engine, no response cache, no content decoding; the proxy variables of the
//     environment are ignored (see URLSessionConfiguration).
//   - Redirects are followed (at most 16; then URLError::HTTPTooManyRedirects), only to http and
//     https, never from https down to http, and for a request that carriesCredentials() never to
//     another origin (scheme, host, port): such a redirect ends the task with
//     URLError::RedirectRefused before anything is sent to the new address. A POST becomes a GET on 301, 302 and 303 and keeps its method and body on 307 and
//     308; other methods keep their method on every redirect. The response is the last one.
//   - Only the caller's header fields go out, plus Host and Content-Length: no Accept, Expect or
//     Content-Type is added and no User-Agent unless the caller sets one. A field set to the empty
//     string is sent with an empty value.
//   - The body goes out exactly as given (uploadTask: the given bytes, not the request's body;
//     dataTask: the request's body); HEAD and a request without a body send none. A POST
//     without a body sends "Content-Length: 0".
//   - Only http and https URLs are fetched (others: URLError::UnsupportedURL).
// Nothing of a request or a response is ever logged.
//
// Lifetime: a resumed task keeps its session alive until the task's completion has run, so a
// session made for one request may be dropped right after resume(). When the last reference to
// an idle session goes, its worker thread and queue end. invalidateAndCancel() ends every
// running task at once with URLError::Cancelled and completes later tasks the same way. The
// shared session ignores invalidation; at process exit its running tasks complete Cancelled and
// its threads are joined.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Data.hpp"
#include "Platform/Net/URLRequest.hpp"
#include "Platform/Net/URLSessionConfiguration.hpp"
#include "Platform/Net/URLSessionTask.hpp"

#include <memory>

namespace ombrix {

class URLSessionCore;

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    static std::shared_ptr<URLSession> shared();
    static std::shared_ptr<URLSession> create(
        URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration());

    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // Sends the request's own body, if it has one.
    std::shared_ptr<URLSessionTask> dataTask(URLRequest request, URLSessionCompletion completion);
    // Sends `body` in place of the request's body.
    std::shared_ptr<URLSessionTask> uploadTask(URLRequest request, Data body, URLSessionCompletion completion);

    const URLSessionConfiguration& configuration() const { return configuration_; }
    // The serial queue on which this session's completions run.
    std::shared_ptr<DispatchQueue> delegateQueue() const;

    void invalidateAndCancel();

private:
    struct PrivateTag {};
    friend class URLSessionTask;
    friend struct SharedSessionHolder;

    std::shared_ptr<URLSessionTask> makeTask(URLRequest request, std::optional<Data> body, URLSessionCompletion completion);

public:
    URLSession(PrivateTag, URLSessionConfiguration configuration, bool isShared);

private:
    URLSessionConfiguration configuration_;
    bool isShared_;
    std::shared_ptr<URLSessionCore> core_;
};

} // namespace ombrix
