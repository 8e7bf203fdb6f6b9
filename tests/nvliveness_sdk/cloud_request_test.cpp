// The cloud anti-spoofing request against a loopback server: the form byte for byte, the
// enciphered device description, and how every kind of outcome reaches the caller.

#include "NVLivenessSDK/AESUtil.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/NVNetWorkingForLiveness.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "Platform/Net/URLError.hpp"
#include "Platform/Net/URLSession.hpp"
#include "Platform/UI/Device.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

using namespace ombrix;
using ombrix::test::bytes;
using ombrix::test::LoopbackServer;
using ombrix::test::RecordedRequest;

namespace fs = std::filesystem;

namespace {

// Requests are sent to this path on the loopback server, and replies and stalls are set on it. The
// three strings spell the multipart framing with the boundary Nivora, the same boundary the
// Content-Type header must name. kFileHead is the fixed header of the file part, and kClosing ends
// the body with no CRLF after the final boundary.
const std::string kPath = NVNetWorkingForLiveness::kSelfieHackDetectPath;
const std::string kFileHead = "--Nivora\r\n"
                              "Content-Disposition: form-data; name=\"file\"; filename=\"file\"\r\n"
                              "Content-Type: image/png\r\n\r\n";
const std::string kClosing = "\r\n--Nivora--";

// The one completion of a request.
struct Outcome {
    // Guards every field below, because the completion runs on the session's delegate queue while
    // the test thread waits in wait().
    std::mutex mutex;
    std::condition_variable done;
    // Counts completions, so a request that completed twice would show up as 2. The wait predicate
    // tests calls > 0, which also covers spurious wakeups.
    int calls = 0;
    bool success = false;
    std::shared_ptr<HTTPURLResponse> response;
    std::optional<Data> body;
    std::optional<Error> error;
    // Records whether the completion ran on URLSession::shared()'s delegate queue. It is checked
    // inside the callback, because afterwards no queue context is left to test.
    bool onSessionQueue = false;

    // The lambda captures this, so the Outcome has to stay alive until the completion has run.
    // Each test keeps it on its stack and calls wait() before it leaves scope.
    NVNetWorkingForLiveness::Completion completion()
    {
        return [this](bool ok, std::shared_ptr<HTTPURLResponse> r, std::optional<Data> b, std::optional<Error> e) {
            std::lock_guard lock(mutex);
            ++calls;
            success = ok;
            response = std::move(r);
            body = std::move(b);
            error = std::move(e);
            onSessionQueue = URLSession::shared()->delegateQueue()->isCurrent();
            done.notify_all();
        };
    }
    // Returns false if no completion arrives within 10 seconds, and callers turn that into a test
    // failure. Once calls is set, the fields can be read without the lock, since nothing writes
    // them again.
    bool wait()
    {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; });
    }
};

struct Part {
    std::string name;
    std::string value;
};

// Splits the text parts off the front of a body; the rest (the file part) stays in `rest`.
std::vector<Part> textParts(const std::string& body, std::string& rest)
{
    // Each text part starts with this prefix. The file part starts the same way, so the loop also
    // rejects any position where the full kFileHead matches, and it stops there.
    const std::string head = "--Nivora\r\nContent-Disposition: form-data; name=\"";
    std::vector<Part> parts;
    size_t at = 0;
    // compare returns 0 only when the whole prefix matches at `at`. `at` never passes the body's
    // end, because it only moves to a CRLF plus 2.
    while (body.compare(at, head.size(), head) == 0 && body.compare(at, kFileHead.size(), kFileHead) != 0) {
        at += head.size();
        // For a part such as name="api_id" followed by CRLF CRLF, then abc, then CRLF, the name
        // runs from `at` to the closing quote. The value starts 5 characters later (quote plus
        // CRLF CRLF) and ends at the next CRLF, so a value holding a CRLF would be cut short.
        const size_t nameEnd = body.find("\"\r\n\r\n", at);
        // If nameEnd is npos, the addition wraps around, but the check below still breaks out on
        // nameEnd alone.
        const size_t valueEnd = body.find("\r\n", nameEnd + 5);
        if (nameEnd == std::string::npos || valueEnd == std::string::npos) {
            break;
        }
        parts.push_back({body.substr(at, nameEnd - at), body.substr(nameEnd + 5, valueEnd - nameEnd - 5)});
        // Skips the CRLF so that `at` lands on the next boundary line.
        at = valueEnd + 2;
    }
    // Everything from the first part that is not a text part is left in rest. That is the file
    // part and the closing boundary, or the whole body when there are no text parts.
    rest = body.substr(at);
    return parts;
}

class CloudRequestTest : public ::testing::Test {
protected:
    // The defaults are registered first, so that the endpoint set next overrides them with the
    // loopback server's URL. The main bundle path is saved for TearDown. The temporary bundle
    // directory name carries the process id, so test processes running in parallel do not share
    // it. The system version is fixed, so the osVersion in the device description is known.
    void SetUp() override
    {
        NVLivenessSettings::registerDefaults();
        Settings::shared().set(NVLivenessSettings::kCloudEndpoint, server.baseURL());
        previousMainBundle = Bundle::mainBundle()->bundlePath();
        hostBundle = fs::temp_directory_path() / ("cloud_request_host_" + std::to_string(::getpid()));
        fs::create_directories(hostBundle);
        Device::currentDevice().setSystemVersion("17.4");
    }
    // Undoes each change made by SetUp. It also restores the request timeout, which the transport
    // failure test shortens, so later tests start from the defaults.
    void TearDown() override
    {
        Settings::shared().reset(NVLivenessSettings::kCloudEndpoint);
        NVNetWorkingForLiveness::setRequestTimeoutInterval(NVNetWorkingForLiveness::kDefaultTimeoutInterval);
        Bundle::setMainBundlePath(previousMainBundle);
        Device::currentDevice().setSystemVersion(std::nullopt);
        fs::remove_all(hostBundle);
    }

    // The host application's bundle, with or without an identifier.
    void setHostBundle(std::optional<std::string> identifier)
    {
        // The old file is removed first, so a call without an identifier does not see one written
        // by an earlier call.
        fs::remove(hostBundle / "Info.json");
        if (identifier) {
            // The bundle's identifier is read from CFBundleIdentifier in Info.json, so it becomes
            // the description's bundleId.
            std::ofstream(hostBundle / "Info.json") << nlohmann::json{{"CFBundleIdentifier", *identifier}}.dump();
        }
        Bundle::setMainBundlePath(hostBundle.string());
    }

    // The request count is read before sending, so that waitForRequests waits for this request and
    // not an earlier one. The last recorded request is then the one sent here. Both waits are
    // EXPECTs, so a timeout still returns whatever the server holds.
    RecordedRequest send(const std::optional<Data>& image, const std::optional<std::string>& id,
                         const std::optional<std::string>& secret, Outcome& outcome)
    {
        const size_t before = server.requestCount();
        NVNetWorkingForLiveness::loadLivenessData(image, id, secret, nullptr, outcome.completion());
        EXPECT_TRUE(outcome.wait());
        EXPECT_TRUE(server.waitForRequests(before + 1));
        return server.requests().back();
    }

    LoopbackServer server;
    std::string previousMainBundle;
    fs::path hostBundle;
};

} // namespace

TEST_F(CloudRequestTest, WithoutCredentialsTheFormIsTheFilePartAlone)
{
    struct Case {
        const char* name;
        std::optional<Data> image;
        std::string expected;
    } cases[] = {
        {"three bytes", Data{0xFF, 0x00, 0xD8}, kFileHead + std::string("\xFF\x00\xD8", 3) + kClosing},
        {"no image", std::nullopt, kFileHead + kClosing},
    };
    // The default timeout is checked here, before any test in this file sets another.
    EXPECT_EQ(NVNetWorkingForLiveness::requestTimeoutInterval(), 10.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        auto request = send(c.image, std::nullopt, std::nullopt, outcome);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, kPath);
        EXPECT_EQ(request.bodyText(), c.expected);
        EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=Nivora");
        // Nothing but what the transfer itself needs goes along with it.
        std::set<std::string> names;
        // Header names are lowercased before they are compared, because HTTP header names ignore
        // case. The set must be exactly host, content-type and content-length.
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            names.insert(lower);
        }
        EXPECT_EQ(names, (std::set<std::string>{"host", "content-type", "content-length"}));
    }
}

TEST_F(CloudRequestTest, CredentialsAndTheEncipheredDeviceDescriptionComeFirst)
{
    setHostBundle("com.example.host");
    Outcome outcome;
    const Data image{1, 2, 3, 4};
    auto request = send(image, "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210", outcome);

    std::string rest;
    auto parts = textParts(request.bodyText(), rest);
    // After the three text parts, only the file part with the four image bytes and the closing
    // boundary remain.
    EXPECT_EQ(rest, kFileHead + std::string("\x01\x02\x03\x04") + kClosing);
    std::map<std::string, std::string> fields;
    for (const auto& part : parts) {
        fields[part.name] = part.value;
    }
    // Three parts and three distinct names together prove that no field name repeats.
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields["api_id"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(fields["api_secret"], "fedcba9876543210fedcba9876543210");

    // The extra field is decrypted with a default AESUtil. Comparing the text with the
    // pretty-printed form of the expected object pins the exact formatting, not only the parsed
    // content.
    const std::string text = AESUtil().DecryptionAES(fields["extra"]);
    auto description = JSONSerialization::JSONObjectWithString(text);
    ASSERT_TRUE(description) << text;
    const nlohmann::json expected = {
        {"osVersion", "17.4"},      {"bundleId", "com.example.host"}, {"sdkVersion", "5.0.1"},
        {"deviceModel", Device::machine()}, {"detectionType", "liveness"}, {"platform", "iOS"},
    };
    EXPECT_EQ(*description, expected);
    EXPECT_EQ(text, JSONSerialization::stringWithJSONObject(expected, JSONSerialization::PrettyPrinted));
}

TEST_F(CloudRequestTest, DescriptionEndsAtTheFirstMissingValue)
{
    // With no identifier in the host bundle, bundleId has no value. The description then holds
    // only osVersion, and the fields after it are dropped even though they have values.
    setHostBundle(std::nullopt);
    Outcome outcome;
    auto request = send(Data{9}, "id", "secret", outcome);
    std::string rest;
    for (const auto& part : textParts(request.bodyText(), rest)) {
        if (part.name == "extra") {
            auto description = JSONSerialization::JSONObjectWithString(AESUtil().DecryptionAES(part.value));
            ASSERT_TRUE(description);
            EXPECT_EQ(*description, (nlohmann::json{{"osVersion", "17.4"}}));
            // Returns as soon as the extra part is found. Falling out of the loop means no part
            // carried that name.
            return;
        }
    }
    FAIL() << "no extra field";
}

// Calls formFields directly, so no request is sent. The names come in the order api_id,
// api_secret, extra. extra appears whenever either credential is present, and an empty string
// counts as present.
TEST_F(CloudRequestTest, OneCredentialSendsWhatIsThere)
{
    struct Case {
        std::optional<std::string> id, secret;
        std::vector<std::string> names;
    } cases[] = {
        {std::nullopt, std::nullopt, {}},
        {"i", std::nullopt, {"api_id", "extra"}},
        {std::nullopt, "s", {"api_secret", "extra"}},
        {"i", "s", {"api_id", "api_secret", "extra"}},
        {"", "", {"api_id", "api_secret", "extra"}}, // empty is a value
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& [name, value] : NVNetWorkingForLiveness::formFields(c.id, c.secret)) {
            names.push_back(name);
            if (name == "api_id") {
                // c.id is dereferenced only when api_id is among the fields, and the cases produce
                // that name only when an id is set.
                EXPECT_EQ(value, *c.id);
            }
        }
        EXPECT_EQ(names, c.names);
    }
}

// A 500 reply counts as a completed request: success is true, there is no error, and the body and
// response reach the caller unchanged.
TEST_F(CloudRequestTest, AnyStatusIsACompletedRequest)
{
    server.setReply(kPath, {.status = 500, .headers = {}, .body = bytes("{\"error\":\"busy\"}")});
    Outcome outcome;
    send(Data{1}, "id", "secret", outcome);
    EXPECT_TRUE(outcome.success);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.body, bytes("{\"error\":\"busy\"}"));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 500);
    EXPECT_TRUE(outcome.onSessionQueue);
}

TEST_F(CloudRequestTest, TransportFailuresAreLoggedWithoutCredentials)
{
    struct Case {
        const char* name;
        bool stall;
        std::string endpoint; // empty: the loopback server
        long code;
    } cases[] = {
        {"stalled server", true, "", URLError::TimedOut},
        {"refused connection", false, "http://127.0.0.1:1", URLError::CannotConnectToHost},
    };
    // The timeout is set to 0.3 seconds, so the stalled case times out quickly. The stall applies
    // only to the loopback server. The second case points the endpoint at port 1, where the
    // connection is refused, and the endpoint setting stays in place until TearDown resets it.
    NVNetWorkingForLiveness::setRequestTimeoutInterval(0.3);
    server.stall(kPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.endpoint.empty()) {
            Settings::shared().set(NVLivenessSettings::kCloudEndpoint, c.endpoint);
        }
        // The capture is created for each case, so each case sees only the log text written during
        // its own request.
        Log::Capture capture;
        Outcome outcome;
        NVNetWorkingForLiveness::loadLivenessData(Data{1}, "the-api-id", "the-api-secret", nullptr, outcome.completion());
        ASSERT_TRUE(outcome.wait());
        EXPECT_FALSE(outcome.success);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, c.code);
        EXPECT_TRUE(outcome.onSessionQueue);
        const Error error = URLError::error(static_cast<URLError::Code>(c.code));
        // The log must be exactly one line, in the error description form, with the numeric code
        // and its text. The check after it shows the credential values never appear in the log.
        EXPECT_EQ(capture.text(), "errorData:Error Domain=NSURLErrorDomain Code=" + std::to_string(c.code) + " \"" +
                                      error.description + "\"\n");
        EXPECT_EQ(capture.text().find("the-api"), std::string::npos);
    }
}

// The 307 points to a second loopback server on another port, which is another origin. The
// redirect is refused with RedirectRefused, the second server records no request, and the
// credentials stay out of the log.
TEST_F(CloudRequestTest, ARedirectToAnotherOriginNeverReceivesTheCredentials)
{
    LoopbackServer elsewhere;
    server.setReply(kPath, {.status = 307, .headers = {{"Location", elsewhere.baseURL() + kPath}}, .body = {}});
    Log::Capture capture;
    Outcome outcome;
    send(Data{1, 2, 3}, "the-api-id", "the-api-secret", outcome);
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, URLError::RedirectRefused);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    EXPECT_EQ(capture.text().find("the-api"), std::string::npos);
}
