/*
 * Runs one session's transfers on a worker thread that drives a curl multi handle. Calling threads
 * only change a transfer's state under mutex_, queue it in toAdd_ or toRemove_, and wake the
 * worker. The worker alone creates, adds, removes and frees curl handles and reads finished
 * transfers. Every end of a transfer goes through settleLocked, which completes it once and queues
 * its completion; post then hands those blocks to the delegate queue once the lock is released.
 */
#include "Platform/Net/URLSessionCore.hpp"

#include "Platform/Net/URLError.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>

namespace ombrix {

namespace {

constexpr long kMaximumRedirects = 16;
// The longest wait of one loop pass when nothing happens; wake() ends it sooner.
constexpr int kIdlePollMilliseconds = 1000;
constexpr const char* kAllowedProtocols = "http,https";

CURLM* multiHandle(void* multi) { return static_cast<CURLM*>(multi); }

// Runs curl_global_init once per process, however many sessions are made and from whichever
// threads.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The whole-transfer limit in milliseconds. A time-out that is not a positive number would mean
// "no limit" to curl and could leave a task running for ever, so it takes the default instead.
long timeoutMilliseconds(double seconds)
{
    // The negated test also catches NaN. Example: 20 seconds gives 20000; 0.0004 gives 0.4, which
    // rounds to 0 and is raised to 1; infinity is capped at 1e15 before the conversion.
    if (!(seconds > 0)) seconds = URLRequest::kDefaultTimeoutInterval;
    const double ms = std::min(seconds * 1000.0, 1e15);
    return std::max(1L, static_cast<long>(std::llround(ms)));
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

size_t onBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* transfer = static_cast<URLSessionTransfer*>(userdata);
    // Returning the full length tells curl every byte was taken; any other value would end the
    // transfer with an error.
    const size_t length = size * count;
    transfer->received.insert(transfer->received.end(), reinterpret_cast<uint8_t*>(data),
                              reinterpret_cast<uint8_t*>(data) + length);
    return length;
}

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

// The origin of `url`, resolved against `base` when `url` is relative; nullopt when unparsable.
std::optional<Origin> originOf(const std::string& base, const std::string& url)
{
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<Origin> origin;
    if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = Origin{scheme, host, port};
            // Scheme and host are lower-cased so that case alone never makes two origins differ.
            for (auto* text : {&origin->scheme, &origin->host})
                std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return origin;
}

// Called when the header block of a redirect response is complete, before curl follows it.
bool redirectAllowed(URLSessionTransfer& transfer)
{
    char* current = nullptr;
    // The effective URL is the address of the hop being answered, so each hop of a chain is judged
    // from where the previous one led, not from the first URL.
    curl_easy_getinfo(static_cast<CURL*>(transfer.easy), CURLINFO_EFFECTIVE_URL, &current);
    return URLSessionCore::redirectAllowed(current ? current : transfer.request.url(), transfer.hopLocation,
                                           transfer.request.carriesCredentials());
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata)
{
    auto* transfer = static_cast<URLSessionTransfer*>(userdata);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // rfind at position 0 tests whether the line starts with HTTP/.
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim (1xx) or redirect response came before; only the
        // fields of the final response are kept.
        transfer->responseHeaders = HTTPHeaderFields();
        transfer->hopStatus = 0;
        transfer->hopLocation.clear();
        if (auto space = line.find(' '); space != std::string_view::npos) {
            // Example: "HTTP/1.1 302 Found" gives the three digits 302. A line whose code is not
            // three digits leaves hopStatus at 0, so no redirect check follows.
            const auto code = line.substr(space + 1, 3);
            if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                transfer->hopStatus = std::stol(std::string(code));
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        const auto name = trim(line.substr(0, colon));
        transfer->responseHeaders.add(name, trim(line.substr(colon + 1)));
        // Compares the trimmed name with "location", ignoring case; the length test keeps
        // std::equal within both ranges.
        if (name.size() == 8 && std::equal(name.begin(), name.end(), "location", [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            transfer->hopLocation = std::string(trim(line.substr(colon + 1)));
    } else if (trim(line).empty() && transfer->hopStatus >= 300 && transfer->hopStatus < 400 &&
               !transfer->hopLocation.empty() && !redirectAllowed(*transfer)) {
        // Returning short aborts the transfer before curl follows the redirect.
        transfer->redirectRefused = true;
        // The blank line ends a header block, and the check runs only for a 3xx status with a
        // Location. The flag lets outcomeOf report RedirectRefused rather than curl's own error.
        return 0;
    }
    return length;
}

} // namespace

bool URLSessionCore::redirectAllowed(const std::string& from, const std::string& location, bool carriesCredentials)
{
    const auto here = originOf(from, from);
    const auto there = originOf(from, location);
    if (!here || !there) return false;
    if (here->scheme == "https" && there->scheme != "https") return false;
    return !carriesCredentials || *here == *there;
}

URLSessionCore::URLSessionCore(URLSessionConfiguration configuration, std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(std::move(configuration)), queue_(std::move(delegateQueue))
{
    initialiseCurlOnce();
    multi_ = curl_multi_init();
}

URLSessionCore::~URLSessionCore()
{
    // Only reached on the worker itself when shutdown() was never called; never join it here.
    if (worker_.joinable()) worker_.detach();
    if (multi_) curl_multi_cleanup(multiHandle(multi_));
}

// Fails without a multi handle or a queue, and then no worker runs. The worker holds a reference
// to the core, so the core lives at least as long as run().
bool URLSessionCore::start()
{
    if (!multi_ || !queue_) return false;
    worker_ = std::thread([self = shared_from_this()] { self->run(); });
    return true;
}

void URLSessionCore::shutdown()
{
    std::call_once(shutdownOnce_, [this] {
        Posts posts;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            invalidated_ = true;
            // settleLocked erases entries from running_, so the loop walks a copy.
            auto running = running_;
            // These are not queued in toRemove_. The worker stops at its next pass and removes
            // every handle still left in inMulti_ after its loop.
            for (auto& [raw, transfer] : running) settleLocked(*transfer, {{}, {}, URLError::error(URLError::Cancelled)}, posts);
        }
        post(posts);
        wake();
        if (worker_.joinable()) {
            // A thread cannot join itself, because std::thread::join throws there, so on the
            // worker the thread is detached instead.
            if (worker_.get_id() == std::this_thread::get_id())
                worker_.detach();
            else
                worker_.join();
        }
    });
}

void URLSessionCore::resume(const std::shared_ptr<URLSessionTransfer>& transfer, std::shared_ptr<URLSession> keepAlive)
{
    Posts posts;
    {
        std::lock_guard lock(mutex_);
        // Only a suspended task starts; a second resume, or a resume after cancel, does nothing.
        if (transfer->state != URLSessionTask::State::Suspended) return;
        if (invalidated_) {
            // After invalidation, a resumed task completes Cancelled without reaching curl.
            settleLocked(*transfer, {{}, {}, URLError::error(URLError::Cancelled)}, posts);
        } else {
            transfer->state = URLSessionTask::State::Running;
            // The session stays alive until the completion block that takes over keepAlive has
            // run.
            transfer->keepAlive = std::move(keepAlive);
            running_[transfer.get()] = transfer;
            toAdd_.push_back(transfer);
        }
    }
    post(posts);
    wake();
}

void URLSessionCore::cancel(const std::shared_ptr<URLSessionTransfer>& transfer)
{
    Posts posts;
    {
        std::lock_guard lock(mutex_);
        if (transfer->state == URLSessionTask::State::Completed) return;
        const bool wasRunning = transfer->state == URLSessionTask::State::Running;
        settleLocked(*transfer, {{}, {}, URLError::error(URLError::Cancelled)}, posts);
        // Only the worker may free a curl handle. A running transfer not yet added is skipped by
        // the worker's add loop, because its state is no longer Running.
        if (wasRunning) toRemove_.push_back(transfer);
    }
    post(posts);
    wake();
}

void URLSessionCore::invalidateAndCancel()
{
    Posts posts;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        auto running = running_;
        for (auto& [raw, transfer] : running) {
            settleLocked(*transfer, {{}, {}, URLError::error(URLError::Cancelled)}, posts);
            toRemove_.push_back(transfer);
        }
    }
    post(posts);
    wake();
}

URLSessionTask::State URLSessionCore::state(const URLSessionTransfer& transfer) const
{
    std::lock_guard lock(mutex_);
    return transfer.state;
}

// Callers hold mutex_. A transfer already Completed is left alone, so a cancel racing with a
// finish yields exactly one completion, from whichever settled first.
void URLSessionCore::settleLocked(URLSessionTransfer& transfer, Outcome outcome, Posts& posts)
{
    if (transfer.state == URLSessionTask::State::Completed) return;
    transfer.state = URLSessionTask::State::Completed;
    running_.erase(&transfer);
    posts.push_back([completion = std::move(transfer.completion), keepAlive = std::move(transfer.keepAlive),
                     outcome = std::move(outcome)]() mutable {
        if (completion) completion(std::move(outcome.body), std::move(outcome.response), std::move(outcome.error));
        // Whatever the completion captured goes first; the session may go with keepAlive.
        completion = nullptr;
        keepAlive.reset();
    });
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    transfer.completion = nullptr;
    transfer.keepAlive.reset();
}

void URLSessionCore::post(Posts& posts)
{
    // Called after the lock is released; the serial queue runs the blocks in the order they are
    // posted.
    for (auto& block : posts) queue_->async(std::move(block));
    posts.clear();
}

void URLSessionCore::wake()
{
    if (multi_) curl_multi_wakeup(multiHandle(multi_));
}

void URLSessionCore::run()
{
    CURLM* multi = multiHandle(multi_);
    for (;;) {
        std::vector<std::shared_ptr<URLSessionTransfer>> adds;
        std::vector<std::shared_ptr<URLSessionTransfer>> removes;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            adds.swap(toAdd_);
            removes.swap(toRemove_);
            stop = stopping_;
        }
        // Removals run before the stop test, so cancelled handles are freed either way.
        for (auto& transfer : removes) removeFromMulti(*transfer);
        if (stop) break;

        for (auto& transfer : adds) {
            {
                std::lock_guard lock(mutex_);
                if (transfer->state != URLSessionTask::State::Running) continue; // cancelled meanwhile
            }
            if (!addToMulti(transfer)) {
                Posts posts;
                {
                    std::lock_guard lock(mutex_);
                    // A handle that cannot be set up ends the task with Unknown.
                    settleLocked(*transfer, {{}, {}, URLError::error(URLError::Unknown)}, posts);
                }
                post(posts);
            }
        }

        int active = 0;
        curl_multi_perform(multi, &active);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const CURLcode result = message->data.result;
            auto found = inMulti_.find(message->easy_handle);
            if (found == inMulti_.end()) continue;
            auto transfer = found->second;
            // outcomeOf reads the status and URLs from the easy handle, so it must run before
            // removeFromMulti frees that handle.
            Outcome outcome = outcomeOf(*transfer, result);
            removeFromMulti(*transfer); // `message` is gone from here on
            Posts posts;
            {
                std::lock_guard lock(mutex_);
                settleLocked(*transfer, std::move(outcome), posts);
            }
            post(posts);
        }

        curl_multi_poll(multi, nullptr, 0, kIdlePollMilliseconds, nullptr);
    }

    // After a stop, handles still added are removed. They are gathered first because
    // removeFromMulti erases entries from inMulti_.
    std::vector<std::shared_ptr<URLSessionTransfer>> left;
    for (auto& [easy, transfer] : inMulti_) left.push_back(transfer);
    for (auto& transfer : left) removeFromMulti(*transfer);
}

bool URLSessionCore::addToMulti(const std::shared_ptr<URLSessionTransfer>& transfer)
{
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    // Per-transfer results are reset so that nothing from an earlier handle reaches this one.
    transfer->received.clear();
    transfer->responseHeaders = HTTPHeaderFields();
    transfer->hopStatus = 0;
    transfer->hopLocation.clear();
    transfer->redirectRefused = false;
    const URLRequest& request = transfer->request;

    curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    // An https request is never redirected down to http (checked per hop too, see onHeaderLine).
    const bool secure = request.url().size() >= 6 &&
        std::equal(request.url().begin(), request.url().begin() + 6, "https:", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : kAllowedProtocols);
    // Keeps curl from using signals, which a process with other threads needs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
    const long timeout = timeoutMilliseconds(request.timeoutInterval());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout);
    // The connect limit equals the whole limit, so connecting alone cannot run past it.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty proxy turns off the environment's proxy variables.
    curl_easy_setopt(easy, CURLOPT_PROXY, configuration_.proxy.value_or("").c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());

    const std::string method = request.httpMethod().empty() ? std::string("GET") : request.httpMethod();
    const Data* body = transfer->sendBody ? &*transfer->sendBody : nullptr;
    const bool hasBody = body && !body->empty();
    bool sendsBody = false;
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || hasBody) {
        // curl reads the bytes in place; the transfer owns them until the handle is cleaned up.
        static const char kNoBytes[] = "";
        // POST, or any other method with bytes to send, goes out through curl's POST options.
        // Example: PUT with a body gets the POST options plus CUSTOMREQUEST PUT, while POST
        // without a body sends a size of 0.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hasBody ? body->size() : 0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hasBody ? reinterpret_cast<const char*>(body->data()) : kNoBytes);
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        sendsBody = true;
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // A method other than GET, HEAD or POST that has no body is sent with no body.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // The caller's fields, and "Name:" lines that take out what curl would add by itself.
    curl_slist* list = nullptr;
    // After one failed append no more are made, and the whole add fails below, so a request never
    // goes out with only part of its fields.
    bool listComplete = true;
    auto append = [&](const std::string& line) {
        if (!listComplete) return;
        // curl_slist_append returns null on failure and leaves the list as it was.
        if (curl_slist* grown = curl_slist_append(list, line.c_str()))
            list = grown;
        else
            listComplete = false;
    };
    const HTTPHeaderFields& fields = request.allHTTPHeaderFields();
    for (const auto& [name, value] : fields) {
        if (name.empty()) continue;
        // "Name;" is curl's way of sending a field with an empty value ("Name:" would drop it).
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!fields.contains("Accept")) append("Accept:");
    if (!fields.contains("Expect")) append("Expect:");
    // Content-Type is held back only when a body is sent, the case where curl would add its own.
    if (sendsBody && !fields.contains("Content-Type")) append("Content-Type:");
    // The list stays with the transfer because the handle uses it until removeFromMulti frees
    // both.
    transfer->headerList = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    if (!listComplete || curl_multi_add_handle(multiHandle(multi_), easy) != CURLM_OK) {
        curl_easy_cleanup(easy);
        curl_slist_free_all(list);
        transfer->headerList = nullptr;
        return false;
    }
    transfer->easy = easy;
    inMulti_[easy] = transfer;
    return true;
}

void URLSessionCore::removeFromMulti(URLSessionTransfer& transfer)
{
    // A transfer without a handle is left alone, so a second removal does nothing.
    if (!transfer.easy) return;
    CURL* easy = static_cast<CURL*>(transfer.easy);
    curl_multi_remove_handle(multiHandle(multi_), easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(transfer.headerList);
    transfer.easy = nullptr;
    transfer.headerList = nullptr;
    inMulti_.erase(easy);
}

URLSessionCore::Outcome URLSessionCore::outcomeOf(URLSessionTransfer& transfer, int curlResult)
{
    CURL* easy = static_cast<CURL*>(transfer.easy);
    // The flag is checked first: the short return from onHeaderLine makes curl end with a write
    // error, which codeForCurlResult would map to Unknown.
    if (transfer.redirectRefused) return {std::nullopt, nullptr, URLError::error(URLError::RedirectRefused)};
    if (curlResult != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        return {std::nullopt, nullptr, URLError::error(URLError::codeForCurlResult(curlResult, osErrno))};
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // A status below 100, such as 0 when no status line was read, is not an HTTP response.
    if (status < 100) return {std::nullopt, nullptr, URLError::error(URLError::BadServerResponse)};
    char* effectiveURL = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveURL);
    // The effective URL is that of the last hop, so after redirects the response names the final
    // address.
    auto response = std::make_shared<HTTPURLResponse>(effectiveURL ? std::string(effectiveURL) : transfer.request.url(),
                                                      status, std::move(transfer.responseHeaders));
    return {std::move(transfer.received), std::move(response), std::nullopt};
}

} // namespace ombrix
