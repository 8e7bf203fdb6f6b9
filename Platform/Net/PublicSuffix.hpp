#pragma once
// PublicSuffix: the registrable domain of a host ("eTLD+1"), from the Public Suffix List as
// libpsl ships it, for code that must tell whether two hosts belong to the same site.
//
//   PublicSuffix::registrableDomain("WWW.Example.co.uk")  == "example.co.uk"
//   PublicSuffix::registrableDomain("127.0.0.1")          == "127.0.0.1"   (an address is its own)
//   PublicSuffix::registrableDomain("localhost")          == "localhost"   (so is a single label)
//   PublicSuffix::registrableDomain("co.uk")              == std::nullopt  (a public suffix has none)
//   PublicSuffix::isWithinRegistrableDomain("pay.example.co.uk", "example.co.uk") == true
//
// Hosts are compared in lower case; one trailing dot is ignored. An IPv6 literal may come with or
// without its brackets and is returned as given, lower-cased. The empty host, and a host with an
// empty label ("a..b"), have no registrable domain. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

struct PublicSuffix {
    static std::optional<std::string> registrableDomain(std::string_view host);

    // True when `host` is `domain` itself or a subdomain of it (label-wise: "badexample.com" is
    // not within "example.com"). Both are compared in lower case; an empty domain contains nothing.
    static bool isWithinRegistrableDomain(std::string_view host, std::string_view domain);

    // True for an IPv4 or IPv6 address literal (IPv6 with or without brackets).
    static bool isIPAddress(std::string_view host);
};

} // namespace ombrix
