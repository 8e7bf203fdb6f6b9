// The gateway client: the JSON POST and the multipart photo upload to the product's API
// gateway, with the "X-GW-" headers built from the gateway context.

#include "Classes/Ombrix.hpp"

#include "Classes/OmbrixSettings.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Graphics/ImageIO.hpp"
#include "Platform/Net/URLComponents.hpp"
#include "Platform/Net/URLSession.hpp"

#include <atomic>
#include <charconv>
#include <cmath>

using ombrix::Data;

namespace {

// One value for the whole process, atomic so it can be set from any thread; every request built
// later reads it.
std::atomic<double> g_timeoutInterval{Ombrix::kGatewayTimeoutInterval};

constexpr const char* kPhotoFieldName = "photoFile";
constexpr const char* kPhotoMimeType = "image/jpeg";

void append(Data& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

// The shortest text that reads back as the same double ("1702560000.123456"), as the platform
// writes a number.
std::string numberText(double value)
{
    // std::to_chars without a precision writes the shortest form that reads back as the same
    // value, which fits easily in 64 characters.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The host application's version string, when its main bundle has one.
std::optional<std::string> appVersion()
{
    auto bundle = ombrix::Bundle::mainBundle();
    if (!bundle)
        return std::nullopt;
    auto value = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

} // namespace

void Ombrix::setGatewayTimeoutInterval(double seconds)
{
    // NaN, infinity, zero or a negative value restores the default: setGatewayTimeoutInterval(-1)
    // leaves kGatewayTimeoutInterval.
    g_timeoutInterval.store(std::isfinite(seconds) && seconds > 0 ? seconds : kGatewayTimeoutInterval);
}

double Ombrix::gatewayTimeoutInterval() { return g_timeoutInterval.load(); }

std::string Ombrix::userAgent()
{
    return std::string("OMBSDK_VERSION/") + kSDKVersion + " OMBSDK_PLATFORM/iOS OMBSDK_DEVICE/" + deviceId();
}

std::string Ombrix::getValueByKey(const std::optional<std::string>& key) const
{
    if (key) {
        // An empty stored value counts as missing: appid, tenantid and platform then take the
        // settings' defaults, and any other key gives "", so a missing token sends an empty
        // X-GW-TOKEN header.
        if (auto found = ckDict_.find(*key); found != ckDict_.end() && !found->second.empty())
            return found->second;
        if (*key == "appid")
            return OmbrixSettings::defaultAppId();
        if (*key == "tenantid")
            return OmbrixSettings::defaultTenantId();
        if (*key == "platform")
            return OmbrixSettings::defaultPlatform();
    }
    return "";
}

std::string Ombrix::getBaseURLString() const
{
    if (auto found = ckDict_.find("apihost"); found != ckDict_.end()) {
        const std::string& apihost = found->second;
        // The cookie's apihost is used only when it starts with "http" and gatewayBaseAllowed
        // accepts it; otherwise the settings' endpoint is the base.
        if (apihost.starts_with("http") && gatewayBaseAllowed(apihost))
            return apihost;
    }
    return OmbrixSettings::gatewayEndpoint();
}

ombrix::HTTPHeaderFields Ombrix::gwHeaderForParams(const nlohmann::json& /*params*/,
                                                   const ombrix::URLRequest& /*request*/)
{
    ombrix::HTTPHeaderFields headers;
    headers.set("User-Agent", userAgent());
    headers.set("X-GW-APPID", getValueByKey("appid"));
    headers.set("X-GW-TENANTID", getValueByKey("tenantid"));
    headers.set("X-GW-DEVICEID", getValueByKey("deviceid"));
    headers.set("X-GW-TOKEN", getValueByKey("token"));
    headers.set("X-GW-PLATFORM", getValueByKey("platform"));
    headers.set("X-GW-OMB", getValueByKey("omb"));
    headers.set("X-GW-CHANNELAPP", getValueByKey("channelapp"));
    headers.set("X-GW-CHANNELNAME", getValueByKey("channelname"));
    headers.set("X-QRT-ENTRY-ID", getValueByKey("entryId"));
    // When the version is missing or is not text, the header is left out rather than sent empty.
    if (auto version = appVersion())
        headers.set("X-GW-APPVERSION", *version);
    // "%.0f" rounds the synced time to a whole number, so 1702560000.6 is sent as "1702560001".
    headers.set("X-GW-TIMESTAMP", ombrix::Log::format("%.0f", gwServerTimeIntervalSince1970()));
    return headers;
}

std::string Ombrix::bodySignWithFormData(const Data& /*body*/) { return ""; }

std::string Ombrix::bodySignWithBodyParams(const nlohmann::json& /*params*/) { return ""; }

Data Ombrix::createBodyWithBoundary(const std::string& boundary, const FormFields& parameters, const Data& fileData,
                                    const std::string& mimetype, const std::string& fieldName,
                                    const std::string& fileName)
{
    Data body;
    // Names and values are written as given, with nothing escaped. With boundary "B", the field
    // photoType=5 becomes "--B\r\nContent-Disposition: form-data;
    // name=\"photoType\"\r\n\r\n5\r\n", and the body closes with "--B--\r\n".
    for (const auto& [name, value] : parameters) {
        append(body, "--" + boundary + "\r\n");
        append(body, "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
        append(body, value + "\r\n");
    }
    append(body, "--" + boundary + "\r\n");
    append(body, "Content-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" + fileName + "\"\r\n");
    append(body, "Content-Type: " + mimetype + "\r\n\r\n");
    body.insert(body.end(), fileData.begin(), fileData.end());
    append(body, "\r\n");
    append(body, "--" + boundary + "--\r\n");
    return body;
}

ombrix::URLRequest Ombrix::gatewayRequest(const std::string& location, const std::string& contentType,
                                          std::optional<std::string>* refusal) const
{
    const std::string base = getBaseURLString();
    const std::string urlText = base + location;
    // The location must only add a path: "@other.host/..." or "\\other.host" appended to the base
    // would send the page's credentials elsewhere.
    auto baseURL = ombrix::URLComponents::parse(base);
    auto url = ombrix::URLComponents::parse(urlText);
    // The refusal is only recorded and the request is still built and returned, so each caller
    // must check it before sending. Example: the location "/face" passes, while "@host/x" lacks
    // the leading slash, and "\\host" can move the parsed origin.
    if (!baseURL || !url || !location.starts_with("/") || url->origin() != baseURL->origin())
        *refusal = "the request URL leaves the gateway's origin";

    // The timeout is read when the request is built, so a later setGatewayTimeoutInterval does not
    // change requests already made.
    ombrix::URLRequest request(urlText, gatewayTimeoutInterval());
    request.setHTTPMethod("POST");
    request.setCachePolicy(ombrix::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
    request.setValue(contentType, "Content-Type");
    request.setValue("no-cache", "Cache-Control");
    request.setValue("application/json", "Accept");
    request.setValue(userAgent(), "User-Agent");
    // The page's token (and, for the upload, the face photo) follow no redirect to another origin.
    request.setCarriesCredentials(true);
    return request;
}

void Ombrix::requestWithLocation(const std::string& location, const nlohmann::json& params, ReplyBlock okBlock,
                                 ErrorBlock errorBlock)
{
    std::optional<std::string> refusal;
    ombrix::URLRequest request = gatewayRequest(location, "application/json", &refusal);
    auto body = ombrix::JSONSerialization::dataWithJSONObject(params, ombrix::JSONSerialization::PrettyPrinted);
    // A body that cannot be serialized is handled like an origin refusal: logged, and errorBlock
    // is called.
    if (!body)
        refusal = "the parameters are not JSON";
    if (refusal) {
        OB_LOG("网络错误：%s", refusal->c_str());
        // The failure is posted to the main queue rather than called here, so errorBlock never
        // runs inside the caller's own call, just as with a network failure.
        ombrix::DispatchQueue::main()->async([errorBlock = std::move(errorBlock)] {
            if (errorBlock)
                errorBlock();
        });
        return;
    }
    request.setHTTPBody(std::move(body));
    // The gateway headers are set after the fixed ones, so their User-Agent overwrites the earlier
    // one with the same text.
    for (const auto& [name, value] : gwHeaderForParams(params, request))
        request.setValue(value, name);
    request.setValue(bodySignWithBodyParams(params), "X-GW-BODYSIGN");
    sendGatewayRequest(std::move(request), std::nullopt, nullptr, std::move(okBlock), std::move(errorBlock));
}

std::shared_ptr<ombrix::URLSessionTask> Ombrix::uploadWithLocation(const std::string& location,
                                                                   const std::shared_ptr<const ombrix::Image>& image,
                                                                   ReplyBlock okBlock, ErrorBlock errorBlock)
{
    // The flag starts false; upload sets it only once it has shown the indicator.
    return upload(location, image, std::move(okBlock), std::move(errorBlock), std::make_shared<bool>(false));
}

std::shared_ptr<ombrix::URLSessionTask> Ombrix::upload(const std::string& location,
                                                       const std::shared_ptr<const ombrix::Image>& image,
                                                       ReplyBlock okBlock, ErrorBlock errorBlock,
                                                       std::shared_ptr<bool> loadingOwed)
{
    // The UUID in the boundary makes it very unlikely to occur inside the JPEG bytes.
    const std::string boundary = "Boundary-" + ombrix::UUID().UUIDString();
    std::optional<std::string> refusal;
    ombrix::URLRequest request =
        gatewayRequest(location, "multipart/form-data; boundary=" + boundary, &refusal);
    if (refusal) {
        OB_LOG("网络错误：%s", refusal->c_str());
        ombrix::DispatchQueue::main()->async([errorBlock = std::move(errorBlock)] {
            if (errorBlock)
                errorBlock();
        });
        return nullptr;
    }

    // The wall time in its shortest form names the file, for example
    // "facephoto1702560000.123456.jpeg".
    const std::string fileName = "facephoto" + numberText(ombrix::Clock::shared()->wallTime()) + ".jpeg";
    const FormFields fields = {{"photoType", "5"}, {"photoFileName", fileName}};
    // An image that cannot be encoded as JPEG is sent as an empty file part rather than refused.
    const Data jpeg = ombrix::JPEGRepresentation(image, 1.0).value_or(Data());
    Data body = createBodyWithBoundary(boundary, fields, jpeg, kPhotoMimeType, kPhotoFieldName, fileName);

    for (const auto& [name, value] : gwHeaderForParams(nlohmann::json::object(), request))
        request.setValue(value, name);
    request.setValue(bodySignWithFormData(body), "X-GW-BODYSIGN");
    // The indicator is shown only after the refusal check, and loadingOwed records that it still
    // has to be hidden; the completion and callOffFaceUpload each clear the flag first, so it is
    // hidden only once.
    showLoading();
    *loadingOwed = true;
    return sendGatewayRequest(std::move(request), std::move(body), std::move(loadingOwed), std::move(okBlock),
                              std::move(errorBlock));
}

std::shared_ptr<ombrix::URLSessionTask> Ombrix::sendGatewayRequest(ombrix::URLRequest request,
                                                                   std::optional<Data> uploadBody,
                                                                   std::shared_ptr<bool> loadingOwed, ReplyBlock okBlock,
                                                                   ErrorBlock errorBlock)
{
    auto configuration = ombrix::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.requestCachePolicy = ombrix::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    // Each request gets a session of its own, and the local cache is ignored at both the session
    // and the request level.
    auto session = ombrix::URLSession::create(configuration);

    std::weak_ptr<Ombrix> weakSelf = weak_from_this();
    auto completion = [weakSelf, loadingOwed, okBlock = std::move(okBlock), errorBlock = std::move(errorBlock)](
                          std::optional<Data> body, std::shared_ptr<ombrix::HTTPURLResponse> response,
                          std::optional<ombrix::Error> error) mutable {
        ombrix::DispatchQueue::main()->async([weakSelf, loadingOwed, okBlock = std::move(okBlock),
                                              errorBlock = std::move(errorBlock), body = std::move(body),
                                              response = std::move(response), error = std::move(error)] {
            auto self = weakSelf.lock();
            // If the instance is gone, neither block runs and the indicator is not hidden.
            if (!self)
                return;
            if (loadingOwed && *loadingOwed) {
                *loadingOwed = false;
                self->instanceHideLoading();
            }
            if (error) {
                OB_LOG("网络错误：%s", error->description.c_str());
                if (errorBlock)
                    errorBlock();
                return;
            }
            // A missing response counts as status 0, and any status but exactly 200 (201 included)
            // goes to errorBlock.
            const long status = response ? response->statusCode() : 0;
            if (status != 200) {
                OB_LOG("服务器响应错误：%ld", status);
                if (errorBlock)
                    errorBlock();
                return;
            }
            // The clock is synced only from a 200 response.
            self->syncTime(response);
            std::optional<nlohmann::json> reply;
            // okBlock gets nullopt for a missing body or one that does not parse as JSON, and its
            // caller decides what that means.
            if (body)
                reply = ombrix::JSONSerialization::JSONObjectWithData(*body, ombrix::JSONSerialization::NoOptions);
            if (okBlock)
                okBlock(reply);
        });
    };

    // A request with an upload body becomes an upload task that sends the multipart bytes; a JSON
    // request already carries its body and becomes a data task.
    auto task = uploadBody ? session->uploadTask(std::move(request), std::move(*uploadBody), std::move(completion))
                           : session->dataTask(std::move(request), std::move(completion));
    task->resume();
    return task;
}
