#pragma once
// DemoGateway: the demo's embedded product gateway on a loopback port. It serves the sample web
// flow, takes the SDK's face-photo upload, keeps the photos and serves them back, and hears the
// page's progress reports, so one process can run the whole face flow with nothing to configure.
//
//   DemoGateway gateway("demo/web");
//   gateway.setObserver([](const std::string& line) { std::cout << line << "\n"; });
//   Ombrix::enterWithParam({{"url", gateway.startURL()}}, ...);
//   ...
//   gateway.pageReports();   // what the page said it received, in order
//   gateway.photos();        // what the SDK uploaded
//
// What it answers:
//   GET  /, /<file>                 the files directly in the web folder (no sub-folders, no
//                                   hidden files); "/" is index.html
//   POST /api/ombuuser/photoapi/uploadSave
//                                   the SDK's multipart upload: the "photoFile" part must be a
//                                   JPEG; it is stored and the reply is {"Result":200,"Content":
//                                   "<origin>/photos/<n>.jpeg"}, with "X-GW-TIMESTAMP" (the
//                                   gateway's time in milliseconds). A form without a JPEG gets
//                                   {"Result":400,...}; another method or content type 400.
//   GET  /photos/<n>.jpeg           a stored photo
//   POST /demo/report               a JSON object from the page ("event" and details), kept and
//                                   passed to the observer
//   anything else                   404
//
// The observer hears one line per request ("gateway: POST /api/... -> 200 ...") and per page
// report ("page: ..."), on the server's connection threads; it must be thread-safe. Header
// values that carry the page's identity (the token) are never printed: the line only says
// whether the upload carried the page's token. All methods are thread-safe.

#include "tests/support/LoopbackServer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix::demo {

class DemoGateway {
public:
    static constexpr const char* kUploadPath = "/api/ombuuser/photoapi/uploadSave";
    static constexpr const char* kReportPath = "/demo/report";
    static constexpr const char* kPhotoFolder = "/photos/";

    struct Photo {
        std::string url;
        std::vector<uint8_t> jpeg;
        bool carriedToken = false; // "X-GW-TOKEN" held the token cookie that the page set
    };
    using Observer = std::function<void(const std::string& line)>;

    // Serves the files of `webRoot`. `pageToken`, when given, is the token the page sets as its
    // cookie; uploads are checked against it (reported, not refused).
    explicit DemoGateway(std::string webRoot, std::optional<std::string> pageToken = std::nullopt);
    ~DemoGateway();
    DemoGateway(const DemoGateway&) = delete;
    DemoGateway& operator=(const DemoGateway&) = delete;

    bool isListening() const;
    std::string origin() const; // "http://127.0.0.1:PORT"
    // The page that runs the flow by itself: origin + "/index.html?auto=1".
    std::string startURL() const;

    void setObserver(Observer observer);
    // Holds the answer to each photo upload this long after storing the photo, as a gateway
    // across a real network takes its time (0 by default): the demo lets a person see the
    // SDK's loading indicator while the photo goes up.
    void setUploadPause(double seconds);
    // Hears each page report as it arrives, on a server thread.
    using ReportObserver = std::function<void(const nlohmann::json& report)>;
    void setReportObserver(ReportObserver observer);
    std::vector<Photo> photos() const;
    std::vector<nlohmann::json> pageReports() const;
    // True when a stored photo has this exact URL.
    bool servesPhoto(const std::string& url) const;

private:
    test::Reply handle(const test::RecordedRequest& request);
    test::Reply serveFile(const std::string& path) const;
    test::Reply upload(const test::RecordedRequest& request);
    test::Reply report(const test::RecordedRequest& request);
    void tell(const std::string& line) const;

    std::string webRoot_;
    std::optional<std::string> pageToken_;
    mutable std::mutex mutex_;
    Observer observer_;                  // guarded by mutex_
    ReportObserver reportObserver_;      // guarded by mutex_
    std::vector<Photo> photos_;          // guarded by mutex_
    double uploadPause_ = 0;             // guarded by mutex_
    std::vector<nlohmann::json> reports_; // guarded by mutex_
    std::unique_ptr<test::LoopbackServer> server_; // last: stopped before the state above goes
};

} // namespace ombrix::demo
