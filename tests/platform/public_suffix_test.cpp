// Registrable domains from the public suffix list, and the cases the list itself gets wrong for
// our use (addresses, single labels).

#include "Platform/Net/PublicSuffix.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombrix {
namespace {

TEST(PublicSuffix, RegistrableDomainTable)
{
    struct Case {
        const char* host;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        {"www.example.com", "example.com"},
        {"example.com", "example.com"},
        {"a.b.c.example.com", "example.com"},
        {"WWW.Example.COM", "example.com"},        // lower-cased
        {"www.example.com.", "example.com"},       // one trailing dot ignored
        {"pay.example.co.uk", "example.co.uk"},    // two-label public suffix
        {"co.uk", std::nullopt},                   // a public suffix has none
        {"com", "com"},                            // a single label is its own (as "localhost")
        {"localhost", "localhost"},
        {"LocalHost", "localhost"},
        {"127.0.0.1", "127.0.0.1"},                // libpsl alone would say "0.1"
        {"10.0.0.1", "10.0.0.1"},
        {"::1", "::1"},
        {"[::1]", "[::1]"},
        {"[FE80::1]", "[fe80::1]"},
        {"user.github.io", "user.github.io"},      // private suffixes of the list count
        {"例子.中国", "例子.中国"},                  // UTF-8 names
        {"www.例子.中国", "例子.中国"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"a..example.com", std::nullopt},
        {".example.com", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PublicSuffix::registrableDomain(c.host), c.domain) << '"' << c.host << '"';
}

TEST(PublicSuffix, WithinRegistrableDomainGoesByWholeLabels)
{
    struct Case {
        const char* host;
        const char* domain;
        bool within;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},
        {"pay.example.com", "example.com", true},
        {"PAY.Example.com", "example.COM", true},
        {"badexample.com", "example.com", false},   // a substring is not a subdomain
        {"example.com.evil.net", "example.com", false},
        {"example.com", "pay.example.com", false},
        {"anything", "", false},
        {"127.0.0.1", "0.0.1", false},              // addresses only equal themselves
        {"127.0.0.1", "127.0.0.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PublicSuffix::isWithinRegistrableDomain(c.host, c.domain), c.within) << c.host << " in " << c.domain;
}

} // namespace
} // namespace ombrix
