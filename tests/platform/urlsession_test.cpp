/*
 * Runs URLSession against a LoopbackServer and checks both sides: what the completion receives and
 * what the server recorded as sent. Each transfer goes through run, which makes a data or upload
 * task, resumes it, and blocks on a Recorder until the completion fires on the session's delegate
 * queue. drain posts an empty block synchronously to that queue, so when it returns, any second
 * completion already posted has been counted. The completion-contract tests rely on this before
 * they check callCount. Pure functions such as redirectAllowed and codeForCurlResult are checked
 * by table, with no network.
 */
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/Net/URLSession.hpp"
#include "Platform/Net/URLSessionCore.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace ombrix;
using ombrix::test::bytes;
using ombrix::test::LoopbackServer;
using ombrix::test::Reply;

namespace {

// Collects the completions of one task and where they ran.
struct Recorder {
    // The completion writes every field below under this lock from the delegate queue, while the
    // test thread waits on called.
    std::mutex mutex;
    std::condition_variable called;
    // Counts how many times the completion ran; the contract tests expect exactly 1.
    int calls = 0;
    std::optional<Data> body;
    std::shared_ptr<HTTPURLResponse> response;
    std::optional<Error> error;
    bool ranOnMainThread = false;
    bool ranOnDelegateQueue = false;

    static URLSessionCompletion completionFor(const std::shared_ptr<Recorder>& recorder,
                                              const std::shared_ptr<URLSession>& session)
    {
        // Only a weak reference to the queue is captured, so the completion does not keep the
        // session's queue alive. If the queue is gone when the completion runs, ranOnDelegateQueue
        // stays false.
        std::weak_ptr<DispatchQueue> queue = session->delegateQueue();
        return [recorder, queue](std::optional<Data> body, std::shared_ptr<HTTPURLResponse> response,
                                 std::optional<Error> error) {
            auto delegateQueue = queue.lock();
            std::lock_guard lock(recorder->mutex);
            ++recorder->calls;
            recorder->body = std::move(body);
            recorder->response = std::move(response);
            recorder->error = std::move(error);
            // This is recorded under the same lock as the result, so a waiter that sees calls > 0
            // also sees where the completion ran.
            recorder->ranOnMainThread = isMainThread();
            recorder->ranOnDelegateQueue = delegateQueue && delegateQueue->isCurrent();
            recorder->called.notify_all();
        };
    }

    // The predicate also covers a completion that ran before the wait began. Returns false after
    // the timeout, 30 seconds by default.
    bool waitForCall(double seconds = 30.0)
    {
        std::unique_lock lock(mutex);
        return called.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls > 0; });
    }

    int callCount()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Runs one task to its completion.
std::shared_ptr<Recorder> run(const std::shared_ptr<URLSession>& session, const URLRequest& request,
                              std::optional<Data> upload = std::nullopt)
{
    auto recorder = std::make_shared<Recorder>();
    auto completion = Recorder::completionFor(recorder, session);
    // An upload task takes its body from upload; a data task sends the request's own body.
    auto task = upload ? session->uploadTask(request, *upload, completion) : session->dataTask(request, completion);
    task->resume();
    // On timeout the failure is recorded and the recorder is still returned, with calls at 0 and
    // empty fields.
    EXPECT_TRUE(recorder->waitForCall()) << "no completion for " << request.url();
    return recorder;
}

// Whatever was posted to the session's queue before this call has run when it returns.
void drain(const std::shared_ptr<URLSession>& session) { session->delegateQueue()->sync([] {}); }

// Every byte value, with the sequences a careless multipart or text handling would trip over.
Data binaryPayload()
{
    // Bytes 0 to 255 in order, then a CRLF-and-dashes run shaped like a multipart boundary, then a
    // zero byte. Any handling that alters bytes shows up when the body is compared.
    Data data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
    const std::string tricky = "\r\n--Nivora\r\n\0\0end";
    data.insert(data.end(), tricky.begin(), tricky.end());
    data.push_back(0);
    return data;
}

// A TCP port that is bound but not listening: connecting to it is refused, and no other server
// can take it while the socket lives.
class RefusingPort {
public:
    RefusingPort()
    {
        // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
        // back. With no listen call, connections to it are refused. port_ stays 0 if any call
        // fails, which the test checks with ASSERT_GT.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        // Closing the socket releases the port; until then no other socket can bind it.
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Header names are case-insensitive, so they are lower-cased into a set. Repeated names collapse
// to one entry, so counting repeats needs headerCount.
std::set<std::string> lowerNames(const ombrix::test::HeaderList& headers)
{
    std::set<std::string> names;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lower);
    }
    return names;
}

} // namespace

// ---- Header fields -------------------------------------------------------------------------

TEST(URLRequestHeaders, SetReplacesCaseInsensitivelyKeepingOrderAddJoinsNulloptRemoves)
{
    // A new request defaults to GET and a 60-second timeout.
    URLRequest request("http://127.0.0.1/");
    EXPECT_EQ(request.httpMethod(), "GET");
    EXPECT_EQ(request.timeoutInterval(), 60.0);

    request.setValue("application/json", "Content-Type");
    request.setValue("a", "X-One");
    // setValue matches the name without regard to case and replaces the value in place. The first
    // spelling, Content-Type, and its position are kept.
    request.setValue("multipart/form-data; boundary=B", "content-TYPE");
    // addValue joins values with ", " and keeps the spelling from the first add, x-two.
    request.addValue("1", "x-two");
    request.addValue("2", "X-TWO");
    // An empty value still creates the field.
    request.setValue("", "X-GW-TOKEN");

    const std::vector<HTTPHeaderFields::Field> expected = {
        {"Content-Type", "multipart/form-data; boundary=B"}, {"X-One", "a"}, {"x-two", "1, 2"}, {"X-GW-TOKEN", ""}};
    EXPECT_EQ(request.allHTTPHeaderFields().fields(), expected);
    EXPECT_EQ(request.valueForHTTPHeaderField("CONTENT-type"), "multipart/form-data; boundary=B");
    EXPECT_EQ(request.valueForHTTPHeaderField("x-gw-token"), ""); // empty is a value, not absence

    // nullopt removes the field whatever its case, which leaves three fields.
    request.setValue(std::nullopt, "x-one");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-One"), std::nullopt);
    EXPECT_EQ(request.allHTTPHeaderFields().size(), 3u);
}

// ---- What goes out on the wire -------------------------------------------------------------

TEST(URLSessionWire, UploadSendsExactlyTheGivenBytesWithOnlyTheCallersHeaders)
{
    LoopbackServer server;
    auto session = URLSession::create();
    URLRequest request(server.baseURL() + "/upload?kind=face", 10);
    request.setHTTPMethod("POST");
    request.setValue("multipart/form-data; boundary=Nivora", "Content-Type");
    request.setValue("OMBSDK_VERSION/1.5.0", "User-Agent");
    request.setValue("", "X-GW-TOKEN");
    request.setValue("7712150887", "X-GW-APPID");
    request.setHTTPBody(bytes("not these bytes")); // an upload task sends its own body
    // Above 1 MiB, where curl on its own would hold the body back behind "Expect: 100-continue".
    Data payload;
    // Appends payload pieces until the size exceeds 1200 × 1024 = 1,228,800 bytes, so the body is
    // past the 1 MiB point named above.
    while (payload.size() <= 1200 * 1024) {
        const Data piece = binaryPayload();
        payload.insert(payload.end(), piece.begin(), piece.end());
    }

    auto result = run(session, request, payload);
    ASSERT_FALSE(result->error.has_value()) << result->error->description;
    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = server.requests()[0];

    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/upload");
    EXPECT_EQ(sent.query, "kind=face");
    // Compared as bytes rather than text, so zero bytes and boundary-like runs must arrive
    // unchanged.
    EXPECT_TRUE(sent.body == payload) // zero bytes and boundary look-alikes arrive untouched
        << "sent " << sent.body.size() << " bytes of " << payload.size();
    EXPECT_EQ(sent.header("content-type"), "multipart/form-data; boundary=Nivora");
    // Exactly one Content-Type: the caller's value replaces any default rather than being added
    // next to it.
    EXPECT_EQ(sent.headerCount("Content-Type"), 1u);
    EXPECT_EQ(sent.header("User-Agent"), "OMBSDK_VERSION/1.5.0");
    EXPECT_EQ(sent.header("X-GW-TOKEN"), ""); // sent, with an empty value
    EXPECT_EQ(sent.header("X-GW-APPID"), "7712150887");
    // Content-Length comes from the upload payload, not from the request body that the upload task
    // ignores.
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(payload.size()));
    // Nothing of curl's own: no Accept, Expect, Content-Type default, encodings or cookies.
    const std::set<std::string> expectedNames = {"host",       "content-length", "content-type",
                                                 "user-agent", "x-gw-token",     "x-gw-appid"};
    // The set must match exactly, so any extra header fails the test. Host and Content-Length are
    // the only names the caller did not set.
    EXPECT_EQ(lowerNames(sent.headers), expectedNames);
}

TEST(URLSessionWire, MethodsAndBodiesOfDataTasks)
{
    struct Case {
        const char* name;
        const char* method;
        std::optional<std::string> body;
        std::string expectedBody;
        std::optional<std::string> expectedContentLength;
    };
    // A POST gets Content-Length 0 even with no body, while GET and DELETE get none. The JSON body
    // is 13 bytes, counting its two newlines and the spaces.
    const Case cases[] = {
        {"GET without body", "GET", std::nullopt, "", std::nullopt},
        {"POST without body", "POST", std::nullopt, "", "0"},
        {"POST with an empty body", "POST", std::string(), "", "0"},
        {"POST JSON", "POST", std::string("{\n  \"a\" : 1\n}"), "{\n  \"a\" : 1\n}", "13"},
        {"PUT with body", "PUT", std::string("put-bytes"), "put-bytes", "9"},
        {"DELETE without body", "DELETE", std::nullopt, "", std::nullopt},
    };
    LoopbackServer server;
    auto session = URLSession::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps every request across cases, so each case reads only the one new
        // request, at index before.
        const size_t before = server.requestCount();
        URLRequest request(server.baseURL() + "/m");
        request.setHTTPMethod(c.method);
        if (c.body) request.setHTTPBody(bytes(*c.body));
        auto result = run(session, request);
        ASSERT_FALSE(result->error.has_value()) << result->error->description;
        ASSERT_EQ(server.requestCount(), before + 1);
        const auto sent = server.requests()[before];
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.bodyText(), c.expectedBody);
        EXPECT_EQ(sent.header("Content-Length"), c.expectedContentLength);
        EXPECT_EQ(sent.header("Content-Type"), std::nullopt); // never invented
        EXPECT_EQ(sent.header("Accept"), std::nullopt);
        EXPECT_EQ(sent.header("Expect"), std::nullopt);
    }
}

// ---- What comes back -----------------------------------------------------------------------

TEST(URLSessionResponse, StatusHeadersAndBinaryBodyArriveAsSent)
{
    LoopbackServer server;
    const Data reply = binaryPayload();
    // Two X-Multi lines and a mixed-case Content-Type with a parameter test how the response reads
    // headers.
    server.setReply("/photo", Reply{201,
                                    {{"X-GW-TIMESTAMP", "1700000000123"},
                                     {"Content-Type", "Image/JPEG; q=1"},
                                     {"X-Multi", "a"},
                                     {"X-Multi", "b"}},
                                    reply});
    auto session = URLSession::create();

    auto result = run(session, URLRequest(server.baseURL() + "/photo"));
    ASSERT_FALSE(result->error.has_value());
    ASSERT_TRUE(result->response);
    EXPECT_EQ(result->response->statusCode(), 201);
    EXPECT_EQ(result->response->url(), server.baseURL() + "/photo");
    EXPECT_EQ(result->response->valueForHTTPHeaderField("x-gw-timestamp"), "1700000000123");
    EXPECT_EQ(result->response->valueForHTTPHeaderField("X-Absent"), std::nullopt);
    // Repeated header lines are joined with ", " in the order they arrived.
    EXPECT_EQ(result->response->valueForHTTPHeaderField("x-multi"), "a, b");
    // mimeType lower-cases the type and drops the parameter after the semicolon.
    EXPECT_EQ(result->response->mimeType(), "image/jpeg");
    EXPECT_EQ(result->body, reply);
}

TEST(URLSessionResponse, AnyHTTPStatusIsACompletedTransferWithBodyAndResponse)
{
    struct Case {
        int status;
        std::string body;
    };
    // An HTTP error status is not a transfer error: error stays nullopt, and status, response and
    // body are all delivered. The 404 and 204 cases check that an empty body is delivered too.
    const Case cases[] = {{500, "{\"error\":\"boom\"}"}, {404, ""}, {401, "denied"}, {204, ""}};
    LoopbackServer server;
    auto session = URLSession::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/status/" + std::to_string(c.status);
        server.setReply(path, Reply{c.status, {}, bytes(c.body)});
        auto result = run(session, URLRequest(server.baseURL() + path));
        EXPECT_EQ(result->error, std::nullopt);
        ASSERT_TRUE(result->response);
        EXPECT_EQ(result->response->statusCode(), c.status);
        ASSERT_TRUE(result->body.has_value()); // an empty body is still a body
        EXPECT_EQ(*result->body, bytes(c.body));
    }
}

TEST(URLSessionResponse, RedirectsAreFollowedAsDocumented)
{
    struct Case {
        int status;
        const char* methodAtTarget;
        const char* bodyAtTarget;
    };
    // 302 and 303 turn the POST into a GET with no body at the target. 307 and 308 keep the method
    // and the body "form".
    const Case cases[] = {{302, "GET", ""}, {303, "GET", ""}, {307, "POST", "form"}, {308, "POST", "form"}};
    LoopbackServer server;
    server.setReply("/target", Reply{200, {}, bytes("arrived")});
    auto session = URLSession::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string from = "/moved/" + std::to_string(c.status);
        // The Location is relative and is resolved against the redirecting URL.
        server.setReply(from, Reply{c.status, {{"Location", "/target"}}, {}});
        const size_t before = server.requestCount();
        URLRequest request(server.baseURL() + from);
        request.setHTTPMethod("POST");
        request.setHTTPBody(bytes("form"));
        auto result = run(session, request);
        ASSERT_FALSE(result->error.has_value());
        EXPECT_EQ(result->response->statusCode(), 200);
        EXPECT_EQ(result->response->url(), server.baseURL() + "/target");
        EXPECT_EQ(result->body, bytes("arrived"));
        // Each case makes two requests, the redirect and then the target, so the target request is
        // at before + 1.
        ASSERT_EQ(server.requestCount(), before + 2);
        const auto atTarget = server.requests()[before + 1];
        EXPECT_EQ(atTarget.path, "/target");
        EXPECT_EQ(atTarget.method, c.methodAtTarget);
        EXPECT_EQ(atTarget.bodyText(), c.bodyAtTarget);
    }
}

TEST(URLSessionRedirects, HttpsNeverDowngradesAndCredentialsStayOnTheirOrigin)
{
    struct Case {
        const char* from;
        const char* location;
        bool withCredentials, withoutCredentials;
    };
    const Case cases[] = {
        {"https://api.example/a", "/b", true, true},
        {"https://api.example/a", "b?x=1", true, true},
        {"https://api.example/a", "https://API.example:443/b", true, true}, // same origin, spelled out
        {"https://api.example/a", "http://api.example/b", false, false},    // downgrade
        {"https://api.example/a", "//other.example/b", false, true},        // scheme-relative, other host
        {"https://api.example/a", "https://other.example/b", false, true},
        {"https://api.example/a", "https://api.example:8443/b", false, true},
        {"http://api.example/a", "https://api.example/b", false, true},     // upgrade: another origin
        {"http://api.example/a", "http://other.example/b", false, true},
        {"https://api.example/a", "ftp://api.example/b", false, false},
    };
    // The third argument says whether the request carries credentials. With credentials, only the
    // same origin passes: same scheme, same host ignoring case, and same port, where an explicit
    // 443 matches the https default. Without credentials another host or port is allowed, but
    // https to http and any non-http scheme are still refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
        EXPECT_EQ(URLSessionCore::redirectAllowed(c.from, c.location, true), c.withCredentials);
        EXPECT_EQ(URLSessionCore::redirectAllowed(c.from, c.location, false), c.withoutCredentials);
    }
}

TEST(URLSessionRedirects, ACredentialedRequestEndsAtARedirectToAnotherOrigin)
{
    // Two servers, so elsewhere counts as another origin relative to origin.
    LoopbackServer origin, elsewhere;
    elsewhere.setReply("/steal", Reply{200, {}, bytes("got it")});
    origin.setReply("/away", Reply{307, {{"Location", elsewhere.baseURL() + "/steal"}}, {}});
    origin.setReply("/here", Reply{307, {{"Location", "/target"}}, {}});
    origin.setReply("/target", Reply{200, {}, bytes("arrived")});
    auto session = URLSession::create();

    URLRequest request(origin.baseURL() + "/away");
    request.setHTTPMethod("POST");
    request.setHTTPBody(bytes("api_secret=s3cr3t"));
    // Marking the request as credentialed is what makes the cross-origin 307 fail.
    request.setCarriesCredentials(true);
    auto refused = run(session, request);
    ASSERT_TRUE(refused->error.has_value());
    EXPECT_EQ(refused->error->domain, URLError::kDomain);
    // The task fails with RedirectRefused and no response, rather than completing with the 307
    // itself.
    EXPECT_EQ(refused->error->code, URLError::RedirectRefused);
    EXPECT_EQ(refused->response, nullptr);
    EXPECT_EQ(elsewhere.requestCount(), 0u) << "nothing reaches the other origin";

    // Within the origin the redirect is followed, body and all.
    request.setURL(origin.baseURL() + "/here");
    auto followed = run(session, request);
    ASSERT_FALSE(followed->error.has_value());
    EXPECT_EQ(followed->body, bytes("arrived"));
    // A 307 within the same origin resends the POST body to /target.
    EXPECT_EQ(origin.requests().back().bodyText(), "api_secret=s3cr3t");

    // A request without credentials may still go elsewhere.
    request.setURL(origin.baseURL() + "/away");
    request.setCarriesCredentials(false);
    // The same URL without credentials: the redirect to the other server is now followed.
    auto plain = run(session, request);
    ASSERT_FALSE(plain->error.has_value());
    EXPECT_EQ(plain->body, bytes("got it"));
}

// ---- Failures ------------------------------------------------------------------------------

TEST(URLSessionErrors, StalledServerGivesTimedOutAfterTheRequestsTimeout)
{
    LoopbackServer server;
    server.stall("/slow");
    auto session = URLSession::create();
    // A 0.5-second timeout keeps the test short, because the stalled server never answers in that
    // time.
    URLRequest request(server.baseURL() + "/slow", 0.5);

    auto result = run(session, request);
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(result->error->domain, "NSURLErrorDomain");
    // The error uses NSURLErrorDomain with a fixed description, using the same codes that the
    // mapping table below checks.
    EXPECT_EQ(result->error->code, URLError::TimedOut);
    EXPECT_EQ(result->error->description, "The request timed out.");
    EXPECT_EQ(result->body, std::nullopt);
    EXPECT_EQ(result->response, nullptr);
    EXPECT_TRUE(server.waitForRequests(1)); // the request went out: the reply was what was late
}

TEST(URLSessionErrors, RefusedConnectionGivesCannotConnectToHost)
{
    // A bound port that is not listening makes the connection fail at once with a refusal, rather
    // than by timing out.
    RefusingPort port;
    ASSERT_GT(port.port(), 0);
    auto session = URLSession::create();

    auto result = run(session, URLRequest("http://127.0.0.1:" + std::to_string(port.port()) + "/x", 5));
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(result->error->code, URLError::CannotConnectToHost);
    EXPECT_EQ(result->error->description, "Could not connect to the server.");
    EXPECT_EQ(result->response, nullptr);
}

TEST(URLSessionErrors, OnlyWellFormedHTTPURLsAreFetched)
{
    struct Case {
        const char* url;
        long code;
    };
    const Case cases[] = {
        {"file:///etc/passwd", URLError::UnsupportedURL},
        {"ftp://127.0.0.1/", URLError::UnsupportedURL},
        {"http://", URLError::BadURL},
        {"http://127.0.0.1:99999/", URLError::BadURL},
    };
    auto session = URLSession::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = run(session, URLRequest(c.url, 5));
        ASSERT_TRUE(result->error.has_value());
        EXPECT_EQ(result->error->code, c.code);
        EXPECT_EQ(result->body, std::nullopt);
    }
}

TEST(URLSessionErrors, SelfSignedCertificateIsRefused)
{
    // The server speaks TLS with a self-signed certificate, which the session must not accept.
    LoopbackServer server(LoopbackServer::Transport::SelfSignedTLS);
    ASSERT_TRUE(server.isListening());
    auto session = URLSession::create();

    auto result = run(session, URLRequest(server.baseURL() + "/secret", 30)); // a bound, not a measure
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(result->error->code, URLError::ServerCertificateUntrusted);
    EXPECT_EQ(server.requestCount(), 0u); // nothing was sent over the unverified connection
}

TEST(URLSessionErrors, OfflineAndTimeoutAreToldApartByCode)
{
    // Loopback cannot produce a missing route, so the mapping of what curl reports is checked here.
    struct Case {
        int curlCode;
        long osErrno;
        URLError::Code expected;
    };
    // The same curl code maps differently depending on errno. CURLE_COULDNT_CONNECT with
    // ENETUNREACH, EHOSTUNREACH or ENETDOWN means offline, and with ECONNREFUSED means the host
    // refused. Out-of-memory has no specific mapping here and falls to Unknown.
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, ENETUNREACH, URLError::NotConnectedToInternet},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, URLError::NotConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ENETDOWN, URLError::NotConnectedToInternet},
        {CURLE_SEND_ERROR, ENETUNREACH, URLError::NotConnectedToInternet},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, URLError::CannotConnectToHost},
        {CURLE_OPERATION_TIMEDOUT, 0, URLError::TimedOut},
        {CURLE_COULDNT_RESOLVE_HOST, 0, URLError::CannotFindHost},
        {CURLE_GOT_NOTHING, 0, URLError::NetworkConnectionLost},
        {CURLE_RECV_ERROR, ECONNRESET, URLError::NetworkConnectionLost},
        {CURLE_PEER_FAILED_VERIFICATION, 0, URLError::ServerCertificateUntrusted},
        {CURLE_SSL_CONNECT_ERROR, 0, URLError::SecureConnectionFailed},
        {CURLE_OUT_OF_MEMORY, 0, URLError::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(static_cast<CURLcode>(c.curlCode)));
        EXPECT_EQ(URLError::codeForCurlResult(c.curlCode, c.osErrno), c.expected) << "errno " << c.osErrno;
    }
    const Error offline = URLError::error(URLError::NotConnectedToInternet);
    // Errors compare domain, code and description together. NotConnectedToInternet is -1009 and
    // TimedOut is -1001.
    EXPECT_EQ(offline, (Error{"NSURLErrorDomain", -1009, "The Internet connection appears to be offline."}));
    EXPECT_EQ(URLError::error(URLError::TimedOut).code, -1001);
}

// ---- Completion contract -------------------------------------------------------------------

TEST(URLSessionCompletion, RunsOnTheSessionsQueueNeverOnTheMainThread)
{
    // The test body runs on the main thread, so a completion run inline from here would set
    // ranOnMainThread.
    ASSERT_TRUE(isMainThread());
    LoopbackServer server;
    server.setDefaultReply(Reply{200, {}, bytes("ok")});
    // Checks a fresh session and the shared one, each of which must have its own queue.
    const std::shared_ptr<URLSession> sessions[] = {URLSession::create(), URLSession::shared()};
    for (const auto& session : sessions) {
        auto result = run(session, URLRequest(server.baseURL() + "/q"));
        // The queue is drained before counting, so a duplicate completion that was already posted
        // would be seen.
        drain(session);
        EXPECT_EQ(result->callCount(), 1);
        EXPECT_FALSE(result->ranOnMainThread);
        EXPECT_TRUE(result->ranOnDelegateQueue);
        EXPECT_EQ(result->body, bytes("ok"));
    }
    EXPECT_NE(sessions[0]->delegateQueue(), sessions[1]->delegateQueue());
    // shared() returns the same session every time.
    EXPECT_EQ(URLSession::shared(), URLSession::shared());
}

TEST(URLSessionCompletion, CancelAndDropCompleteExactlyOnce)
{
    enum class Step { Cancel, CancelTwice, ResumeAfterCancel, Drop };
    struct Case {
        const char* name;
        bool resumeFirst;   // resume before the step
        bool letFinish;     // wait for the transfer to finish before the step
        Step step;
        std::optional<long> expectedError; // nullopt: the transfer's own success
    };
    const Case cases[] = {
        {"cancel before resume", false, false, Step::Cancel, URLError::Cancelled},
        {"resume after cancel", false, false, Step::ResumeAfterCancel, URLError::Cancelled},
        {"cancel while the server holds the reply", true, false, Step::Cancel, URLError::Cancelled},
        {"cancel twice while running", true, false, Step::CancelTwice, URLError::Cancelled},
        {"cancel after completion", true, true, Step::Cancel, std::nullopt},
        {"dropped without resume", false, false, Step::Drop, URLError::Cancelled},
    };
    // Each case gets its own server and session. The session lives in an inner scope, so its
    // threads have ended before the counts are checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.stall("/held");
        auto recorder = std::make_shared<Recorder>();
        {
            auto session = URLSession::create();
            // letFinish uses a path that is not stalled, so the transfer completes before the
            // step. The other cases use the stalled /held, whose reply never arrives while the
            // task runs.
            const std::string path = c.letFinish ? "/quick" : "/held";
            auto task = session->dataTask(URLRequest(server.baseURL() + path),
                                          Recorder::completionFor(recorder, session));
            // A new task starts suspended and sends nothing until it is resumed.
            EXPECT_EQ(task->state(), URLSessionTask::State::Suspended);
            if (c.resumeFirst) {
                task->resume();
                // With letFinish the test waits for the completion. Otherwise waitForRequests
                // makes sure the request reached the server, so the cancel meets a transfer
                // already under way.
                if (c.letFinish)
                    ASSERT_TRUE(recorder->waitForCall());
                else
                    ASSERT_TRUE(server.waitForRequests(1)); // the transfer is under way
            }
            switch (c.step) {
            case Step::Cancel: task->cancel(); break;
            case Step::CancelTwice:
                task->cancel();
                task->cancel();
                break;
            case Step::ResumeAfterCancel:
                task->cancel();
                task->resume();
                break;
            // Dropping the test's reference to a task that was never resumed still completes it
            // once, with Cancelled.
            case Step::Drop: task.reset(); break;
            }
            ASSERT_TRUE(recorder->waitForCall());
            // In the Drop case task is null here, so its state is not checked.
            if (task) {
                EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
            }
            server.release("/held"); // a late reply must not produce a second completion
            drain(session);
        } // the session's threads end here: nothing can complete after this
        EXPECT_EQ(recorder->callCount(), 1);
        if (c.expectedError) {
            ASSERT_TRUE(recorder->error.has_value());
            EXPECT_EQ(recorder->error->code, *c.expectedError);
            // Cancellation carries the description "cancelled" and no response.
            EXPECT_EQ(recorder->error->description, "cancelled");
            EXPECT_EQ(recorder->response, nullptr);
        } else {
            // A cancel after completion changes nothing, and the earlier success stands.
            EXPECT_EQ(recorder->error, std::nullopt);
        }
        // A running transfer that was cancelled had already gone out exactly once.
        if (c.resumeFirst && !c.letFinish) {
            EXPECT_EQ(server.requestCount(), 1u);
        }
        if (!c.resumeFirst) {
            EXPECT_EQ(server.requestCount(), 0u); // a task cancelled before it ran never goes out
        }
    }
}

TEST(URLSessionCompletion, InvalidateAndCancelEndsRunningTasksAndRefusesLaterOnes)
{
    LoopbackServer server;
    server.stall("/held");
    auto session = URLSession::create();
    std::vector<std::shared_ptr<Recorder>> running;
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    for (int i = 0; i < 3; ++i) {
        running.push_back(std::make_shared<Recorder>());
        tasks.push_back(session->dataTask(URLRequest(server.baseURL() + "/held"),
                                          Recorder::completionFor(running.back(), session)));
        tasks.back()->resume();
    }
    // Waits until all three requests are out, so invalidateAndCancel meets transfers that are
    // running.
    ASSERT_TRUE(server.waitForRequests(3));

    session->invalidateAndCancel();
    // A task made after invalidation completes with Cancelled and never reaches the server, so the
    // server's count stays at 3.
    auto later = run(session, URLRequest(server.baseURL() + "/other"));
    drain(session);

    for (const auto& recorder : running) {
        ASSERT_TRUE(recorder->waitForCall());
        EXPECT_EQ(recorder->callCount(), 1);
        EXPECT_EQ(recorder->error->code, URLError::Cancelled);
    }
    EXPECT_EQ(later->error->code, URLError::Cancelled);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(URLSessionCompletion, SessionDroppedRightAfterResumeStillCompletesTheTask)
{
    // A session made for one request, as the gateway client does, and let go at once.
    LoopbackServer server;
    server.setReply("/gw", Reply{200, {}, bytes("{\"Result\":true}")});
    // The reply is held back for 0.2 seconds, so it arrives after the session below has gone out
    // of scope.
    server.stall("/gw", 0.2); // the reply comes after the caller has let go
    auto recorder = std::make_shared<Recorder>();
    {
        auto session = URLSession::create();
        // Only the task and its completion outlive this scope; the session reference is dropped
        // right after resume.
        session->dataTask(URLRequest(server.baseURL() + "/gw"), Recorder::completionFor(recorder, session))->resume();
    }
    ASSERT_TRUE(recorder->waitForCall());
    EXPECT_EQ(recorder->error, std::nullopt);
    EXPECT_EQ(recorder->body, bytes("{\"Result\":true}"));
    // The completion still runs on the dropped session's queue.
    EXPECT_TRUE(recorder->ranOnDelegateQueue);
}

TEST(URLSessionCompletion, ManyConcurrentTasksEachGetTheirOwnAnswerOnce)
{
    LoopbackServer server;
    constexpr int kTasks = 48;
    for (int i = 0; i < kTasks; ++i) {
        const std::string path = "/n/" + std::to_string(i);
        server.setReply(path, Reply{200, {}, bytes("answer " + std::to_string(i))});
    }
    auto own = URLSession::create();
    std::vector<std::shared_ptr<Recorder>> recorders;
    std::vector<std::thread> starters;
    std::mutex recordersMutex;
    // Pre-sizing the vector gives each thread its own slots to write, and the mutex orders those
    // writes.
    recorders.resize(kTasks);
    // Tasks are made and resumed from several threads at once, on two sessions.
    for (int t = 0; t < 4; ++t) {
        // Thread t takes i = t, t+4, t+8 and so on, so the four threads cover 0 to 47 once each.
        // Odd i go to the session own and even i to the shared one.
        starters.emplace_back([&, t] {
            for (int i = t; i < kTasks; i += 4) {
                auto session = (i % 2) ? own : URLSession::shared();
                auto recorder = std::make_shared<Recorder>();
                {
                    std::lock_guard lock(recordersMutex);
                    recorders[i] = recorder;
                }
                URLRequest request(server.baseURL() + "/n/" + std::to_string(i));
                request.setHTTPMethod("POST");
                request.setHTTPBody(bytes("body " + std::to_string(i)));
                session->dataTask(request, Recorder::completionFor(recorder, session))->resume();
            }
        });
    }
    // The threads are joined before waiting, so every recorder slot is filled.
    for (auto& starter : starters) starter.join();
    for (int i = 0; i < kTasks; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(recorders[i]->waitForCall());
        EXPECT_EQ(recorders[i]->error, std::nullopt);
        EXPECT_EQ(recorders[i]->body, bytes("answer " + std::to_string(i)));
    }
    // Both queues are drained before counting, because the tasks were spread over the two
    // sessions.
    drain(own);
    drain(URLSession::shared());
    for (const auto& recorder : recorders) EXPECT_EQ(recorder->callCount(), 1);

    ASSERT_EQ(server.requestCount(), static_cast<size_t>(kTasks));
    for (const auto& request : server.requests()) {
        // substr(3) strips "/n/", so the path "/n/17" must carry the body "body 17". A body that
        // ended up on another request fails here.
        EXPECT_EQ(request.bodyText(), "body " + request.path.substr(3)); // each body reached its own path
    }
}
