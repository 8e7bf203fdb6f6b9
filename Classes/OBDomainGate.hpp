#pragma once
// OBDomainGate: which hosts may hand the page's cookies and origin to the gateway client.
//
// A host passes when it lies within an allowed domain: it equals the domain or ends with "."
// followed by it (so "pay.example.com" lies within "example.com", "badexample.com" does not).
// The allowed domains are the registrable domain of a start URL that the host application gave
// the SDK, and the product's web domains of the setting OmbrixSettings::kWebDomains.
//
//   OBDomainGate::registrableDomain("pay.shop.example.co.uk");   // "example.co.uk" (public-suffix list)
//   OBDomainGate::registrableDomain("127.0.0.1");                // "127.0.0.1": an IP is its own domain
//   OBDomainGate::allows("https://www.example.com/start", "pay.example.com");   // true
//   OBDomainGate::allows("https://www.example.com/start", "example.com.evil");  // false
//
// Registrable domains come from the public-suffix list (libpsl), so a public suffix such as
// "co.uk" or "github.io" is never taken for a site. An IP literal and a single-label host
// ("localhost") are their own domain and are matched whole; a start host that is itself a public
// suffix allows only itself. Hosts compare without case and without a trailing dot. A missing
// host (no page yet, a "file" or "about" page) never passes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class OBDomainGate {
public:
    // One allowed domain; `exact` admits the domain itself but none of its subdomains.
    struct Domain {
        std::string name;
        bool exact = false;
        bool operator==(const Domain&) const = default;
    };

    // Lower case, without a trailing dot or IPv6 brackets.
    static std::string normalizedHost(std::string_view host);
    // The registrable domain of a host, nullopt when the host is empty or is a public suffix.
    static std::optional<std::string> registrableDomain(std::string_view host);
    static bool hostWithinDomain(std::string_view host, const Domain& domain);

    // The domains that a start URL admits: its registrable domain (or its host alone when that
    // host is a public suffix), then the product's web domains. A start URL without a host admits
    // only the product's web domains.
    static std::vector<Domain> allowedDomains(const std::optional<std::string>& startURL);
    static bool allows(const std::optional<std::string>& startURL, const std::optional<std::string>& host);
    static bool allows(const std::vector<Domain>& domains, const std::optional<std::string>& host);
};
