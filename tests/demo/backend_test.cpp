// The demo's embedded gateway and liveness cloud, spoken to over real HTTP, and the multipart
// reader they share.

#include "demo/DemoGateway.hpp"
#include "demo/DemoLivenessCloud.hpp"
#include "demo/DemoMultipart.hpp"
#include "tests/demo/DemoFetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace ombrix::demo;
using ombrix::test::fetch;

namespace {

// The readable middle holds a CRLF followed by "--not-a-delimiter", so a reader that split on any
// line starting with "--" rather than on the full boundary would cut this content short; the round
// trip below checks that it comes back whole.
const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "pretend-jpeg\r\n--not-a-delimiter" + std::string("\xFF\xD9", 2);

// Builds a multipart/form-data body; a part gets a filename and a Content-Type of image/jpeg only
// when its filename is not empty. For example, form("B", {{"a", "", "1"}}) gives
// "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n", and passing "--" as
// the ending drops the final CRLF.
std::string form(const std::string& boundary, const std::vector<std::tuple<std::string, std::string, std::string>>& parts,
                 const std::string& ending = "--\r\n")
{
    std::string body;
    for (const auto& [name, filename, content] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (!filename.empty()) body += "; filename=\"" + filename + "\"\r\nContent-Type: image/jpeg";
        body += "\r\n\r\n" + content + "\r\n";
    }
    return body + "--" + boundary + ending;
}

// Copies the text byte for byte; chars above 0x7F keep their bit pattern when they become uint8_t.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(DemoMultipartTest, ReadsTheFormsTheSDKAndTheEngineSend)
{
    // The photoType part has no filename and the photoFile part has one, so both header shapes are
    // parsed in a single form.
    const auto upload = form("Boundary-1", {{"photoType", "", "5"}, {"photoFile", "face.jpeg", kJPEG}});
    auto parts = DemoMultipart::parse(bytesOf(upload), "Boundary-1");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    const auto* file = DemoMultipart::find(*parts, "photoFile");
    ASSERT_TRUE(file);
    EXPECT_EQ(std::string(file->content.begin(), file->content.end()), kJPEG);
    EXPECT_EQ(file->filename, "face.jpeg");
    EXPECT_EQ(file->contentType, "image/jpeg");
    // A part sent without a filename reads back as nullopt, not as an empty string.
    EXPECT_EQ(DemoMultipart::find(*parts, "photoType")->filename, std::nullopt);

    // The engine's form ends with the closing delimiter and no line end.
    auto engine = DemoMultipart::parse(bytesOf(form("Nivora", {{"api_id", "", "a"}}, "--")), "Nivora");
    // The engine's form ends with "--" and no CRLF, and it must still parse.
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->size(), 1u);
}

TEST(DemoMultipartTest, RefusesMalformedForms)
{
    // The base form for the cut-short case: dropping its last 5 chars removes "B--\r\n", so the
    // body ends in a bare "--" and the closing delimiter is never complete.
    const std::string good = form("B", {{"a", "", "1"}});
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"no closing delimiter", good.substr(0, good.size() - 5)},
        {"preamble before the first delimiter", "junk" + good},
        {"part without a disposition", "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--"},
        {"headers never end", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n"},
        {"other boundary", form("C", {{"a", "", "1"}})},
    };
    // Every case must be refused as a whole; in "other boundary" the body only ever has "--C"
    // lines, so no "--B" delimiter is found.
    for (const auto& c : cases) EXPECT_FALSE(DemoMultipart::parse(bytesOf(c.body), "B")) << c.name;
}

TEST(DemoMultipartTest, BoundaryOfAContentType)
{
    // The cases show that the media type is matched case-insensitively, that a quoted boundary is
    // unquoted ("q b"), and that an empty boundary or a non-multipart type gives nullopt.
    EXPECT_EQ(DemoMultipart::boundaryOf("multipart/form-data; boundary=Boundary-XY"), "Boundary-XY");
    EXPECT_EQ(DemoMultipart::boundaryOf("Multipart/Form-Data;boundary=\"q b\""), "q b");
    EXPECT_EQ(DemoMultipart::boundaryOf("multipart/form-data; boundary="), std::nullopt);
    EXPECT_EQ(DemoMultipart::boundaryOf("application/json"), std::nullopt);
}

// Each test gets a small web folder in the temp directory and a gateway that serves it, with
// "tok-123" as the page's token; the observer collects the gateway's log lines under the mutex,
// and tests take the same lock before reading them.
class DemoGatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The "sub" folder and the dotfile exist so the test can check that neither nested files
        // nor hidden files are served.
        std::filesystem::create_directories(root / "sub");
        std::ofstream(root / "index.html") << "<html>flow</html>";
        std::ofstream(root / "flow.js") << "onNativeCall = () => {}";
        std::ofstream(root / ".secret") << "hidden";
        std::ofstream(root / "sub" / "inner.html") << "inner";
        gateway = std::make_unique<DemoGateway>(root.string(), "tok-123");
        gateway->setObserver([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        ASSERT_TRUE(gateway->isListening());
    }
    void TearDown() override
    {
        // The gateway is destroyed before its folder is removed.
        gateway.reset();
        std::filesystem::remove_all(root);
    }
    // Posts a Boundary-7 form to the upload path, carrying the given X-GW-TOKEN, and blocks until
    // the completion handler has filled in the result. The handler ignores the error, so the
    // status keeps its default when no response comes.
    ombrix::test::Fetched upload(const std::string& body, const std::string& token = "tok-123")
    {
        ombrix::URLRequest request(gateway->origin() + DemoGateway::kUploadPath, 10.0);
        request.setHTTPMethod("POST");
        request.setValue("multipart/form-data; boundary=Boundary-7", "Content-Type");
        request.setValue(token, "X-GW-TOKEN");
        std::promise<ombrix::test::Fetched> promise;
        // The handler captures the promise by reference; that is sound only because result.get()
        // below blocks until the handler has run.
        auto task = ombrix::URLSession::shared()->uploadTask(request, bytesOf(body),
            [&](std::optional<ombrix::Data> data, std::shared_ptr<ombrix::HTTPURLResponse> response, std::optional<ombrix::Error>) {
                ombrix::test::Fetched fetched;
                if (response) fetched.status = response->statusCode();
                if (data) fetched.body.assign(data->begin(), data->end());
                fetched.response = response;
                promise.set_value(fetched);
            });
        auto result = promise.get_future();
        task->resume();
        return result.get();
    }

    // The process id in the folder name keeps runs that happen at the same time from sharing a
    // folder.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("ombrix-demo-web-" + std::to_string(::getpid()));
    std::unique_ptr<DemoGateway> gateway;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(DemoGatewayTest, ServesOnlyTheFilesOfTheWebFolder)
{
    struct Case {
        const char* path;
        long status;
        const char* body;
    } cases[] = {
        {"/", 200, "<html>flow</html>"},
        {"/index.html?auto=1", 200, "<html>flow</html>"},
        {"/flow.js", 200, "onNativeCall = () => {}"},
        {"/.secret", 404, nullptr},
        {"/sub/inner.html", 404, nullptr},
        {"/%2e%2e/index.html", 404, nullptr},
        {"/missing.html", 404, nullptr},
        {"/photos/1.jpeg", 404, nullptr},
    };
    // A null body means only the status is checked. "/" and a query string both resolve to
    // index.html. The dotfile, the nested file, the encoded ".." path, a missing file and a photo
    // that was never uploaded all give 404.
    for (const auto& c : cases) {
        auto reply = fetch(gateway->origin() + c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body) << c.path;
        }
    }
    EXPECT_EQ(fetch(gateway->origin() + "/").header("Content-Type"), "text/html; charset=utf-8");
    // Files are served only to GET, so a POST gets 405.
    EXPECT_EQ(fetch(gateway->origin() + "/index.html", "POST", "x").status, 405);
}

// An upload is answered with HTTP 200 and a JSON body whose Result is 200 and whose Content is the
// photo's URL; photo numbers start at 1.
TEST_F(DemoGatewayTest, StoresTheUploadedPhotoAndServesItAtTheURLItAnswers)
{
    const auto reply = upload(form("Boundary-7", {{"photoType", "", "5"}, {"photoFileName", "", "facephoto1.jpeg"},
                                                  {"photoFile", "facephoto1.jpeg", kJPEG}}));
    ASSERT_EQ(reply.status, 200);
    const auto answer = nlohmann::json::parse(reply.body);
    EXPECT_EQ(answer["Result"], 200);
    const std::string url = answer["Content"];
    EXPECT_EQ(url, gateway->origin() + "/photos/1.jpeg");
    const auto timestamp = reply.header("X-GW-TIMESTAMP");
    ASSERT_TRUE(timestamp);
    // A value above 1.7e12 with no decimal point shows the header is whole milliseconds, not
    // seconds.
    EXPECT_GT(std::stod(*timestamp), 1.7e12); // milliseconds since 1970
    EXPECT_EQ(timestamp->find('.'), std::string::npos);

    const auto photo = fetch(url);
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body, kJPEG);
    EXPECT_EQ(photo.header("Content-Type"), "image/jpeg");
    ASSERT_EQ(gateway->photos().size(), 1u);
    // The first upload carried the page's token, so it is recorded as having one.
    EXPECT_TRUE(gateway->photos()[0].carriedToken);
    EXPECT_TRUE(gateway->servesPhoto(url));

    // A second photo gets its own URL; an upload without the page's token is stored and told.
    const auto second = nlohmann::json::parse(upload(form("Boundary-7", {{"photoFile", "f.jpeg", kJPEG}}), "other").body);
    EXPECT_EQ(second["Content"], gateway->origin() + "/photos/2.jpeg");
    EXPECT_FALSE(gateway->photos()[1].carriedToken);
    std::lock_guard lock(mutex);
    bool toldMissingToken = false;
    for (const auto& line : lines) {
        // No log line may contain the token itself, while one of them must name the missing token.
        EXPECT_EQ(line.find("tok-123"), std::string::npos) << "the token is never printed: " << line;
        toldMissingToken = toldMissingToken || line.find("WITHOUT the page's token") != std::string::npos;
    }
    EXPECT_TRUE(toldMissingToken);
}

TEST_F(DemoGatewayTest, RefusesUploadsWithoutAJPEG)
{
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"photo is not a JPEG", form("Boundary-7", {{"photoFile", "f.jpeg", "GIF89a"}})},
        {"no photoFile part", form("Boundary-7", {{"photoType", "", "5"}})},
        {"form cut short", form("Boundary-7", {{"photoFile", "f.jpeg", kJPEG}}).substr(0, 60)},
    };
    // A refused upload still gets HTTP 200; the refusal is carried only in the JSON Result of 400.
    // In "form cut short", 60 chars end at name="photoFil (14 chars of delimiter line plus 46 of
    // the disposition line), so the headers never end.
    for (const auto& c : cases) {
        const auto reply = upload(c.body);
        EXPECT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(nlohmann::json::parse(reply.body)["Result"], 400) << c.name;
    }
    // None of the refused uploads may leave a photo behind.
    EXPECT_TRUE(gateway->photos().empty());
}

TEST_F(DemoGatewayTest, KeepsThePagesReports)
{
    // A JSON report gets 204 and is kept, while a body that is not JSON gets 400 and is dropped,
    // which is why only one report is kept.
    EXPECT_EQ(fetch(gateway->origin() + DemoGateway::kReportPath, "POST", R"({"event":"face-answer","detail":{"code":1}})",
                    "application/json").status, 204);
    EXPECT_EQ(fetch(gateway->origin() + DemoGateway::kReportPath, "POST", "not json", "text/plain").status, 400);
    const auto reports = gateway->pageReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["detail"]["code"], 1);
    std::lock_guard lock(mutex);
    // A kept report is logged as "page:", then its event, then its detail as compact JSON.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "page: face-answer {\"code\":1}"), lines.end());
}

TEST(DemoLivenessCloudTest, AnswersTheAntiSpoofingRequest)
{
    DemoLivenessCloud cloud;
    ASSERT_TRUE(cloud.isListening());
    const std::string url = cloud.origin() + DemoLivenessCloud::kDetectPath;
    const std::string type = "multipart/form-data; boundary=Nivora";
    struct Case {
        const char* name;
        std::string url;
        std::string body;
        long status;
    } cases[] = {
        {"complete form", url, form("Nivora", {{"api_id", "", "id"}, {"api_secret", "", "s"}, {"file", "file", "png"}}, "--"), 200},
        {"no secret", url, form("Nivora", {{"api_id", "", "id"}, {"file", "file", "png"}}, "--"), 400},
        {"empty image", url, form("Nivora", {{"api_id", "", "id"}, {"api_secret", "", "s"}, {"file", "file", ""}}, "--"), 400},
        {"other path", cloud.origin() + "/sdk/other", "", 404},
    };
    // Every reply, including each 400 and 404, must be a JSON object; parse with exceptions off
    // gives a discarded value, which is not an object.
    for (const auto& c : cases) {
        const auto reply = fetch(c.url, "POST", c.body, type);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(nlohmann::json::parse(reply.body, nullptr, false).is_object()) << c.name;
    }
    // Only the complete form counts as a check answered: four requests leave the count at 1.
    EXPECT_EQ(cloud.checksAnswered(), 1u);
}

} // namespace
