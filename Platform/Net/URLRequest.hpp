#pragma once
// URLRequest: what a URL session task sends: URL, method, header fields, body and time-out.
//
//   URLRequest request("https://gw.example/api/x", 20);
//   request.setHTTPMethod("POST");
//   request.setValue("application/json", "Content-Type");
//   request.setHTTPBody(dataFromString("{}"));
//
// Header names compare case-insensitively and keep the order in which they were first set. A
// field set to the empty string is sent with an empty value; setValue(std::nullopt, name)
// removes it.

#include "Platform/Foundation/Data.hpp"
#include "Platform/Net/HTTPHeaderFields.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

class URLRequest {
public:
    // Sessions keep no response cache, so both policies fetch from the network; the policy is
    // kept for callers that state it.
    enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

    static constexpr double kDefaultTimeoutInterval = 60.0;

    URLRequest() = default;
    explicit URLRequest(std::string url, double timeoutInterval = kDefaultTimeoutInterval);

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }

    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
    // Replaces the field of that name (case-insensitively); nullopt removes it.
    void setValue(const std::optional<std::string>& value, std::string_view field);
    // Appends to the field of that name as ", value", or adds the field.
    void addValue(std::string_view value, std::string_view field);
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;

    const std::optional<Data>& httpBody() const { return body_; }
    void setHTTPBody(std::optional<Data> body) { body_ = std::move(body); }

    // Seconds the whole transfer may take (see URLSession for the exact rule).
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    CachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }

    // A request that carries credentials (keys, secrets, personal data in its fields or body)
    // follows redirects only within its own origin (scheme, host and port): a redirect
    // elsewhere ends it with URLError::RedirectRefused instead of sending them on.
    bool carriesCredentials() const { return carriesCredentials_; }
    void setCarriesCredentials(bool value) { carriesCredentials_ = value; }

private:
    std::string url_;
    std::string method_ = "GET";
    HTTPHeaderFields headers_;
    std::optional<Data> body_;
    double timeoutInterval_ = kDefaultTimeoutInterval;
    CachePolicy cachePolicy_ = CachePolicy::UseProtocolCachePolicy;
    bool carriesCredentials_ = false;
};

} // namespace ombrix
