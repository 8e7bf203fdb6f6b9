#pragma once
// LoopbackServer: a real HTTP (or HTTPS) server on 127.0.0.1 for tests of code that talks HTTP.
//
// It listens on a free port chosen by the kernel, records every request exactly as it arrived
// (method, target, header fields in wire order with empty values kept and nothing decoded, raw
// body bytes: multipart bodies are kept whole, never parsed; chunked bodies are de-chunked), and
// answers with scripted replies. A path can be stalled so that clients run into their
// time-outs. The destructor releases stalled handlers and stops the server; it never hangs.
//
//   LoopbackServer server;
//   server.setReply("/upload", {.status = 201, .headers = {{"X-Id", "7"}}, .body = bytes("ok")});
//   server.stall("/slow");                               // held until the server stops
//   ... client posts to server.baseURL() + "/upload" ...
//   ASSERT_TRUE(server.waitForRequests(1));
//   EXPECT_EQ(server.requests()[0].header("content-type"), "image/jpeg");
//
// Every method may be called from any thread. Each connection serves one request and its reply
// carries "Connection: close", so a stopping server never waits on an idle client.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive ASCII comparison, as HTTP compares header names.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

std::vector<uint8_t> bytes(std::string_view text);

struct RecordedRequest {
    std::string method;
    std::string path;   // the target before '?', as sent (replies and stalls match on it)
    std::string query;  // raw text after '?', empty when there was none
    std::string target; // the request target exactly as sent
    HeaderList headers; // in wire order, names as spelled by the sender, values trimmed of blanks
    std::vector<uint8_t> body;

    // First value of a header, looked up case-insensitively; nullopt when it was not sent.
    std::optional<std::string> header(std::string_view name) const;
    size_t headerCount(std::string_view name) const;
    std::string bodyText() const { return std::string(body.begin(), body.end()); }
};

struct Reply {
    int status = 200;
    HeaderList headers;
    std::vector<uint8_t> body;
};

class LoopbackServer {
public:
    enum class Transport { Plain, SelfSignedTLS };

    // Starts listening before returning. SelfSignedTLS serves HTTPS with a certificate made on
    // the spot for "localhost"/127.0.0.1 that no client trusts.
    explicit LoopbackServer(Transport transport = Transport::Plain);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool isListening() const;
    int port() const;
    std::string baseURL() const; // "http://127.0.0.1:PORT" (or https)
    // The TLS certificate that the server presents, PEM text; empty for a plain server.
    std::string certificatePEM() const;

    // Reply for one exact path (query ignored), and for every other path (default: 200, empty).
    void setReply(const std::string& path, Reply reply);
    void setDefaultReply(Reply reply);
    // Answers every request whose path has no scripted reply by calling `handler` (on the
    // connection's own thread, never under the server's lock), instead of the default reply.
    // The demo's embedded gateway and cloud are such handlers. An empty handler removes it.
    using Handler = std::function<Reply(const RecordedRequest& request)>;
    void setHandler(Handler handler);

    // Holds replies for the path until `seconds` of real time have passed since the request
    // arrived, or until release() or the server stops; then the scripted reply is sent.
    void stall(const std::string& path, std::optional<double> seconds = std::nullopt);
    void release(const std::string& path);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Stalled requests whose client hung up before their reply was sent (plain transport; the
    // server checks while it holds the reply), and a wait for n of them.
    size_t abandonedCount() const;
    bool waitForAbandoned(size_t n, double timeoutSeconds = 5.0) const;
    // True once at least n requests have arrived (stalled ones count on arrival); false when
    // `timeoutSeconds` of real time pass first.
    bool waitForRequests(size_t n, double timeoutSeconds = 5.0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ombrix::test
