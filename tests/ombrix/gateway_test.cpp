// The gateway client against real loopback servers: the header table over gateway contexts, the
// gateway base and where the page's credentials may go, the multipart upload read back by a
// standard multipart parser, and every kind of reply.

#include "OmbrixFixture.hpp"

#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <httplib.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

using namespace ombrix;
using ombrix::test::bytes;
using ombrix::test::LoopbackServer;
using ombrix::test::RecordedRequest;
using ombrix::test::Reply;

namespace {

// Every upload test goes to this path, and the server's replies, stalls and the multipart parser's
// route are all keyed on it. Changing it means changing those routes too.
const std::string kUploadPath = "/api/ombuuser/photoapi/uploadSave";

// What one gateway request ended with.
struct Outcome {
    // Tests check that exactly one of these counters reached 1, so a request that called both
    // blocks, or neither, is caught.
    int okCalls = 0;
    int errorCalls = 0;
    // Holds the value the ok block received. It stays nullopt when the ok block got no JSON value,
    // as in the bare null, non-JSON and empty-body rows.
    std::optional<nlohmann::json> reply;
    // Starts true and is ANDed on every call, so a single call made off the main run loop turns it
    // false for good.
    bool onMainThread = true;

    // The lambda captures this, so the Outcome must outlive the request. post and upload keep it
    // alive by running the loop until ended() before they return.
    Ombrix::ReplyBlock okBlock()
    {
        return [this](const std::optional<nlohmann::json>& value) {
            ++okCalls;
            reply = value;
            onMainThread = onMainThread && RunLoop::isMain();
        };
    }
    Ombrix::ErrorBlock errorBlock()
    {
        return [this] {
            ++errorCalls;
            onMainThread = onMainThread && RunLoop::isMain();
        };
    }
    // Either block counts as an end, and this is the condition runUntil waits on.
    bool ended() const { return okCalls + errorCalls > 0; }
};

// A small opaque photo with a colour gradient.
std::shared_ptr<const Image> photo(int width = 24, int height = 16)
{
    // Four bytes per pixel: the default 24 x 16 gives 1536 bytes. The size_t cast makes the
    // product in size_t rather than int.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Red rises by 10 per column and green by 15 per row. At the default 24 x 16 the
            // largest values are 230 and 225, so the uint8_t casts do not wrap.
            p[0] = static_cast<uint8_t>(x * 10);
            p[1] = static_cast<uint8_t>(y * 15);
            p[2] = 128;
            // Alpha 255 makes the photo opaque, so the JPEG it is encoded to has no transparency
            // to lose.
            p[3] = 255;
        }
    // The row stride is width * 4 bytes, with no padding between rows.
    return Image::make(width, height, std::move(pixels), static_cast<size_t>(width) * 4);
}

class Gateway : public OmbrixFixture {
protected:
    void SetUp() override
    {
        // Runs the base fixture first, since folder_ comes from it.
        OmbrixFixture::SetUp();
        // The host application: a folder without an information dictionary unless a test adds one.
        std::filesystem::create_directories(folder_ / "App");
        // Points the main bundle at a folder that has no Info.json, so requests carry no
        // X-GW-APPVERSION until setHostAppVersion writes one.
        Bundle::setMainBundlePath((folder_ / "App").string());
        // Requests go to this fixture's loopback server unless a test sets an apihost that passes
        // the domain gate.
        Settings::shared().set(OmbrixSettings::kGatewayEndpoint, server_.baseURL());
        // With this time, X-GW-TIMESTAMP is 1700000000.25 s x 1000 = 1700000000250. The value .25
        // is exact in binary, so no rounding is involved.
        clock_->setWallTime(1700000000.25);
        // Installed after the time is set, so the very first request already reads the fixed time.
        Clock::setShared(clock_);
    }

    void setHostAppVersion(const std::string& version)
    {
        // The std::ofstream temporary flushes and closes at the end of this statement. The bundle
        // is then pointed at the folder again, so its version is read from the new file.
        std::ofstream(folder_ / "App" / "Info.json") << nlohmann::json{{"CFBundleShortVersionString", version}}.dump();
        Bundle::setMainBundlePath((folder_ / "App").string());
    }

    // Sends the JSON POST and runs the main loop until it has ended.
    void post(Outcome& outcome, const nlohmann::json& params = {{"k", "v"}}, const std::string& location = "/api/x")
    {
        Ombrix::shareInstance()->requestWithLocation(location, params, outcome.okBlock(), outcome.errorBlock());
        // An ASSERT inside a void helper only returns from the helper. The calling test carries
        // on, and its later EXPECTs report the failure as well.
        ASSERT_TRUE(runUntil([&] { return outcome.ended(); }));
    }

    void upload(Outcome& outcome, const std::string& location = kUploadPath)
    {
        Ombrix::shareInstance()->uploadWithLocation(location, photo(), outcome.okBlock(), outcome.errorBlock());
        ASSERT_TRUE(runUntil([&] { return outcome.ended(); }));
    }

    // Created together with the fixture, so its baseURL already exists when SetUp writes it into
    // the gateway endpoint setting.
    LoopbackServer server_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

} // namespace

TEST_F(Gateway, HeaderTableOverGatewayContexts)
{
    // These headers come from the page's cookie context and have no defaults. As the first row
    // shows, they are still sent, with empty values.
    const std::vector<std::string> cookieNames = {"X-GW-DEVICEID", "X-GW-TOKEN", "X-GW-OMB", "X-GW-CHANNELAPP",
                                                  "X-GW-CHANNELNAME", "X-QRT-ENTRY-ID"};
    struct Row {
        const char* name;
        Ombrix::GatewayContext context;
        std::map<std::string, std::string> expected;
    };
    const Row rows[] = {
        {"empty context: defaults and empty values",
         {},
         {{"X-GW-APPID", "7712150887"}, {"X-GW-TENANTID", "9db5dbc3"}, {"X-GW-PLATFORM", "h5"},
          {"X-GW-DEVICEID", ""}, {"X-GW-TOKEN", ""}, {"X-GW-OMB", ""}, {"X-GW-CHANNELAPP", ""},
          {"X-GW-CHANNELNAME", ""}, {"X-QRT-ENTRY-ID", ""}}},
        {"empty cookie values fall back to the defaults",
         {{"appid", ""}, {"tenantid", ""}, {"platform", ""}, {"token", ""}},
         {{"X-GW-APPID", "7712150887"}, {"X-GW-TENANTID", "9db5dbc3"}, {"X-GW-PLATFORM", "h5"}, {"X-GW-TOKEN", ""}}},
        {"every cookie value reaches its header",
         {{"appid", "A1"}, {"tenantid", "T1"}, {"deviceid", "page-device"}, {"token", "tok-123"}, {"platform", "app"},
          {"omb", "o1"}, {"channelapp", "ca"}, {"channelname", "cn"}, {"entryId", "E9"}, {"timestamp", "1"}},
         {{"X-GW-APPID", "A1"}, {"X-GW-TENANTID", "T1"}, {"X-GW-DEVICEID", "page-device"}, {"X-GW-TOKEN", "tok-123"},
          {"X-GW-PLATFORM", "app"}, {"X-GW-OMB", "o1"}, {"X-GW-CHANNELAPP", "ca"}, {"X-GW-CHANNELNAME", "cn"},
          {"X-QRT-ENTRY-ID", "E9"}}},
    };
    // A running total, because waitForRequests waits for the server's cumulative count and each
    // row adds one request.
    size_t sent = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Assigns the whole context, so no cookie from the previous row carries over.
        Ombrix::shareInstance()->ckDict() = row.context;
        Outcome outcome;
        post(outcome);
        ASSERT_TRUE(server_.waitForRequests(++sent));
        // The rows run one after another, so back() is the request this row just sent.
        const RecordedRequest request = server_.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/api/x");
        for (const auto& [header, value] : row.expected) {
            EXPECT_EQ(request.header(header), value) << header;
            // A count of one shows that a cookie value replaces the default header rather than
            // being sent alongside it.
            EXPECT_EQ(request.headerCount(header), 1u) << header;
        }
        // Fixed headers of every request.
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "OMBSDK_VERSION/1.5.0 OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/" + Ombrix::deviceId());
        EXPECT_EQ(request.headerCount("User-Agent"), 1u);
        EXPECT_EQ(request.header("X-GW-BODYSIGN"), "");
        // The expected value is the SetUp wall time in whole milliseconds.
        EXPECT_EQ(request.header("X-GW-TIMESTAMP"), "1700000000250"); // whole milliseconds
        EXPECT_FALSE(request.header("X-GW-APPVERSION")) << "the host application has no version";
        // The body is the params pretty-printed with a two-space indent and " : " between key and
        // value.
        EXPECT_EQ(request.bodyText(), "{\n  \"k\" : \"v\"\n}");
        EXPECT_EQ(outcome.okCalls, 1);
    }
}

TEST_F(Gateway, HostAppVersionAndDeviceIdOfTheProcess)
{
    setHostAppVersion("3.2.1");
    Outcome outcome;
    post(outcome);
    ASSERT_TRUE(server_.waitForRequests(1));
    const RecordedRequest request = server_.requests().front();
    EXPECT_EQ(request.header("X-GW-APPVERSION"), "3.2.1");

    const std::string id = Ombrix::deviceId();
    EXPECT_TRUE(UUID::fromString(id));
    EXPECT_EQ(id, Ombrix::deviceId());
    // After the reset, a fresh id is drawn, just as a new process would draw one.
    Ombrix::resetProcessStateForTesting(); // a new process gets a new id
    EXPECT_NE(id, Ombrix::deviceId());
}

TEST_F(Gateway, BaseIsThePagesOriginOnlyWhenItPassesTheGate)
{
    auto sdk = Ombrix::shareInstance();
    const std::string endpoint = server_.baseURL();
    // The gate now admits the start URL's registrable domain, example.com, together with the
    // configured example.net.
    sdk->registerStartURL("https://www.example.com/flow");
    Settings::shared().set(OmbrixSettings::kWebDomains, "example.net");
    const std::pair<std::optional<std::string>, std::string> rows[] = {
        {std::nullopt, endpoint},
        {"https://pay.example.com", "https://pay.example.com"},
        {"http://pay.example.com:8080", "http://pay.example.com:8080"},
        {"https://gw.example.net", "https://gw.example.net"},
        {"pay.example.com", endpoint},         // no scheme
        {"HTTPS://pay.example.com", endpoint}, // the scheme test is case-sensitive
        {"ftp://pay.example.com", endpoint},
        {"https://evil.example.org", endpoint}, // outside the gate: the token stays home
        {"https://example.com.evil.org", endpoint},
        {"", endpoint},
    };
    for (const auto& [apihost, base] : rows) {
        SCOPED_TRACE(apihost.value_or("(none)"));
        // Erasing first keeps an apihost from an earlier row out of a row that sets none.
        sdk->ckDict().erase("apihost");
        if (apihost)
            sdk->ckDict()["apihost"] = *apihost;
        EXPECT_EQ(sdk->getBaseURLString(), base);
    }
}

TEST_F(Gateway, RequestsGoToTheApihostOrigin)
{
    LoopbackServer page;
    Settings::shared().set(OmbrixSettings::kWebDomains, "127.0.0.1");
    Ombrix::shareInstance()->ckDict()["apihost"] = page.baseURL();
    Outcome outcome;
    upload(outcome);
    ASSERT_TRUE(page.waitForRequests(1));
    EXPECT_EQ(page.requests().front().path, kUploadPath);
    // The fixture's endpoint server sees nothing, which shows the apihost replaces the endpoint
    // rather than adding to it.
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(Gateway, LocationThatLeavesTheGatewayIsNotSent)
{
    // Each location, appended straight after the base's host and port, would change where the
    // request goes. For example, "@evil.example/x" turns the host and port into user info ahead of
    // evil.example.
    for (const char* location : {"@evil.example/x", "x", ".evil.example/x"}) {
        SCOPED_TRACE(location);
        Outcome outcome;
        Ombrix::shareInstance()->ckDict()["token"] = "secret-token";
        upload(outcome, location);
        EXPECT_EQ(outcome.errorCalls, 1);
        EXPECT_EQ(outcome.okCalls, 0);
        // No loading indicator is left counted when a location is refused.
        EXPECT_EQ(Ombrix::shareInstance()->hudCount(), 0);
    }
    // Checked once, after the loop, for all three locations.
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(Gateway, UploadBodyReadBackByAMultipartParser)
{
    // cpp-httplib's server parses the form as any web framework would.
    httplib::Server parser;
    // received is written by the handler on the server's thread and read by the test on its own
    // thread, so both sides lock this mutex.
    std::mutex mutex;
    std::optional<httplib::Request> received;
    parser.Post(kUploadPath, [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        received = request;
        response.set_content(R"({"Result":200,"Content":"https://cdn.example.com/p/1.jpeg"})", "application/json");
    });
    // Binds to a free port. A result of zero or less means the bind failed.
    const int port = parser.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks, so it runs on its own thread until stop() below.
    std::thread serving([&] { parser.listen_after_bind(); });

    Settings::shared().set(OmbrixSettings::kWebDomains, "127.0.0.1");
    Ombrix::shareInstance()->ckDict()["apihost"] = "http://127.0.0.1:" + std::to_string(port);
    // The wall time is part of the file name: 1700000000.5 gives facephoto1700000000.5.jpeg.
    clock_->setWallTime(1700000000.5);
    Outcome outcome;
    upload(outcome);
    // Stopping and joining before received is read ensures the handler thread has finished.
    parser.stop();
    serving.join();

    ASSERT_EQ(outcome.okCalls, 1);
    EXPECT_EQ(outcome.reply, nlohmann::json::parse(R"({"Result":200,"Content":"https://cdn.example.com/p/1.jpeg"})"));
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(Ombrix::shareInstance()->hudCount(), 0);

    std::lock_guard lock(mutex);
    ASSERT_TRUE(received);
    const std::string contentType = received->get_header_value("Content-Type");
    std::smatch boundary;
    // The boundary is "Boundary-" followed by 36 characters, the length of a UUID in text form.
    ASSERT_TRUE(std::regex_match(contentType, boundary, std::regex("multipart/form-data; boundary=Boundary-(.{36})")))
        << contentType;
    EXPECT_TRUE(UUID::fromString(boundary[1].str()));
    // Equality with the UUIDString round trip means the boundary was written in upper case.
    EXPECT_EQ(boundary[1].str(), UUID::fromString(boundary[1].str())->UUIDString()) << "upper-case UUID";

    // cpp-httplib stores plain multipart fields in the same files map as file parts, so the text
    // fields are read with has_file as well.
    ASSERT_TRUE(received->has_file("photoType"));
    ASSERT_TRUE(received->has_file("photoFileName"));
    ASSERT_TRUE(received->has_file("photoFile"));
    EXPECT_EQ(received->get_file_value("photoType").content, "5");
    const std::string fileName = received->get_file_value("photoFileName").content;
    EXPECT_EQ(fileName, "facephoto1700000000.5.jpeg");
    const auto file = received->get_file_value("photoFile");
    EXPECT_EQ(file.filename, fileName);
    EXPECT_EQ(file.content_type, "image/jpeg");
    auto decoded = ImageIO::decode(std::vector<uint8_t>(file.content.begin(), file.content.end()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 24);
    EXPECT_EQ(decoded->height(), 16);
    // This compares bytes against a fresh encoding of the same photo, so it relies on
    // JPEGRepresentation giving identical bytes for identical input.
    EXPECT_EQ(std::vector<uint8_t>(file.content.begin(), file.content.end()), *JPEGRepresentation(photo(), 1.0))
        << "JPEG at quality 1.0";
}

TEST_F(Gateway, UploadBodyLayoutByteForByte)
{
    // The file bytes contain a zero and a CRLF, to show the file part is copied raw, with no
    // escaping and no cut at the zero.
    const Data jpeg = {0xFF, 0xD8, 0x00, '\r', '\n', 0xFF, 0xD9};
    // The fields appear in the body in the order given, ahead of the file part.
    const Data body = Ombrix::createBodyWithBoundary("Boundary-X", {{"photoType", "5"}, {"photoFileName", "f.jpeg"}},
                                                     jpeg, "image/jpeg", "photoFile", "f.jpeg");
    const std::string expected = std::string("--Boundary-X\r\n"
                                             "Content-Disposition: form-data; name=\"photoType\"\r\n\r\n"
                                             "5\r\n"
                                             "--Boundary-X\r\n"
                                             "Content-Disposition: form-data; name=\"photoFileName\"\r\n\r\n"
                                             "f.jpeg\r\n"
                                             "--Boundary-X\r\n"
                                             "Content-Disposition: form-data; name=\"photoFile\"; filename=\"f.jpeg\"\r\n"
                                             "Content-Type: image/jpeg\r\n\r\n") +
                                 std::string(jpeg.begin(), jpeg.end()) + "\r\n--Boundary-X--\r\n";
    // Each part ends with CRLF before the next delimiter. The closing delimiter adds two dashes
    // and a final CRLF.
    EXPECT_EQ(std::string(body.begin(), body.end()), expected);
}

TEST_F(Gateway, RepliesReachTheRightBlock)
{
    struct Row {
        const char* name;
        Reply reply;
        bool ok;
        std::optional<nlohmann::json> parsed;
        const char* logged;
    };
    // Only status 200 reaches the ok block, even with a JSON body on the other statuses. A 200
    // whose body is a bare null, not JSON, or empty still calls the ok block, with nullopt.
    const Row rows[] = {
        {"object", {200, {}, bytes(R"({"Result":0})")}, true, nlohmann::json{{"Result", 0}}, nullptr},
        {"array", {200, {}, bytes("[1,2]")}, true, nlohmann::json{1, 2}, nullptr},
        {"bare null", {200, {}, bytes("null")}, true, std::nullopt, nullptr},
        {"not JSON", {200, {}, bytes("<html>busy</html>")}, true, std::nullopt, nullptr},
        {"empty body", {200, {}, {}}, true, std::nullopt, nullptr},
        {"status 201", {201, {}, bytes("{}")}, false, std::nullopt, "服务器响应错误：201"},
        {"status 500", {500, {}, bytes("{}")}, false, std::nullopt, "服务器响应错误：500"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Setting a reply for the same path replaces the previous row's reply.
        server_.setReply(kUploadPath, row.reply);
        // A fresh capture for each row, so each row's check sees only its own log lines.
        Log::Capture log;
        Outcome outcome;
        upload(outcome);
        // Lets anything still queued on the main loop run before the counters and the log are
        // read.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(outcome.okCalls, row.ok ? 1 : 0);
        EXPECT_EQ(outcome.errorCalls, row.ok ? 0 : 1);
        EXPECT_EQ(outcome.reply, row.parsed);
        EXPECT_TRUE(outcome.onMainThread);
        EXPECT_EQ(Ombrix::shareInstance()->hudCount(), 0) << "the loading indicator is hidden in every outcome";
        if (row.logged) {
            EXPECT_NE(log.text().find(row.logged), std::string::npos) << log.text();
        }
    }
}

TEST_F(Gateway, TransportFailuresReachTheErrorBlock)
{
    std::string refusedBase;
    {
        // This server is destroyed at the closing brace, leaving a base URL whose port refuses
        // connections.
        LoopbackServer closed;
        refusedBase = closed.baseURL();
    }
    Settings::shared().set(OmbrixSettings::kGatewayEndpoint, refusedBase);
    Log::Capture log;
    Outcome refused;
    upload(refused);
    EXPECT_EQ(refused.errorCalls, 1);
    // Only this fixed prefix of the transport-error log line is checked.
    EXPECT_NE(log.text().find("网络错误："), std::string::npos);

    // A server that never answers: the request ends with its time-out.
    Settings::shared().set(OmbrixSettings::kGatewayEndpoint, server_.baseURL());
    // The server accepts the request but holds back its reply.
    server_.stall(kUploadPath);
    // A short time-out keeps the stalled request to about half a second.
    Ombrix::setGatewayTimeoutInterval(0.5);
    Outcome stalled;
    upload(stalled);
    EXPECT_EQ(stalled.errorCalls, 1);
    EXPECT_EQ(stalled.okCalls, 0);
    EXPECT_EQ(Ombrix::shareInstance()->hudCount(), 0);
}

TEST_F(Gateway, OverlappingUploadsHideTheIndicatorAfterTheLast)
{
    // Stalling holds both uploads open at the same time.
    server_.stall(kUploadPath);
    auto sdk = Ombrix::shareInstance();
    Outcome first, second;
    sdk->uploadWithLocation(kUploadPath, photo(), first.okBlock(), first.errorBlock());
    sdk->uploadWithLocation(kUploadPath, photo(), second.okBlock(), second.errorBlock());
    // Each upload raises the count as soon as it starts, before any reply, so the two overlapping
    // uploads read 2.
    EXPECT_EQ(sdk->hudCount(), 2);
    ASSERT_TRUE(server_.waitForRequests(2));
    server_.release(kUploadPath);
    ASSERT_TRUE(runUntil([&] { return first.ended() && second.ended(); }));
    // The count reaches zero only once both uploads have ended.
    EXPECT_EQ(sdk->hudCount(), 0);
}

TEST_F(Gateway, NothingSecretIsLogged)
{
    auto sdk = Ombrix::shareInstance();
    // All three values share the marker "SECRET", so a single search of the log covers every one
    // of them.
    sdk->ckDict() = {{"token", "tok-SECRET"}, {"deviceid", "dev-SECRET"}, {"omb", "omb-SECRET"}};
    // A 500 with an empty body takes the error path, which logs the status.
    server_.setReply(kUploadPath, {500, {}, {}});
    Log::Capture log;
    Outcome outcome;
    upload(outcome);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
}

TEST_F(Gateway, CredentialsFollowNoRedirectToAnotherOrigin)
{
    LoopbackServer elsewhere;
    // A 307 keeps the POST method and body, and its Location points at another loopback port,
    // which is a different origin.
    server_.setReply(kUploadPath, {307, {{"Location", elsewhere.baseURL() + "/steal"}}, {}});
    Ombrix::shareInstance()->ckDict()["token"] = "tok";
    Outcome outcome;
    upload(outcome);
    EXPECT_EQ(outcome.errorCalls, 1);
    // The other server received nothing, so the redirect was not followed at all.
    EXPECT_EQ(elsewhere.requestCount(), 0u);

    // Within the gateway's own origin a redirect is followed.
    server_.setReply(kUploadPath, {307, {{"Location", server_.baseURL() + "/moved"}}, {}});
    // The redirect target within the same origin answers 200, so the ok block runs.
    server_.setReply("/moved", {200, {}, bytes(R"({"Result":200})")});
    Outcome moved;
    upload(moved);
    EXPECT_EQ(moved.okCalls, 1);
}
