/*
 * Stores what a request sends. Header edits go to HTTPHeaderFields, where setValue replaces a
 * field or, given nullopt, removes it, and addValue leaves the joining of values to add.
 */
#include "Platform/Net/URLRequest.hpp"

namespace ombrix {

URLRequest::URLRequest(std::string url, double timeoutInterval) : url_(std::move(url)), timeoutInterval_(timeoutInterval) {}

void URLRequest::setValue(const std::optional<std::string>& value, std::string_view field)
{
    if (value)
        headers_.set(field, *value);
    else
        headers_.remove(field);
}

void URLRequest::addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const { return headers_.value(field); }

} // namespace ombrix
