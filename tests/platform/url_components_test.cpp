// URL parts as the URL session will read them: scheme and host lower-cased, explicit ports kept,
// opaque URLs without a host, and text that is no URL refused.

#include "Platform/Net/URLComponents.hpp"

#include <gtest/gtest.h>

using ombrix::URLComponents;

// Each row is parsed and compared field by field. Scheme and host come back lower-cased. The port
// is reported only when written, even the default 80. User info is dropped from both host and
// origin. URLs without an authority, such as tel: or about:, have no host and no origin, and
// everything after the colon is their path. An http URL with no path reads as "/".
TEST(URLComponents, PartsOfURLs)
{
    struct Row {
        const char* text;
        const char* scheme;
        std::optional<std::string> host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> origin;
    };
    const Row rows[] = {
        {"https://Pay.Example.COM:8443/a?b=1#f", "https", "pay.example.com", 8443, "/a", "https://pay.example.com:8443"},
        {"HTTP://X.com", "http", "x.com", std::nullopt, "/", "http://x.com"},
        {"http://127.0.0.1:80/x", "http", "127.0.0.1", 80, "/x", "http://127.0.0.1:80"},
        {"http://[::1]:9/", "http", "[::1]", 9, "/", "http://[::1]:9"},
        {"http://user:pw@h.com/p", "http", "h.com", std::nullopt, "/p", "http://h.com"},
        {"file:///tmp/x.html", "file", std::nullopt, std::nullopt, "/tmp/x.html", std::nullopt},
        {"tel:+8613800000000", "tel", std::nullopt, std::nullopt, "+8613800000000", std::nullopt},
        {"javascript:alert(1)", "javascript", std::nullopt, std::nullopt, "alert(1)", std::nullopt},
        {"about:blank", "about", std::nullopt, std::nullopt, "blank", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto url = URLComponents::parse(row.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), row.scheme);
        EXPECT_EQ(url->host(), row.host);
        EXPECT_EQ(url->port(), row.port);
        EXPECT_EQ(url->path(), row.path);
        EXPECT_EQ(url->origin(), row.origin);
    }
}

TEST(URLComponents, TextThatIsNoURLIsRefused)
{
    // Refused inputs: empty text, no scheme, a scheme starting with a digit, a space in the host,
    // and a port above 65535.
    for (const char* text : {"", "no scheme here", "/relative/path", "1http://x.com", "http://a b/",
                             "http://x.com:99999/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URLComponents::parse(text));
    }
    // The view is 19 bytes long and includes a zero byte after the host, so the whole text is
    // judged rather than only the part before the zero.
    EXPECT_FALSE(URLComponents::parse(std::string_view("http://x.com\0.evil/", 19)));
}

TEST(URLComponents, IPAddressLiterals)
{
    // Bracketed and bare IPv6, with or without a zone suffix, count as addresses.
    for (const char* ip : {"127.0.0.1", "[::1]", "::1", "fe80::1%eth0", "10.0.0.255"})
        EXPECT_TRUE(URLComponents::isIPAddress(ip)) << ip;
    // A trailing dot, three parts, an octet above 255, or empty text are not addresses.
    for (const char* name : {"localhost", "example.com", "0.", "1.2.3", "256.1.1.1", ""})
        EXPECT_FALSE(URLComponents::isIPAddress(name)) << name;
}
