/*
 * Holds the final URL, status code and header fields of a response, and derives the media type
 * from Content-Type.
 */
#include "Platform/Net/HTTPURLResponse.hpp"

#include <algorithm>

namespace ombrix {

HTTPURLResponse::HTTPURLResponse(std::string url, long statusCode, HTTPHeaderFields headerFields)
    : url_(std::move(url)), statusCode_(statusCode), headerFields_(std::move(headerFields))
{
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const
{
    return headerFields_.value(field);
}

std::optional<std::string> HTTPURLResponse::mimeType() const
{
    auto contentType = headerFields_.value("Content-Type");
    if (!contentType) return std::nullopt;
    // Cuts the parameters and surrounding blanks and lowers the case: " Text/HTML; charset=utf-8"
    // gives "text/html". An empty or all-blank type gives nullopt.
    std::string type = contentType->substr(0, contentType->find(';'));
    const auto first = type.find_first_not_of(" \t");
    const auto last = type.find_last_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    type = type.substr(first, last - first + 1);
    std::transform(type.begin(), type.end(), type.begin(), HTTPHeaderFields::lowerASCII);
    return type;
}

} // namespace ombrix
