// The domain gate that decides which pages may hand their cookies and origin to the gateway:
// registrable domains from the public-suffix list, whole-label matching, IP and single-label
// hosts, the product's web domains, and pages or start URLs without a host.

#include "Classes/OBDomainGate.hpp"
#include "Classes/OmbrixSettings.hpp"
#include "Platform/Foundation/Settings.hpp"

#include <gtest/gtest.h>

namespace {

class DomainGate : public ::testing::Test {
protected:
    void TearDown() override { ombrix::Settings::shared().resetAll(); }
};

} // namespace

TEST_F(DomainGate, RegistrableDomains)
{
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"www.example.com", "example.com"},
        {"a.b.shop.example.co.uk", "example.co.uk"},
        {"Pay.Example.COM.", "example.com"},
        {"user.github.io", "user.github.io"}, // a private suffix counts too
        {"127.0.0.1", "127.0.0.1"},           // the list would answer "0.1"
        {"[::1]", "::1"},
        {"localhost", "localhost"},
        {"co.uk", std::nullopt},
        {"github.io", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [host, domain] : rows)
        EXPECT_EQ(OBDomainGate::registrableDomain(host), domain) << host;
}

TEST_F(DomainGate, HostsWithinAndOutsideTheStartURLsDomain)
{
    struct Row {
        std::optional<std::string> start;
        std::optional<std::string> host;
        bool passes;
    };
    const Row rows[] = {
        {"https://www.example.com/start", "www.example.com", true},
        {"https://www.example.com/start", "pay.example.com", true},
        {"https://www.example.com/start", "example.com", true},
        {"https://www.example.com/start", "EXAMPLE.COM.", true},
        {"https://www.example.com/start", "badexample.com", false},     // no substring match
        {"https://www.example.com/start", "example.com.evil.net", false},
        {"https://www.example.com/start", "com", false},
        {"https://www.example.com:8443/start", "pay.example.com", true}, // ports play no part
        {"https://shop.example.co.uk/", "pay.example.co.uk", true},
        {"https://shop.example.co.uk/", "other.co.uk", false},          // "co.uk" is no site
        {"https://alice.github.io/", "bob.github.io", false},
        {"http://co.uk/", "co.uk", true},                               // a suffix admits itself only
        {"http://co.uk/", "evil.co.uk", false},
        {"http://127.0.0.1:8080/", "127.0.0.1", true},
        {"http://127.0.0.1:8080/", "10.0.0.1", false},
        {"http://127.0.0.1:8080/", "x.127.0.0.1", false},
        {"http://10.1.2.3/", "2.3", false},
        {"http://[::1]:8080/", "[::1]", true},
        {"http://localhost:3000/", "localhost", true},
        {"http://localhost:3000/", "evil.com", false},
        {"https://www.example.com/start", std::nullopt, false},          // no page URL yet
        {std::nullopt, "www.example.com", false},                       // no start URL
        {"about:blank", "blank", false},
        {"file:///tmp/start.html", "tmp", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start.value_or("(none)") + " / " + row.host.value_or("(none)"));
        EXPECT_EQ(OBDomainGate::allows(row.start, row.host), row.passes);
    }
}

TEST_F(DomainGate, ProductWebDomainsWidenTheGate)
{
    ombrix::Settings::shared().set(OmbrixSettings::kWebDomains, " .Example.NET, ombrix.example.org\tlocalhost ,");
    EXPECT_EQ(OmbrixSettings::webDomains(), (std::vector<std::string>{"example.net", "ombrix.example.org", "localhost"}));
    EXPECT_TRUE(OBDomainGate::allows(std::string("https://www.example.com/"), std::string("pay.example.net")));
    EXPECT_TRUE(OBDomainGate::allows(std::nullopt, std::string("a.ombrix.example.org")));
    EXPECT_FALSE(OBDomainGate::allows(std::nullopt, std::string("example.org")));
    EXPECT_FALSE(OBDomainGate::allows(std::nullopt, std::string("notexample.net")));
    EXPECT_FALSE(OBDomainGate::allows(std::nullopt, std::nullopt));
}
