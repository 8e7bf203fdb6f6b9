/*
 * Runs a small HTTP/1.1 server on the loopback interface for tests. An acceptor thread polls the
 * listening socket and a wake pipe, and starts one thread per accepted connection. That thread
 * does the TLS handshake when asked, reads one request (request line, header fields, and a body by
 * Content-Length or chunked), records it, may hold it while a stall rule for its path is in force,
 * writes one reply and closes. All shared state lives in Impl under one mutex, and one condition
 * variable wakes waiters when requests are recorded, stalls are released or the server stops.
 * stop() sets stopping, shuts down open sockets, wakes the acceptor through the pipe, and joins
 * every thread before closing descriptors.
 */
#include "tests/support/LoopbackServer.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// The server reads and writes the bytes itself rather than through an HTTP library: the ones at
// hand drop header fields whose value is empty, decode percent escapes in header values or
// parse multipart bodies away, and a recorder must keep all of that exactly as it came.

namespace ombrix::test {

namespace {

// readLine gives up once more than this much is buffered without a CRLF, so a line that never ends
// cannot grow the buffer without bound.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Applied as both SO_RCVTIMEO and SO_SNDTIMEO, so a blocked recv or send fails and read() reports
// 0, just as at end of stream.
constexpr int kSocketTimeoutSeconds = 5; // a silent client never holds a worker longer

// A whole number in the given base, or nullopt (never throws on what a client sends).
std::optional<size_t> parseSize(std::string_view text, int base)
{
    size_t value = 0;
    // from_chars parses a prefix: "1a;x" in base 16 gives 26, "" is rejected by the end check, and
    // out-of-range values give an error and so nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// ASCII only and independent of the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trim(const std::string& text)
{
    // Only spaces and tabs are trimmed; an all-blank value becomes the empty string.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

const char* reasonPhrase(int status)
{
    static const std::map<int, const char*> phrases = {
        {100, "Continue"},           {200, "OK"},
        {201, "Created"},            {204, "No Content"},
        {301, "Moved Permanently"},  {302, "Found"},
        {303, "See Other"},          {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"},        {401, "Unauthorized"},
        {403, "Forbidden"},          {404, "Not Found"},
        {500, "Internal Server Error"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    auto found = phrases.find(status);
    // Unknown codes still get a phrase, e.g. 418 gives "HTTP/1.1 418 Status".
    return found != phrases.end() ? found->second : "Status";
}

// A throw-away certificate for localhost and 127.0.0.1, signed by its own key.
SSL_CTX* makeSelfSignedContext()
{
    // Returns null on any failure; the key and certificate are freed at the end because the
    // context takes its own references to them.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SSL_CTX* context = nullptr;
    if (key && cert) {
        // Version value 2 selects X.509 v3, which the subjectAltName extension below needs.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from one hour before now until 24 hours after.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX extensionContext;
        X509V3_set_ctx_nodb(&extensionContext);
        // The certificate is its own issuer in the extension context, matching the issuer name set
        // above.
        X509V3_set_ctx(&extensionContext, cert, cert, nullptr, nullptr, 0);
        // If the extension cannot be made, the certificate is still signed without it.
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &extensionContext, NID_subject_alt_name,
                                                      "DNS:localhost,IP:127.0.0.1")) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        if (X509_sign(cert, key, EVP_sha256()) > 0) {
            context = SSL_CTX_new(TLS_server_method());
            if (context && (SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)) {
                SSL_CTX_free(context);
                context = nullptr;
            }
        }
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return context;
}

// One accepted connection, plain or TLS.
class Connection {
public:
    // Owns the SSL object (freed in the destructor) but not the descriptor, which closeSocket
    // closes.
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection()
    {
        if (ssl_) SSL_free(ssl_);
    }

    // Up to `capacity` bytes; 0 on end of stream, error or time-out.
    size_t read(char* buffer, size_t capacity)
    {
        if (ssl_) {
            // The read size is capped at 1 MiB so it fits in the int that SSL_read takes.
            const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(capacity, 1 << 20)));
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, capacity, 0);
            // Only an interrupted call is retried; a time-out returns 0.
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
    }

    bool writeAll(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            if (ssl_) {
                const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            } else {
                // MSG_NOSIGNAL keeps a peer hang-up from raising SIGPIPE; partial sends are
                // continued by the loop.
                const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            }
        }
        return true;
    }

    // Buffered reading on top of read().
    bool fill()
    {
        char chunk[16 * 1024];
        // On failure n is 0, so nothing is appended and false is returned.
        const size_t n = read(chunk, sizeof(chunk));
        pending_.append(chunk, n);
        return n > 0;
    }
    // Returns the line without its CRLF; bytes read past it stay in pending_, so the body reads
    // that follow lose nothing.
    bool readLine(std::string& line)
    {
        for (;;) {
            if (auto end = pending_.find("\r\n"); end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return true;
            }
            if (pending_.size() > kMaxHeadBytes || !fill()) return false;
        }
    }
    // Appends to out instead of replacing it; readChunkedBody relies on this to join the chunks.
    bool readExactly(size_t count, std::string& out)
    {
        while (pending_.size() < count)
            if (!fill()) return false;
        out.append(pending_, 0, count);
        pending_.erase(0, count);
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
    std::string pending_;
};

// Each chunk has a hex size line whose extensions after ';' are dropped, e.g. "1a;x=y" gives 26
// bytes, then a CRLF. A zero size ends the data, and trailer lines are read and discarded up to
// the empty line.
bool readChunkedBody(Connection& connection, std::string& body)
{
    for (;;) {
        std::string sizeLine;
        if (!connection.readLine(sizeLine)) return false;
        const auto size = parseSize(trim(sizeLine.substr(0, sizeLine.find(';'))), 16);
        if (!size) return false;
        if (*size == 0) break;
        std::string crlf;
        if (!connection.readExactly(*size, body) || !connection.readExactly(2, crlf)) return false;
    }
    std::string trailer;
    do {
        if (!connection.readLine(trailer)) return false;
    } while (!trailer.empty());
    return true;
}

} // namespace

// Lengths are compared first, so strings of different length never reach the per-character loop.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Returns the first match in wire order; headerCount shows whether the field was repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

size_t RecordedRequest::headerCount(std::string_view name) const
{
    return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                             [&](const auto& h) { return equalsIgnoringCase(h.first, name); }));
}

struct LoopbackServer::Impl {
    // The id lets a waiter tell its rule apart from a later one: stall("/a") gets id 1 and holds a
    // request, then stall("/a", 2.0) gets id 2, and released() sees the change and lets the first
    // request go.
    struct StallRule {
        // nullopt holds until release() or stop.
        std::optional<double> seconds;
        uint64_t id = 0;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed; // requests recorded, stalls released, stopping
    std::map<std::string, Reply> replies;
    Reply defaultReply;
    Handler handler;
    std::map<std::string, StallRule> stalls;
    uint64_t nextStallId = 1;
    std::vector<RecordedRequest> recorded;
    size_t abandoned = 0; // stalled requests whose client hung up before the reply
    bool stopping = false;
    std::set<int> openSockets;          // shut down on stop so that blocked reads return
    // Threads stay here until stop() joins them, so the list grows by one per connection.
    std::vector<std::thread> connections;

    Transport transport = Transport::Plain;
    SSL_CTX* tls = nullptr;
    int listenSocket = -1;
    // stop() writes to the write end; the acceptor polls the read end.
    int wakePipe[2] = {-1, -1};
    // Stays -1 when listening failed.
    int port = -1;
    std::thread acceptor;

    void acceptLoop()
    {
        for (;;) {
            pollfd fds[2] = {{listenSocket, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the pipe, hang-up included, ends the loop, and it is checked before
            // accepting.
            if (fds[1].revents) return;
            const int fd = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
            // Accept failures are skipped and polling goes on.
            if (fd < 0) continue;
            timeval timeout{kSocketTimeoutSeconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
            std::lock_guard lock(mutex);
            // stopping is checked under the lock stop() takes, so each socket is either in
            // openSockets before stop shuts them down or closed here, and no thread is added after
            // stop starts joining.
            if (stopping) {
                ::close(fd);
                return;
            }
            openSockets.insert(fd);
            // The thread closes fd itself through closeSocket.
            connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls);
            if (ssl) SSL_set_fd(ssl, fd);
            if (!ssl || SSL_accept(ssl) != 1) {
                ERR_clear_error(); // a client that refuses our certificate ends here
                if (ssl) SSL_free(ssl);
                ssl = nullptr;
                closeSocket(fd);
                return;
            }
        }
        {
            // The scope destroys the Connection, freeing the SSL object, before the descriptor is
            // closed.
            Connection connection(fd, ssl);
            serveRequest(connection, fd);
            if (ssl) SSL_shutdown(ssl);
        }
        // Clears errors left on this thread's OpenSSL error queue by reads, writes or the
        // shutdown.
        ERR_clear_error();
        closeSocket(fd);
    }

    // The descriptor leaves openSockets before it is closed, so stop() never shuts down a number
    // that may already be reused.
    void closeSocket(int fd)
    {
        {
            std::lock_guard lock(mutex);
            openSockets.erase(fd);
        }
        ::close(fd);
    }

    void serveRequest(Connection& connection, int fd)
    {
        std::string requestLine;
        if (!connection.readLine(requestLine)) return;
        // Split at the first and last space, so "GET /a b HTTP/1.1" gives target "/a b"; at least
        // two distinct spaces are needed.
        const auto firstSpace = requestLine.find(' ');
        const auto lastSpace = requestLine.rfind(' ');
        if (firstSpace == std::string::npos || lastSpace == firstSpace) return;

        RecordedRequest record;
        record.method = requestLine.substr(0, firstSpace);
        record.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        // Without '?', substr(0, npos) keeps the whole target as path and query stays empty.
        const auto question = record.target.find('?');
        record.path = record.target.substr(0, question);
        if (question != std::string::npos) record.query = record.target.substr(question + 1);

        for (std::string line; connection.readLine(line) && !line.empty();) {
            const auto colon = line.find(':');
            // A line without a colon drops the request unrecorded and unanswered.
            if (colon == std::string::npos) return;
            record.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }

        // Sent before the body is read, so a client that waits for it goes on to send the body.
        if (auto expect = record.header("Expect"); expect && equalsIgnoringCase(*expect, "100-continue"))
            connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        std::string body;
        const auto encoding = record.header("Transfer-Encoding");
        // Chunked takes precedence over Content-Length, and "chunked" anywhere in the value
        // counts.
        if (encoding && encoding->find("chunked") != std::string::npos) {
            if (!readChunkedBody(connection, body)) return;
        } else if (auto length = record.header("Content-Length")) {
            const auto size = parseSize(*length, 10);
            // A bad length or a body cut short leaves the request unrecorded.
            if (!size || !connection.readExactly(*size, body)) return;
        }
        record.body.assign(body.begin(), body.end());
        // Copied because record is moved into the list below.
        const std::string method = record.method;
        const std::string path = record.path;

        std::unique_lock lock(mutex);
        // Recorded before any stall, so waitForRequests counts a held request at once.
        recorded.push_back(std::move(record));
        changed.notify_all();
        // The wait inside releases the lock while it sleeps.
        if (!holdWhileStalled(lock, path, fd)) {
            ++abandoned;
            changed.notify_all();
            return;
        }
        // The scripted reply for the path wins, then the handler, then the default. Handler and
        // request are copied under the lock so that the handler runs unlocked even if setHandler
        // replaces it meanwhile.
        auto scripted = replies.find(path);
        const bool handled = scripted == replies.end() && handler;
        Reply reply = scripted != replies.end() ? scripted->second : defaultReply;
        const Handler serve = handled ? handler : Handler{};
        const RecordedRequest request = handled ? recorded.back() : RecordedRequest{};
        lock.unlock();
        if (serve) reply = serve(request);

        // The reply is picked only after the stall ends, so setReply during a stall affects the
        // held request.
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        bool hasLength = false;
        for (const auto& [name, value] : reply.headers) {
            head += name + ": " + value + "\r\n";
            // A Content-Length given by the reply is kept and none is added.
            hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
        }
        // HEAD, 204 and 304 get no body bytes, though HEAD and 304 still report reply.body's size
        // as Content-Length.
        const bool mayHaveBody = method != "HEAD" && reply.status != 204 && reply.status != 304;
        // e.g. 201 with body "ok" and no length header adds "Content-Length: 2".
        if (!hasLength && reply.status != 204) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (mayHaveBody) head.append(reply.body.begin(), reply.body.end());
        // The write result is ignored; the connection closes right after either way.
        connection.writeAll(head);
    }

    // False when the client hung up while its reply was held (a plain connection closed by
    // its end: the client called the request off).
    bool holdWhileStalled(std::unique_lock<std::mutex>& lock, const std::string& path, int fd)
    {
        auto stall = stalls.find(path);
        if (stall == stalls.end()) return true;
        const uint64_t id = stall->second.id;
        auto released = [&] {
            if (stopping) return true;
            auto rule = stalls.find(path);
            return rule == stalls.end() || rule->second.id != id;
        };
        auto clientLeft = [&] {
            // TLS connections are never checked, so only the rule, the deadline or stop ends their
            // hold.
            if (tls) return false;
            char byte = 0;
            // Peeking returns 0 only after an orderly close by the peer; pending data or EAGAIN
            // count as still connected, and the peek consumes nothing.
            return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        };
        // The deadline counts from the start of the hold, which is after the request was read: 1.5
        // gives now plus 1.5 s.
        const auto until = stall->second.seconds
                               ? std::optional(std::chrono::steady_clock::now() +
                                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(*stall->second.seconds)))
                               : std::nullopt;
        while (!released()) {
            if (clientLeft()) return false;
            if (until && std::chrono::steady_clock::now() >= *until) return true;
            // The 20 ms wait lets hang-ups and the deadline be noticed without a notify; a release
            // wakes it at once.
            changed.wait_for(lock, std::chrono::milliseconds(20), released);
        }
        return true;
    }

    bool listen()
    {
        listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenSocket < 0 || ::pipe2(wakePipe, O_CLOEXEC) != 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port 0 from zero-initialisation lets the kernel choose a free port, which getsockname
        // reads back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listenSocket, SOMAXCONN) != 0 ||
            ::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        // The acceptor starts only after the port is known.
        acceptor = std::thread([this] { acceptLoop(); });
        return true;
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            // Shutting down makes blocked reads in serving threads return 0; the threads close
            // their descriptors themselves.
            for (int fd : openSockets) ::shutdown(fd, SHUT_RDWR);
        }
        // Held requests wake because released() is true once stopping is set.
        changed.notify_all();
        if (wakePipe[1] >= 0) {
            const char wake = 1;
            // One byte makes the read end readable and ends the acceptor's poll.
            [[maybe_unused]] ssize_t ignored = ::write(wakePipe[1], &wake, 1);
        }
        if (acceptor.joinable()) acceptor.join();
        // No connection is added once the acceptor has ended.
        for (auto& connection : connections) connection.join();
        // Closed only after every thread is joined, so no thread uses them any more.
        for (int fd : {listenSocket, wakePipe[0], wakePipe[1]})
            if (fd >= 0) ::close(fd);
        if (tls) SSL_CTX_free(tls);
    }
};

LoopbackServer::LoopbackServer(Transport transport) : impl_(std::make_unique<Impl>())
{
    // OpenSSL writes with write(2): a client that hangs up while a reply goes out must not end
    // the test process.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->transport = transport;
    if (transport == Transport::SelfSignedTLS) {
        impl_->tls = makeSelfSignedContext();
        // Without a TLS context, nothing listens and port stays -1.
        if (!impl_->tls) return;
    }
    if (!impl_->listen()) impl_->port = -1;
}

// Also safe when listening failed: nothing is joinable and no connection was started.
LoopbackServer::~LoopbackServer() { impl_->stop(); }

bool LoopbackServer::isListening() const { return impl_->port > 0 && impl_->acceptor.joinable(); }

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::baseURL() const
{
    const char* scheme = impl_->transport == Transport::SelfSignedTLS ? "https" : "http";
    // When not listening the port shows as -1.
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LoopbackServer::certificatePEM() const
{
    // The context keeps ownership of this certificate, so it is not freed here.
    X509* certificate = impl_->tls ? SSL_CTX_get0_certificate(impl_->tls) : nullptr;
    BIO* bio = certificate ? BIO_new(BIO_s_mem()) : nullptr;
    std::string pem;
    if (bio && PEM_write_bio_X509(bio, certificate) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        if (data && length > 0)
            pem.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return pem;
}

void LoopbackServer::setReply(const std::string& path, Reply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->replies[path] = std::move(reply);
}

void LoopbackServer::setDefaultReply(Reply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->defaultReply = std::move(reply);
}

void LoopbackServer::setHandler(Handler handler)
{
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

// Each call gets a new id, which releases requests held under an earlier rule for the same path.
void LoopbackServer::stall(const std::string& path, std::optional<double> seconds)
{
    std::lock_guard lock(impl_->mutex);
    impl_->stalls[path] = Impl::StallRule{seconds, impl_->nextStallId++};
}

void LoopbackServer::release(const std::string& path)
{
    {
        std::lock_guard lock(impl_->mutex);
        // Erasing the rule is enough: released() treats a missing rule as released.
        impl_->stalls.erase(path);
    }
    impl_->changed.notify_all();
}

std::vector<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    // A copy, so later requests do not change what the caller holds.
    return impl_->recorded;
}

size_t LoopbackServer::abandonedCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->abandoned;
}

bool LoopbackServer::waitForAbandoned(size_t n, double timeoutSeconds) const
{
    std::unique_lock lock(impl_->mutex);
    // Returns true at once when already met, and otherwise the predicate's value when the time
    // runs out.
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                   [&] { return impl_->abandoned >= n; });
}

size_t LoopbackServer::requestCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

bool LoopbackServer::waitForRequests(size_t n, double timeoutSeconds) const
{
    std::unique_lock lock(impl_->mutex);
    // Stalled requests count here because they are recorded before they are held.
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                   [&] { return impl_->recorded.size() >= n; });
}

} // namespace ombrix::test
