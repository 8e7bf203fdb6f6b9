/*
 * Splits a URL into a lower-cased scheme, host, port, path and query. The scheme is found here;
 * URLs with "//" after it are handed to libcurl's URL API, while opaque ones keep the rest as
 * their path. The origin is rebuilt from the scheme, host and explicit port.
 */
#include "Platform/Net/URLComponents.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace ombrix {

namespace {

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Strings from curl_url_get are copied and then given back with curl_free; a part curl reports as
// missing or failed gives nullopt.
std::optional<std::string> part(CURLU* handle, CURLUPart which)
{
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The length of an RFC 3986 scheme at the start of the text, followed by ':'; 0 when there is none.
size_t schemeLength(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':')
            return i;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

} // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text)
{
    const size_t length = schemeLength(text);
    // An embedded NUL is rejected because the text reaches curl as a C string, which would end
    // there.
    if (length == 0 || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    URLComponents url;
    url.scheme_ = lower(std::string(text.substr(0, length)));
    const std::string_view rest = text.substr(length + 1);
    // "tel:123" has scheme "tel" and path "123", with no host, port or query, so it has no origin.
    if (rest.substr(0, 2) != "//") {
        // An opaque URL ("tel:123", "about:blank", "javascript:..."): a scheme and a path only.
        url.path_ = std::string(rest);
        return url;
    }

    std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
    if (!handle)
        return std::nullopt;
    const std::string whole(text);
    // CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it has no protocol for, such as custom app
    // schemes.
    if (curl_url_set(handle.get(), CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // An empty host is left unset, so origin() gives nullopt for it as for opaque URLs.
    if (auto host = part(handle.get(), CURLUPART_HOST); host && !host->empty())
        url.host_ = lower(*host);
    if (auto port = part(handle.get(), CURLUPART_PORT))
        url.port_ = std::stoi(*port); // curl has checked it: digits, 0 to 65535
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or(std::string());
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    return url;
}

std::optional<std::string> URLComponents::origin() const
{
    if (!host_)
        return std::nullopt;
    std::string text = scheme_ + "://" + *host_;
    if (port_)
        text += ":" + std::to_string(*port_);
    return text;
}

bool URLComponents::hostIsIPAddress() const { return host_ && isIPAddress(*host_); }

bool URLComponents::isIPAddress(std::string_view host)
{
    std::string bare(host);
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    // A zone suffix is cut before parsing: "[fe80::1%eth0]" is tested as "fe80::1".
    if (const auto zone = bare.find('%'); zone != std::string::npos)
        bare.resize(zone);
    // in6_addr's size is large enough for inet_pton's result in both address families.
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

} // namespace ombrix
