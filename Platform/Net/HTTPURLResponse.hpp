#pragma once
// HTTPURLResponse: the status line and header fields of the final HTTP response of a transfer
// (after redirects). Header fields that came more than once are joined with ", ".
//
//   if (response->statusCode() == 200) offset = response->valueForHTTPHeaderField("x-gw-timestamp");

#include "Platform/Net/HTTPHeaderFields.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

class HTTPURLResponse {
public:
    HTTPURLResponse(std::string url, long statusCode, HTTPHeaderFields headerFields);

    // The URL that answered (the last one when redirects were followed).
    const std::string& url() const { return url_; }
    long statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headerFields_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    // The media type of "Content-Type" in lower case without parameters ("text/html"), or
    // nullopt when the response has none.
    std::optional<std::string> mimeType() const;

private:
    std::string url_;
    long statusCode_;
    HTTPHeaderFields headerFields_;
};

} // namespace ombrix
