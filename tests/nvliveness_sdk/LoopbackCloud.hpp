#pragma once
// The liveness cloud on a loopback server, for the suites that run whole detections: the
// settings point the cloud endpoint at the server, which answers every request "no hack" until
// a test says otherwise, and the shared clock is a manual one, so that frames and timeouts come
// only when a test moves it on.

#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/ManualClock.hpp"
#include "Platform/Foundation/Settings.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <memory>
#include <string>

namespace ombrix::test {

// What the loopback cloud answers unless a test says otherwise.
inline const std::string kCloudAnswer = "{\"hack\":false}";

// Points the liveness settings (their defaults registered) at `cloud` and makes the shared clock
// a manual one; returns that clock. `leaveLoopbackCloud` undoes both.
inline std::shared_ptr<ManualClock> useLoopbackCloud(LoopbackServer& cloud)
{
    auto clock = std::make_shared<ManualClock>();
    Clock::setShared(clock);
    clock->setAbsoluteTime(100.9);
    NVLivenessSettings::registerDefaults();
    Settings::shared().set(NVLivenessSettings::kCloudEndpoint, cloud.baseURL());
    cloud.setDefaultReply({.status = 200, .headers = {}, .body = bytes(kCloudAnswer)});
    return clock;
}

inline void leaveLoopbackCloud()
{
    Settings::shared().reset(NVLivenessSettings::kCloudEndpoint);
    Clock::setShared(nullptr);
}

} // namespace ombrix::test
