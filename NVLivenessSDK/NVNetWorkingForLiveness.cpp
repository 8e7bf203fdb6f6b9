/*
 * Builds, sends and reports the liveness cloud upload. Each public entry point leads to
 * requestTask. requestTask reads the process-wide time-out and gets the text parts from
 * formFields: the credentials plus the enciphered deviceDescription. multipartBody turns those
 * parts and the image into bytes, and requestTask hands the bytes to an upload task on the shared
 * URL session. In the task's callback, a transport error becomes success false; any other outcome
 * becomes success true. loadData and loadLivenessData resume the task themselves, while
 * livenessDataTask leaves starting it to the caller.
 */
#include "NVLivenessSDK/NVNetWorkingForLiveness.hpp"

#include "NVLivenessSDK/AESUtil.hpp"
#include "NVLivenessSDK/NVLivenessDetetorManager.hpp"
#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Net/URLRequest.hpp"
#include "Platform/Net/URLSession.hpp"
#include "Platform/UI/Device.hpp"

#include <atomic>
#include <cmath>

using ombrix::Data;

namespace {

// Shared by every request and possibly written from any thread, so it is atomic. requestTask reads
// it once, when the request is built, so a change never alters a task that already exists.
std::atomic<double> g_timeoutInterval{NVNetWorkingForLiveness::kDefaultTimeoutInterval};

// Copies the text's bytes unchanged, with no terminator and no conversion; the callers write every
// CRLF themselves.
void append(Data& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

// The platform's description of an error: domain, code and text. It holds nothing of the
// request, so nothing secret can reach the log through it.
std::string describe(const ombrix::Error& error)
{
    return ombrix::Log::format("Error Domain=%s Code=%ld \"%s\"", error.domain.c_str(), error.code,
                               error.description.c_str());
}

} // namespace

void NVNetWorkingForLiveness::setRequestTimeoutInterval(double seconds)
{
    // NaN, the infinities, zero and negatives all store the default: 0 or -5 store 10, while 2.5
    // stores 2.5.
    g_timeoutInterval.store(std::isfinite(seconds) && seconds > 0 ? seconds : kDefaultTimeoutInterval);
}

double NVNetWorkingForLiveness::requestTimeoutInterval() { return g_timeoutInterval.load(); }

std::optional<std::string> NVNetWorkingForLiveness::getBundleID()
{
    auto bundle = ombrix::Bundle::mainBundle();
    // With no main bundle the identifier is absent, which cuts deviceDescription short at that
    // key.
    return bundle ? bundle->bundleIdentifier() : std::nullopt;
}

std::string NVNetWorkingForLiveness::getiPhoneCurrent() { return ombrix::Device::machine(); }

std::string NVNetWorkingForLiveness::getSystemVersion() { return ombrix::Device::currentDevice().systemVersion(); }

std::string NVNetWorkingForLiveness::generateBoundaryString() const { return std::string("--") + kBoundary; }

nlohmann::json NVNetWorkingForLiveness::deviceDescription()
{
    const std::optional<std::string> values[] = {
        getSystemVersion(),
        getBundleID(),
        NVLivenessDetetorManager::getSDKVersion(),
        getiPhoneCurrent(),
        std::string("liveness"),
        std::string("iOS"),
    };
    const char* keys[] = {"osVersion", "bundleId", "sdkVersion", "deviceModel", "detectionType", "platform"};
    // Built pair by pair: the description ends before the first value that is missing.
    nlohmann::json description = nlohmann::json::object();
    // keys[i] names values[i], so both arrays must keep the same order. Because the loop stops at
    // the first missing value, a missing bundleId, for example, leaves only osVersion in the
    // description.
    for (size_t i = 0; i < std::size(keys); ++i) {
        if (!values[i]) {
            break;
        }
        description[keys[i]] = *values[i];
    }
    return description;
}

NVNetWorkingForLiveness::FormFields NVNetWorkingForLiveness::formFields(const std::optional<std::string>& appId,
                                                                        const std::optional<std::string>& appSecret)
{
    FormFields fields;
    // With neither credential there are no text fields at all, not even extra, and the form holds
    // only the file part.
    if (!appId && !appSecret) {
        return fields;
    }
    if (appId) {
        fields.emplace_back("api_id", *appId);
    }
    if (appSecret) {
        fields.emplace_back("api_secret", *appSecret);
    }
    // If serialisation gives nothing, extra is still sent, as the encryption of an empty text.
    auto text = ombrix::JSONSerialization::stringWithJSONObject(deviceDescription(),
                                                                 ombrix::JSONSerialization::PrettyPrinted);
    AESUtil aes;
    fields.emplace_back("extra", aes.EncryptionAES(text.value_or(std::string())));
    return fields;
}

Data NVNetWorkingForLiveness::multipartBody(const FormFields& fields, const std::optional<Data>& image)
{
    // Must match the boundary named in the Content-Type header that requestTask sets, or the
    // server cannot split the parts.
    const std::string delimiter = std::string("--") + kBoundary;
    Data body;
    for (const auto& [name, value] : fields) {
        append(body, delimiter + "\r\n");
        append(body, "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
        append(body, value + "\r\n");
    }
    // The file part is written even without an image; its body is then empty.
    append(body, delimiter + "\r\n");
    append(body, "Content-Disposition: form-data; name=\"file\"; filename=\"file\"\r\n");
    append(body, "Content-Type: image/png\r\n\r\n");
    if (image) {
        body.insert(body.end(), image->begin(), image->end());
    }
    // The closing delimiter adds "--" after the boundary and needs the CRLF before it to end the
    // image bytes.
    append(body, "\r\n" + delimiter + "--");
    return body;
}

void NVNetWorkingForLiveness::loadLivenessData(const std::optional<Data>& image, const std::optional<std::string>& appid,
                                               const std::optional<std::string>& appSecret, const nlohmann::json& params,
                                               Completion complete)
{
    loadData(image, appid, appSecret, kSelfieHackDetectPath, params, std::move(complete));
}

void NVNetWorkingForLiveness::loadData(const std::optional<Data>& image, const std::optional<std::string>& appiD,
                                       const std::optional<std::string>& appSecret, const std::string& urlStr,
                                       const nlohmann::json& /*params*/, Completion complete)
{
    // Started at once, so the caller holds no task and cannot cancel it; livenessDataTask is the
    // form that can be cancelled.
    requestTask(image, appiD, appSecret, urlStr, std::move(complete))->resume();
}

std::shared_ptr<ombrix::URLSessionTask> NVNetWorkingForLiveness::livenessDataTask(
    const std::optional<Data>& image, const std::optional<std::string>& appid,
    const std::optional<std::string>& appSecret, Completion complete)
{
    return requestTask(image, appid, appSecret, kSelfieHackDetectPath, std::move(complete));
}

std::shared_ptr<ombrix::URLSessionTask> NVNetWorkingForLiveness::requestTask(const std::optional<Data>& image,
                                                                             const std::optional<std::string>& appiD,
                                                                             const std::optional<std::string>& appSecret,
                                                                             const std::string& urlStr,
                                                                             Completion complete)
{
    // The endpoint and the path are joined with no separator added, so the path supplies its own
    // leading slash.
    ombrix::URLRequest request(NVLivenessSettings::cloudEndpoint() + urlStr, requestTimeoutInterval());
    // The form carries the API id and secret, the device description and the face: a redirect
    // may not take them to another origin (nor, as for every request, down to http).
    request.setCarriesCredentials(true);
    request.setHTTPMethod("POST");
    request.setValue(std::string("multipart/form-data; boundary=") + kBoundary, "Content-Type");
    // The device queries and the AES work run here, on the calling thread, before the task exists.
    Data body = multipartBody(formFields(appiD, appSecret), image);

    return ombrix::URLSession::shared()->uploadTask(
        std::move(request), std::move(body),
        [complete = std::move(complete)](std::optional<Data> data, std::shared_ptr<ombrix::HTTPURLResponse> response,
                                         std::optional<ombrix::Error> error) {
            if (error) {
                OB_NSLOG("errorData:%s", describe(*error).c_str());
                // A null completion is allowed; the transfer still runs and its outcome is
                // dropped.
                if (complete) {
                    // Any partial response and data go to the caller along with the error.
                    complete(false, std::move(response), std::move(data), std::move(error));
                }
                return;
            }
            if (complete) {
                complete(true, std::move(response), std::move(data), std::nullopt);
            }
        });
}
