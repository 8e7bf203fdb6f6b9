#pragma once
// NVNetWorkingForLiveness: the cloud anti-spoofing request. It posts the anti-spoofing image,
// the cloud credentials and an enciphered description of the device as a multipart form to the
// liveness cloud (NVLivenessSettings::cloudEndpoint() followed by the path) over the shared URL
// session, and hands the outcome on without looking at the reply:
//
//   NVNetWorkingForLiveness::loadLivenessData(jpeg, appId, appSecret, nullptr,
//       [](bool success, auto response, auto body, auto error) { ... });   // URL session's queue
//
// The form, byte for byte (boundary "Nivora", CRLF line ends):
//
//   --Nivora                                            } once per text field: "api_id",
//   Content-Disposition: form-data; name="<field>"      } "api_secret", "extra"
//                                                       }
//   <value>                                             }
//   --Nivora
//   Content-Disposition: form-data; name="file"; filename="file"
//   Content-Type: image/png
//
//   <image bytes>
//   --Nivora--                                          (no line end after it)
//
// The text fields go out only when a credential is given; "extra" is the device description
// (osVersion, bundleId, sdkVersion, deviceModel, detectionType, platform; it ends before the
// first value that is missing) as pretty-printed JSON, enciphered with AESUtil, in Base64.
// When only one credential is given, the form carries that one and "extra".
//
// Success means the transfer completed, whatever the HTTP status. A transport failure is logged
// as "errorData:<error>" (the error alone: neither credential is ever logged) and reported with
// the URL session's error. The class holds no state; the request time-out is a process-wide
// setting (10 seconds).

#include "Platform/Foundation/Data.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Net/HTTPURLResponse.hpp"
#include "Platform/Net/URLSessionTask.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class NVNetWorkingForLiveness {
public:
    using Completion = std::function<void(bool success, std::shared_ptr<ombrix::HTTPURLResponse> response,
                                          std::optional<ombrix::Data> data, std::optional<ombrix::Error> error)>;
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* kSelfieHackDetectPath = "/sdk/hackness/selfie_hack_detect";
    static constexpr const char* kBoundary = "Nivora";
    static constexpr double kDefaultTimeoutInterval = 10.0;

    // The selfie anti-spoofing request; the parameters are not used.
    static void loadLivenessData(const std::optional<ombrix::Data>& image, const std::optional<std::string>& appid,
                                 const std::optional<std::string>& appSecret, const nlohmann::json& params,
                                 Completion complete);
    // Starts the request for the endpoint followed by `urlStr` and returns at once.
    static void loadData(const std::optional<ombrix::Data>& image, const std::optional<std::string>& appiD,
                         const std::optional<std::string>& appSecret, const std::string& urlStr,
                         const nlohmann::json& params, Completion complete);
    // The selfie anti-spoofing request as a task that has not started yet: the caller resumes
    // it, or cancels it (before or after resuming), and the completion then runs once, with the
    // platform's cancelled error when the cancel came first. Nothing is sent before resume().
    static std::shared_ptr<ombrix::URLSessionTask> livenessDataTask(const std::optional<ombrix::Data>& image,
                                                                    const std::optional<std::string>& appid,
                                                                    const std::optional<std::string>& appSecret,
                                                                    Completion complete);

    static std::optional<std::string> getBundleID();
    static std::string getiPhoneCurrent();
    static std::string getSystemVersion();
    // "--Nivora": the delimiter line without its line end.
    std::string generateBoundaryString() const;

    // The device description as sent (before enciphering).
    static nlohmann::json deviceDescription();
    // The text fields for the credentials given, in the order api_id, api_secret, extra.
    static FormFields formFields(const std::optional<std::string>& appId, const std::optional<std::string>& appSecret);
    static ombrix::Data multipartBody(const FormFields& fields, const std::optional<ombrix::Data>& image);

    // Seconds the whole transfer may take; a value that is not a positive number restores the
    // default of 10 seconds.
    static void setRequestTimeoutInterval(double seconds);
    static double requestTimeoutInterval();

private:
    static std::shared_ptr<ombrix::URLSessionTask> requestTask(const std::optional<ombrix::Data>& image,
                                                               const std::optional<std::string>& appiD,
                                                               const std::optional<std::string>& appSecret,
                                                               const std::string& urlStr, Completion complete);
};
