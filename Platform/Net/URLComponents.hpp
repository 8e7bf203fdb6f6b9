#pragma once
// URLComponents: the parts of a URL text (scheme, host, port, path, query), read by libcurl's URL
// parser, the same one that the URL session fetches with, so that what a caller checks is what
// a request will reach.
//
//   auto url = URLComponents::parse("https://Pay.Example.com:8443/a?b=1");
//   url->scheme();   // "https"              (lower case)
//   url->host();     // "pay.example.com"    (lower case; "[::1]" keeps its brackets)
//   url->port();     // 8443                 (nullopt when the text names none)
//   url->origin();   // "https://pay.example.com:8443"
//
// parse() gives nullopt for text that is not an absolute URL with a scheme. Any scheme is read
// ("file", "tel", "javascript"...); a URL without an authority ("tel:123", "about:blank") has no
// host. Host names are lower-cased because DNS compares them without case; nothing else is
// changed or decoded.

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

class URLComponents {
public:
    static std::optional<URLComponents> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    // nullopt when the URL has no authority; never the empty string.
    const std::optional<std::string>& host() const { return host_; }
    const std::optional<int>& port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }

    // "scheme://host" with ":port" when the text named a port; nullopt without a host.
    std::optional<std::string> origin() const;
    // Whether the host is an IPv4 or IPv6 address literal.
    bool hostIsIPAddress() const;

    // The same test on a bare host ("127.0.0.1", "[::1]", "::1").
    static bool isIPAddress(std::string_view host);

private:
    std::string scheme_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
};

} // namespace ombrix
