#pragma once
// DemoLivenessCloud: the demo's embedded liveness cloud on a loopback port. It answers the
// engine's anti-spoofing request ("/sdk/hackness/selfie_hack_detect") so that a liveness run can
// finish without a cloud account; the engine passes the answer on unjudged.
//
//   DemoLivenessCloud cloud;
//   Settings::shared().set(NVLivenessSettings::kCloudEndpoint, cloud.origin());
//
// A well-formed request (multipart form with "api_id", "api_secret" and a non-empty "file")
// gets 200 and {"status":"OK","hack":false,"score":0.02,"source":"ombrix-demo"}; a form missing
// one of those gets 400 and {"status":"INVALID_REQUEST"}; any other path 404. The observer hears
// one line per request, on a server thread (never the credentials). Thread-safe.

#include "tests/support/LoopbackServer.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix::demo {

class DemoLivenessCloud {
public:
    static constexpr const char* kDetectPath = "/sdk/hackness/selfie_hack_detect";
    using Observer = std::function<void(const std::string& line)>;

    DemoLivenessCloud();
    ~DemoLivenessCloud();
    DemoLivenessCloud(const DemoLivenessCloud&) = delete;
    DemoLivenessCloud& operator=(const DemoLivenessCloud&) = delete;

    bool isListening() const;
    std::string origin() const;
    void setObserver(Observer observer);
    // Requests answered with 200.
    size_t checksAnswered() const;

private:
    test::Reply handle(const test::RecordedRequest& request);

    mutable std::mutex mutex_;
    Observer observer_;    // guarded by mutex_
    size_t answered_ = 0;  // guarded by mutex_
    std::unique_ptr<test::LoopbackServer> server_;
};

} // namespace ombrix::demo
