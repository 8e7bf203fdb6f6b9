/*
 * Runs a small HTTP gateway on a loopback test server. It serves plain files from a web folder,
 * takes multipart JPEG uploads and keeps them in memory under numbered URLs in the photo folder,
 * serves those photos back, and collects the JSON reports that pages post. Requests reach handle
 * through the server's handler, and an upload may wait on its own connection thread, so the
 * photos, the reports, the observers and the upload pause are shared behind mutex_. Observers are
 * copied under the lock and called after it is released. Each request ends in one log line through
 * tell.
 */
#include "demo/DemoGateway.hpp"

#include "demo/DemoMultipart.hpp"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace ombrix::demo {

using test::RecordedRequest;
using test::Reply;

namespace {

Reply textReply(int status, const std::string& contentType, const std::string& text)
{
    return {.status = status, .headers = {{"Content-Type", contentType}}, .body = test::bytes(text)};
}

// The extra headers go after Content-Type, in the order given.
Reply jsonReply(int status, const nlohmann::json& body, test::HeaderList extra = {})
{
    Reply reply = textReply(status, "application/json", body.dump());
    reply.headers.insert(reply.headers.end(), extra.begin(), extra.end());
    return reply;
}

// Matching is by exact, case-sensitive extension, so ".HTML" falls through to
// application/octet-stream.
std::string contentTypeFor(const std::string& name)
{
    const auto extension = std::filesystem::path(name).extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".png") return "image/png";
    if (extension == ".jpeg" || extension == ".jpg") return "image/jpeg";
    if (extension == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

// A file name that names a file directly in the web folder: letters, digits, '.', '-', '_',
// not starting with '.'; so "..", sub-folders and hidden files never match.
bool isPlainFileName(const std::string& name)
{
    if (name.empty() || name.front() == '.') return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// Checks the JPEG start marker FF D8 FF and needs more than three bytes, so a bare three-byte
// marker is rejected.
bool isJPEG(const std::vector<uint8_t>& bytes)
{
    return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Returns the milliseconds since the Unix epoch as a decimal string.
std::string millisecondsNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

DemoGateway::DemoGateway(std::string webRoot, std::optional<std::string> pageToken)
    : webRoot_(std::move(webRoot)), pageToken_(std::move(pageToken)),
      server_(std::make_unique<test::LoopbackServer>())
{
    // Each answered request is logged in the form "gateway: GET /index.html -> 200".
    server_->setHandler([this](const RecordedRequest& request) {
        Reply reply = handle(request);
        std::string line = "gateway: " + request.method + " " + request.path + " -> " + std::to_string(reply.status);
        tell(line);
        return reply;
    });
}

// The server is reset before the other members go, because its handler refers to this object.
DemoGateway::~DemoGateway() { server_.reset(); }

bool DemoGateway::isListening() const { return server_->isListening(); }

std::string DemoGateway::origin() const { return server_->baseURL(); }

std::string DemoGateway::startURL() const { return origin() + "/index.html?auto=1"; }

void DemoGateway::setObserver(Observer observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void DemoGateway::setReportObserver(ReportObserver observer)
{
    std::lock_guard lock(mutex_);
    reportObserver_ = std::move(observer);
}

std::vector<DemoGateway::Photo> DemoGateway::photos() const
{
    std::lock_guard lock(mutex_);
    return photos_;
}

std::vector<nlohmann::json> DemoGateway::pageReports() const
{
    std::lock_guard lock(mutex_);
    return reports_;
}

bool DemoGateway::servesPhoto(const std::string& url) const
{
    std::lock_guard lock(mutex_);
    for (const auto& photo : photos_)
        if (photo.url == url) return true;
    return false;
}

// The observer is copied under the lock and called outside it, so an observer that calls
// setObserver does not block on mutex_.
void DemoGateway::tell(const std::string& line) const
{
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(line);
}

Reply DemoGateway::handle(const RecordedRequest& request)
{
    // The upload and report paths are matched before the method check because they answer 405
    // themselves; every other path accepts only GET and HEAD.
    if (request.path == kUploadPath) return upload(request);
    if (request.path == kReportPath) return report(request);
    if (request.method != "GET" && request.method != "HEAD") return textReply(405, "text/plain", "method not allowed");

    // Stored URLs include the origin, so the lookup compares the origin plus the request path.
    if (request.path.rfind(kPhotoFolder, 0) == 0) {
        const std::string url = origin() + request.path;
        std::lock_guard lock(mutex_);
        for (const auto& photo : photos_)
            if (photo.url == url) return {.status = 200, .headers = {{"Content-Type", "image/jpeg"}}, .body = photo.jpeg};
        return textReply(404, "text/plain", "no such photo");
    }
    return serveFile(request.path == "/" ? "/index.html" : request.path);
}

Reply DemoGateway::serveFile(const std::string& path) const
{
    // Drops the leading '/', so "/app.js" becomes "app.js".
    const std::string name = path.substr(1);
    if (!isPlainFileName(name)) return textReply(404, "text/plain", "not found");
    const std::filesystem::path file = std::filesystem::path(webRoot_) / name;
    std::error_code error;
    // Uses the error_code overload, so a failing check answers 404 instead of throwing.
    if (!std::filesystem::is_regular_file(file, error)) return textReply(404, "text/plain", "not found");
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream failure other than reaching end of file answers 500.
    if (!in.good() && !in.eof()) return textReply(500, "text/plain", "unreadable");
    return {.status = 200,
            .headers = {{"Content-Type", contentTypeFor(name)}, {"Cache-Control", "no-store"}},
            .body = std::move(bytes)};
}

Reply DemoGateway::upload(const RecordedRequest& request)
{
    // The first timestamp goes only on the JSON error reply. A missing JPEG still answers HTTP 200
    // and carries 400 in Result.
    const test::HeaderList timestamp = {{"X-GW-TIMESTAMP", millisecondsNow()}};
    if (request.method != "POST") return textReply(405, "text/plain", "method not allowed");
    const auto boundary = DemoMultipart::boundaryOf(request.header("Content-Type").value_or(""));
    if (!boundary) return textReply(400, "text/plain", "expected multipart/form-data");
    const auto parts = DemoMultipart::parse(request.body, *boundary);
    const DemoMultipart::Part* file = parts ? DemoMultipart::find(*parts, "photoFile") : nullptr;
    if (!file || !isJPEG(file->content))
        return jsonReply(200, {{"Result", 400}, {"Message", "no JPEG in photoFile"}}, timestamp);

    Photo photo;
    photo.jpeg = file->content;
    // Set only when the gateway has a page token and the request's X-GW-TOKEN equals it; a missing
    // header never matches.
    photo.carriedToken = pageToken_ && request.header("X-GW-TOKEN") == pageToken_;
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // The number is taken under the same lock as the push, so concurrent uploads get distinct
        // URLs; the first is origin + kPhotoFolder + "1.jpeg".
        photo.url = origin() + kPhotoFolder + std::to_string(photos_.size() + 1) + ".jpeg";
        photos_.push_back(photo);
        count = photos_.size();
    }
    std::ostringstream line;
    line << "gateway: stored photo " << count << " (" << photo.jpeg.size() << " bytes of JPEG"
         << (pageToken_ ? (photo.carriedToken ? ", with the page's token" : ", WITHOUT the page's token") : "")
         << ") at " << photo.url;
    tell(line.str());
    double pause = 0;
    {
        std::lock_guard lock(mutex_);
        pause = uploadPause_;
    }
    if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause)); // this connection's own thread
    // The clock header tells the time the answer leaves, after the pause.
    return jsonReply(200, {{"Result", 200}, {"Content", photo.url}, {"Message", "saved"}},
                     {{"X-GW-TIMESTAMP", millisecondsNow()}});
}

void DemoGateway::setUploadPause(double seconds)
{
    std::lock_guard lock(mutex_);
    // Negative values are stored as 0, which turns the pause off.
    uploadPause_ = seconds > 0 ? seconds : 0;
}

Reply DemoGateway::report(const RecordedRequest& request)
{
    if (request.method != "POST") return textReply(405, "text/plain", "method not allowed");
    // With exceptions off, malformed JSON yields a discarded value that fails is_object and
    // answers 400.
    nlohmann::json body = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (!body.is_object()) return textReply(400, "text/plain", "expected a JSON object");
    ReportObserver observer;
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(body);
        observer = reportObserver_;
    }
    if (observer) observer(body);
    // Uses "?" when the body has no event field and adds the detail as JSON text.
    std::string line = "page: " + body.value("event", std::string("?"));
    if (body.contains("detail")) line += " " + body["detail"].dump();
    tell(line);
    return textReply(204, "text/plain", "");
}

} // namespace ombrix::demo
